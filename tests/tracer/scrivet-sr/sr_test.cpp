/*
 * Checks upscaling, the search for the external tool that does it, and the flat-area measurement
 * and SVG rendering used for detection. Enlarging goes through scrivet_sr::upscale, which is
 * handed either an ExternalUpscaler that starts a helper program or the in-process Recording,
 * whose colour change is known exactly. Pictures are interleaved RGBA floats, so a channel is read
 * at (y * width + x) * 4 + c. The folder tests build real directories under the test temp dir, and
 * the one that sets an environment variable needs its own process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/numbers.hpp"
#include "tests/common/own_process.hpp"
#include "tracer/scrivet-sr/clean.hpp"
#include "tracer/scrivet-sr/detect.hpp"
#include "tracer/scrivet-sr/upscale.hpp"

namespace {

namespace fs = std::filesystem;
using scrivet_sr::ExternalUpscaler;
using scrivet_sr::FloatImage;

FloatImage flat(std::size_t w, std::size_t h, float r, float g, float b, float a = 1.0f) {
  FloatImage img;
  img.width = w;
  img.height = h;
  for (std::size_t i = 0; i < w * h; ++i) img.data.insert(img.data.end(), {r, g, b, a});
  return img;
}

ExternalUpscaler fake(std::string mode) {
  // The 4 is the scale the program claims to deliver, and upscale() holds the returned picture to
  // it; mode selects the helper's behaviour, such as scale4 or double.
  return ExternalUpscaler(FAKE_PROGRAM, {std::move(mode), "{in}", "{out}"}, std::nullopt, 4);
}

TEST(Upscale, FactorsAndSizes) {
  auto up = fake("scale4");
  const FloatImage img = flat(100, 80, 0.2f, 0.4f, 0.6f);
  auto two = scrivet_sr::upscale(up, img, 2, true);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->width, 200u);
  EXPECT_EQ(two->height, 160u);
  auto four = scrivet_sr::upscale(up, img, 4, false);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->width, 400u);
  // Factor 1 still works with an x4 upscaler and gives back the input size. The colour tolerance
  // below is half an 8-bit level, about 0.002.
  auto one = scrivet_sr::upscale(up, img, 1, false);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->width, 100u);
  EXPECT_NEAR(one->data[0], 0.2f, 0.5f / 255);
  // Factors 1, 2 and 4 work with x4; 3 does not divide 4, and 0 is refused with the same message.
  EXPECT_EQ(scrivet_sr::upscale(up, img, 3, true).error(), "cannot produce x3 from an x4 upscaler");
  EXPECT_EQ(scrivet_sr::upscale(up, img, 0, true).error(), "cannot produce x0 from an x4 upscaler");
  auto wrong = fake("double");
  // The raw output is checked against the upscaler's own scale, not the requested factor: 100x80
  // doubled is 200x160, exactly the size wanted for factor 2, yet x4 promised 400x320, so it is an
  // error.
  EXPECT_EQ(scrivet_sr::upscale(wrong, img, 2, true).error(), "external upscaler returned 200x160, expected 400x320");
  EXPECT_EQ(up.describe(), std::string("external x4 via `") + FAKE_PROGRAM + "`");
}

// Records what it is given and returns it enlarged by nearest neighbour.
struct Recording : scrivet_sr::Upscaler {
  FloatImage seen;
  std::size_t scale() const override { return 2; }
  std::expected<FloatImage, std::string> upscale(const FloatImage& image) override {
    seen = image;
    FloatImage out;
    out.width = image.width * 2;
    out.height = image.height * 2;
    // Integer division maps each output pixel to its source pixel. Colour is dimmed to 0.9 and
    // alpha left alone, which gives the recolouring step a known linear change to undo.
    for (std::size_t y = 0; y < out.height; ++y)
      for (std::size_t x = 0; x < out.width; ++x)
        for (std::size_t c = 0; c < 4; ++c)
          out.data.push_back(image.data[((y / 2) * image.width + x / 2) * 4 + c] * (c < 3 ? 0.9f : 1.0f));
    return out;
  }
  std::string describe() const override { return "recording"; }
};

TEST(Upscale, TransparentPixelsGoOutBlackAndRecolourPullsColoursBack) {
  Recording up;
  // Two flat halves, so the colour lines are determined.
  FloatImage img = flat(20, 20, 0.5f, 0.5f, 0.5f);
  for (std::size_t i = 0; i < 400; ++i)
    for (std::size_t c = 0; c < 3; ++c) img.data[i * 4 + c] = (i % 20) < 10 ? 0.3f : 0.7f;
  // Pixel 0 gets a bright colour but zero alpha. The upscaler must see it as black, or a colour
  // nobody can see could bleed into visible neighbours during enlargement.
  img.data[0] = 0.9f;
  img.data[3] = 0.0f;
  auto plain = scrivet_sr::upscale(up, img, 2, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::vector<float>(up.seen.data.begin(), up.seen.data.begin() + 4), (std::vector<float>{0, 0, 0, 0}));
  const std::size_t right = (20 * 40 + 30) * 4;  // a pixel of the enlarged right half
  EXPECT_FLOAT_EQ(plain->data[right], 0.63f);
  auto cleaned = scrivet_sr::upscale(up, img, 2, true);
  ASSERT_TRUE(cleaned);
  // Without recolouring the halves are 0.7 * 0.9 = 0.63 and 0.3 * 0.9 = 0.27; with it they return
  // to 0.7 and 0.3. The second index moves 20 pixels left, to column 10, and reads blue.
  EXPECT_NEAR(cleaned->data[right], 0.7f, 1e-3);
  EXPECT_NEAR(cleaned->data[right - 20 * 4 + 2], 0.3f, 1e-3);
  // Too few pixels for a line: the upscaler's colours stay.
  FloatImage tiny = flat(2, 1, 0.5f, 0.5f, 0.5f);
  auto t = scrivet_sr::upscale(up, tiny, 2, true);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->data[0], 0.45f);
}

TEST(Upscale, ToolsFolderNextToTheExecutable) {
  const fs::path root = fs::path(::testing::TempDir()) / ("sr-tools-" + tl::num::integer(static_cast<std::int64_t>(::getpid())));
  fs::create_directories(root / "install" / "bin");
  fs::create_directories(root / "install" / "tools" / "scrivet_sr");
  // No file named scrivet is created in bin, so the search has to work from the path of the
  // executable alone.
  const auto found = scrivet_sr::find_tools_dir(root / "install" / "bin" / "scrivet");
  EXPECT_EQ(found, root / "install" / "tools");
  const auto up = scrivet_sr::packaged_upscaler(root / "install" / "tools");
  EXPECT_EQ(up.program, "python");
  EXPECT_EQ(up.args, (std::vector<std::string>{"-m", "scrivet_sr", "{in}", "-o", "{out}", "--png-only", "--mode", "on",
                                               "--scale", "4"}));
  fs::remove_all(root);
  // A blank command is an error of its own and does not fall back to the packaged tool.
  EXPECT_EQ(scrivet_sr::find_upscaler(std::string(" ")).error(), "--sr-command is empty");
  // Any entry of the tool's name marks the folder, also a file, two folders up from the program.
  fs::create_directories(root / "app" / "bin" / "x64");
  fs::create_directories(root / "app" / "tools");
  std::FILE* f = std::fopen((root / "app" / "tools" / "scrivet_sr").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(scrivet_sr::find_tools_dir(root / "app" / "bin" / "x64" / "scrivet"), root / "app" / "tools");
  fs::remove_all(root);
}

TEST(Upscale, ToolsDirWithoutTheToolIsNotSearchedFurther) {
  // The variable set below is not restored, and it would change the folder search of other tests
  // sharing the process.
  TL_TEST_IN_OWN_PROCESS();
  const fs::path root = fs::path(::testing::TempDir()) / ("sr-env-" + tl::num::integer(static_cast<std::int64_t>(::getpid())));
  fs::create_directories(root / "bin");
  fs::create_directories(root / "tools" / "scrivet_sr");
  ::setenv("SCRIVET_TOOLS_DIR", (root / "bin").c_str(), 1);
  // The search from bin/scrivet would reach the valid tools folder beside it, as in the test
  // above. The variable names bin, which lacks the tool, and that ends the search with no result.
  EXPECT_FALSE(scrivet_sr::find_tools_dir(root / "bin" / "scrivet"));
  EXPECT_EQ(scrivet_sr::find_upscaler(std::nullopt).error(), scrivet_sr::kToolsNotFound);
  fs::remove_all(root);
}

TEST(Detect, FlatMaskAndResidual) {
  FloatImage img = flat(12, 12, 0.5f, 0.5f, 0.5f);
  const auto mask = scrivet_sr::clean::flat_mask(img, 0.01f);
  // Border pixels are never flat, even in a uniform picture: index 0 is a corner, 13 is (1, 1),
  // the first inner pixel, and the inner 10 x 10 gives the 100.
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[13], 1);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 100);
  // A picture two pixels wide is all border, so nothing is flat however large the tolerance.
  EXPECT_EQ(scrivet_sr::clean::flat_mask(flat(2, 9, 0, 0, 0), 1.0f), std::vector<std::uint8_t>(18, 0));
  const auto r = scrivet_sr::detect::fit_residual(img, img);
  EXPECT_TRUE(r.measured);
  EXPECT_EQ(r.residual, 0.0);
  // An 11 x 12 picture has 9 x 10 inner pixels, too few to measure, while the 100 above were
  // enough.
  EXPECT_FALSE(scrivet_sr::detect::fit_residual(flat(11, 12, 0, 0, 0), flat(11, 12, 0, 0, 0)).measured);  // 90 flat
  EXPECT_FALSE(scrivet_sr::detect::fit_residual(img, flat(12, 11, 0, 0, 0)).measured);
}

TEST(Detect, RenderScalesTheDocumentToTheCanvas) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" width=\"10\" height=\"10\">"
      "<rect width=\"5\" height=\"10\" fill=\"#ff0000\"/></svg>";
  auto r = scrivet_sr::detect::render_svg(svg, 40, 20);
  ASSERT_TRUE(r && *r);
  const FloatImage& img = **r;
  EXPECT_EQ(img.width, 40u);
  // Each axis is stretched on its own, so the red half fills columns 0 to 19. Keeping the aspect
  // ratio and centring the drawing would leave column 5 clear.
  EXPECT_FLOAT_EQ(img.data[(10 * 40 + 5) * 4 + 0], 1.0f);
  EXPECT_FLOAT_EQ(img.data[(10 * 40 + 5) * 4 + 3], 1.0f);
  EXPECT_FLOAT_EQ(img.data[(10 * 40 + 30) * 4 + 3], 0.0f);
  EXPECT_FALSE(scrivet_sr::detect::render_svg("<svg", 4, 4));
  // A zero size is not a failure: the call succeeds but holds no image, so callers must test both
  // levels before using the result.
  auto empty = scrivet_sr::detect::render_svg(svg, 0, 4);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST(Detect, RenderLoadsTheLibrariesByName) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"><rect width=\"1\" height=\"2\" "
      "fill=\"#0000ff\"/></svg>";
  const auto loaded = scrivet_sr::detect::load_render_library({});
  ASSERT_TRUE(loaded) << loaded.error();
  auto r = scrivet_sr::detect::render_svg(loaded, svg, 2, 2);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->data, (std::vector<float>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));

  struct Case {
    scrivet_sr::detect::RenderLibraryNames names;
    std::string error;
  };
  const std::string prefix = "the SVG renderer could not be loaded (";
  // The first two cases name files that do not exist, and their text is the dynamic loader's own
  // wording. The last two name real libraries that open but lack the required function. The name
  // not given in a case keeps its default.
  const Case cases[] = {
      {{.rsvg = "libscrivet-none.so.2"},
       prefix + "libscrivet-none.so.2: cannot open shared object file: No such file or directory)"},
      {{.cairo = "libscrivet-none.so.2"},
       prefix + "libscrivet-none.so.2: cannot open shared object file: No such file or directory)"},
      {{.rsvg = "libcairo.so.2"}, prefix + "libcairo.so.2 has no rsvg_handle_new_from_data)"},
      {{.cairo = "libm.so.6"}, prefix + "libm.so.6 has no cairo_image_surface_create)"},
  };
  for (const Case& c : cases) {
    const auto missing = scrivet_sr::detect::load_render_library(c.names);
    ASSERT_FALSE(missing) << c.error;
    EXPECT_EQ(missing.error(), c.error);
    // A render through it fails with the same text, whatever the size.
    EXPECT_EQ(scrivet_sr::detect::render_svg(missing, svg, 2, 2).error(), c.error);
    // With a working library a zero width succeeds without an image, so the library error has to
    // be reported before the size is looked at.
    EXPECT_EQ(scrivet_sr::detect::render_svg(missing, svg, 0, 2).error(), c.error);
  }
}

}  // namespace
