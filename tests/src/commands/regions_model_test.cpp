// regions_model reads its colours as three 32-bit floats each, with the argument reader's texts, and checks
// the list before looking for the kept image.
#include <gtest/gtest.h>

#include "tests/src/test_app.hpp"

namespace {

// Each row sends one JSON body and expects an exact error text; no row succeeds, because the fresh
// test app holds no image. The last three rows show what is checked after parsing: 1e2 in a
// channel gets as far as the missing image, while 1e3 and an empty list are each refused with a
// text of their own.
TEST(RegionsModel, ColoursAreThreeFloatsEach) {
  app_test::TestApp t("regions-model");
  // Start of the argument reader's errors; the Korean texts come without it, since those bodies
  // parse and are refused by later checks.
  const std::string head = "invalid args `colours` for command `regions_model`: ";
  const std::string no_image = "추적할 이미지가 없습니다. 다시 추적해주세요.";
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"colours":[[1,2]]})", head + "invalid length 2, expected an array of length 3"},
      {R"({"colours":[[1,2,3],[]]})", head + "invalid length 0, expected an array of length 3"},
      {R"({"colours":[[1,2,3,4]]})", head + "invalid length 4, expected fewer elements in array"},
      {R"({"colours":[[1,"a",3]]})", head + "invalid type: string \"a\", expected f32"},
      {R"({"colours":[[1,2,null]]})", head + "invalid type: null, expected f32"},
      {R"({"colours":[1]})", head + "invalid type: integer `1`, expected an array of length 3"},
      {R"({"colours":5})", head + "invalid type: integer `5`, expected a sequence"},
      {R"({})", head + "command regions_model missing required key colours"},
      {R"({"colours":[[1,2,3],[0.5,0.25,1e2]]})", no_image},
      {R"({"colours":[[1,2,3],[0.5,0.25,1e3]]})", "추적할 색을 확인해주세요."},
      {R"({"colours":[]})", "추적할 색 수를 확인해주세요."},
  };
  for (const auto& c : cases) {
    const auto r = t.call("regions_model", c.json);
    EXPECT_EQ(r.kind, tl::shell::Response::Kind::Error) << c.json;
    EXPECT_EQ(r.text, c.error) << c.json;
  }
}

}  // namespace
