// Imported pages rendered by the engine against pdftoppm's render of the same page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <tuple>

#include "common/numbers.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/import.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"
#include "tests/common/test_files.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;

using Ppm = test_files::Rgb;
using test_files::read_p6;

// Each k x k block of pixels averaged into one.
Ppm shrink(const Ppm& big, std::uint32_t k) {
  Ppm out{big.w / k, big.h / k, {}};
  out.rgb.resize(std::size_t(out.w) * out.h * 3);
  for (std::uint32_t y = 0; y < out.h; ++y)
    for (std::uint32_t x = 0; x < out.w; ++x)
      for (int c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (std::uint32_t j = 0; j < k; ++j)
          for (std::uint32_t i = 0; i < k; ++i) sum += big.rgb[((std::size_t(y) * k + j) * big.w + x * k + i) * 3 + c];
        out.rgb[(std::size_t(y) * out.w + x) * 3 + c] = std::uint8_t((sum + k * k / 2) / (k * k));
      }
  return out;
}

// Mean absolute difference per channel (0..255) over the common area.
std::optional<double> difference(const std::string& pdf_path, bool outlines, bool ghostscript = false) {
  const auto data = pdf_test::read_file(pdf_path);
  import::ImportOptions o;
  o.text_as_outlines = outlines;
  o.pages = std::vector<std::uint64_t>{0};
  const auto r = import::import_pages(data, o);
  EXPECT_TRUE(r) << pdf_path << ": " << (r ? "" : r.error().text());
  if (!r) return std::nullopt;
  const auto& ab = r->document.artboards.front();
  auto rs = tindrel_render::new_renderer();
  const auto img = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true);
  EXPECT_TRUE(img);
  if (!img) return std::nullopt;
  const std::string out = testing::TempDir() + "/pdftoppm_" + std::filesystem::path(pdf_path).stem().string();
  const std::string cmd = ghostscript ? "gs -q -dNOPAUSE -dBATCH -dFirstPage=1 -dLastPage=1 -sDEVICE=ppmraw -r288 "
                                        "-sOutputFile='" + out + ".ppm' '" + pdf_path + "'"
                                      : "pdftoppm -r 72 -f 1 -l 1 -singlefile '" + pdf_path + "' '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto ref = read_p6(out + ".ppm");
  // Ghostscript's raster devices don't smooth edges: it draws 4 times larger, averaged here.
  if (ghostscript && ref) ref = shrink(*ref, 4);
  EXPECT_TRUE(ref);
  if (!ref) return std::nullopt;
  EXPECT_LE(std::max(ref->w, img->width) - std::min(ref->w, img->width), 1u);
  EXPECT_LE(std::max(ref->h, img->height) - std::min(ref->h, img->height), 1u);
  return test_files::mean_rgb_difference(img->pixels, img->width, img->height, *ref);
}

TEST(PdfRenderCompare, ImportedPagesMatchPdftoppm) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  // The 4 x 4 picture is drawn 20 times its size: the renderer smooths it, pdftoppm does not.
  std::vector<std::pair<std::string, double>> files = {
      {pdf_test::fixture_path("gs_figure.pdf"), 4.0},   {pdf_test::fixture_path("cairo_figure.pdf"), 4.0},
      {pdf_test::fixture_path("smask200.pdf"), 4.0},    {pdf_test::fixture_path("image_twice.pdf"), 10.0},
      {pdf_test::fixture_path("three_pages.pdf"), 4.0}, {pdf_test::fixture_path("layers.pdf"), 4.0},
      {pdf_test::fixture_path("type3.pdf"), 4.0},
      // pdftoppm draws this pattern a pixel lower than Ghostscript does (checked below).
      {pdf_test::fixture_path("tiling.pdf"), 16.0},
      {pdf_test::fixture_path("shading_inks.pdf"), 8.0}, {pdf_test::fixture_path("function_shading.pdf"), 4.0},
      // Gradient meshes are drawn as bands of flat quads; pdftoppm shades each triangle smoothly.
      {pdf_test::fixture_path("triangle_mesh.pdf"), 16.0},
      // CMYK goes through the engine's CMYK profile, pdftoppm converts it by formula.
      {pdf_test::fixture_path("spot.pdf"), 12.0},  {pdf_test::fixture_path("cmyk.pdf"), 8.0},
      // Text and image-mask clips keep their shapes.
      {pdf_test::fixture_path("text_clip.pdf"), 4.0},  {pdf_test::fixture_path("mask_clip.pdf"), 4.0},
      // Faults met on real files: glyphs before a Type 3 glyph, a drop shadow under a soft mask,
      // shadings extended at one end or none, masks used twice or nested too deeply, CMYK pictures.
      {pdf_test::fixture_path("type3_between.pdf"), 4.0}, {pdf_test::fixture_path("shadow.pdf"), 4.0},
      {pdf_test::fixture_path("shadings_unextended.pdf"), 4.0}, {pdf_test::fixture_path("masks_shared.pdf"), 4.0},
      // The 16 x 8 CMYK picture is drawn 7.5 times its size: the renderer smooths it, pdftoppm does not.
      {pdf_test::fixture_path("masks_deep.pdf"), 4.0}, {pdf_test::fixture_path("cmyk_images.pdf"), 16.0},
      {pdf_test::fixture_path("patch_mesh.pdf"), 16.0},
      // Blend modes where nothing is painted beneath keep their colour: the page is an isolated group.
      {pdf_test::fixture_path("blend_nonseparable.pdf"), 3.0},
  };
  // Manuals that Debian packages ship, where installed. Pages of small dense type differ most at
  // 72 dpi: the two renderers draw text edges apart (and fonts the files don't embed are substitutes).
  const std::pair<const char*, double> docs[] = {
      {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 5.0},
      {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 5.0},
      {"/usr/share/doc/bash/bash.pdf", 10.0},  // groff, Times not embedded
      {"/usr/share/doc/bash/bashref.pdf", 5.0},
      {"/usr/share/pari/doc/refcard.pdf", 10.0},
      {"/usr/share/pari/doc/tutorial.pdf", 5.0},
      {"/usr/share/doc/asymptote/asymptote.pdf", 5.0},
      {"/usr/share/doc/asymptote/asyRefCard.pdf", 5.0},
      {"/usr/share/doc/asymptote/CAD.pdf", 5.0},
      {"/usr/share/doc/asymptote/examples/pixel.pdf", 5.0},
  };
  for (const auto& [doc, limit] : docs)
    if (std::filesystem::exists(doc)) files.emplace_back(doc, limit);
  for (const auto& [f, limit] : files) {
    const auto d = difference(f, true);
    ASSERT_TRUE(d) << f;
    const auto live = difference(f, false);
    ASSERT_TRUE(live) << f;
    std::cout << "render difference " << std::filesystem::path(f).filename().string() << " " << tl::num::fixed(*d, 3)
              << " (live text " << tl::num::fixed(*live, 3) << ")\n";
    EXPECT_LT(*d, limit) << f;
  }
}

