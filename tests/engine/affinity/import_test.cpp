// Whole documents from our own writer through the import entry, and the layer tree of a spread
// built in memory: nesting, count and cycle limits, blend modes, opacity and transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/affinity/curves.hpp"
#include "engine/affinity/import.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using namespace af_test;
using af::fourcc;

namespace {

// Covers the whole path from container bytes to converted document: `file_with` wraps the root
// fields into a complete file, so a test describes nothing but the tree. The default limits go in
// here; a test that lowers one calls `import_document` itself.
std::expected<af::ImportedDocument, af::AffinityError> import(const Enc& root_fields) {
  return af::import_document(file_with(root_fields), af::kEntryLimit, af::kTotalLimit);
}

// Gives "ok" for a document that imports, so an unexpected success shows up as a text mismatch
// instead of reading an error that is not there.
std::string fail(const Enc& root_fields) {
  auto d = import(root_fields);
  return d ? "ok" : d.error().fmt();
}

}  // namespace

TEST(AffinityImport, PagesWarningsProducerResolution) {
  Enc sp = rect4("SprB", 0, 0, 300, 100);
  // The page count slices the spread bounds evenly: 300 wide over 3 pages gives the three 100 wide
  // rectangles expected below.
  sp.field(7, "PagC").u32(3).field(41, "SprT").u8(1);
  Enc grp;
  grp.field(43, "Desc").text("Group 1");
  Enc curve;
  curve.field(43, "Desc").text("Curve");
  // The curve has a name but no curve data. It must still arrive as a layer, and its absence of
  // content is reported as a warning.
  objects(grp, "Chld", {{"PCrv", curve}});
  objects(sp, "Chld", {{"Grup", grp}});
  Enc extra;
  objects(extra, "MpCh", {{"Sprd", Enc{}}});
  // One real spread sits between three entries of two unrecognised classes. They are skipped
  // without shifting the page list, and they share one warning with the count 3 even though their
  // classes differ.
  Enc root = doc_with({{"Foo ", {}}, {"Sprd", sp}, {"Bar ", {}}, {"Foo ", {}}}, extra);
  Enc ver;
  ver.field(43, "Prod").text("Designer").field(7, "Majr").u32(2).field(7, "Minr").u32(4).field(3, "Bild").u32(1);
  root.field(50, "NVer").raw(embedded("Vers", ver).b);
  Enc units;
  units.field(10, "UPPI").f64(300);
  root.field(50, "UVCn").raw(embedded("Unit", units).b);

  auto d = import(root);
  ASSERT_TRUE(d) << d.error().fmt();
  ASSERT_EQ(d->pages.size(), 1u);
  const auto& p = d->pages[0];
  EXPECT_EQ(p.page_rects, (std::vector<af::Rect>{{0, 0, 100, 100}, {100, 0, 200, 100}, {200, 0, 300, 100}}));
  EXPECT_EQ(p.bounds, (af::Rect{0, 0, 300, 100}));
  EXPECT_TRUE(p.transparent_background);
  ASSERT_EQ(p.layers.size(), 1u);
  EXPECT_EQ(p.layers[0].name, "Group 1");
  EXPECT_EQ(p.layers[0].klass, fourcc("Grup"));
  EXPECT_EQ(p.layers[0].blend, af::LayerBlend::PassThrough);
  ASSERT_EQ(p.layers[0].children.size(), 1u);
  EXPECT_EQ(p.layers[0].children[0].name, "Curve");
  EXPECT_EQ(p.layers[0].children[0].blend, af::LayerBlend::Normal);
  // Warnings come out sorted by text, not in the order they were met, and a repeated one carries
  // its count. A new warning has to be inserted here at its sorted place.
  EXPECT_EQ(d->warnings, (std::vector<std::string>{
                             "a curve that could not be read", "an unknown kind of page (3\u00D7)",
                             "master pages (their content is not placed on the pages that use them)",
                         }));
  // The version is joined from the three number fields, 2, 4 and 1; the Producer test covers what
  // happens when one is missing.
  EXPECT_EQ(d->producer, "Designer 2.4.1");
  EXPECT_EQ(d->dpi, 300);
}

TEST(AffinityImport, Resolution) {
  // One value too large, zero, a negative one and two that are not finite: each must fall back to
  // 72. NaN needs its own case because every ordered comparison with it is false, so a plain range
  // check can let it through.
  for (double ppi : {100000.0, 0.0, -5.0, double(INFINITY), double(NAN)}) {
    Enc root = doc_with({{"Sprd", {}}});
    Enc units;
    units.field(10, "UPPI").f64(ppi);
    root.field(50, "UVCn").raw(embedded("Unit", units).b);
    auto d = import(root);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dpi, 72.0) << ppi;
    // These documents have no version object at all, which leaves the producer unset; an empty
    // version object, by contrast, yields a default name.
    EXPECT_FALSE(d->producer);
  }
}

