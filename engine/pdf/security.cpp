/*
 * Turns passwords and an encryption level into a PDF file key and encryption dictionary, then
 * encrypts strings and streams under that key. setup_encryption produces the EncryptionSetup that
 * encrypt_object_data takes for each object. Digests and AES run through a table of libcrypto
 * functions bound on first use, while RC4 is computed here. Salts, vectors and the AES-256 file
 * key come from a PdfRandom passed by reference, whose counter moves with each draw, so under a
 * fixed seed the order of calls decides the output bytes.
 */
#include "engine/pdf/security.hpp"

#include "engine/pdf/object_lists.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/numbers.hpp"
#include "common/opened_on_use.hpp"
#include "common/panic.hpp"

namespace tindrel_pdf {

const std::array<std::uint8_t, 32> kPasswordPad = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// libcrypto is opened on first use: only encrypted files and exports need it, and binding its
// symbols at start-up cost every process that merely imports about 4 M instructions.
#define TL_CRYPTO_FUNCTIONS(X)                                                                          \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) \
  X(EVP_md5) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)   \
  X(EVP_CIPHER_CTX_set_padding) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex)     \
  X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(EVP_aes_128_cbc)                \
  X(EVP_aes_256_cbc) X(EVP_aes_128_ecb) X(EVP_aes_256_ecb) X(RAND_bytes)

// The fields come from the same list that drives the loading in crypto(), so a function added to
// the list gets both its field and its binding. Calling a function outside the list through
// crypto() does not compile.
struct Crypto {
  TL_CRYPTO_FUNCTIONS(TL_ON_USE_FIELD)
  std::string error;
};

// The library the headers belong to, loaded once for the process; without it nothing here can work
// (before, the program would not have started).
const Crypto& crypto() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls just return the table.
  static const Crypto table = [] {
    Crypto t;
    void* h = tl::on_use::open(TL_LIBCRYPTO_SONAME, t.error);
#define TL_CRYPTO_LOAD(f) TL_ON_USE_LOAD(t, h, TL_LIBCRYPTO_SONAME, f)
    TL_CRYPTO_FUNCTIONS(TL_CRYPTO_LOAD)
#undef TL_CRYPTO_LOAD
    if (!t.error.empty()) tl::panic("PDF security: " + t.error);
    return t;
  }();
  return table;
}

using Digest = std::array<std::uint8_t, 64>;

// One digest of the concatenated parts; returns its length.
unsigned evp_digest(const EVP_MD* md, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  // The parts are hashed back to back with no separator, so {"ab", "c"} and {"a", "bc"} give the
  // same digest. `out` must have room for the digest of `md`, up to 64 bytes for SHA-512.
  EVP_MD_CTX* c = crypto().EVP_MD_CTX_new();
  unsigned len = 0;
  crypto().EVP_DigestInit_ex(c, md, nullptr);
  for (const auto& p : parts) crypto().EVP_DigestUpdate(c, p.data(), p.size());
  crypto().EVP_DigestFinal_ex(c, out, &len);
  crypto().EVP_MD_CTX_free(c);
  return len;
}

std::array<std::uint8_t, 32> sha256_of(std::initializer_list<ByteView> parts) {
  std::array<std::uint8_t, 32> d{};
  evp_digest(crypto().EVP_sha256(), parts, d.data());
  return d;
}

// The result is 32 bytes for every password: a 5-byte one is followed by the first 27 pad bytes,
// an empty one gives the whole pad, and bytes past the 32nd are ignored.
std::array<std::uint8_t, 32> padded(ByteView password) {
  std::array<std::uint8_t, 32> p{};
  const std::size_t n = std::min<std::size_t>(password.size(), 32);
  std::copy_n(password.begin(), n, p.begin());
  std::copy_n(kPasswordPad.begin(), 32 - n, p.begin() + n);
  return p;
}

// Lowest byte first: v = 0x0102 with n = 4 writes 02 01 00 00. n must not exceed 8, since a shift
// by 64 or more is undefined.
void le_bytes(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = std::uint8_t(v >> (8 * i));
}

