/*
 * Packs a system font scan into one byte image and answers lookups from it without unpacking the
 * whole. The body is a length-prefixed walk record followed by three tables: families, name
 * targets and PostScript index. `build` and `with_walk` both write such a body and pass it through
 * `open`, which checks the layout and notes where the tables lie; lookups then binary-search the
 * stored offsets and decode just the record they hit. `current` replays the walk record against
 * the file system, so the writer and the readers of that record must keep the same field order.
 */
#include "engine/text/fontdb/catalogue.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "engine/text/fontdb/cache_codec.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;
using namespace cache_codec;

namespace {

constexpr char kCatalogueMagic[8] = {'T', 'L', 'F', 'C', 'A', 'T', 'S', '1'};
// Magic, producer, body size and body hash, 8 bytes apiece: 32 in all. `body` skips exactly this
// much, so it must change together with the frame.
constexpr std::size_t kFrame = 8 + 8 + 8 + 8;  // what `framed` puts before the body

// One presence byte, then the stamp if there is one. An absent stamp therefore takes a single
// byte, which the minimum item sizes in `current` and `walk` count on.
void write_optional_stamp(Writer& w, const std::optional<FileStamp>& s) {
  w.u8(s ? 1 : 0);
  if (s) write_stamp(w, *s);
}

// Nothing can mean an absent stamp or a failed reader, since a presence byte above 1 makes `flag`
// fail; `r.ok()` tells the two apart.
std::optional<FileStamp> read_optional_stamp(Reader& r) {
  if (!r.flag()) return std::nullopt;
  return read_stamp(r);
}

// `current`, `walk` and `cataloged` read these fields back by position. `usable` is not written,
// so a decoded walk has its default, true.
std::string encode_walk(const CatalogueWalk& walk) {
  Writer w;
  w.u64(std::uint64_t(walk.read_at_ns));
  w.u64(walk.cataloged);
  w.strs(walk.sources);
  w.u32(std::uint32_t(walk.probes.size()));
  for (const auto& [path, stamp] : walk.probes) {
    w.str(path);
    write_optional_stamp(w, stamp);
  }
  w.u32(std::uint32_t(walk.items.size()));
  for (const auto& item : walk.items) {
    w.str(item.path);
    // Bit 0 is `font`, bit 1 is `resolved`, so 3 is the highest value `current` accepts.
    w.u8(std::uint8_t((item.font ? 1 : 0) | (item.resolved ? 2 : 0)));
    write_optional_stamp(w, item.stamp);
  }
  return w.out;
}

// A table: the count, each record's offset in the body, then the records, in key order.
void append_table(std::string& body, std::vector<std::string> records) {
  Writer head;
  head.u32(std::uint32_t(records.size()));
  // The first record starts after the count and the offset array. With 100 bytes in `body` and
  // records of 10 and 20 bytes, the offsets are 100 + 4 + 8 = 112 and then 122, and the next table
  // begins at 142.
  std::size_t at = body.size() + 4 + 4 * records.size();
  for (const auto& r : records) {
    head.u32(std::uint32_t(at));
    at += r.size();
  }
  body += head.out;
  for (const auto& r : records) body += r;
}

std::string body_of(const std::string& walk, const std::string& tables) {
  Writer w;
  w.u32(std::uint32_t(walk.size()));
  return w.out + walk + tables;
}

}  // namespace

