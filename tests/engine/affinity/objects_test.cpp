// Object content built in memory: containers, artboards, shapes, fill layers and text objects with
// their spans, and the warnings of what they leave out.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/affinity/layers.hpp"
#include "engine/affinity/text.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using af::fourcc;
using namespace af_test;

namespace {

V str(std::string s) { return V{V::Str{std::move(s)}}; }
V integer(std::int64_t v) { return V{V::Int{v}}; }
V yes(bool b) { return V{V::Bool{b}}; }

af::LayerContent content(G& t, std::size_t obj, const af::Affine& tr = {}) {
  auto c = af::convert_object(t.ctx, obj, t.g.objects[obj].klass, tr, {});
  EXPECT_TRUE(c);
  return c ? *c : af::LayerContent{};
}

// A curve object whose outline is an ellipse in `box`.
std::size_t ellipse_shape(G& t, af::Rect box, std::vector<af::StreamField> extra = {}) {
  auto shape = t.add("ShpE");
  extra.push_back(F("Shpe", ref(shape)));
  extra.push_back(F("ShpB", fv({box.x0, box.y0, box.x1, box.y1})));
  return t.add("ShpN", std::move(extra));
}

// A text object over one story block of `text`, with character runs ending at `ends` and
// paragraphs aligned by `aligns`.
std::size_t text_object(G& t, std::string text, std::vector<std::int64_t> ends, std::vector<std::int64_t> aligns,
                        const char (&holder)[5] = "FrFr") {
  auto glyphs = t.add("Glyp", {F("Utf8", str(std::move(text)))});
  std::vector<V> runs;
  for (auto e : ends) runs.push_back(ref(t.add("Run ", {F("Indx", integer(e)), F("Item", ref(t.add("ChAt")))})));
  std::vector<V> paras;
  for (auto a : aligns)
    paras.push_back(ref(t.add("Run ", {F("Item", ref(t.add("PaAt", {F("Ints", arr({integer(a)}))})))})));
  auto block = t.add("Blok", {F("Glyp", ref(glyphs)), F("GAtt", ref(t.add("Atts", {F("Runs", arr(runs))}))),
                              F("PAtt", ref(t.add("Atts", {F("Runs", arr(paras))})))});
  auto story = t.add("Stry", {F("Blok", arr({ref(block)}))});
  auto frame = t.add(holder, {F("FrmB", fv({10, 20, 110, 70}))});
  return t.add("TxtF", {F("StSt", ref(story)), F("TxtH", ref(frame))});
}

}  // namespace

TEST(AffinityObjects, ContainersAndKindNames) {
  G t;
  EXPECT_EQ(content(t, t.add("Grup")).v.index(), 3u);
  EXPECT_EQ(content(t, t.add("Scop")).v.index(), 2u);
  EXPECT_TRUE(content(t, t.add("Slic")).empty());
  EXPECT_TRUE(content(t, t.add("Zzzz")).empty());
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{"slice layers", "unknown layers"}));
}

TEST(AffinityObjects, Artboards) {
  G t;
  auto board = ellipse_shape(t, {0, 0, 100, 50}, {F("ABEn", yes(true))});
  auto a = content(t, board, {2, 0, 0, 2, 0, 0});
  ASSERT_EQ(a.v.index(), 4u);
  EXPECT_EQ(std::get<4>(a.v).rect, (af::Rect{0, 0, 200, 100}));
  EXPECT_FALSE(std::get<4>(a.v).outlines.empty());
  EXPECT_TRUE(t.warnings().empty());
  // Turned by 90 degrees: the bounding box of the turned corners.
  auto r = content(t, board, {0, 1, -1, 0, 0, 0});
  ASSERT_EQ(r.v.index(), 4u);
  EXPECT_EQ(std::get<4>(r.v).rect, (af::Rect{-50, 0, 0, 100}));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{
                              "a rotated or flipped artboard (export bounds are its bounding box; artwork keeps its outline)"});
  // An artboard marked through its properties object, with empty bounds.
  G u;
  auto thin = ellipse_shape(u, {10, 0, 10, 50}, {F("phrp", ref(u.add("aprp")))});
  EXPECT_TRUE(content(u, thin).empty());
  EXPECT_EQ(u.warnings(), std::vector<std::string>{"an artboard without valid bounds (its children are kept without clipping)"});
}

