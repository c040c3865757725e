// Affinity containers written by our own builder: the header checks, the walk over the allocation
// tables, and entries read stored, through zlib and Zstandard, with their predictors and checks.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "engine/affinity/container.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using Bytes = std::vector<std::uint8_t>;
using namespace af_test;

namespace {

// Gives "ok" or the formatted error of opening the file under the default limits. No entry is
// read, so a damaged entry body would not show here.
std::string read_error(const Bytes& f) {
  auto c = af::Container::read(f, af::kEntryLimit, af::kTotalLimit);
  return c ? "ok" : c.error().fmt();
}

// compressBound gives the worst-case size; compress then sets n to the length really written, and
// the buffer must be cut to it or the stream would end in stray zeros.
Bytes zlib(const Bytes& in) {
  uLongf n = compressBound(in.size());
  Bytes out(n);
  compress(out.data(), &n, in.data(), in.size());
  out.resize(n);
  return out;
}

// Packs the input as one complete Zstandard frame. A nonzero window_log fixes the window size and
// leaves the content size out of the frame header; 0 keeps the library's defaults.
Bytes zstd_frame(const Bytes& in, int window_log = 0) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (window_log) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  }
  // Streamed, so the frame header cannot learn the size and shrink the window to fit it.
  Bytes out(ZSTD_compressBound(in.size()) + 64);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{in.data(), in.size(), 0};
  ZSTD_compressStream2(c, &o, &i, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  // ZSTD_e_end returns how much is still to be flushed, so the frame is finished only once it
  // returns 0.
  while (ZSTD_compressStream2(c, &o, &none, ZSTD_e_end) != 0) {
  }
  out.resize(o.pos);
  ZSTD_freeCCtx(c);
  return out;
}

// Builds a file with this one record, opens it and reads the entry back. The result is the
// unpacked content, or the error text of whichever stage failed first, so a test can compare
// either with a plain string.
std::string entry_outcome(const Record& r, std::uint64_t entry_limit = af::kEntryLimit) {
  auto f = build({Table{"#FT3", 1, {r}}});
  auto c = af::Container::read(f, entry_limit, af::kTotalLimit);
  if (!c) return c.error().fmt();
  auto e = c->read_entry(r.name);
  if (!e) return e.error().fmt();
  return std::string(e->begin(), e->end());
}

}  // namespace

TEST(AffinityContainer, HeaderChecks) {
  auto good = build({});
  EXPECT_EQ(read_error(good), "ok");
  // Three bytes fail on the signature; six get past it and then run out of data, as does a cut at
  // 0x43.
  EXPECT_EQ(read_error(Bytes(good.begin(), good.begin() + 3)), "damaged Affinity file: missing container signature");
  EXPECT_EQ(read_error(Bytes(good.begin(), good.begin() + 6)), "damaged Affinity file: truncated data");
  EXPECT_EQ(read_error(Bytes(good.begin(), good.begin() + 0x43)), "damaged Affinity file: truncated data");
  // 7 and 13 lie just outside the accepted versions: the file built by default has version 8, and
  // 12 is accepted below.
  for (std::uint16_t v : {7, 13}) EXPECT_EQ(read_error(build({}, v)), "unsupported Affinity file: unknown container version");
  EXPECT_EQ(read_error(build({}, 12, 4)), "ok");
  for (std::uint16_t flags : {1, 2}) EXPECT_EQ(read_error(build({}, 8, flags)), "unsupported Affinity file: container variant");
  EXPECT_EQ(read_error(build({}, 8, 0, "ltsA")),
            "unsupported Affinity file: this Affinity file is a library (assets, brushes or styles), not a document");
  auto no_info = good;
  // One changed byte is enough to spoil the tag of a header; each copy damages just one, so the
  // error names that header.
  no_info[0x0C] = 'x';
  EXPECT_EQ(read_error(no_info), "damaged Affinity file: missing information header");
  auto no_prot = good;
  no_prot[0x40] = 'x';
  EXPECT_EQ(read_error(no_prot), "damaged Affinity file: missing protocol header");
  auto c = af::Container::read(good, af::kEntryLimit, af::kTotalLimit);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->entries.empty());
  EXPECT_EQ(c->read_entry("doc.dat").error().fmt(), "damaged Affinity file: missing archive entry");
  EXPECT_EQ(c->header_value, 0x1234u);
  // The version, 8, is in the upper 32 bits of the word, and the lower half is zero for this file.
  EXPECT_EQ(c->version_word, std::uint64_t(8) << 32);
  EXPECT_EQ((af::AffinityError{af::AffinityErrorKind::SafetyLimit, "too many layers"}.fmt()),
            "Affinity file exceeds a safety limit: too many layers");
}