// Padding is off, so `data` must be whole 16-byte blocks. r6_hash meets this by passing 64 copies
// of one sequence. Key and vector go in as bare pointers and must each hold 16 bytes.
Bytes aes128_cbc_raw(ByteView key, ByteView iv, ByteView data) {
  Bytes out(data.size() + 16);
  EVP_CIPHER_CTX* c = crypto().EVP_CIPHER_CTX_new();
  crypto().EVP_EncryptInit_ex(c, crypto().EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  crypto().EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0, m = 0;
  crypto().EVP_EncryptUpdate(c, out.data(), &n, data.data(), int(data.size()));
  crypto().EVP_EncryptFinal_ex(c, out.data() + n, &m);
  crypto().EVP_CIPHER_CTX_free(c);
  out.resize(std::size_t(n + m));
  return out;
}

// aes_cipher admits keys of 16 or 32 bytes, so a size other than 16 is taken as AES-256.
const EVP_CIPHER* cbc_for(const AesCipher& c) { return c.key().size() == 16 ? crypto().EVP_aes_128_cbc() : crypto().EVP_aes_256_cbc(); }

}  // namespace

std::array<std::uint8_t, 16> md5_of(std::initializer_list<ByteView> parts) {
  std::array<std::uint8_t, 16> d{};
  evp_digest(crypto().EVP_md5(), parts, d.data());
  return d;
}

Rc4State rc4_key_schedule(ByteView key) {
  Rc4State st;
  // The flag must be set before the mixing loop: the loop tests it, which keeps `i % key.size()`
  // from dividing by zero for an empty key.
  st.copy = key.empty();
  for (int i = 0; i < 256; ++i) st.s[i] = std::uint8_t(i);
  for (int i = 0, j = 0; i < 256 && !st.copy; ++i) {
    // The key repeats over all 256 steps. With key {1, 2, 3}, step 0 gives j = 0 + 0 + 1 = 1 and
    // swaps s[0] with s[1]; step 1 then gives j = 1 + 0 + 2 = 3.
    j = (j + st.s[i] + key[i % key.size()]) & 0xFF;
    std::swap(st.s[i], st.s[j]);
  }
  return st;
}

// The indexes live in the state, so feeding data in two calls gives the same bytes as one call
// over the whole. Encrypting and decrypting are the same XOR, but each must start from a fresh key
// schedule.
Bytes rc4_apply(Rc4State& st, ByteView input) {
  Bytes out(input.begin(), input.end());
  if (st.copy) return out;
  for (auto& b : out) {
    // i and j are 8 bits wide, and the casts wrap the sums at 256, so the table index stays in
    // range.
    st.i = std::uint8_t(st.i + 1);
    st.j = std::uint8_t(st.j + st.s[st.i]);
    std::swap(st.s[st.i], st.s[st.j]);
    b ^= st.s[std::uint8_t(st.s[st.i] + st.s[st.j])];
  }
  return out;
}

Bytes rc4(ByteView key, ByteView data) {
  Rc4State st = rc4_key_schedule(key);
  return rc4_apply(st, data);
}

// Revision 2 hashes the padded password once; from revision 3 the digest is rehashed 50 times over
// its first n bytes. The key is cut to n bytes, at most the 16 that MD5 yields, so n = 5 gives a
// 5-byte key.
Bytes owner_key(ByteView password, int revision, std::size_t n) {
  const auto p = padded(password);
  auto d = md5_of({p});
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) d = md5_of({ByteView(d).first(std::min<std::size_t>(n, 16))});
  return Bytes(d.begin(), d.begin() + std::min<std::size_t>(n, 16));
}

// The revision 6 hash, used both to check a password and to derive a key from it; the salt passed
// in tells the two apart. `extra` is empty for the user password and the 48-byte U value for the
// owner password.
std::array<std::uint8_t, 32> r6_hash(ByteView password, ByteView salt, ByteView extra) {
  Digest k{};
  unsigned klen = evp_digest(crypto().EVP_sha256(), {password, salt, extra}, k.data());
  Bytes k1, e;
  for (unsigned round = 0;; ++round) {
    k1.clear();
    // The 64 copies make the length a multiple of 16 whatever the inputs. A 5-byte password, a
    // 32-byte digest and no extra give 64 * 37 = 2368 bytes, or 148 blocks.
    for (int i = 0; i < 64; ++i) {
      k1.insert(k1.end(), password.begin(), password.end());
      k1.insert(k1.end(), k.begin(), k.begin() + klen);
      k1.insert(k1.end(), extra.begin(), extra.end());
    }
    // Each digest used here has at least 32 bytes, so the first 16 can serve as key and the next
    // 16 as vector.
    e = aes128_cbc_raw(ByteView(k).first(16), ByteView(k).subspan(16, 16), k1);
    unsigned sum = 0;
    // The rule is the first 16 bytes, read as one big number, modulo 3. Since 256 leaves remainder
    // 1 when divided by 3, the byte sum has the same remainder: bytes 01 02 are 258 and sum to 3,
    // both divisible by 3.
    for (int i = 0; i < 16; ++i) sum += e[i];
    const EVP_MD* md = sum % 3 == 0 ? crypto().EVP_sha256() : sum % 3 == 1 ? crypto().EVP_sha384() : crypto().EVP_sha512();
    klen = evp_digest(md, {e}, k.data());
    // Rounds count from 0, so at least 64 run. At round 63 a last byte of 32 or less ends the
    // loop, at round 64 one of 33 or less, and by round 286 the bound is 255, which every byte
    // meets. Testing the round first also keeps the unsigned subtraction from wrapping.
    if (round >= 63 && e.back() <= round + 1 - 32) break;
  }
  std::array<std::uint8_t, 32> out{};
  std::copy_n(k.begin(), 32, out.begin());
  return out;
}