TEST(AffinityImport, Producer) {
  auto producer = [](const Enc& ver) {
    Enc root = doc_with({{"Sprd", {}}});
    root.field(50, "NVer").raw(embedded("Vers", ver).b);
    return import(root)->producer;
  };
  // Without the build number the version is left out entirely, so the result is the bare name and
  // not "Photo 2.4".
  EXPECT_EQ(producer(Enc{}.field(43, "Prod").text("Photo").field(7, "Majr").u32(2).field(7, "Minr").u32(4)), "Photo");
  // Field type 5 is read as a signed byte, so 0xFF becomes -1. With no product name the text
  // starts with "Affinity".
  EXPECT_EQ(producer(Enc{}.field(5, "Majr").u8(0xFF).field(7, "Minr").u32(4).field(7, "Bild").u32(1)),
            "Affinity -1.4.1");
  // A text of the other string kind does not count.
  EXPECT_EQ(producer(Enc{}.field(51, "Prod").u32(0).text("Photo")), "Affinity");
}

TEST(AffinityImport, Bounds) {
  // Imports a single spread and returns its page. The lambda returns a value, so it cannot use
  // ASSERT_TRUE, which needs a void function; it records the failure and hands back an empty page
  // instead.
  auto page = [](const Enc& sp, const Enc& doc_extra = {}) {
    auto d = import(doc_with({{"Sprd", sp}}, doc_extra));
    EXPECT_TRUE(d);
    return d ? d->pages.at(0) : af::ImportedPage{};
  };
  // Neither a count of 1 nor one of 17 produces slices, while 2 and 3 do in the other cases. The
  // spread bounds must survive either way.
  for (int n : {1, 17}) {
    Enc sp = rect4("SprB", 0, 0, 300, 100);
    sp.field(7, "PagC").u32(n);
    auto p = page(sp);
    EXPECT_TRUE(p.page_rects.empty()) << n;
    EXPECT_EQ(p.bounds, (af::Rect{0, 0, 300, 100}));
  }
  // Two pages in the page model, no spread bounds: their union.
  Enc model;
  objects(model, "PagR", {{"Page", rect4("rctp", 10, 0, 20, 30)}, {"Page", rect4("rctp", 0, 5, 8, 40)}});
  Enc sp;
  sp.field(50, "SpMd").raw(embedded("PgMd", model).b);
  auto p = page(sp);
  EXPECT_EQ(p.page_rects.size(), 2u);
  // Smallest left and top, largest right and bottom: x from min(10, 0) to max(20, 8), y from
  // min(0, 5) to max(30, 40).
  EXPECT_EQ(p.bounds, (af::Rect{0, 0, 20, 40}));
  // A page model whose only page is empty falls back to the spread's slices.
  Enc flat;
  // Left and right are both 5, so this page has no width and does not count as usable.
  objects(flat, "PagR", {{"Page", rect4("rctp", 5, 0, 5, 30)}});
  Enc sp2 = rect4("SprB", 0, 0, 200, 50);
  sp2.field(7, "PagC").u32(2).field(50, "SpMd").raw(embedded("PgMd", flat).b);
  EXPECT_EQ(page(sp2).page_rects, (std::vector<af::Rect>{{0, 0, 100, 50}, {100, 0, 200, 50}}));
  EXPECT_EQ(page(Enc{}).bounds, (af::Rect{0, 0, 0, 0}));
  Enc size;
  // The document's default size stands in for a spread that has no bounds of its own; without it,
  // as in the check above, the bounds are all zero.
  size.field(36, "DfSz").f64(640).f64(480);
  EXPECT_EQ(page(Enc{}, size).bounds, (af::Rect{0, 0, 640, 480}));
}

