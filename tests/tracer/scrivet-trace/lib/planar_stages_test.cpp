/*
 * Runs the planar stages on small label pictures and checks what comes out: face sizes, the stages
 * and notes reported, face colours, and where the boundary between two regions settles. Face areas
 * and border sides are checked against a plain count round every pixel, from the labels and from
 * the planar map. Whether the boundary optimisation runs depends on the fast setting and on an
 * environment variable, so the tests that set the variable each take their own process.
 */
#include "tracer/scrivet-trace/lib/planar_stages.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/common/own_process.hpp"

namespace pr = scrivet_core::progress;
using namespace scrivet_trace;
using gradient::Rgb;

namespace {
// An 8 by 6 picture with red in columns 0 to 3 and blue in 5 to 7. Column 4 is a 0.3 to 0.7 mix of
// the two but is labelled 1, so the true edge lies inside a pixel and not on the label step.
struct Input {
  coverage::FloatImage image;
  std::vector<Rgb> rgb;
  std::vector<std::uint16_t> labels;
  Input() {
    image.width = 8;
    image.height = 6;
    image.data.assign(8 * 6 * 4, 1.0f);
    for (std::size_t i = 0; i < 48; ++i) {
      const bool left = i % 8 < 4;
      rgb.push_back(left ? Rgb{1, 0, 0} : (i % 8 == 4 ? Rgb{0.3f, 0, 0.7f} : Rgb{0, 0, 1}));
      labels.push_back(left ? 0 : 1);
    }
  }
  PlanarResult run(const ColourTraceSettings& s, std::optional<std::vector<float>> plane = std::nullopt,
                   std::optional<std::vector<float>> face_alpha = std::nullopt) {
    StageTimer t;
    color::Palette p;
    p.oklab = {{0, 0, 0}, {0, 0, 0}};
    p.srgb = {{1, 0, 0}, {0, 0, 1}};
    p.share = {0.5f, 0.5f};
    // One opacity for two colours: the list may be shorter than the palette, and an ink without an
    // entry counts as opaque.
    p.alpha = {0.5f};
    gradient::LinearFill g;
    g.c0 = {0, 0, 0};
    g.c1 = {1, 1, 1};
    // Region 0 is flat red and region 1 a black to white gradient, so one run covers both kinds of
    // fill.
    std::vector<RegionFit> fits = {FillFit::flat({1, 0, 0}), {gradient::RegionFill(g), 0, 8, 0}};
    return run_planar_stages(image, s, rgb, p, labels, fits, {0, 1}, 2, 1.0 / 255.0, t, plane, face_alpha);
  }
};
}  // namespace

