/*
 * Pins the exact text of numbers, paths and rings, and the points that rings are joined or
 * flattened into. Most tests build edges with path(), write them into a string and compare it
 * whole. A ring is a list of edge indices with a reversed flag, and its pieces are chained end to
 * start. The writers append to the string they are given, so earlier content must survive.
 */
#include "tracer/scrivet-cli/pathdata.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <numbers>
#include <random>

#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli::pathdata {
namespace {

// The closed flag stays false; closing is chosen by write_path's own argument.
TracedPath path(Point start, std::vector<Segment> segs) { return TracedPath{start, std::move(segs), false}; }

std::string written(const TracedPath& p, bool close, std::uint16_t d = 2) {
  std::string out;
  write_path(p, close, d, out);
  return out;
}

TEST(NumberText, FixedDecimalsTiesAndNegativeZero) {
  struct Case {
    double v;
    std::uint16_t d;
    const char* text;
  } cases[] = {{12.5, 2, "12.50"}, {2.5, 0, "2"},      {3.5, 0, "4"},  {-0.001, 2, "-0.00"},
               {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {1.0, 0, "1"},  {-2.0, 3, "-2.000"}};
  for (const auto& c : cases) EXPECT_EQ(coord(c.v, c.d), c.text) << c.v;
  // Huge magnitudes keep every digit (301 before the point).
  const std::string big = coord(-1e300, 2);
  EXPECT_EQ(big.size(), 1u + 301u + 3u);
  EXPECT_EQ(big.substr(big.size() - 3), ".00");
  // One digit, the point and 400 decimals.
  EXPECT_EQ(coord(1.0, 400).size(), 402u);
}

// The writers' own digits against to_chars's, over magnitudes from the tiny to past 64 bits of
// digits, exact ties of every kind and both zeros.
TEST(NumberText, SameAsToChars) {
  // The buffer cannot run out here: the values stay below 2^70, at most 22 digits, with 11
  // decimals at most.
  auto expected = [](double v, std::uint16_t d) {
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(d));
    return std::string(buf, r.ptr);
  };
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  std::vector<double> values{0.0, -0.0, 5e-324, -5e-324, 0.5, -0.5, 1.5, 2.5, 0.125, 0.0625, 1e19, 1.8e19, 4e19,
                             1e-10, 9.9999999999, 0.9995, 0.00049999999999999999, 123456.7890125};
  for (int i = 0; i < 4000; ++i) {
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 140) - 70);
    // The shift leaves 53 bits and the divisor is 2^53, so u is exact and lies in [0, 1).
    const double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
    values.push_back((rng() & 1 ? -1 : 1) * u * scale);
    // A tie at some decimal: a whole number of 2^-k.
    values.push_back(std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 12)));
  }
  for (const double v : values)
    for (std::uint16_t d = 0; d <= 11; ++d) ASSERT_EQ(coord(v, d), expected(v, d)) << v << " " << d;
}

TEST(WritePath, EmptyPathWritesMoveOnly) {
  EXPECT_EQ(written(path({3, 4}, {}), true), "M3.00,4.00Z");
  EXPECT_EQ(written(path({3, 4}, {}), false), "M3.00,4.00");
}

TEST(WritePath, LineAndArcTexts) {
  EXPECT_EQ(written(path({0, 0}, {Line{{1, 2.5}}}), false), "M0.00,0.00L1.00,2.50");
  // The rotation is held in radians and written in degrees, so pi / 2 becomes 90.00.
  const Arc a{5, 3, std::numbers::pi / 2, true, false, {10, 0}};
  EXPECT_EQ(written(path({0, 0}, {a}), false), "M0.00,0.00A5.00,3.00 90.00 1 0 10.00,0.00");
  std::string out;
  // This writer puts a comma between the two arc flags where write_path puts a space, and closes
  // the ring itself.
  write_closed_segments({0, 0}, {a, Line{{0, 5}}}, 2, out);
  EXPECT_EQ(out, "M0.00,0.00A5.00,3.00 90.00 1,0 10.00,0.00L0.00,5.00Z");
}

TEST(WritePath, SmoothCubicOnlyAfterCubic) {
  const Cubic c1{{1, 1}, {2, 1}, {3, 0}};
  const Cubic c2{{4, -1}, {5, 0}, {6, 0}};  // reflection of (2,1) through (3,0)
  EXPECT_EQ(written(path({0, 0}, {c1, c2}), false, 0), "M0,0C1,1 2,1 3,0S5,0 6,0");
  // The first control lies on the current point, which is what S would imply after a line. The
  // full C is still written, since the shorthand is used only after a cubic.
  const Cubic c3{{3, 0}, {5, 0}, {6, 0}};
  EXPECT_EQ(written(path({0, 0}, {c1, Line{{3, 0}}, c3}), false, 0), "M0,0C1,1 2,1 3,0L3,0C3,0 5,0 6,0");
  // The reflected control is (4, -1). A miss of 0.0004 still counts as smooth and 0.0006 does not,
  // although both would print as 4 with no decimals.
  const Cubic near{{4.0004, -1}, {5, 0}, {6, 0}};
  EXPECT_EQ(written(path({0, 0}, {c1, near}), false, 0), "M0,0C1,1 2,1 3,0S5,0 6,0");
  const Cubic off{{4.0006, -1}, {5, 0}, {6, 0}};
  EXPECT_EQ(written(path({0, 0}, {c1, off}), false, 0), "M0,0C1,1 2,1 3,0C4,-1 5,0 6,0");
}

