// The region network against a naive forward pass, the labelling entry and its score cache, and the
// enlargement network's tiles and bicubic base.
#include <gtest/gtest.h>

#include <cmath>

#include "common/env.hpp"
#include "tests/trace-regions/model_files.hpp"

namespace dml = trace_regions::dml;
namespace enl = trace_regions::dml::enlarge;
using trace_regions::grid::RgbGrid;

namespace {

// Checks the region network against a slow reference in double precision, then the labelling,
// score cache and enlargement built on the same runtime. The reference keeps planes in T and draws
// its weights from one Reader in file order, so the sequence of its calls defines the layout it
// expects. naive_scores chains the pieces: two poolings down, two resamplings up with skip
// connections, and a 1 × 1 head. The other tests go through a runtime made from generated weight
// files and look at its region, cache, fence_value and enlarge state to see what was built, reused
// or released.
struct T {
  int c = 0, h = 0, w = 0;
  std::vector<double> v;
  T(int c_, int h_, int w_) : c(c_), h(h_), w(w_), v(static_cast<std::size_t>(c_) * h_ * w_, 0.0) {}
  // Whole channels lie one after another, each row by row. With 2 channels of 3 × 4, at(1, 2, 3)
  // is element (1 · 3 + 2) · 4 + 3 = 23, the last one.
  double& at(int ch, int y, int x) { return v[(static_cast<std::size_t>(ch) * h + y) * w + x]; }
  double at(int ch, int y, int x) const { return v[(static_cast<std::size_t>(ch) * h + y) * w + x]; }
};

// Hands out consecutive slices of the weights. It refers to the caller's vector, which must stay
// alive and unchanged while the returned pointers are in use.
struct Reader {
  const std::vector<float>& v;
  std::size_t at = 0;
  const float* take(std::size_t n) {
    const float* p = v.data() + at;
    at += n;
    return p;
  }
};

// Keeps height and width for an odd k. The filter is applied without flipping it.
T conv(const T& in, int cout, int k, const float* f, const float* b) {
  T out(cout, in.h, in.w);
  const int pad = k / 2;
  for (int o = 0; o < cout; ++o)
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        double s = b[o];
        for (int i = 0; i < in.c; ++i)
          for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx) {
              const int sy = y + ky - pad, sx = x + kx - pad;
              // Samples outside the image are skipped, which amounts to padding with zeros.
              if (sy < 0 || sx < 0 || sy >= in.h || sx >= in.w) continue;
              // Filter values are ordered by output channel, input channel, row and column.
              s += f[((o * in.c + i) * k + ky) * k + kx] * in.at(i, sy, sx);
            }
        out.at(o, y, x) = s;
      }
  return out;
}

// Normalises four groups of neighbouring channels, so the channel count must be a multiple of 4.
// With 4 channels each group is a single channel.
T group_norm(const T& in, const float* scale, const float* bias) {
  T out = in;
  const int cg = in.c / 4;
  for (int g = 0; g < 4; ++g) {
    double sum = 0, sq = 0, n = double(cg) * in.h * in.w;
    for (int c = g * cg; c < (g + 1) * cg; ++c)
      for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) sum += in.at(c, y, x);
    const double mean = sum / n;
    for (int c = g * cg; c < (g + 1) * cg; ++c)
      for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) sq += (in.at(c, y, x) - mean) * (in.at(c, y, x) - mean);
    // The variance divides by n, and the small term inside the root keeps a constant group from
    // dividing by zero.
    const double sd = std::sqrt(sq / n + 1e-5);
    for (int c = g * cg; c < (g + 1) * cg; ++c)
      for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) out.at(c, y, x) = (in.at(c, y, x) - mean) / sd * scale[c] + bias[c];
  }
  return out;
}

T swish(T t) {
  // For a strongly negative x the exponential may overflow to infinity, and the quotient then goes
  // to zero as it should.
  for (auto& x : t.v) x = x / (1 + std::exp(-x));
  return t;
}

