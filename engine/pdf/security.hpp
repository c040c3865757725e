#pragma once
// The standard security handler's writing side and its primitives: MD5, RC4, the owner key, AES,
// the revision 6 password hash, the hexadecimal string form and the pass's random generator.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/pdf/error.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

struct EncryptionSettings {
  std::string open_password;
  std::string permissions_password;
  bool allow_copy = false;
  bool allow_screen_readers = false;
  bool plaintext_metadata = false;
  std::uint8_t printing = 0;  // 0 none, 1 low resolution, 2 high resolution
  std::uint8_t changes = 0;   // 0 none .. 4 all but extracting pages
};

using EncryptionLevel = std::uint8_t;  // 0 "PDF 1.3" .. 5 "PDF 2.0"
enum class CipherKind : std::uint8_t { Rc4Bits40 = 0, Rc4Bits128 = 1, Aes128 = 2, Aes256 = 3 };

struct EncryptionSetup {
  Bytes file_key;
  std::string dictionary;
  bool encrypt_metadata = true;
  CipherKind cipher = CipherKind::Rc4Bits40;
};

// The padding string of the standard handler.
extern const std::array<std::uint8_t, 32> kPasswordPad;

class PdfRandom {
 public:
  static PdfRandom seeded(ByteView a, ByteView b, ByteView c);
  // A generator from a given seed (tests and reproducible runs).
  static PdfRandom from_seed(const std::array<std::uint8_t, 32>& seed) { return PdfRandom(seed); }
  std::array<std::uint8_t, 16> next_bytes16();
  std::array<std::uint8_t, 32> next_bytes32();
  std::uint32_t next_u32();
  std::uint64_t next_u64();

 private:
  explicit PdfRandom(const std::array<std::uint8_t, 32>& seed) : seed_(seed) {}
  std::array<std::uint8_t, 32> draw();
  std::array<std::uint8_t, 32> seed_{};
  std::uint64_t counter_ = 0;
};

class AesCipher {
 public:
  const Bytes& key() const { return key_; }

 private:
  friend std::expected<AesCipher, EngineError> aes_cipher(ByteView key);
  Bytes key_;
};

std::array<std::uint8_t, 16> md5_of(std::initializer_list<ByteView> parts);
// RC4: the key schedule's permutation and indexes, which the output generation continues; with an
// empty key the data is copied unchanged.
struct Rc4State {
  std::array<std::uint8_t, 256> s{};
  std::uint8_t i = 0, j = 0;
  bool copy = false;
};
Rc4State rc4_key_schedule(ByteView key);
// One output byte per input byte, the state advancing a step each.
Bytes rc4_apply(Rc4State& state, ByteView input);
// A fresh key schedule over `key`, applied to `data`.
Bytes rc4(ByteView key, ByteView data);
Bytes owner_key(ByteView password, int revision, std::size_t n);
std::array<std::uint8_t, 32> r6_hash(ByteView password, ByteView salt, ByteView extra);
std::expected<AesCipher, EngineError> aes_cipher(ByteView key);
Bytes aes_cbc_encrypt(const AesCipher& cipher, const std::array<std::uint8_t, 16>& iv, ByteView data, bool pad);
// Decrypts whole blocks; with `unpad` the padding is checked and removed (none on a bad pad).
std::optional<Bytes> aes_cbc_decrypt(const AesCipher& cipher, const std::array<std::uint8_t, 16>& iv, ByteView data,
                                     bool unpad);
std::array<std::uint8_t, 16> aes_encrypt_block(const AesCipher& cipher, ByteView block);
std::string hex_string(ByteView bytes);
std::expected<EncryptionSetup, EngineError> setup_encryption(const EncryptionSettings& settings, EncryptionLevel level,
                                                             ByteView first_id, PdfRandom& random);
// A fresh 16-byte vector (one draw, taken even when the key is bad), then the padded CBC ciphertext.
std::expected<Bytes, EngineError> aes_encrypt_random_iv(ByteView key, ByteView plain, PdfRandom& random);
// One string or stream of object (number, generation) under the file's key; AES kinds take one draw.
std::expected<Bytes, EngineError> encrypt_object_data(const EncryptionSetup& setup, std::uint32_t number,
                                                      std::uint16_t generation, ByteView plain, PdfRandom& random);

}  // namespace tindrel_pdf
