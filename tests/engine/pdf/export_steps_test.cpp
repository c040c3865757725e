// The export's writers called one step at a time, on a context of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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
};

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
  }
}

}  // namespace
