// Reading and checking a plug-in's answer: the envelope, each object's members in order, paints,
// colours and gradients, the path records both ways.
#include <gtest/gtest.h>

#include <limits>

#include "engine/plugins/effect.hpp"
#include "common/numbers.hpp"
#include "engine/plugins/exchange.hpp"
#include "tests/common/ill_formed_utf8.hpp"

namespace pl = tindrel_plugins;
namespace fx = tindrel_plugins::effect;
namespace tc = tindrel_color;
namespace tp = tindrel_geom::path;

namespace {

// Feeds JSON text to the plug-in answer reader and compares the objects, paints and paths it
// gives, or the exact message it refuses with. Whole answers go through parse and outcome, single
// paints through paint, and the later tests call the record readers directly. Two stages show
// throughout: readers take a record's shape and fill in defaults, then the answer checks clamp
// values, enforce limits and put the place in front of the message. That is why one input can read
// well in one test and be refused in another. The writing direction is covered too, for paths and
// for the text a plug-in receives.
std::expected<std::vector<fx::OutputObject>, pl::PluginError> parse(const std::string& text) {
  return fx::parse_output({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
// Folds success and failure into one string so that a table can hold either: "ok " with the number
// of objects, or the message as displayed.
std::string outcome(const std::string& text) {
  auto r = parse(text);
  return r ? "ok " + std::to_string(r->size()) : r.error().display();
}
// Wraps member text as the sole object of an answer, which is why the messages for such cases
// speak of objects[0].
std::string with(const std::string& members) { return R"({"objects":[{)" + members + "}]}"; }

// The parse result is used unchecked, so the JSON must be well formed; what is tested is how
// check_paint takes it. The place given here comes back at the front of its messages.
std::expected<tc::Paint, std::string> paint(const std::string& json) {
  return pl::check_paint(*tl::json::parse(json), "objects[0].fills[0]");
}

}  // namespace

// A null error counts as none, while any other value fails the answer even beside a good object
// list. The line feed in "bad\ninput" is dropped, and a report of 400 characters is cut to 300.
// Checking stops at the first bad object: objects[1] is reported and the id of -1 after it is not.
TEST(PluginAnswer, Envelope) {
  struct Case {
    // In the raw strings an escape such as \n reaches the JSON parser as two characters; in the
    // ordinary literals it is already a real line feed, which is how the whitespace after an
    // answer is tested.
    std::string answer, outcome;
  } cases[] = {
      {R"({"objects": []})", "ok 0"},
      {R"({"error": null, "objects": []})", "ok 0"},
      {R"({"error": "x", "objects": []})", "plug-in failed: x"},
      {R"({"error": "bad\ninput"})", "plug-in failed: badinput"},
      {R"({"error": 42})", "plug-in failed: 42"},
      {R"({"error": {"code": 3}})", R"(plug-in failed: {"code":3})"},
      // A report that is not a string is written as the texts a plug-in receives are written.
      {R"({"error": 1e16})", "plug-in failed: 1e+16"},
      {R"({"error": [2.5e20, 0.000001, 3]})", "plug-in failed: [2.5e+20,1e-6,3]"},
      {R"({"error": ")" + std::string(400, 'e') + "\"}", "plug-in failed: " + std::string(300, 'e')},
      {"[1, 2]", R"(plug-in output: expected {"objects": [...]})"},
      {R"({"objects": {}})", R"(plug-in output: expected {"objects": [...]})"},
      {R"({"objects": null})", R"(plug-in output: expected {"objects": [...]})"},
      {"{\"objects\": []} \n\t\r", "ok 0"},
      {R"({"objects": [{"id": 7}, {"type": "Path"}, {"id": -1}]})", "plug-in output: objects[1]: `type` must be \"path\" or \"compound\""},
      // A key given twice keeps its last value.
      {R"({"objects": [{"opacity": "x", "opacity": 0.5}]})", "ok 1"},
      {R"({"objects": [], "objects": {}})", R"(plug-in output: expected {"objects": [...]})"},
      {R"({"objects": [{"fills": [{"type": "spot", "type": "none"}]}]})", "ok 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.answer), c.outcome) << c.answer;
  // Only the start is compared, since what follows is the parser's own wording.
  EXPECT_TRUE(outcome(R"({"objects": []}x)").starts_with("plug-in output: not JSON: "));
  std::string many = R"({"objects":[)";
  // The first object goes without a comma, and the closing brackets are left off so that the text
  // can be shortened and used again.
  for (int i = 0; i < 100001; ++i) many += i ? ",{}" : "{}";
  EXPECT_EQ(outcome(many + "]}"), "plug-in output: 100001 objects (limit 100000)");
  // Removing the last three characters, ",{}", leaves 100000 objects, exactly the limit, which
  // must pass.
  many.resize(many.size() - 3);
  EXPECT_EQ(outcome(many + "]}"), "ok 100000");
}

// An id goes by how the number is written: 7 passes, while 7.0 and 1e3 are refused though both are
// whole. Letter case is ignored for `fillRule` but a hyphen isn't. A coordinate of exactly 4000000
// passes, and handles are held to the same limit as points. With both a bad type and a bad path,
// the type is reported.
TEST(PluginAnswer, ObjectMembers) {
  struct Case {
    std::string members, outcome;
  } cases[] = {
      {R"("id": 7)", "ok 1"},
      {R"("id": 7.0)", "plug-in output: objects[0]: `id` must be the id of an input object"},
      {R"("id": 1e3)", "plug-in output: objects[0]: `id` must be the id of an input object"},
      {R"("id": -1)", "plug-in output: objects[0]: `id` must be the id of an input object"},
      {R"("id": "7")", "plug-in output: objects[0]: `id` must be the id of an input object"},
      {R"("fillRule": "EvenOdd")", "ok 1"},
      {R"("fillRule": "NONZERO")", "ok 1"},
      {R"("fillRule": "even-odd")", "plug-in output: objects[0]: `fillRule` must be \"nonzero\" or \"evenodd\""},
      {R"("name": 5)", "plug-in output: objects[0]: `name` must be a string"},
      {R"("path": {"subpaths": [{"anchors": []}]})", "plug-in output: objects[0].path: the path has no anchor points"},
      {R"("path": {"subpaths": [{"anchors": [{"p": [4000000, 0]}]}]})", "ok 1"},
      {R"("path": {"subpaths": [{"anchors": [{"p": [4000000.5, 0]}]}]})",
       "plug-in output: objects[0].path: coordinate out of range (limit ±4000000 pt)"},
      {R"("path": {"subpaths": [{"anchors": [{"p": [0, 0], "out": [0, -4000001]}]}]})",
       "plug-in output: objects[0].path: coordinate out of range (limit ±4000000 pt)"},
      {R"("path": [])", "plug-in output: objects[0].path: invalid length 0, expected struct PathData with 1 element"},
      {R"("fills": {})", "plug-in output: objects[0]: `fills` must be an array of at most 256 entries"},
      {R"("strokes": ["x"])", "plug-in output: objects[0].strokes[0]: a stroke must be {\"paint\", \"width\"}"},
      {R"("strokes": [{"width": "2"}])", "plug-in output: objects[0].strokes[0]: `width` must be a number"},
      {R"("opacity": "1")", "plug-in output: objects[0]: `opacity` must be a number"},
      {R"("type": "nope", "path": [])", "plug-in output: objects[0]: `type` must be \"path\" or \"compound\""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(with(c.members)), c.outcome) << c.members;
  std::string fills = R"("fills": [)";
  // Null is an acceptable fill, so the count of 257 is the sole reason for the refusal.
  for (int i = 0; i < 257; ++i) fills += i ? ",null" : "null";
  EXPECT_EQ(outcome(with(fills + "]")), "plug-in output: objects[0]: `fills` must be an array of at most 256 entries");

  // These members are out of range or empty but are put right instead of refused: opacity 2.5
  // becomes 1, the widths 5000 and -3 become 1000 and 0, a null name becomes empty, and the
  // subpath without anchors is dropped because another one has some.
  auto r = parse(with(R"("name": null, "opacity": 2.5, "strokes": [{"width": 5000}, {"width": -3}], "path": )" +
                      std::string(R"({"subpaths": [{"anchors": []}, {"anchors": [[[1, 2]]]}]})")));
  ASSERT_TRUE(r) << r.error().display();
  const auto& o = r->front();
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.opacity, 1.0f);
  ASSERT_EQ(o.strokes->size(), 2u);
  EXPECT_EQ((*o.strokes)[0].width, 1000.0);
  // A stroke that gives no paint gets none, not a default colour.
  EXPECT_TRUE(std::holds_alternative<tc::NoPaint>((*o.strokes)[0].paint));
  EXPECT_EQ((*o.strokes)[1].width, 0.0);
  ASSERT_EQ(o.path->subpaths.size(), 1u);
  EXPECT_EQ(o.path->subpaths[0].anchors[0].point, (tindrel_geom::Point{1, 2}));
  // The escaped tab is removed before the cut, so "ab" and 254 of the 300 letters make up the 256
  // characters kept.
  auto named = parse(with("\"name\": \"a\\tb" + std::string(300, 'n') + "\""));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->front().name, "ab" + std::string(254, 'n'));
}

TEST(PluginAnswer, AnchorBudgetIsSharedByTheAnswer) {
  // The budget carries over from object to object; here it starts where 3,999,998 anchors left it.
  auto two = *tl::json::parse(R"({"path": {"subpaths": [{"anchors": [[[0, 0]], [[1, 0]]]}]}})");
  // The number counts anchors used so far and grows: 3,999,998 and the two of this path make
  // 4,000,000, which is still allowed.
  std::uint64_t budget = 3'999'998;
  EXPECT_TRUE(fx::check_object(two, "objects[0]", budget));
  EXPECT_EQ(budget, 4'000'000u);
  // The same object again would bring the sum to 4,000,002, so it is refused under its own place
  // in the answer.
  auto again = fx::check_object(two, "objects[1]", budget);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "objects[1].path: too many anchor points (limit 4000000)");
  // The sum saturates rather than wrapping round to a small count.
  budget = std::numeric_limits<std::uint64_t>::max() - 1;
  // Two more than the largest value less one would wrap to 0 and pass the limit. Held at the
  // largest value, the count stays over the limit for later objects as well.
  EXPECT_EQ(fx::check_object(two, "objects[2]", budget).error(), "objects[2].path: too many anchor points (limit 4000000)");
  EXPECT_EQ(budget, std::numeric_limits<std::uint64_t>::max());
}

// Out-of-range colour components are clamped, each model by its own range: rgb to 0 to 1, lab to 0
// to 100 for l and -128 to 127 for a and b. A paint of type "none" doesn't look at its other
// members, so the malformed colour beside it does no harm.
TEST(PluginAnswer, Paints) {
  auto solid = paint(R"({"type": "solid", "color": {"model": "rgb", "r": 2, "g": -1, "b": 0.5}})");
  ASSERT_TRUE(solid) << solid.error();
  EXPECT_EQ(std::get<tc::SolidPaint>(*solid).color, tc::Color::rgb(1, 0, 0.5f));
  EXPECT_EQ(std::get<tc::SolidPaint>(*solid).tint, 1.0f);
  auto lab = paint(R"({"type": "solid", "color": {"model": "lab", "l": 150, "a": -200, "b": 300}})");
  EXPECT_EQ(std::get<tc::SolidPaint>(*lab).color, tc::Color::lab(100, -128, 127));
  EXPECT_TRUE(std::holds_alternative<tc::NoPaint>(*paint(R"({"type": "none", "color": 5})")));
  EXPECT_TRUE(std::holds_alternative<tc::NoPaint>(*paint("null")));

  // Reading comes before checking. The kind "linear" is refused as a name although its stop list
  // is empty too, and the index -1 fails as a number before anyone asks whether the point exists.
  // The line [0, 5] reads well and is refused later, because there are three points.
  struct Case {
    std::string json, error;
  } faults[] = {
      {R"({"type": "solid"})", "missing field `color`"},
      {R"({"type": "spot"})", "unknown variant `spot`, expected one of `none`, `solid`, `gradient`, `pattern`"},
      {R"("red")", "invalid type: string \"red\", expected internally tagged enum Paint"},
      {R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": []}})", "a gradient needs 1-256 stops"},
      {R"({"type": "gradient", "gradient": {"kind": "linear", "stops": []}})",
       "unknown variant `linear`, expected one of `Linear`, `Radial`, `Freeform`"},
      {R"({"type": "gradient", "gradient": "x"})", "invalid type: string \"x\", expected struct Gradient"},
      {R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": [[0.25]]}})",
       "invalid length 1, expected struct GradientStop with 6 elements"},
      {R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": [[0, ["gray", 0]]]}, "geom": {"start": [0, 0], "end": [5000000, 0]}})",
       "coordinate out of range (limit ±4000000 pt)"},
      {R"({"type": "gradient", "gradient": {"kind": "Freeform", "stops": [[0, ["gray", 0]]]}, "freeform": {"points": [[[0,0], ["gray",0]], [[1,0], ["gray",0]], [[2,0], ["gray",0]]], "lines": [[0, 5]]}})",
       "a freeform gradient line names a point it doesn't have"},
      {R"({"type": "gradient", "gradient": {"kind": "Freeform", "stops": [[0, ["gray", 0]]]}, "freeform": {"points": [], "lines": [[0, 1], [1, -1]]}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"type": "pattern", "pattern": "Dots", "xf": [1, 0, 0, 1, 5000000, 0]})", "pattern transform out of range"},
  };
  for (const auto& f : faults) {
    auto r = paint(f.json);
    ASSERT_FALSE(r) << f.json;
    // The table holds the message without its place; the place is added here, so every case checks
    // the prefix too.
    EXPECT_EQ(r.error(), "objects[0].fills[0]: " + f.error) << f.json;
  }
  std::string stops;
  // One stop more than the 256 allowed; the empty list among the cases above covers the other end
  // of the range.
  for (int i = 0; i < 257; ++i) stops += std::string(i ? "," : "") + R"([0, ["gray", 0]])";
  EXPECT_EQ(paint(R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": [)" + stops + "]}}").error(),
            "objects[0].fills[0]: a gradient needs 1-256 stops");

  auto g = paint(R"({"type": "gradient", "angle": -90, "geom": {"start": [0, 0], "end": [10, 0], "aspect": 0, "extra": true},
                     "gradient": {"kind": "Linear", "stops": [
                       {"offset": 0.8, "color": ["gray", 0.1]}, {"offset": 0.2, "color": ["gray", 0.2], "midpoint": 0.05},
                       {"offset": 0.2, "color": ["gray", 0.3], "midpoint": 0.95}, [1.5, ["rgb", 0, 0, 0]]]}})");
  ASSERT_TRUE(g) << g.error();
  // The stops come back sorted by offset after clamping: 0.2, 0.2, 0.8 and 1.5 cut to 1. The angle
  // -90 is turned to 270, the aspect 0 is raised to 0.01, and the unknown member "extra" is passed
  // over. Object and array forms of a stop may stand in one list.
  const auto& gp = std::get<tc::GradientPaint>(*g);
  EXPECT_EQ(gp.angle, 270.0);
  EXPECT_EQ(gp.geom->aspect, 0.01);
  ASSERT_EQ(gp.gradient.stops.size(), 4u);
  // The two stops at 0.2 must keep the order of the answer, so gray 0.2 comes first. Their
  // midpoints 0.05 and 0.95 are clamped to 0.13 and 0.87, which also tells the two apart.
  EXPECT_EQ(gp.gradient.stops[0].color, tc::Color::gray(0.2f));
  EXPECT_EQ(gp.gradient.stops[0].midpoint, 0.13f);
  EXPECT_EQ(gp.gradient.stops[1].midpoint, 0.87f);
  EXPECT_EQ(gp.gradient.stops[2].offset, 0.8f);
  EXPECT_EQ(gp.gradient.stops[3].offset, 1.0f);
  // Angles are brought into the range from 0 up to, but not including, 360. The tiny negative one
  // is the hard case: adding 360 to -1e-14 rounds to exactly 360, which must become 0 again.
  for (auto [angle, want] : {std::pair{720.0, 0.0}, std::pair{359.5, 359.5}, std::pair{-1e-14, 0.0}}) {
    auto a = paint(R"({"type": "gradient", "angle": )" + tl::num::shortest(angle) +
                   R"(, "gradient": {"kind": "Radial", "stops": [[0, ["gray", 0]]]}})");
    EXPECT_EQ(std::get<tc::GradientPaint>(*a).angle, want);
  }
  auto pattern = paint(R"({"type": "pattern", "pattern": "Dots"})");
  // A pattern without a transform is placed as it is.
  EXPECT_EQ(std::get<tc::PatternPaint>(*pattern).matrix, tindrel_geom::Affine::identity());
  // Past the float range: an infinity, then clamped like any other value.
  auto far = paint(R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": [[1e300, ["rgb", -1e300, 1e40, 0]]]}})");
  ASSERT_TRUE(far) << far.error();
  // The offset 1e300 becomes infinity and then 1; in the colour, -1e300 becomes 0 and 1e40 becomes
  // 1. None of them is refused, in contrast to coordinates out of range.
  EXPECT_EQ(std::get<tc::GradientPaint>(*far).gradient.stops[0].offset, 1.0f);
  EXPECT_EQ(std::get<tc::GradientPaint>(*far).gradient.stops[0].color, tc::Color::rgb(0, 1, 0));
}

TEST(PluginAnswer, PointAndColourChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // The limit holds for x and y separately and includes its ends. NaN needs its own case because
    // every ordering comparison with it is false, so a test that asked only whether the value is
    // too large would let it in.
    double x, y;
    bool ok;
  } points[] = {{4000000, -4000000, true}, {3999999, 0, true}, {4000001, 0, false}, {0, -4000000.5, false}, {nan, 0, false}};
  for (const auto& c : points) {
    auto r = fx::check_point(c.x, c.y, "objects[2].path");
    EXPECT_EQ(r.has_value(), c.ok) << c.x << " " << c.y;
    if (!r) {
      EXPECT_EQ(r.error(), "objects[2].path: coordinate out of range (limit ±4000000 pt)");
    }
  }
  // NaN has no nearest end of the range, so it becomes 0, while -1 and 2 go to the ends they
  // passed.
  EXPECT_EQ(fx::clamp_color(tc::Color::cmyk(-1, 0.5f, 2, nan)), tc::Color::cmyk(0, 0.5f, 1, 0));
  EXPECT_EQ(fx::clamp_color(tc::Color::gray(7)), tc::Color::gray(1));
  // This is the upper end of the aspect's range, where 1000 is cut to 100.
  auto aspect = paint(R"({"type": "gradient", "geom": {"start": [0, 0], "end": [10, 0], "aspect": 1000},
                          "gradient": {"kind": "Linear", "stops": [[0, ["gray", 0]]]}})");
  ASSERT_TRUE(aspect) << aspect.error();
  EXPECT_EQ(std::get<tc::GradientPaint>(*aspect).geom->aspect, 100.0);
  std::string points257;
  // The gradient keeps one valid stop, so that the stop count can't be what refuses it and the 257
  // points are.
  for (int i = 0; i < 257; ++i) points257 += std::string(i ? "," : "") + R"([[0,0], ["gray",0]])";
  EXPECT_EQ(paint(R"({"type": "gradient", "gradient": {"kind": "Freeform", "stops": [[0, ["gray", 0]]]}, "freeform": {"points": [)" +
                  points257 + R"(], "lines": []}})").error(),
            "objects[0].fills[0]: a freeform gradient holds at most 256 points and lines");
}