TEST(AffinityImport, Errors) {
  // Entries of unknown classes are no substitute for a spread: where they merely cause a warning
  // beside a real page, on their own they fail the import.
  EXPECT_EQ(fail(doc_with({{"Foo ", {}}, {"Bar ", {}}})), "damaged Affinity file: document has no pages");
  // The root field exists in this case and the next, but holds no object: first it has another
  // field type, then the object type followed by a lone zero byte. Both must end in the same error
  // as a missing root.
  EXPECT_EQ(fail(Enc{}.field(1, "DocR").u8(1)), "damaged Affinity file: document has no root node");
  EXPECT_EQ(fail(Enc{}.field(50, "DocR").u8(0)), "damaged Affinity file: document has no root node");
  // Three bytes are too few to hold the signature, so the length has to be checked before the
  // bytes are compared.
  auto short_file = af::import_document(Bytes{0x00, 0xFF, 0x4B}, af::kEntryLimit, af::kTotalLimit);
  EXPECT_EQ(short_file.error().fmt(), "damaged Affinity file: missing container signature");
  // The stream's own errors pass through unchanged.
  auto bad = build({Table{"#FT3", 1, {stored(1, "doc.dat", Bytes{0, 0xFF, 0x4B, 0x41, 1, 0})}, 0}});
  EXPECT_EQ(af::import_document(bad, af::kEntryLimit, af::kTotalLimit).error().fmt(),
            "damaged Affinity file: document stream signature");
  // A well-formed container whose one entry is not named doc.dat.
  auto none = build({Table{"#FT3", 1, {stored(1, "other.dat", Bytes{1})}, 0}});
  EXPECT_FALSE(af::import_document(none, af::kEntryLimit, af::kTotalLimit));
  // The entry limit goes to the container.
  auto big = file_with(doc_with({{"Sprd", {}}}));
  // Eight bytes is less than the document entry needs, while the total limit stays at its default,
  // so the entry limit alone causes the failure.
  auto limited = af::import_document(big, 8, af::kTotalLimit);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, af::AffinityErrorKind::SafetyLimit);
}

namespace {

// An object graph that starts with a spread, for testing the layer conversion without writing a
// file. Build nodes, link them with `children`, then call `run`; warnings gather in the shared
// context, so they are read after `run`.
struct Tree : G {
  std::size_t spread = add("Sprd");
  // Returns the new object's index, which is what `children` and `ref` take. The array reference
  // admits just four-character tags plus the terminator, checked at compile time.
  std::size_t node(const char (&klass)[5], std::vector<af::StreamField> fields = {}) { return add(klass, std::move(fields)); }
  // Linking is separate from creating, so a node can be listed under several parents or even under
  // itself, which the cycle test relies on.
  void children(std::size_t parent, std::vector<std::size_t> kids) {
    std::vector<V> refs;
    for (auto k : kids) refs.push_back(ref(k));
    set(parent, "Chld", arr(std::move(refs)));
  }
  std::expected<af::LayerList, af::AffinityError> run() { return af::convert_layers(ctx, spread, {}, 0); }
};

// Follows the first child at each level, which is enough for the single chain it measures;
// siblings are ignored.
std::size_t depth_of(const std::vector<af::ImportedLayer>& items) {
  return items.empty() ? 0 : 1 + depth_of(items[0].children);
}

}  // namespace

TEST(AffinityLayers, NestingCountAndCycles) {
  Tree t;
  std::size_t parent = t.spread;
  // Builds a chain of 130 groups, two more than are kept. Conversion stops at the first level that
  // is too deep, so the warning below has no count.
  for (int i = 0; i < 130; ++i) {
    auto g = t.node("Grup");
    t.children(parent, {g});
    parent = g;
  }
  auto l = t.run();
  ASSERT_TRUE(l);
  EXPECT_EQ(depth_of(l->items), 128u);
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"layers nested deeper than 128 levels"});

  // The same object side by side is two items; one listing itself is refused once.
  Tree c;
  auto leaf = c.node("PCrv");
  auto self = c.node("Grup");
  c.children(self, {self, leaf});
  // The result is leaf, leaf, self, and self keeps just its leaf. Repetition among siblings is
  // therefore allowed, and only an object met again inside itself is refused. The leaf is
  // converted three times, hence the 3 in the curve warning.
  c.children(c.spread, {leaf, leaf, self});
  auto cl = c.run();
  ASSERT_TRUE(cl);
  ASSERT_EQ(cl->items.size(), 3u);
  EXPECT_EQ(cl->items[2].children.size(), 1u);
  // The groups' curves carry no curve data.
  EXPECT_EQ(c.warnings(), (std::vector<std::string>{"a curve that could not be read (3\u00D7)", "a layer that contains itself"}));

  // 500,000 objects entered pass; one more fails the import.
  for (std::size_t n : {std::size_t(500'000), std::size_t(500'001)}) {
    Tree big;
    auto one = big.node("PCrv");
    // One curve listed n times keeps the graph tiny. It works because the limit counts entries
    // visited, not distinct objects.
    big.set(big.spread, "Chld", arr(std::vector<V>(n, ref(one))));
    auto r = big.run();
    // The limit is inclusive: exactly 500,000 items come through complete, and going over it is an
    // error rather than a truncated list.
    if (n == 500'000) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->items.size(), n);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().fmt(), "Affinity file exceeds a safety limit: too many layers");
    }
  }
}

