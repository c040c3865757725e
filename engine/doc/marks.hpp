#pragma once
// Printer's marks built as ordinary nodes: crop (trim) marks, registration targets, colour bars and
// the page-information text, with the margin the page needs to hold them.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc {

inline constexpr double kThreeMillimetres = 8.503937007874017;

struct CropMarkParams {
  double offset = 9.0;
  double length = 18.0;
  double bleed = kThreeMillimetres;
  double weight = 0.3;
  bool japanese = false;
};

// The Crop Marks effect's parameters for its "style" ("japanese" in any ASCII case, else roman).
CropMarkParams crop_mark_params_for_style(std::optional<std::string_view> style);

struct MarkSettings {
  double weight = 0.25;
  double offset = 6.0;
  bool trim_marks = false;
  bool registration_marks = false;
  bool color_bars = false;
  bool page_info = false;
  bool japanese = false;
};

// Top, bottom, left, right.
using Bleed = std::array<double, 4>;

struct MarkLine {
  Point a, b;
  friend bool operator==(const MarkLine&, const MarkLine&) = default;
};
struct MarkCircle {
  Point c;
  double r = 0.0;
  friend bool operator==(const MarkCircle&, const MarkCircle&) = default;
};
struct ColorPatch {
  Rect box;
  Paint paint;
};
struct MarksGeometry {
  std::vector<MarkLine> lines;
  std::vector<MarkCircle> circles;
  std::vector<ColorPatch> patches;
  std::optional<Point> text_at;
};

using IdSource = std::function<std::uint64_t()>;

double mark_distance(const MarkSettings& s, const Bleed& bleed);
std::vector<MarkLine> crop_mark_lines(const CropMarkParams& p, const Rect& box);
Node trim_marks_group(const CropMarkParams& p, const Rect& box, const IdSource& ids);
MarksGeometry printer_marks_geometry(const MarkSettings& s, const Rect& trim, const Bleed& bleed,
                                     const std::vector<Paint>& extra);
Node printer_marks_group(const MarkSettings& s, const Rect& trim, const Bleed& bleed, const std::vector<Paint>& extra,
                         const std::string& page_info, const IdSource& ids);
// Top, bottom, left, right.
std::array<double, 4> marks_margin(const MarkSettings& s, const Bleed& bleed);

}  // namespace tindrel_doc
