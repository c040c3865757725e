/*
 * Moves particles through an area with obstacles in one of three modes: Scatter pushes them apart,
 * Flow carries them along a field of waves and Flock steers them by their neighbours.
 * ParticleArea::build() turns the rings into a cell mask, a clearance map and a grid of wall
 * segments, which the containment, sampling and wall contact tests read. ParticleRun::start()
 * draws the particles and shrinks them to fit; step() then advances them in substeps and, outside
 * Flow, lets settle() repair what is left. A particle is one index into several parallel lists,
 * which must keep the same length. Sampling, layout and Flow's replacements share one random
 * stream, so the order of draws matters.
 */
#include "physics/particles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "physics/field.hpp"
#include "physics/rigid.hpp"

namespace ostrel_physics::particles {
namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kSeedMix = 0x51574EC01D5A7E00ull;
// Upper bound for the draw-and-reject loops, so a sliver of an area cannot hold them forever.
constexpr int kTries = 10000;
// Cost of a start: ring points together, and the steps of the walk along the boundaries.
constexpr std::uint64_t kMaxPoints = 1'000'000;
constexpr std::uint64_t kMaxWalk = 20'000'000;

float len(Point v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }
Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }
Point mul(Point a, float k) { return {a[0] * k, a[1] * k}; }
float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }
bool finite(Point p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Negative numbers and NaN go to cell 0 and huge ones are capped, because converting them straight
// to unsigned would be undefined. Callers take the minimum with their last cell, so a point off
// the grid ends in a border cell.
std::uint64_t cell_index(float v) {
  float f = std::floor(v);
  if (!(f > 0)) return 0;
  return f >= 1e18f ? std::uint64_t(1e18) : static_cast<std::uint64_t>(f);
}

// At least one cell, also for an extent of zero or NaN, so the `- 1` of the callers cannot wrap.
// An extent of 10 with side 4 gives 3 cells.
std::uint64_t cells_for(float extent, float side) {
  float f = std::ceil(extent / side);
  if (!(f >= 1)) return 1;
  return f >= 1e9f ? 1'000'000'000ull : static_cast<std::uint64_t>(f);
}

// Ray to the right crossing count of one ring.
bool crosses_odd(const Ring& r, Point p) {
  bool in = false;
  std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) {
    Point a = r[i], b = r[(i + 1) % n];
    // The strict comparison on both ends counts a vertex lying on the ray once. It also skips
    // horizontal edges, so the division by b[1] - a[1] never meets zero.
    if ((p[1] < a[1]) != (p[1] < b[1]) && p[0] < a[0] + (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1])) in = !in;
  }
  return in;
}

// The area's rings are taken together, so a ring inside another cuts a hole. An obstacle ring is
// solid by itself, so two overlapping obstacles do not cancel out.
bool inside_exact(const Rings& area, const Rings& obstacles, Point p) {
  bool in = false;
  for (const auto& r : area)
    if (crosses_odd(r, p)) in = !in;
  if (!in) return false;
  for (const auto& r : obstacles)
    if (crosses_odd(r, p)) return false;
  return true;
}

void fill_row(const Rings& rings, float y, std::uint8_t value, std::uint8_t* row, float x0, float cell,
              std::uint64_t nx) {
  std::vector<float> xs;
  for (const auto& r : rings) {
    std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      Point p = r[i], q = r[(i + 1) % n];
      if ((y < p[1]) != (y < q[1])) xs.push_back(p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]));
    }
  }
  // Sorted crossings pair up into the inside stretches of the row, first with second, third with
  // fourth.
  std::sort(xs.begin(), xs.end());
  for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
    // Picks the cells whose centres lie between the crossings. With x0 = 0 and cell 1, crossings
    // at 1.2 and 4.6 give cells 1 to 4, whose centres run from 1.5 to 4.5.
    float a = std::ceil((xs[k] - x0) / cell - 0.5f), b = std::floor((xs[k + 1] - x0) / cell - 0.5f);
    // Stretches beside the row, and NaN, are dropped before the casts to unsigned. A stretch
    // between two centres has lo above hi and fills nothing.
    if (!(b >= 0) || !(a <= static_cast<float>(nx - 1))) continue;
    auto lo = static_cast<std::uint64_t>(std::max(a, 0.0f));
    auto hi = std::min(static_cast<std::uint64_t>(b), nx - 1);
    for (auto c = lo; c <= hi; ++c) row[c] = value;
  }
}

// Distance in cells from every cell to the nearest band cell.
std::vector<float> distance_to_band(const std::vector<std::uint8_t>& mask, std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> band(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) band[i] = mask[i] == 2;
  return field::distance_transform(band, w, h);
}

// The parameters in (0, 1) at which a + (b - a) t meets one of the lines x = lo/hi, y = lo/hi.
std::vector<float> box_splits(Point a, Point b, float lx, float ly, float hx, float hy) {
  // Both ends are in the list, so neighbouring entries cover the whole segment. From x = 0 to 10
  // with a line at x = 5 the result is 0, 0.5, 1.
  std::vector<float> t{0.0f, 1.0f};
  for (auto [pa, pb, v] : {std::tuple{a[0], b[0], lx}, {a[0], b[0], hx}, {a[1], b[1], ly}, {a[1], b[1], hy}}) {
    // A coordinate that does not change never crosses the line, and the division below would be by
    // zero.
    if (pa == pb) continue;
    float s = (v - pa) / (pb - pa);
    if (s > 0 && s < 1) t.push_back(s);
  }
  std::sort(t.begin(), t.end());
  return t;
}

// The area rings' edges, then the obstacle rings'; an edge with equal ends gives none (NaN differs).
std::vector<std::array<float, 4>> boundary_segments(const Rings& area, const Rings& obstacles) {
  std::vector<std::array<float, 4>> out;
  for (const Rings* rs : {&area, &obstacles})
    for (const auto& r : *rs)
      for (std::size_t k = 0; k < r.size(); ++k) {
        Point p = r[k], q = r[(k + 1) % r.size()];
        if (p[0] == q[0] && p[1] == q[1]) continue;
        out.push_back({p[0], p[1], q[0], q[1]});
      }
  return out;
}

// Indices of the non-zero bytes in [first, last), ascending.
std::vector<std::uint32_t> set_flag_indices(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t last) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = first; i < last; ++i)
    if (bytes[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> point_cells(const std::vector<Point>& points, std::uint64_t offset,
                                                                 const CellGrid& grid) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Clamped in the same way as BucketGrid::column_of() and row_of(), so a point outside the grid
    // is found by searches that clamp to the same border cell.
    auto col = std::min(cell_index((points[i][0] - grid.origin[0]) / grid.cell), grid.columns - 1);
    auto row = std::min(cell_index((points[i][1] - grid.origin[1]) / grid.cell), grid.rows - 1);
    out.emplace_back(col + row * grid.stride, i + offset);
  }
  return out;
}

