// Document streams written by a small encoder here: the header checks, every value form, object
// definitions and references, the limits, and the typed field lookups over the parsed graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/affinity/stream.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using Bytes = std::vector<std::uint8_t>;
using namespace af_test;
using V = af::StreamValue;

namespace {

// Parses a stream that must be valid. On failure it reports the parser's message and returns an
// empty graph, so the test carries on; tests that index objects or fields usually assert the count
// first.
af::ObjectGraph ok(const Bytes& s, const af::StreamLimits& lim = {}) {
  auto g = af::parse_stream(s, lim);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().fmt());
  return g ? std::move(*g) : af::ObjectGraph{};
}

// Gives the error text, or "ok" on success, so accepted and refused streams are compared in the
// same way.
std::string err(const Bytes& s, const af::StreamLimits& lim = {}) {
  auto g = af::parse_stream(s, lim);
  return g ? std::string("ok") : g.error().fmt();
}

}  // namespace

TEST(AffinityStream, Header) {
  // With only three of the four signature bytes present, the shortage is reported, not a wrong
  // signature.
  EXPECT_EQ(err({0x00, 0xFF, 0x4B}), "damaged Affinity file: truncated data");
  // Ends in 0x41, the signature build() writes for containers, where a document stream has 0x53.
  EXPECT_EQ(err({0x00, 0xFF, 0x4B, 0x41}), "damaged Affinity file: document stream signature");
  // The version takes two bytes and only one is there.
  EXPECT_EQ(err({0x00, 0xFF, 0x4B, 0x53, 0x03}), "damaged Affinity file: truncated data");
  // The rest of this stream is well formed, so the version number alone makes it fail.
  Enc v3;
  v3.raw({0x00, 0xFF, 0x4B, 0x53}).u16(3).tag("Doc ").u16(0).end();
  EXPECT_EQ(err(v3.b), "unsupported Affinity file: document stream version");
  // Version 2 has four more header bytes.
  for (std::size_t n = 12; n < 16; ++n) {
    // The version 2 header is 4 signature, 2 version, 4 tag, 2 and 4 further bytes, 16 in all.
    // Cutting at 12 to 15 always lands inside the last four.
    Bytes s = stream(Enc{}, 2);
    s.resize(n);
    EXPECT_EQ(err(s), "damaged Affinity file: truncated data") << n;
  }
  auto g = ok(stream(Enc{}, 2));
  EXPECT_EQ(g.objects.size(), 1u);

  Bytes s13 = stream(Enc{}, 1);
  // The smallest version 1 stream: 4 + 2 + 4 + 2 header bytes and the root's end byte.
  ASSERT_EQ(s13.size(), 13u);
  g = ok(s13);
  ASSERT_EQ(g.objects.size(), 1u);
  EXPECT_EQ(g.root, 0u);
  EXPECT_EQ(g.objects[0].klass, af::fourcc("Doc "));
  EXPECT_EQ(g.objects[0].classes, std::vector<std::uint32_t>{af::fourcc("Doc ")});
  // Origin tells how an object was written: 0 is the root, and the tests below show 1 for
  // identified, 2 for embedded and 3 for inline records.
  EXPECT_EQ(g.objects[0].origin, 0);
  EXPECT_TRUE(g.objects[0].fields.empty());
  // The tag is stored little-endian: the file holds its characters reversed.
  EXPECT_EQ(af::fourcc("Chld"), 0x43686C64u);
  // The root's tag follows the 4 signature bytes and the 2 version bytes.
  EXPECT_EQ(Bytes(s13.begin() + 6, s13.begin() + 10), (Bytes{' ', 'c', 'o', 'D'}));

  // Bytes after the root's end byte are ignored; 0x80 ends a list as 0x00 does.
  Bytes trailing = stream(Enc{}.field(1, "Abcd").u8(7));
  trailing.insert(trailing.end(), {0xFF, 0xFF, 0x13});
  EXPECT_EQ(ok(trailing).objects[0].fields.size(), 1u);
  Bytes high = stream(Enc{});
  // The last byte is the one that ends the root's field list.
  high.back() = 0x80;
  EXPECT_EQ(err(high), "ok");
  // No end byte at all.
  Bytes open = stream(Enc{}.field(1, "Abcd").u8(7));
  open.pop_back();
  EXPECT_EQ(err(open), "damaged Affinity file: truncated data");
}

