// Page runs through the interpreter: a live glyph's ink box asked for after its page has run, and a
// page's content given as read already.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/pdf/pdfi.hpp"
#include "tests/engine/pdf/fixtures.hpp"

namespace {

namespace pdfi = tindrel_pdf::pdfi;
using tindrel_geom::Rect;

// Keeps the spans it is offered (`live`) or refuses them and keeps the text's filled outlines.
struct TextSink final : pdfi::Sink {
  // What text_span answers. With false the run draws its glyphs as fills instead, and they reach
  // fill_path with `text` set, so one sink type can watch either route.
  bool live = true;
  std::vector<pdfi::TextSpan> spans;
  std::vector<Rect> outline_boxes;
  void fill_path(const pdfi::CurvePath& path, bool, const pdfi::Color&, const pdfi::InkColor*, float, bool text, bool) override {
    if (!text) return;
    // Starts inside out, so the first point sets all four sides. A path of one point ends as a box
    // of zero size at that point; a path with no points would stay infinite.
    Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& e : path)
      for (const auto& p : e.points()) r = Rect{std::min(r.x0, p.x), std::min(r.y0, p.y), std::max(r.x1, p.x), std::max(r.y1, p.y)};
    outline_boxes.push_back(r);
  }
  void stroke_path(const pdfi::CurvePath&, const pdfi::Stroke&, const pdfi::Color&, const pdfi::InkColor*, float, bool, bool) override {}
  void clip_path(const pdfi::CurvePath&, bool) override {}
  void clip_mask(const pdfi::Image&, const pdfi::Affine&) override {}
  void pop_clip() override {}
  void fill_image(const pdfi::Image&, const pdfi::Affine&, float) override {}
  void fill_gradient(const tindrel_color::GradientPaint&, const Rect&, float, const std::vector<std::optional<pdfi::InkColor>>&,
                     const pdfi::CurvePath*) override {}
  bool begin_mask(bool, const pdfi::Color&, pdfi::MaskKey, bool) override { return false; }
  void end_mask() override {}
  void begin_group(bool, bool, pdfi::Blend, float) override {}
  void end_group() override {}
  bool begin_tile(const Rect&, const Rect&, double, double, const pdfi::Affine&) override { return false; }
  void end_tile() override {}
  void warning(std::string_view) override {}
  bool text_span(const pdfi::TextSpan& span) override {
    if (live) spans.push_back(span);
    return live;
  }
};

// One glyph a text object: "A", a space, then "g" (it reaches below the baseline), slanted.
std::vector<std::uint8_t> three_glyphs() {
  // Each BT/ET pair holds one glyph, which gives the one-glyph spans counted below. In the last
  // matrix the 0.3 adds 0.3 of the height to x: a point 10 below the baseline moves 3 to the left,
  // one 10 above it 3 to the right.
  const std::string content =
      "BT /F1 40 Tf 1 0 0 1 20 50 Tm (A) Tj ET BT /F1 40 Tf 1 0 0 1 70 50 Tm ( ) Tj ET "
      "BT /F1 40 Tf 1 0 0.3 1 120 50 Tm (g) Tj ET";
  // Objects are referred to by their place in this list, counted from 1: the page is 3, its
  // content 4, the font 5. Moving an entry means changing the references.
  return pdf_test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      pdf_test::stream_object("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  });
}

TEST(PdfiGlyphInk, AskedAfterThePageItIsTheOutlinesBox) {
  const auto pdf = three_glyphs();
  const auto loaded = pdfi::load(pdf, "");
  ASSERT_EQ(loaded.status, pdfi::LoadStatus::Ok) << loaded.message;
  pdfi::Document& doc = *loaded.document;
  const Rect area{0, 0, 200, 100};
  TextSink live, outlines;
  outlines.live = false;
  ASSERT_TRUE(pdfi::run_page(doc, 0, {}, area, live).ok);
  ASSERT_EQ(live.spans.size(), 3u);
  std::vector<Rect> inked;
  for (const auto& span : live.spans) {
    ASSERT_EQ(span.glyphs.size(), 1u);
    const auto& g = span.glyphs[0];
    // Asked for only now that run_page has returned, so the ink must not depend on state that
    // lasts just for the run.
    const auto ink = g.ink.get();
    ASSERT_TRUE(ink) << g.text;  // a space's outline is a lone point: a box of no size
    Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    // The ink box is in the glyph's own space, and a slant can put the extreme x on either
    // diagonal, so all four corners are mapped. Under x' = x - 0.3y a unit square spans -0.3 to 1,
    // but (0,0) and (1,1) alone give 0 to 0.7.
    for (const auto p : {tindrel_geom::Point{ink->x0, ink->y0}, {ink->x1, ink->y0}, {ink->x1, ink->y1}, {ink->x0, ink->y1}})
      tindrel_geom::rect_add(box, g.trm.apply(p));
    inked.push_back(box);
  }
  // The same page and area again, so box i here belongs to glyph i of the live run.
  ASSERT_TRUE(pdfi::run_page(doc, 0, {}, area, outlines).ok);
  ASSERT_EQ(outlines.outline_boxes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Rect& a = inked[i];
    const Rect& b = outlines.outline_boxes[i];
    if (i < 2) {
      EXPECT_NEAR(a.x0, b.x0, 1e-4) << i;
      EXPECT_NEAR(a.y0, b.y0, 1e-4) << i;
      EXPECT_NEAR(a.x1, b.x1, 1e-4) << i;
      EXPECT_NEAR(a.y1, b.y1, 1e-4) << i;
    } else {  // the slanted "g": its box's corners moved, which holds the moved outline
      EXPECT_LE(a.x0, b.x0 + 1e-4);
      EXPECT_LE(a.y0, b.y0 + 1e-4);
      EXPECT_GE(a.x1, b.x1 - 1e-4);
      EXPECT_GE(a.y1, b.y1 - 1e-4);
      // A box left inside out or shrunk to a point could pass the four checks above; this one
      // needs a real outline.
      EXPECT_GT(b.y1 - b.y0, 10.0);
    }
  }
  // Exact, as the four corners of a lone point coincide and map to the same x.
  EXPECT_EQ(inked[1].x1 - inked[1].x0, 0.0);
}

// The content as read whole already draws what the page's streams draw.
TEST(PdfiRun, ContentReadAlreadyDrawsTheSame) {
  const auto pdf = three_glyphs();
  const auto loaded = pdfi::load(pdf, "");
  ASSERT_EQ(loaded.status, pdfi::LoadStatus::Ok) << loaded.message;
  pdfi::Document& doc = *loaded.document;
  bool whole = false;
  const auto content = pdfi::obj::contents(doc, pdfi::obj::page_contents(doc, 0), &whole);
  // Content read only in part could draw less than the page's own streams, and the comparison
  // would mean nothing.
  ASSERT_TRUE(content && whole);
  const Rect area{0, 0, 200, 100};
  TextSink again, given;
  again.live = given.live = false;
  ASSERT_TRUE(pdfi::run_page(doc, 0, {}, area, again).ok);
  ASSERT_TRUE(pdfi::run_page(doc, 0, {}, area, given, nullptr, nullptr, &*content).ok);
  ASSERT_EQ(given.outline_boxes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Compared exactly, without the tolerance used for ink boxes: both runs take the same route
    // over the same operators.
    EXPECT_EQ(given.outline_boxes[i].x0, again.outline_boxes[i].x0);
    EXPECT_EQ(given.outline_boxes[i].y1, again.outline_boxes[i].y1);
  }
}

}  // namespace
