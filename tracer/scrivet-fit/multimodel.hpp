#pragma once
// The general curve fitter: lines, cubics and arcs of least description cost through noisy points.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tracer/scrivet-fit/candidates.hpp"
#include "tracer/scrivet-fit/sigma.hpp"
#include "tracer/scrivet-fit/tangents.hpp"

namespace scrivet_fit {

enum class SegmentKind : std::uint8_t { Line = 0, Cubic = 1, Arc = 2 };
// The kinds as the bytes that the kind lists hold.
inline constexpr std::uint8_t kLine = static_cast<std::uint8_t>(SegmentKind::Line);
inline constexpr std::uint8_t kCubic = static_cast<std::uint8_t>(SegmentKind::Cubic);
inline constexpr std::uint8_t kArc = static_cast<std::uint8_t>(SegmentKind::Arc);

struct MultimodelFit {
  TracedPath path;
  std::vector<std::uint64_t> breaks;
  std::vector<std::uint8_t> kinds;
  double cost = 0.0;
  // A capped fit: the longest span (in points) of the segmentations it was chosen from. The scan's
  // costs only rise as the cap falls, and ties keep the earliest start, so any cap of at least this
  // gives this same fit. Unknown (the largest value) for an uncapped fit, which is thinned and merged.
  std::uint64_t widest_span = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace scrivet_fit

namespace scrivet_fit::multimodel {

inline constexpr std::uint64_t kNoSpanCap = std::numeric_limits<std::uint64_t>::max();

// Process-wide count of busy fitting workers; only sizes parallel scan batches.
extern std::atomic<std::uint64_t> BUSY_WORKERS;

// This thread's override of the 768-point cap of a direct fit.
std::optional<std::size_t>& point_cap_override();

// What a fit on a thread with a passed FitDeadline throws, between two rows of its segment scan.
struct DeadlinePassed {};

// While alive, fits that this thread runs end by throwing DeadlinePassed once `deadline` has passed;
// the thread's earlier deadline comes back afterwards. Work the fit hands to other threads is not
// stopped: it ends with the fit.
// An absent deadline clears the thread's for the scope (work handed to a helper thread takes its
// owner's deadline, or none, rather than whatever that thread was running under).
class FitDeadline {
 public:
  explicit FitDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  ~FitDeadline();
  FitDeadline(const FitDeadline&) = delete;
  FitDeadline& operator=(const FitDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> saved_;
};

// What a fit on a thread with a set FitAbandon flag throws, where it would look at its deadline.
struct FitAbandoned {};

// While alive, fits that this thread runs end by throwing FitAbandoned once `*flag` is set (another
// thread found their answer without them); none lets them run on. The thread's earlier flag comes
// back afterwards.
class FitAbandon {
 public:
  explicit FitAbandon(const std::atomic<bool>* flag);
  ~FitAbandon();
  FitAbandon(const FitAbandon&) = delete;
  FitAbandon& operator=(const FitAbandon&) = delete;

