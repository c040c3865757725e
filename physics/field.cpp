/*
 * Turns point sets into outlines by way of density grids, and cleans and snaps the outlines it
 * gets. Points are splatted onto a grid, a level line is traced through it with marching squares,
 * and the loops are filtered by area and simplified. When several groups share the plane, their
 * fields are first combined per node, so that each outline depends on its rivals. Separate
 * routines resample, smooth and offset a ring, or snap it to polylines held in a segment grid.
 * Rings run clockwise in the shoelace sense (negative sum) around material and the other way
 * around holes, and the offset, snap and filter steps rely on that sign.
 */
#include "physics/field.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "common/hash.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::field {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Casting a double outside the target range is undefined behaviour, so the value is clamped first:
// 3e9 becomes 2147483647 and NaN becomes 0. Cell indices from far-off coordinates therefore stay
// defined.
std::int32_t sat_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
std::int64_t sat_i64(double v) {
  if (v != v) return 0;
  // The bound is 2^63, since the largest int64 has no exact double; the test has to be >= because
  // 2^63 itself no longer fits.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}
std::uint64_t sat_u64(double v) {
  // Written as a negation so that NaN, zero and negative values leave by the same path.
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Twice the signed area, with the last point joined back to the first. The unit square (0,0),
// (1,0), (1,1), (0,1) gives 2, and the same square walked backwards gives -2.
float shoelace(const Ring& r) {
  float s = 0.0f;
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = r[i];
    const Point& b = r[(i + 1) % n];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s;
}

// Counts the closing edge from the last point to the first as well.
float perimeter(const Ring& r) {
  float p = 0.0f;
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) p += std::hypot(r[(i + 1) % n][0] - r[i][0], r[(i + 1) % n][1] - r[i][1]);
  return p;
}

}  // namespace

// ---- Segment grid ----

std::size_t CellKeyHash::operator()(const CellKey& k) const {
  // The two coordinates are laid out low byte first by shifting, so the hash is the same whatever
  // the byte order of the machine; the unsigned casts keep negative cells well defined.
  unsigned char bytes[8];
  const std::uint32_t x = static_cast<std::uint32_t>(k.x), y = static_cast<std::uint32_t>(k.y);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(x >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(y >> (8 * i));
  }
  return static_cast<std::size_t>(tl::hash::fnv1a64(bytes));
}

namespace {

// A closed line of n points has n segments, the last one running back to point 0; an open one has
// n - 1, and none when it has a single point.
std::size_t segment_count(const Polyline& p) {
  const std::size_t n = p.points.size();
  if (p.closed) return n;
  return n <= 1 ? 0 : n - 1;
}

// One listing of a segment in a cell, gathered before the storage layout is chosen.
struct Work {
  std::int32_t x, y;
  SegmentRef ref;
};

}  // namespace

// Lists the segments by the cells they may pass through, then stores the lists either as a dense
// table or as a hash map, depending on the extent of the occupied cells. Both layouts keep the
// order in which the listings were gathered, so a query meets the segments of a cell in the same
// order in either.
SegmentGrid build_segment_grid(std::vector<Polyline> polylines, float cell) {
  SegmentGrid g;
  // The comparison is false for NaN, so a NaN cell size also falls back to 0.001 and the divisions
  // below have a positive divisor.
  g.cell = (cell >= 0.001f) ? cell : 0.001f;
  std::vector<Work> work;
  for (std::size_t pi = 0; pi < polylines.size(); ++pi) {
    const auto& pl = polylines[pi];
    const std::size_t segs = segment_count(pl);
    for (std::size_t k = 0; k < segs; ++k) {
      const Point& a = pl.points[k];
      const Point& b = pl.points[(k + 1) % pl.points.size()];
      const std::int32_t x0 = sat_i32(std::floor(std::min(a[0], b[0]) / g.cell));
      const std::int32_t x1 = sat_i32(std::floor(std::max(a[0], b[0]) / g.cell));
      const std::int32_t y0 = sat_i32(std::floor(std::min(a[1], b[1]) / g.cell));
      const std::int32_t y1 = sat_i32(std::floor(std::max(a[1], b[1]) / g.cell));
      // The differences are taken in 64 bits because two saturated 32-bit cell numbers can lie
      // further apart than an int32 holds.
      const std::uint64_t cells = (static_cast<std::uint64_t>(std::int64_t(x1) - x0 + 1)) *
                                  (static_cast<std::uint64_t>(std::int64_t(y1) - y0 + 1));
      const SegmentRef ref{static_cast<std::uint32_t>(pi), static_cast<std::uint32_t>(k)};
      // A short segment is listed in its whole bounding box of cells. With a cell of 10, the
      // segment from (5,5) to (25,12) covers columns 0 to 2 and rows 0 to 1, which makes 6
      // listings.
      if (cells <= 4096) {
        for (std::int64_t y = y0; y <= y1; ++y)
          for (std::int64_t x = x0; x <= x1; ++x)
            work.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), ref});
        continue;
      }
      // A long slanted segment is listed in the cells along it (and their neighbours) rather than in
      // its whole box: a query finds the nearest point of a segment in that point's own cell.
      const float len = std::hypot(b[0] - a[0], b[1] - a[1]);
      // Samples at most half a cell apart cannot jump over a cell and its neighbours, so the 3 by
      // 3 blocks around them cover the line without a gap.
      const float steps = std::ceil(len / (0.5f * g.cell));
      // The negated test also throws when the length is NaN or infinite, before the cast below.
      if (!(steps <= 4e6f)) throw std::length_error("segment too long for its grid");
      const auto n = static_cast<std::int64_t>(steps);
      // These start values lie outside the int32 range, so the first sample is not mistaken for a
      // repeat of a previous cell.
      std::int64_t px = INT64_MIN, py = INT64_MIN;
      for (std::int64_t i = 0; i <= n; ++i) {
        const float t = n == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(n);
        const std::int32_t cx = sat_i32(std::floor((a[0] + (b[0] - a[0]) * t) / g.cell));
        const std::int32_t cy = sat_i32(std::floor((a[1] + (b[1] - a[1]) * t) / g.cell));
        if (cx == px && cy == py) continue;
        px = cx;
        py = cy;
        // Blocks of successive samples overlap, so a segment can be listed several times in one
        // cell. The query tolerates this, as a repeat is not nearer than the first visit. Cells
        // outside the segment's own box are left out.
        for (std::int64_t y = std::int64_t(cy) - 1; y <= std::int64_t(cy) + 1; ++y)
          for (std::int64_t x = std::int64_t(cx) - 1; x <= std::int64_t(cx) + 1; ++x)
            if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
              work.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), ref});
      }
    }
  }
  g.polylines = std::move(polylines);
  // With nothing listed there is no cell range to compute. An empty map sends queries down the map
  // branch, where they find nothing, instead of into the empty starts table.
  if (work.empty()) {
    g.sparse.emplace();
    return g;
  }
  std::int32_t mnx = work[0].x, mxx = work[0].x, mny = work[0].y, mxy = work[0].y;
  for (const auto& w : work) {
    mnx = std::min(mnx, w.x);
    mxx = std::max(mxx, w.x);
    mny = std::min(mny, w.y);
    mxy = std::max(mxy, w.y);
  }
  const std::uint64_t width = static_cast<std::uint64_t>(std::int64_t(mxx) - mnx + 1);
  const std::uint64_t height = static_cast<std::uint64_t>(std::int64_t(mxy) - mny + 1);
  g.min_x = mnx;
  g.min_y = mny;
  // The product is tested by division so that it cannot overflow; height is at least 1 here
  // because there is at least one listing.
  if (height <= kDenseCellLimit && width <= kDenseCellLimit / height) {
    g.width = width;
    g.height = height;
    const std::uint64_t cells = width * height;
    // The dense layout is a counting sort: counts go in one place to the right and are summed up,
    // so the entries of cell c lie from starts[c] up to but not including starts[c + 1]. Counts of
    // 2, 0 and 1 become starts 0, 2, 2, 3.
    g.starts.assign(cells + 1, 0);
    auto index = [&](const Work& w) { return std::uint64_t(w.y - mny) * width + std::uint64_t(w.x - mnx); };
    for (const auto& w : work) ++g.starts[index(w) + 1];
    for (std::uint64_t c = 0; c < cells; ++c) g.starts[c + 1] += g.starts[c];
    g.entries.resize(work.size());
    // A running copy of the starts serves as write position per cell; starts itself must stay as
    // it is for the queries.
    std::vector<std::uint32_t> fill(g.starts.begin(), g.starts.end() - 1);
    for (const auto& w : work) g.entries[fill[index(w)]++] = w.ref;
  } else {
    g.sparse.emplace();
    for (const auto& w : work) (*g.sparse)[{w.x, w.y}].push_back(w.ref);
  }
  return g;
}

