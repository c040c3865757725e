/*
 * Turns metafile text bytes into UTF-8: latin1 maps a byte to the code point of equal value, and
 * utf16le combines surrogate pairs, reading units beyond the span as zero.
 */
#include "engine/eps/metafile/bytes.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_eps::metafile {

std::string latin1(Bytes b) {
  std::string out;
  for (std::uint8_t c : b) tindrel_text::utf8::append(out, c);
  return out;
}

std::string utf16le(Bytes b, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = u16_at(b, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t v = u16_at(b, 2 * (i + 1));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        tindrel_text::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    tindrel_text::utf8::append(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
  }
  return out;
}

}  // namespace tindrel_eps::metafile
