/*
 * Decodes big-endian sfnt font bytes in place, from the file header down to single fields. The
 * readers build on one another: `face_offset` relies on `face_count` to refuse bad indexes,
 * `find_table` starts from `face_offset`, and the name, fvar, OS/2, vertical-metric, VORG and BASE
 * readers each take the bytes of whole tables such as `find_table` returns. Names take two steps:
 * records are listed with their raw bytes first, and `decode_name` turns one into UTF-8 on demand.
 * No state is kept between calls, but table spans and the `raw` of a name record point into the
 * caller's bytes, which must outlive them.
 */
#include "engine/text/fontdb/sfnt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb::sfnt {
namespace {

// Compares `len` with the room left instead of forming off + len, which could wrap. The first test
// keeps the subtraction from going below zero: with 100 bytes, off 96 and len 8 fail because only
// 4 bytes remain. A zero length at the very end fits.
bool fits(Bytes b, std::uint64_t off, std::uint64_t len) { return off <= b.size() && len <= b.size() - off; }

// Indexed by the byte minus 0x80. Bytes below 0x80 are ASCII and never reach the table.
constexpr std::array<std::uint16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

struct LangCode {
  std::uint16_t code;
  std::string_view tag;
};
constexpr LangCode kWindowsLangs[] = {
    {0x0401, "ar-SA"}, {0x0404, "zh-TW"}, {0x0405, "cs-CZ"}, {0x0406, "da-DK"}, {0x0407, "de-DE"},
    {0x0408, "el-GR"}, {0x0409, "en-US"}, {0x040A, "es-ES"}, {0x040B, "fi-FI"}, {0x040C, "fr-FR"},
    {0x040D, "he-IL"}, {0x040E, "hu-HU"}, {0x0410, "it-IT"}, {0x0411, "ja-JP"}, {0x0412, "ko-KR"},
    {0x0413, "nl-NL"}, {0x0414, "nb-NO"}, {0x0415, "pl-PL"}, {0x0416, "pt-BR"}, {0x0419, "ru-RU"},
    {0x041D, "sv-SE"}, {0x041E, "th-TH"}, {0x041F, "tr-TR"}, {0x0422, "uk-UA"}, {0x042A, "vi-VN"},
    {0x0804, "zh-CN"}, {0x0809, "en-GB"}, {0x080C, "fr-BE"}, {0x0816, "pt-PT"}, {0x0C04, "zh-HK"},
    {0x0C09, "en-AU"}, {0x0C0A, "es-ES"}, {0x0C0C, "fr-CA"}, {0x1004, "zh-SG"}, {0x1009, "en-CA"},
    {0x1404, "zh-MO"}, {0x1409, "en-NZ"}, {0x1809, "en-IE"}};
constexpr LangCode kMacLangs[] = {{0, "en"},  {1, "fr"},  {2, "de"},  {3, "it"},  {4, "nl"},  {5, "sv"},
                                  {6, "es"},  {7, "da"},  {8, "pt"},  {9, "no"},  {10, "he"}, {11, "ja"},
                                  {12, "ar"}, {13, "fi"}, {14, "el"}, {17, "tr"}, {19, "zh-Hant"},
                                  {22, "th"}, {23, "ko"}, {32, "ru"}, {33, "zh-Hans"}};

// The tables are in ascending code order, each code once (searched by halves).
constexpr bool ascending(std::span<const LangCode> t) {
  // `<=` rather than `<` makes a repeated code fail the check too: is_sorted reports failure when
  // the comparison holds for a later element against the one before it, and 5 <= 5 holds.
  return std::is_sorted(t.begin(), t.end(), [](const LangCode& a, const LangCode& b) { return a.code <= b.code; });
}
static_assert(ascending(kWindowsLangs) && ascending(kMacLangs));

// The search gives the first entry not below `code`, so the equality test is what tells a hit from
// the next larger code. The result points into the table itself.
const LangCode* lookup_lang(std::span<const LangCode> table, std::uint16_t code) {
  const auto it = std::lower_bound(table.begin(), table.end(), code, [](const LangCode& l, std::uint16_t c) { return l.code < c; });
  return it != table.end() && it->code == code ? &*it : nullptr;
}

std::optional<std::string> utf16be(Bytes raw, bool strict) {
  std::string out;
  // Rounds down, so a lone last byte is dropped in lenient mode; strict mode refuses the text for
  // it below.
  std::size_t n = raw.size() / 2;
  out.reserve(n);  // a byte a unit for the ASCII most names are
  if (strict && raw.size() % 2) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = (char32_t(raw[2 * i]) << 8) | raw[2 * i + 1];
    // A high surrogate takes the next unit only if that is a low one. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600, and the extra ++i steps over the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = (char32_t(raw[2 * i + 2]) << 8) | raw[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        push_char(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only unpaired surrogates get here. One unit is replaced and the following one is decoded in
    // its own right, so a broken pair doesn't swallow the next character.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return std::nullopt;
      u = 0xFFFD;
    }
    push_char(out, u);
  }
  return out;
}

}  // namespace

