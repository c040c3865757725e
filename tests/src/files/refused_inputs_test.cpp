// Inputs the shell and the conversion commands refuse: argument errors that would repeat a huge value,
// and bodies that are not PostScript.
#include <gtest/gtest.h>

#include "../test_app.hpp"

using tl::shell::Response;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct SignedIn : app_test::TestApp {
  explicit SignedIn(const std::string& name) : TestApp(name) { sign_in(); }
};
}  // namespace

// Values quoted in an argument error are cut, however long the argument.
TEST(HostileArgs, QuotedValuesAreCut) {
  SignedIn t("hostile-args");
  auto r = t.call("read_font_face", tl::json::write(tl::json::Value::object(
                                        {{"path", "/x.ttf"}, {"index", std::string(5 << 20, 'x')}})));
  EXPECT_EQ(r.kind, Response::Kind::Error);
  EXPECT_LT(r.text.size(), 600u);
  EXPECT_NE(r.text.find("(5242880 bytes)"), std::string::npos) << r.text;
}

TEST(HostileEps, BodyThatIsNotPostScriptIsRefused) {
  SignedIn t("hostile-eps");
  const std::string refused = "EPS 변환기가 이 EPS를 변환하지 못했습니다. this is not a PostScript file";
  std::vector<std::uint8_t> nul(1000, 0), junk = bytes("GIF89a not a PostScript program"),
                            short_binary = {0xC5, 0xD0, 0xD3, 0xC6, 1, 0, 0, 0};
  for (const auto& body : {std::vector<std::uint8_t>{}, nul, junk, short_binary}) {
    auto r = t.call_raw("convert_eps_to_pdf", body);
    EXPECT_EQ(r.kind, Response::Kind::Error);
    EXPECT_EQ(r.text, refused) << body.size();
  }
  auto r = t.call_raw("convert_eps_to_pdf", bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n"));
  EXPECT_NE(r.text, refused);
}
