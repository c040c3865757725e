/*
 * Exercises the font database from its built-in faces to the faces found on the system. Making a
 * database loads the nine built-in faces and leaves the system unscanned; the first lookup then
 * scans the sources and fills the catalogue, and resolving a catalogued family reads its file and
 * adds the face. The generation counter and the captured log lines show how often those steps ran.
 * TINDREL_FONT_DIRS is therefore set before the database is made, and tests that count scans start
 * the log capture before the first lookup.
 */
#include "engine/text/fontdb/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/env.hpp"
#include "common/log.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {
namespace fs = std::filesystem;

// A fresh directory named after the process id, removed again with the object. What an earlier run
// left under the same id is cleared first. Two objects alive at once in one process would share
// the path, and the first to go would delete the other's files.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("tl_fontdb_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(FontDatabase, BuiltinFaces) {
  // Set but empty means no system sources at all, so the face list holds the built-in faces alone.
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  auto db = FontDatabase::make();
  auto faces = db->faces.read([](const auto& f) { return f; });
  struct Row {
    const char* family;
    const char* style;
    float weight;
    bool italic;
  } rows[] = {{"Source Sans 3", "Regular", 400, false}, {"Source Sans 3", "Semibold", 600, false},
              {"Source Sans 3", "Bold", 700, false},    {"Source Sans 3", "Italic", 400, true},
              {"Source Serif 4", "Regular", 400, false}, {"Inter", "Regular", 400, false},
              {"Inter", "Medium", 500, false},          {"Inter", "Semi Bold", 600, false},
              {"JetBrains Mono", "Regular", 400, false}};
  ASSERT_EQ(faces.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(faces[i]->family, rows[i].family) << i;
    EXPECT_EQ(faces[i]->style, rows[i].style) << i;
    EXPECT_EQ(faces[i]->weight, rows[i].weight) << i;
    EXPECT_EQ(faces[i]->italic, rows[i].italic) << i;
    EXPECT_FALSE(faces[i]->path);
    EXPECT_TRUE(faces[i]->data.is_builtin());
    EXPECT_GT(faces[i]->upem, 1.0);
    EXPECT_EQ(embedding_permission(*faces[i]), 0) << i;
    EXPECT_NE(glyph_for_char(*faces[i], 'a'), 0u) << i;
    EXPECT_EQ(faces[i]->id, faces[0]->id + i);
  }
  EXPECT_EQ(db->generation(), 0u);
}

TEST(FontDatabase, SharedInstanceIsOne) {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  EXPECT_EQ(&shared(), &shared());
  EXPECT_EQ(shared().faces.read([](const auto& f) { return f.size(); }), 9u);
}

// Two single-face fonts among files that are not fonts: the first lookup catalogues them once.
TEST(SystemScan, FixtureFolderIsCatalogedOnFirstLookup) {
  TempDir dir;
  fixtures::write_file(dir.path / "alpha.ttf", fixtures::renamed_font("Fixture Alpha", "Regular"));
  fs::create_directories(dir.path / "sub");
  fixtures::write_file(dir.path / "sub" / "Beta.TTF", fixtures::renamed_font("Fixture Beta", "Bold"));
  fixtures::write_file(dir.path / "NOTES.TXT", {'h', 'i'});
  fixtures::write_file(dir.path / "broken.ttf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', '!', '!', '!'});
  // A font behind an extension the scan does not take, so its absence below comes from the file
  // name and not from its contents.
  fixtures::write_file(dir.path / "font.woff", fixtures::renamed_font("Fixture Woff", "Regular"));
  ASSERT_EQ(::mkfifo((dir.path / "pipe.ttf").c_str(), 0600), 0);  // must not block the scan
  fs::create_directory_symlink(dir.path, dir.path / "sub" / "loop");  // a cycle back to the top

  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", dir.path.string() + ":" + dir.path.string());
  auto db = FontDatabase::make();
  std::uint64_t before = db->generation();
  tl::log::Capture capture;
  // The first lookup triggers the scan. Names are compared without case and punctuation, so
  // fixture-alpha finds Fixture Alpha.
  EXPECT_EQ(match_family(*db, "fixture-alpha"), "Fixture Alpha");
  auto events = capture.events();
  int scans = 0;
  for (const auto& e : events)
    if (e.target == "tindrel_text::fontdb") {
      EXPECT_EQ(e.name, "cataloged 2 system font faces");
      EXPECT_EQ(e.level, tl::log::Level::Debug);
      ++scans;
    }
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(db->generation(), before + 1);

  // Later lookups use the catalogue without scanning again.
  EXPECT_EQ(match_family(*db, "Fixture Beta"), "Fixture Beta");
  EXPECT_FALSE(match_family(*db, "Fixture Woff"));
  EXPECT_EQ(db->generation(), before + 1);
  EXPECT_EQ(lookup_font_name(*db, "FixtureBeta-Bold"), (std::pair<std::string, std::string>{"Fixture Beta", "Bold"}));
  auto beta_entry = db->catalogue.read([](const SystemCatalogue& c) { return c.family("fixture beta"); });
  ASSERT_EQ(db->catalogue.read([](const SystemCatalogue& c) { return c.family_count(); }), 2u);
  ASSERT_TRUE(beta_entry);
  EXPECT_EQ(beta_entry->files.at(0).weight, 700.0f);

  // Resolving loads the family's file on demand.
  FaceRef beta = resolve_face(*db, "fixture beta", "Bold");
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->family, "Fixture Beta");
  EXPECT_TRUE(beta->path);
  // One step for the scan and one for loading the Beta file; the lookups in between added none.
  EXPECT_EQ(db->generation(), before + 2);
  auto tally = capture.text();
  EXPECT_EQ(tally.find("cataloged"), tally.rfind("cataloged"));
}

