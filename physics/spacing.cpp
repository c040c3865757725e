/*
 * Decides whether two stamped particles sit too close, and builds the value lists of the particle
 * and jelly runs. Candidates come from an index list or from the grid cells around a particle;
 * both searches end in too_close, which compares the distance with the reach of the two stamps
 * along the line between them. The functions ending in _next keep their place in the caller's
 * state, so a further call carries on behind the last result.
 */
#include "physics/spacing.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel_physics::particles {

// Projects the rectangle onto n. With axis (1, 0), half-extents 2 and 1, scale 1 and n = (0.6,
// 0.8) this is 2 * 0.6 + 1 * 0.8 = 2.
float extent_along(const SpacingView& r, std::size_t j, Point n) {
  const Point& u = r.axes->at(j);
  const Point v{-u[1], u[0]};
  return r.scales->at(j) * (r.half_w * std::fabs(n[0] * u[0] + n[1] * u[1]) + r.half_h * std::fabs(n[0] * v[0] + n[1] * v[1]));
}

float pair_spacing(const SpacingView& r, std::size_t a, std::size_t i, Point n, bool twice) {
  const float ra = r.radii->at(a), ri = r.radii->at(i);
  // Twice the larger radius is the stricter rule: radii 1 and 3 ask for 6 instead of 4.
  const float radius = twice ? 2.0f * std::max(ra, ri) : ra + ri;
  const float extent = 1.05f * (extent_along(r, a, n) + extent_along(r, i, n));
  if (extent != extent) return radius;
  return std::max(radius, extent);
}

bool too_close(const SpacingContext& c, std::size_t i) {
  if (i == c.a) return false;
  const auto& r = *c.run;
  const Point& pa = r.positions->at(c.a);
  const Point& pi = r.positions->at(i);
  const float dx = pi[0] - pa[0], dy = pi[1] - pa[1];
  const float d = std::sqrt(dx * dx + dy * dy);
  // Coincident centres give no direction to divide out, so they count as too close outright.
  if (d < 1e-6f) return true;
  const Point n{dx / d, dy / d};
  const float need = c.rectangle ? extent_along(r, i, n) + extent_along(r, c.a, n) : pair_spacing(r, c.a, i, n, c.twice);
  // A positive margin allows that much overlap: a need of 5 with margin 0.5 passes at distance
  // 4.5. A NaN position compares false.
  return need > d + c.margin;
}

bool spacing_violations_next(const SpacingContext& c, ListSearch& s) {
  while (s.position < s.indices->size()) {
    const std::size_t i = (*s.indices)[s.position++];
    if (i != c.a && too_close(c, i)) return true;
  }
  return false;
}

BlockSearch block_search(std::size_t cx, std::size_t cy, std::size_t rows) {
  BlockSearch s;
  // Clamped at the edges: with 5 rows, cy = 0 gives rows 0 to 1 and cy = 4 gives 3 to 4.
  s.first_row = cy == 0 ? 0 : cy - 1;
  s.last_row = rows == 0 ? 0 : std::min(cy + 1, rows - 1);
  s.cx = cx;
  return s;
}

bool block_too_close_next(const SpacingContext& c, const SpacingGrid& g, BlockSearch& s) {
  if (g.columns == 0) return false;
  const std::size_t c0 = s.cx == 0 ? 0 : s.cx - 1, c1 = std::min(s.cx + 1, g.columns - 1);
  if (!s.started) {
    s.started = true;
    s.row = s.first_row;
    s.column = c0;
    s.position = 0;
  }
  while (s.row <= s.last_row) {
    const auto& cell = g.cells.at(s.column + s.row * g.columns);
    while (s.position < cell.size()) {
      // The position moves on before the test, so the next call does not find the same hit again.
      const std::size_t i = cell[s.position++];
      if (too_close(c, i)) return true;
    }
    s.position = 0;
    if (++s.column > c1) {
      s.column = c0;
      ++s.row;
    }
  }
  return false;
}

