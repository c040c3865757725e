// The pictures' way into the file: decoding, downsampling, colour conversion and the choice of encoding.
#include "engine/pdf/export_images.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"
#include "engine/pdf/png_rows.hpp"

namespace tindrel_pdf::exporting {

namespace {

// The note only tells the user of the substitution. The substitution itself happens because
// `wants_jpeg` is false for these two formats, so the samples stay as they are instead of going
// through the JPEG encoder.
std::optional<std::string> format_note(ImageFormat f) {
  if (f == ImageFormat::None) return "uncompressed images are not written: images are compressed with ZIP";
  if (f == ImageFormat::Jpeg2000) return "JPEG 2000 compression is not supported: those images are compressed with ZIP";
  return std::nullopt;
}

std::optional<std::string> mono_note(MonoFormat f) {
  switch (f) {
    case MonoFormat::None: return "uncompressed images are not written: images are compressed with ZIP";
    case MonoFormat::CcittG3:
    case MonoFormat::CcittG4: return "CCITT compression is not supported: monochrome images are compressed with ZIP";
    case MonoFormat::RunLength: return "Run Length compression is not supported: monochrome images are compressed with ZIP";
    default: return std::nullopt;
  }
}

// The cubic kernel is 1 at 0 and 0 at distances 1 and 2, so at an unchanged scale a sample keeps
// its own value. Between 1 and 2 it is negative (-0.0625 at 1.5), which keeps edges sharp and lets
// sums leave the range 0 to 255.
double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Catmull-Rom weights of each output position along one axis, the filter widened by the
// reduction so that every source sample counts.
struct Taps {
  // Both vectors have one entry per output position: `weights[o][k]` belongs to source sample
  // `first[o] + k`.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<double>> weights;
};

// Both sizes must be at least 1: `to` is a divisor, and `from - 1` would wrap at zero.
// `prepare_image` turns away empty pictures and `downsampled_size` never shrinks an axis below 1.
Taps cubic_taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  // From 4 samples to 2 the ratio is 2, so the kernel is stretched to twice its width and reaches
  // 4 samples either way. When enlarging, the scale stays at 1 and the reach at 2.
  const double ratio = double(from) / to, scale = std::max(ratio, 1.0), support = 2 * scale;
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * ratio;
    // The window is cut at the picture's edges and holds at least one sample. Going from 4 to 2,
    // output 0 has its centre at 1, so the window from -3 to 5 becomes samples 0 to 3.
    const auto lo = std::uint32_t(std::clamp(std::floor(centre - support), 0.0, double(from - 1)));
    const auto hi = std::uint32_t(std::clamp(std::ceil(centre + support), double(lo + 1), double(from)));
    std::vector<double> w;
    double sum = 0;
    for (auto i = lo; i < hi; ++i) sum += w.emplace_back(catmull_rom((i + 0.5 - centre) / scale));
    // Cut windows and sampled kernels don't add up to 1: in the 4 to 2 case the weights 0.867,
    // 0.867, 0.227 and -0.070 sum to 1.891. Without the division flat areas would change
    // brightness.
    if (sum != 0)
      for (double& v : w) v /= sum;
    t.first.push_back(lo);
    t.weights.push_back(std::move(w));
  }
  return t;
}