float fixed_to_float(std::uint32_t v) {
  // Only the upper half carries the sign; the fraction is added upwards. 0xFFFF8000 is -1 + 0.5 =
  // -0.5. The sum is exact in double, so rounding happens once, in the conversion to float.
  auto whole = static_cast<std::int16_t>(v >> 16);
  return static_cast<float>(static_cast<double>(whole) + static_cast<double>(v & 0xFFFF) / 65536.0);
}

std::uint32_t face_count(Bytes data) {
  auto version = u32(data, 0);
  if (!version) return 0;
  if (*version == make_tag("ttcf")) {
    auto n = u32(data, 8);
    if (!n || data.size() < 12) return 0;
    // A header cannot list more fonts than it has room for offsets.
    std::uint64_t room = (data.size() - 12) / 4;
    // A 20-byte collection that claims 1000 fonts has room for (20 - 12) / 4 = 2 offsets and
    // counts as 2, which keeps loops over the faces short.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, room));
  }
  if (*version == 0x00010000u || *version == make_tag("OTTO") || *version == make_tag("true") ||
      *version == make_tag("typ1"))
    return data.size() >= 12 ? 1 : 0;
  return 0;
}

std::optional<std::uint32_t> face_offset(Bytes data, std::uint32_t index) {
  // Passing this test means `face_count` was at least 1, so the version word has been read and the
  // unchecked dereference below holds.
  if (index >= face_count(data)) return std::nullopt;
  if (*u32(data, 0) != make_tag("ttcf")) return 0u;
  // Offsets start after the 12-byte header: index 2 is read at byte 20. The value is returned as
  // stored, without a check that it lies inside the data, so users of it need bounds-checked
  // reads.
  return u32(data, 12 + 4ull * index);
}

std::vector<TableRecord> table_directory(Bytes data, std::uint64_t dir_offset) {
  std::vector<TableRecord> out;
  // The table count sits 4 bytes into the directory; the 16-byte records begin at 12.
  auto n = u16(data, dir_offset + 4);
  if (!n) return out;
  for (std::uint64_t i = 0; i < *n; ++i) {
    std::uint64_t at = dir_offset + 12 + 16 * i;
    // Later records lie further on, so the first that doesn't fit ends the list. The table a
    // record names isn't checked against the data here.
    if (!fits(data, at, 16)) break;
    out.push_back({*u32(data, at), *u32(data, at + 4), *u32(data, at + 8), *u32(data, at + 12)});
  }
  return out;
}

bool has_table_directory(Bytes data, std::uint64_t dir_offset) {
  // table_directory stops at the first record that isn't whole: it lists one when the first is.
  const auto n = u16(data, dir_offset + 4);
  // Must agree with `table_directory` on where the count and the first record are.
  return n && *n > 0 && fits(data, dir_offset + 12, 16);
}

std::optional<Bytes> find_table(Bytes data, std::uint32_t index, std::uint32_t tag) {
  auto off = face_offset(data, index);
  if (!off) return std::nullopt;
  // The directory's records read in place (as table_directory reads them), up to the first with the tag.
  auto n = u16(data, std::uint64_t(*off) + 4);
  if (!n) return std::nullopt;
  for (std::uint64_t i = 0; i < *n; ++i) {
    std::uint64_t at = std::uint64_t(*off) + 12 + 16 * i;
    if (!fits(data, at, 16)) break;
    // The first record with the tag decides: if its table runs outside the data the answer is
    // none, and a later duplicate isn't tried.
    if (*u32(data, at) != tag) continue;
    const std::uint32_t offset = *u32(data, at + 8), length = *u32(data, at + 12);
    if (!fits(data, offset, length)) return std::nullopt;
    // Table offsets count from the start of the file, not from the face's directory, which lets
    // faces of a collection share a table.
    return data.subspan(offset, length);
  }
  return std::nullopt;
}

