/*
 * Builds test input at three levels. Enc appends the primitive values of a document stream, and
 * stream() adds header and end byte. build() lays such payloads out as a container, and
 * file_with() joins the two into a whole file. G skips the bytes and fills an object graph
 * directly, for tests of the conversion code. Numbers are written with the low byte first, and
 * sizes, checksums and markers go out as given, so a test can also write damaged input.
 */
#pragma once
// Our own writer of Affinity test files: containers with their allocation tables and data blocks,
// and document streams from a small encoder.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/affinity/context.hpp"
#include "engine/affinity/stream.hpp"

namespace af_test {

namespace af = tindrel_affinity;
using Bytes = std::vector<std::uint8_t>;
using V = af::StreamValue;

// Writes the low byte first: 0x1234 with width 2 becomes 34 12. Width must not exceed 8.
inline void put(Bytes& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Overwrites in place, so the buffer must already reach at + width.
inline void patch(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// build() writes these values as they stand and recomputes none, so crc and unpacked may disagree
// with the payload.
struct Record {
  std::uint32_t id = 0;
  std::uint8_t kind = 0;  // 0 named, 1 unnamed, 2 deleted
  std::string name;
  Bytes stored;  // the data block's payload
  std::uint64_t unpacked = 0;
  std::uint32_t crc = 0;
  std::uint8_t coding = 0;
};

struct Table {
  std::string marker = "#FT3";
  std::uint64_t revision = 1;
  std::vector<Record> records;
  int trailing = 0;
};

inline std::uint32_t crc(const Bytes& b) { return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size()))); }

inline Record stored(std::uint32_t id, std::string name, Bytes content) {
  // The content is copied, not moved, because its size and checksum are still read after it.
  return {id, 0, std::move(name), content, content.size(), crc(content), 0};
}

// The header, the data blocks and the tables (newest first in `tables`, chained to the older ones).
inline Bytes build(const std::vector<Table>& tables, std::uint16_t version = 8, std::uint16_t flags = 0,
            std::string_view tag = "nsrP") {
  Bytes f;
  f = {0x00, 0xFF, 0x4B, 0x41};
  put(f, version, 2);
  put(f, flags, 2);
  put(f, tag);
  put(f, "#Inf");
  // Offset 0x10, a placeholder for the position of the newest table, patched in at the end.
  put(f, 0, 8);
  put(f, 0x1234, 8);
  f.resize(0x40, 0);
  put(f, "Prot");
  std::vector<std::vector<std::uint64_t>> offsets(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t)
    for (const auto& r : tables[t].records) {
      // The offset points at the "#Fil" marker, four bytes before the payload. Blocks are written
      // before the tables because the entries need these offsets.
      offsets[t].push_back(f.size());
      put(f, "#Fil");
      f.insert(f.end(), r.stored.begin(), r.stored.end());
    }
  std::uint64_t previous = 0;
  // Runs from the oldest table to the newest, so each can store the position of the one before it;
  // the oldest stores 0.
  for (std::size_t t = tables.size(); t-- > 0;) {
    const auto& tb = tables[t];
    std::uint64_t at = f.size();
    put(f, tb.marker);
    put(f, previous, 8);
    put(f, tb.revision, 8);
    // Padding is relative to the table's start: the record count sits at 0x2C, the trailing count
    // at 0x38, and the entries begin at 0x3B.
    f.resize(at + 0x2C, 0);
    put(f, tb.records.size(), 4);
    f.resize(at + 0x38, 0);
    put(f, tb.trailing, 2);
    f.push_back(0);
    for (std::size_t i = 0; i < tb.records.size(); ++i) {
      const auto& r = tb.records[i];
      put(f, r.id, 4);
      put(f, r.kind, 1);
      // A deleted entry is only its id and kind.
      if (r.kind == 2) continue;
      // An unknown kind ends the entries, though the count in the head still includes the rest.
      if (r.kind > 2) break;
      put(f, offsets[t][i], 8);
      put(f, r.unpacked, 8);
      put(f, r.stored.size(), 8);
      put(f, r.crc, 4);
      put(f, r.coding, 1);
      // The entry grows with the table format: no extra bytes for #FAT, four for #FT3, eight for
      // #FT4.
      if (tb.marker != "#FAT") put(f, 0, 4);
      if (tb.marker == "#FT4") put(f, 0, 4);
      if (r.kind == 0) {
        put(f, r.name.size(), 2);
        put(f, r.name);
      }
    }
    for (int k = 0; k < tb.trailing; ++k) {
      put(f, 3, 2);
      f.resize(f.size() + 10, 0);
      put(f, "abc");
    }
    previous = at;
  }
  patch(f, 0x10, previous, 8);
  return f;
}