// Finds the single nearest segment point within r of p, looking in the cells that the square of
// half-side r around p touches. This works because the build lists a segment in the cell where
// such a nearest point falls. When nothing is in reach, the hit is returned with found unset.
SegmentHit grid_neighbours_iter(const SegmentGrid& g, Point p, float r) {
  SegmentHit hit;
  const std::int32_t x0 = sat_i32(std::floor((p[0] - r) / g.cell)), x1 = sat_i32(std::floor((p[0] + r) / g.cell));
  const std::int32_t y0 = sat_i32(std::floor((p[1] - r) / g.cell)), y1 = sat_i32(std::floor((p[1] + r) / g.cell));
  auto visit = [&](const SegmentRef& e) {
    const auto& pl = g.polylines.at(e.polyline);
    const Point& a = pl.points.at(e.segment);
    const Point& b = pl.points.at((e.segment + 1) % pl.points.size());
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    const float dd = dx * dx + dy * dy;
    float t = 0.0f;
    // The projection onto the segment is clamped to its ends. A segment of almost no length keeps
    // t = 0 and is treated as its start point, which avoids a division by nearly zero.
    if (dd > 1e-12f) t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / dd, 0.0f, 1.0f);
    const Point q{a[0] + t * dx, a[1] + t * dy};
    const float d = std::hypot(p[0] - q[0], p[1] - q[1]);
    // Distance r itself still counts. On a tie the segment visited first stays, so the result
    // follows from the cell order and the listing order.
    if (d <= r && (!hit.found || d < hit.distance)) hit = {true, e.polyline, e.segment, q, d};
  };
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      if (g.sparse) {
        auto it = g.sparse->find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        if (it != g.sparse->end())
          for (const auto& e : it->second) visit(e);
      } else {
        // Must come before the unsigned subtraction, where a cell left of or below the table would
        // wrap round to a huge index.
        if (x < g.min_x || y < g.min_y) continue;
        const std::uint64_t cx = std::uint64_t(x - g.min_x), cy = std::uint64_t(y - g.min_y);
        if (cx >= g.width || cy >= g.height) continue;
        const std::uint64_t c = cy * g.width + cx;
        for (std::uint32_t e = g.starts[c]; e < g.starts[c + 1]; ++e) visit(g.entries[e]);
      }
    }
  }
  return hit;
}

// ---- Rasterisation ----

std::vector<std::uint8_t> rasterize_rings(const Rings& rings, const GridGeometry& grid, const CellWindow& w) {
  // Marks the cells of the window whose centre has a non-zero winding number with respect to the
  // rings. Edges are turned into crossings per row of centres, the crossings are sorted along x,
  // and the spans with a non-zero sum are filled. Overlapping rings therefore merge, and a ring of
  // opposite direction cuts a hole. The mask is indexed from the window's corner, not the grid's.
  if (w.columns == 0 || w.rows == 0) return {};
  if (w.rows > (std::uint64_t{1} << 32) / w.columns) throw std::length_error("raster window too large");
  struct Crossing {
    float x;
    std::int32_t winding;
  };
  std::vector<std::vector<Crossing>> rows(w.rows);
  const std::int64_t last_row = static_cast<std::int64_t>(std::min(grid.rows == 0 ? 0 : grid.rows - 1, w.first_row + w.rows - 1));
  for (const auto& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Point& a = ring[k];
      const Point& b = ring[(k + 1) % n];
      // A level edge crosses no row of centres, and skipping it avoids a division by zero in the
      // interpolation below.
      if (a[1] == b[1]) continue;
      // The crossing is interpolated from the lower end whichever way the edge runs, so an edge traced
      // back over itself cancels exactly and an outline without area covers no cell.
      const Point& low = a[1] < b[1] ? a : b;
      const Point& high = a[1] < b[1] ? b : a;
      const float lo = low[1], hi = high[1];
      // A row belongs to the edge when its centre is at or above the lower end and below the upper
      // one. With origin 0 and cell 1, an edge from y = 0.5 to 2.5 takes rows 0 and 1; the centre
      // at 2.5 is left to the edge that goes on from there, so a shared corner is counted once.
      std::int64_t r0 = std::max<std::int64_t>(sat_i64(std::ceil((lo - grid.origin_y) / grid.cell - 0.5f)), 0);
      r0 = std::max<std::int64_t>(r0, static_cast<std::int64_t>(w.first_row));
      const std::int64_t r1 = std::min(sat_i64(std::ceil((hi - grid.origin_y) / grid.cell - 0.5f)) - 1, last_row);
      for (std::int64_t r = r0; r <= r1; ++r) {
        const float yc = grid.origin_y + (static_cast<float>(r) + 0.5f) * grid.cell;
        const float x = low[0] + (yc - low[1]) / (high[1] - low[1]) * (high[0] - low[0]);
        // The row number is relative to the window, which is why r0 was raised to the window's
        // first row above. The sign records the direction of the original edge, not that of the
        // swapped ends.
        rows[static_cast<std::size_t>(r) - w.first_row].push_back({x, b[1] > a[1] ? 1 : -1});
      }
    }
  }
  std::vector<std::uint8_t> mask(w.columns * w.rows, 0);
  const std::int64_t last_col =
      static_cast<std::int64_t>(std::min(grid.columns == 0 ? 0 : grid.columns - 1, w.first_column + w.columns - 1));
  // Turns the float's bits into an integer with the same order by flipping the lower 31 bits of
  // negative numbers. Unlike a plain float comparison, this also gives NaN a fixed place, so the
  // sort has a consistent order whatever the input.
  auto key = [](float f) {
    std::int32_t i;
    std::memcpy(&i, &f, 4);
    return i ^ (std::int32_t(std::uint32_t(i >> 31) >> 1));
  };
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    auto& cs = rows[ri];
    std::stable_sort(cs.begin(), cs.end(), [&](const Crossing& a, const Crossing& b) { return key(a.x) < key(b.x); });
    std::int32_t sum = 0;
    float prev = 0.0f;
    for (const auto& c : cs) {
      // The span between the previous crossing and this one is filled while the sum of windings up
      // to there is not zero. As with the rows, a centre exactly on the left crossing is in and
      // one on the right crossing is out, so two shapes with a common border do not both claim a
      // cell.
      if (sum != 0) {
        std::int64_t c0 = std::max<std::int64_t>(sat_i64(std::ceil((prev - grid.origin_x) / grid.cell - 0.5f)), 0);
        c0 = std::max<std::int64_t>(c0, static_cast<std::int64_t>(w.first_column));
        const std::int64_t c1 = std::min(sat_i64(std::ceil((c.x - grid.origin_x) / grid.cell - 0.5f)) - 1, last_col);
        for (std::int64_t col = c0; col <= c1; ++col) mask[ri * w.columns + (std::uint64_t(col) - w.first_column)] = 1;
      }
      sum += c.winding;
      prev = c.x;
    }
  }
  return mask;
}

// ---- Distance transform ----