// Two passes, first along the rows and then down the columns, cost the sum of the two filter
// widths per pixel and not their product. All four channels are filtered alike, so CMYK samples
// may come through here as well.
tl::image::Pixels bicubic(const tl::image::Pixels& src, std::uint32_t w, std::uint32_t h) {
  const Taps tx = cubic_taps(src.width, w), ty = cubic_taps(src.height, h);
  // The half-way picture has the new width and the old height. It is kept in doubles so that
  // values below 0 or above 255 from the first pass still count in the second; rounding and
  // clamping happen once, at the end.
  std::vector<double> rows(std::size_t(w) * src.height * 4);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < tx.weights[x].size(); ++k) {
        const std::uint8_t* p = &src.data[(std::size_t(y) * src.width + tx.first[x] + k) * 4];
        double* o = &rows[(std::size_t(y) * w + x) * 4];
        for (int c = 0; c < 4; ++c) o[c] += tx.weights[x][k] * p[c];
      }
  tl::image::Pixels out{w, h, tl::image::Layout::Rgba8, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      double sum[4] = {};
      for (std::size_t k = 0; k < ty.weights[y].size(); ++k) {
        const double* p = &rows[(std::size_t(ty.first[y] + k) * w + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += ty.weights[y][k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        out.data[(std::size_t(y) * w + x) * 4 + std::size_t(c)] = std::uint8_t(std::lround(std::clamp(sum[c], 0.0, 255.0)));
    }
  return out;
}

// Resized four-sample pixels: nearest neighbour, the average of the covered source pixels, or
// Catmull-Rom.
tl::image::Pixels resample(const tl::image::Pixels& src, Downsample method, std::uint32_t w, std::uint32_t h) {
  // An unchanged size returns the pixels as they are, which also covers `Downsample::Off`, as
  // `downsampled_size` then gives the source size back.
  if (w == src.width && h == src.height) return src;
  if (method == Downsample::Bicubic) return bicubic(src, w, h);
  tl::image::Pixels out{w, h, tl::image::Layout::Rgba8, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  const double sx = double(src.width) / w, sy = double(src.height) / h;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = &out.data[(std::size_t(y) * w + x) * 4];
      if (method == Downsample::Subsample) {
        // The source pixel under the centre of the output pixel is taken: from 5 columns to 2,
        // outputs 0 and 1 fall at 1.25 and 3.75 and read columns 1 and 3.
        const auto px = std::min<std::uint32_t>(src.width - 1, std::uint32_t((x + 0.5) * sx));
        const auto py = std::min<std::uint32_t>(src.height - 1, std::uint32_t((y + 0.5) * sy));
        std::copy_n(&src.data[(std::size_t(py) * src.width + px) * 4], 4, o);
        continue;
      }
      // The covered range is widened to whole pixels, with no fractional weights. From 5 columns
      // to 2, output 0 averages columns 0 to 2 and output 1 columns 2 to 4, so column 2 counts in
      // both. The `max` keeps at least one pixel in the range, so `n` below is never zero.
      const auto x0 = std::uint32_t(x * sx), x1 = std::max(x0 + 1, std::min(src.width, std::uint32_t(std::ceil((x + 1) * sx))));
      const auto y0 = std::uint32_t(y * sy), y1 = std::max(y0 + 1, std::min(src.height, std::uint32_t(std::ceil((y + 1) * sy))));
      std::uint64_t sum[4] = {};
      for (auto yy = y0; yy < y1; ++yy)
        for (auto xx = x0; xx < x1; ++xx)
          for (int c = 0; c < 4; ++c) sum[c] += src.data[(std::size_t(yy) * src.width + xx) * 4 + std::size_t(c)];
      const std::uint64_t n = std::uint64_t(x1 - x0) * (y1 - y0);
      // Adding half the count before dividing rounds to the nearest value: two black and two white
      // pixels give (510 + 2) / 4 = 128.
      for (int c = 0; c < 4; ++c) o[c] = std::uint8_t((sum[c] + n / 2) / n);
    }
  return out;
}

int jpeg_quality(ImageQuality q) {
  // Indexed by the enum's position, so the order of `ImageQuality` must match this table. A value
  // past its end gets the highest level.
  static constexpr int levels[] = {10, 30, 55, 80, 95};
  const auto i = std::size_t(q);
  return i < 5 ? levels[i] : 95;
}

// Whether the class's format asks for JPEG here: `Jpeg` always, `Automatic` for a JPEG source.
bool wants_jpeg(ImageFormat f, bool jpeg_source) {
  return f == ImageFormat::Jpeg || (f == ImageFormat::Automatic && jpeg_source);
}

// The samples are taken by value, so a caller that passes its own buffer still holds the raw
// samples when encoding fails, and can write those instead.
std::optional<Bytes> jpeg_of(tl::image::Layout layout, std::uint32_t w, std::uint32_t h, Bytes samples, ImageQuality q) {
  auto made = tl::image::encode_jpeg({w, h, layout, std::move(samples)}, jpeg_quality(q));
  if (!made) return std::nullopt;
  return std::move(*made);
}

// An Adobe APP14 segment before the scan: its CMYK samples are stored inverted.
bool adobe_marked(ByteView b) {
  // The walk starts after the two-byte start marker and goes from segment to segment. It stops at
  // the scan (0xDA) or the end of the image (0xD9), or as soon as the bytes no longer look like a
  // marker or run out.
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const std::uint8_t m = b[i + 1];
    if (m == 0xDA || m == 0xD9) break;
    const std::size_t len = std::size_t(b[i + 2]) << 8 | b[i + 3];
    // The stored length counts its own two bytes, so a segment that holds the five letters has a
    // length of at least 7.
    if (m == 0xEE && len >= 7 && i + 9 <= b.size() && std::equal(b.begin() + std::ptrdiff_t(i + 4), b.begin() + std::ptrdiff_t(i + 9), "Adobe"))
      return true;
    // The marker's two bytes are not part of the length: a segment with length 14 puts the next
    // marker 16 bytes on.
    i += 2 + len;
  }
  return false;
}

// The plain conversion with full black generation.
void plain_cmyk(const std::uint8_t* rgb, std::uint8_t* out) {
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  // Black takes all that the strongest channel leaves, and the other inks are scaled to the rest.
  // RGB 200, 100, 50 gives k = 55 and d = 200, so the inks are 0, 127, 191 and 55. Pure black has
  // d = 0, where the tests below avoid the division and leave black ink alone.
  const int k = 255 - std::max({r, g, b}), d = 255 - k;
  out[0] = std::uint8_t(d ? (d - r) * 255 / d : 0);
  out[1] = std::uint8_t(d ? (d - g) * 255 / d : 0);
  out[2] = std::uint8_t(d ? (d - b) * 255 / d : 0);
  out[3] = std::uint8_t(k);
}

// An indexed image of at most 256 colours (alpha apart), none when there are more.
std::optional<PreparedImage> indexed_image(const tl::image::Pixels& rgba, bool cmyk_output, const ImageConversion* conversion) {
  const std::size_t n = std::size_t(rgba.width) * rgba.height;
  std::unordered_map<std::uint32_t, std::uint8_t> slots;
  std::vector<std::uint8_t> entries;  // RGBA, alpha 255
  std::vector<std::uint8_t> index(n);
  bool has_alpha = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &rgba.data[i * 4];
    has_alpha = has_alpha || p[3] != 255;
    // Alpha is left out of the key, so one colour at several opacities takes a single slot. The
    // opacities go into a plane of their own at the end.
    const std::uint32_t key = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    auto it = slots.find(key);
    if (it == slots.end()) {
      // Checked before adding, so a slot number is at most 255 and fits its byte. The caller then
      // falls back to writing full samples.
      if (slots.size() == 256) return std::nullopt;
      it = slots.emplace(key, std::uint8_t(slots.size())).first;
      entries.insert(entries.end(), {p[0], p[1], p[2], 255});
    }
    index[i] = it->second;
  }
  const std::size_t colors = slots.size();
  PreparedImage img{rgba.width, rgba.height, "/DeviceRGB", {}, false, std::nullopt};
  // The smallest depth that holds every slot number, out of 1, 2, 4 and 8 bits: 5 colours need 4
  // bits, 17 need 8.
  img.bits = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
  if (conversion) {
    img.color_space = conversion->kind == 1 ? "/DeviceCMYK" : "/DeviceRGB";
    // The conversion is given four-sample entries, the same shape as the pixels `write_image`
    // passes to it. That is why `entries` carries an alpha of 255 that the other branches skip.
    img.palette = (*conversion)(entries);
  } else if (cmyk_output) {
    img.color_space = "/DeviceCMYK";
    Bytes pal(colors * 4);
    for (std::size_t i = 0; i < colors; ++i) plain_cmyk(&entries[i * 4], &pal[i * 4]);
    img.palette = std::move(pal);
  } else {
    Bytes pal(colors * 3);
    for (std::size_t i = 0; i < colors; ++i) std::copy_n(&entries[i * 4], 3, &pal[i * 3]);
    img.palette = std::move(pal);
  }
  // Each row starts on a fresh byte: 5 pixels of 2 bits take 10 bits, hence 2 bytes.
  const std::size_t row = (std::size_t(rgba.width) * img.bits + 7) / 8;
  img.data.assign(row * rgba.height, 0);
  for (std::uint32_t y = 0; y < rgba.height; ++y)
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::size_t bit = std::size_t(x) * img.bits;
      // The leftmost pixel sits in the highest bits. With 2 bits, pixel 5 starts at bit 10, which
      // is byte 1 with a shift of 4. The buffer has to start zeroed because the values are or-ed
      // in.
      const unsigned shift = unsigned(8 - img.bits - bit % 8);
      img.data[y * row + bit / 8] |= std::uint8_t(index[std::size_t(y) * rgba.width + x] << shift);
    }
  if (has_alpha) {
    Bytes a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = rgba.data[i * 4 + 3];
    img.alpha = std::move(a);
  }
  return img;
}

}  // namespace