std::vector<std::array<float, 2>> angle_pairs_cos_sin(const std::vector<float>& angles) {
  std::vector<std::array<float, 2>> out(angles.size());
  for (std::size_t i = 0; i < angles.size(); ++i) out[i] = {std::cos(angles[i]), std::sin(angles[i])};
  return out;
}

std::vector<float> scaled_values(const std::vector<float>& values, float f) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * f;
  return out;
}

std::vector<std::array<float, 2>> scaled_directions(std::uint64_t a, std::uint64_t b, const std::vector<float>& angles,
                                                    const std::vector<float>& values, float f, float D) {
  std::vector<std::array<float, 2>> out;
  if (b <= a) return out;
  out.reserve(b - a);
  for (std::uint64_t i = a; i < b; ++i) {
    // Left to right, as the product reads: (cos a x f) x sqrt(v / D).
    const float root = std::sqrt(values.at(i) / D);
    out.push_back({std::cos(angles.at(i)) * f * root, std::sin(angles.at(i)) * f * root});
  }
  return out;
}

// A counting sort: the items of cell c lie from starts[c] up to starts[c + 1], in the order they
// were given. Entries in cells 0, 2, 2 of a grid of three make starts 0, 1, 1, 3.
BucketGrid BucketGrid::from_entries(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries, Point origin,
                                    std::uint64_t columns, std::uint64_t rows, float side) {
  BucketGrid g;
  g.origin = origin;
  g.columns = columns;
  g.rows = rows;
  g.side = side;
  g.starts.assign(columns * rows + 1, 0);
  // Counted one slot ahead, so the running sum below leaves the start of a cell in its own slot.
  // at() throws for a cell outside the grid.
  for (const auto& e : entries) ++g.starts.at(e.first + 1);
  for (std::size_t c = 0; c + 1 < g.starts.size(); ++c) g.starts[c + 1] += g.starts[c];
  g.items.resize(entries.size());
  // A copy is advanced while filling, because `starts` itself must still hold the beginnings
  // afterwards.
  auto cursor = g.starts;
  for (const auto& e : entries) g.items[cursor[e.first]++] = static_cast<std::uint32_t>(e.second);
  return g;
}

std::uint64_t BucketGrid::column_of(float x) const { return std::min(cell_index((x - origin[0]) / side), columns - 1); }
std::uint64_t BucketGrid::row_of(float y) const { return std::min(cell_index((y - origin[1]) / side), rows - 1); }

// Mask values are 0 for outside, 1 for inside and 2 for cells near a boundary, where contains()
// has to test the rings themselves. The rows are filled first and the boundary walk overwrites
// them; the clearance and the measure are worked out from the finished mask.
std::expected<ParticleArea, std::string> ParticleArea::build(const Rings& area_rings, const Rings& obstacle_rings,
                                                             float d, const std::atomic<bool>* stop) {
  ParticleArea a;
  a.area = area_rings;
  a.obstacles = obstacle_rings;
  Box b = rings_bounds(area_rings);
  if (!(b.max_x > b.min_x && b.max_y > b.min_y)) return std::unexpected(kEmptyArea);
  a.x0 = b.min_x;
  a.y0 = b.min_y;
  a.x1 = b.max_x;
  a.y1 = b.max_y;
  float W = a.x1 - a.x0, H = a.y1 - a.y0;
  if (!std::isfinite(W) || !std::isfinite(H)) return std::unexpected(rigid::kOutOfRange);
  // The longer side gets 256 cells: an area of 1024 by 512 has cells of 4 and a mask of 256 by
  // 128.
  a.cell = std::max(W, H) / 256;
  a.nx = cells_for(W, a.cell);
  a.ny = cells_for(H, a.cell);
  a.mask.assign(a.nx * a.ny, 0);
  for (std::uint64_t r = 0; r < a.ny; ++r) {
    if (stop && r % 32 == 0 && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    float y = (static_cast<float>(r) + 0.5f) * a.cell + a.y0;
    std::uint8_t* row = a.mask.data() + r * a.nx;
    fill_row(area_rings, y, 1, row, a.x0, a.cell, a.nx);
    // Obstacles clear cells after the area has set them, ring by ring, so that overlapping ones do
    // not cancel, as in inside_exact().
    for (const auto& ob : obstacle_rings) fill_row(Rings{ob}, y, 0, row, a.x0, a.cell, a.nx);
  }
  a.segments = boundary_segments(area_rings, obstacle_rings);
  // The wall grid has its own cell side, four times the stamp's half-diagonal but never finer than
  // the mask, so a search around a particle touches few cells.
  float Z = std::max(4 * d, a.cell);
  if (!(Z > 0)) Z = a.cell;
  std::uint64_t NX = cells_for(W, Z), NY = cells_for(H, Z);
  // The walk visits only what lies in the grid: the band marks cells of the mask, and a point beyond
  // the grid files its segment under the border cell it clamps to, so the outside stretches are
  // walked as their clamped paths.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  std::uint64_t walked = 0;
  float gx1 = a.x0 + static_cast<float>(NX) * Z, gy1 = a.y0 + static_cast<float>(NY) * Z;
  // Samples lie at most half a mask cell apart, so with the neighbours marked below the band has
  // no gaps.
  float half = a.cell / 2;
  std::vector<std::uint64_t> cells;
  for (std::size_t s = 0; s < a.segments.size(); ++s) {
    if (stop && s % 1024 == 0 && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    Point p{a.segments[s][0], a.segments[s][1]}, q{a.segments[s][2], a.segments[s][3]};
    cells.clear();
    auto ts = box_splits(p, q, a.x0 - 2 * a.cell, a.y0 - 2 * a.cell, std::max(gx1, a.x1) + 2 * a.cell,
                         std::max(gy1, a.y1) + 2 * a.cell);
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
      Point u = add(p, mul(sub(q, p), ts[i])), v = add(p, mul(sub(q, p), ts[i + 1]));
      // The stretches were cut at the lines of this same box, so the midpoint decides for the
      // whole stretch.
      Point mid = mul(add(u, v), 0.5f);
      bool near = mid[0] >= a.x0 - 2 * a.cell && mid[0] <= std::max(gx1, a.x1) + 2 * a.cell &&
                  mid[1] >= a.y0 - 2 * a.cell && mid[1] <= std::max(gy1, a.y1) + 2 * a.cell;
      if (!near) {
        u = {std::clamp(u[0], a.x0, gx1), std::clamp(u[1], a.y0, gy1)};
        v = {std::clamp(v[0], a.x0, gx1), std::clamp(v[1], a.y0, gy1)};
      }
      float l = len(sub(v, u));
      float kf = std::ceil(l / half);
      // An endpoint that is NaN or infinite gives no usable step count, and the stretch is left
      // out.
      if (!std::isfinite(kf)) continue;
      std::uint64_t k = kf >= 1 ? static_cast<std::uint64_t>(std::min(kf, 1e12f)) : 1;
      // Added up before the stretch is walked, so one enormous edge is refused at once. The cap of
      // 1e12 above keeps the cast valid and is still far over the budget.
      walked += k + 1;
      if (walked > kMaxWalk) return std::unexpected(rigid::kTooComplex);
      for (std::uint64_t m = 0; m <= k; ++m) {
        Point pt = add(u, mul(sub(v, u), static_cast<float>(m) / static_cast<float>(k)));
        if (near) {
          float cx = std::floor((pt[0] - a.x0) / a.cell), cy = std::floor((pt[1] - a.y0) / a.cell);
          // The eight neighbours are marked as well, so a cell left at 0 or 1 has no boundary
          // passing through it and its value holds for the whole cell.
          for (float dy = -1; dy <= 1; ++dy)
            for (float dx = -1; dx <= 1; ++dx) {
              float X = cx + dx, Y = cy + dy;
              if (X >= 0 && Y >= 0 && X < static_cast<float>(a.nx) && Y < static_cast<float>(a.ny))
                a.mask[static_cast<std::uint64_t>(Y) * a.nx + static_cast<std::uint64_t>(X)] = 2;
            }
        }
        std::uint64_t gc = std::min(cell_index((pt[0] - a.x0) / Z), NX - 1) +
                           std::min(cell_index((pt[1] - a.y0) / Z), NY - 1) * NX;
        cells.push_back(gc);
      }
    }
    std::sort(cells.begin(), cells.end());
    // Several samples fall into one cell; without this the segment would be listed there many
    // times and each search would repeat the work.
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    for (auto c : cells) entries.emplace_back(c, static_cast<std::uint64_t>(s));
  }
  a.segment_grid = BucketGrid::from_entries(entries, {a.x0, a.y0}, NX, NY, Z);
  // Holds the inside cells and the boundary cells, and the latter lie partly outside. That is why
  // points drawn from it still go through contains().
  a.listed = set_flag_indices(a.mask, 0, a.mask.size());
  auto dist = distance_to_band(a.mask, a.nx, a.ny);
  a.clearance.resize(dist.size());
  // The 1.5 cells taken off allow for a point lying away from its cell's centre, so the value errs
  // on the low side. Four cells away with cell 2 gives (4 - 1.5) * 2 = 5.
  for (std::size_t i = 0; i < dist.size(); ++i) a.clearance[i] = std::max((dist[i] - 1.5f) * a.cell, 0.0f);
  double sum = 0;
  for (auto c : a.listed) {
    if (a.mask[c] == 1) {
      sum += 1;
      continue;
    }
    float col = static_cast<float>(c % a.nx), row = static_cast<float>(c / a.nx);
    // A boundary cell counts by the share of its 4 by 4 sample points that are inside: 9 of 16
    // adds 0.5625.
    int inside = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        Point pt{(col + (i + 0.5f) / 4) * a.cell + a.x0, (row + (j + 0.5f) / 4) * a.cell + a.y0};
        if (inside_exact(a.area, a.obstacles, pt)) ++inside;
      }
    sum += inside / 16.0;
  }
  a.measure = a.cell * a.cell * static_cast<float>(sum);  // cell² first, then the count
  // An area thinner than the samples can measure zero and still have room. If a point can be
  // drawn, the summed ring areas stand in as the measure; if not, the area is empty.
  if (!(a.measure > 0)) {
    shapes::SplitMix probe{kSeedMix};
    if (!a.random_point(probe)) return std::unexpected(kEmptyArea);
    double total = 0;
    for (const auto& r : area_rings) total += std::fabs(double(signed_area(r)));
    // The floor keeps the measure above zero, since start() scales the particle sizes by its
    // square root.
    a.measure = std::max(static_cast<float>(total), 1.1754944e-38f);
  }
  return a;
}

