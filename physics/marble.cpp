#include "physics/marble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ostrel_physics::marble {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// std::exp(x) is +0 for every float x below this one (the largest such is -103.972084).
constexpr float kExpZeroBelow = -103.98f;

float clamp01(float v) { return v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
float len(Point a) { return std::hypot(a[0], a[1]); }
Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }
Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }
Point mul(Point a, float s) { return {a[0] * s, a[1] * s}; }

Point stroke_velocity(const Stroke& s, const std::vector<Point>& offsets, Point V, Point y, float t) {
  float r2 = s.radius * s.radius;
  Point base = add(s.from, mul(sub(s.to, s.from), t));
  Point out{0, 0};
  for (const auto& a : offsets) {
    Point w = sub(sub(y, base), a);
    float e = -(w[0] * w[0] + w[1] * w[1]) / r2;
    float c = 2 * (V[0] * w[1] - V[1] * w[0]);
    float fx = V[0] - c * w[1] / r2, fy = V[1] + c * w[0] / r2;
    // Below this the exponential is exactly +0 in float (and slow: the underflow path), so the term
    // adds a signed zero, which leaves the sum as it is; only finite factors qualify (0 * inf is NaN).
    if (e < kExpZeroBelow && std::isfinite(fx) && std::isfinite(fy)) continue;
    float g = std::exp(e);
    out[0] += g * fx;
    out[1] += g * fy;
  }
  return out;
}

// The stylus's influence on a point is a Gaussian of width `radius`; past sqrt(104) widths its float
// value is exactly zero. The steps of a long stroke whose stylus stays that far from the point leave
// it where it is, and are skipped. The test runs in double with a margin that covers the float
// rounding of the terms, for coordinates and speeds below 1e6 and widths above 1e-3 (beyond them
// every step is worked out).
constexpr double kQuietReach = 10.25;
constexpr double kQuietLimit = 1e6;

bool quiet_steps_apply(const Stroke& s, const std::vector<Point>& offsets, Point V, Point p) {
  auto small = [](Point q) { return std::fabs(q[0]) < kQuietLimit && std::fabs(q[1]) < kQuietLimit; };
  if (!(s.radius > 1e-3f) || !(s.radius < kQuietLimit)) return false;
  if (!small(s.from) || !small(s.to) || !small(V) || !small(p)) return false;
  for (const auto& a : offsets)
    if (!small(a)) return false;
  return true;
}

// How far the stylus must stay from x for a step to leave x as it is. Beyond kQuietReach widths every
// term is exactly zero. Closer, a step still leaves x unchanged when each stage's velocity, bounded by
// B = 2 m |V|_1 (1 + 2u) e^-u for m teeth at squared distance u r^2 (u >= 1, where the bound falls
// with u; the factor 2 covers the float rounding of the terms), moves it by less than |x_c| 2^-26 in
// both coordinates: less than half the float spacing around a nonzero x_c, so every stage point and
// the step's result round back to x. `scale` bounds the coordinates of x, the stroke and its teeth;
// 1e-5 of it covers the float rounding of the distance.
double quiet_reach(const Stroke& s, std::size_t teeth, Point V, Point x, float h, double scale) {
  const double zero = kQuietReach * double(s.radius) + 1e-5 * kQuietLimit;
  const double tx = std::min(std::fabs(double(x[0])), std::fabs(double(x[1]))) * 0x1p-26;
  const double K = 2.002 * double(teeth) * (std::fabs(double(V[0])) + std::fabs(double(V[1]))) * double(h);
  if (!(tx > 0) || !(K > 0)) return zero;
  auto fits = [&](double u) { return K * (1 + 2 * u) * std::exp(-u) < tx; };
  // u = ln(K (1 + 2u) / tx) approached from below, then stepped up until the bound is checked to hold.
  double u = std::max(1.0, std::log(K / tx));
  for (int k = 0; k < 2; ++k) u = std::max(1.0, std::log(K * (1 + 2 * u) / tx));
  u += 0.25;
  for (int k = 0; k < 8 && !fits(u); ++k) u += 0.5;
  if (!fits(u)) return zero;
  return std::min(zero, double(s.radius) * std::sqrt(u) + 1e-5 * scale);
}

