#pragma once
// The region commands' wire formats: the raw image body and its headers, colour lists and the answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "shell/invoke.hpp"
#include "src/regions/state.hpp"

namespace app_lib::regions {

inline constexpr std::uint64_t kMaxRegionPixels = 16'777'216;  // 4096 × 4096

struct ImageBody {
  std::vector<std::uint8_t> rgba;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// A header's value, when every byte is a tab or in 0x20 … 0x7E; any other value reads as missing.
std::optional<std::string_view> header_text(std::optional<std::string_view> value);

// One optional "+", then decimal digits; not 0.
std::optional<std::uint64_t> read_whole(std::optional<std::string_view> v);

std::expected<ImageBody, std::string> read_image_body(const tl::shell::Invocation& inv);
std::optional<std::uint64_t> read_colour_count(const tl::shell::Invocation& inv);
// The colour count regions_begin proposes: clamped to 2 … 32, 16 when not given.
std::uint64_t colour_count(const tl::shell::Invocation& inv);
std::vector<std::uint8_t> rgba_over_white(const std::vector<std::uint8_t>& rgba);
std::expected<std::vector<Colour>, std::string> read_palette(std::optional<std::string_view> text);
std::expected<std::vector<Colour>, std::string> check_palette(std::vector<Colour> colours);

tl::json::Value colours_json(const std::vector<Colour>& colours);
tl::json::Value begin_answer(const std::vector<Colour>& colours, std::uint64_t width, std::uint64_t height,
                             float scale);
tl::json::Value settle_answer(const std::vector<Colour>& palette, const std::optional<std::vector<Colour>>& ask_again);
// The region progress record's stage code and counts, each read once.
RegionsProgressReport progress_of(const RegionsShared& p);
tl::json::Value progress_answer(const RegionsShared& p);

}  // namespace app_lib::regions
