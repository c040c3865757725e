// The melt's distance fields and outline samples, apart from the run so that solids and obstacles share them.
#include "physics/melt_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "physics/field.hpp"
#include "physics/melt_helpers.hpp"

namespace ostrel_physics::melt {

namespace {

// Turns outlines into a grid of signed distances and reads it back to tell whether a point is
// inside, which way is out and where a segment enters. shape_fields marks the shapes' cells,
// clears the carved ones, runs a distance transform on the mask and on its inverse, and has
// cell_signed_distance_job merge the two. The Field queries rest on sample_bilinear, whose
// infinity beyond the grid makes far points count as outside. The sampling functions work without
// a Field.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Casting NaN, a negative or too large a double to an unsigned integer is undefined in C++, so
// those cases are settled before the cast; the negated test is what catches NaN.
std::uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A field of more cells than this is never built (the cell grows until the box fits in fewer).
constexpr double kMaxCells = 4'000'000.0;

}  // namespace

float Field::sample_bilinear(Point p) const {
  // Values sit at cell centres, hence the half cell: with origin 0 and cell 0.5, p = 0.75 gives u
  // = 1, the centre of column 1.
  const float u = (p[0] - origin[0]) / cell - 0.5f;
  const float v = (p[1] - origin[1]) / cell - 0.5f;
  // The negated test also sends NaN here. The upper bounds are strict because the reads below need
  // column i + 1 and row j + 1; widths under 2 are tested apart, as an unsigned 0 would wrap in
  // width - 1.
  if (!(u >= 0.0f && v >= 0.0f && u < static_cast<float>(width - 1) && v < static_cast<float>(height - 1)) ||
      width < 2 || height < 2)
    return kInf;
  const std::uint64_t i = static_cast<std::uint64_t>(u), j = static_cast<std::uint64_t>(v);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  const std::uint64_t k = i + width * j;
  const float top = (1 - fx) * values.at(k) + fx * values.at(k + 1);
  const float bottom = (1 - fx) * values.at(k + width) + fx * values.at(k + width + 1);
  return (1 - fy) * top + fy * bottom;
}

// Takes differences one cell to either side. A neighbour beyond the grid reads infinity, which
// makes g infinite or NaN and so selects the fixed direction.
Point Field::normal_at(Point p) const {
  const float c = cell;
  const float gx = sample_bilinear({p[0] + c, p[1]}) - sample_bilinear({p[0] - c, p[1]});
  const float gy = sample_bilinear({p[0], p[1] + c}) - sample_bilinear({p[0], p[1] - c});
  const float g = std::sqrt(gx * gx + gy * gy);
  if (g > 1e-9f && std::isfinite(g)) return {gx / g, gy / g};
  return {0.0f, -1.0f};
}

std::optional<Point> Field::first_inside_on_segment(Point a, Point b) const {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  float ns = std::ceil(std::hypot(dx, dy) / (0.5f * cell));
  if (!(ns >= 1.0f)) ns = 1.0f;  // a NaN length takes 1 (and never reaches the int conversion)
  // A segment longer than 8 cells gets the same 16 samples spread wider: 20 cells give steps of
  // 1.25 cells.
  ns = std::min(ns, 16.0f);
  const int n = static_cast<int>(ns);
  for (int i = 1; i < n; ++i) {
    const Point q{a[0] + dx * static_cast<float>(i) / static_cast<float>(n), a[1] + dy * static_cast<float>(i) / static_cast<float>(n)};
    if (sample_bilinear(q) < 0.0f) return q;
  }
  const Point q{a[0] + dx * static_cast<float>(n) / static_cast<float>(n), a[1] + dy * static_cast<float>(n) / static_cast<float>(n)};
  if (sample_bilinear(q) < 0.0f) return q;
  return std::nullopt;
}

std::optional<Field> shape_fields(const std::vector<Rings>& shapes, const Rings& carve, std::array<float, 4> clip) {
  Box b;
  for (const auto& s : shapes) b = rings_bounds(s, b);
  if (!std::isfinite(b.min_x)) return std::nullopt;
  // A NaN clip bound fails c == c and leaves the box's own bound in force.
  auto nmax = [](float a, float c) { return c != c ? a : std::max(a, c); };
  auto nmin = [](float a, float c) { return c != c ? a : std::min(a, c); };
  const Point lo{nmax(b.min_x, clip[0]) - 1.4f, nmax(b.min_y, clip[1]) - 1.4f};
  const Point hi{nmin(b.max_x, clip[2]) + 1.4f, nmin(b.max_y, clip[3]) + 1.4f};
  if (!(lo[0] < hi[0]) || !(lo[1] < hi[1]) || !std::isfinite(hi[0] - lo[0]) || !std::isfinite(hi[1] - lo[1]))
    return std::nullopt;
  // The cell grows by a quarter at a time: a 1400 by 1400 box would need 16 million cells at 0.35,
  // and four rounds bring the cell to about 0.85 and the count to about 2.7 million.
  float cell = 0.35f;
  while (((hi[0] - lo[0]) / cell) * ((hi[1] - lo[1]) / cell) > static_cast<float>(kMaxCells)) cell *= 1.25f;
  Field f;
  f.cell = cell;
  f.origin = lo;
  // The extra column keeps points at hi inside the range sample_bilinear accepts: an extent of 3
  // at cell 0.35 gives 9 + 1 columns, and hi falls at u = 8.07, below width - 1 = 9.
  f.width = sat_u64(std::ceil((hi[0] - lo[0]) / cell)) + 1;
  f.height = sat_u64(std::ceil((hi[1] - lo[1]) / cell)) + 1;
  // Rounding up and the extra row and column can pass the limit the loop kept, so twice the limit
  // is allowed; the product is taken in double because it could overflow as an integer.
  if (static_cast<double>(f.width) * static_cast<double>(f.height) > 2 * kMaxCells) return std::nullopt;
  const field::GridGeometry grid{f.width, f.height, lo[0], lo[1], cell};
  const field::CellWindow all{0, 0, f.width, f.height};
  std::vector<std::uint8_t> mask(f.width * f.height, 0);
  for (const auto& s : shapes) {
    const auto m = field::rasterize_rings(s, grid, all);
    for (std::size_t k = 0; k < mask.size(); ++k) mask[k] |= m[k];
    // Cells touched by the edge samples are marked too, so a part thinner than a cell still counts
    // as inside, at the price of widening the shape by up to a cell.
    for (const auto& loop : s) {
      const std::size_t n = loop.size();
      for (std::size_t j = 0; j < n; ++j) {
        const Point& a = loop[j];
        const Point& c = loop[(j + 1) % n];
        const float ex = c[0] - a[0], ey = c[1] - a[1];
        float steps = std::ceil(std::hypot(ex, ey) / (0.5f * cell));
        if (!(steps >= 1.0f)) steps = 1.0f;
        // An edge longer than the grid is sampled no finer than its cells.
        steps = std::min(steps, static_cast<float>(2 * (f.width + f.height)));
        const auto m_steps = static_cast<std::uint64_t>(steps);
        for (std::uint64_t k = 0; k <= m_steps; ++k) {
          const float km = static_cast<float>(k), mm = static_cast<float>(m_steps);
          const float x = std::floor((a[0] + ex * km / mm - lo[0]) / cell), y = std::floor((a[1] + ey * km / mm - lo[1]) / cell);
          if (x >= 0.0f && y >= 0.0f && x < static_cast<float>(f.width) && y < static_cast<float>(f.height))
            mask[static_cast<std::uint64_t>(y) * f.width + static_cast<std::uint64_t>(x)] = 1;
        }
      }
    }
  }
  // Carving comes after the edge marking; done earlier, edges that cross the carved area would
  // fill its cells again.
  if (!carve.empty()) {
    const auto m = field::rasterize_rings(carve, grid, all);
    for (std::size_t k = 0; k < mask.size(); ++k)
      if (m[k]) mask[k] = 0;
  }
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return std::nullopt;
  // The inverted mask gives inside cells their distance to the nearest outside cell; the mask
  // itself serves the outside cells.
  std::vector<std::uint8_t> inverted(mask.size());
  for (std::size_t k = 0; k < mask.size(); ++k) inverted[k] = mask[k] ? 0 : 1;
  const auto inside = field::distance_transform(inverted, f.width, f.height);
  const auto outside = field::distance_transform(mask, f.width, f.height);
  f.values = cell_signed_distance_job(mask, inside, outside, cell);
  return f;
}

std::vector<Point> outline_samples(const Rings& rings, float e) {
  std::vector<Point> out;
  for (const auto& r : rings) {
    const std::size_t n = r.size();
    for (std::size_t j = 0; j < n; ++j) {
      const Point& a = r[j];
      const Point& b = r[(j + 1) % n];
      const float ex = b[0] - a[0], ey = b[1] - a[1];
      float steps = std::ceil(std::hypot(ex, ey) / e);
      if (!(steps >= 1.0f)) steps = 1.0f;
      if (steps > 1e6f) throw std::length_error("outline edge too long to sample");
      const auto m = static_cast<std::uint64_t>(steps);
      // k stops before m because the next edge starts at this edge's end: a square of side 4 at e
      // = 1 gives 16 points, none repeated.
      for (std::uint64_t k = 0; k < m; ++k)
        out.push_back({a[0] + ex * static_cast<float>(k) / static_cast<float>(m), a[1] + ey * static_cast<float>(k) / static_cast<float>(m)});
    }
  }
  return out;
}

std::vector<Point> ring_boundary_samples(const Rings& rings, float e, float band) {
  std::vector<Point> out = outline_samples(rings, e);
  const Box b = rings_bounds(rings);
  auto extent = [&](float lo, float hi) {
    const float c = std::ceil((hi - lo) / e);
    // One cell of margin lies before the minimum and at least two after the maximum, so the
    // transform finds outside cells around the shape: a width of 4 at e = 1 gives 7 columns.
    return std::isfinite(c) ? sat_u64(c) + 3 : 3;
  };
  const std::uint64_t w = extent(b.min_x, b.max_x), h = extent(b.min_y, b.max_y);
  // An outline too large for a grid of this spacing keeps its outline samples alone.
  if (static_cast<double>(w) * static_cast<double>(h) > 2 * kMaxCells) return out;
  const Point origin{b.min_x - e, b.min_y - e};
  if (!std::isfinite(origin[0]) || !std::isfinite(origin[1])) return out;
  const auto mask = field::rasterize_rings(rings, {w, h, origin[0], origin[1], e}, {0, 0, w, h});
  std::vector<std::uint8_t> inverted(mask.size());
  for (std::size_t k = 0; k < mask.size(); ++k) inverted[k] = mask[k] ? 0 : 1;
  const auto depth = field::distance_transform(inverted, w, h);
  // Depth counts cells from centre to nearest outside centre: with e = 1 and band = 2, depths 1
  // and 2 are kept and 3 is not.
  for (std::uint64_t j = 0; j < h; ++j)
    for (std::uint64_t i = 0; i < w; ++i)
      if (mask[j * w + i] && depth[j * w + i] * e <= band)
        out.push_back({origin[0] + (static_cast<float>(i) + 0.5f) * e, origin[1] + (static_cast<float>(j) + 0.5f) * e});
  return out;
}

std::vector<Point> gather_points(const std::vector<std::uint64_t>& indices, const std::vector<Point>& points) {
  std::vector<Point> out(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) out[k] = points.at(indices[k]);
  return out;
}

// Called with the same index list as gather_points, it keeps entry k of both results on the same
// source entry.
std::vector<std::uint32_t> gather_colour_words(const std::vector<std::uint64_t>& indices,
                                               const std::vector<std::uint32_t>& words) {
  std::vector<std::uint32_t> out(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) out[k] = words.at(indices[k]);
  return out;
}

}  // namespace ostrel_physics::melt