TEST(AffinityLayers, Properties) {
  Tree t;
  // A blend mode is stored as a pair, and both numbers matter: with the value 2, a second number
  // of 1 is a known mode.
  auto e = [](std::uint16_t v, std::uint16_t s) { return V{V::Enum{v, s}}; };
  auto off = t.node("Efct", {F("Enab", V{V::Bool{false}})});
  // This effect has no enabled flag and still counts as enabled: the layer listing it beside the
  // disabled one is warned about, while the layer with just the disabled one is not.
  auto on = t.node("Efct");
  std::vector<std::size_t> kids = {
      t.node("Grup"),
      t.node("Grup", {F("PasT", V{V::Bool{false}})}),
      t.node("PCrv", {F("Blnd", e(2, 1)), F("Opac", flt(1.5)), F("Visi", V{V::Bool{false}}), F("Edtb", V{V::Bool{false}})}),
      t.node("PCrv", {F("Blnd", e(2, 2)), F("Opac", flt(-0.2))}),
      t.node("PCrv", {F("Blnd", e(26, 0)), F("Opac", flt(NAN))}),
      t.node("PCrv", {F("Blnd", e(0, 9)), F("FiEf", arr({ref(off)}))}),
      t.node("PCrv", {F("Blnd", e(20, 0)), F("FiEf", arr({ref(off), ref(on)}))}),
      t.node("MRst"),
  };
  t.children(t.spread, kids);
  auto l = t.run();
  ASSERT_TRUE(l);
  auto& it = l->items;
  // Eight nodes go in and seven layers come out: the last one, `MRst`, makes neither a layer nor a
  // warning here.
  ASSERT_EQ(it.size(), 7u);
  // A group without the `PasT` flag passes through; the flag has to be explicitly false to make it
  // Normal.
  EXPECT_EQ(it[0].blend, af::LayerBlend::PassThrough);
  EXPECT_EQ(it[1].blend, af::LayerBlend::Normal);
  EXPECT_EQ(int(it[2].blend), 3);
  // Opacity is clamped to 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0. NaN cannot be clamped and
  // falls back to opaque, so such a layer does not vanish.
  EXPECT_EQ(it[2].opacity, 1.0);
  EXPECT_FALSE(it[2].visible);
  // The stored flag says whether the layer is editable, so false means locked. When missing, as in
  // the layers before it, the layer is visible and unlocked.
  EXPECT_TRUE(it[2].locked);
  EXPECT_TRUE(it[1].visible);
  EXPECT_FALSE(it[1].locked);
  EXPECT_EQ(it[3].blend, af::LayerBlend::Normal);
  EXPECT_EQ(it[3].opacity, 0.0);
  EXPECT_EQ(it[4].opacity, 1.0);
  EXPECT_EQ(it[5].blend, af::LayerBlend::Normal);
  EXPECT_EQ(it[6].blend, af::LayerBlend::Color);
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{"a curve that could not be read (5\u00D7)",
                                                    "an unknown blend mode (imported as Normal) (2\u00D7)",
                                                    "layer effects (shadows, glows, outlines, bevels\u2026)"}));
  EXPECT_EQ(af::blend_of(15, 1), af::LayerBlend(16));
  EXPECT_EQ(af::blend_of(25, 0), af::LayerBlend(29));
  // A pair outside the table gives an empty result; the fallback to Normal and its warning belong
  // to the layer conversion.
  EXPECT_FALSE(af::blend_of(3, 1));
}

TEST(AffinityLayers, InvalidTransform) {
  Tree t;
  auto kid = t.node("PCrv");
  // Each scale is a finite number, but nested they multiply to 1e616, past the largest double of
  // about 1.8e308, which gives infinity.
  auto g = t.node("Grup", {F("Xfrm", fv({1e308, 0, 0, 0, 1e308, 0}))});
  auto big = t.node("Grup", {F("Xfrm", fv({1e308, 0, 0, 0, 1e308, 0}))});
  t.children(big, {kid});
  t.children(g, {big});
  t.children(t.spread, {g});
  auto l = t.run();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->items.size(), 1u);
  ASSERT_EQ(l->items[0].children.size(), 1u);
  // A bad transform costs a warning, not content: all three levels are still there.
  EXPECT_EQ(l->items[0].children[0].children.size(), 1u);
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"a layer with an invalid transform (2\u00D7)"});
}

