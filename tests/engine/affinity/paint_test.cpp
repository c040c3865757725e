// Fills, strokes and colours read from object graphs built here, with the warnings they record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/affinity/paint.hpp"
#include "engine/color/profiles.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using V = af::StreamValue;
using af::fourcc;
using namespace af_test;

namespace {

// Returns the object's index in the graph, which `ref` turns into a link, so a child has to be
// added before the parent that points at it.
std::size_t rgba(G& t, double r, double g, double b, double a) { return t.add("RGBA", {F("_col", fv({r, g, b, a}))}); }
std::size_t solid(G& t, std::size_t colour) { return t.add("FilS", {F("Colr", ref(colour))}); }

// `std::get` throws on a paint that isn't solid, so a gradient or blank paint fails the calling
// test instead of comparing wrong components.
af::PaintColour colour_of(const af::FillPaint& p) { return std::get<af::FillPaint::Solid>(p.v).colour; }

}  // namespace

// The first member of a `PaintColour` is its model: 0 for RGB, 1 for CMYK, 2 for grey, 3 for Lab.
// HSL has no model of its own and comes out as RGB. Alpha is the last component in each of them.
TEST(AffinityPaint, Colours) {
  G t;
  // Alpha 2 is clamped to 1.
  EXPECT_EQ(af::read_colour(t.ctx, rgba(t, 1, 0, 0, 2)), (af::PaintColour{0, {1, 0, 0, 1}}));
  // Hue is a fraction of a full turn: 0.5 is 180°, which at full saturation and half lightness is
  // cyan (0, 1, 1).
  auto hsl = af::read_colour(t.ctx, t.add("HSLA", {F("_col", fv({0.5, 1, 0.5, 1}))}));
  EXPECT_EQ(hsl, (af::PaintColour{0, {0, 1, 1, 1}}));
  // Hue wraps round, so a quarter turn backwards equals three quarters forwards.
  EXPECT_EQ(af::hsl_to_rgb(-0.25, 1, 0.5), af::hsl_to_rgb(0.75, 1, 0.5));
  // Lab is stored as four 16-bit words, not floats. 0xFFFF is the top of the range (lightness 100,
  // alpha 1); 0x8080 is 32896, and 32896 / 65535 = 128 / 255, the neutral point where a and b are
  // 0.
  auto lab = af::read_colour(t.ctx, t.add("LABA", {F("_col", bytes({0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF}))}));
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->model, 3u);
  EXPECT_EQ(lab->components[0], 100);
  EXPECT_NEAR(lab->components[1], 0, 0.01);
  EXPECT_NEAR(lab->components[2], 0, 0.01);
  EXPECT_EQ(lab->components[3], 1);
  // The same class with float components is refused, even though the four values would make a
  // plausible Lab colour.
  EXPECT_FALSE(af::read_colour(t.ctx, t.add("LABA", {F("_col", fv({50, 0, 0, 1}))})));
  EXPECT_EQ(af::read_colour(t.ctx, t.add("CMYK", {F("_col", fv({0.1, 0.2, 0.3, 0.4, -1}))})),
            (af::PaintColour{1, {0.1, 0.2, 0.3, 0.4, 0}}));
  EXPECT_EQ(af::read_colour(t.ctx, t.add("GRAY", {F("_col", fv({0.5, 1}))})), (af::PaintColour{2, {0.5, 1}}));
  // This class needs no `_col` field: it stands for full ink in all four channels at full alpha.
  EXPECT_EQ(af::read_colour(t.ctx, t.add("RegC")), (af::PaintColour{1, {1, 1, 1, 1, 1}}));
  // CMYK takes five values; without the fifth, alpha, the colour is refused rather than completed.
  EXPECT_FALSE(af::read_colour(t.ctx, t.add("CMYK", {F("_col", fv({0.1, 0.2, 0.3, 0.4}))})));
  // Known classes with unusable components fail silently up to here; it is the unknown class below
  // that leaves a note.
  EXPECT_TRUE(t.warnings().empty());
  EXPECT_FALSE(af::read_colour(t.ctx, t.add("XYZ ")));
  EXPECT_FALSE(af::read_colour(t.ctx, 999));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"colours in an unknown model"});
}

