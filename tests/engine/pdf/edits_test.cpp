/*
 * Builds a tiny PDF in memory, finds its cross-reference table, trailer and objects, and checks
 * that edits to it give a file that can be read again. The tests follow the order a caller needs:
 * locate_xref_section first, then find_object_dict for the positions, then PdfEdits and
 * apply_edits on the same bytes. Positions always refer to the unedited file. The last test covers
 * the shared compression, reference and error helpers.
 */
#include "engine/pdf/edits.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "common/numbers.hpp"

namespace {

using namespace tindrel_pdf;

// Cross-reference offsets are ten digits wide with leading zeros, so 9 becomes 0000000009. The
// value must not have more than ten digits, as the padding length is unsigned.
std::string pad10(std::uint64_t v) {
  std::string s = tl::num::integer(v);
  return std::string(10 - s.size(), '0') + s;
}

// A file in the shape the engine writes: objects 1 and 2, one table from object 0.
std::string written_file(const std::string& eol = " \n") {
  std::string f = "%PDF-1.7\n";
  const auto o1 = f.size();
  f += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const auto o2 = f.size();
  f += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const auto x = f.size();
  // With the default two-byte line end an entry takes 20 bytes: 10 + 1 + 5 + 1 + 1 + 2.
  f += "xref\n0 3\n0000000000 65535 f" + eol + pad10(o1) + " 00000 n" + eol + pad10(o2) + " 00000 n" + eol;
  f += "trailer\n<< /Size   3 /Root 1 0 R >>\nstartxref\n" + tl::num::integer(std::uint64_t(x)) + "\n%%EOF\n";
  return f;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PdfLocate, FindsSectionTrailerAndObjects) {
  const std::string f = written_file();
  const auto s = locate_xref_section(as_bytes(f));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entry_count, 3u);
  EXPECT_EQ(f.substr(s->trailer_start, 2), "<<");
  // The trailer's end is exclusive, just past the closing brackets.
  EXPECT_EQ(f.substr(s->trailer_end - 2, 2), ">>");
  const auto d = find_object_dict(*s, as_bytes(f), 1);
  ASSERT_TRUE(d);
  // The range starts right after the opening brackets, so text inserted there becomes the first
  // entry of the dictionary.
  EXPECT_EQ(f.substr(d->first, 7), " /Type ");
  EXPECT_EQ(f.substr(d->second, 6), "endobj");
  EXPECT_FALSE(find_object_dict(*s, as_bytes(f), 0));  // the free entry
  EXPECT_FALSE(find_object_dict(*s, as_bytes(f), 3));
  // Asking for ten entries is cut to the table's three, and the free entry 0 is skipped, which
  // leaves objects 1 and 2.
  const auto entries = read_xref_entries(*s, as_bytes(f), 0, 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, 1u);

  // The startxref number: a leading plus and a vertical tab are accepted, a minus is not.
  std::string plus = f;
  // Ten is the length of the keyword with its newline, so the insertion lands directly before the
  // number.
  plus.replace(plus.rfind("startxref\n") + 10, 0, "\x0b+");
  EXPECT_TRUE(find_startxref(as_bytes(plus)));
  std::string minus = f;
  minus.replace(minus.rfind("startxref\n") + 10, 0, "-");
  EXPECT_FALSE(find_startxref(as_bytes(minus)));
  std::string latin = f + "\xff";
  EXPECT_FALSE(find_startxref(as_bytes(latin)));
  std::string one = f;
  one.replace(one.find("xref\n0 3"), 8, "xref\n1 3");
  EXPECT_FALSE(locate_xref_section(as_bytes(one)));
}