TEST(SystemScan, ConcurrentFirstLookupsScanOnce) {
  TempDir dir;
  fixtures::write_file(dir.path / "a.ttf", fixtures::renamed_font("Thread Sans", "Regular"));
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", dir.path.string());
  auto db = FontDatabase::make();
  tl::log::Capture capture;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  // Eight threads ask at the same time. One that does not do the scan itself has to wait for it,
  // or it would miss the family and found would stay below 8.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (resolve_face(*db, "Thread Sans", "Regular")->family == "Thread Sans") ++found;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 8);
  auto text = capture.text();
  EXPECT_NE(text.find("cataloged 1 system font faces"), std::string::npos);
  EXPECT_EQ(text.find("cataloged"), text.rfind("cataloged"));
  EXPECT_EQ(db->faces.read([](const auto& f) { return f.size(); }), 10u);  // added once
}

// A built-in family with more styles installed: the catalogue lists them, and asking for one loads it.
TEST(SystemScan, InstalledStylesOfABuiltinFamily) {
  TempDir dir;
  auto t = fixtures::split_sfnt(fixtures::renamed_font("Source Serif 4", "Bold"));
  // The weight is patched in the split tables before the file is built from them, so that the
  // file's own record says 700 to match its style name.
  fixtures::set16(t[fixtures::tag("OS/2")], 4, 700);  // usWeightClass
  fixtures::write_file(dir.path / "serif-bold.ttf", fixtures::build_sfnt(t));
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", dir.path.string());
  auto db = FontDatabase::make();
  EXPECT_EQ(faces_matching(*db, "source serif 4"), (std::vector<std::string>{"Regular", "Bold"}));
  EXPECT_EQ(db->faces.read([](const auto& f) { return f.size(); }), 9u);  // listing loads nothing
  FaceRef bold = resolve_face(*db, "Source Serif 4", "Bold");
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->style, "Bold");
  EXPECT_EQ(bold->path, dir.path / "serif-bold.ttf");
  EXPECT_EQ(resolve_face_data(*db, "Source Serif 4", "Bold").second, MatchQuality::Exact);
  // A style nobody has: the nearest loaded face, without reading the files again.
  std::uint64_t g = db->generation();
  EXPECT_EQ(resolve_face(*db, "Source Serif 4", "Black")->style, "Bold");
  EXPECT_EQ(db->generation(), g);
}

TEST(SystemScan, EmptySystemStillCompletes) {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "/nonexistent/fonts");
  auto db = FontDatabase::make();
  tl::log::Capture capture;
  ensure_system_fonts(*db);
  // The second call must see the scan as done even though it found nothing; an empty catalogue
  // taken for a missing one would be scanned again and raise the generation to 2.
  ensure_system_fonts(*db);
  EXPECT_NE(capture.text().find("cataloged 0 system font faces"), std::string::npos);
  EXPECT_EQ(db->generation(), 1u);
  EXPECT_EQ(db->catalogue.read([](const SystemCatalogue& c) { return c.family_count(); }), 0u);
}

TEST(SystemScan, SameFamilyAndPostScriptName) {
  TempDir dir;
  // Two files of one family (first spelling kept), both with one PostScript name.
  auto a = fixtures::renamed_font("Twin Sans", "Regular");
  auto b = fixtures::renamed_font("TWIN SANS", "Regular", "Version 2");
  fixtures::write_file(dir.path / "a.ttf", a);
  fixtures::write_file(dir.path / "b.otf", b);
  fixtures::write_file(dir.path / "c.ttf", fixtures::renamed_font("Slope", "Bold Oblique"));
  // Sources may be single files as well as folders. Listed as c, b, a and taken from the end, they
  // are read as a, b, c, which makes Twin Sans the first spelling met and TWIN SANS the last.
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", (dir.path / "c.ttf").string() + ":" + (dir.path / "b.otf").string() +
                                                        ":" + (dir.path / "a.ttf").string());
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  // Copies the entry out, so the result does not refer into the catalogue once read() returns. The
  // key must be present, because the lookup is dereferenced without a test.
  auto family = [&](const char* key) { return db->catalogue.read([&](const SystemCatalogue& c) { return *c.family(key); }); };
  ASSERT_EQ(db->catalogue.read([](const SystemCatalogue& c) { return c.family_count(); }), 2u);
  EXPECT_EQ(family("slope").files.at(0).weight, 700.0f);  // from the style words
  EXPECT_TRUE(family("slope").files.at(0).italic);
  // The walk takes the last start path first.
  EXPECT_EQ(family("twin sans").name, "Twin Sans");
  EXPECT_EQ(family("twin sans").files.size(), 2u);
  EXPECT_EQ(lookup_font_name(*db, "TwinSans-Regular")->first, "TWIN SANS");  // the later face wins
  // Both files stay under the shared key, and one face can sit there more than once, because its
  // PostScript name and its full name may normalise to the same text.
  EXPECT_EQ(db->catalogue.read([](const SystemCatalogue& c) { return c.targets("twinsansregular").size(); }), 4u);
}

