// Paths filled and then stroked become one node with both layers; other strokes stay nodes of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pdf/import.hpp"
#include "engine/pdf/import_device.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
namespace nd = tindrel_doc::node;
using E = tindrel_geom::CurveElement;

// The references count places in this list from 1: catalog, page tree, page, content stream. An
// object put in ahead of these would shift them.
Bytes page(const std::string& content) {
  return pdf_test::pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                   pdf_test::stream_object("", content)});
}

// The appearance of each painted path, in order: "f" for a fill layer, "s" for a stroke layer.
std::vector<std::string> layers(const Bytes& pdf) {
  const auto r = import::import_pages(pdf, {});
  EXPECT_TRUE(r);
  std::vector<std::string> out;
  // EXPECT_TRUE records a failure and goes on, so a failed import has to leave here before r is
  // dereferenced.
  if (!r) return out;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    const auto* p = std::get_if<nd::kind::Path>(&n.kind);
    if (!p || p->clipping) return;
    std::string s;
    // The letters keep the order of the items, so "fs" also checks that the fill comes before the
    // stroke.
    for (const auto& item : n.appearance->items) s += std::holds_alternative<tindrel_doc::FillLayer>(item) ? "f" : "s";
    out.push_back(s);
  });
  return out;
}

TEST(PdfImportPath, FillThenStrokeOfTheSameOutline) {
  struct Case {
    const char* what;
    const char* content;
    std::vector<std::string> want;
  };
  // In "a second stroke" the B has already given its node a stroke, so the S makes a node of its
  // own. In "another outline" one coordinate differs, 90 for 80, and that keeps fill and stroke
  // apart.
  const Case cases[] = {
      {"B", "10 10 50 50 re B", {"fs"}},
      {"f then S", "10 10 50 50 re f 10 10 50 50 re S", {"fs"}},
      {"a second stroke", "10 10 50 50 re B 10 10 50 50 re S", {"fs", "s"}},
      // The fill closes the open subpath without saying so; the stroke says it.
      {"open fill, closed stroke", "20 20 m 80 20 l 80 80 l f 20 20 m 80 20 l 80 80 l h S", {"fs"}},
      {"open fill, two subpaths", "20 20 m 80 20 l 80 80 l 100 100 m 120 100 l 120 120 l f "
                                  "20 20 m 80 20 l 80 80 l h 100 100 m 120 100 l 120 120 l h S", {"fs"}},
      {"another outline", "20 20 m 80 20 l 80 80 l f 20 20 m 80 20 l 90 80 l h S", {"f", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layers(page(c.content)), c.want);
  }
}

TEST(PdfImportPath, SameOutline) {
  const tindrel_geom::CurvePath open = {E::move_to({0, 0}), E::line_to({1, 0}), E::line_to({1, 1})};
  tindrel_geom::CurvePath closed = open;
  closed.push_back(E::close_path());
  tindrel_geom::CurvePath two = open;
  two.push_back(E::move_to({5, 5}));
  two.push_back(E::line_to({6, 5}));
  // Built from closed, not from two, so that one close_path stands between the subpaths and one at
  // the end: the comparison has to allow for both places.
  tindrel_geom::CurvePath two_closed = closed;
  two_closed.push_back(E::move_to({5, 5}));
  two_closed.push_back(E::line_to({6, 5}));
  two_closed.push_back(E::close_path());
  EXPECT_TRUE(import::same_outline(open, open));
  EXPECT_TRUE(import::same_outline(open, closed));
  EXPECT_TRUE(import::same_outline(closed, open));
  EXPECT_TRUE(import::same_outline(two, two_closed));
  // Here open is the beginning of two, and in the next check the second path is the beginning of
  // open. A comparison that stopped at the end of the shorter path would wrongly accept both.
  EXPECT_FALSE(import::same_outline(open, two));
  EXPECT_FALSE(import::same_outline(open, {E::move_to({0, 0}), E::line_to({1, 0})}));
}

}  // namespace
