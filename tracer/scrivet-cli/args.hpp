#pragma once
// The flat run settings every tracer pass reads, and the parsers of the option texts (mode, colours,
// colour groups).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <expected>

namespace scrivet_cli::args {

// sRGB, each channel the 8-bit value divided by 255.
using Colour = std::array<float, 3>;

// A colour member, or a gradient member given by its stop colours (at least two).
using MergeMember = std::variant<Colour, std::vector<Colour>>;

// What a group becomes: none (its member covering most of the image), a flat colour, or member n (0-based).
struct MemberIndex {
  std::size_t index = 0;
  friend bool operator==(const MemberIndex&, const MemberIndex&) = default;
};
using MergeTarget = std::variant<std::monostate, Colour, MemberIndex>;

struct MergeGroup {
  std::vector<MergeMember> members;
  MergeTarget target;
  friend bool operator==(const MergeGroup&, const MergeGroup&) = default;
};

struct RunSettings {
  std::optional<double> bezier_cost;
  std::optional<double> corner_angle;
  std::vector<MergeGroup> merge_groups;
  std::optional<std::string> sr_command;
  std::optional<std::string> restore_command;
  std::optional<std::string> bands_path;
  double tau = 2.0;
  double precision = 0.1;
  double min_area = 2.0;
  double margin = 0.0;
  std::uint64_t max_dim = 2048;
  double time_budget = 0.0;
  std::uint64_t colors = 64;
  double sr_threshold = 0.5;
  std::uint64_t sr_scale = 2;
  double restore_threshold = 0.5;
  double bands_scale = 2.0;
  double stroke_accept = 0.9;
  double stroke_refine = 0.0;
  double stroke_misfit = 0.06;
  double lambda = 1.0;
  double harmonize_threshold = 0.92;
  float merge = 0.035f;
  bool content_units = false;
  bool strict = false;
  bool no_background = false;
  bool no_unblock = false;
  bool simplify_faint = false;
  bool find_layers = false;
  bool cutout = false;
  bool native_alpha = true;  // default() takes SCRIVET_NATIVE_ALPHA into account
  bool minify = false;
  bool editability = false;
  bool coverage = false;
  bool monochrome = false;
  bool flat_fills = false;
  bool no_repair = false;
  bool quiet = true;
  bool no_recolour = false;
  std::uint8_t intake_reduce = 0;
  bool strokes = false;
  bool harmonize = true;
  bool use_symbols = false;
  bool fast = false;
  std::uint8_t restored = 0;  // 0 unset, 1 restored, 2 not restored
  std::uint8_t sr = 2;        // 0 automatic, 1 on, 2 off
  std::uint8_t restore = 2;   // 0 automatic, 1 on, 2 off

  // The defaults, with native_alpha from SCRIVET_NATIVE_ALPHA (on unless exactly "0").
  static RunSettings defaults();
};

// White space off both ends: Unicode white space when the text is UTF-8, ASCII white space otherwise.
std::string_view trim_space(std::string_view s);
// "fast" -> true, "quality" -> false (trimmed, ASCII case ignored).
std::expected<bool, std::string> parse_mode(std::string_view text);
// "#rgb" or "#rrggbb" (any number of leading "#", white space trimmed).
std::expected<Colour, std::string> parse_colour(std::string_view text);
// Groups separated by ";", members by ",", gradients by ">", optional "=#rrggbb" or "=@n" target.
std::expected<std::vector<MergeGroup>, std::string> parse_merge_colors(std::string_view text);

}  // namespace scrivet_cli::args
