/*
 * Parses short JSON texts and checks the resulting Value tree, the text that write produces from
 * it, and the errors of refused input. Much of it concerns repeated keys: the last value wins, the
 * key stays at its first place, and the object remembers which keys were repeated and in what
 * order. Those rules are checked on small objects and again on objects large enough to be indexed.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

using tl::json::Value;

TEST(Json, LastDuplicateKeepsFirstPlace) {
  auto v = tl::json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(tl::json::write(*v), R"({"b":3,"a":2})");
}

TEST(Json, MarksTheRepeatedKey) {
  auto v = tl::json::parse(R"({"a":1,"b":{"c":1,"c":2},"b2":{"d":0}})");
  ASSERT_TRUE(v);
  // The marks belong to the object that holds the key: the repeated "c" inside "b" leaves the
  // outer object unmarked.
  EXPECT_EQ(v->repeated_member(), nullptr);
  ASSERT_NE(v->find("b")->repeated_member(), nullptr);
  EXPECT_EQ(v->find("b")->repeated_member()->key, "c");
  EXPECT_EQ(v->find("b")->repeated_member()->value.as_i64(), 2);
  EXPECT_EQ(v->find("b2")->repeated_member(), nullptr);
}

// Every repeated key is marked, in the order the text first repeats it; values keep the first place.
TEST(Json, MarksEveryRepeatedKey) {
  struct Row {
    const char* text;
    const char* written;
    std::vector<std::pair<const char*, std::size_t>> orders;  // key -> repeat order (0: not repeated)
  };
  // In the third row the text repeats c, then a, then b, giving 1, 2 and 3. The third "a" changes
  // the value to 3 but not its order, which stays 2.
  const Row rows[] = {
      {R"({"x":1,"x":2,"count":4,"count":5})", R"({"x":2,"count":5})", {{"x", 1}, {"count", 2}}},
      {R"({"a":1,"b":2,"b":3,"a":4,"c":0})", R"({"a":4,"b":3,"c":0})", {{"b", 1}, {"a", 2}, {"c", 0}}},
      {R"({"a":1,"b":1,"c":1,"c":2,"a":2,"b":2,"a":3})", R"({"a":3,"b":2,"c":2})", {{"c", 1}, {"a", 2}, {"b", 3}}},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", {{"a", 0}, {"b", 0}, {"missing", 0}}},
  };
  for (const auto& row : rows) {
    auto v = tl::json::parse(row.text);
    ASSERT_TRUE(v) << row.text;
    EXPECT_EQ(tl::json::write(*v), row.written) << row.text;
    for (auto [key, order] : row.orders) {
      EXPECT_EQ(v->repeat_order(key), order) << row.text << " " << key;
      EXPECT_EQ(v->repeated(key), order != 0) << row.text << " " << key;
    }
  }
  // A value set later, or taken out of the object, carries no mark of another object.
  auto v = tl::json::parse(R"({"a":{"k":1,"k":2},"b":1,"b":2})");
  ASSERT_TRUE(v);
  // The repeat of "b" was a fact about the parsed object, so the value placed in a new object
  // starts unmarked.
  Value copy = Value::object({{"b", *v->find("b")}});
  EXPECT_FALSE(copy.repeated("b"));
  Value fresh = Value::object();
  fresh.set("a", *v->find("a"));
  EXPECT_TRUE(fresh.find("a")->repeated("k"));  // an object's own marks travel with it
  // Setting a value does not clear the mark, which records what the text contained.
  v->set("b", 3);
  EXPECT_TRUE(v->repeated("b"));
}

TEST(Json, RefusesDuplicatesWhenAsked) {
  auto v = tl::json::parse(R"({"a":1,"a":2})", {.duplicates = tl::json::Duplicates::Refuse});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "duplicate field `a`");
}

TEST(Json, DepthLimit) {
  // 600 nested arrays exceed the default limit, while the same text parses once max_depth is 1000.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_FALSE(tl::json::parse(deep));
  EXPECT_TRUE(tl::json::parse(deep, {.max_depth = 1000}));
}

TEST(Json, NumberKindsAndRoundTrip) {
  auto v = tl::json::parse(R"([18446744073709551615,-5,1.0,0.1,1e400])");
  ASSERT_FALSE(v);  // 1e400 is out of range
  v = tl::json::parse(R"([18446744073709551615,-5,1.0,0.1,2.5e-8])");
  ASSERT_TRUE(v);
  const auto& a = *v->as_array();
  // The largest unsigned 64-bit number is kept exactly; it does not fit as_i64, just as -5 does
  // not fit as_u64.
  EXPECT_EQ(a[0].as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(a[0].as_i64());
  EXPECT_EQ(a[1].as_i64(), -5);
  EXPECT_FALSE(a[1].as_u64());
  EXPECT_EQ(tl::json::write(*v), "[18446744073709551615,-5,1.0,0.1,2.5e-8]");
}

TEST(Json, WriterRules) {
  // The float 0.1f must be written as 0.1, not as the longer digits it gets when widened to
  // double. NaN has no JSON form and becomes null.
  Value v = Value::object({{"z", 1}, {"a", 0.1f}, {"nan", std::numeric_limits<double>::quiet_NaN()},
                           {"s", "\"q\"\n\x01한"}, {"arr", Value::array({true, nullptr})}});
  EXPECT_EQ(tl::json::write(v), "{\"z\":1,\"a\":0.1,\"nan\":null,\"s\":\"\\\"q\\\"\\n\\u0001한\",\"arr\":[true,null]}");
  EXPECT_EQ(tl::json::write(Value::object({{"a", Value::array({1})}}), {.indent = 2}), "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(Json, ErrorsCarryPosition) {
  // The value is missing after the colon on the second line, and lines count from 1.
  auto v = tl::json::parse("{\n  \"a\": ,\n}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().line, 2u);
  EXPECT_FALSE(v.error().message.empty());
}

TEST(Json, NumberBeyondDoubleRangeHasOwnText) {
  auto v = tl::json::parse(R"({"a":[1,-1e400]})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "number out of range");
  EXPECT_EQ(v.error().line, 1u);
}

// Large objects are indexed while they are read; the duplicate rules stay those of small objects.
TEST(Json, LargeObjectKeepsOrderAndDuplicateRules) {
  constexpr int kKeys = 80'000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Both repeats come after all the distinct keys, so they must find entries read long before and
  // replace the values in place; the size stays at 80,000.
  text += "\"k3\":-3,\"k70000\":-7}";
  auto v = tl::json::parse(text);
  ASSERT_TRUE(v);
  const auto& o = *v->as_object();
  ASSERT_EQ(o.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(o[3].key, "k3");
  EXPECT_EQ(o[3].value.as_i64(), -3);
  EXPECT_EQ(o[70000].value.as_i64(), -7);
  EXPECT_EQ(o[kKeys - 1].key, "k79999");
  ASSERT_NE(v->repeated_member(), nullptr);
  EXPECT_EQ(v->repeated_member()->key, "k3");  // the first key the text repeats
  EXPECT_EQ(v->repeat_order("k3"), 1u);
  EXPECT_EQ(v->repeat_order("k70000"), 2u);
  EXPECT_FALSE(v->repeated("k4"));
  // Refusal names k3, the first repeat met while reading, and not k70000.
  auto refused = tl::json::parse(text, {.duplicates = tl::json::Duplicates::Refuse});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "duplicate field `k3`");
  // The same rule just below and just above the size where the index begins.
  for (int n : {15, 16, 17}) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats the first and the last key, so an index begun partway must also know the members
    // read before it existed.
    t += "\"k0\":9,\"k" + std::to_string(n - 1) + "\":8}";
    auto p = tl::json::parse(t);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), static_cast<std::size_t>(n));
    EXPECT_EQ(p->find("k0")->as_i64(), 9);
    EXPECT_EQ(p->find("k" + std::to_string(n - 1))->as_i64(), 8);
  }
}
