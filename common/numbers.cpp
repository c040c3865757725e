/*
 * Formats and parses numbers with std::to_chars and std::from_chars, which ignore the locale. The
 * shortest functions take digits and exponent from scientific output and lay them out in pretty,
 * while plain, fixed and integer keep the layout to_chars gives finite values. The parsers share
 * parse_whole, which accepts a text only if the conversion uses it up to its last character.
 */
#include "common/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tl::num {
namespace {

// Lays out shortest digits (from scientific to_chars) the way ryu's pretty printer does.
template <class F>
std::string pretty(F v, int max_fixed_exp) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars reads a minus but not a plus, so a plus is stepped over: "1.5e+03" gives digits
  // "15" and exp10 3.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  // 1500 has k 2 and kk 4: two zeros are added, giving "1500.0".
  if (k <= kk && kk <= max_fixed_exp) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_fixed_exp) {
    // 12.5 has digits "125" and kk 2, so the point goes after "12".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.0015 has digits "15" and kk -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class T>
std::optional<T> parse_whole(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') return std::nullopt;
  T v{};
  auto r = std::from_chars(b, e, v);
  // Fails on an out-of-range value too, not only on leftovers such as the "x" in "12x".
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

}  // namespace

// The limit counts integral digits: 1e15 is still written in full, 1e16 as "1e16".
std::string shortest(double v) { return pretty(v, 16); }
std::string shortest(float v) { return pretty(v, 13); }

std::string plain(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return shortest(v);
  if (decimals < 0) decimals = 0;
  // Sign, up to 309 integral digits, the point and the decimals always fit.
  std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc{}) return shortest(v);  // cannot happen with the size above
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  return out;
}

std::string integer(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string integer(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// As from_chars does, the floating-point parsers also accept "inf" and "nan".
std::optional<double> parse_f64(std::string_view s) { return parse_whole<double>(s); }
std::optional<float> parse_f32(std::string_view s) { return parse_whole<float>(s); }
std::optional<std::int64_t> parse_i64(std::string_view s) { return parse_whole<std::int64_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '-') return std::nullopt;
  return parse_whole<std::uint64_t>(s);
}

}  // namespace tl::num
