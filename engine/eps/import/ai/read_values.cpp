// Operands and records of the object stream, and the text helpers of the reader.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/utf8.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_util.hpp"

namespace tindrel_eps::import::ai::read {

namespace {

// Code points for bytes 0x80 to 0x9F, indexed by the byte minus 0x80. The five positions that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control code of the same
// value, so no byte is lost.
constexpr char32_t kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

using tl::utf8::append;
using tl::utf8::at;

}  // namespace

bool valid_utf8(std::string_view s) { return tl::utf8::valid(s); }

std::string bytes_to_text(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Outside 0x80 to 0x9F a byte equals its code point: 0xE9 becomes U+00E9, while 0x93 takes
    // table entry 19, U+201C.
    append(out, b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : char32_t(b));
  }
  return out;
}

std::string name_from_bytes(std::string_view bytes) { return bytes_to_text(bytes); }

// The result is a byte length, so callers can step over the character with it. Past the end it is
// 0, which is what stops the loop in trim_unicode.
std::size_t unicode_space_len(std::string_view s, std::size_t k) {
  if (k >= s.size()) return 0;
  const auto [c, len] = at(s, k);
  const bool space = (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                     c == 0x3000;
  return space ? len : 0;
}

std::vector<std::string_view> unicode_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < s.size()) {
    if (std::size_t l = unicode_space_len(s, k)) {
      k += l;
      continue;
    }
    // A word starts only at a non-space, so runs of spaces never give empty pieces. The views
    // point into `s` and live no longer than its text.
    const std::size_t start = k;
    while (k < s.size() && !unicode_space_len(s, k)) k += at(s, k).second;
    out.push_back(s.substr(start, k - start));
  }
  return out;
}

std::string_view trim_end_unicode(std::string_view s) {
  // Walk forward keeping the end of the last non-space character.
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    if (std::size_t l = unicode_space_len(s, i)) {
      i += l;
    } else {
      i += at(s, i).second;
      end = i;
    }
  }
  // Text that is all white space leaves `end` at 0 and gives an empty view.
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t k = 0;
  while (std::size_t l = unicode_space_len(s, k)) k += l;
  s.remove_prefix(k);
  return trim_end_unicode(s);
}

// The words are compared without sign and case, so "-Infinity" gives minus infinity; a sign before
// "nan" is ignored. Anything else goes to read_decimal as the original `w`, sign included.
std::optional<double> read_header_number(std::string_view w) {
  std::string_view body = w;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) neg = body[0] == '-', body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "inf" || lower == "infinity") return neg ? -INFINITY : INFINITY;
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  auto v = read_decimal(w);
  return v;
}

std::optional<std::string> value_text(const BodyValue& v) {
  if (auto* s = v.string()) return bytes_to_text(s->bytes);
  if (auto* n = v.name()) return n->text;
  return std::nullopt;
}

// Operands that are not numbers are skipped, so an index in the result need not match the
// operand's position.
std::vector<double> numbers_of(std::span<const BodyValue> values) {
  std::vector<double> out;
  for (const auto& v : values)
    if (auto* d = v.number()) out.push_back(*d);
  return out;
}

std::optional<std::string> last_text_operand(std::span<const BodyValue> values) {
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    if (auto t = value_text(*it)) return t;
  return std::nullopt;
}

// With duplicate keys the first entry wins. The pointer aims into the caller's entries and is void
// once they move.
const ObjectEntry* find_entry(std::span<const ObjectEntry> entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key && *e.key == key) return &e;
  return nullptr;
}

// Takes all operands from `base` up as one entry. Outside an Array a final string or name becomes
// the key: 1, 2, /Name gives the values 1 and 2 under "Name".
void ObjectRecord::add_entry(std::vector<BodyValue>& stack, std::size_t base) {
  base = std::min(base, stack.size());
  ObjectEntry e;
  e.values.assign(std::make_move_iterator(stack.begin() + std::ptrdiff_t(base)), std::make_move_iterator(stack.end()));
  stack.resize(base);
  if (class_name != "Array" && !e.values.empty() && (e.values.back().string() || e.values.back().name())) {
    e.key = value_text(e.values.back());
    e.values.pop_back();
  }
  entries.push_back(std::move(e));
}

// Files the operands left over when the object ends. Only a name on top makes them an entry;
// unlike in add_entry, a string on top does not, and the operands become plain items.
void ObjectRecord::close(std::vector<BodyValue>& stack, std::size_t base) {
  if (stack.size() <= base) return;
  if (class_name != "Array" && stack.back().name()) {
    add_entry(stack, base);
    return;
  }
  items.insert(items.end(), std::make_move_iterator(stack.begin() + std::ptrdiff_t(base)),
               std::make_move_iterator(stack.end()));
  stack.resize(base);
}

}  // namespace tindrel_eps::import::ai::read
