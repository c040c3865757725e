// The font scan, its cache and the font commands, on font files made here: a one-face font and a
// two-face collection in a font folder named through the test override.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../library/common.hpp"
#include "src/fonts/fonts.hpp"

using namespace library_test;
using app_lib::fonts::FontFace;
using tl::json::Value;

namespace {

using Bytes = std::vector<std::uint8_t>;

void be16(Bytes& b, std::uint32_t v) {
  b.push_back(v >> 8);
  b.push_back(v);
}
void be32(Bytes& b, std::uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xffff);
}

struct Name {
  std::uint16_t platform, encoding, language, id;
  std::u16string text;
};

Bytes name_table(const std::vector<Name>& names) {
  Bytes t, strings;
  be16(t, 0);
  be16(t, names.size());
  be16(t, 6 + 12 * names.size());
  for (const auto& n : names) {
    be16(t, n.platform);
    be16(t, n.encoding);
    be16(t, n.language);
    be16(t, n.id);
    be16(t, n.text.size() * 2);
    be16(t, strings.size());
    for (char16_t c : n.text) be16(strings, c);
  }
  t.insert(t.end(), strings.begin(), strings.end());
  return t;
}

Bytes os2_table(std::uint16_t weight, std::uint16_t selection) {
  Bytes t(78, 0);
  t[1] = 4;  // version
  t[4] = weight >> 8;
  t[5] = weight & 0xff;
  t[62] = selection >> 8;
  t[63] = selection & 0xff;
  return t;
}

using Tables = std::vector<std::pair<std::string, Bytes>>;

// Faces laid out one after another: a collection header when there is more than one (or `ttc`).
Bytes font(const std::vector<Tables>& faces, bool ttc) {
  Bytes out;
  std::size_t header = ttc ? 12 + 4 * faces.size() : 0;
  std::vector<Bytes> parts;
  std::size_t at = header;
  std::vector<std::uint32_t> offsets;
  for (const auto& tables : faces) {
    offsets.push_back(at);
    Bytes dir, data;
    be32(dir, 0x00010000);
    be16(dir, tables.size());
    be16(dir, 0);
    be16(dir, 0);
    be16(dir, 0);
    std::size_t data_at = at + 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
      dir.insert(dir.end(), tag.begin(), tag.end());
      be32(dir, 0);
      be32(dir, data_at + data.size());
      be32(dir, bytes.size());
      data.insert(data.end(), bytes.begin(), bytes.end());
      while (data.size() % 4) data.push_back(0);
    }
    dir.insert(dir.end(), data.begin(), data.end());
    at += dir.size();
    parts.push_back(std::move(dir));
  }
  if (ttc) {
    out = {'t', 't', 'c', 'f'};
    be32(out, 0x00010000);
    be32(out, faces.size());
    for (auto o : offsets) be32(out, o);
  }
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Tables face(std::u16string family, std::u16string style, std::uint16_t weight) {
  return {{"OS/2", os2_table(weight, 0)},
          {"name", name_table({{3, 1, 0x409, 1, family}, {3, 1, 0x409, 2, style}, {3, 1, 0x409, 4, family + u" " + style},
                               {3, 1, 0x409, 6, u"PS-" + style}})}};
}