// The tiling pattern against Ghostscript's render, which places its cells as the file's matrix says.
TEST(PdfRenderCompare, TilingPatternMatchesGhostscript) {
  if (std::system("gs -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  const auto d = difference(pdf_test::fixture_path("tiling.pdf"), true, true);
  ASSERT_TRUE(d);
  std::cout << "render difference tiling.pdf against Ghostscript " << tl::num::fixed(*d, 3) << "\n";
  EXPECT_LT(*d, 4.0);
}

// Strokes painted with a gradient (pdftoppm strokes text in black when its stroke is a pattern).
TEST(PdfRenderCompare, StrokeClipsMatchGhostscript) {
  if (std::system("gs -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  const auto d = difference(pdf_test::fixture_path("stroke_clip.pdf"), true, true);
  ASSERT_TRUE(d);
  std::cout << "render difference stroke_clip.pdf against Ghostscript " << tl::num::fixed(*d, 3) << "\n";
  EXPECT_LT(*d, 4.0);
}

// Text in installed fonts, written by the export, comes back as text and draws as the file does.
TEST(PdfRenderCompare, LiveTextInInstalledFontsMatchesPdftoppm) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  namespace nd = tindrel_doc::node;
  tindrel_doc::Document doc = tindrel_doc::Document::make(320, 140);
  const std::tuple<const char*, const char*, const char*, double, double> lines[] = {
      {"Source Sans 3", "Regular", "Editable text, kept as text", 18, 40},
      {"Source Sans 3", "Bold", "Bold and rotated", 22, 80},
      {"JetBrains Mono", "Regular", "mono = 1234;", 14, 120}};
  std::uint64_t id = 10;
  for (const auto& [family, style, body, size, y] : lines) {
    auto cs = tindrel_doc::CharStyle::default_style();
    cs.font_family = family, cs.font_style = style, cs.size = size;
    auto t = tindrel_doc::text::new_point_text(12, y, body, cs);
    if (std::string_view(style) == "Bold") t.xf = tindrel_geom::Affine{0.9962, -0.0872, 0.0872, 0.9962, 12, y};
    ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000,
                                tindrel_doc::Node::make(id++, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(t)})));
  }
  tindrel_pdf::exporting::ExportSettings s;
  s.creation_date = 1709629679;
  const auto pdf = tindrel_pdf::exporting::export_document(doc, s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const std::string path = testing::TempDir() + "/live_text_render.pdf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf->bytes.data()), std::streamsize(pdf->bytes.size()));
  const auto r = tindrel_pdf::import::import_pages(pdf->bytes, {});
  ASSERT_TRUE(r);
  std::vector<std::string> bodies;
  for (const auto& layer : r->document.layers)
    for (const auto& n : std::get<nd::kind::Layer>(layer->kind).children)
      if (const auto* t = std::get_if<nd::kind::Type>(&n->kind)) bodies.push_back(tindrel_doc::text::runs_plain_text(*t->text));
  EXPECT_EQ(bodies, (std::vector<std::string>{"Editable text, kept as text", "Bold and rotated", "mono = 1234;"}));
  const auto outlines = difference(path, true), live = difference(path, false);
  ASSERT_TRUE(outlines && live);
  std::cout << "render difference live_text_render.pdf " << tl::num::fixed(*outlines, 3) << " (live text "
            << tl::num::fixed(*live, 3) << ")\n";
  EXPECT_LT(*live, 2.0);
}

// Vertical columns in an embedded subset of an installed font, kept as vertical text.
TEST(PdfRenderCompare, VerticalTextMatchesPdftoppm) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  const auto outlines = difference(pdf_test::fixture_path("vertical.pdf"), true);
  const auto live = difference(pdf_test::fixture_path("vertical.pdf"), false);
  ASSERT_TRUE(outlines && live);
  std::cout << "render difference vertical.pdf " << tl::num::fixed(*outlines, 3) << " (live text "
            << tl::num::fixed(*live, 3) << ")\n";
  EXPECT_LT(*outlines, 2.0);
  EXPECT_LT(*live, 2.0);
}

