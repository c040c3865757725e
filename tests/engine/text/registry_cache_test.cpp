/*
 * Checks two on-disk caches that spare a process repeated work: one keeps the faces and character
 * coverage of font files, the other the font folders that fontconfig reports. Encoded bytes are
 * tested first, then the files on disk, then the scan and the fallback search that use them. To
 * see whether a cache was used, the later tests plant an entry that contradicts the real state and
 * look at which answer comes back. An entry serves only while its stamps still match and it was
 * read well after the last change.
 */
#include "engine/text/fontdb/registry_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/env.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/fallback.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {
namespace fs = std::filesystem;

// A private folder with a font folder and a cache folder (XDG_CACHE_HOME) in it.
struct Place {
  fs::path root, fonts, cache_home;
  // Optional because its value, the cache path, is only known in the constructor's body. It ends
  // after the folder is removed, as members are destroyed after the destructor's body.
  std::optional<tl::env::ScopedOverride> cache_env;
  Place() {
    // The process id keeps test processes that run at the same time apart, and what an earlier
    // process of the same id left is removed first. The cache folder isn't created here: the cache
    // writer has to make it.
    root = fs::temp_directory_path() / ("tl_fontcache_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fonts = root / "fonts", cache_home = root / "cache";
    fs::create_directories(fonts);
    cache_env.emplace("XDG_CACHE_HOME", cache_home.string());
  }
  ~Place() { fs::remove_all(root); }
  fs::path registry() const { return cache_home / "com.dunmere.ostrel" / "font-registry"; }
  fs::path folders() const { return cache_home / "com.dunmere.ostrel" / "font-folders"; }
};

// Views the string's bytes without copying them, so the string has to outlive the use. A temporary
// passed within a call, as the tests do, lives until the end of that full expression.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives the fields distinctive values so that one lost in the encoding shows. The weight 650.5 is
// exact in binary, which lets it be compared with plain equality.
FaceInfo face_named(const std::string& family) {
  FaceInfo f;
  f.family = family;
  f.style = "Regular";
  f.names.family_keys = {"k1", "k2"};
  f.names.family_style_keys = {{"a", "b"}};
  f.names.postscript_keys = {"ps"};
  f.coords = {{fixtures::tag("wght"), 650.5f}};
  f.weight = 650.5f;
  f.italic = true;
  f.index = 3;
  return f;
}

// The two entries are opposite cases: the first has two faces and no coverage, the second no faces
// and coverage of two ranges.
RegistryCache sample_cache() {
  RegistryCache c;
  CachedFontFile a{{10, 2, 3, 4, 5, 0100644}, 99, {face_named("A"), face_named("B")}, std::nullopt};
  CachedFontFile b{{11, 2, 3, 4, 5, 0100600}, 98, {}, CachedCoverage{true, {{0x20, 0x7E}, {0x10D0, 0x10FF}}, false}};
  c.files.emplace("/x/a.ttf", a);
  c.files.emplace("/x/b.ttc", b);
  return c;
}

void expect_same(const RegistryCache& got, const RegistryCache& want) {
  ASSERT_EQ(got.files.size(), want.files.size());
  for (const auto& [path, w] : want.files) {
    const auto& g = got.files.at(path);
    EXPECT_EQ(g.stamp, w.stamp);
    EXPECT_EQ(g.read_at_ns, w.read_at_ns);
    ASSERT_EQ(g.faces.size(), w.faces.size());
    for (std::size_t i = 0; i < w.faces.size(); ++i) {
      EXPECT_EQ(g.faces[i].family, w.faces[i].family);
      EXPECT_EQ(g.faces[i].names.family_keys, w.faces[i].names.family_keys);
      EXPECT_EQ(g.faces[i].names.family_style_keys, w.faces[i].names.family_style_keys);
      EXPECT_EQ(g.faces[i].names.postscript_keys, w.faces[i].names.postscript_keys);
      EXPECT_EQ(g.faces[i].coords, w.faces[i].coords);
      EXPECT_EQ(g.faces[i].weight, w.faces[i].weight);
      EXPECT_EQ(g.faces[i].italic, w.faces[i].italic);
      EXPECT_EQ(g.faces[i].index, w.faces[i].index);
    }
    ASSERT_EQ(g.coverage.has_value(), w.coverage.has_value());
    if (w.coverage) {
      EXPECT_EQ(g.coverage->read, w.coverage->read);
      EXPECT_EQ(g.coverage->ranges, w.coverage->ranges);
    }
  }
}

TEST(RegistryCache, RoundTrip) {
  const RegistryCache c = sample_cache();
  auto back = decode_registry_cache(as_bytes(encode_registry_cache(c, 7)), 7);
  ASSERT_TRUE(back);
  expect_same(*back, c);
}

// Damaged or foreign bytes are refused whole, whatever part is hit.
TEST(RegistryCache, DamagedIsRefused) {
  const std::string good = encode_registry_cache(sample_cache(), 7);
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t producer;
  } cases[] = {
      {"another build's", good, 8},
      {"empty", "", 7},
      {"cut short", good.substr(0, good.size() - 1), 7},
      {"header only", good.substr(0, 32), 7},
      {"one more byte", good + "x", 7},
      {"magic", "X" + good.substr(1), 7},
      {"a body byte", good.substr(0, 40) + char(good[40] ^ 1) + good.substr(41), 7},
      {"the last byte", good.substr(0, good.size() - 1) + char(good.back() ^ 0x80), 7},
  };
  // The rows with a flipped bit keep the length, so a length check alone could not refuse them:
  // byte 40 lies past the 32 bytes of the header row, and the other is the last byte. The cut and
  // the extended rows are off by a single byte.
  for (const auto& c : cases) EXPECT_FALSE(decode_registry_cache(as_bytes(c.bytes), c.producer)) << c.what;
}

