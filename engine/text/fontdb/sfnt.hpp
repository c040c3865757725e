#pragma once
// Raw, bounds-checked readers of the font-file structures the font database reads itself: the
// collection header, table directories, and the name, fvar and OS/2 tables. Every read checks the
// bytes it touches, with offsets summed in 64 bits: hostile files give fewer records, never a read
// outside the data.
// Why not HarfBuzz or FreeType here: on every installed face they agree with these readers (face
// counts, name texts, OS/2 fields, CFF ROS), but they don't give what the font database needs: the
// collection's directory offsets and table records (tables are read with pread, not mapped), the
// records' platform, encoding, raw bytes and strict UTF-16 refusal (HarfBuzz also tags 0x409 "en",
// not "en-US"), fvar's declared axis count, and OS/2 fields from a short table (FreeType drops it).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tindrel_text::fontdb::sfnt {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t make_tag(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Inline: every name record, table record and header field goes through them.
inline std::optional<std::uint16_t> u16(Bytes b, std::uint64_t off) {
  if (off > b.size() || b.size() - off < 2) return std::nullopt;
  return static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
}
inline std::optional<std::uint32_t> u32(Bytes b, std::uint64_t off) {
  if (off > b.size() || b.size() - off < 4) return std::nullopt;
  return (std::uint32_t(b[off]) << 24) | (std::uint32_t(b[off + 1]) << 16) | (std::uint32_t(b[off + 2]) << 8) |
         std::uint32_t(b[off + 3]);
}
// 16.16 fixed point to float (integer part signed).
float fixed_to_float(std::uint32_t v);

// The faces a file's bytes hold: a "ttcf" collection's font count (bounded by the offsets its
// header has room for), 1 for a single font, 0 for bytes that are no font.
std::uint32_t face_count(Bytes data);
// Position of the table directory of face `index`, when the header lists it.
std::optional<std::uint32_t> face_offset(Bytes data, std::uint32_t index);

struct TableRecord {
  std::uint32_t tag = 0, checksum = 0, offset = 0, length = 0;
};
// The table records of the directory at `dir_offset` that lie whole inside `data`.
std::vector<TableRecord> table_directory(Bytes data, std::uint64_t dir_offset);
// Whether that list has a record (without making it).
bool has_table_directory(Bytes data, std::uint64_t dir_offset);
// Bytes of table `tag` of face `index`; none when missing or not inside the data.
std::optional<Bytes> find_table(Bytes data, std::uint32_t index, std::uint32_t tag);
// Whether face `index` has a readable directory naming an outline table (glyf, CFF, CFF2, VARC).
bool has_outline_table(const std::vector<TableRecord>& records);

// One record of a name table, with its string bytes (inside the table).
struct NameRecord {
  std::uint16_t platform = 0, encoding = 0, language = 0, name_id = 0;
  Bytes raw;
  // The record's language as a BCP 47 tag (Windows LCIDs and Mac codes mapped; format-1 language
  // tags read); none for Unicode-platform records and unknown codes.
  std::optional<std::string> lang;
};
// Every record whose string lies inside the table, in table order.
std::vector<NameRecord> name_records(Bytes name_table);
// The same, of the name IDs listed alone (`name_ids` ascending).
std::vector<NameRecord> name_records(Bytes name_table, std::span<const std::uint16_t> name_ids);
// The record's text as UTF-8: UTF-16BE for the Unicode and Windows platforms, Mac Roman for
// Macintosh Roman. `strict` refuses invalid UTF-16 instead of replacing it with U+FFFD. None for
// encodings that are not read.
std::optional<std::string> decode_name(const NameRecord& r, bool strict = false);
// Whether decode_name reads the record when not strict (its encoding is one it reads).
inline bool decodable(const NameRecord& r) {
  return r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1 || r.encoding == 10)) ||
         (r.platform == 1 && r.encoding == 0);
}

// The variation-axis table.
struct FvarAxis {
  std::uint32_t tag = 0;
  float min = 0, def = 0, max = 0;
};
struct FvarInstance {
  std::uint16_t subfamily_name_id = 0;
  std::optional<std::uint16_t> postscript_name_id;
  std::vector<float> coords;
};
struct Fvar {
  std::vector<FvarAxis> axes;  // readable axis records, in axis order
  std::uint16_t axis_count = 0;  // as declared
  std::vector<FvarInstance> instances;
};
// The face reader reads at most this many coordinates of a named instance.
inline constexpr std::size_t kMaxInstanceCoordinates = 64;
// The first min(limit, size / 4) values of an instance's coordinate array, big-endian 16.16.
std::vector<float> instance_coordinates(Bytes coords, std::size_t limit);
// Reads the axes and at most `max_instances` readable instance records.
std::optional<Fvar> read_fvar(Bytes table, std::size_t max_instances);
std::vector<std::uint32_t> axis_tags(const Fvar& f);
std::vector<float> axis_defaults(const Fvar& f);

// Fields of OS/2; a field past the table's end reads as 0.
struct Os2 {
  std::size_t length = 0;
  std::uint16_t version = 0, weight_class = 0, fs_type = 0, fs_selection = 0;
  std::int16_t typo_descender = 0;
};
Os2 read_os2(Bytes table);

// A glyph's vertical metric from vhea (at least 36 bytes) and vmtx: a glyph at or beyond the long
// metrics takes the last long advance and its own side bearing. None when anything is missing.
struct VerticalMetric {
  std::uint16_t advance = 0;
  std::int16_t top_side_bearing = 0;
};
std::optional<VerticalMetric> vertical_metric(Bytes vhea, Bytes vmtx, std::uint32_t glyph);
// The glyph's vertOriginY from VORG (longer than 7 bytes): its own entry, else the default.
std::optional<std::int16_t> vert_origin_y(Bytes vorg, std::uint32_t glyph);

// Baseline values of one BASE axis: the coordinates of the script "hani", else "kana", else the
// first script, by baseline tag. None when the axis, its lists or the script's values are missing.
enum class BaseAxis { Horizontal, Vertical };
std::optional<std::map<std::uint32_t, std::int16_t>> axis_baseline_values(Bytes base, BaseAxis axis);

}  // namespace tindrel_text::fontdb::sfnt