TEST(AffinityPaint, SpotColours) {
  G t;
  auto cmyk = t.add("CMYK", {F("_col", fv({0, 1, 0, 0, 1}))});
  auto spot = t.add("Pant", {F("base", ref(cmyk))});
  EXPECT_EQ(af::read_colour(t.ctx, spot), (af::PaintColour{1, {0, 1, 0, 0, 1}}));
  // The note is recorded although this spot colour had only a CMYK base to offer, and the result
  // stays CMYK.
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"spot colours (imported as their RGB equivalent)"});
  // The RGB equivalent comes first; a spot colour that refers to itself gives nothing.
  auto both = t.add("Pant", {F("srgb", ref(rgba(t, 0, 0, 1, 1))), F("base", ref(cmyk))});
  EXPECT_EQ(af::read_colour(t.ctx, both)->model, 0u);
  // Added empty first, because the object's index must exist before a field can refer to it.
  auto loop = t.add("Pant");
  t.set(loop, "srgb", ref(loop));
  // Has to return at all: following `srgb` without a guard would recurse forever.
  EXPECT_FALSE(af::read_colour(t.ctx, loop));
}

// A document whose root names its own RGB profile (`RGBP`, an ICC blob): its RGB and HSL colours
// are in that space and come out in sRGB, clipped as the document's preview clips them.
TEST(AffinityPaint, ColoursInTheDocumentsRgbProfile) {
  namespace cms = tindrel_color::cms;
  // The lookups can fail, so all three are asserted before the table below dereferences them.
  const auto p3 = cms::output_intent_profile("Display P3");
  const auto srgb = cms::output_intent_profile(cms::kSrgbName);
  const auto cmyk = cms::output_intent_profile(cms::kGenericCmykName);
  ASSERT_TRUE(p3 && srgb && cmyk);
  struct Row {
    const char* what;
    // `nullopt` leaves the field out altogether, while an empty vector writes a profile with no
    // bytes; both have a row.
    std::optional<std::vector<std::uint8_t>> icc;  // none: no RGBP
    std::array<double, 3> want;                    // of the P3 green (38, 194, 19) / 255
  };
  const std::array<double, 3> as_given{38 / 255.0, 194 / 255.0, 19 / 255.0};
  // Only Display P3 changes the colour. A profile that isn't RGB or can't be parsed counts as
  // none, so its components pass through as given.
  const Row rows[] = {
      {"no profile", std::nullopt, as_given},
      {"Display P3", **p3, {0, 197 / 255.0, 0}},  // the preview's (0, 197, 0): red and blue clip
      {"sRGB", **srgb, as_given},
      {"a CMYK profile", **cmyk, as_given},
      {"not a profile", std::vector<std::uint8_t>(300, 0x41), as_given},
      {"empty", std::vector<std::uint8_t>{}, as_given},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    G t;
    // Object 0 is the root. The field must be set before `read_document_profile` runs, and that
    // call must come before any colour is read, since the profile is kept in the context.
    if (r.icc) t.set(0, "RGBP", ref(t.add("ICCP", {F("Data", V{V::LongBytes{*r.icc}})})));
    af::read_document_profile(t.ctx);
    const auto rgb = af::read_colour(t.ctx, rgba(t, as_given[0], as_given[1], as_given[2], 0.5));
    // The same green as HSL (hue 113.6°, saturation 0.82, lightness 0.417).
    const auto hsl = af::read_colour(t.ctx, t.add("HSLA", {F("_col", fv({0.31574, 0.82030, 0.41743, 1}))}));
    ASSERT_TRUE(rgb && hsl);
    EXPECT_EQ(rgb->model, 0u);
    for (int c = 0; c < 3; ++c) {
      // The wanted values are whole 8-bit levels, so the tolerance is half a level plus a little
      // for rounding.
      EXPECT_NEAR(rgb->components[c], r.want[c], 0.6 / 255) << "channel " << c;
      EXPECT_NEAR(hsl->components[c], r.want[c], 0.6 / 255) << "channel " << c;
    }
    // Alpha takes no part in the profile conversion.
    EXPECT_EQ(rgb->components[3], 0.5);
    // A spot colour's sRGB equivalent is sRGB already; CMYK is left to the CMYK side.
    auto spot = t.add("Pant", {F("srgb", ref(rgba(t, as_given[0], as_given[1], as_given[2], 1)))});
    // Compared exactly, not within a tolerance: under the P3 profile a second conversion would
    // turn 38 / 255 red into 0.
    EXPECT_EQ(af::read_colour(t.ctx, spot), (af::PaintColour{0, {as_given[0], as_given[1], as_given[2], 1}}));
    EXPECT_EQ(af::read_colour(t.ctx, t.add("CMYK", {F("_col", fv({0.1, 0.2, 0.3, 0.4, 1}))})),
              (af::PaintColour{1, {0.1, 0.2, 0.3, 0.4, 1}}));
    // The colour engine is given components in its range.
    if (t.ctx.rgb_profile) {
      // With a profile, -0.5 and 1.5 must be clipped to 0 and 1 before the conversion, so both
      // calls hand over the same input.
      EXPECT_EQ(af::read_colour(t.ctx, rgba(t, -0.5, as_given[1], 1.5, 1)),
                af::read_colour(t.ctx, rgba(t, 0, as_given[1], 1, 1)));
    }
  }
}

