// The material commands through the application's dispatch: the names allowed, the listing, raw reads
// and the written settings texts.
#include <gtest/gtest.h>

#include "common.hpp"

using namespace library_test;
using tl::json::Value;

namespace {
const std::string kBadName = "허용되지 않는 재질 파일 이름입니다.";
// No folder becomes JSON null, which means the materials root, while an empty string stays a
// folder name and is refused. Keeping the two apart lets the tests send either.
Value args(std::optional<std::string> folder, const std::string& name) {
  return Value::object({{"folder", folder ? Value(*folder) : Value(nullptr)}, {"name", name}});
}
// The same arguments plus the text, for write_material_file.
Value args(std::optional<std::string> folder, const std::string& name, const std::string& text) {
  return Value::object({{"folder", folder ? Value(*folder) : Value(nullptr)}, {"name", name}, {"text", text}});
}
}  // namespace

TEST(Materials, GatedAndFreshListCreatesRoot) {
  Library t("mat-fresh");
  EXPECT_TRUE(is_error(t.call("list_materials"), kGate));
  EXPECT_TRUE(is_error(t.call_with("read_material_file", args("wood", "a.png")), kGate));
  t.sign_in();
  // The first listing after sign-in makes the root folder itself, so an empty result is an answer
  // and not an error.
  EXPECT_EQ(t.call("list_materials").text, "[]");
  EXPECT_TRUE(fs::is_directory(t.docs / "materials"));
}

