/*
 * Rebuilds a structured view of a PDF from its bytes and splices edits into a copy of them.
 * read_trailer_catalog drives the whole read: it reads the listed objects through read_record,
 * then the trailer, and last follows Root and Pages into walk_page_tree, which needs the object
 * map already filled. read_record and collect_dict_objects both hand a parsed value to
 * read_stream_body, but a bad object fails the first and is left out by the second.
 */
#include "engine/pdf/written_reader.hpp"

#include <algorithm>
#include <limits>

namespace tindrel_pdf {

StreamRead read_stream_body(ByteView data, PdfLexer& lexer, const PdfValue& dict) {
  const auto kw = next_token(lexer);
  if (!kw || !kw->is("stream")) return NotAStream{};
  const auto* len = dict_get(dict, "Length");
  const auto* n = len ? len->as<value::Integer>() : nullptr;
  if (!n) return BadStream{"a stream's length isn't a number"};
  std::uint64_t p = kw->end;
  // Skips CR LF, a lone LF or a lone CR, since the counted data starts behind the line end. With
  // the keyword ending at 100 and CR LF next, p becomes 102, and a length of 50 gives the span 102
  // to 152.
  if (p < data.size() && data[p] == '\r') ++p;
  if (p < data.size() && data[p] == '\n') ++p;
  // Tested before the addition: a huge length could otherwise wrap round to a small end and pass
  // the size check below.
  if (n->value < 0 || std::uint64_t(n->value) > std::numeric_limits<std::uint64_t>::max() - p)
    return BadStream{"bad stream length"};
  const std::uint64_t end = p + std::uint64_t(n->value);
  if (end > data.size()) return BadStream{"a stream runs past the end"};
  // The length is accepted only if `endstream` is the next token behind the span; a second lexer
  // keeps the caller's one where it is.
  PdfLexer after{data, end};
  const auto close = next_token(after);
  if (!close || !close->is("endstream")) return BadStream{"a stream's length is wrong"};
  return StreamBody{n->start, n->end, p, end};
}

void collect_dict_objects(DictObjectTable& table, ByteView data, const XrefSection& section, std::uint64_t first,
                          std::uint64_t end) {
  for (std::uint64_t n = first; n < end; ++n) {
    if (n > std::numeric_limits<std::uint32_t>::max() || n >= section.entry_count) continue;
    const std::uint64_t line = section.entries_start + 20 * n;
    // Byte 17 of the 20-byte line is the type letter, behind ten offset digits, a space, five
    // generation digits and a space; `n` marks an object in use.
    if (line > data.size() || data.size() - line < 20 || data[line + 17] != 'n') continue;
    const auto off = read_uint_at(data, line + 20, line);
    if (!off || off->first > data.size()) continue;
    PdfLexer lx{data, off->first};
    const auto header = read_object_header(lx);
    if (!header || header->number != n) continue;
    auto value = parse_value(lx, 0);
    if (!value || !value->as<value::Dict>()) continue;
    DictObject entry{std::nullopt, std::move(*value)};
    // NotAStream and BadStream both leave `stream` empty, so an empty field doesn't prove that no
    // `stream` keyword followed.
    if (const auto read = read_stream_body(data, lx, entry.dict); std::holds_alternative<StreamBody>(read))
      entry.stream = std::get<StreamBody>(read);
    table.insert_or_assign(std::uint32_t(n), std::move(entry));
  }
}

namespace {

bool is_line_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

std::optional<ObjectRecord> read_record(ByteView data, std::uint32_t number, std::uint64_t offset) {
  if (offset > data.size()) return std::nullopt;
  PdfLexer lx{data, offset};
  const auto header = read_object_header(lx);
  if (!header) return std::nullopt;
  // A copy looks ahead for value_start, so that lx still stands before the value when parse_value
  // needs it.
  PdfLexer peek = lx;
  const auto first = next_token(peek);
  if (!first) return std::nullopt;
  ObjectRecord r;
  r.value_start = first->start;
  auto value = parse_value(lx, 0);
  if (!value) return std::nullopt;
  peek = lx;
  const auto t = next_token(peek);
  if (!t) return std::nullopt;
  // The value ends at the next token's start, moved back over white space: with a newline at 30
  // and `endobj` at 31, value_end is 30.
  std::uint64_t ve = t->start;
  while (ve > r.value_start && is_line_space(data[ve - 1])) --ve;
  r.value_end = ve;
  if (t->is("endobj")) {
    r.endobj_start = t->start;
  } else {
    // Whatever isn't `endobj` has to open a stream. lx still stands behind the value, as only
    // `peek` took the token.
    const auto body = read_stream_body(data, lx, *value);
    const auto* s = std::get_if<StreamBody>(&body);
    if (!s) return std::nullopt;
    PdfLexer after{data, s->data_end};
    const auto es = next_token(after);
    if (!es || !es->is("endstream")) return std::nullopt;
    const auto eo = next_token(after);
    if (!eo || !eo->is("endobj")) return std::nullopt;
    r.endobj_start = eo->start;
  }
  if (header->number != number || header->generation != 0) return std::nullopt;
  r.value = std::move(*value);
  r.number = header->number;
  r.generation = header->generation;
  return r;
}

}  // namespace

std::optional<std::string> walk_page_tree(const std::unordered_map<std::uint32_t, ObjectRecord>& objects,
                                          std::uint32_t number, int depth, std::vector<std::uint32_t>& pages,
                                          std::unordered_set<std::uint32_t>& visited) {
  const auto it = objects.find(number);
  if (it == objects.end()) return "a page is missing";
  const auto* type = dict_get(it->second.value, "Type");
  const auto* name = type ? type->as<value::Name>() : nullptr;
  if (!name) return "bad page tree";
  if (as_text(name->bytes) == "Pages") {
    // Depths 0 to 63 are accepted and a node may be entered once, so a tree that loops back on
    // itself ends in an error, not in endless recursion.
    if (depth > 63 || !visited.insert(number).second) return "bad page tree";
    const auto* kids = dict_get(it->second.value, "Kids");
    const auto* list = kids ? kids->as<value::Array>() : nullptr;
    if (!list) return "a page tree node has no kids";
    for (const auto& kid : list->items) {
      const auto* ref = kid.as<value::Reference>();
      if (!ref) return "a page tree kid isn't a reference";
      if (auto e = walk_page_tree(objects, ref->number, depth + 1, pages, visited)) return e;
    }
    return std::nullopt;
  }
  if (as_text(name->bytes) == "Page") {
    // A page listed a second time is refused, so no number is appended twice.
    if (std::find(pages.begin(), pages.end(), number) != pages.end()) return "bad page tree";
    pages.push_back(number);
    return std::nullopt;
  }
  return "bad page tree";
}

std::expected<ParsedPdf, std::string> read_trailer_catalog(ByteView data) {
  const auto section = locate_xref_section(data);
  if (!section) return std::unexpected("no cross-reference table");
  ParsedPdf out;
  out.trailer_start = section->trailer_start;
  out.trailer_end = section->trailer_end;
  out.xref_offset = section->xref_offset;
  out.entries_start = section->entries_start;
  out.entry_count = section->entry_count;
  const std::uint64_t last = std::min<std::uint64_t>(section->entry_count, 4294967295u);
  out.entries = read_xref_entries(*section, data, 1, std::uint32_t(last));
  std::stable_sort(out.entries.begin(), out.entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  out.objects.reserve(out.entries.size());
  for (const auto& [number, offset] : out.entries) {
    auto r = read_record(data, number, offset);
    if (!r) return std::unexpected("an object can't be read");
    out.objects.insert_or_assign(number, std::move(*r));
  }
  PdfLexer lx{data, section->trailer_start};
  auto trailer = parse_value(lx, 0);
  if (!trailer) return std::unexpected("bad trailer");
  out.trailer = std::move(*trailer);
  const auto* root = dict_get(out.trailer, "Root");
  const auto* ref = root ? root->as<value::Reference>() : nullptr;
  if (!ref || !out.objects.contains(ref->number)) return std::unexpected("no catalog");
  out.root = ref->number;
  const auto* pages = dict_get(out.objects.at(out.root).value, "Pages");
  const auto* pages_ref = pages ? pages->as<value::Reference>() : nullptr;
  if (!pages_ref) return std::unexpected("no pages");
  if (auto e = walk_page_tree(out.objects, pages_ref->number, 0, out.pages, out.page_tree_nodes)) return std::unexpected(*e);
  // Pages nodes with empty Kids walk without error, so a tree with no leaves is caught here.
  if (out.pages.empty()) return std::unexpected("no pages");
  return out;
}

// The pointers lead into `v`, which must outlive them unchanged. Dictionary keys are not
// collected.
void collect_strings(const PdfValue& v, std::vector<const value::String*>& out) {
  if (const auto* d = v.as<value::Dict>()) {
    for (const auto& [key, item] : d->entries) collect_strings(item, out);
  } else if (const auto* a = v.as<value::Array>()) {
    for (const auto& item : a->items) collect_strings(item, out);
  } else if (const auto* s = v.as<value::String>()) {
    out.push_back(s);
  }
}

// `position` and the cursor carry over between calls, so consecutive ranges can share one sorted
// edit list. After a failure `out` may already hold part of the range.
std::expected<void, EngineError> splice_replacements(ReplacementCursor& cursor, ByteView data, std::uint64_t range_end,
                                                     Bytes& out, std::uint64_t& position) {
  const auto overlap = [] { return std::unexpected(EngineError::write("can't encrypt the PDF: overlapping edits")); };
  while (const PdfEdit* e = cursor.peek()) {
    if (e->start >= range_end) break;
    if (e->start < position || e->start > data.size() || e->end < e->start) return overlap();
    // With position 10 and an edit of 14 to 18, bytes 10 to 13 are copied, the replacement
    // follows, and position becomes 18.
    out.insert(out.end(), data.begin() + std::ptrdiff_t(position), data.begin() + std::ptrdiff_t(e->start));
    out.insert(out.end(), e->replacement.begin(), e->replacement.end());
    position = e->end;
    ++cursor.next;
  }
  // An edit that starts inside the range but ends beyond it has pushed position past range_end and
  // is refused here.
  if (range_end > data.size() || range_end < position) return overlap();
  out.insert(out.end(), data.begin() + std::ptrdiff_t(position), data.begin() + std::ptrdiff_t(range_end));
  position = range_end;
  return {};
}

std::optional<Bytes> first_id_string(const PdfValue& trailer) {
  const auto* id = dict_get(trailer, "ID");
  const auto* list = id ? id->as<value::Array>() : nullptr;
  if (!list) return std::nullopt;
  // Elements that aren't strings are passed over, so the result may come from a later element.
  for (const auto& item : list->items)
    if (const auto* s = item.as<value::String>()) return s->bytes;
  return std::nullopt;
}

}  // namespace tindrel_pdf
