"""Enlarges a picture in steps of two, each a Lanczos resampling whose edges are then sharpened back
without ringing: the sharpened value is held to the range of the source pixels around it, so a soft
edge becomes steep again and a flat area stays exactly flat."""

import numpy as np
from PIL import Image

# The most pixels an output may have (as the tracer's own decoder allows).
MAX_PIXELS = 1 << 27


def _resize(plane, width, height):
    return np.asarray(Image.fromarray(plane, mode="F").resize((width, height), Image.Resampling.LANCZOS), dtype=np.float32)


def _box_blur(plane):
    padded = np.pad(plane, 1, mode="edge")
    h, w = plane.shape
    total = np.zeros_like(plane)
    for dy in range(3):
        for dx in range(3):
            total += padded[dy:dy + h, dx:dx + w]
    return total / 9.0


def _local_range(plane):
    """The least and the greatest value of each pixel's 3 x 3 neighbourhood."""
    padded = np.pad(plane, 1, mode="edge")
    h, w = plane.shape
    lo = plane.copy()
    hi = plane.copy()
    for dy in range(3):
        for dx in range(3):
            window = padded[dy:dy + h, dx:dx + w]
            np.minimum(lo, window, out=lo)
            np.maximum(hi, window, out=hi)
    return lo, hi


def double(planes, sharpen):
    """Each plane (float32, premultiplied) twice as wide and high."""
    h, w = planes[0].shape
    out = []
    for plane in planes:
        up = _resize(plane, 2 * w, 2 * h)
        if sharpen > 0:
            lo, hi = _local_range(plane)
            lo = np.repeat(np.repeat(lo, 2, axis=0), 2, axis=1)
            hi = np.repeat(np.repeat(hi, 2, axis=0), 2, axis=1)
            up = up + sharpen * (up - _box_blur(up))
            up = np.clip(up, lo, hi)
        out.append(up)
    return out


def upscale(rgba, scale, sharpen=1.0):
    """An RGBA uint8 array (h, w, 4) enlarged `scale` times, as an RGBA uint8 array."""
    if scale < 1:
        raise ValueError("the scale must be at least 1")
    h, w = rgba.shape[:2]
    if w * scale * h * scale > MAX_PIXELS:
        raise ValueError(f"{w}x{h} enlarged {scale} times exceeds {MAX_PIXELS} pixels")
    pixels = rgba.astype(np.float32) / 255.0
    alpha = pixels[:, :, 3]
    # Premultiplied, so that the colour of transparent pixels does not bleed into their neighbours.
    planes = [pixels[:, :, c] * alpha for c in range(3)] + [alpha]
    reached = 1
    while reached * 2 <= scale:
        planes = double(planes, sharpen)
        reached *= 2
    if reached != scale:
        planes = [_resize(p, w * scale, h * scale) for p in planes]
    alpha = np.clip(planes[3], 0.0, 1.0)
    safe = np.where(alpha > 1e-6, alpha, 1.0)
    colour = [np.clip(p / safe, 0.0, 1.0) * (alpha > 1e-6) for p in planes[:3]]
    out = np.stack(colour + [alpha], axis=-1)
    return (np.rint(out * 255.0)).astype(np.uint8)
