#pragma once
// Foreign documents into PDF bytes: the kind picks the importer, every road ends in one engine
// document written by the PDF exporter with its default settings. Importer notes go to the log.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::foreign {

// "ai" and "affinity" (exact bytes) pick those roads; anything else is PostScript or EPS.
std::expected<std::vector<std::uint8_t>, std::string> convert_to_pdf(std::span<const std::uint8_t> bytes,
                                                                     std::string_view kind);

// The `x-kind` header as the command reads it: text only when every byte is a tab or 32..126.
std::string kind_from_header(std::optional<std::string_view> header);

}  // namespace app_lib::foreign
