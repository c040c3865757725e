#pragma once
// Reading back a PDF the engine wrote: stream bodies with the spans of their length and data, the
// table of dictionary objects, the whole file with its catalog and page tree, and the pieces of
// the object walk that encryption shares (strings of a value, splicing edits, the file id).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/pdf/edits.hpp"
#include "engine/pdf/error.hpp"
#include "engine/pdf/locate.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

struct StreamBody {
  std::uint64_t length_start = 0, length_end = 0;  // the /Length integer
  std::uint64_t data_start = 0, data_end = 0;
};

struct NotAStream {};
struct BadStream {
  std::string message;
};
using StreamRead = std::variant<NotAStream, StreamBody, BadStream>;

// The lexer stands just after `dict`; it is left just after the `stream` keyword.
StreamRead read_stream_body(ByteView data, PdfLexer& lexer, const PdfValue& dict);

struct DictObject {
  std::optional<StreamBody> stream;
  PdfValue dict;
};
using DictObjectTable = std::unordered_map<std::uint32_t, DictObject>;

// The dictionary objects numbered first .. end - 1 that the section lists; others are left out.
void collect_dict_objects(DictObjectTable& table, ByteView data, const XrefSection& section, std::uint64_t first,
                          std::uint64_t end);

struct ObjectRecord {
  PdfValue value;
  std::uint64_t value_start = 0, value_end = 0, endobj_start = 0;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
};

struct ParsedPdf {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;  // by offset
  std::vector<std::uint32_t> pages;
  PdfValue trailer;
  std::unordered_map<std::uint32_t, ObjectRecord> objects;
  std::unordered_set<std::uint32_t> page_tree_nodes;
  std::uint64_t trailer_start = 0, trailer_end = 0;
  std::uint64_t xref_offset = 0, entries_start = 0, entry_count = 0;
  std::uint32_t root = 0;
};

// The file read whole; the error is one short message ("no catalog", "bad page tree", ...).
// Values borrow from `data`, which must outlive the result.
std::expected<ParsedPdf, std::string> read_trailer_catalog(ByteView data);
std::optional<std::string> walk_page_tree(const std::unordered_map<std::uint32_t, ObjectRecord>& objects,
                                          std::uint32_t number, int depth, std::vector<std::uint32_t>& pages,
                                          std::unordered_set<std::uint32_t>& visited);

// Every string inside the value, depth first in file order.
void collect_strings(const PdfValue& value, std::vector<const value::String*>& out);

// Replacements sorted by start, taken one at a time.
struct ReplacementCursor {
  const std::vector<PdfEdit>* edits = nullptr;
  std::size_t next = 0;
  const PdfEdit* peek() const { return edits && next < edits->size() ? &(*edits)[next] : nullptr; }
};
// Copies data[position, range_end) to `out` with the replacements that start before range_end.
std::expected<void, EngineError> splice_replacements(ReplacementCursor& cursor, ByteView data, std::uint64_t range_end,
                                                     Bytes& out, std::uint64_t& position);

// The bytes of the first file identifier of the trailer.
std::optional<Bytes> first_id_string(const PdfValue& trailer);

}  // namespace tindrel_pdf