TEST(RegistryCache, FileIsPrivateAndReplaced) {
  Place place;
  EXPECT_TRUE(read_registry_cache(place.registry()).files.empty());  // missing
  ASSERT_TRUE(write_registry_cache(place.registry(), sample_cache()));
  struct stat st {};
  ASSERT_EQ(::stat(place.registry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(place.registry().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The coverage of the sample's second file is kept beside, as privately.
  const fs::path coverage = place.registry().string() + "-coverage";
  ASSERT_EQ(::stat(coverage.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_same(read_registry_cache(place.registry()), sample_cache());
  // The faces alone, as the scan reads them; the coverage added for an entry of the same stamp only.
  RegistryCache faces = read_registry_faces(place.registry());
  ASSERT_EQ(faces.files.size(), 2u);
  for (const auto& [path, f] : faces.files) EXPECT_FALSE(f.coverage) << path;
  merge_cached_coverage(place.registry(), faces);
  expect_same(faces, sample_cache());
  RegistryCache other = read_registry_faces(place.registry());
  // One nanosecond's difference in the modification time makes it another stamp, so the coverage
  // kept for the old one must not be attached.
  ++other.files.at("/x/b.ttc").stamp.mtime_ns;
  merge_cached_coverage(place.registry(), other);
  EXPECT_FALSE(other.files.at("/x/b.ttc").coverage);
  // A scan's cache, faces only, leaves the coverage kept.
  ASSERT_TRUE(write_registry_cache(place.registry(), read_registry_faces(place.registry())));
  expect_same(read_registry_cache(place.registry()), sample_cache());
  ASSERT_TRUE(write_registry_cache(place.registry(), RegistryCache{}));
  EXPECT_TRUE(read_registry_cache(place.registry()).files.empty());
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(place.registry().parent_path()))
    entries += e.path() == place.registry() || e.path() == coverage ? 0 : 1;
  EXPECT_EQ(entries, 0u);  // no temporary file left
  { std::ofstream(place.registry(), std::ios::binary | std::ios::trunc) << "garbage"; }
  EXPECT_TRUE(read_registry_cache(place.registry()).files.empty());
}

// Scans with a new database, so the answer can't be left over in memory from an earlier scan and
// has to come from the cache file or the fonts. Gives the name when there is exactly one family
// and "?" for none or several.
std::string scanned_family(const fs::path& fonts) {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", fonts.string());
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  return db->catalogue.read([](const SystemCatalogue& c) {
    auto all = c.families();
    return all.size() == 1 ? all.front().name : std::string("?");
  });
}

// What the scan takes from a cache entry of the file, by the entry's stamp and when it was read.
TEST(RegistryCache, ScanUsesOnlyCurrentSettledEntries) {
  Place place;
  const fs::path font = place.fonts / "a.ttf";
  fixtures::write_file(font, fixtures::renamed_font("Real Sans", "Regular"));
  const FileStamp stamp = *regular_file_stamp(font);
  // Twice the slack past the change time, so the entry counts as settled. The planted faces say
  // Kept Sans where the font itself says Real Sans, and the family found tells which of the two
  // was read.
  const std::int64_t later = stamp.ctime_ns + 2 * kStampSlackNs;
  FileStamp grown = stamp;
  ++grown.size;
  FileStamp touched = stamp;
  ++touched.mtime_ns;
  // The last row has the right stamp but was read at the very change time. Another change so close
  // to it could leave the stamp the same, so the entry can't vouch for the file and the font is
  // read again.
  struct Case {
    const char* what;
    std::optional<CachedFontFile> entry;  // none: no cache file at all
    const char* family;
  } cases[] = {
      {"missing", std::nullopt, "Real Sans"},
      {"current", CachedFontFile{stamp, later, {face_named("Kept Sans")}, {}}, "Kept Sans"},
      {"other size", CachedFontFile{grown, later, {face_named("Kept Sans")}, {}}, "Real Sans"},
      {"other mtime", CachedFontFile{touched, later, {face_named("Kept Sans")}, {}}, "Real Sans"},
      {"read as it changed", CachedFontFile{stamp, stamp.ctime_ns, {face_named("Kept Sans")}, {}}, "Real Sans"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row's scan wrote a cache of its own, which has to go first, or the row without
    // an entry would start with one.
    fs::remove(place.registry());
    if (c.entry) {
      RegistryCache cache;
      cache.files.emplace(font.string(), *c.entry);
      ASSERT_TRUE(write_registry_cache(place.registry(), cache));
    }
    EXPECT_EQ(scanned_family(place.fonts), c.family);
    // What the scan read is written back for the next process.
    RegistryCache after = read_registry_cache(place.registry());
    // A current entry is written back as it was, so the Kept Sans row still says Kept Sans here.
    // In the other rows the font's own name replaces what was planted, under the present stamp.
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files.at(font.string()).stamp, stamp);
    EXPECT_EQ(after.files.at(font.string()).faces.at(0).family, c.family);
  }
  // A damaged cache file is read past and replaced.
  { std::ofstream(place.registry(), std::ios::binary | std::ios::trunc) << "TLFONTS1 and then nonsense"; }
  EXPECT_EQ(scanned_family(place.fonts), "Real Sans");
  EXPECT_EQ(read_registry_cache(place.registry()).files.size(), 1u);
  // A file gone since is dropped from the cache.
  fs::remove(font);
  EXPECT_EQ(scanned_family(place.fonts), "?");
  EXPECT_TRUE(read_registry_cache(place.registry()).files.empty());
}

// The full fallback search takes a file's coverage from a current entry instead of reading it.
TEST(RegistryCache, FallbackCatalogueUsesCurrentCoverage) {
  Place place;
  // Families that the search does not try by name before the catalogue.
  for (const char* name : {"DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
    fs::copy_file(fs::path(fixtures::kDejaVu).parent_path() / name, place.fonts / name);
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", place.fonts.string());
  const char32_t georgian = U'\u10D0';  // DejaVu has it, the built-in faces do not
  {
    auto db = FontDatabase::make();
    ensure_system_fonts(*db);
    ASSERT_TRUE(fallback_face_for_char(*db, georgian, 0));
    EXPECT_EQ(db->coverage.files_read.load(), 3u);  // both catalogued, then one loaded
  }
  RegistryCache cache = read_registry_cache(place.registry());
  ASSERT_EQ(cache.files.size(), 2u);
  // Settled, the cached coverage serves: a claim that the files cover nothing is believed.
  for (auto& [path, entry] : cache.files) {
    ASSERT_TRUE(entry.coverage && entry.coverage->read) << path;
    EXPECT_FALSE(entry.coverage->ranges.empty());
    // The files were copied moments ago, so the entries as written may be too fresh to serve, and
    // moving the read time past the slack settles them. The ranges are then cleared with the read
    // flag left set, which says that the file was read and covers nothing.
    entry.read_at_ns = entry.stamp.ctime_ns + 2 * kStampSlackNs;
    entry.coverage->ranges.clear();
  }
  ASSERT_TRUE(write_registry_cache(place.registry(), cache));
  {
    auto db = FontDatabase::make();
    ensure_system_fonts(*db);
    EXPECT_FALSE(fallback_face_for_char(*db, georgian, 0));
    EXPECT_EQ(db->coverage.files_read.load(), 0u);
  }
  // Stale (another size), they are read again.
  for (auto& [path, entry] : cache.files) ++entry.stamp.size;
  ASSERT_TRUE(write_registry_cache(place.registry(), cache));
  {
    auto db = FontDatabase::make();
    ensure_system_fonts(*db);
    EXPECT_TRUE(fallback_face_for_char(*db, georgian, 0));
    // Two files catalogued and one loaded, as in the first run: the emptied ranges weren't used.
    EXPECT_EQ(db->coverage.files_read.load(), 3u);
  }
}

TEST(FolderCache, RoundTripAndDamage) {
  FolderCache c{"setting", 1234, {"/a", "/b/c"}, {{"/etc/x.conf", FileStamp{1, 2, 3, 4, 5, 6}}, {"/missing", std::nullopt}}};
  const std::string good = encode_folder_cache(c);
  auto back = decode_folder_cache(as_bytes(good));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->setting, c.setting);
  EXPECT_EQ(back->read_at_ns, c.read_at_ns);
  EXPECT_EQ(back->folders, c.folders);
  EXPECT_EQ(back->watched, c.watched);
  for (std::size_t cut : {std::size_t{0}, std::size_t{20}, good.size() - 1})
    EXPECT_FALSE(decode_folder_cache(as_bytes(good.substr(0, cut)))) << cut;
  EXPECT_FALSE(decode_folder_cache(as_bytes(good.substr(0, 50) + char(good[50] ^ 4) + good.substr(51))));
}

TEST(FolderCache, CurrentWhileWatchedPathsKeepTheirStamps) {
  Place place;
  const fs::path conf = place.root / "fonts.conf", later = place.root / "later.conf";
  { std::ofstream(conf) << "<fontconfig/>"; }
  const FileStamp s = *path_stamp(conf);
  const std::int64_t settled = s.ctime_ns + 2 * kStampSlackNs;
  struct Case {
    const char* what;
    FolderCache cache;
    // A watched path recorded as missing is current only while it stays missing: later.conf is
    // never created, so its absence agrees, whereas fonts.conf exists and contradicts an entry
    // without a stamp.
    bool current;
  } cases[] = {
      {"unchanged", {"", settled, {}, {{conf.string(), s}, {later.string(), std::nullopt}}}, true},
      {"read as it changed", {"", s.ctime_ns, {}, {{conf.string(), s}}}, false},
      {"changed", {"", settled, {}, {{conf.string(), FileStamp{s.size + 1, s.inode, s.device, s.mtime_ns, s.ctime_ns, s.mode}}}}, false},
      {"was missing", {"", settled, {}, {{conf.string(), std::nullopt}}}, false},
      {"now missing", {"", settled, {}, {{later.string(), s}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_cache_current(c.cache), c.current) << c.what;
}

// fontconfig's folders come from the cache while it is current, and from fontconfig again once a
// watched path changes.
TEST(FolderCache, ConfiguredFoldersFromCurrentCache) {
  Place place;
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", std::nullopt);
  // Besides giving fontconfig's answer to compare with, this call leaves behind the folder cache
  // that is read next.
  const auto real = system_font_folders();
  auto cache = read_folder_cache(place.folders());
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->watched.empty());
  cache->folders = {"/from/the/cache"};
  cache->read_at_ns = wall_clock_ns() + 2 * kStampSlackNs;  // as if the configuration had settled
  ASSERT_TRUE(write_folder_cache(place.folders(), *cache));
  EXPECT_EQ(system_font_folders(), (std::vector<fs::path>{"/from/the/cache"}));
  // A configuration file appears where one was looked for.
  const fs::path appears = place.root / "appears.conf";
  // A path that doesn't exist yet is added as watched and missing. The cache stays current until
  // the file is created, and from then on the folders come from fontconfig.
  cache->watched.emplace_back(appears.string(), std::nullopt);
  ASSERT_TRUE(write_folder_cache(place.folders(), *cache));
  EXPECT_EQ(system_font_folders(), (std::vector<fs::path>{"/from/the/cache"}));
  { std::ofstream(appears) << "<fontconfig/>"; }
  EXPECT_EQ(system_font_folders(), real);
  // Another environment for fontconfig (set for real: fontconfig reads the process's own).
  cache = read_folder_cache(place.folders());
  ASSERT_TRUE(cache);
  cache->folders = {"/from/the/cache"};
  cache->read_at_ns = wall_clock_ns() + 2 * kStampSlackNs;
  ASSERT_TRUE(write_folder_cache(place.folders(), *cache));
  EXPECT_EQ(system_font_folders(), (std::vector<fs::path>{"/from/the/cache"}));
  {
    const char* was = std::getenv("XDG_DATA_HOME");
    // Copied into a string before setenv runs, because changing the environment may invalidate the
    // pointer from getenv. An unset variable is kept apart from an empty one so that it can be
    // unset again.
    const std::optional<std::string> previous = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (place.root / "data").c_str(), 1);
    const auto folders = system_font_folders();
    if (previous) ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    // The planted cache was current a moment ago, so finding the new data folder's fonts shows
    // that the changed environment alone made it stale.
    EXPECT_NE(std::find(folders.begin(), folders.end(), place.root / "data" / "fonts"), folders.end());
  }
  // Damaged: read from fontconfig, and the cache made anew.
  { std::ofstream(place.folders(), std::ios::binary | std::ios::trunc) << "TLFDIRS1 damaged"; }
  EXPECT_EQ(system_font_folders(), real);
  EXPECT_TRUE(read_folder_cache(place.folders()));
}

}  // namespace
}  // namespace tindrel_text::fontdb
