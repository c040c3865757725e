// Pixelate effects: crystallize, pointillize, colour halftone and mezzotint.
#include <bit>
#include <limits>

#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// Cell offsets ordered from near to far: the cell itself, its eight neighbours, then the ring two
// cells out. Both uses depend on the order: crystallize finds a close point early and can skip
// most outer cells, and pointillize reads just the first nine entries as its 3x3 block.
constexpr std::array<std::array<int, 2>, 25> kNeighbours = {{
    {0, 0},   {-1, 0},  {1, 0},   {0, -1}, {0, 1},  {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
    {-2, -2}, {-1, -2}, {0, -2},  {1, -2}, {2, -2}, {-2, -1}, {2, -1}, {-2, 0}, {2, 0},
    {-2, 1},  {2, 1},   {-2, 2},  {-1, 2}, {0, 2},  {1, 2},   {2, 2},
}};

// The stream is XORed into the key so that one cell can yield several separate values; pointillize
// uses streams 0 and 1 for position, 2 for radius and 3 for depth.
double cell_rand(std::uint64_t seed, std::uint64_t stream, std::int64_t i, std::int64_t j) {
  return unit_value(lattice_hash(noise_key(seed) ^ stream, i, j));
}

// The pixel index under a document point (relative to the centre), or none.
std::optional<std::size_t> pixel_under(const PixelFrame& f, double x, double y, std::size_t count) {
  const auto p = f.to_pixel(x, y);
  // Written as a negated conjunction so that a NaN coordinate also gives none. It has to come
  // before the casts below, because converting a negative or oversized double to an unsigned
  // integer is undefined.
  if (!(p[0] >= 0.0 && p[0] < static_cast<double>(f.width) && p[1] >= 0.0 && p[1] < static_cast<double>(f.height)))
    return std::nullopt;
  // Truncation selects the pixel that contains the point: with width 10, (3.9, 2.2) gives 10 * 2 +
  // 3 = 23.
  const std::size_t idx = f.width * static_cast<std::size_t>(p[1]) + static_cast<std::size_t>(p[0]);
  // The buffer may hold fewer pixels than width times height, so a point inside the frame can
  // still lie past its end.
  if (idx >= count) return std::nullopt;
  return idx;
}

// Total order of doubles as signed integers.
std::int64_t total_order_key(double v) {
  auto b = std::bit_cast<std::int64_t>(v);
  // Bit patterns of positive doubles already rise with their value, while those of negative ones
  // fall. Flipping the 63 low bits of a negative reverses that, so -2 sorts before -1, and -0.0
  // becomes -1, just below the 0 of +0.0.
  return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
}

}  // namespace

// Stable insertion sort by ascending depth in the total order of doubles; `count` is at least 1.
void sort_by_depth(DotCandidate* candidates, std::size_t count) {
  // The strict comparison never swaps equal keys, which is what keeps the sort stable. Comparing
  // integer keys also gives a NaN depth a fixed place.
  for (std::size_t a = 1; a < count; ++a)
    for (std::size_t b = a; b > 0 && total_order_key(candidates[b].depth) < total_order_key(candidates[b - 1].depth); --b)
      std::swap(candidates[b], candidates[b - 1]);
}

