// Paints, colours, gradients, strokes, effects, appearances and paths of the document JSON form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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
// Written with whole numbers on purpose. Components are floating point, so 1 is dumped as 1.0 and
// the input and expected texts need separate constants.
const std::string kRed = R"({"model":"rgb","r":1,"g":0,"b":0})";
const std::string kRedDump = R"({"model":"rgb","r":1.0,"g":0.0,"b":0.0})";
// The smallest paint that reads. It fills the required paint of a layer in rows that test
// something else.
const std::string kNone = R"({"type":"none"})";
// The end of a stroke layer's dump: the 18 keys after paint and width, in the order the array form
// uses, plus the closing brace. A row puts it straight after "width":1.0 and a comma. A new stroke
// field or a changed default has to be entered here, and in the rows that spell out the whole
// layer.
const std::string kStrokeDefaults =
    R"("cap":"Butt","join":"Miter","miter_limit":10.0,"align":"Center","dash":null,"start_arrow":null,)"
    R"("end_arrow":null,"arrow_scale":[100.0,100.0],"profile":null,"brush":null,"opacity":1.0,"blend":"Normal",)"
    R"("visible":true,"effects":[],"arrow_align":"Extend","overprint":false,"gradient_mode":"Within","pressure":null})";
}  // namespace

// Colours and paints are unions chosen by a tag, model for a colour and type for a paint. In an
// object the tag may stand anywhere, as the row with model last shows. In an array it comes first
// and is not counted: ["cmyk",0,0,1] has length 3, one short of the four components. A colour
// needs every component of its model, while a solid paint needs only its colour and falls back to
// a null swatch and a tint of 1.0.
TEST(PaintRecords, ColoursAndPaints) {
  const auto T = In::Tree, B = In::Buffered;
  // Numbers are not clamped: r of 2 and g of -0.5 are kept. Keys that the chosen variant lacks are
  // ignored, so a gray colour with g fails on the missing k, not on g. Extra array elements are
  // errors, however: {"type":"none","tint":1} reads, but ["none",1] does not. Tags are
  // case-sensitive, so RGB is an unknown variant.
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
      // Past the float range: infinity, dumped as a number that reads back as the same infinity.
      {"Color", as<tc::Color>(), T, R"({"model":"rgb","r":1e39,"g":-1e39,"b":0})", R"({"model":"rgb","r":1e39,"g":-1e39,"b":0.0})"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"solid","color":)" + kRed + R"(,"tint":1e39})",
       R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":1e39})"},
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

// The table above has pattern paints only in failing rows, so this reads a good one and looks at
// the record itself. The JSON key is pattern, but the field it fills is called name.
TEST(PaintRecords, PatternKeepsItsName) {
  auto p = read_text<tc::Paint>(R"({"type":"pattern","pattern":"Dots"})");
  ASSERT_TRUE(p);
  // std::get throws if the paint holds another alternative, so this line also checks that the tag
  // chose the pattern variant.
  EXPECT_EQ(std::get<tc::PatternPaint>(*p).name, "Dots");
}

