// Paints, colours, gradients, strokes, effects, appearances and paths of the document JSON form.
#include <gtest/gtest.h>

#include <string>

#include "engine/doc/records.hpp"
#include "tests/engine/doc/read_cases.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;
using read_cases::as;
using read_cases::In;
namespace tc = tindrel_color;
namespace tp = tindrel_geom::path;

namespace {
const std::string kRed = R"({"model":"rgb","r":1,"g":0,"b":0})";
const std::string kRedDump = R"({"model":"rgb","r":1.0,"g":0.0,"b":0.0})";
const std::string kNone = R"({"type":"none"})";
const std::string kStrokeDefaults =
    R"("cap":"Butt","join":"Miter","miter_limit":10.0,"align":"Center","dash":null,"start_arrow":null,)"
    R"("end_arrow":null,"arrow_scale":[100.0,100.0],"profile":null,"brush":null,"opacity":1.0,"blend":"Normal",)"
    R"("visible":true,"effects":[],"arrow_align":"Extend","overprint":false,"gradient_mode":"Within","pressure":null})";
}  // namespace

TEST(PaintRecords, ColoursAndPaints) {
  const auto T = In::Tree;
  read_cases::run({
      {"Color", as<tc::Color>(), T, R"({"model":"cmyk","c":0,"m":0,"y":1})", "ERR missing field `k`"},
      {"Color", as<tc::Color>(), T, R"(["cmyk",0,0,1])",
       "ERR invalid length 3, expected struct variant Color::Cmyk with 4 elements"},
      {"Color", as<tc::Color>(), T, R"(["cmyk",0,0,1,0,0])", "ERR invalid length 5, expected 4 elements in sequence"},
      {"Color", as<tc::Color>(), T, R"(["gray",0.5,1])", "ERR invalid length 2, expected 1 element in sequence"},
      {"Color", as<tc::Color>(), T, R"({"r":1,"g":0.5,"b":0,"model":"rgb"})", R"({"model":"rgb","r":1.0,"g":0.5,"b":0.0})"},
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":1,"g":0.5,"b":0})", R"({"model":"rgb","r":1.0,"g":0.5,"b":0.0})"},
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":"1","g":0,"b":0})", R"(ERR invalid type: string "1", expected f32)"},
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":2,"g":-0.5,"b":0,"alpha":1})",
       R"({"model":"rgb","r":2.0,"g":-0.5,"b":0.0})"},
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":1,"b":0})", "ERR missing field `g`"},
      {"Color", as<tc::Color>(), T, R"({"model":"gray","g":1})", "ERR missing field `k`"},
      {"Color", as<tc::Color>(), T, R"({"model":"lab","l":50,"a":-20,"b":30})", R"({"model":"lab","l":50.0,"a":-20.0,"b":30.0})"},
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":0.1,"g":0,"b":0})", R"({"model":"rgb","r":0.1,"g":0.0,"b":0.0})"},
      {"Color", as<tc::Color>(), T, R"({"model":"RGB"})",
       "ERR unknown variant `RGB`, expected one of `rgb`, `cmyk`, `gray`, `lab`"},
      {"Paint", as<tc::Paint>(), T, R"(["solid",)" + kRed + "]",
       R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":1.0})"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"solid","color":)" + kRed + R"(,"swatch":null,"tint":0,"opacity":0.5})",
       R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":0.0})"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"solid","color":)" + kRed + R"(,"tint":2.5,"swatch":"Ink"})",
       R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":"Ink","tint":2.5})"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"solid"})", "ERR missing field `color`"},
      {"Paint", as<tc::Paint>(), T, R"(["solid"])", "ERR invalid length 0, expected struct variant Paint::Solid with 3 elements"},
      {"Paint", as<tc::Paint>(), T, R"(["solid",)" + kRed + R"(,null,1,9])",
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"solid","color":)" + kRed + R"(,"tint":"x"})",
       R"(ERR invalid type: string "x", expected f32)"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"pattern","pattern":"Dots","xf":[1,0,0,1,0]})",
       "ERR invalid length 5, expected an array of length 6"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"pattern"})", "ERR missing field `pattern`"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"pattern","pattern":3})", "ERR invalid type: integer `3`, expected a string"},
      {"Paint", as<tc::Paint>(), T, R"(["pattern","Dots",[2,0,0,2,0,0],1])",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"Paint", as<tc::Paint>(), T, R"(["none",1])", "ERR invalid length 1, expected 0 elements in sequence"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"none","tint":1})", R"({"type":"none"})"},
  });
}

