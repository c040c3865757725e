#pragma once
// Files laid out for fast web view (the linearized form): the parameter dictionary first, the
// cross-reference section of the first page, the catalog and what the viewer needs at once, the
// primary hint stream, the first page, the other pages one after another, the objects several
// pages share, everything else, and the main cross-reference section last.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/pdf/error.hpp"
#include "engine/pdf/export_writer.hpp"

namespace tindrel_pdf {

// The values of the parameter dictionary, each written in ten characters so that the layout made
// with zeros keeps its offsets once the real values are known.
struct LinearizationValues {
  std::uint64_t length = 0, hint_offset = 0, hint_length = 0, first_page_end = 0, main_xref = 0;
};
// The parameter dictionary as object `number`, written in full ("n 0 obj" .. "endobj").
std::string linearization_dict(std::uint32_t number, std::uint32_t first_page_object, std::size_t page_count,
                               const LinearizationValues& v);

}  // namespace tindrel_pdf

namespace tindrel_pdf::linearize {

// Where each object stands in the final file, leaving the hint stream out: (offset, length).
using ObjectPlacement = std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>;

// The size guard's two rules: an object's length (0 when it isn't placed) and a group's total, each
// below 2^32 bytes; else the Write error "can't linearise the PDF: the file is too large".
std::expected<std::uint64_t, EngineError> object_size_or_error(const ObjectPlacement& placement, std::uint32_t n);
std::expected<std::uint64_t, EngineError> group_size_or_error(const ObjectPlacement& placement,
                                                              const std::vector<std::uint32_t>& group);

// The hint stream's data before it is written as an object.
struct HintStream {
  Bytes data;
  std::uint64_t shared_table = 0;  // the /S offset
};
// The page offset and shared object hint tables: every page its own content, every shared object
// its own group, no signatures.
std::expected<HintStream, EngineError> build_hint_stream(const std::vector<std::uint32_t>& first_page_objects,
                                                         const std::vector<std::vector<std::uint32_t>>& other_pages,
                                                         const std::vector<std::uint32_t>& shared_objects,
                                                         const std::vector<std::vector<std::uint32_t>>& page_shared_refs,
                                                         const ObjectPlacement& placement);

}  // namespace tindrel_pdf::linearize

namespace tindrel_pdf::exporting {

using linearize::ObjectPlacement;

// The objects the linearized layout is built around, numbered as in the writer.
struct LinearizedPages {
  std::uint32_t root = 0, info = 0;
  std::vector<std::uint32_t> pages;      // page objects in page order
  std::vector<std::uint32_t> page_tree;  // the page tree's nodes
};

// A reference in an object's value: where its text stands, the number it names, the top-level key
// it sits under, and whether it is the value of /Parent or /Thumb (never followed).
struct RefSite {
  std::size_t part = 0, at = 0, length = 0;
  std::uint32_t number = 0;
  std::string top_key;
  bool skipped = false;
};
// The references of the object's value, in the order they are written.
std::vector<RefSite> reference_sites(const PdfObject& o);

// What the walk of a page's objects does not enter: one object and two sets (either may be absent).
struct ReachExclusions {
  std::uint32_t object = 0;
  const std::unordered_set<std::uint32_t>* first = nullptr;
  const std::unordered_set<std::uint32_t>* second = nullptr;
};
// The objects that the start objects reach by reference, breadth first from the start objects that
// exist, each once; `sites` holds each object's references by number. References under /Parent and
// /Thumb, to missing objects or to the exclusions (`root` itself excepted) are not followed.
std::vector<std::uint32_t> reachable_objects(const std::vector<std::optional<PdfObject>>& objects,
                                             const std::vector<std::vector<RefSite>>& sites,
                                             const std::vector<std::uint32_t>& start, std::uint32_t root,
                                             const ReachExclusions& exclusions);

// The writer's objects renumbered and laid out linearized; with security every string and stream is
// encrypted with the key of its new number. Errors read "can't linearise the PDF: ...".
std::expected<Bytes, EngineError> serialise_linearized(const PdfFileWriter& file, std::string_view version,
                                                       const LinearizedPages& pages,
                                                       const std::array<std::uint8_t, 16>& id,
                                                       const std::optional<FileSecurity>& security);

}  // namespace tindrel_pdf::exporting
