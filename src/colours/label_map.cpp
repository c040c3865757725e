// The palette label map: a premultiplied, resampled, lightly blurred and edge-preservingly smoothed
// working image whose opaque pixels each get one palette entry; edge pixels go to the nearer end of the
// nearest blend line, specks merge into a similar neighbour.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "src/colours/palette.hpp"

namespace app_lib::colours {

namespace {

double nearest(double x) { return std::round(x); }  // halves away from zero

// Converting an out-of-range double to an integer is undefined, so the value is limited first. The
// negated test also sends NaN to 0.
std::uint32_t sat32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

// The same for 64 bits. The literal rounds to 2 to the power 64 as a double, so anything below it
// fits.
std::uint64_t satw(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Interpolation weight at distance x: 1 at 0, and 0 at the other whole numbers. Between 1 and 2 it
// is negative, -0.0625 at 1.5, so filtered values can leave the range 0 to 255 until to_byte
// clamps them.
double catmull_rom(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

// Taps of one output position: (first source index, normalised weights).
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// Both sizes must be at least 1. For 8 to 4 the ratio is 2 and the support 4: output 0 has its
// centre at 1.0, reaches from -3 to 5 and uses source pixels 0 to 4.
std::vector<Taps> filter_taps(std::size_t src, std::size_t dst) {
  std::vector<Taps> out(dst);
  const double ratio = static_cast<double>(src) / static_cast<double>(dst);
  // Shrinking stretches the kernel so that it covers the source pixels that fall together;
  // enlarging keeps its normal width.
  const double sratio = std::max(ratio, 1.0);
  const double support = 2.0 * sratio;
  for (std::size_t o = 0; o < dst; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t lo = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(src) - 1);
    // The upper end is at least lo + 1, so there is at least one tap even at the border.
    const std::int64_t hi = std::clamp<std::int64_t>(right, lo + 1, static_cast<std::int64_t>(src));
    Taps t;
    t.first = static_cast<std::size_t>(lo);
    double sum = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
      const double w = catmull_rom((static_cast<double>(i) + 0.5 - centre) / sratio);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Taps outside the image were cut off, so the rest are scaled to a sum of 1; otherwise the
    // borders would change in brightness.
    for (float& w : t.weights) w = sum != 0.0 ? static_cast<float>(w / sum) : 0.0f;
    out[o] = std::move(t);
  }
  return out;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Filters columns first, then rows. The middle image stays in float, so values are rounded and
// clamped once, at the end. The input is expected to be premultiplied, as the four channels are
// filtered alike.
std::vector<std::uint8_t> resample(const std::vector<std::uint8_t>& src, std::size_t w, std::size_t h, std::size_t W,
                                   std::size_t H) {
  // An empty source gives a fully transparent image, and filter_taps is not asked for taps of
  // nothing.
  if (w == 0 || h == 0) return std::vector<std::uint8_t>(W * H * 4, 0);
  if (w == W && h == H) return src;
  const auto vt = filter_taps(h, H);
  std::vector<float> mid(w * H * 4, 0.0f);
  for (std::size_t y = 0; y < H; ++y) {
    const Taps& t = vt[y];
    for (std::size_t x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = &src[((t.first + k) * w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += static_cast<float>(p[c]) * t.weights[k];
      }
      for (int c = 0; c < 4; ++c) mid[(y * w + x) * 4 + c] = acc[c];
    }
  }
  const auto ht = filter_taps(w, W);
  std::vector<std::uint8_t> out(W * H * 4, 0);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const Taps& t = ht[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &mid[(y * w + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      for (int c = 0; c < 4; ++c) out[(y * W + x) * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

std::vector<std::uint8_t> gaussian_blur(const std::vector<std::uint8_t>& img, std::size_t W, std::size_t H,
                                        float sigma) {
  // The kernel length follows sigma and is made odd so that it has a middle: sigma 0.5 gives the
  // minimum of 3, sigma 1.6 gives 8.33, cut to 8 and raised to 9.
  const auto len = static_cast<std::int64_t>(std::max(3.0, 2.0 * ((sigma - 0.8) / 0.3 + 1.0) + 1.0)) | 1;
  const std::int64_t half = len / 2;
  std::vector<float> k(static_cast<std::size_t>(len));
  float sum = 0.0f;
  for (std::int64_t i = -half; i <= half; ++i) {
    const float v = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
    k[static_cast<std::size_t>(i + half)] = v;
    sum += v;
  }
  for (float& v : k) v /= sum;
  // Positions beyond the border repeat the border pixel, so the weights keep their sum of 1 there.
  const auto clampi = [](std::int64_t v, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
  };
  std::vector<float> tmp(W * H * 4);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float a = 0.0f;
        for (std::int64_t i = -half; i <= half; ++i) {
          const std::size_t sx = clampi(static_cast<std::int64_t>(x) + i, W);
          a += k[static_cast<std::size_t>(i + half)] * static_cast<float>(img[(y * W + sx) * 4 + c]);
        }
        tmp[(y * W + x) * 4 + c] = a;
      }
    }
  }
  std::vector<std::uint8_t> out(W * H * 4);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float a = 0.0f;
        for (std::int64_t i = -half; i <= half; ++i) {
          const std::size_t sy = clampi(static_cast<std::int64_t>(y) + i, H);
          a += k[static_cast<std::size_t>(i + half)] * tmp[(sy * W + x) * 4 + c];
        }
        out[(y * W + x) * 4 + c] = to_byte(a);
      }
    }
  }
  return out;
}

float dist2(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

}  // namespace

// Mean over a square of side 2r + 1, cut at the image border. The running sums make the cost per
// pixel independent of r.
std::vector<float> box_mean(std::span<const float> plane, std::size_t width, std::size_t height, std::uint64_t r) {
  // The extra row and column of zeros let windows at the top and left use the same formula.
  // Doubles are needed because sums of squares over millions of pixels exceed what a float holds
  // exactly.
  std::vector<double> sat((width + 1) * (height + 1), 0.0);
  for (std::size_t y = 0; y < height; ++y) {
    double row = 0.0;
    for (std::size_t x = 0; x < width; ++x) {
      row += plane[y * width + x];
      sat[(y + 1) * (width + 1) + x + 1] = sat[y * (width + 1) + x + 1] + row;
    }
  }
  std::vector<float> out(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t y0 = y >= r ? y - r : 0, y1 = std::min<std::uint64_t>(height - 1, y + r);
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t x0 = x >= r ? x - r : 0, x1 = std::min<std::uint64_t>(width - 1, x + r);
      const double s = sat[(y1 + 1) * (width + 1) + x1 + 1] - sat[y0 * (width + 1) + x1 + 1] -
                       sat[(y1 + 1) * (width + 1) + x0] + sat[y0 * (width + 1) + x0];
      // Divides by the cells really covered: with r = 2 a corner of a larger image has 3 * 3 = 9,
      // not 25.
      const auto cells = static_cast<double>((x1 - x0 + 1) * (y1 - y0 + 1));
      out[y * width + x] = static_cast<float>(s / cells);
    }
  }
  return out;
}

// Gives no result for an empty palette or a buffer shorter than the size demands. The label map
// has its own size, the source size times the scale returned with it.
std::optional<PaletteAnalysis> label_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::vector<Rgb8> palette, std::int32_t max_side,
                                           std::int64_t pixel_budget) {
  if (palette.empty()) return std::nullopt;
  const double w = width, h = height;
  const double b = static_cast<double>(max_side) / std::max(w, h);
  const double e = std::sqrt(static_cast<double>(pixel_budget) / (w * h));
  // Enlarges up to 4 times within both limits, but only the side limit can shrink. With 2044 and
  // 2200000, an image of 500 by 400 has b = 4.088 and e = 3.317, so s = 3.317 and the map is 1658
  // by 1327. For 3000 by 2000, e = 0.606 is raised to 1 and b = 0.681 decides.
  const double s = std::min(b, std::max(1.0, std::min({e, b, 4.0})));
  std::uint32_t W = sat32(nearest(w * s)), H = sat32(nearest(h * s));
  // A long thin image can round to 0 on its short side; later steps need at least one pixel.
  if (W <= 1) W = 1;
  if (H <= 1) H = 1;

  std::uint64_t need = 0;  // an empty buffer of a non-empty size is short as well
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * height, std::uint64_t{4}, &need) ||
      need > rgba.size()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> pre(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(need));
  // Premultiplying keeps the colour of transparent pixels from bleeding into their neighbours
  // during resampling and blur. A value of 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
  for (std::size_t i = 0; i + 3 < pre.size(); i += 4) {
    const unsigned a = pre[i + 3];
    for (int c = 0; c < 3; ++c) pre[i + c] = static_cast<std::uint8_t>((pre[i + c] * a + 127) / 255);
  }
  const std::size_t n = static_cast<std::size_t>(W) * H;
  auto D = gaussian_blur(resample(pre, width, height, W, H), W, H,
                         static_cast<float>(std::max(0.4 * s, 0.5)));

