// Library and material commands against a hostile local user: FIFOs in place of entries answer at
// once and leave the other commands answering; links planted in the library or the materials never
// lead a read or a write out of them, nor to the stored sign-in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "common.hpp"
#include "src/files/atomic_write.hpp"

using namespace library_test;
using namespace std::chrono_literals;
using tl::json::Value;

namespace {

const std::string kNotRegular = app_lib::kNotRegularEntry;
const std::string kLoop = "Too many levels of symbolic links (os error 40)";

std::future<Response> invoke(Library& t, const std::string& command, const Value& args) {
  tl::shell::CallRequest r;
  r.command = command;
  r.payload.value = args;
  return t.app->invoke(std::move(r));
}

// The answer, or none when the call is still waiting after `wait`.
std::optional<Response> within(std::future<Response> f, std::chrono::milliseconds wait = 5s) {
  if (f.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return f.get();
}

void release(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

struct Planted : Library {
  fs::path outside, stored;
  explicit Planted(const std::string& name)
      : Library(name), outside(dir / "outside"), stored(dir / "data" / "com.dunmere.ostrel" / "sign-in.bin") {
    prepare();
  }
  void prepare() {
    sign_in();
    fs::create_directories(outside);
    put(outside / "secret.txt", "secret");
    put(stored, "sealed");
    EXPECT_EQ(call("list_library", R"({"kind":"blocks"})").text, "[]");
    EXPECT_EQ(call("list_materials").text, "[]");
  }
};

}  // namespace

TEST(HostileLibrary, FifoEntriesAnswerAtOnceAndOthersKeepAnswering) {
  Planted t("hostile-lib-fifo");
  const auto entry = t.docs / "blocks" / "x.ostrel-block.json";
  const auto material = t.docs / "materials" / "wood" / "a.png";
  const auto root_file = t.docs / "materials" / "library.json";
  fs::create_directories(material.parent_path());
  for (const auto& f : {entry, material, root_file}) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  std::vector<std::future<Response>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(invoke(t, "read_library", Value::object({{"kind", "blocks"}, {"name", "x.ostrel-block.json"}})));
    calls.push_back(invoke(t, "read_material_file", Value::object({{"folder", "wood"}, {"name", "a.png"}})));
    calls.push_back(invoke(t, "read_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}})));
  }
  for (auto& c : calls) {
    auto r = within(std::move(c));
    if (!r)
      for (const auto& f : {entry, material, root_file}) release(f);
    ASSERT_TRUE(r) << "a read waits on a FIFO";
    EXPECT_TRUE(is_error(*r, kNotRegular)) << r->text;
  }
  // FIFOs are neither listed nor able to stop a listing.
  auto list = within(invoke(t, "list_library", Value::object({{"kind", "blocks"}})));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->text, "[]");
  auto mats = within(invoke(t, "list_materials", Value::object({})));
  ASSERT_TRUE(mats);
  EXPECT_EQ(mats->text, R"([{"folder":"wood","files":[]}])");
  // A write replaces the FIFO of a material text by nothing: it is refused and the FIFO stays.
  auto w = within(invoke(t, "write_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}, {"text", "{}"}})));
  ASSERT_TRUE(w);
  EXPECT_TRUE(is_error(*w, app_lib::files::kNotRegularTarget)) << w->text;
  EXPECT_TRUE(fs::is_fifo(root_file));
}

TEST(HostileLibrary, PlantedLinksStayInside) {
  Planted t("hostile-lib-links");
  const auto blocks = t.docs / "blocks";
  // An entry that is a link: not listed, not read; a write replaces the link, a removal removes it.
  fs::create_symlink(t.outside / "secret.txt", blocks / "x.ostrel-block.json");
  fs::create_symlink(t.stored, blocks / "s.ostrel-block.json");
  EXPECT_EQ(t.call("list_library", R"({"kind":"blocks"})").text, "[]");
  for (const char* n : {"x.ostrel-block.json", "s.ostrel-block.json"}) {
    EXPECT_TRUE(is_error(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", n}})), kLoop)) << n;
  }
  EXPECT_EQ(t.call_with("write_library", Value::object({{"kind", "blocks"}, {"name", "x.ostrel-block.json"}, {"json", "{}"}})).text,
            "null");
  EXPECT_FALSE(fs::is_symlink(blocks / "x.ostrel-block.json"));
  EXPECT_EQ(slurp(blocks / "x.ostrel-block.json"), "{}");
  EXPECT_EQ(t.call_with("remove_library", Value::object({{"kind", "blocks"}, {"name", "s.ostrel-block.json"}})).text, "null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(blocks / "s.ostrel-block.json")));
  EXPECT_EQ(slurp(t.outside / "secret.txt"), "secret");
  EXPECT_EQ(slurp(t.stored), "sealed");

  // The user's own links inside Documents are followed: to an entry of the other kind and to a file
  // elsewhere in Documents; a link leaving Documents, or to a folder, still is not.
  const auto own = t.docs.parent_path() / "mine";
  fs::create_directories(own);
  put(own / "kept.json", "{\"kept\":1}");
  put(t.docs / "templates" / "t.ostrel-template.json", "{\"t\":1}");
  fs::create_symlink(own / "kept.json", blocks / "k.ostrel-block.json");
  fs::create_symlink(t.docs / "templates" / "t.ostrel-template.json", blocks / "t.ostrel-template.json");
  fs::create_symlink(own, blocks / "d.ostrel-block.json");
  fs::create_symlink(t.outside / "secret.txt", blocks / "y.ostrel-block.json");
  fs::create_symlink(t.stored, blocks / "z.ostrel-block.json");
  // x is the regular file written above.
  EXPECT_EQ(t.call("list_library", R"({"kind":"blocks"})").text,
            R"(["k.ostrel-block.json","t.ostrel-template.json","x.ostrel-block.json"])");
  EXPECT_EQ(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "k.ostrel-block.json"}})).text,
            R"("{\"kept\":1}")");
  EXPECT_EQ(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "t.ostrel-template.json"}})).text,
            R"("{\"t\":1}")");
  for (const char* n : {"y.ostrel-block.json", "z.ostrel-block.json", "d.ostrel-block.json"})
    EXPECT_TRUE(is_error(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", n}})), kLoop)) << n;
  fs::remove_all(t.docs / "templates");

  // A kind's folder that is a link to a folder elsewhere is refused for every entry command.
  put(t.outside / "y.ostrel-template.json", "outside");
  fs::create_symlink(t.outside, t.docs / "templates");
  EXPECT_TRUE(is_error(t.call("list_library", R"({"kind":"templates"})"), kLoop));
  EXPECT_TRUE(is_error(t.call_with("read_library", Value::object({{"kind", "templates"}, {"name", "y.ostrel-template.json"}})), kLoop));
  EXPECT_TRUE(is_error(
      t.call_with("write_library", Value::object({{"kind", "templates"}, {"name", "y.ostrel-template.json"}, {"json", "{}"}})), kLoop));
  EXPECT_TRUE(is_error(t.call_with("remove_library", Value::object({{"kind", "templates"}, {"name", "y.ostrel-template.json"}})), kLoop));
  EXPECT_EQ(slurp(t.outside / "y.ostrel-template.json"), "outside");
}

TEST(HostileMaterials, PlantedLinksStayInside) {
  Planted t("hostile-mat-links");
  const auto root = t.docs / "materials";
  put(t.outside / "a.png", "outside png");
  // A material folder that is a link: not listed, not read from, not written into.
  fs::create_symlink(t.outside, root / "far");
  EXPECT_EQ(t.call("list_materials").text, "[]");
  EXPECT_TRUE(is_error(t.call_with("read_material_file", Value::object({{"folder", "far"}, {"name", "a.png"}})), kLoop));
  EXPECT_TRUE(is_error(
      t.call_with("write_material_file", Value::object({{"folder", "far"}, {"name", "material.json"}, {"text", "{}"}})), kLoop));
  EXPECT_FALSE(fs::exists(t.outside / "material.json"));
  EXPECT_TRUE(is_error(t.call_with("reveal_materials", Value::object({{"folder", "far"}})), "재질 폴더를 찾을 수 없습니다."));
  // Files that are links: library.json leading to the stored sign-in neither answers nor replaces it.
  fs::create_symlink(t.stored, root / "library.json");
  fs::create_directories(root / "wood");
  fs::create_symlink(t.outside / "a.png", root / "wood" / "a.png");
  EXPECT_EQ(t.call("list_materials").text, R"([{"folder":"wood","files":[]}])");
  EXPECT_TRUE(is_error(t.call_with("read_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}})), kLoop));
  EXPECT_TRUE(is_error(t.call_with("read_material_file", Value::object({{"folder", "wood"}, {"name", "a.png"}})), kLoop));
  EXPECT_EQ(
      t.call_with("write_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}, {"text", "{\"a\":1}"}})).text,
      "null");
  EXPECT_FALSE(fs::is_symlink(root / "library.json"));
  EXPECT_EQ(slurp(root / "library.json"), "{\"a\":1}");
  EXPECT_EQ(slurp(t.stored), "sealed");
  EXPECT_EQ(slurp(t.outside / "a.png"), "outside png");
  // The materials root itself swapped for a link.
  fs::rename(root, t.dir / "old-materials");
  fs::create_symlink(t.outside, root);
  EXPECT_TRUE(is_error(t.call_with("read_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}})), kLoop));
  EXPECT_TRUE(is_error(
      t.call_with("write_material_file", Value::object({{"folder", nullptr}, {"name", "library.json"}, {"text", "{}"}})), kLoop));
  EXPECT_FALSE(fs::exists(t.outside / "library.json"));
  EXPECT_TRUE(is_error(t.call("list_materials"), kLoop));
}

// Stale temporary files of a killed write in the owned folders go at start-up.
TEST(HostileLibrary, StartUpSweepsOwnedFolders) {
  auto plant = [](const fs::path& folder) {
    fs::create_directories(folder);
    auto p = folder / ".a.ostrel-block.json.00112233aabb.ostrel-tmp";
    put(p, "left by a kill");
    timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
    return p;
  };
  auto home = app_test::fresh_dir("hostile-sweep-home");
  std::vector<fs::path> planted;
  {
    tl::env::ScopedOverride h("HOME", (home / "home").string()), c("XDG_CONFIG_HOME", (home / "config").string());
    auto docs = home / "home" / "Documents" / "Ostrel";
    planted = {plant(docs / "blocks"), plant(docs / "templates"), plant(docs / "materials"),
               plant(docs / "materials" / "wood")};
    app_test::TestApp t("hostile-sweep");
    planted.push_back(plant(t.dir / "data" / "com.dunmere.ostrel"));
    app_lib::sweep_owned_folders();
    for (const auto& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
  }
  fs::remove_all(home);
}
