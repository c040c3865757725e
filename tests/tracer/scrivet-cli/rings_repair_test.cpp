/*
 * Tests the repair of face boundaries whose fitted curves cross, mostly on a square split into two
 * edges. A ring lists edges with a direction, and neighbouring faces share an edge by walking it
 * in opposite directions, so one refit changes both. repair_rings takes the fitted paths together
 * with the measured points, replaces paths in place and returns the number of refits. Its notes
 * are read through a progress handle that is installed before the call and taken out after it. The
 * last tests cover two helpers: the one joining a ring's edges into one path, and the limit on
 * merge size.
 */
#include "tracer/scrivet-cli/rings_repair.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <regex>
#include <string>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-fit/simple.hpp"

namespace scrivet_cli::rings {
namespace {

using pathdata::Cubic;
using pathdata::Line;
using scrivet_core::SigmaPoints;

// Puts ten points on each side, leaving out the side's end because the next side starts there; the
// last corner is added once after the loop. So n corners give 10 * (n - 1) + 1 points. The list
// must not be empty.
SigmaPoints dense(const std::vector<Point>& corners) {
  std::vector<Point> pts;
  for (std::size_t k = 0; k + 1 < corners.size(); ++k) {
    for (int s = 0; s < 10; ++s) {
      const double t = s / 10.0;
      pts.push_back({corners[k].x + t * (corners[k + 1].x - corners[k].x),
                     corners[k].y + t * (corners[k + 1].y - corners[k].y)});
    }
  }
  pts.push_back(corners.back());
  return SigmaPoints(pts, std::vector<double>(pts.size(), 0.3), false);
}

// A segment stores just its end point, so the first corner becomes the start and the loop begins
// at 1.
TracedPath polyline(const std::vector<Point>& corners) {
  TracedPath p{corners.front(), {}, false};
  for (std::size_t k = 1; k < corners.size(); ++k) p.segments.push_back(Line{corners[k]});
  return p;
}

// The two halves of a 10 x 10 square: upper starts where lower ends and leads back to its start,
// so walking both forward closes the ring.
std::vector<Point> lower() { return {{0, 0}, {10, 0}}; }
std::vector<Point> upper() { return {{10, 0}, {10, 10}, {0, 10}, {0, 0}}; }

TEST(RingRepair, CleanRingsNeedNoRefitAndLeaveNoNote) {
  std::vector<TracedPath> b = {polyline(lower()), polyline(upper())};
  const auto before = b;
  std::vector<SigmaPoints> pts = {dense(lower()), dense(upper())};
  std::vector<std::vector<Ring>> faces = {{{{0, false}, {1, false}}}};
  auto handle = scrivet_core::progress::Progress::create();
  scrivet_core::progress::install(handle);
  EXPECT_EQ(repair_rings(faces, b, pts, {}), 0u);
  scrivet_core::progress::take_installed();
  EXPECT_EQ(b, before);
  for (const auto& e : handle->take_snapshot().history) EXPECT_FALSE(std::holds_alternative<scrivet_core::progress::NoteEntry>(e));
}

TEST(RingRepair, CrossingBoundaryIsRefitAndTheFullFitStaysOut) {
  // Edge 0's fit bulges through the top of the square; its measured points run straight along the bottom.
  TracedPath bulge{{0, 0}, {Cubic{{3, 20}, {7, 20}, {10, 0}}}, false};
  std::vector<TracedPath> b = {bulge, polyline(upper())};
  std::vector<SigmaPoints> pts = {dense(lower()), dense(upper())};
  // The second face walks the same two edges backwards and in reverse order, as a neighbour across
  // the boundary does.
  std::vector<std::vector<Ring>> faces = {{{{0, false}, {1, false}}}, {{{1, true}, {0, true}}}};
  // Halfway along, the cubic is at y = 0.75 * 20 = 15, above the top side at y = 10. Both edges of
  // a crossing are reported, not just the bulging one.
  EXPECT_EQ(ring_crossing_edges(b, faces[0][0]), (std::vector<std::size_t>{0, 1}));
  auto handle = scrivet_core::progress::Progress::create();
  scrivet_core::progress::install(handle);
  const auto refits = repair_rings(faces, b, pts, {});
  scrivet_core::progress::take_installed();
  EXPECT_GE(refits, 1u);
  EXPECT_NE(b[0], bulge);
  for (const auto& face : faces)
    for (const auto& ring : face) EXPECT_TRUE(ring_crossing_edges(b, ring).empty());
  bool noted = false;
  for (const auto& e : handle->take_snapshot().history)
    if (const auto* n = std::get_if<scrivet_core::progress::NoteEntry>(&e))
      noted = noted || n->text == "round 1: 2 crossing boundaries, refitting";
  EXPECT_TRUE(noted);
}

// SCRIVET_TIMING is read once per process (ctest runs each test in its own): the repair's lines, with
// times of exactly one decimal (the fitter's own lines may come between). Both refits are smoothed,
// whatever the thread count, before the safety check.
TEST(RingRepair, TimingLines) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "1", 1);
  // The limit lasts as long as this object lives, so it needs a name; a temporary would end it at
  // once.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  TracedPath bulge{{0, 0}, {Cubic{{3, 20}, {7, 20}, {10, 0}}}, false};
  std::vector<TracedPath> b = {bulge, polyline(upper())};
  std::vector<SigmaPoints> pts = {dense(lower()), dense(upper())};
  std::vector<std::vector<Ring>> faces = {{{{0, false}, {1, false}}}, {{{1, true}, {0, true}}}};
  testing::internal::CaptureStderr();
  repair_rings(faces, b, pts, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("SCRIVET_TIMING");
  // The text passed in is already a regular expression, hence the escaped brackets. A time such as
  // 12.3 matches, 12.34 does not.
  auto line = [&](const std::string& text) {
    return std::regex_replace(text, std::regex("\\{ms\\}"), "[0-9]+\\.[0-9]");
  };
  // The sizes are the point counts from dense: 11 for the one side of lower, 31 for the three of
  // upper. "(.|\n)*" lets other lines come between, since a dot alone stops at a line break. The
  // merge and safety lines must follow each other directly and end the output.
  const std::string expected = line("  \\[t\\] repair round: 2 guilty, sizes \\[11, 31\\], detect {ms} ms\n") + "(.|\n)*" +
                               line("  \\[t\\] repair round total {ms} ms\n") + "(.|\n)*" +
                               line("  \\[t\\] repair merge 2 edge\\(s\\) {ms} ms\n") +
                               line("  \\[t\\] repair safety {ms} ms\n");
  EXPECT_TRUE(std::regex_match(err, std::regex(expected))) << err;
}

TEST(RingRepair, LongEdgeIsRefitAcrossAFewPointEdgeItsPointsCross) {
  // Edge 0's points arch through edge 1, a roof from (10, 0) to (0, 0), and so does its fit:
  // refits can only come closer to the points. Against a roof of three points as against one of
  // five, both edges are refitted, as for any crossing.
  std::vector<Point> arch;
  // The arch peaks at 8, below the roof's tip at 12, yet crosses it near both ends: at x = 1 the
  // arch is at 2.47 and the roof at 2.4, at x = 2 they are at 4.70 and 4.8.
  for (int k = 0; k <= 60; ++k) arch.push_back({k / 6.0, 8.0 * std::sin(std::numbers::pi * k / 60.0)});
  const TracedPath fitted{{0, 0}, {Cubic{{3.3, 10.5}, {6.7, 10.5}, {10, 0}}}, false};
  const std::vector<std::vector<Ring>> faces = {{{{0, false}, {1, false}}}, {{{1, true}, {0, true}}}};
  struct Case {
    std::vector<Point> roof;
    const char* note;
  };
  // The added points (7.5, 6) and (2.5, 6) lie on the straight sides of the first roof, so the
  // shape is the same and just the point count differs.
  for (const Case& c : {Case{{{10, 0}, {5, 12}, {0, 0}}, "round 1: 2 crossing boundaries, refitting"},
                        Case{{{10, 0}, {7.5, 6}, {5, 12}, {2.5, 6}, {0, 0}}, "round 1: 2 crossing boundaries, refitting"}}) {
    SCOPED_TRACE(c.note);
    std::vector<TracedPath> b = {fitted, polyline(c.roof)};
    const std::vector<SigmaPoints> pts = {SigmaPoints(arch, std::vector<double>(arch.size(), 0.3), false),
                                          SigmaPoints(c.roof, std::vector<double>(c.roof.size(), 0.3), false)};
    auto handle = scrivet_core::progress::Progress::create();
    scrivet_core::progress::install(handle);
    repair_rings(faces, b, pts, {});
    scrivet_core::progress::take_installed();
    std::vector<std::string> notes;
    for (const auto& e : handle->take_snapshot().history)
      if (const auto* n = std::get_if<scrivet_core::progress::NoteEntry>(&e)) notes.push_back(n->text);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), c.note);
    EXPECT_EQ(b[0], fitted);  // either way: the refit grown onto the points is thrown away
  }
}

