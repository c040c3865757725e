// The road on real pictures from other programs (../shared/corpora/real/images): line art whose
// anti-aliasing lies in its alpha keeps its connected lines in both modes. Every trace is rendered back
// with librsvg. Skipped when the folder is absent.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

const std::string kFolder = SCRIVET_REAL_IMAGES;

std::optional<Image> load(const std::string& name) {
  std::ifstream in(kFolder + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto px = tl::image::decode(bytes);
  EXPECT_TRUE(px) << name << ": " << (px ? "" : px.error().message());
  if (!px) return std::nullopt;
  return Image{px->width, px->height, std::move(px->data)};
}

std::string traced(const Image& im, const char* mode) {
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->svg : std::string{};
}

scrivet_sr::detect::FloatImage rendered(const std::string& svg, const Image& im) {
  auto r = scrivet_sr::detect::render_svg(svg, im.w, im.h);
  EXPECT_TRUE(r && r->has_value());
  if (!r || !r->has_value()) return {};
  return std::move(**r);
}

struct Case {
  const char* picture;
  const char* mode;
  double within = 1.25;  // the render's pieces against the source's, either way
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string n = std::string(info.param.picture) + "_" + info.param.mode;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class AlphaLineArt : public ::testing::TestWithParam<Case> {};

// A map's outline (one ink) and a colouring book's drawing (grey and alpha), their lines a pixel or two
// wide: drawn in one ink's shades they came out in dashes, hundreds of pieces (809 for the drawing's 47
// in quality mode). The drawing's faintest strokes, under half its ink, still break in quality mode.
TEST_P(AlphaLineArt, KeepsItsInkPieces) {
  const Case c = GetParam();
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load(c.picture);
  ASSERT_TRUE(im) << kFolder << "/" << c.picture;
  const std::size_t source = ink_pieces(*im);
  const std::size_t got = ink_pieces(rendered(traced(*im, c.mode), *im));
  EXPECT_LE(static_cast<double>(got), c.within * static_cast<double>(source)) << got << " pieces against " << source;
  EXPECT_GE(c.within * static_cast<double>(got), static_cast<double>(source)) << got << " pieces against " << source;
}

INSTANTIATE_TEST_SUITE_P(Road, AlphaLineArt,
                         ::testing::Values(Case{"line-tp-nagasaki.png", "quality", 1.65}, Case{"line-tp-nagasaki.png", "fast"},
                                           Case{"line-australia-outline.png", "quality"},
                                           Case{"line-australia-outline.png", "fast"}),
                         case_name);

}  // namespace
