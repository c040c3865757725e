/*
 * Prepares two nodes for interpolation by deciding what in one corresponds to what in the other.
 * pair_nodes picks the form of pairing from the node kinds and recurses into groups through
 * pair_children_at. Paths and compound paths are reduced to plain contour lists, which
 * pair_contours brings to the same number of contours, then matches in direction, anchor count and
 * starting anchor. That order matters, because the search for a start compares anchors by index.
 */
#include "engine/doc/bounds.hpp"
#include "engine/doc/blend_pair.hpp"

#include <algorithm>
#include <compare>
#include <limits>

namespace tindrel_doc::blend {

namespace gp = tindrel_geom::path;
using namespace node;

namespace {

// A total order gives even NaN a fixed rank, so comparisons stay consistent for any input.
bool less_total(double a, double b) { return std::strong_order(a, b) < 0; }

Point contours_centre(const std::vector<SubPath>& list) {
  PathData pd{list};
  const auto b = gp::path_data_bounds(pd);
  if (!b) return {};
  return {(b->x0 + b->x1) / 2, (b->y0 + b->y1) / 2};
}

// Stands in for a contour the other side lacks: the anchors and their handles all lie on one
// point, so the real contour grows from it or shrinks into it.
SubPath collapsed(std::size_t anchors, Point at, bool closed) {
  SubPath s;
  s.closed = closed;
  s.anchors.assign(std::max<std::size_t>(anchors, 1), gp::Anchor{at, at, at, false});
  return s;
}

// Centres the anchors and scales the longer side of their box to 1, so that position and size do
// not affect the comparison. The floor on the size covers anchors that all coincide.
std::vector<Point> normalised(const SubPath& s) {
  Rect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const auto& a : s.anchors) tindrel_geom::rect_add(r, a.point);
  const Point c{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  const double k = 1.0 / std::max(std::max(r.x1 - r.x0, r.y1 - r.y0), 1e-9);
  std::vector<Point> out;
  out.reserve(s.anchors.size());
  for (const auto& a : s.anchors) out.push_back((a.point - c) * k);
  return out;
}

}  // namespace

// Counts record how many subpaths each path child contributed, so the flat list can be divided
// among them again. They are set for compound paths only, and children of other kinds are passed
// over.
std::optional<NodeContours> node_contours(const Node& n) {
  if (const auto* p = std::get_if<kind::Path>(&n.kind)) return NodeContours{p->data, p->rule, std::nullopt};
  if (const auto* c = std::get_if<kind::CompoundPath>(&n.kind)) {
    NodeContours out;
    out.rule = c->rule;
    out.counts.emplace();
    for (const auto& m : c->children)
      if (const auto* mp = std::get_if<kind::Path>(&m->kind)) {
        out.data.subpaths.insert(out.data.subpaths.end(), mp->data.subpaths.begin(), mp->data.subpaths.end());
        out.counts->push_back(mp->data.subpaths.size());
      }
    return out;
  }
  return std::nullopt;
}

Point node_centre(const Node& n) {
  const auto b = n.geometric_bounds();
  if (!b) return {};
  return {(b->x0 + b->x1) / 2, (b->y0 + b->y1) / 2};
}

// Scales about the centre of the bounds and carries that centre to p. The factor is tiny rather
// than zero, which keeps the matrix invertible. A node without bounds is copied unchanged.
Node shrunk_copy_at(const Node& n, Point p) {
  Node copy = n;
  if (const auto b = n.geometric_bounds()) {
    const Point c{(b->x0 + b->x1) / 2, (b->y0 + b->y1) / 2};
    copy.transform(Affine{1e-6, 0, 0, 1e-6, p.x - 1e-6 * c.x, p.y - 1e-6 * c.y}, TransformOptions{});
  }
  return copy;
}

// A child with no partner is paired with its own shrunk copy at the centre of the other group, so
// it fades in size towards that point. The index must be below the larger of the two counts.
BlendPair pair_children_at(std::size_t i, const Children& a, const Children& b, Point ca, Point cb) {
  if (i < a.size() && i < b.size()) return pair_nodes(*a[i], *b[i]);
  if (i < a.size()) return pair_nodes(*a[i], shrunk_copy_at(*a[i], cb));
  return pair_nodes(shrunk_copy_at(*b.at(i), ca), *b[i]);
}

BlendPair pair_nodes(const Node& a, const Node& b, const StartOptions& starts) {
  const auto* ga = std::get_if<kind::Group>(&a.kind);
  const auto* gb = std::get_if<kind::Group>(&b.kind);
  // Clipping groups pair only with equal child counts, while other groups may differ. Groups that
  // fail this test match none of the later cases and end up unpaired.
  if (ga && gb && ga->clip == gb->clip && (!ga->clip || ga->children.size() == gb->children.size())) {
    pairing::Groups g;
    g.clip = ga->clip;
    const Point ca = node_centre(a), cb = node_centre(b);
    const std::size_t n = std::max(ga->children.size(), gb->children.size());
    for (std::size_t i = 0; i < n; ++i) g.children.push_back(pair_children_at(i, ga->children, gb->children, ca, cb));
    return {a, b, std::move(g)};
  }
  const auto* ma = std::get_if<kind::Mesh>(&a.kind);
  const auto* mb = std::get_if<kind::Mesh>(&b.kind);
  // Meshes correspond point by point, so the grid and the number of points must agree.
  if (ma && mb && ma->rows == mb->rows && ma->cols == mb->cols && ma->points.size() == mb->points.size())
    return {a, b, pairing::Meshes{}};
  const auto same = [&]<class K>() { return std::holds_alternative<K>(a.kind) && std::holds_alternative<K>(b.kind); };
  if (same.template operator()<kind::Type>() || same.template operator()<kind::Image>() ||
      same.template operator()<kind::Symbol>() || same.template operator()<kind::Placed>())
    return {a, b, pairing::SameKind{}};
  auto ca = node_contours(a), cb = node_contours(b);
  if (!ca || !cb) return {a, b, pairing::Unpaired{}};
  pairing::Contours c;
  auto [pa, pb] = pair_contours(ca->data.subpaths, cb->data.subpaths, starts);
  c.first = std::move(pa);
  c.second = std::move(pb);
  c.first_rule = ca->rule;
  c.second_rule = cb->rule;
  // A path against a compound path has counts on one side only, so neither side's are kept.
  if (ca->counts && cb->counts) {
    c.first_counts = ca->counts;
    c.second_counts = cb->counts;
  }
  return {a, b, std::move(c)};
}

std::pair<std::vector<SubPath>, std::vector<SubPath>> pair_contours(const std::vector<SubPath>& A,
                                                                    const std::vector<SubPath>& B,
                                                                    const StartOptions& starts) {
  // The centres are those of the whole lists, so surplus contours collapse to the middle of the
  // other shape and not to its nearest part.
  const Point cA = contours_centre(A), cB = contours_centre(B);
  const std::size_t m = std::max(A.size(), B.size());
  std::vector<SubPath> ra, rb;
  ra.reserve(m);
  rb.reserve(m);
  for (std::size_t k = 0; k < m; ++k) {
    SubPath P, Q;
    if (k < A.size() && k < B.size()) {
      P = A[k];
      Q = B[k];
    } else if (k < A.size()) {
      P = A[k];
      Q = collapsed(A[k].anchors.size(), cB, A[k].closed);
    } else {
      Q = B[k];
      P = collapsed(B[k].anchors.size(), cA, B[k].closed);
    }
    // Chosen starts apply to the first contour only, and they also switch off the automatic search
    // for it below.
    const bool started = k == 0 && (starts.first || starts.second);
    if (started) {
      auto apply = [](SubPath& s, const std::optional<std::uint32_t>& opt) {
        if (!opt || *opt >= s.anchors.size()) return;
        // A closed contour can begin at any anchor, so it is rotated. An open one can begin only
        // at an end: choosing its last anchor reverses it, and an inner anchor has no effect.
        if (s.closed) std::rotate(s.anchors.begin(), s.anchors.begin() + *opt, s.anchors.end());
        else if (*opt == s.anchors.size() - 1 && s.anchors.size() >= 2) gp::sub_path_reverse(s);
      };
      apply(P, starts.first);
      apply(Q, starts.second);
    }
    const bool turning = P.closed && Q.closed && P.anchors.size() >= 3 && Q.anchors.size() >= 3;
    // Areas of opposite sign mean opposite winding, which would turn the shape inside out on the
    // way. A collapsed contour has zero area and is left alone.
    if (turning && gp::sub_path_signed_area(P) * gp::sub_path_signed_area(Q) < 0) {
      gp::sub_path_reverse(Q);
      // Reversing put the first anchor last; turning by one brings it back to the front, so the
      // start survives: 0 1 2 3 becomes 3 2 1 0, then 0 3 2 1.
      std::rotate(Q.anchors.rbegin(), Q.anchors.rbegin() + 1, Q.anchors.rend());
    }
    const std::size_t t = std::max(P.anchors.size(), Q.anchors.size());
    upsample_contour(P, t);
    upsample_contour(Q, t);
    if (turning && !started) {
      const std::size_t o = best_start_offset(P, Q);
      if (o > 0 && o < Q.anchors.size()) std::rotate(Q.anchors.begin(), Q.anchors.begin() + o, Q.anchors.end());
    }
    ra.push_back(std::move(P));
    rb.push_back(std::move(Q));
  }
  return {std::move(ra), std::move(rb)};
}

// Adds one anchor per round, halving the segment with the longest chord at that moment, so new
// anchors spread over the contour. The limit on rounds means a very large target may not be
// reached.
void upsample_contour(SubPath& s, std::size_t target) {
  for (std::size_t round = 0; s.anchors.size() < target && round < kMaxUpsampleSplits; ++round) {
    const std::size_t n = s.anchors.size();
    if (n == 0) return;
    // A lone anchor has no segment to split, so it is doubled in place.
    if (n == 1) {
      const Point p = s.anchors[0].point;
      s.anchors.push_back(gp::Anchor{p, p, p, false});
      continue;
    }
    // A closed contour has one more segment, from the last anchor back to the first.
    const std::size_t segs = s.closed ? n : n - 1;
    std::size_t pick = 0;
    if (segs > 1) {
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < segs; ++i) {
        const double chord = distance(s.anchors[i].point, s.anchors[(i + 1) % n].point);
        // On equal chords the later segment wins, so a closed square is first split on its closing
        // side.
        if (!less_total(chord, best)) {
          best = chord;
          pick = i;
        }
      }
    }
    gp::sub_path_insert_anchor(s, pick, 0.5);
  }
}