namespace {

// Inks of a colour mode from an unpremultiplied colour, and the colour back from coverages.
int mode_channels(std::uint8_t mode) { return mode == 1 ? 4 : mode == 3 ? 1 : 3; }
// Fills just the channels that mode_channels counts, so callers zero the array first. Mode 3 reads
// red alone. Where nothing is clipped or rounded, mode_colour undoes this conversion in modes 0 to
// 2.
void mode_inks(std::uint8_t mode, float r, float g, float b, float ink[4]) {
  switch (mode) {
    case 1: {
      // Squaring keeps the fourth ink low in midtones. Grey 0.5 gives K = 0.25 and the other inks
      // (1 - 0.5 - 0.25) / 0.75 = 1/3; mode_colour then returns 2/3 * 0.75 = 0.5.
      const float K = (1.0f - std::max({r, g, b})) * (1.0f - std::max({r, g, b}));
      // Pure black gives K = 1 and would divide by zero below, so it is printed with the fourth
      // ink alone.
      if (K < 1.0f) {
        ink[0] = clampv((1.0f - r - K) / (1.0f - K), 0.0f, 1.0f);
        ink[1] = clampv((1.0f - g - K) / (1.0f - K), 0.0f, 1.0f);
        ink[2] = clampv((1.0f - b - K) / (1.0f - K), 0.0f, 1.0f);
      } else {
        ink[0] = ink[1] = ink[2] = 0.0f;
      }
      ink[3] = K;
      break;
    }
    case 2: ink[0] = 1 - r, ink[1] = 1 - g, ink[2] = 1 - b; break;
    case 3: ink[0] = 1 - r; break;
    default: ink[0] = r, ink[1] = g, ink[2] = b;
  }
}
void mode_colour(std::uint8_t mode, const float c[4], float out[3]) {
  switch (mode) {
    case 1:
      for (int k = 0; k < 3; ++k) out[k] = (1 - c[k]) * (1 - c[3]);
      break;
    case 2:
      for (int k = 0; k < 3; ++k) out[k] = 1 - c[k];
      break;
    // One coverage drives all three channels, so mode 3 output is grey whatever colour went in.
    case 3: out[0] = out[1] = out[2] = 1 - c[0]; break;
    default:
      for (int k = 0; k < 3; ++k) out[k] = c[k];
  }
}

}  // namespace

// Splits the document plane into square cells with one random point each, and gives each pixel the
// source colour found under its nearest point. Working in document units ties the pattern to the
// document rather than to the buffer's pixel grid.
void crystallize(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 double cell_size) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid || !(std::isfinite(cell_size) && cell_size > 0.0)) return;
  const double S = cell_size;
  const std::size_t n = std::min(count, px.size() / 4);
  // Colours are read from this copy because px is overwritten in place, and a point may lie on a
  // row that another band has already changed.
  const std::vector<std::uint8_t> src(px.begin(), px.end());
  // Rounds up so that a partial last row is included: 25 pixels at width 10 make 3 rows, and the
  // inner loop stops at n.
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    // Lives inside the band's lambda, so threads share nothing. Neighbouring pixels usually fall
    // in the same cell, and their points are then hashed once, on first use.
    struct Cache {
      bool valid = false;
      std::int64_t ci = 0, cj = 0;
      std::array<bool, 25> have{};
      std::array<std::array<double, 2>, 25> point{};
    } cache;
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      const double pxc = static_cast<double>(idx % w) + 0.5, pyc = static_cast<double>(idx / w) + 0.5;
      // Maps the pixel centre to document space and divides by the cell size, so that a cell is a
      // unit square and floor gives its index.
      const double X = (f.a * pxc + f.c * pyc + f.e) / S, Y = (f.b * pxc + f.d * pyc + f.f) / S;
      const double fx = std::floor(X), fy = std::floor(Y);
      // Tested before the casts to integer; a pixel that fails keeps its original colour.
      if (!lattice_ok(fx) || !lattice_ok(fy)) continue;
      const auto ci = static_cast<std::int64_t>(fx), cj = static_cast<std::int64_t>(fy);
      if (!cache.valid || cache.ci != ci || cache.cj != cj) cache = {true, ci, cj, {}, {}};
      double best = std::numeric_limits<double>::infinity();
      std::array<double, 2> nearest{};
      bool found = false;
      for (std::size_t k = 0; k < kNeighbours.size(); ++k) {
        const std::int64_t i = ci + kNeighbours[k][0], j = cj + kNeighbours[k][1];
        const double di = static_cast<double>(i), dj = static_cast<double>(j);
        // Distance from the pixel to the nearest edge of that cell's square, or 0 inside it; a
        // point within the square cannot be closer. With X = 0.3 and Y inside the row, the cell at
        // 1 has bound 0.7 and is skipped once a point at 0.5 is known.
        const double bound = std::hypot(std::max({di - X, X - di - 1.0, 0.0}), std::max({dj - Y, Y - dj - 1.0, 0.0}));
        if (bound >= best) continue;
        if (!cache.have[k]) {
          cache.point[k] = {di + cell_rand(1, 0, i, j), dj + cell_rand(1, 1, i, j)};
          cache.have[k] = true;
        }
        const auto& P = cache.point[k];
        const double dist = std::hypot(P[0] - X, P[1] - Y);
        if (dist < best) {
          best = dist;
          nearest = P;
          found = true;
        }
      }
      std::uint8_t* o = &px[4 * idx];
      // The point is scaled back to document units for the lookup. If it falls outside the image,
      // the whole cell has no colour to take and its pixels become transparent.
      const auto at = found ? pixel_under(f, nearest[0] * S, nearest[1] * S, n) : std::nullopt;
      if (at) std::copy(&src[4 * *at], &src[4 * *at] + 4, o);
      else o[0] = o[1] = o[2] = o[3] = 0;
    }
  });
}