TEST(PluginAnswer, PathRecordsBothWays) {
  tp::PathData p;
  // An anchor is given as point, incoming handle, outgoing handle and smoothness. The writer
  // leaves out a handle that lies on its point and the kind of a corner, so the third anchor shows
  // a kind and no handles, and the fourth an outgoing handle alone.
  p.subpaths.push_back({{tp::Anchor::corner({10, 20}), {{0, 0}, {-5, 0}, {5, 0}, true}, {{1, 1}, {1, 1}, {1, 1}, true},
                         {{2, 2}, {2, 2}, {3, 2}, false}},
                        true});
  // A subpath without anchors is kept in both directions here; dropping it is left to the answer
  // check.
  p.subpaths.push_back({});
  double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no NaN, so it is written as null. NaN also differs from itself, so the handles don't
  // count as lying on the point and are written out.
  p.subpaths.push_back({{{{nan, 1}, {nan, 1}, {nan, 1}, false}}, false});
  EXPECT_EQ(tl::json::write(pl::path_data_to_json(p)),
            R"({"subpaths":[{"anchors":[{"p":[10.0,20.0]},{"p":[0.0,0.0],"in":[-5.0,0.0],"out":[5.0,0.0],"kind":"Smooth"},)"
            R"({"p":[1.0,1.0],"kind":"Smooth"},{"p":[2.0,2.0],"out":[3.0,2.0]}],"closed":true},{"anchors":[],"closed":false},)"
            R"({"anchors":[{"p":[null,1.0],"in":[null,1.0],"out":[null,1.0]}],"closed":false}]})");
  EXPECT_EQ(tl::json::write(pl::path_data_to_json({})), R"({"subpaths":[]})");
  // The NaN subpath has to go before the round trip: a null coordinate can't be read back, and NaN
  // would make the comparison fail anyway.
  p.subpaths.pop_back();
  auto back = pl::path_data_from_json(pl::path_data_to_json(p));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);

  // An empty error text means that the path reads. The array form lists fields by position, so
  // "[[]]" is a path whose first field is an empty list of subpaths, while "[]" lacks that field.
  // Kind names are case-sensitive, unlike the fill rule's.
  struct Case {
    std::string json, error;
  } cases[] = {
      {"[[]]", ""},
      {"[]", "invalid length 0, expected struct PathData with 1 element"},
      {R"({"subpaths": [{"anchors": [[[0, 0], [1, 1], [2, 2], "Corner", 5]]}]})", "invalid length 5, expected fewer elements in array"},
      {R"({"subpaths": [{"anchors": [{"p": [3]}]}]})", R"(invalid length 1, expected a point as [x, y] or {"x": x, "y": y})"},
      {R"({"subpaths": [{"anchors": [{"p": {"x": 3}}]}]})", "missing field `y`"},
      {R"({"subpaths": [{"anchors": [], "closed": 1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"subpaths": [{"anchors": [{"p": [0, 0], "kind": "smooth"}]}]})", "unknown variant `smooth`, expected `Corner` or `Smooth`"},
      {R"({"subpaths": [{"anchors": [{"in": [0, 0], "out": [1, 1]}]}]})", "missing field `p`"},
  };
  for (const auto& c : cases) {
    auto r = pl::path_data_from_json(*tl::json::parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
  }
  // A point may be an object, whose extra member z is passed over, and a kind may be an object
  // with the name as its one key and null as its value.
  auto smooth = pl::path_data_from_json(*tl::json::parse(R"({"subpaths":[{"anchors":[{"p":{"x":3,"y":4,"z":9},"kind":{"Smooth":null}}]}]})"));
  ASSERT_TRUE(smooth) << smooth.error();
  EXPECT_TRUE(smooth->subpaths[0].anchors[0].smooth);
  EXPECT_EQ(smooth->subpaths[0].anchors[0].point, (tindrel_geom::Point{3, 4}));
}