void distance_transform_1d(const double* f, double* out, std::size_t n, std::size_t* v, double* z) {
  // Computes out[q] as the minimum over i of (q - i)^2 + f[i] in linear time, from the lower
  // envelope of one parabola per finite sample. The caller lends the scratch space: v needs n
  // places and z needs n + 1.
  if (n == 0) return;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // v[0..k] are the samples whose parabolas form the envelope so far, and parabola i is the lowest
  // between z[i] and z[i + 1].
  std::size_t k = 0;
  v[0] = 0;
  z[0] = -inf;
  z[1] = inf;
  for (std::size_t q = 1; q < n; ++q) {
    // An infinite sample adds nothing to the minimum, and in the cut below it could produce
    // infinity minus infinity.
    if (!std::isfinite(f[q])) continue;
    // Sample 0 was put on the stack unseen. If it is infinite, the first finite sample takes its
    // place, with k still 0 and the bounds still open on both sides.
    if (!std::isfinite(f[v[k]])) {
      v[k] = q;
      continue;
    }
    const double dq = static_cast<double>(q);
    auto cut = [&] {
      const double dv = static_cast<double>(v[k]);
      // The place where the two parabolas meet. For samples of value 0 at 0 and 4 this is 16 / 8 =
      // 2, halfway between them.
      return ((f[q] + dq * dq) - (f[v[k]] + dv * dv)) / (2 * dq - 2 * dv);
    };
    double s = cut();
    // A parabola whose stretch would begin at or after the new cut is hidden and is dropped. The
    // loop stops at the latest at z[0], which is minus infinity.
    while (s <= z[k]) {
      --k;
      s = cut();
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = inf;
  }
  // No finite sample on this line, so every distance on it is infinite.
  if (!std::isfinite(f[v[0]])) {
    for (std::size_t q = 0; q < n; ++q) out[q] = inf;
    return;
  }
  // The second sweep only moves forwards through the envelope, because q grows.
  k = 0;
  for (std::size_t q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<double>(q)) ++k;
    const double d = static_cast<double>(q) - static_cast<double>(v[k]);
    out[q] = d * d + f[v[k]];
  }
}

// Distance in cells from each cell to the nearest set one: 0 on a set cell, infinite when the mask
// has none. Squared distances are worked out down the columns and then along the rows, and the
// root is taken last. For a lone set cell at (0,0), the column pass gives 16 at (0,4), the row
// pass gives 9 + 16 = 25 at (3,4), and the result is 5.
std::vector<float> distance_transform(const std::vector<std::uint8_t>& mask, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return {};
  if (height > mask.size() / width) throw std::out_of_range("distance transform mask too short");
  // One set of scratch buffers serves both passes, so it has the length of the longer side, and z
  // one more.
  const std::size_t m = static_cast<std::size_t>(std::max(width, height));
  std::vector<double> f(m), d(m), z(m + 1), tmp(width * height);
  std::vector<std::size_t> v(m);
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (std::uint64_t x = 0; x < width; ++x) {
    for (std::uint64_t y = 0; y < height; ++y) f[y] = mask[y * width + x] ? 0.0 : inf;
    distance_transform_1d(f.data(), d.data(), height, v.data(), z.data());
    for (std::uint64_t y = 0; y < height; ++y) tmp[y * width + x] = d[y];
  }
  std::vector<float> out(width * height);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) f[x] = tmp[y * width + x];
    distance_transform_1d(f.data(), d.data(), width, v.data(), z.data());
    for (std::uint64_t x = 0; x < width; ++x) out[y * width + x] = static_cast<float>(std::sqrt(d[x]));
  }
  return out;
}

// ---- Density ----

float hex_kernel_sum(float h) {
  // Sums the kernel (1 - d^2 / h^2)^3 around a point of a hexagonal lattice with unit spacing:
  // rows 0.866 apart, odd ones shifted by half. The callers use the inverse as norm, which brings
  // the density at a point deep inside such a lattice to 1.
  const std::int32_t b = sat_i32(std::ceil(h / 0.866f));
  // The inverse of infinity is 0, so the field built with it is zero and has no contour. The limit
  // also bounds the double loop below.
  if (b > 100000 || b < 0) return kInf;  // a kernel this wide is never asked for
  float sum = 0.0f;
  for (std::int32_t j = -(b + 1); j <= b + 1; ++j) {
    const float y = static_cast<float>(j) * 0.866f;
    for (std::int32_t i = -(b + 2); i <= b + 2; ++i) {
      const float x = (j % 2 == 0) ? static_cast<float>(i) : static_cast<float>(i) + 0.5f;
      const float e = (x * x + y * y) / (h * h);
      if (e < 1.0f) {
        const float t = 1.0f - e;
        sum += t * t * t;
      }
    }
  }
  return sum;
}

// Adds the kernel of every point to the grid nodes within its radius, where node (i, j) sits at
// (ox + i * cell, oy + j * cell). The work is split into bands of rows with a list of points for
// each. A band writes its own rows and takes its points in ascending order, so no node is shared
// between tasks and the float sums do not depend on their timing.
std::vector<float> density_field(const std::vector<Point>& points, float ox, float oy, std::uint64_t columns,
                                 std::uint64_t rows, float cell, float radius, float norm) {
  if (columns == 0 || rows == 0) return {};
  if (rows > (std::uint64_t{1} << 31) / columns) throw std::length_error("density grid too large");
  std::vector<float> out(columns * rows, 0.0f);
  // Rounding a point to its node moves it by at most half a cell, so a node inside the radius is
  // no more than this many nodes away; the test on q makes the exact choice.
  const std::int64_t reach = sat_i64(std::ceil(radius / cell));
  // Bands are at least 4 rows high and there are at most 32 of them: 100 rows give 25 bands of 4,
  // and 1000 rows give 32 bands of 32, the last one shorter.
  const std::uint64_t t = std::max<std::uint64_t>(4, (rows + 31) / 32);
  const std::uint64_t bands = (rows + t - 1) / t;
  struct Node {
    std::int64_t c, r;
  };
  std::vector<Node> nodes(points.size());
  std::vector<std::uint64_t> count(bands + 1, 0);
  // Rows touched by a point, clipped to the grid; false when none are left. The comparison before
  // the addition keeps a node number saturated at the upper end from overflowing.
  auto rows_of = [&](std::int64_t r, std::int64_t& lo, std::int64_t& hi) {
    lo = std::max<std::int64_t>(r - reach, 0);
    hi = std::min<std::int64_t>(static_cast<std::int64_t>(rows) - 1, r > INT64_MAX - reach ? INT64_MAX : r + reach);
    return lo <= hi;
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    nodes[k] = {sat_i64(std::round((points[k][0] - ox) / cell)), sat_i64(std::round((points[k][1] - oy) / cell))};
    std::int64_t lo, hi;
    if (!rows_of(nodes[k].r, lo, hi)) continue;
    // A point whose kernel reaches over a band border is listed in both bands, and each adds just
    // the rows it owns. Counting first and filling second must use the same rows_of, or the lists
    // would run into each other.
    for (std::uint64_t b = std::uint64_t(lo) / t; b <= std::uint64_t(hi) / t; ++b) ++count[b + 1];
  }
  for (std::uint64_t b = 0; b < bands; ++b) count[b + 1] += count[b];
  std::vector<std::uint32_t> lists(count[bands]);
  std::vector<std::uint64_t> fill(count.begin(), count.end() - 1);
  for (std::size_t k = 0; k < points.size(); ++k) {
    std::int64_t lo, hi;
    if (!rows_of(nodes[k].r, lo, hi)) continue;
    for (std::uint64_t b = std::uint64_t(lo) / t; b <= std::uint64_t(hi) / t; ++b)
      lists[fill[b]++] = static_cast<std::uint32_t>(k);
  }
  const float r2 = radius * radius;
  sph::parallel_for(bands, [&](std::size_t b) {
    const std::int64_t band_lo = std::int64_t(b * t), band_hi = std::int64_t(std::min(rows, (b + 1) * t)) - 1;
    for (std::uint64_t e = count[b]; e < count[b + 1]; ++e) {
      const std::size_t k = lists[e];
      const Node& nd = nodes[k];
      const std::int64_t j0 = std::max(band_lo, nd.r - reach), j1 = std::min(band_hi, nd.r + reach);
      const std::int64_t i0 = std::max<std::int64_t>(0, nd.c - reach);
      const std::int64_t i1 = std::min<std::int64_t>(std::int64_t(columns) - 1, nd.c + reach);
      for (std::int64_t j = j0; j <= j1; ++j) {
        for (std::int64_t i = i0; i <= i1; ++i) {
          const float dx = ox + static_cast<float>(i) * cell - points[k][0];
          const float dy = oy + static_cast<float>(j) * cell - points[k][1];
          const float q = (dx * dx + dy * dy) / r2;
          if (q < 1.0f) {
            const float w = 1.0f - q;
            out[std::uint64_t(j) * columns + std::uint64_t(i)] += w * w * w * norm;
          }
        }
      }
    }
  });
  return out;
}

