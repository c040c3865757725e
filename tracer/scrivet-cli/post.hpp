#pragma once
// Finishing of traced SVG text: background removal, generator stamp or size clean-up and minification,
// and the margin. Works on the emitter's known layout with plain text searches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracer/scrivet-cli/args.hpp"

namespace scrivet_cli::post {

// Product settings named in the generator comment and metadata.
inline constexpr std::string_view kOrganisationUrl = "https://quillora.com";
inline constexpr std::string_view kProjectUrl = "https://quillora.com/scrivet";

std::string generator_comment();
std::string metadata_element();

std::string finish_svg(const args::RunSettings& settings, std::string svg, std::uint64_t width, std::uint64_t height);
std::string set_svg_size(std::string svg, std::uint64_t width, std::uint64_t height);
std::string apply_margin(std::string svg, std::uint64_t width, std::uint64_t height, double margin);
// The value of ` name="..."` in `tag` as a number.
std::optional<double> attr_f64(std::string_view tag, std::string_view name);

// The finishing steps one by one (exposed for tests).
std::string remove_background(std::string svg, std::uint64_t width, std::uint64_t height, unsigned decimals);
std::string drop_unreferenced_ids(std::string svg);
std::string drop_bare_groups(std::string_view svg);
std::string trim_numbers(std::string_view svg);

}  // namespace scrivet_cli::post