TEST(PdfEdits, RewritesWithShiftedOffsetsAndNewObjects) {
  const std::string f = written_file();
  const auto s = *locate_xref_section(as_bytes(f));
  auto e = PdfEdits::make(s);
  const auto d2 = *find_object_dict(s, as_bytes(f), 2);
  e.replace(d2.first, d2.first, bytes(" /Extra true"));
  const auto d1 = *find_object_dict(s, as_bytes(f), 1);
  // This edit lies before the one already added: edits need not come in file order.
  e.replace(d1.first, d1.first, bytes(" /A 1"));
  // The table covers objects 0 to 2, so the first new object gets number 3.
  EXPECT_EQ(e.add_object(bytes("<< /New 1 >>")), 3u);
  e.append_trailer(as_bytes("/Info 3 0 R"));
  const auto out = apply_edits(std::move(e), as_bytes(f), s);
  ASSERT_TRUE(out);
  const std::string text(out->begin(), out->end());
  const auto s2 = locate_xref_section(*out);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->entry_count, 4u);
  // Finding each object through the new table shows that its offsets moved with the inserted text.
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(find_object_dict(*s2, *out, n)) << n;
  // The size is rewritten from 3 to 4 and its three spaces become one.
  EXPECT_NE(text.find("<< /Size 4 /Root 1 0 R /Info 3 0 R>>"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "%%EOF");
  EXPECT_NE(text.find("<< /A 1 /Type /Catalog"), std::string::npos);
}

TEST(PdfEdits, Refusals) {
  const std::string f = written_file();
  const auto s = *locate_xref_section(as_bytes(f));
  auto overlap = PdfEdits::make(s);
  overlap.replace(10, 20, {});
  // Bytes 15 to 19 would be replaced twice.
  overlap.replace(15, 25, {});
  EXPECT_EQ(apply_edits(std::move(overlap), as_bytes(f), s).error().text(),
            "PDF writer error: can't edit the written PDF: edits overlap");
  auto into_table = PdfEdits::make(s);
  // The table is written anew, so an edit may not reach into it. An empty range exactly at its
  // start, as below, is still allowed.
  into_table.replace(s.xref_offset, s.xref_offset + 1, {});
  EXPECT_EQ(apply_edits(std::move(into_table), as_bytes(f), s).error().message, "can't edit the written PDF: edits overlap");
  auto at_table = PdfEdits::make(s);
  at_table.replace(s.xref_offset, s.xref_offset, {});
  EXPECT_TRUE(apply_edits(std::move(at_table), as_bytes(f), s));
  std::string nosize = f;
  // The replacement is also nine characters long, so nothing shifts. The section is still located,
  // and the bad size is refused only when the edits are applied.
  nosize.replace(nosize.find("/Size   3"), 9, "/Size /X ");
  const auto s3 = *locate_xref_section(as_bytes(nosize));
  EXPECT_EQ(apply_edits(PdfEdits::make(s3), as_bytes(nosize), s3).error().message,
            "can't edit the written PDF: the trailer has no size");
}

TEST(PdfShared, DeflateAndReferences) {
  const auto z = deflate({});
  ASSERT_TRUE(z);
  Bytes back(16);
  // zlib reads the buffer's capacity from this variable and writes back the number of bytes
  // produced.
  uLongf n = back.size();
  EXPECT_EQ(uncompress(back.data(), &n, z->data(), z->size()), Z_OK);
  EXPECT_EQ(n, 0u);
  // Large data goes in pieces compressed side by side: one zlib stream all the same.
  Bytes large(std::size_t(9) << 20);
  // The i / 4096 term shifts the pattern from block to block, so pieces joined in the wrong order
  // would not compare equal.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t((i * 31 + i / 4096) % 253);
  const auto big = deflate(large);
  ASSERT_TRUE(big);
  Bytes whole(large.size());
  uLongf m = whole.size();
  EXPECT_EQ(uncompress(whole.data(), &m, big->data(), big->size()), Z_OK);
  EXPECT_EQ(m, large.size());
  EXPECT_EQ(whole, large);

  const std::string page = "<< /Parent 1 0 R /Contents [4 0 R 4 0 R] /Resources << /Font << /F1 9 0 R >> >> >>";
  PdfLexer lx{as_bytes(page), 0};
  const auto v = parse_value(lx, 0);
  std::vector<std::uint32_t> refs;
  // Keys named here are not followed, which keeps object 1 out. Nested arrays and dictionaries are
  // searched, and repeated references stay in the list.
  referenced_objects(*v, {"Parent"}, refs);
  EXPECT_EQ(refs, (std::vector<std::uint32_t>{4, 4, 9}));
  refs.clear();
  referenced_objects(*v, {}, refs);
  EXPECT_EQ(refs, (std::vector<std::uint32_t>{1, 4, 4, 9}));
  EXPECT_EQ(output_intent_profile_error("no such profile").message, "output intent profile: no such profile");
  EXPECT_EQ(output_intent_io_error("compression failed").text(),
            "PDF writer error: output intent profile: compression failed");
}

}  // namespace