// Density of one group on the part of the shared grid around its points. The window starts at a
// whole node of that grid, so its values can be combined with those of other groups index by
// index. Nothing is returned for an empty group, a non-finite lower corner or a window wholly off
// the grid.
std::optional<LocalField> shape_cells_job(const std::vector<Point>& points, const GroupGridContext& c) {
  if (points.empty() || c.columns == 0 || c.rows == 0) return std::nullopt;
  Box b;
  for (const auto& p : points) fold_point(b, p);
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y)) return std::nullopt;
  auto lo = [&](float v, float o) { return std::max<std::int64_t>(sat_i64(std::floor((v - o) / c.cell)) - c.reach, 0); };
  auto hi = [&](float v, float o, std::uint64_t n) {
    return std::min<std::int64_t>(std::int64_t(n) - 1, sat_i64(std::ceil((v - o) / c.cell)) + c.reach);
  };
  const std::int64_t c0 = lo(b.min_x, c.origin_x), r0 = lo(b.min_y, c.origin_y);
  const std::int64_t c1 = hi(b.max_x, c.origin_x, c.columns), r1 = hi(b.max_y, c.origin_y, c.rows);
  if (c1 < c0 || r1 < r0) return std::nullopt;
  LocalField f;
  f.first_column = std::uint64_t(c0);
  f.first_row = std::uint64_t(r0);
  f.width = std::uint64_t(c1 - c0 + 1);
  f.height = std::uint64_t(r1 - r0 + 1);
  f.values = density_field(points, c.origin_x + static_cast<float>(c0) * c.cell,
                           c.origin_y + static_cast<float>(r0) * c.cell, f.width, f.height, c.cell, c.radius, c.norm);
  return f;
}

// Combines row y of the local fields into the shared arrays, which must start from zero and from
// owner -1. A call writes to its own row alone, so rows can run in parallel. Values 0.3, 0.7 and
// 0.5 from groups 0, 1 and 2 leave sum 1.5, maximum 0.7, owner 1 and runner-up 0.5.
void chunk_fill_job(std::uint64_t y, CombinedGrids& g, std::uint64_t columns,
                    const std::vector<std::optional<LocalField>>& fields) {
  for (std::size_t gi = 0; gi < fields.size(); ++gi) {
    const auto& f = fields[gi];
    if (!f || y < f->first_row || y >= f->first_row + f->height) continue;
    for (std::uint64_t i = 0; i < f->width; ++i) {
      const float v = f->values[(y - f->first_row) * f->width + i];
      if (!(v > 0.0f)) continue;
      const std::uint64_t x = y * columns + f->first_column + i;
      // This checked access comes first; the other three arrays are then indexed unchecked, so
      // they must be at least as long as sum.
      g.sum.at(x) += v;
      // On a tie the earlier group stays owner and the equal value becomes runner-up.
      if (v > g.maximum[x]) {
        g.runner_up[x] = g.maximum[x];
        g.maximum[x] = v;
        g.owner[x] = static_cast<std::int32_t>(gi);
      } else if (v > g.runner_up[x]) {
        g.runner_up[x] = v;
      }
    }
  }
}

// ---- Contours ----

namespace {

// A piece of contour within one cell. Its ends are keys of grid edges rather than points, so that
// pieces are joined by comparing integers and not rounded coordinates.
struct Seg {
  std::uint64_t from, to;
};

// All edges, row after row, each row's edges in their order.
std::vector<Seg> joined_edges(std::vector<std::vector<Seg>> rows) {
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  std::vector<Seg> out;
  out.reserve(total);
  for (auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// H is the number of nodes. Keys below it name the edge from a node to its right neighbour, keys
// from H on the edge from a node to the one in the next row.
struct TraceContext {
  const std::vector<float>* f;
  std::uint64_t w;
  float level;
  std::uint64_t H;
};

// Marching squares over the cells between rows y and y + 1. Row y + 1 must exist, so the last
// valid y is the number of rows minus 2.
std::vector<Seg> row_iso_segments(std::uint64_t y, const TraceContext& c) {
  std::vector<Seg> out;
  const auto& f = *c.f;
  const std::uint64_t w = c.w, H = c.H;
  for (std::uint64_t x = 0; x + 1 < w; ++x) {
    const float v[4] = {f[y * w + x], f[y * w + x + 1], f[(y + 1) * w + x + 1], f[(y + 1) * w + x]};
    bool above[4];
    int count = 0;
    // A value equal to the level counts as below, and so does NaN.
    for (int k = 0; k < 4; ++k) count += (above[k] = c.level < v[k]);
    if (count == 0 || count == 4) continue;
    // Edge e joins corner e to corner e + 1, going round the cell. Two neighbouring cells work out
    // the same key for their common edge, which is what links their pieces.
    const std::uint64_t key[4] = {y * w + x, H + y * w + x + 1, (y + 1) * w + x, H + y * w + x};
    int rising[2], falling[2], nr = 0, nf = 0;
    bool is_falling[4] = {};
    for (int e = 0; e < 4; ++e) {
      // Walking round the cell, an edge is rising when it goes from below to above and falling the
      // other way. Pieces run from a rising edge to a falling one. The neighbour walks the common
      // edge in the opposite sense, so where one piece ends the next begins, and loops around high
      // ground get a negative shoelace sum.
      const bool a = above[e], b = above[(e + 1) % 4];
      if (!a && b) rising[nr++] = e;
      else if (a && !b) {
        falling[nf++] = e;
        is_falling[e] = true;
      }
    }
    if (nr == 1) {
      out.push_back({key[rising[0]], key[falling[0]]});
      continue;
    }
    // Two opposite corners are above, so the cell can be cut in two ways, and the mean of the
    // corners decides. If it is above the level, the high corners are joined and each piece cuts
    // off a low corner (step 3, one edge back); otherwise each piece cuts off a high corner.
    const float centre = (((v[0] + v[1]) + v[3]) + v[2]) * 0.25f;
    const int step = c.level < centre ? 3 : 1;
    for (int i = 0; i < nr; ++i) {
      const int r = rising[i];
      for (int m = 1; m <= 3; ++m) {
        const int e = (r + m * step) % 4;
        if (is_falling[e]) {
          out.push_back({key[r], key[e]});
          break;
        }
      }
    }
  }
  return out;
}

// Turns an edge key back into a point in node units, interpolating where the level is crossed. For
// level 0.5 and end values 0.25 and 1.25 the fraction is -0.25 / (-0.25 - 0.75) = 0.25. Working
// from the key gives one position for both cells that share the edge.
Point key_point(std::uint64_t k, const TraceContext& c) {
  const auto& f = *c.f;
  const std::uint64_t w = c.w;
  auto t_of = [&](float a, float b) {
    const float e0 = a - c.level, e1 = b - c.level;
    return e0 == e1 ? 0.5f : e0 / (e0 - e1);
  };
  if (k < c.H) {
    const std::uint64_t x = k % w, y = k / w;
    return {static_cast<float>(x) + t_of(f[y * w + x], f[y * w + x + 1]), static_cast<float>(y)};
  }
  const std::uint64_t kk = k - c.H, x = kk % w, y = kk / w;
  return {static_cast<float>(x), static_cast<float>(y) + t_of(f[y * w + x], f[(y + 1) * w + x])};
}

}  // namespace

// Level lines as rings in node units. A grid with fewer than two rows or columns, or with too few
// values, gives none. Lines that leave the grid are not closed along its border, so callers
// surround their data with nodes below the level.
Rings trace_contours(const std::vector<float>& values, std::uint64_t columns, std::uint64_t rows, float level) {
  if (columns < 2 || rows < 2 || values.size() / columns < rows) return {};
  const TraceContext c{&values, columns, level, columns * rows};
  std::vector<std::vector<Seg>> per_row(rows - 1);
  // Each row writes its own slot, and the slots are joined in row order, so the rings come out the
  // same however the rows were scheduled.
  sph::parallel_for(rows - 1, [&](std::size_t y) { per_row[y] = row_iso_segments(y, c); });
  std::vector<Seg> segs = joined_edges(std::move(per_row));
  // The walk below finds the next piece by binary search on from, hence the sorting. Pieces with
  // equal from are merged into one that keeps the last to.
  std::stable_sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.from < b.from; });
  std::vector<Seg> merged;
  for (std::size_t i = 0; i < segs.size();) {
    std::size_t j = i;
    while (j + 1 < segs.size() && segs[j + 1].from == segs[i].from) ++j;
    merged.push_back({segs[i].from, segs[j].to});
    i = j + 1;
  }
  std::vector<char> visited(merged.size(), 0);
  std::vector<std::uint64_t> ends;
  Rings out;
  for (std::size_t s = 0; s < merged.size(); ++s) {
    if (visited[s]) continue;
    Ring ring;
    std::size_t cur = s;
    for (;;) {
      // A closed loop ends here when it is back at its start, whose point is not added again. A
      // line running into a part walked earlier ends here as well.
      if (visited[cur]) break;
      visited[cur] = 1;
      ring.push_back(key_point(merged[cur].from, c));
      const std::uint64_t to = merged[cur].to;
      auto it = std::lower_bound(merged.begin(), merged.end(), to, [](const Seg& a, std::uint64_t k) { return a.from < k; });
      if (it != merged.end() && it->from == to) {
        cur = static_cast<std::size_t>(it - merged.begin());
        continue;
      }
      // No piece starts at this key, so the line has reached the end of the grid. The end point is
      // added once, even if several walks arrive there.
      if (std::find(ends.begin(), ends.end(), to) == ends.end()) {
        ring.push_back(key_point(to, c));
        ends.push_back(to);
      }
      break;
    }
    if (ring.size() >= 3) out.push_back(std::move(ring));
  }
  return out;
}

