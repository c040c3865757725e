// Text placeholder names: NUL "text", the story index, ":" and the frame index.
#include <string>

#include "common/numbers.hpp"
#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai {

namespace {

template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  // One leading plus is allowed: "+7" reads as 7, while "+" alone is no number.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = T(c - '0');
    // Tested before multiplying, so `v` can't wrap: in 32 bits 4294967295 is read, and 4294967296
    // gives no value.
    if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::string placeholder_name(std::optional<std::uint32_t> story, std::uint64_t frame) {
  std::string out(kPlaceholderPrefix);
  // Without a story the name is the bare prefix, which still parses as a placeholder. Story 3,
  // frame 2 appends "3:2".
  if (story) out += std::to_string(*story) + ":" + std::to_string(frame);
  return out;
}

PlaceholderName parse_placeholder_name(const std::optional<std::string>& name) {
  if (!name || !name->starts_with(kPlaceholderPrefix)) return {};
  std::string_view rest = std::string_view(*name).substr(kPlaceholderPrefix.size());
  const auto colon = rest.find(':');
  // Without a colon, find returns npos and substr takes all of the rest.
  return {true, read_unsigned<std::uint32_t>(rest.substr(0, colon))};
}

std::uint64_t parse_placeholder_frame(const std::optional<std::string>& name) {
  if (!name || !name->starts_with(kPlaceholderPrefix)) return 0;
  std::string_view rest = std::string_view(*name).substr(kPlaceholderPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return 0;
  // An unreadable frame index gives 0, the same as a missing one.
  return read_unsigned<std::uint64_t>(rest.substr(colon + 1)).value_or(0);
}

}  // namespace tindrel_eps::import::ai
