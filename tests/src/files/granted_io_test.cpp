/*
 * Exercises the checks between a request and the disk: decoding the percent-coded path, deciding
 * whether a write may go ahead, and reading a file under a size cap. The write check works against
 * a real FileGrants, while the read check uses files made in a fresh folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../test_app.hpp"
#include "src/files/granted_io.hpp"
#include "src/files/state.hpp"

namespace fs = std::filesystem;
using namespace app_lib::files;

// Hex digits count in either case, and '+' stays a plus. One bad escape refuses the whole text, as
// do decoded bytes that are not UTF-8: %EA%B0%80 is a complete character, but %C3 lacks its second
// byte.
TEST(PercentDecodePath, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  } cases[] = {
      {"%2FWork%2Fflyer.pdf", "/Work/flyer.pdf"},
      {"C%3A%5CWork%5Cflyer.pdf", "C:\\Work\\flyer.pdf"},
      {"%2fwork%2Fa+b.pdf", "/work/a+b.pdf"},
      {"/x/%EA%B0%80.png", "/x/\xEA\xB0\x80.png"},
      {"/plain/path.svg", "/plain/path.svg"},
      {"", ""},
      {"/x/a.pdf%", std::nullopt},
      {"/x/a.pdf%4", std::nullopt},
      {"/x/%zz.pdf", std::nullopt},
      {"/x/%4g.pdf", std::nullopt},
      {"/x/%FF.pdf", std::nullopt},
      {"/x/%C3.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.text), c.path) << c.text;
}

// Rows with two faults fix the order. A broken escape with an oversized body answers kNoPath, so
// the path is decoded before the size is compared. The cap is inclusive: kWriteCap passes and one
// byte more is refused.
TEST(WriteRequest, ChecksInOrder) {
  FileGrants grants;
  grant_file(*grants.lock(), "/w/a.pdf");
  struct Case {
    bool raw;
    std::optional<std::string_view> header;
    std::uint64_t size;
    std::string answer;  // the decoded path, or the refusal
  } cases[] = {
      {true, "%2Fw%2Fa.pdf", 3, "/w/a.pdf"},
      {true, "%2Fw%2Fa.pdf", kWriteCap, "/w/a.pdf"},
      {true, "%2Fw%2Fa.pdf", kWriteCap + 1, kBodyTooLarge},
      {true, "%2Fw%2Fnever.pdf", kWriteCap + 1, kBodyTooLarge},  // size first, then the grant
      {true, "%2Fw%2Fnever.pdf", 3, kWriteRefused},
      {false, "%2Fw%2Fa.pdf", 3, kNoBody},
      {true, std::nullopt, 3, kNoPath},
      {true, "/w/a\x7F.pdf", 3, kNoPath},
      {true, "/w/\xC3\xA9.pdf", 3, kNoPath},
      {true, "/w/a.pdf%", kWriteCap + 1, kNoPath},
      {true, "/w/a.pdf\t", 3, kWriteRefused},  // a tab is allowed in the header, then is part of the name
  };
  for (const auto& c : cases) {
    auto r = check_write_request(grants, c.raw, c.header, c.size);
    EXPECT_EQ(r ? *r : r.error(), c.answer) << (c.header ? *c.header : "(none)") << " " << c.size;
  }
}

TEST(ReadFileCapped, SizeIsCheckedBeforeReading) {
  auto dir = app_test::fresh_dir("read-capped");
  auto path = (dir / "big.png").string();
  { std::ofstream(path, std::ios::binary) << "x"; }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kReadCap + 1)), 0);  // sparse: nothing is read
  EXPECT_EQ(read_file_capped(path).error(), "파일이 너무 큽니다. 512MB까지 열 수 있습니다.");
  EXPECT_EQ(read_file_capped((dir / "none.png").string()).error(),
            "파일을 찾을 수 없습니다. (No such file or directory (os error 2))");
  { std::ofstream(dir / "small.png", std::ios::binary) << "abc"; }
  EXPECT_EQ(read_file_capped((dir / "small.png").string()).value(), (tl::shell::Bytes{'a', 'b', 'c'}));
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string. Cut at that NUL, the path would name small.png,
  // which exists, so an error here shows that the tail was not dropped.
  EXPECT_EQ(read_file_capped((dir / "small.png").string() + "\0.x"s).error(),
            "파일을 찾을 수 없습니다. (Invalid argument (os error 22))");
  fs::remove_all(dir);
}