// Drops the rings that fail the area and shape test, then maps the others and simplifies them. The
// test applies scale, ox and oy itself, so it has to see the ring before it is mapped. The
// tolerance is in units of the incoming ring and is scaled along with it. Kept rings are packed to
// the front; kept does not pass the ring being read.
Rings filter_shape_rings(Rings rings, float scale, float ox, float oy, const OutlineSettings& s, float map_scale,
                         float map_ox, float map_oy, float tolerance) {
  std::size_t kept = 0;
  for (auto& r : rings) {
    if (!ring_is_compact_in_boxes(r, scale, ox, oy, s.min_area, s.hole_keep_area, s.hole_test_area, s.boxes)) continue;
    for (auto& p : r) p = {p[0] * map_scale + map_ox, p[1] * map_scale + map_oy};
    rings[kept++] = simplify_ring(r, tolerance * map_scale);
  }
  rings.resize(kept);
  return rings;
}

// Outline of one point set: density on a grid of its own, traced at half the density of a filled
// lattice. Cell size and kernel radius are multiples of the point spacing. Input without points,
// with a non-finite lower corner, or needing more than 2^26 nodes gives no rings.
Rings point_region_contours(const std::vector<Point>& points, float spacing, float cell_factor, float radius_factor,
                            const OutlineSettings& settings) {
  if (points.empty()) return {};
  const float cell = cell_factor * spacing, radius = radius_factor * spacing;
  Box b;
  for (const auto& p : points) fold_point(b, p);
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !(cell > 0.0f)) return {};
  // The border nodes lie further from the points than the kernel reaches, so their density is 0
  // and the contours close inside the grid.
  const float m = 2.0f * cell + radius;
  const float ox = b.min_x - m, oy = b.min_y - m;
  const std::uint64_t columns = sat_u64(std::ceil((b.max_x + m - ox) / cell)) + 1;
  const std::uint64_t rows = sat_u64(std::ceil((b.max_y + m - oy) / cell)) + 1;
  if (rows > (std::uint64_t{1} << 26) / std::max<std::uint64_t>(columns, 1)) return {};
  // The lattice sum is taken in units of the spacing, which is why it gets the factor and not the
  // radius.
  const float norm = 1.0f / hex_kernel_sum(radius_factor);
  auto f = density_field(points, ox, oy, columns, rows, cell, radius, norm);
  return filter_shape_rings(trace_contours(f, columns, rows, 0.5f), cell, ox, oy, settings, cell, ox, oy,
                            settings.simplify);
}

std::vector<std::uint64_t> non_empty_indices(const std::vector<std::vector<Point>>& lists, std::uint64_t a,
                                             std::uint64_t b) {
  // The range includes a and excludes b, and b may not exceed the number of lists. Indices come
  // out in ascending order.
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = a; i < b; ++i)
    if (!lists[i].empty()) out.push_back(i);
  return out;
}

// One set of rings per group, at the group's own index. The steps depend on each other: the local
// fields must be complete before the rows are combined, and the combined grids before a group is
// traced. Points without a group number are left out of the groups, and a number not below groups
// throws.
std::vector<Rings> group_region_contours(const std::vector<Point>& points, const std::vector<std::uint32_t>& group,
                                         std::size_t groups, float spacing, float cell_factor, float radius_factor,
                                         const OutlineSettings& settings) {
  std::vector<Rings> out(groups);
  std::vector<std::vector<Point>> buckets(groups);
  for (std::size_t k = 0; k < points.size() && k < group.size(); ++k) buckets.at(group[k]).push_back(points[k]);
  const std::vector<std::uint64_t> used = non_empty_indices(buckets, 0, groups);
  // A lone group has no rival, so it takes the simpler route on its own grid.
  if (used.size() < 2) {
    if (used.size() == 1)
      out[used[0]] = point_region_contours(buckets[used[0]], spacing, cell_factor, radius_factor, settings);
    return out;
  }
  const float cell = cell_factor * spacing, radius = radius_factor * spacing;
  Box b;
  for (const auto& p : points) fold_point(b, p);
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !(cell > 0.0f)) return out;
  const float m = 2.0f * cell + radius;
  GroupGridContext c;
  c.origin_x = b.min_x - m;
  c.origin_y = b.min_y - m;
  c.cell = cell;
  c.columns = sat_u64(std::ceil((b.max_x + m - c.origin_x) / cell)) + 1;
  c.rows = sat_u64(std::ceil((b.max_y + m - c.origin_y) / cell)) + 1;
  if (c.rows > (std::uint64_t{1} << 26) / std::max<std::uint64_t>(c.columns, 1)) return out;
  c.radius = radius;
  c.norm = 1.0f / hex_kernel_sum(radius_factor);
  const float reach = std::ceil(radius / cell);
  // The two extra cells put the edge of a group's window beyond its kernels. A NaN reach counts as
  // zero before the margin is added.
  c.reach = (reach != reach) ? 2 : sat_i64(reach) + 2;
  std::vector<std::optional<LocalField>> fields(groups);
  sph::parallel_for(groups, [&](std::size_t g) { fields[g] = shape_cells_job(buckets[g], c); });
  CombinedGrids grids;
  const std::uint64_t cells = c.columns * c.rows;
  grids.sum.assign(cells, 0.0f);
  grids.maximum.assign(cells, 0.0f);
  grids.runner_up.assign(cells, 0.0f);
  // Where no group has density the owner stays -1, and the maximum of 0 then serves as the rival's
  // value below.
  grids.owner.assign(cells, -1);
  sph::parallel_for(c.rows, [&](std::size_t y) { chunk_fill_job(y, grids, c.columns, fields); });
  sph::parallel_for(groups, [&](std::size_t g) {
    const auto& f = fields[g];
    if (!f) return;
    // A frame one node wide at -1, below the traced level of 0, closes the contour even where the
    // window was cut off by the shared grid.
    const std::uint64_t W = f->width + 2, Hh = f->height + 2;
    std::vector<float> work(W * Hh, -1.0f);
    for (std::uint64_t j = 0; j < f->height; ++j) {
      for (std::uint64_t i = 0; i < f->width; ++i) {
        const std::uint64_t gi = (f->first_row + j) * c.columns + f->first_column + i;
        // The strongest rival at this node: the runner-up if this group has the maximum, otherwise
        // the maximum itself.
        const float other = grids.owner[gi] == static_cast<std::int32_t>(g) ? grids.runner_up[gi] : grids.maximum[gi];
        const float own = f->values[j * f->width + i];
        // A node is inside when the total density exceeds 0.5 and the group trails its strongest
        // rival by less than 0.45, so neighbours overlap in a strip. With own 0.4, rival 0.6 and
        // sum 1.0 the value is min(0.5, 0.25), inside; with own 0.2 and rival 0.8 it is -0.15,
        // outside.
        work[(j + 1) * W + i + 1] = std::min(grids.sum[gi] - 0.5f, own - other + 0.45f);
      }
    }
    // Node 0 of the framed grid lies one cell before the window's first node, hence the shift by
    // one.
    const float ox = c.origin_x + (static_cast<float>(f->first_column) - 1.0f) * cell;
    const float oy = c.origin_y + (static_cast<float>(f->first_row) - 1.0f) * cell;
    out[g] = filter_shape_rings(trace_contours(work, W, Hh, 0.0f), cell, ox, oy, settings, cell, ox, oy,
                                settings.simplify);
  });
  return out;
}

