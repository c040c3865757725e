// The file writer: object syntax, streams, encryption per object, the cross-reference section and trailer.
#include "engine/pdf/export_writer.hpp"

#include <cmath>

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/pdf/edits.hpp"

namespace tindrel_pdf::exporting {

// Formats with five fixed decimals and then trims, so 2.50000 becomes 2.5 and 3.00000 becomes 3.
std::string pdf_number(double v) {
  if (!std::isfinite(v)) return "0";
  if (std::fabs(v) > 3.0e7) v = v < 0 ? -3.0e7 : 3.0e7;
  std::string s = tl::num::fixed(v, 5);
  // Zeros are stripped only behind a decimal point; without this check a whole number such as 100
  // would shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative value can round to zero and keep its sign through the trimming.
  if (s == "-0") s = "0";
  return s;
}

std::string pdf_name(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : name) {
    // The # sign starts an escape, so it must be escaped itself. A space has the value 0x20, which
    // turns "A B" into /A#20B.
    if (c > 0x20 && c < 0x7F && c != '#' && is_regular(c)) {
      out += char(c);
    } else {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

ObjectBody& ObjectBody::raw(std::string_view text) {
  // Consecutive syntax is merged into the last part, so a new part starts only after a string. Two
  // calls with "<<" and "/A 1" leave one part, "<</A 1".
  if (!parts.empty())
    if (auto* s = std::get_if<std::string>(&parts.back())) {
      s->append(text);
      return *this;
    }
  parts.emplace_back(std::string(text));
  return *this;
}
// Text strings in UTF-16BE with the byte order mark when they are not plain ASCII.
Bytes pdf_text_string(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return Bytes(utf8.begin(), utf8.end());
  Bytes out{0xFE, 0xFF};
  // Each unit goes out high byte first, as the FE FF mark announces: U+00E9 gives FE FF 00 E9.
  for (const char16_t u : tl::utf8::to_utf16(utf8)) {
    out.push_back(std::uint8_t(u >> 8));
    out.push_back(std::uint8_t(u));
  }
  return out;
}

ObjectBody& ObjectBody::str(std::string_view text) {
  // The element type is what tells a string from syntax later: object_bytes copies std::string
  // parts unchanged and encodes or encrypts Bytes parts.
  parts.emplace_back(Bytes(text.begin(), text.end()));
  return *this;
}
ObjectBody& ObjectBody::literal(std::string_view text) {
  parts.emplace_back(LiteralString{Bytes(text.begin(), text.end())});
  return *this;
}
ObjectBody& ObjectBody::str(const Bytes& bytes) {
  parts.emplace_back(bytes);
  return *this;
}

// The size after the append is the number, so the first object is 1. Reserving ahead lets objects
// refer to each other before their bodies exist.
std::uint32_t PdfFileWriter::reserve() {
  objects_.emplace_back();
  return std::uint32_t(objects_.size());
}

void PdfFileWriter::set(std::uint32_t number, ObjectBody body) {
  PdfObject o;
  o.body = std::move(body);
  // Replaces the whole entry, so a stream or filter from an earlier call on the same number does
  // not survive.
  objects_.at(number - 1) = std::move(o);
}

std::expected<void, EngineError> PdfFileWriter::set_stream(std::uint32_t number, ObjectBody dict, ByteView data,
                                                           bool compress, bool plain) {
  PdfObject o;
  o.body = std::move(dict);
  o.plain_stream = plain;
  // Data of 32 bytes or less is stored as it is. Longer data keeps its compressed form only when
  // that is strictly smaller; otherwise the filter stays empty and the plain copy below is used.
  if (compress && data.size() > 32) {
    auto z = deflate(data);
    if (!z) return std::unexpected(EngineError::write(z.error()));
    if (z->size() < data.size()) {
      o.stream = std::move(*z);
      o.filter = "/FlateDecode";
    }
  }
  if (!o.stream) o.stream = Bytes(data.begin(), data.end());
  objects_.at(number - 1) = std::move(o);
  return {};
}

void PdfFileWriter::set_stream_filtered(std::uint32_t number, ObjectBody dict, Bytes data, std::string filter) {
  PdfObject o;
  o.body = std::move(dict);
  o.stream = std::move(data);
  // The text goes directly behind "/Filter" in the dictionary, so it has to bring its own leading
  // slash.
  o.filter = std::move(filter);
  objects_.at(number - 1) = std::move(o);
}

std::uint32_t PdfFileWriter::add(ObjectBody body) {
  const auto n = reserve();
  set(n, std::move(body));
  return n;
}

std::expected<std::uint32_t, EngineError> PdfFileWriter::add_stream(ObjectBody dict, ByteView data, bool compress) {
  const auto n = reserve();
  // On failure the number stays reserved with an empty entry, which keeps later numbers in step
  // and is written as null.
  if (auto r = set_stream(n, std::move(dict), data, compress); !r) return std::unexpected(r.error());
  return n;
}

namespace {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }


}  // namespace

// Writes the header, the body parts in order, then the stream spliced into the dictionary. With
// security, `random` must hold a value, because the encryption steps dereference it.
std::expected<Bytes, EngineError> object_bytes(std::uint32_t number, const std::optional<PdfObject>& o,
                                               const std::optional<FileSecurity>& security,
                                               std::optional<PdfRandom>& random) {
  Bytes out;
  append(out, tl::num::integer(std::uint64_t(number)) + " 0 obj\n");
  if (!o) {
    append(out, "null\nendobj\n");
    return out;
  }
  for (const auto& part : o->body.parts) {
    if (const auto* s = std::get_if<std::string>(&part)) {
      append(out, *s);
      continue;
    }
    // The bytes a(b come out as (a\(b). Under security a literal string takes the hex path below
    // like any other.
    if (const auto* lit = std::get_if<LiteralString>(&part); lit && !security) {
      out.push_back('(');
      for (auto c : lit->bytes) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back(')');
      continue;
    }
    // Syntax parts were handled above, so only the two string types can arrive here.
    const auto& bytes = std::holds_alternative<Bytes>(part) ? std::get<Bytes>(part) : std::get<LiteralString>(part).bytes;
    if (security) {
      auto e = encrypt_object_data(security->setup, number, 0, bytes, *random);
      if (!e) return std::unexpected(e.error());
      append(out, hex_string(*e));
    } else {
      append(out, hex_string(bytes));
    }
  }
  if (o->stream) {
    // The stream as it is unless it is encrypted: large pictures are not copied once more.
    const Bytes* stream = &*o->stream;
    Bytes encrypted;
    // A stream stays in the clear only when it is marked plain and the setup leaves metadata
    // unencrypted; a plain stream in a file that encrypts metadata is encrypted too.
    if (security && !(o->plain_stream && !security->setup.encrypt_metadata)) {
      auto e = encrypt_object_data(security->setup, number, 0, *o->stream, *random);
      if (!e) return std::unexpected(e.error());
      encrypted = std::move(*e);
      stream = &encrypted;
    }
    const Bytes& data = *stream;
    out.reserve(out.size() + data.size() + 128);
    // The dictionary's closing `>>` is the body's last two bytes.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out.size() < 2 || out[out.size() - 1] != '>' || out[out.size() - 2] != '>')
      return std::unexpected(EngineError::write("a stream object needs a dictionary"));
    // Reopens the dictionary so that the length and filter become its last entries: <</A 1>> with
    // 10 bytes of data ends as <</A 1/Length 10>>.
    out.resize(out.size() - 2);
    // Counts the bytes after compression and encryption. The line break before endstream is not
    // part of it.
    append(out, "/Length " + tl::num::integer(std::uint64_t(data.size())));
    if (!o->filter.empty()) append(out, "/Filter" + o->filter);
    append(out, ">>\nstream\n");
    out.insert(out.end(), data.begin(), data.end());
    append(out, "\nendstream");
  }
  append(out, "\nendobj\n");
  return out;
}

std::expected<Bytes, EngineError> PdfFileWriter::serialise(std::string_view version, std::uint32_t root,
                                                           std::uint32_t info, const std::array<std::uint8_t, 16>& id,
                                                           const std::optional<FileSecurity>& security) const {
  Bytes out;
  out.reserve(4096);  // also keeps g++ 12 from a false overflow report on the first insert
  append(out, "%PDF-");
  append(out, version);
  // Four bytes above 0x7F in a comment near the top mark the file as binary for tools that would
  // otherwise treat it as text.
  append(out, "\n%\xE2\xE3\xCF\xD3\n");
  // Room for every stream at once: the file is not copied over and over as it grows.
  std::size_t streams = out.size() + 4096;
  for (const auto& o : objects_)
    if (o && o->stream) streams += o->stream->size() + 256;
  out.reserve(streams);
  // Indexed by object number: slot 0 is unused and the last slot is for the encryption dictionary.
  std::vector<std::uint64_t> offsets(objects_.size() + 2, 0);
  std::optional<PdfRandom> random;
  // One generator serves the whole loop, so its state carries on from object to object.
  if (security) random = PdfRandom::seeded(id, security->setup.file_key, {});
  std::uint32_t encrypt_number = 0;
  for (std::uint32_t i = 0; i < objects_.size(); ++i) {
    const std::uint32_t number = i + 1;
    offsets[number] = out.size();
    auto bytes = object_bytes(number, objects_[i], security, random);
    if (!bytes) return std::unexpected(bytes.error());
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  // The encryption dictionary bypasses object_bytes because its strings must stay readable: a
  // reader needs them to work out the key.
  if (security) {
    encrypt_number = std::uint32_t(objects_.size() + 1);
    offsets[encrypt_number] = out.size();
    append(out, tl::num::integer(std::uint64_t(encrypt_number)) + " 0 obj\n" + security->setup.dictionary +
                    "\nendobj\n");
  }
  // The highest object number plus one, as entry 0 counts too. Three objects with security give 5,
  // the encryption dictionary being object 4.
  const std::uint64_t size = objects_.size() + 1 + (security ? 1 : 0);
  const std::uint64_t xref = out.size();
  // Every entry is exactly 20 bytes, line end included, because readers find an entry by
  // multiplying its number.
  append(out, "xref\n0 " + tl::num::integer(size) + "\n0000000000 65535 f\r\n");
  for (std::uint64_t n = 1; n < size; ++n) {
    std::string off = tl::num::integer(offsets[n]);
    // The offset field has ten digits: 1234 is padded to 0000001234, and anything above 9999999999
    // cannot be written.
    if (off.size() > 10) return std::unexpected(EngineError::write("the file is larger than the cross-reference table can address"));
    append(out, std::string(10 - off.size(), '0') + off + " 00000 n\r\n");
  }
  const std::string idhex = hex_string(id);
  std::string trailer = "trailer\n<</Size " + tl::num::integer(size) + "/Root " +
                        tl::num::integer(std::uint64_t(root)) + " 0 R";
  // Object numbers start at 1, so 0 stands for no information dictionary.
  if (info) trailer += "/Info " + tl::num::integer(std::uint64_t(info)) + " 0 R";
  if (security) trailer += "/Encrypt " + tl::num::integer(std::uint64_t(encrypt_number)) + " 0 R";
  trailer += "/ID[" + idhex + idhex + "]>>\nstartxref\n" + tl::num::integer(xref) + "\n%%EOF\n";
  append(out, trailer);
  return out;
}

}  // namespace tindrel_pdf::exporting