// Most cells answer from the mask alone; the rings are walked just for cells marked 2. The box
// test comes first and is false for NaN.
bool ParticleArea::contains(Point p) const {
  if (!(p[0] >= x0 && p[1] >= y0 && p[0] <= x1 && p[1] <= y1)) return false;
  std::uint64_t cx = std::min(cell_index((p[0] - x0) / cell), nx - 1);
  std::uint64_t cy = std::min(cell_index((p[1] - y0) / cell), ny - 1);
  auto v = mask[cy * nx + cx];
  if (v == 0) return false;
  if (v == 1) return true;
  return inside_exact(area, obstacles, p);
}

// Draws a cell, then a point in it, until one is inside. The cells are equally large, so the
// accepted points are spread evenly over the area. The number of draws varies, and with it the
// state of `rng` afterwards.
std::optional<Point> ParticleArea::random_point(shapes::SplitMix& rng) const {
  if (listed.empty()) return std::nullopt;
  for (int t = 0; t < kTries; ++t) {
    auto c = listed[rng.next() % listed.size()];
    float col = static_cast<float>(c % nx), row = static_cast<float>(c / nx);
    float x = (col + rng.uniform()) * cell + x0;
    float y = (row + rng.uniform()) * cell + y0;
    if (contains({x, y})) return Point{x, y};
  }
  return std::nullopt;
}

// Points into this run's own lists, so a view must not outlive the run or a move of it.
SpacingView ParticleRun::view() const {
  return SpacingView{&positions, &headings, &angles, &sizes, &radii, half_size[0], half_size[1]};
}

// The unscaled half-length of particle i's stamp box along u.
float ParticleRun::extent(std::size_t i, Point u) const {
  // Projects the turned box on u, which must have length 1. For half sizes 10 and 4 and a heading
  // along x the result is 10 along x, 4 along y and 9.9 on the diagonal. Callers multiply by the
  // particle's size.
  Point h = headings[i];
  return std::fabs(dot(u, h)) * half_size[0] + std::fabs(u[0] * -h[1] + u[1] * h[0]) * half_size[1];
}

float ParticleRun::pair_spacing(std::size_t i, std::size_t j, Point u, bool twice) const {
  auto v = view();
  return particles::pair_spacing(v, i, j, u, twice);
}

bool ParticleRun::breaks_spacing(std::size_t k, std::size_t c, bool exact_box, bool twice, float tolerance) const {
  auto v = view();
  return too_close(SpacingContext{&v, c, exact_box, twice, tolerance}, k);
}

