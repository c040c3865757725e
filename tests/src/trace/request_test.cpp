/*
 * Exercises read_image_body and validate_options directly, with no program or server running. The
 * tests build an invocation from optional headers and a body of a chosen length, then compare the
 * exact error text, so a case also shows which check refused it. Accepted requests are opened up
 * to see the parsed size and settings. The option tests start from a Settings record instead, so
 * ranges are tested apart from the parsing of the x-trace header.
 */
#include "src/trace/request.hpp"

#include <gtest/gtest.h>

namespace app_lib::trace {
namespace {

// A nullopt leaves the header out altogether, which is a different case from a header with an
// empty value. The body is zero-filled because only its length matters here.
tl::shell::Invocation request(std::optional<std::string> w, std::optional<std::string> h, std::size_t body,
                              std::optional<std::string> trace = std::nullopt) {
  tl::shell::Invocation inv;
  inv.payload.value = tl::shell::Bytes(body, 0);
  if (w) inv.headers.emplace_back("x-width", *w);
  if (h) inv.headers.emplace_back("x-height", *h);
  if (trace) inv.headers.emplace_back("x-trace", *trace);
  return inv;
}

std::string error_of(const tl::shell::Invocation& inv) {
  auto r = read_image_body(inv);
  return r ? std::string("ok") : r.error();
}

TEST(ReadImageBody, SizeHeaders) {
  const std::string bad = "이미지 크기를 확인해주세요.";
  EXPECT_EQ(error_of(request("+640", "1", 640 * 4)), "ok");
  // The body keeps the length that was accepted for width 640, so the refusal comes from the
  // header text. A leading plus is fine before digits but not alone, and 4294967296 is 2^32, one
  // past the largest 32-bit unsigned value.
  for (const char* v : {" 640", "640 ", "-640", "+", "", "0", "4294967296", "6a"}) {
    EXPECT_EQ(error_of(request(v, "1", 640 * 4)), bad) << v;
  }
  EXPECT_EQ(error_of(request(std::nullopt, "1", 4)), bad);
  EXPECT_EQ(error_of(request("1", "\xc3\xa9", 4)), bad);
  tl::shell::Invocation json = request("1", "1", 4);
  // Both size headers stay valid, so the error can only come from the payload being JSON instead
  // of bytes.
  json.payload.value = tl::json::Value::object();
  EXPECT_EQ(error_of(json), "추적할 이미지 데이터가 없습니다.");
}

TEST(ReadImageBody, PixelLimitComesBeforeTheBodyLength) {
  EXPECT_EQ(error_of(request("8000", "5000", 0)), "이미지 데이터 크기가 맞지 않습니다.");  // size passed
  EXPECT_EQ(error_of(request("8001", "5000", 0)), "이미지가 너무 커서 추적할 수 없습니다.");
  // The body has exactly the 160,020,000 bytes this size needs, so the pixel limit holds even when
  // the length is right.
  EXPECT_EQ(error_of(request("8001", "5000", std::size_t{8001} * 5000 * 4)), "이미지가 너무 커서 추적할 수 없습니다.");
  // A 3 by 2 picture needs 3 * 2 * 4 = 24 bytes; one byte less and one byte more are both refused.
  EXPECT_EQ(error_of(request("3", "2", 23)), "이미지 데이터 크기가 맞지 않습니다.");
  EXPECT_EQ(error_of(request("3", "2", 25)), "이미지 데이터 크기가 맞지 않습니다.");
  const auto ok = read_image_body(request("3", "2", 24));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rgba.size(), 24u);
  EXPECT_EQ(ok->width, 3u);
  EXPECT_EQ(ok->height, 2u);
}

TEST(ReadImageBody, OptionRecord) {
  const std::string unreadable = "추적 설정을 읽을 수 없습니다.";
  for (const char* t : {"", "{\"colour\":3}", "{\"colors\":8.5}", "{\"colors\":-1}", "{\"colors\":4294967296}",
                        "{\"colors\":1e2}", "{\"mode\":1}", "{\"colors\":2,\"colors\":3}", "{} x",
                        "[null,null,null,null,null,null]", "3"}) {
    EXPECT_EQ(error_of(request("1", "1", 4, t)), unreadable) << t;
  }
  // The mode holding non-ASCII bytes is not an error: the request is read and the mode stays
  // unset.
  for (const char* t : {"{}", "{\"mode\":\"\xc3\xa9\"}", " {\"colors\": null} "}) {
    auto r = read_image_body(request("1", "1", 4, t));
    ASSERT_TRUE(r) << t;
    EXPECT_FALSE(r->settings.colors || r->settings.mode) << t;
  }
  // The array form sets the options by position, and null leaves its option unset. The six-element
  // array refused above is one short of this one.
  auto arr = read_image_body(request("1", "1", 4, "[\"fast\",12,true,null,2.5,1,300]"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->settings.mode, "fast");
  EXPECT_EQ(arr->settings.colors, 12u);
  EXPECT_EQ(arr->settings.monochrome, true);
  EXPECT_FALSE(arr->settings.no_background);
  EXPECT_EQ(arr->settings.min_area, 2.5);
  EXPECT_EQ(arr->settings.precision, 1.0);  // an integer where a number is expected
  EXPECT_EQ(arr->settings.pieces, 300u);
}

// A record with one option set.
template <class F>
Settings with(F set) {
  Settings s;
  set(s);
  return s;
}

TEST(ValidateOptions, RangesAndFixedValues) {
  struct Case {
    Settings s;
    const char* error;  // nullptr: accepted
  };
  // Limits are tried on both sides where they matter, such as 256 and 257 colours. NaN compares
  // false with every number, so a check that only looks for values outside the range would let it
  // through.
  const Case cases[] = {
      {with([](Settings& s) { s.mode = "Fast"; }), "추적 방식을 확인해주세요."},
      {with([](Settings& s) { s.colors = 0; }), "색 수는 1~256 사이로 정해주세요."},
      {with([](Settings& s) { s.colors = 257; }), "색 수는 1~256 사이로 정해주세요."},
      {with([](Settings& s) { s.colors = 256; }), nullptr},
      {with([](Settings& s) { s.min_area = 10000.0; }), nullptr},
      {with([](Settings& s) { s.min_area = 10000.5; }), "작은 조각 크기를 확인해주세요."},
      {with([](Settings& s) { s.min_area = 0.0; }), "작은 조각 크기를 확인해주세요."},
      {with([](Settings& s) { s.min_area = -0.0; }), "작은 조각 크기를 확인해주세요."},
      {with([](Settings& s) { s.min_area = std::numeric_limits<double>::quiet_NaN(); }), "작은 조각 크기를 확인해주세요."},
      {with([](Settings& s) { s.precision = 10.0; }), nullptr},
      {with([](Settings& s) { s.precision = 0.0; }), "단순화 정도를 확인해주세요."},
      {with([](Settings& s) { s.precision = std::numeric_limits<double>::infinity(); }), "단순화 정도를 확인해주세요."},
  };
  for (const auto& c : cases) {
    auto r = validate_options(c.s);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  auto o = validate_options(with([](Settings& s) {
    s.mode = "fast";
    s.monochrome = true;
    s.min_area = 3.0;
  }));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->mode, "fast");
  EXPECT_TRUE(o->monochrome);
  EXPECT_EQ(o->min_area, 3.0);
  EXPECT_TRUE(o->minify);
  EXPECT_TRUE(o->editability);
  EXPECT_EQ(o->max_dim, 2048u);
  // No time budget: the trace is the same whatever the machine's speed and load.
  EXPECT_EQ(o->time_budget, scrivet::Options::defaults().time_budget);
  // Pins the number itself, since the comparison with the defaults would still pass if the default
  // changed.
  EXPECT_EQ(o->time_budget, 0.0);
}

}  // namespace
}  // namespace app_lib::trace