// The one place that fills an AesCipher's key. The length has to be checked here because the EVP
// calls take a bare key pointer and read as many bytes as the chosen cipher needs.
std::expected<AesCipher, EngineError> aes_cipher(ByteView key) {
  if (key.size() != 16 && key.size() != 32) return std::unexpected(EngineError::write("bad AES key"));
  AesCipher c;
  c.key_.assign(key.begin(), key.end());
  return c;
}

// With `pad` the output grows to the next multiple of 16, by a whole block if the data already
// ends on one: 20 bytes become 32, and 16 also become 32. Without it the data must be whole blocks
// and the length is unchanged.
Bytes aes_cbc_encrypt(const AesCipher& cipher, const std::array<std::uint8_t, 16>& iv, ByteView data, bool pad) {
  Bytes out(data.size() + 32);
  EVP_CIPHER_CTX* c = crypto().EVP_CIPHER_CTX_new();
  crypto().EVP_EncryptInit_ex(c, cbc_for(cipher), nullptr, cipher.key().data(), iv.data());
  crypto().EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
  int n = 0, m = 0;
  crypto().EVP_EncryptUpdate(c, out.data(), &n, data.data(), int(data.size()));
  crypto().EVP_EncryptFinal_ex(c, out.data() + n, &m);
  crypto().EVP_CIPHER_CTX_free(c);
  out.resize(std::size_t(n + m));
  return out;
}

std::optional<Bytes> aes_cbc_decrypt(const AesCipher& cipher, const std::array<std::uint8_t, 16>& iv, ByteView data,
                                     bool unpad) {
  // Empty data passes this test, but with `unpad` it fails in the final step, since there is no
  // block to hold the padding.
  if (data.size() % 16 != 0) return std::nullopt;
  Bytes out(data.size() + 16);
  EVP_CIPHER_CTX* c = crypto().EVP_CIPHER_CTX_new();
  crypto().EVP_DecryptInit_ex(c, cbc_for(cipher), nullptr, cipher.key().data(), iv.data());
  crypto().EVP_CIPHER_CTX_set_padding(c, unpad ? 1 : 0);
  int n = 0, m = 0;
  // With padding on, the update step holds back the last block and the final step checks it, so
  // both results count. The context is freed before `ok` is examined, so failure does not leak it.
  const bool ok = crypto().EVP_DecryptUpdate(c, out.data(), &n, data.data(), int(data.size())) == 1 &&
                  crypto().EVP_DecryptFinal_ex(c, out.data() + n, &m) == 1;
  crypto().EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  out.resize(std::size_t(n + m));
  return out;
}

// ECB on a single block needs no vector. `block` must hold at least 16 bytes, as exactly 16 are
// read; with padding off the update step emits the full block, so no final step is needed.
std::array<std::uint8_t, 16> aes_encrypt_block(const AesCipher& cipher, ByteView block) {
  Bytes out(32);
  EVP_CIPHER_CTX* c = crypto().EVP_CIPHER_CTX_new();
  crypto().EVP_EncryptInit_ex(c, cipher.key().size() == 16 ? crypto().EVP_aes_128_ecb() : crypto().EVP_aes_256_ecb(), nullptr,
                     cipher.key().data(), nullptr);
  crypto().EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0;
  crypto().EVP_EncryptUpdate(c, out.data(), &n, block.data(), 16);
  crypto().EVP_CIPHER_CTX_free(c);
  std::array<std::uint8_t, 16> r{};
  std::copy_n(out.begin(), 16, r.begin());
  return r;
}

