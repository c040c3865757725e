// regions_begin, regions_settle and regions_payload over the real application.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/regions/state.hpp"
#include "tests/src/test_app.hpp"

namespace {

using app_lib::regions::RegionsState;
using Kind = tl::shell::Response::Kind;

tl::shell::Response raw(app_test::TestApp& t, std::string name, tl::shell::Bytes body, tl::shell::Headers headers) {
  tl::shell::CallRequest r;
  r.command = std::move(name);
  r.payload.value = std::move(body);
  r.headers = std::move(headers);
  return t.app->invoke(std::move(r)).get();
}

// White with a dark red square; four bytes a pixel.
tl::shell::Bytes picture(int w, int h) {
  tl::shell::Bytes px(std::size_t(w) * h * 4, 255);
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      auto* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = 128, p[1] = p[2] = 0;
    }
  return px;
}

tl::shell::Headers image_headers(int w, int h) {
  return {{"x-width", std::to_string(w)}, {"x-height", std::to_string(h)}, {"x-colors", "4"}, {"x-enlarge", "0"}};
}

struct Regions : ::testing::Test {
  app_test::TestApp t{"regions-stages"};
  void SetUp() override {
    t.app->state<RegionsState>()->shared->config = {"/nonexistent/regions.qvrm", "/nonexistent/enlarge.qvsr", nullptr};
  }
  tl::shell::Response settle(tl::shell::Bytes labels, std::string palette = "[[255,255,255],[128,0,0]]") {
    return raw(t, "regions_settle", std::move(labels), {{"x-palette", palette}, {"x-labels", "page"}, {"x-missing", "0"}});
  }
};

TEST_F(Regions, BeginSettlePayload) {
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":0,"gradients":false})").text,
            "추적할 이미지가 없습니다. 다시 추적해주세요.");
  const auto begun = raw(t, "regions_begin", picture(8, 4), image_headers(8, 4));
  ASSERT_EQ(begun.kind, Kind::Json) << begun.text;
  EXPECT_EQ(begun.text, R"({"colours":[[255.0,255.0,255.0],[128.0,0.0,0.0]],"width":8,"height":4,"enlarged":1})");
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":0,"gradients":false})").text, "추적 결과가 아직 없습니다.");

  tl::shell::Bytes labels(32, 0);
  for (int y = 1; y < 3; ++y)
    for (int x = 2; x < 6; ++x) labels[y * 8 + x] = 1;
  EXPECT_EQ(settle(tl::shell::Bytes(31, 0)).text, "추적 결과 크기가 맞지 않습니다.");
  EXPECT_EQ(settle(tl::shell::Bytes(32, 2)).text, "추적 결과가 색 목록과 맞지 않습니다.");
  EXPECT_EQ(settle(labels, "[[1,2,3]").text, "추적할 색을 읽을 수 없습니다.");
  // A header value with a byte outside tab and 0x20 … 0x7E is no text: read as a missing header.
  EXPECT_EQ(settle(labels, "[[255,255,255],[128,0,0]]\n").text, "추적할 색을 읽을 수 없습니다.");
  EXPECT_EQ(settle(labels, "[]").text, "추적할 색 수를 확인해주세요.");
  EXPECT_EQ(raw(t, "regions_settle", {}, {{"x-palette", "[[0,0,0]]"}, {"x-labels", "native"}}).text,
            "추적 결과가 아직 없습니다.");
  // Only the exact word "native" takes the kept labels; any other value reads the body.
  EXPECT_EQ(raw(t, "regions_settle", labels, {{"x-palette", "[[255,255,255],[128,0,0]]"}, {"x-labels", "Native"}}).kind,
            Kind::Json);
  const auto settled = settle(labels);
  ASSERT_EQ(settled.kind, Kind::Json) << settled.text;
  EXPECT_EQ(settled.text, R"({"palette":[[255.0,255.0,255.0],[128.0,0.0,0.0]],"askAgain":null})");

  EXPECT_EQ(t.call("regions_payload", R"({"simplify":129,"gradients":false})").text, "단순화 정도를 확인해주세요.");
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":128.5,"gradients":false})").text, "단순화 정도를 확인해주세요.");
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":128,"gradients":false})").kind, Kind::Json);
  const auto doc = t.call("regions_payload", R"({"simplify":0,"gradients":true,"pieces":null})");
  ASSERT_EQ(doc.kind, Kind::Json) << doc.text;
  EXPECT_TRUE(doc.text.starts_with(R"({"width":8,"height":4,"encoding":"base64","labels":"AAAAAAAAAAAAAAEBAQEAAAAAAQEBAQAAAAAAAAAAAAA=","palette":[[1.0,1.0,1.0],)"))
      << doc.text;
  // Every call starts again from the settled result.
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":0,"gradients":true})").text, doc.text);
  EXPECT_EQ(t.call("regions_release").kind, Kind::Json);
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":0,"gradients":true})").text,
            "추적할 이미지가 없습니다. 다시 추적해주세요.");
}

TEST_F(Regions, WithoutAnEngineTheImageIsTracedAtItsOwnSize) {
  // 600 x 400 asks for factor 2, 2,000 x 1,000 for none; with the engine failed to load, both are kept
  // at their own size.
  const struct {
    int w, h;
  } rows[] = {{600, 400}, {2000, 1000}};
  for (const auto& r : rows) {
    tl::shell::Headers h = image_headers(r.w, r.h);
    h.pop_back();  // no x-enlarge: enlargement wanted
    const auto begun = raw(t, "regions_begin", picture(r.w, r.h), h);
    ASSERT_EQ(begun.kind, Kind::Json) << begun.text;
    EXPECT_TRUE(begun.text.ends_with(",\"width\":" + std::to_string(r.w) + ",\"height\":" + std::to_string(r.h) +
                                     ",\"enlarged\":1}"))
        << begun.text;
  }
  EXPECT_EQ(t.call("regions_progress").text, R"({"stage":"idle","done":0,"total":0})");
}

TEST_F(Regions, ReleaseWhileSettlingDropsTheResult) {
  // Noisy labels over a large picture keep the settle stage busy well past the release.
  const int w = 1600, h = 1600;
  ASSERT_EQ(raw(t, "regions_begin", picture(w, h), image_headers(w, h)).kind, Kind::Json);
  tl::shell::Bytes labels(std::size_t(w) * h);
  std::uint32_t r = 1;
  for (auto& l : labels) r = r * 1664525u + 1013904223u, l = static_cast<std::uint8_t>((r >> 24) % 6);
  auto running = std::async(std::launch::async, [&] {
    return settle(labels, "[[255,255,255],[128,0,0],[0,0,0],[0,255,0],[0,0,255],[255,255,0]]");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(t.call("regions_release").kind, Kind::Json);
  EXPECT_EQ(running.get().text, "추적이 취소되었습니다.");
  EXPECT_FALSE(*t.app->state<RegionsState>()->current.lock());

  // A new image begun meanwhile: the old labels are not kept for it.
  ASSERT_EQ(raw(t, "regions_begin", picture(w, h), image_headers(w, h)).kind, Kind::Json);
  auto replaced = std::async(std::launch::async, [&] {
    return settle(labels, "[[255,255,255],[128,0,0],[0,0,0],[0,255,0],[0,0,255],[255,255,0]]");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(raw(t, "regions_begin", picture(8, 4), image_headers(8, 4)).kind, Kind::Json);
  EXPECT_EQ(replaced.get().text, "추적이 취소되었습니다.");
  EXPECT_EQ(t.call("regions_payload", R"({"simplify":0,"gradients":false})").text, "추적 결과가 아직 없습니다.");
}

}  // namespace
