/*
 * Finds the centre-line mirrors a picture obeys and later pulls its edges back onto them.
 * Detection first compares pixel colours, then looks for a mirrored partner for every edge, and
 * keeps a mirror only if both succeed. The resulting tables are indexed by edge, so the map's edge
 * order must stay the same between detection and the later queries or enforcement.
 */
#include "tracer/scrivet-trace/symmetry/symmetry.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_trace::symmetry {
namespace {

using Key = std::pair<std::int64_t, std::int64_t>;

std::int64_t key_of(double v) {
  const double r = std::round(2 * v);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}
Key key(const planar::Point& p) { return {key_of(p.x), key_of(p.y)}; }

// Reflects one coordinate about span / 2: with span 4, x = 1 goes to 3 and x = 2 stays. Applying
// it twice returns the point, up to rounding.
planar::Point mirror(const Mirror& m, const planar::Point& p) {
  const double s = static_cast<double>(m.span);
  return m.axis == MirrorAxis::FlipX ? planar::Point{s - p.x, p.y} : planar::Point{p.x, s - p.y};
}

void timing_line(bool on, const std::string& s) {
  if (on) std::fwrite(s.data(), 1, s.size(), stderr);
}

// Gives each edge the first edge, in index order, whose points equal its mirrored points; that may
// be the edge itself. One edge without a partner, or with no points, rejects the whole mirror.
std::optional<std::vector<std::optional<EdgePair>>> pair_edges(const planar::PlanarMap& map, const Mirror& mir) {
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_count;
  for (std::size_t i = 0; i < map.edges.size(); ++i) by_count[map.edges[i].points.size()].push_back(i);
  std::vector<std::optional<EdgePair>> table(map.edges.size());
  for (std::size_t i = 0; i < map.edges.size(); ++i) {
    const auto& ei = map.edges[i];
    const std::size_t n = ei.points.size();
    if (n == 0) return std::nullopt;
    std::vector<Key> m(n);
    for (std::size_t l = 0; l < n; ++l) m[l] = key(mirror(mir, ei.points[l]));
    for (std::size_t c : by_count[n]) {
      const auto& ec = map.edges[c];
      if (ec.closed != ei.closed) continue;
      std::vector<Key> q(n);
      for (std::size_t l = 0; l < n; ++l) q[l] = key(ec.points[l]);
      std::vector<std::size_t> offsets;
      if (ei.closed) {
        // A closed edge may start anywhere on its ring, so each point equal to the mirrored first
        // point is a possible start. An open edge can only start at one of its ends.
        for (std::size_t k = 0; k < n; ++k)
          if (q[k] == m[0]) offsets.push_back(k);
      } else {
        if (q[0] == m[0]) offsets.push_back(0);
        // With a single point both ends are the same, and the first test has already covered it.
        if (n - 1 != 0 && q[n - 1] == m[0]) offsets.push_back(n - 1);
      }
      for (std::size_t U : offsets) {
        bool ok = false, rev = false;
        if (ei.closed || U == 0) {
          ok = true;
          for (std::size_t l = 0; l < n && ok; ++l) ok = q[(U + l) % n] == m[l];
        }
        if (!ok && (ei.closed || U == n - 1)) {
          ok = true;
          rev = true;
          // Walks the partner backwards from U, wrapping below zero: with n = 4 and U = 1 it
          // visits 1, 0, 3, 2. Adding n first keeps the unsigned index from underflowing.
          for (std::size_t l = 0; l < n && ok; ++l) ok = q[(U + n - (l % n)) % n] == m[l];
        }
        if (ok) {
          table[i] = EdgePair{c, U, rev};
          break;
        }
      }
      if (table[i]) break;
    }
    if (!table[i]) return std::nullopt;
  }
  return table;
}

}  // namespace

std::vector<Mirror> mirrors_of(std::span<const std::uint16_t> labels, std::span<const std::uint64_t> region_ink,
                               std::size_t W, std::size_t H) {
  std::vector<Mirror> cands;
  if (W == 0 || H == 0 || labels.size() < W * H) return cands;
  // A pixel with no colour matches only another with none.
  constexpr std::uint64_t kNoColour = std::numeric_limits<std::uint64_t>::max();
  // Compares inks rather than labels, so two separate regions of the same ink can mirror each
  // other.
  auto colour = [&](std::size_t x, std::size_t y) {
    const std::uint16_t l = labels[y * W + x];
    return l < region_ink.size() ? region_ink[l] : kNoColour;
  };
  bool fx = true, fy = true;
  for (std::size_t y = 0; y < H && fx; ++y)
    for (std::size_t x = 0; x < W && fx; ++x) fx = colour(x, y) == colour(W - 1 - x, y);
  for (std::size_t y = 0; y < H && fy; ++y)
    for (std::size_t x = 0; x < W && fy; ++x) fy = colour(x, y) == colour(x, H - 1 - y);
  if (fx) cands.push_back({MirrorAxis::FlipX, W - 1});
  if (fy) cands.push_back({MirrorAxis::FlipY, H - 1});
  return cands;
}