T block(const T& in, int cout, Reader& r) {
  // The slices are taken in separate statements because C++ leaves the order of evaluating
  // function arguments open, and the Reader depends on order. A block from 10 to 4 channels takes
  // 360 + 12 + 144 + 12 = 528 values.
  const float* f1 = r.take(std::size_t(cout) * in.c * 9);
  const float* b1 = r.take(cout);
  const float* s1 = r.take(cout);
  const float* n1 = r.take(cout);
  const float* f2 = r.take(std::size_t(cout) * cout * 9);
  const float* b2 = r.take(cout);
  const float* s2 = r.take(cout);
  const float* n2 = r.take(cout);
  T a = swish(group_norm(conv(in, cout, 3, f1, b1), s1, n1));
  return swish(group_norm(conv(a, cout, 3, f2, b2), s2, n2));
}

T pool(const T& in) {
  // Integer division drops the last row or column of an odd size: 9 × 7 becomes 4 × 3, then 2 × 1.
  T out(in.c, in.h / 2, in.w / 2);
  for (int c = 0; c < in.c; ++c)
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x)
        out.at(c, y, x) =
            (in.at(c, 2 * y, 2 * x) + in.at(c, 2 * y, 2 * x + 1) + in.at(c, 2 * y + 1, 2 * x) + in.at(c, 2 * y + 1, 2 * x + 1)) / 4;
  return out;
}

double source(int o, int in, int out) {
  // Aligns pixel centres, using the true ratio of the sizes. From 3 to 7 pixels, output 0 lands at
  // about -0.29 and is clamped to 0, output 3 lands on 1, and output 6 at about 2.29 is clamped to
  // 2.
  const double s = (o + 0.5) / (double(out) / in) - 0.5;
  return std::clamp(s, 0.0, double(in - 1));
}

T resample(const T& in, int oh, int ow) {
  T out(in.c, oh, ow);
  for (int c = 0; c < in.c; ++c)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const double sy = source(y, in.h, oh), sx = source(x, in.w, ow);
        // The cast rounds down because source never returns a negative value. At the far edge the
        // second index is held at the last pixel, which then blends with itself.
        const int y0 = int(sy), x0 = int(sx), y1 = std::min(y0 + 1, in.h - 1), x1 = std::min(x0 + 1, in.w - 1);
        const double fy = sy - y0, fx = sx - x0;
        const double top = in.at(c, y0, x0) * (1 - fx) + in.at(c, y0, x1) * fx;
        const double bottom = in.at(c, y1, x0) * (1 - fx) + in.at(c, y1, x1) * fx;
        out.at(c, y, x) = top * (1 - fy) + bottom * fy;
      }
  return out;
}

T cat(const T& a, const T& b) {
  T out(a.c + b.c, a.h, a.w);
  // Channels are contiguous, so joining along them is two copies. Both inputs must have the same
  // height and width, and a's channels come first.
  std::copy(a.v.begin(), a.v.end(), out.v.begin());
  std::copy(b.v.begin(), b.v.end(), out.v.begin() + static_cast<std::ptrdiff_t>(a.v.size()));
  return out;
}

std::vector<double> naive_scores(const RgbGrid& g, std::array<float, 3> colour, int c, const std::vector<float>& w) {
  const int H = int(g.height), W = int(g.width);
  T x(10, H, W);
  for (int y = 0; y < H; ++y)
    for (int q = 0; q < W; ++q) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double p = g.cells[std::size_t(y) * W + q][k] / 255.0, t = colour[k] / 255.0;
        // Planes 0 to 2 hold the pixel, 3 to 5 the target colour and 6 to 8 their difference;
        // plane 9 gets the squared distance. The colour comes in as 0 to 255 here, whereas
        // score_colour expects it already divided by 255.
        x.at(k, y, q) = p, x.at(3 + k, y, q) = t, x.at(6 + k, y, q) = p - t;
        d2 += (p - t) * (p - t);
      }
      x.at(9, y, q) = d2;
    }
  Reader r{w};
  T b0 = block(x, c, r);
  T b1 = block(pool(b0), 2 * c, r);
  T b2 = block(pool(b1), 4 * c, r);
  // The skip input goes before the resampled one. With 4 base channels this block reads 8 + 16 =
  // 24 channels and the next reads 4 + 8 = 12.
  T b3 = block(cat(b1, resample(b2, b1.h, b1.w)), 2 * c, r);
  T b4 = block(cat(b0, resample(b3, H, W)), c, r);
  const float* hf = r.take(c);
  const float* hb = r.take(1);
  T head = conv(b4, 1, 1, hf, hb);
  // The reference has to use up the weights exactly, which ties its layout to region_value_count.
  EXPECT_EQ(r.at, w.size());
  return head.v;
}

