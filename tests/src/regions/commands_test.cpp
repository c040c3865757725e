// The region commands over the real application: the GPU engine's warm-up, labelling and idle unload.
#include <gtest/gtest.h>

#include <thread>

#include "src/regions/state.hpp"
#include "tests/src/test_app.hpp"
#include "tests/trace-regions/model_files.hpp"

namespace {

using namespace std::chrono_literals;
using app_lib::regions::RegionsState;

// Gives the state object that the application's commands work on, so what a test writes into it is
// what the next command finds.
std::shared_ptr<RegionsState> regions(app_test::TestApp& t) { return t.app->state<RegionsState>(); }

// Puts an image straight into the current-trace slot, without a begin command and with no labels
// yet. The values repeat from run to run: `i` counts channels, so i = 7 is cell 2, channel 1, with
// 7 * 37 = 259, which wraps to 3.
void keep_image(RegionsState& s, std::uint64_t w, std::uint64_t h) {
  auto grid = std::make_shared<trace_regions::grid::RgbGrid>();
  grid->width = w, grid->height = h;
  grid->cells.resize(w * h);
  for (std::size_t i = 0; i < 3 * grid->cells.size(); ++i) grid->cells[i / 3][i % 3] = static_cast<float>((i * 37) % 256);
  auto d = std::make_shared<app_lib::regions::RegionTrace>();
  d->grid = grid;
  *s.current.lock() = d;
}

// Tries the condition up to 500 times, 10 ms apart, so about five seconds pass before it gives up.
// It is for changes made on other threads, whose moment a test cannot know.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The engine's state is a variant guarded by `lock`. The lock is gone on return, so the answer
// holds only for that moment and a background load or unload may change it right after.
template <class S>
bool engine_is(app_lib::regions::RegionsShared& shared) {
  std::lock_guard g(shared.lock);
  return std::holds_alternative<S>(shared.model);
}

TEST(RegionsModel, WithoutWeightFilesTheEngineIsUnavailable) {
  app_test::TestApp t("regions-unavailable");
  auto s = regions(t);
  s->shared->config = {"/nonexistent/models/regions.qvrm", "/nonexistent/models/enlarge.qvsr", nullptr};
  // No image is kept yet, and that message comes out even though the weights are missing too.
  EXPECT_EQ(t.call("regions_model", R"({"colours":[[1,2,3]]})").text, "추적할 이미지가 없습니다. 다시 추적해주세요.");
  keep_image(*s, 8, 8);
  const std::string expected = "native-unavailable: 추적 모델 가중치를 찾지 못했습니다: /nonexistent/models/regions.qvrm";
  for (int i = 0; i < 2; ++i) {
    const auto r = t.call("regions_model", R"({"colours":[[1,2,3]]})");
    EXPECT_EQ(r.kind, tl::shell::Response::Kind::Error);
    EXPECT_EQ(r.text, expected);
  }
  EXPECT_EQ(s->shared->warm_ups.load(), 1u);  // a failed set-up is not retried
  // The engine is still unavailable here, yet bad colours get their own messages, so the arguments
  // are judged before the engine's state. 256 is one past the top of a colour channel.
  EXPECT_EQ(t.call("regions_model", R"({"colours":[[1,2,256]]})").text, "추적할 색을 확인해주세요.");
  EXPECT_EQ(t.call("regions_model", R"({"colours":[]})").text, "추적할 색 수를 확인해주세요.");
}

TEST(RegionsModel, LabelsTheKeptImageAndReleaseDropsIt) {
  app_test::TestApp t("regions-labels");
  auto s = regions(t);
  auto path = regions_test::region_file("cmd.qvrm", 4, regions_test::random_region_values(4, 5));
  s->shared->config = {path, "", nullptr};
  keep_image(*s, 8, 6);
  const auto r = t.call("regions_model", R"({"colours":[[0,0,0],[255,255,255],[200,30,30]]})");
  ASSERT_EQ(r.kind, tl::shell::Response::Kind::Json) << r.text;
  {
    // `d` keeps the slot locked until the block ends; the commands further down need the slot, so
    // the block must close first. An 8 by 6 image gives 48 labels, and three colours allow the
    // indexes 0 to 2.
    auto d = s->current.lock();
    ASSERT_TRUE((*d)->labels);
    EXPECT_EQ((*d)->labels->size(), 48u);
    for (auto l : *(*d)->labels) EXPECT_LT(l, 3);
  }
  EXPECT_EQ(s->shared->done.load(), 3u);
  EXPECT_EQ(s->shared->total.load(), 3u);
  EXPECT_EQ(s->shared->stage.load(), 0u);
  // The kept labels serve one native settle: a second one finds none.
  auto native_settle = [&] {
    // Built by hand because this command takes its arguments from headers beside a bytes payload.
    // The payload stays empty, since "native" takes the labels kept by the model call. `get()`
    // waits for the answer.
    tl::shell::CallRequest q;
    q.command = "regions_settle";
    q.payload.value = tl::shell::Bytes{};
    q.headers = {{"x-palette", "[[0,0,0],[255,255,255],[200,30,30]]"}, {"x-labels", "native"}, {"x-missing", "1"}};
    return t.app->invoke(std::move(q)).get();
  };
  const auto first = native_settle();
  EXPECT_EQ(first.kind, tl::shell::Response::Kind::Json) << first.text;
  EXPECT_EQ(native_settle().text, "추적 결과가 아직 없습니다.");
  EXPECT_EQ(t.call("regions_release").kind, tl::shell::Response::Kind::Json);
  EXPECT_FALSE(*s->current.lock());
  {
    std::lock_guard g(s->shared->lock);
    // `std::get` throws unless the engine is still Ready, so this also checks that a release keeps
    // the engine loaded.
    auto& ready = std::get<app_lib::regions::Ready>(s->shared->model);
    EXPECT_FALSE(ready.runtime->region);  // the per-image network went with the release
  }
  EXPECT_EQ(t.call("regions_model", R"({"colours":[[1,2,3]]})").text, "추적할 이미지가 없습니다. 다시 추적해주세요.");
}

TEST(RegionsModel, ANetworkFailureUnloadsTheEngine) {
  app_test::TestApp t("regions-failure");
  auto s = regions(t);
  auto faults = std::make_shared<trace_regions::dml::Faults>();
  // Makes creating an operation report out of memory; the code shows up again at the end of the
  // expected text.
  faults->codes["create_op"] = trace_regions::dml::kOutOfMemory;
  s->shared->config = {regions_test::region_file("fail.qvrm", 4, regions_test::random_region_values(4, 6)), "", faults};
  keep_image(*s, 8, 8);
  EXPECT_EQ(t.call("regions_model", R"({"colours":[[1,2,3]]})").text,
            "native-failed: 연산을 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다. (0x8007000E)");
  // Unloaded, unlike the unavailable state after missing weights, lets a later use load the engine
  // again.
  EXPECT_TRUE(engine_is<app_lib::regions::Unloaded>(*s->shared));
}

// A label job that throws (a grid too large to label) fails the trace with the failure table's
// text, not as a GPU failure that would send the front end to label the image itself.
TEST(RegionsModel, AnAbnormalEndFailsTheTrace) {
  app_test::TestApp t("regions-abnormal");
  auto s = regions(t);
  s->shared->config = {regions_test::region_file("abnormal.qvrm", 4, regions_test::random_region_values(4, 8)), "", nullptr};
  auto grid = std::make_shared<trace_regions::grid::RgbGrid>();
  // The sides multiply to 2^62 cells, while `cells` itself stays empty, so the test needs no
  // memory for the image.
  grid->width = grid->height = std::uint64_t{1} << 31;  // its label buffers cannot be made
  auto d = std::make_shared<app_lib::regions::RegionTrace>();
  d->grid = grid;
  *s->current.lock() = d;
  const auto r = t.call("regions_model", R"({"colours":[[1,2,3]]})");
  EXPECT_EQ(r.kind, tl::shell::Response::Kind::Error);
  EXPECT_EQ(r.text, "이미지를 추적하지 못했습니다.");
  // The failed job must not leave a busy stage behind for progress polls, nor partial labels for a
  // later settle.
  EXPECT_EQ(s->shared->stage.load(), 0u);
  EXPECT_FALSE((*s->current.lock())->labels);
}

TEST(RegionsWarm, LoadsOnceAndTheLatestTimerUnloads) {
  app_test::TestApp t("regions-warm");
  auto s = regions(t);
  auto& slot = *s->shared;
  slot.config = {regions_test::region_file("warm.qvrm", 4, regions_test::random_region_values(4, 7)), "", nullptr};
  // Short enough for the test to watch the unload happen, yet many 10 ms polls long, so the Ready
  // state in between can be seen.
  slot.idle_time = 300ms;
  EXPECT_EQ(t.call("regions_warm").kind, tl::shell::Response::Kind::Json);
  EXPECT_EQ(t.call("regions_warm").kind, tl::shell::Response::Kind::Json);
  // Two uses share one set-up, but each raises the generation. The timer armed by the first use
  // therefore finds a newer number and leaves the unload to the second.
  EXPECT_EQ(slot.warm_ups.load(), 1u);
  EXPECT_EQ(slot.generation.load(), 2u);
  ASSERT_TRUE(eventually([&] { return engine_is<app_lib::regions::Ready>(slot); }));
  ASSERT_TRUE(eventually([&] { return engine_is<app_lib::regions::Unloaded>(slot); }));
  // A use after the timer was armed disarms it.
  EXPECT_EQ(t.call("regions_warm").kind, tl::shell::Response::Kind::Json);
  ASSERT_TRUE(eventually([&] { return engine_is<app_lib::regions::Ready>(slot); }));
  // Stands in for a later use without arming a new timer. The wait is twice the idle time, so the
  // older timer has come due by the check and must have left the engine alone.
  slot.generation.fetch_add(1);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(engine_is<app_lib::regions::Ready>(slot));
}

TEST(RegionsWarm, IdleUnloadActsOnlyForTheLatestGeneration) {
  app_test::TestApp t("regions-idle");
  auto s = regions(t);
  auto& slot = *s->shared;
  slot.config = {regions_test::region_file("idle.qvrm", 4, regions_test::random_region_values(4, 7)), "", nullptr};
  // An hour keeps the real timer out of the way, so only the direct calls below can unload the
  // engine.
  slot.idle_time = std::chrono::hours(1);
  EXPECT_EQ(t.call("regions_warm").kind, tl::shell::Response::Kind::Json);
  ASSERT_TRUE(eventually([&] { return engine_is<app_lib::regions::Ready>(slot); }));
  const std::uint64_t g = slot.generation.load();
  app_lib::regions::idle_unload(slot, g - 1);  // armed before a later use: nothing
  EXPECT_TRUE(engine_is<app_lib::regions::Ready>(slot));
  app_lib::regions::idle_unload(slot, g);
  EXPECT_TRUE(engine_is<app_lib::regions::Unloaded>(slot));
  app_lib::regions::idle_unload(slot, g);  // nothing left to drop
  EXPECT_TRUE(engine_is<app_lib::regions::Unloaded>(slot));
}

TEST(RegionsModel, CancelWhileTheEngineLoads) {
  app_test::TestApp t("regions-cancel");
  auto s = regions(t);
  // Without a kept image the call would end with the missing-image message and never reach the
  // wait for the engine.
  keep_image(*s, 8, 8);
  {
    std::lock_guard g(s->shared->lock);
    s->shared->model = app_lib::regions::Loading{};  // a set-up that never ends
  }
  // The model call blocks this thread, so the cancel has to come from another one; the pause gives
  // the call time to start waiting.
  std::thread cancel([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(t.call("regions_cancel").kind, tl::shell::Response::Kind::Json);
  });
  EXPECT_EQ(t.call("regions_model", R"({"colours":[[1,2,3]]})").text, "trace-cancelled");
  // The thread uses `t` by reference and must end before `t` does; destroying a thread that was
  // not joined would also terminate the program.
  cancel.join();
}

}  // namespace
