#include "src/regions/request.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace app_lib::regions {
namespace {

tl::shell::Invocation request(std::optional<std::string> w, std::optional<std::string> h, std::size_t body) {
  tl::shell::Invocation inv;
  inv.payload.value = tl::shell::Bytes(body, 0);
  if (w) inv.headers.emplace_back("x-width", *w);
  if (h) inv.headers.emplace_back("x-height", *h);
  return inv;
}

std::string error_of(const tl::shell::Invocation& inv) {
  auto r = read_image_body(inv);
  return r ? std::string("ok") : r.error();
}

TEST(RegionImageBody, HeadersSizesAndLength) {
  const std::string bad = "이미지 크기를 확인해주세요.", big = "이미지가 너무 커서 추적할 수 없습니다.";
  EXPECT_EQ(error_of(request("+640", "1", 640 * 4)), "ok");
  for (const char* v : {"640 ", " 640", "-640", "0x10", "", "0", "+"}) EXPECT_EQ(error_of(request(v, "1", 640 * 4)), bad) << v;
  EXPECT_EQ(error_of(request(std::nullopt, "1", 4)), bad);
  EXPECT_EQ(error_of(request("4096", "4096", std::size_t{4096} * 4096 * 4)), "ok");
  EXPECT_EQ(error_of(request("4097", "4096", std::size_t{4097} * 4096 * 4)), big);
  EXPECT_EQ(error_of(request("4294967296", "4294967296", 0)), big);
  EXPECT_EQ(error_of(request("3", "2", 23)), "이미지 데이터 크기가 맞지 않습니다.");
  tl::shell::Invocation json = request("1", "1", 4);
  json.payload.value = tl::json::Value::object();
  EXPECT_EQ(error_of(json), "추적할 이미지 데이터가 없습니다.");
}

TEST(RegionImageBody, ColourCountAndOverWhite) {
  const struct {
    std::optional<std::string> v;
    std::uint64_t n;
  } counts[] = {{"1", 2}, {"64", 32}, {"40", 32}, {"0", 16}, {"abc", 16}, {std::nullopt, 16}, {"7", 7}};
  for (const auto& c : counts) {
    tl::shell::Invocation inv;
    if (c.v) inv.headers.emplace_back("x-colors", *c.v);
    EXPECT_EQ(colour_count(inv), c.n) << c.v.value_or("none");
  }
  const auto rgb = rgba_over_white({200, 100, 50, 0, 200, 100, 50, 128, 200, 100, 50, 255});
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{255, 255, 255, 227, 177, 152, 200, 100, 50}));
}

TEST(RegionPalette, ReadAndCheck) {
  std::string list48 = "[";
  for (int i = 0; i < 48; ++i) list48 += std::string(i ? "," : "") + "[1,2,3]";
  const std::string list49 = list48 + ",[1,2,3]]";
  list48 += "]";
  const struct {
    std::optional<std::string> text;
    std::string result;
  } cases[] = {
      {std::nullopt, "추적할 색을 읽을 수 없습니다."},
      {"[[1,2,3]] x", "추적할 색을 읽을 수 없습니다."},
      {"[[1,2]]", "추적할 색을 읽을 수 없습니다."},
      {"[[1,2,\"3\"]]", "추적할 색을 읽을 수 없습니다."},
      {"[[1,2,3],]", "추적할 색을 읽을 수 없습니다."},
      {"[[1,2,NaN]]", "추적할 색을 읽을 수 없습니다."},
      {"[[1,2,3,4]]", "추적할 색을 읽을 수 없습니다."},
      {"\t[[1,2,3]]\n", "ok"},
      {"{}", "추적할 색을 읽을 수 없습니다."},
      {"[]", "추적할 색 수를 확인해주세요."},
      {list48, "ok"},
      {list49, "추적할 색 수를 확인해주세요."},
      {"[[255,255,255.5]]", "추적할 색을 확인해주세요."},
      {"[[-1,0,0]]", "추적할 색을 확인해주세요."},
      {" [[-0.0,0,0]] ", "ok"},
  };
  for (const auto& c : cases) {
    auto r = read_palette(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text.value_or("absent");
  }
}

TEST(RegionAnswers, Shapes) {
  EXPECT_EQ(tl::json::write(begin_answer({{1.5f, 0, 255}}, 1200, 800, 2.0f)),
            R"({"colours":[[1.5,0.0,255.0]],"width":1200,"height":800,"enlarged":2})");
  EXPECT_EQ(tl::json::write(settle_answer({{0.1f, 2, 3}}, std::nullopt)), R"({"palette":[[0.1,2.0,3.0]],"askAgain":null})");
  EXPECT_EQ(tl::json::write(begin_answer({}, 1, 1, std::nanf(""))), R"({"colours":[],"width":1,"height":1,"enlarged":0})");
}

}  // namespace
}  // namespace app_lib::regions
