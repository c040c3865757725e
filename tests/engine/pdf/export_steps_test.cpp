// The export's writers called one step at a time, on a context of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"
#include "engine/color/color.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export_context.hpp"

namespace {

namespace ex = tindrel_pdf::exporting;
using tindrel_color::Color;
using tindrel_doc::Document;

// One export's file and context over `doc`, as the driver makes them.
struct Steps {
  Document doc;
  ex::ExportSettings settings{};
  std::optional<ex::ExportDocument> out{};
  std::optional<ex::ExportContext> w{};
  explicit Steps(Document d) : doc(std::move(d)) {
    settings.creation_date = 1709629679;
    auto made = ex::new_export_document(doc, settings, "t", settings.creation_date);
    EXPECT_TRUE(made);
    out.emplace(std::move(*made));
    w.emplace(ex::new_context(*out, doc, settings));
  }
  bool noted(const std::string& text) const {
    return std::find(out->notes.begin(), out->notes.end(), text) != out->notes.end();
  }
  // The syntax of every object written so far, one after another.
  std::string objects() const {
    std::string all;
    for (const auto& o : out->file.objects())
      if (o)
        for (const auto& part : o->body.parts)
          if (const auto* t = std::get_if<std::string>(&part)) all += *t;
    return all;
  }
};

// A document with these swatches added to its own.
Document with_swatches(std::vector<tindrel_doc::Swatch> more) {
  Document doc = Document::make(100, 100);
  auto list = *doc.swatches;
  list.insert(list.end(), more.begin(), more.end());
  doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
  return doc;
}

tindrel_geom::CurvePath box(double x0, double y0, double x1, double y1) {
  return tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({x0, y0}, {x1, y1}));
}

tindrel_doc::Effect shadow(bool visible) {
  tindrel_doc::Effect e;
  e.id = "stylize.dropShadow";
  e.visible = visible;
  return e;
}

TEST(PdfExportSteps, PathAppearanceRasterNotes) {
  const std::string fills = "raster effects (shadows, glows, blur, feather) on fills are left out of the PDF";
  const std::string strokes = "raster effects (shadows, glows, blur, feather) on strokes are left out of the PDF";
  struct Case {
    const char* name;
    bool stroke;
    double width;
    bool visible_effect;
    const std::string* note;  // none: neither note
  };
  const Case cases[] = {
      {"fill_shadow", false, 0, true, &fills},
      {"fill_hidden_shadow", false, 0, false, nullptr},
      {"stroke_shadow", true, 2, true, &strokes},
      {"stroke_width_zero", true, 0, true, nullptr},
  };
  for (const auto& c : cases) {
    Steps s(Document::make(100, 100));
    tindrel_doc::Appearance a;
    const tindrel_color::Paint black = tindrel_color::SolidPaint{Color::rgb(0, 0, 0), {}, 1.0f};
    if (c.stroke) {
      tindrel_doc::StrokeLayer l;
      l.paint = black;
      l.width = c.width;
      l.effects = {shadow(c.visible_effect)};
      a.items.push_back(l);
    } else {
      tindrel_doc::FillLayer l;
      l.paint = black;
      l.effects = {shadow(c.visible_effect)};
      a.items.push_back(l);
    }
    std::string content;
    const auto data = tindrel_geom::path::rect_path({10, 10}, {50, 50});
    ex::write_path_appearance(*s.w, content, data, false, a, ex::Layers::All);
    ex::write_path_appearance(*s.w, content, data, false, a, ex::Layers::All);
    EXPECT_EQ(s.noted(fills), c.note == &fills) << c.name;
    EXPECT_EQ(s.noted(strokes), c.note == &strokes) << c.name;
    EXPECT_LE(std::count(s.out->notes.begin(), s.out->notes.end(), fills), 1) << c.name;  // once however often
    // A raster effect has its own note and no second one.
    EXPECT_FALSE(s.noted("appearance effects that weren't expanded are left out")) << c.name;
  }
}

