#pragma once
// Face records: what the font database knows of one face (or named instance) of a font file
// without loading it, read from the file's name and fvar tables.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/fontdb/sfnt.hpp"

namespace tindrel_text::fontdb {

// Normalized name keys of a face; each list sorted bytewise, without empty or repeated entries
// (named instances append after the sorted entries).
struct FaceNames {
  std::vector<std::string> family_keys;
  std::vector<std::string> style_keys;
  std::vector<std::pair<std::string, std::string>> family_style_keys;
  std::vector<std::string> full_name_keys;
  std::vector<std::string> postscript_keys;
};

using AxisCoords = std::vector<std::pair<std::uint32_t, float>>;

struct FaceInfo {
  std::string family;
  std::string style;  // "Regular" when the font names none
  FaceNames names;
  AxisCoords coords;  // empty for a default face
  std::optional<float> weight;  // a named instance's wght
  bool italic = false;
  std::uint32_t index = 0;  // the face's position in its file (collections)
};

// A name record's language and text (non-empty).
struct LocalizedName {
  std::optional<std::string> lang;
  std::string value;
};
std::vector<LocalizedName> localized_names(const std::vector<sfnt::NameRecord>& records, std::uint16_t name_id);
// Every name of both lists, the first list first.
std::vector<std::string_view> name_refs(std::span<const std::string> first, std::span<const LocalizedName> second);
// The name keys of the names, in their order.
std::vector<std::string> normalize_names(std::span<const std::string_view> names);
std::vector<std::string> normalize_names(const std::vector<LocalizedName>& names);
// The primary name's key followed by the keys of the localized names.
std::vector<std::string> primary_and_localized_keys(const std::string& primary, const std::vector<LocalizedName>& names);
// (family key, style key) for each family and style name of the same language; empty keys dropped.
std::vector<std::pair<std::string, std::string>> family_style_pairs(const std::vector<LocalizedName>& families,
                                                                    const std::vector<LocalizedName>& styles);
// The first non-empty preferred record of the IDs in turn: en-US, else en, else no language, else
// the ID's first record.
std::optional<std::string> first_name(const std::vector<sfnt::NameRecord>& records,
                                      std::initializer_list<std::uint16_t> name_ids);

// Face records from a face's name table and optional fvar table: the default record, then one per
// named instance. Empty when the face has no family name.
std::vector<FaceInfo> face_infos(sfnt::Bytes name_table, std::optional<sfnt::Bytes> fvar_table);
// (tag, value) for each index of [first, end) that both lists hold.
AxisCoords axis_values(std::span<const std::uint32_t> tags, std::span<const float> values, std::size_t first,
                       std::size_t end);
// The base record when there is one, then every named-instance record in order.
std::vector<FaceInfo> face_and_instance_records(std::optional<FaceInfo> base, std::vector<FaceInfo> instances);
// The same for face `index` of font bytes in memory.
std::vector<FaceInfo> face_infos(sfnt::Bytes data, std::uint32_t index);

// The face records of faces first..count-1 of font bytes in memory, each tagged with its index,
// in index order (faces that do not open contribute nothing).
std::vector<FaceInfo> faces_of_font_data(sfnt::Bytes data, std::uint32_t first, std::uint32_t count);
// The same for every face of the data.
std::vector<FaceInfo> read_face_records(sfnt::Bytes data);

// Exactly `length` bytes at `offset` of an open file descriptor; none when the file ends early.
std::optional<std::vector<std::uint8_t>> read_exact_at(int fd, std::uint64_t offset, std::size_t length);
// Face records of the face whose table directory starts at `offset`, reading only the header, the
// directory and the name and fvar tables (at most 1 MiB each).
std::optional<std::vector<FaceInfo>> face_infos_at(int fd, std::uint64_t offset);
// The face records at each table-directory offset of an open font file, in offset order, each
// tagged with its position in `offsets`; `known` records already gathered size the first room.
std::vector<FaceInfo> faces_at_offsets(int fd, const std::vector<std::uint32_t>& offsets, std::size_t known);
// Every face of a font file, at most `max_faces` of a collection. Never fails: problems give fewer
// records. Only regular files are opened (a FIFO or device never blocks the scan).
std::vector<FaceInfo> read_font_file_faces(const std::filesystem::path& path, std::uint32_t max_faces);

// Opens a regular file for reading without blocking; -1 otherwise.
int open_regular_file(const std::filesystem::path& path);
// Exactly `length` bytes at `offset` of an open file descriptor into `out`; false when the file
// ends early.
bool read_into(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length);


// One entry of the name index: the key it is found under, the face's family, and for a styled
// entry the face's style and, from a family/style pair, the pair's style key.
struct NameEntry {
  std::string key;
  std::string family;
  std::optional<std::string> style;
  std::optional<std::string> extra;
};
// An entry (key, family) for each family name key, in order.
std::vector<NameEntry> family_name_entries(const std::string& family, const FaceNames& names);
// An entry (family key, family, style, style key) for each family/style pair.
std::vector<NameEntry> pair_name_entries(const std::string& family, const std::string& style, const FaceNames& names);
// An entry (key, family, style) for a PostScript or full name key.
NameEntry styled_name_entry(const std::string& key, const std::string& family, const std::string& style);
// The face's entries: family names, pairs, then its PostScript and its full name keys.
std::vector<NameEntry> name_index_entries(const std::string& family, const std::string& style, const FaceNames& names);
// The same entries in the same order, each given to `f(key, style, extra)` by reference (style and
// extra null where the entry has none), for an index built without copying them first.
template <class F>
void each_name_entry(const std::string& style, const FaceNames& names, F&& f) {
  for (const auto& k : names.family_keys) f(k, static_cast<const std::string*>(nullptr), static_cast<const std::string*>(nullptr));
  for (const auto& [fk, sk] : names.family_style_keys) f(fk, &style, &sk);
  for (const auto& k : names.postscript_keys) f(k, &style, static_cast<const std::string*>(nullptr));
  for (const auto& k : names.full_name_keys) f(k, &style, static_cast<const std::string*>(nullptr));
}
// The entry when its key is `key` byte for byte, else nothing (the entry is dropped).
std::optional<NameEntry> keep_if_key(NameEntry entry, std::string_view key);
// The loader's order of Japanese candidates: a family naming "Mincho" first, else a regular
// weight before a bold one; a stable sort keeps the rest as they are.
bool mincho_first_order(const FaceInfo& x, const FaceInfo& y);

}  // namespace tindrel_text::fontdb
