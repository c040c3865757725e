/*
 * Holds the data of a text object: a list of styled runs, paragraph styles, and a variant that
 * says whether the text stands at a point, fills a frame or follows a path. The structs store
 * values as given, without range checks; the functions in the text namespace bring them into range
 * when they are asked. Paragraph styles come in two forms, and fold and to_file convert between
 * them. Text and character styles reach the paint model through the two functions in the
 * appearance namespace.
 */
#pragma once
// Text objects of Type nodes: styled runs, the default character style and the queries the core
// answers without a layout.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_doc {

using tindrel_geom::path::PathData;

// Carried by the superscript and subscript cases only; normal text has none.
struct ScriptMetrics {
  double size = 0.0;
  double position = 0.0;
  static std::expected<ScriptMetrics, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  friend bool operator==(const ScriptMetrics&, const ScriptMetrics&) = default;
};
namespace char_position {
struct Normal { friend bool operator==(const Normal&, const Normal&) = default; };
struct Superscript { ScriptMetrics metrics; friend bool operator==(const Superscript&, const Superscript&) = default; };
struct Subscript { ScriptMetrics metrics; friend bool operator==(const Subscript&, const Subscript&) = default; };
}  // namespace char_position
using CharPosition = std::variant<char_position::Normal, char_position::Superscript, char_position::Subscript>;

// The JSON readers' default of `font_style`.
inline std::string default_font_style() { return "Regular"; }

struct CharStyle {
  std::string font_family = "Source Sans 3";
  std::string font_style = default_font_style();
  std::optional<std::string> font_version;
  double size = 12.0;
  // Empty means automatic; the point text estimate then takes 1.2 times the size, so 14.4 for size
  // 12.
  std::optional<double> leading;
  double tracking = 0.0;
  std::optional<double> kerning;
  double baseline_shift = 0.0;
  double h_scale = 100.0;
  double v_scale = 100.0;
  double rotation = 0.0;
  Paint fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  // No paint and a zero width each suffice to keep from_char_style from adding a stroke layer;
  // both must be set for a stroke to appear.
  Paint stroke = tindrel_color::NoPaint{};
  double stroke_width = 0.0;
  bool underline = false;
  bool strikethrough = false;
  bool all_caps = false;
  std::vector<std::string> features;
  std::optional<std::string> style_name;
  bool overprint_fill = false;
  bool overprint_stroke = false;
  LineCap stroke_cap = LineCap::Butt;
  LineJoin stroke_join = LineJoin::Miter;
  double stroke_miter_limit = 10.0;
  std::optional<Dash> stroke_dash;
  CharPosition position;
  std::optional<double> small_caps;
  std::uint8_t charAlign = 0;
  bool proportionalMetrics = false;
  std::uint8_t digits = 0;

  // `CharStyle::default`.
  static CharStyle default_style() { return {}; }
  static std::expected<CharStyle, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const CharStyle& a, const CharStyle& b);
  static std::expected<CharStyle, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

// Art placed within a run, referred to by the name of its symbol.
struct InlineArt {
  std::string symbol;
  double scale = 1.0;
  // Stored as given; read it through text::inline_baseline_shift, which limits it to 100000 either
  // way and turns non-finite values into 0.
  double baseline_shift = 0.0;
  std::optional<Rect> rect;
  static std::expected<InlineArt, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const InlineArt&, const InlineArt&) = default;
};

struct TextRun {
  // UTF-8. A newline character starts a new line in the box estimate.
  std::string text;
  CharStyle style;
  std::optional<InlineArt> inline_art;  // `inline`
  static std::expected<TextRun, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

namespace text_kind {
struct Point { friend bool operator==(const Point&, const Point&) = default; };
struct Area { PathData frame; friend bool operator==(const Area&, const Area&) = default; };
// start and end are fractions of the path and may lie outside 0 to 1 or be out of order;
// text::on_path_range gives the usable range.
struct OnPath {
  PathData path;
  double start = 0.0;
  // Empty means up to the end of an open path, or once around a closed one.
  std::optional<double> end;
  friend bool operator==(const OnPath&, const OnPath&) = default;
};
}  // namespace text_kind
using TextKind = std::variant<text_kind::Point, text_kind::Area, text_kind::OnPath>;

namespace area_fit {
struct None { friend bool operator==(const None&, const None&) = default; };
struct AutoHeight { friend bool operator==(const AutoHeight&, const AutoHeight&) = default; };
// The smallest size the text may shrink to, in percent. text::area_fit_min_scale limits it to 10
// to 100 and returns a factor, so 5 gives 0.1 and 50 gives 0.5.
struct ShrinkText { double minPercent = 50.0; friend bool operator==(const ShrinkText&, const ShrinkText&) = default; };
}  // namespace area_fit
using AreaFit = std::variant<area_fit::None, area_fit::AutoHeight, area_fit::ShrinkText>;

struct AreaOptions {
  std::uint64_t rows = 1;
  std::uint64_t columns = 1;
  double gutter = 18.0;
  double inset = 0.0;
  // Starts as None, the first alternative of the variant, for which there is no minimum scale.
  AreaFit fit;
  std::uint8_t firstBaseline = 0;
  double firstBaselineMin = 0.0;
  std::uint8_t verticalAlign = 0;
  static std::expected<AreaOptions, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const AreaOptions&, const AreaOptions&) = default;
};

