#pragma once
// Text helpers of the object-stream reader.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel_eps::import::ai::read {

bool valid_utf8(std::string_view bytes);
// UTF-8 when valid, else each byte read as Windows-1252.
std::string bytes_to_text(std::string_view bytes);
// Bytes of a Unicode white-space character at `k` of UTF-8 text, 0 when there is none.
std::size_t unicode_space_len(std::string_view s, std::size_t k);
inline bool is_unicode_space_byte(std::string_view s, std::size_t k) { return unicode_space_len(s, k) > 0; }
// Pieces of text cut at Unicode white space.
std::vector<std::string_view> unicode_words(std::string_view s);
std::string_view trim_unicode(std::string_view s);
std::string_view trim_end_unicode(std::string_view s);
// A decimal number: optional sign, digits with an optional fraction, optional exponent. Beyond the
// range of a double it is infinite (too large) or zero (too small).
std::optional<double> read_decimal(std::string_view w);
// The same syntax, with the words for infinity and not-a-number accepted too.
std::optional<double> read_header_number(std::string_view w);
// An object name in its XML-escaped form decoded, a trailing unique-number suffix dropped.
std::string unescape_name(std::string_view name);

}  // namespace tindrel_eps::import::ai::read