RgbGrid random_grid(std::uint64_t w, std::uint64_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(0, 255);
  RgbGrid g;
  g.width = w, g.height = h;
  g.cells.resize(w * h);
  for (auto& c : g.cells)
    for (auto& v : c) v = float(u(rng));
  return g;
}

std::unique_ptr<dml::DmlRuntime> runtime(std::uint32_t c, const std::vector<float>& values,
                                         const std::string& enlarge = "") {
  // Each call writes to the same path within a process, so a later runtime replaces the file of an
  // earlier one.
  auto path = regions_test::region_file("net.qvrm", c, values);
  auto rt = dml::create_device({path, enlarge, nullptr});
  EXPECT_TRUE(rt) << rt.error();
  return std::move(*rt);
}

TEST(RegionNetwork, AgreesWithANaiveForwardPass) {
  const auto values = regions_test::random_region_values(4, 7);
  const auto grid = random_grid(9, 7, 3);  // odd sizes: resampling from 1 to 3 and 3 to 7 (or 9) pixels
  const std::array<float, 3> colour{200, 40, 90};
  for (const char* sw : {"1", "0"}) {
    tl::env::ScopedOverride env("OSTREL_DML_SWISH", sw);
    auto rt = runtime(4, values);
    ASSERT_TRUE(dml::prepare_region_network(*rt, grid));
    // Each of the five blocks applies swish twice and needs one more operator each time without
    // the swish operator: 38 operators with it, 48 without.
    EXPECT_EQ(rt->region->ops_built, std::string(sw) == "0" ? 3 + 5 * 8 + 4 + 1u : 3 + 5 * 6 + 4 + 1u);
    auto scores = dml::score_colour(*rt, {colour[0] / 255, colour[1] / 255, colour[2] / 255});
    ASSERT_TRUE(scores) << scores.error();
    const auto expected = naive_scores(grid, colour, 4, values);
    ASSERT_EQ(scores->size(), expected.size());
    // The network computes in float and the reference in double, so they can agree only within a
    // tolerance.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*scores)[i], expected[i], 1e-4) << i;
  }
}

// One block of the network: first convolution from the block input into scratch buffer 2, the last
// swish into the block output; six operators with the swish operator, eight without.
TEST(RegionNetwork, ConvBlockOperators) {
  const auto values = regions_test::random_region_values(4, 7);
  for (const char* sw : {"1", "0"}) {
    tl::env::ScopedOverride env("OSTREL_DML_SWISH", sw);
    auto rt = runtime(4, values);
    std::vector<dml::CompiledOp> ops;
    // Sizes are in bytes. The block at level 1 turns 4 channels into 8 on a 4 × 4 image, so the
    // input takes 256 bytes and the output 512.
    const auto in = dml::BindingSlot::buffer(3, 0, 4 * 4 * 4 * 4), out = dml::BindingSlot::buffer(5, 0, 4 * 8 * 4 * 4);
    ASSERT_TRUE(dml::build_conv_block(*rt, ops, 1, in, out, 4, 4));
    ASSERT_EQ(ops.size(), std::string(sw) == "0" ? 8u : 6u) << sw;
    EXPECT_EQ(ops.front().inputs[0].index, 3u);
    EXPECT_EQ(ops.front().outputs[0].index, 2u);
    EXPECT_EQ(ops.front().outputs[0].size, 4u * 8 * 4 * 4);
    EXPECT_EQ(ops.back().outputs[0].index, 5u);
  }
  // The enlargement's own builders are found under its name too.
  auto rt = runtime(4, values);
  const auto a = dml::BindingSlot::buffer(0, 0, 64), b = dml::BindingSlot::buffer(1, 0, 64);
  // Slot a is passed twice, so the sum may share its range with an operand.
  EXPECT_TRUE(enl::build_add(rt->device, {1, 1, 4, 4}, a, b, a));
  EXPECT_TRUE(enl::build_depth_to_space(rt->device, 1, 2, 2, a, b));
}