// The first step from `from` on whose span [i h, (i + 1) h] the stylus (any offset) comes within the
// quiet reach of x, or the step count when it never does. `until` gets a step near the end of the run of
// such steps that starts there (only a hint of when to test again: a worked-out step is never wrong).
std::uint64_t first_active_step(const Stroke& s, const std::vector<Point>& offsets, Point x, float h,
                                double reach, std::uint64_t from, std::vector<std::array<double, 2>>& spans,
                                std::uint64_t& until) {
  until = from;
  if (std::fabs(x[0]) >= kQuietLimit || std::fabs(x[1]) >= kQuietLimit) return from;
  const double dx = double(s.to[0]) - s.from[0], dy = double(s.to[1]) - s.from[1];
  const double dd = dx * dx + dy * dy;
  const double hd = double(h);
  std::uint64_t best = s.steps;
  spans.clear();
  for (const auto& a : offsets) {
    const double px = double(x[0]) - s.from[0] - a[0], py = double(x[1]) - s.from[1] - a[1];
    const double pp = px * px + py * py, pd = px * dx + py * dy;
    double lo, hi;
    if (dd == 0) {
      if (pp > reach * reach) continue;
      lo = -1, hi = 2;
    } else {
      const double disc = pd * pd - dd * (pp - reach * reach);
      if (disc < 0) continue;
      const double root = std::sqrt(disc);
      lo = (pd - root) / dd - 1e-6, hi = (pd + root) / dd + 1e-6;
    }
    // Steps i with i h <= hi and (i + 1) h >= lo.
    if (hi < 0) continue;
    const double first = std::floor(lo / hd) - 1;
    std::uint64_t i = first <= double(from) ? from : first >= double(s.steps) ? s.steps : std::uint64_t(first);
    if (double(i) * hd > hi + hd) continue;
    best = std::min(best, i);
    spans.push_back({double(i), std::floor(hi / hd) + 1});
  }
  // Spans that overlap or touch the first one extend it.
  double end = double(best);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& sp : spans)
      if (sp[0] <= end + 1 && sp[1] > end) end = sp[1], grew = true;
  }
  until = end >= double(s.steps) ? s.steps : std::uint64_t(end);
  return best;
}

}  // namespace

std::vector<Point> teeth_near_point(const std::vector<Point>& offsets, Point P, Point S, Point E, float r) {
  std::vector<Point> out;
  for (const auto& o : offsets) {
    const Point A = add(S, o), d = sub(add(E, o), A), ap = sub(P, A);
    const float t = std::min(1.0f, std::max(0.0f, (ap[0] * d[0] + ap[1] * d[1]) / std::max(d[0] * d[0] + d[1] * d[1], 1e-12f)));
    const Point q = add(A, mul(d, t));
    const float dx = P[0] - q[0], dy = P[1] - q[1];
    if (r > std::sqrt(dx * dx + dy * dy)) out.push_back(o);
  }
  return out;
}

void refine_edge(Point a, Point b, Point A, Point B, const MarbleOperation& op, int d, std::uint64_t& budget,
                 std::vector<Point>& out) {
  if (d == 0 || budget == 0) return;
  Point mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
  Point M = displace(op, mid);
  if (len(sub(M, Point{(A[0] + B[0]) / 2, (A[1] + B[1]) / 2})) <= 0.004f && len(sub(B, A)) <= 1) return;
  budget -= 1;
  refine_edge(a, mid, A, M, op, d - 1, budget, out);
  out.push_back(M);
  refine_edge(mid, b, M, B, op, d - 1, budget, out);
}

void source_rings(const MarbleRun& run, std::uint64_t first, std::uint64_t last, std::vector<SourceRecord>& out) {
  for (std::uint64_t j = first; j < last; ++j) out.push_back({run.owners().at(j), rings_of_owner(run.rings(), j)});
}

std::vector<SourceRecord> source_records(const MarbleRun& run, std::uint64_t first, std::uint64_t last) {
  std::vector<SourceRecord> out;
  if (first < last) out.reserve(last - first);
  source_rings(run, first, last, out);
  return out;
}

std::vector<SourceRecord> MarbleRun::source_layers() const { return source_records(*this, 0, owners_.size()); }

std::vector<std::vector<Point>> rings_of_owner(const std::vector<MarbleRing>& rings, std::uint64_t owner) {
  std::vector<std::vector<Point>> out;
  for (const auto& r : rings)
    if (r.owner == owner) out.push_back(r.points);
  return out;
}

