/*
 * Builds fonts as byte vectors for the tests, either wholly by hand or by subsetting an installed
 * font and replacing its tables. Everything rests on big-endian writers and a map from table tag
 * to bytes: one function turns a font into such a map, another writes the map back as a font, and
 * tests patch tables in between. Builders for the name and fvar tables feed the whole-font
 * builders, and finished fonts can be joined into a collection. Table checksums are written as
 * zero throughout, so these fonts suit only readers that do not verify them.
 */
#pragma once
// Font fixtures made in the test: small hand-built tables, and subsets of an installed font whose
// tables are then replaced or patched.
#include <hb-subset.h>
#include <hb.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;
using Tables = std::map<std::uint32_t, Bytes>;

// The array reference accepts only four characters plus the terminator. Each character passes
// through uint8_t so that a negative char cannot spread sign bits over the others; "ttcf" gives
// 0x74746366.
inline constexpr std::uint32_t tag(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Writes the high byte first and drops anything above 16 bits.
inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// Overwrites in place and never grows the table, so at + 1 must lie inside b.
inline void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// A file that cannot be opened gives an empty vector, not an error.
inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One sfnt from its tables (sorted by tag, each padded to 4 bytes).
inline Bytes build_sfnt(const Tables& tables, std::uint32_t version = 0x00010000) {
  Bytes out;
  put32(out, version);
  put16(out, static_cast<std::uint32_t>(tables.size()));
  // These three are the binary search hints of the header, left at zero.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table data begins after the 12-byte header and one 16-byte record per table; with 3 tables
  // that is 60.
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  for (const auto& [t, data] : tables) {
    put32(out, t);
    put32(out, 0);
    put32(out, offset);
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Advances by the padded size while the record keeps the true one: a 54-byte head takes 56
    // bytes. The second loop walks the same map in the same order and pads alike, which keeps
    // these offsets true.
    offset += (static_cast<std::uint32_t>(data.size()) + 3) & ~3u;
  }
  for (const auto& [t, data] : tables) {
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// The tables of a single font.
inline Tables split_sfnt(const Bytes& font) {
  // Expects a lone font whose directory starts at byte 12, not a collection. Tables come out
  // without their padding, and the old checksums are dropped.
  Tables t;
  std::uint32_t n = (std::uint32_t(font[4]) << 8) | font[5];
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t at = 12 + 16 * i;
    std::uint32_t off = get32(font, at + 8), len = get32(font, at + 12);
    t[get32(font, at)] = Bytes(font.begin() + off, font.begin() + off + len);
  }
  return t;
}

// A collection of whole fonts (each font's table offsets moved to their place in the file).
inline Bytes build_ttc(const std::vector<Bytes>& fonts) {
  Bytes out;
  put32(out, tag("ttcf"));
  put32(out, 0x00010000);
  put32(out, static_cast<std::uint32_t>(fonts.size()));
  std::size_t header = 12 + 4 * fonts.size();
  std::vector<std::size_t> starts;
  std::size_t pos = header;
  for (const auto& f : fonts) {
    // Starts are rounded up to 4 bytes just as the fonts are padded when written below; the two
    // must agree. Two fonts have a 20-byte header, so the first starts at 20.
    starts.push_back(pos);
    pos += (f.size() + 3) & ~std::size_t(3);
  }
  for (std::size_t s : starts) put32(out, static_cast<std::uint32_t>(s));
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    Bytes f = fonts[i];
    std::uint32_t n = (std::uint32_t(f[4]) << 8) | f[5];
    for (std::uint32_t k = 0; k < n; ++k) {
      std::size_t at = 12 + 16 * k + 8;
      // Directory offsets count from the start of the whole file, so a table at 44 in a font
      // placed at 20 moves to 64. Offsets inside the tables are relative to those tables and stay
      // as they are.
      std::uint32_t off = get32(f, at) + static_cast<std::uint32_t>(starts[i]);
      f[at] = std::uint8_t(off >> 24);
      f[at + 1] = std::uint8_t(off >> 16);
      f[at + 2] = std::uint8_t(off >> 8);
      f[at + 3] = std::uint8_t(off);
    }
    out.insert(out.end(), f.begin(), f.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// The default platform and encoding take UTF-16BE text, which name_table writes for every platform
// but 1.
struct Name {
  std::uint16_t id;
  std::string text;  // ASCII or UTF-8 of the BMP
  std::uint16_t platform = 3, encoding = 1, language = 0x0409;
};

// Decodes one to three bytes into a single 16-bit unit: C3 A9 becomes 00E9. There are no surrogate
// pairs, so four-byte sequences must not be passed, and the input must be well-formed because
// continuation bytes are not checked.
inline Bytes utf16be(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t u;
    if (c < 0x80) {
      u = c;
      i += 1;
    } else if (c < 0xE0) {
      u = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      u = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    }
    put16(out, u);
  }
  return out;
}

inline Bytes name_table(const std::vector<Name>& names) {
  Bytes out, storage;
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(names.size()));
  // Strings follow the 6-byte header and the 12-byte records: two names put them at 30.
  put16(out, 6 + 12 * static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) {
    Bytes s = n.platform == 1 ? Bytes(n.text.begin(), n.text.end()) : utf16be(n.text);
    put16(out, n.platform);
    put16(out, n.encoding);
    put16(out, n.language);
    put16(out, n.id);
    put16(out, static_cast<std::uint32_t>(s.size()));
    // The offset counts from the start of the string area, so it is taken before this string is
    // appended.
    put16(out, static_cast<std::uint32_t>(storage.size()));
    storage.insert(storage.end(), s.begin(), s.end());
  }
  out.insert(out.end(), storage.begin(), storage.end());
  return out;
}

// coords needs one value per axis, in axis order, because the fvar header states a single record
// size for all instances.
struct Instance {
  std::uint16_t name_id;
  std::vector<float> coords;
  std::optional<std::uint16_t> ps_name_id;
};
struct Axis {
  const char* tag;
  float min, def, max;
};

// 16.16 fixed point: 400 becomes 0x01900000. The cast goes through a signed integer because
// converting a negative float straight to unsigned is undefined.
inline std::uint32_t fixed(float v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0f)); }

