/*
 * Cuts a diagnostic text into words at Unicode white space and turns each key=value word into a
 * quoted JSON member, one per call. The position persists between calls, so a caller repeats
 * next() until it gets nullopt; "gain=0.5 slow" yields "gain":"0.5" and then the end.
 */
#include "tracer/scrivet-trace/diag_members.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace scrivet_trace::diag {

namespace {

// Decodes one UTF-8 sequence at `pos` (a byte of an ill-formed sequence counts as one character,
// U+FFFD, that is not space).
std::uint32_t decode(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto [c, n] = tl::utf8::at(s, pos);
  len = n;
  return c;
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
    // A word without '=' is dropped; otherwise the first '=' splits it, so a=b=c has the value
    // b=c.
    if (eq == std::string_view::npos) continue;
    std::string out = "\"";
    out += word.substr(0, eq);
    out += "\":\"";
    // A double quote would end the JSON string early, so it becomes a single quote.
    for (char c : word.substr(eq + 1)) out += c == '"' ? '\'' : c;
    out += '"';
    return out;
  }
  return std::nullopt;
}

}  // namespace scrivet_trace::diag
