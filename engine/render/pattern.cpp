/*
 * Fills shapes with a repeating tile: a pattern definition is drawn once offscreen and then set as
 * a repeating image paint. pattern_paint picks a resolution, asks the cache for a matching tile
 * and, on a miss, borrows a renderer, draws the cells that touch one period and stores the result.
 * The cache, the pooled renderer and the counters are thread local, so nothing here locks and
 * threads do not share tiles. A renderer that was borrowed has to be returned, or the lent count
 * stays up and later fills turn grey.
 */
#include "engine/render/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace tindrel_render::pattern {

namespace {

// Counted in bytes and applied to each of the three maps separately: 128 MiB per plate mode and
// thread.
constexpr std::uint64_t kTileBudget = 134217728;
constexpr std::uint32_t kMaxLent = 3;
constexpr std::size_t kMaxCells = 250000;

struct TileEntry {
  double scale = 0.0;
  std::uint32_t tile_kind = 0;
  double brick_offset = 0.0;
  Point tile_min, tile_max;
  tindrel_doc::Children art;  // held so that identity comparisons stay valid
  ImageRef image;
  double sx = 1.0, sy = 1.0;
  std::uint64_t size = 0, tick = 0;
};

// `used` is the sum of the entries' sizes. `tick` grows with each lookup and insert, so no two
// entries carry the same tick and sorting by it gives the order of last use.
struct TileMap {
  std::unordered_map<std::string, TileEntry> entries;
  std::uint64_t used = 0, tick = 0;
};

struct PatternTileCache {
  TileMap maps[3];
  std::optional<RenderState> pooled;
  std::uint32_t lent = 0;
  std::uint64_t rendered = 0;
};

PatternTileCache& tiles() {
  thread_local PatternTileCache c;
  return c;
}

// Values above 2 share map 1, which keeps the index inside the array.
TileMap& map_of(tindrel_color::PlateMode plate) { return tiles().maps[plate > 2 ? 1 : plate]; }

bool brick(std::uint32_t kind) { return kind == 1 || kind == 2; }

void grey_paint(RenderContext& ctx, const DrawState& ds) {
  const std::uint32_t c = tindrel_color::rgba8_transform(ds.plate, 0xFF808080u);
  ctx.set_paint(raster::SolidPaint{{float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f,
                                    float((c >> 16) & 255) / 255.0f, float(c >> 24) / 255.0f}});
  ctx.set_paint_transform(Affine{});
}

// Rounds down rather than towards zero, so cells left of or above the origin shift consistently:
// frac(-0.25) is 0.75.
double frac(double v) { return v - std::floor(v); }

}  // namespace

std::uint64_t tiles_rendered() { return tiles().rendered; }

std::vector<Point> cell_positions(RenderState& rs, const tindrel_doc::PatternDef& def, const Rect& area) {
  const double w = std::max(def.tile_max.x - def.tile_min.x, 0.001), h = std::max(def.tile_max.y - def.tile_min.y, 0.001);
  // Starts from the tile and grows by the art's bounds, since art that sticks out of its tile also
  // paints into neighbouring cells.
  Rect box{def.tile_min.x, def.tile_min.y, def.tile_max.x, def.tile_max.y};
  for (const auto& n : def.art)
    if (const auto b = render_bounds(rs, n)) {
      tindrel_geom::rect_add(box, {b->x0, b->y0});
      tindrel_geom::rect_add(box, {b->x1, b->y1});
    }
  const double step_x = def.tile_kind == 3 ? 0.75 * w : w, step_y = def.tile_kind == 4 ? 0.75 * h : h;
  // Indices whose cells may overlap the area, with one extra on each side (brick and hex shifts
  // move a cell by less than one step).
  const double cx0 = std::floor((area.x0 - box.x1) / step_x) - 1, cx1 = std::ceil((area.x1 - box.x0) / step_x) + 1;
  const double ry0 = std::floor((area.y0 - box.y1) / step_y) - 1, ry1 = std::ceil((area.y1 - box.y0) / step_y) + 1;
  // NaN counts would pass both comparisons below, so they are turned away here.
  if (!std::isfinite(cx0) || !std::isfinite(cx1) || !std::isfinite(ry0) || !std::isfinite(ry1)) return {};
  const double cols = cx1 - cx0 + 1, rows = ry1 - ry0 + 1;
  // The limit is tested on the index range, before the overlap test thins it out. With w = 10 and
  // both box and area spanning 0 to 10, columns -2 to 2 are counted but just column 0 is kept.
  if (cols <= 0 || rows <= 0 || cols * rows > double(kMaxCells)) return {};
  std::vector<Point> out;
  const double f = def.brick_offset;
  // Rows and then columns in ascending order: the document form carries no order flags yet.
  for (double r = ry0; r <= ry1; ++r)
    for (double c = cx0; c <= cx1; ++c) {
      double x = c * w, y = r * h;
      switch (def.tile_kind) {
        // With an offset of 0.5, row 1 moves by half a width, row 2 by frac(1.0) = 0, and row -1
        // by half a width again.
        case 1: x += w * frac(r * f); break;
        case 2: y += h * frac(c * f); break;
        case 3:
          x = 0.75 * c * w;
          // fmod keeps the sign of its argument, so without abs the odd columns left of the origin
          // would give -1 and miss their shift.
          if (std::fmod(std::abs(c), 2.0) == 1.0) y += h / 2;
          break;
        case 4:
          if (std::fmod(std::abs(r), 2.0) == 1.0) x += w / 2;
          y = 0.75 * r * h;
          break;
        default: break;
      }
      if (box.x0 + x < area.x1 && box.x1 + x > area.x0 && box.y0 + y < area.y1 && box.y1 + y > area.y0)
        out.push_back({x, y});
    }
  return out;
}