bool has_outline_table(const std::vector<TableRecord>& records) {
  // Looks at tags only; whether the named table lies inside the data is not tested.
  for (const auto& r : records)
    if (r.tag == make_tag("glyf") || r.tag == make_tag("CFF ") || r.tag == make_tag("CFF2") ||
        r.tag == make_tag("VARC"))
      return true;
  return false;
}

namespace {

// The records of the IDs of `only_ids` (ascending), or of every ID.
std::vector<NameRecord> read_name_records(Bytes t, std::optional<std::span<const std::uint16_t>> only_ids) {
  std::vector<NameRecord> out;
  auto format = u16(t, 0), count = u16(t, 2), storage = u16(t, 4);
  if (!format || !count || !storage) return out;
  // The header takes 6 bytes and each record 12, so 10 records end at byte 126.
  std::uint64_t records_end = 6 + 12ull * *count;
  // Format 1 language-tag records follow the name records.
  std::vector<std::string> lang_tags;
  if (*format == 1) {
    if (auto tag_count = u16(t, records_end)) {
      for (std::uint64_t i = 0; i < *tag_count; ++i) {
        auto len = u16(t, records_end + 2 + 4 * i), off = u16(t, records_end + 4 + 4 * i);
        if (!len || !off) break;
        std::uint64_t at = std::uint64_t(*storage) + *off;
        std::string tag;
        // A tag whose string can't be read is still added, as an empty one: languages refer to
        // tags by position, and leaving it out would shift those after it.
        if (fits(t, at, *len)) tag = utf16be(t.subspan(at, *len), false).value_or("");
        lang_tags.push_back(std::move(tag));
      }
    }
  }
  // The declared count is capped by what the table could hold: 65535 records claimed in 120 bytes
  // reserve 10.
  if (!only_ids) out.reserve(std::min<std::uint64_t>(*count, t.size() / 12));
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint64_t at = 6 + 12 * i;
    if (!fits(t, at, 12)) break;
    // The record's 12 bytes are inside the table: its fields are read straight.
    const std::uint8_t* rec = t.data() + at;
    auto field = [rec](int k) { return static_cast<std::uint16_t>((rec[k] << 8) | rec[k + 1]); };
    const std::uint16_t name_id = field(6);
    // Filtering comes before the string and language work, so unwanted records cost one lookup.
    if (only_ids && !std::binary_search(only_ids->begin(), only_ids->end(), name_id)) continue;
    std::uint16_t len = field(8), off = field(10);
    std::uint64_t start = std::uint64_t(*storage) + off;
    // A string outside the table loses only its own record, whereas a record that doesn't fit ends
    // the loop.
    if (!fits(t, start, len)) continue;
    NameRecord& r = out.emplace_back();  // filled in place
    r.platform = field(0);
    r.encoding = field(2);
    r.language = field(4);
    r.name_id = name_id;
    r.raw = t.subspan(start, len);
    // Codes from 0x8000 index the format 1 tags: 0x8001 is the second. In a format 0 table the
    // list is empty and `lang` stays unset. Macintosh codes are a separate numbering and are left
    // out.
    if (r.language >= 0x8000 && r.platform != 1) {
      std::size_t k = r.language - 0x8000u;
      if (k < lang_tags.size() && !lang_tags[k].empty()) r.lang = lang_tags[k];
    } else if (r.platform == 3) {
      if (const LangCode* l = lookup_lang(kWindowsLangs, r.language)) {
        r.lang.emplace(l->tag);
      } else {
        // A Windows code the table lacks keeps its identity as four hex digits, highest first:
        // 0x0436 becomes "x-lcid-0436".
        static const char* hex = "0123456789abcdef";
        std::string& s = r.lang.emplace("x-lcid-");
        for (int sh = 12; sh >= 0; sh -= 4) s += hex[(r.language >> sh) & 15];
      }
    } else if (r.platform == 1) {
      if (const LangCode* l = lookup_lang(kMacLangs, r.language)) r.lang.emplace(l->tag);
    }
  }
  return out;
}

}  // namespace

std::vector<NameRecord> name_records(Bytes t) { return read_name_records(t, std::nullopt); }
// An empty list is still a filter and yields no records, unlike the overload above.
std::vector<NameRecord> name_records(Bytes t, std::span<const std::uint16_t> name_ids) { return read_name_records(t, name_ids); }

std::optional<std::string> decode_name(const NameRecord& r, bool strict) {
  // The encodings read are those `decodable` names; only strict UTF-16 refuses a text of them.
  if (r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1 || r.encoding == 10)))
    return utf16be(r.raw, strict);
  if (r.platform == 1 && r.encoding == 0) {
    std::string out;
    for (std::uint8_t c : r.raw) push_char(out, c < 0x80 ? char32_t(c) : char32_t(kMacRoman[c - 0x80]));
    return out;
  }
  return std::nullopt;
}