namespace {

// One row behind the filter libpng's writer would pick, its type byte first at `at`; `cur` and
// `up` are each led by `bpp` bytes of zeros.
void predict_row(const std::uint8_t* cur, const std::uint8_t* up, std::size_t row, std::size_t bpp, std::uint8_t* at) {
  tl::image::filter_png_row(tl::image::choose_png_filter(cur, up, row, bpp), cur, up, row, bpp, at);
}

}  // namespace

Bytes png_predicted(ByteView samples, std::uint32_t width, std::uint32_t height, unsigned colors, unsigned bits) {
  // The filters look back by whole bytes, so pixels smaller than a byte use a distance of 1.
  const std::size_t row = (std::size_t(width) * colors * bits + 7) / 8, bpp = std::max<std::size_t>(1, colors * bits / 8);
  Bytes out;
  // Too few samples give an empty result, and a caller has to tell that apart from a real one.
  // Extra samples at the end are ignored.
  if (samples.size() < row * height) return out;
  out.resize((row + 1) * height);
  // Each row's filter depends on its own samples and the row above only: rows go side by side,
  // each into its own place, through copies led by a pixel of zeros as the filters read them.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, 64), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    std::vector<std::uint8_t> cur(bpp + row, 0), up(bpp + row, 0);
    auto take = [&](std::uint32_t y, std::vector<std::uint8_t>& into) {
      std::copy_n(samples.data() + std::size_t(y) * row, row, into.data() + bpp);
    };
    // A block that starts further down loads the unfiltered row above its first one, so the result
    // doesn't depend on how the rows were divided. At the top of the picture `up` stays all zeros,
    // as PNG's filters expect.
    if (rows.begin() > 0) take(rows.begin() - 1, up);
    for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
      take(y, cur);
      predict_row(cur.data() + bpp, up.data() + bpp, row, bpp, out.data() + std::size_t(y) * (row + 1));
      // The row just done becomes the one above by a swap, without a copy. The leading zeros
      // survive, since `take` writes only behind them.
      cur.swap(up);
    }
  });
  return out;
}

