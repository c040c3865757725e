// The device's pictures: images decoded or passed through once per image object (stencils once per
// colour and content), CMYK kept in CMYK, soft masks carried as the picture's alpha, and image masks
// used as clips.
#include "engine/pdf/pdfi_device.hpp"
#include "engine/pdf/pdfi_png.hpp"
#include "engine/pdf/import_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/hash.hpp"
#include "common/image.hpp"
#include "engine/color/ops.hpp"
#include "engine/doc/document.hpp"

namespace tindrel_pdf::pdfi::dev {

namespace {

// Decodes a picture; what the interpreter warns of meanwhile is damage to that picture, not to the
// page's content (a cut-short stream reads as a "read error"). May throw a MuPDF error.
fz_pixmap* decode_pixmap(fz_context* ctx, Document* d, fz_image* im) {
  fz_pixmap* volatile pix = nullptr;
  ++d->decoding_images;
  fz_try(ctx) pix = fz_get_pixmap_from_image(ctx, im, nullptr, nullptr, nullptr, nullptr);
  fz_always(ctx) --d->decoding_images;
  fz_catch(ctx) fz_rethrow(ctx);
  return pix;
}

const Image* cached_image(Document* d, fz_image* im) noexcept {
  const auto it = d->image_index.find(im);
  return it == d->image_index.end() ? nullptr : &d->images[it->second].second;
}

// A stencil's colour as the picture shows it.
std::uint64_t stencil_key(const PlainColor& c) noexcept {
  const Color e = engine_color(c);
  const auto rgb = tindrel_color::rgb_from_ps_record(e);
  std::uint64_t k = 0;
  for (int i = 0; i < 3; ++i) k = (k << 16) | std::uint64_t(std::lround(std::clamp(rgb[std::size_t(i)], 0.0f, 1.0f) * 65535.0f));
  return k;
}

const Image* cached_stencil(Document* d, fz_image* im, const PlainColor& c) noexcept {
  const auto it = d->stencil_index.find({im, stencil_key(c)});
  return it == d->stencil_index.end() ? nullptr : &d->images[it->second].second;
}

void index_stencil(Document* d, fz_image* im, const PlainColor& c, std::uint64_t content) noexcept {
  try {
    d->stencil_index.emplace(std::pair{im, stencil_key(c)}, d->images.size() - 1);
    if (content) d->stencil_content_index.emplace(std::pair{content, stencil_key(c)}, d->images.size() - 1);
  } catch (...) {
  }
}

// The stencil's encoded bytes and layout hashed; 0 when it has none to hash.
std::uint64_t content_key(fz_context* ctx, fz_image* im) noexcept {
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (!cb || !cb->buffer) return 0;
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
  tl::hash::Fnv1a64 f;
  const int layout[] = {im->w, im->h, im->bpc, int(im->imagemask), int(im->use_decode), cb->params.type};
  f.add_value(layout);
  if (im->use_decode) f.add_value(im->decode);
  f.add_bytes(data, len);
  return f.h == 0 ? 1 : f.h;
}

// Keeps the encoded image under a fresh key; the image stays held by the document.
const Image* store_image(fz_context* ctx, Document* d, fz_image* im, Image&& made, bool index = true) noexcept {
  try {
    made.key = d->next_image_key++;
    d->images.emplace_back(fz_keep_image(ctx, im), std::move(made));
    if (index) d->image_index.emplace(im, d->images.size() - 1);
    return &d->images.back().second;
  } catch (...) {
    return nullptr;
  }
}

const Image* store_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len) noexcept {
  try {
    Image made;
    made.media_type = "image/jpeg";
    made.bytes = std::make_shared<const Bytes>(data, data + len);
    made.width = std::uint32_t(im->w), made.height = std::uint32_t(im->h);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

const Image* store_raster(fz_context* ctx, Document* d, fz_image* im, const Raster& px, const Raster* mask,
                          const PlainColor* stencil, bool white, bool palette) noexcept {
  try {
    // A soft mask finer than its picture keeps its own grid (a 2 by 2 picture can carry a glyph's
    // shape in its mask): the picture's samples are repeated over it, as the renderers draw it.
    int w = px.w, h = px.h;
    if (mask && !stencil) {
      const int mw = std::max(w, mask->w), mh = std::max(h, mask->h);
      if (std::uint64_t(mw) * std::uint64_t(mh) <= kMaxPixels) w = mw, h = mh;
    }
    tl::image::Pixels out;
    out.width = std::uint32_t(w), out.height = std::uint32_t(h);
    out.layout = tl::image::Layout::Rgba8;
    out.data.resize(std::size_t(w) * h * 4);
    Color sc = stencil ? engine_color(*stencil) : Color{};
    const auto rgb = stencil ? tindrel_color::rgb_from_ps_record(sc) : tindrel_color::Rgb3{};
    // A stencil is one colour throughout (every Type 3 bitmap glyph is one): rounded once.
    if (stencil) {
      const std::uint8_t c[3] = {std::uint8_t(std::lround(rgb[0] * 255)), std::uint8_t(std::lround(rgb[1] * 255)),
                                 std::uint8_t(std::lround(rgb[2] * 255))};
      std::uint8_t* o = out.data.data();
      for (int y = 0; y < px.h; ++y) {
        const unsigned char* s = px.samples + y * px.stride + (px.n - 1);
        for (int x = 0; x < px.w; ++x, o += 4, s += px.n) o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = *s;
      }
    }
    // Opaque samples without a mask are copied as they are (most placed photographs).
    const bool plain = !stencil && !white && !px.alpha && !mask && px.n >= 1;
    for (int y = 0; y < px.h && plain; ++y) {
      const unsigned char* s = px.samples + std::ptrdiff_t(y) * px.stride;
      std::uint8_t* o = &out.data[std::size_t(y) * px.w * 4];
      if (px.n == 3) {
        for (int x = 0; x < px.w; ++x, s += 3, o += 4) o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
      } else if (px.n > 3) {
        for (int x = 0; x < px.w; ++x, s += px.n, o += 4) o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
      } else {
        for (int x = 0; x < px.w; ++x, s += px.n, o += 4) o[0] = o[1] = o[2] = s[0], o[3] = 255;
      }
    }
    // A mask of another size than the grid (a coarser one) is fitted to it first.
    std::vector<std::uint8_t> fitted;
    if (mask && !stencil && !plain) {
      std::vector<std::uint8_t> own(std::size_t(mask->w) * mask->h);
      for (int y = 0; y < mask->h; ++y)
        for (int x = 0; x < mask->w; ++x) own[std::size_t(y) * mask->w + x] = mask->samples[std::ptrdiff_t(y) * mask->stride + std::ptrdiff_t(x) * mask->n];
      fitted = tindrel_pdf::import::fit_mask_raster(own, std::uint32_t(mask->w), std::uint32_t(mask->h), std::uint32_t(w),
                                                    std::uint32_t(h));
    }
    for (int y = 0; y < h && !stencil && !plain; ++y) {
      const unsigned char* row = px.samples + std::ptrdiff_t(std::int64_t(y) * px.h / h) * px.stride;
      for (int x = 0; x < w; ++x) {
        const unsigned char* s = row + std::ptrdiff_t(std::int64_t(x) * px.w / w) * px.n;
        std::uint8_t* o = &out.data[(std::size_t(y) * w + x) * 4];
        const int colors = px.n - px.alpha;
        const unsigned a = px.alpha ? s[px.n - 1] : 255;
        for (int k = 0; k < 3 && white; ++k) o[k] = 255;
        for (int k = 0; k < 3 && !white; ++k) {
          unsigned v = colors >= 3 ? s[k] : s[0];
          if (px.alpha && a > 0) v = std::min(255u, (v * 255 + a / 2) / a);  // straight alpha
          o[k] = std::uint8_t(v);
        }
        o[3] = std::uint8_t(a);
        if (mask) {
          const unsigned m = fitted[std::size_t(y) * w + x];
          o[3] = std::uint8_t((o[3] * m + 127) / 255);
        }
      }
    }
    std::optional<Bytes> indexed;
    if (palette && !stencil && !white) indexed = tl::image::encode_palette_png(out);
    std::optional<Bytes> png = std::move(indexed);
    if (!png && stencil) {
      if (auto fast = tl::image::encode_png(out, true)) png = std::move(*fast);
    } else if (!png) {
      png = encode_png_default(out);
    }
    if (!png) return nullptr;
    Image made;
    made.media_type = "image/png";
    made.bytes = std::make_shared<const Bytes>(std::move(*png));
    made.width = out.width, made.height = out.height;
    return store_image(ctx, d, im, std::move(made), !white);
  } catch (...) {
    return nullptr;
  }
}

Raster raster_of(fz_pixmap* p) {
  return Raster{p->samples, p->stride, p->w, p->h, p->n, p->alpha};
}

namespace {

// The number of colour components a JPEG's frame header declares; 0 when none is found.
int jpeg_components(const unsigned char* p, std::size_t n) noexcept {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return 0;
    const unsigned m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) return i + 9 < n ? p[i + 9] : 0;
    if (m == 0xDA || m == 0xD9 || len < 2) return 0;
    i += 2 + len;
  }
  return 0;
}

// A soft mask that lets something through unevenly as a grey PNG of its own size; none when it is
// opaque throughout.
std::shared_ptr<const Image> grey_mask(Document* d, const Raster& mask) {
  if (mask.w <= 0 || mask.h <= 0) return nullptr;
  tl::image::Pixels m;
  m.width = std::uint32_t(mask.w), m.height = std::uint32_t(mask.h);
  m.layout = tl::image::Layout::Gray8;
  m.data.resize(std::size_t(mask.w) * mask.h);
  for (int y = 0; y < mask.h; ++y) {
    const unsigned char* s = mask.samples + std::ptrdiff_t(y) * mask.stride;
    std::uint8_t* o = m.data.data() + std::size_t(y) * mask.w;
    if (mask.n == 1) std::memcpy(o, s, std::size_t(mask.w));
    else
      for (int x = 0; x < mask.w; ++x) o[x] = s[std::ptrdiff_t(x) * mask.n];
  }
  if (std::all_of(m.data.begin(), m.data.end(), [](std::uint8_t v) { return v == 255; })) return nullptr;
  auto png = encode_png_default(m);
  if (!png) return nullptr;
  auto mi = std::make_shared<Image>();
  mi->media_type = "image/png";
  mi->bytes = std::make_shared<const Bytes>(std::move(*png));
  mi->width = m.width, mi->height = m.height;
  mi->key = d->next_image_key++;
  return mi;
}

const Image* store_masked_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len,
                               const Raster& mask) noexcept {
  try {
    Image made;
    made.media_type = "image/jpeg";
    made.bytes = std::make_shared<const Bytes>(data, data + len);
    made.width = std::uint32_t(im->w), made.height = std::uint32_t(im->h);
    made.mask = grey_mask(d, mask);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

// The decoder reports damage only on its console: a JPEG whose coded data holds a marker that has no
// place there (a restart marker without a restart interval or out of turn) or that ends without its
// end marker is damaged.
bool jpeg_damaged(const unsigned char* p, std::size_t n) noexcept {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;  // not ours to judge
  std::size_t i = 2;
  bool restarts = false;
  while (i + 2 <= n) {
    if (p[i] != 0xFF) return true;
    const unsigned m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7) || i + 4 > n) return true;
    const std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
    if (len < 2) return true;
    if (m == 0xDD && i + 6 <= n) restarts = ((std::size_t(p[i + 4]) << 8) | p[i + 5]) != 0;
    i += 2 + len;
    if (m != 0xDA) continue;
    // Coded data up to the next marker that isn't a stuffed byte or a restart.
    unsigned next_rst = 0;
    for (;;) {
      if (i + 1 >= n) return true;  // cut short
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      const unsigned c = p[i + 1];
      if (c == 0x00 || c == 0xFF) {
        i += c == 0x00 ? 2 : 1;
        continue;
      }
      if (c >= 0xD0 && c <= 0xD7) {
        if (!restarts || c - 0xD0 != next_rst) return true;
        next_rst = (next_rst + 1) % 8;
        i += 2;
        continue;
      }
      break;
    }
  }
  return true;
}

// CMYK samples (ink amounts) as an 8-bit CMYK TIFF; a soft mask that lets something through
// unevenly as a grey PNG of its own size.
const Image* store_cmyk(fz_context* ctx, Document* d, fz_image* im, const Raster& px, const Raster* mask) noexcept {
  try {
    tl::image::Pixels out;
    out.width = std::uint32_t(px.w), out.height = std::uint32_t(px.h);
    out.layout = tl::image::Layout::Cmyk8;
    out.data.resize(std::size_t(px.w) * px.h * 4);
    for (int y = 0; y < px.h; ++y) {
      const unsigned char* row = px.samples + y * px.stride;
      for (int x = 0; x < px.w; ++x) {
        const unsigned char* s = row + x * px.n;
        std::uint8_t* o = &out.data[(std::size_t(y) * px.w + x) * 4];
        const unsigned a = px.alpha ? s[px.n - 1] : 255;
        for (int k = 0; k < 4; ++k) o[k] = std::uint8_t(px.alpha && a > 0 ? std::min(255u, (s[k] * 255u + a / 2) / a) : s[k]);
      }
    }
    auto tiff = tindrel_doc::image::encode_tiff(out);
    if (!tiff) return nullptr;
    Image made;
    made.media_type = tiff->media_type;
    made.bytes = tiff->data;
    made.width = out.width, made.height = out.height;
    if (mask) made.mask = grey_mask(d, *mask);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

// A JPEG (CMYK, RGB or grey) kept as it is, with its soft mask beside it as a grey picture. May
// throw a MuPDF error.
const Image* store_cmyk_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len) {
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    mask = decode_pixmap(ctx, d, im->mask);
    out = store_masked_jpeg(ctx, d, im, data, len, raster_of(mask));
  }
  fz_always(ctx) fz_drop_pixmap(ctx, mask);
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

// The samples read in CMYK by our own rules; null when they can't be (cut short: the caller decodes
// as far as the data goes instead).
const Image* store_cmyk_samples(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len,
                                const Raster* mask) noexcept {
  try {
    const auto samples = tindrel_pdf::import_image::cmyk_samples({data, len}, std::uint32_t(im->w), std::uint32_t(im->h),
                                                                 im->bpc, {im->decode, 8});
    if (!samples) return nullptr;
    const Raster px{samples->data(), std::ptrdiff_t(im->w) * 4, im->w, im->h, 4, 0};
    return store_cmyk(ctx, d, im, px, mask);
  } catch (...) {
    return nullptr;
  }
}

// The stream decoded through its filters, then each sample through its Decode pair. May throw a
// MuPDF error.
const Image* cmyk_from_stream(fz_context* ctx, Document* d, fz_image* im, fz_compressed_buffer* cb) {
  fz_stream* stm = nullptr;
  fz_buffer* buf = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(stm);
  fz_var(buf);
  fz_var(mask);
  fz_var(out);
  ++d->decoding_images;
  fz_try(ctx) {
    stm = fz_open_image_decomp_stream_from_buffer(ctx, cb, nullptr);
    buf = fz_read_all(ctx, stm, 0);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    --d->decoding_images;
  }
  fz_catch(ctx) buf = nullptr;
  if (!buf) return nullptr;
  fz_try(ctx) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf, &data);
    if (len / std::size_t(im->bpc / 8) >= std::uint64_t(im->w) * std::uint64_t(im->h) * 4) {
      if (im->mask) mask = decode_pixmap(ctx, d, im->mask);
      Raster mr{};
      if (mask) mr = raster_of(mask);
      out = store_cmyk_samples(ctx, d, im, data, len, mask && mask->n >= 1 ? &mr : nullptr);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

bool inverted_cmyk_decode(const fz_image* im) noexcept {
  if (!im->use_decode) return false;
  for (int i = 0; i < 8; ++i)
    if (im->decode[i] != (i % 2 == 0 ? 1.0f : 0.0f)) return false;
  return true;
}

// C-style: a CMYK picture kept in CMYK, the JPEG unchanged where it can stand alone; null when its
// samples can't be had in CMYK (then the caller notes it and takes the RGB route). May throw a MuPDF error.
const Image* import_cmyk_image(fz_context* ctx, Run* r, fz_image* im) {
  Document* d = r->d;
  if (im->use_colorkey) return nullptr;
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (cb && cb->params.type == FZ_IMAGE_JPEG && cb->buffer && inverted_cmyk_decode(im)) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    if (jpeg_components(data, len) == 4) {
      if (!im->mask) return store_jpeg(ctx, d, im, data, len);
      if (const Image* kept = store_cmyk_jpeg(ctx, d, im, data, len)) return kept;
    }
  }
  if (!tindrel_pdf::import_image::cmyk_depth_readable(im->bpc)) return nullptr;
  if (cb && cb->buffer)
    if (const Image* own = cmyk_from_stream(ctx, d, im, cb)) return own;
  fz_pixmap* pix = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = decode_pixmap(ctx, d, im);
    if (pix->colorspace && fz_colorspace_type(ctx, pix->colorspace) == FZ_COLORSPACE_CMYK && pix->n - pix->alpha == 4) {
      if (im->mask) mask = decode_pixmap(ctx, d, im->mask);
      Raster mr{};
      if (mask) mr = raster_of(mask);
      out = store_cmyk(ctx, d, im, raster_of(pix), mask && mask->n >= 1 ? &mr : nullptr);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) out = nullptr;
  return out;
}

void emit_image(Run* r, const Image* im, fz_matrix ctm, float alpha) noexcept {
  guarded(r, [&] {
    const Affine xf = affine(ctm).after(Affine::scale(1.0 / im->width, 1.0 / im->height));
    r->sink->fill_image(*im, xf, alpha);
  });
}

// Decodes (or passes through) an image; null when it can't be had. May throw a MuPDF error.
const Image* image_for(fz_context* ctx, Run* r, fz_image* im, const PlainColor* stencil, fz_color_params cp) {
  Document* d = r->d;
  if (!stencil)
    if (const Image* c = cached_image(d, im)) return c;
  std::uint64_t content = 0;
  fz_var(content);
  if (stencil) {
    if (const Image* c = cached_stencil(d, im, *stencil)) return c;
    content = im->imagemask ? content_key(ctx, im) : 0;
    if (content)
      if (const auto it = d->stencil_content_index.find({content, stencil_key(*stencil)}); it != d->stencil_content_index.end())
        return &d->images[it->second].second;
  }
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) {
    note(r, "an image too large to import was left out");
    return nullptr;
  }
  // Checked before any road: a CMYK JPEG passes through undecoded, damage and all.
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (cb && cb->params.type == FZ_IMAGE_JPEG && cb->buffer) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    if (jpeg_damaged(data, len))
      note(r, "an image's data was damaged (imported as far as it could be decoded: it may show garbled or cut short)");
  }
  if (!stencil && im->colorspace && fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_CMYK) {
    if (const Image* c = import_cmyk_image(ctx, r, im)) return c;
    note(r, "CMYK images whose samples couldn't be read in CMYK were imported in RGB");
  }
  if (!stencil && cb && cb->params.type == FZ_IMAGE_JPEG && !im->mask && !im->use_decode && !im->use_colorkey &&
      !im->invert_cmyk_jpeg && im->colorspace &&
      (fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_GRAY ||
       fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_RGB) && cb->buffer) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    return store_jpeg(ctx, d, im, data, len);
  }
  // The same with a soft mask: the JPEG as it is, its mask beside it as a grey picture.
  if (!stencil && cb && cb->params.type == FZ_IMAGE_JPEG && im->mask && !im->mask->mask && !im->use_decode &&
      !im->use_colorkey && !im->invert_cmyk_jpeg && im->colorspace &&
      (fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_GRAY ||
       fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_RGB) && cb->buffer) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    if (const Image* kept = store_cmyk_jpeg(ctx, d, im, data, len)) return kept;
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* rgb = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(rgb);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = decode_pixmap(ctx, d, im);
    if (!stencil && pix->colorspace && fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_RGB &&
        fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_GRAY)
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, cp, 1);
    if (!stencil && im->mask) mask = decode_pixmap(ctx, d, im->mask);
    const Raster px = raster_of(rgb ? rgb : pix);
    Raster mr{};
    if (mask) mr = raster_of(mask);
    const bool palette = im->colorspace && fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_INDEXED;
    out = store_raster(ctx, d, im, px, mask ? &mr : nullptr, stencil, false, palette);
    if (out && stencil) index_stencil(d, im, *stencil, content);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