std::vector<float> instance_coordinates(Bytes coords, std::size_t limit) {
  std::vector<float> out;
  // Rounding down ignores a partial last value and guarantees the 4 bytes each dereference below
  // needs.
  const std::size_t n = std::min(limit, coords.size() / 4);
  out.reserve(n);
  for (std::size_t a = 0; a < n; ++a) out.push_back(fixed_to_float(*u32(coords, 4 * a)));
  return out;
}

std::optional<Fvar> read_fvar(Bytes t, std::size_t max_instances) {
  auto axes_off = u16(t, 4), axis_count = u16(t, 8), axis_size = u16(t, 10), inst_count = u16(t, 12),
       inst_size = u16(t, 14);
  if (!axes_off || !axis_count || !axis_size || !inst_count || !inst_size) return std::nullopt;
  Fvar f;
  // Kept apart from axes.size(), which is smaller when axis records are skipped as unreadable.
  f.axis_count = *axis_count;
  for (std::uint64_t i = 0; i < *axis_count; ++i) {
    std::uint64_t at = *axes_off + std::uint64_t(*axis_size) * i;
    // The declared record size is the stride, so records longer than 20 bytes work and their extra
    // bytes are passed over.
    if (*axis_size < 20 || !fits(t, at, 20)) continue;
    f.axes.push_back({*u32(t, at), fixed_to_float(*u32(t, at + 4)), fixed_to_float(*u32(t, at + 8)),
                      fixed_to_float(*u32(t, at + 12))});
  }
  // Uses the declared axis count, since skipped axis records still take up space before the
  // instances.
  std::uint64_t inst_base = *axes_off + std::uint64_t(*axis_size) * *axis_count;
  std::uint64_t coords_len = 4ull * *axis_count;
  // Only instances that are kept count towards the limit; a limit of 0 reads the axes alone.
  for (std::uint64_t i = 0; i < *inst_count && f.instances.size() < max_instances; ++i) {
    std::uint64_t at = inst_base + std::uint64_t(*inst_size) * i;
    // With 2 axes a record needs 4 + 8 = 12 bytes. The full declared length must be present even
    // though fewer coordinates may be kept.
    if (*inst_size < 4 + coords_len || !fits(t, at, 4 + coords_len)) continue;
    FvarInstance inst;
    inst.subfamily_name_id = *u16(t, at);
    inst.coords = instance_coordinates(t.subspan(at + 4, coords_len), kMaxInstanceCoordinates);
    // The PostScript name ID is optional and recognised by the record size: with 2 axes, 14 bytes
    // or more include it. Its value is stored as found.
    if (*inst_size >= 6 + coords_len && fits(t, at + 4 + coords_len, 2))
      inst.postscript_name_id = *u16(t, at + 4 + coords_len);
    f.instances.push_back(std::move(inst));
  }
  return f;
}

std::vector<std::uint32_t> axis_tags(const Fvar& f) {
  std::vector<std::uint32_t> out;
  for (const auto& a : f.axes) out.push_back(a.tag);
  return out;
}

std::vector<float> axis_defaults(const Fvar& f) {
  std::vector<float> out;
  for (const auto& a : f.axes) out.push_back(a.def);
  return out;
}

Os2 read_os2(Bytes t) {
  Os2 o;
  // Lets a caller tell a field that is 0 from one that lies past the end of a short table.
  o.length = t.size();
  o.version = u16(t, 0).value_or(0);
  o.weight_class = u16(t, 4).value_or(0);
  o.fs_type = u16(t, 8).value_or(0);
  o.fs_selection = u16(t, 62).value_or(0);
  o.typo_descender = static_cast<std::int16_t>(u16(t, 70).value_or(0));
  return o;
}

std::optional<VerticalMetric> vertical_metric(Bytes vhea, Bytes vmtx, std::uint32_t glyph) {
  if (vhea.size() < 36) return std::nullopt;
  std::uint16_t n = *u16(vhea, 34);
  // Without a long metric there is no last advance to fall back on, and n - 1 below would wrap.
  if (n == 0) return std::nullopt;
  std::uint64_t long_index = glyph < n ? glyph : n - 1u;
  auto advance = u16(vmtx, 4 * long_index);
  // Past the long metrics come bare 2-byte bearings. With n = 3, glyph 5 takes its advance from
  // entry 2 at byte 8 and its bearing from 12 + 2 * 2 = byte 16.
  auto tsb = glyph < n ? u16(vmtx, 4ull * glyph + 2) : u16(vmtx, 4ull * n + 2ull * (glyph - n));
  if (!advance || !tsb) return std::nullopt;
  return VerticalMetric{*advance, static_cast<std::int16_t>(*tsb)};
}