TEST(RingRepair, SinglePieceRingIsNotDetected) {
  // A self-crossing loop on its own ring of one piece.
  TracedPath loop{{0, 0}, {Cubic{{20, 10}, {-10, 10}, {10, 0}}, Line{{0, 0}}}, true};
  // Proves that the loop does cross itself, so the zero below comes from the ring having one piece
  // and not from a clean shape.
  ASSERT_FALSE(scrivet_fit::simple::self_intersections(loop, 32).empty());
  std::vector<TracedPath> b = {loop};
  std::vector<SigmaPoints> pts = {dense({{0, 0}, {10, 0}, {0, 0}})};
  EXPECT_EQ(repair_rings({{{{0, false}}}}, b, pts, {}), 0u);
  EXPECT_EQ(b[0], loop);
}

TEST(RingRepair, RingPathCarriesOwnersAndOrientation) {
  std::vector<TracedPath> b = {polyline(lower()), polyline(upper())};
  auto [path, owners] = ring_path_with_owners({{1, true}, {0, true}}, b);
  EXPECT_EQ(path.start, (Point{0, 0}));
  EXPECT_TRUE(path.closed);
  // Edge 1 comes first in the ring and gives three segments, edge 0 gives one. Owners are edge
  // numbers, not positions in the ring.
  EXPECT_EQ(owners, (std::vector<std::size_t>{1, 1, 1, 0}));
  EXPECT_EQ(path.segments.back().end(), (Point{0, 0}));
  auto [empty, none] = ring_path_with_owners({}, b);
  EXPECT_EQ(empty.start, (Point{0, 0}));
  EXPECT_TRUE(none.empty());
}