TEST(AffinityStream, Scalars) {
  Enc e;
  // Types 5 and 1 both take one byte, but 5 is signed and 1 is not: the same 0xFF reads as -1 and
  // as 255.
  e.field(5, "a   ").u8(0xFF);
  e.field(1, "b   ").u8(0xFF);
  // Three signed 32-bit numbers with no count, since the type fixes how many there are.
  e.field(22, "c   ").u32(0xFFFFFFFF).u32(2).u32(3);
  e.field(6, "d   ").u16(0x8000);
  // Types 8 and 4 are the signed and unsigned 64-bit forms, so the same bits give -1 and the
  // largest unsigned value.
  e.field(8, "e   ").u64(~0ull);
  e.field(4, "f   ").u64(~0ull);
  e.field(52, "g   ").u32(0xDEADBEEF);
  e.field(9, "h   ").f32(1.5f);
  e.field(10, "i   ").f64(-2.25);
  e.field(33, "j   ").f32(1).f32(2).f32(3).f32(4);
  e.field(36, "k   ").f64(5).f64(6);
  // Any nonzero byte is true, not just 1.
  e.field(41, "l   ").u8(2);
  // A single enum stores its value first and its id second; an array of enums puts the id first.
  e.field(42, "m   ").u16(9).u16(7);
  // Valid UTF-8 is kept, and the lone 0xFF is replaced by U+FFFD, so the text is valid UTF-8
  // whatever the stream held.
  e.field(43, "n   ").text("caf\xC3\xA9 \xFF!");
  // Type 44 has a 16-bit length and type 45 a 32-bit one, and they give different value kinds,
  // Bytes and LongBytes.
  e.field(44, "o   ").u16(2).raw({1, 2});
  e.field(45, "p   ").u32(3).raw({3, 4, 5});
  // The 32-bit number ahead of the text is read past and does not show in the string.
  e.field(51, "q   ").u32(99).text("Layer");
  // Three bytes with no length in front; they come out as Bytes, like type 44.
  e.field(55, "r   ").raw({7, 8, 9});
  // After a 16-bit number comes the width in bytes, then the bits with the low byte first: 1, 2, 3
  // gives 0x030201. Width 0, in the next field, has no data and gives 0.
  e.field(117, "s   ").u16(0).u8(3).raw({1, 2, 3});
  e.field(117, "t   ").u16(0).u8(0);
  auto g = ok(stream(e));
  auto& f = g.objects[0].fields;
  // Fields keep the order of the stream, which the indexes below depend on.
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(f[0].tag, af::fourcc("a   "));
  EXPECT_EQ(f[0].value.get<V::Int>()->v, -1);
  EXPECT_EQ(f[1].value.get<V::UInt>()->v, 255u);
  EXPECT_EQ(f[2].value.get<V::IntVec>()->items, (std::vector<std::int64_t>{-1, 2, 3}));
  EXPECT_EQ(f[3].value.get<V::Int>()->v, -32768);
  EXPECT_EQ(f[4].value.get<V::Int>()->v, -1);
  EXPECT_EQ(f[5].value.get<V::UInt>()->v, ~0ull);
  EXPECT_EQ(f[6].value.get<V::UInt>()->v, 0xDEADBEEFu);
  EXPECT_EQ(f[7].value.get<V::Float>()->v, 1.5);
  EXPECT_EQ(f[8].value.get<V::Float>()->v, -2.25);
  EXPECT_EQ(f[9].value.get<V::FloatVec>()->items, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(f[10].value.get<V::FloatVec>()->items, (std::vector<double>{5, 6}));
  EXPECT_TRUE(f[11].value.get<V::Bool>()->v);
  EXPECT_EQ(f[12].value.get<V::Enum>()->value, 9);
  EXPECT_EQ(f[12].value.get<V::Enum>()->id, 7);
  EXPECT_EQ(f[13].value.get<V::Str>()->text, "caf\xC3\xA9 \xEF\xBF\xBD!");
  EXPECT_EQ(f[14].value.get<V::Bytes>()->bytes, (Bytes{1, 2}));
  EXPECT_EQ(f[15].value.get<V::LongBytes>()->bytes, (Bytes{3, 4, 5}));
  EXPECT_EQ(f[16].value.get<V::PrefixedStr>()->text, "Layer");
  EXPECT_EQ(f[17].value.get<V::Bytes>()->bytes, (Bytes{7, 8, 9}));
  EXPECT_EQ(f[18].value.get<V::Flags>()->bits, 0x030201u);
  EXPECT_EQ(f[19].value.get<V::Flags>()->bits, 0u);
  // The kind numbers are fixed.
  EXPECT_EQ(f[0].value.kind(), 0u);
  EXPECT_EQ(f[16].value.kind(), 10u);
  EXPECT_EQ(f[18].value.kind(), 11u);
}

TEST(AffinityStream, Arrays) {
  Enc e;
  // The high bit of the type byte makes an array. Bools are packed from the lowest bit up: 0x05
  // sets elements 0 and 2, 0x02 sets element 9, and the six spare bits of the second byte are
  // dropped.
  e.field(0x80 | 41, "bool").u32(10).raw({0x05, 0x02});
  // The id 7 is written once, ahead of the values, and each element gets it.
  e.field(0x80 | 42, "enum").u32(2).u16(7).u16(1).u16(2);
  // String arrays have one more 32-bit number before the count, which here is the 2.
  e.field(0x80 | 43, "strs").u32(0).u32(2).text("a").text("bc");
  // The length 3 is shared by both elements, so six bytes of data follow it.
  e.field(0x80 | 44, "blks").u32(2).u16(3).raw({1, 2, 3, 4, 5, 6});
  e.field(0x80 | 7, "ints").u32(2).u32(5).u32(0xFFFFFFFF);
  // The class is written once for the whole array. Each element then opens with a marker: 1 for an
  // object with fields, 0 for none.
  e.field(0x80 | 50, "embs").u32(2).tag("Shap").u16(0).u8(1).field(1, "Val ").u8(4).end().u8(0);
  auto g = ok(stream(e));
  auto& f = g.objects[0].fields;
  ASSERT_EQ(f.size(), 6u);
  std::vector<bool> bits;
  for (auto& v : f[0].value.get<V::Array>()->items) bits.push_back(v.get<V::Bool>()->v);
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true, false, false, false, false, false, false, true}));
  auto& en = f[1].value.get<V::Array>()->items;
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].get<V::Enum>()->value, 1);
  EXPECT_EQ(en[0].get<V::Enum>()->id, 7);
  EXPECT_EQ(en[1].get<V::Enum>()->value, 2);
  EXPECT_EQ(en[1].get<V::Enum>()->id, 7);
  EXPECT_EQ(f[2].value.get<V::Array>()->items[1].get<V::Str>()->text, "bc");
  EXPECT_EQ(f[3].value.get<V::Array>()->items[1].get<V::Bytes>()->bytes, (Bytes{4, 5, 6}));
  EXPECT_EQ(f[4].value.get<V::Array>()->items[1].get<V::Int>()->v, -1);
  auto& em = f[5].value.get<V::Array>()->items;
  ASSERT_EQ(em.size(), 2u);
  auto idx = *em[0].get<V::Object>()->index;
  EXPECT_EQ(g.objects[idx].klass, af::fourcc("Shap"));
  EXPECT_EQ(g.objects[idx].origin, 2);
  EXPECT_EQ(g.int_field(idx, af::fourcc("Val ")), 4);
  // An absent element keeps its place in the array and has no index.
  EXPECT_FALSE(em[1].get<V::Object>()->index);
}