// Covers the gradient paint and the records nested in it, each also read on its own. Required keys
// are reported in declaration order: {} for a gradient names kind and {} for a stop names offset.
// The other keys take defaults when absent, but null is accepted only where the field is optional,
// so "geom":null reads while "angle":null fails with expected f64.
TEST(PaintRecords, Gradients) {
  const auto T = In::Tree;
  // Only the two required keys of a stop, offset and color. Opacity, midpoint, swatch and tint
  // come from the defaults and appear only in the dump below.
  const std::string stop = R"({"offset":0,"color":)" + kRed + "}";
  const std::string stopDump =
      R"({"offset":0.0,"color":)" + kRedDump + R"(,"opacity":1.0,"midpoint":0.5,"swatch":null,"tint":1.0})";
  // Wraps the stop in a gradient, with the matching dump built from the stop's dump. A changed
  // stop default then needs editing in one place for the paint rows and the stop rows alike.
  const std::string grad = R"({"kind":"Linear","stops":[)" + stop + "]}";
  const std::string gradDump = R"({"kind":"Linear","stops":[)" + stopDump + "]}";
  // Points are read as [0,0] or as {"x":1,"y":0} and are dumped here in object form. Names such as
  // mode may be a string or a map with one key, so {"lines":null} means lines, but a number is
  // refused. The numbers in lines must be whole and not negative: -1 is an invalid value, since it
  // is an integer out of range, while 1.5 is an invalid type. They are not compared with the
  // points, so [[7,9]] reads beside an empty points list.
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

// A layer is a union tagged by kind. A stroke needs paint and width out of 20 fields, a fill only
// paint out of 6. As with paints, the tag is left out of the count, so ["stroke",paint] is
// reported as length 1. When both required stroke keys could be missing, the order of the checks
// is paint first, then width.
TEST(PaintRecords, StrokesEffectsAndAppearances) {
  const auto T = In::Tree;
  // Small fixed-size arrays have two messages: [50] for arrow_scale is too short and names a tuple
  // of size 2, while an entry that is too long names the number of elements expected in a
  // sequence. Profile points have three numbers and pressure points two. A width on a fill is an
  // unknown key and is dropped, as is enabled on an effect, whose visible stays true. A
  // contents_index must be written as an integer: 1.0 is refused, and 5 is kept even with no
  // items.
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

// Checks the ends of the long name lists in the error text, then the values that good names are
// stored as. Matching is case-sensitive: triangle and multiply fail although Triangle and Multiply
// are in the lists.
TEST(PaintRecords, ArrowAndBlendNamesListed) {
  // Calling the reader directly gives the same text that a table row is compared with, which
  // allows a check of part of the message.
  const auto got = as<AppearanceItem>()(
      In::Tree, R"({"kind":"stroke","paint":{"type":"none"},"width":1,"end_arrow":"triangle"})");
  // With a start position of 0, rfind can match only at the beginning. The result is 0 when the
  // message starts with this text and npos otherwise, so a match later in the string does not
  // count.
  EXPECT_EQ(got.rfind("ERR unknown variant `triangle`, expected one of `Triangle`, `TriangleOpen`, ", 0), 0u) << got;
  // The last two names fix the end of the list, so a name appended after Oval fails here.
  EXPECT_TRUE(got.ends_with("`TriangleBar`, `Oval`")) << got;
  const auto blend = as<AppearanceItem>()(In::Tree, R"({"kind":"fill","paint":{"type":"none"},"blend":"multiply"})");
  EXPECT_EQ(blend.rfind("ERR unknown variant `multiply`, expected one of `Normal`, `Darken`, `Multiply`, ", 0), 0u);
  auto stroke = read_text<AppearanceItem>(R"({"kind":"stroke","paint":{"type":"none"},"width":1,"start_arrow":"Swallowtail",)"
                                          R"("gradient_mode":"Across","arrow_align":"Tip"})");
  // The lines below dereference the result, so a failed read has to end the test at this point.
  ASSERT_TRUE(stroke);
  const auto& s = std::get<StrokeLayer>(*stroke);
  // An arrow is stored as its zero-based position in the name list: Triangle is 0, TriangleOpen is
  // 1 and Swallowtail, the 34th name, is 33. Inserting or moving a name before it changes the
  // stored number, although the JSON still holds the name.
  EXPECT_EQ(s.start_arrow, 33);
  // The input has no end_arrow. The absent arrow is held as the value kNoArrow, not as an
  // optional, and is what the dumps show as null.
  EXPECT_EQ(s.end_arrow, kNoArrow);
  EXPECT_EQ(s.gradient_mode, StrokeGradientMode::Across);
  // The JSON holds a name, but the field is tested as a truth value: Tip gives true here. Extend
  // is the name dumped when the key was left out.
  EXPECT_TRUE(s.arrow_align);
}

// A path is read down through subpaths and anchors, each as an object or an array. The same anchor
// gives different dumps by type: inside PathData a missing or null in or out becomes the anchor's
// own point, while AnchorRepr read alone keeps it null. So [10,20] with no handles is dumped with
// [10.0,20.0] three times in a path.
TEST(PaintRecords, Paths) {
  const auto T = In::Tree;
  // The ending for a value that cannot be a point: a string, null or an array with fewer than two
  // numbers. An object that lacks a coordinate gets the missing field message instead.
  const std::string pf = R"(a point as [x, y] or {"x": x, "y": y})";
  // In the second row the six opening brackets are, from outside in, the path, its list of
  // subpaths, one subpath, its list of anchors, one anchor and its point. The second anchor is an
  // object whose x is given as 1 and then 4. The later value wins, label is ignored and the null
  // handle becomes [4.0,0.0]. In the row with three subpaths, the first two are empty and read,
  // yet one anchor without p in the third fails the whole path.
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
      // The point form reads every entry in turn: a later one replaces, an earlier bad one fails.
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"x":"a","x":1,"y":0}})", R"(ERR invalid type: string "a", expected f64)"},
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

