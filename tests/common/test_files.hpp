#pragma once
// Files for the tests: whole files in and out, and the binary grey (P5) and colour (P6) pictures that
// pdftoppm and Ghostscript write, which the tests hold the engine's renders against.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/numbers.hpp"

namespace test_files {

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The pixels of a file of the given magic with maxval 255, `channels` bytes each, past the comment
// lines Ghostscript writes into the header; none when it is another kind or cut short.
inline std::optional<std::vector<std::uint8_t>> pixels(const std::vector<std::uint8_t>& b, std::string_view magic,
                                                       std::size_t channels, std::uint32_t& w, std::uint32_t& h) {
  std::size_t p = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (p < b.size() && std::isspace(b[p])) ++p;
      if (p >= b.size() || b[p] != '#') break;
      while (p < b.size() && b[p] != '\n') ++p;
    }
    std::string t;
    while (p < b.size() && !std::isspace(b[p])) t += char(b[p++]);
    return t;
  };
  if (token() != magic) return std::nullopt;
  const auto tw = tl::num::parse_u64(token()), th = tl::num::parse_u64(token()), m = tl::num::parse_u64(token());
  if (!tw || !th || !m || *m != 255 || *tw > 1u << 16 || *th > 1u << 16) return std::nullopt;
  ++p;  // the one white space before the pixels
  const std::size_t n = std::size_t(*tw) * *th * channels;
  if (b.size() < p + n) return std::nullopt;
  w = std::uint32_t(*tw), h = std::uint32_t(*th);
  return std::vector<std::uint8_t>(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + n));
}

struct Rgb {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

inline std::optional<Rgb> read_p6(const std::string& path) {
  Rgb out;
  auto px = pixels(read_bytes(path), "P6", 3, out.w, out.h);
  if (!px) return std::nullopt;
  out.rgb = std::move(*px);
  return out;
}

// The mean difference per colour channel of an RGBA render and an RGB picture, over the part both cover.
inline double mean_rgb_difference(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  const Rgb& ref) {
  const std::uint32_t w = std::min(ref.w, width), h = std::min(ref.h, height);
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double a = rgba[(std::size_t(y) * width + x) * 4 + c];
        const double b = ref.rgb[(std::size_t(y) * ref.w + x) * 3 + c];
        sum += std::fabs(a - b);
      }
  return w && h ? sum / (double(w) * h * 3) : 255;
}

// Signed sizes: the comparisons shift one picture against the other.
struct Grey {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
  // White outside the picture.
  int at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[std::size_t(y) * w + x] : 255; }
};

// Empty when the file is missing or not a grey picture.
inline Grey read_p5(const std::string& path) {
  std::uint32_t w = 0, h = 0;
  auto px = pixels(read_bytes(path), "P5", 1, w, h);
  if (!px) return {};
  return Grey{int(w), int(h), std::move(*px)};
}

}  // namespace test_files