// Only a compound's children are its operands: an embedded document or symbol keeps its own,
// whether it shows a cached picture or nothing.
TEST(AffinityLayers, ConvertLayersKeepsChildrenOfEmbeddedObjects) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached picture" : "no picture");
    Tree t;
    std::vector<af::StreamField> fields;
    if (cached) {
      // The picture hangs off the placed object by two steps, a bitmap object and then its cache,
      // and the cache states its own width and height.
      auto cache = t.node("DyBm", {F("BmpW", V{V::UInt{2}}), F("BmpH", V{V::UInt{2}}), F("Frmt", V{V::Enum{6, 0}})});
      fields.push_back(F("Bitm", ref(t.node("Bitm", {F("Cach", ref(cache)), F("ChBB", fv({0, 0, 2, 2}))}))));
    }
    auto placed = t.node("EmbN", std::move(fields));
    t.children(placed, {t.node("Grup")});
    t.children(t.spread, {placed});
    auto l = t.run();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->items.size(), 1u);
    // The two cases must yield different content, otherwise the loop would check the same path
    // twice; the kept child group below is the same in both.
    EXPECT_EQ(l->items[0].content.v.index(), cached ? 7u : 8u);
    ASSERT_EQ(l->items[0].children.size(), 1u);
    EXPECT_EQ(l->items[0].children[0].content.v.index(), 3u);
  }
}

TEST(AffinityLayers, AttachedAndKindNames) {
  Tree t;
  auto slice = t.node("Slic");
  auto hidden = t.node("Slic", {F("Visi", V{V::Bool{false}})});
  auto outline = t.node("PCrv");
  // Attached objects are reported by kind and not imported. The hidden slice adds nothing to the
  // slice warning, the curve is not reported, and index 999 lies past the graph and so counts as
  // unknown.
  auto obj = t.node("PCrv", {F("AdCh", arr({ref(slice), ref(hidden), ref(outline), ref(999), ref(t.node("HSRA"))}))});
  t.children(t.spread, {obj});
  ASSERT_TRUE(t.run());
  EXPECT_EQ(t.warnings(), (std::vector<std::string>{"a curve that could not be read",
                                                    "adjustment layers attached to other layers (imported without them)",
                                                    "slice layers attached to other layers (imported without them)",
                                                    "unknown layers attached to other layers (imported without them)"}));
  // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
  EXPECT_STREQ(af::kind_name(fourcc("SNRR")), "shape");
  EXPECT_STREQ(af::kind_name(fourcc("3DLA")), "3D");
  EXPECT_STREQ(af::kind_name(fourcc("EmbN")), "embedded document");
  EXPECT_STREQ(af::kind_name(fourcc("RRAx")), "unknown");
  EXPECT_STREQ(af::kind_name(0), "unknown");
}

namespace {

// A host document whose one object shows the spread `shown` of an embedded document, placed at
// scale 2 and moved by (10, 20).
Bytes host_with_embedded(const Bytes& entry, const std::string& shown = "B") {
  Enc holder;
  // This path must equal the name of the second container entry stored below, since that is how
  // the placed object finds its document.
  holder.field(51, "EmbC").u32(0).text("edc/1");
  Enc bitmap;
  // The spread is chosen by its `MiID` text, not by position; a name that matches none selects the
  // first spread.
  bitmap.field(50, "EmCn").raw(embedded("EmbC", holder).b).field(43, "EmSp").text(shown);
  Enc placed;
  placed.field(50, "Bitm").raw(embedded("EmbR", bitmap).b);
  // The six numbers are two rows of three, with the move last in each row: x becomes 2x + 10 and y
  // becomes 2y + 20.
  placed.field(40, "Xfrm").f64(2).f64(0).f64(10).f64(0).f64(2).f64(20);
  Enc sp = rect4("SprB", 0, 0, 300, 100);
  objects(sp, "Chld", {{"EmbN", placed}});
  return build(
      {Table{"#FT3", 1, {stored(1, "doc.dat", stream(doc_with({{"Sprd", sp}}))), stored(2, "edc/1", entry)}, 0}});
}

// Two spreads, A and B; B holds an ellipse in the box (0, 0)-(100, 50), the spread's size.
Bytes embedded_document() {
  auto spread = [](const char* id, double w) {
    Enc ellipse = rect4("ShpB", 0, 0, 100, 50);
    ellipse.field(50, "Shpe").raw(embedded("ShpE", Enc{}).b);
    Enc artboard = rect4("ShpB", 0, 0, 100, 50);
    artboard.field(50, "Shpe").raw(embedded("ShNR", Enc{}).b).field(41, "ABEn").u8(1);
    Enc sp = rect4("SprB", 0, 0, w, 50);
    sp.field(43, "MiID").text(id);
    objects(sp, "Chld", {{"ShpN", ellipse}, {"ShpN", artboard}});
    return sp;
  };
  // The nested file follows an eight-byte header, here the tag and four zero bytes; behind it
  // comes a complete container of the same format as the host.
  Bytes entry = {'E', 'm', 'D', 'c', 0, 0, 0, 0};
  // The widths differ on purpose for the test: centres at 200 and 50 put the content in different
  // places, so picking the wrong spread is visible.
  Bytes file = file_with(doc_with({{"Sprd", spread("A", 400)}, {"Sprd", spread("B", 100)}}));
  entry.insert(entry.end(), file.begin(), file.end());
  return entry;
}

}  // namespace

