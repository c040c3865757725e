/*
 * Rewrites a PDF in one pass: the bytes before the old cross-reference table are copied with the
 * replacements spliced in, the new objects follow, then a new table and trailer. PdfEdits gathers
 * the changes in offsets of the original data, so they may be queued in any order. The numbers
 * add_object returns hold only while first_new_number and the order of new_objects stay as they
 * were.
 */
#include "engine/pdf/edits.hpp"

#include <algorithm>

#include "common/deflate.hpp"
#include "common/numbers.hpp"

namespace tindrel_pdf {

namespace {

void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void put(Bytes& out, ByteView s) { out.insert(out.end(), s.begin(), s.end()); }
// An entry's offset field is ten digits wide: 1234 becomes 0000001234.
std::string padded10(std::uint64_t v) {
  std::string s = tl::num::integer(v);
  if (s.size() < 10) s.insert(0, 10 - s.size(), '0');
  return s;
}
EngineError fail(std::string_view what) { return EngineError::write("can't edit the written PDF: " + std::string(what)); }

}  // namespace

// With first_new_number 12, the second body added gets number 13. Numbers that don't fit in 32
// bits are held at 4294967295.
std::uint32_t PdfEdits::add_object(Bytes body) {
  new_objects.push_back(std::move(body));
  const std::uint64_t n = first_new_number + (new_objects.size() - 1);
  return n >= 4294967295ull ? 4294967295u : std::uint32_t(n);
}
void PdfEdits::replace(std::uint64_t start, std::uint64_t end, Bytes bytes) {
  edits.push_back({start, end, std::move(bytes)});
}
void PdfEdits::append_trailer(ByteView bytes) { put(trailer_extra, bytes); }

std::expected<Bytes, EngineError> apply_edits(PdfEdits e, ByteView data, const XrefSection& s) {
  // Sorting by start, then end, puts an insertion at 50 (start and end equal) before a replacement
  // of 50 to 60, so the pair passes the overlap check. The stable sort keeps several insertions at
  // one place in the order they were queued.
  std::stable_sort(e.edits.begin(), e.edits.end(),
                   [](const PdfEdit& a, const PdfEdit& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  for (std::size_t i = 0; i < e.edits.size(); ++i) {
    const auto& ed = e.edits[i];
    // An edit can't reach into the old table, which is rebuilt below and not copied.
    if (ed.start > ed.end || ed.end > s.xref_offset) return std::unexpected(fail("edits overlap"));
    if (i > 0 && ed.start < e.edits[i - 1].end) return std::unexpected(fail("edits overlap"));
  }
  std::uint64_t reserve = data.size() + 64;
  for (const auto& ed : e.edits) reserve += ed.replacement.size();
  for (const auto& b : e.new_objects) reserve += b.size() + 32;
  Bytes out;
  out.reserve(reserve);
  std::uint64_t pos = 0;
  for (const auto& ed : e.edits) {
    if (ed.start < pos || ed.start > data.size()) return std::unexpected(fail("bad edit"));
    put(out, data.subspan(pos, ed.start - pos));
    put(out, ed.replacement);
    pos = ed.end;
  }
  if (s.xref_offset > data.size() || s.xref_offset < pos) return std::unexpected(fail("bad edit"));
  put(out, data.subspan(pos, s.xref_offset - pos));

  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < e.new_objects.size(); ++i) {
    // Taken before the object's header is written, since a table entry must point at the object
    // number.
    offsets.push_back(out.size());
    put(out, tl::num::integer(e.first_new_number + i));
    put(out, " 0 obj\n");
    put(out, e.new_objects[i]);
    put(out, "\nendobj\n");
  }
  const std::uint64_t table = out.size();
  // The table gets entry_count old lines and one line for each new object, so this size matches it
  // only when first_new_number equals entry_count, as PdfEdits::make sets it.
  const std::uint64_t size = e.first_new_number + e.new_objects.size();
  put(out, "xref\n0 ");
  put(out, tl::num::integer(size));
  put(out, "\n");
  // The first test keeps entry_count * 20 from wrapping, and the second keeps the subtraction from
  // going below zero.
  if (s.entry_count > UINT64_MAX / 20 || s.entries_start > data.size() ||
      data.size() - s.entries_start < s.entry_count * 20)
    return std::unexpected(fail("bad cross-reference table"));
  for (std::uint64_t n = 0; n < s.entry_count; ++n) {
    const ByteView line = data.subspan(s.entries_start + 20 * n, 20);
    const auto off = read_uint_at(line, 20, 0);
    // Byte 17 of an entry is its type. Only entries in use hold a file offset to move; the others
    // are copied unchanged.
    if (off && line[17] == 'n') {
      std::int64_t shift = 0;
      // An object moves by the growth of every edit that ends at or before its old offset: 100 to
      // 110 replaced by 25 bytes moves an object from 300 to 315. An insertion exactly at its
      // offset pushes it along too.
      for (const auto& ed : e.edits)
        if (ed.end <= off->first) shift += std::int64_t(ed.replacement.size()) - std::int64_t(ed.end - ed.start);
      put(out, padded10(std::uint64_t(std::int64_t(off->first) + shift)));
      put(out, line.subspan(10));
    } else {
      put(out, line);
    }
  }
  // New entries take the two line-end bytes of the first old entry. With 10 digits and the 8 bytes
  // of " 00000 n" that makes the fixed 20.
  std::string eol = "\r\n";
  if (s.entry_count > 0) {
    const ByteView first = data.subspan(s.entries_start, 20);
    eol = std::string{char(first[18]), char(first[19])};
  }
  for (const auto off : offsets) {
    put(out, padded10(off));
    put(out, " 00000 n");
    put(out, eol);
  }
  if (s.trailer_end < 2 || s.trailer_end - 2 < s.trailer_start || s.trailer_end > data.size())
    return std::unexpected(fail("bad trailer"));
  // The last two bytes, the closing >>, are left off so that trailer_extra can go inside the
  // dictionary before a new >> is written.
  const ByteView trailer = data.subspan(s.trailer_start, s.trailer_end - 2 - s.trailer_start);
  const auto sz = find_bytes(trailer, "/Size", 0);
  if (!sz) return std::unexpected(fail("the trailer has no size"));
  const auto num = read_uint_at(trailer, trailer.size(), *sz + 5);
  if (!num) return std::unexpected(fail("the trailer has no size"));
  put(out, "trailer\n");
  put(out, trailer.subspan(0, *sz + 5));
  put(out, " ");
  put(out, tl::num::integer(size));
  // num->second is where the old number ended, so the rest of the trailer follows the new size.
  put(out, trailer.subspan(num->second));
  put(out, e.trailer_extra);
  put(out, ">>\nstartxref\n");
  put(out, tl::num::integer(table));
  put(out, "\n%%EOF");
  return out;
}

std::expected<Bytes, std::string> deflate(ByteView data) { return tl::deflate::zlib(data, 6); }

// Numbers come out in the order met, repeats included. References aren't followed, so objects that
// refer to each other can't cause endless recursion. A key in skip drops its whole value, in
// nested dictionaries too.
void referenced_objects(const PdfValue& v, const std::vector<std::string_view>& skip, std::vector<std::uint32_t>& out) {
  if (const auto* r = v.as<value::Reference>()) {
    out.push_back(r->number);
  } else if (const auto* a = v.as<value::Array>()) {
    for (const auto& item : a->items) referenced_objects(item, skip, out);
  } else if (const auto* d = v.as<value::Dict>()) {
    for (const auto& [k, item] : d->entries) {
      if (std::find(skip.begin(), skip.end(), as_text(k)) != skip.end()) continue;
      referenced_objects(item, skip, out);
    }
  }
}

EngineError output_intent_profile_error(std::string cause) { return EngineError::write("output intent profile: " + cause); }
EngineError output_intent_io_error(const std::string& io_message) { return output_intent_profile_error(io_message); }

}  // namespace tindrel_pdf