// A plain stroke's dash and miter limit as the file states them.
TEST(PdfExportSteps, PlainStrokeDashAndMiter) {
  struct Case {
    const char* name;
    std::vector<double> dash;
    double miter;
    const char* written;  // the dash operator, or "" for none
  };
  const Case cases[] = {
      {"odd_dash_twice", {3, 2, 1}, 4, "[3 2 1 3 2 1 ] 0 d\n"},
      {"even_dash", {3, 2}, 4, "[3 2 ] 0 d\n"},
      {"zero_dash", {0, 0}, 4, ""},
      {"negative_dash", {-1, 2}, 4, ""},
      {"miter_below_one", {}, 0.5, ""},
  };
  for (const auto& c : cases) {
    Steps s(Document::make(100, 100));
    tindrel_doc::StrokeLayer l;
    l.paint = tindrel_color::SolidPaint{Color::rgb(0, 0, 0), {}, 1.0f};
    l.width = 2;
    l.miter_limit = c.miter;
    if (!c.dash.empty()) l.dash = tindrel_doc::Dash{c.dash, 0, false};
    tindrel_doc::Appearance a;
    a.items.push_back(l);
    std::string content;
    ex::write_path_appearance(*s.w, content, tindrel_geom::path::rect_path({10, 10}, {50, 50}), false, a, ex::Layers::All);
    if (*c.written) EXPECT_NE(content.find(c.written), std::string::npos) << c.name << "\n" << content;
    else EXPECT_EQ(content.find(" d\n"), std::string::npos) << c.name << "\n" << content;
    EXPECT_NE(content.find(c.miter < 1 ? "\n1 M\n" : "\n4 M\n"), std::string::npos) << c.name;
  }
}

TEST(PdfExportSteps, SpecialPaints) {
  auto gradient = [](tindrel_color::GradientKind kind) {
    tindrel_color::GradientPaint g;
    g.gradient.kind = kind;
    g.gradient.stops = {{.offset = 0.0f, .color = Color::rgb(1, 0, 0), .swatch = {}},
                        {.offset = 1.0f, .color = Color::rgb(0, 0, 1), .swatch = {}}};
    return tindrel_color::Paint(g);
  };
  struct Case {
    const char* name;
    tindrel_color::Paint paint;
    double width, height;
    bool handled;
    const char* image;  // the picture's size, when one is written
  };
  const Case cases[] = {
      // The 512 limit wins over 300 / 72.
      {"freeform_wide", gradient(tindrel_color::GradientKind::Freeform), 720, 360, true, "/Width 512/Height 256"},
      // ceil(0.5 × 300 / 72) = 3.
      {"freeform_small", gradient(tindrel_color::GradientKind::Freeform), 0.5, 0.5, true, "/Width 3/Height 3"},
      {"linear", gradient(tindrel_color::GradientKind::Linear), 720, 360, false, nullptr},
      {"solid", tindrel_color::SolidPaint{Color::rgb(1, 0, 0), {}, 1.0f}, 10, 10, false, nullptr},
      {"unknown_pattern", tindrel_color::PatternPaint{.name = "nowhere", .matrix = {}}, 10, 10, false, nullptr},
  };
  for (const auto& c : cases) {
    Document doc = Document::make(1000, 1000);
    doc.raster_resolution = 300;
    Steps s(std::move(doc));
    std::string content;
    EXPECT_EQ(ex::write_special_paint(*s.w, content, box(0, 0, c.width, c.height), false, c.paint, 0.5,
                                      tindrel_doc::BlendMode::Multiply),
              c.handled)
        << c.name;
    EXPECT_EQ(content.empty(), !c.image) << c.name;
    if (c.image) {
      EXPECT_NE(s.objects().find(c.image), std::string::npos) << c.name << "\n" << s.objects();
    }
    if (c.image) {
      EXPECT_NE(s.objects().find("/ca 0.5/BM/Multiply"), std::string::npos) << c.name;
    }
  }
}

TEST(PdfExportSteps, SolidWriterPaints) {
  struct Case {
    const char* name;
    tindrel_color::SolidPaint paint;
    const char* op;  // after the colour space's name, where there is one
  };
  const Case cases[] = {
      // The registration colour with the tint byte 128.
      {"registration", {Color::cmyk(1, 1, 1, 1), std::string("[Registration]"), 0.5f}, " cs 0.50196 scn\n"},
      // A swatch name that names no swatch: the process colour, as it is.
      {"unknown_swatch", {Color::rgb(1, 0, 0), std::string("Nowhere"), 0.5f}, "1 0 0 rg\n"},
      {"process", {Color::rgb(0.5f, 1.2f, -0.1f), {}, 1.0f}, "0.50196 1 0 rg\n"},
  };
  for (const auto& c : cases) {
    Steps s(Document::make(100, 100));
    const std::string op = ex::writer_paint(*s.w, c.paint, false);
    EXPECT_TRUE(op.ends_with(c.op)) << c.name << ": " << op;
  }
  Steps s(Document::make(100, 100));
  (void)ex::writer_paint(*s.w, {Color::cmyk(1, 1, 1, 1), std::string("[Registration]"), 1.0f}, true);
  EXPECT_NE(s.objects().find("[/Separation/All/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[1 1 1 1]/N 1>>]"),
            std::string::npos);
}

