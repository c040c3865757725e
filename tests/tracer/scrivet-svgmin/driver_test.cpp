#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/common/ill_formed_utf8.hpp"
#include "tests/common/own_process.hpp"
#include "tracer/scrivet-svgmin/document.hpp"
#include "tracer/scrivet-svgmin/driver.hpp"
#include "tracer/scrivet-svgmin/fit.hpp"
#include "tracer/scrivet-svgmin/minify.hpp"

namespace {

using scrivet_svgmin::MinifyOptions;
using scrivet_svgmin::TextEdit;
using scrivet_svgmin::driver::apply_edits;
using scrivet_svgmin::driver::minify_document;

std::string min(const std::string& svg, MinifyOptions o = {}) {
  auto r = scrivet_svgmin::minify(svg, o);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r->text : std::string();
}

TEST(Minify, DocumentSize) {
  auto size = [](const std::string& attrs) {
    auto doc = scrivet_svgmin::xml::read("<svg " + attrs + "/>");
    return scrivet_svgmin::driver::document_size(*doc);
  };
  EXPECT_EQ(size("viewBox='0,0,300,200'"), 300.0);
  EXPECT_EQ(size("viewBox='0 0 0 100' width='50' height='20'"), 50.0);
  EXPECT_EQ(size("viewBox='0 0 10' width='50' height='20'"), 50.0);
  EXPECT_EQ(size("viewBox='0\xC2\xA0 0 x 30 40'"), 40.0);
  EXPECT_EQ(size("width='210mm' height='297mm'"), 297.0);
  EXPECT_EQ(size("width='80%' height='20'"), 80.0);
  EXPECT_EQ(size("width=' 210' height='297'"), std::nullopt);
  EXPECT_EQ(size("viewBox='0 0 -1 5'"), std::nullopt);
}

// Ill-formed UTF-8 in a name or a value is kept byte for byte: an overlong tab is no white space,
// a stray 0x85 no line break, so the minified text reads again and the viewBox is not split there.
TEST(Minify, IllFormedUtf8IsKeptAsBytes) {
  using scrivet_svgmin::document::compact_markup;
  for (const auto& row : tl_test::kIllFormedUtf8) {
    const std::string seq(row.bytes);
    const std::string tag = "<s" + seq + "a=\"1\"/>";
    EXPECT_EQ(compact_markup(tag), tag) << row.what;
    auto doc = scrivet_svgmin::xml::read("<svg viewBox='0 0" + seq + "30 40'/>");
    ASSERT_TRUE(doc) << row.what;
    EXPECT_EQ(scrivet_svgmin::driver::document_size(*doc), std::nullopt) << row.what;
    const std::string svg = "<s" + seq + " viewBox=\"0 0 2 2\"><g" + seq + "/></s" + seq + ">";
    auto r = scrivet_svgmin::minify(svg, {});
    ASSERT_TRUE(r) << row.what << ": " << r.error();
    EXPECT_TRUE(scrivet_svgmin::xml::read(r->text)) << row.what << ": " << r->text;
    EXPECT_NE(r->text.find("<s" + seq + " viewBox="), std::string::npos) << row.what << ": " << r->text;
  }
  // The input the fuzzer found, with its options: an overlong tab as the element name.
  const std::string found = "<\xC0\x89 viewBox=\"5\x85" "0 2\t2\"/>";
  MinifyOptions options;
  options.document_pass = true;
  options.tolerance = 0.01;
  auto r = scrivet_svgmin::minify(found, options);
  EXPECT_TRUE(!r || scrivet_svgmin::xml::read(r->text)) << r->text;
}

TEST(Minify, Errors) {
  auto r = scrivet_svgmin::minify("<svg xmlns='http://www.w3.org/2000/svg'/>", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the SVG has no usable viewBox or width/height");
  r = scrivet_svgmin::minify("<!DOCTYPE svg><svg viewBox='0 0 1 1'/>", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("not an SVG document: ")) << r.error();
}

TEST(Minify, RewritesPathDataOnlyWhenShorter) {
  const std::string svg =
      "<svg viewBox=\"0 0 100 100\"><path d=\"M 10.000 10.000 L 20.000 20.000\"/><path d=\"M1 1\"/>"
      "<x:path xmlns:x=\"urn:x\" d=\"M 0 0 L 5 0\"/><path fill=\"red\"/><path d=\"Q\"/></svg>";
  auto r = scrivet_svgmin::minify(svg, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text,
            "<svg viewBox=\"0 0 100 100\"><path d=\"M10 10 20 20\"/><path d=\"M1 1\"/>"
            "<x:path xmlns:x=\"urn:x\" d=\"M0 0H5\"/><path fill=\"red\"/><path d=\"Q\"/></svg>");
  EXPECT_EQ(r->paths, 4u);
  EXPECT_EQ(r->paths_rewritten, 2u);
  EXPECT_DOUBLE_EQ(r->tolerance, 100 * 0.1 / 1024);
  // Without the document pass, an input with nothing shorter comes back byte for byte.
  const std::string tight = "<svg  viewBox='0 0 9 9'>\n <!-- c --> <path d='M1 1 2 2'/></svg>\n";
  MinifyOptions off;
  off.document_pass = false;
  EXPECT_EQ(min(tight, off), tight);
}

TEST(Minify, TransformScaleGivesLocalTolerance) {
  auto doc = scrivet_svgmin::xml::read(
      "<svg><g transform='scale(2) translate(5,5)'><g transform='rotate(30)'><path d='M0 0'/></g></g></svg>");
  ASSERT_TRUE(doc);
  EXPECT_NEAR(scrivet_svgmin::driver::transform_scale(*doc, 3), 2.0, 1e-12);
  doc = scrivet_svgmin::xml::read("<svg><path transform='matrix(3 0 0 3 0 0) bogus(1) scale(9)' d=''/></svg>");
  EXPECT_NEAR(scrivet_svgmin::driver::transform_scale(*doc, 2), 3.0, 1e-12);
}

TEST(Minify, PathCost) {
  const auto c = scrivet_svgmin::driver::path_cost("M0 0 1 1H2C1 1 1 1 1 1A1 1 0 0 1 3 3zQ1 1 2 2 x");
  EXPECT_EQ(c.commands, 5u);
  EXPECT_DOUBLE_EQ(c.coordinates, 2 + 2 + 1 + 6 + 5 + 4);
}

TEST(Minify, OverlappingEditsKeepTheLongerOne) {
  EXPECT_EQ(apply_edits("abcdef", {TextEdit{1, 2, "X"}, TextEdit{1, 4, "Y"}, TextEdit{4, 4, "+"}, TextEdit{3, 5, "Z"}}),
            "aY+ef");
}

TEST(Minify, RefitTurnsARectanglePathIntoARect) {
  const std::string svg = "<svg viewBox=\"0 0 100 100\"><path fill=\"red\" d=\"M10 10L60 10L60 40L10 40Z\"/></svg>";
  auto r = minify_document(svg, {}, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "<svg viewBox=\"0 0 100 100\"><rect fill=\"red\" x=\"10\" y=\"10\" width=\"50\" height=\"30\"/></svg>");
  EXPECT_EQ(r->forms, 1u);
  // The public entry never refits.
  EXPECT_EQ(min(svg), "<svg viewBox=\"0 0 100 100\"><path fill=\"red\" d=\"M10 10H60V40H10Z\"/></svg>");
}

TEST(Refit, RectangleShortcutNeedsSidesLongerThanEps) {
  scrivet_svgmin::SvgSubpath sub;
  sub.closed = true;
  auto L = [](scrivet_svgmin::Point a, scrivet_svgmin::Point b) {
    return scrivet_svgmin::PathSeg{scrivet_svgmin::SegKind::Line, a, b, {}, {}};
  };
  sub.segs = {L({0, 0}, {1, 0}), L({1, 0}, {1, 5}), L({1, 5}, {0, 5}), L({0, 5}, {0, 0})};
  auto r = scrivet_svgmin::fit::refit_subpath(sub, 0.5, {2.0, 3.0}, 30);
  ASSERT_TRUE(r && r->form);
  EXPECT_EQ(r->form->params, (std::array<double, 5>{0, 0, 1, 5, 0}));
  r = scrivet_svgmin::fit::refit_subpath(sub, 1.0, {2.0, 3.0}, 30);
  EXPECT_FALSE(r && r->form && r->form->kind == scrivet_svgmin::FormKind::Rect);
}

TEST(Refit, DensePolylineOfACircleBecomesFewerSegments) {
  std::string d = "M";
  for (int i = 0; i < 200; ++i) {
    const double a = 2 * M_PI * i / 200;
    d += (i ? " L" : "") + std::to_string(50 + 30 * std::cos(a)) + " " + std::to_string(50 + 30 * std::sin(a));
  }
  d += "Z";
  const std::string svg = "<svg viewBox=\"0 0 100 100\"><path d=\"" + d + "\"/></svg>";
  auto r = minify_document(svg, {}, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(r->text.size(), svg.size() / 4);
  EXPECT_LT(r->commands_after, r->commands_before);
}

// Renders an SVG at 200x200 into premultiplied ARGB bytes.
std::vector<unsigned char> render(const std::string& svg) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  EXPECT_TRUE(h != nullptr);
  if (h == nullptr) {
    if (err) g_error_free(err);
    return {};
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
  cairo_t* cr = cairo_create(s);
  RsvgRectangle vp{0, 0, 200, 200};
  rsvg_handle_render_document(h, cr, &vp, nullptr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::vector<unsigned char> px(data, data + 200 * cairo_image_surface_get_stride(s));
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  g_object_unref(h);
  return px;
}

TEST(Minify, TracerOutputRendersTheSameAndIsSmaller) {
  // The tracer's layout: an svg root with a view box and size, groups, paths with two-decimal data.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 100 80\" width=\"100\" height=\"80\">\n"
      "<path id=\"layer-0\" d=\"M-0.50,-0.50L99.50,-0.50L99.50,79.50L-0.50,79.50Z\" fill=\"#FFFFFF\"/>\n"
      "<g id=\"r1-group\">\n"
      "  <path id=\"r1\" d=\"M10.00,10.00C10.00,30.00 30.00,30.00 30.00,10.00L30.00,5.00L10.00,5.00Z\" fill=\"#FF0000\""
      " fill-rule=\"evenodd\"/>\n"
      "  <path id=\"r2\" d=\"M50.25,40.75L70.50,40.75L70.50,60.10L50.25,60.10Z M55.00,45.00L60.00,45.00L60.00,50.00Z\""
      " fill=\"#0000FF\" fill-rule=\"evenodd\" stroke=\"none\" opacity=\"1.0\"/>\n"
      "</g>\n</svg>\n";
  auto r = scrivet_svgmin::minify(svg, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(r->text.size(), svg.size());
  const auto a = render(svg), b = render(r->text);
  ASSERT_EQ(a.size(), b.size());
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  EXPECT_LE(worst, 2);
}

}  // namespace

namespace {

// Byte mutations of a small document: every outcome is a report or an error, never a crash, and a
// report's text still reads as XML when the input did.
TEST(Minify, MutatedInputsNeverBreakTheReader) {
  const std::string base =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 50 50\"><g><path d=\"M1 1C2 2 3 3 4 4Z\" "
      "fill=\"#FF0000\" style=\"stroke:blue\"/><path d=\"m5 5a3 3 0 1 0 6 0\" fill=\"#FF0000\"/></g><!-- x --></svg>";
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string s = base;
    for (int k = 0; k < 3; ++k) s[next() % s.size()] = static_cast<char>(" <>\"/=&#.-0aZ"[next() % 13]);
    auto r = scrivet_svgmin::driver::minify_document(s, {}, round % 10 == 0);
    if (r && scrivet_svgmin::xml::read(s)) {
      EXPECT_TRUE(scrivet_svgmin::xml::read(r->text)) << s << "\n" << r->text;
    }
  }
}

}  // namespace

namespace {

// Runs in its own process (one ctest entry per case), so the cached switch is read here first.
TEST(Refit, DebugLinesOnlyWithTheSwitch) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_SVGMIN_DEBUG", "1", 1);
  std::string d = "M0 0";
  for (int i = 1; i <= 40; ++i) d += " L" + std::to_string(i) + " " + std::to_string(0.001 * (i % 2));
  testing::internal::CaptureStderr();
  auto r = minify_document("<svg viewBox=\"0 0 100 100\"><path d=\"" + d + "\"/></svg>", {}, true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_NE(err.find("  run: 40 src segs, "), std::string::npos) << err;
  EXPECT_NE(err.find(", closed false -> "), std::string::npos) << err;
}

}  // namespace

namespace {

using scrivet_svgmin::PathSeg;
using scrivet_svgmin::Point;
using scrivet_svgmin::SegKind;
using scrivet_svgmin::SvgSubpath;

PathSeg line(Point a, Point b) { return PathSeg{SegKind::Line, a, b, {}, {}}; }

TEST(Refit, SegmentCostPricesMirroredCubicsLower) {
  using scrivet_cli::pathdata::Arc;
  using scrivet_cli::pathdata::Cubic;
  using scrivet_cli::pathdata::Line;
  using scrivet_svgmin::fit::segment_cost;
  struct Row {
    std::vector<scrivet_svgmin::Segment> segs;
    double cost;
  };
  const Cubic a{{0, 1}, {1, 1}, {2, 0}};
  const Row rows[] = {
      {{}, 0},
      {{Line{{1, 0}}}, 2},
      {{Arc{1, 1, 0, false, true, {2, 0}}}, 5},
      {{a}, 6},
      // c1 mirrors the previous c2 about their common point (2, 0): (3, -1).
      {{a, Cubic{{3, -1}, {4, 0}, {5, 0}}}, 10},
      {{a, Cubic{{3.0004, -1}, {4, 0}, {5, 0}}}, 10},
      {{a, Cubic{{3.001, -1}, {4, 0}, {5, 0}}}, 12},
      // Only a cubic directly after a cubic gets the lower price.
      {{a, Line{{3, 0}}, Cubic{{4, 0}, {5, 1}, {6, 0}}}, 14},
  };
  for (const Row& r : rows) EXPECT_EQ(segment_cost(r.segs), r.cost) << r.segs.size();
}

TEST(Refit, RunsStartAtTheFirstCornerAndSingleLinesStay) {
  // A closed square whose first segment starts in the middle of its bottom side: the runs begin at the
  // corners, the two halves of the bottom side become one run, and the other sides (one line each,
  // no cheaper fit possible) stay.
  SvgSubpath sq;
  sq.closed = true;
  sq.segs = {line({5, 0}, {10, 0}), line({10, 0}, {10, 10}), line({10, 10}, {0, 10}), line({0, 10}, {0, 0}),
             line({0, 0}, {5, 0})};
  const auto r = scrivet_svgmin::fit::refit_subpath(sq, 0.05, {2.0, 5.0}, 30);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start.x, 10.0);
  EXPECT_EQ(r->start.y, 0.0);
  ASSERT_EQ(r->segments.size(), 4u);
  EXPECT_EQ(r->runs_kept, 0u);
  EXPECT_FALSE(r->form);
  EXPECT_NEAR(r->segments.back().end().x, 10.0, 0.15);
  EXPECT_NEAR(r->segments.back().end().y, 0.0, 0.15);
  // An open subpath of one line costs 2 and no fit is cheaper: the nothing-better answer.
  SvgSubpath one;
  one.segs = {line({0, 0}, {10, 0})};
  EXPECT_FALSE(scrivet_svgmin::fit::refit_subpath(one, 0.05, {2.0, 5.0}, 30));
  EXPECT_FALSE(scrivet_svgmin::fit::refit_subpath(SvgSubpath{}, 0.05, {2.0, 5.0}, 30));
}

}  // namespace
