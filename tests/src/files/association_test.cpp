// The document association in a scratch home: what one pass writes, that a second pass writes nothing,
// types another program handles, icon variants, hostile program paths, and the launcher icons; checked
// with xdg-mime and desktop-file-validate where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../test_app.hpp"
#include "common/env.hpp"
#include "shell/spawn.hpp"
#include "src/files/association.hpp"
#include "src/icon.hpp"
#include "src/paths.hpp"

namespace fs = std::filesystem;
namespace files = app_lib::files;

namespace {

// Gives each test its own home under a fresh folder and removes it when the test ends, also after
// a failed ASSERT. dir has to stay declared before places, because members are initialised in
// declaration order and the default paths in places are built from dir.
struct Scratch {
  fs::path dir = app_test::fresh_dir("assoc");
  files::AssociationPlaces places{dir / "data", dir / "config", "/opt/Tessaloom/tessaloom", "com.dunmere.ostrel"};
  ~Scratch() { fs::remove_all(dir); }

  std::string read(const fs::path& p) const { return app_test::slurp(p); }
  fs::path desktop() const { return places.data_home / "applications" / files::kDesktopId; }
  fs::path package() const { return places.data_home / "mime" / "packages" / "com.dunmere.ostrel.xml"; }
  fs::path mimeapps() const { return places.config_home / "mimeapps.list"; }
  // Creates missing parent folders first, since an ofstream does not. The stream is a temporary,
  // so the text is flushed and the file closed at the end of the statement, before any code under
  // test reads it.
  void write(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
const auto kBlack = bytes("black icon bytes");
const auto kWhite = bytes("white icon bytes");

// An empty result means the tool is not installed, and the callers then skip that check instead of
// failing.
std::optional<std::string> tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
  return std::nullopt;
}

// Runs a tool in an environment of its own: the scratch folders as the user's, the system's folders,
// and no desktop session of the user running the tests.
std::string run_in(const Scratch& s, const std::string& program, const std::vector<std::string>& args) {
  // -i makes env start from an empty environment. env takes its first operand without "=" as the
  // command, so the program has to follow all the assignments and its own arguments come after it.
  std::vector<std::string> argv{"-i", "PATH=/usr/bin:/bin", "HOME=" + s.dir.string(),
                                "XDG_DATA_HOME=" + s.places.data_home.string(),
                                "XDG_CONFIG_HOME=" + s.places.config_home.string(), "XDG_DATA_DIRS=/usr/share",
                                "XDG_CONFIG_DIRS=/etc/xdg", program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = tl::shell::run_capture("/usr/bin/env", argv);
  // The failure comes back as text, so a comparison in the test fails and shows the reason.
  if (!r) return "failed: " + r.error();
  // Trailing newlines go, as in a shell's $(...), so that one printed line equals a plain string
  // and silence equals "".
  auto out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST(Association, FirstPassWritesEverythingAndTheSecondNothing) {
  Scratch s;
  auto first = files::associate(s.places, kBlack);
  EXPECT_TRUE(first.mime && first.desktop && first.defaults);
  auto icon_name = files::icon_name_for(kBlack);
  // The name comes from the icon's bytes and has a fixed length of 26 characters; the ".png" is
  // added by the caller and not counted.
  EXPECT_EQ(icon_name.size(), 10u + 16u);
  auto icon = s.places.data_home / "icons/hicolor/256x256/mimetypes" / (icon_name + ".png");
  EXPECT_EQ(s.read(icon), "black icon bytes");

  auto xml = s.read(s.package());
  // Both loop checks search for the whole XML tag, so a type or extension that only contains the
  // wanted text does not count as found.
  for (const auto& t : files::own_types()) {
    EXPECT_NE(xml.find("<mime-type type=\"" + std::string(t.mime) + "\">"), std::string::npos) << t.mime;
    EXPECT_NE(xml.find("<glob pattern=\"*." + std::string(t.extension) + "\"/>"), std::string::npos);
  }
  EXPECT_NE(xml.find("<comment>Tessaloom 문서</comment>"), std::string::npos);
  EXPECT_NE(xml.find("<icon name=\"" + icon_name + "\"/>"), std::string::npos);
  // Types the shared database knows are never redefined.
  EXPECT_EQ(xml.find("application/pdf"), std::string::npos);

  auto entry = s.read(s.desktop());
  // The newlines at both ends of the searched text pin the whole line: nothing may stand before
  // Exec= or after %f.
  EXPECT_NE(entry.find("\nExec=\"/opt/Tessaloom/tessaloom\" %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("application/x-tessaloom;"), std::string::npos);
  // The desktop entry lists the types the program can open, so PDF belongs here although the MIME
  // package above must leave it out: the package defines types, the entry only claims them.
  EXPECT_NE(entry.find("application/pdf;"), std::string::npos);
  EXPECT_NE(s.read(s.places.data_home / "applications" / files::kUrlDesktopId)
                .find("MimeType=x-scheme-handler/com.dunmere.ostrel;"),
            std::string::npos);
  auto apps = s.read(s.mimeapps());
  // The header and its first entry are searched as one string, which also proves that the
  // program's own type directly follows [Default Applications].
  EXPECT_NE(apps.find("[Default Applications]\napplication/x-tessaloom=com.dunmere.ostrel.desktop;\n"), std::string::npos)
      << apps;
  EXPECT_NE(apps.find("image/tiff=com.dunmere.ostrel.desktop;"), std::string::npos) << apps;
  EXPECT_EQ(apps.find("application/pdf=com.dunmere.ostrel.desktop;\n[Default"), std::string::npos);

  auto second = files::associate(s.places, kBlack);
  // The returned changes tell what a pass really wrote. An unchanged home must report none, or
  // each start would rewrite the files.
  EXPECT_FALSE(second.any());

  if (auto xdg = tool("xdg-mime")) {
    // xdg-mime looks the default up by itself in the scratch folders, so this shows that the
    // written list works for a reader other than the test.
    EXPECT_EQ(run_in(s, *xdg, {"query", "default", "application/x-tessaloom"}), files::kDesktopId);
    EXPECT_EQ(run_in(s, *xdg, {"query", "default", "x-scheme-handler/com.dunmere.ostrel"}), files::kUrlDesktopId);
  }
  if (auto validate = tool("desktop-file-validate")) {
    // The validator prints nothing for a valid entry, so any output is a failure and appears in
    // the message.
    EXPECT_EQ(run_in(s, *validate, {s.desktop().string()}), "");
  }
  if (auto update = tool("update-mime-database")) {
    // update-mime-database compiles the files below mime/packages into lookup files such as
    // globs2. Its lines have the form weight:type:pattern, and the search starts at the colon
    // after the weight so that it does not depend on the weight.
    run_in(s, *update, {(s.places.data_home / "mime").string()});
    auto globs = s.read(s.places.data_home / "mime" / "globs2");
    EXPECT_NE(globs.find(":application/x-tessaloom:*.tessaloom"), std::string::npos) << globs;
  }
}

TEST(Association, TypesOfOtherProgramsAndOtherListsStay) {
  Scratch s;
  // The list has three kinds of entry: a type with another program as its default, a type whose
  // default is empty, and an added association for a type that both programs open.
  s.write(s.mimeapps(),
          "# mine\n[Default Applications]\napplication/x-ambrith-qz=other.desktop;\napplication/x-kestovan=\n\n"
          "[Added Associations]\napplication/pdf=reader.desktop;\n");
  files::associate(s.places, kBlack);
  auto apps = s.read(s.mimeapps());
  // starts_with also checks order. The comment and the other program's line stay at the top
  // unchanged, and the empty application/x-kestovan= is filled in on its own line instead of being
  // added a second time.
  EXPECT_TRUE(apps.starts_with("# mine\n[Default Applications]\napplication/x-ambrith-qz=other.desktop;\n"
                               "application/x-kestovan=com.dunmere.ostrel.desktop;\n"))
      << apps;
  // In the added associations the program goes behind the reader that was there, so the user's
  // earlier choice keeps its precedence.
  EXPECT_NE(apps.find("application/pdf=reader.desktop;com.dunmere.ostrel.desktop;\n"), std::string::npos) << apps;
  // A type that has another default is left out of the package and the desktop entry as well, not
  // just out of the list of defaults.
  EXPECT_EQ(s.read(s.package()).find("application/x-ambrith-qz"), std::string::npos);
  EXPECT_EQ(s.read(s.desktop()).find("application/x-ambrith-qz"), std::string::npos);
  // Leaving one type to its owner does not hold back the others: application/x-dunmere is still
  // defined.
  EXPECT_NE(s.read(s.package()).find("application/x-dunmere"), std::string::npos);
}

TEST(Association, VariantsReplaceEachOthersIconOnly) {
  Scratch s;
  files::associate(s.places, kBlack);
  auto folder = s.places.data_home / "icons/hicolor/256x256/mimetypes";
  s.write(folder / "my-notes.txt", "keep");
  // This stem has nine characters, while a generated icon name has 26. The clean-up must recognise
  // the generated form and not delete whatever begins with the program's name.
  s.write(folder / "tessaloom.png", "not ours by name either");
  files::associate(s.places, kWhite);
  auto white = folder / (files::icon_name_for(kWhite) + ".png");
  EXPECT_TRUE(fs::exists(white));
  // The name depends on the icon's bytes, so the white icon does not overwrite the black one. The
  // pass has to delete the old file itself, or each change of variant would leave one behind.
  EXPECT_FALSE(fs::exists(folder / (files::icon_name_for(kBlack) + ".png")));
  EXPECT_TRUE(fs::exists(folder / "my-notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "tessaloom.png"));
  // The desktop entry and the MIME package both have to move to the new name, because the file
  // they named before is gone.
  EXPECT_NE(s.read(s.desktop()).find("\nIcon=" + white.string() + "\n"), std::string::npos);
  EXPECT_NE(s.read(s.package()).find(files::icon_name_for(kWhite)), std::string::npos);
}

// The icon clean-up's listing: every entry once, without "." and "..", then the end at every call.
TEST(Association, ReadableEntriesListEachEntryThenTheEnd) {
  Scratch s;
  auto folder = s.places.data_home / "listing";
  for (const char* n : {"a", "b", "tessaloom-x.png"}) s.write(folder / n, "x");
  // A folder is an entry like any other, so "sub" is expected among the names below.
  fs::create_directories(folder / "sub");
  files::FolderListing listing(folder);
  ASSERT_TRUE(listing.is_open());
  // Each call moves the listing on by one entry and an empty result ends the loop. The order of
  // entries in a folder is not fixed, hence the sort before the comparison.
  std::vector<std::string> names;
  while (auto e = files::readable_entries(listing)) names.push_back(*e);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub", "tessaloom-x.png"}));
  EXPECT_FALSE(files::readable_entries(listing));
  // A folder that cannot be opened still gives a usable object: it reports itself as not open, and
  // reading from it gives the end at once.
  files::FolderListing missing(folder / "none");
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(files::readable_entries(missing));
}

TEST(Association, HostileProgramPathsStayOneArgument) {
  Scratch s;
  // The path holds what the desktop file format treats specially: double quotes, a dollar sign,
  // backquotes, a percent sign, a backslash and a real line break followed by text that looks like
  // a key of its own.
  s.places.program = "/opt/it's \"odd\" $HOME `x` 100%\\dir\nMimeType=evil/type;/tessaloom";
  files::associate(s.places, kBlack);
  auto entry = s.read(s.desktop());
  std::size_t lines = 0;
  // Counts line breaks. An entry has nine, so a path whose line break got through unescaped would
  // make a tenth.
  for (char c : entry) lines += c == '\n';
  EXPECT_EQ(lines, 9u) << entry;
  EXPECT_EQ(entry.find("\nMimeType=evil"), std::string::npos);
  EXPECT_NE(entry.find(R"(Exec="/opt/it's \\"odd\\" \\$HOME \\`x\\` 100%%\\\\dir\nMimeType=evil/type;/tessaloom" %f)"),
            std::string::npos)
      << entry;
  if (auto validate = tool("desktop-file-validate")) {
    EXPECT_EQ(run_in(s, *validate, {s.desktop().string()}), "");
  }
}

TEST(Association, LauncherIconsFollowTheChosenVariant) {
  Scratch s;
  std::error_code ec;
  // The icon update is given no program path, so the launchers have to name the executable that is
  // running, which here is the test binary.
  auto self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  // update_shortcut_icons takes only the variant and finds the folders through the environment.
  // The overrides must exist before the call, and they end before s removes its folder because
  // destruction runs in reverse order.
  tl::env::ScopedOverride home("HOME", s.dir.string());
  tl::env::ScopedOverride data("XDG_DATA_HOME", s.places.data_home.string());
  tl::env::ScopedOverride on("OSTREL_FILE_ASSOCIATION", std::nullopt);
  auto launcher = [&](const std::string& exec) { return "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + "\nIcon=old\n"; };
  // Four launchers cover the choice: one folder below the desktop, two folders below it, one that
  // starts another program, and one in the applications folder.
  auto near = s.dir / "Desktop" / "sub" / "a.desktop";
  auto deep = s.dir / "Desktop" / "sub" / "deeper" / "b.desktop";
  auto other = s.dir / "Desktop" / "c.desktop";
  auto plain = s.places.data_home / "applications" / "d.desktop";
  s.write(near, launcher(files::exec_argument(self.string()) + " %f"));
  s.write(deep, launcher(files::exec_argument(self.string())));
  s.write(other, launcher("/usr/bin/true %f"));
  // Here the path is written without quotes and with %U, so a launcher is recognised by the
  // program it starts and not by the exact text of its Exec line.
  s.write(plain, launcher(self.string() + " %U"));
  files::update_shortcut_icons(true);
  // The expected name is computed from the same variant that was passed to the update, true in
  // both places.
  auto icon = s.places.data_home / "icons/hicolor/256x256/mimetypes" /
              (files::icon_name_for(app_lib::app_icon_png(true)) + ".png");
  EXPECT_NE(s.read(near).find("\nIcon=" + icon.string() + "\n"), std::string::npos) << s.read(near);
  EXPECT_NE(s.read(plain).find("\nIcon=" + icon.string() + "\n"), std::string::npos) << s.read(plain);
  // Two folders below the desktop is beyond the search, so this launcher keeps its old icon
  // although it starts the right program.
  EXPECT_NE(s.read(deep).find("\nIcon=old\n"), std::string::npos);
  EXPECT_NE(s.read(other).find("\nIcon=old\n"), std::string::npos);
}

// Every file the association writes is ours: a link planted in its place (to another file, or to a
// file that does not exist yet) is replaced by the file and its target left as it was.
TEST(Association, LinksInPlaceOfOurFilesAreReplacedNotWrittenThrough) {
  Scratch s;
  // The lock and the .part file are working files of the pass, but they are opened for writing
  // too, so a link in their place could redirect a write just as well.
  auto lock = s.places.data_home / app_lib::kIdentifier / "association.lock";
  auto icon_part = s.places.data_home / "icons/hicolor/256x256/mimetypes" / (files::icon_name_for(kBlack) + ".part");
  const fs::path ours[] = {s.desktop(), s.places.data_home / "applications" / files::kUrlDesktopId, s.package(),
                           s.mimeapps(), lock, icon_part};
  int i = 0;
  std::vector<fs::path> targets;
  for (const auto& p : ours) {
    auto target = s.dir / "victim" / ("file-" + std::to_string(i++));
    // i has already been raised in the line above: index 0 is tested as 1 and gets a file, index 1
    // is tested as 2 and stays a dangling link. In the checks below, even indexes therefore have a
    // target that exists.
    if (i % 2) s.write(target, "victim\n");  // every other one names a file yet to be made
    targets.push_back(target);
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }
  files::associate(s.places, kBlack);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (k % 2 == 0) {
      EXPECT_EQ(s.read(targets[k]), "victim\n") << ours[k];
    } else {
      // Opening a dangling link for writing would create its target, so a file that appears here
      // means the link was followed.
      EXPECT_FALSE(fs::exists(targets[k])) << ours[k];
    }
  }
  // symlink_status looks at the link itself, where status would follow it and report the target as
  // a regular file. The URL entry and the .part file are checked through their targets only.
  for (const auto& p : {s.desktop(), s.package(), s.mimeapps(), lock})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
  EXPECT_NE(s.read(s.mimeapps()).find(files::kDesktopId), std::string::npos);
  EXPECT_EQ(s.read(s.mimeapps()).find("victim"), std::string::npos);  // nothing copied from the target
}

// The class store holds what the registry's classes key would: per own type the extension's ProgID,
// its description, icon and command; the open-with ProgID and its extensions. A ProgID another
// program set on an extension keeps it; an empty one is taken over; a second pass writes nothing.
TEST(Association, ClassStoreHoldsTheTypesAndLeavesOthersTheirs) {
  Scratch s;
  const auto store = files::class_store_file(s.places);
  // Without a value name the call sets the key's default value, which for an extension is its
  // ProgID. The result says whether the store changed, so the same call two lines below must
  // return false.
  ASSERT_TRUE(files::set_class_value(store, ".qz", std::nullopt, "Other.Qz"));
  ASSERT_TRUE(files::set_class_value(store, ".kestovan", std::nullopt, ""));
  EXPECT_FALSE(files::set_class_value(store, ".qz", std::nullopt, "Other.Qz"));  // already so
  const auto changes = files::associate(s.places, kBlack);
  EXPECT_TRUE(changes.classes);
  auto value = [&](const std::string& key, std::optional<std::string_view> name = std::nullopt) {
    return files::read_class_value(store, key, name);
  };
  const auto icon = s.places.data_home / "icons/hicolor/256x256/mimetypes" / (files::icon_name_for(kBlack) + ".png");
  // An empty text means that the value must be absent, which is not the same as present with an
  // empty string.
  struct Row {
    std::string key;
    std::optional<std::string> text;
  };
  // .qz belongs to another program, so not only its ProgID stays: Ambrith.QzDocument, which would
  // serve it, is not created either. .kestovan had an empty ProgID and is taken over. The program
  // path stands in quotes in each command, and "%1" keeps a file name with spaces one argument.
  const Row rows[] = {
      {".tessaloom", "Tessaloom.Document"},
      {"Tessaloom.Document", "Tessaloom 문서"},
      {"Tessaloom.Document\\DefaultIcon", "\"" + icon.string() + "\",0"},
      {"Tessaloom.Document\\shell\\open\\command", "\"/opt/Tessaloom/tessaloom\" \"%1\""},
      {".kestovan", "Kestovan.Document"},
      {"Kestovan.Document", "Tessaloom 문서 (이전 형식)"},
      {".qz", "Other.Qz"},
      {"Ambrith.QzDocument", std::nullopt},
      {".dunmere", "Ambrith.LegacyDocument"},
      {"Tessaloom.Artwork", "Tessaloom로 여는 파일"},
      {"Tessaloom.Artwork\\shell\\open\\command", "\"/opt/Tessaloom/tessaloom\" \"%1\""},
      {".json", std::nullopt},
      {".pdf", std::nullopt},  // the open-with extensions' own ProgID is never touched
  };
  for (const auto& r : rows) EXPECT_EQ(value(r.key), r.text) << r.key;
  // An open-with entry is a value whose name is the ProgID and whose data is empty. Being there is
  // what counts, so "" is expected here and an absent value would fail.
  for (const auto& t : files::open_with_types())
    EXPECT_EQ(value(std::string(".") + t.extension + "\\OpenWithProgids", "Tessaloom.Artwork"), "") << t.extension;
  EXPECT_FALSE(value(".png\\OpenWithProgids", "Tessaloom.Artwork"));
  EXPECT_FALSE(files::associate(s.places, kBlack).any());
}