// Paints one random dot per cell over white paper. Each pixel considers the dots of its 3x3 block
// of cells, sorts those that touch it by depth and composites them from low to high, in
// premultiplied colour.
void pointillize(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 double cell_size) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid || !(std::isfinite(cell_size) && cell_size > 0.0)) return;
  const double S = cell_size, ps = f.pixel_size;
  const std::size_t n = std::min(count, px.size() / 4);
  Image16 blurred = widen_to_16bit(px.first(4 * n));
  // The blur works in pixels, so the cell size is converted first: a cell of 20 units at 1 unit
  // per pixel gives sigma 5. Dots thus take an average colour rather than that of a single pixel.
  gaussian_blur_rgba16(blurred, blurred.size(), w, S / ps * 0.25);
  // Alpha is saved up front because make_dot runs while other bands are overwriting px.
  std::vector<std::uint8_t> alpha(n);
  for (std::size_t i = 0; i < n; ++i) alpha[i] = px[4 * i + 3];
  struct Dot {
    double cx = 0, cy = 0, radius = 0, depth = 0;
    float r = 0, g = 0, b = 0, a = 0;
  };
  auto make_dot = [&](std::int64_t i, std::int64_t j) {
    Dot d;
    d.cx = static_cast<double>(i) + cell_rand(2, 0, i, j);
    d.cy = static_cast<double>(j) + cell_rand(2, 1, i, j);
    // If cell_rand stays below 1, the radius stays under 0.7 of a cell.
    d.radius = (0.45 + 0.25 * cell_rand(2, 2, i, j)) * S;
    d.depth = cell_rand(2, 3, i, j);
    if (const auto at = pixel_under(f, d.cx * S, d.cy * S, std::numeric_limits<std::size_t>::max())) {
      const float a = *at < n ? alpha[*at] / 255.0f : 0.0f;
      if (*at < blurred.size() && blurred[*at][3] != 0) {
        // Divides out the blurred alpha and applies the original one, so the dot has a smooth
        // colour but an unblurred opacity. Blurred red 20000 with alpha 40000 and a = 1 gives 0.5.
        const float k = a / blurred[*at][3];
        d.r = k * blurred[*at][0];
        d.g = k * blurred[*at][1];
        d.b = k * blurred[*at][2];
        d.a = a;
      }
    }
    return d;
  };
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    bool valid = false;
    std::int64_t cci = 0, ccj = 0;
    std::array<Dot, 9> dots{};
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      const double pxc = static_cast<double>(idx % w) + 0.5, pyc = static_cast<double>(idx / w) + 0.5;
      const double X = (f.a * pxc + f.c * pyc + f.e) / S, Y = (f.b * pxc + f.d * pyc + f.f) / S;
      const double fx = std::floor(X), fy = std::floor(Y);
      if (!lattice_ok(fx) || !lattice_ok(fy)) continue;
      const auto ci = static_cast<std::int64_t>(fx), cj = static_cast<std::int64_t>(fy);
      // The nine dots are rebuilt when the pixel enters another cell and reused otherwise.
      if (!valid || ci != cci || cj != ccj) {
        for (std::size_t k = 0; k < 9; ++k) dots[k] = make_dot(ci + kNeighbours[k][0], cj + kNeighbours[k][1]);
        valid = true, cci = ci, ccj = cj;
      }
      std::array<DotCandidate, 9> cand{};
      std::size_t nc = 0;
      for (const Dot& d : dots) {
        // Softens the edge over one pixel: coverage is 0.5 exactly on the rim, 1 half a pixel
        // inside and 0 half a pixel outside.
        const float cov = clampv(static_cast<float>((d.radius - std::hypot(d.cx - X, d.cy - Y) * S) / ps + 0.5), 0.0f, 1.0f);
        if (d.a > 0.0f && cov > 0.0f) cand[nc++] = {d.depth, cov, d.r, d.g, d.b, d.a};
      }
      if (nc >= 2) sort_by_depth(cand.data(), nc);
      std::uint8_t* o = &px[4 * idx];
      // Must be read before o is written: the paper is white premultiplied by the pixel's own
      // alpha, so transparent areas start empty.
      const float wv = o[3] / 255.0f;
      float acc[4] = {wv, wv, wv, wv};
      for (std::size_t k = 0; k < nc; ++k) {
        const DotCandidate& c = cand[k];
        // Source-over blending. An opaque red dot with coverage 0.5 on opaque white keeps 0.5 of
        // the paper, so green and blue end at 0.5 and red at 1.
        const float keep = 1.0f - c.cov * c.a;
        const float src[4] = {c.r, c.g, c.b, c.a};
        for (int ch = 0; ch < 4; ++ch) acc[ch] = c.cov * src[ch] + keep * acc[ch];
      }
      for (float& v : acc) v = std::max(v, 0.0f);
      // Alpha is rounded first so that each colour can be capped by it below; premultiplied colour
      // must not exceed alpha.
      const float Aout = acc[3] > 1.0f ? 255.0f : std::round(acc[3] * 255.0f);
      for (int ch = 0; ch < 3; ++ch) {
        const float v = acc[ch] > 1.0f ? 255.0f : std::round(acc[ch] * 255.0f);
        o[ch] = static_cast<std::uint8_t>(clampv(std::min(v, Aout), 0.0f, 255.0f));
      }
      o[3] = static_cast<std::uint8_t>(clampv(Aout, 0.0f, 255.0f));
    }
  });
}

