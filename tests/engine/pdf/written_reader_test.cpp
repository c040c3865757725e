// Reading back written files: stream bodies, the dictionary table, the catalog and page tree, and
// the pieces of the encryption walk; also the export's own files read back and checked.
#include "engine/pdf/written_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/numbers.hpp"
#include "export_checks.hpp"

namespace {

using namespace tindrel_pdf;

// Builds small PDF files as text, hands them to the reader of written files and compares what
// comes back with data, page lists or exact messages. While file_of lays out the objects it notes
// where each one starts, and pad10 turns those offsets into the fixed-width fields of the
// cross-reference table, so the reader finds objects by their real positions. Several tests walk a
// list of cases whose expected text is either a result or an error. Where a lexer is used, a value
// is parsed first. The last test reads a document run through the exporter instead.
std::string pad10(std::uint64_t v) {
  std::string s = tl::num::integer(v);
  // The subtraction is unsigned, so a value of more than ten digits would ask for a huge run of
  // zeros. 15 gives eight zeros and then "15".
  return std::string(10 - s.size(), '0') + s;
}

// A file in the engine's layout from object bodies (object n at index n - 1, "obj" text and all,
// or a body without header); `free` marks entries written as free.
std::string file_of(const std::vector<std::string>& objects, const std::string& trailer = "<< /Size {n} /Root 1 0 R >>",
                    const std::vector<bool>& free = {}) {
  std::string f = "%PDF-1.7\n";
  std::vector<std::uint64_t> at;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so its table entry points at the first
    // digit of the header. The header line "%PDF-1.7" and its line feed take nine bytes, which
    // puts object 1 at offset 9.
    at.push_back(f.size());
    const std::string& o = objects[i];
    // A text holding " obj" goes in as it stands, which lets a case give an object the wrong
    // number or generation; other texts get a header numbered by their place. The space matters,
    // since a bare "endobj" must not count as a header.
    f += o.find(" obj") != std::string::npos ? o : tl::num::integer(std::uint64_t(i + 1)) + " 0 obj\n" + o + "\nendobj\n";
  }
  const auto x = f.size();
  // The count is one more than the objects because entry 0, the head of the free list, comes
  // first.
  f += "xref\n0 " + tl::num::integer(std::uint64_t(objects.size() + 1)) + "\n0000000000 65535 f \n";
  // An entry is 20 bytes: ten digits, " 00000 ", the letter, a space and a line feed. A free entry
  // keeps its true offset, so the letter alone sets it apart, and a list shorter than the objects
  // leaves the rest in use.
  for (std::size_t i = 0; i < at.size(); ++i)
    f += pad10(at[i]) + " 00000 " + (i < free.size() && free[i] ? "f" : "n") + " \n";
  std::string t = trailer;
  if (const auto p = t.find("{n}"); p != std::string::npos) t.replace(p, 3, tl::num::integer(std::uint64_t(objects.size() + 1)));
  f += "trailer\n" + t + "\nstartxref\n" + tl::num::integer(std::uint64_t(x)) + "\n%%EOF\n";
  return f;
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

TEST(PdfWrittenReader, StreamBodies) {
  struct Case {
    std::string text;  // a dictionary, then what follows it
    std::string expect;  // data, or the message
  };
  // With no line end after the keyword, the space is already data, so " abcd" makes five bytes. A
  // lone CR ends the keyword's line, and the CR LF after it counts towards the length of 6. Length
  // 13 covers "abc", the line feed and "endstream" exactly: it stays inside the text but leaves no
  // endstream to find, unlike 40, which runs past the end.
  const Case cases[] = {
      {"<< /Length 5 >>stream\nabcde\nendstream", "abcde"},
      {"<< /Length 5 >>stream abcd\nendstream", " abcd"},
      {"<< /Length 6 >>stream\r\r\nabcd\nendstream", "\r\nabcd"},
      {"<< /Length 3 >>stream\nabc   \n endstream", "abc"},
      {"<< /Length 6 0 R >>stream\nabcdef\nendstream", "a stream's length isn't a number"},
      {"<< /Length -1 >>stream\nabc\nendstream", "bad stream length"},
      {"<< /Length 40 >>stream\nabc\nendstream", "a stream runs past the end"},
      {"<< /Length 13 >>stream\nabc\nendstream", "a stream's length is wrong"},
      {"<< /Length 2 >>stream\nabcd\nendstream", "a stream's length is wrong"},
      {"<< /Length 2 >> endobj", "not a stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing the dictionary leaves the lexer just behind it, which is where read_stream_body
    // takes up the text.
    PdfLexer lx{as_bytes(c.text), 0};
    const auto dict = parse_value(lx, 0);
    ASSERT_TRUE(dict);
    const auto r = read_stream_body(as_bytes(c.text), lx, *dict);
    if (const auto* s = std::get_if<StreamBody>(&r)) {
      EXPECT_EQ(c.text.substr(s->data_start, s->data_end - s->data_start), c.expect);
      // "<< /Length " is 11 characters, so the number starts at index 11 and runs to the next
      // space. Every case that yields a body has to begin that way.
      EXPECT_EQ(c.text.substr(s->length_start, s->length_end - s->length_start), c.text.substr(11, c.text.find(' ', 11) - 11));
    } else if (const auto* b = std::get_if<BadStream>(&r)) {
      EXPECT_EQ(b->message, c.expect);
    } else {
      // The third outcome carries no message, so the expected text is checked instead; a case that
      // wanted data or an error fails here.
      EXPECT_EQ("not a stream", c.expect);
    }
  }
}

TEST(PdfWrittenReader, DictionaryTable) {
  const std::string f = file_of({kCatalog, "7 0 obj\n<< /A 1 >>\nendobj\n", "[1 2]", "<< /Length 9 >>stream\nab\nendstream"});
  const auto section = locate_xref_section(as_bytes(f));
  ASSERT_TRUE(section);
  DictObjectTable table;
  // Starting at 1 leaves out entry 0, which is no object.
  collect_dict_objects(table, as_bytes(f), *section, 1, section->entry_count);
  EXPECT_TRUE(table.contains(1));
  EXPECT_FALSE(table.contains(2));  // its header names object 7
  EXPECT_FALSE(table.contains(3));  // an array
  // The stated length of 9 is wrong for "ab", yet the entry is there: the body isn't checked when
  // the table is filled.
  ASSERT_TRUE(table.contains(4));   // kept, without its stream
  EXPECT_FALSE(table.at(4).stream);
}

TEST(PdfWrittenReader, CatalogAndPageTree) {
  const std::string page = "<< /Type /Page >>";
  std::string deep;
  struct Case {
    const char* name;
    std::string file;
    std::string expect;  // the error, or the page list "3 4"
  };
  // 64 nested page-tree nodes (depths 0 to 63) above one page, and a 65th level.
  auto nested = [&](int levels) {
    // The catalog is object 1 and node i is object i + 2, whose kid is i + 3. With 64 levels the
    // nodes are objects 2 to 65 and the page is 66.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int i = 0; i < levels; ++i)
      objs.push_back("<< /Type /Pages /Kids [" + tl::num::integer(std::int64_t(i + 3)) + " 0 R] >>");
    objs.push_back(page);
    return file_of(objs);
  };
  // A /Pages entry may name a page directly, giving "2". The generation case has "2 1 obj" where
  // the table says 0. In indirect_length the unreadable object 3 isn't part of the page tree, and
  // still the whole file is refused. An object met a second time, as in "twice" and "itself", is a
  // bad tree.
  const Case cases[] = {
      {"plain", file_of({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page, page}), "3 4"},
      {"pages_is_a_page", file_of({kCatalog, page}), "2"},
      {"free_entry", file_of({kCatalog, "<< /Type /Pages /Kids [3 0 R] >>", page}, "<< /Size {n} /Root 1 0 R >>", {false, false, true}),
       "a page is missing"},
      {"generation", file_of({kCatalog, "2 1 obj\n<< /Type /Pages /Kids [] >>\nendobj\n"}), "an object can't be read"},
      {"indirect_length", file_of({kCatalog, page, "<< /Length 8 0 R >>stream\nabc\nendstream"}), "an object can't be read"},
      {"inline_pages", file_of({"<< /Type /Catalog /Pages << /Type /Pages >> >>"}), "no pages"},
      {"twice", file_of({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", page}), "bad page tree"},
      {"itself", file_of({kCatalog, "<< /Type /Pages /Kids [2 0 R] >>"}), "bad page tree"},
      {"no_kids", file_of({kCatalog, "<< /Type /Pages >>"}), "a page tree node has no kids"},
      {"kid_number", file_of({kCatalog, "<< /Type /Pages /Kids [3] >>"}), "a page tree kid isn't a reference"},
      {"empty", file_of({kCatalog, "<< /Type /Pages /Kids [] >>"}), "no pages"},
      {"other_type", file_of({kCatalog, "<< /Type /Font >>"}), "bad page tree"},
      {"no_root", file_of({kCatalog, page}, "<< /Size {n} >>"), "no catalog"},
      {"root_missing", file_of({kCatalog, page}, "<< /Size {n} /Root 9 0 R >>"), "no catalog"},
      {"bad_trailer", file_of({kCatalog, page}, "<< /Size {n} /Root 1 0 R"), "no cross-reference table"},
      {"depth_63", nested(64), "66"},
      {"depth_64", nested(65), "bad page tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_trailer_catalog(as_bytes(c.file));
    // A case that wanted a page list fails in this comparison as well, since its list never equals
    // a message.
    if (!r) {
      EXPECT_EQ(r.error(), c.expect);
      continue;
    }
    std::string pages;
    for (auto p : r->pages) pages += (pages.empty() ? "" : " ") + tl::num::integer(std::uint64_t(p));
    EXPECT_EQ(pages, c.expect);
    EXPECT_EQ(r->root, 1u);
  }
  // Spans of a record: the value without the whitespace after it, endobj after a stream.
  const std::string f = file_of({kCatalog, page, "<< /Length 3 >>\nstream\nabc\nendstream"});
  const auto r = read_trailer_catalog(as_bytes(f));
  ASSERT_TRUE(r) << r.error();
  const auto& rec = r->objects.at(1);
  EXPECT_EQ(f.substr(rec.value_start, rec.value_end - rec.value_start), kCatalog);
  EXPECT_EQ(f.substr(rec.endobj_start, 6), "endobj");
  // "endstream" and its line feed are ten bytes, so stepping back ten from endobj lands on the
  // keyword.
  EXPECT_EQ(f.substr(r->objects.at(3).endobj_start - 10, 9), "endstream");
  // The catalog names a page directly here, so there is no node to record.
  EXPECT_TRUE(r->page_tree_nodes.empty());
}

TEST(PdfWrittenReader, StringsSplicesAndTheFileId) {
  const std::string text = "<< /A (one) /B [ (two) 3 << /C (three) >> ] /D /E >>";
  PdfLexer lx{as_bytes(text), 0};
  const auto v = parse_value(lx, 0);
  ASSERT_TRUE(v);
  std::vector<const value::String*> strings;
  collect_strings(*v, strings);
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(as_text(strings[2]->bytes), "three");

  const std::string data = "0123456789";
  // An edit replaces the bytes from its start up to, not including, its end. The first turns "23"
  // into "x", the second inserts "yy" before the 5 because its range is empty, and the third
  // deletes the 7.
  const std::vector<PdfEdit> edits = {{2, 4, Bytes{'x'}}, {5, 5, Bytes{'y', 'y'}}, {7, 8, {}}};
  ReplacementCursor cursor{&edits};
  Bytes out;
  std::uint64_t pos = 0;
  ASSERT_TRUE(splice_replacements(cursor, as_bytes(data), 7, out, pos));
  EXPECT_EQ(as_text(out), "01x4yy56");  // the edit at 7 waits for the next range
  EXPECT_EQ(pos, 7u);
  // Cursor, position and output carry on from the first call: the 7 is dropped and "89" is added.
  ASSERT_TRUE(splice_replacements(cursor, as_bytes(data), 10, out, pos));
  EXPECT_EQ(as_text(out), "01x4yy5689");
  // The second edit starts at 4, inside the first, which runs to 6.
  const std::vector<PdfEdit> overlapping = {{2, 6, {}}, {4, 5, {}}};
  ReplacementCursor bad{&overlapping};
  pos = 0;
  const auto r = splice_replacements(bad, as_bytes(data), 10, out, pos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "can't encrypt the PDF: overlapping edits");
  pos = 0;
  // Starting at index 2 puts the cursor behind both edits, so the refusal comes from the range
  // alone: 11 is past the ten bytes of data.
  ReplacementCursor none{&overlapping, 2};
  EXPECT_FALSE(splice_replacements(none, as_bytes(data), 11, out, pos));

  auto id = [](std::string_view t) {
    PdfLexer l{as_bytes(t), 0};
    // The parse result is used unchecked, so the texts given here must be well formed. The first
    // string counts, not the first element: in [1 <0C0D>] the number is passed over.
    return first_id_string(*parse_value(l, 0));
  };
  EXPECT_EQ(id("<< /ID [<0A0B> <0C0D>] >>"), (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(id("<< /ID [1 <0C0D>] >>"), (Bytes{0x0C, 0x0D}));
  EXPECT_FALSE(id("<< /ID 5 0 R >>"));
  EXPECT_FALSE(id("<< /Size 3 >>"));
}

TEST(PdfWrittenReader, ExportedFilesReadBack) {
  using namespace export_checks;
  tindrel_doc::Document doc = tindrel_doc::Document::make(200, 100);
  doc.artboards.push_back(doc.artboards.front());
  // The copy is moved along so that the two artboards, one page each, don't share a place.
  doc.artboards.back().x += 300;
  auto s = fixed_date();
  s.create_layers = true;
  s.page_thumbnails = true;
  // Two by two pixels at three bytes each make the 12 bytes; there is one picture per artboard.
  s.page_pictures = {{std::vector<std::uint8_t>(4 * 3, 9), 2, 2}, {std::vector<std::uint8_t>(4 * 3, 9), 2, 2}};
  const auto r = tindrel_pdf::exporting::export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  const auto parsed = read_trailer_catalog(r->bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->pages.size(), 2u);
  const auto& catalog = parsed->objects.at(parsed->root).value;
  EXPECT_TRUE(dict_get(catalog, "OCProperties"));
  EXPECT_TRUE(dict_get(catalog, "Metadata"));
  for (auto p : parsed->pages) {
    const auto& page = parsed->objects.at(p).value;
    const auto* thumb = dict_get(page, "Thumb");
    // The null test comes first because a page without the key gives no value to ask for a
    // reference.
    ASSERT_TRUE(thumb && thumb->as<value::Reference>());
    EXPECT_TRUE(parsed->objects.contains(thumb->as<value::Reference>()->number));
    const auto* parent = dict_get(page, "Parent");
    ASSERT_TRUE(parent && parent->as<value::Reference>());
    EXPECT_TRUE(parsed->page_tree_nodes.contains(parent->as<value::Reference>()->number));
  }
  const auto id = first_id_string(parsed->trailer);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
}

}  // namespace