void put_bytes(const fs::path& p, const Bytes& b) {
  put(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

struct Fonts : Library {
  fs::path folder;
  tl::env::ScopedOverride dirs;
  Bytes collection = font({face(u"Moa", u"Regular", 400), face(u"Moa", u"Bold", 700)}, true);
  Bytes single = font({face(u"Solo", u"Italic", 400)}, false);
  explicit Fonts(const std::string& name)
      : Library(name), folder(dir / "home" / ".local" / "share" / "fonts"), dirs("TINDREL_FONT_DIRS", folder.string()) {
    put_bytes(folder / "moa.ttc", collection);
    put_bytes(folder / "sub" / "solo.TTF", single);
    put(folder / "notes.txt", "x");
  }
};

}  // namespace

TEST(Fonts, ListsBothFacesOfACollectionAndReadsThem) {
  Fonts t("fonts-list");
  EXPECT_TRUE(is_error(t.call("list_system_fonts"), kGate));
  t.sign_in();
  auto r = t.call("list_system_fonts");
  ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
  auto list = *tl::json::parse(r.text);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& f : *list.as_array()) seen.push_back({*f.find("style")->as_string(), *f.find("index")->as_u64()});
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"Bold", 1}, {"Italic", 0}, {"Regular", 0}}));
  const std::string moa = (t.folder / "moa.ttc").string();
  EXPECT_NE(r.text.find("{\"path\":" + tl::json::write(Value(moa)) +
                        ",\"index\":1,\"family\":\"Moa\",\"key\":\"Moa\",\"style\":\"Bold\",\"weight\":700,"
                        "\"italic\":false,\"full\":\"Moa Bold\",\"postscript\":\"PS-Bold\"}"),
            std::string::npos)
      << r.text;

  auto read = [&](const std::string& path, std::uint32_t index) {
    return t.call_with("read_font_face", Value::object({{"path", path}, {"index", index}}));
  };
  // A collection face comes back as a font of its own that the scan reads as that face.
  auto one = read(moa, 1);
  ASSERT_EQ(one.kind, Response::Kind::Bytes) << one.text;
  auto faces = app_lib::fonts::read_faces(one.bytes, "x");
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].style, "Bold");
  EXPECT_TRUE(is_error(read(moa, 2), "글꼴 모음에 없는 번호입니다."));
  // A single font is answered whole, whatever the index.
  auto solo = read((t.folder / "sub" / ".." / "sub" / "solo.TTF").string(), 7);
  EXPECT_EQ(solo.bytes, t.single);

  put_bytes(t.dir / "elsewhere" / "x.ttf", t.single);
  fs::create_symlink(t.dir / "elsewhere" / "x.ttf", t.folder / "link.ttf");
  for (const auto& p : {(t.dir / "elsewhere" / "x.ttf").string(), (t.folder / "link.ttf").string(),
                        (t.folder / "notes.txt").string(), (t.folder / "none.ttf").string(), (t.folder / "sub").string(),
                        (t.folder / ".." / ".." / ".." / ".." / "elsewhere" / "x.ttf").string()})
    EXPECT_TRUE(is_error(read(p, 0), "허용된 글꼴 폴더 밖의 파일입니다.")) << p;
}

TEST(Fonts, CollectionExtraction) {
  // Two tables of lengths 5 and 8 land at 44 and 52.
  auto c = font({{{"aaaa", Bytes(5, 1)}, {"bbbb", Bytes(8, 2)}}}, true);
  auto out = app_lib::fonts::extract_collection_face(c, 0);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 60u);
  EXPECT_EQ((*out)[12 + 8 + 3], 44);
  EXPECT_EQ((*out)[28 + 8 + 3], 52);
  EXPECT_EQ(Bytes(out->begin() + 44, out->begin() + 52), (Bytes{1, 1, 1, 1, 1, 0, 0, 0}));
  Bytes header = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(app_lib::fonts::extract_collection_face(header, 0).error(), "손상된 글꼴 모음 파일입니다.");
  // Many records naming one large table: the copy is refused rather than multiplied.
  Bytes big = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  be32(big, 0x00010000);
  be16(big, 0xffff);
  be16(big, 0), be16(big, 0), be16(big, 0);
  std::size_t data_at = big.size() + 16 * 0xffff;
  for (int i = 0; i < 0xffff; ++i) {
    big.insert(big.end(), {'t', 'a', 'b', 'l'});
    be32(big, 0);
    be32(big, 0);
    be32(big, data_at + 4096);
  }
  big.resize(data_at + 4096, 0);
  EXPECT_EQ(app_lib::fonts::extract_collection_face(big, 0).error(), "손상된 글꼴 모음 파일입니다.");
}

TEST(Fonts, FaceNamesWeightsAndStyles) {
  auto only_korean = font({{{"name", name_table({{3, 1, 0x412, 1, u"모아"}})}}}, false);
  auto f = app_lib::fonts::read_faces(only_korean, "k");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].family, "모아");
  EXPECT_EQ(f[0].key, "모아");
  EXPECT_EQ(f[0].style, "Regular");
  EXPECT_EQ(f[0].weight, 400);
  EXPECT_EQ(f[0].full, "");
  auto blank16 = font({{{"name", name_table({{3, 1, 0x409, 16, u" "}, {3, 1, 0x409, 1, u"Fam"}})},
                        {"post", Bytes{0, 3, 0, 0, 0xff, 0xf4, 0, 0}}}},
                      false);
  f = app_lib::fonts::read_faces(blank16, "b");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].family, "Fam");
  EXPECT_TRUE(f[0].italic);
  auto nameless = font({{{"name", name_table({{3, 1, 0x409, 2, u"Bold"}})}}}, false);
  EXPECT_TRUE(app_lib::fonts::read_faces(nameless, "n").empty());
  using app_lib::fonts::style_name_from_weight;
  EXPECT_EQ(style_name_from_weight(400, false), "Regular");
  EXPECT_EQ(style_name_from_weight(400, true), "Italic");
  EXPECT_EQ(style_name_from_weight(700, true), "Bold Italic");
  EXPECT_EQ(style_name_from_weight(150, false), "Thin");
  EXPECT_EQ(style_name_from_weight(151, false), "ExtraLight");
  EXPECT_EQ(style_name_from_weight(851, false), "Black");
  EXPECT_EQ(style_name_from_weight(-5, true), "Thin Italic");
}