// Lays one rotated grid per ink, averages that ink in each cell, turns the average into a dot
// radius and then redraws the pixels from dot coverage. Pixels are not written until the last
// pass, so the early returns leave the buffer unchanged.
void color_halftone(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double max_radius, std::array<double, 4> angles) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid) return;
  // Cell side chosen so that a dot of max_radius just reaches the corners: half the diagonal is s
  // * 0.7071 = max_radius.
  const double s = max_radius * 1.4142135623730951, ps = f.pixel_size;
  // Cells under three pixels wide are left alone. At one unit per pixel a max_radius of 2 gives
  // 2.83 and returns. The negated test also rejects NaN.
  if (!std::isfinite(s) || !(s / ps >= 3.0)) return;
  const std::uint8_t mode = ctx.color_mode <= 3 ? ctx.color_mode : 0;
  const int channels = mode_channels(mode);
  // Each cell pair has two uses: during accumulation it holds the sum of ink times alpha and the
  // sum of alpha; afterwards the first entry is replaced by the dot radius in document units.
  struct Grid {
    double cs = 1, sn = 0;
    std::int64_t i0 = 0, j0 = 0, cols = 0, rows = 0;
    std::vector<std::array<float, 2>> cells;
    std::array<double, 2> uv(double x, double y, double s) const { return {(x * cs - y * sn) / s, (x * sn + y * cs) / s}; }
  };
  std::array<Grid, 4> grids;
  const std::size_t n = std::min(count, px.size() / 4);
  for (int k = 0; k < channels; ++k) {
    Grid& g = grids[k];
    const double theta = (mode == 3 ? angles[3] : angles[k]) * 0.017453292519943295;
    g.cs = std::cos(theta);
    g.sn = std::sin(theta);
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    // The mapping is affine, so the extremes of the rotated image lie at its four corners.
    for (auto [cx, cy] : {std::array<double, 2>{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}}) {
      const auto l = f.local(cx, cy);
      const auto uv = g.uv(l[0], l[1], s);
      umin = std::min(umin, uv[0]), umax = std::max(umax, uv[0]);
      vmin = std::min(vmin, uv[1]), vmax = std::max(vmax, uv[1]);
    }
    const double fi0 = std::floor(umin) - 1, fi1 = std::floor(umax) + 1, fj0 = std::floor(vmin) - 1, fj1 = std::floor(vmax) + 1;
    for (double v : {fi0, fi1, fj0, fj1})
      if (!lattice_ok(v)) return;
    // Counted in double before the integer casts, which bounds the allocation and keeps the
    // products below from overflowing.
    const double cells = (fi1 - fi0 + 1) * (fj1 - fj0 + 1);
    if (cells > static_cast<double>(w * h + 4096)) return;
    g.i0 = static_cast<std::int64_t>(fi0);
    g.j0 = static_cast<std::int64_t>(fj0);
    g.cols = static_cast<std::int64_t>(fi1 - fi0 + 1);
    g.rows = static_cast<std::int64_t>(fj1 - fj0 + 1);
    g.cells.assign(static_cast<std::size_t>(g.cols * g.rows), {0.0f, 0.0f});
  }
  auto cell_of = [&](const Grid& g, double U, double V) -> std::optional<std::size_t> {
    const double fu = std::floor(U), fv = std::floor(V);
    if (!lattice_ok(fu) || !lattice_ok(fv)) return std::nullopt;
    const std::int64_t ci = static_cast<std::int64_t>(fu) - g.i0, cj = static_cast<std::int64_t>(fv) - g.j0;
    if (ci < 0 || cj < 0 || ci >= g.cols || cj >= g.rows) return std::nullopt;
    return static_cast<std::size_t>(cj * g.cols + ci);
  };
  // Accumulation runs in pixel order on this thread, so the sums do not depend on the thread count.
  for (std::size_t idx = 0; idx < n; ++idx) {
    const std::uint8_t* p = &px[4 * idx];
    if (p[3] == 0) continue;
    const float a = p[3] / 255.0f;
    float ink[4] = {0, 0, 0, 0};
    mode_inks(mode, unpremul(p[0], p[3]), unpremul(p[1], p[3]), unpremul(p[2], p[3]), ink);
    const auto l = f.local(static_cast<double>(idx % w) + 0.5, static_cast<double>(idx / w) + 0.5);
    for (int k = 0; k < channels; ++k) {
      const auto uv = grids[k].uv(l[0], l[1], s);
      if (const auto c = cell_of(grids[k], uv[0], uv[1])) {
        // Weighting by alpha lets faint pixels count less: ink 1 at alpha 1 with ink 0 at alpha
        // 0.5 averages 1 / 1.5, about 0.67.
        grids[k].cells[*c][0] += ink[k] * a;
        grids[k].cells[*c][1] += a;
      }
    }
  }
  const auto& table = halftone_radius_table();
  for (int k = 0; k < channels; ++k)
    for (auto& cell : grids[k].cells) {
      float radius = 0.0f;
      if (cell[1] > 1e-6f) {
        const double m = static_cast<double>(cell[0] / cell[1]);
        if (m >= 0.9980392156862745) {
          // Infinity makes the coverage below clamp to 1 at any distance, so the cell has no gaps.
          // It also fills the near half of adjoining cells, since they look up this dot too.
          radius = INFINITY;
        } else if (m > 0.00196078431372549) {
          double R = std::min(m, 1.0) * 256.0;
          if (!std::isfinite(R)) R = 0.0;
          // Capped at 255 so that nn + 1 stays within the 257 entries. A mean of 0.5 gives R = 128
          // and entry 128, about 0.399, so a cell side of 10 gets radius 3.99.
          const auto nn = static_cast<std::size_t>(std::min(std::floor(R), 255.0));
          radius = static_cast<float>((table[nn] + (R - static_cast<double>(nn)) * (table[nn + 1] - table[nn])) * s);
        }
      }
      cell[0] = radius;
    }
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      std::uint8_t* o = &px[4 * idx];
      if (o[3] == 0) continue;
      const auto l = f.local(static_cast<double>(idx % w) + 0.5, static_cast<double>(idx / w) + 0.5);
      float cov[4] = {0, 0, 0, 0};
      for (int k = 0; k < channels; ++k) {
        const Grid& g = grids[k];
        const auto uv = g.uv(l[0], l[1], s);
        const double fu = std::floor(uv[0]), fv = std::floor(uv[1]);
        if (!lattice_ok(fu) || !lattice_ok(fv)) continue;
        // A finite dot reaches at most 0.207 of a cell past its own side, so the neighbours on the
        // nearer sides are enough: U = 4.3 checks cells 4 and 3, U = 4.7 checks 4 and 5.
        const double sx = uv[0] - fu < 0.5 ? -1.0 : 1.0, sy = uv[1] - fv < 0.5 ? -1.0 : 1.0;
        float best = 0.0f;
        for (auto [di, dj] : {std::array<double, 2>{0, 0}, {sx, 0}, {0, sy}, {sx, sy}}) {
          const double ci = fu + di, cj = fv + dj;
          const auto c = cell_of(g, ci + 0.5, cj + 0.5);
          if (!c) continue;
          const float rho = g.cells[*c][0];
          // An empty cell must be skipped, because the half-pixel softening would give radius 0 a
          // coverage of 0.5 at its centre.
          if (!(rho > 0.0f)) continue;
          const double d = std::hypot(uv[0] - (ci + 0.5), uv[1] - (cj + 0.5));
          const float cv = static_cast<float>(clampv((static_cast<double>(rho) - d * s) / ps + 0.5, 0.0, 1.0));
          // Takes the largest coverage rather than the sum, so overlapping dots of one ink do not
          // darken each other.
          best = std::max(best, cv);
        }
        cov[k] = clampv(best, 0.0f, 1.0f);
      }
      float colour[3];
      mode_colour(mode, cov, colour);
      const float A = o[3];
      for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(colour[ch], A);
    }
  });
}