TEST(AffinityPaint, FillsAndGradients) {
  G t;
  auto red = solid(t, rgba(t, 1, 0, 0, 1));
  auto blue = solid(t, rgba(t, 0, 0, 1, 1));
  // Index 7 is past the three fills, so the first one, red, is used.
  auto obj = t.add("Shap", {F("BFFl", arr({ref(red), ref(blue), ref(blue)})), F("BFCr", V{V::Int{7}})});
  auto look = af::read_appearance(t.ctx, obj, {});
  ASSERT_EQ(look.fills.size(), 1u);
  EXPECT_EQ(colour_of(look.fills[0]).components, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"several fills or strokes on one object (only the active one is imported)"});
  // The active index may be signed or unsigned; here 1 picks blue, seen as component 2 being 1.
  auto active = t.add("Shap", {F("BFFl", arr({ref(red), ref(blue)})), F("BFCr", V{V::UInt{1}})});
  EXPECT_EQ(colour_of(af::read_object_fill(t.ctx, active, {})[0]).components[2], 1);
  // An empty fill list counts as no list, and the single fill in `BFil` takes over.
  auto fallback = t.add("Shap", {F("BFFl", arr({})), F("BFil", ref(blue))});
  EXPECT_EQ(colour_of(af::read_object_fill(t.ctx, fallback, {})[0]).components[2], 1);
  EXPECT_TRUE(af::read_object_fill(t.ctx, t.add("Shap", {F("BFil", ref(t.add("FilN")))}), {}).empty());

  // Gradients: stops are as many as the shorter list, positions clamped, midpoints defaulted.
  auto grad = t.add("Grad", {F("Cols", arr({ref(rgba(t, 1, 0, 0, 1)), ref(rgba(t, 0, 1, 0, 1)), ref(rgba(t, 0, 0, 1, 1))})),
                             F("Posn", arr({fv({1.5}), V{V::Int{3}}, bytes({0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E})}))});
  // Kind 4 isn't known: it becomes 0, linear, with a note.
  auto g = t.add("FilG", {F("Type", V{V::Enum{4, 0}}), F("Grad", ref(grad))});
  auto desc = t.add("FDsc", {F("FDeX", fv({2, 0, 10, 0, 2, 20})), F("FDeF", ref(g))});
  auto paint = af::read_fill_paint(t.ctx, desc, af::Affine{1, 0, 0, 1, 5, 0});
  ASSERT_TRUE(paint);
  const auto& gr = std::get<af::FillPaint::Gradient>(paint->v);
  EXPECT_EQ(gr.kind, 0);
  // The integer in `Posn` is no position and gives no stop, which leaves two positions for three
  // colours.
  ASSERT_EQ(gr.stops.size(), 2u);
  EXPECT_EQ(gr.stops[0].position, 1.0);
  EXPECT_EQ(gr.stops[0].midpoint, 0.5);
  // The byte form holds two little-endian floats: 00 00 00 3F is 0.5, the position, and 00 00 80
  // 3E is 0.25, the midpoint.
  EXPECT_EQ(gr.stops[1].position, 0.5);
  EXPECT_EQ(gr.stops[1].midpoint, 0.25);
  // `FDeX` is stored row by row, so its third and sixth values are the translation (10, 20). The
  // outer transform applies after it: 10 + 5 = 15. In the other order x would be 2 * 5 + 10 = 20.
  EXPECT_EQ(gr.transform, (af::Affine{2, 0, 0, 2, 15, 20}));
  EXPECT_TRUE(std::ranges::count(t.warnings(), "gradients of an unknown kind (imported as linear)"));

  // Builds a new fill each time around the shared gradient, with or without a `Type` field.
  auto kind_of = [&](std::optional<V> type) {
    auto f = t.add("FilG", {F("Grad", ref(grad))});
    if (type) t.g.objects[f].fields.insert(t.g.objects[f].fields.begin(), F("Type", *type));
    return std::get<af::FillPaint::Gradient>(af::read_fill_paint(t.ctx, f, {})->v).kind;
  };
  EXPECT_EQ(kind_of(std::nullopt), 0);
  EXPECT_EQ(kind_of(V{V::Enum{2, 0}}), 1);
  EXPECT_EQ(kind_of(V{V::Enum{3, 0}}), 2);
  // An integer 3 isn't an enum, so it is ignored and the kind stays linear, unlike the enum 3
  // above.
  EXPECT_EQ(kind_of(V{V::Int{3}}), 0);

  // 2000 stops are cut to 1024; an unreadable stop colour drops the whole paint.
  std::vector<V> cols, pos;
  auto c = rgba(t, 0, 0, 0, 1);
  for (int i = 0; i < 2000; ++i) {
    cols.push_back(ref(c));
    pos.push_back(fv({i / 2000.0}));
  }
  auto big = t.add("FilG", {F("Grad", ref(t.add("Grad", {F("Cols", arr(cols)), F("Posn", arr(pos))})))});
  EXPECT_EQ(std::get<af::FillPaint::Gradient>(af::read_fill_paint(t.ctx, big, {})->v).stops.size(), 1024u);
  auto bad = t.add("FilG", {F("Grad", ref(t.add("Grad", {F("Cols", arr({ref(t.add("GRAY"))})), F("Posn", arr({fv({0})}))})))});
  EXPECT_FALSE(af::read_fill_paint(t.ctx, bad, {}));
  auto empty = t.add("FilG", {F("Grad", ref(t.add("Grad")))});
  // A gradient without stops is a blank paint, not a failed read: the optional holds a value. The
  // cases below, which lack their gradient, inner fill or colour, return nothing.
  EXPECT_TRUE(af::read_fill_paint(t.ctx, empty, {})->blank());
  EXPECT_FALSE(af::read_fill_paint(t.ctx, t.add("FilG"), {}));
  EXPECT_FALSE(af::read_fill_paint(t.ctx, t.add("FDsc"), {}));
  EXPECT_FALSE(af::read_fill_paint(t.ctx, t.add("FilS"), {}));

  // A fresh graph, so the notes from the gradients above don't mix with the two expected here.
  G w;
  EXPECT_TRUE(af::read_fill_paint(w.ctx, w.add("FilB"), {})->blank());
  EXPECT_TRUE(af::read_fill_paint(w.ctx, w.add("FilQ"), {})->blank());
  EXPECT_EQ(w.warnings(), (std::vector<std::string>{"bitmap and pattern fills (left empty)",
                                                    "fills of an unknown kind (left empty)"}));
}