TEST(AffinityContainer, TableWalk) {
  Bytes content{'h', 'i'};
  // The newest revision deletes "gone"; "nameless" never has a name; equal revisions keep the first.
  auto f = build({Table{"#FT4", 3, {Record{2, 2, "", {}, 0, 0, 0}, stored(4, "twin", {'n', 'e', 'w'})}, 2},
                  Table{"#FT3", 3, {stored(4, "twin", {'o', 'l', 'd'})}},
                  Table{"#FT2", 2, {stored(1, "kept", content), stored(2, "gone", content), Record{3, 1, "", content, 2, crc(content)}}}});
  // The tables are listed newest first. Id 2 is deleted by the newest table although the oldest
  // one stores it, id 3 has no name, and id 4 appears twice, so only "kept" and "twin" remain.
  auto c = af::Container::read(f, af::kEntryLimit, af::kTotalLimit);
  ASSERT_TRUE(c) << c.error().fmt();
  EXPECT_EQ(c->tables_read, 3u);
  EXPECT_TRUE(c->entries.contains("kept"));
  EXPECT_FALSE(c->entries.contains("gone"));
  EXPECT_EQ(c->entries.size(), 2u);
  auto twin = c->read_entry("twin");
  ASSERT_TRUE(twin) << twin.error().fmt();
  EXPECT_EQ(std::string(twin->begin(), twin->end()), "new");

  // Coding bytes of the two oldest layouts are mapped; newer ones are used as stored.
  Record coded = stored(1, "e", content);
  // The same byte 2 is read as 0x41 from a #FAT table and stays 2 in a #FT3 table.
  coded.coding = 2;
  auto fat = af::Container::read(build({Table{"#FAT", 1, {coded}}}), af::kEntryLimit, af::kTotalLimit);
  EXPECT_EQ(fat->entries.at("e").coding, 0x41);
  auto ft3 = af::Container::read(build({Table{"#FT3", 1, {coded}}}), af::kEntryLimit, af::kTotalLimit);
  EXPECT_EQ(ft3->entries.at("e").coding, 2);

  // A name's ill-formed sequences become one U+FFFD each, as in the document stream that names it.
  auto odd = af::Container::read(build({Table{"#FT3", 1, {stored(1, "a\xE2\x82" "b", content), stored(2, "c\xF0\x9F\x98" "A", content)}}}),
                                 af::kEntryLimit, af::kTotalLimit);
  // E2 82 is a three-byte sequence without its last byte, and F0 9F 98 a four-byte one; each gives
  // a single U+FFFD, not one per byte. The literals are split because b and A are hex digits and
  // would otherwise be taken into the escape before them.
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->entries.contains("a\xEF\xBF\xBD" "b"));
  EXPECT_TRUE(odd->entries.contains("c\xEF\xBF\xBD" "A"));

  EXPECT_EQ(read_error(build({Table{"#FT3", 1, {Record{1, 3, "", {}}}}})), "damaged Affinity file: unknown allocation record");
  auto bad_marker = build({Table{"#XXX", 1, {}}});
  EXPECT_EQ(read_error(bad_marker), "damaged Affinity file: missing allocation table");
  // A table whose previous table is itself.
  auto cycle = build({Table{}});
  // Reads the table's own offset, stored little-endian at 0x10, and writes it into the link to the
  // previous table, which begins 4 bytes into the table.
  std::uint64_t at = 0;
  for (int i = 0; i < 8; ++i) at |= std::uint64_t(cycle[0x10 + i]) << (8 * i);
  patch(cycle, at + 4, at, 8);
  EXPECT_EQ(read_error(cycle), "damaged Affinity file: allocation tables form a cycle");
  // The limit is inclusive: 4096 tables are read and one more is refused.
  EXPECT_EQ(read_error(build(std::vector<Table>(4096))), "ok");
  EXPECT_EQ(read_error(build(std::vector<Table>(4097))), "Affinity file exceeds a safety limit: too many saved revisions");
  auto cut = build({Table{"#FT3", 1, {stored(1, "x", content)}}});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(read_error(cut), "damaged Affinity file: truncated data");
}

