/*
 * Checks how a command's named arguments are read from its JSON payload into C++ types, and the
 * exact error texts that callers see. Each test builds an invocation with call, reads one key
 * through arg and looks at the value or the message. Sample stands for a record type: its FromJson
 * specialization lists the fields, and read_record uses that list for both the object and the
 * array form. Much of the detail concerns numbers at the edges of their range.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

using tl::shell::arg;
using tl::shell::Invocation;

namespace {

Invocation call(std::string command, std::string_view json) {
  Invocation inv;
  inv.command = std::move(command);
  // The parse result is used unchecked, so the text passed in must be valid JSON.
  inv.payload.value = *tl::json::parse(json);
  return inv;
}

struct Sample {
  float x, y;
  bool down;
};

}  // namespace

// The specialization has to come before the first arg<Sample>, or the general template would be
// chosen. The order of the fields is part of the format: it gives the positions in the array form
// and decides which error is reported first.
template <>
struct tl::shell::FromJson<Sample> {
  static std::expected<Sample, Detail> read(const tl::json::Value& v) {
    return read_record<Sample>(v, "Sample", Field{"x", &Sample::x}, Field{"y", &Sample::y},
                               Field{"down", &Sample::down});
  }
};

TEST(Args, FixedTexts) {
  auto inv = call("physics_rigid_play", R"({"run":1})");
  auto r = arg<bool>(inv, "playing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `playing` for command `physics_rigid_play`: command physics_rigid_play missing required key "
            "playing");

  Invocation raw;
  raw.command = "trace_layer";
  raw.payload.value = tl::shell::Bytes{1, 2, 3};
  auto b = arg<std::uint64_t>(raw, "index");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(),
            "invalid args `index` for command `trace_layer`: command trace_layer expected a value for key index but the "
            "IPC call used a bytes payload");
}

TEST(Args, UnsignedRanges) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"run":0})", true},          {R"({"run":4294967295})", true}, {R"({"run":4294967296})", false},
      {R"({"run":-1})", false},        {R"({"run":1.5})", false},       {R"({"run":1.0})", false},
      {R"({"run":"1"})", false},       {R"({"run":null})", false},      {R"({"run":true})", false},
  };
  for (const auto& c : cases) {
    auto inv = call("physics_stop", c.json);
    auto r = arg<std::uint32_t>(inv, "run");
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid args `run` for command `physics_stop`: ")) << r.error();
    }
  }
  auto inv = call("physics_stop", R"({"run":-1})");
  EXPECT_EQ(arg<std::uint32_t>(inv, "run").error(),
            "invalid args `run` for command `physics_stop`: invalid value: integer `-1`, expected u32");
}

TEST(Args, OptionalsAndFloats) {
  auto inv = call("physics_melt_obstacle", R"({"sx":null,"dx":2,"frame":12})");
  EXPECT_EQ(*arg<std::optional<float>>(inv, "sx"), std::nullopt);
  // The key sy is absent while sx is null, and both read as no value.
  EXPECT_EQ(*arg<std::optional<float>>(inv, "sy"), std::nullopt);
  EXPECT_EQ(*arg<float>(inv, "dx"), 2.0f);  // integers are numbers
  // The outer star opens the result of the read, the inner one the optional inside it.
  EXPECT_EQ(**arg<std::optional<std::uint64_t>>(inv, "frame"), 12u);
  auto bad = call("x_command", R"({"flag":"yes"})");
  // Optional forgives a missing or null value, not one of the wrong type.
  EXPECT_FALSE(arg<std::optional<bool>>(bad, "flag"));
}

TEST(Args, RecordsAsObjectsOrArrays) {
  auto obj = call("physics_rigid_pointer", R"({"pointer":{"down":true,"x":1,"y":2.5,"extra":0}})");
  auto a = arg<Sample>(obj, "pointer");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->y, 2.5f);
  EXPECT_TRUE(a->down);
  auto arr = call("physics_rigid_pointer", R"({"pointer":[1,2,false]})");
  auto b = arg<Sample>(arr, "pointer");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->down);
  auto missing = call("physics_rigid_pointer", R"({"pointer":{"x":1,"y":2}})");
  EXPECT_EQ(arg<Sample>(missing, "pointer").error(),
            "invalid args `pointer` for command `physics_rigid_pointer`: missing field `down`");
  // A key the record names, given twice, fails (the text would otherwise keep the last value); a
  // repeated key it doesn't name is ignored like any unknown key.
  auto twice = call("physics_rigid_pointer", R"({"pointer":{"down":true,"x":1,"y":2,"x":5}})");
  EXPECT_EQ(arg<Sample>(twice, "pointer").error(),
            "invalid args `pointer` for command `physics_rigid_pointer`: duplicate field `x`");
  auto other_twice = call("physics_rigid_pointer", R"({"pointer":{"down":true,"x":1,"y":2,"z":0,"z":1}})");
  EXPECT_TRUE(arg<Sample>(other_twice, "pointer"));
  // The array form must have exactly one element per field; a fourth is an error, unlike an
  // unknown key in an object.
  auto longer = call("physics_rigid_pointer", R"({"pointer":[1,2,false,4]})");
  EXPECT_FALSE(arg<Sample>(longer, "pointer"));
  // Fields are read in order and the first that fails is the one reported.
  auto two_bad = call("physics_rigid_pointer", R"({"pointer":{"down":"no","y":"a","x":1}})");
  // The order is that of the record, not of the text: down comes first in the JSON and is wrong
  // too, but y is declared before it.
  EXPECT_EQ(arg<Sample>(two_bad, "pointer").error(),
            "invalid args `pointer` for command `physics_rigid_pointer`: invalid type: string \"a\", expected f32");
  // A number past the float range has no f32 value: refused, never cast.
  auto huge = call("physics_rigid_pointer", R"({"pointer":{"down":true,"x":1e39,"y":2}})");
  EXPECT_EQ(arg<Sample>(huge, "pointer").error(),
            "invalid args `pointer` for command `physics_rigid_pointer`: invalid value: floating point `1e39`, expected f32");
  auto edge = call("physics_rigid_pointer", R"({"pointer":{"down":true,"x":-3.4028234663852886e38,"y":2}})");
  ASSERT_TRUE(arg<Sample>(edge, "pointer"));
  // This double is exactly the lowest float, so the limit itself is still accepted.
  EXPECT_EQ(arg<Sample>(edge, "pointer")->x, -std::numeric_limits<float>::max());
  // At the end of the float range: the largest float as the JSON writer writes it, and the doubles up
  // to the rounding midpoint, read as the largest float; the midpoint itself would round to infinity.
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    const char* x;
    std::optional<float> read;
  } cases[] = {
      {"3.4028235e38", kMax},           {"-3.4028235e38", -kMax},
      {"3.4028235677973362e38", kMax},  {"3.4028235677973366e38", std::nullopt},
      {"-3.4028235677973366e38", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = arg<Sample>(call("physics_rigid_pointer", std::string(R"({"pointer":{"down":true,"y":2,"x":)") + c.x + "}}"),
                         "pointer");
    ASSERT_EQ(r.has_value(), c.read.has_value()) << c.x;
    if (c.read) { EXPECT_EQ(r->x, *c.read) << c.x; }
  }
  // Ties the first case to the writer: the largest float must survive being written and read back.
  EXPECT_EQ(tl::json::write(tl::json::Value(kMax)), "3.4028235e38");
}