TEST(PdfExportSteps, WriterColors) {
  struct Case {
    const char* name;
    Color color;
    const char* op;
  };
  const Case cases[] = {
      {"grey_quarter", Color::gray(0.25f), "0.74902 g\n"},  // luminance 191
      {"grey_negative", Color::gray(-0.5f), "1 g\n"},
      {"rgb_clamped", Color::rgb(0.5f, 1.2f, -0.1f), "0.50196 1 0 rg\n"},
      {"cmyk", Color::cmyk(0.1f, 1.5f, -1, 0.5f), "0.10196 1 0 0.50196 k\n"},
  };
  Steps s(Document::make(100, 100));
  for (const auto& c : cases) EXPECT_EQ(ex::writer_color(*s.w, c.color, false), c.op) << c.name;
}

TEST(PdfExportSteps, SpotColors) {
  const tindrel_color::Paint lab = tindrel_color::SolidPaint{Color::lab(60, 40, 20), {}, 1.0f};
  Document doc = with_swatches({{"Lab Spot", lab, true, true},
                                {"Process", tindrel_color::SolidPaint{Color::rgb(1, 0, 0), {}, 1.0f}, true, false}});
  doc.keep_lab = true;
  Steps s(std::move(doc));
  const auto* first = ex::spot_color(*s.w, std::string("Lab Spot"));
  ASSERT_NE(first, nullptr);
  // The second use of the name is the same separation: one colour space for the name.
  EXPECT_EQ(ex::spot_color(*s.w, std::string("Lab Spot")), first);
  const std::string all = s.objects();
  const auto at = all.find("[/Separation/Lab#20Spot[/Lab");
  EXPECT_NE(at, std::string::npos) << all;
  EXPECT_EQ(all.find("/Separation/Lab#20Spot", at + 2), std::string::npos);
  // Not a spot, or no swatch of that name: none, so that the caller writes process colour.
  EXPECT_EQ(ex::spot_color(*s.w, std::string("Process")), nullptr);
  EXPECT_EQ(ex::spot_color(*s.w, std::string("Nowhere")), nullptr);
}

TEST(PdfExportSteps, SpotSwatchPaints) {
  const Document doc = with_swatches({
      {"Spot Gold", tindrel_color::SolidPaint{Color::cmyk(0, 0.2f, 0.8f, 0.1f), {}, 1.0f}, true, true},
      {"Own Red", tindrel_color::SolidPaint{Color::rgb(1, 0, 0), {}, 1.0f}, true, false},
      {"Spot Teal", tindrel_color::SolidPaint{Color::rgb(0, 0.5f, 0.5f), {}, 0.4f}, true, true},
  });
  // In the order of the names; a process swatch and an unknown name are skipped.
  const auto paints = ex::spot_swatch_paints(doc, {"Spot Teal", "Own Red", "Nowhere", "Spot Gold"});
  ASSERT_EQ(paints.size(), 2u);
  const auto& teal = std::get<tindrel_color::SolidPaint>(paints[0]);
  const auto& gold = std::get<tindrel_color::SolidPaint>(paints[1]);
  EXPECT_EQ(teal.swatch, std::optional<std::string>("Spot Teal"));
  EXPECT_EQ(teal.tint, 1.0f);
  EXPECT_EQ(teal.color, Color::rgb(0, 0.5f, 0.5f));
  EXPECT_EQ(gold.swatch, std::optional<std::string>("Spot Gold"));
  EXPECT_EQ(gold.color, Color::cmyk(0, 0.2f, 0.8f, 0.1f));
}