// Art that itself uses patterns borrows again while the outer renderer is still out. The limit on
// lent renderers therefore bounds that nesting, and the caller falls back to grey when it gets
// none.
std::optional<RenderState> borrow_renderer() {
  PatternTileCache& c = tiles();
  if (c.lent >= kMaxLent) return std::nullopt;
  ++c.lent;
  if (c.pooled) {
    std::optional<RenderState> r = std::move(c.pooled);
    // A moved-from optional still counts as engaged; without the reset the next borrower would
    // receive the emptied renderer.
    c.pooled.reset();
    return r;
  }
  RenderState r = new_renderer();
  r.thread_count = 0;
  return r;
}

// Keeps one renderer for reuse; a further one returned while the pool is occupied is destroyed.
void return_renderer(RenderState renderer) {
  PatternTileCache& c = tiles();
  if (c.lent > 0) --c.lent;
  if (!c.pooled) c.pooled.emplace(std::move(renderer));
}

double resolution_scale(double g, double w, double h) {
  // Rounds up to a power of two, so small zoom changes reuse a tile, and a tile below the size cap
  // is shrunk rather than enlarged. g = 1.5 gives 2; for a 100 by 100 tile the cap is 20.48, so 2
  // stands. With a side of 2000 the cap of 1.024 wins.
  const double f = std::exp2(std::ceil(std::log2(std::min(1000.0, std::max(0.001, g)))));
  double side = std::max(w, h);
  if (std::isnan(side)) side = w;
  const double d = 2048.0 / std::max(side, 0.000001);
  double m = std::min(f, d);
  if (std::isnan(m)) m = f;
  return std::max(0.001, m);
}

std::optional<TileHit> cache_lookup(tindrel_color::PlateMode plate, const std::string& name, double scale,
                                    const tindrel_doc::PatternDef& def) {
  TileMap& m = map_of(plate);
  m.tick += 2;
  const auto it = m.entries.find(name);
  if (it == m.entries.end()) return std::nullopt;
  TileEntry& e = it->second;
  // The entry counts as used even if it turns out stale; pattern_paint then replaces it under the
  // same name.
  e.tick = m.tick;
  // The exact comparison of scales works because resolution_scale yields the same value for a
  // whole range of zooms. The brick offset matters just for the kinds that read it, and art is
  // compared by node identity, not by content.
  const bool same = e.scale == scale && e.tile_kind == def.tile_kind &&
                    (!brick(def.tile_kind) || e.brick_offset == def.brick_offset) && e.tile_min.x == def.tile_min.x &&
                    e.tile_min.y == def.tile_min.y && e.tile_max.x == def.tile_max.x && e.tile_max.y == def.tile_max.y &&
                    e.art.size() == def.art.size() &&
                    std::equal(e.art.begin(), e.art.end(), def.art.begin(),
                               [](const NodeRef& a, const NodeRef& b) { return a.ptr_eq(b); });
  if (!same) return std::nullopt;
  return TileHit{e.image, e.sx, e.sy};
}

void cache_insert(tindrel_color::PlateMode plate, const std::string& name, const tindrel_doc::PatternDef& def,
                  double scale, double sx, double sy, ImageRef tile) {
  TileMap& m = map_of(plate);
  ++m.tick;
  // Four bytes per pixel plus a fixed 112 per entry. The tile must not be null.
  const std::uint64_t size = std::uint64_t{tile->width} * tile->height * 4 + 112;
  // The old entry goes first, so its bytes are not counted twice and a stale tile disappears even
  // when the new one is too large to keep.
  if (const auto it = m.entries.find(name); it != m.entries.end()) {
    m.used -= std::min(m.used, it->second.size);
    m.entries.erase(it);
  }
  if (size > kTileBudget) return;
  if (m.used + size > kTileBudget) {
    std::vector<std::pair<std::uint64_t, std::string>> old;
    for (const auto& [k, e] : m.entries) old.emplace_back(e.tick, k);
    std::sort(old.begin(), old.end());
    // Evicts down to seven eighths of the budget, new tile included, so that a full cache does not
    // have to sort its entries on each insert. The names were copied into `old`, which makes
    // erasing from the map during the loop possible.
    const std::uint64_t target = kTileBudget - kTileBudget / 8;
    for (const auto& [t, k] : old) {
      if (m.used + size <= target) break;
      const auto it = m.entries.find(k);
      m.used -= std::min(m.used, it->second.size);
      m.entries.erase(it);
    }
  }
  m.used += size;
  m.entries.insert_or_assign(name, TileEntry{scale, def.tile_kind, def.brick_offset, def.tile_min, def.tile_max, def.art,
                                             std::move(tile), sx, sy, size, m.tick});
}

