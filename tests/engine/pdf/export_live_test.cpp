// Live content in the export goes through the engine's hooks, as on screen.
#include <gtest/gtest.h>

#include "engine/doc/mesh.hpp"
#include "engine/pdf/export.hpp"
#include "export_checks.hpp"
#include "tests/engine/render/envelope_fixture.hpp"

namespace {

using namespace export_checks;

// An envelope that distorts its pattern fill is written with bent tiles: its page differs from the
// flat pattern's and matches the engine's own render.
TEST(PdfExportLive, EnvelopeBendsItsPatternFill) {
  const auto bent_doc = envelope_fixture::dotted_envelope(true);
  const auto bent = tindrel_pdf::exporting::export_document(bent_doc, fixed_date());
  const auto flat = tindrel_pdf::exporting::export_document(envelope_fixture::dotted_envelope(false), fixed_date());
  ASSERT_TRUE(bent && flat);
  qpdf_check(bent->bytes, "live_bent");
  const auto a = page_pixels(bent->bytes, "live_bent"), b = page_pixels(flat->bytes, "live_flat");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->rgb.size(), b->rgb.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a->rgb.size(); i += 3) differ += a->rgb[i] != b->rgb[i];
  EXPECT_GT(differ, 50u);  // of 10,000 pixels
  EXPECT_LT(render_difference(bent_doc, bent->bytes, "live_bent_cmp"), 8.0);
}

// Gradient meshes are written as one shading each, not as flat quads whose anti-aliased seams
// lighten them: triangles (a free-form shading, as the import keeps it) as a free-form triangle
// shading, a grid as a Coons patch shading. A mesh with a point that isn't opaque keeps its quads.
TEST(PdfExportLive, MeshesAreShadings) {
  namespace live = tindrel_doc::live;
  using tindrel_color::Color;
  const Color red = Color::rgb(1, 0, 0), blue = Color::rgb(0, 0, 1);
  // The square 10..90 x 10..70, red on the left and blue on the right.
  const live::MeshVertex a{{10, 10}, red}, b{{10, 70}, red}, c{{90, 70}, blue}, d{{90, 10}, blue};
  auto triangles = [&] {
    tindrel_doc::Children kids;
    kids.push_back(tindrel_doc::NodeRef::make(Node::make(2, *live::mesh_from_triangle(a, b, c))));
    kids.push_back(tindrel_doc::NodeRef::make(Node::make(3, *live::mesh_from_triangle(a, c, d))));
    return Node::group(1, std::move(kids));
  };
  auto grid = [&](float opacity) {
    const auto m = live::mesh_from_function(
        1, 2,
        [](double u, double v) {
          return tindrel_geom::Point{10 + 80 * u, 10 + 60 * v};
        },
        [&](double u, double) { return Color::rgb(float(1 - u), 0, float(u)); });
    auto copy = m;
    for (auto& p : copy.points) p.opacity = opacity;
    return Node::make(1, copy);
  };
  struct Row {
    const char* what;
    Node node;
    const char* shading;  // nullptr: none
  };
  const Row rows[] = {{"triangles", triangles(), "/ShadingType 4"},
                      {"grid", grid(1), "/ShadingType 6"},
                      {"faded grid", grid(0.5f), nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Document doc = Document::make(100, 80);
    add(doc, r.node);
    auto settings = fixed_date();
    settings.compress = false;
    const auto pdf = tindrel_pdf::exporting::export_document(doc, settings);
    ASSERT_TRUE(pdf);
    qpdf_check(pdf->bytes, "live_mesh");
    const std::string text(pdf->bytes.begin(), pdf->bytes.end());
    if (!r.shading) {
      EXPECT_EQ(text.find("/ShadingType"), std::string::npos);
      continue;
    }
    EXPECT_NE(text.find(r.shading), std::string::npos);
    // Red to blue has no green: white seams would.
    const auto page = page_pixels(pdf->bytes, "live_mesh", 144);
    ASSERT_TRUE(page);
    int green = 0;
    for (std::uint64_t y = 24; y < 136; ++y)
      for (std::uint64_t x = 24; x < 176; ++x) green = std::max(green, page->at(x, y)[1]);
    EXPECT_LE(green, 8);
    EXPECT_GT(page->at(30, 80)[0], 200);   // red on the left
    EXPECT_GT(page->at(170, 80)[2], 200);  // blue on the right
  }
}

// A grid of straight edges past the shading's patch limit is written coarser rather than left
// out; its handles are offsets from their points, as everywhere in a mesh.
TEST(PdfExportLive, AStraightMeshPastTheLimitsIsWrittenCoarser) {
  using tindrel_color::Color;
  constexpr std::uint32_t n = 250;  // 62,500 patches
  tindrel_doc::node::kind::Mesh m;
  m.rows = m.cols = n;
  const auto at = [](std::uint32_t r, std::uint32_t c) {
    return tindrel_geom::Point{10 + 80.0 * c / n, 10 + 60.0 * r / n};
  };
  for (std::uint32_t r = 0; r <= n; ++r)
    for (std::uint32_t c = 0; c <= n; ++c) {
      tindrel_doc::node::MeshPoint p;
      p.pos = at(r, c);
      const auto third = [&](tindrel_geom::Point q) {
        return tindrel_geom::Point{(q.x - p.pos.x) / 3, (q.y - p.pos.y) / 3};
      };
      p.handles = {
          c < n ? third(at(r, c + 1)) : tindrel_geom::Point{}, c > 0 ? third(at(r, c - 1)) : tindrel_geom::Point{},
          r < n ? third(at(r + 1, c)) : tindrel_geom::Point{}, r > 0 ? third(at(r - 1, c)) : tindrel_geom::Point{}};
      const float u = float(c) / n;
      p.color = Color::rgb(1 - u, 0, u);
      m.points.push_back(p);
    }
  Document doc = Document::make(100, 80);
  add(doc, Node::make(1, m));
  const auto pdf = tindrel_pdf::exporting::export_document(doc, fixed_date());
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->notes.empty()) << pdf->notes.front();
  const auto page = page_pixels(pdf->bytes, "live_coarse_mesh", 144);
  ASSERT_TRUE(page);
  EXPECT_GT(page->at(30, 80)[0], 200);   // red on the left
  EXPECT_GT(page->at(170, 80)[2], 200);  // blue on the right
  EXPECT_LT(page->at(100, 80)[1], 40);   // no white between
}

}  // namespace