Point displace(const MarbleOperation& op, Point p) {
  if (const auto* d = std::get_if<Drop>(&op)) {
    Point v = sub(p, d->at);
    float l2 = v[0] * v[0] + v[1] * v[1];
    if (l2 < 1e-12f) return {d->at[0] + d->radius, d->at[1]};
    return add(d->at, mul(v, std::sqrt(1 + d->radius * d->radius / l2)));
  }
  if (const auto* t = std::get_if<Tine>(&op)) {
    Point u = t->direction;
    float dist = std::fabs(u[0] * (p[1] - t->origin[1]) - u[1] * (p[0] - t->origin[0]));
    return add(p, mul(u, t->amount * t->falloff / (dist + t->falloff)));
  }
  if (const auto* w = std::get_if<Wave>(&op)) {
    float s = w->amplitude * std::sin(kTwoPi * (w->axis[0] * p[0] + w->axis[1] * p[1]) / w->wavelength + w->phase);
    return add(p, mul(w->shift, s));
  }
  if (const auto* s = std::get_if<Swirl>(&op)) {
    Point v = sub(p, s->center);
    float t = s->angle * std::exp(-(v[0] * v[0] + v[1] * v[1]) / (s->radius * s->radius));
    float c = std::cos(t), sn = std::sin(t);
    return {s->center[0] + v[0] * c - v[1] * sn, s->center[1] + v[0] * sn + v[1] * c};
  }
  const auto& s = std::get<Stroke>(op);
  const std::vector<Point> near = teeth_near_point(s.offsets, p, s.from, s.to, 4 * s.radius);
  if (near.empty()) return p;
  Point V = mul(sub(s.to, s.from), s.strength);
  float h = 1.0f / static_cast<float>(s.steps);
  Point x = p;
  const bool may_skip = quiet_steps_apply(s, near, V, p);
  double stroke_scale = std::max({std::fabs(s.from[0]), std::fabs(s.from[1]), std::fabs(s.to[0]), std::fabs(s.to[1])});
  for (const auto& a : near) stroke_scale = std::max({stroke_scale, double(std::fabs(a[0])), double(std::fabs(a[1]))});
  std::vector<std::array<double, 2>> spans;
  std::uint64_t next_test = 0;
  for (std::uint64_t i = 0; i < s.steps; ++i) {
    if (may_skip && i >= next_test) {
      std::uint64_t until = i;
      const double scale = std::max({stroke_scale, double(std::fabs(x[0])), double(std::fabs(x[1]))});
      const double reach = quiet_reach(s, near.size(), V, x, h, scale);
      const std::uint64_t next_active = first_active_step(s, near, x, h, reach, i, spans, until);
      if (next_active > i) {
        // These steps leave the point where it is: every term of every stage is exactly zero (a stage
        // adds +0, which only turns a -0 coordinate into +0), or too small to change a nonzero x.
        x = {x[0] + 0.0f, x[1] + 0.0f};
        if (next_active >= s.steps) break;
        i = next_active;
      }
      // The steps up to `until` are worked out without testing again: the stylus is near there.
      next_test = std::max(until, i + 1);
    }
    float t = static_cast<float>(i) * h;
    Point k1 = stroke_velocity(s, near, V, x, t);
    Point k2 = stroke_velocity(s, near, V, add(x, mul(k1, h / 2)), t + h / 2);
    Point k3 = stroke_velocity(s, near, V, add(x, mul(k2, h / 2)), t + h / 2);
    Point k4 = stroke_velocity(s, near, V, add(x, mul(k3, h)), t + h);
    x = add(x, mul(add(add(add(k1, mul(k2, 2)), mul(k3, 2)), k4), h / 6));
  }
  return x;
}

namespace {

// A ring's points and edge refinements worked out ahead of the budgeted walk.
struct RingWork {
  std::vector<Point> image;
  std::vector<std::vector<Point>> mids;
  std::vector<std::uint64_t> used;
};

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

void work_out_ring(const std::vector<Point>& old, const MarbleOperation& op, bool refine, RingWork& w) {
  const std::size_t n = old.size();
  w.image.resize(n);
  w.mids.assign(refine ? n : 0, {});
  w.used.assign(n, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) w.image[i] = displace(op, old[i]);
  });
  if (!refine) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      std::size_t j = (i + 1) % n;
      std::uint64_t left = kUnlimited;
      refine_edge(old[i], old[j], w.image[i], w.image[j], op, 10, left, w.mids[i]);
      w.used[i] = kUnlimited - left;
    }
  });
}