// ---- Ring clean-up ----

std::vector<Point> smooth_ring_job(const Ring& p, const std::vector<float>& w, std::size_t u, float W) {
  // Weighted mean of neighbours around the closed ring. w[u] belongs to the point itself and W
  // must be the sum of the weights. Adding n before taking off u % n keeps the unsigned index from
  // going below zero.
  const std::size_t n = p.size();
  std::vector<Point> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    float x = 0.0f, y = 0.0f;
    for (std::size_t k = 0; k < w.size(); ++k) {
      const Point& q = p[(i + n - (u % n) + k) % n];
      x += w[k] * q[0];
      y += w[k] * q[1];
    }
    out[i] = {x / W, y / W};
  }
  return out;
}

// Moves each point by d along the normal (-ty, tx) of the line through its two neighbours. For a
// ring around material, with negative shoelace sum, a positive d moves outwards; a hole gets
// smaller. New positions come from the old ring, so the order of the points does not matter.
std::vector<Point> displace_ring_job(const Ring& p, float d) {
  const std::size_t n = p.size();
  std::vector<Point> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = p[(i + n - 1) % n];
    const Point& b = p[(i + 1) % n];
    const float tx = b[0] - a[0], ty = b[1] - a[1];
    const float len = std::hypot(tx, ty);
    // Both neighbours coincide, so there is no direction and the point stays.
    if (len < 1e-12f) out[i] = p[i];
    else out[i] = {p[i][0] - d * ty / len, p[i][1] + d * tx / len};
  }
  return out;
}

// Spaces the points evenly along the ring, smooths them with a Gaussian, and offsets the result to
// win back the area lost, plus b. Rings of up to two points, or not longer than three spacings,
// are returned as they came.
Ring resample_ring(const Ring& ring, float s, float smoothing, float b) {
  const std::size_t n = ring.size();
  if (n == 0) return {};
  const float P = perimeter(ring);
  if (!(n > 2 && s > 0.0f && P > 3.0f * s)) return ring;
  // The spacing is adjusted so that a whole number of steps fits: a perimeter of 100 with s = 3
  // gives 33 points, about 3.03 apart.
  std::uint64_t count = std::max<std::uint64_t>(sat_u64(std::round(P / s)), 8);
  if (count > 4'000'000) count = 4'000'000;  // a ring this fine is never drawn
  const float step = P / static_cast<float>(count);
  Ring rs(count);
  std::size_t k = 0;
  float m = 0.0f;
  auto edge_len = [&](std::size_t e) {
    const Point& a = ring[e % n];
    const Point& c = ring[(e + 1) % n];
    return std::hypot(c[0] - a[0], c[1] - a[1]);
  };
  for (std::uint64_t j = 0; j < count; ++j) {
    const float target = step * static_cast<float>(j);
    // m is the length walked up to the start of edge k. The targets grow, so k moves forwards
    // only; the bound on k ends the walk if rounding leaves the last target just beyond the summed
    // length.
    while (m + edge_len(k) < target && k + 1 < 2 * n) {
      m += edge_len(k);
      ++k;
    }
    const Point& a = ring[k % n];
    const Point& c = ring[(k + 1) % n];
    const float len = edge_len(k);
    const float t = len <= 1e-12f ? 0.0f : std::clamp((target - m) / len, 0.0f, 1.0f);
    rs[j] = {a[0] + (c[0] - a[0]) * t, a[1] + (c[1] - a[1]) * t};
  }
  // From here sigma is counted in points. The floor, which also catches NaN, makes the weights of
  // the neighbours vanish, so the ring passes through unsmoothed.
  float sigma = smoothing / step;
  if (!(sigma >= 0.001f)) sigma = 0.001f;
  // The kernel is cut at three sigma and kept to at most count weights, so that no point enters
  // one mean twice.
  const std::uint64_t u = std::min<std::uint64_t>(sat_u64(std::ceil(3.0f * sigma)), (count - 1) / 2);
  std::vector<float> w(2 * u + 1);
  float W = 0.0f;
  for (std::uint64_t i = 0; i <= 2 * u; ++i) {
    const float d = static_cast<float>(i) - static_cast<float>(u);
    w[i] = std::exp(-(d * d) / (2.0f * sigma * sigma));
    W += w[i];
  }
  Ring sm = smooth_ring_job(rs, w, u, W);
  const float P2 = perimeter(sm);
  if (P2 <= 1e-9f) return sm;
  // Difference in area divided by perimeter is the even offset that makes it good. If an outer
  // ring goes from -100 to -90, the difference is +10 and the points move outwards; for a hole
  // both signs turn, and it grows back too.
  const float d = b + (0.5f * shoelace(sm) - 0.5f * shoelace(rs)) / P2;
  return displace_ring_job(sm, d);
}

namespace {

// Distance to the endless line through a and b, not to the piece between them. When a and b
// coincide, as for a span that goes once round the ring, it is the distance to that point.
float chord_distance(const Point& p, const Point& a, const Point& b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float len = std::hypot(dx, dy);
  if (len > 1e-12f) return std::abs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / len;
  return std::hypot(p[0] - a[0], p[1] - a[1]);
}

// Marks, between i and j (indices mod n, j > i as walked), the points the stack method keeps.
void split_between(const Ring& r, std::size_t i0, std::size_t j0, float tol, std::vector<char>& keep) {
  // Works through spans on a stack of its own instead of recursing, so a long ring cannot exhaust
  // the call stack. Ends are not marked here; the caller does that. For (0,0), (5,1), (10,0) the
  // middle point is 1 from the chord, so it is kept at tolerance 0.5 and dropped at 2.
  const std::size_t n = r.size();
  std::vector<std::array<std::size_t, 2>> stack{{i0, j0}};
  while (!stack.empty()) {
    auto [i, j] = stack.back();
    if (j <= i + 1) {
      stack.pop_back();
      continue;
    }
    const Point& a = r[i % n];
    const Point& b = r[j % n];
    std::size_t best = i + 1;
    float bd = -1.0f;
    for (std::size_t k = i + 1; k < j; ++k) {
      const float d = chord_distance(r[k % n], a, b);
      if (d > bd) {
        bd = d;
        best = k;
      }
    }
    if (bd > tol && best % n != 0) {
      keep[best % n] = 1;
      // The near half replaces the current span and the far half goes on top, so the far one is
      // worked on first.
      stack.back() = {i, best};
      stack.push_back({best, j});
    } else {
      stack.pop_back();
    }
  }
}

}  // namespace