TEST(PluginExchange, TheTextAPlugInReceives) {
  using tl::json::Value;
  // Exponents begin at 1e16 upwards and at 1e-6 downwards: 1e15 and 0.00001 are still written out
  // in full. Whole doubles keep ".0", zero keeps its sign, and a positive exponent gets a plus
  // sign.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{3, "3.0"},          {1e16, "1e+16"},       {-1e16, "-1e+16"},  {0.000001, "1e-6"},
               {0.00001, "0.00001"}, {1e15, "1000000000000000.0"}, {2.5e20, "2.5e+20"}, {1.5e-7, "1.5e-7"},
               {0.0, "0.0"},        {-0.0, "-0.0"},        {12.5, "12.5"}};
  for (const auto& c : cases) EXPECT_EQ(pl::exchange_text(Value(c.v)), c.text) << c.v;
  // Strings, integers, nesting and non-finite numbers as the shared writer has them.
  const Value doc = Value::object({{"e", "1e16 \"q\"\n"}, {"n", Value::array({7, -3, std::nan(""), 1e300})},
                                   {"o", Value::object({{"x", Value()}, {"b", true}})}});
  // The string that contains 1e16 must come through unchanged, because the plus sign belongs to
  // numbers alone. Integers get no ".0", and NaN becomes null.
  EXPECT_EQ(pl::exchange_text(doc), R"({"e":"1e16 \"q\"\n","n":[7,-3,null,1e+300],"o":{"x":null,"b":true}})");
  // Control characters: five by letter, the rest as \u00 and two lower-case digits; DEL as it is.
  EXPECT_EQ(pl::exchange_text(Value(std::string("\b\t\n\f\r\x01\x1f\x7f\\\xc3\xa9"))),
            "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\\\\xc3\xa9\"");
  // The shared formatter keeps its own form.
  EXPECT_EQ(tl::json::write(Value(1e16)), "1e16");
  // The path the effect hands over, with a coordinate far out.
  tp::PathData p;
  p.subpaths.push_back({{tp::Anchor::corner({1e16, -2e-7})}, false});
  // Coordinates inside a path take the same number form as single values, and handles on the point
  // are left out here too.
  EXPECT_EQ(pl::exchange_text(pl::path_data_to_json(p)), R"({"subpaths":[{"anchors":[{"p":[1e+16,-2e-7]}],"closed":false}]})");
}