namespace {

// Calls `f(w, e)` for every wall segment in the grid cells within `reach` of `p`, with the segment's
// point nearest to `p` and its distance.
template <class Area, class F>
void for_nearby_wall_points(const Area& area, Point p, float reach, F&& f) {
  const auto& g = area.segment_grid;
  auto c0 = g.column_of(p[0] - reach), c1 = g.column_of(p[0] + reach);
  auto r0 = g.row_of(p[1] - reach), r1 = g.row_of(p[1] + reach);
  for (auto row = r0; row <= r1; ++row)
    for (auto col = c0; col <= c1; ++col) {
      // A segment filed under several cells is handed over once per cell, and one from a searched
      // cell may lie farther away than `reach`. The callbacks must cope with both, which keeping a
      // maximum or minimum does.
      auto c = row * g.columns + col;
      for (auto k = g.starts[c]; k < g.starts[c + 1]; ++k) {
        const auto& s = area.segments[g.items[k]];
        Point a{s[0], s[1]}, b{s[2], s[3]};
        Point ab = sub(b, a);
        // Clamped to the segment's ends, with a floor that avoids dividing by zero on tiny
        // segments. From (0, 0) to (10, 0) the point (12, 3) gets t = 1.2, cut to 1, so the
        // nearest point is (10, 0).
        float t = std::clamp(dot(sub(p, a), ab) / std::max(dot(ab, ab), 1e-12f), 0.0f, 1.0f);
        Point w = add(a, mul(ab, t));
        float e = len(sub(p, w));
        f(w, e);
      }
    }
}

}  // namespace

// Reports the deepest overlap with a wall; the normal points from the wall to the particle, so
// moving by normal times depth undoes it. The particle's radius counts besides its box just in
// Scatter and when asked for.
WallContact ParticleRun::wall_contact(std::size_t i, bool with_radius) const {
  Point p = positions[i];
  float z = sizes[i];
  float r = with_radius && mode == ParticleMode::Scatter ? radii[i] : 0.0f;
  float d = std::hypot(half_size[0], half_size[1]);
  // No direction can need more than this, as 1.05 half-diagonals exceed the 1.02 times box reach
  // below. When the clearance is larger, the segment search is skipped.
  float B = std::max(1.05f * d * z, r);
  // Stays 0 for a particle outside the area's box, where the map has no cell and the search has to
  // run.
  float clear = 0;
  if (p[0] >= area.x0 && p[1] >= area.y0 && p[0] <= area.x1 && p[1] <= area.y1) {
    std::uint64_t cx = std::min(cell_index((p[0] - area.x0) / area.cell), area.nx - 1);
    std::uint64_t cy = std::min(cell_index((p[1] - area.y0) / area.cell), area.ny - 1);
    clear = area.clearance[cy * area.nx + cx];
  }
  WallContact out;
  if (clear > B) return out;
  for_nearby_wall_points(area, p, B, [&](Point w, float e) {
    // A particle lying on the wall gives no direction to push in, and dividing by e would blow up.
    if (!(e >= 1e-6f)) return;
    Point n = mul(sub(p, w), 1 / e);
    float reach = std::max(1.02f * z * extent(i, n), r);
    float depth = reach - e;
    if (depth > 0 && (!out.hit || depth > out.depth)) out = {true, n, depth};
  });
  return out;
}

// Tries the full step, then the part of it along the wall, and otherwise puts the particle back.
// wall_contact() reads positions[i], so the trial position is written there first and must be
// restored on each failing way out.
bool ParticleRun::move_particle(std::size_t i, Point delta) {
  Point c = positions[i];
  WallContact before = wall_contact(i, false);
  Point q = add(c, delta);
  if (!finite(q) || !area.contains(q)) return false;
  positions[i] = q;
  WallContact after = wall_contact(i, false);
  if (!after.hit) return true;
  // A particle already in a wall may move as long as it gets no deeper, apart from a margin of
  // 1e-4. Demanding no contact at all would freeze it there.
  float allowed = before.hit ? before.depth + 1e-4f : 1e-4f;
  if (!(after.depth > allowed)) return true;
  positions[i] = c;
  Point n = after.normal;
  // Removes the part of the step that goes into the wall and keeps the rest: a step of (3, -4)
  // against the normal (0, 1) becomes (3, 0).
  Point slide = sub(delta, mul(n, std::min(dot(delta, n), 0.0f)));
  if (len(slide) > len(delta) * 1e-6f) {
    Point s = add(c, slide);
    if (finite(s) && area.contains(s)) {
      positions[i] = s;
      WallContact there = wall_contact(i, false);
      if (!there.hit || !(there.depth > allowed)) return true;
    }
  }
  positions[i] = c;
  return false;
}

// Repeats up to four times because leaving one wall can push the particle into another, as in a
// corner. It stops early rather than step out of the area.
void ParticleRun::push_out_of_walls(std::size_t i) {
  for (int k = 0; k < 4; ++k) {
    WallContact w = wall_contact(i, true);
    if (!w.hit) return;
    Point q = add(positions[i], mul(w.normal, w.depth));
    if (!finite(q) || !area.contains(q)) return;
    positions[i] = q;
  }
}

std::optional<std::pair<Point, float>> ParticleRun::nearest_wall_point(Point p, float reach) const {
  std::optional<std::pair<Point, float>> best;
  for_nearby_wall_points(area, p, reach, [&](Point w, float e) {
    if (e <= reach && (!best || e < best->second)) best = std::pair{w, e};
  });
  return best;
}

// Filed from the positions at the time of the call and not updated when particles move later, so a
// user that moves them needs some margin in its search. Cells are never finer than the mask's.
BucketGrid ParticleRun::spacing_grid(float c) const {
  float s = std::max(c, area.cell);
  auto cols = cells_for(area.x1 - area.x0, s), rows = cells_for(area.y1 - area.y0, s);
  const auto entries = point_cells(positions, 0, {{area.x0, area.y0}, s, cols, rows, cols});
  return BucketGrid::from_entries(entries, {area.x0, area.y0}, cols, rows, s);
}