TEST(PdfExportSteps, RunGlyphs) {
  struct Case {
    const char* name;
    std::vector<ex::RunGlyph> glyphs;
    const char* ops;
  };
  const Case cases[] = {
      {"one", {{1, 1, "0001", 0, 0.5}}, "[<0001>] TJ\n"},
      // Each glyph where the one before ends: no numbers; a gap of 0.2 text units: -200.
      {"gap", {{1, 1, "0001", 0, 0.5}, {1, 2, "0002", 0.5, 0.5}, {1, 3, "0003", 1.2, 0.5}}, "[<00010002> -200 <0003>] TJ\n"},
      {"actual_text",
       {{1, 1, "0001", 0, 0.5}, {1, 2, "0002", 0.5, 0.5, std::string("-")}},
       "[<0001>] TJ\n/Span<</ActualText<2D>>>BDC\n[<0002>] TJ\nEMC\n"},
      {"empty", {}, ""},
  };
  ex::FontEmbedder embed;
  for (const auto& c : cases) EXPECT_EQ(ex::run_glyphs(embed, c.glyphs, 0), c.ops) << c.name;
}

TEST(PdfExportSteps, DrawGlyphRun) {
  Steps s(Document::make(100, 100));
  ex::GlyphRun run;
  std::string ops = "BT\n", font = "F1";
  // A closed run writes nothing.
  ex::draw_glyph_run(*s.w, run, ops, font, false);
  EXPECT_EQ(ops, "BT\n");
  run.open = true;
  run.font = "F1";
  run.glyphs = {{1, 1, "0001", 0, 0.5}};
  ex::draw_glyph_run(*s.w, run, ops, font, false);
  EXPECT_EQ(ops, "BT\n[<0001>] TJ\n");
  EXPECT_FALSE(run.open);
  EXPECT_TRUE(run.glyphs.empty());
  EXPECT_EQ(font, "F1");
}

TEST(PdfExportSteps, WriteImage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;  // 2 x 1 pixels
    const char* space;
    bool jpeg, alpha;
  };
  const Case cases[] = {
      // Any alpha below 255: never JPEG, whatever the settings; the alpha becomes a soft mask.
      {"alpha_not_jpeg", {200, 10, 10, 255, 10, 200, 10, 254}, "/DeviceRGB", false, true},
      {"opaque_jpeg", {200, 10, 10, 255, 10, 200, 10, 255}, "/DeviceRGB", true, false},
      // Neutral pixels: one grey sample a pixel.
      {"neutral", {40, 40, 40, 255, 90, 90, 90, 255}, "/DeviceGray", true, false},
  };
  ex::ImageSettings settings;
  settings.color.format = settings.gray.format = ex::ImageFormat::Jpeg;
  for (const auto& c : cases) {
    const tl::image::Pixels px{2, 1, tl::image::Layout::Rgba8, c.rgba};
    const auto png = tl::image::encode_png(px);
    ASSERT_TRUE(png) << c.name;
    const auto header = tl::image::read_header(*png);
    ASSERT_TRUE(header) << c.name;
    const auto out = ex::write_image(*png, *header, px, 2, 1, settings, false, nullptr);
    ASSERT_TRUE(out.image) << c.name;
    EXPECT_EQ(out.image->color_space, c.space) << c.name;
    EXPECT_EQ(out.image->jpeg, c.jpeg) << c.name;
    EXPECT_EQ(out.image->alpha.has_value(), c.alpha) << c.name;
  }
}

TEST(PdfExportSteps, WriteCmykImage) {
  // A CMYK JPEG with Jpeg or Automatic and nothing to change is embedded byte for byte.
  std::vector<std::uint8_t> inks(16 * 8 * 4);
  for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = std::uint8_t(i * 7);
  const tl::image::Pixels px{16, 8, tl::image::Layout::Cmyk8, inks};
  const auto jpeg = tl::image::encode_jpeg(px, 90);
  ASSERT_TRUE(jpeg);
  const auto header = tl::image::read_header(*jpeg);
  ASSERT_TRUE(header);
  for (const auto format : {ex::ImageFormat::Automatic, ex::ImageFormat::Jpeg, ex::ImageFormat::Zip}) {
    ex::ImageSettings settings;
    settings.color.format = format;
    const auto out = ex::write_cmyk_image(*jpeg, *header, px, 16, 8, settings, nullptr);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.image->color_space, "/DeviceCMYK");
    const bool kept = format != ex::ImageFormat::Zip;
    EXPECT_EQ(out.image->jpeg, kept) << int(format);
    EXPECT_EQ(out.image->data == *jpeg, kept) << int(format);
    if (!kept) {
      EXPECT_EQ(out.image->data, inks);
    }
  }
}

}  // namespace

