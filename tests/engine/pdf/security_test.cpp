/*
 * Checks PDF encryption from the bottom up: the ciphers and hashes alone, then the dictionary
 * setup_encryption writes at levels 0 to 4, then password recovery and the encryption of single
 * objects. Results are held against known vectors, fixture files, or the same steps worked out
 * again from the primitives. The last needs a seeded generator: a second one started alike replays
 * the first one's draws, as long as both are asked for the same things in the same order.
 */
#include "engine/pdf/security.hpp"

#include <gtest/gtest.h>

#include "engine/pdf/locate.hpp"
#include "engine/pdf/open.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;

// Reads the number between "/P " and the next slash, so the entry must be present and another name
// must follow it.
std::string p_of(const EncryptionSetup& s) {
  const auto at = s.dictionary.find("/P ") + 3;
  return s.dictionary.substr(at, s.dictionary.find('/', at) - at);
}

PdfRandom fixed_random() { return PdfRandom::from_seed({}); }

TEST(PdfSecurity, Primitives) {
  const std::uint8_t two[] = {0x00, 0xAB};
  EXPECT_EQ(hex_string(two), "<00AB>");
  EXPECT_EQ(hex_string({}), "<>");
  // RFC 1321 and the classic RC4 vector.
  const auto md5 = md5_of({as_bytes("abc")});
  EXPECT_EQ(hex_string(md5), "<900150983CD24FB0D6963F7D28E17F72>");
  EXPECT_EQ(hex_string(rc4(as_bytes("Key"), as_bytes("Plaintext"))), "<BBF316E8D940AF0AD3>");
  EXPECT_EQ(rc4({}, as_bytes("same")), Bytes({'s', 'a', 'm', 'e'}));
  // The keystream goes on across calls; an empty input gives an empty output; a fresh schedule
  // over the output gives the input back.
  auto st = rc4_key_schedule(as_bytes("Key"));
  const Bytes first = rc4_apply(st, as_bytes("Plain"));
  // This empty call sits between the two halves on purpose: if it used up any keystream, the bytes
  // of "text" would come out different.
  EXPECT_TRUE(rc4_apply(st, {}).empty());
  const Bytes rest = rc4_apply(st, as_bytes("text"));
  EXPECT_EQ(hex_string(first) + hex_string(rest), "<BBF316E8D9><40AF0AD3>");
  Bytes both = first;
  both.insert(both.end(), rest.begin(), rest.end());
  auto again = rc4_key_schedule(as_bytes("Key"));
  EXPECT_EQ(rc4_apply(again, both), Bytes({'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'}));
  EXPECT_EQ(aes_cipher(as_bytes("short")).error().text(), "PDF writer error: bad AES key");
  const auto c = aes_cipher(as_bytes("0123456789abcdef"));
  ASSERT_TRUE(c);
  // The last argument asks for padding. Sixteen bytes already fill a block, so padding adds a
  // whole second one (32); without it the size stays 16. The vector is in neither count.
  EXPECT_EQ(aes_cbc_encrypt(*c, {}, as_bytes("0123456789abcdef"), true).size(), 32u);
  EXPECT_EQ(aes_cbc_encrypt(*c, {}, as_bytes("0123456789abcdef"), false).size(), 16u);
}

TEST(PdfSecurity, PermissionValues) {
  struct Case {
    std::uint8_t printing, changes;
    bool copy, readers;
    bool permissions;
    const char* p;
  };
  // Without a permissions password the other settings don't count and /P is -4, everything
  // allowed. With one, -3904 is the value that grants nothing; low-quality printing adds 4 and
  // screen readers add 512, giving -3388. The second row also gets -4 with readers off, because
  // allowing copying grants the screen reader bit too.
  const Case cases[] = {
      {0, 0, false, false, false, "-4"},
      {2, 4, true, false, true, "-4"},
      {1, 0, false, true, true, "-3388"},
      {0, 0, false, false, true, "-3904"},
  };
  for (const auto& k : cases) {
    EncryptionSettings s;
    s.open_password = "open";
    if (k.permissions) s.permissions_password = "perm";
    s.printing = k.printing, s.changes = k.changes, s.allow_copy = k.copy, s.allow_screen_readers = k.readers;
    auto r = fixed_random();
    const auto setup = setup_encryption(s, 1, as_bytes("0123456789abcdef"), r);
    ASSERT_TRUE(setup);
    EXPECT_EQ(p_of(*setup), k.p);
  }
}

