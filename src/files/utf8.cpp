/*
 * Walks UTF-8 text one scalar value at a time: counting, cutting and trimming step through next,
 * which moves a byte index past the value it returns, while validity and repair go to the common
 * library.
 */
#include "src/files/utf8.hpp"

#include "common/utf8.hpp"

namespace app_lib::files::utf8 {

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid(std::string_view s) { return tl::utf8::valid(s); }

std::string lossy(std::string_view s) { return tl::utf8::lossy(s); }

char32_t next(std::string_view s, std::size_t& i) {
  const auto [c, n] = tl::utf8::at(s, i);
  i += n;
  return c;
}

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next(s, i);
    ++n;
  }
  return n;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return std::string(s.substr(0, i));
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!white_space(next(s, j))) break;
    start = j;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Goes back over continuation bytes (10xxxxxx) to the lead byte, so next can read the last
    // value: for a final U+3000, E3 80 80, j moves back two bytes and the three are dropped
    // together.
    std::size_t j = end - 1;
    while (j > start && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = j;
    if (!white_space(next(s, k))) break;
    end = j;
  }
  return s.substr(start, end - start);
}

}  // namespace app_lib::files::utf8