TEST(AffinityObjects, ShapesAndFillLayers) {
  G t;
  auto red = t.add("RGBA", {F("_col", fv({1, 0, 0, 1}))});
  auto shape = ellipse_shape(t, {0, 0, 10, 10}, {F("BFil", ref(t.add("FilS", {F("Colr", ref(red))})))});
  auto s = content(t, shape, {1, 0, 0, 1, 5, 0});
  ASSERT_EQ(s.v.index(), 5u);
  const auto& sh = std::get<5>(s.v);
  ASSERT_EQ(sh.fills.size(), 1u);
  // In document units: the ellipse's rightmost point moved by the transform.
  double right = -1;
  for (const auto& seg : sh.outlines.at(0).segments) right = std::max(right, seg.end.x);
  EXPECT_DOUBLE_EQ(right, 15);
  // A curve without curve data.
  EXPECT_TRUE(content(t, t.add("PCrv")).empty());
  // Fill layers take their area from the bitmap.
  auto wide = t.add("FRst", {F("Bitm", ref(t.add("DyBm", {F("BmpW", integer(40)), F("BmpH", integer(30))})))});
  auto f = content(t, wide);
  ASSERT_EQ(f.v.index(), 5u);
  EXPECT_EQ(std::get<5>(f.v).outlines.at(0).segments.size(), 3u);  // closed by its flag
  EXPECT_TRUE(content(t, t.add("FRst", {F("Bitm", ref(t.add("DyBm", {F("BmpW", integer(0)), F("BmpH", integer(30))})))}))
                  .empty());
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{"a curve that could not be read", "fill layers without an area"}));
}

TEST(AffinityObjects, TextRunsAndParagraphs) {
  G t;
  auto obj = text_object(t, "Hello world", {5, 3}, {1, 2});
  auto c = content(t, obj);
  ASSERT_EQ(c.v.index(), 1u);
  const auto& text = std::get<1>(c.v);
  ASSERT_EQ(text.spans.size(), 2u);
  EXPECT_EQ(text.spans[0].text, "Hello");
  EXPECT_EQ(text.spans[1].text, " world");
  EXPECT_EQ(text.alignment, 1);
  EXPECT_DOUBLE_EQ(text.anchor_x, 60);
  EXPECT_DOUBLE_EQ(text.anchor_y, 20);
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{
                              "invalid text attribute range (bounded; unassigned characters use defaults)",
                              "mixed paragraph alignments (the first alignment is used)",
                              "text without character attributes (characters preserved with default attributes)",
                              "text without readable fill attributes (default black used)"}));
  // Point text; a story that cannot be read.
  G u;
  EXPECT_EQ(content(u, text_object(u, "x", {}, {}, "ArFr")).v.index(), 0u);
  EXPECT_TRUE(content(u, u.add("TxtA", {F("StSt", ref(u.add("Stry")))})).empty());
  EXPECT_EQ(u.ctx.warnings.count("text whose story could not be read (master-page text, or an unknown layout)"), 1u);
}

// Text on a path (class SPTN) comes in as point text with its whole story, not as an unknown layer.
TEST(AffinityObjects, TextOnAPath) {
  G t;
  const auto framed = text_object(t, "Around", {6}, {0});
  auto& obj = t.g.objects[framed];
  obj.klass = af::fourcc("SPTN");
  obj.classes = {obj.klass};
  auto c = content(t, framed);
  ASSERT_EQ(c.v.index(), 0u);
  EXPECT_EQ(std::get<0>(c.v).spans.at(0).text, "Around");
  // Without a frame of its own.
  G u;
  auto glyphs = u.add("Glyp", {F("Utf8", str("Curve"))});
  auto story = u.add("Stry", {F("Blok", arr({ref(u.add("Blok", {F("Glyp", ref(glyphs))}))}))});
  auto bare = content(u, u.add("SPTN", {F("StSt", ref(story))}));
  ASSERT_EQ(bare.v.index(), 0u);
  EXPECT_EQ(std::get<0>(bare.v).spans.at(0).text, "Curve");
  for (const auto& w : u.warnings()) EXPECT_EQ(w.find("unknown"), std::string::npos) << w;
}

TEST(AffinityObjects, TextLimit) {
  G t;
  auto glyphs = t.add("Glyp", {F("Utf8", str(std::string(2'000'000, 'a')))});
  auto block = t.add("Blok", {F("Glyp", ref(glyphs))});
  auto story = t.add("Stry", {F("Blok", arr({ref(block), ref(block)}))});
  auto obj = t.add("TxtF", {F("StSt", ref(story)), F("TxtH", ref(t.add("FrFr", {F("FrmB", fv({0, 0, 1, 1}))})))});
  auto c = content(t, obj);
  ASSERT_EQ(c.v.index(), 1u);
  ASSERT_EQ(std::get<1>(c.v).spans.size(), 1u);
  EXPECT_EQ(std::get<1>(c.v).spans[0].text.size(), 1'048'576u);
  EXPECT_EQ(t.ctx.warnings.at("text longer than a million characters (truncated)"), 2u);
}

