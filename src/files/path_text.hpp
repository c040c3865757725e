#pragma once
// File-system paths as the front end sees them. A Linux name is bytes; the front end takes text. A
// path that is valid UTF-8 and holds no character of U+F780..U+F7FF is its own text. Any other path
// (for example a CP949 name from a Windows archive) has each byte 0x80..0xFF of its ill-formed
// sequences and of such characters written as the character U+F700 + byte, so the text leads back
// to exactly the same bytes. Names are shown readably: UTF-8, else CP949, else with U+FFFD.
#include <string>
#include <string_view>

namespace app_lib::files {

std::string path_to_text(std::string_view raw);
// The bytes a text names (its own bytes when it holds no escape character).
std::string path_from_text(std::string_view text);
// The last component for showing: UTF-8 as it is, else CP949 when the whole name reads as it, else
// repaired with U+FFFD.
std::string display_name(std::string_view raw_name);

}  // namespace app_lib::files