inline Bytes fvar_table(const std::vector<Axis>& axes, const std::vector<Instance>& instances, bool with_ps) {
  Bytes out;
  put16(out, 1);
  put16(out, 0);
  // The axis records begin right after this 16-byte header, and each takes the 20 bytes declared
  // below.
  put16(out, 16);
  put16(out, 2);
  put16(out, static_cast<std::uint32_t>(axes.size()));
  put16(out, 20);
  put16(out, static_cast<std::uint32_t>(instances.size()));
  // One axis gives 8 bytes per instance, or 10 with the PostScript name id; readers use this size
  // to tell whether that id is present.
  put16(out, static_cast<std::uint32_t>(4 + 4 * axes.size() + (with_ps ? 2 : 0)));
  for (const auto& a : axes) {
    std::uint32_t t = (std::uint32_t(std::uint8_t(a.tag[0])) << 24) | (std::uint32_t(std::uint8_t(a.tag[1])) << 16) |
                      (std::uint32_t(std::uint8_t(a.tag[2])) << 8) | std::uint32_t(std::uint8_t(a.tag[3]));
    put32(out, t);
    put32(out, fixed(a.min));
    put32(out, fixed(a.def));
    put32(out, fixed(a.max));
    put16(out, 0);
    put16(out, 256);
  }
  for (const auto& in : instances) {
    put16(out, in.name_id);
    put16(out, 0);
    for (float c : in.coords) put32(out, fixed(c));
    // 0xFFFF marks an instance that has no PostScript name.
    if (with_ps) put16(out, in.ps_name_id.value_or(0xFFFF));
  }
  return out;
}

// A name table plus an empty glyf: enough for the catalogue, which reads names only.
inline Bytes names_only_font(const std::vector<Name>& names, std::optional<Bytes> fvar = std::nullopt) {
  Tables t{{tag("name"), name_table(names)}, {tag("glyf"), Bytes(4, 0)}};
  if (fvar) t[tag("fvar")] = *fvar;
  return build_sfnt(t);
}

// Fonts made by renamed_font are cut from this file, so tests using them need it installed at this
// path.
inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A subset of an installed font holding the glyphs of `text` (ASCII) and keeping glyph ids.
inline Bytes subset(const std::filesystem::path& path, const std::string& text) {
  Bytes src = read_file(path);
  // The blob refers to src without copying it, so src has to outlive the blob and the face.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(src.data()), static_cast<unsigned>(src.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  for (char c : text) hb_set_add(hb_subset_input_unicode_set(input), static_cast<unsigned char>(c));
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  hb_face_t* out = hb_subset_or_fail(face, input);
  // Stays empty if subsetting fails.
  Bytes result;
  if (out) {
    hb_blob_t* ob = hb_face_reference_blob(out);
    unsigned len = 0;
    const char* data = hb_blob_get_data(ob, &len);
    // The bytes belong to the blob, so they are copied before it is released.
    result.assign(data, data + len);
    hb_blob_destroy(ob);
    hb_face_destroy(out);
  }
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return result;
}

// A real font (DejaVu Sans glyphs) renamed to `family` / `style`, optionally with a version.
inline Bytes renamed_font(const std::string& family, const std::string& style,
                          std::optional<std::string> version = std::nullopt, const std::string& text = "AHg") {
  Tables t = split_sfnt(subset(kDejaVu, text));
  // PostScript names hold no spaces: "Metric Sans" and "Regular" give "MetricSans-Regular".
  std::string ps = family + "-" + style;
  std::erase(ps, ' ');
  std::vector<Name> names{{1, family}, {2, style}, {4, family + " " + style}, {6, ps}};
  if (version) names.push_back({5, *version});
  // Replaces the whole table, so none of the source font's own names remain.
  t[tag("name")] = name_table(names);
  return build_sfnt(t);
}