TEST(AffinityStream, Errors) {
  // The body holds only root fields; stream() adds the header and the root's end byte. The name
  // labels a failed comparison.
  struct Case {
    const char* name;
    Enc body;
    const char* message;
  };
  // The root's end byte counts as available data. In "array too long" three 4-byte elements need
  // 12 bytes and 7 + 1 are left. In "bool array short" 17 bits need three bytes, so the array
  // takes the end byte as its third and the root's list then runs out.
  std::vector<Case> cases = {
      {"unknown type", Enc{}.field(11, "x   "), "unsupported Affinity file: unknown field type in document stream"},
      {"unknown high type", Enc{}.field(118, "x   "), "unsupported Affinity file: unknown field type in document stream"},
      {"unarrayable", Enc{}.field(0x80 | 45, "x   ").u32(0), "damaged Affinity file: array of an unarrayable type"},
      {"unarrayable flags", Enc{}.field(0x80 | 117, "x   ").u32(0), "damaged Affinity file: array of an unarrayable type"},
      {"array too long", Enc{}.field(0x80 | 3, "x   ").u32(3).u32(1).u16(0).u8(0),
       "damaged Affinity file: array longer than its data"},
      {"bool array short", Enc{}.field(0x80 | 41, "x   ").u32(17).u16(0), "damaged Affinity file: truncated data"},
      {"wide flags", Enc{}.field(117, "x   ").u16(0).u8(9).u64(0).u8(0), "damaged Affinity file: flags wider than 64 bits"},
      {"object in record", Enc{}.field(48, "x   ").u8(50).u8(0).end(), "damaged Affinity file: object without a field tag"},
      {"identified in record", Enc{}.field(48, "x   ").u8(49).u8(0).end(),
       "damaged Affinity file: object without a field tag"},
      {"embedded marker", Enc{}.field(50, "x   ").u8(3), "damaged Affinity file: object marker"},
      {"identified marker", Enc{}.field(49, "x   ").u8(3), "damaged Affinity file: object marker"},
      {"undefined reference", Enc{}.field(49, "x   ").u8(2).u32(5), "damaged Affinity file: reference to an undefined object"},
      {"chain opener", Enc{}.field(49, "x   ").u8(1).u32(5).u8(3), "damaged Affinity file: object class chain"},
      {"defined twice",
       Enc{}.field(49, "x   ").u8(1).u32(5).u8(2).end().field(49, "y   ").u8(1).u32(5).u8(2).end(),
       "damaged Affinity file: object defined twice"},
      {"truncated string", Enc{}.field(43, "x   ").u32(10).u8('a'), "damaged Affinity file: truncated data"},
  };
  // The whole message is compared, so a change from "damaged" to "unsupported" or a different
  // check firing first also fails.
  for (auto& c : cases) EXPECT_EQ(err(stream(c.body)), c.message) << c.name;
}

