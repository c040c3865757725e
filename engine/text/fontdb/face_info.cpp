/*
 * Turns the name and fvar tables of a font into face records, and those records into name index
 * entries. Font bytes reach the table-level `face_infos` either from memory, through
 * `sfnt::find_table`, or from an open descriptor, where `face_infos_at` reads just the header, the
 * directory and the two tables. That function builds the default record first and derives the
 * named instances from it, so changes to the default's family keys must come before the instance
 * loop. The callers that walk a collection then stamp each record with its face index. There is no
 * shared state: descriptors are passed in, and `read_font_file_faces` opens and closes its own.
 */
#include "engine/text/fontdb/face_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {
namespace {

using sfnt::make_tag;

// Applies to tables read through a descriptor, where the length comes from the file's directory
// and a buffer of that size is allocated before the read.
constexpr std::size_t kMaxTableBytes = 1 << 20;
constexpr std::size_t kMaxInstances = 512;
constexpr std::size_t kMaxAxes = 64;

// The sort has to come before `std::unique`, which drops only neighbouring repeats.
void clean(std::vector<std::string>& keys) {
  std::erase_if(keys, [](const std::string& k) { return k.empty(); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// A pair with one empty half is dropped whole, since neither half means anything without the
// other.
void clean(std::vector<std::pair<std::string, std::string>>& pairs) {
  std::erase_if(pairs, [](const auto& p) { return p.first.empty() || p.second.empty(); });
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The key goes last, so a list that has been through `clean` may no longer be sorted afterwards.
void append_unique(std::vector<std::string>& keys, std::string key) {
  if (!key.empty() && !names_contain(keys, key)) keys.push_back(std::move(key));
}

}  // namespace

// The views point into the arguments' strings, so both lists must outlive the result.
std::vector<std::string_view> name_refs(std::span<const std::string> first, std::span<const LocalizedName> second) {
  std::vector<std::string_view> out;
  out.reserve(first.size() + second.size());
  for (const auto& n : first) out.push_back(n);
  for (const auto& n : second) out.push_back(n.value);
  return out;
}

std::vector<std::string> normalize_names(std::span<const std::string_view> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto n : names) out.push_back(normalize_name(n));
  return out;
}

std::vector<std::string> normalize_names(const std::vector<LocalizedName>& names) {
  return normalize_names(name_refs({}, names));
}

std::vector<std::string> primary_and_localized_keys(const std::string& primary, const std::vector<LocalizedName>& names) {
  return normalize_names(name_refs({&primary, 1}, names));
}

std::vector<LocalizedName> localized_names(const std::vector<sfnt::NameRecord>& records, std::uint16_t name_id) {
  std::vector<LocalizedName> out;
  out.reserve(4);
  for (const auto& r : records) {
    if (r.name_id != name_id) continue;
    auto text = sfnt::decode_name(r);
    if (!text || text->empty()) continue;
    out.push_back({r.lang, std::move(*text)});
  }
  return out;
}

// Languages are compared as optionals, so two records without a language also match. Two English
// families and one English style give two pairs; a French style with no French family gives none.
std::vector<std::pair<std::string, std::string>> family_style_pairs(const std::vector<LocalizedName>& families,
                                                                    const std::vector<LocalizedName>& styles) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : families)
    for (const auto& s : styles) {
      if (f.lang != s.lang) continue;
      auto fk = normalize_name(f.value), sk = normalize_name(s.value);
      if (fk.empty() || sk.empty()) continue;
      out.emplace_back(std::move(fk), std::move(sk));
    }
  return out;
}

// Within an ID a single record is picked and decoded. If its text is empty the search moves to the
// next ID, not to another record of the same one. With {16, 1}, a usable typographic family beats
// the legacy family.
std::optional<std::string> first_name(const std::vector<sfnt::NameRecord>& records,
                                      std::initializer_list<std::uint16_t> name_ids) {
  for (std::uint16_t id : name_ids) {
    const sfnt::NameRecord *us = nullptr, *en = nullptr, *none = nullptr, *first = nullptr;
    for (const auto& r : records) {
      if (r.name_id != id || !sfnt::decodable(r)) continue;  // what decode_name reads
      if (!first) first = &r;
      if (!us && r.lang && *r.lang == "en-US") us = &r;
      if (!en && r.lang && *r.lang == "en") en = &r;
      if (!none && !r.lang) none = &r;
    }
    const sfnt::NameRecord* pick = us ? us : en ? en : none ? none : first;
    if (!pick) continue;
    auto text = sfnt::decode_name(*pick);
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

std::vector<FaceInfo> face_infos(sfnt::Bytes name_table, std::optional<sfnt::Bytes> fvar_table) {
  std::vector<FaceInfo> out;
  // Only the records of the names read below are made (a face often has many more: feature and
  // instance names in several languages, licence texts).
  const auto fvar = fvar_table ? sfnt::read_fvar(*fvar_table, kMaxInstances) : std::nullopt;
  // Legacy family and style (1, 2), full name (4), PostScript name (6), typographic family and
  // style (16, 17). A name ID read further down must be listed here too, or `records` will lack
  // it.
  std::vector<std::uint16_t> ids{1, 2, 4, 6, 16, 17};
  if (fvar) {
    // ID 25 is the PostScript name prefix for variations. Instances often share IDs with each
    // other or with the list above, hence the sort and removal of repeats.
    ids.push_back(25);
    for (const auto& inst : fvar->instances) {
      ids.push_back(inst.subfamily_name_id);
      if (inst.postscript_name_id) ids.push_back(*inst.postscript_name_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  auto records = sfnt::name_records(name_table, ids);
  auto family = first_name(records, {16, 1});
  if (!family) return out;
  FaceInfo base;
  base.family = *family;
  base.style = first_name(records, {17, 2}).value_or("Regular");

  auto typo_families = localized_names(records, 16);
  auto typo_styles = localized_names(records, 17);
  // The localized keys come from the typographic names when there are any, else from the legacy
  // ones. Family and style decide this separately, so a font with ID 16 but no ID 17 takes its
  // style keys from ID 2.
  base.names.family_keys =
      primary_and_localized_keys(base.family, typo_families.empty() ? localized_names(records, 1) : typo_families);
  base.names.style_keys =
      primary_and_localized_keys(base.style, typo_styles.empty() ? localized_names(records, 2) : typo_styles);
  // Keeps the legacy naming findable when the typographic family replaces it. A face with family
  // "Foo" and style "Light" under 16 and 17, but "Foo Light" and "Regular" under 1 and 2, gets the
  // pair made from the latter two.
  if (!typo_families.empty())
    base.names.family_style_keys = family_style_pairs(localized_names(records, 1), localized_names(records, 2));
  base.names.full_name_keys = normalize_names(localized_names(records, 4));
  base.names.postscript_keys = normalize_names(localized_names(records, 6));
  clean(base.names.family_keys);
  clean(base.names.style_keys);
  clean(base.names.family_style_keys);
  clean(base.names.full_name_keys);
  clean(base.names.postscript_keys);
  if (!fvar_table) {
    out.push_back(std::move(base));
    return out;
  }
  // An fvar table that cannot be read, has too many axes or holds fewer axes than it declares
  // still leaves the default face usable, so that record is returned alone.
  if (!fvar || fvar->axis_count > kMaxAxes || fvar->axes.size() != fvar->axis_count) {
    out.push_back(std::move(base));
    return out;
  }
  auto tags = sfnt::axis_tags(*fvar);
  auto defaults = sfnt::axis_defaults(*fvar);
  std::string prefix = first_name(records, {25}).value_or(base.family);
  // Starts with the default's style, so an instance of the same name at another location does not
  // produce a second record with that style.
  std::vector<std::string> seen{normalize_name(base.style)};
  std::vector<FaceInfo> instances;

  for (const auto& inst : fvar->instances) {
    // The loops below index the coordinates by axis, so an instance must have exactly one for each
    // tag.
    if (inst.coords.size() != tags.size()) continue;
    if (!std::all_of(inst.coords.begin(), inst.coords.end(), [](float v) { return std::isfinite(v); })) continue;
    auto name = first_name(records, {inst.subfamily_name_id});
    if (!name) continue;
    std::string key = normalize_name(*name);
    if (key.empty()) continue;
    bool at_default = true;
    // Every axis must lie within 0.001 of its default: with a default of 400, 400.0005 counts as
    // the default and 401 does not. The negated test makes a NaN default count as different.
    for (std::size_t a = 0; a < tags.size(); ++a)
      if (!(std::fabs(inst.coords[a] - defaults[a]) < 0.001f)) at_default = false;
    // Tested before `seen`, because this instance often bears the default's own style name and its
    // PostScript key would otherwise be lost.
    if (at_default) {
      // The instance is the default face itself: its names lead to the default record.
      append_unique(base.names.style_keys, key);
      append_unique(base.names.postscript_keys, normalize_name(prefix + *name));
      continue;
    }
    // The first instance with a given style key wins; later ones are dropped.
    if (names_contain(seen, key)) continue;
    seen.push_back(key);
    FaceInfo r;
    r.family = base.family;
    r.style = *name;
    r.names.family_keys = base.names.family_keys;
    r.names.style_keys = {key};
    // This list usually repeats the key already stored, which `clean` removes below.
    for (auto& k : normalize_names(localized_names(records, inst.subfamily_name_id))) r.names.style_keys.push_back(std::move(k));
    r.names.postscript_keys = {normalize_name(prefix + *name)};
    // 0xFFFF in this field means that the instance has no PostScript name.
    if (inst.postscript_name_id && *inst.postscript_name_id != 0xFFFF)
      for (auto& k : normalize_names(localized_names(records, *inst.postscript_name_id)))
        r.names.postscript_keys.push_back(std::move(k));
    clean(r.names.style_keys);
    clean(r.names.postscript_keys);
    r.coords = axis_values(tags, inst.coords, 0, tags.size());
    // The first axis with a given tag decides. Without a wght axis the weight stays unset rather
    // than taking a default.
    std::optional<float> wght, ital, slnt;
    for (const auto& [tag, value] : r.coords) {
      if (tag == make_tag("wght") && !wght) wght = value;
      if (tag == make_tag("ital") && !ital) ital = value;
      if (tag == make_tag("slnt") && !slnt) slnt = value;
    }
    if (wght) r.weight = std::clamp(*wght, 1.0f, 1000.0f);
    // Any of three signs is enough: the style name, ital at 0.5 or above, or a slant other than
    // zero. A slnt of -10 therefore makes the instance italic even if its name does not say so.
    r.italic = style_is_italic(*name) || (ital && *ital >= 0.5f) || (slnt && *slnt != 0.0f);
    instances.push_back(std::move(r));
  }
  return face_and_instance_records(std::move(base), std::move(instances));
}

// `end` is cut to the shorter list: 3 tags and 2 values with `first` 0 and `end` 5 give two pairs.
AxisCoords axis_values(std::span<const std::uint32_t> tags, std::span<const float> values, std::size_t first,
                       std::size_t end) {
  AxisCoords out;
  end = std::min({end, tags.size(), values.size()});
  for (std::size_t a = first; a < end; ++a) out.emplace_back(tags[a], values[a]);
  return out;
}

std::vector<FaceInfo> face_and_instance_records(std::optional<FaceInfo> base, std::vector<FaceInfo> instances) {
  std::vector<FaceInfo> out;
  out.reserve(instances.size() + (base ? 1 : 0));
  if (base) out.push_back(std::move(*base));
  for (auto& r : instances) out.push_back(std::move(r));
  return out;
}

std::vector<FaceInfo> face_infos(sfnt::Bytes data, std::uint32_t index) {
  auto name = sfnt::find_table(data, index, make_tag("name"));
  if (!name) return {};
  return face_infos(*name, sfnt::find_table(data, index, make_tag("fvar")));
}

// `count` is the end of the range, not a number of faces to read: `first` 2 and `count` 5 read
// faces 2, 3 and 4.
std::vector<FaceInfo> faces_of_font_data(sfnt::Bytes data, std::uint32_t first, std::uint32_t count) {
  std::vector<FaceInfo> out;
  out.reserve(4);
  for (std::uint32_t i = first; i < count; ++i) {
    auto off = sfnt::face_offset(data, i);
    if (!off || !sfnt::has_table_directory(data, *off)) continue;
    for (auto& r : face_infos(data, i)) {
      r.index = i;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<FaceInfo> read_face_records(sfnt::Bytes data) { return faces_of_font_data(data, 0, sfnt::face_count(data)); }

// `pread` may return fewer bytes than asked, so the loop continues from `done`; an interrupted
// call is retried, and a return of 0 means the file has ended. On failure `out` may be partly
// written. The descriptor's file position does not move.
bool read_into(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The buffer is allocated at full length before anything is read, so callers must bound `length`
// first.
std::optional<std::vector<std::uint8_t>> read_exact_at(int fd, std::uint64_t offset, std::size_t length) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::vector<std::uint8_t> out(length);
  if (!read_into(fd, offset, out.data(), length)) return std::nullopt;
  return out;
}

std::optional<std::vector<FaceInfo>> face_infos_at(int fd, std::uint64_t offset) {
  auto header = read_exact_at(fd, offset, 12);
  if (!header) return std::nullopt;
  // Exactly 12 bytes were read, so the value at offset 4 is present. Being 16 bits wide, it keeps
  // the directory below 1 MiB: 65535 records of 16 bytes are 1,048,560 bytes.
  std::uint16_t num_tables = *sfnt::u16(*header, 4);
  auto dir = read_exact_at(fd, offset + 12, 16u * num_tables);
  if (!dir) return std::nullopt;
  std::vector<sfnt::TableRecord> records;
  for (std::size_t i = 0; i < num_tables; ++i)
    records.push_back({*sfnt::u32(*dir, 16 * i), *sfnt::u32(*dir, 16 * i + 4), *sfnt::u32(*dir, 16 * i + 8),
                       *sfnt::u32(*dir, 16 * i + 12)});
  if (!sfnt::has_outline_table(records)) return std::nullopt;
  // Table offsets count from the start of the file, even in a collection, so `offset` is not
  // added. The first record with the tag decides.
  auto read_table = [&](std::uint32_t tag) -> std::optional<std::vector<std::uint8_t>> {
    for (const auto& r : records)
      if (r.tag == tag) {
        if (r.length > kMaxTableBytes) return std::nullopt;
        return read_exact_at(fd, r.offset, r.length);
      }
    return std::nullopt;
  };
  auto name = read_table(make_tag("name"));
  if (!name) return std::nullopt;
  // A missing, oversized or unreadable fvar table is not an error: the face is then treated as one
  // without variations. The name table, by contrast, is required.
  auto fvar = read_table(make_tag("fvar"));
  std::optional<sfnt::Bytes> fvar_bytes;
  if (fvar) fvar_bytes = sfnt::Bytes(*fvar);
  return face_infos(sfnt::Bytes(*name), fvar_bytes);
}

// `O_NONBLOCK` keeps the open from waiting on a FIFO that has no writer. The type is checked on
// the descriptor, so it is that of the file actually opened. The caller closes the descriptor.
int open_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}


// A face that cannot be read still uses up its position: if offset 0 fails, the records from
// offset 1 keep index 1.
std::vector<FaceInfo> faces_at_offsets(int fd, const std::vector<std::uint32_t>& offsets, std::size_t known) {
  std::vector<FaceInfo> out;
  out.reserve(std::max<std::size_t>(4, known + 1));
  for (std::uint32_t i = 0; i < offsets.size(); ++i)
    if (auto faces = face_infos_at(fd, offsets[i]))
      for (auto& f : *faces) {
        f.index = i;
        out.push_back(std::move(f));
      }
  return out;
}

std::vector<FaceInfo> read_font_file_faces(const std::filesystem::path& path, std::uint32_t max_faces) {
  std::vector<FaceInfo> out;
  int fd = open_regular_file(path);
  if (fd < 0) return out;
  if (auto header = read_exact_at(fd, 0, 12)) {
    std::vector<std::uint32_t> offsets;
    // A collection header holds the face count at byte 8 and the directory offsets from byte 12.
    // The smaller of that count and `max_faces` also bounds the read: a limit of 16 reads at most
    // 64 bytes. Any other file is taken as a single face with its directory at 0.
    if (*sfnt::u32(*header, 0) == make_tag("ttcf")) {
      std::uint32_t n = std::min(max_faces, *sfnt::u32(*header, 8));
      if (auto table = read_exact_at(fd, 12, 4ull * n))
        for (std::uint32_t i = 0; i < n; ++i) offsets.push_back(*sfnt::u32(*table, 4ull * i));
    } else {
      offsets.push_back(0);
    }
    out = faces_at_offsets(fd, offsets, 0);
  }
  ::close(fd);
  return out;
}


std::vector<NameEntry> family_name_entries(const std::string& family, const FaceNames& names) {
  std::vector<NameEntry> out;
  out.reserve(names.family_keys.size());
  for (const auto& k : names.family_keys) out.push_back({k, family, std::nullopt, std::nullopt});
  return out;
}

// The entry is found under the legacy family key but carries the face's chosen family and style,
// with the pair's style key kept in `extra`.
std::vector<NameEntry> pair_name_entries(const std::string& family, const std::string& style, const FaceNames& names) {
  std::vector<NameEntry> out;
  for (const auto& [fk, sk] : names.family_style_keys) out.push_back({fk, family, style, sk});
  return out;
}

NameEntry styled_name_entry(const std::string& key, const std::string& family, const std::string& style) {
  return {key, family, style, std::nullopt};
}

// `each_name_entry` walks the same lists in the same order, so a change here needs the same change
// there.
std::vector<NameEntry> name_index_entries(const std::string& family, const std::string& style, const FaceNames& names) {
  std::vector<NameEntry> out = family_name_entries(family, names);
  for (auto& e : pair_name_entries(family, style, names)) out.push_back(std::move(e));
  for (const auto& k : names.postscript_keys) out.push_back(styled_name_entry(k, family, style));
  for (const auto& k : names.full_name_keys) out.push_back(styled_name_entry(k, family, style));
  return out;
}

std::optional<NameEntry> keep_if_key(NameEntry entry, std::string_view key) {
  if (entry.key != key) return std::nullopt;
  return entry;
}

// Weights matter only as below 600 or not: 400 goes before 700, while 400 and 500 tie both ways.
// The search for "Mincho" is case-sensitive.
bool mincho_first_order(const FaceInfo& x, const FaceInfo& y) {
  const bool mx = x.family.find("Mincho") != std::string::npos, my = y.family.find("Mincho") != std::string::npos;
  if (mx != my) return mx;
  return style_weight(y.style) >= 600 && style_weight(x.style) < 600;
}

}  // namespace tindrel_text::fontdb
