// The CPU kernels give the same bits on any thread count, and the convolution the same bits as Eigen's
// product of the filter with the band's whole im2col matrix (what it computed before it was blocked).
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstring>
#include <random>
#include <tbb/global_control.h>

#include "tests/trace-regions/model_files.hpp"

namespace dml = trace_regions::dml;

namespace {

using RowMat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// Bands of max(1, 2048 / w) rows, each the product of the filter and its im2col matrix, plus the bias.
std::vector<float> reference_conv(const std::vector<float>& x, const std::vector<float>& f, const std::vector<float>& b,
                                  std::uint32_t cin, std::uint32_t cout, std::uint32_t k, std::uint32_t h,
                                  std::uint32_t w, bool relu) {
  const std::uint64_t kk = std::uint64_t{cin} * k * k, plane = std::uint64_t{h} * w;
  const std::uint32_t rows = std::max<std::uint32_t>(1, 2048 / w);
  const int pad = static_cast<int>(k / 2);
  std::vector<float> y(cout * plane);
  Eigen::Map<const RowMat> fm(f.data(), cout, static_cast<Eigen::Index>(kk));
  for (std::uint32_t y0 = 0; y0 < h; y0 += rows) {
    const std::uint32_t y1 = std::min(h, y0 + rows);
    const std::uint64_t n = std::uint64_t{y1 - y0} * w;
    std::vector<float> col(kk * n, 0.0f);
    for (std::uint64_t r = 0; r < kk; ++r)
      for (std::uint64_t p = 0; p < n; ++p) {
        const int sy = static_cast<int>(y0 + p / w + r / k % k) - pad, sx = static_cast<int>(p % w + r % k) - pad;
        if (sy >= 0 && sx >= 0 && sy < static_cast<int>(h) && sx < static_cast<int>(w))
          col[r * n + p] = x[r / (k * k) * plane + static_cast<std::uint64_t>(sy) * w + static_cast<std::uint64_t>(sx)];
      }
    Eigen::Map<RowMat, 0, Eigen::OuterStride<>> out(y.data() + std::uint64_t{y0} * w, cout,
                                                    static_cast<Eigen::Index>(n),
                                                    Eigen::OuterStride<>(static_cast<Eigen::Index>(plane)));
    out.noalias() = fm * Eigen::Map<const RowMat>(col.data(), static_cast<Eigen::Index>(kk), static_cast<Eigen::Index>(n));
    out.colwise() += Eigen::Map<const Eigen::VectorXf>(b.data(), cout);
    if (relu) out = out.cwiseMax(0.0f);
  }
  return y;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

TEST(ConvKernel, SameBitsAsTheProductOfTheWholeBand) {
  struct Case {
    std::uint32_t cin, cout, k, h, w;
    bool relu = false;
  };
  const Case cases[] = {
      {10, 8, 3, 7, 9},      // bands of 227 rows: the whole image, 63 pixels (panel tails of 4 and 3 rows)
      {96, 32, 3, 3, 1024},  // K = 864 is split in two blocks; two full bands of 2,048 pixels
      {8, 12, 3, 13, 333},   // 6-row bands of 1,998 pixels, a last band of 1; Cout not a multiple of 4
      {16, 8, 3, 70, 31},    // bands of 66 rows, many image rows to a gathered piece
      {16, 8, 3, 70, 31, true},
      {4, 4, 3, 5, 1},       // one column: the band is one pixel wide
      {4, 4, 3, 1, 1},       // one pixel: a matrix-vector product
      {32, 1, 1, 6, 500},    // the head: one output channel
      {6, 5, 1, 4, 7},
      {1, 2, 1, 2, 3},  // K + Cout + pixels below 20: Eigen sums coefficient by coefficient
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const std::uint64_t plane = std::uint64_t{c.h} * c.w, kk = std::uint64_t{c.cin} * c.k * c.k;
    const auto x = random_floats(c.cin * plane, seed++), f = random_floats(c.cout * kk, seed++),
               b = random_floats(c.cout, seed++);
    dml::Device d;
    auto op = dml::build_conv(d, c.k, c.cin, c.cout, c.h, c.w, {0, c.cout * kk, 0, c.cout},
                              dml::BindingSlot::buffer(0, 0, 0), dml::BindingSlot::buffer(1, 0, 0), c.relu);
    ASSERT_TRUE(op);
    std::vector<float> y(c.cout * plane, -7.0f);
    dml::BindingTable t;
    t.inputs = {x.data(), nullptr, nullptr};
    t.params = {f.data(), b.data()};
    t.outputs = {y.data()};
    dml::execute_op(*op, t);
    EXPECT_TRUE(same_bits(y, reference_conv(x, f, b, c.cin, c.cout, c.k, c.h, c.w, c.relu)))
        << c.cin << " → " << c.cout << ", k " << c.k << ", " << c.w << " × " << c.h << (c.relu ? ", relu" : "");
  }
}

TEST(RegionNetwork, SameScoresOnOneThreadAndOnMany) {
  // 8 base channels on 130 × 97: several bands per convolution, odd sizes at every level.
  auto path = regions_test::region_file("threads.qvrm", 8, regions_test::random_region_values(8, 3));
  trace_regions::grid::RgbGrid g;
  g.width = 130, g.height = 97;
  g.cells.resize(g.width * g.height);
  std::mt19937 rng(4);
  for (auto& cell : g.cells)
    for (auto& v : cell) v = static_cast<float>(rng() % 256);
  std::vector<std::vector<float>> runs;
  for (int threads : {1, 3, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto rt = dml::create_device({path, "", nullptr});
    ASSERT_TRUE(rt) << rt.error();
    ASSERT_TRUE(dml::prepare_region_network(**rt, g));
    auto s = dml::score_colour(**rt, {0.8f, 0.1f, 0.4f});
    ASSERT_TRUE(s) << s.error();
    runs.push_back(std::move(*s));
  }
  EXPECT_TRUE(same_bits(runs[0], runs[1]));
  EXPECT_TRUE(same_bits(runs[0], runs[2]));
}

}  // namespace
