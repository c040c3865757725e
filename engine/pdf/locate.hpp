#pragma once
// Finding things by byte search in a PDF file the engine wrote itself: the last cross-reference
// section and its trailer, and the dictionary body of one object. Anything else is refused.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

struct XrefSection {
  std::uint64_t trailer_start = 0;  // the trailer's `<<`
  std::uint64_t trailer_end = 0;    // just past its `>>`
  std::uint64_t xref_offset = 0;    // the keyword `xref`
  std::uint64_t entries_start = 0;  // first 20-byte entry line
  std::uint64_t entry_count = 0;    // also the next free object number
};

std::optional<std::uint64_t> find_bytes(ByteView data, std::string_view needle, std::uint64_t from);
std::optional<std::uint64_t> rfind_bytes(ByteView data, std::string_view needle);
std::optional<std::uint64_t> find_startxref(ByteView data);
std::optional<XrefSection> locate_xref_section(ByteView data);
// (just after the object's `<<`, the offset of its `endobj`).
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_object_dict(const XrefSection& section, ByteView data,
                                                                         std::uint32_t number);
// (object number, offset) of the in-use entries of [first, last), in ascending order.
std::vector<std::pair<std::uint32_t, std::uint64_t>> read_xref_entries(const XrefSection& section, ByteView data,
                                                                       std::uint32_t first, std::uint32_t last);

}  // namespace tindrel_pdf
