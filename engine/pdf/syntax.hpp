#pragma once
// PDF syntax over a whole file in memory: tokens and values that keep their byte spans, object
// headers and the unsigned decimal reader of cross-reference entries. Failures are empty results.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tindrel_pdf {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

struct PdfLexer {
  ByteView data;
  std::uint64_t pos = 0;
};

enum class TokenKind : std::uint8_t { DictOpen, DictClose, ArrayOpen, ArrayClose, Name, String, Regular };

struct PdfToken {
  TokenKind kind = TokenKind::Regular;
  ByteView slice;  // Name, Regular: bytes of the file
  Bytes string;    // String: the decoded bytes
  std::uint64_t start = 0, end = 0;
  bool is(std::string_view text) const;  // a Regular token with exactly these bytes
};

struct PdfValue;
namespace value {
// Its members are defined below PdfValue: a pair holding PdfValue needs the complete type, and
// libstdc++ asks for it as soon as the variant below names Dict (clang rejects it otherwise).
struct Dict {
  std::uint64_t start = 0, end = 0;
  std::vector<std::pair<ByteView, PdfValue>> entries;
  Dict();
  Dict(const Dict&);
  Dict(Dict&&) noexcept;
  Dict& operator=(const Dict&);
  Dict& operator=(Dict&&) noexcept;
  ~Dict();
};
struct Array {
  std::vector<PdfValue> items;
};
struct String {
  std::uint64_t start = 0, end = 0;
  Bytes bytes;
};
struct Name {
  ByteView bytes;
};
struct Integer {
  std::int64_t value = 0;
  std::uint64_t start = 0, end = 0;
};
struct Reference {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
};
struct Other {};
}  // namespace value

struct PdfValue {
  std::variant<value::Dict, value::Array, value::String, value::Name, value::Integer, value::Reference, value::Other> v;
  template <class T>
  const T* as() const { return std::get_if<T>(&v); }
};

inline value::Dict::Dict() = default;
inline value::Dict::Dict(const Dict&) = default;
inline value::Dict::Dict(Dict&&) noexcept = default;
inline value::Dict& value::Dict::operator=(const Dict&) = default;
inline value::Dict& value::Dict::operator=(Dict&&) noexcept = default;
inline value::Dict::~Dict() = default;

struct ObjectHeader {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
};

// Deepest nesting below the outermost value.
inline constexpr int kMaxValueDepth = 64;

namespace detail {
// Each byte's class, 1 whitespace, 2 delimiter, 0 regular: the lexers ask for every byte of every
// content stream, so the test is a table read inlined at the caller.
inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (const std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] = 1;
  for (const char b : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[std::uint8_t(b)] = 2;
  return t;
}();
}  // namespace detail

inline bool is_regular(std::uint8_t b) { return detail::kByteClass[b] == 0; }
// The six whitespace bytes, 0x00 included.
inline bool is_pdf_whitespace(std::uint8_t b) { return detail::kByteClass[b] == 1; }
std::optional<PdfToken> next_token(PdfLexer& lexer);
std::optional<PdfValue> parse_value(PdfLexer& lexer, int depth);
std::optional<ObjectHeader> read_object_header(PdfLexer& lexer);
const PdfValue* dict_get(const PdfValue& dict, std::string_view key);
// The digits at `pos` (tab, LF, FF, CR and space skipped first), looking only below `limit`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> read_uint_at(ByteView data, std::uint64_t limit,
                                                                     std::uint64_t pos);
// The bytes as text, for comparisons.
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace tindrel_pdf