// The cache follows the user's profile: the roaming folder, not the local one.
TEST(Fonts, CacheFileLivesInTheRoamingFolder) {
  tl::env::ScopedOverride local("LOCALAPPDATA", "/tmp/tl-local");
  tl::env::ScopedOverride roaming("XDG_CONFIG_HOME", "/tmp/tl-roaming");
  EXPECT_EQ(app_lib::fonts::font_cache_path(), fs::path("/tmp/tl-roaming/com.dunmere.ostrel/system-fonts-2.json"));
}

TEST(Fonts, CacheReusesUnchangedFilesAndSurvivesLinkCycles) {
  Fonts t("fonts-cache");
  fs::create_directory_symlink(t.folder, t.folder / "sub" / "loop");
  auto cache = t.dir / "cache" / "system-fonts-2.json";
  auto first = app_lib::fonts::scan_system_fonts(cache);
  EXPECT_EQ(first.size(), 3u);
  auto loaded = app_lib::fonts::load_font_cache(cache);
  ASSERT_EQ(loaded.size(), 2u);
  // A cached entry is trusted while time and length match: change its faces to see it reused.
  auto moa = (t.folder / "moa.ttc").string();
  loaded[moa].faces.resize(1);
  app_lib::fonts::save_font_cache(cache, loaded);
  EXPECT_EQ(app_lib::fonts::scan_system_fonts(cache).size(), 2u);
  // One millisecond later it is read again.
  fs::last_write_time(moa, fs::last_write_time(moa) + std::chrono::milliseconds(1));
  EXPECT_EQ(app_lib::fonts::scan_system_fonts(cache), first);

  auto text = [&] {
    std::ifstream in(cache);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  EXPECT_EQ(text.find(' '), text.find("Moa Regular") + 3);  // compact
  for (const auto& [from, to, valid] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"}", "}\n\n", true},
           {",\"full\":\"Moa Regular\"", "", true},
           {"{\"files\":", "{\"x\":1,\"files\":", true},
           {"\"weight\":400,", "", false},
           {"{\"files\":", "{\"files\":{},\"files\":", false},
           {"}", "}x", false},
           {"\"weight\":400,", "\"weight\":400,\"weight\":400,", false},
           {"\"size\":", "\"size\":1,\"size\":", false},
           // An ignored key repeated before a record key that is repeated too.
           {"{\"files\":", "{\"x\":1,\"x\":2,\"files\":{},\"files\":", false},
           {"\"size\":", "\"x\":1,\"x\":2,\"size\":1,\"size\":", false},
           {"\"weight\":400,", "\"x\":1,\"x\":2,\"weight\":400,\"weight\":400,", false},
           {"{\"files\":", "{\"x\":1,\"x\":2,\"files\":", true},
           // A font path given twice: the later entry stands.
           {"{\"files\":{", "{\"files\":{\"" + moa + "\":{\"mtime\":1,\"size\":1,\"faces\":[]},", true}}) {
    std::string changed = text;
    if (from == "}") changed = text + to.substr(1);
    else changed.replace(changed.find(from), from.size(), to);
    put(cache, changed);
    EXPECT_EQ(app_lib::fonts::load_font_cache(cache).empty(), !valid) << changed;
  }
  EXPECT_EQ(app_lib::fonts::load_font_cache(cache).at(moa).faces.size(), 2u);  // the later of the two
}