TEST(AffinityStream, Objects) {
  // Root field 1 defines object 7 (chain Base -> Node, its own field refers to itself), field 2 refers
  // to it, field 3 is an inline record holding a nested record.
  Enc e;
  // Marker 1 defines an object and gives its identifier, 2 refers to one already defined, and 0
  // means no object.
  e.field(49, "defn").u8(1).u32(7);
  // Opener 0 announces a class with another to follow. Its tag has a 16-bit number after it, which
  // the last level, opened by 1, does not have.
  e.u8(0).tag("Base").u16(0).field(1, "bas ").u8(1).end();
  e.u8(1).tag("Node").field(49, "self").u8(2).u32(7).field(1, "own ").u8(2).end();
  e.field(49, "ref ").u8(2).u32(7);
  // Fields inside a record have no tags, just a type byte and the value: 1 then 9 is a number, and
  // 48 opens the nested record holding 3.
  e.field(48, "rec ").u8(1).u8(9).u8(48).u8(1).u8(3).end().end();
  e.field(49, "none").u8(0);
  auto g = ok(stream(e));
  // The root, object 7, the nested record and the record around it; the null field adds nothing.
  ASSERT_EQ(g.objects.size(), 4u);
  auto& def = g.objects[1];
  EXPECT_EQ(def.origin, 1);
  EXPECT_EQ(def.classes, (std::vector<std::uint32_t>{af::fourcc("Base"), af::fourcc("Node")}));
  // The class of an object is the first in its chain, not the last.
  EXPECT_EQ(def.klass, af::fourcc("Base"));
  // The fields of both levels end up in one list, in chain order.
  ASSERT_EQ(def.fields.size(), 3u);
  EXPECT_EQ(def.fields[0].tag, af::fourcc("bas "));
  // Identifier 7 must be known before the object's own fields are read, or this reference to
  // itself would be undefined.
  EXPECT_EQ(g.object_field(1, af::fourcc("self")), 1u);
  EXPECT_EQ(g.object_field(0, af::fourcc("defn")), 1u);
  // A reference yields the index of the defined object, so both fields share one object.
  EXPECT_EQ(g.object_field(0, af::fourcc("ref ")), 1u);
  EXPECT_FALSE(g.object_field(0, af::fourcc("none")));
  // The nested record is appended before the one holding it; both take the root's class, tag 0.
  auto outer = *g.object_field(0, af::fourcc("rec "));
  EXPECT_EQ(outer, 3u);
  EXPECT_EQ(g.objects[2].origin, 3);
  EXPECT_EQ(g.objects[3].klass, af::fourcc("Doc "));
  EXPECT_EQ(g.objects[2].klass, af::fourcc("Doc "));
  EXPECT_TRUE(g.objects[3].classes.empty());
  ASSERT_EQ(g.objects[3].fields.size(), 2u);
  EXPECT_EQ(g.objects[3].fields[0].tag, 0u);
  EXPECT_EQ(*g.objects[3].fields[1].value.get<V::Object>()->index, 2u);

  // A chain opened by 2 has no tag: class 0.
  auto g2 = ok(stream(Enc{}.field(49, "x   ").u8(1).u32(1).u8(2).end()));
  EXPECT_EQ(g2.objects[1].klass, 0u);
  EXPECT_TRUE(g2.objects[1].classes.empty());

  // A reference to an identifier that is only defined later fails.
  Enc later;
  later.field(49, "ref ").u8(2).u32(4).field(49, "defn").u8(1).u32(4).u8(2).end();
  EXPECT_EQ(err(stream(later)), "damaged Affinity file: reference to an undefined object");
}