// The families come from an ordered map, but the other two maps have no order, so their keys are
// sorted here. `find` needs byte order of the keys in all three tables.
SystemCatalogue SystemCatalogue::build(const std::map<std::string, FamilyEntry>& families,
                                       const std::unordered_map<std::string, std::vector<NameTarget>>& targets,
                                       const std::unordered_map<std::string, std::pair<std::string, std::string>>& index,
                                       const CatalogueWalk& walk) {
  const std::string walk_bytes = encode_walk(walk);
  // Offsets in the tables are from the start of the body.
  std::string tables(4 + walk_bytes.size(), '\0');
  std::vector<std::string> records;
  for (const auto& [key, entry] : families) {
    Writer w;
    w.str(key);
    w.str(entry.name);
    w.u32(std::uint32_t(entry.files.size()));
    for (const auto& f : entry.files) {
      w.str(f.style);
      w.str(f.path.native());
      w.f32(f.weight);
      w.u8(f.italic ? 1 : 0);
    }
    records.push_back(std::move(w.out));
  }
  append_table(tables, std::move(records));
  records = {};
  std::vector<const std::string*> keys;
  for (const auto& [key, list] : targets) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* key : keys) {
    Writer w;
    w.str(*key);
    const auto& list = targets.at(*key);
    w.u32(std::uint32_t(list.size()));
    for (const auto& t : list) {
      w.str(t.family);
      // The presence byte is kept apart from the string, so an absent style and an empty one stay
      // distinct. The string is written in both cases, which gives a target a fixed minimum size.
      w.u8(t.style ? 1 : 0);
      w.str(t.style.value_or(""));
      w.u8(t.subfamily_key ? 1 : 0);
      w.str(t.subfamily_key.value_or(""));
    }
    records.push_back(std::move(w.out));
  }
  append_table(tables, std::move(records));
  records = {};
  keys.clear();
  for (const auto& [key, v] : index) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* key : keys) {
    Writer w;
    w.str(*key);
    const auto& [family, style] = index.at(*key);
    w.str(family);
    w.str(style);
    records.push_back(std::move(w.out));
  }
  append_table(tables, std::move(records));
  const std::string body = body_of(walk_bytes, tables.substr(4 + walk_bytes.size()));
  const std::string file = framed(kCatalogueMagic, 0, body);
  // Going through `open` fills the table positions by the same path as for a file. Producer 0
  // serves just in memory; `file_bytes` frames the body anew with the real one.
  auto out = open(std::vector<std::uint8_t>(file.begin(), file.end()), 0);
  return out ? std::move(*out) : SystemCatalogue{};
}

// Empty for a default-constructed catalogue, whose tables also have count 0, so lookups on it find
// nothing.
std::span<const std::uint8_t> SystemCatalogue::body() const {
  if (bytes_.size() < kFrame) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(kFrame);
}

// Checks the frame, then steps through the tables in the order they were written. Just the last
// record of a table is parsed here, to find where the next table starts; the others are parsed on
// lookup, which is why the lookups test `r.ok()` themselves.
std::optional<SystemCatalogue> SystemCatalogue::open(std::vector<std::uint8_t> bytes, std::uint64_t producer) {
  if (!unframed(kCatalogueMagic, producer, bytes)) return std::nullopt;
  SystemCatalogue c;
  c.bytes_ = std::move(bytes);
  const auto body = c.body();
  Reader r(body);
  const std::uint64_t walk_size = r.u32();
  // `r.ok()` comes first: it proves the body has at least 4 bytes, without which the subtraction
  // would wrap around.
  if (!r.ok() || walk_size > body.size() - 4) return std::nullopt;
  std::size_t at = 4 + std::size_t(walk_size);
  // Positions are kept as offsets into the body, not pointers, so they hold when the catalogue is
  // copied or moved.
  c.tables_at_ = at;
  // Each table's offsets must lie in the body; each record is read with its bounds checked.
  for (Table* t : {&c.families_, &c.targets_, &c.index_}) {
    Reader h(body.subspan(at));
    t->count = h.count(4);
    if (!h.ok()) return std::nullopt;
    t->at = at + 4;
    // First the end of the offset array, the lowest place a record may start; in the loop it
    // becomes the offset of the latest record.
    std::size_t end = t->at + 4 * t->count;
    for (std::size_t i = 0; i < t->count; ++i) {
      const std::uint32_t off = h.u32();
      if (off < end || off >= body.size()) return std::nullopt;
      end = off;  // records lie in key order
    }
    // The next table starts after the last record: found by skipping it.
    if (t->count == 0) {
      at = end;
      continue;
    }
    Reader rec(body.subspan(end));
    rec.view();
    if (t == &c.families_) {
      rec.view();
      // The smallest file entry is 13 bytes: two empty strings of 4, the weight and the italic
      // byte. `count` refuses a number of entries that the remaining bytes could not hold.
      for (std::uint32_t n = rec.count(4 + 4 + 4 + 1), k = 0; k < n && rec.ok(); ++k) {
        rec.view(), rec.view(), rec.f32();
        rec.flag();
      }
    } else if (t == &c.targets_) {
      for (std::uint32_t n = rec.count(4 + 1 + 4 + 1 + 4), k = 0; k < n && rec.ok(); ++k) {
        rec.view(), rec.flag(), rec.view(), rec.flag(), rec.view();
      }
    } else {
      rec.view(), rec.view();
    }
    if (!rec.ok()) return std::nullopt;
    at = end + rec.pos();
  }
  // The last table must end exactly at the end of the body; leftover bytes make the image invalid.
  if (at != body.size()) return std::nullopt;
  return c;
}