 private:
  const std::atomic<bool>* saved_;
};

// This thread's fit deadline, if any.
std::optional<std::chrono::steady_clock::time_point> fit_deadline();

// Throws DeadlinePassed when this thread's fit deadline has passed, FitAbandoned when its flag is set.
void check_deadline();

struct ArcShape {
  double rx = 0.0, ry = 0.0, phi = 0.0;
  bool large_arc = false, sweep = false;
};

struct PrefixSums {
  std::vector<double> W, Sx, Sy, Sxx, Syy, Sxy;  // n + 1 entries
  std::vector<double> Iy, Ixy, Iyy;              // the polyline integrals, n entries
  std::vector<double> arc;                       // arc length, n entries
  static PrefixSums build(const SigmaPoints& points);
  candidates::SpanIntegrals integrals(std::size_t i, std::size_t j) const;
};

double line_residual(const PrefixSums& prefix, std::size_t i, std::size_t j);

// The elliptical-arc candidates of a closed ring's spans, by where a span starts on the ring and its
// length: a span is the same points, sigmas and end tangents whichever seam the ring is cut at, and
// the candidate depends on nothing else (nor on the span cap), so the scans of both cuts share them,
// and so do a point list's capped refits. An open list is its own ring cut at 0. Each scan row writes
// only its own start's entries.
struct RingEllipses {
  std::size_t ring = 0;  // points on the ring
  std::size_t seam = 0;  // where the scanned points start on it
  std::vector<std::vector<std::optional<candidates::EllipseArcCandidate>>> by_start;
  explicit RingEllipses(std::size_t n) : ring(n), by_start(n) {}
};

// What the scans of one cut of a ring (or of an open list) learnt of their spans' cubics, by where a
// span starts on the ring and its length: the exact candidate, or that every handle pair's error
// reaches `fit.error` (a bounded candidate that gave up). A cubic candidate depends on its span's
// points, sigmas, arc lengths, integrals and end tangents only, not on the size weight, the span cap
// or the give-up bound, so a bounded query of a later scan of the same cut is answered as the bounded
// fit would answer it. Another cut's sums of the same span differ by rounding: its memo is its own.
// The candidate's fields are laid out flat, in 32 bytes (a CubicCandidate's flags pad it to 40): the
// scan reads a row's entries span after span, and misses the cache on them more than on anything else.
struct SpanCubic {
  enum class State : std::uint8_t { Unknown, Exact, AtLeast };
  double error = 0.0, d0 = 0.0, d1 = 0.0;  // the candidate's
  // AtLeast: where its sums stopped, one more than its place in the row's `progress` (0: not kept).
  std::uint32_t progress = 0;
  State state = State::Unknown;
  bool found = false, partial = false;  // the candidate's
  candidates::CubicCandidate fit() const { return {found, error, d0, d1, partial}; }
  static SpanCubic of(State state, std::uint32_t progress, const candidates::CubicCandidate& c) {
    return {c.error, c.d0, c.d1, progress, state, c.found, c.partial};
  }
};
// The line's residual and cost of a span: they depend on the span's points, sigmas and tangents and
// on the size weight, not on the span cap. (Its circular arc is kept apart, in `circles`: the scan
// reads a line's memo for nearly every span, and a small entry keeps those reads dense.)
// Not yet worked out where V is NaN (a line's residual never is), the cost not where Lc is (the scan
// passes over many spans on their residual alone): 16 bytes an entry.
struct SpanShape {
  double V = std::numeric_limits<double>::quiet_NaN(), Lc = std::numeric_limits<double>::quiet_NaN();
};
// A span's circular arc in two parts: what the scan reads of nearly every span (sweep kUnknownArc: not
// yet fitted), in 24 bytes, and its ends, which only an arc that wins a span's record needs.
struct SpanCircle {
  static constexpr std::uint8_t kUnknownArc = 3;
  double cost = 0.0, chi2 = 0.0;
  std::uint8_t sweep = kUnknownArc;  // as the candidate's (2: none)
  bool large_arc = false;
  std::uint32_t ends = 0;  // one more than where its ends are in the row's (0: none kept)
};
struct SpanCircleEnds {
  Point start_tangent, end_tangent;
  double radius = 0.0;
};
// A row of spans' circular arcs, [j - i - 1], and the ends of only those that are arcs (sweep 0 or 1),
// in the order they were fitted: the others' are never read.
struct CircleRow {
  std::vector<SpanCircle> arcs;
  std::vector<SpanCircleEnds> ends;
};
using SpanShapes = std::vector<std::vector<SpanShape>>;  // [i][j - i - 1] of one cut
// What a scan of a list works out from its points, sigmas and tangents alone before its rows: its
// prefix sums, circle moments, each point's tangents as angles and lengths, and whether it is moderate.
// One kept for later scans holds those inputs too, and is read only for the same ones to the bit.
struct ListSetup {
  std::vector<Point> points;
  std::vector<double> sigmas;
  tangents::PointTangents tangents;
  PrefixSums prefix;
  candidates::CircleMoments moments;
  std::vector<double> outgoing_angle, incoming_angle, outgoing_length, incoming_length;
  bool moderate = false;
};
struct ScanCubics {
  std::size_t seam = 0;  // where the list being scanned starts on the ring
  // The seam of the cut the tables below are of: a scan of another cut starts them afresh.
  std::size_t tables_seam = 0;
  // [(seam + i) % ring][j - i - 1], ring = by_start.size(): points on the ring, an open list's own.
  std::vector<std::vector<SpanCubic>> by_start;
  // Where given (a row for each of by_start's), what the row's AtLeast cubics left for a higher bound
  // to carry on from.
  std::vector<std::vector<candidates::CubicProgress>> progress;
  // Lines by seam, [i][j - i - 1], for the size weight `shape_weight`. Circular arcs are kept in
  // `circles`, by where spans start on the ring, [(seam + i) % ring][j - i - 1] (not yet fitted where
  // unknown).
  std::vector<CircleRow> circles;
  // The shape charges of by_start's exact cubics that were found, for the size weight `shape_weight`,
  // [(seam + i) % ring][j - i - 1] (not yet worked out where NaN): a scan asks for many of these
  // cubics again.
  std::vector<std::vector<double>> cubic_shapes;
  std::map<std::size_t, SpanShapes> shapes;
  double shape_weight = 0.0;
  // Each cut's setup, by seam: the scans of a list's refits at other caps read the same one.
  std::map<std::size_t, std::shared_ptr<const ListSetup>> setups;
};

// The memos of a list's cuts, by seam (an open list's is at 0).
using CutCubics = std::map<std::size_t, ScanCubics>;

// What a point list's capped refits share: its tangents (they depend on the points and the tolerance
// only), the elliptical-arc candidates, which depend on those and the size weight alone, not on the
// cap nor the cut, and, cut by cut, the cubic candidates, circular arcs and lines of its spans.
struct RefitMemo {
  std::optional<tangents::PointTangents> tangents;
  std::optional<RingEllipses> ellipses;
  double ellipse_weight = 0.0;  // the size weight the ellipses were charged with
  CutCubics cubics;
};

struct ScanTables;

struct ScanContext {
  const candidates::CircleMoments* moments = nullptr;
  const std::vector<Point>* points = nullptr;
  const std::vector<double>* sigmas = nullptr;
  const tangents::PointTangents* tangents = nullptr;
  const PrefixSums* prefix = nullptr;
  // atan2 of each point's outgoing and incoming tangent.
  const std::vector<double>* outgoing_angle = nullptr;
  const std::vector<double>* incoming_angle = nullptr;
  // hypot of each point's outgoing and incoming tangent.
  const std::vector<double>* outgoing_length = nullptr;
  const std::vector<double>* incoming_length = nullptr;
  FitParams params;
  double cubic_penalty = 0.0;
  double circle_penalty = 0.0;
  double ellipse_penalty = 0.0;
  bool closed = false;
  bool debug = false;
  RingEllipses* ellipses = nullptr;
  // Where given, a row for each point of the ring and `shapes` as many rows as points: the cut's.
  ScanCubics* cubics = nullptr;
  SpanShapes* shapes = nullptr;
  // Where given, the circular arcs of the cut's spans by where they start on the ring: `circle_seam`
  // is where the cut starts on it.
  std::vector<CircleRow>* circles = nullptr;
  std::size_t circle_seam = 0;
  // Where given, one flag a point: the only points spans may start or end at.
  const std::vector<std::uint8_t>* allowed = nullptr;
  // The points, sigmas, arc lengths and tangents are a moderate list (candidates::moderate_list).
  bool moderate = false;
  // Where given, the tables of a scan with this same context but other allowed points, which agree
  // with these on the points before `prior_agrees`: its ends before those are as this scan would
  // leave them, and its rows that looked at no end from there on need no scan.
  const ScanTables* prior = nullptr;
  std::size_t prior_agrees = 0;
  // The prior scan's allowed points (with `prior`): between the points whose flags differ, both scans'
  // rows look at the same spans.
  const std::vector<std::uint8_t>* prior_allowed = nullptr;
};

struct ScanTables {
  std::vector<double> cost;
  std::vector<std::uint64_t> back;
  std::vector<std::uint8_t> kind;
  std::vector<std::optional<std::pair<double, double>>> cubic;
  std::vector<std::optional<std::pair<Point, Point>>> arc_tangents;
  std::vector<std::optional<ArcShape>> arc;
  // The last end each row looked at (its own start where it looked at none).
  std::vector<std::uint64_t> reach;
};

struct CandidateRecord {
  std::optional<std::pair<double, double>> cubic;
  std::optional<std::pair<Point, Point>> arc_tangents;
  std::optional<ArcShape> arc;
  double cost = 0.0;
  double line_chi2 = 0.0, cubic_chi2 = 0.0, line_cost = 0.0;
  bool stop = false;
  std::uint8_t kind = 0;
};

namespace scan {
ScanTables scan_segments(const ScanContext& ctx, std::uint64_t span_cap, bool parallel, std::uint64_t thread_count);
bool relax(double cubic_penalty, bool debug, ScanTables& tables, unsigned& stop_counter, std::size_t i, std::size_t j,
           const CandidateRecord& candidate);
}  // namespace scan

struct Segmentation {
  std::vector<std::uint64_t> breaks;
  std::vector<std::uint8_t> kinds;
  std::vector<std::optional<std::pair<double, double>>> handles;
  std::vector<std::optional<std::pair<Point, Point>>> arc_tangents;
  std::vector<std::optional<ArcShape>> arcs;
  double cost = 0.0;
  TracedPath path;
  // The widest span between the breaks: for a capped scan, a cap of at least it gives the same
  // segmentation.
  std::uint64_t widest_scanned = 0;
};

Segmentation segment(const SigmaPoints& points, const tangents::PointTangents& tangents, const FitParams& params,
                     bool wrap, std::uint64_t span_cap, RingEllipses* ellipses = nullptr, ScanCubics* cubics = nullptr);

// A segmentation in two steps: the scan's breaks, pieces and cost, then its path. Only the cheaper of a
// ring's two cuts is drawn.
struct ScannedSegmentation {
  Segmentation seg;  // without its path
  std::shared_ptr<const ListSetup> setup;
  std::chrono::steady_clock::time_point started;
};
ScannedSegmentation scan_segmentation(const SigmaPoints& points, const tangents::PointTangents& tangents,
                                      const FitParams& params, bool wrap, std::uint64_t span_cap,
                                      RingEllipses* ellipses = nullptr, ScanCubics* cubics = nullptr);
Segmentation draw_segmentation(const SigmaPoints& points, const tangents::PointTangents& tangents,
                               const FitParams& params, std::uint64_t span_cap, ScannedSegmentation&& scanned);

struct HandleFit {
  double a1 = 0.0, a2 = 0.0, chi2 = 0.0;
};
HandleFit refine_handles(const std::vector<Point>& points, const std::vector<double>& sigmas,
                         const std::vector<double>& arc, std::size_t i, std::size_t j, Point t0, Point t1, double a1,
                         double a2);
// The cubic of segment k (from breaks[k] to breaks[k + 1]) along t0 and t1, its handles refined;
// none when the tangents give no cubic.
std::optional<HandleFit> fit_cubic_span(std::size_t k, const std::vector<std::uint64_t>& breaks,
                                        const std::vector<Point>& points, const std::vector<double>& sigmas,
                                        const PrefixSums& prefix, Point t0, Point t1);

std::vector<double> scaled_sigmas_at(const std::vector<double>& sigmas, const std::vector<std::size_t>& indices,
                                     double divisor);
std::vector<Point> piece_start_tangents(std::size_t first, std::size_t last, const std::vector<std::uint64_t>& corners,
                                        const std::vector<std::optional<std::pair<Point, Point>>>& pairs,
                                        const std::vector<Point>& outgoing);
std::vector<Point> piece_end_tangents(std::size_t first, std::size_t last, const std::vector<std::uint64_t>& corners,
                                      const std::vector<std::optional<std::pair<Point, Point>>>& pairs,
                                      const std::vector<Point>& incoming);

MultimodelFit fit(const SigmaPoints& points, const FitParams& params, std::uint64_t span_cap);
// A capped fit that takes the points' tangents from `tangents`, or works them out and keeps them there:
// they depend on the points and the tolerance only, so refits of the same points at other caps share
// them. An uncapped fit ignores it.
MultimodelFit fit(const SigmaPoints& points, const FitParams& params, std::uint64_t span_cap,
                  std::optional<tangents::PointTangents>* tangents);
// The same keeping the ring's elliptical-arc candidates as well.
MultimodelFit fit(const SigmaPoints& points, const FitParams& params, std::uint64_t span_cap, RefitMemo* memo);
MultimodelFit fit_with_span(const SigmaPoints& points, const FitParams& params, std::uint64_t span_cap);
TracedPath fit_path(const SigmaPoints& points, const FitParams& params);
// The same handing back in `tangents` the points' tangents it worked out (left as they were where it
// thins the points first): capped refits of the same points at the same tolerance take them as theirs.
TracedPath fit_path(const SigmaPoints& points, const FitParams& params, std::optional<tangents::PointTangents>* tangents);
MultimodelFit fit_closed_from(const SigmaPoints& points, const tangents::PointTangents& tangents,
                              const FitParams& params, std::size_t seam, std::uint64_t span_cap,
                              RingEllipses* ellipses = nullptr, ScanCubics* cubics = nullptr);

}  // namespace scrivet_fit::multimodel