// Takes `colors` neighbouring 8-bit channels, starting at `first`, out of pixels of `stride`
// channels. For RGBA, first 0 with 3 colours gives the colour rows, and first 3 with 1 colour
// gives the alpha rows.
Bytes png_predicted_of(ByteView pixels, std::uint32_t width, std::uint32_t height, unsigned stride, unsigned first,
                       unsigned colors) {
  const std::size_t row = std::size_t(width) * colors;
  Bytes out;
  // The order of the tests matters: once the first two have passed, `stride` is at least 1 and can
  // be divided by. Dividing the size, instead of multiplying the dimensions, can't overflow.
  if (colors == 0 || first + colors > stride || pixels.size() / stride / std::max<std::uint32_t>(width, 1) < height)
    return out;
  out.resize((row + 1) * height);
  // Each row's samples are taken out beside the row above's, so that no plane of them is held.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, 64), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    std::vector<std::uint8_t> cur(colors + row, 0), up(colors + row, 0);
    auto take = [&](std::uint32_t y, std::vector<std::uint8_t>& into) {
      const std::uint8_t* p = pixels.data() + std::size_t(y) * width * stride + first;
      if (stride == colors) {
        std::copy_n(p, row, &into[colors]);
        return;
      }
      for (std::size_t x = 0; x < width; ++x) std::copy_n(p + x * stride, colors, &into[colors + x * colors]);
    };
    if (rows.begin() > 0) take(rows.begin() - 1, up);
    for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
      take(y, cur);
      predict_row(cur.data() + colors, up.data() + colors, row, colors, out.data() + std::size_t(y) * (row + 1));
      cur.swap(up);
    }
  });
  return out;
}