// Fonts rewritten by other processes (an installer, a copy over them) while the scans run: a changed
// file is skipped or read whole, and the program never faults on a file that shrank under it. Real
// fonts where installed: the larger the file, the longer the window in which it shrinks.
TEST(Fonts, FontsRewrittenDuringScansNeverBringTheProgramDown) {
  Fonts t("fonts-rewrite");
  t.sign_in();
  Bytes content = t.collection;
  if (std::ifstream real("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary); real)
    content.assign(std::istreambuf_iterator<char>(real), {});
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    auto path = t.folder / ("rewritten-" + std::to_string(i) + ".ttf");
    put_bytes(path, content);
    writers.emplace_back([&, path] {
      while (!stop) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) continue;
        (void)!::write(fd, content.data(), content.size() / 2);
        (void)!::write(fd, content.data() + content.size() / 2, content.size() - content.size() / 2);
        ::close(fd);
        ++rewrites;
      }
    });
  }
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    auto r = t.call("list_system_fonts");
    auto v = tl::json::parse(r.text);
    if (v && v->as_array()) ++answered;
    // Solo is never touched: it is listed every time.
    EXPECT_NE(r.text.find("\"Solo\""), std::string::npos) << r.text;
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(answered, 100);
  EXPECT_GT(rewrites.load(), 100);
}

// Links in a font folder are followed only within the font folders: not to "/", not into /proc, not
// to fonts elsewhere on the disk.
TEST(Fonts, LinksLeadNowhereOutsideTheFontFolders) {
  Fonts t("fonts-links");
  put_bytes(t.dir / "elsewhere" / "far.ttf", font({face(u"Far", u"Regular", 400)}, false));
  fs::create_directory_symlink("/", t.folder / "root");
  fs::create_directory_symlink("/proc/self", t.folder / "proc");
  fs::create_directory_symlink(t.dir / "elsewhere", t.folder / "elsewhere");
  fs::create_symlink(t.dir / "elsewhere" / "far.ttf", t.folder / "far.ttf");
  fs::create_directory_symlink(t.folder / "sub", t.folder / "inner");  // inside: followed, walked once
  auto faces = app_lib::fonts::scan_system_fonts(std::nullopt);
  std::vector<std::string> families;
  for (const auto& f : faces) {
    families.push_back(f.family);
    EXPECT_TRUE(f.path.starts_with(t.folder.string() + "/")) << f.path;
  }
  std::sort(families.begin(), families.end());
  EXPECT_EQ(families, (std::vector<std::string>{"Moa", "Moa", "Solo"}));
}