TEST(PluginAnswer, GradientRecordReaders) {
  // Read only, before the paint check: what the records give and how each refuses.
  auto read = [](const std::string& json) { return pl::paint_from_json(*tl::json::parse(json)); };
  // An empty stop list is fine for the reader; the demand for at least one stop belongs to the
  // paint check.
  auto empty = read(R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": []}})");
  ASSERT_TRUE(empty) << empty.error();
  const auto& e = std::get<tc::GradientPaint>(*empty);
  EXPECT_TRUE(e.gradient.stops.empty());
  // The optional parts stay unset instead of being filled with made-up values, so a caller can
  // tell that the record left them out.
  EXPECT_FALSE(e.geom);
  EXPECT_EQ(e.angle, 0.0);
  EXPECT_FALSE(e.swatch);
  EXPECT_FALSE(e.freeform);

  // The array form takes the fields in declared order: gradient, geom, angle, swatch, freeform.
  auto arr = read(R"(["gradient", {"kind": {"Radial": {}}, "stops": [[0.25, ["gray", 0]]]}, null, 45, "sw"])");
  // The array ends before freeform, which may be missing, and null stands in for the geometry so
  // that the later fields keep their places. The kind may carry an empty object as its value.
  ASSERT_TRUE(arr) << arr.error();
  const auto& a = std::get<tc::GradientPaint>(*arr);
  EXPECT_EQ(a.gradient.kind, tc::GradientKind::Radial);
  EXPECT_EQ(a.angle, 45.0);
  EXPECT_EQ(a.swatch, "sw");
  const auto& stop = a.gradient.stops.at(0);
  // The stop gives two of its six fields, offset and colour; these are the defaults for the rest.
  EXPECT_EQ(stop.opacity, 1.0f);
  EXPECT_EQ(stop.midpoint, 0.5f);
  EXPECT_FALSE(stop.swatch);
  EXPECT_EQ(stop.tint, 1.0f);

  auto geom = read(R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": []},
                       "geom": {"start": {"x": 1, "x": 2, "y": 0}, "end": [10, 0], "extra": true}})");
  ASSERT_TRUE(geom) << geom.error();
  const auto& g = std::get<tc::GradientPaint>(*geom).geom;
  ASSERT_TRUE(g);
  // The key x appears twice and the later value, 2, is kept, as in the answer's envelope.
  EXPECT_EQ(g->start, (tindrel_geom::Point{2, 0}));
  EXPECT_EQ(g->aspect, 1.0);
  EXPECT_FALSE(g->focal);

  auto ff = read(R"({"type": "gradient", "gradient": {"kind": "Freeform", "stops": [[1e30, ["gray", 0]]]},
                     "freeform": {"points": [[[0, 0], ["gray", 0]]]}})");
  ASSERT_TRUE(ff) << ff.error();
  const auto& fp = std::get<tc::GradientPaint>(*ff);
  // The reader leaves 1e30 as it is; clamping an offset to 1 happens in the paint check.
  EXPECT_EQ(fp.gradient.stops[0].offset, 1e30f);
  ASSERT_TRUE(fp.freeform);
  EXPECT_TRUE(fp.freeform->lines.empty());
  // Mode 0 is "points", the default when the record names none.
  EXPECT_EQ(fp.freeform->mode, 0);
  EXPECT_EQ(fp.freeform->points[0].spread, 0.0f);
  EXPECT_EQ(fp.freeform->points[0].opacity, 1.0f);
  // A finite number past the float range reads as an infinity of its sign (the answer shares the
  // document's reader); just past the largest float it rounds down to it.
  struct Far {
    std::string offset;
    // The largest float is about 3.40282347e38, so 3.4028235e38 lies just above it but nearer to
    // it than to the next step, and rounds down instead of becoming infinite.
    float want;
  } fars[] = {{"1e300", std::numeric_limits<float>::infinity()},
              {"-1e39", -std::numeric_limits<float>::infinity()},
              {"3.4028235e38", std::numeric_limits<float>::max()}};
  for (const auto& f : fars) {
    auto far = read(R"({"type": "gradient", "gradient": {"kind": "Linear", "stops": [[)" + f.offset + R"(, ["gray", 0]]]}})");
    ASSERT_TRUE(far) << f.offset << " " << far.error();
    EXPECT_EQ(std::get<tc::GradientPaint>(*far).gradient.stops[0].offset, f.want) << f.offset;
  }

  // The text leaves its outer object open, so each case has to close it. Cases that add to
  // `linear` start from a gradient that reads well, which pins the message on the member that
  // follows.
  const std::string head = R"({"type": "gradient", "gradient": )";
  const std::string linear = R"({"kind": "Linear", "stops": []})";
  struct Case {
    // A missing member may have a default where a null does not: leaving out a stop's opacity
    // gives 1, but "opacity": null is refused. Indices must be written as integers, so 1.0 is no
    // index.
    std::string json, error;
  } cases[] = {
      {head + "null}", "invalid type: null, expected struct Gradient"},
      {head + R"({"stops": []}})", "missing field `kind`"},
      {head + R"({"kind": "Linear"}})", "missing field `stops`"},
      {head + R"(["Linear", [], 3]})", "invalid length 3, expected 2 elements in sequence"},
      {head + R"({"kind": 5, "stops": []}})", "invalid type: integer `5`, expected string or map"},
      {head + R"({"kind": {"Linear": null, "Radial": null}, "stops": []}})", "invalid value: map, expected map with a single key"},
      {head + R"({"kind": "Linear", "stops": 3}})", "invalid type: integer `3`, expected a sequence"},
      {head + R"({"kind": "Linear", "stops": [{"offset": 0, "color": ["gray", 0], "opacity": null}]}})",
       "invalid type: null, expected f32"},
      {head + R"({"kind": "Linear", "stops": [{"offset": true, "color": ["gray", 0]}]}})",
       "invalid type: boolean `true`, expected f32"},
      {head + R"({"kind": "Linear", "stops": [{"offset": 0, "color": ["gray", 0], "swatch": 5}]}})",
       "invalid type: integer `5`, expected a string"},
      {head + R"({"kind": "Linear", "stops": [{"color": ["gray", 0]}]}})", "missing field `offset`"},
      {head + linear + R"(, "geom": {"start": [1, 2, 3], "end": [0, 0]}})", "invalid length 3, expected 2 elements in sequence"},
      {head + linear + R"(, "geom": {"start": [0, 0]}})", "missing field `end`"},
      {head + linear + R"(, "geom": [[0, 0], [1, 1], 1, null, 5]})", "invalid length 5, expected 4 elements in sequence"},
      {head + linear + R"(, "angle": "9"})", "invalid type: string \"9\", expected f64"},
      {head + linear + R"(, "freeform": {"points": [], "mode": "Lines"}})",
       "unknown variant `Lines`, expected `points` or `lines`"},
      {head + linear + R"(, "freeform": {"points": [], "lines": [[1.0]]}})", "invalid type: floating point `1.0`, expected usize"},
      {head + linear + R"(, "freeform": {"lines": []}})", "missing field `points`"},
      {head + linear + R"(, "freeform": {"points": [[[0, 0]]]}})", "invalid length 1, expected struct FreeformPoint with 4 elements"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.error) << c.json;
  }
  // The line names points 0 and 1 though there are none, and still reads, because the indices are
  // compared with the points in the paint check.
  auto lines = read(head + linear + R"(, "freeform": {"points": [], "lines": [[0, 1]], "mode": {"lines": null}}})");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(std::get<tc::GradientPaint>(*lines).freeform->mode, 1);
}