TEST(PaintRecords, PatternKeepsItsName) {
  auto p = read_text<tc::Paint>(R"({"type":"pattern","pattern":"Dots"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<tc::PatternPaint>(*p).name, "Dots");
}

TEST(PaintRecords, Gradients) {
  const auto T = In::Tree;
  const std::string stop = R"({"offset":0,"color":)" + kRed + "}";
  const std::string stopDump =
      R"({"offset":0.0,"color":)" + kRedDump + R"(,"opacity":1.0,"midpoint":0.5,"swatch":null,"tint":1.0})";
  const std::string grad = R"({"kind":"Linear","stops":[)" + stop + "]}";
  const std::string gradDump = R"({"kind":"Linear","stops":[)" + stopDump + "]}";
  read_cases::run({
      {"Paint", as<tc::Paint>(), T, R"({"type":"gradient","gradient":)" + grad + "}",
       R"({"type":"gradient","gradient":)" + gradDump + R"(,"geom":null,"angle":0.0,"swatch":null,"freeform":null})"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"gradient","gradient":)" + grad + R"(,"geom":null,"freeform":null,"angle":90})",
       R"({"type":"gradient","gradient":)" + gradDump + R"(,"geom":null,"angle":90.0,"swatch":null,"freeform":null})"},
      {"Paint", as<tc::Paint>(), T, R"(["gradient",)" + grad + ",null,0,null,null,1]",
       "ERR invalid length 6, expected 5 elements in sequence"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"gradient","gradient":)" + grad + R"(,"angle":null})",
       "ERR invalid type: null, expected f64"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"gradient"})", "ERR missing field `gradient`"},
      {"Paint", as<tc::Paint>(), T, R"(["gradient"])",
       "ERR invalid length 0, expected struct GradientPaint with 5 elements"},
      {"Gradient", as<tc::Gradient>(), T, R"({"kind":"Radial","stops":[]})", R"({"kind":"Radial","stops":[]})"},
      {"Gradient", as<tc::Gradient>(), T, R"({"kind":"Linear"})", "ERR missing field `stops`"},
      {"Gradient", as<tc::Gradient>(), T, R"({})", "ERR missing field `kind`"},
      {"Gradient", as<tc::Gradient>(), T, R"({"kind":0,"stops":[]})", "ERR invalid type: integer `0`, expected string or map"},
      {"Gradient", as<tc::Gradient>(), T, R"(["Freeform",[]])", R"({"kind":"Freeform","stops":[]})"},
      {"Gradient", as<tc::Gradient>(), T, R"(["Linear"])", "ERR invalid length 1, expected struct Gradient with 2 elements"},
      {"GradientStop", as<tc::GradientStop>(), T, "[0," + kRed + "]", stopDump},
      {"GradientStop", as<tc::GradientStop>(), T, "[0," + kRed + ",null]", "ERR invalid type: null, expected f32"},
      {"GradientStop", as<tc::GradientStop>(), T, R"({"color":)" + kRed + "}", "ERR missing field `offset`"},
      {"GradientStop", as<tc::GradientStop>(), T, R"({})", "ERR missing field `offset`"},
      {"GradientStop", as<tc::GradientStop>(), T, R"({"offset":0,"color":)" + kRed + R"(,"swatch":3})",
       "ERR invalid type: integer `3`, expected a string"},
      {"GradientGeom", as<tc::GradientGeom>(), T, R"({"start":[0,0],"end":{"x":1,"y":0}})",
       R"({"start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":0.0},"aspect":1.0,"focal":null})"},
      {"GradientGeom", as<tc::GradientGeom>(), T, R"({"start":[0,0]})", "ERR missing field `end`"},
      {"GradientGeom", as<tc::GradientGeom>(), T, R"([[0,0],[1,1],0,null])",
       R"({"start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":1.0},"aspect":0.0,"focal":null})"},
      {"GradientGeom", as<tc::GradientGeom>(), T, R"([[0,0],[1,1],null])", "ERR invalid type: null, expected f64"},
      {"GradientGeom", as<tc::GradientGeom>(), T, R"([[0,0]])", "ERR invalid length 1, expected struct GradientGeom with 4 elements"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[]})", R"({"points":[],"lines":[],"mode":"points"})"},
      {"Freeform", as<tc::Freeform>(), T, R"([[]])", R"({"points":[],"lines":[],"mode":"points"})"},
      {"Freeform", as<tc::Freeform>(), T, R"({"lines":[[0,1]]})", "ERR missing field `points`"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"mode":{"lines":null},"lines":[[7,9]]})",
       R"({"points":[],"lines":[[7,9]],"mode":"lines"})"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"mode":"Lines"})",
       "ERR unknown variant `Lines`, expected `points` or `lines`"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"mode":1})", "ERR invalid type: integer `1`, expected string or map"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"lines":[[-1]]})", "ERR invalid value: integer `-1`, expected usize"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"lines":[[1.5]]})",
       "ERR invalid type: floating point `1.5`, expected usize"},
      {"Freeform", as<tc::Freeform>(), T, R"({"points":[],"lines":null})", "ERR invalid type: null, expected a sequence"},
      {"FreeformPoint", as<tc::FreeformPoint>(), T, R"({"at":[1,2],"color":)" + kRed + R"(,"opacity":2,"spread":-3})",
       R"({"at":{"x":1.0,"y":2.0},"color":)" + kRedDump + R"(,"opacity":2.0,"spread":-3.0})"},
      {"FreeformPoint", as<tc::FreeformPoint>(), T, R"([[0,0]])",
       "ERR invalid length 1, expected struct FreeformPoint with 4 elements"},
      {"FreeformPoint", as<tc::FreeformPoint>(), T, R"({})", "ERR missing field `at`"},
  });
}

