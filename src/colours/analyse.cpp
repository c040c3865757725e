// The seed palette of an image: flat pixels binned by 15-bit colour, bins merged into clusters, small
// clusters pruned, anti-aliasing blends between two solid clusters dropped, the most distinct populous
// clusters chosen greedily and refined by Lloyd iterations over all bins.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "src/colours/palette.hpp"

namespace app_lib::colours {

namespace {

using Rgbf = std::array<float, 3>;

// Holds the pixels that share one 15-bit key. The sums keep the full 8-bit channel values, so
// mean() gives the real average colour rather than the quantised one. mean() divides by count,
// which is at least 1 because add() creates a bin and counts a pixel in it in the same call.
struct ColourBin {
  std::uint32_t key = 0;
  std::uint64_t count = 0, core = 0, sum_r = 0, sum_g = 0, sum_b = 0;
  Rgbf mean() const {
    const auto c = static_cast<float>(count);
    return {static_cast<float>(sum_r) / c, static_cast<float>(sum_g) / c, static_cast<float>(sum_b) / c};
  }
};

// Sums of the bins joined so far, so mean() moves as bins arrive. A new cluster is empty and gets
// its first bin in the same loop round, before anything asks for its mean.
struct ColourCluster {
  std::uint64_t count = 0, core = 0;
  double sum_r = 0, sum_g = 0, sum_b = 0;
  Rgbf mean() const {
    const auto c = static_cast<double>(count);
    return {static_cast<float>(sum_r / c), static_cast<float>(sum_g / c), static_cast<float>(sum_b / c)};
  }
};

// Squared distance, to be compared with squared limits: 484 is 22 squared and 576 is 24 squared.
float dist2(const Rgbf& a, const Rgbf& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The list must not be empty, because entry 0 is read first. The strict comparison keeps the lower
// index on a tie.
std::size_t nearest_of(const Rgbf& c, const std::vector<Rgbf>& list) {
  std::size_t best = 0;
  float bd = dist2(c, list[0]);
  for (std::size_t k = 1; k < list.size(); ++k) {
    const float d = dist2(c, list[k]);
    if (d < bd) {
      bd = d;
      best = k;
    }
  }
  return best;
}

// Cluster j sits between solid clusters k and l when most of its pixels see both within 3 pixels.
bool is_blend(std::size_t j, const std::vector<Rgbf>& means, const std::vector<std::uint8_t>& solid,
              const std::vector<std::uint32_t>& map, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = means.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k == j || !solid[k]) continue;
    for (std::size_t l = 0; l < n; ++l) {
      if (l == j || l == k || !solid[l]) continue;
      const Rgbf& Mj = means[j];
      const Rgbf& Mk = means[k];
      const Rgbf d{means[l][0] - Mk[0], means[l][1] - Mk[1], means[l][2] - Mk[2]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // t is where the mean of j falls along the line from k to l, 0 at k and 1 at l. When both
      // means coincide dd is 0, t stays 0 and the test below rejects the pair.
      float t = 0.0f;
      if (dd > 0.0f) t = std::clamp(((Mj[0] - Mk[0]) * d[0] + (Mj[1] - Mk[1]) * d[1] + (Mj[2] - Mk[2]) * d[2]) / dd, 0.0f, 1.0f);
      const Rgbf off{Mj[0] - Mk[0] - t * d[0], Mj[1] - Mk[1] - t * d[1], Mj[2] - Mk[2] - t * d[2]};
      // The colour test comes first because the pixel scan below is costly. With k black, l white
      // and j at (128,128,128), t is about 0.502 and the offset 0, so the pair goes on. A mean
      // within 2% of either end, or 24 or more away from the line, does not count as a mixture.
      if (!(t > 0.02f && t < 0.98f && off[0] * off[0] + off[1] * off[1] + off[2] * off[2] < 576.0f)) continue;
      std::uint64_t m = 0, a = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          if (map[std::size_t(y) * w + x] != j) continue;
          ++m;
          bool seen_k = false, seen_l = false;
          // The 7 by 7 window is cut at the image border; the coordinates are unsigned, so the
          // subtraction needs its guard.
          const std::uint32_t y0 = y >= 3 ? y - 3 : 0, y1 = std::min(h - 1, y + 3);
          const std::uint32_t x0 = x >= 3 ? x - 3 : 0, x1 = std::min(w - 1, x + 3);
          for (std::uint32_t yy = y0; yy <= y1 && !(seen_k && seen_l); ++yy) {
            for (std::uint32_t xx = x0; xx <= x1; ++xx) {
              const std::uint32_t v = map[std::size_t(yy) * w + xx];
              seen_k |= v == k;
              seen_l |= v == l;
            }
          }
          if (seen_k && seen_l) ++a;
        }
      }
      // A strict majority: of 10 pixels at least 6 must see both clusters. A cluster that owns no
      // pixel in the map is not a blend.
      if (m > 0 && 2 * a > m) return true;
    }
  }
  return false;
}

}  // namespace

