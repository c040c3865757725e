/*
 * Decides which faces the document leaves out, which faces get extra holes cut for others, and
 * what opacity each face keeps. region_visibility builds one result in three steps: the background
 * and the islands of its colour, then clear and translucent faces, then the pruning of the hole
 * lists. The order matters, because the second step skips what the first has dropped and the third
 * prunes lists that both may have filled. Parent links propose which face encloses which, and
 * lies_inside confirms it on the geometry before a hole is cut.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "tracer/scrivet-cli/emit.hpp"

namespace scrivet_cli::emit {
namespace {

// The flat fill colour, else the palette colour of the label, else nothing.
std::optional<Rgb> visibility_colour(const EmitInput& in, std::size_t f) {
  if (f < in.fills.size() && in.fills[f].flat) return in.fills[f].colour;
  if (f < in.labels.size() && in.labels[f] < in.palette.size()) return in.palette[in.labels[f]];
  return std::nullopt;
}

// The comparison is negated so that a channel that is not a number counts as a mismatch.
bool matches(const Rgb& a, const Rgb& b) {
  for (int k = 0; k < 3; ++k)
    if (!(std::abs(a[k] - b[k]) < 0.02f)) return false;
  return true;
}

}  // namespace

// The canvas runs from -0.5 to W - 0.5, so one 100 wide ends at 99.5. A single outer ring known as
// a rectangle is judged by its four sides, within 0.25; if that fails, the polygon test below
// still gets its turn.
bool covers_canvas(const EmitInput& in, const rings::FaceNesting& nest, std::size_t f) {
  const double W = in.width, H = in.height;
  const auto& outer = nest.outer[f];
  if (outer.size() == 1) {
    if (const Primitive* p = lone_primitive(in.region_rings.at(f).at(outer[0]), in.primitives)) {
      if (const auto* r = std::get_if<RoundRect>(p)) {
        if (std::abs(r->x + 0.5) <= 0.25 && std::abs(r->y + 0.5) <= 0.25 &&
            std::abs(r->x + r->width - (W - 0.5)) <= 0.25 && std::abs(r->y + r->height - (H - 0.5)) <= 0.25)
          return true;
      }
    }
  }
  const Point corners[4] = {{-0.5, -0.5}, {W - 0.5, -0.5}, {W - 0.5, H - 0.5}, {-0.5, H - 0.5}};
  // One ring has to come near all four corners by itself; corners shared out between several outer
  // rings do not count.
  for (std::size_t k : outer) {
    const auto& poly = nest.polygons[f].at(k);
    bool all = true;
    for (const Point& c : corners) {
      bool near = std::any_of(poly.begin(), poly.end(), [&](const Point& v) {
        return std::abs(v.x - c.x) <= 0.5 && std::abs(v.y - c.y) <= 0.5;
      });
      if (!near) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// One outer ring of i with all its probes inside one outer ring of p is enough. Rings without
// probes are skipped, since all_of on an empty list would be true, and polygons of two points or
// fewer enclose nothing.
bool lies_inside(std::size_t i, std::size_t p, const rings::FaceNesting& nest) {
  for (std::size_t ri : nest.outer.at(i)) {
    const auto& probes = nest.ring_probes.at(i).at(ri).probes;
    if (probes.empty()) continue;
    for (std::size_t rp : nest.outer.at(p)) {
      const auto& poly = nest.polygons.at(p).at(rp);
      if (poly.size() <= 2) continue;
      if (std::all_of(probes.begin(), probes.end(), [&](const Point& q) { return rings::point_in_polygon(q, poly); }))
        return true;
    }
  }
  return false;
}

// Keeps the first mention of each hole, in list order, and drops a hole that has another listed
// one between itself and q. With q = 1, parent[2] = 1 and parent[3] = 2, the list {3, 2, 2}
// becomes {2}.
void prune_holes(std::size_t q, std::vector<std::size_t>& holes, const std::vector<std::optional<std::size_t>>& parent) {
  const std::set<std::size_t> listed(holes.begin(), holes.end());
  std::vector<std::size_t> kept;
  std::set<std::size_t> seen;
  for (std::size_t h : holes) {
    if (!seen.insert(h).second) continue;
    bool nested = false;
    // The parent chain of a consistent nesting is acyclic; the step bound guards a broken one.
    std::optional<std::size_t> cur = h < parent.size() ? parent[h] : std::nullopt;
    for (std::size_t steps = 0; cur && *cur != q && steps <= parent.size(); ++steps) {
      if (listed.contains(*cur)) {
        nested = true;
        break;
      }
      cur = *cur < parent.size() ? parent[*cur] : std::nullopt;
    }
    if (!nested) kept.push_back(h);
  }
  holes = std::move(kept);
}

Visibility region_visibility(const EmitInput& in, const rings::FaceNesting& nest) {
  const std::size_t n = in.region_rings.size();
  Visibility v;
  v.dropped.assign(n, false);
  v.extra_holes.assign(n, {});
  v.opacity = in.opacities;
  auto is_clear = [&](std::size_t f) { return f < in.clear.size() && in.clear[f]; };
  const auto& parent = nest.parent;

  // Step A: background knock-out.
  if (in.no_background && n > 0) {
    // The background is the lowest-numbered face without a parent that covers the canvas; if there
    // is none, the whole step does nothing.
    std::optional<std::size_t> bg;
    for (std::size_t f = 0; f < n && !bg; ++f)
      if (!parent[f] && !nest.outer[f].empty() && covers_canvas(in, nest, f)) bg = f;
    if (bg) {
      v.dropped[*bg] = true;
      // A clear background has no colour to compare with, so it is dropped alone.
      const auto bg_colour = is_clear(*bg) ? std::nullopt : visibility_colour(in, *bg);
      if (bg_colour) {
        for (std::size_t j = 0; j < n; ++j) {
          if (j == *bg || nest.outer[j].empty()) continue;
          const auto cj = visibility_colour(in, j);
          if (!cj || !matches(*cj, *bg_colour)) continue;
          std::vector<std::size_t> recorded;
          bool ok = true;
          // Collects the faces between j and the background. The walk also ends at a clear face or
          // at the top, and the size check stops it if the parent links form a loop.
          for (std::size_t cur = j; parent[cur] && *parent[cur] != *bg && !is_clear(*parent[cur]);) {
            const std::size_t p = *parent[cur];
            if (!lies_inside(j, p, nest)) {
              ok = false;
              break;
            }
            recorded.push_back(p);
            cur = p;
            if (recorded.size() > n) break;
          }
          // Just one face q may lie between, as with the counter of a letter on the background: q
          // is the letter, j the counter. Deeper islands stay painted.
          if (!ok || recorded.size() != 1) continue;
          const std::size_t q = recorded[0];
          // One child of q in another colour, or in none, keeps j painted.
          bool siblings_match = true;
          for (std::size_t k = 0; k < n && siblings_match; ++k) {
            if (parent[k] != q) continue;
            const auto ck = visibility_colour(in, k);
            siblings_match = ck && matches(*ck, *bg_colour);
          }
          if (!siblings_match) continue;
          // The edges of q's inner rings. j has to share at least one of them, so that it borders
          // on q's hole and is not merely somewhere inside q.
          std::set<std::size_t> hole_edges;
          const auto& q_outer = nest.outer[q];
          for (std::size_t r = 0; r < in.region_rings[q].size(); ++r) {
            if (std::find(q_outer.begin(), q_outer.end(), r) != q_outer.end()) continue;
            for (const RingPiece& p : in.region_rings[q][r]) hole_edges.insert(p.edge);
          }
          bool shares = false;
          for (std::size_t r : nest.outer[j])
            for (const RingPiece& p : in.region_rings[j].at(r)) shares = shares || hole_edges.contains(p.edge);
          if (!shares) continue;
          v.dropped[j] = true;
          auto& holes = v.extra_holes[q];
          if (std::find(holes.begin(), holes.end(), j) == holes.end()) holes.push_back(j);
        }
      }
    }
  }

  // Step B: clear and translucent faces.
  const bool knock_out = in.no_background || in.cutout;
  for (std::size_t i = 0; i < n; ++i) {
    if (v.dropped[i] || nest.outer[i].empty()) continue;
    const bool clear = is_clear(i);
    const bool translucent = !clear && i < v.opacity.size() && v.opacity[i] < 1.0f;
    if (!clear && !translucent) continue;
    // The enclosing faces up to the first clear one. If lies_inside fails on the way, the chain
    // keeps the faces confirmed before that, and the branches below still use them.
    std::vector<std::size_t> chain;
    bool inside = true;
    for (std::size_t cur = i; parent[cur] && !is_clear(*parent[cur]);) {
      const std::size_t p = *parent[cur];
      if (!lies_inside(i, p, nest)) {
        inside = false;
        break;
      }
      chain.push_back(p);
      cur = p;
      if (chain.size() > n) break;
    }
    auto cut_from_chain = [&] {
      for (std::size_t p : chain) v.extra_holes[p].push_back(i);
    };
    // A clear face that is inside its chain is cut through every face of it when knocking out.
    // Otherwise it is dropped only if nothing lies beneath it. One that is not inside goes only
    // with native_alpha, cut from the confirmed part of the chain.
    if (clear) {
      if (inside && knock_out) {
        v.dropped[i] = true;
        cut_from_chain();
      } else if (inside) {
        if (chain.empty()) v.dropped[i] = true;
      } else if (in.native_alpha) {
        v.dropped[i] = true;
        cut_from_chain();
      }
    } else {
      // Opacity below 1 survives only when knocking out: either the faces beneath are cut away, or
      // the face is not inside its first parent and the chain is empty. In the other cases the
      // face turns opaque.
      if (inside && knock_out)
        cut_from_chain();
      else if (inside || !knock_out || !chain.empty())
        v.opacity[i] = 1.0f;
    }
  }

  // Step C: a hole inside another hole of the same face would be filled again by the even-odd rule.
  for (std::size_t q = 0; q < n; ++q)
    if (v.extra_holes[q].size() >= 2) prune_holes(q, v.extra_holes[q], parent);
  return v;
}

}  // namespace scrivet_cli::emit
