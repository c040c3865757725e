// Soft masks, shadings and CMYK pictures as real files draw them: drop shadows under luminosity
// masks, shadings extended at one end or none, masks used more than once, CMYK pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/color/ops.hpp"
#include "engine/color/paint.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/import.hpp"
#include "engine/pdf/import_device.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;
using tindrel_color::GradientPaint;

const tindrel_doc::Children& page_nodes(const tindrel_doc::Document& d) {
  return std::get<nd::kind::Layer>(d.layers.front()->kind).children;
}

const GradientPaint* gradient_of(const Node& n) {
  if (!std::holds_alternative<nd::kind::Path>(n.kind) || n.appearance->items.size() != 1) return nullptr;
  return std::get_if<GradientPaint>(&tindrel_doc::item_paint(n.appearance->items[0]));
}

// Every id in the document, with the art of opacity masks walked too.
void collect_ids(const tindrel_doc::Children& kids, std::multiset<std::uint64_t>& ids) {
  for (const auto& k : kids) {
    ids.insert(k->id);
    if (const auto& m = k->extras_or_default().mask) collect_ids({(*m)->art}, ids);
    if (const auto* c = nd::children_of(k->kind)) collect_ids(*c, ids);
  }
}

std::size_t count_images(const tindrel_doc::Document& d) {
  std::size_t n = 0;
  pdf_test::walk(d.layers, [&](const Node& k) { n += std::holds_alternative<nd::kind::Image>(k.kind); });
  return n;
}