ImageRef render_tile(RenderState& rs, const Document& doc, const tindrel_doc::PatternDef& def, const Rect& tile,
                     std::uint16_t width, std::uint16_t height, tindrel_color::PlateMode plate) {
  const std::uint16_t w = std::max<std::uint16_t>(width, 1), h = std::max<std::uint16_t>(height, 1);
  RenderContext ctx(w, h, 0);
  ++rs.frame;
  ++tiles().rendered;
  const double tw = std::max(tile.x1 - tile.x0, 0.000000001), th = std::max(tile.y1 - tile.y0, 0.000000001);
  const double kx = w / tw, ky = h / th;
  const RenderOptions options = offscreen_options();
  for (const Point& p : cell_positions(rs, def, tile)) {
    // Maps the cell to pixels. With kx = 2, w = 200 and p.x 50 past tile_min.x, m.e is 100 and the
    // area below runs from x = -50 to 50.
    const Affine m{kx, 0, 0, ky, kx * (p.x - def.tile_min.x), ky * (p.y - def.tile_min.y)};
    // The pixel rectangle mapped back into the definition's coordinates.
    const Rect area{-m.e / kx, -m.f / ky, (w - m.e) / kx, (h - m.f) / ky};
    const DrawState ds{area, m, 1.0 / std::max(std::sqrt(std::abs(kx * ky)), 0.000000000001), &doc, &options, plate,
                       false};
    for (const auto& n : def.art) draw_shared_node(rs, ctx, ds, n);
  }
  auto out = ctx.render_new(rs.scratch);
  if (!out) return nullptr;
  return std::make_shared<const raster::Pixmap>(std::move(*out));
}

bool pattern_paint(RenderContext& ctx, const std::string& name, const Affine& p, const DrawState& ds) {
  const tindrel_doc::PatternDef* def = ds.document ? ds.document->find_named_entry(name) : nullptr;
  if (!def) {
    grey_paint(ctx, ds);
    return true;
  }
  if (def->art.empty()) return false;
  const Affine tp = ctx.transform().after(p);
  // The square root of the determinant is the mean scale of the transform, so an uneven stretch
  // gives one resolution for both axes.
  const double g = std::sqrt(std::abs(tp.determinant()));
  const auto [W, H] = def->tile_period();
  const double s = resolution_scale(g, W, H);
  std::optional<TileHit> hit = cache_lookup(ds.plate, name, s, *def);
  if (!hit) {
    // The clamp keeps the value within 16 bits, and NaN becomes one pixel.
    auto side = [](double v) {
      const double c = std::ceil(v);
      return static_cast<std::uint16_t>(std::isnan(c) ? 1.0 : std::clamp(c, 1.0, 4096.0));
    };
    const std::uint16_t w = side(W * s), h = side(H * s);
    std::optional<RenderState> r = borrow_renderer();
    if (!r) {
      grey_paint(ctx, ds);
      return true;
    }
    ImageRef img = render_tile(*r, *ds.document, *def, Rect{0, 0, W, H}, w, h, ds.plate);
    // Returned before the image is checked, so a failed render does not use up a lending slot.
    return_renderer(std::move(*r));
    if (!img) {
      grey_paint(ctx, ds);
      return true;
    }
    // The real pixels per unit after rounding up: a period of 30.3 at scale 2 is 61 pixels wide,
    // so sx is about 2.013, not 2. Using s instead would make the repeats drift.
    hit = TileHit{img, w / W, h / H};
    cache_insert(ds.plate, name, *def, s, hit->sx, hit->sy, img);
  }
  ctx.set_paint(raster::ImagePaint{hit->image, raster::Extend::Repeat, raster::Extend::Repeat, 1, 1.0f});
  // Divides the x column by sx and the y column by sy, which takes image pixels back to pattern
  // units before `p` applies. The translation is already in the target's units and stays.
  ctx.set_paint_transform(Affine{p.a / hit->sx, p.b / hit->sx, p.c / hit->sy, p.d / hit->sy, p.e, p.f});
  return true;
}

}  // namespace tindrel_render::pattern