TEST(AffinityStream, ClassChainLimit) {
  // Builds a chain of the given number of levels opened by 0, then the closing level opened by 1.
  auto chain = [](int zero_levels) {
    Enc e;
    e.field(49, "x   ").u8(1).u32(1);
    for (int i = 0; i < zero_levels; ++i) e.u8(0).tag("Lvl ").u16(0).end();
    e.u8(1).tag("Last").end();
    return stream(e);
  };
  auto g = ok(chain(64));
  // The limit counts the levels opened by 0: 64 of them and the last one make 65 classes, and a
  // 65th such level is refused.
  EXPECT_EQ(g.objects[1].classes.size(), 65u);
  EXPECT_EQ(err(chain(65)), "Affinity file exceeds a safety limit: object class chain too long");
}

TEST(AffinityStream, NestingLimit) {
  // The root's list plus n - 1 nested inline records: n lists open at once.
  auto nested = [](int n) {
    Enc e;
    // For n = 3 this opens one record, the first loop one more, and the second loop closes both;
    // stream() closes the root's list, the third.
    e.field(48, "r   ");
    for (int i = 2; i < n; ++i) e.u8(48);
    for (int i = 1; i < n; ++i) e.end();
    return stream(e);
  };
  EXPECT_EQ(err(nested(384)), "ok");
  EXPECT_EQ(err(nested(385)), "Affinity file exceeds a safety limit: objects nested too deeply");
}