MirrorSet detect_mirrors(const planar::PlanarMap& map, std::span<const std::uint16_t> labels,
                         std::span<const std::uint64_t> region_ink) {
  MirrorSet out;
  const std::size_t W = map.width, H = map.height;
  if (W == 0 || H == 0 || labels.size() < W * H) return out;
  const bool timing = scrivet_core::env_flag("SCRIVET_TIMING");
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<Mirror> cands = mirrors_of(labels, region_ink, W, H);
  timing_line(timing, "  [t] symmetry: mirrors_of " + tl::num::fixed(scrivet_core::elapsed_ms(t0), 1) + " ms (" +
                          std::to_string(cands.size()) + " candidates hold)\n");
  for (const Mirror& m : cands) {
    const auto t1 = std::chrono::steady_clock::now();
    auto table = pair_edges(map, m);
    timing_line(timing, "  [t] symmetry: pair_edges " + tl::num::fixed(scrivet_core::elapsed_ms(t1), 1) + " ms (" +
                            std::to_string(map.edges.size()) + " edges)\n");
    // Both lists grow together, so a mirror and its table share one index.
    if (table) {
      out.mirrors.push_back(m);
      out.pairings.push_back(std::move(*table));
    }
  }
  return out;
}

// The mirrors that map this edge onto itself. An edge index outside a table throws.
std::vector<Mirror> self_mirrors(const MirrorSet& set, std::uint64_t edge) {
  std::vector<Mirror> out;
  for (std::size_t m = 0; m < set.mirrors.size(); ++m) {
    const auto& e = set.pairings.at(m).at(edge);
    if (e && e->partner == edge) out.push_back(set.mirrors[m]);
  }
  return out;
}

std::optional<MirrorSource> mirror_source(const MirrorSet& set, std::uint64_t edge) {
  for (std::size_t m = 0; m < set.mirrors.size(); ++m) {
    const auto& e = set.pairings.at(m).at(edge);
    // Only a lower-numbered partner counts as a source, so two edges never name each other, and an
    // edge that is its own partner has none under that mirror. The first such mirror wins.
    if (e && e->partner < edge) return MirrorSource{set.mirrors[m], e->partner, e->offset, e->reversed};
  }
  return std::nullopt;
}

// Moves each paired point halfway towards the mirror image of its partner point. With span 10, x =
// 2 and a partner at 8.4 become 1.8 and 8.2, which again sum to 10. The result counts moves per
// mirror, so one point can count twice.
std::uint64_t enforce_mirrors(planar::PlanarMap& map, const MirrorSet& set) {
  std::uint64_t moved = 0;
  for (std::size_t k = 0; k < set.mirrors.size(); ++k) {
    const Mirror& mir = set.mirrors[k];
    const auto& table = set.pairings[k];
    // Partners are read from a copy taken before this mirror's moves; otherwise the second edge of
    // a pair would average against an already moved first. The next mirror starts from this one's
    // result.
    std::vector<std::vector<planar::Point>> snap;
    snap.reserve(map.edges.size());
    for (const auto& e : map.edges) snap.push_back(e.points);
    for (std::size_t i = 0; i < map.edges.size() && i < table.size(); ++i) {
      if (!table[i]) continue;
      const auto& P = snap.at(table[i]->partner);
      auto& pts = map.edges[i].points;
      const std::size_t n = pts.size();
      // The offset only makes sense while both edges have equally many points, so a pair that no
      // longer does is left alone.
      if (P.size() != n) continue;
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t off = table[i]->offset % n;
        // Must follow the same walk as the match in pair_edges, or points would be averaged with
        // the wrong partners.
        const std::size_t idx = table[i]->reversed ? (off + n - j % n) % n : (off + j) % n;
        const planar::Point q = mirror(mir, P[idx]);
        const planar::Point nw{(pts[j].x + q.x) / 2, (pts[j].y + q.y) / 2};
        if (std::hypot(pts[j].x - nw.x, pts[j].y - nw.y) > 1e-12) ++moved;
        pts[j] = nw;
      }
    }
  }
  return moved;
}

}  // namespace scrivet_trace::symmetry