std::optional<std::int16_t> vert_origin_y(Bytes vorg, std::uint32_t glyph) {
  // The header is 8 bytes; this also keeps size - 8 below from wrapping.
  if (vorg.size() <= 7) return std::nullopt;
  auto def = static_cast<std::int16_t>(*u16(vorg, 4));
  std::uint16_t count = *u16(vorg, 6);
  // Records are sorted by glyph; only those inside the table are searched.
  std::uint64_t readable = std::min<std::uint64_t>(count, (vorg.size() - 8) / 4);
  std::uint64_t lo = 0, hi = readable;
  // Halving over [lo, hi): a glyph without an entry empties the range and gets the default.
  while (lo < hi) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    std::uint16_t g = *u16(vorg, 8 + 4 * mid);
    if (g == glyph) return static_cast<std::int16_t>(*u16(vorg, 8 + 4 * mid + 2));
    if (g < glyph)
      lo = mid + 1;
    else
      hi = mid;
  }
  return def;
}

std::optional<std::map<std::uint32_t, std::int16_t>> axis_baseline_values(Bytes base, BaseAxis axis) {
  auto axis_off = u16(base, axis == BaseAxis::Horizontal ? 4 : 6);
  if (!axis_off || *axis_off == 0) return std::nullopt;
  std::uint64_t ax = *axis_off;
  auto tags_off = u16(base, ax), scripts_off = u16(base, ax + 2);
  if (!tags_off || !scripts_off || *tags_off == 0 || *scripts_off == 0) return std::nullopt;
  // Both list offsets count from the axis table, not from the start of BASE.
  std::uint64_t tag_list = ax + *tags_off, script_list = ax + *scripts_off;
  auto tag_count = u16(base, tag_list), script_count = u16(base, script_list);
  // Both lists are checked whole here, which is what the unchecked dereferences of script and
  // baseline tags below rely on.
  if (!tag_count || !script_count || !fits(base, tag_list + 2, 4ull * *tag_count) ||
      !fits(base, script_list + 2, 6ull * *script_count))
    return std::nullopt;
  std::optional<std::uint64_t> chosen;
  // Preference beats file order: "hani" is chosen even when "kana" comes first in the list.
  for (std::uint32_t want : {make_tag("hani"), make_tag("kana")}) {
    for (std::uint64_t i = 0; i < *script_count && !chosen; ++i)
      if (*u32(base, script_list + 2 + 6 * i) == want) chosen = i;
    if (chosen) break;
  }
  if (!chosen && *script_count > 0) chosen = 0;
  if (!chosen) return std::nullopt;
  // A script record is a 4-byte tag and a 2-byte offset counted from the script list; for record 2
  // the offset is at 2 + 12 + 4 = 18 bytes into the list.
  std::uint64_t script = script_list + *u16(base, script_list + 2 + 6 * *chosen + 4);
  auto values_off = u16(base, script);
  if (!values_off || *values_off == 0) return std::nullopt;
  std::uint64_t values = script + *values_off;
  auto coord_count = u16(base, values + 2);
  if (!coord_count) return std::nullopt;
  std::map<std::uint32_t, std::int16_t> out;
  // Coordinate i belongs to tag i, so the shorter of the two lists sets the end.
  for (std::uint64_t i = 0; i < *tag_count && i < *coord_count; ++i) {
    auto off = u16(base, values + 4 + 2 * i);
    if (!off) break;  // the offset list ends inside the table
    if (*off == 0) continue;
    std::uint64_t coord = values + *off;
    auto format = u16(base, coord);
    if (!format || *format < 1 || *format > 3) continue;
    // The formats differ in length but all hold the coordinate at byte 2; the rest of formats 2
    // and 3 must be present but is not used.
    std::uint64_t size = *format == 1 ? 4 : *format == 2 ? 8 : 6;
    if (!fits(base, coord, size)) continue;
    out[*u32(base, tag_list + 2 + 4 * i)] = static_cast<std::int16_t>(*u16(base, coord + 2));
  }
  // Can be empty when no coordinate was usable, which differs from none.
  return out;
}

}  // namespace tindrel_text::fontdb::sfnt