// Text in fonts neither embedded nor installed keeps each word where the file placed it: the left
// edge of every word's ink, found in the top part of the word's box that pdftotext gives, lies
// within a point of pdftoppm's (both drawn at 288 dpi, 4 pixels a point).
TEST(PdfRenderCompare, SubstitutedFontWordsStayWherePlaced) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string path = pdf_test::fixture_path("substituted.pdf");
  const auto boxes = pdf_test::run_output("pdftotext -bbox '" + path + "' -");
  ASSERT_TRUE(boxes);
  const auto r = import::import_pages(pdf_test::fixture(path.substr(path.rfind('/') + 1)), {});
  ASSERT_TRUE(r) << r.error().text();
  // Kept as text, a line each (the price far on the right a text of its own).
  std::vector<std::string> lines;
  for (const auto* t : pdf_test::texts(r->document)) lines.push_back(tindrel_doc::text::runs_plain_text(*t));
  EXPECT_EQ(lines, (std::vector<std::string>{"Porto 0,70", "12,50", "WAVE kerned text", "1234 5678 9012 3456", "spaced out",
                                             "No 00417", "Qty 12"}));
  const auto& ab = r->document.artboards.front();
  auto rs = tindrel_render::new_renderer();
  const auto img = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 4.0, true);
  ASSERT_TRUE(img);
  const std::string out = testing::TempDir() + "/pdftoppm_substituted_288";
  ASSERT_EQ(std::system(("pdftoppm -r 288 -singlefile '" + path + "' '" + out + "'").c_str()), 0);
  const auto ref = read_p6(out + ".ppm");
  ASSERT_TRUE(ref);
  auto ours_ink = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = &img->pixels[(std::size_t(y) * img->width + x) * 4];
    return std::min({p[0], p[1], p[2]}) < 128;
  };
  auto ref_ink = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = &ref->rgb[(std::size_t(y) * ref->w + x) * 3];
    return std::min({p[0], p[1], p[2]}) < 128;
  };
  // The first column from x0 on that holds ink between rows y0 and y1.
  auto left_edge = [&](auto ink, double x0, double x1, double y0, double y1) -> std::optional<double> {
    const std::uint32_t w = std::min(ref->w, img->width), h = std::min(ref->h, img->height);
    for (auto x = std::uint32_t(std::max(x0 * 4, 0.0)); x < std::min(std::uint32_t(x1 * 4), w); ++x)
      for (auto y = std::uint32_t(y0 * 4); y < std::min(std::uint32_t(y1 * 4), h); ++y)
        if (ink(x, y)) return x / 4.0;
    return std::nullopt;
  };
  auto attr = [](const std::string& line, const std::string& name) {
    const auto at = line.find(name + "=\"");
    return at == std::string::npos ? NAN : tl::num::parse_f64(line.substr(at + name.size() + 2, line.find('"', at + name.size() + 2) - at - name.size() - 2)).value_or(NAN);
  };
  std::size_t words = 0;
  double prev_max = 0, prev_y = -1;
  std::size_t at = 0;
  while ((at = boxes->find("<word ", at)) != std::string::npos) {
    const std::string line = boxes->substr(at, boxes->find('\n', at) - at);
    ++at;
    const double x0 = attr(line, "xMin"), y0 = attr(line, "yMin"), x1 = attr(line, "xMax"), y1 = attr(line, "yMax");
    const std::string word = line.substr(line.find('>') + 1, line.find("</") - line.find('>') - 1);
    const double from = y0 == prev_y ? std::max(x0 - 3, (prev_max + x0) / 2) : x0 - 3;
    const double top = y0, bottom = y0 + 0.65 * (y1 - y0);
    const auto theirs = left_edge(ref_ink, from, x0 + 3, top, bottom);
    const auto ours = left_edge(ours_ink, from, x0 + 3, top, bottom);
    ASSERT_TRUE(theirs) << word;
    EXPECT_TRUE(ours && std::fabs(*ours - *theirs) <= 1.0)
        << word << " at " << x0 << ": pdftoppm inks from " << *theirs << ", ours from " << (ours ? *ours : NAN);
    prev_max = x1, prev_y = y0;
    ++words;
  }
  EXPECT_EQ(words, 16u);
}

}  // namespace