// Thins a closed ring to the points that stray more than e from the chords. Rings of up to 7
// points and tolerances of zero or less return the ring unchanged.
Ring simplify_ring(const Ring& r, float e) {
  const std::size_t n = r.size();
  if (!(n > 7 && !(e <= 0.0f))) return r;
  // A closed ring has no natural ends, so point 0 and the point farthest from it serve as fixed
  // ones. They split the ring into the spans 0 to h and h to n, where index n stands for point 0
  // again.
  std::size_t h = 0;
  float hd = -1.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const float dx = r[k][0] - r[0][0], dy = r[k][1] - r[0][1];
    const float d = dx * dx + dy * dy;
    if (d > hd) {
      hd = d;
      h = k;
    }
  }
  std::vector<char> keep(n, 0);
  keep[0] = 1;
  keep[h] = 1;
  // The stack method takes the later pair first.
  split_between(r, h, n, e, keep);
  split_between(r, 0, h, e, keep);
  return kept_points(r, std::move(keep));
}

Ring kept_points(const Ring& points, std::vector<char> keep) {
  Ring out;
  const std::size_t n = std::min(points.size(), keep.size());
  for (std::size_t k = 0; k < n; ++k)
    if (keep[k] != 0) out.push_back(points[k]);
  return out;
}

std::vector<std::size_t> flag_run_ends(const std::vector<std::uint8_t>& flags, std::size_t n, std::size_t a,
                                       std::size_t b) {
  // Finds the flagged points at either end of a run, with neighbours taken round the ring of n.
  // Flags 0, 1, 1, 1, 0 give 1 and 3; a run of one point gives its index once. Neither a ring
  // without flags nor one with 1 throughout has any ends.
  std::vector<std::size_t> out;
  for (std::size_t i = a; i < b; ++i) {
    if (flags.at(i) == 0) continue;
    if (flags.at((i + n - 1) % n) == 0 || flags.at((i + 1) % n) != 1) out.push_back(i);
  }
  return out;
}

// Simplifies a ring with flags so that flagged stretches keep their form to within 0.0001 while
// the rest uses e. The ends of the flagged runs are fixed points, and each span between two of
// them is simplified by itself.
FlaggedRing simplify_flagged_ring(const Ring& r, const std::vector<std::uint8_t>& flags, float e) {
  const std::size_t n = std::min(r.size(), flags.size());
  FlaggedRing out;
  const auto anchors = n ? flag_run_ends(flags, n, 0, n) : std::vector<std::size_t>{};
  // Without run ends the ring is uniform, flagged throughout or not at all, so one tolerance and
  // one flag value serve for the whole result.
  if (anchors.empty()) {
    const bool all = n > 0 && std::all_of(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(n),
                                          [](std::uint8_t f) { return f != 0; });
    out.points = simplify_ring(r, all ? 0.0001f : e);
    out.flags.assign(out.points.size(), all ? 1 : 0);
    return out;
  }
  std::vector<char> keep(n, 0);
  for (auto a : anchors) keep[a] = 1;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const std::size_t i = anchors[k];
    // A single end means a single flagged point, and its span goes once round the ring back to
    // itself. Otherwise the last span runs over the ring's end and gets n added. With 6 points and
    // ends 1 and 3, the spans are 1 to 3 and 3 to 7.
    std::size_t j = anchors.size() == 1 ? i + n : anchors[(k + 1) % anchors.size()];
    if (j <= i) j += n;
    float tol = 0.0001f;
    if (anchors.size() == 1) tol = e;
    else
      for (std::size_t m = i + 1; m < j; ++m)
        if (flags[m % n] == 0) {
          tol = e;
          break;
        }
    std::vector<char> local(n, 0);
    split_between(r, i, j, tol, local);
    for (std::size_t m = 0; m < n; ++m)
      if (local[m]) keep[m] = 1;
  }
  flagged_entries_job(0, n, keep, r, flags, out.points, out.flags);
  return out;
}

void flagged_entries_job(std::size_t a, std::size_t b, const std::vector<char>& keep, const Ring& points,
                         const std::vector<std::uint8_t>& markers, Ring& kept_points, std::vector<std::uint8_t>& kept_markers) {
  // Points and markers are appended in step, so the two outputs stay parallel. They are added to
  // whatever the outputs already hold.
  for (std::size_t m = a; m < b; ++m) {
    if (keep.at(m) != 1) continue;
    kept_points.push_back(points.at(m));
    kept_markers.push_back(markers.at(m));
  }
}

std::vector<SnapRecord> ring_point_neighbours_job(const Ring& ring, std::size_t first, std::size_t count,
                                                  const SegmentGrid& grid, float r,
                                                  const std::function<bool(Point)>& blocked) {
  // Looks up the snap target for count ring points from first on, wrapping at the end; out[j]
  // belongs to ring point first + j. A point that finds nothing, or is not in contact, keeps an
  // unset record.
  const std::size_t m = ring.size();
  std::vector<SnapRecord> out(count);
  for (std::size_t j = 0; j < count; ++j) {
    const Point& p = ring.at((first + j) % m);
    const Point& a = ring[(first + j + m - 1) % m];
    const Point& b = ring[(first + j + 1) % m];
    const Point t{b[0] - a[0], b[1] - a[1]};
    const auto hit = grid_neighbours_iter(grid, p, r);
    if (!hit.found || hit.distance > r) continue;
    bool contact = blocked(p);
    if (!contact) {
      const float tl = std::max(std::hypot(t[0], t[1]), 1e-12f);
      // The normal points to the left of the walking direction, which is outwards for a ring
      // around material. The lower bound on the length above keeps coinciding neighbours from
      // dividing by zero.
      const Point nrm{-t[1] / tl, t[0] / tl};
      const Point e = hit.closest;
      // A free point still counts as in contact if the outline lies ahead of it, or hardly behind,
      // and there is something blocked just past the outline. With r = 10, the target may be just
      // under 0.5 behind, and the spot tested is 2.5 beyond it.
      contact = (e[0] - p[0]) * nrm[0] + (e[1] - p[1]) * nrm[1] > -0.05f * r &&
                blocked({e[0] + 0.25f * r * nrm[0], e[1] + 0.25f * r * nrm[1]});
    }
    if (contact) out[j] = {true, hit.polyline, hit.segment, hit.closest, hit.distance};
  }
  return out;
}