namespace {

// Lays out a line's `Data` field: the miter limit as eight bytes, then the cap, join and kind
// bytes from `tail`, which may be cut short.
std::vector<std::uint8_t> data_blob(double miter, std::vector<std::uint8_t> tail) {
  std::vector<std::uint8_t> b(8);
  std::uint64_t u = std::bit_cast<std::uint64_t>(miter);
  // Shifting writes the low byte first on any host, so the blob is little-endian whatever the
  // machine.
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(u >> (8 * i));
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// An object stroked with a red solid fill through a line style of class LDsc.
struct Stroked {
  G t;
  std::size_t line, style, obj;
  // Built from the inside out, since each object refers to the index of the one before: line,
  // style, then shape.
  explicit Stroked(std::vector<af::StreamField> line_fields, std::vector<af::StreamField> style_fields = {}) {
    line = t.add("LDes", std::move(line_fields));
    style_fields.push_back(F("LDeL", ref(line)));
    style = t.add("LDsc", std::move(style_fields));
    obj = t.add("Shap", {F("PFil", ref(solid(t, rgba(t, 1, 0, 0, 1)))), F("LSty", ref(style))});
  }
  // Reads the graph afresh on each call, so a test may change the context in between.
  std::vector<af::StrokeStyle> strokes(af::Affine a = {}) { return af::read_appearance(t.ctx, obj, a).strokes; }
};

}  // namespace

TEST(AffinityPaint, Strokes) {
  {
    Stroked s({F("Wght", flt(2))});
    auto st = s.strokes({3, 0, 0, 3, 0, 0});
    ASSERT_EQ(st.size(), 1u);
    // The transform's scale applies to the width: 2 * 3 = 6. The values below are the defaults of
    // a line without a `Data` field.
    EXPECT_EQ(st[0].width, 6);
    EXPECT_EQ(st[0].miter_limit, 4);
    EXPECT_EQ(st[0].cap, 1);
    EXPECT_EQ(st[0].join, 1);
    EXPECT_EQ(st[0].alignment, 0);
    EXPECT_FALSE(st[0].dash);
    EXPECT_FALSE(st[0].behind_fill);
    EXPECT_TRUE(s.t.warnings().empty());
  }
  {
    Stroked s({F("Wght", flt(2))}, {F("LDSc", V{V::Bool{false}}), F("LDSa", V{V::Int{2}})});
    auto st = s.strokes({3, 0, 0, 3, 0, 0});
    // With `LDSc` false the object's own scale of 3 is left out and the width stays 2.
    EXPECT_EQ(st[0].width, 2);
    EXPECT_EQ(st[0].alignment, 2);
    // In an embedded document placed at scale 5 such a stroke scales with the whole drawing.
    s.t.ctx.embed_scale = 5;
    // Only the embedding scale counts: 2 * 5 = 10, not 30.
    EXPECT_EQ(s.strokes({3, 0, 0, 3, 0, 0})[0].width, 10);
  }
  // Zero, negative, huge and NaN widths each drop the stroke instead of being clamped.
  for (double w : {0.0, -1.0, 1e7, double(NAN)}) EXPECT_TRUE(Stroked({F("Wght", flt(w))}).strokes().empty()) << w;
  // A line of kind none (the third cap and join byte 0) is not drawn; solid (1) is.
  EXPECT_TRUE(Stroked({F("Wght", flt(1)), F("Data", V{V::Bytes{data_blob(1.5, {2, 2, 0, 0})}})}).strokes().empty());
  EXPECT_EQ(Stroked({F("Wght", flt(1)), F("Data", V{V::Bytes{data_blob(1.5, {2, 2, 1, 0})}})}).strokes().size(), 1u);
  EXPECT_TRUE(Stroked({}).strokes().empty());

  struct DataCase {
    std::vector<std::uint8_t> blob;
    double miter;
    int cap, join;
  };
  // A miter limit of 0.5 or infinity falls back to 4, as does a blob too short to hold the number.
  // The join byte doesn't stand alone: 0 gives join 0 after cap byte 0, but join 1 after cap byte
  // 1. Kind bytes 3 and 4 still draw.
  std::vector<DataCase> data = {
      {data_blob(0.5, {}), 4, 1, 1},         {data_blob(10, {}), 10, 1, 1},
      {data_blob(2, {0, 0}), 2, 0, 0},       {data_blob(2, {0, 5}), 2, 0, 1},
      {data_blob(2, {2, 2}), 2, 1, 1},       {data_blob(2, {2, 2, 3}), 2, 1, 1},
      {data_blob(2, {2, 2, 4}), 2, 1, 1},    {data_blob(2, {1, 0}), 2, 1, 1},
      {data_blob(2, {2, 2, 1, 0}), 2, 1, 1},  // the solid round-capped lines of two real files
      {data_blob(INFINITY, {2}), 4, 1, 1},   {{1, 2, 3}, 4, 1, 1},
  };
  for (auto& c : data) {
    auto st = Stroked({F("Wght", flt(1)), F("Data", V{V::LongBytes{c.blob}})}).strokes();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].miter_limit, c.miter) << c.blob.size();
    EXPECT_EQ(st[0].cap, c.cap) << c.blob.size();
    EXPECT_EQ(st[0].join, c.join) << c.blob.size();
  }

  struct DashCase {
    std::vector<V> pattern;
    std::optional<std::vector<double>> dash;
  };
  // Lengths are multiples of the line width, here 2: 5 becomes 10, and 3 and 1 become 6 and 2.
  // Trailing zeros are dropped, the integer 9 is skipped, and a negative length or a pattern of
  // zeros makes the line solid.
  std::vector<DashCase> dashes = {
      {{flt(5), flt(0), flt(0)}, std::vector<double>{10}},
      {{flt(0), flt(0)}, std::nullopt},
      {{flt(3), flt(-1)}, std::nullopt},
      {{flt(3), V{V::Int{9}}, flt(1)}, std::vector<double>{6, 2}},
      {{flt(0), flt(0), flt(0)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (auto& c : dashes) {
    auto st = Stroked({F("Wght", flt(2)), F("Patn", arr(c.pattern)), F("Phse", flt(1.5))}).strokes();
    EXPECT_EQ(st[0].dash, c.dash);
    if (st[0].dash) {
      // The phase scales with the width too: 1.5 * 2 = 3.
      EXPECT_EQ(st[0].phase, 3);
    }
  }

  // A line style of class LDsc without its line description: no stroke, no warning.
  G t;
  auto obj = t.add("Shap", {F("PFil", ref(solid(t, rgba(t, 1, 0, 0, 1)))), F("LSty", ref(t.add("LDsc")))});
  EXPECT_TRUE(af::read_appearance(t.ctx, obj, {}).strokes.empty());
  EXPECT_TRUE(t.warnings().empty());
}

TEST(AffinityPaint, StrokeListsAndWarnings) {
  G t;
  auto red = solid(t, rgba(t, 1, 0, 0, 1));
  auto thin = t.add("LDes", {F("Wght", flt(1))});
  auto thick = t.add("LDes", {F("Wght", flt(4)), F("Brus", ref(red))});
  // Fills and lines are paired by position and `LICr` picks the pair, here the second, with the
  // thick line. Its brush, `FOpc`, `Trns` and the second list entry each cause one of the four
  // notes below.
  auto obj = t.add("Shap", {F("LIFl", arr({ref(red), ref(red)})), F("LILn", arr({ref(thin), ref(thick)})),
                            F("LICr", V{V::Int{1}}), F("FOpc", flt(0.5)), F("Trns", ref(red)),
                            F("DrwO", arr({V{V::Enum{1, 0}}})),
                            // Ignored: an LIFl field is present.
                            F("LSty", ref(thin))});
  auto look = af::read_appearance(t.ctx, obj, {});
  ASSERT_EQ(look.strokes.size(), 1u);
  // Width 1 here would mean that the first pair or the `LSty` field had been used.
  EXPECT_EQ(look.strokes[0].width, 4);
  EXPECT_TRUE(look.strokes[0].behind_fill);
  EXPECT_TRUE(look.fills.empty());
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{
                              "brush and pressure strokes (imported as plain strokes)",
                              "fill opacity (imported at full fill opacity)",
                              "several fills or strokes on one object (only the active one is imported)",
                              "transparency gradients (imported without them)",
                          }));
  // A blank stroke fill makes no stroke.
  auto none = t.add("Shap", {F("PFil", ref(t.add("FilN"))), F("LSty", ref(thin))});
  // The thin line alone would be drawn at width 1, so it is the `FilN` fill that removes the
  // stroke.
  EXPECT_TRUE(af::read_appearance(t.ctx, none, {}).strokes.empty());
}