// Each face's pixels and the sides of them facing another label or the picture's border, against a
// count round every pixel; labels past the face count are nobody's.
TEST(PlanarStages, FaceAreaAndCracksCountEverySide) {
  struct Case {
    std::uint64_t w, h, faces;
    std::vector<std::uint16_t> labels;
  };
  // In the 4 by 1 case, face 0 has two separate pixels with four open sides each, so area 2 and
  // cracks 8; face 1 has two joined pixels with three each, so area 2 and cracks 6. The last case
  // holds labels 5 and 2, which are past its two faces.
  for (const Case& c : std::vector<Case>{{1, 1, 1, {0}},
                                         {4, 1, 2, {0, 1, 1, 0}},
                                         {1, 3, 2, {1, 0, 1}},
                                         {3, 3, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
                                         {4, 3, 2, {0, 5, 1, 1, 0, 0, 1, 5, 2, 1, 1, 1}}}) {
    std::vector<std::uint64_t> area(c.faces, 0), cracks(c.faces, 0);
    // Outside the picture the answer is -1, which no label equals, so a side on the border counts
    // as a crack without a case of its own.
    auto at = [&](std::int64_t x, std::int64_t y) -> int {
      if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(c.w) || y >= static_cast<std::int64_t>(c.h)) return -1;
      return c.labels[static_cast<std::size_t>(y) * c.w + static_cast<std::size_t>(x)];
    };
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(c.h); ++y)
      for (std::int64_t x = 0; x < static_cast<std::int64_t>(c.w); ++x) {
        const int f = at(x, y);
        // This must come before the counters are indexed, as such a label has no slot. The pixel
        // still counts as a foreign neighbour for the faces beside it.
        if (f >= static_cast<int>(c.faces)) continue;
        ++area[static_cast<std::size_t>(f)];
        cracks[static_cast<std::size_t>(f)] +=
            (at(x - 1, y) != f) + (at(x + 1, y) != f) + (at(x, y - 1) != f) + (at(x, y + 1) != f);
      }
    const FaceSizes got = face_area_and_cracks(c.labels, c.w, c.h, c.faces);
    EXPECT_EQ(got.area, area) << c.w << "x" << c.h;
    EXPECT_EQ(got.cracks, cracks) << c.w << "x" << c.h;
    const FaceSizes mapped = face_area_and_cracks(planar::build_map(c.labels, c.w, c.h, c.faces), c.labels);
    EXPECT_EQ(mapped.area, area) << c.w << "x" << c.h;
    EXPECT_EQ(mapped.cracks, cracks) << c.w << "x" << c.h;
  }
  // From the planar map as from the labels, saddles and islands and all.
  std::uint32_t seed = 3;
  for (const std::uint16_t kinds : {2, 3, 6}) {
    const std::uint64_t w = 13, h = 9;
    std::vector<std::uint16_t> labels(w * h);
    // The fixed seed gives the same pictures on each run. The shift drops the weak low bits: the
    // lowest one merely alternates, which with two kinds would make a plain checkerboard.
    for (auto& l : labels) l = static_cast<std::uint16_t>(((seed = seed * 1664525u + 1013904223u) >> 8) % kinds);
    // With one face fewer than there are kinds, the highest label belongs to nobody in each
    // picture.
    const FaceSizes want = face_area_and_cracks(labels, w, h, kinds - 1);
    const FaceSizes mapped = face_area_and_cracks(planar::build_map(labels, w, h, kinds - 1), labels);
    EXPECT_EQ(mapped.area, want.area) << kinds;
    EXPECT_EQ(mapped.cracks, want.cracks) << kinds;
  }
}

