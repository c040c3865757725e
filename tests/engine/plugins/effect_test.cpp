// A whole plug-in effect run: the lookup, the documents the module receives, the geometry it gives
// back, the cache of results and the table of failures, and the hooks the effects call.
#include <gtest/gtest.h>

#include "engine/effects/plugin_seam.hpp"
#include "engine/plugins/effect.hpp"
#include "engine/plugins/exchange.hpp"
#include "plugin_modules.hpp"

namespace pl = tindrel_plugins;
namespace fx = tindrel_plugins::effect;
namespace mf = tindrel_plugins::manifest;
namespace tp = tindrel_geom::path;

namespace {

tp::PathData triangle(double shift = 0) {
  tp::PathData p;
  p.subpaths.push_back({{tp::Anchor::corner({shift, 0}), {{10, 0}, {8, -2}, {12, 2}, true}, tp::Anchor::corner({5, 9})}, true});
  return p;
}

const std::array<double, 4> kBounds{0, 0, 12, 9};
}  // namespace

TEST(PluginEffect, TheInputComesBackAsTheGeometry) {
  auto record = plugin_test::install("echo", plugin_test::roomy(), {{"size", mf::NumberParam{0, 100, 10}}});
  ASSERT_TRUE(record);
  auto r = fx::run_plugin_effect("echo", *tl::json::parse(R"({"size": 250, "junk": 1})"), triangle(), kBounds,
                                 fx::FillRule::EvenOdd);
  ASSERT_TRUE(r) << fx::last_failure("echo").value_or("");
  EXPECT_EQ(*r, triangle());
  EXPECT_FALSE(fx::last_failure("echo"));
  // The same request, and one whose parameters normalise to the same text, answer alike.
  EXPECT_EQ(
      fx::run_plugin_effect("echo", *tl::json::parse(R"({"size": 100})"), triangle(), kBounds, fx::FillRule::EvenOdd), r);
  // A NaN coordinate never matches its cached entry, and still runs.
  auto odd = triangle();
  odd.subpaths[0].anchors[0].point.x = std::numeric_limits<double>::quiet_NaN();
  auto again = fx::run_plugin_effect("echo", tl::json::Value(), odd, kBounds, fx::FillRule::NonZero);
  EXPECT_FALSE(again);  // the NaN comes back as null, which is no coordinate
  EXPECT_EQ(fx::last_failure("echo"),
            "plug-in output: objects[0].path: invalid type: null, expected f64");
}

TEST(PluginEffect, TheCacheEmptiesAtItsLimit) {
  auto record = plugin_test::install("echo", plugin_test::roomy(), {}, true, "echo-many");
  ASSERT_TRUE(record);
  for (int i = 0; fx::cached_results() < 512; ++i)
    ASSERT_TRUE(fx::run_plugin_effect("echo-many", tl::json::Value(), triangle(i), kBounds, fx::FillRule::NonZero));
  EXPECT_EQ(fx::cached_results(), 512u);
  ASSERT_TRUE(fx::run_plugin_effect("echo-many", tl::json::Value(), triangle(-1), kBounds, fx::FillRule::NonZero));
  EXPECT_EQ(fx::cached_results(), 1u);
  // The same geometry under the other rule is another request.
  ASSERT_TRUE(fx::run_plugin_effect("echo-many", tl::json::Value(), triangle(-1), kBounds, fx::FillRule::EvenOdd));
  EXPECT_EQ(fx::cached_results(), 2u);
}

TEST(PluginEffect, RunsCachesAndRecordsFailures) {
  // The test plug-in picks its mode from the first byte of its parameter text, here '{': it answers -1.
  auto record = plugin_test::install("basic", plugin_test::roomy(), {}, true, "params-echo");
  ASSERT_TRUE(record);
  auto r = fx::run_plugin_effect("params-echo", tl::json::Value(), triangle(), kBounds, fx::FillRule::NonZero);
  EXPECT_FALSE(r);
  EXPECT_EQ(fx::last_failure("params-echo"), "plug-in failed: tdq_run returned error code -1");
  // Not installed, or not usable: no result and no failure recorded.
  EXPECT_FALSE(fx::run_plugin_effect("missing", tl::json::Value(), triangle(), kBounds, fx::FillRule::NonZero));
  EXPECT_FALSE(fx::last_failure("missing"));
  auto off = plugin_test::install("basic", plugin_test::roomy(), {}, false, "switched-off");
  EXPECT_FALSE(fx::run_plugin_effect("switched-off", tl::json::Value(), triangle(), kBounds, fx::FillRule::NonZero));
  EXPECT_FALSE(fx::last_failure("switched-off"));
}