// An embedded document without a cached picture draws its own layers, its spread's centre on the
// object's origin, clipped to the spread; its artboards are not pages of the host.
TEST(AffinityImport, EmbeddedDocuments) {
  auto bounds = [](const std::vector<af::Subpath>& outlines) {
    // The box starts inside out, so the first point replaces every side. Only segment ends are
    // measured, which suffices for a rectangle and for an ellipse whose segments meet at its
    // extremes.
    af::Rect box{1e9, 1e9, -1e9, -1e9};
    for (const auto& s : outlines)
      for (const auto& seg : s.segments)
        box = {std::min(box.x0, seg.end.x), std::min(box.y0, seg.end.y), std::max(box.x1, seg.end.x),
               std::max(box.y1, seg.end.y)};
    return box;
  };
  auto expect_box = [](const af::Rect& box, double x0, double y0, double x1, double y1) {
    EXPECT_NEAR(box.x0, x0, 1e-9);
    EXPECT_NEAR(box.y0, y0, 1e-9);
    EXPECT_NEAR(box.x1, x1, 1e-9);
    EXPECT_NEAR(box.y1, y1, 1e-9);
  };
  auto d = af::import_document(host_with_embedded(embedded_document()), af::kEntryLimit, af::kTotalLimit);
  ASSERT_TRUE(d) << d.error().fmt();
  // No warning is expected: drawing the nested layers replaces the note about a missing picture,
  // and the nested artboard is no problem.
  EXPECT_EQ(d->warnings, std::vector<std::string>{});
  ASSERT_EQ(d->pages.at(0).layers.size(), 1u);
  const auto& placed = d->pages[0].layers[0];
  EXPECT_EQ(placed.content.v.index(), 3u);  // a group
  ASSERT_EQ(placed.children.size(), 1u);
  // The spread (0, 0)-(100, 50) at scale 2 about its centre, moved by (10, 20), clips what it holds.
  const auto& shown = placed.children[0];
  EXPECT_EQ(shown.content.v.index(), 3u);
  ASSERT_TRUE(shown.clip_outlines);
  // The spread's centre is (50, 25), so x runs from (0 - 50) * 2 + 10 = -90 to (100 - 50) * 2 + 10
  // = 110, and y from -25 * 2 + 20 = -30 to 25 * 2 + 20 = 70.
  expect_box(bounds(*shown.clip_outlines), -90, -30, 110, 70);
  ASSERT_EQ(shown.children.size(), 2u);
  const auto* ellipse = std::get_if<5>(&shown.children[0].content.v);
  ASSERT_TRUE(ellipse);
  expect_box(bounds(ellipse->outlines), -90, -30, 110, 70);
  EXPECT_EQ(shown.children[1].content.v.index(), 5u);  // the artboard, as a shape

  // Spread A (400 wide) when none is named: its centre is 150 further right.
  auto first = af::import_document(host_with_embedded(embedded_document(), "none"), af::kEntryLimit, af::kTotalLimit);
  ASSERT_TRUE(first);
  const auto& clip = first->pages.at(0).layers.at(0).children.at(0);
  ASSERT_TRUE(clip.clip_outlines);
  // With the centre at x = 200 the clip runs from -200 * 2 + 10 = -390 to 200 * 2 + 10 = 410.
  expect_box(bounds(*clip.clip_outlines), -390, -30, 410, 70);
  const auto& a = std::get<5>(clip.children.at(0).content.v);
  // The outline starts at the ellipse's rightmost point, x = 100, which lands at (100 - 200) * 2 +
  // 10 = -190. The 150 units between the centres count double at scale 2, hence 300.
  EXPECT_NEAR(a.outlines.at(0).start.x, 110 - 300, 1e-9);

  // Another kind of file, or a damaged document: left out, with a note.
  Bytes svg = {'<', 's', 'v', 'g', '>', 0, 0, 0, 0};
  Bytes cut = embedded_document();
  // Cutting the tail leaves the header and the start of the nested file intact, so it is
  // recognised as a document and fails only while being read.
  cut.resize(cut.size() - 20);
  for (const auto& [entry, note] : {std::pair{svg, "embedded files other than Affinity documents"},
                                    std::pair{cut, "an embedded document that could not be read"}}) {
    auto r = af::import_document(host_with_embedded(entry), af::kEntryLimit, af::kTotalLimit);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->pages.at(0).layers.at(0).children.empty());
    std::vector<std::string> want{"embedded documents and symbols without a cached picture", note};
    // The second note sorts before the first in one case and after it in the other, so the
    // expected list is sorted to match the importer's order.
    std::ranges::sort(want);
    EXPECT_EQ(r->warnings, want);
  }
  // The nested document's bytes count against the host's total.
  auto limited = af::import_document(host_with_embedded(embedded_document()), af::kEntryLimit, 400);
  ASSERT_FALSE(limited);
  // Running over the limit inside a nested document fails the whole import, whereas a damaged one
  // only leaves a note.
  EXPECT_EQ(limited.error().kind, af::AffinityErrorKind::SafetyLimit);
}