constexpr std::uint64_t kWhiteKey = ~0ull;  // no stencil colour has it

bool in_alpha_mask(const Run* r) noexcept { return !r->mask_kinds.empty() && r->mask_kinds.back(); }

// An alpha mask counts only where a picture paints and how opaquely: the picture as white with its
// own (and its soft mask's) alpha. Null when it can't be had. May throw a MuPDF error.
const Image* white_image_for(fz_context* ctx, Run* r, fz_image* im) {
  Document* d = r->d;
  if (const auto it = d->stencil_index.find({im, kWhiteKey}); it != d->stencil_index.end()) return &d->images[it->second].second;
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) {
    note(r, "an image too large to import was left out");
    return nullptr;
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = decode_pixmap(ctx, d, im);
    if (im->mask) mask = decode_pixmap(ctx, d, im->mask);
    Raster mr{};
    if (mask) mr = raster_of(mask);
    out = store_raster(ctx, d, im, raster_of(pix), mask ? &mr : nullptr, nullptr, true);
    if (out) {
      try {
        d->stencil_index.emplace(std::pair{im, kWhiteKey}, d->images.size() - 1);
      } catch (...) {
      }
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

// A picture drawn by a Type 3 glyph of a text clip clips by its box.
void add_image_box_to_clip(Run* r, fz_matrix ctm) noexcept {
  guarded(r, [&] {
    using E = tindrel_geom::CurveElement;
    const Affine m = affine(ctm);
    r->path = {E::move_to(m.apply({0, 0})), E::line_to(m.apply({1, 0})), E::line_to(m.apply({1, 1})),
               E::line_to(m.apply({0, 1})), E::close_path()};
  });
  add_to_clip_glyphs(r);
}

}  // namespace

void d_fill_image(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  r->mask_group_next = false;
  if (r->t3_clip) return add_image_box_to_clip(r, ctm);
  const Image* made = in_alpha_mask(r) ? white_image_for(ctx, r, im) : image_for(ctx, r, im, nullptr, cp);
  if (made) emit_image(r, made, ctm, alpha * r->t3_alpha);
}

void d_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_colorspace* cs,
                       const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  r->mask_group_next = false;
  if (r->t3_clip) return add_image_box_to_clip(r, ctm);
  PlainColor c = r->t3_color ? *r->t3_color : plain_color(ctx, cs, color, cp);
  if (in_alpha_mask(r)) c = plain_color(ctx, fz_device_gray(ctx), std::array<float, 1>{1.0f}.data(), cp);
  const Image* made = image_for(ctx, r, im, &c, cp);
  if (made) emit_image(r, made, ctm, alpha * r->t3_alpha);
}