// A TikZ drop shadow: the grey shape carries the mask itself, and the mask's art is the radial
// shading as a gradient inside its clip, not a picture.
TEST(PdfImportPaint, DropShadowUnderALuminosityMask) {
  const auto r = import_pages(pdf_test::fixture("shadow.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count_images(r->document), 0u);
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 2u);
  const Node& shadow = *kids[0];
  ASSERT_TRUE(std::holds_alternative<nd::kind::Path>(shadow.kind));
  const auto& mask = shadow.extras_or_default().mask;
  ASSERT_TRUE(mask);
  EXPECT_TRUE((*mask)->clip);
  bool gradient = false;
  pdf_test::walk({(*mask)->art}, [&](const Node& n) {
    if (const auto* g = gradient_of(n)) gradient = g->gradient.kind == tindrel_color::GradientKind::Radial;
  });
  EXPECT_TRUE(gradient);
  EXPECT_TRUE(r->notes.empty());
}

// An axial shading extended at neither end paints the band across its axis; a radial one extended
// at its start paints its end circle; each is a gradient in a clip group, no picture.
TEST(PdfImportPaint, ShadingsNotExtendedAtBothEnds) {
  const auto r = import_pages(pdf_test::fixture("shadings_unextended.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count_images(r->document), 0u);
  EXPECT_TRUE(r->document.images.empty());
  std::vector<tindrel_geom::Rect> clips;
  std::vector<tindrel_color::GradientKind> kinds;
  pdf_test::walk(r->document.layers, [&](const Node& n) {
    const auto* g = std::get_if<nd::kind::Group>(&n.kind);
    if (!g || !g->clip || g->children.size() != 2) return;
    const auto* clip = std::get_if<nd::kind::Path>(&g->children[0]->kind);
    const auto* paint = gradient_of(*g->children[1]);
    if (!clip || !paint || clip->rule != nd::FillRule::EvenOdd) return;
    clips.push_back(*tindrel_geom::path::path_data_bounds(clip->data));
    kinds.push_back(paint->gradient.kind);
  });
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(kinds[0], tindrel_color::GradientKind::Linear);
  // The axis runs from x 30 to 80 across the clip box 10..110 (page 120 high, y downwards).
  EXPECT_NEAR(clips[0].x0, 30, 1e-6);
  EXPECT_NEAR(clips[0].x1, 80, 1e-6);
  EXPECT_LE(clips[0].y0, 10 + 1e-6);
  EXPECT_GE(clips[0].y1, 110 - 1e-6);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(kinds[i], tindrel_color::GradientKind::Radial);
    // The end circle: centre (150, 60) moved 40 each time, radius 30.
    EXPECT_NEAR(clips[i].x0, 120 + 40 * (i - 1), 0.01);
    EXPECT_NEAR(clips[i].x1, 180 + 40 * (i - 1), 0.01);
    EXPECT_NEAR(clips[i].y0, 30, 0.01);
    EXPECT_NEAR(clips[i].y1, 90, 0.01);
  }
}

// The same luminosity mask set twice with unmasked art between: each use has its own copy of the
// mask's art with fresh ids; the single shape carries the mask itself, the two shapes drawn under
// the second use share one masked group; the alpha mask of one sheet at 40 % is an opacity.
TEST(PdfImportPaint, SoftMaskUsedTwiceGetsItsOwnArt) {
  const auto r = import_pages(pdf_test::fixture("masks_shared.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<nd::kind::Path>(kids[0]->kind));
  const auto& first = kids[0]->extras_or_default().mask;
  ASSERT_TRUE(first);
  EXPECT_FALSE(kids[1]->extras_or_default().mask);
  const auto* g = std::get_if<nd::kind::Group>(&kids[2]->kind);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->children.size(), 2u);
  const auto& second = kids[2]->extras_or_default().mask;
  ASSERT_TRUE(second);
  EXPECT_NE(&*(*first)->art, &*(*second)->art);
  EXPECT_EQ((*first)->art->kind.index(), (*second)->art->kind.index());
  std::multiset<std::uint64_t> ids;
  collect_ids(r->document.layers, ids);
  for (const auto id : ids) EXPECT_EQ(ids.count(id), 1u) << id;
  EXPECT_FALSE(kids[3]->extras_or_default().mask);
  EXPECT_NEAR(kids[3]->opacity, 0.4f, 1e-6);
}

// Masks nested past eight captures: the innermost ones are left out with one note, and what they
// mask is drawn.
TEST(PdfImportPaint, SoftMasksNestedTooDeeply) {
  const auto r = import_pages(pdf_test::fixture("masks_deep.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->notes, std::vector<std::string>{"soft masks nested too deeply were left out (content drawn unmasked)"});
  ASSERT_EQ(page_nodes(r->document).size(), 1u);
}

// A gradient under a mask that is the same gradient in grey becomes one gradient with stop opacities.
TEST(PdfImportPaint, GradientMaskFoldsIntoItsGradient) {
  auto gradient_node = [](std::uint64_t id, tindrel_color::Color a, tindrel_color::Color b, double dx,
                          std::vector<float> mid = {}) {
    GradientPaint g;
    g.gradient.kind = tindrel_color::GradientKind::Linear;
    tindrel_color::GradientStop s0, s1;
    s0.offset = 0, s0.color = a, s1.offset = 1, s1.color = b;
    g.gradient.stops = {s0};
    for (const float t : mid) {
      tindrel_color::GradientStop m;
      m.offset = t, m.color = tindrel_color::Color::gray(0.5f);
      g.gradient.stops.push_back(m);
    }
    g.gradient.stops.push_back(s1);
    g.geom = tindrel_color::GradientGeom{{10 + dx, 10}, {90 + dx, 10}, 1.0, std::nullopt};
    tindrel_doc::FillLayer fill;
    fill.paint = g;
    tindrel_doc::Appearance ap;
    ap.items.emplace_back(std::move(fill));
    tindrel_geom::path::PathData box = tindrel_geom::path::path_data_from_curve_path(
        {tindrel_geom::CurveElement::move_to({10, 0}), tindrel_geom::CurveElement::line_to({90, 0}),
         tindrel_geom::CurveElement::line_to({90, 20}), tindrel_geom::CurveElement::close_path()});
    return Node::path_with_appearance(id, std::move(box), std::move(ap));
  };
  const auto red = tindrel_color::Color::rgb(1, 0, 0), blue = tindrel_color::Color::rgb(0, 0, 1);
  const auto white = tindrel_color::Color::gray(0), black = tindrel_color::Color::gray(1);
  const Node node = gradient_node(1, red, blue, 0);
  struct Case {
    double dx;
    std::vector<float> mid;
    bool clip;
    std::optional<std::vector<std::pair<float, float>>> stops;  // offset, opacity
  };
  const Case cases[] = {
      {0, {}, true, std::vector<std::pair<float, float>>{{0, 1}, {1, 0}}},
      {0, {0.5f}, true, std::vector<std::pair<float, float>>{{0, 1}, {0.5f, 0.5f}, {1, 0}}},
      {0.4, {}, true, std::vector<std::pair<float, float>>{{0, 1}, {1, 0}}},
      {0.6, {}, true, std::nullopt},
      {0, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto mask = nd::wrap_node(gradient_node(2, white, black, c.dx, c.mid), c.clip);
    const auto folded = attach_mask(node, mask);
    ASSERT_EQ(folded.has_value(), c.stops.has_value()) << c.dx;
    if (!folded) continue;
    const auto* g = gradient_of(*folded);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->gradient.stops.size(), c.stops->size());
    for (std::size_t i = 0; i < c.stops->size(); ++i) {
      EXPECT_NEAR(g->gradient.stops[i].offset, (*c.stops)[i].first, 1e-6);
      EXPECT_NEAR(g->gradient.stops[i].opacity, (*c.stops)[i].second, 1e-3);
    }
    EXPECT_FALSE(folded->extras_or_default().mask);
  }
}

// CMYK pictures stay CMYK: Ghostscript's JPEG and a Flate picture become 8-bit CMYK TIFFs, the
// latter under its soft mask (a grey picture of half its resolution); a JPEG whose Decode array
// inverts it comes through unchanged.
TEST(PdfImportPaint, CmykPicturesStayCmyk) {
  const auto data = pdf_test::fixture("cmyk_images.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty()) << r->notes.front();
  const auto& doc = r->document;
  auto media_of = [&](const std::string& key) {
    for (const auto& [k, im] : doc.images)
      if (k == key) return im.media_type;
    return std::string();
  };
  std::vector<const Node*> images;
  pdf_test::walk(doc.layers, [&](const Node& n) {
    if (std::holds_alternative<nd::kind::Image>(n.kind)) images.push_back(&n);
  });
  ASSERT_EQ(images.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const auto& rec = *std::get<nd::kind::Image>(images[i]->kind).image;
    EXPECT_EQ(media_of(rec.key), "image/tiff") << i;
    for (const auto& [k, im] : doc.images) {
      if (k == rec.key) {
        EXPECT_TRUE(tindrel_doc::image_is_cmyk(im));
      }
    }
  }
  EXPECT_FALSE(images[0]->extras_or_default().mask);
  const auto& mask = images[1]->extras_or_default().mask;
  ASSERT_TRUE(mask);
  EXPECT_TRUE((*mask)->clip);
  const auto* mask_image = std::get_if<nd::kind::Image>(&(*mask)->art->kind);
  ASSERT_TRUE(mask_image);
  EXPECT_EQ(media_of(mask_image->image->key), "image/png");
  EXPECT_EQ((*mask)->art->id + 1, images[1]->id);
  const auto& im = *std::get<nd::kind::Image>(images[1]->kind).image;
  EXPECT_NEAR(mask_image->image->xf.a, im.xf.a * 2, 1e-9);
  EXPECT_NEAR(mask_image->image->xf.d, im.xf.d * 2, 1e-9);
  // Page 2: the JPEG's own bytes.
  const auto& passed = *std::get<nd::kind::Image>(images[2]->kind).image;
  EXPECT_EQ(media_of(passed.key), "image/jpeg");
}

// A Coons patch mesh: one gradient mesh per patch, whose corners and edges are the patch's.
TEST(PdfImportPaint, PatchMeshesBecomeOneMeshPerPatch) {
  const auto r = import_pages(pdf_test::fixture("patch_mesh.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count_images(r->document), 0u);
  std::vector<const nd::kind::Mesh*> meshes;
  pdf_test::walk(r->document.layers, [&](const Node& n) {
    if (const auto* m = std::get_if<nd::kind::Mesh>(&n.kind)) meshes.push_back(m);
  });
  ASSERT_EQ(meshes.size(), 2u);
  for (const auto* m : meshes) {
    EXPECT_EQ(m->rows, 1u);
    EXPECT_EQ(m->cols, 1u);
    ASSERT_EQ(m->points.size(), 4u);
  }
  // The first patch: (10, 10) red at the page's foot, (10, 90) green, (90, 90) blue, (90, 10) yellow,
  // laid out as the shared Coons-patch mesh lays one out (Q0, Q9, Q3, Q6).
  const auto& p = meshes[0]->points;
  EXPECT_EQ(p[0].pos, (tindrel_geom::Point{10, 100}));
  EXPECT_EQ(tindrel_color::color_to_rgb(p[0].color), (tindrel_color::Rgb3{1, 0, 0}));
  EXPECT_EQ(p[1].pos, (tindrel_geom::Point{90, 100}));
  EXPECT_EQ(tindrel_color::color_to_rgb(p[1].color), (tindrel_color::Rgb3{1, 1, 0}));
  EXPECT_EQ(p[2].pos, (tindrel_geom::Point{10, 20}));
  EXPECT_EQ(tindrel_color::color_to_rgb(p[2].color), (tindrel_color::Rgb3{0, 1, 0}));
  EXPECT_EQ(p[3].pos, (tindrel_geom::Point{90, 20}));
  EXPECT_EQ(tindrel_color::color_to_rgb(p[3].color), (tindrel_color::Rgb3{0, 0, 1}));
  // The curved top edge bulges 10 above the corners: its handles end at y 10.
  EXPECT_NEAR(p[2].pos.y + p[2].handles[0].y, 10, 1e-9);
  // The second patch starts on the first one's right edge.
  EXPECT_EQ(meshes[1]->points[0].pos, (tindrel_geom::Point{90, 20}));
  EXPECT_EQ(tindrel_color::color_to_rgb(meshes[1]->points[0].color), (tindrel_color::Rgb3{0, 0, 1}));
}

}  // namespace

namespace {

// A one-page file whose page paints `shading` (axial or radial, DeviceRGB) with `sh`, or through a
// shading pattern filled inside a form.
std::vector<std::uint8_t> shading_page(const std::string& shading, bool as_pattern) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  if (!as_pattern) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Shading << /Sh 5 0 R >> >> /Contents 4 0 R >>");
    objs.push_back(pdf_test::stream_object("", "0 0 400 400 re W n /Sh sh"));
    objs.push_back(shading);
  } else {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /XObject << /Fm 6 0 R >> >> /Contents 4 0 R >>");
    objs.push_back(pdf_test::stream_object("", "/Fm Do"));
    objs.push_back("<< /PatternType 2 /Shading " + shading + " >>");
    objs.push_back(pdf_test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Resources << /Pattern << /P0 5 0 R >> >>",
                                           "/Pattern cs /P0 scn 0 0 400 400 re f"));
  }
  return pdf_test::pdf_of_objects(objs);
}

}  // namespace

// The stops' colours are the shading function's own at the stops' parameters (not the nearest of
// the interpreter's 256 samples): a kink at 0.5 is exactly red, t^2 at 0.5625 is 0.316. Between
// two stops the function stays within 1.5 / 255 of the line that joins them.
TEST(PdfImportPaint, ShadingStopsFromTheFunctionItself) {
  const std::string stitch =
      "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [ << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0] /C1 [1 0 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 1 1] /N 1 >> ] >>";
  const std::string square = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 2 >>";
  const std::string per_channel =
      "/Function [ << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> ]";
  const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0] ";
  // A faint ramp that goes flat halfway (a glow's mask): its knee must stay.
  const std::string faint =
      "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [ "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0.051 0.051 0.051] /C1 [0 0 0] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [0 0 0] /N 1 >> ] >>";
  struct Stop {
    float offset;
    std::array<float, 3> rgb;
  };
  // t squared within 1.5 / 255 between its stops.
  const std::vector<Stop> kSquare = {{0, {0, 0, 0}},
                                     {0.140625f, {0.02f, 0.02f, 0.02f}},
                                     {0.28125f, {0.079f, 0.079f, 0.079f}},
                                     {0.421875f, {0.178f, 0.178f, 0.178f}},
                                     {0.5625f, {0.316f, 0.316f, 0.316f}},
                                     {0.703125f, {0.494f, 0.494f, 0.494f}},
                                     {0.84375f, {0.712f, 0.712f, 0.712f}},
                                     {0.984375f, {0.969f, 0.969f, 0.969f}},
                                     {1, {1, 1, 1}}};
  struct Case {
    const char* what;
    std::string shading;
    bool as_pattern;
    std::vector<Stop> stops;
  };
  const std::vector<Case> cases = {
      {"stitching black to red to white", axial + stitch + " >>", false, {{0, {0, 0, 0}}, {0.5f, {1, 0, 0}}, {1, {1, 1, 1}}}},
      {"the same as a pattern in a form", axial + stitch + " >>", true, {{0, {0, 0, 0}}, {0.5f, {1, 0, 0}}, {1, {1, 1, 1}}}},
      {"t squared", axial + square + " >>", false, kSquare},
      {"one function per channel", axial + per_channel + " >>", false, kSquare},
      {"a faint ramp that goes flat",
       axial + faint + " >>",
       false,
       {{0, {0.051f, 0.051f, 0.051f}}, {0.5625f, {0, 0, 0}}, {1, {0, 0, 0}}}},
      {"radial from radius 5 to 10, over a domain",
       "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 200 5 200 200 10] /Domain [0 2] /Function << /FunctionType 2 "
       "/Domain [0 2] /C0 [0 0 0] /C1 [0.5 0.5 0.5] /N 1 >> >>",
       false,
       {{0.5f, {0, 0, 0}}, {1, {1, 1, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = import_pages(shading_page(c.shading, c.as_pattern), {});
    ASSERT_TRUE(r) << r.error().text();
    std::vector<tindrel_color::GradientStop> stops;
    pdf_test::walk(r->document.layers, [&](const Node& n) {
      for (const auto& item : n.appearance->items)
        if (const auto* g = std::get_if<GradientPaint>(&tindrel_doc::item_paint(item))) stops = g->gradient.stops;
    });
    ASSERT_EQ(stops.size(), c.stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) {
      EXPECT_FLOAT_EQ(stops[i].offset, c.stops[i].offset) << i;
      const auto rgb = tindrel_color::color_to_rgb(stops[i].color);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.stops[i].rgb[k], 1e-6) << i << " channel " << k;
    }
  }
}

// A triangle mesh whose vertices carry a parameter t through the function t^2: the vertex at
// t = 32768 / 65535 is 0.25 grey, the function's own value (its nearest of 256 samples gave 0.252).
TEST(PdfImportPaint, MeshVertexColoursFromTheFunctionItself) {
  auto vertex = [](int x, int y, unsigned t) { return std::string{char(0), char(x), char(y), char(t >> 8), char(t & 0xFF)}; };
  const std::string mesh = vertex(10, 10, 0) + vertex(200, 10, 32768) + vertex(10, 200, 65535);
  const std::string shading = pdf_test::stream_object(
      "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 16 /BitsPerFlag 8 "
      "/Decode [0 255 0 255 0 1] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 2 >>",
      mesh);
  const auto pdf = pdf_test::pdf_of_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Shading << /Sh 5 0 R >> >> /Contents 4 0 R >>",
       pdf_test::stream_object("", "/Sh sh"), shading});
  const auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<float> greys;
  pdf_test::walk(r->document.layers, [&](const Node& n) {
    if (const auto* m = std::get_if<nd::kind::Mesh>(&n.kind))
      for (const auto& p : m->points) greys.push_back(tindrel_color::color_to_rgb(p.color)[0]);
  });
  ASSERT_FALSE(greys.empty());
  std::sort(greys.begin(), greys.end());
  greys.erase(std::unique(greys.begin(), greys.end()), greys.end());
  EXPECT_EQ(greys, (std::vector<float>{0.0f, 0.25f, 1.0f}));
}

// A radial shading's end circle, the outline it paints, stays within 0.1 of the circle however
// large it is: four arcs stray 0.14 from a circle of radius 500.
TEST(PdfImportPaint, RadialOutlineWithinATenthOfItsCircle) {
  for (const double radius : {30.0, 500.0, 5000.0}) {
    SCOPED_TRACE(radius);
    const std::string r = std::to_string(radius);
    const auto pdf = shading_page("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 200 0 200 200 " + r +
                                      "] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>",
                                  false);
    const auto got = import_pages(pdf, {});
    ASSERT_TRUE(got) << got.error().text();
    std::optional<tindrel_geom::CurvePath> outline;
    pdf_test::walk(got->document.layers, [&](const Node& n) {
      const auto* g = std::get_if<nd::kind::Group>(&n.kind);
      if (g && g->clip && g->children.size() == 2 && gradient_of(*g->children[1]))
        outline = tindrel_geom::path::path_data_to_curve_path(std::get<nd::kind::Path>(g->children[0]->kind).data);
    });
    ASSERT_TRUE(outline);
    // The page runs y downwards from its top at 400: the centre is (200, 200) either way.
    double worst = 0;
    std::size_t cubics = 0;
    tindrel_geom::Point at{};
    for (const auto& e : *outline) {
      if (e.kind == tindrel_geom::ElemKind::CubicTo) {
        ++cubics;
        for (int i = 0; i <= 32; ++i) {
          const double t = i / 32.0, u = 1 - t;
          const double x = u * u * u * at.x + 3 * u * u * t * e.p[0].x + 3 * u * t * t * e.p[1].x + t * t * t * e.p[2].x;
          const double y = u * u * u * at.y + 3 * u * u * t * e.p[0].y + 3 * u * t * t * e.p[1].y + t * t * t * e.p[2].y;
          worst = std::max(worst, std::fabs(std::hypot(x - 200, y - 200) - radius));
        }
      }
      if (e.kind != tindrel_geom::ElemKind::ClosePath) at = e.points().back();
    }
    EXPECT_LE(worst, 0.1);
    if (radius == 30.0) {
      EXPECT_EQ(cubics, 4u);
    }
  }
}
