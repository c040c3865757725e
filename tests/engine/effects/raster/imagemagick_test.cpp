// Our three-box Gaussian against ImageMagick's -blur of the same opaque picture, away from the
// border (ImageMagick repeats edge pixels where we read transparency).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/effects/raster/raster.hpp"
#include "fixtures.hpp"
#include "shell/spawn.hpp"

namespace {

// Returns the first candidate that runs and names ImageMagick in its version text; the text is
// checked because other programs can also be called convert.
std::optional<std::string> imagemagick() {
  for (const char* p : {"magick", "/usr/bin/convert-im6.q16", "/usr/bin/convert"}) {
    auto r = tl::shell::run_capture(p, {"-version"});
    if (r && r->exit_code == 0 && r->out.find("ImageMagick") != std::string::npos) return std::string(p);
  }
  return std::nullopt;
}

TEST(RasterOracle, GaussianBlurAgreesWithImageMagick) {
  const auto im = imagemagick();
  if (!im) GTEST_SKIP() << "ImageMagick is not installed";
  constexpr std::uint32_t W = 128, H = 96;
  auto p = raster_fixtures::flat(W, H, 0, 0, 0, 255);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const bool on = ((x / 8) + (y / 8)) % 2 == 0;
      p.at(x, y)[0] = on ? 200 : 60;
      // The ramp wraps in the byte cast: 252 at x = 63, then 0 at x = 64, which adds one hard edge
      // to green.
      p.at(x, y)[1] = static_cast<std::uint8_t>(x * 4);
      p.at(x, y)[2] = on ? 30 : 220;
    }
  // The process id keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("tl_raster_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.rgba", out = dir / "out.rgba";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p.px.data()), std::streamsize(p.px.size()));
  // Whole-pixel box widths undershoot small sigmas, so the agreement tightens as sigma grows.
  for (const auto& [sigma, tolerance] : {std::pair{2.0, 12}, {3.0, 5}, {4.0, 2}, {6.0, 2}, {9.0, 2}}) {
    // Raw RGBA has no header, so size and depth are given here, and 128x96 must stay equal to W
    // and H. A radius of 0 lets ImageMagick choose the kernel width from sigma.
    const auto r = tl::shell::run_capture(*im, {"-size", "128x96", "-depth", "8", "rgba:" + in.string(), "-channel", "RGBA",
                                                "-blur", "0x" + std::to_string(sigma), "rgba:" + out.string()});
    ASSERT_TRUE(r && r->exit_code == 0);
    std::vector<std::uint8_t> theirs(p.px.size());
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size()));
    // The blur works in place, so each sigma starts from a fresh copy.
    auto ours = p.px;
    tindrel_effects::pixel::gaussian_blur_rgba8(ours, W, H, sigma);
    // Sigma 9 gives a margin of 38 and leaves rows 38 to 57. A sigma of 11.5 would give 48 and
    // leave no row to compare, so larger sigmas need a larger picture.
    const auto margin = static_cast<std::uint32_t>(4 * sigma + 2);
    int worst = 0;
    for (std::uint32_t y = margin; y + margin < H; ++y)
      for (std::uint32_t x = margin; x + margin < W; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const std::size_t i = 4 * (std::size_t(y) * W + x) + ch;
          worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        }
    EXPECT_LE(worst, tolerance) << "sigma " << sigma;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