// One sweep over the pairs that are too close, pushing both apart; the result marks particles that
// were more than 1% short. With `flags` just the marked particles look for neighbours. `twice`
// asks for double the larger radius instead of the sum, and leaves the pushes uncapped.
std::vector<std::uint8_t> ParticleRun::relax_spacing(bool twice, const std::vector<std::uint8_t>* flags) {
  std::size_t n = positions.size();
  auto mine = [&](std::size_t i) { return !flags || (*flags)[i]; };
  for (std::size_t i = 0; i < n; ++i)
    if (mine(i)) push_out_of_walls(i);
  float d = std::hypot(half_size[0], half_size[1]);
  float zmax = 0, rmax = 0;
  for (std::size_t i = 0; i < n; ++i) {
    zmax = std::max(zmax, sizes[i]);
    rmax = std::max(rmax, radii[i]);
  }
  float S = 2 * std::max(1.05f * d * zmax, rmax);
  BucketGrid g = spacing_grid(S);
  float kappa = 0.5f * std::min(half_size[0], half_size[1]);
  std::vector<std::uint8_t> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!mine(i)) continue;
    Point pi = positions[i];
    // The extra tenth covers particles that have moved since the grid was built.
    float h = 1.1f * S;
    auto c0 = g.column_of(pi[0] - h), c1 = g.column_of(pi[0] + h), r0 = g.row_of(pi[1] - h), r1 = g.row_of(pi[1] + h);
    for (auto row = r0; row <= r1; ++row)
      for (auto col = c0; col <= c1; ++col) {
        auto c = row * g.columns + col;
        for (auto k = g.starts[c]; k < g.starts[c + 1]; ++k) {
          std::size_t j = g.items[k];
          // Handles a pair once. Normally the lower index does it; with flags, a lower but
          // unmarked j gets no turn of its own, so i takes it. For i = 5, an unmarked 3 is taken
          // here and a marked 3 was already dealt with.
          bool take = j > i || (flags && j < i && !(*flags)[j]);
          if (!take) continue;
          // Reads positions[i] afresh, as earlier pushes in this loop may have moved it.
          Point dv = sub(positions[j], positions[i]);
          float e = len(dv);
          float E = twice ? 2 * std::max(radii[i], radii[j]) : radii[i] + radii[j];
          float quick = std::max(E, 1.05f * d * (sizes[i] + sizes[j]));
          if (e * e >= quick * quick) continue;
          float kk = static_cast<float>(i);
          // Two particles on the same spot have no direction between them. Taking one from the
          // index sends stacked particles different ways.
          Point u = e > 1e-6f ? mul(dv, 1 / e) : Point{std::cos(kk), std::sin(kk)};
          float M = std::max(E, 1.05f * (sizes[i] * extent(i, u) + sizes[j] * extent(j, u)));
          if (e >= M) continue;
          // A shortfall under 1% is still pushed but not marked, so repeated sweeps can come to an
          // end.
          if (e < 0.99f * M) out[i] = out[j] = 1;
          Point push = mul(u, (M - e) * 0.5f);
          if (!twice) {
            float pl = len(push);
            // Limits one push to half the short half side of the smaller particle, so a deep
            // overlap is resolved over several sweeps rather than by a jump.
            if (pl > 0) push = mul(push, std::min(std::min(sizes[i], sizes[j]) * kappa / pl, 1.0f));
          }
          bool mi = move_particle(i, mul(push, -1));
          bool mj = move_particle(j, push);
          // A half that a wall blocked is handed to the partner, so a pair at a wall can still
          // separate.
          if (mi && !mj) move_particle(i, mul(push, -1));
          if (!mi) move_particle(j, push);
        }
      }
  }
  return out;
}

Point ParticleRun::flow(Point p, float t) const {
  Point v{0, 0};
  for (const auto& w : waves) {
    float c = w.amplitude * std::cos(w.kx * p[0] + w.ky * p[1] + w.phase + w.speed * t);
    // The velocity is at right angles to the wave's direction (kx, ky), which makes the field free
    // of divergence: it does not gather particles in one place.
    v = add(v, Point{c * w.ky, -c * w.kx});
  }
  return v;
}

bool ParticleRun::pointer_active() const {
  return pointer.r > 0 && std::isfinite(pointer.x) && std::isfinite(pointer.y);
}

