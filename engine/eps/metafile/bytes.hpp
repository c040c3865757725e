#pragma once
// Little-endian reads that never pass the end of their span (0 beyond it), and the two string
// decodings of metafile text.
#include <cstdint>
#include <span>
#include <string>

namespace tindrel_eps::metafile {

using Bytes = std::span<const std::uint8_t>;

inline std::uint32_t u32_at(Bytes b, std::uint64_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}
inline std::int32_t i32_at(Bytes b, std::uint64_t at) { return static_cast<std::int32_t>(u32_at(b, at)); }
inline std::uint16_t u16_at(Bytes b, std::uint64_t at) {
  if (at > b.size() || b.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::int16_t i16_at(Bytes b, std::uint64_t at) { return static_cast<std::int16_t>(u16_at(b, at)); }

// One character per byte (ISO 8859-1).
std::string latin1(Bytes b);
// Bytes of a font's character set (a GDI charset number) as UTF-8: the Windows code pages of the
// Western (0, 1), Central European (238), Cyrillic (204), Greek (161) and Turkish (162) sets;
// any other set's bytes as Latin-1.
std::string charset_text(Bytes b, std::uint8_t charset);
// UTF-16 little-endian code units; unpaired surrogates become U+FFFD.
std::string utf16le(Bytes b, std::size_t units);
// Text of the Symbol font, whose codes are its own (bytes 0x20 to 0xFF, written in UTF-16 as
// U+F020 to U+F0FF), as the Unicode characters they show: 0xB7 is the bullet.
bool is_symbol_face(std::string_view face);
std::string symbol_bytes(Bytes b);
std::string symbol_utf16le(Bytes b, std::size_t units);

}  // namespace tindrel_eps::metafile
