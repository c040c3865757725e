#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"

namespace scrivet_fit::multimodel {

std::atomic<std::uint64_t> BUSY_WORKERS{0};

std::optional<std::size_t>& point_cap_override() {
  thread_local std::optional<std::size_t> cap;
  return cap;
}

namespace {

std::optional<std::chrono::steady_clock::time_point>& deadline_slot() {
  thread_local std::optional<std::chrono::steady_clock::time_point> deadline;
  return deadline;
}

const std::atomic<bool>*& abandon_slot() {
  thread_local const std::atomic<bool>* flag = nullptr;
  return flag;
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> fit_deadline() { return deadline_slot(); }

void check_deadline() {
  const auto& d = deadline_slot();
  if (d && std::chrono::steady_clock::now() >= *d) throw DeadlinePassed{};
  const auto* flag = abandon_slot();
  if (flag && flag->load(std::memory_order_relaxed)) throw FitAbandoned{};
}

FitAbandon::FitAbandon(const std::atomic<bool>* flag) : saved_(std::exchange(abandon_slot(), flag)) {}

FitAbandon::~FitAbandon() { abandon_slot() = saved_; }

FitDeadline::FitDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
    : saved_(std::exchange(deadline_slot(), deadline)) {}

FitDeadline::~FitDeadline() { deadline_slot() = saved_; }

namespace scan {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn2 = 0.6931471805599453;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct CubicPart {
  double a1, a2, U, shape;
  // U is only a lower bound (the scan gave up on this cubic, see cubic_part); a1, a2 and shape unset.
  bool partial = false;
};

// The line's residual and cost of one (i, j) pair.
struct LinePart {
  double V = 0.0;
  double Lc = 0.0;
};

// A span's circular-arc candidate as an entry holds it: only its sweep is set on making one (2: none,
// and nothing else is read), as a scan makes an entry for every span it looks at.
struct EntryCircle {
  double cost, chi2;
  std::uint8_t sweep = 2;
  bool large_arc;
  Point start_tangent, end_tangent;
  double radius;
  void set(const candidates::CircleArcCandidate& a) {
    cost = a.cost, chi2 = a.chi2, sweep = a.sweep, large_arc = a.large_arc;
    start_tangent = a.start_tangent, end_tangent = a.end_tangent, radius = a.radius;
  }
};

// Everything of one (i, j) pair that does not depend on cost[i].
struct Entry {
  double V = 0.0;
  double Lc = 0.0;
  EntryCircle circle;
  // Where not 0, the circle's tangents and radius are not set: they are in the memo's row (one more
  // than their place in it), for an arc that wins.
  std::uint32_t circle_ends = 0;
  std::optional<CubicPart> cubic;
  bool stop = false;
  // Whether the span stops the row is not known: its cubic was given up below the stop limit, or not
  // fitted.
  bool stop_open = false;
  // Where worked out (an optional, so that an entry is made without clearing a candidate's bytes).
  std::optional<candidates::EllipseArcCandidate> ellipse;
  // Its end is not a point spans may end at: nothing was evaluated.
  bool skipped = false;
};

// The memos' rows of the spans that start at i (none where the scan keeps no such memo), looked up
// once for a row of the scan: the lists of rows are not resized while it runs (the rows may be).
struct MemoRows {
  std::vector<SpanShape>* shapes = nullptr;
  CircleRow* circles = nullptr;
  std::vector<SpanCubic>* cubics = nullptr;
  std::vector<candidates::CubicProgress>* progress = nullptr;  // where the memo keeps them
  std::vector<double>* cubic_shapes = nullptr;                 // likewise
  MemoRows(const ScanContext& c, std::size_t i) {
    if (c.shapes) shapes = &c.shapes->at(i);
    if (c.circles) {
      const std::size_t rows = c.circles->size(), at = c.circle_seam + i;
      circles = &(*c.circles)[at >= rows ? at - rows : at];
    }
    if (c.cubics) {
      const std::size_t ring = c.cubics->by_start.size(), at = c.cubics->seam + i, r = at >= ring ? at - ring : at;
      cubics = &c.cubics->by_start.at(r);
      if (c.cubics->progress.size() == ring) progress = &c.cubics->progress[r];
      if (c.cubics->cubic_shapes.size() == ring) cubic_shapes = &c.cubics->cubic_shapes[r];
    }
  }
  // Makes room in rows not yet started for as many entries as `before` (the rows of the start before)
  // holds, and one step of growth more: a row's length is much like its neighbour's, and one grown
  // from nothing was copied at every doubling.
  void reserve_as(const MemoRows& before) const {
    auto room = [](auto* row, const auto* like, std::size_t more) {
      if (row && like && row->capacity() == 0 && !like->empty()) row->reserve(like->size() + more);
    };
    room(shapes, before.shapes, 16);
    if (circles && before.circles) room(&circles->arcs, &before.circles->arcs, 16), room(&circles->ends, &before.circles->ends, 4);
    room(cubics, before.cubics, 16);
    room(progress, before.progress, 2);
    room(cubic_shapes, before.cubic_shapes, 16);
  }
};

// The cubic of span i..j, its error sums given up at `give_up` (infinite: never).
// `rows`, where given, are MemoRows(c, i).
std::optional<CubicPart> cubic_part(const ScanContext& c, std::size_t i, std::size_t j, double give_up,
                                    const MemoRows* rows = nullptr) {
  const auto& pts = *c.points;
  // The end tangents, read only where a fit or a shape charge needs them (the memo answers most).
  auto t0 = [&] { return c.tangents->outgoing.at(i); };
  auto t1 = [&] { return c.tangents->incoming.at(j); };
  candidates::CubicCandidate cc;
  // A bounded fit that returns a pair gives the exact one (every pair it gave up on has an error of at
  // least the bound, above that pair's), and gives up only where every pair's error reaches its bound.
  SpanCubic* known = nullptr;
  std::vector<double>* shapes = nullptr;  // the row's
  std::vector<candidates::CubicProgress>* kept = nullptr;  // the row's
  bool answered = false;
  if (c.cubics && c.outgoing_angle && c.incoming_angle) {
    const MemoRows own = rows ? MemoRows(*rows) : MemoRows(c, i);
    auto& row = *own.cubics;
    kept = own.progress;
    shapes = own.cubic_shapes;
    // Grown sixteen spans at a time: a row's spans are asked for one longer after another, and
    // growing by one cleared each new entry on its own.
    if (row.size() < j - i) row.resize((j - i + 15) & ~std::size_t{15});
    known = &row[j - i - 1];
    if (known->state == SpanCubic::State::Exact && (!known->found || !(give_up < kInf) || known->error < give_up)) {
      cc = known->fit();
      answered = true;
    } else if ((known->state == SpanCubic::State::AtLeast || (known->state == SpanCubic::State::Exact && c.moderate)) &&
               give_up <= known->error) {
      // An exact cubic at or past the bound: each pair's whole sum is at least its error, so on a
      // moderate list every one gives up at the bound.
      cc = {true, give_up, 0.0, 0.0, true};
      answered = true;
    }
  }
  // A bounded fit that gave up on every pair leaves where its sums stopped: a higher bound carries on
  // from there.
  candidates::CubicProgress left;
  const candidates::CubicProgress* from = nullptr;
  if (kept && known->state == SpanCubic::State::AtLeast && known->progress > 0)
    from = &kept->at(known->progress - 1);
  if (answered) {
  } else if (c.outgoing_angle && c.incoming_angle) {
    // The full fit (no bound) carries on from a bounded one too: its pairs are the ones that fit
    // tried, in order, and each sum goes on adding the same terms in the same order. The span's
    // integrals only shape the pairs, so one carried on does without them.
    const candidates::SpanIntegrals in = from ? candidates::SpanIntegrals{} : c.prefix->integrals(i, j);
    cc = candidates::cubic_candidate_resumed(pts, *c.sigmas, c.prefix->arc, i, j, t0(), t1(), c.outgoing_angle->at(i),
                                             c.incoming_angle->at(j), in, give_up, c.moderate, from,
                                             kept ? &left : nullptr);
  } else {
    cc = candidates::cubic_candidate(pts, *c.sigmas, c.prefix->arc, i, j, t0(), t1(), c.prefix->integrals(i, j), true);
  }
  if (known && !answered) {
    if (!cc.found || !cc.partial) {
      *known = SpanCubic::of(SpanCubic::State::Exact, 0, cc);
    } else if (known->state == SpanCubic::State::Unknown ||
               (known->state == SpanCubic::State::AtLeast && cc.error > known->error)) {
      std::uint32_t slot = known->state == SpanCubic::State::AtLeast ? known->progress : 0;
      if (kept && give_up < kInf && c.outgoing_angle && c.incoming_angle) {
        if (slot == 0) {
          kept->push_back(left);
          slot = static_cast<std::uint32_t>(kept->size());
        } else {
          (*kept)[slot - 1] = left;
        }
      }
      *known = SpanCubic::of(SpanCubic::State::AtLeast, slot, cc);
    }
  }
  if (!cc.found) return std::nullopt;
  if (cc.partial) return CubicPart{0.0, 0.0, cc.error, 0.0, true};
  auto shape = [&] {
    const Point pi = pts[i], pj = pts[j];
    const double chord = std::hypot(pj.x - pi.x, pj.y - pi.y);
    const std::array<Point, 4> cub{pi, add(pi, scale(t0(), cc.d0 * chord)), sub(pj, scale(t1(), cc.d1 * chord)), pj};
    return candidates::cubic_shape_penalty(cub, c.params.weight);
  };
  // The memo's exact candidate of a span is the one candidate every exact fit of it gives: its shape
  // charge is worked out once for the scan's weight.
  if (known && shapes) {
    if (shapes->size() < j - i) shapes->resize((j - i + 15) & ~std::size_t{15}, kNaN);
    double& s = (*shapes)[j - i - 1];
    if (std::isnan(s)) s = shape();
    return CubicPart{cc.d0, cc.d1, cc.error, s};
  }
  return CubicPart{cc.d0, cc.d1, cc.error, shape()};
}

// Where a cubic's error sum can stop: a cubic whose half error plus its penalty already reaches the
// line's cost, or passes an arc that beats the line, cannot be chosen whatever the span's start
// costs (consume checks this with the start's cost and fits the cubic in full if it is not so),
// and once its half error also passes the stop limit the scan's stop is decided too. Infinite
// when no early stop is safe: a negative weight could make the shape charge negative, and the
// debug lines print the exact error.
// `beaten` is what the span's cost must come under to lower the scan's cost at its end (the end's
// cost less the start's, infinite when unknown): a cubic that does not cannot change the tables.
// Without `settle_stop` the sum may stop below the stop limit.
inline double cubic_give_up(const ScanContext& c, const Entry& e, double stop_limit, double beaten,
                            bool settle_stop = true) {
  if (c.debug || !(c.params.weight >= 0.0)) return kInf;
  double target = e.Lc;
  if (e.circle.sweep != 2) target = std::min(target, e.circle.cost);
  double g = 2.0 * (target - c.cubic_penalty);
  if (!(g > 0.0) || !std::isfinite(g)) g = kInf;
  else g += (g + 1.0) * 1e-9;  // so that rounding with the start's cost rarely undoes it
  const double h = 2.0 * (beaten - c.cubic_penalty);
  // Where even an exact cubic could not lower the end's cost, the sum stops at once.
  if (std::isfinite(h)) g = std::min(g, h > 0.0 ? h + (h + 1.0) * 1e-9 : std::numeric_limits<double>::min());
  if (!(g < kInf)) return kInf;
  if (settle_stop && e.V / 2.0 > stop_limit) {
    // stop needs U / 2 > stop_limit: any U >= g must give it.
    g = std::max(g, 2.0 * stop_limit * (1.0 + 1e-9) + 1e-300);
    if (!(g / 2.0 > stop_limit)) return kInf;
  }
  return g;
}

// A row of the scan ends after kRowStops spans in a row whose line and fitted cubic both miss by more
// than kRowStopWeights size weights a point (half their residual): a longer span rarely fits where a
// shorter one missed that far.
constexpr double kRowStopWeights = 8.0;
constexpr unsigned kRowStops = 8;

// How many spans ahead a row asks for its memo entries.
constexpr std::size_t kPrefetchAhead = 2;

// A span's point count as a double: below 2^63 the signed conversion is the same number, in one
// instruction (an unsigned one tests the top bit first); the scan converts it several times a span.
double span_length(std::size_t i, std::size_t j) {
  return static_cast<double>(static_cast<std::int64_t>(j - i));
}

double stop_limit_of(const ScanContext& c, std::size_t i, std::size_t j) {
  return kRowStopWeights * c.params.weight * span_length(i, j);
}

// The line's cost of span i..j from its residual V (before an arc that fits far better adds to it).
double line_cost_of(const ScanContext& c, std::size_t i, std::size_t j, double V) {
  return c.outgoing_length && c.incoming_length
             ? candidates::line_cost(*c.points, *c.tangents, i, j, V, c.params.weight, c.closed,
                                     c.outgoing_length->at(i), c.incoming_length->at(j))
             : candidates::line_cost(*c.points, *c.tangents, i, j, V, c.params.weight, c.closed);
}

// The line's residual and cost of span i..j (before an arc that fits far better adds to the cost).
// (An Entry's or a LinePart's.)
template <class Record>
void line_part(const ScanContext& c, std::size_t i, std::size_t j, Record& e) {
  e.V = line_residual(*c.prefix, i, j);
  e.Lc = line_cost_of(c, i, j, e.V);
}

// The memo's entry of span i..j (the scan keeps one).
// Grown sixteen spans at a time, as the cubics' rows are: a row's spans are asked for one longer after
// another.
SpanShape& shape_in(std::vector<SpanShape>& row, std::size_t i, std::size_t j) {
  if (row.size() < j - i) row.resize((j - i + 15) & ~std::size_t{15});
  return row[j - i - 1];
}
SpanShape& shape_slot(const ScanContext& c, std::size_t i, std::size_t j) { return shape_in(c.shapes->at(i), i, j); }

// As line_part, from the memo (the scan keeps one).
template <class Record>
__attribute__((noinline)) void known_line_part(const ScanContext& c, std::size_t i, std::size_t j, Record& e,
                                               const MemoRows* rows = nullptr) {
  SpanShape& known = rows ? shape_in(*rows->shapes, i, j) : shape_slot(c, i, j);
  if (std::isnan(known.V)) known.V = line_residual(*c.prefix, i, j);
  if (std::isnan(known.Lc)) known.Lc = line_cost_of(c, i, j, known.V);
  e.V = known.V;
  e.Lc = known.Lc;
}

// The line's residual of span i..j from the memo (the scan keeps one), with its cost where the memo
// holds it (else NaN): the scan passes over many spans on their residual alone.
__attribute__((noinline)) void known_line_residual(const ScanContext& c, std::vector<SpanShape>& row, std::size_t i,
                                                   std::size_t j, LinePart& e) {
  SpanShape& known = shape_in(row, i, j);
  if (std::isnan(known.V)) known.V = line_residual(*c.prefix, i, j);
  e.V = known.V;
  e.Lc = known.Lc;
}

// Sets the line's cost of span i..j where `known_line_residual` left it out, in the memo too.
void line_cost_part(const ScanContext& c, std::size_t i, std::size_t j, LinePart& e) {
  if (!std::isnan(e.Lc)) return;
  e.Lc = line_cost_of(c, i, j, e.V);
  if (c.shapes) shape_slot(c, i, j).Lc = e.Lc;
}

// The circular-arc candidate of span i..j.
candidates::CircleArcCandidate circle_of(const ScanContext& c, std::size_t i, std::size_t j) {
  return candidates::circle_arc_candidate(*c.points, *c.moments, *c.tangents, i, j, c.params.weight, c.closed,
                                          c.outgoing_length, c.incoming_length);
}

// The memo's row of circular arcs that start where span i..j does (the scan keeps one).
CircleRow& circle_row(const ScanContext& c, std::size_t i) {
  const std::size_t rows = c.circles->size(), at = c.circle_seam + i;
  return (*c.circles)[at >= rows ? at - rows : at];
}

// The circular-arc candidate of span i..j from the memo (the scan keeps one) into `out`: from the memo
// without its tangents and radius (`circle_ends`, read by circle_ends only for an arc that wins).
__attribute__((noinline)) void known_circle(const ScanContext& c, std::size_t i, std::size_t j, Entry& out,
                                            const MemoRows* rows = nullptr) {
  if (c.circles) {
    CircleRow& row = rows ? *rows->circles : circle_row(c, i);
    if (row.arcs.size() < j - i) row.arcs.resize((j - i + 15) & ~std::size_t{15});
    SpanCircle& known = row.arcs[j - i - 1];
    if (known.sweep == SpanCircle::kUnknownArc) {
      const auto fitted = circle_of(c, i, j);
      known = {fitted.cost, fitted.chi2, fitted.sweep, fitted.large_arc};
      // Only an arc's ends are ever read (a record takes a circle only where its sweep is not 2).
      if (fitted.sweep != 2) {
        row.ends.push_back({fitted.start_tangent, fitted.end_tangent, fitted.radius});
        known.ends = static_cast<std::uint32_t>(row.ends.size());
      }
    }
    out.circle.cost = known.cost;
    out.circle.chi2 = known.chi2;
    out.circle.sweep = known.sweep;
    out.circle.large_arc = known.large_arc;
    out.circle_ends = known.ends;
    return;
  }
  // No memo of arcs: each is fitted where it is asked for.
  out.circle.set(circle_of(c, i, j));
}

// Sets the circle's tangents and radius where the memo holds them.
void circle_ends(const ScanContext& c, std::size_t i, Entry& e) {
  if (e.circle_ends == 0) return;
  const SpanCircleEnds& ends = circle_row(c, i).ends[e.circle_ends - 1];
  e.circle.start_tangent = ends.start_tangent;
  e.circle.end_tangent = ends.end_tangent;
  e.circle.radius = ends.radius;
  e.circle_ends = 0;
}

// Asks for the memo's entries of span i..j to be brought into the cache where they are already there:
// a row reads them span after span, and the memos of a long ring outgrow the cache.
void prefetch_span(const MemoRows& rows, std::size_t i, std::size_t j) {
  const std::size_t k = j - i - 1;
  if (rows.shapes && k < rows.shapes->size()) __builtin_prefetch(rows.shapes->data() + k);
  if (rows.circles && k < rows.circles->arcs.size()) __builtin_prefetch(rows.circles->arcs.data() + k);
  if (rows.cubics && k < rows.cubics->size()) __builtin_prefetch(rows.cubics->data() + k);
}

// Whether the scan may pass over spans on bounds of their costs: not where the debug lines print
// every span, nor where a negative weight could make a charge negative. The row loop asks once.
bool bounds_apply(const ScanContext& c) { return !c.debug && c.params.weight >= 0.0; }

// Whether span i..j, from a start of cost `base`, may lower the cost the tables hold for its end: its
// line costs at least Lc, an arc or a cubic at least its charge and an elliptical arc more (costs
// only add non-negative terms). `bounded`: bounds_apply(c).
bool lowers(const ScanContext& c, bool bounded, const LinePart& line, double base, double end_cost) {
  if (!bounded) return true;
  return base + line.Lc < end_cost || base + std::min(c.circle_penalty, c.cubic_penalty) < end_cost;
}

// Whether span i..j can neither lower its end's cost nor stop the row: its line costs at least Lc,
// an arc at least the circle's charge and a cubic or an elliptical arc more, and a row stops only
// where the line's half residual passes the stop limit (stop_limit_of(c, i, j)).
bool idle_entry(const ScanContext& c, bool bounded, double stop_limit, const LinePart& line, double base,
                double end_cost) {
  if (!bounded) return false;
  if (!(line.V / 2.0 <= stop_limit)) return false;
  return !(base + line.Lc < end_cost) && !(base + c.circle_penalty < end_cost);
}

// Whether idle_entry holds for span i..j whatever its line's turn charges: they are never negative
// (or NaN), and line_cost adds them to 2 weights plus half the residual, so its cost is at least that
// sum as rounded and a start's cost plus it at least that start's cost plus the sum.
bool idle_by_residual(const ScanContext& c, bool bounded, double stop_limit, double V, double base,
                      double end_cost) {
  if (!bounded) return false;
  if (!(V / 2.0 <= stop_limit)) return false;
  const double least = 2.0 * c.params.weight + V / 2.0;
  return !(base + least < end_cost) && !(base + c.circle_penalty < end_cost);
}

// Without `settle_stop` the span's stop may be left open; `cubic_lowers` false: no cubic could lower
// the end's cost.
// Inlined into the scan: a call returns the whole entry through memory.
__attribute__((always_inline)) inline Entry evaluate(const ScanContext& c, std::size_t i, std::size_t j,
                                                     double beaten = kInf, const LinePart* line = nullptr,
                                                     bool settle_stop = true, bool cubic_lowers = true,
                                                     const MemoRows* rows = nullptr) {
  Entry e;
  const double span = span_length(i, j);
  if (line) {
    e.V = line->V;
    e.Lc = line->Lc;
  } else if (c.shapes) {
    known_line_part(c, i, j, e, rows);
  } else {
    line_part(c, i, j, e);
  }
  const bool line_only = j == i + 1 || (e.Lc <= c.circle_penalty && e.V <= span);
  if (!line_only) {
    if (c.shapes) known_circle(c, i, j, e, rows);
    else e.circle.set(circle_of(c, i, j));
    if (e.circle.sweep != 2 && e.V > 4.0 * e.circle.chi2) e.Lc += span * kLn2;
  }
  bool tried = false;
  const double stop_limit = stop_limit_of(c, i, j);
  const bool fitted = settle_stop || cubic_lowers;
  if (j >= i + 2 && e.Lc > c.cubic_penalty) {
    tried = true;
    if (fitted) e.cubic = cubic_part(c, i, j, cubic_give_up(c, e, stop_limit, beaten, settle_stop), rows);
  }
  // A partial cubic's bound passes the stop limit wherever the line's error does (cubic_give_up),
  // unless the stop was left open.
  const double U = e.cubic ? e.cubic->U : kInf;
  // A span with no cubic (none joins its end tangents) never stops its row.
  const bool cubic_misses = e.cubic && U / 2.0 > stop_limit;
  e.stop = tried && e.V / 2.0 > stop_limit && cubic_misses;
  e.stop_open = !e.stop && tried && e.V / 2.0 > stop_limit && (e.cubic ? e.cubic->partial : !fitted);
  return e;
}

// Whether span i..j is one the elliptical-arc candidate fits at all: others have none.
bool ellipse_span(std::size_t i, std::size_t j) {
  return j >= i + 24 && (j - i) % 16 == 0;
}

// The elliptical-arc candidate of span i..j, from the ring's shared list where there is one.
candidates::EllipseArcCandidate ellipse_of(const ScanContext& c, std::size_t i, std::size_t j) {
  auto fit = [&] {
    return candidates::ellipse_arc_candidate(*c.points, *c.sigmas, *c.tangents, i, j, c.params.weight, c.closed);
  };
  if (!ellipse_span(i, j)) return {};
  if (!c.ellipses || j >= c.points->size()) return fit();
  auto& row = c.ellipses->by_start.at((c.ellipses->seam + i) % c.ellipses->ring);
  const std::size_t k = (j - i) / 16;
  if (k < row.size() && row[k]) return *row[k];
  const auto e = fit();
  if (row.size() <= k) row.resize(k + 1);
  row[k] = e;
  return e;
}

// Start-free best of the row entry, for deciding whether to precompute the ellipse.
double start_free_best(const ScanContext& c, const Entry& e) {
  double b = e.Lc;
  if (e.cubic) b = std::min(b, e.cubic->U / 2.0 + c.cubic_penalty + e.cubic->shape);  // partial: shape 0
  if (e.circle.sweep != 2) b = std::min(b, e.circle.cost);
  return b;
}

bool ellipse_allowed(const Entry& e, std::size_t i, std::size_t j) {
  return j >= i + 2 && (e.circle.sweep == 2 || e.circle.chi2 > 4.0 * span_length(i, j));
}

// Counts a span's stop into its row's run of them; false: the run ends the row.
bool count_stop(unsigned& counter, bool stop) {
  const unsigned old = counter;
  counter = stop ? old + 1 : 0;
  return !stop || old + 1 < kRowStops;
}

// Offers the winner of entry (i, j) to the tables; false ends the start.
bool consume(const ScanContext& c, ScanTables& t, unsigned& counter, std::size_t i, std::size_t j, Entry& e,
             double base, const MemoRows* rows = nullptr) {
  enum class Won : std::uint8_t { Line, Cubic, Circle, Ellipse };
  double cost = base + e.Lc;
  Won won = Won::Line;
  if (e.cubic && e.cubic->partial) {
    // The cubic's cost is at least `low` (its shape charge is never negative, and each sum rounds
    // monotonically). It cannot change the record if that reaches the line's cost (it would lose
    // to the line) or passes an arc cheaper than the line (the arc would replace it); else it is
    // fitted in full.
    // Nor can it where that reaches the cost the tables hold for the span's end: the record would
    // not replace it whichever candidate won.
    const double low = base + e.cubic->U / 2.0 + c.cubic_penalty;
    const bool loses = low >= cost || low >= t.cost.at(j) ||
                       (e.circle.sweep != 2 && base + e.circle.cost < cost && base + e.circle.cost < low);
    if (!loses) e.cubic = cubic_part(c, i, j, kInf, rows);
  }
  if (e.cubic && !e.cubic->partial) {
    const double cc = base + e.cubic->U / 2.0 + c.cubic_penalty + e.cubic->shape;
    if (cc < cost) {
      cost = cc;
      won = Won::Cubic;
    }
  }
  if (e.circle.sweep != 2) {
    const double cc = base + e.circle.cost;
    if (cc < cost) {
      cost = cc;
      won = Won::Circle;
    }
  }
  // An elliptical arc costs at least its charge: where that reaches the end's cost it changes nothing.
  // Asked last, only of the few spans that may have one.
  auto ellipse_may_lower = [&] {
    return c.debug || !(c.params.weight >= 0.0) || base + c.ellipse_penalty < t.cost.at(j);
  };
  // Most spans have no elliptical arc at all: that is settled here, without a call.
  if (ellipse_span(i, j) && ellipse_allowed(e, i, j) && cost > base + c.ellipse_penalty && ellipse_may_lower()) {
    if (!e.ellipse) e.ellipse = ellipse_of(c, i, j);
    if (e.ellipse->sweep != 2) {
      const double cc = base + e.ellipse->cost;
      if (cc < cost) {
        cost = cc;
        won = Won::Ellipse;
      }
    }
  }
  // The record is made only where it lowers the end's cost or is printed: else relax would only count
  // its stop.
  if (!(cost < t.cost.at(j)) && !c.debug) return count_stop(counter, e.stop);
  CandidateRecord rec;
  rec.cost = cost;
  rec.kind = won == Won::Line ? kLine : won == Won::Cubic ? kCubic : kArc;
  if (won == Won::Cubic) rec.cubic = std::make_pair(e.cubic->a1, e.cubic->a2);
  if (won == Won::Circle) {
    circle_ends(c, i, e);
    rec.arc_tangents = std::make_pair(e.circle.start_tangent, e.circle.end_tangent);
    rec.arc = ArcShape{e.circle.radius, e.circle.radius, 0.0, e.circle.large_arc, e.circle.sweep == 1};
  }
  if (won == Won::Ellipse) {
    rec.arc_tangents = std::make_pair(e.ellipse->start_tangent, e.ellipse->end_tangent);
    rec.arc = ArcShape{e.ellipse->rx, e.ellipse->ry, e.ellipse->phi, e.ellipse->large_arc, e.ellipse->sweep == 1};
  }
  rec.line_chi2 = e.V;
  rec.cubic_chi2 = e.cubic ? e.cubic->U : kInf;
  rec.line_cost = e.Lc;
  rec.stop = e.stop;
  return relax(c.cubic_penalty, c.debug, t, counter, i, j, rec);
}

// Whether a span stops its row, as far as is known.
enum class Stop : std::uint8_t { No, Yes, Open };

std::size_t end_bound(std::size_t n, std::size_t i, std::uint64_t span_cap) {
  const std::uint64_t lim = sat_add(sat_add(i, span_cap), 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, lim));
}

// Points [begin, end) where this scan's tables are known to be the prior's, with the allowed flags of
// both scans the same: the first is the points before the first flag that differs.
struct Stretch {
  std::size_t begin = 0, end = 0;
};

// Whether row i is the prior scan's: a row is scanned in order of its ends and stops where their
// own fits decide, so one that starts in a stretch and looks at no end past it looks at the same
// spans here, and their records change nothing (the ends it reaches hold the prior scan's records).
bool prior_row(const ScanContext& c, const Stretch& s, std::size_t i) {
  return c.prior && s.begin <= i && i < s.end && c.prior->reach.at(i) < s.end;
}

// Bit for bit, so that a zero's sign counts.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_point(Point a, Point b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y); }
bool same_handles(const std::optional<std::pair<double, double>>& a, const std::optional<std::pair<double, double>>& b) {
  return a.has_value() == b.has_value() && (!a || (same_bits(a->first, b->first) && same_bits(a->second, b->second)));
}
bool same_tangents(const std::optional<std::pair<Point, Point>>& a, const std::optional<std::pair<Point, Point>>& b) {
  return a.has_value() == b.has_value() && (!a || (same_point(a->first, b->first) && same_point(a->second, b->second)));
}
bool same_arc(const std::optional<ArcShape>& a, const std::optional<ArcShape>& b) {
  return a.has_value() == b.has_value() &&
         (!a || (same_bits(a->rx, b->rx) && same_bits(a->ry, b->ry) && same_bits(a->phi, b->phi) &&
                 a->large_arc == b->large_arc && a->sweep == b->sweep));
}

bool same_record(const ScanTables& t, const ScanTables& p, std::size_t j) {
  return same_bits(t.cost[j], p.cost[j]) && t.back[j] == p.back[j] && t.kind[j] == p.kind[j] &&
         same_handles(t.cubic[j], p.cubic[j]) && same_tangents(t.arc_tangents[j], p.arc_tangents[j]) &&
         same_arc(t.arc[j], p.arc[j]);
}

// The prior scan's records of ends [begin, end).
void take_prior(ScanTables& t, const ScanTables& p, std::size_t begin, std::size_t end) {
  for (std::size_t j = begin; j < end; ++j) {
    t.cost[j] = p.cost[j];
    t.back[j] = p.back[j];
    t.kind[j] = p.kind[j];
    t.cubic[j] = p.cubic[j];
    t.arc_tangents[j] = p.arc_tangents[j];
    t.arc[j] = p.arc[j];
  }
}

bool flag_differs(const ScanContext& c, std::size_t k) { return (*c.allowed)[k] != (*c.prior_allowed)[k]; }

// With rows 0..b done (b a point whose allowed flag differs, b + 1 one whose flag does not), the end of
// the stretch from b + 1 on: rows past b that start where the cost is the prior's look at the same
// spans up to the next differing flag (their reach and records do not depend on what the tables hold),
// so they offer the ends before it the same records. An end j then takes the prior's record if it
// holds it already, or if the prior's came from a row past b (the earliest to make that cost, which no
// offer of rows 0..b had reached) and what rows 0..b left there costs more. By induction over the
// ends, each start up to the first end where neither holds costs what it did.
std::size_t stretch_end(const ScanContext& c, const ScanTables& t, std::size_t b) {
  const ScanTables& p = *c.prior;
  std::size_t j = b + 1;
  for (; j < t.cost.size() && !flag_differs(c, j); ++j) {
    if (same_record(t, p, j)) continue;
    if (!(p.back[j] > b && p.back[j] < j && t.cost[j] > p.cost[j])) break;
  }
  return j;
}

std::vector<Entry> candidate_row(const ScanContext& c, const Stretch& s, std::size_t i, std::uint64_t span_cap) {
  std::vector<Entry> row;
  const std::size_t n = c.points->size();
  const std::size_t end = end_bound(n, i, span_cap);
  unsigned stops = 0;
  if (c.allowed && !(*c.allowed)[i]) return row;
  if (prior_row(c, s, i)) return row;
  for (std::size_t j = i + 1; j < end; ++j) {
    if (c.allowed && !(*c.allowed)[j]) {
      row.emplace_back().skipped = true;
      continue;
    }
    Entry e = evaluate(c, i, j);
    if (ellipse_allowed(e, i, j)) {
      const double best = start_free_best(c, e);
      if (best > c.ellipse_penalty - (std::fabs(best) + 1.0) * 1e-6) {
        e.ellipse = ellipse_of(c, i, j);
      }
    }
    const bool stop = e.stop;
    row.push_back(std::move(e));
    stops = stop ? stops + 1 : 0;
    if (stops >= kRowStops) break;
  }
  return row;
}

std::string dp_number(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return tl::num::fixed(v, 3);
}

struct BusyGuard {
  std::uint64_t add;
  explicit BusyGuard(std::uint64_t a) : add(a) { BUSY_WORKERS.fetch_add(add); }
  ~BusyGuard() { BUSY_WORKERS.fetch_sub(add); }
};

struct CapGuard {
  std::optional<std::size_t> saved;
  CapGuard() : saved(std::exchange(point_cap_override(), std::nullopt)) {}
  ~CapGuard() { point_cap_override() = saved; }
};

struct DetachGuard {
  std::pair<scrivet_core::progress::ProgressHandle, scrivet_core::progress::ProgressObserver> saved;
  DetachGuard() : saved(scrivet_core::progress::take_installed()) {}
  ~DetachGuard() {
    if (saved.first) scrivet_core::progress::install(std::move(saved.first), std::move(saved.second));
  }
};

std::vector<std::vector<Entry>> scan_batch(const ScanContext& c, const Stretch& s, std::size_t first, std::size_t count,
                                           std::size_t width, std::uint64_t span_cap) {
  DetachGuard detach;
  BusyGuard busy(width - 1);
  CapGuard cap;
  std::vector<std::vector<Entry>> rows(count);
  // One row a task: rows differ in length, and whichever thread is free takes the next.
  const std::size_t grain = 1;
  // Isolated: while it waits for the batch this thread takes no other ring's fit, which would hold
  // up this fit (the longest, started first) by that whole fit.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) rows[k] = candidate_row(c, s, first + k, span_cap);
                      },
                      tbb::simple_partitioner());
  });
  return rows;
}

}  // namespace

