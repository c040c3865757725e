// Single steps of the import device checked on their own: a tiling cell's size, a stroke's entry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/pdf/import_device.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;

// The cell of a tiling pattern is as wide and high as its steps in the file's single precision, at
// least 0.001 of that precision; a negative step gives the cell of its size.
TEST(PdfImportSteps, ConvertPaintTilingCellFromSinglePrecisionSteps) {
  struct Case {
    double xstep, ystep;
    double width, height;
  };
  const Case cases[] = {
      {0, 20, double(0.001f), 20},
      {0.0005, -20, double(0.001f), 20},
      {0.1, 0.001, double(0.1f), double(0.001f)},
      {-30, 12.5, 30, 12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xstep);
    ImportDevice dev;
    dev.reset_page({0, 0, 200, 200});
    ASSERT_FALSE(dev.begin_tile({0, 0, 50, 50}, {2, 3, 12, 13}, c.xstep, c.ystep, {}));
    dev.end_tile();
    ASSERT_EQ(dev.pattern_swatches.size(), 1u);
    const auto& def = dev.pattern_swatches[0];
    EXPECT_EQ(def.tile_min, (tindrel_geom::Point{2, 3}));
    EXPECT_EQ(def.tile_max.x - 2, c.width);
    EXPECT_EQ(def.tile_max.y - 3, c.height);
  }
}

// The stroke entry keeps the miter limit as the file gives it, also below 1; a dash is kept only
// when its lengths are finite, none negative and one above zero.
TEST(PdfImportSteps, StrokeLayerFromTheFilesStroke) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double miter;
    std::vector<double> dash;
    bool dashed;
  };
  const Case cases[] = {
      {10, {6, 0}, true}, {0.5, {}, false}, {1, {0, 0}, false}, {4, {3, -1}, false}, {2.5, {3, inf}, false},
  };
  const tindrel_color::Paint paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 1), std::nullopt, 1.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.miter);
    pdfi::Stroke s;
    s.width = 6;
    s.miter = c.miter;
    s.dash = c.dash;
    s.dash_phase = 2;
    s.cap = 1;
    s.join = 2;
    const auto st = stroke_layer(paint, 0.5f, s);
    EXPECT_EQ(st.width, 6);
    EXPECT_EQ(st.miter_limit, c.miter);
    EXPECT_EQ(st.opacity, 0.5f);
    EXPECT_EQ(st.cap, tindrel_doc::LineCap::Round);
    EXPECT_EQ(st.join, tindrel_doc::LineJoin::Bevel);
    EXPECT_EQ(st.arrow_scale, (std::array<double, 2>{100, 100}));
    ASSERT_EQ(st.dash.has_value(), c.dashed);
    if (c.dashed) {
      EXPECT_EQ(st.dash->pattern, c.dash);
      EXPECT_EQ(st.dash->offset, 2);
    }
  }
}

}  // namespace