// Points of the new list left out where refinement made them redundant on a short straight stretch.
void thin(std::vector<Point>& out) {
  std::size_t N = out.size();
  if (N <= 7) return;
  std::vector<char> keep(N, 1);
  for (std::size_t m = 0; m < N; ++m) {
    std::size_t prev = (m + N - 1) % N, next = (m + 1) % N;
    if (!keep[prev]) continue;
    Point a = out[prev], b = out[next];
    Point ab = sub(b, a);
    if (!(len(ab) < 0.25f)) continue;
    float t = std::clamp(((out[m][0] - a[0]) * ab[0] + (out[m][1] - a[1]) * ab[1]) /
                             std::max(ab[0] * ab[0] + ab[1] * ab[1], 1e-12f),
                         0.0f, 1.0f);
    if (len(sub(out[m], add(a, mul(ab, t)))) < 0.001f) keep[m] = 0;
  }
  std::vector<Point> kept;
  kept.reserve(N);
  for (std::size_t m = 0; m < N; ++m)
    if (keep[m]) kept.push_back(out[m]);
  out = std::move(kept);
}

// Rings are worked out this many points at a time: enough to keep every thread busy, few enough that
// little refinement is wasted once the budget has run out.
constexpr std::size_t kBatchPoints = 16384;

}  // namespace

void apply_operation(std::vector<MarbleRing>& rings, const MarbleOperation& op, std::uint64_t& budget) {
  // Every point and every edge is worked out on its own as if the budget were unlimited (in parallel:
  // displace is pure, and rings don't share points). Then, ring by ring and in edge order, a refinement
  // that used no more than what is left of the budget is exactly what the budgeted walk would make (its
  // budget check never fires before the last split), so it is taken as it is; from the first edge that
  // doesn't fit, the budgeted walk refines in order. Once the budget is gone no refinement is worked
  // out ahead (the walk would stop at once).
  std::vector<RingWork> work;
  for (std::size_t first = 0; first < rings.size();) {
    std::size_t last = first, points = 0;
    while (last < rings.size() && (last == first || points < kBatchPoints)) points += rings[last++].points.size();
    work.resize(last - first);
    const bool refine = budget > 0;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k < r.end(); ++k) work_out_ring(rings[k].points, op, refine, work[k - first]);
    });
    for (std::size_t k = first; k < last; ++k) {
      const auto& old = rings[k].points;
      const RingWork& w = work[k - first];
      const std::size_t n = old.size();
      std::vector<Point> out;
      out.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(w.image[i]);
        if (w.used[i] <= budget) {
          if (!w.mids.empty()) out.insert(out.end(), w.mids[i].begin(), w.mids[i].end());
          budget -= w.used[i];
        } else {
          std::size_t j = (i + 1) % n;
          refine_edge(old[i], old[j], w.image[i], w.image[j], op, 10, budget, out);
        }
      }
      rings[k].points = std::move(out);
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k < r.end(); ++k) thin(rings[k].points);
    });
    first = last;
  }
}