  // Both radii grow with the scale, so they cover about the same part of the source: at s = 3.317,
  // r1 is 3 and r2 is 27.
  const std::uint64_t r1 = satw(std::max(nearest(s), 2.0)), r2 = satw(nearest(8.0 * s));
  std::vector<std::uint8_t> edge(n, 0);
  std::vector<std::vector<float>> smooth(3);
  for (int c = 0; c < 3; ++c) {
    std::vector<float> I(n), I2(n);
    for (std::size_t p = 0; p < n; ++p) {
      I[p] = D[p * 4 + c];
      I2[p] = I[p] * I[p];
    }
    const auto m = box_mean(I, W, H, r1), q = box_mean(I2, W, H, r1);
    for (std::size_t p = 0; p < n; ++p) {
      // The mean of squares less the square of the mean is the local variance. One channel above
      // 64, a deviation of 8, is enough to make the pixel an edge.
      if (q[p] - m[p] * m[p] > 64.0f) edge[p] = 1;
    }
    const auto mI = box_mean(I, W, H, r2), mII = box_mean(I2, W, H, r2);
    std::vector<float> A(n), B(n);
    for (std::size_t p = 0; p < n; ++p) {
      // Rounding can push the variance slightly below 0, hence the limit. A tells how much of the
      // pixel's own value survives: variance 0 gives 0 and the pixel takes the local mean,
      // variance 1296 gives 1296 / 1440 = 0.9 and detail stays.
      const float v = std::max(mII[p] - mI[p] * mI[p], 0.0f);
      A[p] = v / (v + 144.0f);
      B[p] = (1.0f - A[p]) * mI[p];
    }
    const auto ma = box_mean(A, W, H, r2), mb = box_mean(B, W, H, r2);
    smooth[c].resize(n);
    for (std::size_t p = 0; p < n; ++p) smooth[c][p] = ma[p] * I[p] + mb[p];
  }
  // Runs after the channel loop because a pixel is known to be no edge only when the three
  // channels have been tested. Edge pixels keep their blurred colour, and alpha is left alone.
  for (std::size_t p = 0; p < n; ++p) {
    if (edge[p]) continue;
    for (int c = 0; c < 3; ++c) D[p * 4 + c] = to_byte(smooth[c][p]);
  }

