#include "tracer/scrivet-trace/gradient_diag.hpp"

#include <cstdint>

namespace scrivet_trace::diag {

namespace {

// Decodes one UTF-8 sequence at `pos` (an invalid byte counts as one character that is not space).
std::uint32_t decode(std::string_view s, std::size_t pos, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t need = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (need == 0 || pos + need > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  std::uint32_t cp = need == 1 ? b : need == 2 ? (b & 0x1F) : need == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < need; ++k) {
    const auto c = static_cast<unsigned char>(s[pos + k]);
    // A lead byte without its continuation is one character of its own: the byte after it (a blank,
    // say) is read for itself.
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = need;
  return cp;
}

bool is_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> JsonFields::next() {
  while (pos_ < text_.size()) {
    std::size_t len = 0;
    while (pos_ < text_.size() && is_space(decode(text_, pos_, len))) pos_ += len;
    if (pos_ >= text_.size()) break;
    std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(decode(text_, pos_, len))) pos_ += len;
    std::string_view word = text_.substr(start, pos_ - start);
    std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    std::string out = "\"";
    out += word.substr(0, eq);
    out += "\":\"";
    for (char c : word.substr(eq + 1)) out += c == '"' ? '\'' : c;
    out += '"';
    return out;
  }
  return std::nullopt;
}

}  // namespace scrivet_trace::diag
