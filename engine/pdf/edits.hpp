#pragma once
// Changing a PDF the engine wrote: byte-range replacements, appended objects and trailer entries,
// written out in one copy with a fresh cross-reference table. Also the small services the passes
// share: Deflate at level 6 and the object numbers a value refers to.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/error.hpp"
#include "engine/pdf/locate.hpp"

namespace tindrel_pdf {

struct PdfEdit {
  std::uint64_t start = 0, end = 0;
  Bytes replacement;
};

struct PdfEdits {
  std::vector<PdfEdit> edits;
  std::vector<Bytes> new_objects;
  Bytes trailer_extra;
  std::uint64_t first_new_number = 0;

  static PdfEdits make(const XrefSection& section) { return PdfEdits{{}, {}, {}, section.entry_count}; }
  std::uint32_t add_object(Bytes body);
  void replace(std::uint64_t start, std::uint64_t end, Bytes bytes);
  void append_trailer(ByteView bytes);
};

std::expected<Bytes, EngineError> apply_edits(PdfEdits edits, ByteView data, const XrefSection& section);

std::expected<Bytes, std::string> deflate(ByteView data);
void referenced_objects(const PdfValue& value, const std::vector<std::string_view>& skip,
                        std::vector<std::uint32_t>& out);
// "output intent profile: " and the cause, or the compressor's own message.
EngineError output_intent_profile_error(std::string cause);
EngineError output_intent_io_error(const std::string& io_message);

}  // namespace tindrel_pdf
