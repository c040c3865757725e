/*
 * Turns a freeform gradient into a small premultiplied image and sets it as the context's paint,
 * stretched over the painted bounds. The bounds are put in order and widened, the grid is chosen
 * from their size on the device, and everything that shapes the pixels is hashed into a key. A hit
 * in the thread's own cache reuses the image; a miss samples the colour field and stores the
 * result, dropping the least recently used images when space runs out. The drawing transform must
 * be set on the context beforehand, because the grid size is read from it.
 */
#include "engine/render/freeform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/hash.hpp"
#include "engine/color/freeform.hpp"

namespace tindrel_render::freeform {

namespace {

// In bytes, at four per pixel. The largest grid, 256 by 256, takes 262144 bytes, so 128 such
// images fill it.
constexpr std::uint64_t kBudget = 33554432;

struct Entry {
  ImageRef image;
  std::uint64_t size = 0, tick = 0;
};

struct FreeformImageCache {
  std::unordered_map<std::uint64_t, Entry> entries;
  std::uint64_t used = 0, tick = 0, made = 0;
};

FreeformImageCache& images() {
  thread_local FreeformImageCache c;
  return c;
}

// FNV-1a over the fed bytes, finished with a 64-bit mixer.
struct Hasher : tl::hash::Fnv1a64 {
  std::uint64_t finish() const {
    std::uint64_t z = h + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// The image must not be null, as its size is read at once. An entry with the same key is removed
// first, so its bytes are not counted twice.
void insert(FreeformImageCache& c, std::uint64_t key, ImageRef image) {
  ++c.tick;
  const std::uint64_t size = std::uint64_t{image->width} * image->height * 4;
  if (const auto it = c.entries.find(key); it != c.entries.end()) {
    // The min keeps the unsigned total from wrapping below zero.
    c.used -= std::min(c.used, it->second.size);
    c.entries.erase(it);
  }
  if (size > kBudget) return;
  if (c.used + size > kBudget) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> old;
    for (const auto& [k, e] : c.entries) old.emplace_back(e.tick, k);
    std::sort(old.begin(), old.end());
    for (const auto& [t, k] : old) {
      // Eviction goes on to seven eighths of the budget, 29360128 bytes with the new image
      // counted, so that a full cache does not sort its entries on every insert.
      if (c.used + size <= kBudget - kBudget / 8) break;
      const auto it = c.entries.find(k);
      c.used -= std::min(c.used, it->second.size);
      c.entries.erase(it);
    }
  }
  c.used += size;
  c.entries.emplace(key, Entry{std::move(image), size, c.tick});
}

}  // namespace

std::uint64_t images_made() { return images().made; }

std::optional<Rect> normalized_bounds(const Rect& r) {
  auto order = [](double a, double b) -> std::pair<double, double> {
    // A single NaN takes the other corner's value, which leaves a side of length 0 for the
    // widening below.
    if (std::isnan(a)) a = b;
    if (std::isnan(b)) b = a;
    return {std::min(a, b), std::max(a, b)};
  };
  auto [x0, x1] = order(r.x0, r.x1);
  auto [y0, y1] = order(r.y0, r.y1);
  const double m = std::max(x1 - x0, y1 - y0);
  // The negated comparison also refuses a NaN size.
  if (!(m > 1e-9) || !std::isfinite(m)) return std::nullopt;
  const double least = m * 0.001;
  auto widen = [&](double& a, double& b) {
    if (b - a >= least) return;
    const double c = (a + b) / 2;
    a = c - least / 2;
    b = c + least / 2;
  };
  widen(x0, x1);
  widen(y0, y1);
  return Rect{x0, y0, x1, y1};
}

std::pair<std::uint16_t, std::uint16_t> grid_resolution(const Rect& r, double extent) {
  const double w = r.x1 - r.x0, h = r.y1 - r.y0;
  // One cell covers about four device pixels, rounded up to a power of two. An extent of 300 gives
  // 75 and so 128; a box of 200 by 50 then gets 128 columns and 50 * 128 / 200 = 32 rows.
  double e = std::exp2(std::ceil(std::log2(std::max(extent * 0.25, 1.0))));
  if (std::isnan(e)) e = 8;
  e = std::clamp(e, 8.0, 256.0);
  const double l = std::max(w, h);
  auto side = [&](double v) {
    const double n = std::ceil(v * e / l);
    return static_cast<std::uint16_t>(std::isnan(n) ? 2.0 : std::clamp(n, 2.0, 256.0));
  };
  return {side(w), side(h)};
}

bool freeform_paint(RenderContext& ctx, const tindrel_color::GradientPaint& paint, const Rect& bounds,
                    tindrel_color::PlateMode plate) {
  const auto nb = normalized_bounds(bounds);
  if (!nb) return false;
  const double w = nb->x1 - nb->x0, h = nb->y1 - nb->y0;
  const Affine& t = ctx.transform();
  double side = std::max(w, h);
  if (std::isnan(side)) side = w;
  const double extent = std::sqrt(std::abs(t.a * t.d - t.b * t.c)) * side;
  const auto [columns, rows] = grid_resolution(*nb, extent);
  const auto ff = tindrel_color::gradient_freeform_or_default(paint, *nb);
  if (!ff) return false;

  Hasher hs;
  for (const auto& p : ff->points) {
    hs.add_value(p.at.x);
    hs.add_value(p.at.y);
    hs.add_value(p.opacity);
    hs.add_value(p.spread);
    hs.add_value(static_cast<std::uint8_t>(p.color.model));
    for (int i = 0; i < p.color.components(); ++i) hs.add_value(p.color.c[static_cast<std::size_t>(i)]);
  }
  // The counts go in before the indices, so the same indices split differently into lines give
  // different input.
  hs.add_value(std::uint64_t{ff->lines.size()});
  for (const auto& line : ff->lines) {
    hs.add_value(std::uint64_t{line.size()});
    for (std::uint64_t i : line) hs.add_value(i);
  }
  hs.add_value(nb->x0);
  hs.add_value(nb->y0);
  hs.add_value(nb->x1);
  hs.add_value(nb->y1);
  hs.add_value(columns);
  hs.add_value(rows);
  // The colour state's address and the plate mode are part of the key, so an image converted for
  // one plate is not reused for another.
  hs.add_value(reinterpret_cast<std::uintptr_t>(tindrel_color::cms::current().get()));
  hs.add_value(plate);
  const std::uint64_t key = hs.finish();

  FreeformImageCache& c = images();
  c.tick += 2;
  ImageRef image;
  if (const auto it = c.entries.find(key); it != c.entries.end()) {
    it->second.tick = c.tick;
    image = it->second.image;
  } else {
    const auto field = sample_colors(
        *ff, 0.5 * std::max(std::abs(w), std::abs(h)),
        [plate](const tindrel_color::Color& col) { return plate_rgb(plate, col); });
    std::vector<std::uint32_t> packed;
    const std::size_t n = std::size_t{columns} * rows;
    packed.reserve(n);
    tindrel_color::freeform::rasterize(field, nb->x0, nb->y0, w / columns, h / rows, columns, 0, n,
                                       tindrel_color::freeform::PixelForm::Premultiplied, packed);
    auto pm = std::make_shared<raster::Pixmap>();
    pm->width = columns;
    pm->height = rows;
    pm->rgba.resize(n * 4);
    // The lowest byte becomes the first channel: 0x80FF4020 is stored as 0x20, 0x40, 0xFF, 0x80.
    // Pixels the rasteriser did not deliver stay 0, fully transparent.
    for (std::size_t i = 0; i < n && i < packed.size(); ++i)
      for (int ch = 0; ch < 4; ++ch) pm->rgba[i * 4 + ch] = static_cast<std::uint8_t>(packed[i] >> (8 * ch));
    image = pm;
    ++c.made;
    insert(c, key, image);
  }
  ctx.set_paint(raster::ImagePaint{image, raster::Extend::Pad, raster::Extend::Pad, 1, 1.0f});
  // Maps image pixels onto the bounds: with 128 columns over a width of 200 each pixel spans
  // 1.5625 units, and the image's far corner lands on x1, y1.
  ctx.set_paint_transform(Affine{w / columns, 0, 0, h / rows, nb->x0, nb->y0});
  return true;
}

}  // namespace tindrel_render::freeform