bool relax(double cubic_penalty, bool debug, ScanTables& t, unsigned& counter, std::size_t i, std::size_t j,
           const CandidateRecord& c) {
  if (c.cost < t.cost.at(j)) {
    t.cost[j] = c.cost;
    t.back[j] = i;
    t.kind[j] = c.kind;
    t.cubic[j] = c.cubic;
    t.arc_tangents[j] = c.arc_tangents;
    t.arc[j] = c.arc;
  }
  if (debug && j >= i + 2) {
    const double C = std::isfinite(c.cubic_chi2) ? cubic_penalty + c.cubic_chi2 / 2.0 : kInf;
    std::string line = "DP " + std::to_string(i) + " " + std::to_string(j) + " span " + std::to_string(j - i) +
                       " line_chi2 " + dp_number(c.line_chi2) + " cubic_chi2 " + dp_number(c.cubic_chi2) +
                       " line_cost " + dp_number(c.line_cost) + " cubic_cost " + dp_number(C) + " chose " +
                       (c.kind == kCubic ? "cubic" : "line") + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return count_stop(counter, c.stop);
}

ScanTables scan_segments(const ScanContext& c, std::uint64_t span_cap, bool parallel, std::uint64_t thread_count) {
  const std::size_t n = c.points->size();
  ScanTables t;
  t.cost.assign(n, kInf);
  t.back.assign(n, std::numeric_limits<std::uint64_t>::max());
  t.kind.assign(n, 0);
  t.cubic.assign(n, std::nullopt);
  t.arc_tangents.assign(n, std::nullopt);
  t.arc.assign(n, std::nullopt);
  t.reach.resize(n);
  for (std::size_t k = 0; k < n; ++k) t.reach[k] = k;
  if (n == 0) return t;
  t.cost[0] = 0.0;
  // The ends the prior scan settled: every span to them comes from a row before them, and those rows
  // look at the same spans up to there.
  const std::size_t agreed = c.prior ? std::min(c.prior_agrees, n) : 0;
  if (agreed > 0 && (c.prior->cost.size() != n || c.prior->reach.size() != n))
    throw std::logic_error("scan_segments: prior tables of another list");
  if (agreed > 0) take_prior(t, *c.prior, 0, agreed);
  Stretch stretch{0, agreed};
  // Past a differing flag the prior's tables may be shown to be this scan's again (stretch_end).
  const bool restretch = c.prior && !c.debug && c.allowed && c.prior_allowed && c.prior->cost.size() == n &&
                         c.prior->reach.size() == n && c.allowed->size() == n && c.prior_allowed->size() == n;
  auto stretch_starts = [&](std::size_t k) { return restretch && k > 0 && flag_differs(c, k - 1) && !flag_differs(c, k); };
  // The first point at or after k that spans may end at (n where none): a row steps from one such
  // end to the next rather than testing every point between (a window scan's rows pass over most).
  std::vector<std::size_t> next_allowed;
  if (c.allowed) {
    next_allowed.resize(n + 1);
    next_allowed[n] = n;
    for (std::size_t k = n; k-- > 0;) next_allowed[k] = (*c.allowed)[k] ? k : next_allowed[k + 1];
  }
  auto next_end = [&](std::size_t k) { return next_allowed.empty() ? k : next_allowed[k]; };
  auto base_of = [&](std::size_t i) {
    return t.cost[i] + (i == 0 ? 0.0 : tangents::corner_penalty(*c.tangents, i, c.params));
  };
  std::size_t i = 0;
  while (i + 1 < n) {
    scrivet_core::progress::checkpoint();
    check_deadline();
    if (i >= stretch.end && stretch_starts(i)) {
      stretch = {i, stretch_end(c, t, i - 1)};
      take_prior(t, *c.prior, stretch.begin, stretch.end);
    }
    const std::size_t remaining = n - 1 - i;
    std::size_t w = 1;
    if (parallel) {
      const std::uint64_t B = BUSY_WORKERS.load();
      const std::uint64_t T = thread_count;
      w = static_cast<std::size_t>((T >= B ? T - B : 0) + 1);
      w = std::max<std::size_t>(1, std::min(w, remaining));
    }
    if (w <= 1) {
      if (prior_row(c, stretch, i)) {
        t.reach[i] = c.prior->reach[i];
      } else if (std::isfinite(t.cost[i])) {
        const double base = base_of(i);
        const std::size_t end = end_bound(n, i, span_cap);
        // A row ends at its kRowStops-th stopping span in a row. A span's stop is settled at once
        // only where none of the kRowStops - 1 spans before it is known not to stop (else no run
        // ending there reaches kRowStops); elsewhere it may be left open (its cubic given up below the
        // stop limit, or not fitted where it cannot lower the end's cost), and is settled, newest
        // first, only where a stopping span finds none known not to stop among those before it.
        // The last kRowStops - 1 spans, oldest first; those before the row's first count as not stopping.
        struct Recent {
          Stop stop = Stop::No;
          std::size_t j = 0;
          double beaten = kInf;
        };
        std::array<Recent, kRowStops - 1> recent{};
        const bool bounded = bounds_apply(c);
        const MemoRows memo_rows(c, i);
        if (i > 0) memo_rows.reserve_as(MemoRows(c, i - 1));
        for (std::size_t j = next_end(i + 1); j < end; j = next_end(j + 1)) {
          t.reach[i] = j;
          if (j + kPrefetchAhead < end) prefetch_span(memo_rows, i, j + kPrefetchAhead);
          // The start's cost is known here: a span that cannot lower its end's cost nor stop the row
          // is passed over (its record would change nothing and reset the stop count), and a cubic
          // that cannot lower it is given up early.
          LinePart line;
          if (c.shapes) {
            known_line_residual(c, *memo_rows.shapes, i, j, line);
          } else {
            line.V = line_residual(*c.prefix, i, j);
            line.Lc = kNaN;
          }
          Recent now{Stop::No, j, t.cost[j] - base};
          // The line's cost is worked out only where its residual leaves the span's idleness open.
          const double stop_limit = stop_limit_of(c, i, j);
          bool idle = std::isnan(line.Lc) && idle_by_residual(c, bounded, stop_limit, line.V, base, t.cost[j]);
          if (!idle) {
            line_cost_part(c, i, j, line);
            idle = idle_entry(c, bounded, stop_limit, line, base, t.cost[j]);
          }
          // Asked only of a span that is not idle: an idle one does not stop the row.
          const bool settle =
              !idle && std::ranges::none_of(recent, [](const Recent& r) { return r.stop == Stop::No; });
          if (!idle && !lowers(c, bounded, line, base, t.cost[j])) {
            // Its record would change nothing: only its stop counts (its line's passes the limit).
            now.stop = settle ? (evaluate(c, i, j, now.beaten, &line, true, true, &memo_rows).stop ? Stop::Yes : Stop::No)
                              : Stop::Open;
          } else if (!idle) {
            const bool cubic_lowers = !bounded || base + c.cubic_penalty < t.cost[j];
            Entry e = evaluate(c, i, j, now.beaten, &line, settle, cubic_lowers, &memo_rows);
            now.stop = e.stop ? Stop::Yes : e.stop_open ? Stop::Open : Stop::No;
            // The row's end is decided below, not by relax's count.
            unsigned counter = 0;
            e.stop = false;
            consume(c, t, counter, i, j, e, base, &memo_rows);
          }
          if (settle && now.stop == Stop::Yes) {
            bool ends = true;
            for (auto r = recent.rbegin(); ends && r != recent.rend(); ++r) {
              if (r->stop == Stop::Open)
                r->stop = evaluate(c, i, r->j, r->beaten, nullptr, true, true, &memo_rows).stop ? Stop::Yes : Stop::No;
              ends = r->stop == Stop::Yes;
            }
            if (ends) break;
          }
          for (std::size_t k = 0; k + 1 < recent.size(); ++k) recent[k] = recent[k + 1];
          recent.back() = now;
        }
      }
      ++i;
      continue;
    }
    const std::size_t s = std::max<std::size_t>(1, end_bound(n, i, span_cap) - i);
    const std::size_t q = s <= 65536 ? 65536 / s : 0;
    std::size_t count = std::min(remaining, std::clamp(q, w, 4 * w));
    // A batch stops before a stretch may start (the rows' records do not depend on the batches).
    for (std::size_t k = 1; k < count; ++k)
      if (stretch_starts(i + k)) {
        count = k;
        break;
      }
    auto rows = scan_batch(c, stretch, i, count, w, span_cap);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t si = i + k;
      if (prior_row(c, stretch, si)) {
        t.reach[si] = c.prior->reach[si];
        continue;
      }
      if (!std::isfinite(t.cost[si])) continue;
      const double base = base_of(si);
      unsigned counter = 0;
      for (std::size_t r = 0; r < rows[k].size(); ++r) {
        if (rows[k][r].skipped) continue;
        t.reach[si] = si + 1 + r;
        if (!consume(c, t, counter, si, si + 1 + r, rows[k][r], base)) break;
      }
    }
    i += count;
  }
  return t;
}

}  // namespace scan