// Returns one flag per cluster. The map holds a cluster index per pixel, and a value that matches
// no index is simply passed over.
std::vector<std::uint8_t> mark_blends(std::span<const std::array<float, 3>> means, std::span<const std::uint64_t> counts,
                                      std::span<const std::uint64_t> cores, std::span<const std::uint32_t> map,
                                      std::uint32_t width, std::uint32_t height) {
  const std::size_t n = means.size();
  const std::vector<Rgbf> m(means.begin(), means.end());
  const std::vector<std::uint32_t> labels(map.begin(), map.end());
  std::vector<std::uint8_t> solid(n), blend(n, 0);
  // Solid means that at least an eighth of the pixels are core: with a count of 80, 10 core pixels
  // are enough and 9 are not. Solid clusters are never flagged below, so thin but real areas are
  // judged only against areas that stay.
  for (std::size_t i = 0; i < n; ++i) solid[i] = 8 * cores[i] >= counts[i];
  for (std::size_t j = 0; j < n; ++j) {
    if (!solid[j]) blend[j] = is_blend(j, m, solid, labels, width, height);
  }
  return blend;
}

// The buffer must hold width * height * 4 bytes, since pixels are read here before label_image
// compares the size. A colour count of 0 acts as 1.
std::optional<PaletteAnalysis> analyse_palette(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::uint64_t colours) {
  const std::size_t w = width, h = height;
  const auto px = [&](std::size_t x, std::size_t y) { return &rgba[(y * w + x) * 4]; };
  const auto key_of = [](const std::uint8_t* p) {
    // Keeps the top five bits of each channel: (200,100,50) gives 25, 12 and 6, so the key is
    // 25600 + 384 + 6 = 25990.
    return static_cast<std::uint32_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
  };
  const auto close = [](const std::uint8_t* a, const std::uint8_t* b) {
    // Only the alpha of b is tested, because the caller has already checked that of a.
    return b[3] >= 250 && std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 24;
  };
  std::unordered_map<std::uint32_t, ColourBin> bins;
  const auto add = [&](const std::uint8_t* p, bool core) {
    ColourBin& b = bins[key_of(p)];
    b.key = key_of(p);
    ++b.count;
    if (core) ++b.core;
    b.sum_r += p[0];
    b.sum_g += p[1];
    b.sum_b += p[2];
  };
  std::uint64_t opaque = 0, flat = 0;
  // The outermost frame is left out so that the four neighbours exist. Adding to the index instead
  // of subtracting from h keeps a height of 0 from wrapping.
  for (std::size_t y = 1; y + 1 < h; ++y) {
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::uint8_t* p = px(x, y);
      if (p[3] < 250) continue;
      ++opaque;
      if (!(close(p, px(x - 1, y)) && close(p, px(x + 1, y)) && close(p, px(x, y - 1)) && close(p, px(x, y + 1)))) {
        continue;
      }
      ++flat;
      // A core pixel also matches the pixels two steps away, so lines one or two pixels wide give
      // none across their width.
      const bool core = x >= 2 && x + 3 <= w && y >= 2 && y + 3 <= h && close(p, px(x - 2, y)) &&
                        close(p, px(x + 2, y)) && close(p, px(x, y - 2)) && close(p, px(x, y + 2));
      add(p, core);
    }
  }
  // Too little flat area, below 5% of the inner opaque pixels, makes the image count as a whole:
  // of 1000, 49 flat pixels fall back and 50 do not. Here each pixel is core, so the clusters are
  // all solid and none is dropped as a blend.
  if (flat == 0 || 20 * flat < opaque) {
    bins.clear();
    for (std::size_t i = 0; i < w * h; ++i) {
      if (rgba[i * 4 + 3] >= 250) add(&rgba[i * 4], true);
    }
  }
  std::uint64_t total = 0;
  for (const auto& [k, b] : bins) total += b.count;
  // Without an opaque pixel the palette is empty, and label_image answers that with no result.
  if (total == 0) return label_image(rgba, width, height, {}, 2044, 2'200'000);

  std::vector<ColourBin> order;
  order.reserve(bins.size());
  for (const auto& [k, b] : bins) order.push_back(b);
  // The hash map has no fixed order. Count and then the unique key give a total order, so equal
  // images give equal clusters, and the large bins found clusters first.
  std::sort(order.begin(), order.end(), [](const ColourBin& a, const ColourBin& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });

  std::vector<ColourCluster> clusters;
  for (const ColourBin& b : order) {
    const Rgbf bm = b.mean();
    ColourCluster* into = nullptr;
    for (auto& c : clusters) {
      // The first cluster within 22 takes the bin, even if a later one is nearer, so the result
      // depends on the order above.
      if (dist2(c.mean(), bm) <= 484.0f) {
        into = &c;
        break;
      }
    }
    if (!into) into = &clusters.emplace_back();
    into->count += b.count;
    into->core += b.core;
    into->sum_r += static_cast<double>(b.sum_r);
    into->sum_g += static_cast<double>(b.sum_g);
    into->sum_b += static_cast<double>(b.sum_b);
  }
  // At least 6 pixels, or 0.04% of the total when that is more: 10000 pixels give 6 and 100000
  // give 40.
  const auto threshold = static_cast<std::uint64_t>(std::max(0.0004 * static_cast<double>(total), 6.0));
  std::erase_if(clusters, [&](const ColourCluster& c) { return c.count < threshold; });
  // Clusters were created in bin order, not by their final size. Sorting puts the largest at index
  // 0, which the selection below starts from.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const ColourCluster& a, const ColourCluster& b) { return a.count > b.count; });

  std::vector<Rgbf> centres;
  if (!clusters.empty()) {
    const std::size_t nc = clusters.size();
    std::vector<Rgbf> means(nc);
    for (std::size_t i = 0; i < nc; ++i) means[i] = clusters[i].mean();
    // Cluster indices can pass 254, so the map is wider than a byte; unlabelled is the largest value.
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::vector<std::uint32_t> map(w * h, kNone);
    std::unordered_map<std::uint32_t, std::uint32_t> memo;
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::uint8_t* p = &rgba[i * 4];
      // This limit is lower than the 250 used for binning, so half-transparent pixels also take
      // part in the blend test.
      if (p[3] < 128) continue;
      if (nc < 2) {
        map[i] = 0;
        continue;
      }
      const std::uint32_t rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
      auto it = memo.find(rgb);
      if (it == memo.end()) {
        it = memo.emplace(rgb, static_cast<std::uint32_t>(nearest_of({float(p[0]), float(p[1]), float(p[2])}, means)))
                 .first;
      }
      map[i] = it->second;
    }
    std::vector<std::uint64_t> counts(nc), cores(nc);
    for (std::size_t i = 0; i < nc; ++i) counts[i] = clusters[i].count, cores[i] = clusters[i].core;
    const std::vector<std::uint8_t> blend = mark_blends(means, counts, cores, map, width, height);
    std::vector<std::size_t> cand;
    for (std::size_t i = 0; i < nc; ++i) {
      if (!blend[i]) cand.push_back(i);
    }
    if (!cand.empty()) {
      std::vector<std::uint8_t> selected(cand.size(), 0);
      selected[0] = 1;
      std::vector<double> d(cand.size());
      for (std::size_t i = 0; i < cand.size(); ++i) d[i] = dist2(means[cand[i]], means[cand[0]]);
      const std::size_t want = std::min<std::uint64_t>(cand.size(), std::max<std::uint64_t>(colours, 1));
      std::size_t have = 1;
      while (have < want) {
        std::size_t best = 0;
        double best_score = 0.0;
        for (std::size_t i = 0; i < cand.size(); ++i) {
          // Size times squared distance to the nearest chosen centre: 100 pixels at 10000 score
          // 1000000 and beat 5000 pixels at 150 with 750000.
          const double score = static_cast<double>(clusters[cand[i]].count) * d[i];
          if (i == 0 || std::strong_order(score, best_score) >= 0) {  // the later of equal scores
            best = i;
            best_score = score;
          }
        }
        // Chosen clusters have distance 0. A best score of 0 means that nothing distinct is left,
        // so fewer colours than wanted may come out.
        if (!(best_score > 0.0)) break;
        selected[best] = 1;
        ++have;
        for (std::size_t i = 0; i < cand.size(); ++i) {
          d[i] = std::min(d[i], static_cast<double>(dist2(means[cand[i]], means[cand[best]])));
        }
      }
      for (std::size_t i = 0; i < cand.size(); ++i) {
        if (selected[i]) centres.push_back(means[cand[i]]);  // cand is ascending: centres by index
      }
      for (int iter = 0; iter < 6; ++iter) {
        std::vector<std::array<double, 3>> sums(centres.size(), {0, 0, 0});
        std::vector<std::uint64_t> counts(centres.size(), 0);
        for (const ColourBin& b : order) {
          const std::size_t c = centres.size() == 1 ? 0 : nearest_of(b.mean(), centres);
          sums[c][0] += static_cast<double>(b.sum_r);
          sums[c][1] += static_cast<double>(b.sum_g);
          sums[c][2] += static_cast<double>(b.sum_b);
          counts[c] += b.count;
        }
        for (std::size_t c = 0; c < centres.size(); ++c) {
          // A centre that drew no bin stays where it is, which also avoids a division by zero.
          if (counts[c] == 0) continue;
          const auto n = static_cast<double>(counts[c]);
          centres[c] = {static_cast<float>(sums[c][0] / n), static_cast<float>(sums[c][1] / n),
                        static_cast<float>(sums[c][2] / n)};
        }
      }
    }
  }
  std::vector<Rgb8> seeds;
  for (const Rgbf& c : centres) {
    Rgb8 s;
    for (int k = 0; k < 3; ++k) s[k] = static_cast<std::uint8_t>(std::clamp(std::round(c[k]), 0.0f, 255.0f));
    seeds.push_back(s);
  }
  // Taken before the call because seeds is moved there and arguments have no fixed order of
  // evaluation. Eight seeds still use the smaller limits, nine the larger.
  const bool large = seeds.size() > 8;
  return label_image(rgba, width, height, std::move(seeds), large ? 4092 : 2044, large ? 8'400'000 : 2'200'000);
}

}  // namespace app_lib::colours
