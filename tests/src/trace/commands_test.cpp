// The trace commands over the in-process client: layer preparation and tracing, the busy test,
// cancellation and release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>

#include "common/log.hpp"
#include "src/trace/commands.hpp"
#include "src/trace/state.hpp"
#include "tests/src/test_app.hpp"

namespace {

using tl::shell::Response;

std::vector<std::uint8_t> white_with_red_square() {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool red = x >= 6 && x < 14 && y >= 6 && y < 14;
      px.insert(px.end(), {255, std::uint8_t(red ? 0 : 255), std::uint8_t(red ? 0 : 255), 255});
    }
  }
  return px;
}

// A busy picture: many small coloured discs.
std::vector<std::uint8_t> busy_picture(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int cx = (x / 24) * 24 + 12, cy = (y / 24) * 24 + 12;
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < 81) {
        std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
        p[0] = std::uint8_t((x / 24) * 37);
        p[1] = std::uint8_t((y / 24) * 53);
        p[2] = std::uint8_t((x / 24 + y / 24) * 29);
      }
    }
  }
  return px;
}

tl::shell::CallRequest raw_call(std::string name, std::vector<std::uint8_t> body, std::uint32_t w, std::uint32_t h,
                                std::optional<std::string> trace = std::nullopt) {
  tl::shell::CallRequest r;
  r.command = std::move(name);
  r.payload.value = std::move(body);
  r.headers = {{"x-width", std::to_string(w)}, {"x-height", std::to_string(h)}};
  if (trace) r.headers.emplace_back("x-trace", *trace);
  return r;
}

tl::json::Value json_of(const Response& r) {
  EXPECT_EQ(r.kind, Response::Kind::Json) << r.text;
  return *tl::json::parse(r.text);
}

void expect_error(const Response& r, const std::string& text) {
  EXPECT_EQ(r.kind, Response::Kind::Error);
  EXPECT_EQ(r.text, text);
}

TEST(TraceCommands, PrepareAndTraceLayers) {
  app_test::TestApp t("trace-layers");
  EXPECT_EQ(t.call("trace_progress").text, "null");
  expect_error(t.call("trace_layer", R"({"index":0})"), "추적할 이미지를 먼저 준비해주세요.");

  const auto prepared = json_of(t.app->invoke(raw_call("trace_prepare", white_with_red_square(), 20, 20)).get());
  EXPECT_EQ(prepared.find("width")->as_u64(), 80u);
  EXPECT_EQ(prepared.find("height")->as_u64(), 80u);
  EXPECT_EQ(prepared.find("scale")->as_f64(), 4.0);
  EXPECT_EQ(prepared.find("pad")->as_u64(), 2u);
  const auto* layers = prepared.find("layers")->as_array();
  ASSERT_EQ(layers->size(), 2u);
  const auto& ground = (*layers)[0];
  const auto& ink = (*layers)[1];
  EXPECT_EQ(ground.find("index")->as_u64(), 0u);
  EXPECT_EQ(*ground.find("color")->as_string(), "#ffffff");
  EXPECT_EQ(ground.find("background")->as_bool(), true);
  EXPECT_EQ(ink.find("index")->as_u64(), 1u);
  EXPECT_EQ(*ink.find("color")->as_string(), "#ff0000");
  EXPECT_EQ(ink.find("background")->as_bool(), false);
  EXPECT_NEAR(*ink.find("share")->as_f64(), 0.16, 0.02);
  EXPECT_DOUBLE_EQ(*ground.find("share")->as_f64() + *ink.find("share")->as_f64(), 1.0);

  const auto fresh = json_of(t.call("trace_progress"));
  EXPECT_EQ(*fresh.find("stage")->as_string(), "");
  EXPECT_EQ(fresh.find("done")->as_u64(), 0u);
  EXPECT_EQ(fresh.find("total")->as_u64(), 0u);

  expect_error(t.call("trace_layer", R"({"index":2})"), "추적할 색을 찾을 수 없습니다.");
  expect_error(t.call("trace_layer", R"({"index":1,"minArea":0})"), "작은 조각 크기를 확인해주세요.");
  const auto layer = json_of(t.call("trace_layer", R"({"index":1,"mode":"fast"})"));
  EXPECT_EQ(layer.find("width")->as_u64(), 84u);
  EXPECT_EQ(layer.find("height")->as_u64(), 84u);
  EXPECT_NE(layer.find("svg")->as_string()->find("<svg"), std::string::npos);

  EXPECT_EQ(t.call("cancel_trace").text, "null");
  expect_error(t.call("trace_layer", R"({"index":1})"), "trace-cancelled");  // the flag stays raised
  EXPECT_EQ(t.call("trace_release").text, "null");
  expect_error(t.call("trace_layer", R"({"index":1})"), "추적할 이미지를 먼저 준비해주세요.");
  EXPECT_EQ(t.call("trace_progress").text, "null");

  // A colour count of 0 is taken as 1: one ink covers the whole picture.
  const auto one = json_of(t.app->invoke(raw_call("trace_prepare", white_with_red_square(), 20, 20, R"({"colors":0})")).get());
  EXPECT_EQ(one.find("layers")->as_array()->size(), 1u);
}