TEST(PluginAnswer, PathRecordReaders) {
  auto sub = pl::path_data_from_json(*tl::json::parse(
      R"({"subpaths": [{"anchors": [{"p": [0, 0]}, [[10, 0]], {"p": {"x": 10, "y": 10}, "in": null, "kind": "Smooth"}]}]})"));
  ASSERT_TRUE(sub) << sub.error();
  // The three anchors mix the forms on purpose: an object with a point alone, an array with a
  // point alone, and an object with a null handle.
  ASSERT_EQ(sub->subpaths.size(), 1u);
  const auto& s = sub->subpaths[0];
  EXPECT_FALSE(s.closed);
  ASSERT_EQ(s.anchors.size(), 3u);
  // An array holding just the point gives a corner whose handles lie on that point.
  EXPECT_EQ(s.anchors[1], tp::Anchor::corner({10, 0}));
  EXPECT_TRUE(s.anchors[2].smooth);
  // One handle is null and the other is left out; both end up on the point.
  EXPECT_EQ(s.anchors[2].in, s.anchors[2].point);
  EXPECT_EQ(s.anchors[2].out, s.anchors[2].point);
  EXPECT_TRUE(pl::path_data_from_json(*tl::json::parse(R"({"subpaths": []})")).value().subpaths.empty());

  struct Case {
    // In the array forms the depth of the brackets decides which record is short. "[[[]]]" is a
    // path with one subpath that has no fields, while two levels more, "[[[[[]]]]]", reach an
    // anchor that has none. Too few fields and too many get different wordings.
    std::string json, error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct PathData"},
      {R"({"subpaths": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"({})", "missing field `subpaths`"},
      {R"([[[]]])", "invalid length 0, expected struct SubPath with 2 elements"},
      {R"([[[[], true, 1]]])", "invalid length 3, expected fewer elements in array"},
      {R"([[{"closed": true}]])", "missing field `anchors`"},
      {R"([[[[[]]]]])", "invalid length 0, expected struct AnchorRepr with 4 elements"},
      {R"([[[[["p"]]]]])", R"(invalid type: string "p", expected a point as [x, y] or {"x": x, "y": y})"},
      {R"([[[[[["a", 1]]]]]])", R"(invalid type: string "a", expected f64)"},
      {R"([[[[[[1, 2, 3]]]]]])", "invalid length 3, expected fewer elements in array"},
      {R"([[[[[{}]]]]])", "missing field `x`"},
      {R"([[[[[{"x": 1, "y": null}]]]]])", "invalid type: null, expected f64"},
      {R"([[[[{"p": [0, 0], "kind": {}}]]]])", "invalid value: map, expected map with a single key"},
      {R"([[[[{"p": [0, 0], "kind": 5}]]]])", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = pl::path_data_from_json(*tl::json::parse(c.json));
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.error) << c.json;
  }
  // A one-key kind whose value is not null is refused by type (an empty object too, unlike a gradient's kind).
  for (const char* body : {"1", "{}"}) {
    auto odd = pl::path_data_from_json(*tl::json::parse(std::string(R"([[[[{"p": [0, 0], "kind": {"Smooth": )") + body + "}}]]]]"));
    ASSERT_FALSE(odd) << body;
    // Only the start is compared, since the rest depends on which value the loop put in.
    EXPECT_TRUE(odd.error().starts_with("invalid type: ")) << odd.error();
  }
}

// The first id is the largest 64-bit unsigned value and passes; one more doesn't fit and is
// refused instead of wrapping. A null member counts as left out. An error of false is still a
// failure, since null alone means none, and an error wins over a malformed object list.
TEST(PluginAnswer, MemberEdges) {
  struct Case {
    std::string answer, outcome;
  } cases[] = {
      {with(R"("id": 18446744073709551615)"), "ok 1"},
      {with(R"("id": 18446744073709551616)"), "plug-in output: objects[0]: `id` must be the id of an input object"},
      {with(R"("id": null, "type": null, "fillRule": null, "fills": null, "strokes": null, "opacity": null, "path": null)"), "ok 1"},
      {with(R"("strokes": [{"paint": null, "width": null}])"), "ok 1"},
      {with(R"("fillRule": 1)"), "plug-in output: objects[0]: `fillRule` must be \"nonzero\" or \"evenodd\""},
      {R"({"objects": [{}, 5]})", "plug-in output: objects[1]: an object must be a JSON object"},
      {R"({"error": true})", "plug-in failed: true"},
      {R"({"error": 2.5, "objects": 1})", "plug-in failed: 2.5"},
      {R"({"error": "a\u0085b\u00a0c\u007f"})", "plug-in failed: ab\xc2\xa0" "c"},
      {R"({"error": false})", "plug-in failed: false"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.answer), c.outcome) << c.answer;

  auto r = parse(R"({"objects": [{"opacity": -1, "type": "compound", "fillRule": "EvenOdd", "id": 3}, {"type": "path"}]})");
  ASSERT_TRUE(r) << r.error().display();
  // The second object gives no opacity and its value stays unset, so leaving it out differs from
  // asking for 1; the -1 of the first is clamped to 0.
  EXPECT_EQ((*r)[0].opacity, 0.0f);
  EXPECT_EQ((*r)[0].compound, true);
  EXPECT_EQ((*r)[0].fill_rule, fx::FillRule::EvenOdd);
  EXPECT_EQ((*r)[0].id, 3u);
  EXPECT_EQ((*r)[1].compound, false);
  EXPECT_FALSE((*r)[1].opacity);
  // Characters, not bytes, are counted when a text is cut.
  EXPECT_EQ(fx::clean_text("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  // Ill-formed bytes are characters of their own, never read as a control character (an overlong
  // NUL or line feed, a stray 0x85) and dropped.
  for (const auto& row : tl_test::kIllFormedUtf8) {
    // The letters on both sides show whether a bad sequence swallowed its neighbours. The limit of
    // 300 is there to be out of the way.
    const std::string text = "a" + std::string(row.bytes) + "b";
    EXPECT_EQ(fx::clean_text(text, 300), text) << row.what;
  }

  // Handles at -0.0 of a point at 0.0 are the point itself and are left out.
  tp::PathData p;
  // Minus zero equals zero in a comparison, so the handles count as lying on the point, even
  // though the two would be written differently.
  p.subpaths.push_back({{{{0, 0}, {-0.0, 0}, {0, -0.0}, false}}, false});
  EXPECT_EQ(tl::json::write(pl::path_data_to_json(p)), R"({"subpaths":[{"anchors":[{"p":[0.0,0.0]}],"closed":false}]})");
}

// Tags are matched exactly, so "Solid" and "RGB" are unknown. A missing tag, a missing field and a
// value of the wrong type each have their own message, and a fault in the colour is reported under
// the fill's place.
TEST(PluginAnswer, PaintAndColourTags) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"color": ["gray", 0]})", "missing field `type`"},
      {R"({"type": "Solid"})", "unknown variant `Solid`, expected one of `none`, `solid`, `gradient`, `pattern`"},
      {R"({"type": "pattern"})", "missing field `pattern`"},
      {R"({"type": "solid", "color": {"r": 0}})", "missing field `model`"},
      {R"({"type": "solid", "color": {"model": "RGB"}})", "unknown variant `RGB`, expected one of `rgb`, `cmyk`, `gray`, `lab`"},
      {R"({"type": "solid", "color": {"model": "cmyk", "c": 0, "m": 0, "y": 0}})", "missing field `k`"},
      {R"({"type": "solid", "color": 5})", "invalid type: integer `5`, expected internally tagged enum Color"},
      {R"({"type": "solid", "color": ["lab", 1, 2]})", "invalid length 2, expected struct variant Color::Lab with 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = paint(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error(), "objects[0].fills[0]: " + c.error) << c.json;
  }
  // The array forms: the tag, then the fields in order.
  auto solid = paint(R"(["solid", ["cmyk", 0.1, 0.2, 0.3, 1.5], "Ink", 0.5])");
  ASSERT_TRUE(solid) << solid.error();
  const auto& s = std::get<tc::SolidPaint>(*solid);
  // The last cmyk component, 1.5, is clamped to 1. Swatch and tint follow the colour by position.
  EXPECT_EQ(s.color, tc::Color::cmyk(0.1f, 0.2f, 0.3f, 1.0f));
  EXPECT_EQ(s.swatch, "Ink");
  EXPECT_EQ(s.tint, 0.5f);
  auto pattern = paint(R"(["pattern", "Dots", [2, 0, 0, 2, 5, 6]])");
  ASSERT_TRUE(pattern) << pattern.error();
  // The six numbers are taken in order, and the offsets 5 and 6 are far inside the range a pattern
  // transform may have.
  EXPECT_EQ(std::get<tc::PatternPaint>(*pattern).matrix, (tindrel_geom::Affine{2, 0, 0, 2, 5, 6}));
  EXPECT_TRUE(std::holds_alternative<tc::NoPaint>(paint(R"(["none"])").value()));
  // The array form of "none" refuses extra fields, while the object form passes over extra
  // members.
  EXPECT_FALSE(paint(R"(["none", 1])"));
  // A tint is clamped like a colour component, from 7 to 1.
  EXPECT_EQ(std::get<tc::SolidPaint>(paint(R"({"type": "solid", "color": ["gray", 0.5], "tint": 7})").value()).tint, 1.0f);
}

