// The program's progress line: stage numbers that go up by one, and work counts under their own stage.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracer/scrivet/tools/progress_view.hpp"

namespace {

using scrivet_tool::StageCounter;

// Each row: the stages a run entered; the "k of n" it shows at each.
TEST(StageCounter, NumbersGoUpByOneAndEndAtTheTotal) {
  const std::vector<std::string_view> plan = {"palette", "labels", "fades", "split", "emit"};
  struct Case {
    std::vector<std::string_view> entered;
    std::vector<std::string> shown;
  } cases[] = {
      {{"palette", "labels", "fades", "split", "emit"}, {"1/5", "2/5", "3/5", "4/5", "5/5"}},
      // A planned stage that does not run leaves the count instead of leaving a gap.
      {{"palette", "labels", "split", "emit"}, {"1/5", "2/5", "3/4", "4/4"}},
      {{"palette", "emit"}, {"1/5", "2/2"}},
      // One the plan does not hold adds to it.
      {{"palette", "carve", "labels", "fades", "split", "emit"}, {"1/5", "2/6", "3/6", "4/6", "5/6", "6/6"}},
  };
  for (const auto& c : cases) {
    StageCounter counter(plan);
    std::vector<std::string> shown;
    for (auto s : c.entered) {
      counter.enter(s);
      shown.push_back(std::to_string(counter.k()) + "/" + std::to_string(counter.n()));
    }
    EXPECT_EQ(shown, c.shown) << c.entered.size();
  }
}

// A count belongs to the stage that owns its unit: the labels stage's second palette search does not
// show its colour candidates under "labelling the pixels".
TEST(ProgressUnits, ShownOnlyUnderTheirOwnStage) {
  EXPECT_TRUE(scrivet_tool::shown_under("colour candidates", "palette"));
  EXPECT_FALSE(scrivet_tool::shown_under("colour candidates", "labels"));
  EXPECT_TRUE(scrivet_tool::shown_under("boundaries fitted", "fit_dp"));
  EXPECT_FALSE(scrivet_tool::shown_under("iterations", "fit_dp"));
  EXPECT_TRUE(scrivet_tool::shown_under("a unit of its own", "labels"));
  EXPECT_EQ(scrivet_tool::ProgressView::stage_line(2, 14, "labels"), "stage 2 of 14: labelling the pixels");
}

}  // namespace
