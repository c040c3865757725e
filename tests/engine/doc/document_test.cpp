/*
 * Pins down the defaults of a new document and the values derived from one: tile periods, symbol
 * scales, inline art frames, free ids, image keys and page bounds. Several calls depend on state
 * that an earlier one leaves behind: max_id() also raises next_id, and render_runs() returns a
 * changed copy, or nothing when the text is already up to date. Image tests go from encoding to
 * colour detection to decoding, including data cut short or unknown.
 */
#include "engine/doc/document.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
namespace gp = tindrel_geom::path;

namespace {
tindrel_color::Color solid_color(const Paint& p) { return std::get<tindrel_color::SolidPaint>(p).color; }
}  // namespace

TEST(Document, NewDocumentDefaults) {
  const Document d = Document::make(595, 842);
  EXPECT_EQ(d.name, "Untitled-1");
  ASSERT_EQ(d.artboards.size(), 1u);
  EXPECT_EQ(d.artboards[0], (Artboard{"Artboard 1", 0, 0, 595, 842, 1, false, false}));
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0]->id, 1u);
  EXPECT_EQ(d.layers[0]->name, "Layer 1");
  EXPECT_TRUE(std::holds_alternative<node::kind::Layer>(d.layers[0]->kind));
  // The first layer takes id 1, so the next free one is 2.
  EXPECT_EQ(d.next_id, 2u);
  EXPECT_FALSE(d.cmyk);
  EXPECT_TRUE(d.keep_lab);
  EXPECT_EQ(d.type_settings.language, "English: USA");
  EXPECT_EQ(d.type_settings.double_quotes[0], U'\u201C');
  EXPECT_EQ(d.swatches->size(), 37u);
  EXPECT_EQ(d.swatch_groups->size(), 2u);
  EXPECT_EQ(d.packed_a, 65536u);
  EXPECT_EQ(d.raster_resolution, 72.0);

  struct Style {
    const char* name;
    bool has_fill;
    tindrel_color::Color fill, stroke;
    double width;
  };
  // Rows follow the order of the stored styles. Colours are compared exactly, which is why the
  // components are written as float quotients such as 27 / 255.0f and not as rounded decimals.
  const Style want[] = {
      {"Default Graphic Style", true, tindrel_color::Color::rgb(1, 1, 1), tindrel_color::Color::rgb(0, 0, 0), 1.0},
      {"Black Outline", false, {}, tindrel_color::Color::rgb(0, 0, 0), 1.0},
      {"Heavy Ink", true, tindrel_color::Color::rgb(27 / 255.0f, 20 / 255.0f, 100 / 255.0f),
       tindrel_color::Color::rgb(0, 0, 0), 4.0},
      {"Sunshine", true, tindrel_color::Color::rgb(251 / 255.0f, 176 / 255.0f, 59 / 255.0f),
       tindrel_color::Color::rgb(241 / 255.0f, 90 / 255.0f, 36 / 255.0f), 2.0},
  };
  ASSERT_EQ(d.graphic_styles->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const GraphicStyle& s = (*d.graphic_styles)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(s.name, want[i].name);
    // A style without a fill still has two layers, the first with no paint, so the stroke is found
    // at index 1 in all four.
    ASSERT_EQ(s.appearance.items.size(), 2u);
    const auto& fill = std::get<FillLayer>(s.appearance.items[0]).paint;
    if (want[i].has_fill) EXPECT_EQ(solid_color(fill), want[i].fill);
    else EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(fill));
    const auto& stroke = std::get<StrokeLayer>(s.appearance.items[1]);
    EXPECT_EQ(solid_color(stroke.paint), want[i].stroke);
    EXPECT_EQ(stroke.width, want[i].width);
  }
  EXPECT_TRUE(Document::make_with(10, 10, true).cmyk);
}

TEST(Document, TilePeriods) {
  struct Row {
    std::uint32_t kind;
    double offset;
    double w, h;
  };
  // Kind 1 repeats down once the row offsets add up to a whole tile: 0.5 takes 2 rows, 1/3 takes
  // 3. 0.123456 does not close within 24 rows, and 24 rows, 240, are expected. Kind 2 does the
  // same across: 0.25 takes 4 columns, 40. Kinds 3 and 4 span one and a half tiles in one
  // direction.
  const Row rows[] = {{0, 0.0, 10, 10},      {1, 0.5, 10, 20},  {1, 1.0 / 3.0, 10, 30}, {1, 0.123456, 10, 240},
                      {2, 0.25, 40, 10},     {3, 0.0, 15, 10},  {4, 0.0, 10, 15}};
  for (const auto& r : rows) {
    PatternDef p;
    p.tile_kind = r.kind;
    p.brick_offset = r.offset;
    p.tile_max = {10, 10};
    const auto [w, h] = p.tile_period();
    EXPECT_DOUBLE_EQ(w, r.w) << r.kind << " " << r.offset;
    EXPECT_DOUBLE_EQ(h, r.h) << r.kind << " " << r.offset;
  }
  PatternDef empty;  // a zero tile still repeats after 0.001
  EXPECT_EQ(empty.tile_period(), (std::pair<double, double>{0.001, 0.001}));
}