TEST(AffinityText, Spans) {
  G t;
  t.ctx.dpi = 144;
  std::vector<af::TextSpan> spans;
  af::TextBudget budget = af::kTextBudget;
  auto attrs = [&](std::vector<af::StreamField> f) { return t.add("ChAt", std::move(f)); };
  af::convert_text_span(t.ctx, spans, attrs({}), "", {}, budget);
  EXPECT_TRUE(spans.empty());
  EXPECT_TRUE(t.warnings().empty());

  auto font = t.add("Font", {F("Famy", str("Serif")), F("Post", str("Serif-Bold")), F("Wegt", integer(1001)),
                            F("Widh", integer(3)), F("Ital", yes(true))});
  auto setting = [&](const char (&tag)[5], std::int64_t v) {
    return ref(t.add("Setg", {F("Feat", integer(fourcc(tag))), F("Valu", integer(v))}));
  };
  std::vector<V> settings = {setting("liga", 0), setting("smcp", 1), setting("ab d", 1), setting("kern", 2)};
  for (int i = 0; i < 300; ++i) settings.push_back(setting("dlig", 1));
  std::vector<V> objs(8, V{V::Object{}});
  objs[7] = ref(t.add("Feat", {F("Setn", arr(settings))}));
  std::vector<V> doub(14, flt(0));
  doub[0] = flt(0);
  doub[10] = flt(1.002);
  doub[13] = flt(14);
  std::vector<V> ints(5, integer(0));
  ints[4] = integer(1);
  af::convert_text_span(t.ctx, spans,
                        attrs({F("Doub", arr(doub)), F("Ints", arr(ints)), F("Objs", arr(objs)), F("DFnt", ref(font))}),
                        "abc", {}, budget);
  ASSERT_EQ(spans.size(), 1u);
  const auto& s = spans[0];
  EXPECT_DOUBLE_EQ(s.size, 24);  // 12 points at 144 dpi
  EXPECT_EQ(s.leading, 14);
  EXPECT_EQ(s.family, "Serif");
  EXPECT_EQ(s.postscript_name, "Serif-Bold");
  EXPECT_EQ(s.weight, 400u);
  EXPECT_TRUE(s.italic);
  ASSERT_EQ(s.features.size(), 254u);
  EXPECT_EQ(s.features[0], "-liga");
  EXPECT_EQ(s.features[1], "smcp");
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{
                              "font width variants (exact face depends on the installed PostScript font)",
                              "horizontally scaled text", "invalid font weight (imported as regular)",
                              "more than 256 text feature settings (truncated)",
                              "text feature selectors or non-boolean OpenType settings (imported with defaults) (2\u00d7)",
                              "text without readable fill attributes (default black used)"}));
}

TEST(AffinityText, Budget) {
  G t;
  std::vector<af::TextSpan> spans;
  af::TextBudget budget = 40;
  auto font = t.add("Font", {F("Famy", str("Sans")), F("Post", str("Sans-Regular"))});
  auto attrs = t.add("ChAt", {F("DFnt", ref(font))});
  af::convert_text_span(t.ctx, spans, attrs, "a", {}, budget);
  af::convert_text_span(t.ctx, spans, attrs, "b", {}, budget);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].postscript_name, "Sans-Regular");  // 12 + 24 units
  EXPECT_EQ(spans[0].family, "");                       // refused: 4 + 24 > 4
  EXPECT_EQ(spans[1].postscript_name, "");
  EXPECT_FALSE(budget);
  EXPECT_EQ(t.ctx.warnings.count("text attribute budget exceeded (excess font names, features and gradients left out)"), 1u);
}

