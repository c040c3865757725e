/*
 * Turns form text into pairs and back, byte by byte; the reader cuts at '&' and '=' before
 * decoding, so an escaped separator stays inside its value.
 */
#include "common/form.hpp"

#include <cctype>

#include "common/hex.hpp"

namespace tl::form {

std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && tl::hex_digit(s[i + 1]) >= 0 && tl::hex_digit(s[i + 2]) >= 0) {
      // For "%2B" the digits 2 and 11 give 2 * 16 + 11 = 43, the byte '+'.
      out += static_cast<char>(tl::hex_digit(s[i + 1]) * 16 + tl::hex_digit(s[i + 2]));
      // With the loop's own increment this passes the whole escape, so a decoded '%' cannot start
      // another one.
      i += 2;
    } else out += s[i];
  }
  return out;
}

Pairs pairs(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto part = text.substr(0, amp);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(decode(part.substr(0, eq)), eq == std::string_view::npos ? "" : decode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace tl::form
