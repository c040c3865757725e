#pragma once
// Minisign signatures (Ed25519; "ED" signs the BLAKE2b-512 hash of the file), as the release site
// signs its packages: the public key and the signature arrive as base64 of their file texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <optional>
#include <string_view>

namespace app_lib::updates {

struct VerifiedSignature {
  std::string trusted_comment;  // after "trusted comment: "
};

// Checks `data` against the signature and the trusted comment against the global signature.
std::expected<VerifiedSignature, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                              std::string_view pubkey_base64,
                                                              std::string_view signature_base64);

// The first tab-separated field of the comment that begins with "version:", without that prefix.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace app_lib::updates