// Gradient stops keep their list order: an offset that steps back is raised to the one before
// (0.5, 0.3, 1.2 are written 0.5, 0.5, 1), in process and in spot colours alike. Before the first
// stop and after the last their colours hold: the function spans the whole axis.
TEST(PdfExportSteps, WriterPaintGradientStopsInListOrder) {
  auto stop = [](float offset, Color c, std::optional<std::string> swatch = {}) {
    tindrel_color::GradientStop st;
    st.offset = offset, st.color = c, st.swatch = std::move(swatch);
    return st;
  };
  auto piece = [](const char* from, const char* to) {
    return std::string("<</FunctionType 2/Domain[0 1]/C0[") + from + "]/C1[" + to + "]/N 1>>";
  };
  struct Case {
    const char* name;
    std::vector<tindrel_color::GradientStop> stops;
    std::string function;
  };
  const Case cases[] = {
      {"process",
       {stop(0.5f, Color::rgb(1, 0, 0)), stop(0.3f, Color::rgb(0, 1, 0)), stop(1.2f, Color::rgb(0, 0, 1))},
       "/Functions[" + piece("1 0 0", "1 0 0") + piece("1 0 0", "0 1 0") + piece("0 1 0", "0 0 1") +
           "]/Bounds[0.5 0.5]"},
      // The spot at full tint first, then white: tints 1 then 0.
      {"spot",
       {stop(0.8f, Color::cmyk(0, 0.5f, 1, 0), "Spot Orange"), stop(0.2f, Color::rgb(1, 1, 1))},
       "/Functions[" + piece("1", "1") + piece("1", "0") + piece("0", "0") + "]/Bounds[0.8 0.8]"},
      // From a quarter to three quarters of the axis: red before, blue after.
      {"inset",
       {stop(0.25f, Color::rgb(1, 0, 0)), stop(0.75f, Color::rgb(0, 0, 1))},
       "/Functions[" + piece("1 0 0", "1 0 0") + piece("1 0 0", "0 0 1") + piece("0 0 1", "0 0 1") +
           "]/Bounds[0.25 0.75]"},
      {"spot_inset",
       {stop(0.25f, Color::rgb(1, 1, 1)), stop(0.75f, Color::cmyk(0, 0.5f, 1, 0), "Spot Orange")},
       "/Functions[" + piece("0", "0") + piece("0", "1") + piece("1", "1") + "]/Bounds[0.25 0.75]"},
      // Stops at both ends: nothing added.
      {"whole",
       {stop(0, Color::rgb(1, 0, 0)), stop(1, Color::rgb(0, 0, 1))},
       "/Functions[" + piece("1 0 0", "0 0 1") + "]/Bounds[]"},
  };
  for (const auto& c : cases) {
    Steps s(
        with_swatches({{"Spot Orange", tindrel_color::SolidPaint{Color::cmyk(0, 0.5f, 1, 0), {}, 1.0f}, true, true}}));
    tindrel_color::GradientPaint g;
    g.gradient.stops = c.stops;
    g.geom = tindrel_color::GradientGeom{{0, 0}, {100, 0}, 1.0, std::nullopt};
    std::string content;
    ex::write_fill(*s.w, content, box(0, 0, 100, 10), false, g, 1, tindrel_doc::BlendMode::Normal);
    EXPECT_NE(s.objects().find(c.function), std::string::npos) << c.name << "\n" << s.objects();
  }
}