TEST(SystemSources, OverrideAndFilters) {
  {
    tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "/a/fonts::/b");
    EXPECT_EQ(system_font_sources(), (std::vector<fs::path>{"/a/fonts", "/b"}));
  }
  {
    tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
    EXPECT_TRUE(system_font_sources().empty());
  }
  // The extension is compared without regard to case and belongs to the last path component: a
  // bare .ttf is a hidden name without an extension, and a/b.ttf/ ends in an empty component. Both
  // functions must agree on every row.
  struct Ext {
    const char* path;
    bool font;
  } exts[] = {{"a/Font.TTF", true}, {"x.otc", true}, {"x.OtF", true}, {"NOTES.TXT", false}, {"font.woff", false},
              {"f.ttf.bak", false}, {"ttf", false},  {".ttf", false},  {"f.fon", false},
              {"a/b.ttf/", false},  {"dir.ttf/x", false}, {"/fonts/.otf", false}};
  for (const auto& e : exts) {
    EXPECT_EQ(has_font_extension(e.path), e.font) << e.path;
    EXPECT_EQ(path_has_font_extension(e.path), e.font) << e.path;
  }
  // A relative path counts as not outside, and a trailing slash on a folder changes nothing. The
  // comparison goes by whole components, so /usr/share/fontsextra is outside although its text
  // begins with /usr/share/fonts.
  std::vector<fs::path> folders{"/usr/share/fonts", "/home/u/.fonts/"};
  EXPECT_FALSE(outside_font_folders("arial.ttf", folders));
  EXPECT_FALSE(outside_font_folders("/usr/share/fonts/truetype/x.ttf", folders));
  EXPECT_FALSE(outside_font_folders("/home/u/.fonts/x.ttf", folders));
  EXPECT_TRUE(outside_font_folders("/usr/share/fontsextra/x.ttf", folders));
  EXPECT_TRUE(outside_font_folders("/opt/app/x.pfb", folders));
}

// The listed files: in list order, those outside the folders, and nothing past the first 65,536.
TEST(SystemScan, ListedFilesAreFilteredAndCapped) {
  std::vector<fs::path> folders{"/usr/share/fonts"};
  struct Case {
    std::vector<fs::path> listed;
    std::vector<fs::path> kept;
  } cases[] = {
      {{"/opt/b.ttf", "x.ttf", "/usr/share/fonts/a.ttf", "/opt/a.ttf"}, {"/opt/b.ttf", "/opt/a.ttf"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(provided_font_paths(c.listed, folders), c.kept);
  // The cap counts listed paths before the folder filter. With the list full of paths inside the
  // folder, /opt/last.ttf sits at index kMaxListedFontPaths and is not considered; at the index
  // before that, an outside path is kept.
  std::vector<fs::path> many(kMaxListedFontPaths, fs::path("/usr/share/fonts/in.ttf"));
  many.push_back("/opt/last.ttf");
  EXPECT_TRUE(provided_font_paths(many, folders).empty());
  many[kMaxListedFontPaths - 1] = "/opt/counted.ttf";
  EXPECT_EQ(provided_font_paths(many, folders), (std::vector<fs::path>{"/opt/counted.ttf"}));
}

}  // namespace
}  // namespace tindrel_text::fontdb

namespace tindrel_text::fontdb {
namespace {

// Without the override the folders come from fontconfig, and the installed fonts are catalogued.
TEST(SystemScan, FontconfigFoldersOfThisMachine) {
  // nullopt stands for no override, which differs from an empty string: that would leave no
  // sources. The expectations need fontconfig to name /usr/share/fonts and DejaVu Sans to be
  // installed there.
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", std::nullopt);
  auto folders = system_font_folders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), std::filesystem::path("/usr/share/fonts")), folders.end());
  auto db = FontDatabase::make();
  EXPECT_EQ(match_family(*db, "dejavu sans"), "DejaVu Sans");
  FaceRef face = resolve_face(*db, "DejaVu Sans", "Bold");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->family, "DejaVu Sans");
  EXPECT_EQ(face->style, "Bold");
  ASSERT_TRUE(face->path);
  EXPECT_EQ(face->path->parent_path(), "/usr/share/fonts/truetype/dejavu");
}

}  // namespace
}  // namespace tindrel_text::fontdb