TEST(PdfSecurity, LevelsAndMetadataNote) {
  EncryptionSettings s;
  s.open_password = "open";
  s.plaintext_metadata = true;
  // Key lengths are in bytes, so 5 is a 40-bit key. The metadata setting is on for all the levels,
  // yet the note appears only from level 2, where the dictionary has crypt filters.
  const std::pair<EncryptionLevel, std::size_t> levels[] = {{0, 5}, {1, 16}, {2, 16}, {3, 16}, {4, 32}};
  for (const auto& [level, keylen] : levels) {
    auto r = fixed_random();
    const auto setup = setup_encryption(s, level, as_bytes("id"), r);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->file_key.size(), keylen);
    const bool note = setup->dictionary.find("/EncryptMetadata false") != std::string::npos;
    EXPECT_EQ(note, level >= 2) << int(level);
  }
  auto r = fixed_random();
  // Levels 2 and 3 have keys of the same length; the crypt filter method tells them apart, V2 for
  // RC4 and AESV2 for AES.
  EXPECT_NE(setup_encryption(s, 2, as_bytes("id"), r)->dictionary.find("/CFM/V2/"), std::string::npos);
  EXPECT_NE(setup_encryption(s, 3, as_bytes("id"), r)->dictionary.find("/CFM/AESV2/"), std::string::npos);
  // Level 0: pure RC4 output, no random tail.
  const std::string d0 = setup_encryption(s, 0, as_bytes("id"), r)->dictionary;
  const auto u0 = d0.find("/U<") + 3;
  EXPECT_EQ(d0.find('>', u0) - u0, 64u);
}

// The open password's revision 6 value checks against the hash of the same password.
TEST(PdfSecurity, Revision6ValuesVerify) {
  EncryptionSettings s;
  s.open_password = "user";
  s.permissions_password = "owner";
  auto r = fixed_random();
  const auto setup = setup_encryption(s, 4, {}, r);
  ASSERT_TRUE(setup);
  const auto at = setup->dictionary.find("/U<") + 3;
  // 96 hex digits are the 48 bytes of /U: a 32-byte hash, the 8-byte validation salt, then the
  // 8-byte key salt.
  const std::string hex = setup->dictionary.substr(at, 96);
  Bytes u;
  for (std::size_t i = 0; i < hex.size(); i += 2) u.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // An open password is hashed with its salt alone, so the last argument stays empty.
  const auto h = r6_hash(as_bytes("user"), ByteView(u).subspan(32, 8), {});
  EXPECT_TRUE(std::equal(h.begin(), h.end(), u.begin()));
}

// qpdf's AES-256 file: its /U is our revision 6 hash of "user" with its validation salt.
TEST(PdfSecurity, Revision6HashMatchesQpdf) {
  const auto data = pdf_test::fixture("aes256.pdf");
  const std::string text(data.begin(), data.end());
  auto at = text.find("/U <");
  ASSERT_NE(at, std::string::npos);
  // The space in "/U <" keeps the search from stopping at /UE, and 3 characters on from the match
  // is the opening bracket, where the lexer must start.
  PdfLexer lx{data, at + 3};
  const auto u = parse_value(lx, 0);
  ASSERT_TRUE(u && u->as<value::String>());
  const auto& ub = u->as<value::String>()->bytes;
  ASSERT_GE(ub.size(), 48u);
  const auto h = r6_hash(as_bytes("user"), ByteView(ub).subspan(32, 8), {});
  EXPECT_TRUE(std::equal(h.begin(), h.end(), ub.begin()));
}