TEST(WriteClosedSegments, EmptyListAndShortPolylineWriteNothing) {
  std::string out = "keep";
  write_closed_segments({1, 1}, {}, 2, out);
  // Two points enclose no area, so a polyline needs at least three to be written.
  write_polyline({{0, 0}, {1, 1}}, 2, out);
  EXPECT_EQ(out, "keep");
  write_polyline({{0, 0}, {1, 0}, {1, 1}}, 0, out);
  EXPECT_EQ(out, "keepM0,0L1,0L1,1Z");
}

std::string ring_text(const Ring& ring, const std::vector<TracedPath>& edges, const EdgeOverride& over,
                      std::uint16_t d = 2) {
  std::string out;
  write_ring(ring, edges, over, d, out);
  return out;
}

TEST(WriteRing, SegmentCountDecidesOutput) {
  // The third edge has no segments. In a ring it adds nothing, not even its start (9, 9) as the
  // first move, while a ring of one segment is dropped whole.
  std::vector<TracedPath> edges = {path({0, 0}, {Line{{4, 0}}}), path({4, 0}, {Line{{0, 0}}}), path({9, 9}, {})};
  EXPECT_EQ(ring_text({{0, false}}, edges, no_override()), "");
  EXPECT_EQ(ring_text({{2, false}, {0, false}, {1, false}}, edges, no_override(), 0), "M0,0L4,0L0,0Z");
}

TEST(WriteRing, ReversedPiecesAndOverrideUsedUnchanged) {
  std::vector<TracedPath> edges = {path({0, 0}, {Line{{4, 0}}, Line{{4, 4}}}), path({0, 0}, {Line{{0, 4}}, Line{{4, 4}}})};
  EXPECT_EQ(ring_text({{0, false}, {1, true}}, edges, no_override(), 0), "M0,0L4,0L4,4L0,4L0,0Z");
  EdgeOverride over = [](std::size_t e) -> std::optional<TracedPath> {
    // The override already runs in the ring's direction, from (4, 4) to (0, 0). The piece is
    // flagged as reversed, but the override must not be turned round again.
    if (e == 1) return TracedPath{{4, 4}, {Line{{1, 3}}, Line{{0, 0}}}, false};
    return std::nullopt;
  };
  EXPECT_EQ(ring_text({{0, false}, {1, true}}, edges, over, 0), "M0,0L4,0L4,4L1,3L0,0Z");
}

TEST(WriteRing, SmoothChainCrossesPiecesOnTheRoundedGrid) {
  // Previous end (3.004, 0) and control (2.004, 1) round to 3.00/2.00; the reflection is (4.00, -1.00).
  std::vector<TracedPath> edges = {path({0, 0}, {Cubic{{1, 1}, {2.004, 1}, {3.004, 0}}}),
                                   path({3.004, 0}, {Cubic{{4.009, -1.009}, {5, 0}, {0, 0}}})};
  EXPECT_EQ(ring_text({{0, false}, {1, false}}, edges, no_override()),
            "M0.00,0.00C1.00,1.00 2.00,1.00 3.00,0.00S5.00,0.00 0.00,0.00Z");
  // Now 0.011 from the rounded reflection at 4.00, where 4.009 was 0.009 away and passed. Against
  // the unrounded reflection, 4.004, the miss would be only 0.007, so this case shows that the
  // rounded values are compared.
  edges[1].segments[0] = Cubic{{4.011, -1}, {5, 0}, {0, 0}};
  EXPECT_EQ(ring_text({{0, false}, {1, false}}, edges, no_override()),
            "M0.00,0.00C1.00,1.00 2.00,1.00 3.00,0.00C4.01,-1.00 5.00,0.00 0.00,0.00Z");
}

TEST(RingPath, JoinsPiecesFromFirstStart) {
  std::vector<TracedPath> edges = {path({7, 7}, {}), path({0, 0}, {Line{{1, 0}}}), path({0, 0}, {Line{{1, 0}}})};
  auto j = ring_path({{0, false}, {1, false}, {2, true}}, edges);
  EXPECT_EQ(j.start, (Point{0, 0}));
  ASSERT_EQ(j.segments.size(), 2u);
  EXPECT_EQ(j.segments[1].end(), (Point{0, 0}));
  // With no segments at all the start falls back to the origin, not to the edge's own (7, 7).
  auto none = ring_path({{0, false}}, edges);
  EXPECT_EQ(none.start, (Point{0, 0}));
  EXPECT_TRUE(none.segments.empty());
}

TEST(FlattenRing, FiveChordsPerCurve) {
  std::vector<TracedPath> edges = {path({0, 0}, {Line{{10, 0}}, Cubic{{10, 5}, {5, 10}, {0, 0}}})};
  auto pts = flatten_ring({{0, false}}, edges);
  // The start, one line end and five points for the cubic.
  ASSERT_EQ(pts.size(), 7u);
  EXPECT_EQ(pts.front(), pts.back());
  EXPECT_EQ(pts[1], (Point{10, 0}));
  // Half circle arc from (10,0) to (-10,0) around the origin: interior points on the circle.
  std::vector<TracedPath> arc = {path({10, 0}, {Arc{10, 10, 0, false, true, {-10, 0}}, Line{{10, 0}}})};
  auto a = flatten_ring({{0, false}}, arc);
  ASSERT_EQ(a.size(), 7u);
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(std::hypot(a[i].x, a[i].y), 10.0, 1e-9);
  // The sweep flag means growing angles, so from (10, 0) the arc first heads towards positive y.
  EXPECT_GT(a[1].y, 0.0);
}

}  // namespace
}  // namespace scrivet_cli::pathdata