// Draws go in a fixed order: position, angle and size factor for each particle, then the waves,
// then new places during the layout. Moving one of them changes the result for a given seed.
std::expected<ParticleRun, std::string> ParticleRun::start(const ParticleRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  float w = req.stamp_size[0], h = req.stamp_size[1];
  if (!std::isfinite(w) || !std::isfinite(h) || !(std::max(w, h) > 0)) return std::unexpected(kSelectStamp);
  // Range and size before any work.
  std::uint64_t points = 0;
  for (const Rings* rs : {&req.area, &req.obstacles})
    for (const auto& r : *rs) {
      points += r.size();
      for (const auto& p : r)
        for (float v : p)
          if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
    }
  if (points > kMaxPoints) return std::unexpected(rigid::kTooComplex);
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  if (!(std::fabs(w) <= rigid::kMaxCoordinate && std::fabs(h) <= rigid::kMaxCoordinate))
    return std::unexpected(rigid::kOutOfRange);
  Point half{std::max(w, 0.0f) / 2, std::max(h, 0.0f) / 2};
  float d = std::hypot(std::max(w, 0.0f), std::max(h, 0.0f)) / 2;
  // The short side, but at least a fifth of the half-diagonal, so a line-like stamp still gets
  // some room: 100 by 0 has d = 50 and s = 10.
  float s = std::max(std::min(w, h), 0.2f * d);
  Rings area;
  for (const auto& r : req.area)
    if (r.size() > 2) area.push_back(r);
  if (area.empty()) {
    if (!req.board) return std::unexpected(kSelectArea);
    float bw = (*req.board)[0], bh = (*req.board)[1];
    area.push_back({{0, 0}, {bw, 0}, {bw, bh}, {0, bh}});
  }
  Rings obstacles;
  for (const auto& r : req.obstacles)
    if (r.size() > 2) obstacles.push_back(r);
  auto built = ParticleArea::build(area, obstacles, d, stop);
  if (!built) return std::unexpected(built.error());
  ParticleRun run;
  run.area = std::move(*built);
  std::uint32_t n = set.count == 0 ? 1 : std::min<std::uint32_t>(set.count, 2000);
  run.frames = set.frames ? std::min(std::max<std::uint32_t>(*set.frames, 10), 1800u) : 300;
  float p = set.spread != set.spread ? 0.0f : std::clamp(set.spread, 0.0f, 1.0f);
  float j = set.size_jitter != set.size_jitter ? 0.0f : std::clamp(set.size_jitter, 0.0f, 1.0f);
  run.mode = set.mode;
  run.rng.state = kSeedMix ^ static_cast<std::uint64_t>(set.seed);
  std::vector<float> f(n);
  run.positions.resize(n);
  run.angles.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    auto pt = run.area.random_point(run.rng);
    if (!pt) return std::unexpected(kNarrowArea);
    run.positions[i] = *pt;
    run.angles[i] = run.rng.uniform() * 2 * kPi - kPi;
    f[i] = std::max(1 + (run.rng.uniform() - 0.5f) * j, 0.05f);
  }
  float b = 0;
  switch (run.mode) {
    case ParticleMode::Scatter:
      // Two straight pieces that meet at p = 0.3: the radius grows from s / 2 at no spread to 1.05
      // d there, and on to 1.5 d at full spread.
      b = p < 0.3f ? s / 2 + (1.05f * d - s / 2) * p / 0.3f : (1.05f + (p - 0.3f) * 0.45f / 0.7f) * d;
      break;
    case ParticleMode::Flock: b = 1.55f * s / 2; break;
    case ParticleMode::Flow: b = (1 + p / 2) * s / 2; break;
  }
  float g = 1;
  if (run.mode != ParticleMode::Flow) {
    float k = run.mode == ParticleMode::Scatter ? 0.7f : 0.45f;
    float sf = 0;
    for (float x : f) sf += x * x;
    // Shrinks the particles, never enlarges them, until their summed discs or boxes take at most
    // the share k of the area. With k = 0.7, a measure of 10000 and 100 unit particles of 200
    // each, g = sqrt(7000 / 20000) = 0.59.
    g = std::min(1.0f, std::sqrt(k * run.area.measure / (std::max(kPi * (b * b), w * h) * sf)));
    if (g != g) g = 1;
  }
  run.sizes.resize(n);
  run.radii.resize(n);
  run.velocities.resize(n);
  run.headings.resize(n);
  run.sizes = scaled_values(f, g);
  for (std::uint32_t i = 0; i < n; ++i) run.radii[i] = b * run.sizes[i];
  run.velocities = scaled_directions(0, n, run.angles, run.sizes, 4 * g * d, g);
  // More spread means finer and faster waves: L falls from a third of the longer side to an
  // eighth, and Sw grows from 2 to 12 units.
  float L = std::max(run.area.x1 - run.area.x0, run.area.y1 - run.area.y0) / (5 * p + 3);
  float Sw = (10 * p + 2) * g * d;
  run.waves = random_directions(run.rng, L, Sw, 8);
  run.headings = angle_pairs_cos_sin(run.angles);
  run.half_size = half;
  run.unit = g * d;
  run.spread = p;
  run.cruise_speed = 4 * run.unit;
  run.flock_radius = 6 * run.unit;
  run.flock_gap = (1.55f + p) * g * s;
  // Flow lets particles overlap, so it skips the layout; velocities and headings are taken from
  // the field at time 0 instead of the drawn angles.
  if (run.mode == ParticleMode::Flow) {
    for (std::uint32_t i = 0; i < n; ++i) {
      Point v = run.flow(run.positions[i], 0);
      run.velocities[i] = v;
      run.angles[i] = (v[0] == 0 && v[1] == 0) ? 0.0f : std::atan2(v[1], v[0]);
      run.headings[i] = {std::cos(run.angles[i]), std::sin(run.angles[i])};
    }
    return run;
  }
  // First layout, particle by particle against the settled ones.
  float zmax = 0, rmax = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    zmax = std::max(zmax, run.sizes[i]);
    rmax = std::max(rmax, run.radii[i]);
  }
  // The widest distance at which two particles can be too close, so with cells this large the
  // neighbours to check lie in the 3 by 3 block around a particle.
  float c = 2 * std::max(1.05f * d * zmax, rmax);
  if (!(c > 0)) c = run.area.cell;
  auto gx = cells_for(run.area.x1 - run.area.x0, c), gy = cells_for(run.area.y1 - run.area.y0, c);
  if (gx * gy > 4'000'000) {
    // Cells far smaller than the area: the settled lists stay coarse, the spacing test is the same.
    c = std::max(run.area.x1 - run.area.x0, run.area.y1 - run.area.y0) / 2000;
    gx = cells_for(run.area.x1 - run.area.x0, c);
    gy = cells_for(run.area.y1 - run.area.y0, c);
  }
  std::vector<std::vector<std::uint32_t>> cells(gx * gy);
  auto cell_of = [&](Point q) {
    auto cx = std::min(cell_index((q[0] - run.area.x0) / c), gx - 1);
    auto cy = std::min(cell_index((q[1] - run.area.y0) / c), gy - 1);
    return std::pair{cx, cy};
  };
  bool scatter = run.mode == ParticleMode::Scatter;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    // The demands drop as attempts run out: spacing by the plain test up to attempt 23, by the
    // exact box from 24 to 47, and from 48 on being clear of the walls is enough. After 160 the
    // last place stays, and the substeps have to sort it out.
    for (int attempt = 0; attempt < 160; ++attempt) {
      auto [cx, cy] = cell_of(run.positions[i]);
      bool ok = false;
      if (!run.wall_contact(i, scatter).hit) {
        if (attempt >= 48) break;
        ok = true;
        for (auto y = cy > 0 ? cy - 1 : 0; ok && y <= std::min(cy + 1, gy - 1); ++y)
          for (auto x = cx > 0 ? cx - 1 : 0; ok && x <= std::min(cx + 1, gx - 1); ++x)
            for (auto other : cells[y * gx + x])
              if (run.breaks_spacing(other, i, attempt >= 24, !scatter, 0)) {
                ok = false;
                break;
              }
        if (ok) break;
      }
      // Just the place is drawn again; the angle and size of the particle stay.
      for (int t = 0; t < kTries; ++t) {
        auto cc = run.area.listed[run.rng.next() % run.area.listed.size()];
        float col = static_cast<float>(cc % run.area.nx), row = static_cast<float>(cc / run.area.nx);
        Point q{(col + run.rng.uniform()) * run.area.cell + run.area.x0, (row + run.rng.uniform()) * run.area.cell + run.area.y0};
        if (run.area.contains(q)) {
          run.positions[i] = q;
          break;
        }
      }
    }
    // Filed once the place is final, so later particles are tested against settled ones.
    auto [cx, cy] = cell_of(run.positions[i]);
    cells[cy * gx + cx].push_back(i);
  }
  return run;
}

std::vector<std::array<float, 4>> ParticleRun::poses() const {
  auto v = view();
  return particle_entries(v, 0, positions.size());
}

void ParticleRun::scatter_substep() {
  if (pointer_active()) {
    float r = pointer.r;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Point dv = sub(positions[i], {pointer.x, pointer.y});
      float e = len(dv);
      if (!(e < r)) continue;
      Point dir = e > r * 1e-6f ? mul(dv, 1 / e) : Point{1, 0};
      // Goes half of the way out of the pointer's circle: with r = 40 and the particle 10 from the
      // centre the push is 15, before the cap at its short half side.
      Point push = mul(dir, (r - e) * 0.5f);
      float pl = len(push);
      if (pl == 0) continue;
      push = mul(push, std::min(std::min(half_size[0], half_size[1]) * sizes[i] / pl, 1.0f));
      move_particle(i, push);
    }
  }
  relax_spacing(false, nullptr);
}

