#pragma once
// The nine font files compiled into the program (engine/text/fonts), in the order their faces enter
// the font database.
#include <cstdint>
#include <span>
#include <string_view>

namespace tindrel_text::fontdb {

struct BuiltinFontFile {
  std::string_view name;  // file name in engine/text/fonts
  std::span<const std::uint8_t> bytes;
};

std::span<const BuiltinFontFile> builtin_font_files();

}  // namespace tindrel_text::fontdb