TEST(PaintRecords, StrokesEffectsAndAppearances) {
  const auto T = In::Tree;
  read_cases::run({
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1})",
       R"({"kind":"stroke","paint":{"type":"none"},"width":1.0,)" + kStrokeDefaults},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["stroke",)" + kNone + ",1]",
       R"({"kind":"stroke","paint":{"type":"none"},"width":1.0,)" + kStrokeDefaults},
      // Twelve elements: paint to brush given, the eight after take their defaults.
      {"AppearanceItem", as<AppearanceItem>(), T,
       R"(["stroke",)" + kNone + R"(,2,"Round","Bevel",4,"Inside",{"pattern":[4,2]},"Swallowtail",null,[50,150],)"
       R"({"points":[[0,1,1],[1,0.5,2]]},"Ink"])",
       R"({"kind":"stroke","paint":{"type":"none"},"width":2.0,"cap":"Round","join":"Bevel","miter_limit":4.0,)"
       R"("align":"Inside","dash":{"pattern":[4.0,2.0],"offset":0.0,"align_corners":false},"start_arrow":"Swallowtail",)"
       R"("end_arrow":null,"arrow_scale":[50.0,150.0],"profile":{"points":[[0.0,1.0,1.0],[1.0,0.5,2.0]]},"brush":"Ink",)"
       R"("opacity":1.0,"blend":"Normal","visible":true,"effects":[],"arrow_align":"Extend","overprint":false,)"
       R"("gradient_mode":"Within","pressure":null})"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["stroke",)" + kNone + "]",
       "ERR invalid length 1, expected struct StrokeLayer with 20 elements"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + "}", "ERR missing field `width`"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","width":1})", "ERR missing field `paint`"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"cap":"round"})",
       "ERR unknown variant `round`, expected one of `Butt`, `Round`, `Square`"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"cap":1})",
       "ERR invalid type: integer `1`, expected string or map"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"arrow_scale":[50]})",
       "ERR invalid length 1, expected a tuple of size 2"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"arrow_scale":5})",
       "ERR invalid type: integer `5`, expected a tuple of size 2"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"visible":1})",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"effects":null})",
       "ERR invalid type: null, expected a sequence"},
      {"AppearanceItem", as<AppearanceItem>(), T,
       R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"profile":{"points":[[0,1]]}})",
       "ERR invalid length 2, expected a tuple of size 3"},
      {"AppearanceItem", as<AppearanceItem>(), T,
       R"({"kind":"stroke","paint":)" + kNone + R"(,"width":1,"pressure":{"points":[[0,1,2]]}})",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"fill","paint":)" + kNone + R"(,"width":3})",
       R"({"kind":"fill","paint":{"type":"none"},"opacity":1.0,"blend":"Normal","visible":true,"effects":[],"overprint":false})"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["fill"])", "ERR invalid length 0, expected struct FillLayer with 6 elements"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["fill",)" + kNone + ",1,\"Normal\",true,[],false,1]",
       "ERR invalid length 7, expected 6 elements in sequence"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"fill","paint":)" + kNone + R"(,"opacity":null})",
       "ERR invalid type: null, expected f32"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"paint":)" + kNone + "}", "ERR missing field `kind`"},
      {"Effect", as<Effect>(), T, R"({"id":"blur.gaussian","enabled":false})",
       R"({"id":"blur.gaussian","params":null,"visible":true})"},
      {"Effect", as<Effect>(), T, R"({"id":"e","params":{"b":1,"a":[2.5,"x"]},"visible":false})",
       R"({"id":"e","params":{"b":1,"a":[2.5,"x"]},"visible":false})"},
      {"Effect", as<Effect>(), T, R"({"id":"e","visible":0})", "ERR invalid type: integer `0`, expected a boolean"},
      {"Effect", as<Effect>(), T, R"({"id":7})", "ERR invalid type: integer `7`, expected a string"},
      {"Effect", as<Effect>(), T, R"([])", "ERR invalid length 0, expected struct Effect with 3 elements"},
      {"Effect", as<Effect>(), T, R"(["e"])", R"({"id":"e","params":null,"visible":true})"},
      {"Appearance", as<Appearance>(), T, "{}", R"({"items":[],"effects":[],"contents_index":null})"},
      {"Appearance", as<Appearance>(), T, "[]", R"({"items":[],"effects":[],"contents_index":null})"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":5})", R"({"items":[],"effects":[],"contents_index":5})"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":-1})", "ERR invalid value: integer `-1`, expected usize"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":1.0})",
       "ERR invalid type: floating point `1.0`, expected usize"},
      {"Appearance", as<Appearance>(), T, R"({"items":null})", "ERR invalid type: null, expected a sequence"},
      {"Appearance", as<Appearance>(), T, R"([[],[],null,1])", "ERR invalid length 4, expected fewer elements in array"},
      {"Appearance", as<Appearance>(), T, R"({"items":[{"kind":"Fill"}]})",
       "ERR unknown variant `Fill`, expected `fill` or `stroke`"},
      {"Appearance", as<Appearance>(), T, "7", "ERR invalid type: integer `7`, expected struct Appearance"},
  });
}

