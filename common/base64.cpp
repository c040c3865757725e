/*
 * Turns bytes into base64 text and back through libsodium, which is loaded by the first call. Both
 * directions translate the alphabet into a libsodium variant and go through one function table,
 * filled once per process. Failure to load it panics, so an empty result from decode speaks only
 * of the text.
 */
#include "common/base64.hpp"

#include <sodium.h>

#include <string>

#include "common/opened_on_use.hpp"
#include "common/panic.hpp"

namespace tl::base64 {
namespace {

// libsodium is opened on the first use: binding it at start-up cost every process, and most never
// need base64. Missing, it ends the process as a missing linked library would have.
struct SodiumApi {
  TL_ON_USE_FIELD(sodium_bin2base64)
  TL_ON_USE_FIELD(sodium_base642bin)
  std::string error;
};

const SodiumApi& sodium_api() {
  static const SodiumApi api = [] {
    SodiumApi a;
    void* h = tl::on_use::open(TL_LIBSODIUM_SONAME, a.error);
    TL_ON_USE_LOAD(a, h, TL_LIBSODIUM_SONAME, sodium_bin2base64)
    TL_ON_USE_LOAD(a, h, TL_LIBSODIUM_SONAME, sodium_base642bin)
    if (!a.error.empty()) tl::panic(a.error);
    return a;
  }();
  return api;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes, Alphabet a) {
  const int variant = a == Alphabet::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length counts the NUL: 3 bytes need 5 characters, of which 4 remain.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_api().sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const DecodeOptions& o) {
  int variant = o.alphabet == Alphabet::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  if (o.alphabet == Alphabet::Standard && o.padding_optional) {
    // At most two '=' are taken off, so "QQ==" and "QQ" decode alike.
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
    text = text.substr(0, end);
    variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  }
  // Rounded up for an incomplete last group: 6 characters get room for 6 bytes and need 4.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping at a foreign character, so
  // the end is compared too.
  if (sodium_api().sodium_base642bin(out.data(), out.size(), text.data(), text.size(), o.ignore, &n, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace tl::base64