bool compare_offsets(double cost_a, double cost_b) { return less_total(cost_a, cost_b); }

// Finds the rotation of q whose anchors lie closest to those of p, by the sum of squared distances
// after normalising. Ties keep the candidate tried first.
std::size_t best_start_offset(const SubPath& p, const SubPath& q) {
  const std::size_t m = std::min(p.anchors.size(), q.anchors.size());
  if (m <= 1) return 0;
  const auto P = normalised(p), Q = normalised(q);
  auto cost = [&](std::size_t o) {
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const Point d = P[i] - Q[(o + i) % m];
      sum += d.x * d.x + d.y * d.y;
    }
    return sum;
  };
  // Each cost walks all m anchors, so long contours are first searched in strides to hold the
  // number of candidates to 512. Up to 512 anchors the stride is 1 and covers every offset; 1300
  // anchors give a stride of 3.
  const std::size_t N = (m + 511) / 512;
  std::size_t best = 0;
  double best_cost = cost(0);
  for (std::size_t o = N; o < m; o += N) {
    const double c = cost(o);
    if (compare_offsets(c, best_cost)) {
      best = o;
      best_cost = c;
    }
  }
  if (N > 1) {
    const std::size_t b = best;
    bool first = true;
    for (std::size_t j = 0; j <= 2 * N; ++j) {
      // Adding m before subtracting N keeps the unsigned value from going below zero. With m =
      // 1300, best 1 and N = 3, the window runs 1298, 1299, 0 and on to 4.
      const std::size_t o = (m + b - N + j) % m;
      const double c = cost(o);
      // The first candidate replaces the coarse result, but the window contains that offset too,
      // so the final cost is no higher.
      if (first || compare_offsets(c, best_cost)) {
        best = o;
        best_cost = c;
        first = false;
      }
    }
  }
  return best;
}

}  // namespace tindrel_doc::blend