TEST(AffinityStream, ValueLimit) {
  // The field itself is value 1; an array of 2^24 elements takes the count past the limit before any
  // element is read, while a count past the bytes left is reported as that first.
  Enc e;
  e.field(0x80 | 1, "big ").u32(0x1000000);
  // One byte for each element, so the array passes the length check and the value count is what
  // stops it.
  e.b.resize(e.b.size() + 0x1000000, 0);
  EXPECT_EQ(err(stream(e)), "Affinity file exceeds a safety limit: too many values in the document stream");
  Enc short_;
  short_.field(0x80 | 1, "big ").u32(0x1000000);
  EXPECT_EQ(err(stream(short_)), "damaged Affinity file: array longer than its data");
  // Plain fields count one each, array elements one each.
  af::StreamLimits lim;
  lim.values = 3;
  Enc fits;
  // One field and two one-byte elements use up the limit of 3 exactly.
  fits.field(0x80 | 1, "arr ").u32(2).u16(0);
  EXPECT_EQ(err(stream(fits), lim), "ok");
  // An empty array still costs one value for its field, the fourth.
  fits.field(0x80 | 1, "arr ").u32(0);
  EXPECT_EQ(err(stream(fits), lim), "Affinity file exceeds a safety limit: too many values in the document stream");
  Enc three;
  three.field(1, "a   ").u8(0).field(1, "b   ").u8(0).field(1, "c   ").u8(0);
  EXPECT_EQ(err(stream(three), lim), "ok");
  three.field(1, "d   ").u8(0);
  EXPECT_EQ(err(stream(three), lim), "Affinity file exceeds a safety limit: too many values in the document stream");
}

TEST(AffinityStream, EmptyElementsCountAgainstTheStreamSize) {
  // Zero-length byte strings cost no data, so a few bytes could declare millions of them.
  Enc e;
  // The length 0 is shared, so after the field's head six bytes declare 16,777,215 elements, and a
  // check against the bytes left cannot catch them.
  e.field(0x80 | 44, "emty").u32(0xFFFFFF).u16(0);
  EXPECT_EQ(err(stream(e)), "Affinity file exceeds a safety limit: too many values in the document stream");
  Enc few;
  // This stream is only 24 bytes long, yet 100 empty elements pass, so the bound is looser than
  // one element per byte.
  few.field(0x80 | 44, "emty").u32(100).u16(0);
  EXPECT_EQ(err(stream(few)), "ok");
}

TEST(AffinityStream, ObjectLimit) {
  EXPECT_EQ(af::StreamLimits{}.objects, 8'000'000u);
  af::StreamLimits lim;
  lim.objects = 5;
  auto records = [](int n) {
    Enc e;
    // A record with no fields is a lone end byte, so n records take n bytes.
    e.field(0x80 | 48, "recs").u32(n);
    for (int i = 0; i < n; ++i) e.end();
    return stream(e);
  };
  // The root counts too: four records and the root make 5, and a fifth record goes over.
  EXPECT_EQ(err(records(4), lim), "ok");
  EXPECT_EQ(err(records(5), lim), "Affinity file exceeds a safety limit: too many objects");
}