void ParticleRun::flow_substep(float dt) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Point p = positions[i];
    // A midpoint step: the velocity halfway along the path moves the particle. Using the first
    // velocity alone would make particles drift off the curved streamlines.
    Point u1 = flow(p, time);
    Point m = add(p, mul(u1, dt / 2));
    Point u2 = flow(m, time + dt / 2);
    Point q = add(p, mul(u2, dt));
    if (pointer_active()) {
      Point dv = sub(q, {pointer.x, pointer.y});
      float e = len(dv);
      if (e < pointer.r) q = add(q, mul(e > pointer.r * 1e-6f ? mul(dv, 1 / e) : Point{1, 0}, (pointer.r - e) * 0.5f));
    }
    float ul = len(u2);
    // When the field is nearly still the old heading stays, since the direction of such a small
    // vector means little.
    if (ul > 1e-6f) {
      angles[i] = std::atan2(u2[1], u2[0]);
      headings[i] = mul(u2, 1 / ul);
    }
    velocities[i] = u2;
    if (finite(q) && area.contains(q)) {
      positions[i] = q;
      continue;
    }
    // Leaving the area's box brings the particle in on the opposite side: over x from 0 to 100,
    // 103 becomes 3 and -3 becomes 97. fmod keeps the sign, hence the correction for negative
    // results.
    if (finite(q) && (q[0] < area.x0 || q[1] < area.y0 || q[0] > area.x1 || q[1] > area.y1)) {
      float ex = std::max(area.x1 - area.x0, 1e-6f), ey = std::max(area.y1 - area.y0, 1e-6f);
      float wx = std::fmod(q[0] - area.x0, ex), wy = std::fmod(q[1] - area.y0, ey);
      if (wx < 0) wx += ex;
      if (wy < 0) wy += ey;
      Point wq{area.x0 + wx, area.y0 + wy};
      if (finite(wq) && area.contains(wq)) {
        positions[i] = wq;
        continue;
      }
    }
    // Reached when the step ends in an obstacle or a gap, or the wrapped place does; if no point
    // can be drawn, the particle stays where it was.
    if (auto r = area.random_point(rng)) positions[i] = *r;
  }
}

// Works out the accelerations of the whole flock from unchanged positions and velocities before
// moving anyone, so the steering does not depend on the order of the particles. Moving, spacing
// and the feedback into the velocities follow.
void ParticleRun::flock_substep(float dt) {
  std::size_t n = positions.size();
  float V = cruise_speed, Rf = flock_radius, G = flock_gap;
  float d = std::hypot(half_size[0], half_size[1]);
  float Dn = unit;
  BucketGrid g = spacing_grid(Rf);
  std::vector<Point> acc(n);
  for (std::size_t i = 0; i < n; ++i) {
    Point p = positions[i], v = velocities[i];
    Point O{0, 0}, W{0, 0}, sep{0, 0};
    float N = 0;
    auto c0 = g.column_of(p[0] - Rf), c1 = g.column_of(p[0] + Rf), r0 = g.row_of(p[1] - Rf), r1 = g.row_of(p[1] + Rf);
    for (auto row = r0; row <= r1; ++row)
      for (auto col = c0; col <= c1; ++col) {
        auto c = row * g.columns + col;
        for (auto k = g.starts[c]; k < g.starts[c + 1]; ++k) {
          std::size_t j = g.items[k];
          if (j == i) continue;
          Point dv = sub(positions[j], p);
          float e = len(dv);
          if (!(e < Rf)) continue;
          N += 1;
          O = add(O, dv);
          W = add(W, velocities[j]);
          if (e > 1e-6f) {
            Point u = mul(dv, 1 / e);
            float cc = 2 * std::max(radii[i], radii[j]);
            float quick = std::max(G, 1.25f * std::max(cc, 1.05f * d * (sizes[i] + sizes[j])));
            if (e < quick) {
              float box = 1.05f * (sizes[i] * extent(i, u) + sizes[j] * extent(j, u));
              float gap = std::max(G, 1.25f * std::max(cc, box));
              // Pushes away from the neighbour, from nothing at `gap` up to full strength when
              // they meet; at half the gap the weight is 0.5.
              if (e < gap) sep = add(sep, mul(u, -(1 - e / gap)));
            }
          }
        }
      }
    Point a = mul(sep, 12 * V);
    if (N > 0) {
      // Pulls the velocity towards the neighbours' mean, and the next line pulls the particle
      // towards their centre. Spread weakens the second pull, from 0.3 to 0.09 of V / Rf.
      a = add(a, mul(sub(mul(W, 1 / N), v), 2));
      a = add(a, mul(O, ((1 - 0.7f * spread) * 0.3f * V / Rf) / N));
    }
    if (auto wall = nearest_wall_point(p, 3 * Dn); wall && wall->second > 1e-6f) {
      // Grows with the square of the closeness: nothing at 3 Dn, and at half that distance k = 0.5
      // gives a push of 12 V * 0.25 = 3 V.
      float k = 1 - wall->second / (3 * Dn);
      a = add(a, mul(sub(p, wall->first), 12 * V * k * k / wall->second));
    }
    if (pointer_active()) {
      Point dv = sub(Point{pointer.x, pointer.y}, p);
      float e = std::max(len(dv), 1e-6f);
      // A pressed pointer attracts from anywhere with a constant pull, while a hovering one drives
      // away particles within twice its radius.
      if (pointer.down) a = add(a, mul(dv, 4 * V / e));
      else if (e < 2 * pointer.r) a = sub(a, mul(dv, (1 - e / (2 * pointer.r)) * 16 * V / e));
    }
    float e = std::max(len(v), 1e-6f);
    // Steers the speed back to V along the current direction, speeding up slow particles and
    // braking fast ones.
    a = add(a, mul(v, (V - e) * 2 / e));
    acc[i] = a;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Point p = positions[i];
    Point v2 = add(velocities[i], mul(acc[i], dt));
    float e = len(v2);
    float turn = 0;
    if (e > 1e-6f) {
      // The difference is wrapped to the shorter way round and then limited to half a turn per
      // second, which is 3 degrees for a step of 1/60.
      turn = std::fmod(std::atan2(v2[1], v2[0]) - angles[i] + kPi, 2 * kPi);
      if (turn < 0) turn += 2 * kPi;
      turn -= kPi;
      turn = std::clamp(turn, -kPi * dt, kPi * dt);
    }
    float speed = std::clamp(e, 0.2f * V, 2 * V);
    // std::clamp lets NaN through, so the slowest speed replaces it.
    if (speed != speed) speed = 0.2f * V;
    float th = angles[i] + turn;
    Point hd{std::cos(th), std::sin(th)};
    Point vel = mul(hd, speed);
    Point st = mul(vel, dt);
    Point q = add(p, st);
    if (finite(q) && area.contains(q)) {
      positions[i] = q;
    } else if (auto wall = nearest_wall_point(p, std::max(3 * Dn, 2 * len(st))); wall && wall->second > 1e-6f) {
      Point nrm = mul(sub(p, wall->first), 1 / wall->second);
      // Drops the part of the step that goes into the nearest wall. If the rest does not fit
      // either, the particle stays in place but still takes the new heading and speed.
      Point s2 = sub(st, mul(nrm, std::min(dot(st, nrm), 0.0f)));
      Point q2 = add(p, s2);
      if (finite(q2) && area.contains(q2)) positions[i] = q2;
    }
    velocities[i] = vel;
    angles[i] = th;
    headings[i] = hd;
  }
  // Taken after the steering step, so the later difference holds just what the spacing sweeps
  // moved.
  std::vector<Point> snap = positions;
  std::vector<std::uint8_t> flags;
  bool any = false;
  for (int pass = 0; pass < 3; ++pass) {
    flags = relax_spacing(true, nullptr);
    any = std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    if (!any) break;
  }
  // After up to three full sweeps, the remaining ones look at the particles still marked, which is
  // cheaper. relax_spacing() fills a list of its own, so assigning the result to the flags it was
  // given is fine.
  for (int pass = 0; pass < 16 && any; ++pass) {
    flags = relax_spacing(true, &flags);
    any = std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
  }
  for (std::size_t i = 0; i < n; ++i) {
    Point dl = sub(positions[i], snap[i]);
    Point& v = velocities[i];
    float k = dot(dl, v);
    // A correction against the motion brakes by up to half, and 0.3 of its speed is added below.
    // With v = 10, a shift of -0.05 and dt = 1/60 the braking gives 8.5 and the addition of -0.9
    // makes 7.6.
    if (k < 0) v = mul(v, 1 - 0.5f * std::min(-k / std::max(dot(v, v) * dt, 1e-9f), 1.0f));
    v = add(v, mul(dl, 0.3f / dt));
  }
}

