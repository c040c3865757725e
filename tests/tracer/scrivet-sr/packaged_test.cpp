// The packaged upscaler (tools/scrivet_sr) for real: it enlarges four times, keeps flat colour and
// transparency, and steepens a soft edge; and the check that tells a person what is missing.
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-sr/upscale.hpp"

namespace {

using scrivet_sr::ExternalUpscaler;
using scrivet_sr::FloatImage;

ExternalUpscaler packaged(std::string python) {
  ExternalUpscaler up = scrivet_sr::packaged_upscaler(SR_TOOLS_DIR);
  up.program = std::move(python);
  return up;
}

// 12 x 8: red on the left, blue on the right, a one-pixel soft step between; a clear 3 x 3 corner.
FloatImage step() {
  FloatImage img;
  img.width = 12;
  img.height = 8;
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 12; ++x) {
      const float t = x < 6 ? 0.0f : x == 6 ? 0.5f : 1.0f;
      img.data.insert(img.data.end(), {1.0f - t, 0.0f, t, x < 3 && y < 3 ? 0.0f : 1.0f});
    }
  return img;
}

TEST(PackagedUpscaler, EnlargesFourTimesKeepingFlatColourAndSharpeningTheStep) {
  ExternalUpscaler up = packaged(SYSTEM_PYTHON);
  if (auto ok = scrivet_sr::check_packaged(up); !ok) GTEST_SKIP() << ok.error();
  auto out = up.upscale(step());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->width, 48u);
  ASSERT_EQ(out->height, 32u);
  auto at = [&](std::size_t x, std::size_t y, std::size_t c) { return out->data[(y * 48 + x) * 4 + c]; };
  // Far from the step the colours are the input's exactly.
  EXPECT_FLOAT_EQ(at(10, 16, 0), 1.0f);
  EXPECT_FLOAT_EQ(at(10, 16, 2), 0.0f);
  EXPECT_FLOAT_EQ(at(44, 16, 2), 1.0f);
  // The clear corner stays clear inside, the rest opaque.
  EXPECT_FLOAT_EQ(at(0, 0, 3), 0.0f);
  EXPECT_FLOAT_EQ(at(4, 4, 3), 0.0f);
  EXPECT_FLOAT_EQ(at(20, 20, 3), 1.0f);
  // The input's 1-pixel step spreads over 4 output pixels at most (plain Lanczos spreads it wider),
  // and never overshoots the two colours.
  std::size_t between = 0;
  for (std::size_t x = 0; x < 48; ++x) {
    const float b = at(x, 16, 2);
    EXPECT_GE(b, 0.0f);
    EXPECT_LE(b, 1.0f);
    if (b > 0.05f && b < 0.95f) ++between;
  }
  EXPECT_LE(between, 4u);
  EXPECT_GE(between, 1u);
}

// What a person reads when the upscaler cannot run: which program, and what to install.
TEST(PackagedUpscaler, CheckSaysWhatToInstall) {
  const std::string install =
      "install the Debian packages python-is-python3, python3-numpy and python3-pil (scripts/setup does), or set "
      "SCRIVET_PYTHON to a Python 3 that has NumPy and Pillow";
  auto missing = scrivet_sr::check_packaged(packaged("/nonexistent/python"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the SR pre-pass runs its upscaler with `/nonexistent/python`, which could not be started "
                             "(No such file or directory): " + install);
  // An interpreter that starts but lacks the modules: the tool's own words, then what to install.
  auto lacking = scrivet_sr::check_packaged(packaged("/bin/false"));
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error(), "the SR pre-pass's upscaler cannot run (external upscaler `/bin/false` failed (exit status: "
                             "1)): " + install);
}

}  // namespace