TEST(RegionNetwork, SizesAndPreparation) {
  auto rt = runtime(4, regions_test::random_region_values(4, 9));
  EXPECT_EQ(dml::score_colour(*rt, {0, 0, 0}).error(), "추적할 그림이 준비되지 않았습니다.");
  ASSERT_TRUE(dml::prepare_region_network(*rt, random_grid(4, 4, 1)));
  // A side of 4 survives two halvings as 4, 2, 1, but 3 would end at 0. The refusal also drops the
  // network prepared before it.
  EXPECT_EQ(dml::prepare_region_network(*rt, random_grid(3, 100, 1)).error(), "그림이 너무 작습니다.");
  EXPECT_FALSE(rt->region);
  ASSERT_TRUE(dml::prepare_region_network(*rt, random_grid(16, 12, 1)));
  ASSERT_TRUE(dml::prepare_region_network(*rt, random_grid(16, 12, 2)));
  // The 4 × 4 network was the first build and 16 × 12 the second. New pixels at an unchanged size
  // reuse it.
  EXPECT_EQ(rt->network_builds, 2u);
  ASSERT_TRUE(dml::prepare_region_network(*rt, random_grid(12, 16, 2)));
  // The number of cells is unchanged, but width and height have swapped, and that calls for a
  // rebuild.
  EXPECT_EQ(rt->network_builds, 3u);
}

TEST(RegionInference, LabelsAndScoreCache) {
  auto rt = runtime(4, regions_test::random_region_values(4, 11));
  const auto grid = random_grid(8, 8, 5);
  auto none = dml::infer_regions(*rt, grid, {}, nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::vector<std::uint8_t>(64, 0));
  EXPECT_FALSE(rt->region);  // no colour, no network

  const std::vector<std::array<float, 3>> palette{{10, 10, 10}, {250, 20, 20}, {30, 200, 60}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto first = dml::infer_regions(*rt, grid, palette, [] { return false; },
                                  [&](std::uint64_t d, std::uint64_t t) { reports.push_back({d, t}); });
  ASSERT_TRUE(first);
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  EXPECT_EQ(rt->cache.valid, 1u);
  EXPECT_EQ(rt->cache.entries.size(), 3u);
  // Labels are the argmax of the scores.
  std::vector<std::vector<float>> s;
  for (const auto& c : palette) s.push_back(*dml::score_colour(*rt, {c[0] / 255, c[1] / 255, c[2] / 255}));
  for (std::size_t j = 0; j < 64; ++j) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < 3; ++i)
      if (s[i][j] > s[best][j]) best = i;
    EXPECT_EQ((*first)[j], best);
  }
  // Reuse: 3.0 away is served by the cache; the cache is then emptied.
  const auto fence = rt->fence_value;
  // The first colour moves from 10 to 13 in red, a distance of 3.0 that still counts as a match.
  // The labels therefore stay those of the earlier palette.
  auto again = dml::infer_regions(*rt, grid, {{13, 10, 10}, {250, 20, 20}, {30, 200, 60}}, nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(rt->fence_value, fence);
  EXPECT_EQ(rt->cache.valid, 0u);
  // Cancelling before the first colour leaves the cache invalid.
  EXPECT_EQ(dml::infer_regions(*rt, grid, palette, [] { return true; }, nullptr).error(), "trace-cancelled");
  EXPECT_EQ(rt->cache.valid, 0u);
  // Labels are single bytes, which can tell 256 colours apart; 257 is the first length beyond
  // that.
  std::vector<std::array<float, 3>> long_palette(257, {0, 0, 0});
  EXPECT_EQ(dml::infer_regions(*rt, grid, long_palette, nullptr, nullptr).error(), "추적할 색 수를 확인해주세요.");
}