// The path is built in place: it must be the edges' oriented copies joined, piece by piece.
TEST(RingRepair, RingPathIsTheOrientedCopiesJoined) {
  // Holds a line, a cubic and an arc, so reversing is checked for all three kinds.
  TracedPath mixed{{0, 0}, {}, false};
  mixed.segments.push_back(Line{{4, 0}});
  mixed.segments.push_back(Cubic{{5, 1}, {6, 2}, {6, 4}});
  mixed.segments.push_back(pathdata::Arc{2.0, 1.5, 0.3, false, true, {3, 6}});
  TracedPath lone{{3, 6}, {}, false};  // no segments
  const std::vector<TracedPath> b = {mixed, polyline(upper()), lone, polyline(lower())};
  const std::vector<Ring> rings = {{{0, false}},           {{0, true}},
                                   {{2, true}, {0, true}}, {{2, false}, {1, true}, {3, false}},
                                   {{1, false}, {0, true}, {2, false}, {3, true}}};
  for (const Ring& ring : rings) {
    TracedPath want{{}, {}, true};
    std::vector<std::size_t> owners;
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const TracedPath p = seams::oriented_path(b, ring[k].edge, ring[k].reversed);
      // Later starts are dropped, so pieces that do not meet are joined without a bridging
      // segment. An edge without segments still sets the start when it comes first, but adds no
      // owner.
      if (k == 0) want.start = p.start;
      want.segments.insert(want.segments.end(), p.segments.begin(), p.segments.end());
      owners.insert(owners.end(), p.segments.size(), ring[k].edge);
    }
    const auto [path, got] = ring_path_with_owners(ring, b);
    EXPECT_EQ(path, want);
    EXPECT_EQ(got, owners);
  }
}

TEST(RingRepair, MergeBudgetLimits) {
  auto lines = [](std::size_t n) {
    TracedPath p;
    for (std::size_t k = 0; k < n; ++k) p.segments.push_back(Line{{double(k + 1), 0}});
    return p;
  };
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> kept;
    std::size_t total;
  };
  // One edge may bring at most 96 segments and all together at most 384. In the last case 96 + 96
  // + 96 + 95 = 383, so the edge of 2 is skipped, but the edge of 1 after it still fits and makes
  // 384.
  const std::vector<Case> cases = {
      {{96}, {0}, 96},
      {{97}, {}, 0},
      {{96, 96, 96, 96}, {0, 1, 2, 3}, 384},
      {{96, 96, 96, 96, 1}, {0, 1, 2, 3}, 384},
      {{96, 96, 96, 95, 2, 1}, {0, 1, 2, 3, 5}, 384},
  };
  for (const auto& c : cases) {
    std::vector<TracedPath> b;
    std::vector<JointEntry> entries;
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
      b.push_back(lines(c.sizes[k]));
      entries.push_back({k, {}});
    }
    // Entries over the limit are removed from the list itself, and the kept ones stay in order.
    EXPECT_EQ(apply_merge_budget(entries, b), c.total);
    std::vector<std::size_t> kept;
    for (const auto& e : entries) kept.push_back(e.first);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace scrivet_cli::rings
