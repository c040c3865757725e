/*
 * Runs import_placed_pdf on PDFs that the program's own exporter makes, so the art going in is
 * known to the point. rectangle_pdf draws a small document and exports it, ascii85 turns the bytes
 * into text, and placement gives the entries that say where the art goes. Fixture holds a Reader
 * with an open layer; its place method sets foreign_data and then imports, and the resulting group
 * turns up in placed(). Failures show as warnings on the reader, not as an error status.
 */
#include <gtest/gtest.h>

#include "engine/eps/import/ai/placed_pdf.hpp"
#include "engine/pdf/export.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

using namespace tindrel_eps::import::ai;
using namespace ai_test;
namespace kind = tindrel_doc::node::kind;
using read::BodyValue;
using read::ObjectEntry;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Children;

// Compared in full where no reason is given, and as a prefix followed by " (" where the importer
// adds one.
constexpr const char* kLeftOut = "non-native art (a placed PDF's content) that Tindrel can't read is left out";

// A PDF page of 200 x 100 points drawing one filled rectangle from (10, 20) to (110, 70) (y down),
// with a mark from (10, 20) to (20, 30) at its top left when asked.
std::string rectangle_pdf(int pages = 1, tindrel_doc::BlendMode blend = tindrel_doc::BlendMode::Normal, bool mark = false) {
  auto doc = tindrel_doc::Document::make(200, 100);
  tindrel_doc::Appearance look;
  tindrel_doc::FillLayer fill;
  fill.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
  look.items.push_back(fill);
  auto path = Node::path_with_appearance(doc.next_id++, tindrel_geom::path::rect_path({10, 20}, {110, 70}), look);
  path.blend = blend;
  auto& layer = std::get<kind::Layer>(doc.layers.front().make_mut().kind).children;
  layer.push_back(NodeRef::make(std::move(path)));
  if (mark)
    layer.push_back(NodeRef::make(Node::path_with_appearance(doc.next_id++, tindrel_geom::path::rect_path({10, 20}, {20, 30}), look)));
  for (int i = 1; i < pages; ++i) {
    auto a = doc.artboards.front();
    // 236 is the 200 point page width plus 36, so the boards don't overlap and the rectangle, at x
    // 10 to 110, lies on the first page only.
    a.x = 236.0 * i;
    doc.artboards.push_back(a);
  }
  auto pdf = tindrel_pdf::exporting::export_pdf(doc, tindrel_pdf::exporting::ExportSettings{});
  return text_of(pdf.value());
}

ObjectEntry entry(std::string key, std::vector<double> numbers) {
  ObjectEntry e{std::move(key), {}};
  for (double n : numbers) e.values.emplace_back().v = n;  // in place: a moved temporary draws g++ 12's false report
  return e;
}

// The bounds are 100 x 50, the same size as the drawn rectangle, so the art comes in at scale 1
// and distances inside it can be checked directly.
std::vector<ObjectEntry> placement(std::vector<double> rt = {1, 0, 0, 1, 0, 0}) {
  return {entry("RTransform", std::move(rt)), entry("Origin", {0, 0}), entry("Bounds", {0, 0, 100, 50})};
}

struct Fixture {
  read::Reader reader{""};
  Fixture() {
    // Set by hand because the empty body has no page header: art y goes to 792 - y on the page.
    reader.cached_page_transform = Affine{1, 0, 0, -1, 0, 792};
    // placed() reads the innermost container, so a layer must be open before a record is imported,
    // and it stays open for the fixture's life.
    EXPECT_TRUE(reader.open_scope(read::ContainerKind::Layer, {}, nullptr, false));
  }
  // foreign_data is set anew for each record, since an import uses it up.
  read::Status place(const std::string& data, const std::vector<ObjectEntry>& entries) {
    reader.foreign_data = data;
    return read::import_placed_pdf(reader, entries);
  }
  const Children& placed() { return reader.containers.back().children; }
};

// Writes each line as a `%` comment ending in CR LF: "ab\ncd" becomes "%ab\r\n%cd\r\n". A last
// line without a line feed is still written, and empty input gives empty output.
std::string comment_lines(const std::string& a85) {
  std::string out;
  for (std::size_t p = 0; p < a85.size();) {
    std::size_t e = a85.find('\n', p);
    if (e == std::string::npos) e = a85.size();
    out += "%" + a85.substr(p, e - p) + "\r\n";
    p = e + 1;
  }
  return out;
}