TEST(Materials, FileNames) {
  struct Case {
    std::optional<std::string> folder;
    std::string name;
    bool ok;
  };
  // The longest folder name accepted is 200 bytes and the shortest refused for length is 201. Both
  // are plain ASCII, so these cases do not tell bytes from characters.
  const std::string f200(200, 'f'), f201(201, 'f');
  // Inside a folder, image extensions and material.json match in any letter case, and other .json
  // names are refused. Without a folder the rule turns strict: library.json and the guide text
  // pass, Library.json does not, and neither does an image.
  for (const auto& c : std::vector<Case>{{"wood", "Bark.PNG", true},
                                         {"wood", "MATERIAL.JSON", true},
                                         {"wood", "x.jpeg", true},
                                         {"wood", "x.WebP", true},
                                         {"wood", "ÀÉ.JPG", true},
                                         {"wood", "notes.txt", false},
                                         {"wood", "other.json", false},
                                         {"wood", ".png", false},
                                         {"wood", "a..png", false},
                                         {"wood", "a:b.png", false},
                                         {"", "a.png", false},
                                         {"..", "a.png", false},
                                         {f200, "a.png", true},
                                         {f201, "a.png", false},
                                         {std::nullopt, "library.json", true},
                                         {std::nullopt, "재질 폴더 안내.txt", true},
                                         {std::nullopt, "Library.json", false},
                                         {std::nullopt, "a.png", false}}) {
    auto r = app_lib::check_material_file(c.folder, c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.folder.value_or("(none)") << "/" << c.name;
    // An accepted name has no error to read, so the message is compared for refusals only; it is
    // the same one whatever the reason.
    if (!r) {
      EXPECT_EQ(r.error(), kBadName);
    }
  }
}

TEST(Materials, ListingSkipsWhatIsNotAMaterial) {
  Library t("mat-list");
  t.sign_in();
  auto root = t.docs / "materials";
  put(root / "wood" / "Bark.PNG", "12345");
  put(root / "wood" / "material.json", "{}");
  put(root / "wood" / "notes.txt", "n");
  // A folder with an image's name must not be listed as a file.
  fs::create_directories(root / "wood" / "x.png");
  // A folder without files is still a material and is listed with an empty array.
  fs::create_directories(root / "stone");
  put(root / ".hidden" / "a.png", "a");
  put(root / "library.json", "[]");
  // One byte past the name limit: the folder exists on disk but is left out of the listing, and
  // reveal_materials below reports it as not found.
  fs::create_directories(root / std::string(201, 'f'));
  // Folders come sorted by name, stone before wood although wood was made first. Sizes are in
  // bytes, so "12345" gives 5. The library.json in the root appears nowhere, as only folders are
  // listed.
  EXPECT_EQ(t.call("list_materials").text,
            "[{\"folder\":\"stone\",\"files\":[]},{\"folder\":\"wood\",\"files\":[{\"name\":\"Bark.PNG\",\"size\":5},"
            "{\"name\":\"material.json\",\"size\":2}]}]");
  EXPECT_TRUE(is_error(t.call_with("reveal_materials", Value::object({{"folder", std::string(201, 'f')}})),
                       "재질 폴더를 찾을 수 없습니다."));
}

TEST(Materials, ReadAndWriteRoundTrip) {
  Library t("mat-round");
  t.sign_in();
  auto root = t.docs / "materials";
  // The length is given because the data contains a zero byte; built from the bare literal, the
  // string would end after 8 of its 10 bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  put(root / "wood" / "Bark.PNG", png);
  put(root / "library.json", "[1]");
  auto r = t.call_with("read_material_file", args("wood", "Bark.PNG"));
  // Material files come back as raw bytes and not as JSON text, which is what lets an image with
  // non-UTF-8 bytes pass through unchanged.
  ASSERT_EQ(r.kind, Response::Kind::Bytes) << r.text;
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), png);
  r = t.call_with("read_material_file", args(std::nullopt, "library.json"));
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "[1]");
  EXPECT_TRUE(is_error(t.call_with("read_material_file", args(std::nullopt, "Library.json")), kBadName));
  EXPECT_TRUE(is_error(t.call_with("read_material_file", args("", "a.png")), kBadName));
  r = t.call_with("read_material_file", args("wood", "none.png"));
  EXPECT_EQ(r.kind, Response::Kind::Error);
  EXPECT_NE(r.text.find("No such file"), std::string::npos) << r.text;

  // Bark.png is a name that may be read but not written: writing takes settings files only and has
  // its own message.
  EXPECT_TRUE(is_error(t.call_with("write_material_file", args("wood", "Bark.png", "x")),
                       "재질 폴더에는 재질 설정 파일만 기록합니다."));
  // With the same empty folder, material.json gets the name error and a.png the settings-only
  // error, so the file name is tested for being a settings file before the folder is looked at.
  EXPECT_TRUE(is_error(t.call_with("write_material_file", args("", "material.json", "x")), kBadName));
  EXPECT_TRUE(is_error(t.call_with("write_material_file", args("", "a.png", "x")),
                       "재질 폴더에는 재질 설정 파일만 기록합니다."));
  const std::string settings = "{\"거칠기\":0.5}";
  // The metal folder does not exist yet and is made by the write. The file keeps the letter case
  // it was given.
  EXPECT_EQ(t.call_with("write_material_file", args("metal", "Material.JSON", settings)).text, "null");
  EXPECT_EQ(slurp(root / "metal" / "Material.JSON"), settings);
  r = t.call_with("read_material_file", args("metal", "Material.JSON"));
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), settings);
  EXPECT_EQ(t.call_with("write_material_file", args(std::nullopt, "재질 폴더 안내.txt", "안내")).text, "null");
  EXPECT_EQ(slurp(root / "재질 폴더 안내.txt"), "안내");
  // Replaced whole: no temporary file is left beside it.
  EXPECT_EQ(t.call_with("write_material_file", args(std::nullopt, "재질 폴더 안내.txt", "새 안내")).text, "null");
  EXPECT_EQ(slurp(root / "재질 폴더 안내.txt"), "새 안내");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 4u);  // wood, metal, library.json, the guide

  // One byte over the limit is refused and the old text stays; exactly the limit is written. The
  // filler is no valid JSON, so the write evidently does not parse what it stores.
  std::string big(app_lib::kMaterialWriteLimit + 1, 'x');
  EXPECT_TRUE(is_error(t.call_with("write_material_file", args(std::nullopt, "library.json", big)), "재질 파일이 너무 큽니다."));
  EXPECT_EQ(slurp(root / "library.json"), "[1]");
  big.pop_back();
  EXPECT_EQ(t.call_with("write_material_file", args(std::nullopt, "library.json", big)).text, "null");
}

TEST(Materials, ReadLimit) {
  Library t("mat-limit");
  t.sign_in();
  auto file = t.docs / "materials" / "wood" / "big.png";
  // resize_file needs an existing file, so an empty one is made first and then stretched past the
  // limit without writing its content.
  put(file, "");
  fs::resize_file(file, app_lib::kMaterialReadLimit + 1);  // sparse
  EXPECT_TRUE(is_error(t.call_with("read_material_file", args("wood", "big.png")), "재질 이미지가 너무 큽니다."));
}

TEST(Materials, RevealNeedsAnExistingFolder) {
  Library t("mat-reveal");
  t.sign_in();
  // Unlike reveal_library, this command does not create the folder it is asked to show.
  EXPECT_TRUE(is_error(t.call_with("reveal_materials", Value::object({{"folder", "wood"}})), "재질 폴더를 찾을 수 없습니다."));
  EXPECT_FALSE(fs::exists(t.docs / "materials" / "wood"));
  // Joining an empty name to the root gives the root again, so it has to be refused by name and
  // not by whether the path exists.
  EXPECT_TRUE(is_error(t.call_with("reveal_materials", Value::object({{"folder", ""}})), "재질 폴더를 찾을 수 없습니다."));
}