  const std::size_t count = palette.size();
  std::vector<std::array<float, 3>> P(count);
  for (std::size_t i = 0; i < count; ++i) P[i] = {float(palette[i][0]), float(palette[i][1]), float(palette[i][2])};
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    // Starts at j = i, so a single colour is a candidate too; three colours give six pairs.
    for (std::size_t j = i; j < count; ++j) pairs.emplace_back(i, j);
  }
  const auto classify = [&](const std::uint8_t* px, bool on_edge) -> std::uint8_t {
    const float a = px[3];
    // Undoes the premultiplication. The caller skips alpha below 128, so there is no division by
    // zero.
    const std::array<float, 3> c{px[0] * 255.0f / a, px[1] * 255.0f / a, px[2] * 255.0f / a};
    if (!on_edge) {
      std::size_t best = 0;
      float bd = dist2(c, P[0]);
      for (std::size_t k = 1; k < count; ++k) {
        const float d = dist2(c, P[k]);
        if (d < bd) {
          bd = d;
          best = k;
        }
      }
      return static_cast<std::uint8_t>(best);
    }
    // An edge pixel is often a mixture whose nearest colour may be an unrelated third one, so it
    // is compared with the lines between colours. Between black (0) and white (1), grey 100 lies
    // on the line with t = 0.392 and gets label 0.
    float best = std::numeric_limits<float>::max();
    std::size_t label = 0;
    for (const auto& [i, j] : pairs) {
      const std::array<float, 3> d{P[j][0] - P[i][0], P[j][1] - P[i][1], P[j][2] - P[i][2]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      float t = 0.0f;
      if (dd > 0.0f) {
        t = ((c[0] - P[i][0]) * d[0] + (c[1] - P[i][1]) * d[1] + (c[2] - P[i][2]) * d[2]) / dd;
        t = std::clamp(t, 0.0f, 1.0f);
      }
      // (c - Pi) - t d, in that order: the labels of edge pixels depend on the float rounding.
      const std::array<float, 3> off{c[0] - P[i][0] - t * d[0], c[1] - P[i][1] - t * d[1], c[2] - P[i][2] - t * d[2]};
      const float dist = off[0] * off[0] + off[1] * off[1] + off[2] * off[2];
      // A later pair must be better by more than 0.001, so near ties stay with the earlier pair.
      if (dist < best - 0.001f) {
        best = dist;
        label = t < 0.5f ? i : j;
      }
    }
    return static_cast<std::uint8_t>(label);
  };
  std::vector<std::uint8_t> labels(n, kNoColour);
  std::unordered_map<std::uint64_t, std::uint8_t> memo;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint8_t* px = &D[p * 4];
    if (px[3] < 128) continue;
    // The edge flag is part of the key, because the same colour can get different labels on an
    // edge and on a flat area.
    const std::uint64_t key = (static_cast<std::uint64_t>(px[0]) | std::uint64_t(px[1]) << 8 |
                               std::uint64_t(px[2]) << 16 | std::uint64_t(px[3]) << 24) << 1 | edge[p];
    auto it = memo.find(key);
    if (it == memo.end()) it = memo.emplace(key, classify(px, edge[p] != 0)).first;
    labels[p] = it->second;
  }