TEST(PaintRecords, ArrowAndBlendNamesListed) {
  const auto got = as<AppearanceItem>()(
      In::Tree, R"({"kind":"stroke","paint":{"type":"none"},"width":1,"end_arrow":"triangle"})");
  EXPECT_EQ(got.rfind("ERR unknown variant `triangle`, expected one of `Triangle`, `TriangleOpen`, ", 0), 0u) << got;
  EXPECT_TRUE(got.ends_with("`TriangleBar`, `Oval`")) << got;
  const auto blend = as<AppearanceItem>()(In::Tree, R"({"kind":"fill","paint":{"type":"none"},"blend":"multiply"})");
  EXPECT_EQ(blend.rfind("ERR unknown variant `multiply`, expected one of `Normal`, `Darken`, `Multiply`, ", 0), 0u);
  auto stroke = read_text<AppearanceItem>(R"({"kind":"stroke","paint":{"type":"none"},"width":1,"start_arrow":"Swallowtail",)"
                                          R"("gradient_mode":"Across","arrow_align":"Tip"})");
  ASSERT_TRUE(stroke);
  const auto& s = std::get<StrokeLayer>(*stroke);
  EXPECT_EQ(s.start_arrow, 33);
  EXPECT_EQ(s.end_arrow, kNoArrow);
  EXPECT_EQ(s.gradient_mode, StrokeGradientMode::Across);
  EXPECT_TRUE(s.arrow_align);
}

