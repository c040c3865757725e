#pragma once
// What the conformance levels ask of a written file: the checks over the file with its stream data
// removed, the identification in the Info dictionary and the XMP packet, the output intent, and
// the editing-data attachment with its page hash.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/pdf/error.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::exporting {

struct ConformanceInfo {
  std::uint8_t standard = 0;
  std::string title;
  std::string date;  // XMP form, empty for none
  std::string intent, condition, condition_id, registry;
  bool trapped = false;
};

Bytes strip_stream_data(ByteView bytes);
std::expected<void, EngineError> check_no_transparency(ByteView stripped, std::string_view label);
std::expected<void, EngineError> check_pdfx(ByteView bytes, std::uint8_t standard);
// The PDF/X checks, and for PDF 1.3 output without a level the transparency check.
std::expected<void, EngineError> check_conformance(ByteView bytes, std::uint8_t standard, std::uint8_t version);
std::string pdfx_info_entries(const ConformanceInfo& c);
std::string xmp_packet(const ConformanceInfo& c);
// The output-intent dictionary (empty when the level has none); its profile goes into the file.
std::expected<std::string, EngineError> output_intent(PdfFileWriter& file, const ConformanceInfo& c);

inline constexpr std::string_view kEditingName = "tindrel-document.json";
inline constexpr std::uint64_t kMaxEditingBytes = 256ull << 20;
// The embedded file (its file specification's name-tree entry: `(name) n 0 R`).
std::expected<std::string, EngineError> editing_attachment(PdfFileWriter& file, ByteView native, bool compress,
                                                           std::optional<std::int64_t> date);
// The attachment's bytes found in a PDF this export wrote; none when there is none. The bytes are
// untrusted: their size is limited before they are inflated.
std::optional<Bytes> find_editing_data(ByteView pdf);

}  // namespace tindrel_pdf::exporting
