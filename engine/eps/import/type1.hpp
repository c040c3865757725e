#pragma once
// What a program may ask of an embedded Type 1 font without any of its glyph programs being run:
// the names its encrypted part gives to its charstrings.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tindrel_eps::import::type1 {

// Undoes the eexec encryption (hexadecimal or binary form) of the bytes up to `cleartomark` and
// lists the keys of the font's CharStrings dictionary in their order, at most `max_names`. The
// charstrings themselves stay encrypted and unread.
std::vector<std::string> charstring_names(std::span<const std::uint8_t> encrypted, std::size_t max_names);

}  // namespace tindrel_eps::import::type1
