#pragma once
// The minified path-data writer: every number with the fewest decimals within the tolerance, every
// segment in its shortest command form, separators only where the grammar needs them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-svgmin/path.hpp"

namespace scrivet_svgmin::write {

inline constexpr std::uint64_t kMaxDecimals = 65535;

struct PathWriter {
  bool has_last_cubic = false;
  Point last_cubic_c2;
  std::string out;
  Point current;
  Point subpath_start;
  double tolerance = 0.0;
  std::uint64_t decimals = 9;  // at most kMaxDecimals
  std::uint8_t sep = 2;        // 0 plain number, 1 number with '.', 2 start, 3 no separator needed
  char last_command = 0;

  PathWriter(double tol, std::uint64_t dec) : tolerance(tol), decimals(std::min(dec, kMaxDecimals)) {}
};

struct CommandForm {
  char letter = 'L';
  std::vector<std::string> tokens;
  std::optional<std::size_t> first_flag;
};

std::string format_number(double value, double tolerance, std::uint64_t decimals);

struct PointTokens {
  std::vector<std::string> absolute, relative;
};
PointTokens point_tokens(const PathWriter& w, double x, double y);

// Appends the shortest of the forms (at least one) and returns the numbers of the chosen tokens.
std::vector<double> append_shortest_form(PathWriter& w, const std::vector<CommandForm>& forms);

void write_path_data(PathWriter& w, Point start, const std::vector<Segment>& segments, bool closed, bool first);

struct ShapeAttributes {
  std::string text;
  std::string element;
  std::uint64_t count = 0;  // the shape's cost: its number of attributes
};
std::optional<ShapeAttributes> form_attributes(const PrimitiveForm& form, double tolerance, std::uint64_t decimals);
void push_number_attribute(std::string& text, std::string_view name, double value, double tolerance,
                           std::uint64_t decimals);

}  // namespace scrivet_svgmin::write