// Fills `out` with the bytes from `offset` on of what `png_predicted_of` would return, so the
// result can be made piece by piece. It returns false and writes nothing when the arguments don't
// fit or the range runs past the end. The channel selection and filters must stay the same in
// both, or pieces would differ from the whole.
bool png_predicted_part(ByteView pixels, std::uint32_t width, std::uint32_t height, unsigned stride, unsigned first,
                        unsigned colors, std::size_t offset, std::span<std::uint8_t> out) {
  const std::size_t row = std::size_t(width) * colors, line = row + 1;
  // `offset` is tested against the total first, so the subtraction after it can't wrap round.
  if (colors == 0 || first + colors > stride || pixels.size() / stride / std::max<std::uint32_t>(width, 1) < height ||
      offset > line * height || out.size() > line * height - offset)
    return false;
  if (out.empty()) return true;
  std::vector<std::uint8_t> cur(colors + row, 0), up(colors + row, 0), whole(line);
  auto take = [&](std::uint32_t y, std::vector<std::uint8_t>& into) {
    const std::uint8_t* p = pixels.data() + std::size_t(y) * width * stride + first;
    std::uint8_t* to = &into[colors];
    if (stride == colors) {
      std::copy_n(p, row, to);
      return;
    }
    // The usual sample counts unrolled: a copy call per pixel costs more than the filters.
    if (colors == 1)
      for (std::size_t x = 0; x < width; ++x) to[x] = p[x * stride];
    else if (colors == 3)
      for (std::size_t x = 0; x < width; ++x) to[x * 3] = p[x * stride], to[x * 3 + 1] = p[x * stride + 1], to[x * 3 + 2] = p[x * stride + 2];
    else
      for (std::size_t x = 0; x < width; ++x) std::copy_n(p + x * stride, colors, to + x * colors);
  };
  const std::size_t end = offset + out.size();
  // The rows touched, the last one excluded. With 10 pixels of 3 colours a line is 31 bytes; 30
  // bytes from offset 40 end at 70, so `y0` is 1 and `y1` is 3.
  const auto y0 = std::uint32_t(offset / line), y1 = std::uint32_t((end + line - 1) / line);
  if (y0 > 0) take(y0 - 1, up);
  for (std::uint32_t y = y0; y != y1; ++y) {
    take(y, cur);
    // The part of this row that is wanted, in positions of the full result. In the example row 1
    // gives positions 40 to 61 and row 2 gives 62 to 69, which are 22 and 8 bytes.
    const std::size_t from = std::size_t(y) * line, a = std::max(from, offset), b = std::min(from + line, end);
    // A whole row straight into its place; a row cut by the ends through a copy.
    if (a == from && b == from + line) {
      predict_row(cur.data() + colors, up.data() + colors, row, colors, out.data() + (from - offset));
    } else {
      // A filter is chosen for and applied to a full row, so a row cut by the range is made whole
      // in the spare buffer and only the wanted bytes are copied.
      predict_row(cur.data() + colors, up.data() + colors, row, colors, whole.data());
      std::copy(whole.begin() + std::ptrdiff_t(a - from), whole.begin() + std::ptrdiff_t(b - from), out.begin() + std::ptrdiff_t(a - offset));
    }
    cur.swap(up);
  }
  return true;
}

// `pw` and `ph` are the placed size in points, 72 to the inch. A picture 1200 pixels wide placed
// at 144 points has 600 ppi; with a limit of 450 and a target of 300 it shrinks to 600 pixels.
std::pair<std::uint32_t, std::uint32_t> downsampled_size(const ImageClassSettings& c, std::uint32_t width,
                                                         std::uint32_t height, double pw, double ph) {
  if (c.downsample == Downsample::Off) return {width, height};
  auto res = [](std::uint32_t count, double placed) -> std::optional<double> {
    // Mirrored placements have negative sizes, hence the absolute value. A side placed at zero
    // gives no finite resolution and so never causes or undergoes shrinking.
    const double r = count * 72.0 / std::fabs(placed);
    if (!std::isfinite(r)) return std::nullopt;
    return r;
  };
  const auto rx = res(width, pw), ry = res(height, ph);
  // One axis over the limit is enough to start, but then each axis shrinks on its own if it is
  // above the target. At 600 by 350 ppi, with limit 450 and target 300, both are reduced.
  if (!((rx && *rx > c.above_ppi) || (ry && *ry > c.above_ppi))) return {width, height};
  auto shrink = [&](std::uint32_t count, std::optional<double> r) -> std::uint32_t {
    if (!r || !(*r > c.ppi)) return count;
    const double v = std::round(c.ppi * count / *r);
    // Clamped while still a double, because converting one outside the integer's range is
    // undefined. The second clamp keeps at least one pixel and never enlarges.
    const double sat = std::clamp(v, 0.0, 4294967295.0);
    return std::clamp<std::uint32_t>(std::uint32_t(sat), 1, count);
  };
  return {shrink(width, rx), shrink(height, ry)};
}

// Turns a picture whose visible pixels all share one colour, at full opacity, into that colour and
// a one-bit mask where 1 means painted. It reads the samples directly, so JPEG data, palettes,
// packed bits and filtered rows are refused.
std::optional<Stencil> stencil_of(const PreparedImage& p) {
  if (p.jpeg || p.palette || !p.alpha || p.inverted || p.predicted || p.alpha_predicted || p.bits != 8 || p.width == 0 ||
      p.height == 0)
    return std::nullopt;
  const std::size_t n = p.color_space == "/DeviceCMYK" ? 4 : p.color_space == "/DeviceGray" ? 1 : 3;
  const std::size_t count = std::size_t(p.width) * p.height;
  if (p.alpha->size() < count || p.data.size() < count * n) return std::nullopt;
  Stencil s;
  const std::size_t row = (std::size_t(p.width) + 7) / 8;
  s.bits.assign(row * p.height, 0);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      const std::size_t i = y * p.width + x;
      const std::uint8_t a = (*p.alpha)[i];
      // Wholly transparent pixels are skipped before their colour is looked at, so whatever is
      // stored under them doesn't matter.
      if (a == 0) continue;
      if (a != 255) return std::nullopt;
      const auto* c = &p.data[i * n];
      if (s.color.empty()) s.color.assign(c, c + n);
      else if (!std::equal(c, c + n, s.color.begin())) return std::nullopt;
      // The leftmost pixel is the highest bit: pixel 10 sets 0x20 in the row's second byte.
      s.bits[y * row + x / 8] |= std::uint8_t(0x80u >> (x % 8));
    }
  if (s.color.empty()) return std::nullopt;  // paints nothing: left as it is
  return s;
}