TEST(PluginAnswer, NamedBodyAndListReaders) {
  // Each named reader alone, on a body or list as the tagged reader hands it on: its result as
  // text, or its message.
  auto j = [](const char* json) { return *tl::json::parse(json); };
  auto color = [](const std::expected<tc::Color, std::string>& r) {
    if (!r) return r.error();
    // The model is shown by its number, so the expected texts depend on the order of the enum: 0
    // for rgb, 1 for cmyk, 2 for gray, 3 for lab.
    std::string s = "model " + std::to_string(int(r->model));
    // The colour's own component count ends the loop, so gray prints one number and cmyk four.
    for (int i = 0; i < r->components(); ++i) s += " " + tl::num::shortest(double(r->c[i]));
    return s;
  };
  // Works for results of different list types, because it asks for nothing but a size or an error.
  auto list = [](const auto& r) { return r ? "ok " + std::to_string(r->size()) : r.error(); };
  struct Case {
    // The texts are computed while the table is built, before the loop runs. A value() call on a
    // failed read therefore throws and ends the test there, instead of showing as one differing
    // row. The lab row keeps 150 and -200, because these readers don't clamp, and the "?" texts
    // mark an unwanted result.
    std::string got, want;
  } cases[] = {
      {color(pl::read_rgb(j(R"({"r": 1, "g": 0, "b": 0.5})"))), "model 0 1.0 0.0 0.5"},
      {color(pl::read_rgb(j("[1, 0]"))), "invalid length 2, expected struct variant Color::Rgb with 3 elements"},
      {color(pl::read_cmyk(j(R"({"c": 0, "m": 1, "y": 1, "k": 0})"))), "model 1 0.0 1.0 1.0 0.0"},
      {color(pl::read_cmyk(j(R"({"c": 0, "m": 1, "y": 1})"))), "missing field `k`"},
      {color(pl::read_gray(j("[0.25]"))), "model 2 0.25"},
      {color(pl::read_gray(j(R"({"k": "1"})"))), "invalid type: string \"1\", expected f32"},
      {color(pl::read_lab(j(R"({"l": 150, "a": -200, "b": 0})"))), "model 3 150.0 -200.0 0.0"},
      {pl::read_none_paint(j(R"({"color": {"model": "rgb"}})")) ? "none" : "?", "none"},
      {pl::read_solid_paint(j(R"({"color": ["gray", 1]})")).value().tint == 1.0f ? "tint 1" : "?", "tint 1"},
      {pl::read_solid_paint(j(R"({"tint": 0.5})")).error(), "missing field `color`"},
      {pl::read_solid_paint(j(R"([["gray", 1], null])")).value().swatch ? "?" : "no swatch", "no swatch"},
      {pl::read_pattern_paint(j(R"({"pattern": "dots"})")).value().matrix == tindrel_geom::Affine{} ? "identity" : "?", "identity"},
      {pl::read_pattern_paint(j(R"({"xf": [1, 0, 0, 1, 0, 0]})")).error(), "missing field `pattern`"},
      {pl::read_gradient_kind_id(j(R"("Radial")")).value() == tc::GradientKind::Radial ? "Radial" : "?", "Radial"},
      {pl::read_gradient_kind_id(j(R"({"Freeform": null})")).value() == tc::GradientKind::Freeform ? "Freeform" : "?", "Freeform"},
      {pl::read_gradient_kind_id(j(R"("linear")")).error(), "unknown variant `linear`, expected one of `Linear`, `Radial`, `Freeform`"},
      {std::to_string(pl::read_freeform_mode_id(j(R"("lines")")).value()), "1"},
      {pl::read_freeform_mode_id(j(R"("Points")")).error(), "unknown variant `Points`, expected `points` or `lines`"},
      {list(pl::read_anchor_list(j(R"([{"p": [0, 0]}, {"p": {"x": 1, "y": 2}, "in": null}])"))), "ok 2"},
      {list(pl::read_anchor_list(j(R"([{"in": [0, 0]}])"))), "missing field `p`"},
      {list(pl::read_sub_path_list(j(R"([{"anchors": []}, {"anchors": [], "closed": true}])"))), "ok 2"},
      {list(pl::read_sub_path_list(j(R"([{"anchors": [], "closed": 1}])"))), "invalid type: integer `1`, expected a boolean"},
      {list(pl::read_gradient_stop_list(j(R"([{"offset": 0, "color": ["gray", 1]}])"))), "ok 1"},
      {list(pl::read_gradient_stop_list(j(R"([[0, ["gray", 1], 1, 0.5, null]])"))), "ok 1"},
      {list(pl::read_gradient_stop_list(j(R"([{"offset": 0}])"))), "missing field `color`"},
      {list(pl::read_freeform_point_list(j(R"([{"at": [0, 0], "color": ["gray", 1]}])"))), "ok 1"},
      {list(pl::read_freeform_point_list(j(R"([{"at": [0, 0]}])"))), "missing field `color`"},
      {list(pl::read_freeform_line_list(j("[[0, 3], []]"))), "ok 2"},
      {list(pl::read_freeform_line_list(j("[[0, 1.0]]"))), "invalid type: floating point `1.0`, expected usize"},
      {list(pl::read_index_list(j("[0, 7]"))), "ok 2"},
      {list(pl::read_index_list(j("[-1]"))), "invalid value: integer `-1`, expected usize"},
      {list(pl::read_index_list(j("[1e0]"))), "invalid type: floating point `1.0`, expected usize"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The size alone wouldn't show a wrong or reordered index, so the values are compared as well.
  EXPECT_EQ(pl::read_index_list(j("[0, 7]")).value(), (std::vector<std::uint64_t>{0, 7}));
  const auto anchors = pl::read_anchor_list(j(R"([{"p": [1, 2], "kind": "Smooth"}])")).value();
  EXPECT_EQ(anchors.at(0).kind, tp::AnchorKind::Smooth);
  // The anchor record keeps a missing handle unset. Placing it on the point happens when the whole
  // path is read, so code that uses this record must deal with an absent handle itself.
  EXPECT_FALSE(anchors.at(0).in);
}

// The record readers the runner uses, each called alone by its name.
TEST(PluginExchange, RecordReadersByName) {
  auto j = [](const char* text) { return *tl::json::parse(text); };
  auto anchor = pl::anchor_from_json(j(R"({"p": [1, 2], "in": null, "out": [3, 2], "kind": {"Smooth": null}})"));
  ASSERT_TRUE(anchor) << anchor.error();
  EXPECT_EQ(anchor->p, (tindrel_geom::Point{1, 2}));
  // Null and a missing member mean the same for a handle; the outgoing one was given and is kept.
  EXPECT_FALSE(anchor->in);
  EXPECT_EQ(anchor->out, (tindrel_geom::Point{3, 2}));
  EXPECT_EQ(anchor->kind, tp::AnchorKind::Smooth);
  EXPECT_EQ(pl::anchor_from_json(j(R"({"in": [0, 0], "out": [1, 1]})")).error(), "missing field `p`");

  // Two readers take points and differ in what they accept and how they refuse: this one passes
  // over the extra member z.
  EXPECT_EQ(*pl::point_from_json(j(R"({"x": 3, "y": 4, "z": 9})")), (tindrel_geom::Point{3, 4}));
  EXPECT_EQ(*pl::point_from_content(j("[1, 2]")), (tindrel_geom::Point{1, 2}));
  struct Case {
    const char* json;
    // Selects the reader for the row. "[1, 2, 3]" appears for both, since the same surplus is
    // worded differently: one expects fewer elements, the other exactly two.
    bool content;
    const char* error;
  } faults[] = {
      {"[3]", false, R"(invalid length 1, expected a point as [x, y] or {"x": x, "y": y})"},
      {"[1, 2, 3]", false, "invalid length 3, expected fewer elements in array"},
      {"null", false, R"(invalid type: null, expected a point as [x, y] or {"x": x, "y": y})"},
      {"true", false, R"(invalid type: boolean `true`, expected a point as [x, y] or {"x": x, "y": y})"},
      {R"({"x": 3})", false, "missing field `y`"},
      {"[1, 2, 3]", true, "invalid length 3, expected 2 elements in sequence"},
      {R"("p")", true, R"(invalid type: string "p", expected struct Point)"},
  };
  for (const auto& f : faults) {
    auto r = f.content ? pl::point_from_content(j(f.json)) : pl::point_from_json(j(f.json));
    EXPECT_EQ(r ? std::string("read") : r.error(), f.error) << f.json;
  }

  auto paint = pl::read_gradient_paint(j(R"({"gradient": {"kind": "Linear", "stops": []}, "other": 1})"));
  ASSERT_TRUE(paint) << paint.error();
  // The body comes without its type tag here, and the unknown member is passed over. A gradient is
  // the one thing it can't do without, as the next refusal shows.
  EXPECT_EQ(paint->angle, 0.0);
  EXPECT_FALSE(paint->geom);
  EXPECT_FALSE(paint->freeform);
  EXPECT_EQ(pl::read_gradient_paint(j(R"({"angle": 5})")).error(), "missing field `gradient`");
  // A kind given by name goes with a stop in array form; the form is chosen per record, not for
  // the whole text.
  auto gradient = pl::read_gradient(j(R"({"kind": "Radial", "stops": [[0.5, ["gray", 1]]]})"));
  ASSERT_TRUE(gradient) << gradient.error();
  EXPECT_EQ(gradient->kind, tc::GradientKind::Radial);
  EXPECT_EQ(pl::read_gradient(j(R"({"stops": []})")).error(), "missing field `kind`");
  auto stop = pl::read_gradient_stop(j(R"([0.25, ["gray", 0]])"));
  ASSERT_TRUE(stop) << stop.error();
  // These are the same defaults that a stop gets when it is read as part of a full paint.
  EXPECT_EQ(stop->opacity, 1.0f);
  EXPECT_EQ(stop->midpoint, 0.5f);
  EXPECT_EQ(stop->tint, 1.0f);
  EXPECT_FALSE(stop->swatch);
  EXPECT_EQ(pl::read_gradient_stop(j("[0.25]")).error(),
            "invalid length 1, expected struct GradientStop with 6 elements");
  auto geom = pl::read_gradient_geom(j(R"({"start": [0, 0], "end": [10, 0], "extra": true})"));
  ASSERT_TRUE(geom) << geom.error();
  // An aspect of 1 is the default, and the focal point stays unset when it isn't given.
  EXPECT_EQ(geom->aspect, 1.0);
  EXPECT_FALSE(geom->focal);
  auto freeform = pl::read_freeform(j(R"({"points": [{"at": [1, 2], "color": ["gray", 0]}]})"));
  ASSERT_TRUE(freeform) << freeform.error();
  // With points alone, the mode is the one for points and the list of lines is empty.
  EXPECT_EQ(freeform->mode, 0);
  EXPECT_TRUE(freeform->lines.empty());
  // The first line is accepted by the reader although there are no points; the -1 in the second is
  // what stops it.
  EXPECT_EQ(pl::read_freeform(j(R"({"points": [], "lines": [[0, 1], [1, -1]]})")).error(),
            "invalid value: integer `-1`, expected usize");
  auto point = pl::read_freeform_point(j(R"({"at": [1, 2], "color": ["gray", 0]})"));
  ASSERT_TRUE(point) << point.error();
  // A freeform point needs its place and colour; opacity and spread fall back to 1 and 0.
  EXPECT_EQ(point->opacity, 1.0f);
  EXPECT_EQ(point->spread, 0.0f);

  // The answer checks' own names for the element reader and the paint check.
  std::uint64_t budget = 0;
  // The place is handed in by the caller and put in front of the message, so it can say objects[3]
  // although a single object is read. The type is refused before any anchors are counted.
  EXPECT_EQ(fx::read_output_object(j(R"({"type": "Path"})"), "objects[3]", budget).error(),
            "objects[3]: `type` must be \"path\" or \"compound\"");
  EXPECT_TRUE(std::holds_alternative<tc::NoPaint>(*fx::check_paint(j("null"), "objects[0].fills[0]")));
}