// Moves stretches of the ring onto the polylines near them and flags the moved points. Single
// stray hits are filtered out by run length and by how many targets are settled. Corners of the
// polyline between two moved points are added, so the snapped ring follows its bends instead of
// cutting them.
FlaggedRing snap_ring_to_outlines(const Ring& ring, const SegmentGrid& grid, float reach, std::size_t min_run,
                                  const std::function<std::vector<SnapRecord>(float)>& query,
                                  const std::function<bool(Point)>& settled) {
  const std::size_t n = ring.size();
  FlaggedRing out;
  if (n <= 2 || grid.polylines.empty()) {
    out.points = ring;
    out.flags.assign(n, 0);
    return out;
  }
  float r = std::min(reach, grid.cell);
  if (r != r) r = reach;
  const std::vector<SnapRecord> rec = query(r);
  // Records are matched to ring points by index from here on, so a different count cannot be used.
  if (rec.size() != n) throw std::logic_error("one snap record per ring point");
  std::vector<std::uint8_t> mark(n, 0);
  // Starting the walk at a point without a target keeps a run that passes the ring's end in one
  // piece.
  const auto first_free = std::find_if(rec.begin(), rec.end(), [](const SnapRecord& s) { return !s.snapped; });
  // Every point has a target, so there is no gap to start from; the ring is judged as one run and
  // needs at least half its targets settled.
  if (first_free == rec.end()) {
    std::size_t good = 0;
    for (const auto& s : rec) good += settled(s.e);
    if (2 * good >= n) std::fill(mark.begin(), mark.end(), 1);
  } else {
    const std::size_t s0 = static_cast<std::size_t>(first_free - rec.begin());
    for (std::size_t k = 0; k < n;) {
      if (!rec[(s0 + k) % n].snapped) {
        ++k;
        continue;
      }
      std::size_t L = 0, G = 0;
      while (k + L < n && rec[(s0 + k + L) % n].snapped) {
        G += settled(rec[(s0 + k + L) % n].e);
        ++L;
      }
      // The second condition says L <= 2 * G, at least half of the run settled: a run of 5 needs
      // 3, and a run of 4 needs 2.
      if (L >= min_run && L - 1 < 2 * G)
        for (std::size_t m = 0; m < L; ++m) mark[(s0 + k + m) % n] = 1;
      k += L;
    }
  }
  auto len = [](Point a, Point b) { return std::hypot(b[0] - a[0], b[1] - a[1]); };
  for (std::size_t i = 0; i < n; ++i) {
    if (!(rec[i].snapped && mark[i])) {
      out.points.push_back(ring[i]);
      out.flags.push_back(0);
      continue;
    }
    out.points.push_back(rec[i].e);
    out.flags.push_back(1);
    const std::size_t j = (i + 1) % n;
    // Both points lie on the same polyline but on different segments, so there is at least one
    // vertex between them to consider.
    if (!(rec[j].snapped && mark[j] && rec[j].polyline == rec[i].polyline && rec[j].segment != rec[i].segment)) continue;
    const auto& pl = grid.polylines.at(rec[i].polyline);
    const std::size_t Z = pl.points.size(), Ui = rec[i].segment, Uj = rec[j].segment;
    std::vector<std::uint64_t> A, B;
    if (pl.closed) {
      // Segment k runs from vertex k to k + 1, so forwards the vertices after Ui up to Uj are
      // passed, and backwards those from Ui down to Uj + 1. On a closed line of 6 points with Ui =
      // 4 and Uj = 1, A is 5, 0, 1 and B is 4, 3, 2; with equal counts A is taken.
      A = wrapped_indices(1, (Uj + Z - Ui) % Z, Ui, Z);
      B = reversed_wrapped_indices(0, (Ui + Z - Uj) % Z, Ui, Z);
    } else {
      if (Ui < Uj)
        for (std::size_t k = Ui + 1; k <= Uj; ++k) A.push_back(k);
      if (Uj < Ui)
        for (std::size_t k = Ui; k > Uj; --k) B.push_back(k);
    }
    const auto& chosen = (B.empty() || A.size() <= B.size()) ? A : B;
    float p = 0;
    Point last = rec[i].e;
    for (auto q : chosen) {
      p += len(last, pl.points.at(q));
      last = pl.points[q];
    }
    const float t = len(last, rec[j].e);
    const float d = len(rec[i].e, rec[j].e);
    // The way along the vertices must not be much longer than the direct step: with r = 2 and the
    // targets 4 apart, up to 16 is accepted. Beyond that, or with more than 64 vertices, the two
    // points are joined directly.
    if (chosen.size() <= 64 && 2 * r + 3 * d >= p + t)
      for (auto q : chosen) {
        out.points.push_back(pl.points[q]);
        out.flags.push_back(1);
      }
  }
  return out;
}

std::vector<std::array<std::uint32_t, 2>> flagged_spans(const std::vector<std::uint8_t>& flags) {
  // Runs of flagged points as pairs of first and last index, both included. A run over the ring's
  // end has first greater than last: flags 1, 0, 0, 1 give the pair 3, 0.
  const std::size_t n = flags.size();
  std::vector<std::array<std::uint32_t, 2>> out;
  if (std::find(flags.begin(), flags.end(), 1) == flags.end()) return out;
  auto z = std::find(flags.begin(), flags.end(), 0);
  if (z == flags.end()) return {{0, static_cast<std::uint32_t>(n - 1)}};
  const std::size_t start = static_cast<std::size_t>(z - flags.begin());
  bool in_run = false;
  std::size_t first = 0;
  // Starting at an unflagged point keeps runs whole, and the extra round at k = n counts as
  // unflagged, so a run that lasts to the end is closed too.
  for (std::size_t k = 0; k <= n; ++k) {
    const std::size_t i = (start + k) % n;
    const bool one = k < n && flags[i] == 1;
    if (one && !in_run) {
      in_run = true;
      first = i;
    }
    if (!one && in_run) {
      out.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>((i + n - 1) % n)});
      in_run = false;
    }
  }
  return out;
}

bool ring_is_compact_in_boxes(const Ring& ring, float c, float ox, float oy, float min_area, float hole_keep,
                              float hole_test, const std::vector<std::array<float, 4>>& boxes) {
  // Decides whether a ring is worth keeping, with areas scaled by c. A ring around material needs
  // min_area alone. A hole stays if it reaches hole_keep; a smaller one must reach hole_test, have
  // its centre in one of the boxes and be compact enough.
  const float S = shoelace(ring);
  const float area = std::abs(S) / 2.0f * c * c;
  if (S < 0.0f) return area >= min_area;
  if (area >= hole_keep) return true;
  if (boxes.empty() || area < hole_test) return false;
  // The centre is the plain mean of the points, not the centroid of the area, and is mapped by c,
  // ox and oy because the boxes are in mapped units.
  float mx = 0.0f, my = 0.0f;
  for (const auto& p : ring) {
    mx += p[0];
    my += p[1];
  }
  const float k = ring.empty() ? 0.0f : 1.0f / static_cast<float>(ring.size());
  const float px = ox + mx * k * c, py = oy + my * k * c;
  const float P = perimeter(ring);
  for (const auto& b : boxes) {
    // The first box holding the centre settles the answer. The measure is 4 * pi * area /
    // perimeter^2, which is independent of scale: 1 for a circle, about 0.79 for a square and
    // about 0.14 for a strip of 1 by 20, which falls below 0.25.
    if (px >= b[0] && px <= b[2] && py >= b[1] && py <= b[3])
      return 2.0f * 3.14159265f * std::abs(S) / std::max(P * P, 1e-9f) >= 0.25f;
  }
  return false;
}

std::vector<std::uint64_t> wrapped_indices(std::uint64_t a, std::uint64_t b, std::uint64_t q, std::uint64_t n) {
  // Both a and b are included. The loop leaves from within, so that b may be the largest value
  // without the counter wrapping round and running on.
  std::vector<std::uint64_t> out;
  if (b < a) return out;
  out.reserve(b - a + 1);
  for (std::uint64_t i = a;; ++i) {
    out.push_back((i + q) % n);
    if (i == b) break;
  }
  return out;
}

std::vector<std::uint64_t> reversed_wrapped_indices(std::uint64_t a, std::uint64_t b, std::uint64_t q, std::uint64_t n) {
  // Unlike wrapped_indices, this leaves b out. The offset i may not exceed q + n, or the unsigned
  // difference would wrap.
  std::vector<std::uint64_t> out;
  if (b <= a) return out;
  out.reserve(b - a);
  for (std::uint64_t i = a; i < b; ++i) out.push_back((q + n - i) % n);
  return out;
}

// Runs of 2 or more marked points, walked once from the first unmarked point.
std::vector<std::array<std::uint32_t, 2>> mark_runs(const std::vector<std::uint8_t>& marks) {
  // Pairs hold the first and last index, both included, and may pass the ring's end: marks 1, 0,
  // 1, 1 give the pair 2, 0. A fully marked ring gives one run from 0 to n - 1. Values other than
  // 1 count as unmarked.
  const std::size_t n = marks.size();
  std::vector<std::array<std::uint32_t, 2>> out;
  if (std::find(marks.begin(), marks.end(), 1) == marks.end()) return out;
  auto z = std::find_if(marks.begin(), marks.end(), [](std::uint8_t b) { return b != 1; });
  if (z == marks.end()) return {{0, static_cast<std::uint32_t>(n - 1)}};
  const std::size_t s0 = static_cast<std::size_t>(z - marks.begin());
  for (std::size_t k = 0; k < n;) {
    const std::size_t i = (s0 + k) % n;
    if (marks[i] != 1) {
      ++k;
      continue;
    }
    std::size_t L = 0;
    while (k + L < n && marks[(s0 + k + L) % n] == 1) ++L;
    // A lone marked point spans no edge and is left out, but k still moves past it.
    if (L >= 2) out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>((i + L - 1) % n)});
    k += L;
  }
  return out;
}

}  // namespace ostrel_physics::field
