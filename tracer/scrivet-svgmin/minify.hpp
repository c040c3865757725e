#pragma once
// The SVG minifier's public entry: a shorter SVG text that draws the same picture. Errors are
// "not an SVG document: <reason>" and "the SVG has no usable viewBox or width/height".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet_svgmin {

struct MinifyOptions {
  std::optional<std::uint64_t> decimals;
  double tolerance = 0.1;
  double reference_size = 1024;
  double corner_angle = 30;
  bool document_pass = true;
};

struct MinifyReport {
  std::string text;
  std::uint64_t paths = 0;
  std::uint64_t paths_rewritten = 0;
  std::uint64_t subpaths = 0;
  std::uint64_t commands_before = 0;
  std::uint64_t commands_after = 0;
  double coordinates_before = 0;
  double coordinates_after = 0;
  std::uint64_t runs_kept = 0;
  std::uint64_t forms = 0;
  double tolerance = 0;
};

std::expected<MinifyReport, std::string> minify(std::string_view text, const MinifyOptions& options);

}  // namespace scrivet_svgmin
