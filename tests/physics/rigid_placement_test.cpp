// Rigid runs of shapes as they stand in real documents: far from the origin, tiny beside huge, thin,
// self-crossing, inflated, and the requests the fuzz target found. Debian's Box2D keeps its
// assertions, so each run happens in a child process: an abort fails its own case, not the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "physics/rigid.hpp"

namespace ostrel_physics::rigid {
namespace {

Ring rect(float x0, float y0, float w, float h) { return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}; }

RigidRequest request(std::vector<Source> sources) {
  RigidRequest r;
  r.sources = std::move(sources);
  r.settings.bounce = 0.3f;
  r.settings.friction = 0.5f;
  return r;
}

// A floor obstacle under every source, so that the bodies land and press on something.
RigidRequest on_floor(std::vector<Source> sources) {
  RigidRequest r = request(std::move(sources));
  Box b;
  for (const auto& s : r.sources) b = rings_bounds(s.loops, b);
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y, side = std::max(w, h);
  r.obstacles.push_back({rect(b.min_x - side, b.max_y + 0.5f * h, w + 2 * side, side)});
  return r;
}

// Runs every frame of the request with a drag of the first body and a move of the first obstacle;
// exits 0 when every frame came and stayed finite, 2 with the start's message, 3 otherwise.
[[noreturn]] void simulate_and_exit(const RigidRequest& req, const std::string& expected_error = "") {
  auto run = start(req);
  if (!run) {
    std::fprintf(stderr, "start: %s\n", run.error().c_str());
    std::_Exit(run.error() == expected_error ? 0 : 2);
  }
  if (!expected_error.empty()) std::_Exit(2);
  std::uint32_t frames = 0;
  auto first = run->body_origins().at(0).center;
  while (true) {
    std::uint32_t f = run->frame();
    if (f == 10) run->set_pointer({first[0], first[1], true});
    if (f > 10 && f < 40) run->set_pointer({first[0] + f * 0.1f * std::fabs(first[0] + 1), first[1], true});
    if (f == 40) run->set_pointer({first[0], first[1], false});
    if (f == 50 && !req.obstacles.empty()) run->set_obstacle_target(0, {5, -3, 0.2f, 1.2f, 1});
    if (!run->step()) break;
    ++frames;
    for (const auto& b : run->body_frame())
      for (float v : b)
        if (!std::isfinite(v)) std::_Exit(3);
  }
  std::_Exit(frames + 1 == run->total_frames() ? 0 : 3);
}

struct Case {
  const char* name;
  RigidRequest req;
  std::string error = "";
};

void run_cases(const std::vector<Case>& cases) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(simulate_and_exit(c.req, c.error), ::testing::ExitedWithCode(0), "");
  }
}

TEST(RigidPlacements, EachRunsAllFramesWithoutAbort) {
  std::vector<Case> cases;
  for (float at : {0.0f, 20000.0f, -20000.0f, 1e6f, -1e6f})
    cases.push_back({"square 10", on_floor({{"a", {rect(at, at, 10, 10)}}, {"b", {rect(at + 4, at - 12, 10, 10)}}})});
  cases.push_back({"2x2 beside 100x100 at (4000, 3000)",
                   on_floor({{"a", {rect(4000, 3000, 2, 2)}}, {"b", {rect(4010, 2950, 100, 100)}}})});
  cases.push_back({"tiny beside huge", on_floor({{"a", {rect(0, 0, 0.05f, 0.05f)}}, {"b", {rect(1, -5000, 5000, 5000)}}})});
  cases.push_back({"tiny beside huge far away",
                   on_floor({{"a", {rect(1e6f, 1e6f, 1, 1)}}, {"b", {rect(1e6f + 2, 1e6f - 5000, 5000, 5000)}}})});
  cases.push_back({"thin sliver", on_floor({{"a", {rect(0, 0, 1000, 0.05f)}}})});
  cases.push_back({"thin sliver beside a square", on_floor({{"a", {rect(0, 0, 0.01f, 300)}}, {"b", {rect(10, 0, 300, 300)}}})});
  cases.push_back({"thin sliver far away", on_floor({{"a", {rect(-1e6f, 1e6f, 400, 0.05f)}}})});
  run_cases(cases);
}

// The requests the fuzz target over the rigid request found aborting, as regression cases.
TEST(RigidPlacements, FuzzFindingsRunWithoutAbort) {
  Ring bow_tie{{0, 0}, {200, 200}, {200, 0}, {0, 100}};
  std::vector<Source> triangles{{"t", {{{0, 0}, {60, 0}, {30, 50}}, {{20, 10}, {80, 10}, {50, 60}}, {{10, 30}, {70, 30}, {40, -20}}}}};
  std::vector<Case> cases;
  RigidRequest bow = request({{"bow", {bow_tie}}});
  bow.board = std::array<float, 2>{400, 300};
  cases.push_back({"bow-tie", bow});
  for (float inflate : {0.3f, 0.5f, 0.7f, 1.0f}) {
    RigidRequest r = request(triangles);
    r.board = std::array<float, 2>{100, 100};
    r.settings.inflate = inflate;
    cases.push_back({"three overlapping triangles inflated", r});
  }
  RigidRequest board = request({{"a", {rect(10, 10, 10, 10)}}});
  board.board = std::array<float, 2>{1e12f, 1e12f};
  cases.push_back({"board of 1e12", board, kOutOfRange});
  board.board = std::array<float, 2>{1e7f, 300};
  cases.push_back({"board far beyond the shapes' reach", board, kOutOfRange});
  cases.push_back({"coordinates of 1e12", request({{"a", {rect(1e12f, 1e12f, 1e10f, 1e10f)}}}), kOutOfRange});
  cases.push_back({"shapes 1e7 apart", request({{"a", {rect(0, 0, 10, 10)}}, {"b", {rect(1e7f, 0, 10, 10)}}}), kOutOfRange});
  cases.push_back({"10x10 at (20000, 20000)", request({{"a", {rect(20000, 20000, 10, 10)}}})});
  cases.push_back({"2x2 beside 100x100", request({{"a", {rect(4000, 3000, 2, 2)}}, {"b", {rect(4100, 3000, 100, 100)}}})});
  run_cases(cases);
}

}  // namespace
}  // namespace ostrel_physics::rigid