namespace {

const Image* cached_coverage(Document* d, fz_image* im) noexcept {
  for (const auto& [image, index] : d->coverages)
    if (image == im) return &d->images[index].second;
  return nullptr;
}

// A stencil's coverage as an opaque grey picture (white where it paints), kept per image.
const Image* store_coverage(fz_context* ctx, Document* d, fz_image* im, const Raster& px) noexcept {
  try {
    tl::image::Pixels out;
    out.width = std::uint32_t(px.w), out.height = std::uint32_t(px.h);
    out.layout = tl::image::Layout::Gray8;
    out.data.resize(std::size_t(px.w) * px.h);
    for (int y = 0; y < px.h; ++y)
      for (int x = 0; x < px.w; ++x) out.data[std::size_t(y) * px.w + x] = px.samples[y * px.stride + x * px.n + px.n - 1];
    auto png = tl::image::encode_png(out, true);
    if (!png) return nullptr;
    Image made;
    made.media_type = "image/png";
    made.bytes = std::make_shared<const Bytes>(std::move(*png));
    made.width = out.width, made.height = out.height;
    d->coverages.reserve(d->coverages.size() + 1);
    const Image* kept = store_image(ctx, d, im, std::move(made));
    if (kept) d->coverages.emplace_back(im, d->images.size() - 1);
    return kept;
  } catch (...) {
    return nullptr;
  }
}

// C-style: may throw a MuPDF error. Null when the mask can't be had.
const Image* coverage_for(fz_context* ctx, Run* r, fz_image* im) {
  if (const Image* c = cached_coverage(r->d, im)) return c;
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) return nullptr;
  fz_pixmap* pix = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(out);
  fz_try(ctx) {
    pix = decode_pixmap(ctx, r->d, im);
    if (pix->n >= 1) out = store_coverage(ctx, r->d, im, raster_of(pix));
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pix);
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

void emit_mask_clip(Run* r, const Image* im, fz_matrix ctm) noexcept {
  guarded(r, [&] {
    const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
    const Rect top = r->scissors.empty() ? r->page : r->scissors.back();
    r->scissors.push_back(Rect{std::max(top.x0, double(b.x0)), std::max(top.y0, double(b.y0)),
                               std::min(top.x1, double(b.x1)), std::min(top.y1, double(b.y1))});
    r->sink->clip_mask(*im, affine(ctm).after(Affine::scale(1.0 / im->width, 1.0 / im->height)));
  });
}

}  // namespace