TEST(PluginEffect, ModuleFailureReportsAreKeptAndCached) {
  auto record = plugin_test::install("answer_error", plugin_test::roomy(), {}, true, "reports");
  ASSERT_TRUE(record);
  EXPECT_FALSE(fx::run_plugin_effect("reports", tl::json::Value(), triangle(), kBounds, fx::FillRule::NonZero));
  EXPECT_EQ(fx::last_failure("reports"), "plug-in failed: badinput");
  // Parameters that fail the manifest are neither recorded nor cached.
  auto strict = plugin_test::install("answer_error", plugin_test::roomy(), {{"n", mf::BoolParam{false}}}, true, "strict");
  EXPECT_FALSE(
      fx::run_plugin_effect("strict", *tl::json::parse(R"({"n": 3})"), triangle(), kBounds, fx::FillRule::NonZero));
  EXPECT_FALSE(fx::last_failure("strict"));
}

TEST(PluginEffect, HooksReachTheRuntime) {
  pl::install_effect_hooks();
  auto record = plugin_test::install("answer_error", plugin_test::roomy(), {{"size", mf::NumberParam{0, 9, 4}}}, true,
                                     "hooked");
  ASSERT_TRUE(record);
  auto defaults = tindrel_effects::plugin_seam::plugin_default_params("plugin.hooked");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(tl::json::write(*defaults), R"({"size":4.0})");
  EXPECT_FALSE(tindrel_effects::plugin_seam::plugin_default_params("Plugin.hooked"));
  EXPECT_FALSE(tindrel_effects::plugin_seam::run_plugin_effect("hooked", tl::json::Value(), triangle(),
                                                              {0, 0, 12, 9}, "evenodd"));
  EXPECT_EQ(fx::last_failure("hooked"), "plug-in failed: badinput");
  EXPECT_EQ(pl::plugin_effect_name("plugin."), "");
  EXPECT_FALSE(pl::plugin_effect_name("plugin"));
  EXPECT_FALSE(pl::plugin_effect_name("Plugin.x"));
  EXPECT_FALSE(pl::plugin_for_effect("plugin.HOOKED"));
}

// The fill-rule byte: 0 is the non-zero rule, every other value the even-odd rule.
TEST(PluginEffect, InputDocumentFillRule) {
  struct Row {
    std::uint8_t rule;
    const char* sent;
  };
  const Row rows[] = {{0, "nonzero"}, {1, "evenodd"}, {255, "evenodd"}};
  for (const auto& row : rows) {
    const auto doc = fx::input_document(triangle(), kBounds, static_cast<fx::FillRule>(row.rule));
    const auto& object = (*doc.find("objects")->as_array())[0];
    EXPECT_EQ(*object.find("fillRule")->as_string(), row.sent) << int(row.rule);
    EXPECT_EQ(tl::json::write(*object.find("bounds")), "[0.0,0.0,12.0,9.0]");
  }
}

// The parameter text a module receives: the checked parameters in manifest order with "_context"
// last, or in place of a parameter of that name; bounds that are not finite are null.
TEST(PluginEffect, TheParameterTextSent) {
  auto record = plugin_test::install("params_as_error", plugin_test::roomy(),
                                     {{"b", mf::BoolParam{true}}, {"z", mf::IntegerParam{0, 9, 2}}}, true, "sent");
  ASSERT_TRUE(record);
  EXPECT_FALSE(fx::run_plugin_effect("sent", *tl::json::parse(R"({"z": 4.5, "q": 1})"), triangle(),
                                     {0, std::nan(""), 1e16, 2.5}, fx::FillRule::NonZero));
  EXPECT_EQ(fx::last_failure("sent"),
            R"(plug-in failed: {"b":true,"z":5,"_context":{"mode":"effect","bounds":[0.0,null,1e+16,2.5]}})");
  auto named = plugin_test::install("params_as_error", plugin_test::roomy(),
                                    {{"_context", mf::NumberParam{0, 9, 1}}, {"z", mf::IntegerParam{0, 9, 2}}}, true,
                                    "context-named");
  ASSERT_TRUE(named);
  EXPECT_FALSE(fx::run_plugin_effect("context-named", tl::json::Value(), triangle(), kBounds, fx::FillRule::NonZero));
  EXPECT_EQ(fx::last_failure("context-named"),
            R"(plug-in failed: {"_context":{"mode":"effect","bounds":[0.0,0.0,12.0,9.0]},"z":2})");
}
