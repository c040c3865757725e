#pragma once
// Writers of Illustrator test data: ASCII85 text, zlib and Zstandard bodies, text documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "common/numbers.hpp"

namespace ai_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ASCII85 with "z" for zero groups, cut into lines of `width` characters, ending in "~>".
inline std::string ascii85(std::string_view data, std::size_t width = 0) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    if (n == 4 && v == 0) {
      out += 'z';
      continue;
    }
    char g[5];
    for (int k = 4; k >= 0; --k) {
      g[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(g, n + 1);
  }
  if (width) {
    std::string lines;
    for (std::size_t i = 0; i < out.size(); i += width) lines += out.substr(i, width) + "\n";
    out = lines;
  }
  return out + "~>";
}

inline Bytes zlib(std::string_view data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes out(n);
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  out.resize(n);
  return out;
}

inline Bytes zstd(std::string_view data) {
  Bytes out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A text document with one story per entry of `stories` (each the inner text of its record) and
// the frame records `frames`; fonts and defaults are fixed.
inline std::string text_document(const std::vector<std::string>& stories, const std::vector<std::string>& frames,
                                 std::string_view default_char = "<< /1 12 >>",
                                 std::string_view fonts = "[<< /0 << /0 << /0 (MyriadPro-Regular) >> >> >>]") {
  std::string s = "/0 << /1 << /0 " + std::string(fonts) + " >> /8 << /0 [";
  for (const auto& f : frames) s += f + " ";
  s += "] >> >> /1 << /1 [";
  for (const auto& st : stories) s += st + " ";
  s += "] /2 " + std::string(default_char) + " >>";
  return s;
}

// A body holding the text document as Illustrator writes it: comment lines of ASCII85.
inline std::string text_block(std::string_view doc) {
  std::string a85 = ascii85(doc, 60);
  std::string out = "%AI11_BeginTextDocument\n%_/ASCII85Decode ,\n";
  std::size_t p = 0;
  while (p < a85.size()) {
    std::size_t e = a85.find('\n', p);
    if (e == std::string::npos) e = a85.size();
    out += "%" + a85.substr(p, e - p) + "\n";
    p = e + 1;
  }
  return out + "%AI11_EndTextDocument\n";
}

// A point-text story record with its text, one frame reference and a layout cache of lines.
inline std::string point_story(std::string_view text, int frame, std::string_view runs = "",
                               std::string_view lines = "") {
  return "<< /0 << /0 (" + std::string(text) + ") /6 << /0 [" + std::string(runs) + "] >> >> /1 << /0 [<< /0 " +
         tl::num::integer(std::int64_t{frame}) + " >>] /2 << /99 /F /0 << /0 [0 0] >> /1 [" + std::string(lines) + "] >> >> >>";
}

inline std::string point_frame(std::string_view matrix) {
  return "<< /0 << /1 << /0 [] >> /2 << /0 0 /2 [" + std::string(matrix) + "] >> >> >>";
}

inline std::string line_at(double x, double y) {
  return "<< /99 /L /0 << /0 [" + tl::num::plain(x) + " " + tl::num::plain(y) + "] >> /6 [<< /99 /S /0 << /0 [0] >> >>] >>";
}

}  // namespace ai_test
