// Path drawing of the import: a stroke of the outline just filled joins the fill's node, and a
// path drawn in a blend mode carries it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pdf/import.hpp"
#include "engine/pdf/import_device.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;

Bytes page_pdf(const std::string& content, const std::string& resources = "") {
  return pdf_test::pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + resources +
                                       " >> /Contents 4 0 R >>",
                                   pdf_test::stream_object("", content),
                                   pdf_test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >>",
                                                           "10 10 50 50 re f 100 100 50 50 re f")});
}

// Each top-level node of the page as its appearance: "f" per fill entry, "s" per stroke entry, "o"
// after them when its first sub-path is left open, and "*" with its blend mode unless Normal.
std::vector<std::string> page_nodes(const Bytes& pdf) {
  const auto r = import_pages(pdf, {});
  EXPECT_TRUE(r) << r.error().text();
  std::vector<std::string> out;
  if (!r) return out;
  for (const auto& layer : r->document.layers)
    for (const auto& n : *nd::children_of(layer->kind)) {
      std::string s;
      for (const auto& item : n->appearance->items) s += std::holds_alternative<tindrel_doc::FillLayer>(item) ? "f" : "s";
      if (const auto* p = std::get_if<nd::kind::Path>(&n->kind); p && !p->data.subpaths.empty() && !p->data.subpaths[0].closed)
        s += "o";
      if (s.empty()) s = nd::kind_name(*n);
      if (n->blend != tindrel_doc::BlendMode::Normal) s += "*" + std::to_string(int(n->blend));
      out.push_back(s);
    }
  return out;
}

TEST(PdfImportPaths, StrokeOfTheFilledOutlineJoinsTheFill) {
  struct Case {
    const char* content;
    std::vector<std::string> nodes;
  };
  const std::vector<Case> cases = {
      {"10 10 80 80 re f 10 10 80 80 re S", {"fs"}},
      {"10 10 80 80 re B", {"fs"}},
      {"10 10 80 80 re f 20 20 60 60 re S", {"f", "s"}},
      {"10 10 80 80 re S 10 10 80 80 re S", {"s", "s"}},
      {"10 10 80 80 re f /M gs 10 10 80 80 re S", {"f", "s*2"}},
      // Drawn in a blend mode, a path carries the mode itself; a group drawn so keeps it on the group.
      {"/M gs 10 10 80 80 re B", {"fs*2"}},
      {"/M gs /X Do", {"Group*2"}},
      // The stroke names the fill's outline again, closed where the fill left it open, or open
      // where the fill closed it: one node, with the stroke's own path.
      {"10 10 m 100 10 l 100 100 l f 10 10 m 100 10 l 100 100 l h S", {"fs"}},
      {"10 10 m 100 10 l 100 100 l h f 10 10 m 100 10 l 100 100 l S", {"fso"}},
      {"10 10 m 50 10 l 50 50 l 60 60 m 90 60 l 90 90 l f 10 10 m 50 10 l 50 50 l h 60 60 m 90 60 l 90 90 l h S", {"fs"}},
      // Only the last fill's outline: a fill between takes the stroke's place.
      {"10 10 80 80 re f 20 20 10 10 re f 10 10 80 80 re S", {"f", "f", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(page_nodes(page_pdf(c.content, "/ExtGState << /M << /BM /Multiply >> >> /XObject << /X 5 0 R >>")), c.nodes);
  }
}

TEST(PdfImportPaths, SameOutlineClosesOpenSubpaths) {
  const auto m = [](double x, double y) { return CurveElement::move_to({x, y}); };
  const auto l = [](double x, double y) { return CurveElement::line_to({x, y}); };
  const auto h = CurveElement::close_path();
  const CurvePath rect_open = {m(0, 0), l(10, 0), l(10, 10), l(0, 10)};
  const CurvePath rect_closed = {m(0, 0), l(10, 0), l(10, 10), l(0, 10), h};
  const CurvePath two_open = {m(0, 0), l(10, 0), l(10, 10), m(20, 20), l(30, 20), l(30, 30)};
  const CurvePath two_closed = {m(0, 0), l(10, 0), l(10, 10), h, m(20, 20), l(30, 20), l(30, 30), h};
  const CurvePath other = {m(0, 0), l(10, 0), l(10, 11), l(0, 10), h};
  struct Case {
    const CurvePath *a, *b;
    bool same;
  };
  const Case cases[] = {{&rect_closed, &rect_closed, true}, {&rect_open, &rect_closed, true}, {&rect_closed, &rect_open, true},
                        {&two_open, &two_closed, true},     {&rect_closed, &other, false},    {&rect_open, &two_open, false}};
  for (const auto& c : cases) EXPECT_EQ(same_outline(*c.a, *c.b), c.same);
}

}  // namespace
