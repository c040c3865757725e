#pragma once
// What the conformance levels ask of a written file: the checks over the file with its stream data
// removed, the identification in the Info dictionary and the XMP packet, the output intent, and
// the editing-data attachment with its page hash.
#include <array>
#include <cstdint>
#include <vector>
#include <expected>
#include <optional>
#include <string>

#include "engine/pdf/error.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::exporting {

// What the identification entries say: `standard` as in ExportSettings (0 none .. 4 PDF/X-4), the
// title, and the output-intent plan's trapping (0 false, 1 true, 2 not set).
struct ConformanceInfo {
  std::uint8_t standard = 0;
  std::string title;
  std::string date;  // XMP form, empty for none
  std::uint8_t trapped = 2;
};

// The file with every stream's data cut out (from after "stream" and its line end to "endstream"),
// so the checks read the syntax alone.
Bytes strip_stream_data(ByteView bytes);
// Over stripped bytes: an Unsupported error naming the first transparency found (soft masks, groups,
// opacity below 1, blend modes) for files labelled `label`; none when there is none.
std::expected<void, EngineError> check_no_transparency(ByteView stripped, std::string_view label);
// The PDF/X checks of the written file: no transparency (X-1a, X-3), only CMYK colours (X-1a) and
// every font embedded; Unsupported errors naming what broke the rule. Other levels pass.
std::expected<void, EngineError> check_pdfx(ByteView bytes, std::uint8_t standard);
// The PDF/X checks, and for PDF 1.3 output without a level the transparency check.
std::expected<void, EngineError> check_conformance(ByteView bytes, std::uint8_t standard, std::uint8_t version);
// The Info dictionary's PDF/X identification for the level, empty for levels 0 and 1.
std::string pdfx_info_entries(const ConformanceInfo& c);
// The Info dictionary's /Trapped entry: always at the PDF/X levels, at level 0 when trapping is set
// either way, never at PDF/A-2b.
std::string trapped_info_entry(const ConformanceInfo& c);
// The metadata packet: format, title, creator and dates, and the level's identification.
std::string xmp_packet(const ConformanceInfo& c);
// Whether the objects written so far draw in DeviceCMYK: a dictionary that names it, or a content
// stream that sets a CMYK colour (k, K) or names it. Errs towards yes (unreadable streams, stray
// matches), as a CMYK tag it decides on may only be left out when nothing needs it.
bool uses_device_cmyk(const PdfFileWriter& file);
// The output-intent dictionary the plan asks for (PDF/A files carry their own; empty when there is
// none); its profile goes into the file, or is the one the file holds already (`embedded`: profile
// names and their stream objects).
std::expected<std::string, EngineError> output_intent(
    PdfFileWriter& file, const OutputIntentPlan& plan,
    const std::vector<std::pair<std::string, std::uint32_t>>& embedded = {});

// The attachment's file names: ours, and the other one read back the same way.
inline constexpr std::string_view kEditingName = "tindrel-editing.tindrel";
inline constexpr std::string_view kOtherEditingName = "morvantil-editing.morvantil";
inline constexpr std::string_view kEditingDescription = "Tindrel editing data; page hash ";
// Larger editing data is not read back: it is untrusted input.
inline constexpr std::uint64_t kMaxEditingBytes = 256ull << 20;

// One page as its hash reads it: the media box and its decoded content.
struct HashedPage {
  std::array<double, 4> media_box{};
  Bytes content;  // the decoded content streams, joined
};
// 64-bit FNV-1a over each page's "[x0 y0 x1 y1]" and content, as 16 lowercase hexadecimal digits.
std::string page_hash(const std::vector<HashedPage>& pages);

// The embedded file with the page hash in its description; the name-tree entry of its file
// dictionary (`<name> n 0 R`).
std::expected<std::string, EngineError> editing_attachment(PdfFileWriter& file, ByteView native, bool compress,
                                                           std::optional<std::int64_t> date, const std::string& hash);

}  // namespace tindrel_pdf::exporting