ImageOutcome write_cmyk_image(ByteView bytes, const tl::image::Header& header, tl::image::Pixels px, double pw, double ph,
                              const ImageSettings& settings, const ImageConversion* conversion) {
  ImageOutcome out;
  const bool is_jpeg = header.format == tl::image::Format::Jpeg;
  // CMYK pictures use the colour settings; the source JPEG goes in as it is when nothing changes.
  const auto& c = settings.color;
  out.note = format_note(c.format);
  const auto [w, h] = downsampled_size(c, px.width, px.height, pw, ph);
  PreparedImage img{w, h, "/DeviceCMYK", {}, false, std::nullopt};
  const bool convert = conversion && conversion->changes_cmyk();
  // The file's own bytes are kept only when size, colours and format all stay as they are, which
  // spares a second lossy encoding. The inversion mark has to go along with them, as it describes
  // how these very bytes store their inks.
  if (is_jpeg && !convert && w == px.width && h == px.height &&
      (c.format == ImageFormat::Automatic || c.format == ImageFormat::Jpeg)) {
    img.data.assign(bytes.begin(), bytes.end());
    img.jpeg = true;
    img.inverted = adobe_marked(bytes);
    out.image = std::move(img);
    return out;
  }
  if (w == px.width && h == px.height) {
    img.data = std::move(px.data);
  } else {
    // The `Rgba8` layout is only a label here: `resample` treats the four channels alike, so C, M,
    // Y and K pass through in those slots.
    tl::image::Pixels four{px.width, px.height, tl::image::Layout::Rgba8, std::move(px.data)};
    img.data = resample(four, c.downsample, w, h).data;
  }
  if (convert) {
    img.data = conversion->from_cmyk(img.data);
    if (conversion->kind == 0) img.color_space = "/DeviceRGB";
  }
  // Chosen after the conversion, which may have changed four samples a pixel into three. The
  // encoder must be told the layout the data has now.
  const auto layout = img.color_space == "/DeviceRGB" ? tl::image::Layout::Rgb8 : tl::image::Layout::Cmyk8;
  if (wants_jpeg(c.format, is_jpeg))
    if (auto j = jpeg_of(layout, w, h, img.data, c.quality)) img.data = std::move(*j), img.jpeg = true;
  out.image = std::move(img);
  return out;
}