void d_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  r->mask_group_next = false;
  // The soft mask of the picture about to be drawn: the picture carries it as its alpha.
  if (r->showing && !r->showing->imagemask && r->showing->mask == im && !r->t3_clip) {
    ++r->swallowed_pops;
    return;
  }
  const Image* made = nullptr;
  fz_var(made);
  fz_try(ctx) made = coverage_for(ctx, r, im);
  fz_catch(ctx) made = nullptr;
  if (made) {
    emit_mask_clip(r, made, ctm);
    return;
  }
  const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
  emit_clip_rect(r, Rect{b.x0, b.y0, b.x1, b.y1});
}

namespace {

// An image shown: its own soft mask comes first as a clip, which the picture makes needless.
void showing_image(Run* r, fz_image* im, int* pops) noexcept { r->showing = im, *pops = r->swallowed_pops; }

void shown_image(Run* r, int pops) noexcept { r->showing = nullptr, r->swallowed_pops = pops; }

}  // namespace

void p_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (!spend_draw(r)) return;
  int pops = 0;
  showing_image(r, image, &pops);
  fz_try(ctx) r->orig_image(ctx, proc, name, image);
  fz_always(ctx) shown_image(r, pops);
  fz_catch(ctx) fz_rethrow(ctx);
}

void p_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* cs) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (!spend_draw(r)) return;
  int pops = 0;
  showing_image(r, image, &pops);
  fz_try(ctx) r->orig_BI(ctx, proc, image, cs);
  fz_always(ctx) shown_image(r, pops);
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace tindrel_pdf::pdfi::dev
