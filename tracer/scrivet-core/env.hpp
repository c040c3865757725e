#pragma once
// The tracer's SCRIVET_ switches. Each name is read from the environment once per process and kept, so
// one run sees one value throughout and inner loops pay only a lock and a short search.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet_core {

// The raw value (or its absence), cached for the life of the process. `name` must be a static text.
// The reference stays valid for the rest of the process.
const std::optional<std::string>& env_cached(std::string_view name);

// Present, not empty and not exactly "0".
bool env_flag(std::string_view name);
// Absent or empty gives `fallback`; exactly "0" gives false; anything else true.
bool env_flag_or(std::string_view name, bool fallback);
// A copy of the value when present and not empty (a file path; need not be UTF-8).
std::optional<std::string> env_string(std::string_view name);
// The value when present and valid UTF-8 (may be empty).
std::optional<std::string_view> env_str(std::string_view name);
// Trimmed, optional "+", decimal digits only, in range.
std::optional<std::uint64_t> env_u64(std::string_view name);
// Trimmed decimal float, finite only.
std::optional<double> env_f64(std::string_view name);

// Text helpers the readers share (also used by the option parsers).
bool is_valid_utf8(std::string_view s);
// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);
// Byte length of the Unicode white-space character at s[i] (UTF-8), 0 when it is anything else.
std::size_t white_space_length(std::string_view s, std::size_t i);
// Optional "+", at least one decimal digit, nothing else, no overflow.
std::optional<std::uint64_t> parse_plain_u64(std::string_view s);

}  // namespace scrivet_core
