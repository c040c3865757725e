#include "engine/effects/node_expansion.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace te = tindrel_effects;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;
using tindrel_geom::Projective;

namespace {

struct ProjectRow {
  const char* name;
  std::array<double, 9> h;
  double step;
  std::size_t anchors;  // of the projected 100-unit line from (0, 0) to (100, 0)
  Point first;          // where its start lands
};

// w = 1 + x / 1000: the start stays, the rest moves towards the vanishing point.
constexpr std::array<double, 9> kTilt{1, 0, 0, 0, 1, 0, 0.001, 0, 1};
// w = x: the start lies on the horizon.
constexpr std::array<double, 9> kHorizon{1, 0, 0, 0, 1, 0, 1, 0, 0};

const ProjectRow kProjectRows[] = {
    {"pieces as long as the step", kTilt, 10, 11, {0, 0}},
    {"step raised to 0.001", kTilt, 0, 65, {0, 0}},
    {"a point on the horizon keeps its place", kHorizon, 50, 3, {0, 0}},
};

}  // namespace

TEST(NodeExpansion, ProjectPathDataSteps) {
  const gp::PathData line = gp::line_path({0, 0}, {100, 0});
  for (const auto& row : kProjectRows) {
    const gp::PathData out = te::project_path_data(Projective{row.h}, line, row.step);
    ASSERT_EQ(out.subpaths.size(), 1u) << row.name;
    EXPECT_EQ(out.subpaths[0].anchors.size(), row.anchors) << row.name;
    EXPECT_EQ(out.subpaths[0].anchors[0].point, row.first) << row.name;
    for (const auto& a : out.subpaths[0].anchors)
      EXPECT_TRUE(std::isfinite(a.point.x) && std::isfinite(a.point.y) && std::isfinite(a.in.x) &&
                  std::isfinite(a.out.y))
          << row.name;
  }
}