// Bytes 0A FF become <0AFF>, with the angle brackets included, ready to place in a dictionary.
std::string hex_string(ByteView bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "<";
  for (auto b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s + ">";
}

PdfRandom PdfRandom::seeded(ByteView a, ByteView b, ByteView c) {
  std::array<std::uint8_t, 32> fresh{};
  // Zeros in place of fresh randomness would leave keys and salts open to guessing: ask the kernel,
  // and stop rather than encrypt without it.
  if (crypto().RAND_bytes(fresh.data(), int(fresh.size())) != 1 &&
      getrandom(fresh.data(), fresh.size(), 0) != ssize_t(fresh.size()))
    tl::panic("PDF security: no random source");
  // The time is mixed in beside the kernel's or libcrypto's randomness; a clock set before 1970
  // counts as 0.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::array<std::uint8_t, 8> t{}, la{}, lb{}, lc{};
  le_bytes(t.data(), secs > 0 ? std::uint64_t(secs) : 0, 8);
  // Each input's length is hashed ahead of its bytes, so moving a byte from the end of `a` to the
  // start of `b` changes the seed.
  le_bytes(la.data(), a.size(), 8);
  le_bytes(lb.data(), b.size(), 8);
  le_bytes(lc.data(), c.size(), 8);
  return PdfRandom(sha256_of({fresh, t, la, a, lb, b, lc, c}));
}

// Output number k is SHA-256 of the seed and k, counting from 1. Every next_ call uses up one
// whole draw, even next_u32, which keeps 4 of the 32 bytes. Adding, dropping or reordering calls
// therefore changes all later output of a generator made with from_seed.
std::array<std::uint8_t, 32> PdfRandom::draw() {
  ++counter_;
  std::array<std::uint8_t, 8> ctr{};
  le_bytes(ctr.data(), counter_, 8);
  return sha256_of({seed_, ctr});
}
std::array<std::uint8_t, 16> PdfRandom::next_bytes16() {
  const auto d = draw();
  std::array<std::uint8_t, 16> r{};
  std::copy_n(d.begin(), 16, r.begin());
  return r;
}
std::array<std::uint8_t, 32> PdfRandom::next_bytes32() { return draw(); }
std::uint32_t PdfRandom::next_u32() {
  const auto d = draw();
  return std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
}
std::uint64_t PdfRandom::next_u64() {
  const auto d = draw();
  std::uint64_t v = 0;
  // Starts at the high end so that d[0] becomes the lowest byte; le_bytes over 8 bytes then writes
  // the draw's first eight bytes back in order.
  for (int i = 7; i >= 0; --i) v = v << 8 | d[i];
  return v;
}

// Levels 0 to 3 derive the file key from the password, and levels 4 and 5 draw it at random and
// store it encrypted. Revision 2 takes no draw, revisions 3 and 4 take one and revision 6 takes
// six. `first_id` enters the hashes up to revision 4, so it must be the identifier written to the
// file.
std::expected<EncryptionSetup, EngineError> setup_encryption(const EncryptionSettings& st, EncryptionLevel level,
                                                             ByteView first_id, PdfRandom& random) {
  // The three tables are indexed by level and must stay in step: level 3 means revision 4, a
  // 16-byte key and AES-128.
  static constexpr int kRevision[] = {2, 3, 4, 4, 6, 6};
  static constexpr std::size_t kKeyLen[] = {5, 16, 16, 16, 32, 32};
  static constexpr CipherKind kCipher[] = {CipherKind::Rc4Bits40, CipherKind::Rc4Bits128, CipherKind::Rc4Bits128,
                                           CipherKind::Aes128,    CipherKind::Aes256,     CipherKind::Aes256};
  if (level > 5) level = 5;
  const int rev = kRevision[level];
  const std::size_t n = kKeyLen[level];
  const ByteView user = as_bytes(st.open_password);
  // Without a permissions password the open password also serves as the owner password.
  const ByteView owner = as_bytes(st.permissions_password.empty() ? st.open_password : st.permissions_password);

  // -4 sets every bit but the lowest two, which grants all permissions; it stays when there is no
  // permissions password to guard restrictions.
  std::int32_t p = -4;
  if (!st.permissions_password.empty()) {
    // Bits are numbered from 1. Bits 7, 8 and 13 to 32 are set whatever the settings, giving -3904
    // with nothing allowed; high-resolution printing adds bits 3 and 12, 4 + 2048, for -1852.
    std::uint32_t bits = (1u << 6) | (1u << 7);
    for (int b = 13; b <= 32; ++b) bits |= 1u << (b - 1);
    auto set = [&](int b) { bits |= 1u << (b - 1); };
    if (st.printing >= 1) set(3);
    if (st.printing == 2) set(12);
    switch (st.changes) {
      case 1: set(11); break;
      case 2: set(9); break;
      case 3: set(6), set(9); break;
      case 4: set(4), set(6), set(9), set(11); break;
      default: break;
    }
    // Copying sets bit 10 as well, so the screen reader setting matters just when copying is
    // refused.
    if (st.allow_copy) set(5), set(10);
    else if (st.allow_screen_readers) set(10);
    p = std::int32_t(bits);
  }
  EncryptionSetup out;
  out.cipher = kCipher[level];
  // Below revision 4 the plaintext metadata setting is ignored and metadata counts as encrypted.
  out.encrypt_metadata = rev < 4 || !st.plaintext_metadata;
  const std::string meta = (rev == 4 || rev == 6) && !out.encrypt_metadata ? "/EncryptMetadata false" : "";
  const std::string ptext = tl::num::integer(std::int64_t(p));
  std::array<std::uint8_t, 4> pb{};
  // These bytes and the /P text must carry the same value: a reader hashes /P into the key up to
  // revision 4, and compares it with /Perms in revision 6.
  le_bytes(pb.data(), std::uint32_t(p), 4);

  if (rev <= 4) {
    // O has to be finished first, because its bytes go into the hash that yields the file key.
    const Bytes okey = owner_key(owner, rev, n);
    const auto pu = padded(user);
    Bytes o = rc4(okey, pu);
    if (rev >= 3)
      for (int i = 1; i <= 19; ++i) o = rc4(xor_bytes(okey, std::uint8_t(i)), o);
    static constexpr std::array<std::uint8_t, 4> ff = {0xFF, 0xFF, 0xFF, 0xFF};
    // The four FF bytes join the hash just when revision 4 leaves metadata plain, so that flag
    // changes the file key and must agree with /EncryptMetadata.
    auto d = rev == 4 && !out.encrypt_metadata ? md5_of({pu, o, pb, first_id, ff}) : md5_of({pu, o, pb, first_id});
    if (rev >= 3)
      for (int i = 0; i < 50; ++i) d = md5_of({d});
    out.file_key.assign(d.begin(), d.begin() + n);
    Bytes u;
    if (rev == 2) {
      u = rc4(out.file_key, kPasswordPad);
    } else {
      // From revision 3 the check value is 16 bytes long; random bytes fill U up to its 32, and
      // readers compare just the first half.
      const auto h = md5_of({kPasswordPad, first_id});
      u = rc4(out.file_key, h);
      for (int i = 1; i <= 19; ++i) u = rc4(xor_bytes(out.file_key, std::uint8_t(i)), u);
      const auto tail = random.next_bytes16();
      u.insert(u.end(), tail.begin(), tail.end());
    }
    if (rev == 2)
      out.dictionary = "<</Filter/Standard/V 1/R 2/Length 40/P " + ptext + "/O" + hex_string(o) + "/U" + hex_string(u) + ">>";
    else if (rev == 3)
      out.dictionary = "<</Filter/Standard/V 2/R 3/Length 128/P " + ptext + "/O" + hex_string(o) + "/U" + hex_string(u) + ">>";
    else
      out.dictionary = std::string("<</Filter/Standard/V 4/R 4/Length 128/CF<</StdCF<</AuthEvent/DocOpen/CFM/") +
                       (level == 2 ? "V2" : "AESV2") + "/Length 16>>>>/StmF/StdCF/StrF/StdCF/P " + ptext + "/O" +
                       hex_string(o) + "/U" + hex_string(u) + meta + ">>";
    return out;
  }

  // The file key does not depend on either password. It is stored twice, in UE under a key from
  // the user password and in OE under one from the owner password, so either one opens the file.
  const auto fk = random.next_bytes32();
  out.file_key.assign(fk.begin(), fk.end());
  auto salt = [&] {
    std::array<std::uint8_t, 8> s{};
    le_bytes(s.data(), random.next_u64(), 8);
    return s;
  };
  static constexpr std::array<std::uint8_t, 16> zero_iv{};
  // Each password gets two salts: the first for the hash that checks it, the second for the key
  // that wraps the file key.
  const auto uvs = salt(), uks = salt();
  Bytes u;
  {
    // U is 32 hash bytes, then the two 8-byte salts, 48 in all. It must be complete before the
    // owner part, which hashes all of it.
    const auto h = r6_hash(user, uvs, {});
    u.assign(h.begin(), h.end());
    u.insert(u.end(), uvs.begin(), uvs.end());
    u.insert(u.end(), uks.begin(), uks.end());
  }
  const auto ukey = r6_hash(user, uks, {});
  auto uc = aes_cipher(ukey);
  if (!uc) return std::unexpected(uc.error());
  // The file key is exactly two blocks, so it is wrapped without padding and UE stays 32 bytes.
  const Bytes ue = aes_cbc_encrypt(*uc, zero_iv, out.file_key, false);
  const auto ovs = salt(), oks = salt();
  Bytes o;
  {
    const auto h = r6_hash(owner, ovs, u);
    o.assign(h.begin(), h.end());
    o.insert(o.end(), ovs.begin(), ovs.end());
    o.insert(o.end(), oks.begin(), oks.end());
  }
  const auto okey = r6_hash(owner, oks, u);
  auto oc = aes_cipher(okey);
  if (!oc) return std::unexpected(oc.error());
  const Bytes oe = aes_cbc_encrypt(*oc, zero_iv, out.file_key, false);
  // One block: P in bytes 0 to 3, FF in 4 to 7, the metadata flag in 8, "adb" in 9 to 11 and
  // random bytes in 12 to 15. Encrypted under the file key, it lets a reader detect a changed /P.
  std::array<std::uint8_t, 16> perms{};
  std::copy(pb.begin(), pb.end(), perms.begin());
  perms[4] = perms[5] = perms[6] = perms[7] = 0xFF;
  perms[8] = out.encrypt_metadata ? 'T' : 'F';
  perms[9] = 'a', perms[10] = 'd', perms[11] = 'b';
  le_bytes(perms.data() + 12, random.next_u32(), 4);
  auto fc = aes_cipher(out.file_key);
  if (!fc) return std::unexpected(fc.error());
  const auto pe = aes_encrypt_block(*fc, perms);
  out.dictionary = "<</Filter/Standard/V 5/R 6/Length 256/CF<</StdCF<</AuthEvent/DocOpen/CFM/AESV3/Length 32>>>>/StmF/"
                   "StdCF/StrF/StdCF/P " + ptext + "/O" + hex_string(o) + "/U" + hex_string(u) + "/OE" + hex_string(oe) +
                   "/UE" + hex_string(ue) + "/Perms" + hex_string(pe) + meta + ">>";
  return out;
}

std::expected<Bytes, EngineError> aes_encrypt_random_iv(ByteView key, ByteView plain, PdfRandom& random) {
  const auto iv = random.next_bytes16();
  auto c = aes_cipher(key);
  if (!c) return std::unexpected(c.error());
  // The vector leads the output because a reader needs it to decrypt. 20 plain bytes give 16 + 32
  // = 48, and empty input still gives 32.
  Bytes out(iv.begin(), iv.end());
  const Bytes body = aes_cbc_encrypt(*c, iv, plain, true);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<Bytes, EngineError> encrypt_object_data(const EncryptionSetup& setup, std::uint32_t number,
                                                      std::uint16_t generation, ByteView plain, PdfRandom& random) {
  // AES-256 uses the file key directly, so the object's number and generation play no part. The
  // other kinds mix them in, so the data must be encrypted under the number it is written with.
  if (setup.cipher == CipherKind::Aes256) return aes_encrypt_random_iv(setup.file_key, plain, random);
  // The number's three low bytes and the generation's two, little-endian; AES adds "sAlT".
  const std::array<std::uint8_t, 5> obj = {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
                                           std::uint8_t(generation), std::uint8_t(generation >> 8)};
  static constexpr std::array<std::uint8_t, 4> salt = {'s', 'A', 'l', 'T'};
  if (setup.cipher == CipherKind::Aes128) {
    const auto h = md5_of({setup.file_key, obj, salt});
    return aes_encrypt_random_iv(h, plain, random);
  }
  const auto h = md5_of({setup.file_key, obj});
  // The key is five bytes longer than the file key, capped at 16: a 5-byte file key gives 10
  // bytes, a 16-byte one gives 16.
  return rc4(ByteView(h).first(std::min<std::size_t>(setup.file_key.size() + 5, 16)), plain);
}

}  // namespace tindrel_pdf