// Inside a layer everything is read as a union body: numeric tags, `{}` as a unit body and the
// surplus-element text of the body form; the same values read from a tree keep the tree's rules.
TEST(PaintRecords, BodyFormInsideLayersAndTreeFormOutside) {
  // The two sources differ most clearly in the tag. A tree must name the variant, while buffered
  // content may also give its index, counted from 0 in the order the error messages list the
  // names. For a paint 1 is solid, and 4 is out of range because there are four variants.
  const auto T = In::Tree, B = In::Buffered;
  // The shortest solid colour, with a single component, so that the rows stay on the tag and the
  // element counts.
  const std::string gray = R"({"model":"gray","k":1})";
  const std::string grayDump = R"({"model":"gray","k":1.0})";
  // The end of a fill layer's dump. Unlike the stroke constant it begins with a comma, so it goes
  // directly after the paint's closing brace. It closes the layer too.
  const std::string fillDefaults = R"(,"opacity":1.0,"blend":"Normal","visible":true,"effects":[],"overprint":false})";
  // How deep a value lies decides its rules. In a fill read from a tree, kind must be a name, but
  // the paint inside may have type 1 and its colour model 3, which is lab, because the body is
  // already buffered. An appearance read from a tree does not buffer its items, so kind 1 fails
  // there. For the same reason a four-element effect inside a fill says "expected 3 elements in
  // sequence", whereas an effect read straight from a tree says "fewer elements in array".
  read_cases::run({
      {"Paint", as<tc::Paint>(), T, R"({"type":1,"color":)" + gray + "}",
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"Paint", as<tc::Paint>(), B, R"({"type":1,"color":)" + gray + "}",
       R"({"type":"solid","color":)" + grayDump + R"(,"swatch":null,"tint":1.0})"},
      {"Paint", as<tc::Paint>(), B, R"({"type":4})", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"fill","paint":{"type":1,"color":{"model":3,"l":5,"a":0,"b":0}}})",
       R"({"kind":"fill","paint":{"type":"solid","color":{"model":"lab","l":5.0,"a":0.0,"b":0.0},"swatch":null,"tint":1.0})" +
           fillDefaults},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":1,"paint":{"type":"none"},"width":1})",
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"AppearanceItem", as<AppearanceItem>(), B, R"({"kind":1,"paint":{"type":"none"},"width":1})",
       R"({"kind":"stroke","paint":{"type":"none"},"width":1.0,)" + kStrokeDefaults},
      {"AppearanceItem", as<AppearanceItem>(), B, R"({"kind":2,"paint":{"type":"none"}})",
       "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"Appearance", as<Appearance>(), T, R"({"items":[{"kind":1,"paint":{"type":"none"},"width":1}]})",
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"fill","paint":{"type":"none"},"blend":{"Multiply":{}}})",
       R"({"kind":"fill","paint":{"type":"none"},"opacity":1.0,"blend":"Multiply","visible":true,"effects":[],"overprint":false})"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["fill",{"type":"none"},1,"Normal",true,[["e",null,true,1]]])",
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":{"type":"none"},"width":1,"arrow_scale":[50,60,70]})",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"(["fill",{"type":"none"}])",
       R"({"kind":"fill","paint":{"type":"none"})" + fillDefaults},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","Width":1,"paint":{"type":"none"}})",
       "ERR missing field `width`"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"stroke","paint":{"type":"none"},"width":1,"start_arrow":null})",
       R"({"kind":"stroke","paint":{"type":"none"},"width":1.0,)" + kStrokeDefaults},
      {"AppearanceItem", as<AppearanceItem>(), T, R"({"kind":"Stroke"})",
       "ERR unknown variant `Stroke`, expected `fill` or `stroke`"},
      {"AppearanceItem", as<AppearanceItem>(), T, R"("fill")",
       R"(ERR invalid type: string "fill", expected internally tagged enum AppearanceItem)"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"none","color":{"model":"rgb"}})", R"({"type":"none"})"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"solid","color":{"model":"gray","k":0.4}})",
       R"({"type":"solid","color":{"model":"gray","k":0.4},"swatch":null,"tint":1.0})"},
      {"Paint", as<tc::Paint>(), T, R"(["solid",)" + gray + R"(,null,0.5,7])",
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"Paint", as<tc::Paint>(), T, "[]", "ERR missing field `type`"},
      {"Paint", as<tc::Paint>(), T, "null", "ERR invalid type: null, expected internally tagged enum Paint"},
      {"Paint", as<tc::Paint>(), T, R"({"type":"Solid"})",
       "ERR unknown variant `Solid`, expected one of `none`, `solid`, `gradient`, `pattern`"},
      {"Color", as<tc::Color>(), T, R"({"r":1,"g":0,"b":0})", "ERR missing field `model`"},
      {"Color", as<tc::Color>(), T, R"(["rgb",1,0,0])", R"({"model":"rgb","r":1.0,"g":0.0,"b":0.0})"},
      {"Color", as<tc::Color>(), T, R"("rgb")", R"(ERR invalid type: string "rgb", expected internally tagged enum Color)"},
      {"Color", as<tc::Color>(), B, R"({"model":4})", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"GradientStop", as<tc::GradientStop>(), T, "[0.25]", "ERR invalid length 1, expected struct GradientStop with 6 elements"},
      {"GradientStop", as<tc::GradientStop>(), T, "[0.25," + gray + "]",
       R"({"offset":0.25,"color":)" + grayDump + R"(,"opacity":1.0,"midpoint":0.5,"swatch":null,"tint":1.0})"},
  });
}