namespace {

// A variable of the real environment, for libraries that read it themselves (fontconfig).
struct RealEnv {
  std::string name;
  std::optional<std::string> previous;
  RealEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) previous = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~RealEnv() {
    if (previous) ::setenv(name.c_str(), previous->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace

// Without the test override the font folders come from fontconfig's own configuration, with the
// user's folder under a HOME of the test's. A FIFO named like a font there (and in a folder a link
// leads to) is never opened, a link to /usr is not walked, and both commands answer. The FIFOs are
// watched from the writing end: opening it succeeds only while someone holds the reading end, and
// that opening also frees a reader stuck in it, so the old code comes to an end here too.
TEST(Fonts, FontconfigFoldersWithAFifoAndALinkToUsr) {
  Library t("fonts-fontconfig");
  const fs::path home = t.dir / "home", folder = home / ".local" / "share" / "fonts";
  tl::env::ScopedOverride no_dirs("TINDREL_FONT_DIRS", std::nullopt);
  RealEnv real_home("HOME", home.string()), data("XDG_DATA_HOME", (home / ".local" / "share").string()),
      cache("XDG_CACHE_HOME", (t.dir / "cache").string()), config("XDG_CONFIG_HOME", (t.dir / "config").string());
  Bytes solo = font({face(u"Solo Fontconfig", u"Regular", 400)}, false);
  put_bytes(folder / "solo.ttf", solo);
  fs::create_directories(t.dir / "away");
  const std::vector<fs::path> fifos{folder / "f.ttf", t.dir / "away" / "g.ttf"};
  for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
  fs::create_directory_symlink("/usr", folder / "usr");
  fs::create_directory_symlink(t.dir / "away", folder / "away");
  t.sign_in();

  std::atomic<bool> done{false}, opened{false};
  std::thread watch([&] {
    while (!done) {
      for (const auto& f : fifos) {
        int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          opened = true;
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto answer = [&](const std::string& name, const Value& args) {
    tl::shell::CallRequest r;
    r.command = name;
    r.payload.value = args;
    auto reply = t.app->invoke(std::move(r));
    // Far longer than the scan of a machine's fonts takes; the test only asks that an answer comes.
    if (reply.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fprintf(stderr, "%s never answered\n", name.c_str());
      std::_Exit(1);  // the stuck reader cannot be joined
    }
    return reply.get();
  };
  std::vector<Response> replies;
  for (int i = 0; i < 2; ++i) replies.push_back(answer("list_system_fonts", Value::object()));
  auto fifo_read = answer("read_font_face", Value::object({{"path", (folder / "f.ttf").string()}, {"index", 0}}));
  auto solo_read = answer("read_font_face", Value::object({{"path", (folder / "solo.ttf").string()}, {"index", 0}}));
  done = true;
  watch.join();

  EXPECT_FALSE(opened.load()) << "a FIFO was opened";
  for (const auto& r : replies) {
    ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
    std::vector<std::string> mine;  // the faces listed from the user's folder
    const auto list = *tl::json::parse(r.text);
    for (const auto& f : *list.as_array()) {
      const std::string path = *f.find("path")->as_string();
      if (path.starts_with(folder.string() + "/")) mine.push_back(path);
    }
    EXPECT_EQ(mine, (std::vector<std::string>{(folder / "solo.ttf").string()}));
  }
  EXPECT_TRUE(is_error(fifo_read, "허용된 글꼴 폴더 밖의 파일입니다.")) << fifo_read.text;
  EXPECT_EQ(solo_read.bytes, solo);
  // Fontconfig scanned nothing, so it wrote no cache under HOME.
  EXPECT_FALSE(fs::exists(t.dir / "cache" / "fontconfig"));
}

namespace {

// The name rules' edges: only the first record of a name and language is tried, blank is Unicode
// white space, other platforms never decode; the oblique bit counts from OS/2 version 4 only.
TEST(Fonts, NameSelectionAndItalicEdges) {
  auto os2 = [](std::uint16_t version, std::uint16_t selection, std::size_t size = 78) {
    Bytes t = os2_table(500, selection);
    t[0] = version >> 8, t[1] = version & 0xff;
    t.resize(size);
    return t;
  };
  struct Row {
    const char* what;
    Tables tables;
    const char* family;  // nullptr: rejected
    const char* key;
    int weight;
    bool italic;
  };
  const std::vector<Row> rows = {
      {"a blank first record hides the second of the pair; English follows",
       {{"name", name_table({{3, 1, 0x412, 1, u" "}, {3, 1, 0x412, 1, u"둘째"}, {3, 1, 0x409, 1, u"Eng"}})}},
       "Eng", "Eng", 400, false},
      {"ideographic space is blank", {{"name", name_table({{3, 1, 0x409, 16, u"\u3000"}, {3, 1, 0x409, 1, u"F"}})}},
       "F", "F", 400, false},
      {"a Mac record never decodes", {{"name", name_table({{1, 0, 0, 1, u"Mac"}})}}, nullptr, nullptr, 0, false},
      {"Unicode platform, any language, for step two", {{"name", name_table({{0, 3, 7, 1, u"Uni"}})}}, "Uni", "Uni",
       400, false},
      {"oblique with OS/2 version 4", {{"name", name_table({{3, 1, 0x409, 1, u"O"}})}, {"OS/2", os2(4, 1u << 9)}}, "O",
       "O", 500, true},
      {"oblique with OS/2 version 3", {{"name", name_table({{3, 1, 0x409, 1, u"O"}})}, {"OS/2", os2(3, 1u << 9)}}, "O",
       "O", 500, false},
      {"a short OS/2 reads its missing fields as 0", {{"name", name_table({{3, 1, 0x409, 1, u"S"}})}, {"OS/2", os2(4, 1, 4)}},
       "S", "S", 0, false},
  };
  for (const auto& r : rows) {
    auto f = app_lib::fonts::read_faces(font({r.tables}, false), "p");
    if (!r.family) {
      EXPECT_TRUE(f.empty()) << r.what;
      continue;
    }
    ASSERT_EQ(f.size(), 1u) << r.what;
    EXPECT_EQ(f[0].family, r.family) << r.what;
    EXPECT_EQ(f[0].key, r.key) << r.what;
    EXPECT_EQ(f[0].weight, r.weight) << r.what;
    EXPECT_EQ(f[0].italic, r.italic) << r.what;
  }
  // A collection that names no face gives none.
  Bytes empty = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(app_lib::fonts::read_faces(empty, "e").empty());
  for (const auto& [name, is_font] : std::vector<std::pair<const char*, bool>>{
           {"a.TTF", true}, {"a.OtC", true}, {"a.otf", true}, {"a.fon", false}, {"a.woff", false},
           {"a.ttf.bak", false}, {"ttf", false}, {"a.ttff", false}})
    EXPECT_EQ(app_lib::fonts::is_font_file(name), is_font) << name;
}

}  // namespace
