#pragma once
// Text of numbers, independent of the locale. Every module formats and parses numbers through here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl::num {

// Shortest text that reads back to the same double, laid out as JSON writers of this program do:
// integral values keep ".0" ("1.0"), exponents without "+" ("1e21", "1.5e-7"). Non-finite: "NaN",
// "inf", "-inf" (callers that write JSON map them to null first).
std::string shortest(double v);
// The same for a 32-bit float: the shortest text that reads back to the same float.
std::string shortest(float v);

// Plain shortest round-trip text as std::to_chars gives it ("1", "0.1", "1e+21").
std::string plain(double v);

// Fixed notation with exactly `decimals` digits after the point, rounded half to even on the binary
// value (as std::to_chars does). "-0.00" is written for tiny negatives, like printf.
std::string fixed(double v, int decimals);

std::string integer(std::int64_t v);
std::string integer(std::uint64_t v);

// Whole-text parses: leading/trailing spaces or any extra character fail.
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace tl::num