// The colour components are single precision: the written number rounds to the nearest float.
TEST(PaintRecords, ComponentsRoundToSinglePrecision) {
  // One number for each kind of rounding. 0.1 has no exact form and must equal the float literal.
  // 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one, 16777216. 3.4e38
  // is just below the largest float and still reads.
  auto c = read_text<tc::Color>(R"({"model":"rgb","r":0.1,"g":16777217,"b":3.4e38})");
  ASSERT_TRUE(c);
  // The array c holds the components in the order of the model's keys, here r, g, b.
  EXPECT_EQ(c->c[0], 0.1f);
  EXPECT_EQ(c->c[1], 16777216.0f);
  // Past the float range a component, a tint and a stop's offset narrow to infinity, keeping the sign.
  auto big = read_text<tc::Color>(R"({"model":"rgb","r":1e39,"g":-1e39,"b":-0.0})");
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->c[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(big->c[1], -std::numeric_limits<float>::infinity());
  // Minus zero compares equal to zero, so an equality check would not notice a lost sign. The sign
  // bit is tested instead.
  EXPECT_TRUE(std::signbit(big->c[2]));
  // The same narrowing by the buffered route, through the body of a tagged paint. Tint lies beside
  // a nested colour, so the read of the paint must succeed as a whole before tint can be checked.
  auto tint = read_buffered<tc::Paint>(*parse_tree(R"({"type":"solid","color":{"model":"gray","k":1},"tint":1e39})"));
  ASSERT_TRUE(tint) << tint.error().message;
  EXPECT_EQ(std::get<tc::SolidPaint>(*tint).tint, std::numeric_limits<float>::infinity());
  // The array form, with only the two required elements. The first is the offset, so -1e39 must
  // arrive as minus infinity instead of being rejected or clamped to a stop's usual range.
  auto stop = read_buffered<tc::GradientStop>(*parse_tree(R"([-1e39,{"model":"gray","k":1}])"));
  ASSERT_TRUE(stop) << stop.error().message;
  EXPECT_EQ(stop->offset, -std::numeric_limits<float>::infinity());
}

// An effect's params may be any JSON value and is kept as written: null when absent, a number, a
// string, or an array with nested objects. Key order survives, so z stays before a, and -2 stays
// an integer instead of becoming -2.0. The other fields are typed: visible rejects null, even in
// the array form, where null cannot be used to skip a position.
TEST(PaintRecords, EffectsAndAppearanceStack) {
  const auto T = In::Tree;
  // The long appearance row gives its keys out of order and mixes object and array forms. The dump
  // puts items before effects again, but keeps the order within each list: effect b stays ahead of
  // a, and the fill ahead of the stroke. An effect {} after a good one fails the whole appearance,
  // so no partial list is returned.
  read_cases::run({
      {"Effect", as<Effect>(), T, R"({"id":"e"})", R"({"id":"e","params":null,"visible":true})"},
      {"Effect", as<Effect>(), T, R"({"id":"e","visible":null})", "ERR invalid type: null, expected a boolean"},
      {"Effect", as<Effect>(), T, R"({"params":{},"visible":true})", "ERR missing field `id`"},
      {"Effect", as<Effect>(), T, R"({"id":"e","params":5})", R"({"id":"e","params":5,"visible":true})"},
      {"Effect", as<Effect>(), T, R"({"id":"e","params":"x"})", R"({"id":"e","params":"x","visible":true})"},
      {"Effect", as<Effect>(), T, R"(["e",[1,{"z":null,"a":-2}]])", R"({"id":"e","params":[1,{"z":null,"a":-2}],"visible":true})"},
      {"Effect", as<Effect>(), T, R"(["e",null,null])", "ERR invalid type: null, expected a boolean"},
      {"Effect", as<Effect>(), T, R"(["e",null,true,1])", "ERR invalid length 4, expected fewer elements in array"},
      {"Effect", as<Effect>(), T, R"("e")", R"(ERR invalid type: string "e", expected struct Effect)"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":2,"items":[]})", R"({"items":[],"effects":[],"contents_index":2})"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":1.5})", "ERR invalid type: floating point `1.5`, expected usize"},
      {"Appearance", as<Appearance>(), T, R"({"contents_index":null})", R"({"items":[],"effects":[],"contents_index":null})"},
      {"Appearance", as<Appearance>(), T, R"({"effects":[{"id":"b"},["a"]],"items":[["fill",{"type":"none"}],)"
                                          R"(["stroke",{"type":"none"},3]],"contents_index":1})",
       R"({"items":[{"kind":"fill","paint":{"type":"none"},"opacity":1.0,"blend":"Normal","visible":true,"effects":[],)"
       R"("overprint":false},{"kind":"stroke","paint":{"type":"none"},"width":3.0,)" + kStrokeDefaults +
           R"(],"effects":[{"id":"b","params":null,"visible":true},{"id":"a","params":null,"visible":true}],"contents_index":1})"},
      {"Appearance", as<Appearance>(), T, R"({"effects":[{"id":"a"},{}]})", "ERR missing field `id`"},
  });
}

// Calls the from_value functions on a parsed tree directly, without the table helper. The messages
// therefore lack the ERR prefix that the tables add.
TEST(PaintRecords, NamedEntryPoints) {
  // One tree serves two reads. Its keys id and params belong to an effect and mean nothing to an
  // appearance, which is what the second read depends on.
  auto tree = parse_tree(R"({"id":"blur","params":{"r":2}})");
  ASSERT_TRUE(tree);
  auto e = Effect::from_value(*tree);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "blur");
  // The params are compared by writing them out again. The 2 must stay 2, which shows that the
  // value was not turned into a floating-point number on the way.
  EXPECT_EQ(tl::json::write(e->params), R"({"r":2})");
  auto a = Appearance::from_value(*tree);  // no key of an appearance: the empty appearance
  ASSERT_TRUE(a);
  // Every key of an appearance is optional and unknown keys are ignored, so an unrelated object
  // still reads. Success alone therefore does not show that the input was meant as an appearance.
  EXPECT_EQ(*a, Appearance{});
  // A bare number is neither an object nor an array, so both readers must refuse it, each naming
  // its own struct.
  auto seven = parse_tree("7");
  ASSERT_TRUE(seven);
  EXPECT_EQ(Appearance::from_value(*seven).error().message, "invalid type: integer `7`, expected struct Appearance");
  EXPECT_EQ(Effect::from_value(*seven).error().message, "invalid type: integer `7`, expected struct Effect");
}