// A pattern the document lacks is filled in RGB 128, 128, 128 with the note; one it defines with
// nothing in its tiles paints nothing and isn't reported missing.
TEST(PdfExportSteps, WriterPaintPatternFallback) {
  Document doc = Document::make(100, 100);
  tindrel_doc::PatternDef empty;
  empty.name = "Empty";
  empty.tile_min = {0, 0};
  empty.tile_max = {10, 10};
  doc.patterns.push_back(empty);
  const std::string note = "missing patterns are exported as mid-grey";
  struct Case {
    const char* name;
    bool noted;
    const char* color;  // none: nothing drawn
  };
  const Case cases[] = {
      {"Nowhere", true, "0.50196 0.50196 0.50196 rg\n"},
      {"Empty", false, nullptr},
  };
  for (const auto& c : cases) {
    Steps s(doc);
    std::string content;
    ex::write_fill(*s.w, content, box(0, 0, 10, 10), false, tindrel_color::PatternPaint{.name = c.name, .matrix = {}},
                   1, tindrel_doc::BlendMode::Normal);
    EXPECT_EQ(s.noted(note), c.noted) << c.name;
    if (c.color)
      EXPECT_NE(content.find(c.color), std::string::npos) << c.name << "\n" << content;
    else
      EXPECT_EQ(content.find("f\n"), std::string::npos) << c.name << "\n" << content;
  }
}

// Art is culled against the page's area, the bleed box, with one unit to spare, also where
// printer marks make the page larger: 0.5 units past the artboard is written, 3 units is not.
TEST(PdfExportSteps, WriteNodeCullsToTheArea) {
  Document doc = Document::make(200, 200);
  auto rect = [](std::uint64_t id, double x0, tindrel_color::Color c) {
    return tindrel_doc::Node::path_with_appearance(
        id, tindrel_geom::path::rect_path({x0, 10}, {x0 + 12, 100}),
        tindrel_doc::appearance::fill_and_stroke(tindrel_color::SolidPaint{c, {}, 1.0f}, tindrel_color::NoPaint{}, 0));
  };
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000, rect(50, 203, Color::rgb(0.2f, 0.4f, 0.6f))));
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000, rect(51, 200.5, Color::rgb(0.6f, 0.4f, 0.2f))));
  ex::ExportSettings s;
  s.creation_date = 1709629679;
  s.compress = false;
  s.marks.trim_marks = true;
  const auto r = ex::export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  const std::string text(r->bytes.begin(), r->bytes.end());
  EXPECT_EQ(text.find("0.2 0.4 0.6 rg"), std::string::npos);
  EXPECT_NE(text.find("0.6 0.4 0.2 rg"), std::string::npos);
}

// PDF/X-1a's output profile: the output intent's CMYK profile by its own name, else the
// document's CMYK profile (an RGB or unknown intent names none).
TEST(PdfExportSteps, Pdfx1aOutputProfile) {
  tindrel_color::cms::ColorSettings colors;
  colors.cmyk = "Document CMYK";
  ex::ExportSettings s;
  s.standard = 2;
  for (const auto& [intent, profile] : std::initializer_list<std::pair<std::string, std::string>>{
           {" " + std::string(tindrel_color::cms::kGenericCmykName) + " ", tindrel_color::cms::kGenericCmykName},
           {tindrel_color::cms::kSrgbName, "Document CMYK"},
           {"Nowhere", "Document CMYK"},
           {"", "Document CMYK"}}) {
    s.output.output_intent = intent;
    EXPECT_EQ(ex::pdfx1a_output_profile(s, colors), profile) << intent;
  }
}

// A freeform gradient's picture goes in as raw samples, never as JPEG, whatever the picture
// settings ask for.
TEST(PdfExportSteps, WriteSpecialPaintFreeformSamples) {
  for (const auto format : {ex::ImageFormat::Jpeg, ex::ImageFormat::Automatic, ex::ImageFormat::Zip}) {
    Steps s(Document::make(100, 100));
    s.settings.compression.color.format = s.settings.compression.gray.format = format;
    tindrel_color::GradientPaint g;
    g.gradient.kind = tindrel_color::GradientKind::Freeform;
    g.gradient.stops = {{.offset = 0.0f, .color = Color::rgb(1, 0, 0), .swatch = {}},
                        {.offset = 1.0f, .color = Color::rgb(0, 0, 1), .swatch = {}}};
    std::string content;
    ASSERT_TRUE(ex::write_special_paint(*s.w, content, box(0, 0, 50, 50), false, g, 1, tindrel_doc::BlendMode::Normal));
    std::vector<std::string> filters;
    for (const auto& o : s.out->file.objects())
      if (o && o->stream) filters.push_back(o->filter);
    ASSERT_FALSE(filters.empty()) << int(format);
    for (const auto& f : filters) EXPECT_EQ(f, "/FlateDecode") << int(format);
  }
}
