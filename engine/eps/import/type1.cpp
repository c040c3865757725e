#include "engine/eps/import/type1.hpp"

#include <optional>
#include <string_view>

#include "common/hex.hpp"
#include "common/numbers.hpp"
#include "engine/eps/import/scan.hpp"

namespace tindrel_eps::import::type1 {
namespace {

// eexec: r = 55665, c1 = 52845, c2 = 22719; the first four plain bytes are padding.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> in) {
  std::size_t start = 0;
  while (start < in.size() && is_ps_space(in[start])) ++start;
  bool hex = in.size() - start >= 4;
  for (std::size_t k = 0; hex && k < 4; ++k) hex = tl::hex_digit(in[start + k]) >= 0;
  std::vector<std::uint8_t> cipher;
  if (hex) {
    cipher.reserve((in.size() - start) / 2);
    int high = -1;
    for (std::size_t k = start; k < in.size(); ++k) {
      const int v = tl::hex_digit(in[k]);
      if (v < 0) {
        if (is_ps_space(in[k])) continue;
        break;
      }
      if (high < 0) {
        high = v;
      } else {
        cipher.push_back(std::uint8_t(high << 4 | v));
        high = -1;
      }
    }
  } else {
    cipher.assign(in.begin(), in.end());
  }
  std::vector<std::uint8_t> plain;
  plain.reserve(cipher.size());
  std::uint16_t r = 55665;
  for (std::uint8_t c : cipher) {
    plain.push_back(std::uint8_t(c ^ (r >> 8)));
    r = std::uint16_t((c + r) * 52845u + 22719u);
  }
  if (plain.size() <= 4) return {};
  plain.erase(plain.begin(), plain.begin() + 4);
  return plain;
}

struct Reader {
  std::string_view s;
  std::size_t pos = 0;
  void skip_space() {
    while (pos < s.size() && is_ps_space(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // A run of bytes up to white space or a delimiter; a leading '/' is kept.
  std::string_view word() {
    skip_space();
    const std::size_t from = pos;
    if (pos < s.size() && s[pos] == '/') ++pos;
    while (pos < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[pos]);
      if (is_ps_space(c) || c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' ||
          c == '<' || c == '>' || c == '%')
        break;
      ++pos;
    }
    return s.substr(from, pos - from);
  }
};

}  // namespace

std::vector<std::string> charstring_names(std::span<const std::uint8_t> encrypted, std::size_t max_names) {
  const std::vector<std::uint8_t> plain = decrypt(encrypted);
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  std::vector<std::string> names;
  const std::size_t at = text.find("/CharStrings");
  if (at == std::string_view::npos) return names;
  Reader r{text, at + 12};
  // "n dict dup begin", then entries "/name length RD <bytes> ND" up to "end".
  std::string_view w = r.word();
  while (!w.empty() && w != "begin" && !w.starts_with("/")) w = r.word();
  if (w != "begin") return names;
  while (names.size() < max_names) {
    w = r.word();
    if (w.size() < 2 || w[0] != '/') break;
    const auto len = tl::num::parse_u64(r.word());
    if (!len) break;
    const std::string_view rd = r.word();
    if (rd.empty() || r.pos >= text.size()) break;
    ++r.pos;  // the one space before the binary bytes
    if (*len > text.size() - r.pos) break;
    r.pos += std::size_t(*len);
    names.emplace_back(w.substr(1));
    r.word();  // ND, |- or noaccess def
    const std::size_t keep = r.pos;
    if (r.word() != "def") r.pos = keep;
  }
  return names;
}

}  // namespace tindrel_eps::import::type1
