/*
 * Turns option texts into typed settings and reports bad input as an error string instead of
 * throwing. parse_merge_colors is the top of the chain: it splits the text into groups, leaves the
 * members to parse_merge_members and reads each target through parse_colour. The parsers trim
 * white space themselves, so callers can pass raw text.
 */
#include "tracer/scrivet-cli/args.hpp"

#include "common/hex.hpp"
#include "tracer/scrivet-cli/merge_report.hpp"
#include "tracer/scrivet-core/env.hpp"

namespace scrivet_cli::args {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Keeps empty pieces: "a;;b" gives three, and an empty text gives one empty piece. The pieces are
// views into s and live only as long as its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  if (scrivet_core::is_valid_utf8(s)) return scrivet_core::trim_unicode_space(s);
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

RunSettings RunSettings::defaults() {
  RunSettings s;
  // A plain RunSettings{} does not look at the environment; only this function does.
  s.native_alpha = scrivet_core::env_flag_or("SCRIVET_NATIVE_ALPHA", true);
  return s;
}

std::expected<bool, std::string> parse_mode(std::string_view text) {
  std::string lower(trim_space(text));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "fast") return true;
  if (lower == "quality") return false;
  return std::unexpected("unknown mode " + std::string(text) + "; want quality or fast");
}

std::expected<Colour, std::string> parse_colour(std::string_view text) {
  std::string_view t = trim_space(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  auto fail = [&] { return std::unexpected(std::string(text) + " is not a colour (want #rgb or #rrggbb)"); };
  // All characters are checked before the length, so the digit lookups below cannot yield a
  // negative value.
  for (char c : t)
    if (tl::hex_digit(c) < 0) return fail();
  Colour out{};
  if (t.size() == 6) {
    for (int i = 0; i < 3; ++i)
      out[i] = static_cast<float>(tl::hex_digit(t[2 * i]) * 16 + tl::hex_digit(t[2 * i + 1])) / 255.0f;
  } else if (t.size() == 3) {
    // Times 17 doubles the digit: "#f80" gives 255, 136 and 0, the same as "#ff8800".
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(tl::hex_digit(t[i]) * 17) / 255.0f;
  } else {
    return fail();
  }
  return out;
}

std::expected<std::vector<MergeGroup>, std::string> parse_merge_colors(std::string_view text) {
  std::vector<MergeGroup> groups;
  for (std::string_view raw : split(text, ';')) {
    std::string_view group = trim_space(raw);
    // Blank groups are dropped, so a trailing ";" is harmless and an empty text gives an empty
    // list, not an error.
    if (group.empty()) continue;
    MergeGroup g;
    std::string_view members_text = group;
    std::optional<std::string_view> target;
    // Splits at the first "=". Nothing after it still sets a target, which parse_colour then
    // refuses as an empty colour.
    if (auto eq = group.find('='); eq != std::string_view::npos) {
      members_text = group.substr(0, eq);
      target = trim_space(group.substr(eq + 1));
    }
    auto members = parse_merge_members(members_text);
    if (!members) return std::unexpected(members.error());
    g.members = std::move(*members);
    if (g.members.empty()) return std::unexpected("--merge-colors group " + std::string(group) + " names no colours");
    if (target) {
      if (target->starts_with('@')) {
        auto n = scrivet_core::parse_plain_u64(target->substr(1));
        // Targets count from 1 in the text and from 0 in MemberIndex: with three members "@3"
        // becomes index 2, while "@0" and "@4" are errors. The lower bound also keeps the
        // subtraction below from wrapping.
        if (!n || *n < 1 || *n > g.members.size())
          return std::unexpected("--merge-colors target " + std::string(*target) + " is not a member of " +
                                 std::string(group));
        g.target = MemberIndex{static_cast<std::size_t>(*n - 1)};
      } else {
        auto c = parse_colour(*target);
        if (!c) return std::unexpected(c.error());
        g.target = *c;
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace scrivet_cli::args