std::string frame_catalogue(std::span<const std::uint8_t> body, std::uint64_t producer) {
  return framed(kCatalogueMagic, producer, std::string(reinterpret_cast<const char*>(body.data()), body.size()));
}

std::string SystemCatalogue::file_bytes(std::uint64_t producer) const {
  const auto b = body();
  return framed(kCatalogueMagic, producer, std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Answers false at the first difference, and also when the record cannot be read. The sources must
// match in number, order and spelling.
bool SystemCatalogue::current(const std::vector<std::string>& sources) const {
  const auto b = body();
  if (b.size() < 4) return false;
  Reader r(b.subspan(4, tables_at_ - 4));
  const std::int64_t read_at = std::int64_t(r.u64());
  r.u64();
  const std::uint32_t n = r.count(4);
  if (n != sources.size()) return false;
  for (const auto& s : sources)
    if (r.view() != s) return false;
  // Missing then and missing now counts as unchanged. An equal stamp is not enough by itself: it
  // must also have settled before the walk's clock reading, or a later change could carry the same
  // stamp.
  auto same = [&](const std::optional<FileStamp>& was, const std::optional<FileStamp>& now) {
    return was == now && (!was || settled_before(*was, read_at));
  };
  // One name buffer for every stat: a std::filesystem::path would split each name into its parts.
  std::string name;
  auto stamp_of = [&](std::string_view path) -> std::optional<FileStamp> {
    // The view points into the image and has no terminating zero, which `stat` needs, hence the
    // copy.
    name.assign(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return stat_stamp(st);
  };
  // A probe takes at least 5 bytes: a string length and a presence byte.
  for (std::uint32_t i = 0, probes = r.count(5); i < probes && r.ok(); ++i) {
    const std::string_view path = r.view();
    const std::optional<FileStamp> was = read_optional_stamp(r);
    if (!r.ok() || !same(was, stamp_of(path))) return false;
  }
  for (std::uint32_t i = 0, items = r.count(6); i < items && r.ok(); ++i) {
    const std::string_view path = r.view();
    const std::uint8_t flags = r.u8();
    const std::optional<FileStamp> was = read_optional_stamp(r);
    if (!r.ok() || flags > 3) return false;
    const bool font = flags & 1, resolved = flags & 2;
    // An entry with neither bit set is skipped without a `stat` call.
    if (!font && !resolved) continue;
    std::optional<FileStamp> now = stamp_of(path);
    // A link now to a folder would be walked into.
    if (resolved && now && S_ISDIR(now->mode)) return false;
    // Anything but a regular file counts as having no stamp, which is how the walk recorded it.
    if (now && !S_ISREG(now->mode)) now.reset();
    if (font && !same(was, now)) return false;
  }
  // Requires the reader to have used up the record exactly, so a refused count, which skips its
  // loop, also ends as false.
  return r.done();
}

CatalogueWalk SystemCatalogue::walk() const {
  CatalogueWalk w;
  const auto b = body();
  if (b.size() < 4) return w;
  Reader r(b.subspan(4, tables_at_ - 4));
  w.read_at_ns = std::int64_t(r.u64());
  w.cataloged = r.u64();
  w.sources = r.strs();
  w.probes.resize(r.count(5));
  for (auto& [path, stamp] : w.probes) {
    path = r.str();
    stamp = read_optional_stamp(r);
  }
  w.items.resize(r.count(6));
  for (auto& item : w.items) {
    item.path = r.str();
    const std::uint8_t flags = r.u8();
    item.font = flags & 1, item.resolved = flags & 2;
    item.stamp = read_optional_stamp(r);
  }
  return w;
}

std::uint64_t SystemCatalogue::cataloged() const {
  const auto b = body();
  // The number sits behind the walk size (4 bytes) and the clock (8), so 20 bytes are needed.
  if (b.size() < 4 + 16) return 0;
  Reader r(b.subspan(4 + 8, 8));
  return r.u64();
}

SystemCatalogue SystemCatalogue::with_walk(const CatalogueWalk& walk) const {
  const auto b = body();
  const std::string walk_bytes = encode_walk(walk);
  // The tables' offsets are from the body's start: move them by the change of the walk's size.
  const std::int64_t shift = std::int64_t(walk_bytes.size()) - std::int64_t(tables_at_ - 4);
  std::string tables(reinterpret_cast<const char*>(b.data() + tables_at_), b.size() - tables_at_);
  std::size_t at = 0;
  for (const Table* t : {&families_, &targets_, &index_}) {
    // Table positions count from the body, while `tables` holds just the part from `tables_at_`
    // on.
    at = t->at - tables_at_;
    for (std::size_t i = 0; i < t->count; ++i) {
      std::uint32_t off;
      std::memcpy(&off, tables.data() + at + 4 * i, 4);
      off = std::uint32_t(std::int64_t(off) + shift);
      std::memcpy(tables.data() + at + 4 * i, &off, 4);
    }
  }
  const std::string file = framed(kCatalogueMagic, 0, body_of(walk_bytes, tables));
  auto out = open(std::vector<std::uint8_t>(file.begin(), file.end()), 0);
  return out ? std::move(*out) : SystemCatalogue{};
}

// Finds the first record whose key is not less than `key`, then tests it for equality. The offset
// returned is that of the record's own key, so readers skip one string before the data.
std::optional<std::size_t> SystemCatalogue::find(const Table& t, std::string_view key) const {
  const auto b = body();
  auto key_at = [&](std::size_t i) {
    // Offsets follow strings of any length and may be unaligned, so they are copied out rather
    // than read through a pointer.
    std::uint32_t off;
    std::memcpy(&off, b.data() + t.at + 4 * i, 4);
    Reader r(b.subspan(off));
    return std::pair{r.view(), std::size_t(off)};
  };
  std::size_t lo = 0, hi = t.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (key_at(mid).first < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo == t.count) return std::nullopt;
  const auto [k, off] = key_at(lo);
  if (k != key) return std::nullopt;
  return off;
}

namespace {

// Expects the reader at the start of a family record. A damaged record still yields an entry, so
// callers must check `r.ok()` before using it.
FamilyEntry read_family(Reader& r) {
  FamilyEntry e;
  r.view();
  e.name = r.str();
  e.files.resize(r.count(4 + 4 + 4 + 1));
  for (auto& f : e.files) {
    f.style = r.str();
    f.path = fs::path(std::string(r.view()));
    f.weight = r.f32();
    f.italic = r.flag();
  }
  return e;
}

}  // namespace

std::optional<FamilyEntry> SystemCatalogue::family(std::string_view key) const {
  const auto off = find(families_, key);
  if (!off) return std::nullopt;
  Reader r(body().subspan(*off));
  FamilyEntry e = read_family(r);
  if (!r.ok()) return std::nullopt;
  return e;
}

bool SystemCatalogue::has_family(std::string_view key) const { return find(families_, key).has_value(); }

std::vector<FamilyEntry> SystemCatalogue::families() const {
  std::vector<FamilyEntry> out;
  const auto b = body();
  for (std::size_t i = 0; i < families_.count; ++i) {
    std::uint32_t off;
    std::memcpy(&off, b.data() + families_.at + 4 * i, 4);
    Reader r(b.subspan(off));
    FamilyEntry e = read_family(r);
    // A record that cannot be read is left out, so the result can be shorter than `family_count`.
    if (r.ok()) out.push_back(std::move(e));
  }
  return out;
}

// Stops after the name in each record, so no file entries are decoded.
std::vector<std::string> SystemCatalogue::family_names() const {
  std::vector<std::string> out;
  out.reserve(families_.count);
  const auto b = body();
  for (std::size_t i = 0; i < families_.count; ++i) {
    std::uint32_t off;
    std::memcpy(&off, b.data() + families_.at + 4 * i, 4);
    Reader r(b.subspan(off));
    r.view();
    std::string name = r.str();
    if (r.ok()) out.push_back(std::move(name));
  }
  return out;
}

std::vector<fs::path> SystemCatalogue::files() const {
  std::vector<fs::path> out;
  const auto b = body();
  for (std::size_t i = 0; i < families_.count; ++i) {
    std::uint32_t off;
    std::memcpy(&off, b.data() + families_.at + 4 * i, 4);
    Reader r(b.subspan(off));
    r.view(), r.view();
    // A path is listed once per face entry, so a file holding several faces appears several times.
    for (std::uint32_t n = r.count(4 + 4 + 4 + 1), k = 0; k < n && r.ok(); ++k) {
      r.view();
      const std::string_view path = r.view();
      r.f32();
      r.flag();
      if (r.ok()) out.emplace_back(path);
    }
  }
  return out;
}

std::vector<NameTarget> SystemCatalogue::targets(std::string_view key) const {
  std::vector<NameTarget> out;
  const auto off = find(targets_, key);
  if (!off) return out;
  Reader r(body().subspan(*off));
  r.view();
  out.resize(r.count(4 + 1 + 4 + 1 + 4));
  for (auto& t : out) {
    t.family = r.str();
    const bool has_style = r.flag();
    std::string style = r.str();
    const bool has_sub = r.flag();
    std::string sub = r.str();
    if (has_style) t.style = std::move(style);
    if (has_sub) t.subfamily_key = std::move(sub);
  }
  // All or nothing: one unreadable target drops the whole list, which then looks the same as an
  // unknown key.
  if (!r.ok()) out.clear();
  return out;
}

std::optional<std::pair<std::string, std::string>> SystemCatalogue::postscript(std::string_view key) const {
  const auto off = find(index_, key);
  if (!off) return std::nullopt;
  Reader r(body().subspan(*off));
  r.view();
  std::pair<std::string, std::string> out;
  out.first = r.str();
  out.second = r.str();
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<fs::path> catalogue_cache_path() {
  auto p = registry_cache_path();
  // Swaps just the last path component, so the catalogue shares the registry's folder; with no
  // registry path there is none here either.
  if (p) p->replace_filename("font-catalogue");
  return p;
}

std::optional<SystemCatalogue> read_catalogue_file(const fs::path& file) {
  auto bytes = read_small_file(file);
  if (!bytes) return std::nullopt;
  // The producer must equal the one used in `write_catalogue_file`, or `open` turns the file down.
  return SystemCatalogue::open(std::move(*bytes), registry_cache_producer());
}

bool write_catalogue_file(const fs::path& file, const SystemCatalogue& catalogue) {
  return write_private_file(file, catalogue.file_bytes(registry_cache_producer()));
}

}  // namespace tindrel_text::fontdb