TEST(AffinityGraph, Lookups) {
  Enc e;
  // The first field of a tag decides. It is a bool here, so float_field finds nothing and does not
  // go on to the 0.5 behind it.
  e.field(41, "Opac").u8(1).field(10, "Opac").f64(0.5);
  // 2^63 is one more than a signed 64-bit number can hold, so int_field returns nothing rather
  // than a wrapped value. An unsigned 9 fits and is accepted.
  e.field(4, "big ").u64(1ull << 63).field(8, "neg ").u64(std::uint64_t(-5)).field(3, "uns ").u32(9);
  // An infinite number is parsed without error but refused by float_field.
  e.field(10, "inf ").f64(INFINITY).field(10, "flt ").f64(2.5);
  // A rectangle needs exactly four numbers; six are not cut down to the first four.
  e.field(38, "rct4").f64(0).f64(1).f64(2).f64(3).field(40, "rct6").f64(0).f64(1).f64(2).f64(3).f64(4).f64(5);
  // text_field takes type 51 only; a plain string of type 43 gives nothing.
  e.field(51, "name").u32(0).text("Page");
  e.field(43, "str ").text("plain");
  e.field(41, "flag").u8(0);
  auto g = ok(stream(e));
  auto T = [](const char (&s)[5]) { return af::fourcc(s); };
  EXPECT_FALSE(g.float_field(0, T("Opac")));
  EXPECT_EQ(g.bool_field(0, T("Opac")), true);
  EXPECT_EQ(g.bool_field(0, T("flag")), false);
  // A nonzero number is not turned into a bool.
  EXPECT_FALSE(g.bool_field(0, T("flt ")));
  EXPECT_FALSE(g.int_field(0, T("big ")));
  EXPECT_EQ(g.int_field(0, T("neg ")), -5);
  EXPECT_EQ(g.int_field(0, T("uns ")), 9);
  EXPECT_FALSE(g.float_field(0, T("inf ")));
  EXPECT_EQ(g.float_field(0, T("flt ")), 2.5);
  EXPECT_EQ(g.rect_field(0, T("rct4")), (af::Rect{0, 1, 2, 3}));
  EXPECT_FALSE(g.rect_field(0, T("rct6")));
  EXPECT_EQ(g.text_field(0, T("name")), "Page");
  EXPECT_FALSE(g.text_field(0, T("str ")));
  EXPECT_FALSE(g.float_field(0, T("miss")));
  // An object index past the end gives no value, just like a missing tag.
  EXPECT_FALSE(g.float_field(9, T("flt ")));
  EXPECT_TRUE(g.object_list_field(0, T("miss")).empty());
}