// The anchor point has its own reader; Point, Rect and the path records are plain records.
TEST(PaintRecords, AnchorPointsAndGeometryArrays) {
  // Both sources are needed for the variant name and for overlong arrays. {"Smooth":{}} is a valid
  // kind from buffered content, but from a tree the body must be null and {} gives "expected
  // unit".
  const auto T = In::Tree, B = In::Buffered;
  // An anchor's point describes both accepted forms in its message. A plain Point of the wrong
  // shape says struct Point instead, so the two readers can be told apart by their errors.
  const std::string pf = R"(a point as [x, y] or {"x": x, "y": y})";
  // One dump for three spellings: [3,4], an object with y first, and an object with an extra z.
  // The handles stay null because AnchorRepr does not fill them in.
  const std::string at34 = R"({"p":[3.0,4.0],"in":null,"out":null,"kind":"Corner"})";
  // Elements are checked before the count: [3,"a",5] reports the string, though the array is also
  // one too long. An empty object names x as missing, and one holding only x names y. A rectangle
  // lists x0, y0, x1, y1, so [0,0,100,50] ends at 100 and 50; the last two numbers are stored as
  // written, not added to the first two.
  read_cases::run({
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[3,4]})", at34},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"y":4,"x":3}})", at34},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"x":3,"y":4,"z":5}})", at34},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[1,2],"in":null})",
       R"({"p":[1.0,2.0],"in":null,"out":null,"kind":"Corner"})"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[3]})", "ERR invalid length 1, expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[]})", "ERR invalid length 0, expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[3,"a",5]})", R"(ERR invalid type: string "a", expected f64)"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{}})", "ERR missing field `x`"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"x":3}})", "ERR missing field `y`"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":{"x":"3","y":4}})", R"(ERR invalid type: string "3", expected f64)"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":"3,4"})", R"(ERR invalid type: string "3,4", expected )" + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"({"p":[0,0],"out":true})", "ERR invalid type: boolean `true`, expected " + pf},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"([[10,20]])", R"({"p":[10.0,20.0],"in":null,"out":null,"kind":"Corner"})"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"([[10,20],null,[14,20],"Smooth"])",
       R"({"p":[10.0,20.0],"in":null,"out":[14.0,20.0],"kind":"Smooth"})"},
      {"AnchorRepr", as<tp::AnchorRepr>(), B, R"([[10,20],null,null,{"Smooth":{}}])",
       R"({"p":[10.0,20.0],"in":null,"out":null,"kind":"Smooth"})"},
      {"AnchorRepr", as<tp::AnchorRepr>(), T, R"([[10,20],null,null,{"Smooth":{}}])",
       "ERR invalid type: map, expected unit"},
      {"AnchorRepr", as<tp::AnchorRepr>(), B, R"([[0,0],null,null,"Corner",5])",
       "ERR invalid length 5, expected 4 elements in sequence"},
      {"SubPath", as<tp::SubPath>(), T, R"([[]])", R"({"anchors":[],"closed":false})"},
      {"SubPath", as<tp::SubPath>(), T, R"([[],null])", "ERR invalid type: null, expected a boolean"},
      {"PathData", as<tp::PathData>(), T, R"([[]])", R"({"subpaths":[]})"},
      {"PathData", as<tp::PathData>(), T, R"([[],1])", "ERR invalid length 2, expected fewer elements in array"},
      {"PathData", as<tp::PathData>(), B, R"([[],1])", "ERR invalid length 2, expected 1 element in sequence"},
      {"PathData", as<tp::PathData>(), T, "null", "ERR invalid type: null, expected struct PathData"},
      {"Point", as<tindrel_geom::Point>(), T, "null", "ERR invalid type: null, expected struct Point"},
      {"Point", as<tindrel_geom::Point>(), T, "[3]", "ERR invalid length 1, expected struct Point with 2 elements"},
      {"Vec2", as<Vec2>(), T, R"({"x":1})", "ERR missing field `y`"},
      {"Vec2", as<Vec2>(), T, "true", "ERR invalid type: boolean `true`, expected struct Vec2"},
      {"Rect", as<tindrel_geom::Rect>(), T, "[0,0,100,50]", R"({"x0":0.0,"y0":0.0,"x1":100.0,"y1":50.0})"},
      {"Rect", as<tindrel_geom::Rect>(), T, "[0,0,100,50,1]", "ERR invalid length 5, expected fewer elements in array"},
      {"Rect", as<tindrel_geom::Rect>(), T, R"(["0",0,1,1])", R"(ERR invalid type: string "0", expected f64)"},
  });
}