TEST(AffinityContainer, Entries) {
  const Bytes text{'A', 'f', 'f', 'i', 'n', 'i', 't', 'y'};
  Record z = stored(1, "z", text);
  // Only the stored bytes and the coding change. The unpacked size and the checksum still describe
  // the plain text, because both are checked against the unpacked data.
  z.stored = zlib(text);
  z.coding = 1;
  EXPECT_EQ(entry_outcome(z), "Affinity");
  Record longer = z;
  // Declares 7 bytes for a stream that unpacks to 8.
  longer.unpacked = text.size() - 1;
  EXPECT_EQ(entry_outcome(longer), "damaged Affinity file: archive entry size mismatch");
  Record adler = z;
  // A zlib stream ends with its Adler-32, so the text itself still inflates correctly and only the
  // stream's own check can fail.
  adler.stored.back() ^= 1;
  EXPECT_EQ(entry_outcome(adler), "damaged Affinity file: corrupt compressed entry");

  Record zs = stored(1, "zs", text);
  zs.coding = 2;
  // The entry is two frames back to back, "Aff" and "inity"; the reader has to go on after the
  // first frame ends and join their contents.
  zs.stored = zstd_frame(Bytes(text.begin(), text.begin() + 3));
  auto second = zstd_frame(Bytes(text.begin() + 3, text.end()));
  zs.stored.insert(zs.stored.end(), second.begin(), second.end());
  EXPECT_EQ(entry_outcome(zs), "Affinity");
  Record wide = stored(1, "w", text);
  wide.coding = 2;
  // A window log of 27 asks for a window of 128 MiB to unpack 8 bytes. The frame is well formed,
  // but the reader refuses it as corrupt.
  wide.stored = zstd_frame(text, 27);
  EXPECT_EQ(entry_outcome(wide), "damaged Affinity file: corrupt compressed entry");
  Record empty_frame = zs;
  auto nothing = zstd_frame({});
  // The same two frames read well above; a frame without content placed before them makes the
  // whole entry corrupt.
  empty_frame.stored.insert(empty_frame.stored.begin(), nothing.begin(), nothing.end());
  EXPECT_EQ(entry_outcome(empty_frame), "damaged Affinity file: corrupt compressed entry");

  // A stored entry ignores its stored size; coding 3 reads as stored too.
  Record plain = stored(1, "p", text);
  plain.coding = 3;
  EXPECT_EQ(entry_outcome(plain), "Affinity");
  Record flipped = stored(1, "f", text);
  // Turns the f into F. Stored data has no check of its own, so only the entry's checksum can
  // notice.
  flipped.stored[2] ^= 0x20;
  EXPECT_EQ(entry_outcome(flipped), "damaged Affinity file: archive entry checksum mismatch");
  Record predictor3 = stored(1, "q", text);
  // 0xC1 is the zlib coding 1 together with the predictor bits 0xC0, which are refused.
  predictor3.coding = 0xC1;
  predictor3.stored = zlib(text);
  EXPECT_EQ(entry_outcome(predictor3), "unsupported Affinity file: archive entry predictor");
  // The entry limit is inclusive: 10 bytes pass with a limit of 10, and 11 fail.
  EXPECT_EQ(entry_outcome(stored(1, "ten", Bytes(10, 'x')), 10), std::string(10, 'x'));
  EXPECT_EQ(entry_outcome(stored(1, "eleven", Bytes(11, 'x')), 10), "Affinity file exceeds a safety limit: archive entry too large");
}

TEST(AffinityContainer, TotalLimitAndFailedReads) {
  auto f = build({Table{"#FT3", 1, {stored(1, "a", Bytes(6, 'a')), stored(2, "b", Bytes(5, 'b')), stored(3, "empty", {})}}});
  // Entries may have 100 bytes each but only 10 together. "a" uses 6; "b" would make 11, so it is
  // refused and adds nothing to the total; the empty entry still fits.
  auto c = af::Container::read(f, 100, 10);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->read_entry("a"));
  EXPECT_EQ(c->unpacked_total, 6u);
  EXPECT_EQ(c->read_entry("b").error().fmt(), "Affinity file exceeds a safety limit: document too large");
  EXPECT_TRUE(c->read_entry("empty"));
  EXPECT_EQ(c->unpacked_total, 6u);
}

TEST(AffinityContainer, Predictors) {
  struct Case {
    Bytes in;
    std::uint8_t coding;
    Bytes out;
  } cases[] = {
      {{1, 1, 1}, 0x40, {1, 2, 3}},
      {{1, 0, 1, 0, 5}, 0x80, {1, 0, 2, 0, 5}},
      {{1}, 0x80, {1}},
      {{0xff, 0x01}, 0x40, {0xff, 0x00}},
  };
  // The case is copied because undo_predictor works in place. 0x40 adds the previous result to
  // each byte, so 1, 1, 1 becomes 1, 2, 3 and 0xff + 0x01 wraps to 0. 0x80 does the same with
  // little-endian 16-bit words, and an odd last byte stays as it is.
  for (auto c : cases) {
    ASSERT_TRUE(af::undo_predictor(c.in, c.coding));
    EXPECT_EQ(c.in, c.out);
  }
  // Planes: the byte delta, then the second half gives the even bytes.
  Bytes planes(0x10000, 0);
  planes[0] = 1;            // first half: 1, 1, 1, ...
  // The running sum is not reset at the half: it is 1 up to here and 2 from here on. Interleaving
  // then puts a 2 at byte 0 and a 1 at byte 1.
  planes[0x8000] = 1;       // second half continues: 2, 2, ...
  ASSERT_TRUE(af::undo_predictor(planes, 0xA0));
  EXPECT_EQ(planes[0], 2);
  EXPECT_EQ(planes[1], 1);
  // At one byte less than 0x10000 the delta still runs to the end: the leading 1 reaches the last
  // byte, 0xFFFE.
  Bytes short_planes(0xFFFF, 0);
  short_planes[0] = 1;
  ASSERT_TRUE(af::undo_predictor(short_planes, 0xA0));
  EXPECT_EQ(short_planes[0xFFFE], 1);
  Bytes any{1};
  EXPECT_EQ(af::undo_predictor(any, 0xC0).error().fmt(), "unsupported Affinity file: archive entry predictor");
}
