// Physics request records and keys given twice: a key the record names fails the request, whatever
// other keys repeat around it; of several, the one the text repeats first is reported.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/burst.hpp"

namespace app_lib::live {
namespace {

TEST(RequestRecords, EveryRepeatedKeyIsSeen) {
  struct Row {
    const char* settings;
    const char* error;  // nullptr: read
  };
  const Row rows[] = {
      {R"({"strength":1,"x":1,"x":2,"count":4,"count":5})", "duplicate field `count`"},
      {R"({"x":1,"x":2,"strength":1,"strength":2})", "duplicate field `strength`"},
      {R"({"x":1,"y":1,"x":2,"y":2,"strength":1,"count":4,"count":5})", "duplicate field `count`"},
      {R"({"strength":1,"seed":1,"count":4,"seed":2,"count":5})", "duplicate field `seed`"},
      {R"({"strength":1,"seed":1,"count":4,"count":5,"seed":2})", "duplicate field `count`"},
      {R"({"count":4,"seed":1,"frames":2,"frames":3,"seed":2,"count":5,"strength":1})", "duplicate field `frames`"},
      {R"({"strength":1,"x":1,"x":2,"y":1,"y":2,"z":0,"z":1})", nullptr},
  };
  for (const auto& row : rows) {
    auto v = tl::json::parse(std::string(R"({"stampSize":[30,20],"origin":[100,100],"board":[300,300],"settings":)") +
                             row.settings + "}");
    ASSERT_TRUE(v) << row.settings;
    auto r = read_burst_request(*v);
    if (row.error)
      EXPECT_EQ(r ? std::string("read") : r.error(), row.error) << row.settings;
    else
      EXPECT_TRUE(r) << row.settings << ": " << r.error();
  }
}

}  // namespace
}  // namespace app_lib::live