// The key lookups shared with other readers of these records come from the same declarations.
TEST(PaintRecords, KeyLookupsFollowTheDeclarations) {
  // Each call gives a record's keys in declaration order. The lookups below turn a key into its
  // position in that list, so reordering the fields of a record changes these numbers.
  const auto solid = field_keys<tc::SolidPaint>();
  const auto geom = field_keys<tc::GradientGeom>();
  const auto grad = field_keys<tc::Gradient>();
  const auto ff = field_keys<tc::Freeform>();
  EXPECT_EQ(field_identifier(solid, "tint"), 2u);
  // An unknown key gives the number of keys, one past the last position. A solid paint has three
  // keys, color, swatch and tint at 0 to 2, so Tint with a capital gives 3. A caller must test for
  // that value before using it as an index.
  EXPECT_EQ(field_identifier(solid, "Tint"), 3u);
  EXPECT_EQ(field_identifier(geom, "focal"), 3u);
  EXPECT_EQ(field_identifier(geom, "aspect"), 2u);
  EXPECT_EQ(field_identifier(grad, "stops"), 1u);
  EXPECT_EQ(field_identifier(ff, "mode"), 2u);
  // A trailing space makes a different key, since nothing is trimmed. Freeform has three keys, so
  // this also gives 3.
  EXPECT_EQ(field_identifier(ff, "lines "), 3u);
  const auto stop = field_keys<tc::GradientStop>();
  // The separately kept key list must match the declared one. Passing both end iterators makes
  // std::equal compare the lengths too, so a key missing at the end of either list is caught, as
  // is a changed order.
  EXPECT_TRUE(std::equal(stop.begin(), stop.end(), kGradientStopKeys.begin(), kGradientStopKeys.end()));
  const auto paint = field_keys<tc::GradientPaint>();
  // A gradient paint has five keys. Adding a field to the record without adding its key to the
  // constant, or the reverse, fails here.
  EXPECT_TRUE(std::equal(paint.begin(), paint.end(), kGradientPaintKeys.begin(), kGradientPaintKeys.end()));
  const auto fill = field_keys<FillLayer>();
  // A fill layer's six keys, without kind, which belongs to the union around the layer and not to
  // the record.
  EXPECT_TRUE(std::equal(fill.begin(), fill.end(), kFillLayerKeys.begin(), kFillLayerKeys.end()));
}

