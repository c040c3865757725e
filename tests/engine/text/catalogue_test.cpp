#include "engine/text/fontdb/catalogue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/env.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/fallback.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {
namespace fs = std::filesystem;

// A private folder with a font folder, a place outside it and a cache folder (XDG_CACHE_HOME).
struct Place {
  fs::path root, fonts, outside, cache_home;
  std::optional<tl::env::ScopedOverride> cache_env, dirs;
  Place() {
    root = fs::temp_directory_path() / ("tl_fontcatalogue_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fonts = root / "fonts", outside = root / "outside", cache_home = root / "cache";
    fs::create_directories(fonts);
    fs::create_directories(outside);
    cache_env.emplace("XDG_CACHE_HOME", cache_home.string());
    dirs.emplace("TINDREL_FONT_DIRS", fonts.string());
  }
  ~Place() { fs::remove_all(root); }
};

struct Scan {
  std::vector<std::string> families;
  bool kept = false;  // the kept catalogue served (the registry was left unread)
};

Scan scan() {
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  Scan s;
  for (auto& e : db->catalogue.read([](const SystemCatalogue& c) { return c.families(); })) s.families.push_back(e.name);
  std::lock_guard l(db->coverage_mutex);
  s.kept = !db->registry_loaded;
  return s;
}

// Scans and keeps the catalogue as if its walk were long settled: a walk within the stamps' coarse
// tick is never kept, and fixtures are always that fresh.
void scan_and_keep() {
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  SystemCatalogue c = db->catalogue.read([](const SystemCatalogue& c) { return c; });
  CatalogueWalk w = c.walk();
  w.read_at_ns = wall_clock_ns() + 2 * kStampSlackNs;
  ASSERT_TRUE(write_catalogue_file(*catalogue_cache_path(), c.with_walk(w)));
}

// The look-ups of the tables, from a fresh scan and from the kept image alike.
TEST(SystemCatalogue, LookUpsOfTheTables) {
  std::map<std::string, FamilyEntry> families;
  families["alpha"] = {"Alpha", {{"Regular", "/f/a.ttf", 400, false}, {"Bold Italic", "/f/b.ttf", 700, true}}};
  families["beta"] = {"BETA", {{"Regular", "/f/c.otf", 400, false}}};
  std::unordered_map<std::string, std::vector<NameTarget>> targets;
  targets["alpha"] = {{"Alpha", std::nullopt, std::nullopt}};
  targets["alphabold"] = {{"Alpha", "Bold Italic", std::nullopt}, {"Alpha", "Bold Italic", "bolditalic"}};
  std::unordered_map<std::string, std::pair<std::string, std::string>> index{{"alpharegular", {"Alpha", "Regular"}},
                                                                              {"betaregular", {"BETA", "Regular"}}};
  CatalogueWalk walk;
  walk.sources = {"/f"};
  const SystemCatalogue built = SystemCatalogue::build(families, targets, index, walk);
  const std::string file = built.file_bytes(5);
  auto opened = SystemCatalogue::open(std::vector<std::uint8_t>(file.begin(), file.end()), 5);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(SystemCatalogue::open(std::vector<std::uint8_t>(file.begin(), file.end()), 6));  // another build's
  for (std::size_t cut : {std::size_t{0}, std::size_t{31}, file.size() - 1})
    EXPECT_FALSE(SystemCatalogue::open(std::vector<std::uint8_t>(file.begin(), file.begin() + cut), 5)) << cut;
  for (const SystemCatalogue* c : {&built, static_cast<const SystemCatalogue*>(&*opened)}) {
    EXPECT_EQ(c->family_count(), 2u);
    ASSERT_TRUE(c->family("alpha"));
    EXPECT_EQ(c->family("alpha")->name, "Alpha");
    ASSERT_EQ(c->family("alpha")->files.size(), 2u);
    EXPECT_EQ(c->family("alpha")->files[1].style, "Bold Italic");
    EXPECT_EQ(c->family("alpha")->files[1].path, fs::path("/f/b.ttf"));
    EXPECT_EQ(c->family("alpha")->files[1].weight, 700.0f);
    EXPECT_TRUE(c->family("alpha")->files[1].italic);
    EXPECT_FALSE(c->family("gamma"));
    EXPECT_FALSE(c->has_family("alph"));
    EXPECT_TRUE(c->has_family("beta"));
    EXPECT_EQ(c->files(), (std::vector<fs::path>{"/f/a.ttf", "/f/b.ttf", "/f/c.otf"}));
    EXPECT_EQ(c->family_names(), (std::vector<std::string>{"Alpha", "BETA"}));
    auto t = c->targets("alphabold");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].style, "Bold Italic");
    EXPECT_FALSE(t[0].subfamily_key);
    EXPECT_EQ(t[1].subfamily_key, "bolditalic");
    EXPECT_FALSE(c->targets("alpha")[0].style);
    EXPECT_TRUE(c->targets("zeta").empty());
    EXPECT_EQ(c->postscript("betaregular"), (std::pair<std::string, std::string>{"BETA", "Regular"}));
    EXPECT_FALSE(c->postscript("beta"));
  }
  const SystemCatalogue empty = SystemCatalogue::build({}, {}, {}, walk);
  EXPECT_EQ(empty.family_count(), 0u);
  EXPECT_FALSE(empty.family(""));
  EXPECT_TRUE(empty.targets("").empty());
}