// Walks both lists as one run of closed rings; a null list counts as empty. Three distinct points
// give the segments 0-1, 1-2 and 2-0. An empty ring is passed over before the modulo could divide
// by zero.
std::optional<std::array<Point, 2>> area_segments_next(AreaSegments& s) {
  for (;;) {
    const std::size_t n1 = s.first ? s.first->size() : 0, n2 = s.second ? s.second->size() : 0;
    if (s.ring >= n1 + n2) return std::nullopt;
    const Ring& r = s.ring < n1 ? (*s.first)[s.ring] : (*s.second)[s.ring - n1];
    if (s.point >= r.size()) {
      ++s.ring;
      s.point = 0;
      continue;
    }
    const Point a = r[s.point], b = r[(s.point + 1) % r.size()];
    ++s.point;
    // A NaN coordinate counts as different.
    if (!(a[0] == b[0]) || !(a[1] == b[1])) return std::array<Point, 2>{a, b};
  }
}

std::vector<FlowWave> random_directions(shapes::SplitMix& state, float L, float A, std::size_t count) {
  std::vector<FlowWave> out(count);
  for (auto& w : out) {
    const float u1 = state.uniform(), u2 = state.uniform(), u3 = state.uniform(), u4 = state.uniform();
    const float angle = u1 * 6.2831855f - 3.1415927f;
    // A draw u2 of 0 gives a wavelength of 0.6 L, and 0.5 gives about L.
    const float k = 6.2831855f / ((u2 * 0.79999995f + 0.6f) * L);
    w = {k * std::cos(angle), k * std::sin(angle), A / (2.0f * k), u3 * 6.2831855f - 3.1415927f, u4 * 0.8f - 0.4f};
  }
  return out;
}

std::vector<std::array<float, 4>> particle_entries(const SpacingView& r, std::size_t start, std::size_t end) {
  std::vector<std::array<float, 4>> out;
  for (std::size_t i = start; i < end; ++i)
    out.push_back({r.positions->at(i)[0], r.positions->at(i)[1], r.angles->at(i), r.scales->at(i)});
  return out;
}

}  // namespace ostrel_physics::particles

namespace ostrel_physics::jelly {

std::vector<CartoonState> piece_values(const std::vector<PieceRange>& pieces, const std::vector<Point>& points, float f) {
  std::vector<CartoonState> out(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    float m = 0.0f;
    for (std::size_t i = pieces[k].start; i < pieces[k].end; ++i) {
      const Point& p = points.at(i);
      const float d = std::sqrt(p[0] * p[0] + p[1] * p[1]);
      if (d > m) m = d;  // NaN passes over
    }
    auto& r = out[k];
    // A farthest point (3, 4) from the origin gives 10; an empty piece gets the floor of 0.001.
    r.piece_size = std::max(2.0f * m, 0.001f);
    r.frequency = (4.0f - (f + f)) * 6.2831855f;
    r.squash = f * 0.35f;
    r.stretch_limit = (f * 0.35f) * 0.5f;
  }
  return out;
}

// Entry e of offsets and factors belongs to index[e], so several outputs may share one anchor; a
// shorter list throws.
std::vector<Point> gather_scaled_points(const std::vector<Point>& anchors, const std::vector<std::uint64_t>& index,
                                        const std::vector<Point>& offsets, const std::vector<float>& factors) {
  std::vector<Point> out(index.size());
  for (std::size_t e = 0; e < index.size(); ++e) {
    const Point& a = anchors.at(index[e]);
    out[e] = {a[0] + offsets.at(e)[0] * factors.at(e), a[1] + offsets.at(e)[1] * factors.at(e)};
  }
  return out;
}

// Only current is shifted: with base 10, flag 2 reads targets[2] and current[12]. An unset flag
// reads neither and leaves (0, 0).
std::vector<Point> flagged_point_values(const std::vector<std::uint8_t>& flags, const std::vector<Point>& targets,
                                        const std::vector<Point>& current, std::size_t base) {
  std::vector<Point> out(flags.size(), Point{0, 0});
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) out[i] = {targets.at(i)[0] - current.at(base + i)[0], targets.at(i)[1] - current.at(base + i)[1]};
  return out;
}

}  // namespace ostrel_physics::jelly