ImageOutcome write_image(ByteView bytes, const tl::image::Header& header, tl::image::Pixels px, double pw, double ph,
                         const ImageSettings& settings, bool cmyk_output, const ImageConversion* conversion) {
  ImageOutcome out;
  const bool is_jpeg = header.format == tl::image::Format::Jpeg;
  const std::size_t count = std::size_t(px.width) * px.height;
  // Grey sources whose every sample is black or white are monochrome.
  const bool grey_source = header.color == tl::image::ColorType::Gray || header.color == tl::image::ColorType::GrayAlpha;
  tl::image::Pixels rgba;
  if (px.layout == tl::image::Layout::Rgba8) {
    // Everything below works on four samples a pixel. Other layouts are spread out to that with
    // full opacity, and below three bytes a pixel the first sample fills all three colours.
    rgba = std::move(px);
  } else {
    rgba = {px.width, px.height, tl::image::Layout::Rgba8, std::vector<std::uint8_t>(count * 4, 255)};
    const auto bpp = tl::image::bytes_per_pixel(px.layout);
    for (std::size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) rgba.data[i * 4 + std::size_t(c)] = px.data[i * bpp + (bpp >= 3 ? std::size_t(c) : 0)];
  }
  bool mono = grey_source;
  // Reading the first channel is enough, as a grey source has the same value in all three.
  for (std::size_t i = 0; mono && i < count; ++i) mono = rgba.data[i * 4] == 0 || rgba.data[i * 4] == 255;
  // For monochrome pictures `format` holds a `MonoFormat` value, as the cast in the next line
  // shows. The comparisons with `ImageFormat` further down are therefore each guarded by `!mono`.
  const ImageClassSettings& cls = mono ? settings.mono : grey_source ? settings.gray : settings.color;
  out.note = mono ? mono_note(MonoFormat(cls.format)) : format_note(cls.format);
  const auto [w, h] = downsampled_size(cls, rgba.width, rgba.height, pw, ph);
  bool opaque = true;
  for (std::size_t i = 0; opaque && i < count; ++i) opaque = rgba.data[i * 4 + 3] == 255;
  // A JPEG source file suits Automatic and Jpeg when it is not resized or converted.
  const bool convert = conversion && conversion->changes_rgb();
  // The channel count is tested because the colour space written with the untouched file is
  // derived from it, and only one and three channels have a name here.
  const bool keep_jpeg = is_jpeg && opaque && w == rgba.width && h == rgba.height && !cmyk_output && !convert &&
                         (cls.format == ImageFormat::Automatic || cls.format == ImageFormat::Jpeg) && !mono &&
                         (header.channels == 1 || header.channels == 3);
  if (keep_jpeg) {
    out.image = PreparedImage{rgba.width, rgba.height, header.channels == 1 ? "/DeviceGray" : "/DeviceRGB",
                              Bytes(bytes.begin(), bytes.end()), true, std::nullopt};
    return out;
  }
  // Palette pictures stay indexed when their pixels keep their colours (no resizing, no JPEG):
  // the palette entries are converted instead of every pixel.
  if (header.color == tl::image::ColorType::Indexed && !mono && w == rgba.width && h == rgba.height &&
      !wants_jpeg(cls.format, is_jpeg))
    if (auto indexed = indexed_image(rgba, cmyk_output, convert ? conversion : nullptr)) {
      out.image = std::move(*indexed);
      return out;
    }
  tl::image::Pixels sized = resample(rgba, cls.downsample, w, h);
  const std::size_t n = std::size_t(w) * h;
  if (mono)
    for (std::size_t i = 0; i < n; ++i) {
      // Resizing blends black and white into greys, so the samples are forced back to two levels.
      // An even mix averages to 128 and turns white.
      const std::uint8_t v = sized.data[i * 4] >= 128 ? 255 : 0;
      sized.data[i * 4] = sized.data[i * 4 + 1] = sized.data[i * 4 + 2] = v;
    }
  // Both are judged on the resized pixels, the ones that are written. A colour picture that holds
  // only greys is found here too.
  bool neutral = true, has_alpha = false;
  for (std::size_t i = 0; i < n; ++i) {
    neutral = neutral && sized.data[i * 4] == sized.data[i * 4 + 1] && sized.data[i * 4] == sized.data[i * 4 + 2];
    has_alpha = has_alpha || sized.data[i * 4 + 3] != 255;
  }
  PreparedImage img{w, h, "/DeviceRGB", {}, false, std::nullopt};
  // Tested before the conversion and the CMYK output, so grey pictures are written as one grey
  // channel whatever the output colours are.
  if (neutral) {
    img.color_space = "/DeviceGray";
    img.data.resize(n);
    for (std::size_t i = 0; i < n; ++i) img.data[i] = sized.data[i * 4];
  } else if (convert) {
    img.color_space = conversion->kind == 1 ? "/DeviceCMYK" : "/DeviceRGB";
    img.data = (*conversion)(sized.data);
  } else if (cmyk_output) {
    img.color_space = "/DeviceCMYK";
    img.data.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) plain_cmyk(&sized.data[i * 4], &img.data[i * 4]);
  } else {
    img.data.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) std::copy_n(&sized.data[i * 4], 3, &img.data[i * 3]);
  }
  if (has_alpha) {
    Bytes a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = sized.data[i * 4 + 3];
    // JPEG is the last step because it replaces the samples in place, and the layout is read from
    // the colour space settled above.
    img.alpha = std::move(a);
  } else if (!mono && wants_jpeg(cls.format, is_jpeg)) {
    // Opaque pictures only: JPEG has no alpha. A failed encoding keeps the samples.
    const auto layout = img.color_space == "/DeviceGray"   ? tl::image::Layout::Gray8
                        : img.color_space == "/DeviceCMYK" ? tl::image::Layout::Cmyk8
                                                           : tl::image::Layout::Rgb8;
    if (auto j = jpeg_of(layout, w, h, img.data, cls.quality)) img.data = std::move(*j), img.jpeg = true;
  }
  out.image = std::move(img);
  return out;
}

