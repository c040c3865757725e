#pragma once
// The one base64 (libsodium's): the standard alphabet with padding, and the URL-safe one without.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::base64 {

enum class Alphabet { Standard, UrlNoPadding };

std::string encode(std::span<const std::uint8_t> bytes, Alphabet a = Alphabet::Standard);

struct DecodeOptions {
  Alphabet alphabet = Alphabet::Standard;
  // Standard: up to two trailing '=' may be left off.
  bool padding_optional = false;
  // Characters skipped anywhere in the text (e.g. "\r\n").
  const char* ignore = nullptr;
};

// Nothing when the text is not base64 of that kind to its last character (unused bits must be zero).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const DecodeOptions& o = {});

}  // namespace tl::base64
