/*
 * Checks how a request path is turned into an embedded file, its decompressed bytes and its
 * content type. Fixture compresses small texts with Brotli and builds a sorted table over them,
 * which serve_asset searches. A path without an exact entry falls back step by step to the entry
 * page, and an error is the answer only if that is absent too or the stored bytes do not
 * decompress.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace {

// A table made the way the build step makes one: compressed bytes, sorted by path.
struct Fixture {
  // The table entries hold raw pointers into these strings and byte vectors. A deque does not move
  // its elements when more are added at the end, so those pointers stay good.
  std::deque<std::string> paths;
  std::deque<std::vector<std::uint8_t>> data;
  std::vector<tl::shell::Asset> entries;

  void add(std::string path, std::string content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // On entry n is the room in the buffer, on return the number of bytes written, to which the
    // buffer is then cut.
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &n, out.data());
    out.resize(n);
    paths.push_back(std::move(path));
    data.push_back(std::move(out));
  }
  tl::shell::AssetTable table() {
    // The entries are rebuilt on each call, so a table from an earlier call must not be used
    // afterwards, nor one that outlives the fixture.
    entries.clear();
    for (std::size_t i = 0; i < paths.size(); ++i)
      entries.push_back({paths[i].c_str(), paths[i].size(), data[i].data(), data[i].size()});
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path_view() < b.path_view(); });
    return {entries};
  }
};

std::string body(const tl::shell::ServedAsset& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

}  // namespace

TEST(Assets, FallBacksAndExactMatches) {
  Fixture f;
  f.add("/index.html", "ENTRY");
  f.add("/about.html", "ABOUT");
  f.add("/docs/index.html", "DOCS");
  f.add("/assets/index-AAAAAAAA.js", "one");
  f.add("/assets/index-BBBBBBBB.js", "two");
  auto t = f.table();
  struct Case {
    const char* request;
    const char* served_path;
    const char* content;
  } cases[] = {
      {"/", "/index.html", "ENTRY"},
      {"/index.html", "/index.html", "ENTRY"},
      {"/about", "/about.html", "ABOUT"},
      {"/docs", "/docs/index.html", "DOCS"},
      {"/editor/route/42", "/index.html", "ENTRY"},
      {"/INDEX.HTML", "/index.html", "ENTRY"},  // case differs: no match, entry page
      {"/assets/index-AAAAAAAA.js", "/assets/index-AAAAAAAA.js", "one"},
      {"/assets/index-BBBBBBBB.js", "/assets/index-BBBBBBBB.js", "two"},
      {"/../../etc/passwd", "/index.html", "ENTRY"},
      {"", "/index.html", "ENTRY"},
  };
  for (const auto& c : cases) {
    auto a = tl::shell::serve_asset(t, c.request);
    ASSERT_TRUE(a) << c.request;
    // The result carries the path of the stored file, not the one requested.
    EXPECT_EQ(a->path, c.served_path) << c.request;
    EXPECT_EQ(body(*a), c.content) << c.request;
  }
}

TEST(Assets, NothingToFallBackTo) {
  Fixture f;
  f.add("/app.js", "x");
  auto t = f.table();
  auto a = tl::shell::serve_asset(t, "/missing");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), tl::shell::AssetError::NotFound);
}

TEST(Assets, CorruptStoredBytesAnswerAnError) {
  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // 11 is the length of the path text. The entry is found, so the failure comes from decompressing
  // it and is reported apart from NotFound.
  tl::shell::Asset entry{"/index.html", 11, junk, sizeof junk};
  tl::shell::AssetTable t{{&entry, 1}};
  auto a = tl::shell::serve_asset(t, "/");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), tl::shell::AssetError::Corrupt);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(tl::shell::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(tl::shell::content_type_for("/assets/x-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(tl::shell::content_type_for("/engine/ambrith-canvas.wasm"), "application/wasm");
  EXPECT_EQ(tl::shell::content_type_for("/fonts/a.woff2"), "font/woff2");
  // A name without an extension is served as plain text, while the unlisted extension below gets
  // the general binary type.
  EXPECT_EQ(tl::shell::content_type_for("/vendor/pdf-cmaps/LICENSE"), "text/plain; charset=utf-8");
  EXPECT_EQ(tl::shell::content_type_for("/trace-regions/model-v1t.onnx"), "application/octet-stream");
}
