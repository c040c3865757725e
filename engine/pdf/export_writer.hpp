#pragma once
// The export's own PDF file writer: numbered objects whose strings stay apart from the syntax
// around them (so they can be encrypted), streams with direct lengths, one classic
// cross-reference section and a trailer with the file identifier.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/pdf/error.hpp"
#include "engine/pdf/security.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::exporting {

// A PDF number in plain decimal form (no exponent), at most five decimals.
// Not finite writes "0"; magnitudes beyond 3e7 are clamped there.
std::string pdf_number(double v);
// A name with the bytes outside the regular set written as #xx.
std::string pdf_name(std::string_view name);

// The bytes of a text string: the text as it is when it is plain ASCII, else UTF-16BE after the
// byte order mark.
Bytes pdf_text_string(std::string_view utf8);

// An object body: syntax text with strings kept as their bytes.
// A string the writer puts in the literal "( )" form rather than hex.
struct LiteralString {
  Bytes bytes;
};

// `raw` appends syntax; `str` and `literal` append strings the writer encrypts with the file.
struct ObjectBody {
  std::vector<std::variant<std::string, Bytes, LiteralString>> parts;
  ObjectBody& raw(std::string_view text);
  ObjectBody& str(std::string_view text);  // a string holding these bytes
  ObjectBody& str(const Bytes& bytes);
  // A string written in the literal form (in the clear when the file is not encrypted), for text
  // that a later pass finds by its bytes.
  ObjectBody& literal(std::string_view text);
};

// One numbered object as held until the file is written.
struct PdfObject {
  ObjectBody body;                // the dictionary (streams: without /Length and /Filter)
  std::optional<Bytes> stream;    // the stream data as it goes into the file, filters applied
  std::string filter;             // "/FlateDecode" or the like, empty for none
  bool plain_stream = false;      // a stream left unencrypted (metadata written in the clear)
};

// The encryption the whole file is written under.
struct FileSecurity {
  EncryptionSetup setup;
};

// One object as it stands in the file ("n 0 obj" to "endobj" and LF), its strings and stream
// encrypted with the key of `number` under security; `random` gives the AES vectors.
std::expected<Bytes, EngineError> object_bytes(std::uint32_t number, const std::optional<PdfObject>& object,
                                               const std::optional<FileSecurity>& security,
                                               std::optional<PdfRandom>& random);

// The objects of one file, numbered from 1 in the order they are reserved or added. Single-threaded.
class PdfFileWriter {
 public:
  // A new object number, its body set later (an object never set is written as null).
  std::uint32_t reserve();
  // `number` must come from `reserve` or `add` (else std::out_of_range).
  void set(std::uint32_t number, ObjectBody body);
  // Data Deflate-compressed when `compress` is on and it gets smaller.
  // Fails only when Deflate does (a Write error); `plain` leaves the stream unencrypted.
  std::expected<void, EngineError> set_stream(std::uint32_t number, ObjectBody dict, ByteView data, bool compress,
                                              bool plain = false);
  // Data already encoded by `filter` ("/DCTDecode", ...), written as it is.
  void set_stream_filtered(std::uint32_t number, ObjectBody dict, Bytes data, std::string filter);
  // A new object with this body; its number.
  std::uint32_t add(ObjectBody body);
  // A new stream object as `set_stream` writes it; its number, or the Deflate failure as a Write error.
  std::expected<std::uint32_t, EngineError> add_stream(ObjectBody dict, ByteView data, bool compress);
  std::uint32_t count() const { return std::uint32_t(objects_.size()); }
  // Object n at index n - 1; an empty entry is written as null.
  const std::vector<std::optional<PdfObject>>& objects() const { return objects_; }

  // The whole file. The header names `version` ("1.4" .. "2.0"); the trailer's /ID is the pair
  // (id, id); with security every string and stream is encrypted with the file key.
  std::expected<Bytes, EngineError> serialise(std::string_view version, std::uint32_t root, std::uint32_t info,
                                              const std::array<std::uint8_t, 16>& id,
                                              const std::optional<FileSecurity>& security) const;

 private:
  std::vector<std::optional<PdfObject>> objects_;  // object n at index n - 1
};

}  // namespace tindrel_pdf::exporting
