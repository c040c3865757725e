#pragma once
// Foreign documents into PDF bytes: the kind picks the importer, every road ends in one engine
// document written by the PDF exporter with its default settings. Importer notes go to the log.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"

namespace app_lib::foreign {

// "ai" and "affinity" (exact bytes) pick those roads; anything else is PostScript or EPS. The
// importer's notes go to the log and, when asked, into `warnings`.
std::expected<std::vector<std::uint8_t>, std::string> convert_to_pdf(std::span<const std::uint8_t> bytes,
                                                                     std::string_view kind,
                                                                     std::vector<std::string>* warnings = nullptr);

// What the PDF export of `doc` is counted to hold at its peak against the process-wide memory
// budget: its pictures' bytes twice, the largest picture decoded, and its nodes and points.
std::uint64_t export_footprint(const tindrel_doc::Document& doc);

// The header field that carries a conversion's warnings beside the PDF bytes.
inline constexpr std::string_view kWarningHeader = "x-warning";
// One `x-warning` field per warning, its UTF-8 text percent-encoded (every byte but A-Z a-z 0-9
// - _ . ~ as %XX, so that `decodeURIComponent` reads it back); fields past 16 KiB of encoded text
// are left to the log.
std::vector<std::pair<std::string, std::string>> warning_headers(const std::vector<std::string>& warnings);

// The `x-kind` header as the command reads it: text only when every byte is a tab or 32..126.
std::string kind_from_header(std::optional<std::string_view> header);

}  // namespace app_lib::foreign
