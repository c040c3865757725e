/*
 * Checks the import helpers in two ways: some tests run a short PostScript program and read the
 * operand stack or the output nodes, others call a helper directly with hand-made values. Where a
 * program runs, its error must be "ok" before its results are read. The last test instead drives
 * the hash table behind dictionaries beside a std::map and compares the two.
 */
#include "engine/eps/import/lookups.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/eps/import/graphics.hpp"
#include "fixtures.hpp"

namespace {
using namespace eps_test;

TEST(Lookups, TypedReadsSkipWhatIsNotANumber) {
  auto run = run_ps("<< (Domain) [0 1] /Size [2 /x 3.0 (a)] /Mask [-5 3.7 1e12 /n] /D 5 dict >>");
  ASSERT_EQ(run->error(), "ok");
  DictRef d = run->in->ostack.back().dict();
  EXPECT_EQ(dict_numbers(d, "Domain"), (std::vector<double>{0, 1}));
  EXPECT_EQ(dict_numbers(d, "Size"), (std::vector<double>{2, 3}));
  // D holds a dictionary, not an array, and reads as empty just as an absent key does.
  EXPECT_TRUE(dict_numbers(d, "D").empty());
  EXPECT_TRUE(dict_numbers(d, "Missing").empty());
  // Numbers are clamped to 32 unsigned bits and lose their fraction: -5 gives 0, 3.7 gives 3, 1e12
  // gives 4294967295; the name is skipped.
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
  // The unit square maps onto the domain: x = -1 + 0.5 * 2 = 0, y = 10 + 0.25 * 10 = 12.5.
  EXPECT_EQ(function_shading_point({-1, 1, 10, 20}, {}, 0.5, 0.25), (Point{0, 12.5}));
  // 16 steps a side need 17 * 17 = 289 samples; the centre is 8 * 17 + 8 = 144. 0.49 * 16 = 7.84
  // must round to 8 to reach it.
  std::vector<tindrel_color::Color> samples(289);
  samples[144] = tindrel_color::Color::gray(0.5f);
  EXPECT_EQ(function_shading_color(16, samples, 0.49, 0.5), tindrel_color::Color::gray(0.5f));
  EXPECT_EQ(function_shading_color(16, samples, 2, 2).c[0], 0.0f);
}

// A user path is filled by the rule of its operator; ustroke's matrix widens the stroke, not the path.
TEST(Lookups, UserPathsPaintByTheirOperator) {
  static const OperatorTable t = graphics::graphics_operators();
  // Both squares turn the same way, so the inner one has winding number 2: filled under NonZero, a
  // hole under EvenOdd. The outer width is 10 either way.
  const std::string squares = "{0 0 moveto 10 0 lineto 10 10 lineto 0 10 lineto closepath "
                              "2 2 moveto 8 2 lineto 8 8 lineto 2 8 lineto closepath} ";
  struct Row {
    std::string program;
    tindrel_doc::node::FillRule rule;
    double width;  // of the painted area
  };
  // The stroked line is vertical and has no width of its own: the default line width 1, doubled in
  // x by the matrix, gives 2.
  const Row rows[] = {
      {squares + "ufill", tindrel_doc::node::FillRule::NonZero, 10},
      {squares + "ueofill", tindrel_doc::node::FillRule::EvenOdd, 10},
      {"{0 0 moveto 0 10 lineto} [2 0 0 1 0 0] ustroke", tindrel_doc::node::FillRule::NonZero, 2},
  };
  for (const auto& r : rows) {
    auto run = run_ps(r.program, &t);
    ASSERT_EQ(run->error(), "ok") << r.program;
    ASSERT_EQ(run->in->import.output.size(), 1u) << r.program;
    const auto& node = run->in->import.output[0].node;
    EXPECT_EQ(std::get<tindrel_doc::node::kind::Path>(node.kind).rule, r.rule) << r.program;
    auto b = node.visual_bounds();
    ASSERT_TRUE(b) << r.program;
    EXPECT_NEAR(b->x1 - b->x0, r.width, 1e-6) << r.program;
  }
}

}  // namespace

namespace {

TEST(Dictionaries, TableKeepsEveryEntryThroughRemovalsAndGrowth) {
  using namespace tindrel_eps::import;
  PsTable t(KeyHash{3, 4});
  std::map<std::int64_t, std::int64_t> model;
  // A fixed start makes each run repeat the same steps; the unsigned multiplication wraps by
  // definition.
  std::uint64_t x = 12345;
  for (int step = 0; step < 20000; ++step) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Only 600 keys over 20000 steps, so keys are often overwritten, erased and inserted again.
    auto k = static_cast<std::int64_t>((x >> 33) % 600);
    PsDictKey key{KeyKind::Integer, k, nullptr};
    if ((x >> 20) % 3 == 0) {
      EXPECT_EQ(t.erase(key), model.erase(k) == 1);
    } else {
      t.insert_or_assign(key, PsObject::integer(step));
      model[k] = step;
    }
  }
  ASSERT_EQ(t.size(), model.size());
  std::size_t seen = 0;
  for (const auto& [k, v] : t) {
    ASSERT_TRUE(model.count(k.i));
    EXPECT_EQ(model[k.i], v.v.i);
    ++seen;
  }
  EXPECT_EQ(seen, model.size());
  // Iteration alone wouldn't show a key that is stored but can't be found, so each is looked up
  // too.
  for (const auto& [k, v] : model) {
    const auto* e = t.find(PsDictKey{KeyKind::Integer, k, nullptr});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->second.v.i, v);
  }
  // A boolean key and the integer of the same value are different entries.
  t.insert_or_assign(PsDictKey{KeyKind::Boolean, 1, nullptr}, PsObject::null());
  // If the kinds were confused, the Boolean entry would answer here even when the model has no 1.
  EXPECT_EQ(t.find(PsDictKey{KeyKind::Integer, 1, nullptr}) != nullptr, model.count(1) == 1);
}

}  // namespace
