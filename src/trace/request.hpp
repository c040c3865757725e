#pragma once
// The trace commands' wire formats: the raw image request with its size headers and option record, the
// mapping of that record onto the tracer's options, and the answer records.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/invoke.hpp"
#include "tracer/scrivet/options.hpp"

namespace app_lib::trace {

inline constexpr std::uint64_t kMaxPixels = 40'000'000;

// The front end's option record (`x-trace`); an absent key or null means not given.
struct Settings {
  std::optional<std::string> mode;
  std::optional<std::uint32_t> colors;
  std::optional<bool> monochrome;
  std::optional<bool> no_background;
  std::optional<double> min_area;
  std::optional<double> precision;
  std::optional<std::uint32_t> pieces;
};

struct ImageRequest {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Settings settings;
};

// Strict reading of the record: object form or an array of seven values; nothing for unreadable text.
std::optional<Settings> parse_settings(std::string_view text);

std::expected<ImageRequest, std::string> read_image_body(const tl::shell::Invocation& inv);

std::expected<scrivet::Options, std::string> validate_options(Settings settings);

struct LayerInfo {
  std::uint64_t index = 0;
  std::string color;  // "#rrggbb"
  double share = 0.0;
  bool background = false;
};

tl::json::Value trace_result(const std::string& svg, std::uint32_t width, std::uint32_t height);
tl::json::Value prepare_result(std::uint32_t width, std::uint32_t height, double scale,
                               const std::vector<LayerInfo>& layers);

}  // namespace app_lib::trace
