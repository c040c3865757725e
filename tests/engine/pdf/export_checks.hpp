#pragma once
// Checks of exported files by outside programs: qpdf, pdftoppm, pdfimages.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/env.hpp"
#include "common/numbers.hpp"
#include "engine/doc/document.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"
#include "engine/text/fontdb/database.hpp"
#include "fixtures.hpp"

namespace export_checks {

using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_pdf::Bytes;
using tindrel_pdf::exporting::ExportSettings;

inline std::string write_temp(const Bytes& b, const std::string& name) {
  const std::string path = testing::TempDir() + "/export_" + name + ".pdf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

// Runs a command; its standard output, or none when it fails.
inline std::optional<std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return std::nullopt;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) {
    ADD_FAILURE() << cmd << ":\n" << out;
    return std::nullopt;
  }
  return out;
}

inline void qpdf_check(const Bytes& b, const std::string& name, const std::string& password = "") {
  const auto path = write_temp(b, name);
  const auto out = run("qpdf " + (password.empty() ? std::string() : "--password=" + password + " ") + "--check '" + path + "'");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("No syntax or stream encoding errors"), std::string::npos) << *out;
  EXPECT_EQ(out->find("WARNING"), std::string::npos) << *out;
}

inline Node rect(std::uint64_t id, double x0, double y0, double x1, double y1, tindrel_color::Paint fill) {
  return Node::path_with_appearance(id, tindrel_geom::path::rect_path({x0, y0}, {x1, y1}),
                                    tindrel_doc::appearance::fill_and_stroke(std::move(fill), tindrel_color::NoPaint{}, 0));
}

inline void add(Document& doc, Node n) {
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000, std::move(n)));
}

inline ExportSettings fixed_date() {
  ExportSettings s;
  s.creation_date = 1709629679;  // 2024-03-05 09:07:59 UTC
  return s;
}

struct PagePixels {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(std::uint64_t x, std::uint64_t y) const {
    const std::size_t i = (y * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The fonts a test sees: those of the packages the project installs (URW's base 35 and DejaVu),
// whatever else the machine has, so that no outcome depends on other installed fonts. The shared
// font database catalogues the installed fonts once per process and keeps them, so they are
// catalogued again under the pin and again when it ends (with the fallback search's file list and
// misses, which follow the catalogue): a test after this one in the same process sees the
// machine's fonts, as in a process of its own.
class PinnedFonts {
 public:
  PinnedFonts() { recatalogue(); }
  ~PinnedFonts() {
    dirs_.reset();
    recatalogue();
  }
  PinnedFonts(const PinnedFonts&) = delete;
  PinnedFonts& operator=(const PinnedFonts&) = delete;

 private:
  static void recatalogue() {
    auto& db = tindrel_text::fontdb::shared();
    tindrel_text::fontdb::ensure_system_fonts(db);  // so that no first scan is left to come later
    tindrel_text::fontdb::load_system_fonts(db);
    {
      std::lock_guard l(db.coverage_mutex);
      db.coverage.built = false;
      db.coverage.files.clear();
    }
    std::lock_guard l(db.fallback_mutex);
    db.fallback_cache.clear();
  }
  std::optional<tl::env::ScopedOverride> dirs_{std::in_place, "TINDREL_FONT_DIRS",
                                               "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/truetype/dejavu"};
};

// A P6 file's pixels.
inline std::optional<PagePixels> ppm_pixels(const std::string& file) {
  auto p = test_files::read_p6(file);
  if (!p) return std::nullopt;
  return PagePixels{p->w, p->h, std::move(p->rgb)};
}

// pdftoppm's render of page 1 at 72 ppi (or `ppi`).
inline std::optional<PagePixels> page_pixels(const Bytes& pdf, const std::string& name, int ppi = 72) {
  const auto path = write_temp(pdf, name);
  const std::string out = testing::TempDir() + "/export_ppm_" + name;
  if (!run("pdftoppm -r " + std::to_string(ppi) + " -f 1 -l 1 -singlefile '" + path + "' '" + out + "'")) return std::nullopt;
  return ppm_pixels(out + ".ppm");
}

// Ghostscript's render of page 1 at 72 ppi.
inline std::optional<PagePixels> gs_pixels(const Bytes& pdf, const std::string& name) {
  const auto path = write_temp(pdf, name);
  const std::string out = testing::TempDir() + "/export_gs_" + name + ".ppm";
  if (!run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ppmraw -r72 -dFirstPage=1 -dLastPage=1 -sOutputFile='" + out +
           "' '" + path + "'"))
    return std::nullopt;
  return ppm_pixels(out);
}

// The mean absolute difference of two renders of one size, per channel; huge when the sizes differ.
inline double mean_difference(const PagePixels& a, const PagePixels& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::fabs(double(a.rgb[i]) - double(b.rgb[i]));
  return sum / double(a.rgb.size());
}

// The engine's render of the artboard against pdftoppm's render of page 1 at 72 ppi.
inline double render_difference(const Document& doc, const Bytes& pdf, const std::string& name) {
  const auto page = page_pixels(pdf, name);
  if (!page) return 1e9;
  const auto& ab = doc.artboards.front();
  auto rs = tindrel_render::new_renderer();
  const auto img = tindrel_render::draw_document_area(rs, doc, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true);
  if (!img) return 1e9;
  const std::uint64_t w = std::min<std::uint64_t>(page->width, img->width), h = std::min<std::uint64_t>(page->height, img->height);
  if (w == 0 || h == 0) return 1e9;
  double sum = 0;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::fabs(double(img->pixels[(y * img->width + x) * 4 + c]) - double(page->rgb[(y * page->width + x) * 3 + c]));
  return sum / double(w * h * 3);
}

// Each image of the file as "type width color enc" by pdfimages.
inline std::vector<std::string> image_list(const Bytes& pdf, const std::string& name) {
  const auto path = write_temp(pdf, name);
  const auto out = run("pdfimages -list '" + path + "'");
  std::vector<std::string> rows;
  if (!out) return rows;
  std::size_t line = 0;
  for (std::size_t at = 0; at < out->size();) {
    std::size_t end = out->find('\n', at);
    if (end == std::string::npos) end = out->size();
    std::vector<std::string> f;
    std::size_t p = at;
    while (p < end) {
      while (p < end && (*out)[p] == ' ') ++p;
      const std::size_t q = std::min(out->find(' ', p), end);
      if (q > p) f.push_back(out->substr(p, q - p));
      p = q;
    }
    if (line++ >= 2 && f.size() > 8) rows.push_back(f[2] + " " + f[3] + " " + f[5] + " " + f[8]);
    at = end + 1;
  }
  return rows;
}

}  // namespace export_checks