// A kept catalogue serves a start while what its walk met is unchanged; any change the walk would
// see makes the start scan again, and what it finds then is what a scan without any cache finds.
TEST(SystemCatalogue, KeptWhileTheWalkWouldMeetTheSame) {
  struct Case {
    const char* what;
    void (*change)(const Place&);
    std::vector<std::string> families;  // after the change
  } cases[] = {
      {"nothing", [](const Place&) {}, {"Kept A", "Kept B"}},
      {"a file added", [](const Place& p) { fixtures::write_file(p.fonts / "c.ttf", fixtures::renamed_font("Kept C", "Regular")); },
       {"Kept A", "Kept B", "Kept C"}},
      {"a file removed", [](const Place& p) { fs::remove(p.fonts / "b.ttf"); }, {"Kept A"}},
      {"a file rewritten in place",
       [](const Place& p) { fixtures::write_file(p.fonts / "a.ttf", fixtures::renamed_font("Other Name", "Regular")); },
       {"Kept B", "Other Name"}},
      {"a sub-folder's file added",
       [](const Place& p) { fixtures::write_file(p.fonts / "sub" / "d.ttf", fixtures::renamed_font("Kept D", "Regular")); },
       {"Kept A", "Kept B", "Kept D"}},
      // The font folder does not change: only the place the link leads to.
      {"a link's target now a folder",
       [](const Place& p) {
         fs::remove(p.outside / "target");
         fs::create_directory(p.outside / "target");
         fixtures::write_file(p.outside / "target" / "e.ttf", fixtures::renamed_font("Kept E", "Regular"));
       },
       {"Kept A", "Kept B", "Kept E"}},
      {"another source list",
       [](const Place& p) { fs::create_directory(p.root / "more"); },
       {"Kept A", "Kept B"}},
      {"damaged", [](const Place& p) {
         std::ofstream(p.cache_home / "com.dunmere.ostrel" / "font-catalogue", std::ios::binary | std::ios::trunc) << "TLFCATS1 x";
       },
       {"Kept A", "Kept B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place place;
    fixtures::write_file(place.fonts / "a.ttf", fixtures::renamed_font("Kept A", "Regular"));
    fixtures::write_file(place.fonts / "b.ttf", fixtures::renamed_font("Kept B", "Bold"));
    fs::create_directory(place.fonts / "sub");
    fixtures::write_file(place.outside / "target", fixtures::Bytes{'x'});
    fs::create_symlink(place.outside / "target", place.fonts / "link");  // no font name: not read
    EXPECT_FALSE(scan().kept);  // fresh files: nothing kept
    scan_and_keep();
    c.change(place);
    std::optional<tl::env::ScopedOverride> more;
    if (std::string(c.what) == "another source list")
      more.emplace("TINDREL_FONT_DIRS", place.fonts.string() + ":" + (place.root / "more").string());
    const Scan got = scan();
    EXPECT_EQ(got.kept, std::string(c.what) == "nothing");
    EXPECT_EQ(got.families, c.families);
    // The same as a scan with no cache at all.
    fs::remove_all(place.cache_home);
    EXPECT_EQ(scan().families, c.families);
  }
}

// A start that took the kept catalogue reads the registry only for a full fallback search, and
// then takes each file's coverage from it as a scan's registry would.
TEST(SystemCatalogue, FallbackSearchAfterAKeptStart) {
  Place place;
  for (const char* name : {"DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
    fs::copy_file(fs::path(fixtures::kDejaVu).parent_path() / name, place.fonts / name);
  const char32_t georgian = U'\u10D0';  // DejaVu has it, the built-in faces do not
  {
    auto db = FontDatabase::make();
    ensure_system_fonts(*db);
    ASSERT_TRUE(fallback_face_for_char(*db, georgian, 0));  // the coverage is kept in the registry
  }
  scan_and_keep();
  RegistryCache cache = read_registry_cache(*registry_cache_path());
  ASSERT_EQ(cache.files.size(), 2u);
  for (auto& [path, entry] : cache.files) entry.read_at_ns = entry.stamp.ctime_ns + 2 * kStampSlackNs;
  ASSERT_TRUE(write_registry_cache(*registry_cache_path(), cache));
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  {
    std::lock_guard l(db->coverage_mutex);
    EXPECT_FALSE(db->registry_loaded);
  }
  FaceRef f = fallback_face_for_char(*db, georgian, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->family, "DejaVu Sans Mono");
  EXPECT_EQ(db->coverage.files_read.load(), 1u);  // coverage from the registry, then one file loaded
  std::lock_guard l(db->coverage_mutex);
  EXPECT_EQ(db->registry.files.size(), 2u);
}

}  // namespace
}  // namespace tindrel_text::fontdb