std::expected<MarbleRun, std::string> start(const MarbleRequest& req) {
  // The resampling step grows beyond 1 unit only when the outlines are so long that unit steps would
  // exceed the point budget (huge coordinates), so the start's work stays bounded.
  double total_length = 0;
  auto usable = [](const Ring& r) {
    if (r.size() <= 2) return false;
    for (const auto& p : r)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
    return true;
  };
  for (const auto& s : req.sources)
    for (const auto& r : s.loops)
      if (usable(r))
        for (std::size_t j = 0; j < r.size(); ++j) {
          const Point& D = r[j];
          const Point& E = r[(j + 1) % r.size()];
          total_length += std::hypot(double(E[0]) - D[0], double(E[1]) - D[1]);
        }
  double step = std::max(1.0, total_length / double(kPointBudget));
  MarbleRun run;
  for (const auto& s : req.sources) {
    bool kept_any = false;
    for (const auto& r : s.loops) {
      if (!usable(r)) continue;
      std::vector<Point> out;
      for (std::size_t j = 0; j < r.size(); ++j) {
        const Point& D = r[j];
        const Point& E = r[(j + 1) % r.size()];
        // A point at least 1e-6 from the last taken one is taken.
        if (!out.empty() && len(sub(D, out.back())) < 1e-6f) continue;
        out.push_back(D);
        const Point d = sub(E, D);
        const float l = len(d);
        const double k = step == 1.0 ? double(std::ceil(l)) : std::ceil(double(l) / step);
        std::uint64_t kk = k >= 1 ? static_cast<std::uint64_t>(k) : 0;
        for (std::uint64_t q = 1; q < kk; ++q) {
          const float t = static_cast<float>(q) / static_cast<float>(kk);
          out.push_back(add(D, mul(d, t)));
        }
      }
      if (out.size() < 2) continue;
      if (len(sub(out.back(), out.front())) <= 1e-6f) out.pop_back();
      if (out.size() <= 2) continue;
      run.rings_.push_back({std::move(out), run.owners_.size()});
      kept_any = true;
    }
    if (kept_any) run.owners_.push_back(s.owner);
  }
  if (run.rings_.empty()) return std::unexpected(kSelectShapes);
  Box b;
  for (const auto& r : run.rings_)
    for (const auto& p : r.points) fold_point(b, p);
  run.bounds_ = b;
  if (req.board && (*req.board)[0] > 0 && (*req.board)[1] > 0)
    run.area_ = Box{0, 0, (*req.board)[0], (*req.board)[1]};
  else
    run.area_ = b;
  float w = run.area_.max_x - run.area_.min_x, h = run.area_.max_y - run.area_.min_y;
  float size = (w != w || h != h) ? w : std::max(w, h);
  run.size_ = size >= 1 ? size : 1.0f;
  const auto& set = req.settings;
  run.total_ = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 18000) : 1800;
  run.pull_ = set.pull;
  run.spacing_ = set.spacing;
  run.comb_ = set.comb;
  run.initial_ = run.rings_;
  if (set.preset) {
    preset_operations(run, *set.preset);
    run.apply_pending();
  }
  run.frames_.push_back(run.history_.size());
  return run;
}

void preset_operations(MarbleRun& run, Preset preset) {
  auto& pending_ = run.pending_;
  float P = clamp01(run.pull_) + 0.25f;
  float D = run.size_ * (0.1f * clamp01(run.spacing_) + 0.025f);
  const Box& b = run.bounds_;
  auto count = [](float span, float d) -> std::uint64_t {
    float q = std::floor(span / d);
    if (!(q > 0)) return 0;
    return q >= 1e6f ? 1'000'000u : static_cast<std::uint64_t>(q);  // the spacing keeps q near 40
  };
  if (preset == Preset::Combed) {
    float x0 = b.min_x - D, x1 = b.max_x + D;
    std::uint64_t n = count(x1 - x0, D);
    float c = 0.5f * (x0 + x1);
    for (std::uint64_t k = 0; k <= n; ++k)
      pending_.push_back(Tine{{c - n * 0.5f * D + k * D, b.min_y}, {0, k % 2 ? -1.0f : 1.0f}, 0.9f * D * P, 0.3f * D});
    pending_.push_back(Wave{{1, 0}, {0, 1}, 0.45f * D * P, 3 * D, 0});
  } else if (preset == Preset::Swirl) {
    for (const auto& src : run.source_layers()) {
      Box ob;
      for (const auto& r : src.rings)
        for (const auto& p : r) fold_point(ob, p);
      Point c{0.5f * (ob.min_x + ob.max_x), 0.5f * (ob.min_y + ob.max_y)};
      float side = std::max(ob.max_x - ob.min_x, ob.max_y - ob.min_y);
      pending_.push_back(Swirl{c, P * kTwoPi, 0.5f * std::max(side, D)});
    }
  } else {
    float y0 = b.min_y - D, y1 = b.max_y + D;
    std::uint64_t n = count(y1 - y0, D);
    float m = 0.5f * (y0 + y1);
    for (std::uint64_t k = 0; k <= n; ++k)
      pending_.push_back(Tine{{b.min_x, m - n * 0.5f * D + k * D}, {k % 2 ? -1.0f : 1.0f, 0}, 1.2f * D * P, 0.3f * D});
    float hh = D / 2;
    float x0 = b.min_x - D, x1 = b.max_x + D;
    n = count(x1 - x0, hh);
    float c = 0.5f * (x0 + x1);
    for (std::uint64_t k = 0; k <= n; ++k)
      pending_.push_back(Tine{{c - n * 0.5f * hh + k * hh, b.min_y}, {0, 1}, 0.6f * D * P, 0.12f * D});
  }
}

