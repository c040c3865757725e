/*
 * Reads environment switches once per process and turns them into flags, text or numbers. Every
 * reader goes through env_cached, which holds one lock while it searches or fills the shared list.
 * The numeric readers add three steps in order: env_str refuses malformed UTF-8,
 * trim_unicode_space strips the ends, and a strict parser takes the rest.
 */
#include "tracer/scrivet-core/env.hpp"

#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "common/env.hpp"
#include "common/numbers.hpp"

namespace scrivet_core {
namespace {

struct Entry {
  std::string_view name;  // the caller's static text, never copied
  // Absence is stored too, so an unset name is not looked up again.
  std::optional<std::string> value;
};

struct Cache {
  std::mutex mutex;
  std::deque<Entry> entries;  // append-only; deque keeps references stable
};

// Never destroyed: a trace still running on a detached worker may read a switch during exit.
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

// Decodes one UTF-8 code point at s[i]; returns its length, 0 when malformed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. E2 82 AC gives 0x20AC
  // and passes; E0 80 AF gives 0x2F, below the three-byte minimum 0x800, and fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// A stored value is not changed after it is added, so callers may read through the reference once
// the lock is released.
const std::optional<std::string>& env_cached(std::string_view name) {
  auto& c = cache();
  std::lock_guard l(c.mutex);
  for (const auto& e : c.entries)
    if (e.name.size() == name.size() && e.name == name) return e.value;
  // Read under the lock so a name is never added twice.
  c.entries.push_back(Entry{name, tl::env::get(name)});
  return c.entries.back().value;
}

bool env_flag(std::string_view name) {
  const auto& v = env_cached(name);
  // The value is neither trimmed nor parsed: "false", "00" and " 0" all count as on.
  return v && !v->empty() && *v != "0";
}

bool env_flag_or(std::string_view name, bool fallback) {
  const auto& v = env_cached(name);
  if (!v || v->empty()) return fallback;
  return *v != "0";
}

std::optional<std::string> env_string(std::string_view name) {
  const auto& v = env_cached(name);
  if (!v || v->empty()) return std::nullopt;
  return *v;
}

std::optional<std::string_view> env_str(std::string_view name) {
  const auto& v = env_cached(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  // The view points into the cached string, so it outlives this call.
  return std::string_view(*v);
}

std::optional<std::uint64_t> env_u64(std::string_view name) {
  auto v = env_str(name);
  if (!v) return std::nullopt;
  return parse_plain_u64(trim_unicode_space(*v));
}

std::optional<double> env_f64(std::string_view name) {
  auto v = env_str(name);
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode_space(*v);
  // from_chars takes no leading "+"; the decimal grammar does (but not "+-1" or "++1").
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  auto d = tl::num::parse_f64(t);
  // An infinity or NaN counts as no value, so callers fall back to their defaults.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  char32_t cp;
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  // Walk forward remembering where the last non-space code point ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) n = 1, cp = 0;  // not reached for valid input
    i += n;
    // White space inside the text is kept: for "a b " the end moves to 1, then to 3, and stays
    // there, giving "a b".
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::size_t white_space_length(std::string_view s, std::size_t i) {
  char32_t cp;
  // An index at or past the end gives 0 without reading the text.
  const std::size_t n = i < s.size() ? decode(s, i, cp) : 0;
  return n != 0 && is_white_space(cp) ? n : 0;
}

std::optional<std::uint64_t> parse_plain_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well.
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tests v * 10 + d against the maximum without computing it. After 1844674407370955161 a final
    // 5 still fits, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace scrivet_core