// Tries the cheap roads first, ready-made split rows and then the PNG's own rows, and decodes only
// when neither fits. An unreadable or empty picture comes back with no image set, which the caller
// must check.
ImageOutcome prepare_image(ByteView bytes, double pw, double ph, const ImageSettings& settings, bool cmyk_output,
                           const ImageConversion* conversion, const tindrel_doc::SplitRows* split) {
  ImageOutcome out;
  const auto header = tl::image::read_header(bytes);
  if (!header || header->width == 0 || header->height == 0) return out;
  const bool is_jpeg = header->format == tl::image::Format::Jpeg;
  // Split rows stand for an 8-bit RGBA PNG file (no grey source, so never monochrome) with alpha:
  // the decoding road would write its grey or RGB samples and its alpha, at every format setting.
  if (split && !split->in_file && header->format == tl::image::Format::Png && header->color == tl::image::ColorType::Rgba &&
      header->bits_per_sample == 8 && split->width == header->width && split->height == header->height &&
      !cmyk_output && !(conversion && conversion->changes_rgb()) &&
      downsampled_size(settings.color, header->width, header->height, pw, ph) ==
          std::pair{header->width, header->height}) {
    out.note = format_note(settings.color.format);
    out.image = PreparedImage{header->width, header->height, split->grey ? "/DeviceGray" : "/DeviceRGB", split->colour,
                              false, split->alpha};
    // Both planes are already in filtered rows, and these marks say so. `stencil_of` also relies
    // on them to leave such data alone.
    out.image->predicted = out.image->alpha_predicted = true;
    return out;
  }
  // Unlike the split rows above, these pictures have no alpha, so a JPEG setting would apply to
  // them and has to rule this road out. `Automatic` passes, since the source is a PNG.
  if (header->format == tl::image::Format::Png && header->color == tl::image::ColorType::Rgb &&
      header->bits_per_sample == 8 && !cmyk_output && !(conversion && conversion->changes_rgb()) &&
      !wants_jpeg(settings.color.format, false) &&
      downsampled_size(settings.color, header->width, header->height, pw, ph) ==
          std::pair{header->width, header->height})
    // Rows its maker vouched for are taken without inflating them again to check them.
    if (auto z = png_passed_rows(bytes, header->width, header->height,
                                 split && split->in_file && split->width == header->width && split->height == header->height)) {
      out.note = format_note(settings.color.format);
      out.image = PreparedImage{header->width, header->height, "/DeviceRGB", std::move(*z), false, std::nullopt};
      out.image->predicted = true;
      return out;
    }
  tl::image::DecodeOptions opts;
  opts.keep_cmyk = true;
  auto px = tl::image::decode(bytes, opts);
  const bool cmyk_source = header->color == tl::image::ColorType::Cmyk;
  auto short_of = [](const tl::image::Pixels& p) {
    // Counts complete rows by dividing, with `max` guarding against a width of zero.
    return p.data.size() / tl::image::bytes_per_pixel(p.layout) / std::max<std::size_t>(p.width, 1) < p.height;
  };
  // A CMYK source has three outcomes: good CMYK samples go on, a JPEG that gave nothing is written
  // as it came, and the rest is decoded again with default options and carries on with that
  // result.
  if (cmyk_source && (!px || px->layout != tl::image::Layout::Cmyk8 || short_of(*px))) {
    if (is_jpeg && !px) {
      // The file as it is: nothing can be resampled or converted.
      out.decode_note = "a CMYK image couldn't be decoded: it is written as it is, not resampled or converted";
      out.image = PreparedImage{header->width, header->height, "/DeviceCMYK", Bytes(bytes.begin(), bytes.end()), true, std::nullopt};
      out.image->inverted = adobe_marked(bytes);
      return out;
    }
    out.decode_note = "a CMYK image couldn't be decoded in CMYK: it is written in RGB";
    px = tl::image::decode(bytes, {});
  }
  // Only one or three channels can be passed on, as the colour space is taken from the header.
  // Other failed pictures end at the next test without an image.
  if (!px && is_jpeg && (header->channels == 1 || header->channels == 3)) {
    // A damaged JPEG as it came (readers draw what of it they can, as they drew the original).
    out.decode_note = "an image couldn't be decoded: it is written as it is, not resampled or converted";
    out.image = PreparedImage{header->width, header->height, header->channels == 1 ? "/DeviceGray" : "/DeviceRGB",
                              Bytes(bytes.begin(), bytes.end()), true, std::nullopt};
    return out;
  }
  if (!px || px->width == 0 || px->height == 0) return out;
  const std::size_t count = std::size_t(px->width) * px->height;
  // The writers index the samples without bounds checks, so this test must come before either is
  // called.
  if (px->data.size() < count * tl::image::bytes_per_pixel(px->layout)) return out;

  if (px->layout == tl::image::Layout::Cmyk8)
    return write_cmyk_image(bytes, *header, std::move(*px), pw, ph, settings, conversion);
  auto written = write_image(bytes, *header, std::move(*px), pw, ph, settings, cmyk_output, conversion);
  // `write_image` builds a fresh outcome, so the note about decoding has to be carried over by
  // hand or it would be lost.
  written.decode_note = std::move(out.decode_note);
  return written;
}

}  // namespace tindrel_pdf::exporting