// A tiny variable TrueType font made by hand: glyph 1 (mapped from 'A') is the square
// (100,0)-(600,700) with advance 700; at wght 900 (the axis maximum) its right side and its advance
// move 100 units right. Named instances: "Black" (wght 900) and "Semi" (wght 650).
inline Bytes variable_font() {
  Tables t;
  Bytes head(54, 0);
  set16(head, 0, 1);
  // The magic number that a head table must carry.
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;
  set16(head, 18, 1000);
  set16(head, 36, 100), set16(head, 40, 600), set16(head, 42, 700);  // xMin, xMax, yMax
  t[tag("head")] = head;
  Bytes maxp;
  put32(maxp, 0x00010000);
  put16(maxp, 2);
  maxp.resize(32, 0);
  t[tag("maxp")] = maxp;
  Bytes hhea(36, 0);
  set16(hhea, 0, 1);
  set16(hhea, 4, 800);
  set16(hhea, 6, static_cast<std::uint16_t>(-200));
  set16(hhea, 10, 700);
  // Both glyphs have their own advance in hmtx, so this count is 2.
  set16(hhea, 34, 2);
  t[tag("hhea")] = hhea;
  Bytes hmtx;
  put16(hmtx, 500), put16(hmtx, 0), put16(hmtx, 700), put16(hmtx, 100);
  t[tag("hmtx")] = hmtx;
  Bytes glyf;
  put16(glyf, 1);  // one contour
  put16(glyf, 100), put16(glyf, 0), put16(glyf, 600), put16(glyf, 700);
  put16(glyf, 3);  // last point
  put16(glyf, 0);  // no instructions
  for (int i = 0; i < 4; ++i) glyf.push_back(0x01);  // on-curve, 16-bit deltas
  // Deltas from point to point: (100,0), (100,700), (600,700), (600,0). The last two form the
  // right side, which gvar moves.
  for (int dx : {100, 0, 500, 0}) put16(glyf, static_cast<std::uint16_t>(dx));
  for (int dy : {0, 700, 0, -700}) put16(glyf, static_cast<std::uint16_t>(dy));
  t[tag("glyf")] = glyf;
  Bytes loca;
  // The zeroed head selects short offsets, stored halved: glyph 0 is empty and glyph 1 ends at 34
  // / 2 = 17.
  put16(loca, 0), put16(loca, 0), put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
  t[tag("loca")] = loca;
  Bytes cmap;
  put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
  put16(cmap, 4), put16(cmap, 32), put16(cmap, 0), put16(cmap, 4), put16(cmap, 4), put16(cmap, 1), put16(cmap, 0);
  put16(cmap, 0x41), put16(cmap, 0xFFFF), put16(cmap, 0), put16(cmap, 0x41), put16(cmap, 0xFFFF);
  // The delta is added modulo 65536: 0x41 + 0xFFC0 wraps to glyph 1. The closing 0xFFFF segment
  // wraps to glyph 0.
  put16(cmap, (1 - 0x41) & 0xFFFF), put16(cmap, 1), put16(cmap, 0), put16(cmap, 0);
  t[tag("cmap")] = cmap;
  // Ids 256 and 257 must match entries in the name table below. Wght 650 lies halfway from the
  // default 400 to 900, so half of each gvar delta applies: right side 650, advance 750.
  t[tag("fvar")] = fvar_table({{"wght", 100, 400, 900}}, {{256, {900}, std::nullopt}, {257, {650}, std::nullopt}}, false);
  Bytes gvar;
  put16(gvar, 1), put16(gvar, 0), put16(gvar, 1), put16(gvar, 0), put32(gvar, 26), put16(gvar, 2), put16(gvar, 0);
  put32(gvar, 26);
  put16(gvar, 0), put16(gvar, 0), put16(gvar, 10);  // glyph 0 has no variations; glyph 1 has 20 bytes
  put16(gvar, 1), put16(gvar, 10);               // one tuple; its data 10 bytes in
  put16(gvar, 10), put16(gvar, 0x8000), put16(gvar, 0x4000);  // size, embedded peak at +1.0
  gvar.push_back(0x07);  // eight x deltas as bytes: the right side and the advance phantom point
  // Four outline points, then four phantom points, of which the second carries the advance.
  for (int d : {0, 0, 100, 100, 0, 100, 0, 0}) gvar.push_back(static_cast<std::uint8_t>(d));
  gvar.push_back(0x87);  // eight zero y deltas
  t[tag("gvar")] = gvar;
  t[tag("name")] = name_table({{1, "Vary Test"}, {2, "Regular"}, {256, "Black"}, {257, "Semi"}, {6, "VaryTest-Regular"}});
  return build_sfnt(t);
}

}  // namespace fixtures
