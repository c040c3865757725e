/*
 * Checks how brushes are read from JSON, from single bodies up to a document's whole list. Text
 * becomes a buffered tree, a body's `from_content` or `Brush::from_value` reads it, and the result
 * is either a value to compare or an error whose exact wording is pinned. Those readers keep
 * numbers as written; limits show only in what `document_brushes` returns, which also drops
 * entries that fail to read and falls back on the built-in library when the document holds no
 * list. The last tests cover the builders of compound art and smooth anchors.
 */
#include "engine/brush/brush.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/log.hpp"
#include "engine/doc/read_document.hpp"

namespace {

using namespace tindrel_brush;
namespace jr = tindrel_doc::json_read;

// gtest's ASSERT macros need a void function, so a failed parse is recorded with EXPECT and an
// empty value is returned, which keeps the empty result from being dereferenced.
jr::BufferedValue tree(std::string_view text) {
  auto t = jr::parse_tree(text);
  EXPECT_TRUE(t.has_value());
  return t ? *t : jr::BufferedValue{};
}
// Success is turned into the word "read", so one string comparison covers both outcomes and input
// accepted by mistake shows up beside the message that was expected.
std::string brush_error(std::string_view text) {
  auto b = Brush::from_value(tree(text));
  return b ? std::string("read") : b.error().message;
}
// T occurs in no parameter, so the caller has to spell it out, as in `body_error<Scatter>(...)`. A
// body is read without the brush's name and type.
template <class T>
std::string body_error(std::string_view text) {
  auto b = T::from_content(tree(text));
  return b ? std::string("read") : b.error().message;
}

// An array fills the fields by position: `[45, 80]` sets angle, then roundness, and the rest keep
// their defaults. Too few elements are therefore fine here, while too many are an error.
TEST(BrushRead, CalligraphicArrayForm) {
  auto c = Calligraphic::from_content(tree("[45, 80]"));
  ASSERT_TRUE(c);
  Calligraphic want;
  want.angle = 45;
  want.roundness = 80;
  EXPECT_EQ(*c, want);
  // The first five elements are valid for their fields, null included, so the surplus sixth is the
  // only thing left to complain about. A wrong type among them would hide the length message.
  EXPECT_EQ(body_error<Calligraphic>("[1, 2, 3, [0, 0, 0], null, 6]"),
            "invalid length 6, expected 5 elements in sequence");
  EXPECT_EQ(body_error<Bristle>(R"(["flatFan",1,2,3,4,5,6,7])"), "invalid length 8, expected 7 elements in sequence");
}

// Fixed-size lists word their two length errors differently: `[10, 20]` is measured against the
// array type, while `[10, 20, 30, 40]` fills its three places first and is then refused for the
// surplus. The last row shows that an unknown key may hold nested data and that a size of 5000
// passes at this stage.
TEST(BrushRead, FieldErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"variation": [10, 20]})", "invalid length 2, expected an array of length 3"},
      {R"({"variation": [10, 20, 30, 40]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"angle": "30"})", "invalid type: string \"30\", expected f64"},
      {R"({"modes": ["random", "fixed"]})", "invalid length 2, expected an array of length 3"},
      {R"({"modes": ["random", "sometimes", "fixed"]})",
       "unknown variant `sometimes`, expected one of `fixed`, `random`, `pressure`"},
      {R"({"size": 5000, "name": [1, {"x": 2}]})", "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_error<Calligraphic>(c.text), c.want) << c.text;
  // A scatter size is a low and high pair, and a lone number is not widened to `[50, 50]`. The
  // calligraphic size is a plain number.
  EXPECT_EQ(body_error<Scatter>(R"({"size": 50})"), "invalid type: integer `50`, expected a tuple of size 2");
  EXPECT_EQ(body_error<Scatter>(R"({"size": [1, 2, 3]})"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(body_error<Scatter>(R"({"size": [50]})"), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(body_error<Scatter>(R"({"size": []})"), "invalid length 0, expected a tuple of size 2");
  // Equal values do not excuse a repeated key; the second occurrence alone is the error.
  EXPECT_EQ(body_error<Scatter>(R"({"size": [50, 150], "size": [50, 150]})"), "duplicate field `size`");
  EXPECT_EQ(body_error<Scatter>(R"({"rotation_relative_to_path": 1})"),
            "invalid type: integer `1`, expected a boolean");
  // Scatter carries four modes where the calligraphic brush has three, so a list of three valid
  // names is too short here.
  EXPECT_EQ(body_error<Scatter>(R"({"modes": ["random", "fixed", "random"]})"),
            "invalid length 3, expected an array of length 4");
  // A direction is given by name, as a string or a map. An index is refused, unlike for the
  // brush's own `type`, which takes one.
  EXPECT_EQ(body_error<ArtBrush>(R"({"direction": 1})"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(body_error<ArtBrush>(R"({"scale": {"mode": "betweenGuides", "start": 0.2}})"), "missing field `end`");
  // With both guides absent the error names `start`, so `end` is reported only once `start` is
  // there.
  EXPECT_EQ(body_error<ArtBrush>(R"({"scale": {"mode": "betweenGuides"}})"), "missing field `start`");
  EXPECT_EQ(body_error<ArtBrush>(R"({"colorization": {"method": "hueShift"}})"), "missing field `key`");
  EXPECT_EQ(body_error<PatternBrush>(R"({"flip_along": 0})"), "invalid type: integer `0`, expected a boolean");
  // Null is no node: the art and the side tile must be real nodes when their key is present. Only
  // failure is checked, not the wording. The optional tiles do take null.
  EXPECT_NE(body_error<PatternBrush>(R"({"side": null})"), "read");
  EXPECT_NE(body_error<Scatter>(R"({"art": null})"), "read");
}

TEST(BrushRead, BodiesAndUnions) {
  // A mode may be a bare string or a map with one key whose value is null or an empty map; the
  // three spellings are mixed here in one list.
  auto c = Calligraphic::from_content(
      tree(R"({"modes": [{"random": null}, "fixed", {"pressure": {}}], "angle": 30, "size": 5000})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->angle, 30.0);
  EXPECT_EQ(c->size, 5000.0);
  ASSERT_TRUE(c->modes);
  EXPECT_EQ((*c->modes)[0], VariationMode::random);
  EXPECT_EQ((*c->modes)[2], VariationMode::pressure);
  // Null for the modes counts as not given, so the body still reads and the optional stays empty.
  EXPECT_FALSE(Calligraphic::from_content(tree(R"({"modes": null})"))->modes);

  auto b = Bristle::from_content(tree(R"({"shape": "flatFan"})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->shape, BristleShape::flatFan);

  // Tagged unions ignore keys they do not know, such as `extra` beside the hue shift's `key`, just
  // as the bodies do.
  auto a = ArtBrush::from_content(
      tree(R"({"direction": {"topToBottom": null}, "scale": {"mode": "betweenGuides", "start": 0.2, "end": 0.8},
              "colorization": {"method": "hueShift", "key": {"model": "rgb", "r": 1, "g": 0, "b": 0}, "extra": 5}})"));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->direction, ArtDirection::topToBottom);
  EXPECT_EQ(a->scale, (ArtScale{ArtScale::Mode::BetweenGuides, 0.2, 0.8}));
  EXPECT_EQ(a->colorization, Colorization::hue_shift(Color::rgb(1, 0, 0)));

  // `relative_to_path` is not the field's key, so it is skipped as unknown and
  // `rotation_relative_to_path` stays false.
  auto s = Scatter::from_content(tree(R"({"size": [50, 150], "relative_to_path": true})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, (Range{50, 150}));
  EXPECT_FALSE(s->rotation_relative_to_path);

  // An explicit null leaves the optional start tile empty, and the negative spacing comes through
  // unchanged.
  auto p = PatternBrush::from_content(tree(R"({"start": null, "fit": "addSpace", "spacing": -5})"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->start);
  EXPECT_EQ(p->fit, PatternFit::addSpace);
  EXPECT_EQ(p->spacing, -5.0);
  // By position the first element is the side tile and the next an optional corner, so this null
  // means no outer corner. The nine remaining fields take their defaults.
  auto arr = PatternBrush::from_content(tree(R"([{"id": 3, "kind": {"type": "group", "children": []}}, null])"));
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->side.id, 3u);
  EXPECT_FALSE(arr->outer_corner);
  // Eleven valid values come first, so the 5 at the end is the sole reason for the error.
  EXPECT_EQ(body_error<PatternBrush>(R"([{"id": 3, "kind": {"type": "group", "children": []}}, null, null, null, null,
                                               100, 0, "stretch", false, false, {"method": "tints"}, 5])"),
            "invalid length 12, expected 11 elements in sequence");
}

// The two union bodies read by their own names from what remains once the tag is out.
TEST(BrushRead, UnionBodiesByName) {
  // No tag is passed in, since these readers start after it has been removed; the stray `x` is
  // skipped.
  auto h = Colorization::hue_shift_from_content(tree(R"({"key": {"model": "rgb", "r": 0, "g": 1, "b": 0}, "x": 1})"));
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(*h, Colorization::hue_shift(Color::rgb(0, 1, 0)));
  auto g = ArtScale::between_guides_from_content(tree("[0.25, 0.5]"));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(*g, (ArtScale{ArtScale::Mode::BetweenGuides, 0.25, 0.5}));
  // `hue` picks the reader: true for the hue shift body, false for the guides body.
  struct Case {
    bool hue;
    const char* text;
    const char* want;
  } cases[] = {
      {true, "[]", "invalid length 0, expected struct variant Colorization::HueShift with 1 element"},
      {true, "{}", "missing field `key`"},
      {true, "5", "invalid type: integer `5`, expected struct variant Colorization::HueShift"},
      {false, "[0.25]", "invalid length 1, expected struct variant ArtScale::BetweenGuides with 2 elements"},
      {false, "[0.25, 0.5, 1]", "invalid length 3, expected 2 elements in sequence"},
      {false, R"({"end": 1})", "missing field `start`"},
      {false, "true", "invalid type: boolean `true`, expected struct variant ArtScale::BetweenGuides"},
  };
  for (const auto& c : cases) {
    // The two readers return different result types, so each branch runs its own lambda at once
    // and both hand back a plain string for the conditional to choose from.
    const std::string got = c.hue ? [&] {
      auto r = Colorization::hue_shift_from_content(tree(c.text));
      return r ? std::string("read") : r.error().message;
    }()
                                  : [&] {
                                      auto r = ArtScale::between_guides_from_content(tree(c.text));
                                      return r ? std::string("read") : r.error().message;
                                    }();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Empty bodies show which art each kind starts with, and that the colour method differs by kind:
// none for scatter, tints for art. A node in the input replaces the default art entirely, id
// included.
TEST(BrushRead, ArtNodes) {
  auto s = Scatter::from_content(tree("{}"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Path>(s->art.kind));
  EXPECT_EQ(s->colorization, Colorization::none());
  auto a = ArtBrush::from_content(tree("{}"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->colorization, Colorization::tints());
  EXPECT_EQ(a->scale.mode, ArtScale::Mode::Stretch);
  auto p = PatternBrush::from_content(tree("{}"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Group>(p->side.kind));
  EXPECT_FALSE(p->outer_corner);

  auto own = Scatter::from_content(tree(R"({"art": {"id": 7, "kind": {"type": "group", "children": []}}})"));
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->art.id, 7u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Group>(own->art.kind));
}

// The record itself must be a map, although bodies also accept arrays. Kind names are
// case-sensitive, so `Scatter` is unknown while `scatter` reads.
TEST(BrushRead, BrushRecord) {
  EXPECT_EQ(brush_error(R"({"name": "B"})"), "missing field `type`");
  EXPECT_EQ(brush_error(R"({"type": "bristle"})"), "missing field `name`");
  EXPECT_EQ(brush_error(R"(["B", "bristle"])"), "invalid type: sequence, expected struct Brush");
  EXPECT_EQ(brush_error(R"({"name": null, "type": "bristle"})"), "invalid type: null, expected a string");
  EXPECT_EQ(brush_error(R"({"name": "B", "type": "Scatter"})"),
            "unknown variant `Scatter`, expected one of `calligraphic`, `scatter`, `art`, `pattern`, `bristle`");
  // Key order is free: the tag comes first here and the name last, with a body field between them
  // that still reaches the scatter body.
  auto b = Brush::from_value(tree(R"({"type": "scatter", "spacing": [10, 20], "name": "S", "unknown": 1})"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->name, "S");
  ASSERT_TRUE(std::holds_alternative<Scatter>(b->kind.v));
  EXPECT_EQ(std::get<Scatter>(b->kind.v).spacing, (Range{10, 20}));
  // 500 is kept as written, since this reader applies no limits; compare the 270 that becomes 180
  // in a document's list.
  auto c = Brush::from_value(tree(R"({"name": "C", "type": "calligraphic", "angle": 500})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<Calligraphic>(c->kind.v).angle, 500.0);
  // The entries beside the name are split by the brush kind's own tag reader: a variant index
  // names a kind, the name never reaches the body.
  auto d = Brush::from_value(tree(R"({"type": 4, "name": "D", "size": 3})"));
  // Kinds count from 0 in the order calligraphic, scatter, art, pattern, bristle, so index 4 is
  // bristle and the size of 3 lands in its body. Index 5 is one past the end.
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->name, "D");
  EXPECT_EQ(std::get<Bristle>(d->kind.v).size, 3.0);
  EXPECT_EQ(brush_error(R"({"name": "B", "type": 5})"),
            "invalid value: integer `5`, expected variant index 0 <= i < 5");
  EXPECT_EQ(brush_error(R"({"name": "B", "type": true})"), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(brush_error(R"({"type": "bristle", "name": "B", "type": "bristle"})"), "duplicate field `type`");
}

// Puts the parsed value under the metadata key `brushes`, where `document_brushes` looks for it. A
// value of any JSON type can be passed in, so a malformed list can be tried too.
tindrel_doc::Document doc_with(std::string_view brushes) {
  tindrel_doc::Document d;
  auto t = tl::json::parse(brushes);
  EXPECT_TRUE(t.has_value());
  d.metadata.make_mut().set("brushes", *t);
  return d;
}

// Five entries go in and one comes out: the number, string and null are no records, and the last
// has no `type`. One bad entry does not cost the document its good ones.
TEST(BrushList, SkipsWhatFailsToReadWithoutAWord) {
  tl::log::Capture cap;
  auto list = document_brushes(doc_with(R"([5, "x", null, {"name": "B", "type": "bristle"}, {"name": "N"}])"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "B");
  EXPECT_EQ(std::get<Bristle>(list[0].kind.v), Bristle{});
  EXPECT_TRUE(document_brushes(doc_with("[]")).empty());
  // An entry that is present but not an array gives an empty list. The library steps in only when
  // the key is absent.
  EXPECT_TRUE(document_brushes(doc_with("{}")).empty());
  EXPECT_FALSE(read_brush_entry(tl::json::Value(5.0)));
  // The capture was opened before the reads above, so an event logged by one of them would show
  // here.
  EXPECT_TRUE(cap.events().empty()) << cap.text();
}

// A key given twice in the document's brush list is refused as it is in the record's own text,
// though the list reaches the reader as a generic value that keeps one member per key.
TEST(BrushList, RepeatedKeyRefused) {
  // Goes straight to the record reader, so the error text can be seen; the list reader would just
  // drop the entry.
  auto one = [](const char* text) {
    auto v = tl::json::parse(text);
    EXPECT_TRUE(v.has_value());
    auto b = Brush::from_json(*v);
    return b ? std::string("read ") + b->name : b.error().message;
  };
  EXPECT_EQ(one(R"({"name": "a", "type": "bristle", "name": "b"})"), "duplicate field `name`");
  EXPECT_EQ(one(R"({"name": "a", "type": "scatter", "size": [1, 2], "size": [3, 4]})"), "duplicate field `size`");
  EXPECT_EQ(one(R"({"name": "a", "type": "bristle", "type": "bristle"})"), "duplicate field `type`");
  // Only keys the brush knows are counted, so two `other` members do no harm.
  EXPECT_EQ(one(R"({"name": "a", "type": "bristle", "other": 1, "other": 2})"), "read a");
  // Through a document file: the list is the document's metadata.
  auto d = tindrel_doc::document_from_text(
      R"({"layers":[],"metadata":{"brushes":[{"name":"a","name":"b","type":"bristle"},{"name":"c","type":"bristle"}]}})");
  ASSERT_TRUE(d) << d.error().message;
  auto list = document_brushes(*d);
  // The first brush, with two names, is dropped, and its neighbour `c` is still listed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "c");
}

// Out-of-range values are pulled to the nearest limit and the brush is kept. Both ends of a range
// are handled separately: the rotation `[-200, 90]` becomes `[-180, 90]`, with only its low end
// moved.
TEST(BrushList, Clamps) {
  auto list = document_brushes(doc_with(R"([
    {"name": "c", "type": "calligraphic", "angle": 270, "size": 5000},
    {"name": "s", "type": "scatter", "size": [0, 20000], "rotation": [-200, 90]},
    {"name": "a", "type": "art", "width": 0.5, "scale": {"mode": "betweenGuides", "start": -1, "end": 2}},
    {"name": "b", "type": "bristle", "size": 0},
    {"name": "h", "type": "art", "colorization": {"method": "hueShift", "key": {"model": "lab", "l": 3e38, "a": 3e38, "b": 3e38}}}
  ])"));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(std::get<Calligraphic>(list[0].kind.v).angle, 180.0);
  EXPECT_EQ(std::get<Calligraphic>(list[0].kind.v).size, 1296.0);
  EXPECT_EQ(std::get<Scatter>(list[1].kind.v).size, (Range{1, 10000}));
  EXPECT_EQ(std::get<Scatter>(list[1].kind.v).rotation, (Range{-180, 90}));
  EXPECT_EQ(std::get<ArtBrush>(list[2].kind.v).width, 1.0);
  EXPECT_EQ(std::get<ArtBrush>(list[2].kind.v).scale, (ArtScale{ArtScale::Mode::BetweenGuides, 0, 1}));
  EXPECT_EQ(std::get<Bristle>(list[3].kind.v).size, 0.1);
  // The Lab components sit near the top of float's range, about 3.4e38, and the key comes back as
  // RGB black.
  EXPECT_EQ(std::get<ArtBrush>(list[4].kind.v).colorization, Colorization::hue_shift(Color::rgb(0, 0, 0)));
}

// A document with no `brushes` key gets the 14 built-in brushes, in a fixed order that tests here
// and elsewhere index by number.
TEST(BrushList, LibraryWithoutEntry) {
  tindrel_doc::Document d;
  auto list = document_brushes(d);
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list[0].name, "3 pt. Round");
  EXPECT_EQ(std::get<Calligraphic>(list[0].kind.v), Calligraphic{});
  EXPECT_EQ(list[13].name, "Bristle Flat Fan");
  EXPECT_EQ(std::get<Bristle>(list[12].kind.v), Bristle{});
  // The returned list must be the caller's own copy; if it shared storage with the defaults, this
  // rename would change the library for later callers.
  list[0].name = "changed";
  EXPECT_EQ(defaults::default_brushes()[0].name, "3 pt. Round");
}

// The library's compound art: each path becomes its own plain path node, in order, with an
// appearance of its own (sharing one would let a later edit repaint the other holes).
TEST(BrushLibrary, PathNodesKeepOrderAndOwnAppearances) {
  namespace gp = tindrel_geom::path;
  const auto a = gp::rect_path({0, 0}, {4, 4});
  const auto b = gp::rect_path({1, 1}, {2, 2});
  const auto nodes = defaults::path_nodes_from_paths({a, b});
  ASSERT_EQ(nodes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& n = *nodes[i];
    // A count of one means no other handle holds the node, so changing it cannot reach another
    // owner.
    EXPECT_EQ(nodes[i].strong_count(), 1u);
    EXPECT_EQ(n.id, 0u);
    EXPECT_FALSE(n.name);
    ASSERT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Path>(n.kind));
    const auto& p = std::get<tindrel_doc::node::kind::Path>(n.kind);
    EXPECT_EQ(p.data, i == 0 ? a : b);
    EXPECT_EQ(p.rule, tindrel_doc::node::FillRule::NonZero);
    EXPECT_FALSE(p.clipping || p.guide || p.live);
    EXPECT_TRUE(n.appearance->items.empty() && n.appearance->effects.empty() && !n.appearance->contents_index);
  }
  // Both appearances are empty and so equal in content; only comparing the pointers shows that
  // they are two objects.
  EXPECT_FALSE(nodes[0]->appearance.ptr_eq(nodes[1]->appearance));
  EXPECT_TRUE(defaults::path_nodes_from_paths({}).empty());
}

// The compound builder by its name: those path nodes under one even-odd compound path of id 0.
TEST(BrushLibrary, CompoundNodeHoldsThePathNodes) {
  namespace gp = tindrel_geom::path;
  namespace nd = tindrel_doc::node;
  const auto a = gp::rect_path({0, 0}, {4, 4});
  const auto b = gp::rect_path({1, 1}, {2, 2});
  const Node n = defaults::compound_node({a, b});
  EXPECT_EQ(n.id, 0u);
  ASSERT_TRUE(std::holds_alternative<nd::kind::CompoundPath>(n.kind));
  const auto& c = std::get<nd::kind::CompoundPath>(n.kind);
  // The second rectangle lies inside the first, so its area is covered twice; under the even-odd
  // rule that makes it a hole. The children's own nonzero rule would not cut it out.
  EXPECT_EQ(c.rule, nd::FillRule::EvenOdd);
  ASSERT_EQ(c.children.size(), 2u);
  EXPECT_EQ(std::get<nd::kind::Path>(c.children[1]->kind).data, b);
  EXPECT_TRUE(c.children[0]->appearance->items.empty());
  // The black fill belongs to the compound alone. The children carry no paint, so they cannot fill
  // the hole on their own.
  ASSERT_EQ(n.appearance->items.size(), 1u);
  const auto* fill = std::get_if<tindrel_doc::FillLayer>(&n.appearance->items[0]);
  ASSERT_TRUE(fill);
  EXPECT_TRUE(std::get<tindrel_color::SolidPaint>(fill->paint).color.same_bits(Color::rgb(0, 0, 0)));
}

// The leaf's anchors: handles a sixth of the way between the cyclic neighbours, marked smooth.
TEST(BrushLibrary, SmoothClosedAnchorsOfTheLeaf) {
  using tindrel_geom::Point;
  // For the first point the neighbours are (6, 3) and (6, -3). Their difference (0, -6) divided by
  // 6 is (0, -1), which gives the out handle (0, -1) and its mirror image (0, 1) as the in handle.
  const auto a = defaults::smooth_closed_anchors({{0, 0}, {6, -3}, {12, 0}, {6, 3}});
  const Point want[4][2] = {{{0, 1}, {0, -1}}, {{4, -3}, {8, -3}}, {{12, -1}, {12, 1}}, {{8, 3}, {4, 3}}};
  ASSERT_EQ(a.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(a[i].in.x, want[i][0].x, 1e-12) << i;
    EXPECT_NEAR(a[i].in.y, want[i][0].y, 1e-12) << i;
    EXPECT_NEAR(a[i].out.x, want[i][1].x, 1e-12) << i;
    EXPECT_NEAR(a[i].out.y, want[i][1].y, 1e-12) << i;
    EXPECT_TRUE(a[i].smooth) << i;
  }
  EXPECT_TRUE(defaults::smooth_closed_anchors({}).empty());
}

}  // namespace