TEST(IllustratorPlacedPdf, TheArtIsFittedIntoItsRectangle) {
  Fixture f;
  ASSERT_TRUE(f.place(comment_lines(ascii85(rectangle_pdf(1, tindrel_doc::BlendMode::Normal, true), 64)), placement()));
  ASSERT_EQ(f.placed().size(), 1u) << (f.reader.warnings.empty() ? "" : f.reader.warnings[0]);
  const Node& group = *f.placed()[0];
  EXPECT_EQ(group.name, "Non-native art");
  EXPECT_FALSE(f.reader.foreign_data);
  auto b = group.geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x0, 0, 1e-6);
  // The rectangle runs down from art y 0 to -50, which the page transform turns into 792 and 842.
  // The PDF's white margin doesn't count: fitting the whole 200 x 100 page would have halved the
  // art.
  EXPECT_NEAR(b->y0, 792, 1e-6);
  EXPECT_NEAR(b->x1, 100, 1e-6);
  EXPECT_NEAR(b->y1, 842, 1e-6);
  EXPECT_TRUE(f.reader.warnings.empty());
  // Upright: the mark at the art's top left stays at the rectangle's top left.
  const auto& art = std::get<kind::Group>(group.kind).children;
  ASSERT_EQ(art.size(), 2u);
  auto mark = art[1]->geometric_bounds();
  ASSERT_TRUE(mark);
  EXPECT_NEAR(mark->x0, 0, 1e-6);
  EXPECT_NEAR(mark->y0, 792, 1e-6);
  EXPECT_NEAR(mark->y1, 802, 1e-6);
  // A second record makes a second group with its own id.
  ASSERT_TRUE(f.place(ascii85(rectangle_pdf(2)), placement()));
  ASSERT_EQ(f.placed().size(), 2u);
  EXPECT_NE(f.placed()[0]->id, f.placed()[1]->id);
}

// A page whose art blends keeps its own transparent backdrop in the host: the group is isolated.
TEST(IllustratorPlacedPdf, APageThatBlendsIsPlacedAsAnIsolatedGroup) {
  Fixture f;
  ASSERT_TRUE(f.place(ascii85(rectangle_pdf(1, tindrel_doc::BlendMode::Saturation)), placement()));
  ASSERT_TRUE(f.place(ascii85(rectangle_pdf()), placement()));
  ASSERT_EQ(f.placed().size(), 2u);
  EXPECT_TRUE(f.placed()[0]->isolate);
  EXPECT_FALSE(f.placed()[1]->isolate);
}

TEST(IllustratorPlacedPdf, WhatCanNotBePlacedIsToldOnce) {
  Fixture f;
  // With no foreign_data there is nothing to place, which is neither an error nor worth a warning.
  EXPECT_TRUE(read::import_placed_pdf(f.reader, placement()));
  EXPECT_TRUE(f.reader.warnings.empty());
  const std::string pdf = ascii85(rectangle_pdf());
  // Four bad records in a row: a matrix of five numbers, an origin of three, a shift of two
  // million points, and text that isn't ASCII85. Each returns success, and together they leave one
  // warning.
  ASSERT_TRUE(f.place(pdf, placement({1, 0, 0, 1, 0})));
  ASSERT_TRUE(f.place(pdf, {entry("RTransform", {1, 0, 0, 1, 0, 0}), entry("Origin", {0, 0, 0}), entry("Bounds", {0, 0, 1, 1})}));
  ASSERT_TRUE(f.place(pdf, placement({1, 0, 0, 1, 2e6, 0})));
  ASSERT_TRUE(f.place("not ascii85 {", placement()));
  EXPECT_EQ(f.reader.warnings, std::vector<std::string>{kLeftOut});
  // This text decodes but isn't a readable PDF, so the warning carries a reason and counts as a
  // second, different one.
  ASSERT_TRUE(f.place(ascii85("%PDF-1.4 not really"), placement()));
  ASSERT_EQ(f.reader.warnings.size(), 2u);
  EXPECT_TRUE(f.reader.warnings[1].starts_with(std::string(kLeftOut) + " (")) << f.reader.warnings[1];
  EXPECT_TRUE(f.placed().empty());
}

TEST(IllustratorPlacedPdf, InsideAPatternTheArtIsFlipped) {
  Fixture f;
  f.reader.pattern_header.mode = read::PatternHeader::Mode::Headed;
  ASSERT_TRUE(f.place(ascii85(rectangle_pdf(1, tindrel_doc::BlendMode::Normal, true)), placement()));
  auto b = f.placed()[0]->geometric_bounds();
  // The same bounds that gave 792 to 842 in a layer give 0 to 50 here, so the page transform's 792
  // isn't applied.
  EXPECT_NEAR(b->y0, 0, 1e-6);
  EXPECT_NEAR(b->y1, 50, 1e-6);
  // Pattern space runs down as the page does: the mark stays at the top.
  auto mark = std::get<kind::Group>(f.placed()[0]->kind).children.at(1)->geometric_bounds();
  ASSERT_TRUE(mark);
  EXPECT_NEAR(mark->y0, 0, 1e-6);
  EXPECT_NEAR(mark->y1, 10, 1e-6);
}

}  // namespace
