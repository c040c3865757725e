// Imported EPS and PostScript files rendered by the engine against Ghostscript's render of the same
// file. Files written by Ghostscript's eps2write and by cairo are made from the fixtures here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <unistd.h>

#include "common/numbers.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"
#include "tests/common/test_files.hpp"

namespace {

std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/fixtures/" + name;
}

using test_files::read_bytes;
using test_files::read_p6;

// A folder of this process: runs of the suite in other build folders write the same file names.
const std::string& scratch() {
  static const std::string dir = [] {
    const auto d = std::filesystem::path(testing::TempDir()) / ("eps-compare-" + tl::num::integer(std::int64_t(::getpid())));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

// Mean absolute difference per channel (0..255) over the common area.
std::optional<double> difference(const std::string& path) {
  const auto data = read_bytes(path);
  const auto r = tindrel_eps::import::import_eps(data);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error());
  if (!r) return std::nullopt;
  // The program itself was read to its end, not its preview or a part of it.
  EXPECT_FALSE(r->preview_only) << path;
  for (const auto& w : r->warnings) EXPECT_FALSE(w.starts_with("the file was read up to an error")) << path << ": " << w;
  const auto& ab = r->document.artboards.front();
  auto rs = tindrel_render::new_renderer();
  const auto img =
      tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true);
  EXPECT_TRUE(img);
  if (!img) return std::nullopt;
  const std::string out = scratch() + "/gs_" + std::filesystem::path(path).stem().string() + ".ppm";
  // A file that is not EPS is rendered on a page of the imported size.
  const bool eps = std::filesystem::path(path).extension() == ".eps";
  const std::string page = eps ? "-dEPSCrop" : "-dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" + tl::num::shortest(ab.width) +
                                                   " -dDEVICEHEIGHTPOINTS=" + tl::num::shortest(ab.height);
  if (run("gs -q -dSAFER -dNOPAUSE -dBATCH " + page + " -r72 -dGraphicsAlphaBits=4 -dTextAlphaBits=4 -sDEVICE=ppmraw "
          "-sOutputFile='" + out + "' '" + path + "'") != 0)
    return std::nullopt;
  const auto ref = read_p6(out);
  EXPECT_TRUE(ref);
  if (!ref) return std::nullopt;
  EXPECT_LE(std::max(ref->w, img->width) - std::min(ref->w, img->width), 1u) << path;
  EXPECT_LE(std::max(ref->h, img->height) - std::min(ref->h, img->height), 1u) << path;
  return test_files::mean_rgb_difference(img->pixels, img->width, img->height, *ref);
}

TEST(EpsRenderCompare, ImportsMatchGhostscript) {
  if (run("gs --version") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string tmp = scratch();
  std::vector<std::pair<std::string, double>> files = {
      {fixture_path("figure.eps"), 4.0},
      {fixture_path("page.ps"), 4.0},
      {fixture_path("shadings.eps"), 6.0},
      // Illustrator's EPS prolog (written by hand after it): device, halftone and parameter queries.
      {fixture_path("illustrator_prolog.eps"), 4.0},
  };
  // Ghostscript's own EPS output of a small program.
  const std::string gs_eps = tmp + "/gs_written.eps";
  if (run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=eps2write -sOutputFile='" + gs_eps + "' '" +
          fixture_path("page.ps") + "'") == 0)
    files.emplace_back(gs_eps, 4.0);
  // cairo's EPS output, through poppler's cairo back end.
  const std::string pdf = tmp + "/figure.pdf", cairo_eps = tmp + "/cairo_written.eps";
  if (run("gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=pdfwrite -sOutputFile='" + pdf + "' '" +
          fixture_path("figure.eps") + "'") == 0 &&
      run("pdftocairo -eps '" + pdf + "' '" + cairo_eps + "'") == 0)
    files.emplace_back(cairo_eps, 4.0);
  // cairo on shadings, patterns and masked images.
  const std::string shaded_pdf = tmp + "/shadings.pdf", cairo_shaded = tmp + "/cairo_shadings.eps";
  if (run("gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=pdfwrite -sOutputFile='" + shaded_pdf + "' '" +
          fixture_path("shadings.eps") + "'") == 0 &&
      run("pdftocairo -eps '" + shaded_pdf + "' '" + cairo_shaded + "'") == 0)
    files.emplace_back(cairo_shaded, 6.0);
  // EPS files that Debian packages ship, where installed (Illustrator files in CMYK: the engine
  // converts CMYK through its profile, Ghostscript by formula, and crops to the whole-point box).
  for (const char* f : {"/usr/share/tcltk/tk8.6/images/pwrdLogo.eps", "/usr/share/tcltk/tk8.6/images/logo.eps"})
    if (std::filesystem::exists(f)) files.emplace_back(f, 10.0);
  for (const auto& [f, limit] : files) {
    const auto d = difference(f);
    ASSERT_TRUE(d) << f;
    std::cout << "render difference " << std::filesystem::path(f).filename().string() << " " << tl::num::fixed(*d, 3)
              << "\n";
    EXPECT_LT(*d, limit) << f;
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
