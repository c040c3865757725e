#pragma once
// Name keys of fonts and the style-word rules. A name key keeps only the characters that are
// alphanumeric in the Unicode sense, each replaced by its full lower-case mapping: "Source Sans 3",
// "source-sans-3" and "SourceSans3" all give "sourcesans3".
#include <string>
#include <string_view>
#include <vector>

namespace tindrel_text::fontdb {

// Appends the UTF-8 encoding of `c` (1 to 4 bytes; a value that is no scalar becomes U+FFFD).
void push_wide_char(std::string& out, char32_t c);  // c at or above U+0080
inline void push_char(std::string& out, char32_t c) {
  if (c < 0x80) out.push_back(static_cast<char>(c));  // most font names are ASCII
  else push_wide_char(out, c);
}

// The characters of the name's key, in order (invalid UTF-8 reads as U+FFFD, which is dropped).
std::u32string normalized_name_chars(std::string_view name);
std::string normalize_name(std::string_view name);
// Whether two names have equal keys; compares the character streams without building the keys.
bool names_equal(std::string_view a, std::string_view b);
// Exact membership (same length and bytes).
bool names_contain(const std::vector<std::string>& names, std::string_view name);

// ASCII-insensitive equality: equal byte length, bytes equal after mapping A-Z to a-z.
bool ascii_ieq(std::string_view a, std::string_view b);
// The name with A-Z mapped to a-z, other bytes unchanged.
std::string ascii_lower(std::string_view s);
// Full Unicode lower-case of a whole text (final-sigma rule included).
std::string unicode_lower(std::string_view s);

// Weight the style's words give (400 without one); whether they mark italic or oblique.
float style_weight(std::string_view style);
bool style_is_italic(std::string_view style);

}  // namespace tindrel_text::fontdb
