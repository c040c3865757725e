/*
 * Checks one options struct through its four uses: written as JSON, validated, described by a
 * schema and turned into run settings. Each test starts from the defaults and changes only the
 * fields it is about, so the expected texts also pin the default values. The JSON form and the
 * schema must agree on 18 entries, with `precision` first and `merge_colors` last.
 */
#include "tracer/scrivet/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Applies one change to fresh defaults, so a message can only come from the fields that the change
// touched. Gives "ok" when validation passes, otherwise the full text of the error.
std::string check(const std::function<void(scrivet::Options&)>& change) {
  auto o = scrivet::Options::defaults();
  change(o);
  auto r = scrivet::options::validate(o);
  return r ? std::string("ok") : r.error().display();
}

}  // namespace

TEST(Options, DefaultJsonForm) {
  auto o = scrivet::Options::defaults();
  EXPECT_EQ(o.merge, 0.035);
  std::string json = tl::json::write(o.to_json());
  EXPECT_NE(json.find("\"merge\":0.035,"), std::string::npos) << json;
  // Compares everything before `merge`, which fixes key order and number style too: a whole double
  // keeps its ".0" (2.0) while an integer has none (64).
  EXPECT_EQ(json.substr(0, json.find("\"merge\"")), R"({"precision":0.1,"min_area":2.0,"colors":64,)");
  EXPECT_NE(json.find(R"("max_dim":2048,"time_budget":0.0,"margin":0.0,"no_background":false,)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("harmonize":true,"harmonize_threshold":0.92,"mode":"quality","merge_colors":""})"),
            std::string::npos);
  EXPECT_EQ(o.to_json().size(), 18u);
}

// JSON has no literal for NaN, so the key stays and its value becomes null.
TEST(Options, NonFiniteIsWrittenAsNull) {
  auto o = scrivet::Options::defaults();
  o.precision = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(o.to_json().find("precision")->is_null());
}

// Only the first failure is reported: `colors` 0 with mode "turbo" names `colors`, and "turbo"
// with a bad colour list names `mode`. Modes match exactly, without trimming or case folding,
// hence the two spaces before "fast" in one message.
TEST(Options, CheckMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(scrivet::Options&)> change;
    const char* want;
  } cases[] = {
      {[](auto&) {}, "ok"},
      {[](auto& o) { o.colors = 0; }, "invalid options: `colors` must be >= 1, got 0"},
      {[](auto& o) { o.colors = 5000; }, "invalid options: `colors` must be <= 4096, got 5000"},
      {[](auto& o) { o.precision = 0; }, "invalid options: `precision` must be > 0, got 0"},
      {[&](auto& o) { o.precision = nan; }, "invalid options: `precision` must be a finite number"},
      {[](auto& o) { o.min_area = -1e21; }, "invalid options: `min_area` must be > 0, got -1000000000000000000000"},
      {[](auto& o) { o.merge = -0.5; }, "invalid options: `merge` must be >= 0, got -0.5"},
      {[](auto& o) { o.harmonize_threshold = 1.5; }, "invalid options: `harmonize_threshold` must be <= 1, got 1.5"},
      {[](auto& o) { o.time_budget = INFINITY; }, "invalid options: `time_budget` must be a finite number"},
      {[](auto& o) { o.mode = "Fast"; }, "invalid options: `mode` must be one of quality, fast, got Fast"},
      {[](auto& o) { o.mode = " fast"; }, "invalid options: `mode` must be one of quality, fast, got  fast"},
      {[](auto& o) { o.colors = 0; o.mode = "turbo"; }, "invalid options: `colors` must be >= 1, got 0"},
      {[](auto& o) { o.mode = "turbo"; o.merge_colors = "#zz0000"; },
       "invalid options: `mode` must be one of quality, fast, got turbo"},
      {[](auto& o) { o.merge_colors = "#zz0000"; },
       "invalid options: merge_colors: #zz0000 is not a colour (want #rgb or #rrggbb)"},
      {[](auto& o) { o.max_dim = 0; }, "ok"},
      {[](auto& o) { o.mode = "fast"; o.merge_colors = "#fff,#000=@2"; }, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.change), c.want);
}

TEST(Options, SchemaShape) {
  const auto& s = scrivet::options::schema();
  // Equal addresses show that both calls return the same object, not a schema built anew.
  EXPECT_EQ(&s, &scrivet::options::schema());
  EXPECT_EQ(*s.find("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(*s.find("title")->as_string(), "ScrivetOptions");
  EXPECT_EQ(*s.find("additionalProperties")->as_bool(), false);
  // With no `required` list, a document may leave out any option.
  EXPECT_EQ(s.find("required"), nullptr);
  const auto& props = *s.find("properties");
  ASSERT_EQ(props.size(), 18u);
  EXPECT_EQ(props.as_object()->front().key, "precision");
  EXPECT_EQ(props.as_object()->back().key, "merge_colors");
  const auto& colors = *props.find("colors");
  EXPECT_EQ(*colors.find("format")->as_string(), "uint32");
  EXPECT_TRUE(colors.find("minimum")->is_integer());
  EXPECT_EQ(*colors.find("minimum")->as_u64(), 1u);
  EXPECT_EQ(*colors.find("default")->as_u64(), 64u);
  EXPECT_EQ(*props.find("merge")->find("default")->as_f64(), 0.035);
  EXPECT_EQ(props.find("harmonize")->find("minimum"), nullptr);
  EXPECT_EQ(tl::json::write(*props.find("mode")->find("enum")), R"(["quality","fast"])");
  EXPECT_EQ(*props.find("min_area")->find("description")->as_string(),
            "Discard features smaller than this area, in square pixels.");
}

TEST(Options, ToRunSettings) {
  auto o = scrivet::Options::defaults();
  o.merge = 0.1;
  o.colors = 4096;
  o.mode = "fast";
  o.max_dim = 0;
  o.merge_colors = "#fff,#000";
  auto s = o.to_run_settings();
  // Holds only if the double was narrowed to float, since 0.1 as a double does not equal 0.1f.
  EXPECT_EQ(s.merge, 0.1f);
  EXPECT_EQ(s.colors, 4096u);
  EXPECT_EQ(s.max_dim, 0u);
  EXPECT_TRUE(s.fast);
  EXPECT_TRUE(s.quiet);
  // The comma joins colours within a group, so two colours make one group.
  EXPECT_EQ(s.merge_groups.size(), 1u);
  o.mode = "quality";
  // Conversion does not report a malformed list as validation does; it yields no groups.
  o.merge_colors = "#zz";
  s = o.to_run_settings();
  EXPECT_FALSE(s.fast);
  EXPECT_TRUE(s.merge_groups.empty());
  EXPECT_EQ(s.tau, 2.0);
  EXPECT_EQ(s.sr, 2u);
}