TEST(Enlargement, FactorsAndTiles) {
  // The factor is the largest of 4, 2 and 1 that keeps the longer side within the target: 512 · 4
  // = 2,048 still fits, while 513 · 4 = 2,052 falls back to 2.
  const struct {
    std::uint64_t w, h, f;
  } f[] = {{500, 300, 4}, {512, 300, 4}, {513, 300, 2}, {1024, 300, 2}, {1025, 300, 1}};
  for (const auto& c : f) EXPECT_EQ(enl::scale_for_target(c.w, c.h, 2048), c.f) << c.w;
  // Four times 2^62 wraps to 0 in 64 bits, so comparing a plain product with the target would
  // accept a factor of 4.
  EXPECT_EQ(enl::scale_for_target(std::uint64_t{1} << 62, 1, 2048), 1u);
  auto [one, l1] = enl::tile_spans(200);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(l1, 200u);
  auto [two, l2] = enl::tile_spans(217);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(l2, 133u);
  // Windows overlap but cores meet without a gap. For 217 the windows cover 0 to 133 and 84 to
  // 217, and the cores change over at 109, in the middle of the overlap.
  EXPECT_EQ(two[0].core_end, 109u);
  EXPECT_EQ(two[1].core_start, 109u);
  EXPECT_EQ(two[1].window, 84u);
  auto [six, l6] = enl::tile_spans(1000);
  EXPECT_EQ(six.size(), 6u);
  EXPECT_EQ(l6, 191u);
  // The last window ends at the edge of the image: 809 + 191 = 1,000. Six windows of 191 come to
  // 1,146, so 146 pixels are shared among the five joins.
  EXPECT_EQ(six.back().window, 809u);
}

TEST(Enlargement, ZeroWeightsGiveTheBicubicBase) {
  const auto values = regions_test::random_region_values(4, 1);
  auto rt = runtime(4, values, regions_test::zero_enlarge_file("zero.qvsr", 64, 12));
  const auto grid = random_grid(14, 10, 8);
  auto four = enl::enlarge_image(*rt, grid, 4, nullptr);
  ASSERT_TRUE(four) << four.error();
  const auto base = enl::cells_to_rgb_bytes({}, enl::bicubic_x4(grid), {});
  EXPECT_EQ(enl::upscale_bicubic_x4(grid), enl::bicubic_x4(grid));
  ASSERT_EQ(four->cells.size() * 3, base.size());
  EXPECT_EQ(four->width, 56u);
  // With zero weights the network adds nothing, so the tiled result must match the bicubic bytes
  // exactly, with no seam between tiles.
  for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(four->cells[i / 3][i % 3], float(base[i])) << i;
  auto two = enl::enlarge_image(*rt, grid, 2, nullptr);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->width, 28u);
  // Factor 2 averages 2 × 2 cells of the fourfold result and rounds halves up: 1, 1, 2, 2 gives (6
  // + 2) >> 2 = 2. A row has 56 cells of 3 bytes, so 56 * 3 is the cell below and 57 * 3 the one
  // to its right.
  EXPECT_EQ(two->cells[0][0], float((unsigned(base[0]) + base[3] + base[56 * 3] + base[57 * 3] + 2) >> 2));
  EXPECT_EQ(enl::enlarge_image(*rt, grid, 3, nullptr).error(), "확대 배율을 확인해주세요.");
  EXPECT_EQ(enl::enlarge_image(*rt, RgbGrid{}, 4, nullptr).error(), "그림이 너무 작습니다.");
}

TEST(Enlargement, WeightsMustFitTheLayers) {
  const auto values = regions_test::random_region_values(4, 1);
  for (int extra : {1, -1}) {
    // The runtime is still created with a file one value too long or too short. The count is
    // checked on the first enlargement, and the weights are then not kept.
    auto rt = runtime(4, values, regions_test::zero_enlarge_file("bad.qvsr", 8, 2, extra));
    EXPECT_EQ(enl::enlarge_image(*rt, random_grid(8, 8, 1), 4, nullptr).error(), "확대 모델 가중치가 맞지 않습니다.");
    EXPECT_FALSE(rt->enlarge->weights);
  }
  EXPECT_EQ(enl::enlarge_value_count(64, 12), 1'222'147u);
  // A small working network: a cancelled enlargement releases the networks and keeps the weights.
  auto rt = runtime(4, values, regions_test::zero_enlarge_file("small.qvsr", 8, 2));
  EXPECT_EQ(enl::enlarge_image(*rt, random_grid(8, 8, 1), 4, [] { return true; }).error(), "trace-cancelled");
  EXPECT_TRUE(rt->enlarge->weights);
  EXPECT_FALSE(rt->enlarge->tiles);
}

}  // namespace