TEST(PdfSecurity, UserPasswordFromOwner) {
  const auto rc4 = pdf_test::fixture("rc4.pdf");
  // In RC4 files /O holds the user password encrypted under a key made from the owner's, so it can
  // be decrypted again. Revision 6 stores only a hash there, hence no result for the AES-256 file.
  // An empty user password is a result, not a failure.
  const auto user = user_password_from_owner(rc4, as_bytes("owner"));
  ASSERT_TRUE(user);
  EXPECT_EQ(as_text(*user), "user");
  const auto empty = user_password_from_owner(pdf_test::fixture("rc4_owner_only.pdf"), as_bytes("owner"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(user_password_from_owner(pdf_test::fixture("aes256.pdf"), as_bytes("owner")));
  // The number after startxref is read as a PDF integer: a plus sign is allowed, a minus sign is not.
  const std::string plain(rc4.begin(), rc4.end());
  // The search runs from the end because an updated file can hold several startxref lines and the
  // last one counts. The sign goes in after the table that the number points to, so the offset
  // itself stays right.
  const auto at = plain.rfind("startxref\n") + 10;
  for (const auto& [sign, found] : {std::pair{"+", true}, {"-", false}, {"++", false}}) {
    std::string f = plain;
    f.insert(at, sign);
    const auto r = user_password_from_owner(as_bytes(f), as_bytes("owner"));
    EXPECT_EQ(r && as_text(*r) == "user", found) << sign;
  }
}

// The object key: the number's three low bytes and the generation's two, little-endian.
TEST(PdfSecurity, EncryptObjectData) {
  struct Case {
    CipherKind cipher;
    std::size_t key_bytes;
    std::uint32_t number;
    std::uint16_t generation;
    const char* plain;
    std::size_t out_size;
  };
  // RC4 keeps the length. AES puts a 16-byte vector in front and always pads: nothing becomes 16 +
  // 16 = 32, and 16 bytes become 16 + 32 = 48. Number 70000 is 0x011170, so its third byte
  // matters, and generation 0x0102 shows a swapped byte order.
  const Case cases[] = {
      {CipherKind::Rc4Bits40, 5, 70000, 0, "abc", 3},
      {CipherKind::Rc4Bits128, 16, 70000, 0, "abc", 3},
      {CipherKind::Rc4Bits128, 16, 5, 0x0102, "abc", 3},
      {CipherKind::Rc4Bits128, 16, 5, 0, "", 0},
      {CipherKind::Aes128, 16, 5, 0, "", 32},
      {CipherKind::Aes128, 16, 5, 7, "0123456789abcdef", 48},
      {CipherKind::Aes256, 32, 5, 0, "", 32},
  };
  for (const auto& c : cases) {
    EncryptionSetup setup;
    setup.cipher = c.cipher;
    for (std::size_t i = 0; i < c.key_bytes; ++i) setup.file_key.push_back(std::uint8_t(i + 1));
    auto r = fixed_random();
    const auto out = encrypt_object_data(setup, c.number, c.generation, as_bytes(c.plain), r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.out_size) << int(c.cipher);
    const std::uint8_t obj[] = {std::uint8_t(c.number), std::uint8_t(c.number >> 8), std::uint8_t(c.number >> 16),
                                std::uint8_t(c.generation), std::uint8_t(c.generation >> 8)};
    const std::uint8_t salt[] = {'s', 'A', 'l', 'T'};
    // Starts where r stood before its draw, so the expected value gets the same vector.
    auto again = fixed_random();
    Bytes expected;
    if (c.cipher == CipherKind::Aes256) {
      // AES-256 uses the file key as it is; number and generation play no part.
      expected = *aes_encrypt_random_iv(setup.file_key, as_bytes(c.plain), again);
    } else if (c.cipher == CipherKind::Aes128) {
      expected = *aes_encrypt_random_iv(md5_of({setup.file_key, obj, salt}), as_bytes(c.plain), again);
    } else {
      const auto h = md5_of({setup.file_key, obj});
      // The RC4 key is the hash cut to the file key's length plus 5, at most 16: 5 bytes give 10,
      // and 16 give 16 rather than 21.
      expected = rc4(ByteView(h).first(std::min<std::size_t>(c.key_bytes + 5, 16)), as_bytes(c.plain));
    }
    EXPECT_EQ(*out, expected) << int(c.cipher) << " " << c.number;
    // AES draws a fresh vector each time; RC4 draws nothing and repeats itself.
    const auto second = encrypt_object_data(setup, c.number, c.generation, as_bytes(c.plain), r);
    EXPECT_EQ(*second == *out, c.cipher == CipherKind::Rc4Bits40 || c.cipher == CipherKind::Rc4Bits128);
  }
  // A bad key fails after its draw.
  auto r = fixed_random();
  EXPECT_EQ(aes_encrypt_random_iv(as_bytes("short"), as_bytes("x"), r).error().text(), "PDF writer error: bad AES key");
  auto fresh = fixed_random();
  // Drawing one vector by hand brings this generator level with r, which the failed call has
  // already moved on.
  fresh.next_bytes16();
  EXPECT_EQ(r.next_u64(), fresh.next_u64());
}

}  // namespace