void MarbleRun::apply_pending() {
  std::uint64_t points = 0;
  for (const auto& r : rings_) points += r.points.size();
  std::uint64_t budget = points >= kPointBudget ? 0 : kPointBudget - points;
  auto ops = std::exchange(pending_, {});
  for (auto& op : ops) {
    apply_operation(rings_, op, budget);
    history_.push_back(std::move(op));
  }
}

bool MarbleRun::step() {
  if (frame_ + 1 >= total_) return false;
  frame_ += 1;
  apply_pending();
  frames_.push_back(history_.size());
  return true;
}

CombLine MarbleRun::comb_line(Point from, Point to, Point direction) const {
  float c = size_ * (0.1f * clamp01(spacing_) + 0.025f);
  float diag = std::hypot(area_.max_x - area_.min_x, area_.max_y - area_.min_y);
  float q = std::ceil(diag / c);
  std::int64_t w = q != q ? 0 : q >= 2147483647.0f ? 2147483647 : static_cast<std::int64_t>(q);
  // The area's diagonal over the spacing stays below 60 for any area: the spacing is a share of its side.
  w = std::min<std::int64_t>(w, 1000);
  CombLine line;
  line.i = -(w + 1);
  line.last = w + 1;
  line.direction = direction;
  line.spacing = c;
  line.centre = {0.5f * (area_.min_x + area_.max_x), 0.5f * (area_.min_y + area_.max_y)};
  line.middle = {0.5f * (from[0] + to[0]), 0.5f * (from[1] + to[1])};
  line.radius = diag / 2 + c;
  return line;
}

std::optional<Point> comb_points_next(CombLine& line) {
  while (!line.done) {
    if (line.i > line.last) {
      line.done = true;
      break;
    }
    Point off = mul(line.direction, static_cast<float>(line.i) * line.spacing);
    ++line.i;
    if (len(sub(add(off, line.middle), line.centre)) < line.radius) return off;
  }
  return std::nullopt;
}

std::vector<Point> comb_points(CombLine line) {
  std::vector<Point> out;
  while (auto p = comb_points_next(line)) out.push_back(*p);
  return out;
}

void MarbleRun::set_pointer(const Pointer& p) {
  pointer_ = p;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  Point at{p.x, p.y};
  if (gesture_ == Gesture::Idle) {
    if (p.down) {
      gesture_ = Gesture::Pressed;
      press_ = last_ = at;
    }
    return;
  }
  float b = p.r > 0 ? p.r : 0.03f * size_;
  if (!p.down) {
    if (gesture_ == Gesture::Pressed && len(sub(last_, press_)) <= 0.25f) pending_.push_back(Drop{press_, b});
    gesture_ = Gesture::Idle;
    return;
  }
  float e = len(sub(at, last_));
  if (!(e >= 0.25f)) return;
  if (gesture_ != Gesture::Stroking) {
    gesture_ = Gesture::Stroking;
    direction_ = {-(at[1] - last_[1]) / e, (at[0] - last_[0]) / e};
  }
  std::vector<Point> offsets = comb_ ? comb_points(comb_line(last_, at, direction_)) : std::vector<Point>{{0, 0}};
  float steps = std::ceil(e / (0.25f * b));
  std::uint64_t n = steps != steps ? 1 : static_cast<std::uint64_t>(std::clamp(steps, 1.0f, 256.0f));
  pending_.push_back(Stroke{std::move(offsets), last_, at, n, b, 0.33f + 0.67f * clamp01(pull_)});
  last_ = at;
}

std::vector<std::vector<float>> MarbleRun::frame_positions() const {
  std::vector<std::vector<float>> out;
  for (std::uint64_t j = 0; j < owners_.size(); ++j) {
    // Two sources sharing one owner text report its first position.
    std::uint64_t first = j;
    for (std::uint64_t q = 0; q < j; ++q)
      if (owners_[q] == owners_[j]) {
        first = q;
        break;
      }
    for (const auto& r : rings_) {
      if (r.owner != j) continue;
      std::vector<float> row;
      row.reserve(1 + 2 * r.points.size());
      row.push_back(static_cast<float>(first));
      for (const auto& p : r.points) {
        row.push_back(p[0]);
        row.push_back(p[1]);
      }
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace ostrel_physics::marble