// Last resort for particles the substeps could not free: those in a wall, and in Scatter those
// that have stopped moving while still too close to others. They jump to a free place nearby, or
// in Flock turn along the wall.
void ParticleRun::settle(const std::vector<Point>& snapshot) {
  std::size_t n = positions.size();
  float d = std::hypot(half_size[0], half_size[1]);
  float zmax = 0, rmax = 0;
  for (std::size_t i = 0; i < n; ++i) {
    zmax = std::max(zmax, sizes[i]);
    rmax = std::max(rmax, radii[i]);
  }
  float m = std::max(1.05f * d * zmax, rmax);
  BucketGrid g = spacing_grid(2 * m);
  float win = 1.5f * m;
  auto neighbours_break = [&](std::size_t i, Point at, float tol) {
    auto c0 = g.column_of(at[0] - win), c1 = g.column_of(at[0] + win), r0 = g.row_of(at[1] - win),
         r1 = g.row_of(at[1] + win);
    for (auto row = r0; row <= r1; ++row)
      for (auto col = c0; col <= c1; ++col) {
        auto c = row * g.columns + col;
        for (auto k = g.starts[c]; k < g.starts[c + 1]; ++k)
          if (breaks_spacing(g.items[k], i, true, false, tol)) return true;
      }
    return false;
  };
  float hmin = std::min(half_size[0], half_size[1]);
  for (std::size_t i = 0; i < n; ++i) {
    float tol = 0.02f * hmin * sizes[i];
    WallContact wc = wall_contact(i, false);
    bool stuck = wc.hit && wc.depth > tol;
    // `snapshot` is from the start of the frame. A particle that has moved more than this is still
    // being pushed apart and is left to the next frames.
    bool resting = mode == ParticleMode::Scatter && len(sub(positions[i], snapshot[i])) <= 0.001f * unit;
    if (!stuck && !resting) continue;
    if (!stuck && !neighbours_break(i, positions[i], tol)) continue;
    Point P = positions[i];
    bool placed = false;
    // No jumps while the pointer is active.
    if (!pointer_active()) {
      float e = 0.5f * hmin * sizes[i];
      float rf = e > 0 ? std::floor(3.8f * hmin * sizes[i] / e) : 0;
      // The rings are half a short half side apart, and 3.8 / 0.5 rounded down gives seven of
      // them. A stamp with no thickness has e = 0 and gets none.
      int rings = rf > 0 ? static_cast<int>(std::min(rf, 64.0f)) : 0;
      for (int ring = 1; ring <= rings && !placed; ++ring) {
        // Odd rings are turned by half a step, 15 degrees, so their points fall between those of
        // the even rings.
        float o = ring % 2 ? 0.5f : 0.0f;
        for (int k = 0; k < 12 && !placed; ++k) {
          float ang = (static_cast<float>(k) + o) * 2 * kPi / 12;
          Point q{P[0] + std::cos(ang) * ring * e, P[1] + std::sin(ang) * ring * e};
          if (!finite(q) || !area.contains(q)) continue;
          positions[i] = q;
          // The rings go outwards, so the first fit is about the shortest jump. It must be free
          // with no tolerance, stricter than the test that brought the particle here.
          if (!wall_contact(i, false).hit && !neighbours_break(i, q, 0)) placed = true;
        }
      }
    }
    if (placed) continue;
    positions[i] = P;
    if (mode != ParticleMode::Flock) continue;
    WallContact w2 = wall_contact(i, false);
    if (!w2.hit) continue;
    Point t{-w2.normal[1], w2.normal[0]};
    // Of the two directions along the wall, takes the one the particle already faces, and turns
    // towards it by at most 6 degrees a frame.
    if (dot(headings[i], t) < 0) t = mul(t, -1);
    float diff = std::fmod(std::atan2(t[1], t[0]) - angles[i] + kPi, 2 * kPi);
    if (diff < 0) diff += 2 * kPi;
    diff -= kPi;
    angles[i] += std::clamp(diff, -0.10471976f, 0.10471976f);
    headings[i] = {std::cos(angles[i]), std::sin(angles[i])};
    velocities[i] = mul(headings[i], len(velocities[i]));
    push_out_of_walls(i);
  }
}

// Returns false when the frame limit is reached; frame 0 counts, so 300 frames allow 299 steps.
bool ParticleRun::step() {
  if (frame + 1 >= frames) return false;
  std::size_t n = positions.size();
  // The substeps index these lists without bounds checks, so a length that differs has to be
  // caught before them.
  if (velocities.size() != n || angles.size() != n || headings.size() != n || sizes.size() != n || radii.size() != n)
    throw std::out_of_range("particle lists");
  ++frame;
  std::vector<Point> snapshot = positions;
  switch (mode) {
    case ParticleMode::Scatter:
      // Four steps of 1/120 here and in Flow, and two of 1/60 in Flock, all advance `time` by 1/30
      // per frame.
      for (int k = 0; k < 4; ++k) {
        scatter_substep();
        time += 1.0f / 120;
      }
      break;
    case ParticleMode::Flow:
      for (int k = 0; k < 4; ++k) {
        flow_substep(1.0f / 120);
        time += 1.0f / 120;
      }
      break;
    case ParticleMode::Flock:
      for (int k = 0; k < 2; ++k) {
        flock_substep(1.0f / 60);
        time += 1.0f / 60;
      }
      break;
  }
  // Flow never enforces spacing, so it has nothing to settle.
  if (mode != ParticleMode::Flow) settle(snapshot);
  return true;
}

}  // namespace ostrel_physics::particles