TEST(PlanarStages, FastModeSkipsTheOptimisation) {
  Input in;
  auto p = pr::Progress::create();
  pr::install(p);
  ColourTraceSettings fast;
  fast.fast = true;
  PlanarResult r = in.run(fast);
  // Uninstalled before the checks so that later tests do not report into it; p still holds the
  // history read below.
  pr::install(nullptr);
  EXPECT_FALSE(r.bopt);
  std::vector<std::string> stages;
  for (const auto& e : p->take_snapshot().history)
    if (auto* s = std::get_if<pr::StageEntry>(&e)) stages.emplace_back(s->name);
  // The stage is entered and timed though nothing runs in it.
  EXPECT_EQ(stages, (std::vector<std::string>{"build_map", "refine_subpix", "refine_junc", "boundary_opt"}));
  // A gradient face is given one colour, here the middle of black and white.
  EXPECT_EQ(r.face_colors[1], (Rgb{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(r.region_ink, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(r.extra.empty());
  EXPECT_EQ(r.symmetry, 0u);
  EXPECT_DOUBLE_EQ(r.noise_sigma, 1.0 / 255.0);
  // The faces' sizes go on with the labels they were counted in.
  const FaceSizes sizes = face_area_and_cracks(in.labels, 8, 6, 2);
  EXPECT_EQ(r.face_sizes.area, sizes.area);
  EXPECT_EQ(r.face_sizes.cracks, sizes.cracks);
}

TEST(PlanarStages, QualityModeOptimisesAndNotesTheEnergy) {
  Input in;
  auto p = pr::Progress::create();
  pr::install(p);
  PlanarResult r = in.run(ColourTraceSettings{});
  pr::install(nullptr);
  std::vector<std::string> notes;
  for (const auto& e : p->take_snapshot().history)
    if (auto* n = std::get_if<pr::NoteEntry>(&e)) notes.push_back(n->text);
  ASSERT_GE(notes.size(), 1u);
  // Two outer boundaries, one round each half, and the one the halves share.
  EXPECT_EQ(notes[0], "3 boundaries between 2 faces");
  // The energy note is tied to an optimisation result, so it is looked for only when there is one.
  if (r.bopt) {
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[1].starts_with("energy ")) << notes[1];
  }
}

TEST(PlanarStages, OneRegionNoteHasNoSingular) {
  const std::vector<std::uint16_t> one(6, 0);
  EXPECT_EQ(boundaries_note(planar::build_map(one, 3, 2, 1)), "1 boundaries between 1 faces");
}

TEST(PlanarStages, FaceOpacitiesOnlyWithAPlane) {
  // One grey everywhere; the opacity plane steps from 0.5 to 1.0 with 0.75 in column 4. The
  // palette gives region 0 the opacity 0.5 and region 1 none (1.0).
  const struct {
    const char* name;
    bool plane;
    std::optional<std::vector<float>> face_alpha;
    // Where the inner boundary should lie, with pixel centres at whole numbers. Column 4 spans 3.5
    // to 4.5, and its opacity 0.75 is read as a share of region 1. Between 0.5 and 1.0 that share
    // is 0.5, so x = 4.5 - 0.5 = 4.0; between 0.5 and 0.9 it is 0.25 / 0.4 = 0.625, so x = 3.875.
    // Without a plane the even grey gives nothing to move by, and x stays on the label step at
    // 3.5.
    double x;
  } rows[] = {
      {"no plane: the list is dropped", false, std::vector<float>{0.5f, 1.0f}, 3.5},
      {"plane, no list: from the palette", true, std::nullopt, 4.0},
      {"plane, list too short: from the palette", true, std::vector<float>{0.3f}, 4.0},
      {"plane, list of the right length: used", true, std::vector<float>{0.5f, 0.9f}, 3.875},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    coverage::FloatImage image;
    image.width = 8;
    image.height = 6;
    image.data.assign(8 * 6 * 4, 1.0f);
    std::vector<std::uint16_t> labels;
    std::vector<float> plane;
    for (std::size_t i = 0; i < 48; ++i) {
      labels.push_back(i % 8 < 4 ? 0 : 1);
      plane.push_back(i % 8 < 4 ? 0.5f : (i % 8 == 4 ? 0.75f : 1.0f));
    }
    color::Palette p;
    p.oklab = {{0, 0, 0}, {0, 0, 0}};
    p.srgb = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    p.share = {0.5f, 0.5f};
    p.alpha = {0.5f};
    ColourTraceSettings fast;
    fast.fast = true;
    StageTimer t;
    const std::vector<RegionFit> fits = {FillFit::flat({0.5f, 0.5f, 0.5f}), FillFit::flat({0.5f, 0.5f, 0.5f})};
    const PlanarResult res = run_planar_stages(image, fast, std::vector<Rgb>(48, Rgb{0.5f, 0.5f, 0.5f}), p, labels,
                                               fits, {0, 1}, 2, 1.0 / 255.0, t,
                                               r.plane ? std::optional(plane) : std::nullopt, r.face_alpha);
    const planar::PlanarEdge* inner = nullptr;
    // The shared boundary is the one with a real face on both sides. The pointer looks into res,
    // which outlives it.
    for (const auto& e : res.map.edges)
      if (e.left != planar::OUTSIDE_FACE && e.right != planar::OUTSIDE_FACE) inner = &e;
    ASSERT_NE(inner, nullptr);
    // The end points are left out, and writing k + 1 < size keeps the unsigned count from wrapping
    // on an empty list.
    for (std::size_t k = 1; k + 1 < inner->points.size(); ++k) EXPECT_NEAR(inner->points[k].x, r.x, 1e-6);
  }
}

// SCRIVET_BOPT is read once per process: each case runs in a process of its own.
TEST(PlanarStagesSwitch, BoptZeroSkipsTheOptimisation) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_BOPT", "0", 1);
  // The variable has to be in place before the first run, since a later change would not be seen.
  Input in;
  EXPECT_FALSE(in.run(ColourTraceSettings{}).bopt);
}

TEST(PlanarStagesSwitch, BoptOneOptimises) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_BOPT", "1", 1);
  // Same settings as in the case above, so the variable alone makes the difference.
  Input in;
  EXPECT_TRUE(in.run(ColourTraceSettings{}).bopt);
}
