#include "src/updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace app_lib::updates {

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<std::string> text_from_base64(std::string_view text) {
  auto b = from_base64(text);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

// Lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::unexpected<std::string> fail(const char* why) { return std::unexpected(std::string(why)); }

}  // namespace

std::expected<VerifiedSignature, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                              std::string_view pubkey_base64,
                                                              std::string_view signature_base64) {
  if (sodium_init() < 0) return fail("the signature library did not start");
  auto key_text = text_from_base64(pubkey_base64);
  auto sig_text = text_from_base64(signature_base64);
  if (!key_text || !sig_text) return fail("the key or the signature is not base64");
  auto key_lines = lines(*key_text);
  auto sig_lines = lines(*sig_text);
  if (key_lines.size() < 2 || sig_lines.size() < 4) return fail("the key or the signature is incomplete");
  auto key = from_base64(key_lines[1]);
  auto sig = from_base64(sig_lines[1]);
  auto global = from_base64(sig_lines[3]);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail("the public key is not a minisign key");
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail("the signature is not a minisign signature");
  if (!sig_lines[2].starts_with(kTrusted)) return fail("the signature has no trusted comment");
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2)) return fail("signed with another key");
  const unsigned char* pk = key->data() + 10;
  const unsigned char* s = sig->data() + 10;
  int ok = -1;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    ok = crypto_sign_verify_detached(s, data.data(), data.size(), pk);
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(s, hash.data(), hash.size(), pk);
  } else {
    return fail("unknown signature algorithm");
  }
  if (ok != 0) return fail("the signature does not match");
  auto comment = sig_lines[2].substr(kTrusted.size());
  std::vector<unsigned char> signed_comment(s, s + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0)
    return fail("the trusted comment does not match");
  return VerifiedSignature{std::string(comment)};
}

std::optional<std::string> signed_version(std::string_view comment) {
  while (true) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace app_lib::updates
