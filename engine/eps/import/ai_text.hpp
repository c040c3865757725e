/*
 * Declares a value tree for text documents and the steps that use it: parse_text_document builds
 * the tree, find_text_objects and text_color pick data out of it, and the functions in the ai
 * namespace convert segments and style runs gathered from such data into engine types.
 */
#pragma once
// The text documents of Illustrator files: their value tree, the queries the Illustrator reader
// makes on it, and the conversion of text paths and style runs into engine paths and styles.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/doc/text.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_eps::import {

// Declared ahead because arrays and dictionaries hold the very values that contain them.
struct TextDocValue;
using TextDocArray = std::vector<TextDocValue>;
using TextDocDict = std::map<std::string, TextDocValue>;
// A type of its own, so that the variant can tell the name /F from the string (F).
struct TextDocName {
  std::string text;
  friend bool operator==(const TextDocName&, const TextDocName&) = default;
};
struct TextDocValue {
  std::variant<double, std::string, TextDocName, bool, TextDocArray, TextDocDict> v;
};

// The bytes are only viewed and must outlive the cursor. A budget left at 0 makes read_text_value
// fail at once, so it has to be set.
struct TextDocCursor {
  std::string_view bytes;
  std::size_t pos = 0;
  std::uint64_t budget = 0;
};

// The kind decides how many of the components count: three for RGB, four for CMYK and one for
// gray.
struct TextColor {
  static constexpr std::uint32_t kRgb = 0, kCmyk = 1, kGray = 2, kNone = UINT32_MAX;
  std::uint32_t kind = kNone;
  std::array<float, 4> c{};
  bool is_none() const { return kind == kNone; }
};

namespace text_doc {
// Limits on one document: values in all, nesting of containers, and bytes of a string before it is
// decoded to UTF-8.
inline constexpr std::uint64_t kValueBudget = 4'000'000;
inline constexpr std::uint64_t kMaxDepth = 64;
inline constexpr std::size_t kMaxStringBytes = 67'108'864;
}  // namespace text_doc

std::optional<TextDocValue> parse_text_document(std::string_view bytes);
std::optional<TextDocValue> read_text_value(TextDocCursor& c, std::uint64_t depth);
std::optional<std::string> read_text_key(TextDocCursor& c);
void find_text_objects(const TextDocValue& v, char letter, std::vector<const TextDocValue*>& out);
const TextDocValue* first_text_object(const TextDocValue& v);
TextColor text_color(const TextDocValue& v);

namespace ai {

struct AiCubic {
  tindrel_geom::Point p0, p1, p2, p3;
};

// The leading counts only when has_leading is set; otherwise run_char_style takes its caller's
// fallback. The length plays no part in the style.
struct TextStyleRun {
  bool has_leading = false;
  double leading = 0;
  std::optional<std::string> font_name;
  double size = 0;
  double tracking = 0;
  double baseline_shift = 0;
  double h_factor = 1, v_factor = 1;
  double stroke_width = 0;
  TextColor fill_color, stroke_color;
  std::uint64_t length = 0;
};

tindrel_geom::path::PathData points_to_path_data(const std::vector<AiCubic>& segments, double dx, double dy,
                                                 const tindrel_geom::Affine& matrix);
double path_position_fraction(const std::vector<AiCubic>& segments, double position);
tindrel_doc::CharStyle run_char_style(const TextStyleRun& run, double scale, std::optional<double> fallback_leading);

}  // namespace ai
}  // namespace tindrel_eps::import