TEST(PaintRecords, Paths) {
  const auto T = In::Tree;
  const std::string pf = R"(a point as [x, y] or {"x": x, "y": y})";
  read_cases::run({
      {"PathData", as<tp::PathData>(), T, R"({"subpaths":[{"anchors":[{"p":[10,20]}]}]})",
       R"({"subpaths":[{"anchors":[{"p":[10.0,20.0],"in":[10.0,20.0],"out":[10.0,20.0],"kind":"Corner"}],"closed":false}]})"},
      {"PathData", as<tp::PathData>(), T,
       R"([[[[[[0,0],null,[1,1],"Smooth"],{"p":{"x":1,"x":4,"y":0,"label":"a"},"in":null}],true]]])",
       R"({"subpaths":[{"anchors":[{"p":[0.0,0.0],"in":[0.0,0.0],"out":[1.0,1.0],"kind":"Smooth"},)"
       R"({"p":[4.0,0.0],"in":[4.0,0.0],"out":[4.0,0.0],"kind":"Corner"}],"closed":true}]})"},
      {"PathData", as<tp::PathData>(), T, R"({"subpaths":[]})", R"({"subpaths":[]})"},
      {"PathData", as<tp::PathData>(), T, R"({"subpaths":{}})", "ERR invalid type: map, expected a sequence"},
      {"PathData", as<tp::PathData>(), T, R"([])", "ERR invalid length 0, expected struct PathData with 1 element"},
      {"PathData", as<tp::PathData>(), T, R"({"subpaths":[[[]],[[]],{"anchors":[{"in":[0,0]}]}]})",
       "ERR missing field `p`"},
      {"SubPath", as<tp::SubPath>(), T, R"([[],true])", R"({"anchors":[],"closed":true})"},
      {"SubPath", as<tp::SubPath>(), T, R"({"anchors":[],"closed":null})", "ERR invalid type: null, expected a boolean"},
      {"SubPath", as<tp::SubPath>(), T, R"({"closed":true})", "ERR missing field `anchors`"},
      {"SubPath", as<tp::SubPath>(), T, R"([])", "ERR invalid length 0, expected struct SubPath with 2 elements"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"([])", "ERR invalid length 0, expected struct AnchorRepr with 4 elements"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"([[0,0],null,null,"Corner",5])",
       "ERR invalid length 5, expected fewer elements in array"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"y":1}})", "ERR missing field `x`"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[1]})", "ERR invalid length 1, expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[1,2,3]})", "ERR invalid length 3, expected fewer elements in array"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":"a"})", "ERR invalid type: string \"a\", expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":null})", "ERR invalid type: null, expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[0,0],"kind":null})", "ERR invalid type: null, expected string or map"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[0,0],"kind":{"Smooth":null}})",
       R"({"p":[0.0,0.0],"in":null,"out":null,"kind":"Smooth"})"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[0,0],"kind":"smooth"})",
       "ERR unknown variant `smooth`, expected `Corner` or `Smooth`"},
  });
}