// Bodies read inside a buffered union, as their listed cases give them.
TEST(PaintRecords, BufferedBodiesAsListed) {
  // The rows use buffered content except those for Dash, which are read from a tree. No Dash row
  // has surplus elements, the case in which the source changes the message.
  const auto T = In::Tree, B = In::Buffered;
  // Left without its closing brace, so that each row can add more keys or just close it.
  const std::string solid = R"({"type":"solid","color":)" + kRed;
  // Layers read by their own type have no kind, so a fill array starts with the paint and its
  // seventh element is the one too many. Duplicate keys are an error, as with width given twice.
  // Values are not range-checked: a width of -3 and an opacity of 2.5 are kept. The row with all
  // 20 stroke elements fills each field by position and gives cap as {"Square":null} and join as
  // {"Bevel":{}}, both accepted here. The full arrow list fixes the order that the stored arrow
  // numbers come from.
  read_cases::run({
      {"Paint", as<tc::Paint>(), B, solid + "}", R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":1.0})"},
      {"Paint", as<tc::Paint>(), B, solid + R"(,"swatch":null,"tint":0})", R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":0.0})"},
      {"Paint", as<tc::Paint>(), B, solid + R"(,"tint":-1,"opacity":0.5})", R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":-1.0})"},
      {"Paint", as<tc::Paint>(), B, R"(["solid",)" + kRed + "]", R"({"type":"solid","color":)" + kRedDump + R"(,"swatch":null,"tint":1.0})"},
      {"Paint", as<tc::Paint>(), B, R"(["solid"])", "ERR invalid length 0, expected struct variant Paint::Solid with 3 elements"},
      {"Paint", as<tc::Paint>(), B, R"(["solid",)" + kRed + R"(,null,1,2])", "ERR invalid length 4, expected 3 elements in sequence"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"solid"})", "ERR missing field `color`"},
      {"Paint", as<tc::Paint>(), B, solid + R"(,"tint":"1"})", R"(ERR invalid type: string "1", expected f32)"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"pattern","pattern":"Dots"})", R"({"type":"pattern","pattern":"Dots","xf":[1.0,0.0,0.0,1.0,0.0,0.0]})"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"pattern","pattern":"Dots","xf":[1,0,0,1,0]})", "ERR invalid length 5, expected an array of length 6"},
      {"Paint", as<tc::Paint>(), B, R"(["pattern","Dots",[1,0,0,1,0,0],1])", "ERR invalid length 3, expected 2 elements in sequence"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"pattern","pattern":5})", "ERR invalid type: integer `5`, expected a string"},
      {"Paint", as<tc::Paint>(), B, R"({"type":"pattern"})", "ERR missing field `pattern`"},
      // Colour bodies.
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","r":1,"g":0.5,"b":0})", R"({"model":"rgb","r":1.0,"g":0.5,"b":0.0})"},
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","r":2,"g":-0.5,"b":0})", R"({"model":"rgb","r":2.0,"g":-0.5,"b":0.0})"},
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","r":1,"b":0})", "ERR missing field `g`"},
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","R":1,"g":0,"b":0})", "ERR missing field `r`"},
      {"Color", as<tc::Color>(), B, R"({"model":"gray","g":0.5})", "ERR missing field `k`"},
      {"Color", as<tc::Color>(), B, R"(["cmyk",0,0,0])", "ERR invalid length 3, expected struct variant Color::Cmyk with 4 elements"},
      {"Color", as<tc::Color>(), B, R"(["gray",0.5,1])", "ERR invalid length 2, expected 1 element in sequence"},
      {"Color", as<tc::Color>(), B, R"(["gray"])", "ERR invalid length 0, expected struct variant Color::Gray with 1 element"},
      {"Color", as<tc::Color>(), B, R"({"model":"lab","l":50,"a":-20,"b":30})", R"({"model":"lab","l":50.0,"a":-20.0,"b":30.0})"},
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","r":true,"g":0,"b":0})", "ERR invalid type: boolean `true`, expected f32"},
      {"Color", as<tc::Color>(), B, R"({"model":"rgb","r":1,"g":0,"b":0,"alpha":0.5})", R"({"model":"rgb","r":1.0,"g":0.0,"b":0.0})"},
      // Dashes and profiles.
      {"Dash", as<Dash>(), T, R"({"pattern":[4,2]})", R"({"pattern":[4.0,2.0],"offset":0.0,"align_corners":false})"},
      {"Dash", as<Dash>(), T, R"([[4,2]])", R"({"pattern":[4.0,2.0],"offset":0.0,"align_corners":false})"},
      {"Dash", as<Dash>(), T, R"({"pattern":[-1]})", R"({"pattern":[-1.0],"offset":0.0,"align_corners":false})"},
      {"Dash", as<Dash>(), T, R"({"offset":1})", "ERR missing field `pattern`"},
      {"Dash", as<Dash>(), T, R"({"pattern":[],"offset":null})", "ERR invalid type: null, expected f64"},
      {"Dash", as<Dash>(), T, R"([])", "ERR invalid length 0, expected struct Dash with 3 elements"},
      {"WidthProfile", as<WidthProfile>(), B, R"({"points":[[0,1,1],[1,0.5,2]]})", R"({"points":[[0.0,1.0,1.0],[1.0,0.5,2.0]]})"},
      {"WidthProfile", as<WidthProfile>(), B, R"({"points":[[0,1]]})", "ERR invalid length 2, expected a tuple of size 3"},
      {"WidthProfile", as<WidthProfile>(), B, R"({"points":[{"t":0}]})", "ERR invalid type: map, expected a tuple of size 3"},
      {"WidthProfile", as<WidthProfile>(), B, R"([])", "ERR invalid length 0, expected struct WidthProfile with 1 element"},
      {"WidthProfile", as<WidthProfile>(), B, R"({})", "ERR missing field `points`"},
      {"PressureProfile", as<PressureProfile>(), B, R"({"points":[[0,0.2],[1,1]]})", R"({"points":[[0.0,0.2],[1.0,1.0]]})"},
      {"PressureProfile", as<PressureProfile>(), B, R"({"points":[[0,0.2,1]]})", "ERR invalid length 3, expected 2 elements in sequence"},
      {"PressureProfile", as<PressureProfile>(), B, R"({"points":[]})", R"({"points":[]})"},
      // Fill layers.
      {"FillLayer", as<FillLayer>(), B, R"([)" + kNone + R"(,1,"Normal",true,[],false,1])", "ERR invalid length 7, expected 6 elements in sequence"},
      {"FillLayer", as<FillLayer>(), B, R"({"paint":)" + kNone + R"(,"opacity":null})", "ERR invalid type: null, expected f32"},
      {"FillLayer", as<FillLayer>(), B, R"({"paint":)" + kNone + R"(,"overprint":"no"})", R"(ERR invalid type: string "no", expected a boolean)"},
      {"FillLayer", as<FillLayer>(), B, R"({"paint":)" + kNone + R"(,"effects":null})", "ERR invalid type: null, expected a sequence"},
      {"FillLayer", as<FillLayer>(), B, R"({"paint":)" + kNone + R"(,"blend":"multiply"})",
       "ERR unknown variant `multiply`, expected one of `Normal`, `Darken`, `Multiply`, `ColorBurn`, `Lighten`, `Screen`, "
       "`ColorDodge`, `Overlay`, `SoftLight`, `HardLight`, `Difference`, `Exclusion`, `Hue`, `Saturation`, `Color`, `Luminosity`"},
      {"FillLayer", as<FillLayer>(), B, R"({"opacity":1})", "ERR missing field `paint`"},
      // Stroke layers.
      {"StrokeLayer", as<StrokeLayer>(), B, "[" + kNone + "]", "ERR invalid length 1, expected struct StrokeLayer with 20 elements"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + "}", "ERR missing field `width`"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"cap":1})", "ERR invalid type: integer `1`, expected string or map"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"visible":null})", "ERR invalid type: null, expected a boolean"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":-3,"miter_limit":0.5,"opacity":2.5})",
       R"({"paint":{"type":"none"},"width":-3.0,"cap":"Butt","join":"Miter","miter_limit":0.5,"align":"Center","dash":null,"start_arrow":null,)"
       R"("end_arrow":null,"arrow_scale":[100.0,100.0],"profile":null,"brush":null,"opacity":2.5,"blend":"Normal",)"
       R"("visible":true,"effects":[],"arrow_align":"Extend","overprint":false,"gradient_mode":"Within","pressure":null})"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"arrow_scale":[50]})", "ERR invalid length 1, expected a tuple of size 2"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"arrow_scale":50})", "ERR invalid type: integer `50`, expected a tuple of size 2"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"arrow_scale":[1,2,3]})", "ERR invalid length 3, expected 2 elements in sequence"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"brush":5})", "ERR invalid type: integer `5`, expected a string"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"width":1})", "ERR duplicate field `width`"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"end_arrow":"triangle"})",
       "ERR unknown variant `triangle`, expected one of `Triangle`, `TriangleOpen`, `Circle`, `CircleOpen`, `Square`, `SquareOpen`, "
       "`Bar`, `Diamond`, `Arrow`, `ArrowOpen`, `Barbed`, `HalfArrowLeft`, `HalfArrowRight`, `Concave`, `DoubleBar`, `Feather`, "
       "`DotOnBar`, `Chevron`, `DoubleArrow`, `Target`, `Star`, `Cross`, `Plus`, `Hexagon`, `HexagonOpen`, `Tag`, `TagOpen`, "
       "`HalfCircle`, `Drop`, `Slash`, `DoubleSlash`, `DiamondOpen`, `TriangleReverse`, `Swallowtail`, `Bracket`, `Fork`, `Leaf`, "
       "`Kite`, `TriangleBar`, `Oval`"},
      {"StrokeLayer", as<StrokeLayer>(), B,
       R"([{"type":"none"},2,{"Square":null},{"Bevel":{}},4,"Outside",null,"Swallowtail",null,[50,150],null,null,0.5,"Multiply",false,[],"Tip",true,"Across",null])",
       R"({"paint":{"type":"none"},"width":2.0,"cap":"Square","join":"Bevel","miter_limit":4.0,"align":"Outside","dash":null,"start_arrow":"Swallowtail",)"
       R"("end_arrow":null,"arrow_scale":[50.0,150.0],"profile":null,"brush":null,"opacity":0.5,"blend":"Multiply",)"
       R"("visible":false,"effects":[],"arrow_align":"Tip","overprint":true,"gradient_mode":"Across","pressure":null})"},
      {"StrokeLayer", as<StrokeLayer>(), B, R"({"paint":)" + kNone + R"(,"width":1,"miterLimit":2,"cap":"round"})",
       "ERR unknown variant `round`, expected one of `Butt`, `Round`, `Square`"},
      // Appearance.
      {"Appearance", as<Appearance>(), B, R"([[],[],null,1])", "ERR invalid length 4, expected 3 elements in sequence"},
      {"Appearance", as<Appearance>(), B, R"({"items":null})", "ERR invalid type: null, expected a sequence"},
      {"Appearance", as<Appearance>(), B, R"({"items":[{"paint":{"type":"none"}}]})", "ERR missing field `kind`"},
  });
}