// A colour or gradient overlay at full opacity in the normal mode paints every fill, line and text
// of the layer with its colour (a gradient laid over the layer's bounds); any other overlay, or a
// translucent colour, stays a warned effect.
TEST(AffinityLayers, ColourAndGradientOverlays) {
  // `opacity` belongs to the effect and `alpha` to its colour; either one below 1 is enough to
  // keep the overlay from being painted.
  struct Case {
    const char* klass;
    double opacity;
    std::uint16_t blend;
    double alpha;
    bool painted;
  };
  // Each unpainted row differs from the painted row of its class in a single value, so a failure
  // points to the condition that broke.
  for (const auto& c : {Case{"GrdO", 1, 0, 1, true}, Case{"GrdO", 0.5, 0, 1, false}, Case{"GrdO", 1, 2, 1, false},
                        Case{"GrdO", 1, 0, 0.5, false}, Case{"ColO", 1, 0, 1, true}, Case{"ColO", 1, 0, 0.5, false},
                        Case{"ColO", 0.9, 0, 1, false}}) {
    SCOPED_TRACE(std::string(c.klass) + " " + std::to_string(c.opacity) + " " + std::to_string(c.blend) + " " +
                 std::to_string(c.alpha));
    Tree t;
    auto colour = t.node("RGBA", {F("_col", fv({0, 1, 0, c.alpha}))});
    auto grad = t.node("Grad", {F("Cols", arr({ref(colour), ref(colour)})), F("Posn", arr({fv({0}), fv({1})}))});
    auto filg = t.node("FilG", {F("Grad", ref(grad))});
    // Along the box's top edge, from its top left corner.
    auto desc = t.node("FDsc", {F("FDeF", ref(filg)), F("FDeX", fv({1, 0, 0, 0, 1, 0}))});
    std::vector<af::StreamField> fields = {F("Enab", V{V::Bool{true}}), F("BlnM", V{V::Enum{c.blend, 0}}),
                                           F("Opac", flt(c.opacity)), F("GrFl", ref(desc)), F("Colr", ref(colour))};
    auto effect = t.node("GrdO", std::move(fields));
    // `node` takes its tag as a literal, so the class is set afterwards from the row. The fields
    // include both a gradient and a colour, so one object can serve either class.
    t.g.objects[effect].klass = std::string_view(c.klass) == "ColO" ? fourcc("ColO") : fourcc("GrdO");
    auto black = t.node("FilS", {F("Colr", ref(t.node("RGBA", {F("_col", fv({0, 0, 0, 1}))})))});
    auto ellipse =
        t.node("ShpN", {F("Shpe", ref(t.node("ShpE"))), F("ShpB", fv({10, 20, 30, 60})), F("BFil", ref(black))});
    auto group = t.node("Grup", {F("FiEf", arr({ref(effect)}))});
    t.children(group, {ellipse});
    t.children(t.spread, {group});
    auto l = t.run();
    ASSERT_TRUE(l);
    const auto& shape = std::get<5>(l->items.at(0).children.at(0).content.v);
    ASSERT_EQ(shape.fills.size(), 1u);
    if (const auto* g = std::get_if<af::FillPaint::Gradient>(&shape.fills[0].v)) {
      EXPECT_TRUE(c.painted);
      // The gradient's unit square is stretched over the box (10, 20)-(30, 60): 20 wide, 40 high,
      // moved to its corner. Here the move comes last, unlike in the stored transform fields.
      EXPECT_EQ(g->transform, (af::Affine{20, 0, 0, 40, 10, 20}));
    } else {
      const auto& s = std::get<af::FillPaint::Solid>(shape.fills[0].v);
      // The overlay is green and the fill beneath it black, so the green component alone tells
      // which of them was kept. An unpainted gradient row also ends up here, with its black fill.
      EXPECT_EQ(s.colour.components[1] == 1, c.painted);
    }
    const bool warned =
        std::ranges::count(t.warnings(), std::string("layer effects (shadows, glows, outlines, bevels\u2026)"));
    EXPECT_EQ(warned, !c.painted);
  }
}