// A reference past the end of the graph is present: its object's fields read as missing.
TEST(AffinityText, ReferencesPastTheGraph) {
  struct Row {
    bool feature;  // the reference is a feature setting, else the attribute object itself
    std::vector<std::string> warnings;
  };
  for (const auto& row : {Row{false, {"text without readable fill attributes (default black used)"}},
                          Row{true, {"text feature selectors or non-boolean OpenType settings (imported with defaults)",
                                     "text without readable fill attributes (default black used)"}}}) {
    G t;
    std::vector<af::TextSpan> spans;
    af::TextBudget budget = af::kTextBudget;
    std::size_t attrs = 999'999;
    if (row.feature) {
      std::vector<V> objs(8, V{V::Object{}});
      objs[7] = ref(t.add("Feat", {F("Setn", arr({ref(999'999)}))}));
      attrs = t.add("ChAt", {F("Objs", arr(objs))});
    }
    af::convert_text_span(t.ctx, spans, attrs, "a", {}, budget);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "a");
    EXPECT_EQ(t.warnings(), row.warnings) << row.feature;
  }
}

// Ints element 2 places a run as a superscript (1) or subscript (2); Doub element 5 is its baseline
// shift in document units, downward. Both as the chords poster stores its subscripts.
TEST(AffinityText, ScriptsAndBaselineShift) {
  struct Row {
    std::vector<std::int64_t> ints;
    double shift;
    std::uint8_t position;
    double baseline_shift;
  };
  const Row rows[] = {
      {{0, 0, 2, 0, 0}, -62.5, 2, -62.5},
      {{0, 0, 1, 0, 0}, 0, 1, 0},
      {{0, 0, 0, 0, 0}, 12, 0, 12},
      {{0, 0, 3, 0, 0}, 0, 0, 0},  // unknown: set normally
      {{0, 0}, 0, 0, 0},           // too short
      {{0, 0, 2, 0, 0}, INFINITY, 2, 0},
  };
  for (const auto& r : rows) {
    G t;
    std::vector<af::TextSpan> spans;
    af::TextBudget budget = af::kTextBudget;
    std::vector<V> ints, doub(14, flt(0));
    for (auto i : r.ints) ints.push_back(integer(i));
    doub[0] = flt(200);
    doub[5] = flt(r.shift);
    af::convert_text_span(t.ctx, spans, t.add("ChAt", {F("Doub", arr(doub)), F("Ints", arr(ints))}), "song", {},
                          budget);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].position, r.position) << r.ints.size() << " " << r.shift;
    EXPECT_DOUBLE_EQ(spans[0].baseline_shift, r.baseline_shift) << r.shift;
    EXPECT_DOUBLE_EQ(spans[0].size, 200);
  }
}

// Doub element 0 of a paragraph's attributes is its line spacing, a multiple of the type size: each
// span takes it from the paragraph it starts in, unless it has a fixed leading of its own. Element 6
// is the space after the paragraph, which a line separator inside it does not take.
TEST(AffinityObjects, ParagraphSpacing) {
  G t;
  auto glyphs = t.add("Glyp", {F("Utf8", str("one two\u2029th\u2028ree"))});
  auto chars = [&](double size, bool fixed) {
    std::vector<V> doub(14, flt(0)), ints(5, integer(0));
    doub[0] = flt(size);
    doub[13] = flt(30);
    if (fixed) ints[4] = integer(1);
    return t.add("ChAt", {F("Doub", arr(doub)), F("Ints", arr(ints))});
  };
  auto run = [&](std::int64_t end, std::size_t item) {
    return ref(t.add("Run ", {F("Indx", integer(end)), F("Item", ref(item))}));
  };
  auto para = [&](std::int64_t end, double spacing, double after) {
    std::vector<V> doub(14, flt(0));
    doub[0] = flt(spacing);
    doub[6] = flt(after);
    return ref(t.add("Run ", {F("Indx", integer(end)), F("Item", ref(t.add("PaAt", {F("Doub", arr(doub))})))}));
  };
  // "one" 100, " two" 50, the break and "th" 100 with its own leading 30, the separator and "ree"
  // 40; the first paragraph ends after the break (character 8).
  auto block = t.add(
      "Blok", {F("Glyp", ref(glyphs)),
               F("GAtt", ref(t.add("Atts", {F("Runs", arr({run(3, chars(100, false)), run(7, chars(50, false)),
                                                           run(10, chars(100, true)), run(14, chars(40, false))}))}))),
               F("PAtt", ref(t.add("Atts", {F("Runs", arr({para(8, 1.0, 20), para(14, 1.5, 25)}))})))});
  auto story = t.add("Stry", {F("Blok", arr({ref(block)}))});
  auto obj = t.add("TxtF", {F("StSt", ref(story)), F("TxtH", ref(t.add("FrFr", {F("FrmB", fv({0, 0, 100, 100}))})))});
  auto c = content(t, obj);
  ASSERT_EQ(c.v.index(), 1u);
  const auto& text = std::get<1>(c.v);
  ASSERT_EQ(text.spans.size(), 4u);
  EXPECT_EQ(text.spans[0].leading, 100);
  EXPECT_EQ(text.spans[1].leading, 50);
  EXPECT_EQ(text.spans[2].leading, 30);
  EXPECT_EQ(text.spans[3].leading, 60);
  EXPECT_EQ(text.space_after, (std::vector<double>{20, 0, 25}));
  for (const auto& w : t.warnings()) EXPECT_EQ(w.find("paragraph"), std::string::npos) << w;
  // 1.2 is the automatic leading; a paragraph without attributes keeps it and no space after.
  G u;
  auto d = content(u, text_object(u, "a\u2029bc", {3}, {0}));
  ASSERT_EQ(d.v.index(), 1u);
  EXPECT_FALSE(std::get<1>(d.v).spans.at(0).leading);
  EXPECT_TRUE(std::get<1>(d.v).space_after.empty());
}
