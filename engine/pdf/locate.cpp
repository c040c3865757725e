#include "engine/pdf/locate.hpp"

#include <algorithm>

#include "common/numbers.hpp"

namespace tindrel_pdf {

namespace {

// Unicode White_Space (the characters that can split the text after `startxref`).
bool is_text_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character; none for malformed input.
std::optional<std::pair<char32_t, std::size_t>> utf8_at(ByteView s, std::size_t i) {
  const std::uint8_t b = s[i];
  if (b < 0x80) return std::pair{char32_t(b), std::size_t(1)};
  std::size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (b >= 0xF5) n = 0;
  if (n == 0 || i + n > s.size()) return std::nullopt;
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (s[i + k] & 0x3F);
  }
  const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < min[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, n};
}

bool is_line_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

}  // namespace

std::optional<std::uint64_t> find_bytes(ByteView data, std::string_view needle, std::uint64_t from) {
  if (needle.empty() || from > data.size() || needle.size() > data.size() - from) return std::nullopt;
  const auto n = as_bytes(needle);
  auto it = std::search(data.begin() + from, data.end(), n.begin(), n.end());
  if (it == data.end()) return std::nullopt;
  return std::uint64_t(it - data.begin());
}

std::optional<std::uint64_t> rfind_bytes(ByteView data, std::string_view needle) {
  if (needle.empty() || needle.size() > data.size()) return std::nullopt;
  const auto n = as_bytes(needle);
  auto it = std::find_end(data.begin(), data.end(), n.begin(), n.end());
  if (it == data.end()) return std::nullopt;
  return std::uint64_t(it - data.begin());
}

std::optional<std::uint64_t> find_startxref(ByteView data) {
  const auto at = rfind_bytes(data, "startxref");
  if (!at) return std::nullopt;
  const ByteView tail = data.subspan(*at + 9);
  // The whole tail must be UTF-8; the first piece between text whitespace is the number.
  std::size_t i = 0, piece_start = 0, piece_end = 0;
  bool in_piece = false, done = false;
  while (i < tail.size()) {
    const auto ch = utf8_at(tail, i);
    if (!ch) return std::nullopt;
    if (!done) {
      if (is_text_space(ch->first)) {
        if (in_piece) {
          piece_end = i;
          done = true;
        }
      } else if (!in_piece) {
        in_piece = true;
        piece_start = i;
      }
    }
    i += ch->second;
  }
  if (!in_piece) return std::nullopt;
  if (!done) piece_end = tail.size();
  std::string_view piece = as_text(tail.subspan(piece_start, piece_end - piece_start));
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
  const auto v = tl::num::parse_u64(piece);
  if (!v || *v > data.size() || data.size() - *v < 4) return std::nullopt;
  if (as_text(data.subspan(*v, 4)) != "xref") return std::nullopt;
  return *v;
}

std::optional<XrefSection> locate_xref_section(ByteView data) {
  const auto xref = find_startxref(data);
  if (!xref) return std::nullopt;
  const auto first = read_uint_at(data, data.size(), *xref + 4);
  if (!first) return std::nullopt;
  const auto count = read_uint_at(data, data.size(), first->second);
  if (!count || count->second >= data.size()) return std::nullopt;
  const auto lf = std::find(data.begin() + count->second, data.end(), std::uint8_t('\n'));
  if (lf == data.end()) return std::nullopt;
  const std::uint64_t entries_start = std::uint64_t(lf - data.begin()) + 1;
  const std::uint64_t n = count->first;
  if (n > (UINT64_MAX / 20) || entries_start > UINT64_MAX - n * 20) return std::nullopt;
  const std::uint64_t entries_end = entries_start + n * 20;
  if (first->first != 0 || n < 1 || entries_end > data.size() || data.size() - entries_end < 7) return std::nullopt;
  const auto trailer = find_bytes(data, "trailer", entries_end);
  if (!trailer) return std::nullopt;
  const auto tstart = find_bytes(data, "<<", *trailer);
  if (!tstart) return std::nullopt;
  const auto sx = rfind_bytes(data, "startxref");
  if (!sx || *sx < *tstart) return std::nullopt;
  const auto close = rfind_bytes(data.subspan(*tstart, *sx - *tstart), ">>");
  if (!close) return std::nullopt;
  return XrefSection{*tstart, *tstart + *close + 2, *xref, entries_start, n};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> find_object_dict(const XrefSection& s, ByteView data,
                                                                         std::uint32_t number) {
  if (number >= s.entry_count) return std::nullopt;
  const std::uint64_t line = s.entries_start + 20ull * number;
  if (line > data.size() || data.size() - line < 20 || data[line + 17] != 'n') return std::nullopt;
  const auto off = read_uint_at(data, line + 20, line);
  if (!off) return std::nullopt;
  const auto num = read_uint_at(data, data.size(), off->first);
  if (!num || num->first != number) return std::nullopt;
  std::uint64_t p = num->second;
  if (data.size() - p < 6 || as_text(data.subspan(p, 6)) != " 0 obj") return std::nullopt;
  p += 6;
  while (p < data.size() && is_line_space(data[p])) ++p;
  if (data.size() - p < 2 || data[p] != '<' || data[p + 1] != '<') return std::nullopt;
  const auto end = find_bytes(data, "endobj", p);
  if (!end) return std::nullopt;
  return std::pair{p + 2, *end};
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> read_xref_entries(const XrefSection& s, ByteView data,
                                                                       std::uint32_t first, std::uint32_t last) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  for (std::uint64_t n = first; n < last && n < s.entry_count; ++n) {
    const std::uint64_t line = s.entries_start + 20 * n;
    if (line > data.size() || data.size() - line < 20 || data[line + 17] != 'n') continue;
    if (const auto off = read_uint_at(data, line + 20, line)) out.emplace_back(std::uint32_t(n), off->first);
  }
  return out;
}

}  // namespace tindrel_pdf
