#pragma once
// Secrets and signatures of the service: random values, PKCE challenges, constant-time comparison,
// account ids, and the signed access tokens (HS256 JSON Web Tokens carrying `sub`, `session_id` and
// `exp`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl_account {

// URL-safe Base64 without padding of `bytes` random bytes.
std::string random_token(std::size_t bytes = 32);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
// URL-safe Base64 without padding of SHA-256(text): the PKCE S256 challenge of a verifier.
std::string s256(std::string_view text);
// Lower-case hex of SHA-256(text): how codes are kept (never the code itself).
std::string sha256_hex(std::string_view text);
bool equal_constant_time(std::string_view a, std::string_view b);
// A random version-4 UUID in lower-case text form.
std::string new_uuid();

struct Claims {
  std::string sub;
  std::string session_id;
  std::uint64_t exp = 0;
};

class TokenSigner {
 public:
  explicit TokenSigner(std::string key) : key_(std::move(key)) {}
  std::string sign(const std::string& user_id, const std::string& session_id, std::uint64_t iat,
                   std::uint64_t exp) const;
  // The claims of a token whose signature holds; the caller judges `exp` and the session.
  std::optional<Claims> verify(std::string_view token) const;

 private:
  std::string mac(std::string_view signing_input) const;
  std::string key_;  // 32 raw bytes
};

}  // namespace tl_account
