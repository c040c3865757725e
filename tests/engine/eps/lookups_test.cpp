#include "engine/eps/import/lookups.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {
using namespace eps_test;

TEST(Lookups, TypedReadsSkipWhatIsNotANumber) {
  auto run = run_ps("<< (Domain) [0 1] /Size [2 /x 3.0 (a)] /Mask [-5 3.7 1e12 /n] /D 5 dict >>");
  ASSERT_EQ(run->error(), "ok");
  DictRef d = run->in->ostack.back().dict();
  EXPECT_EQ(dict_numbers(d, "Domain"), (std::vector<double>{0, 1}));
  EXPECT_EQ(dict_numbers(d, "Size"), (std::vector<double>{2, 3}));
  EXPECT_TRUE(dict_numbers(d, "D").empty());
  EXPECT_TRUE(dict_numbers(d, "Missing").empty());
  EXPECT_EQ(mask_color_values(*dict_get(d, "Mask")), (std::vector<std::uint32_t>{0, 3, 4294967295u}));
  EXPECT_FALSE(mask_color_values(PsObject::integer(3)));
  EXPECT_EQ(object_number(PsObject::integer(2)), 2.0);
  EXPECT_FALSE(object_number(make_string(std::string_view("a"))));
}

TEST(Lookups, OperandChecks) {
  EXPECT_TRUE(image_dimension(1));
  EXPECT_TRUE(image_dimension(65535));
  for (std::int64_t v : {0, -1, 65536}) {
    auto r = image_dimension(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().name, "rangecheck");
    EXPECT_EQ(r.error().detail, "image");
  }
  std::vector<PsObject> cs(4, PsObject::integer(1));
  cs[3] = PsObject::integer(9);
  EXPECT_EQ(colorspace_element(cs, 3)->v.i, 9);
  EXPECT_EQ(colorspace_element(cs, 4).error().detail, "setcolorspace");
  EXPECT_EQ(undefined_resource(make_name("X")).error().detail, "X");
}

TEST(Lookups, FunctionShadingCallbacks) {
  EXPECT_EQ(function_shading_point({0, 1, 0, 1}, {}, 0.5, 0.25), (Point{0.5, 0.25}));
  EXPECT_EQ(function_shading_point({-1, 1, 10, 20}, {}, 0.5, 0.25), (Point{0, 12.5}));
  std::vector<tindrel_color::Color> samples(289);
  samples[144] = tindrel_color::Color::gray(0.5f);
  EXPECT_EQ(function_shading_color(16, samples, 0.49, 0.5), tindrel_color::Color::gray(0.5f));
  EXPECT_EQ(function_shading_color(16, samples, 2, 2).c[0], 0.0f);
}

}  // namespace