TEST(AffinityGraph, ObjectLists) {
  std::vector<V> vals = {V{V::Object{3}}, V{V::Object{}}, V{V::Int{7}}, V{V::Object{1}}};
  // Null references and values that are not objects are dropped, so positions in the result do not
  // match those in the list.
  EXPECT_EQ(af::object_refs(vals), (std::vector<std::size_t>{3, 1}));
  // This form keeps positions, with an empty entry for the null and for the number, and reads at
  // most the given count. A count above the list size, as below, gives the whole list.
  auto opt = af::optional_object_refs(vals, 3);
  ASSERT_EQ(opt.size(), 3u);
  EXPECT_EQ(opt[0], 3u);
  EXPECT_FALSE(opt[1]);
  EXPECT_FALSE(opt[2]);
  EXPECT_EQ(af::optional_object_refs(vals, 9).size(), 4u);

  af::ObjectGraph g;
  g.objects.resize(4);
  g.objects[0].fields.push_back({af::fourcc("Chld"), V{V::Array{vals}}});
  EXPECT_EQ(g.object_list_field(0, af::fourcc("Chld")), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(af::field_values(g, 0).size(), 1u);
  EXPECT_TRUE(af::field_values(g, 9).empty());
  EXPECT_TRUE(af::field_values(g, std::nullopt).empty());

  auto rect = [](double x0, double y0, double x1, double y1) { return V{V::FloatVec{{x0, y0, x1, y1}}}; };
  g.objects[1].fields.push_back({af::fourcc("rctp"), rect(0, 0, 10, 20)});
  // No width: x runs from 5 to 5, so page_rects leaves it out.
  g.objects[2].fields.push_back({af::fourcc("rctp"), rect(5, 0, 5, 20)});
  g.objects[3].fields.push_back({af::fourcc("rctp"), rect(1, 2, 3, 4)});
  // Object 2 is degenerate, 0 has no rctp field and 7 does not exist. They are skipped without an
  // error, and the order of the others is kept.
  std::vector<std::size_t> pages = {1, 2, 0, 7, 3};
  EXPECT_EQ(af::page_rects(g, pages), (std::vector<af::Rect>{{0, 0, 10, 20}, {1, 2, 3, 4}}));

  // Only the first pair survives: -1 is negative, 2 is held as UInt rather than Int, 3 has width
  // 0, and 4 has no width beside it.
  std::vector<V> keys = {V{V::Int{1}}, V{V::Int{-1}}, V{V::UInt{2}}, V{V::Int{3}}, V{V::Int{4}}};
  std::vector<V> widths = {V{V::Float{2}}, V{V::Float{2}}, V{V::Float{2}}, V{V::Float{0}}};
  EXPECT_EQ(af::width_pairs(keys, widths), (std::vector<std::pair<std::int64_t, double>>{{1, 2.0}}));
}

TEST(AffinityGraph, Colours) {
  // Puts the value into the _col field of a one-object graph and reads it back as colour
  // components.
  auto col = [](V v) {
    af::ObjectGraph g;
    g.objects.resize(1);
    g.objects[0].fields.push_back({af::fourcc("_col"), std::move(v)});
    return g.color_components(0);
  };
  // Bytes are read as 32-bit floats, and 10 is not a multiple of four.
  EXPECT_FALSE(col(V{V::Bytes{Bytes(10, 0)}}));
  // 0x3F800000 with the low byte first, which is 1.0.
  EXPECT_EQ(col(V{V::Bytes{{0x00, 0x00, 0x80, 0x3F}}}), std::vector<double>{1.0});
  // Empty data is a colour with no components, not a failed lookup.
  EXPECT_EQ(col(V{V::Bytes{}}), std::vector<double>{});
  EXPECT_EQ(col(V{V::FloatVec{{0.25, 0.5}}}), (std::vector<double>{0.25, 0.5}));
  // One component that is not finite rejects the whole colour.
  EXPECT_FALSE(col(V{V::FloatVec{{0.25, NAN}}}));
  EXPECT_FALSE(col(V{V::Bytes{{0x00, 0x00, 0x80, 0x7F}}}));  // infinity
  EXPECT_FALSE(col(V{V::Str{"x"}}));
}

TEST(AffinityGraph, StreamTransform) {
  // The stream holds the matrix by rows, 2 0 10 and 0 3 20, while Affine takes it by columns with
  // the translation last. The point (1, 1) maps to 2 + 10 = 12 and 3 + 20 = 23.
  auto g = ok(stream(Enc{}.field(40, "Xfrm").f64(2).f64(0).f64(10).f64(0).f64(3).f64(20)));
  auto t = af::stream_transform(g, 0);
  EXPECT_EQ(t, (af::Affine{2, 0, 0, 3, 10, 20}));
  EXPECT_EQ(t.apply({1, 1}), (af::Point{12, 23}));
  EXPECT_EQ(af::stream_transform(g, 99), af::Affine{});
  // A matrix of five numbers and one with an infinite entry, each in an object of its own stream.
  auto five = ok(stream(Enc{}.field(48, "five").field(39, "Xfrm").f64(1).f64(2).f64(3).f64(4).f64(5).end()));
  const auto five_obj = five.object_field(0, af::fourcc("five"));
  ASSERT_TRUE(five_obj);
  EXPECT_EQ(af::stream_transform(five, *five_obj), af::Affine{});
  auto inf = ok(stream(Enc{}.field(48, "inf ").field(40, "Xfrm").f64(1).f64(0).f64(INFINITY).f64(0).f64(1).f64(0).end()));
  const auto inf_obj = inf.object_field(0, af::fourcc("inf "));
  ASSERT_TRUE(inf_obj);
  EXPECT_EQ(af::stream_transform(inf, *inf_obj), af::Affine{});
}