// The gradient records' readers over buffered content, by their declarations.
TEST(PaintRecords, GradientRecordReadersByName) {
  // Returns the parsed value itself, not a reference into the temporary result, so it can be
  // passed straight to a reader. The texts used here must all be valid JSON, because the result is
  // dereferenced unchecked.
  auto tree = [](const std::string& text) { return *parse_tree(text); };
  // Turns a result into text: the bare message on failure, or the word read on success. If a bad
  // input is accepted, the comparison then fails and shows "read" instead of touching an error
  // that does not exist.
  auto said = [](const auto& got) { return got ? std::string("read") : got.error().message; };
  // A stop needs offset and color, so one element is too few. The message gives the full count of
  // six, not the two that are required.
  EXPECT_EQ(said(Record<tc::GradientStop>::from_content(tree("[0.5]"))),
            "invalid length 1, expected struct GradientStop with 6 elements");
  // The same record with two elements does read, and midpoint takes its default. This is the
  // shortest array that succeeds.
  EXPECT_EQ(Record<tc::GradientStop>::from_content(tree(R"([0.5,{"model":"gray","k":1}])"))->midpoint, 0.5f);
  EXPECT_EQ(said(Record<tc::Gradient>::from_content(tree(R"({"kind":0,"stops":[]})"))),
            "invalid type: integer `0`, expected string or map");
  // Start and end are enough for the geometry. Aspect then defaults to 1.0, while an aspect of 0
  // given in the input is kept, as the gradient table shows.
  EXPECT_EQ(Record<tc::GradientGeom>::from_content(tree("[[0,0],[1,0]]"))->aspect, 1.0);
  // The third element is the opacity. It may be left out, but null does not stand for the default,
  // so the read fails.
  EXPECT_EQ(said(Record<tc::FreeformPoint>::from_content(tree(R"([[0,0],{"model":"gray","k":1},null])"))),
            "invalid type: null, expected f32");
  // Lines may be absent, which gives an empty list, but null is not a list. Points is given so
  // that the missing field error does not come first.
  EXPECT_EQ(said(Record<tc::Freeform>::from_content(tree(R"({"points":[],"lines":null})"))),
            "invalid type: null, expected a sequence");
  // Reading the record directly gives the same message as ["gradient"] does through the paint
  // union: the tag is removed there before the count, which leaves an empty array in both cases.
  EXPECT_EQ(said(Record<tc::GradientPaint>::from_content(tree("[]"))),
            "invalid length 0, expected struct GradientPaint with 5 elements");
}