  // Specks below T pixels merge into their most touched neighbour when its colour is close enough.
  const std::uint64_t T = satw(nearest(6.0 * s * s));
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::size_t> stack, region;
  std::array<std::uint32_t, 256> contacts{};
  std::vector<std::uint8_t> met;
  // Fills each 4-connected region with an explicit stack, which avoids deep recursion on large
  // areas. A merge takes effect at once, so regions found later see the new labels.
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (labels[seed] == kNoColour || visited[seed]) continue;
    const std::uint8_t label = labels[seed];
    region.clear();
    visited[seed] = 1;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      region.push_back(p);
      const std::size_t x = p % W, y = p / W;
      const auto look = [&](std::size_t q) {
        const std::uint8_t l = labels[q];
        if (l == label) {
          if (!visited[q]) {
            visited[q] = 1;
            stack.push_back(q);
          }
        } else if (l != kNoColour && region.size() < T) {
          // Counts touching sides, so a pixel may count more than once. Counting stops when the
          // region reaches T pixels, as it can no longer merge.
          if (contacts[l]++ == 0) met.push_back(l);
        }
      };
      if (x > 0) look(p - 1);
      if (x + 1 < W) look(p + 1);
      if (y > 0) look(p - W);
      if (y + 1 < H) look(p + W);
    }
    if (region.size() < T && !met.empty()) {
      std::uint8_t chosen = met.front();
      for (std::uint8_t l : met) {
        // Among equal contacts the label met last wins.
        if (contacts[l] >= contacts[chosen]) chosen = l;
      }
      // The limit is a colour distance of 80. A speck that differs more stays, so small
      // contrasting details survive.
      if (dist2(P[label], P[chosen]) <= 6400.0f) {
        for (std::size_t p : region) labels[p] = chosen;
      }
    }
    // Clears only the slots used, which leaves the table at zero for the next region.
    for (std::uint8_t l : met) contacts[l] = 0;
    met.clear();
  }

  PaletteAnalysis out;
  out.counts.assign(count, 0);
  for (std::uint8_t l : labels) {
    if (l != kNoColour) ++out.counts[l];
  }
  std::vector<std::uint64_t> border(count, 0);
  std::uint64_t clear = 0;
  // Walks the frame of the map. The corners are visited twice, for labelled and clear pixels
  // alike.
  const auto sample = [&](std::size_t x, std::size_t y) {
    const std::uint8_t l = labels[y * W + x];
    if (l == kNoColour) ++clear;
    else ++border[l];
  };
  for (std::size_t x = 0; x < W; ++x) {
    sample(x, 0);
    sample(x, H - 1);
  }
  for (std::size_t y = 0; y < H; ++y) {
    sample(0, y);
    sample(W - 1, y);
  }
  // There is a background only when labelled frame pixels outnumber the clear ones; otherwise it
  // stays unset.
  if (std::accumulate(border.begin(), border.end(), std::uint64_t{0}) > clear) {
    std::size_t best = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (border[k] >= border[best]) best = k;  // the higher index on a tie
    }
    out.background = best;
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The background goes first, then larger counts, and equal counts keep the palette order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool ba = out.background == a, bb = out.background == b;
    if (ba != bb) return ba;
    return out.counts[a] > out.counts[b];
  });
  out.rank.assign(count, 0);
  // rank is the inverse of order: counts 90, 50, 200 without a background give the order 2, 0, 1
  // and the ranks 1, 2, 0.
  for (std::size_t k = 0; k < count; ++k) out.rank[order[k]] = k;
  out.labels = std::move(labels);
  out.palette = std::move(palette);
  out.scale = s;
  out.width = W;
  out.height = H;
  return out;
}

}  // namespace app_lib::colours
