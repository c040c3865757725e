/*
 * Plain value records that describe a chart, filled from buffered JSON by their from_value
 * readers, which hand back an error in place of a record when reading fails. GraphSpec is the root
 * and holds the paint and label records by value, so copying it copies the whole chart
 * description. Comparison is by content throughout, and optional members keep "not given" apart
 * from a given value.
 */
#pragma once
// The chart description a chart object keeps: kind, data, series, axes, ticks, labels, legend and
// pie settings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/enums.hpp"
#include "engine/doc/text.hpp"

namespace tindrel_doc::node {

struct SeriesPaint {
  std::optional<Paint> fill;
  std::optional<Paint> stroke;
  std::optional<double> strokeWidth;
  static std::expected<SeriesPaint, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  // Two absent paints match, an absent and a present one differ, and two present ones are left to
  // paint_eq. The width is compared exactly, so an absent width differs from a width of 0.
  friend bool operator==(const SeriesPaint& a, const SeriesPaint& b) {
    auto same = [](const std::optional<Paint>& x, const std::optional<Paint>& y) {
      return x.has_value() == y.has_value() && (!x || paint_eq(*x, *y));
    };
    return same(a.fill, b.fill) && same(a.stroke, b.stroke) && a.strokeWidth == b.strokeWidth;
  }
};

struct LabelStyles {
  std::optional<CharStyle> values;
  std::optional<CharStyle> categories;
  std::optional<CharStyle> legend;
  static std::expected<LabelStyles, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const LabelStyles&, const LabelStyles&) = default;
};

// Every member starts at the default chart.
struct GraphSpec {
  std::vector<SeriesPaint> seriesPaints;
  GraphKind kind = GraphKind::column;
  std::vector<std::optional<GraphKind>> seriesKinds;
  Rect rect{0.0, 0.0, 200.0, 150.0};
  std::vector<std::string> series;
  std::vector<std::string> categories;
  // The default data is a single row holding the single value 1.0, while series and categories
  // start without names.
  std::vector<std::vector<double>> rows{{1.0}};
  std::vector<std::array<std::uint64_t, 2>> blanks;
  double columnWidth = 90.0;
  double clusterWidth = 80.0;
  bool legend = true;
  std::uint64_t ticks = 0;
  std::optional<double> axisMin, axisMax;
  ValueAxisSide valueAxis = ValueAxisSide::left;
  bool separateScales = false;
  std::vector<std::uint64_t> rightSeries;
  std::uint64_t rightTicks = 0;
  std::optional<double> rightAxisMin, rightAxisMax;
  LabelStyles labelStyles;
  bool firstRowInFront = false;
  bool firstColumnInFront = false;
  bool filledLines = false;
  bool dropShadow = false;
  bool legendAcrossTop = false;
  bool pieLegendInWedges = false;
  PiePosition piePosition = PiePosition::even;
  PieSort pieSort = PieSort::none;
  std::vector<std::optional<std::string>> seriesMarkers;
  TickLength tickLength = TickLength::short_;
  std::uint64_t tickMarks = 1;
  TickLength rightTickLength = TickLength::short_;
  std::uint64_t rightTickMarks = 1;
  TickLength categoryTickLength = TickLength::none;
  std::uint64_t categoryTickMarks = 1;
  bool ticksBetweenLabels = false;
  std::string prefix, suffix, rightPrefix, rightSuffix;
  bool markPoints = true;
  bool connectPoints = true;
  bool edgeToEdge = true;
  std::optional<Rect> placed;
  static std::expected<GraphSpec, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  // Defaulted, so a newly added member joins the comparison by itself. Doubles are compared
  // exactly, and a NaN in one of them makes a spec unequal even to its own copy.
  friend bool operator==(const GraphSpec&, const GraphSpec&) = default;
};

}  // namespace tindrel_doc::node