struct TabStop {
  double position = 0.0;
  std::uint8_t align = 0;
  std::string leader;
  char32_t alignOn = U'.';  // one Unicode scalar value
  friend bool operator==(const TabStop&, const TabStop&) = default;
};

// Paragraph settings; their meaning belongs to the text engine, the core carries them.
struct ParaStyleFile {
  std::uint8_t justify = 1;  // Left
  // When set, fold ignores the number in justify. to_file leaves it false and writes the Auto
  // number to justify instead.
  bool justify_auto = false;
  double left_indent = 0.0, right_indent = 0.0, first_line_indent = 0.0;
  double space_before = 0.0, space_after = 0.0;
  bool hyphenate = false;
  std::uint8_t composer = 1;  // everyLine
  std::vector<TabStop> tabs;
  std::optional<std::string> style_name;
  std::uint8_t mojikumi = 0;
  std::optional<std::uint8_t> direction;
  std::uint8_t leading_model = 0;
  std::uint8_t burasagari = 0;
  std::uint8_t kinsoku = 1;  // hard
  friend bool operator==(const ParaStyleFile&, const ParaStyleFile&) = default;
};

// The stored paragraph style: the file form with "justify_auto" folded into one justification.
struct ParaStyle {
  // Compared as a plain number, so a style folded from justify_auto equals one whose justify
  // already held the Auto number.
  std::uint8_t justify = 1;  // Left; "Auto" when the file form asked for it
  double left_indent = 0.0, right_indent = 0.0, first_line_indent = 0.0;
  double space_before = 0.0, space_after = 0.0;
  bool hyphenate = false;
  std::uint8_t composer = 1;  // everyLine
  std::vector<TabStop> tabs;
  std::optional<std::string> style_name;
  std::uint8_t mojikumi = 0;
  std::optional<std::uint8_t> direction;
  std::uint8_t leading_model = 0;
  std::uint8_t burasagari = 0;
  std::uint8_t kinsoku = 1;  // hard
  friend bool operator==(const ParaStyle&, const ParaStyle&) = default;

  // "Auto" when "justify_auto" is set, else "justify"; every other field unchanged.
  static ParaStyle fold(ParaStyleFile file);
  // The file form that reads back as this style.
  ParaStyleFile to_file() const;
};

// A shape text wraps around, with its wrap settings.
struct WrapShape {
  PathData path;
  double offset = 6.0;
  bool invert = false;
  friend bool operator==(const WrapShape&, const WrapShape&) = default;
  static std::expected<WrapShape, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  // Reads an element of a text body's `wrap` list from a parsed value.
  static std::expected<WrapShape, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
};

// Equality covers every field, the stored layout included: two objects with the same text and
// styles differ if their layout_rect or layout_cache differ.
struct TextObject {
  // A default object is point text, since Point is the first alternative.
  TextKind kind;
  std::vector<TextRun> runs;
  std::vector<ParaStyle> paras;
  ParaStyle para;
  AreaOptions area;
  std::vector<WrapShape> wrap;
  bool vertical = false;
  std::uint8_t pathEffect = 0;  // rainbow
  std::uint8_t pathAlign = 3;   // baseline
  double pathSpacing = 0.0;
  // Maps the text's own space to that of its surroundings. Frames, paths and layout_rect are
  // stored before this matrix, and text_bounds applies it to them.
  Affine xf;
  // Where present, it replaces the estimated box in text_bounds, but for point text only; area and
  // path text take their bounds from the frame or path.
  std::optional<Rect> layout_rect;
  std::vector<tl::json::Value> layout_cache;
  friend bool operator==(const TextObject&, const TextObject&) = default;
};

namespace text {
TextObject new_point_text(double x, double y, const std::string& text, CharStyle style);
std::string runs_plain_text(const TextObject& t);
CharStyle first_char_style(const TextObject& t);
// In the text's own space, before xf; text_bounds gives the mapped box.
Rect point_text_box(const TextObject& t);
// Empty when the frame or path has no bounds. Point text has a box even without characters.
std::optional<Rect> text_bounds(const TextObject& t);
std::optional<std::pair<double, double>> on_path_range(const TextKind& k);
// First the length of the mapped y axis, then the x length divided by it: a matrix scaling x by 2
// and y by 3 gives 3 and 2/3. Mirroring does not show, as lengths have no sign. Empty for a matrix
// that is not finite or that flattens the text.
std::optional<std::pair<double, double>> transform_scales(const TextObject& t);
std::optional<double> area_fit_min_scale(const AreaFit& f);
double inline_baseline_shift(const InlineArt& a);
}  // namespace text

namespace appearance {
Appearance from_char_style(const CharStyle& s);
StrokeLayer stroke_layer_from_char_style(const CharStyle& s);
}  // namespace appearance

namespace node {
// Angles are in degrees, and a to d are the matrix without its translation. The old angle comes
// back unchanged for the identity, for a direction that collapses to nothing, and where the new
// angle is within 1e-6 of it.
double rotated_bbox_angle(double old_angle, double a, double b, double c, double d);
}

}  // namespace tindrel_doc
