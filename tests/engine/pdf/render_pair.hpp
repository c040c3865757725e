#pragma once
// An imported page drawn by the engine beside pdftoppm's render of the same page, at 72 dpi, and the
// figures that say how far apart they are; shared by the PDF import tests.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "engine/pdf/import.hpp"
#include "engine/render/render.hpp"
#include "fixtures.hpp"

namespace pdf_test {

using Ppm = test_files::Rgb;
using test_files::read_p6;

// pdftoppm's render of page `page` (one-based); none when it can't run.
inline std::optional<Ppm> pdftoppm_page(const std::string& pdf, std::size_t page) {
  const std::string out = testing::TempDir() + "/ref_" + std::filesystem::path(pdf).stem().string() + "_" + std::to_string(page);
  const std::string cmd = "pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" +
                          pdf + "' '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return read_p6(out + ".ppm");
}

// Ghostscript's smoothed render of page `page` (one-based); none when it can't run. It draws the
// standard fonts a file leaves out with its own URW copies, where pdftoppm takes whichever face
// fontconfig offers for the name on this machine.
inline std::optional<Ppm> ghostscript_page(const std::string& pdf, std::size_t page) {
  const std::string out = testing::TempDir() + "/gs_" + std::filesystem::path(pdf).stem().string() + "_" + std::to_string(page) + ".ppm";
  const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -dFirstPage=" +
                          std::to_string(page) + " -dLastPage=" + std::to_string(page) + " -sOutputFile='" + out + "' '" + pdf +
                          "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return read_p6(out);
}

inline std::optional<tindrel_render::RgbaImage> draw_artboard(const tindrel_doc::Document& doc, std::size_t index) {
  auto rs = tindrel_render::new_renderer();
  const auto& ab = doc.artboards.at(index);
  auto img = tindrel_render::draw_document_area(rs, doc, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true);
  if (!img) return std::nullopt;
  return std::move(*img);
}

struct PageFigures {
  double rel = 0;  // difference from the reference over a blank page's difference from it
  int inked = 0;   // 16 x 16 tiles where the reference shows something
  int lost = 0;    // of those, tiles the import leaves (nearly) blank
};

inline PageFigures compare_pages(const tindrel_render::RgbaImage& ours, const Ppm& ref) {
  const std::uint32_t w = std::min(ref.w, ours.width), h = std::min(ref.h, ours.height);
  constexpr std::uint32_t kTile = 16;
  PageFigures f;
  double diff = 0, blank = 0;
  for (std::uint32_t ty = 0; ty < h; ty += kTile)
    for (std::uint32_t tx = 0; tx < w; tx += kTile) {
      double ink_ref = 0, ink_ours = 0, n = 0;
      for (std::uint32_t y = ty; y < std::min(h, ty + kTile); ++y)
        for (std::uint32_t x = tx; x < std::min(w, tx + kTile); ++x)
          for (std::size_t c = 0; c < 3; ++c) {
            const double a = ours.pixels[(std::size_t(y) * ours.width + x) * 4 + c];
            const double b = ref.rgb[(std::size_t(y) * ref.w + x) * 3 + c];
            diff += std::fabs(a - b), blank += 255 - b;
            ink_ref += 255 - b, ink_ours += 255 - a, n += 1;
          }
      ink_ref /= n, ink_ours /= n;
      if (ink_ref > 12) {
        ++f.inked;
        if (ink_ours < 0.4 * ink_ref) ++f.lost;
      }
    }
  f.rel = blank > 0 ? diff / blank : 0;
  return f;
}

}  // namespace pdf_test
