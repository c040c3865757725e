/*
 * Walks the INDEXes of a bare CFF font from the front, each starting where the one before it
 * ended, and keeps spans into the caller's bytes, so those bytes must outlive the Font. Later
 * queries decode the Top DICT afresh through top_entry and follow its offsets, counted from the
 * start of the data. Multi-byte numbers come through be, whose none past the end is passed up as a
 * failure.
 */
#include "engine/text/fontdb/cff.hpp"

#include <cmath>

#include "common/numbers.hpp"

namespace tindrel_text::fontdb::cff {

namespace {

constexpr std::uint32_t kStandardStrings = 391;
constexpr std::size_t kMaxOperands = 48;

std::optional<std::uint32_t> be(Bytes b, std::uint64_t at, unsigned n) {
  // Testing at first keeps the subtraction from wrapping, which at + n could do. With 10 bytes, at
  // 8 and n 4, only 2 are left: none.
  if (n == 0 || n > 4 || at > b.size() || b.size() - at < n) return std::nullopt;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

struct Index {
  std::vector<Bytes> items;
  std::uint64_t end = 0;  // the byte after the INDEX
};

std::optional<Index> read_index(Bytes b, std::uint64_t at) {
  const auto count = be(b, at, 2);
  if (!count) return std::nullopt;
  Index out;
  if (*count == 0) {
    out.end = at + 2;
    return out;
  }
  const auto off_size = be(b, at + 2, 1);
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  // Offsets count from 1, so base is the byte before the item data. With at 4, two items and
  // one-byte offsets, the three offsets fill bytes 7 to 9 and base is 9; offsets 1, 4, 6 give
  // items at 10 to 12 and 13 to 14, and end 15.
  const std::uint64_t offsets = at + 3, base = offsets + std::uint64_t(*count + 1) * *off_size - 1;
  if (base >= b.size()) return std::nullopt;
  out.items.reserve(*count);
  std::uint32_t prev = 0;
  for (std::uint32_t i = 0; i <= *count; ++i) {
    const auto o = be(b, offsets + std::uint64_t(i) * *off_size, *off_size);
    // Offsets may repeat, which makes an empty item, but not fall, or the length *o - prev would
    // wrap.
    if (!o || *o < 1 || *o < prev || base + *o > b.size()) return std::nullopt;
    if (i > 0) out.items.push_back(b.subspan(std::size_t(base + prev), *o - prev));
    prev = *o;
  }
  out.end = base + prev;
  return out;
}

std::optional<double> read_real(Bytes d, std::size_t& i) {
  static constexpr const char* kNibbles[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                             "8", "9", ".", "E", "E-", nullptr, "-", nullptr};
  std::string text;
  while (i < d.size()) {
    const std::uint8_t byte = d[i++];
    for (const int n : {byte >> 4, byte & 15}) {
      // The high nibble comes first, and 15 ends the number, dropping what is left of its byte: A5
      // FF reads as 0.5.
      if (n == 15) return text.empty() ? 0.0 : tl::num::parse_f64(text);
      if (!kNibbles[n] || text.size() > 64) return std::nullopt;
      if (n == 10 && (text.empty() || text == "-")) text += '0';  // ".5" is written without its 0
      text += kNibbles[n];
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> offset_operand(const DictEntry& e) {
  if (e.operands.empty()) return std::nullopt;
  const double v = e.operands.back();
  if (!(v >= 0 && v <= 0xFFFFFFFFu) || v != std::floor(v)) return std::nullopt;
  return std::uint64_t(v);
}

std::optional<DictEntry> top_entry(const Font& f, std::uint16_t op) {
  for (auto& e : read_dict(f.top_dict))
    if (e.op == op) return std::move(e);
  return std::nullopt;
}

}  // namespace

std::optional<Font> parse(Bytes data) {
  const auto major = be(data, 0, 1), header = be(data, 2, 1);
  if (!major || *major != 1 || !header || *header < 4) return std::nullopt;
  const auto names = read_index(data, *header);
  if (!names || names->items.empty()) return std::nullopt;
  const auto tops = read_index(data, names->end);
  if (!tops || tops->items.empty()) return std::nullopt;
  auto strings = read_index(data, tops->end);
  if (!strings) return std::nullopt;
  return Font{data, names->items.front(), tops->items.front(), std::move(strings->items)};
}

std::vector<DictEntry> read_dict(Bytes d) {
  std::vector<DictEntry> out;
  std::vector<double> operands;
  for (std::size_t i = 0; i < d.size();) {
    const std::uint8_t b0 = d[i++];
    if (b0 <= 21) {
      std::uint16_t op = b0;
      if (b0 == 12) {
        if (i >= d.size()) break;
        op = std::uint16_t(1200 + d[i++]);
      }
      out.push_back({op, std::move(operands)});
      operands.clear();
      continue;
    }
    if (operands.size() >= kMaxOperands) break;
    if (b0 >= 32 && b0 <= 246) {
      operands.push_back(int(b0) - 139);
    } else if (b0 >= 247 && b0 <= 254) {
      if (i >= d.size()) break;
      // Bytes 247 0 give 108 and 250 255 give 3 * 256 + 255 + 108 = 1131; 251 to 254 mirror this
      // below zero, 251 0 being -108.
      const int v = (b0 <= 250 ? (b0 - 247) : (b0 - 251)) * 256 + d[i++] + 108;
      operands.push_back(b0 <= 250 ? v : -v);
    } else if (b0 == 28 || b0 == 29) {
      const unsigned n = b0 == 28 ? 2 : 4;
      const auto v = be(d, i, n);
      if (!v) break;
      i += n;
      operands.push_back(n == 2 ? double(std::int16_t(*v)) : double(std::int32_t(*v)));
    } else if (b0 == 30) {
      const auto v = read_real(d, i);
      if (!v) break;
      operands.push_back(*v);
    } else {
      break;  // reserved
    }
  }
  return out;
}

std::optional<std::string> custom_string(const Font& f, double sid) {
  // The range is tested in double, before the cast to an index, and NaN fails it. SID 393 is item
  // 2.
  if (!(sid >= kStandardStrings && sid < kStandardStrings + double(f.strings.size())) || sid != std::floor(sid))
    return std::nullopt;
  const Bytes s = f.strings[std::size_t(sid) - kStandardStrings];
  return std::string(s.begin(), s.end());
}

std::optional<Ros> read_ros(const Font& f) {
  const auto e = top_entry(f, kRos);
  if (!e || e->operands.size() != 3) return std::nullopt;
  Ros r;
  // A SID that custom_string refuses leaves its part empty and does not fail the whole entry.
  r.registry = custom_string(f, e->operands[0]).value_or("");
  r.ordering = custom_string(f, e->operands[1]).value_or("");
  r.supplement = e->operands[2];
  return r;
}

std::optional<std::uint32_t> glyph_count(const Font& f) {
  const auto e = top_entry(f, kCharStrings);
  const auto at = e ? offset_operand(*e) : std::nullopt;
  if (!at) return std::nullopt;
  const auto index = read_index(f.data, *at);
  if (!index) return std::nullopt;
  return std::uint32_t(index->items.size());
}

std::optional<std::vector<std::uint16_t>> read_charset(const Font& f, std::size_t max_glyphs) {
  const auto count = glyph_count(f);
  const auto e = top_entry(f, kCharset);
  // With no usable Charset entry the offset falls to 0, which is a predefined charset and gives
  // none below.
  const std::uint64_t at = e ? offset_operand(*e).value_or(0) : 0;
  if (!count || *count == 0 || at <= 2) return std::nullopt;  // 0..2 name the predefined charsets
  const std::size_t n = std::min<std::size_t>(*count, max_glyphs);
  std::vector<std::uint16_t> out;
  out.reserve(n);
  if (n > 0) out.push_back(0);  // .notdef
  const Bytes b = f.data;
  const auto format = be(b, at, 1);
  if (!format) return std::nullopt;
  std::uint64_t p = at + 1;
  if (*format == 0) {
    while (out.size() < n) {
      const auto v = be(b, p, 2);
      if (!v) return std::nullopt;
      out.push_back(std::uint16_t(*v));
      p += 2;
    }
  } else if (*format == 1 || *format == 2) {
    const unsigned left_size = *format == 1 ? 1 : 2;
    while (out.size() < n) {
      const auto first = be(b, p, 2), left = be(b, p + 2, left_size);
      // A range is its first id and how many follow it: 10 and 3 give 10, 11, 12, 13. The sum is
      // held in 32 bits, so an id past 16 bits is caught, not wrapped.
      if (!first || !left || *first + *left > 0xFFFF) return std::nullopt;
      p += 2 + left_size;
      // Each range adds at least one id, so the outer loop ends; the last range may run past n and
      // is cut there.
      for (std::uint32_t k = 0; k <= *left && out.size() < n; ++k) out.push_back(std::uint16_t(*first + k));
    }
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace tindrel_text::fontdb::cff