// Holds the first trace that reports anything inside its report until opened: while it waits there the
// trace certainly runs. Every wait is bounded so that a fault fails the test instead of hanging it.
struct TraceGate {
  std::promise<void> entered_promise;
  std::shared_future<void> entered = entered_promise.get_future().share();
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  std::atomic<bool> first{true};

  scrivet_core::progress::ProgressObserver observer() {
    return [this](scrivet_core::progress::Progress&) {
      if (!first.exchange(false)) return;
      entered_promise.set_value();
      opened.wait_for(std::chrono::seconds(120));
    };
  }
  void open() { open_promise.set_value(); }
};

TEST(TraceCommands, BusyWhileRunningAndCancelled) {
  app_test::TestApp t("trace-busy");
  auto state = t.app->try_state<app_lib::trace::TraceState>();
  ASSERT_TRUE(state);
  ASSERT_EQ(t.app->invoke(raw_call("trace_prepare", white_with_red_square(), 20, 20)).get().kind, Response::Kind::Json);
  TraceGate gate;
  *state->observer.lock() = gate.observer();

  auto running = t.app->invoke(raw_call("trace_image", busy_picture(240, 240), 240, 240));
  ASSERT_EQ(gate.entered.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  *state->observer.lock() = {};
  EXPECT_NE(t.call("trace_progress").text, "null");
  expect_error(t.app->invoke(raw_call("trace_image", white_with_red_square(), 20, 20)).get(), "이미 추적 중입니다.");
  expect_error(t.app->invoke(raw_call("trace_prepare", white_with_red_square(), 20, 20)).get(), "이미 추적 중입니다.");
  // The refused preparation has dropped the earlier one already.
  expect_error(t.call("trace_layer", R"({"index":1})"), "추적할 이미지를 먼저 준비해주세요.");
  EXPECT_EQ(t.call("trace_release").text, "null");  // leaves the trace running
  EXPECT_NE(t.call("trace_progress").text, "null");
  EXPECT_EQ(t.call("cancel_trace").text, "null");
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // still held

  tl::log::Capture log;
  gate.open();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  expect_error(running.get(), "trace-cancelled");
  // The cancellation is logged as what it is, not as a failed trace.
  EXPECT_NE(log.text().find("INFO ostrel_trace trace_cancelled"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("trace failed"), std::string::npos) << log.text();
  // The slot is free again.
  EXPECT_EQ(t.call("trace_progress").text, "null");
  const auto done = json_of(t.app->invoke(raw_call("trace_image", white_with_red_square(), 20, 20,
                                                    R"({"mode":"fast","colors":4})"))
                                .get());
  EXPECT_EQ(done.find("width")->as_u64(), 20u);
  EXPECT_NE(done.find("svg")->as_string()->find("<svg"), std::string::npos);
}

TEST(TraceCommands, RequestFailuresAnswerTheirTexts) {
  app_test::TestApp t("trace-requests");
  expect_error(t.app->invoke(raw_call("trace_image", {}, 8001, 5000)).get(), "이미지가 너무 커서 추적할 수 없습니다.");
  expect_error(t.app->invoke(raw_call("trace_image", {}, 8000, 5000)).get(), "이미지 데이터 크기가 맞지 않습니다.");
  expect_error(t.app->invoke(raw_call("trace_image", std::vector<std::uint8_t>(4, 255), 1, 1, R"({"colors":0})")).get(),
               "색 수는 1~256 사이로 정해주세요.");
  expect_error(t.call("trace_image"), "추적할 이미지 데이터가 없습니다.");
}

TEST(TraceJobs, EachRunsUnderItsOwnProgressAndPutsTheThreadsBack) {
  namespace progress = scrivet_core::progress;
  auto before = progress::Progress::create();
  progress::install(before, {});
  auto mine = progress::Progress::create();
  auto options = app_lib::trace::validate_options({});
  ASSERT_TRUE(options);
  auto traced = app_lib::trace::trace_blocking({white_with_red_square(), 20, 20, *options, mine, {}});
  ASSERT_TRUE(traced) << traced.error();
  EXPECT_NE(traced->svg.find("<svg"), std::string::npos);
  EXPECT_EQ(progress::current(), before);
  auto prepared = app_lib::trace::prepare_blocking({white_with_red_square(), 20, 20, 4, 300, mine, {}});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(progress::current(), before);
  progress::install(nullptr, {});
}

TEST(TraceJobs, LayerRadiusIsHalfTheScaleRoundedUp) {
  const struct {
    double scale;
    std::uint64_t radius;
  } cases[] = {{4, 2}, {3, 2}, {0.5, 1}, {0, 0}, {-3, 0}, {std::nan(""), 0}, {1e300, UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(app_lib::trace::layer_radius(c.scale), c.radius) << c.scale;
}

}  // namespace