TEST(Document, SymbolSizes) {
  struct Row {
    const char* json;
    const char* name;
    Affine want;
  };
  const Affine id = Affine::identity();
  // The stored size is divided by a base of 20 by 20, so 40 by 10 gives a scale of 2 and 0.5. An
  // unknown name, a missing number, a zero or negative side, or a value that is no array falls
  // back to identity.
  const Row rows[] = {{R"({"a": [40, 10]})", "a", Affine::scale(2, 0.5)}, {R"({"a": [40, 10]})", "b", id},
                      {R"({"a": [40]})", "a", id},        {R"({"a": [0, 10]})", "a", id},
                      {R"({"a": [-40, 10]})", "a", id},   {R"({"a": "40"})", "a", id}};
  for (const auto& r : rows) {
    Document d = Document::make(10, 10);
    d.metadata.make_mut().set("symbolSizes", *tl::json::parse(r.json));
    EXPECT_EQ(d.symbol_size(r.name), r.want) << r.json << " " << r.name;
  }
}

TEST(Document, InlineArtFramesAndRenderRuns) {
  Document d = Document::make(10, 10);
  auto line = [](Point a, Point b) {
    return NodeRef::make(Node::path_with_appearance(0, gp::line_path(a, b), Appearance{}));
  };
  d.symbols.push_back({"flat", line({0, 0}, {10, 0})});
  d.symbols.push_back({"tall", line({0, 0}, {0, 10})});
  // Art without height has no frame, just like a missing symbol, while art without width still has
  // one.
  EXPECT_FALSE(d.inline_art_frame("flat"));
  EXPECT_FALSE(d.inline_art_frame("missing"));
  const auto tall = d.inline_art_frame("tall");
  ASSERT_TRUE(tall);
  EXPECT_EQ(*tall, (Rect{0, 0, 0, 10}));

  TextObject plain = text::new_point_text(0, 0, "abc", CharStyle{});
  EXPECT_FALSE(text::render_runs(d, plain));  // the caller's own object stands
  TextObject with_art = plain;
  with_art.runs[0].inline_art = InlineArt{"tall", 1.0, 0.0, std::nullopt};
  // A filled-in frame makes an existing layout box out of date, so the returned copy must have it
  // cleared.
  with_art.layout_rect = Rect{1, 1, 2, 2};
  const auto updated = text::render_runs(d, with_art);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->runs[0].inline_art->rect, tall);
  EXPECT_FALSE(updated->layout_rect);
  // A second pass finds the frame already right and returns nothing, so repeated calls settle.
  EXPECT_FALSE(text::render_runs(d, *updated));
}

TEST(Document, IdsAndImageKeys) {
  Document empty = Document::make(10, 10);
  empty.layers.clear();
  empty.next_id = 0;
  // This call has to come before the next check, since it is what lifts next_id from 0.
  EXPECT_EQ(empty.max_id(), 1u);
  EXPECT_GE(empty.next_id, 1u);
  Document d = Document::make(10, 10);
  d.id_groups.push_back({"g", {}, 40});
  // Despite its name, the result is one past the highest id in use: the id group reaches 40, so 41
  // comes back and is stored in next_id.
  EXPECT_EQ(d.max_id(), 41u);
  EXPECT_EQ(d.next_id, 41u);
  // The larger of the document's own 41 and the given number wins.
  EXPECT_EQ(raise_stored_max(d, 7), 41u);
  EXPECT_EQ(raise_stored_max(d, 100), 100u);

  EXPECT_EQ(image_key(EmbeddedImage::png({})), "imgcbf29ce484222325");
  EXPECT_EQ(image_key(EmbeddedImage::png({'a'})), "imgaf63dc4c8601ec8c");
  // The key depends on the bytes alone; the media type does not change it.
  EXPECT_EQ(image_key(EmbeddedImage::png({1, 2, 3})), image_key(EmbeddedImage::make("image/jpeg", {1, 2, 3})));
}

