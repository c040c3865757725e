/*
 * Builds one step of a blend from a pair that has already been matched. step_between picks a route
 * by the kind of pairing: it rebuilds groups and contours from interpolated parts, and for the
 * other pairings it copies the nearer node and adjusts the copy. Groups recurse through
 * step_children, which calls step_between again for each child pair with the same fraction. All
 * routes end in one shared tail that sets id, appearance, opacity and flags, so a route leaves
 * those to it. Properties without a middle value switch at x = 0.5, where the second node already
 * counts as the nearer one.
 */
#include "engine/doc/bounds.hpp"
#include "engine/doc/blend_steps.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/doc/blend_paint.hpp"

namespace tindrel_doc::blend {

namespace gp = tindrel_geom::path;
using namespace node;

namespace {

double lerpd(double a, double b, double x) { return a + (b - a) * x; }

// Walks both lists in lockstep and relies on pairing to have given them equal contour and anchor
// counts; where they differ, the surplus of the longer one is dropped instead of read out of
// range. Point and both handles move linearly, while the smooth and closed flags switch at 0.5.
std::vector<SubPath> step_contours(const std::vector<SubPath>& a, const std::vector<SubPath>& b, double x) {
  std::vector<SubPath> out;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    SubPath s;
    const std::size_t m = std::min(a[k].anchors.size(), b[k].anchors.size());
    for (std::size_t j = 0; j < m; ++j) {
      const auto& p = a[k].anchors[j];
      const auto& q = b[k].anchors[j];
      s.anchors.push_back({p.point.lerp(q.point, x), p.in.lerp(q.in, x), p.out.lerp(q.out, x),
                           x < 0.5 ? p.smooth : q.smooth});
    }
    s.closed = x < 0.5 ? a[k].closed : b[k].closed;
    out.push_back(std::move(s));
  }
  return out;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" in two bytes counts
// as one. Run positions are then measured in characters and not in bytes.
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Finds the run holding the character at fraction f of the whole text. With runs "ab" and "cde"
// and f = 0.5, the position is 5 * 0.5 = 2.5, cut to 2; the running count 2 is not above 2, so the
// second run is returned. Empty runs are passed over by the same strict test, and a position at or
// past the end gives the last run. Null only when there are no runs.
const TextRun* run_at(const TextObject& t, double f) {
  if (t.runs.empty()) return nullptr;
  std::size_t total = 0;
  for (const auto& r : t.runs) total += char_count(r.text);
  const double hv = static_cast<double>(total) * f;
  // Converting a negative, NaN or too large double to an integer is undefined, so these cases are
  // settled first; the negated test sends NaN to 0.
  const std::uint64_t h = !(hv > 0) ? 0
                          : hv >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(hv);
  std::uint64_t running = 0;
  for (const auto& r : t.runs) {
    running += char_count(r.text);
    if (running > h) return &r;
  }
  return &t.runs.back();
}

// Edits a copy of the extras and hands it back through set_extras after emptying the slot, so the
// remaining extras survive without the mask.
void drop_mask(Node& n) {
  NodeExtras e = n.extras_or_default();
  e.mask.reset();
  n.extras.reset();
  set_extras(n.extras, e);
}

}  // namespace

void clear_ids(Node& n) {
  n.id = 0;
  if (std::holds_alternative<kind::Layer>(n.kind) || std::holds_alternative<kind::Group>(n.kind) ||
      std::holds_alternative<kind::CompoundPath>(n.kind) || std::holds_alternative<kind::Blend>(n.kind) ||
      std::holds_alternative<kind::Envelope>(n.kind) || std::holds_alternative<kind::Repeat>(n.kind))
    for (NodeRef& c : *children_of(n.kind)) clear_ids(c.make_mut());
}

// Splits each matrix into the angle and length of its x axis plus its y axis expressed in the
// frame turned by that angle, interpolates these parts and multiplies them back together.
// Interpolating the raw entries would shrink the artwork midway through a turn: halfway between 0
// and 180 degrees the linear part would be zero. Translation is interpolated directly.
Affine lerp_affine(const Affine& m1, const Affine& m2, double x) {
  constexpr double pi = std::numbers::pi;
  const double l1 = std::hypot(m1.a, m1.b), l2 = std::hypot(m2.a, m2.b);
  // An x axis of practically no length has no usable direction, so its angle is taken as 0.
  const double t1 = l1 > 1e-12 ? std::atan2(m1.b, m1.a) : 0.0;
  const double t2 = l2 > 1e-12 ? std::atan2(m2.b, m2.a) : 0.0;
  // Brings the turn into the range from -pi up to pi so that the step rotates the short way. From
  // 170 to -170 degrees: -340 + 180 = -160, fmod keeps it, adding 360 gives 200, less 180 leaves
  // 20. The fix-up for negatives is needed because fmod keeps the sign of its first argument.
  double d = std::fmod(t2 - t1 + pi, 2 * pi);
  if (d < 0) d += 2 * pi;
  d -= pi;
  const double th = t1 + d * x, L = l1 + (l2 - l1) * x;
  const double c1 = std::cos(t1) * m1.c + std::sin(t1) * m1.d, d1 = std::cos(t1) * m1.d - std::sin(t1) * m1.c;
  const double c2 = std::cos(t2) * m2.c + std::sin(t2) * m2.d, d2 = std::cos(t2) * m2.d - std::sin(t2) * m2.c;
  const double cc = lerpd(c1, c2, x), dd = lerpd(d1, d2, x);
  return {L * std::cos(th), L * std::sin(th), std::cos(th) * cc - std::sin(th) * dd,
          std::sin(th) * cc + std::cos(th) * dd, lerpd(m1.e, m2.e, x), lerpd(m1.f, m2.f, x)};
}

// c supplies the characters and run division of the result and is changed in place; p and q are
// only sampled for their styles. Their runs need not line up with those of c, which is why the
// lookup goes by relative position.
void lerp_text(TextObject& c, const TextObject& p, const TextObject& q, double x) {
  c.xf = lerp_affine(p.xf, q.xf, x);
  if (auto* ca = std::get_if<text_kind::Area>(&c.kind)) {
    const auto* pa = std::get_if<text_kind::Area>(&p.kind);
    const auto* qa = std::get_if<text_kind::Area>(&q.kind);
    if (pa && qa) {
      auto [fa, fb] = pair_contours(pa->frame.subpaths, qa->frame.subpaths);
      ca->frame.subpaths = step_contours(fa, fb, x);
    }
  }
  std::size_t N = 0;
  for (const auto& r : c.runs) N += char_count(r.text);
  if (N == 0) N = 1;
  bool changed = false;
  std::size_t before = 0;
  const float t = static_cast<float>(x);
  for (auto& r : c.runs) {
    const std::size_t e = char_count(r.text);
    // Samples at the middle of the run. Runs of 2 and 6 characters give 1/8 = 0.125 and (2 + 3)/8
    // = 0.625.
    const double f = (static_cast<double>(before) + static_cast<double>(e) * 0.5) / static_cast<double>(N);
    before += e;
    const TextRun* rp = run_at(p, f);
    const TextRun* rq = run_at(q, f);
    if (!rp || !rq) continue;
    r.style.fill = lerp_paint(rp->style.fill, rq->style.fill, t);
    r.style.stroke = lerp_paint(rp->style.stroke, rq->style.stroke, t);
    r.style.stroke_width = lerpd(rp->style.stroke_width, rq->style.stroke_width, x);
    const double size = lerpd(rp->style.size, rq->style.size, x);
    if (!(size == r.style.size)) changed = true;
    r.style.size = size;
  }
  // A new font size makes the stored layout stale, so it is discarded; changes of paint or stroke
  // width alone keep it.
  if (changed) {
    c.layout_rect.reset();
    c.layout_cache.clear();
  }
}

Node step_between(const BlendPair& pair, double x) {
  const Node& nearer = x < 0.5 ? pair.first : pair.second;
  Node step;
  std::visit(
      [&](const auto& pg) {
        using P = std::decay_t<decltype(pg)>;
        if constexpr (std::is_same_v<P, pairing::Groups>) {
          step = Node::make(0, kind::Group{pg.clip, step_children(pg.children, x)});
          step.isolate = nearer.isolate;
          step.knockout = nearer.knockout;
        } else if constexpr (std::is_same_v<P, pairing::Contours>) {
          auto contours = step_contours(pg.first, pg.second, x);
          const FillRule rule = x < 0.5 ? pg.first_rule : pg.second_rule;
          if (!pg.first_counts || !pg.second_counts) {
            step = Node::path_with_appearance(0, PathData{std::move(contours)}, Appearance{});
            std::get<kind::Path>(step.kind).rule = rule;
          } else {
            std::vector<std::size_t> counts = x < 0.5 ? *pg.first_counts : *pg.second_counts;
            std::size_t sum = 0;
            bool zero = false;
            for (std::size_t c : counts) {
              sum += c;
              zero = zero || c == 0;
            }
            // The counts must share out exactly the contours at hand, with no empty member, or the
            // loop below would run past the end of the list. Otherwise each contour becomes a path
            // of its own: counts {2, 1} with 4 contours turn into {1, 1, 1, 1}.
            if (zero || sum != contours.size()) counts.assign(contours.size(), 1);
            kind::CompoundPath cp;
            cp.rule = rule;
            std::size_t next = 0;
            for (std::size_t c : counts) {
              PathData pd;
              for (std::size_t i = 0; i < c; ++i) pd.subpaths.push_back(std::move(contours[next++]));
              cp.children.push_back(NodeRef::make(Node::path_with_appearance(0, std::move(pd), Appearance{})));
            }
            step = Node::make(0, std::move(cp));
          }
        } else {
          step = nearer;
          if constexpr (std::is_same_v<P, pairing::Meshes>) {
            auto* m = std::get_if<kind::Mesh>(&step.kind);
            const auto* ma = std::get_if<kind::Mesh>(&pair.first.kind);
            const auto* mb = std::get_if<kind::Mesh>(&pair.second.kind);
            if (m && ma && mb) {
              const float t = static_cast<float>(x);
              const std::size_t n = std::min({m->points.size(), ma->points.size(), mb->points.size()});
              for (std::size_t i = 0; i < n; ++i) {
                const auto& a = ma->points[i];
                const auto& b = mb->points[i];
                auto& p = m->points[i];
                p.pos = a.pos.lerp(b.pos, x);
                for (int h = 0; h < 4; ++h) p.handles[h] = a.handles[h].lerp(b.handles[h], x);
                p.color = lerp_color(a.color, b.color, t);
                p.opacity = a.opacity + (b.opacity - a.opacity) * t;
              }
            }
          } else if constexpr (std::is_same_v<P, pairing::SameKind>) {
            const auto& a = pair.first.kind;
            const auto& b = pair.second.kind;
            if (auto* t = std::get_if<kind::Type>(&step.kind)) {
              if (const auto *ta = std::get_if<kind::Type>(&a), *tb = std::get_if<kind::Type>(&b); ta && tb)
                lerp_text(*t->text, *ta->text, *tb->text, x);
            } else if (auto* im = std::get_if<kind::Image>(&step.kind)) {
              if (const auto *ia = std::get_if<kind::Image>(&a), *ib = std::get_if<kind::Image>(&b); ia && ib)
                im->image->xf = lerp_affine(ia->image->xf, ib->image->xf, x);
            } else if (auto* sy = std::get_if<kind::Symbol>(&step.kind)) {
              if (const auto *sa = std::get_if<kind::Symbol>(&a), *sb = std::get_if<kind::Symbol>(&b); sa && sb)
                sy->xf = lerp_affine(sa->xf, sb->xf, x);
            } else if (auto* pl = std::get_if<kind::Placed>(&step.kind)) {
              if (const auto *pa = std::get_if<kind::Placed>(&a), *pb = std::get_if<kind::Placed>(&b); pa && pb)
                pl->doc->xf = lerp_affine(pa->doc->xf, pb->doc->xf, x);
            }
          } else {
            // Unpaired nodes share no structure, so the nearer one is scaled and moved as a whole
            // to the interpolated size and centre. Widths 10 and 30 at x = 0.25 ask for 15, so the
            // copy of the first is scaled by 1.5. The translation T - s * ck takes the copy's own
            // centre ck to T. A side of nearly zero length keeps scale 1 to avoid the division.
            const auto A = pair.first.geometric_bounds(), B = pair.second.geometric_bounds(), K = step.geometric_bounds();
            if (A && B && K) {
              const Point ca{(A->x0 + A->x1) / 2, (A->y0 + A->y1) / 2}, cb{(B->x0 + B->x1) / 2, (B->y0 + B->y1) / 2};
              const Point ck{(K->x0 + K->x1) / 2, (K->y0 + K->y1) / 2};
              const Point T = ca + (cb - ca) * x;
              const double wa = A->x1 - A->x0, wb = B->x1 - B->x0, wk = K->x1 - K->x0;
              const double ha = A->y1 - A->y0, hb = B->y1 - B->y0, hk = K->y1 - K->y0;
              const double sx = wk > 1e-9 ? ((wb - wa) * x + wa) / wk : 1.0;
              const double sy = hk > 1e-9 ? ((hb - ha) * x + ha) / hk : 1.0;
              step.transform(Affine{sx, 0, 0, sy, T.x - sx * ck.x, T.y - sy * ck.y}, TransformOptions{});
            }
            // Comes after the transform, which may still use the live shape to regenerate the path
            // data; from here on the step is a plain path.
            if (auto* p = std::get_if<kind::Path>(&step.kind)) p->live.reset();
            if (Children* ch = children_of(step.kind);
                ch && !std::holds_alternative<kind::Mesh>(step.kind) && !std::holds_alternative<kind::Placed>(step.kind))
              for (NodeRef& c : *ch) clear_ids(c.make_mut());
          }
          drop_mask(step);
        }
      },
      pair.pairing);
  step.id = 0;
  step.appearance = tl::Arc<Appearance>::make(lerp_appearance(*pair.first.appearance, *pair.second.appearance, x));
  const float t = static_cast<float>(x);
  step.opacity = pair.first.opacity + (pair.second.opacity - pair.first.opacity) * t;
  step.blend = nearer.blend;
  step.visible = true;
  step.locked = false;
  step.name.reset();
  return step;
}

Children step_children(const std::vector<BlendPair>& pairs, double x) {
  Children out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back(NodeRef::make(step_between(p, x)));
  return out;
}

}  // namespace tindrel_doc::blend
