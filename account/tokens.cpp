/*
 * Turns bytes into the text forms the service hands out or stores, and issues and checks its
 * signed access tokens. Random values, S256 challenges and token parts all pass through base64url,
 * which is what lets them stand in URLs and between a token's dots. TokenSigner's sign and verify
 * share one keyed mac over the encoded text, so a token verifies only under the key that signed
 * it. No function keeps state between calls; libsodium expects sodium_init() to have run first.
 */
#include "account/tokens.hpp"

#include <sodium.h>

#include <cstring>

#include "common/json.hpp"

namespace tl_account {

std::string base64url(std::string_view bytes) {
  // The computed length includes room for a closing NUL, which the resize below cuts off: 32 bytes
  // need 44 here and give 43 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Four characters decode to at most three bytes, so the text's own length is always room enough.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success, so the end must be compared too. Padding and white space are refused; empty text
  // gives an empty string, not nullopt.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &n, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url(raw);
}

std::string s256(std::string_view text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string sha256_hex(std::string_view text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two digits per byte and the NUL that the conversion to std::string stops at: 65 chars for 64
  // digits.
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Hash both first: equal-length inputs for the comparison, and the length itself stays hidden.
  unsigned char da[crypto_hash_sha256_BYTES], db[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  // Unlike memcmp, sodium_memcmp takes the same time wherever the first difference lies.
  return sodium_memcmp(da, db, sizeof da) == 0;
}

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high half of byte 6 becomes the version, 4 (0xff turns into 0x4f), and the top two bits of
  // byte 8 become the variant, binary 10 (0xff turns into 0xbf).
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string TokenSigner::mac(std::string_view input) const {
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  // The multi-part calls are used because they take the key's length; the result is 32 raw bytes
  // that may include NULs.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  crypto_auth_hmacsha256_final(&st, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string TokenSigner::sign(const std::string& user_id, const std::string& session_id, std::uint64_t iat,
                              std::uint64_t exp) const {
  using tl::json::Value;
  std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
  std::string claims = base64url(tl::json::write(Value::object({{"aud", "authenticated"},
                                                                {"exp", exp},
                                                                {"iat", iat},
                                                                {"sub", user_id},
                                                                {"role", "authenticated"},
                                                                {"session_id", session_id}})));
  // The signature covers the encoded text, not the JSON, so verify can check it before decoding
  // anything.
  std::string input = header + "." + claims;
  return input + "." + base64url(mac(input));
}

std::optional<Claims> TokenSigner::verify(std::string_view token) const {
  if (token.size() > 4096) return std::nullopt;
  auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = token.find('.', d1 + 1);
  // Exactly two dots are allowed. For "a.b.c" d1 is 1 and d2 is 3, so the signed part is "a.b" and
  // the signature "c".
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  auto sig = base64url_decode(token.substr(d2 + 1));
  // The length must be settled before the comparison below, which reads 32 bytes from both sides.
  if (!sig || sig->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  auto expected = mac(token.substr(0, d2));
  if (sodium_memcmp(sig->data(), expected.data(), expected.size()) != 0) return std::nullopt;
  auto header = base64url_decode(token.substr(0, d1));
  auto claims = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  if (!header || !claims) return std::nullopt;
  auto h = tl::json::parse(*header);
  // The mac above is HMAC-SHA256 whatever the header says; a token naming another algorithm is
  // still refused.
  if (!h || !h->is_object() || !h->find("alg") || !h->find("alg")->as_string() ||
      *h->find("alg")->as_string() != "HS256")
    return std::nullopt;
  auto c = tl::json::parse(*claims);
  if (!c || !c->is_object()) return std::nullopt;
  auto* sub = c->find("sub");
  auto* sid = c->find("session_id");
  auto* exp = c->find("exp");
  if (!sub || !sub->as_string() || !sid || !sid->as_string() || !exp || !exp->as_u64()) return std::nullopt;
  return Claims{*sub->as_string(), *sid->as_string(), *exp->as_u64()};
}

}  // namespace tl_account
