/*
 * Reads merge requests written as text into lists of colours, and turns the outcome of each group
 * back into one readable line. Parsing cuts the text into members and each member into gradient
 * stops, and gives up with the parser's own error at the first colour that fails. On the way out
 * all colours pass through one hex writer, so flat fills, gradient stops and missing members are
 * spelled alike.
 */
#include "tracer/scrivet-cli/merge_report.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet_cli::args {

std::expected<std::vector<MergeMember>, std::string> parse_merge_members(std::string_view text) {
  std::vector<MergeMember> members;
  // Yields at least one piece: "a,,b" gives three with an empty middle, and an empty text gives
  // one empty piece. When no separator is left, substr(0, npos) takes the whole rest.
  auto split = [](std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
      const auto at = s.find(sep);
      out.push_back(s.substr(0, at));
      if (at == std::string_view::npos) return out;
      s.remove_prefix(at + 1);
    }
  };
  for (std::string_view raw : split(text, ',')) {
    // Trimmed first (the colour texts' own trim, so Unicode blanks too), so a refused stop is named
    // without the blanks around its member; an empty member is skipped.
    const std::string_view piece = trim_space(raw);
    if (piece.empty()) continue;
    std::vector<Colour> stops;
    for (std::string_view part : split(piece, '>')) {
      // Empty stops are not skipped as empty members are: "red>" hands an empty second part to
      // parse_colour.
      auto c = parse_colour(part);
      if (!c) return std::unexpected(c.error());
      stops.push_back(*c);
    }
    // A lone stop is stored as a plain colour, not a list of one, because member_text picks its
    // wording by the stored type.
    if (stops.size() == 1) {
      members.emplace_back(stops[0]);
    } else {
      members.emplace_back(std::move(stops));
    }
  }
  return members;
}

}  // namespace scrivet_cli::args

namespace scrivet_cli::pipeline {

std::string hex_colour(const std::array<float, 3>& colour) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (float c : colour) {
    // Clamping comes first, so a channel of 1.2 writes ff instead of indexing past the digit
    // table; 0.5 gives 127.5, rounds to 128 and writes 80.
    const auto v = static_cast<unsigned>(std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f));
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

namespace {
std::string stops_text(const std::vector<std::array<float, 3>>& stops) {
  std::string out;
  for (const auto& s : stops) {
    if (!out.empty()) out += ">";
    out += hex_colour(s);
  }
  return out;
}
}  // namespace

std::string member_text(const scrivet_trace::regroup::GroupMember& member) {
  if (const auto* c = std::get_if<scrivet_trace::regroup::Rgb>(&member.value)) return hex_colour(*c);
  return stops_text(std::get<std::vector<scrivet_trace::regroup::Rgb>>(member.value));
}

std::string member_text(const args::MergeMember& member) {
  if (const auto* c = std::get_if<args::Colour>(&member)) return hex_colour(*c);
  return stops_text(std::get<std::vector<args::Colour>>(member));
}

std::vector<std::string> merge_report_lines(const std::vector<MergeOutcome>& outcomes) {
  std::vector<std::string> lines;
  for (const auto& o : outcomes) {
    std::string found;
    for (const auto& c : o.found) {
      if (!found.empty()) found += " + ";
      found += hex_colour(c);
    }
    std::string line = "merge colors  ";
    // A flat target takes precedence over a refit when both are set.
    if (o.flat) {
      line += found + " -> " + hex_colour(*o.flat);
    } else if (o.refit) {
      line += found + " -> one gradient";
    } else {
      line += "group left alone (fewer than two fills found)";
    }
    if (!o.missing.empty()) {
      line += "; not found in the trace: ";
      for (std::size_t k = 0; k < o.missing.size(); ++k) {
        if (k) line += ", ";
        line += member_text(o.missing[k]);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace scrivet_cli::pipeline