// Compares each ink with a noise threshold and sets it fully on or off. The noise is sampled in
// document space with a separate seed per ink, so the inks do not switch together.
void mezzotint(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
               std::uint8_t kind, std::uint8_t length, std::uint8_t cell) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid) return;
  const double s1 = length, s2 = cell;
  // Kind 2 is tested first; otherwise odd values give pattern 1 and even ones pattern 0, so 3 maps
  // to 1 and 4 to 0.
  const int pattern = kind == 2 ? 2 : (kind & 1) ? 1 : 0;
  // The lowest bit of length doubles as a flag, which only pattern 1 reads; pattern 2 uses the
  // full value as a size.
  const bool grain = (length & 1) != 0;
  const std::uint8_t mode = ctx.color_mode <= 3 ? ctx.color_mode : 0;
  const int channels = mode_channels(mode);
  auto cell_noise = [](int k, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    // Coordinates outside the usable lattice get a middle threshold instead of an invalid cast.
    if (!lattice_ok(fx) || !lattice_ok(fy)) return 0.5;
    return unit_value(lattice_hash(noise_key(16 + k) ^ 1, static_cast<std::int64_t>(fx), static_cast<std::int64_t>(fy)));
  };
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t row = y0; row < y1; ++row)
      for (std::size_t col = 0; col < w; ++col) {
        std::uint8_t* o = &px[4 * (row * w + col)];
        if (o[3] == 0) continue;
        const auto P = f.local(col + 0.5, row + 0.5);
        float ch[4] = {0, 0, 0, 0};
        mode_inks(mode, unpremul(o[0], o[3]), unpremul(o[1], o[3]), unpremul(o[2], o[3]), ch);
        for (int k = 0; k < channels; ++k) {
          double t;
          if (pattern == 0) {
            t = cell_noise(k, P[0] / s2, P[1] / s2);
          } else if (pattern == 1) {
            t = value_noise_2d(16 + k, P[0] / s2, P[1] / s2);
            if (grain) t = (t + cell_noise(k, P[0], P[1])) / 2.0;
          } else {
            // Different divisors per axis stretch the noise: length 40 with cell 4 gives features
            // about ten times as wide as they are tall.
            t = value_noise_2d(16 + k, P[0] / s1, P[1] / s2);
          }
          // An ink of 0.6 against a threshold of 0.4 becomes 1, against 0.7 it becomes 0.
          ch[k] = ch[k] > t ? 1.0f : 0.0f;
        }
        float colour[3];
        mode_colour(mode, ch, colour);
        const float A = o[3];
        for (int c = 0; c < 3; ++c) o[c] = byte_of(clampv(colour[c], 0.0f, 1.0f), A);
      }
  });
}

}  // namespace tindrel_effects::pixel