TEST(Document, EmbeddedImagesTiffAndCmyk) {
  // Two pixels of four bytes, in the order cyan, magenta, yellow, black: the first is full cyan,
  // the second full black.
  tl::image::Pixels cmyk{2, 1, tl::image::Layout::Cmyk8, {255, 0, 0, 0, 0, 0, 0, 255}};
  auto tiff = image::encode_tiff(cmyk);
  ASSERT_TRUE(tiff) << tiff.error().message();
  EXPECT_EQ(tiff->media_type, "image/tiff");
  // A TIFF starting with 'I' is in little-endian byte order.
  EXPECT_EQ((*tiff->data)[0], 'I');
  EXPECT_TRUE(image_is_cmyk(*tiff));
  auto px = tiff->decode();
  ASSERT_TRUE(px);
  // Decoding converts the colours: the first byte went in as 255 and comes out as 0.
  EXPECT_EQ(px->data[0], 0);    // full cyan: no red
  EXPECT_EQ(px->data[4], 0);    // full black
  tl::image::Pixels rgb{1, 1, tl::image::Layout::Rgb8, {1, 2, 3}};
  EXPECT_FALSE(image_is_cmyk(*image::encode_tiff(rgb)));
  // The data breaks off before any frame header, so there is no component count to read and the
  // answer is no.
  EXPECT_FALSE(image_is_cmyk(EmbeddedImage::png({0xFF, 0xD8, 0xFF})));
  // JPEG headers (start, frame, scan header, end) of one and of four components.
  auto jpeg_header = [](std::uint8_t components) {
    // The frame length counts its own two bytes, then precision, height, width and component
    // count, 8 in all, plus 3 per component: 20 for four, 11 for one. Height and width are both
    // 16.
    Bytes b{0xFF, 0xD8, 0xFF, 0xC0, 0x00, static_cast<std::uint8_t>(8 + 3 * components), 0x08, 0x00, 0x10, 0x00, 0x10,
            components};
    for (std::uint8_t c = 1; c <= components; ++c) b.insert(b.end(), {c, 0x11, 0x00});
    // The scan length is 6 plus 2 per component, so 14 for four. It again includes its own two
    // bytes but not the marker.
    b.insert(b.end(), {0xFF, 0xDA, 0x00, static_cast<std::uint8_t>(6 + 2 * components), components});
    for (std::uint8_t c = 1; c <= components; ++c) b.insert(b.end(), {c, 0x00});
    b.insert(b.end(), {0x00, 0x3F, 0x00, 0xFF, 0xD9});
    return b;
  };
  EXPECT_TRUE(image_is_cmyk(EmbeddedImage::make("image/jpeg", jpeg_header(4))));
  EXPECT_FALSE(image_is_cmyk(EmbeddedImage::make("image/jpeg", jpeg_header(1))));
  EXPECT_FALSE(image_is_cmyk(EmbeddedImage::png({})));
  // Data opening with FF D8 goes to the JPEG decoder even when no other reader would know it.
  auto jpeg = EmbeddedImage::png({0xFF, 0xD8, 0x00, 0x01}).decode();
  ASSERT_FALSE(jpeg);
  // Searching backwards from position 0 can match just at the start, so this tests the prefix and
  // leaves the decoder's own wording open.
  EXPECT_EQ(jpeg.error().message().rfind("malformed image: jpeg: ", 0), 0u) << jpeg.error().message();
  auto bad = EmbeddedImage::png({1, 2, 3}).decode();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unrecognised image format");
}

// Page bounds: a not-a-number edge of one layer gives way to the numbers of the others, so a
// layer drawn through a broken coordinate cannot leave the page without a box.
TEST(Document, PageBoundsPassOverANotANumberEdge) {
  Document d = Document::make(10, 10);
  // The default layer is removed so that the two layers below alone decide the box.
  d.layers.clear();
  const auto layer = [](std::uint64_t id, gp::PathData p) {
    Node l = Node::layer(id, "L", node::LayerColor{});
    // Adding 10 keeps the path ids, 11 and 12, apart from the layer ids 1 and 2.
    std::get<node::kind::Layer>(l.kind).children.push_back(
        NodeRef::make(Node::path_with_appearance(id + 10, std::move(p), Appearance{})));
    return NodeRef::make(std::move(l));
  };
  // The broken layer comes first, so a union that starts from its box must still let go of the bad
  // edges when the next layer arrives.
  d.layers.push_back(layer(1, gp::line_path({NAN, 0}, {NAN, 5})));
  d.layers.push_back(layer(2, gp::rect_path({1, 1}, {2, 2})));
  const auto b = d.visual_bounds();
  ASSERT_TRUE(b);
  // The x edges come from the second layer, 1..2, and the good y edges of the broken layer still
  // count, giving 0..5. A not-a-number never equals anything, so one left in the box would fail
  // here.
  EXPECT_EQ(*b, (Rect{1, 0, 2, 5}));
}