// An outline outside a group, solid and opaque: beneath its children, their copy with each line
// widened by the radius on both sides in the outline's colour; a translucent one stays a warned effect.
TEST(AffinityLayers, OutlineEffect) {
  for (double opacity : {1.0, 0.5}) {
    Tree t;
    auto red = t.node("RGBA", {F("_col", fv({1, 0, 0, 1}))});
    auto effect = t.node(
        "Strk", {F("Enab", V{V::Bool{true}}), F("BlnM", V{V::Enum{0, 0}}), F("Opac", flt(opacity)), F("Radi", flt(2)),
                 F("Alig", V{V::Enum{0, 0}}), F("Ftyp", V{V::Enum{0, 0}}), F("Colr", ref(red))});
    auto black = t.node("FilS", {F("Colr", ref(t.node("RGBA", {F("_col", fv({0, 0, 0, 1}))})))});
    auto line = t.node("LDsc", {F("LDeL", ref(t.node("LSty", {F("Wght", flt(3))})))});
    auto ellipse = t.node("ShpN", {F("Shpe", ref(t.node("ShpE"))), F("ShpB", fv({0, 0, 10, 10})), F("PFil", ref(black)),
                                   F("LSty", ref(line))});
    auto group = t.node("Grup", {F("FiEf", arr({ref(effect)}))});
    t.children(group, {ellipse});
    t.children(t.spread, {group});
    auto l = t.run();
    ASSERT_TRUE(l);
    const auto& kids = l->items.at(0).children;
    if (opacity < 1) {
      ASSERT_EQ(kids.size(), 1u);
      EXPECT_EQ(t.warnings(), std::vector<std::string>{"layer effects (shadows, glows, outlines, bevels\u2026)"});
      continue;
    }
    EXPECT_TRUE(t.warnings().empty());
    ASSERT_EQ(kids.size(), 2u);
    const auto& under = std::get<5>(kids[0].children.at(0).content.v);
    ASSERT_EQ(under.strokes.size(), 1u);
    // The line is 3 wide and the radius 2 is added on both sides: 3 + 2 * 2 = 7.
    EXPECT_EQ(under.strokes[0].width, 7);
    EXPECT_EQ(std::get<af::FillPaint::Solid>(under.strokes[0].paint.v).colour.components[0], 1);
    // The original keeps its own width and follows the widened copy, which is wrapped in a layer
    // of its own; the earlier item lies beneath.
    EXPECT_EQ(std::get<5>(kids[1].content.v).strokes.at(0).width, 3);
  }
}

// A drawn overlay settles only itself: an inner shadow enabled beside it keeps the effects warning.
TEST(AffinityLayers, ConvertLayersWarnsOfEffectsLeftBesideADrawnOverlay) {
  for (bool shadow : {false, true}) {
    SCOPED_TRACE(shadow ? "with a shadow" : "alone");
    Tree t;
    auto green = t.node("RGBA", {F("_col", fv({0, 1, 0, 1}))});
    // Opacity and blend mode are left out, and the overlay is still painted, so missing values
    // count as opaque and normal.
    std::vector<V> effects = {ref(t.node("ColO", {F("Enab", V{V::Bool{true}}), F("Colr", ref(green))}))};
    if (shadow) effects.push_back(ref(t.node("InnS", {F("Enab", V{V::Bool{true}}), F("Radi", flt(3))})));
    auto black = t.node("FilS", {F("Colr", ref(t.node("RGBA", {F("_col", fv({0, 0, 0, 1}))})))});
    auto ellipse =
        t.node("ShpN", {F("Shpe", ref(t.node("ShpE"))), F("ShpB", fv({0, 0, 10, 10})), F("BFil", ref(black))});
    auto group = t.node("Grup", {F("FiEf", arr(std::move(effects)))});
    t.children(group, {ellipse});
    t.children(t.spread, {group});
    auto l = t.run();
    ASSERT_TRUE(l);
    const auto& shape = std::get<5>(l->items.at(0).children.at(0).content.v);
    // Checked with and without the shadow: an effect that cannot be drawn must not stop the
    // overlay beside it from being painted.
    EXPECT_EQ(std::get<af::FillPaint::Solid>(shape.fills.at(0).v).colour.components[1], 1);
    EXPECT_EQ(t.warnings(), shadow ? std::vector<std::string>{"layer effects (shadows, glows, outlines, bevels\u2026)"}
                                   : std::vector<std::string>{});
  }
}