double line_residual(const PrefixSums& p, std::size_t i, std::size_t j) {
  if (!(i < j)) return 0.0;
  const double W = p.W.at(j + 1) - p.W.at(i);
  if (!(W > 0.0)) return 0.0;
  const double Sx = p.Sx[j + 1] - p.Sx[i], Sy = p.Sy[j + 1] - p.Sy[i];
  const double Cxx = (p.Sxx[j + 1] - p.Sxx[i]) - Sx * Sx / W;
  const double Cyy = (p.Syy[j + 1] - p.Syy[i]) - Sy * Sy / W;
  const double Cxy = (p.Sxy[j + 1] - p.Sxy[i]) - Sx * Sy / W;
  return std::max(0.0, ((Cxx + Cyy) - std::sqrt(std::max(0.0, 4.0 * Cxy * Cxy + (Cxx - Cyy) * (Cxx - Cyy)))) / 2.0);
}

PrefixSums PrefixSums::build(const SigmaPoints& sp) {
  const auto& p = points_of(sp);
  const auto& s = sigmas_of(sp);
  const std::size_t n = p.size();
  PrefixSums r;
  for (auto* v : {&r.W, &r.Sx, &r.Sy, &r.Sxx, &r.Syy, &r.Sxy}) v->assign(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double sg = s.at(k);
    const double w = 1.0 / (sg * sg);
    const double x = p[k].x, y = p[k].y;
    r.W[k + 1] = r.W[k] + w;
    r.Sx[k + 1] = r.Sx[k] + w * x;
    r.Sy[k + 1] = r.Sy[k] + w * y;
    r.Sxx[k + 1] = r.Sxx[k] + w * x * x;
    r.Syy[k + 1] = r.Syy[k] + w * y * y;
    r.Sxy[k + 1] = r.Sxy[k] + w * x * y;
  }
  // The polyline integrals, each piece's exact integral added in order.
  for (auto* v : {&r.Iy, &r.Ixy, &r.Iyy}) v->assign(n, 0.0);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double x = p[k].x, y = p[k].y, dx = p[k + 1].x - x, dy = p[k + 1].y - y;
    r.Iy[k + 1] = r.Iy[k] + dx * (y + dy / 2.0);
    r.Ixy[k + 1] = r.Ixy[k] + dx * (x * y + (y * dx + x * dy) / 2.0 + dx * dy / 3.0);
    r.Iyy[k + 1] = r.Iyy[k] + dx * (y * y + y * dy + dy * dy / 3.0);
  }
  r.arc = tangents::arc_lengths(p);
  return r;
}

candidates::SpanIntegrals PrefixSums::integrals(std::size_t i, std::size_t j) const {
  return {Iy.at(j) - Iy.at(i), Ixy.at(j) - Ixy.at(i), Iyy.at(j) - Iyy.at(i)};
}

}  // namespace scrivet_fit::multimodel