struct Enc {
  Bytes b;
  Enc& u8(std::uint64_t v) { return put(v, 1); }
  Enc& u16(std::uint64_t v) { return put(v, 2); }
  Enc& u32(std::uint64_t v) { return put(v, 4); }
  Enc& u64(std::uint64_t v) { return put(v, 8); }
  Enc& put(std::uint64_t v, int w) {
    for (int i = 0; i < w; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  Enc& f32(float v) {
    std::uint32_t u;
    // Copies the bit pattern, so NaN and infinity reach the stream unchanged.
    std::memcpy(&u, &v, 4);
    return u32(u);
  }
  Enc& f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return u64(u);
  }
  Enc& tag(const char (&s)[5]) { return u32(af::fourcc(s)); }
  Enc& raw(const Bytes& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  // The length counts bytes, not characters, and no terminator follows.
  Enc& text(std::string_view s) {
    u32(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A tagged field's head.
  Enc& field(std::uint8_t type, const char (&t)[5]) { return u8(type).tag(t); }
  Enc& end() { return u8(0); }
};

// Header for `version` with root class "Doc ", then the root's fields from `body` (end byte appended).
inline Bytes stream(const Enc& body, std::uint16_t version = 1) {
  Enc e;
  e.raw({0x00, 0xFF, 0x4B, 0x53}).u16(version).tag("Doc ").u16(0);
  if (version == 2) e.u32(0);
  e.raw(body.b).end();
  return e.b;
}

// Object graphs built in memory, with a context over them.
struct G {
  af::ObjectGraph g;
  af::Container c;
  // Must stay below g and c, since members are initialised in the order they are declared.
  af::ConvertContext ctx{g, c};
  // Object 0 always exists, so the first add() returns 1.
  G() { g.objects.emplace_back(); }
  std::size_t add(const char (&klass)[5], std::vector<af::StreamField> fields = {}) {
    af::StreamObject o;
    o.klass = af::fourcc(klass);
    o.classes = {o.klass};
    o.fields = std::move(fields);
    g.objects.push_back(std::move(o));
    return g.objects.size() - 1;
  }
  // Appends and does not replace: setting a tag twice leaves two fields.
  void set(std::size_t obj, const char (&tag)[5], V v) { g.objects[obj].fields.push_back({af::fourcc(tag), std::move(v)}); }
  std::vector<std::string> warnings() const { return af::finish_warnings(ctx.warnings); }
};

inline af::StreamField F(const char (&tag)[5], V v) { return {af::fourcc(tag), std::move(v)}; }
inline V ref(std::size_t i) { return V{V::Object{i}}; }
inline V fv(std::vector<double> x) { return V{V::FloatVec{std::move(x)}}; }
inline V flt(double x) { return V{V::Float{x}}; }
inline V arr(std::vector<V> items) { return V{V::Array{std::move(items)}}; }
inline V bytes(std::vector<std::uint8_t> b) { return V{V::Bytes{std::move(b)}}; }

// Whole files: objects as the stream writes them, a root with the document and its children.
// An embedded object (type 50 payload) of a class with the given fields.
inline Enc embedded(const char (&klass)[5], const Enc& fields) {
  Enc e;
  e.u8(1).tag(klass).u16(0).raw(fields.b).end();
  return e;
}

// An identified object definition (an element of a type 49 array).
struct Def {
  const char* klass;
  Enc fields;
};
inline Enc& objects(Enc& e, const char (&tag)[5], const std::vector<Def>& defs) {
  // Shared by all calls in the program, so two lists in one stream never define the same
  // identifier. The bytes written therefore depend on earlier calls.
  static std::uint32_t next_id = 1;
  e.field(0x80 | 49, tag).u32(defs.size());
  for (const auto& d : defs) {
    // Marker 1 and the identifier define the object; the second 1 opens the only level of its
    // class chain.
    e.u8(1).u32(next_id++).u8(1);
    // tag() needs a literal of known size, so the four characters of this pointer are reversed by
    // hand.
    e.b.insert(e.b.end(), {std::uint8_t(d.klass[3]), std::uint8_t(d.klass[2]), std::uint8_t(d.klass[1]),
                           std::uint8_t(d.klass[0])});
    e.raw(d.fields.b).end();
  }
  return e;
}

inline Enc rect4(const char (&tag)[5], double x0, double y0, double x1, double y1) {
  Enc e;
  e.field(38, tag).f64(x0).f64(y0).f64(x1).f64(y1);
  return e;
}

inline Bytes file_with(const Enc& root_fields) {
  return build({Table{"#FT3", 1, {stored(1, "doc.dat", stream(root_fields))}, 0}});
}

inline Enc doc_with(const std::vector<Def>& children, const Enc& extra = {}) {
  Enc doc;
  objects(doc, "Chld", children);
  // Extra fields join the document object itself, after its children, not the root around it.
  doc.raw(extra.b);
  Enc root;
  root.field(50, "DocR").raw(embedded("Doc ", doc).b);
  return root;
}

}  // namespace af_test
