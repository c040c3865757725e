// The palette's colour candidates (the OKLab histogram) and the picture's OKLab plane; the palette's
// inks split by their alpha. The search that takes candidates as inks is in palette_search.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include <tbb/enumerable_thread_specific.h>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/color/palette_kernels.hpp"
#include "tracer/scrivet-trace/diag.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::color {

using namespace palette_kernels;

// Tells how far c, in OKLab, lies from a blend of the sRGB colours a and b. The nearest point on
// the line between them is found in sRGB, and the remaining distance is measured in OKLab. kInf
// means c is not such a blend.
float mix_distance(const Rgb& c, const Rgb& a, const Rgb& b) {
  const Rgb dv = sub(b, a);
  // Nearly equal ends give no line to project on, and the division below would blow up.
  const float dd = dot(dv, dv);
  if (dd < 1e-9f) return kInf;
  const float t = dot(sub(oklab_to_srgb(c), a), dv) / dd;
  // Close to either end, c counts as that colour itself and not as a mix. A NaN also fails this
  // test.
  if (!(t >= 0.1f && t <= 0.9f)) return kInf;
  // A mix is as light as something between its ends: a shade darker than both holds a line (a box's
  // outline on its fill).
  if (!((c[0] - srgb_to_oklab(a)[0]) * (srgb_to_oklab(b)[0] - c[0]) > 0)) return kInf;
  Rgb mix{};
  for (int q = 0; q < 3; ++q) mix[q] = std::clamp(a[q] + t * dv[q], 0.0f, 1.0f);
  return oklab_distance(c, srgb_to_oklab(mix));
}

// Half the logarithm of the area is the logarithm of the side of a square that large: 1000 by 1000
// gives ln 1000, about 6.91. The floor of 2 keeps the result positive for an empty or one-pixel
// picture.
double log_scale_for(std::size_t width, std::size_t height) {
  return 0.5 * std::log(std::max(static_cast<double>(width) * static_cast<double>(height), 2.0));
}

// Step between samples that takes at most 65536 of n pixels. It shares no factor with the width,
// or the samples would keep to a few columns. For n = 1000000 and width 1000 the start is 16,
// which shares the factor 8 and would meet only every eighth column; 17 is returned.
std::uint64_t sampling_stride(std::uint64_t n, std::uint64_t width) {
  if (n <= 65536 || width == 0) return 1;
  std::uint64_t k = (n + 65535) / 65536;
  while (std::gcd(k, width) != 1) ++k;
  return k;
}

namespace {


// colour_candidates, with each pixel's bin left in `bins`.
std::vector<ColourCandidate> candidates_of(std::span<const Rgb> oklab, std::vector<std::uint16_t>& bins) {
  std::vector<std::uint32_t> count(kBinCount, 0);
  // Summed in double, since a bin may gather very many pixels and a float sum would lose the small
  // additions.
  std::vector<std::array<double, 3>> sums(kBinCount, {0, 0, 0});
  // The bins in parallel, the sums in pixel order.
  static_assert(kBinCount <= 65536);
  bins = scrivet_core::big_vector<std::uint16_t>(oklab.size());
  for_each_colour<std::uint16_t>(
      oklab, [&](std::size_t i) { return static_cast<std::uint16_t>(oklab_bin(oklab[i])); },
      [&](std::size_t i, std::uint16_t b) { bins[i] = b; });
  add_by_key<std::uint32_t>(bins, oklab, oklab.size(), 0xFFFF, count, sums);
  std::vector<ColourCandidate> out;
  for (std::uint32_t b = 0; b < kBinCount; ++b) {
    // An empty bin has no mean, and dividing by its count would give NaN.
    if (count[b] == 0) continue;
    const double cnt = count[b];
    out.push_back({count[b], b,
                   Rgb{static_cast<float>(sums[b][0] / cnt), static_cast<float>(sums[b][1] / cnt),
                       static_cast<float>(sums[b][2] / cnt)}});
  }
  // Most frequent first. Equal counts go by bin number, which is unique, so the order is fully
  // determined.
  std::stable_sort(out.begin(), out.end(), [](const ColourCandidate& a, const ColourCandidate& b) {
    return a.count != b.count ? a.count > b.count : a.bin < b.bin;
  });
  return out;
}

}  // namespace

// For callers that need only the colours; the bin of each pixel is discarded.
std::vector<ColourCandidate> colour_candidates(std::span<const Rgb> oklab) {
  std::vector<std::uint16_t> bins;
  return candidates_of(oklab, bins);
}

// Keeps the bins beside the candidates, so a pixel can be led back to its candidate through the
// bin number.
OklabHistogram oklab_histogram(std::span<const Rgb> oklab) {
  OklabHistogram h;
  h.candidates = candidates_of(oklab, h.bins);
  return h;
}

// Entry i is the colour of pixels[i]. The input is left as it was, so both planes are in memory at
// once.
std::vector<Rgb> oklab_plane(std::span<const Rgb> pixels) {
  std::vector<Rgb> lab = scrivet_core::big_vector<Rgb>(pixels.size());
  for_each_colour<Rgb>(pixels, [&](std::size_t i) { return srgb_to_oklab(pixels[i]); },
                       [&](std::size_t i, const Rgb& c) { lab[i] = c; });
  return lab;
}

// Takes over the caller's buffer and overwrites it, so no second plane of the picture's size is
// needed. The sRGB values are gone afterwards.
std::vector<Rgb> oklab_plane_in_place(std::vector<Rgb>&& pixels) {
  std::vector<Rgb> lab = std::move(pixels);
  if (lab.empty()) return lab;
  // A smoothed picture's colours seldom repeat, but its channel values do (a flat patch's grain takes
  // few of them): each thread keeps the decodings of the last channel values it met, a direct-mapped
  // slot per value, from one block to the next (slots made afresh for each block kept too few). The
  // decoding is a function of the bits, so a kept one is the one srgb_to_oklab makes.
  const float zero_linear = srgb_to_linear(0.0f);
  // 16384 slots, each with a 4-byte key and a 4-byte value, come to 128 KiB per thread.
  constexpr int kSlotBits = 14;
  struct Memo {
    std::vector<std::uint32_t> keys;
    std::vector<float> decoded;
  };
  // Every slot starts as the value +0 with its decoding.
  tbb::enumerable_thread_specific<Memo> memos([&] {
    // The key 0 is the bit pattern of +0, so a fresh slot already matches that value and must hold
    // its true decoding. -0 has other bits and is decoded on its own.
    return Memo{std::vector<std::uint32_t>(std::size_t{1} << kSlotBits, 0),
                std::vector<float>(std::size_t{1} << kSlotBits, zero_linear)};
  });
  // As for_each_run, in the pixels' own buffer.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lab.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    Memo& memo = memos.local();
    std::uint32_t* const keys = memo.keys.data();
    float* const decoded = memo.decoded.data();
    auto linear = [&](float v) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
      // The product wraps at 32 bits, and its top 14 bits choose the slot. Two values that share a
      // slot evict each other, which costs a new decoding but leaves the result the same.
      const std::uint32_t slot = (bits * 0x9E3779B1u) >> (32 - kSlotBits);
      if (keys[slot] != bits) {
        keys[slot] = bits;
        decoded[slot] = srgb_to_linear(v);
      }
      return decoded[slot];
    };
    // srgb_to_oklab through the slots, a grey's channels decoded once as there.
    auto convert = [&](const Rgb& c) {
      const float red = linear(c[0]);
      const float green = same_bits_channel(c[1], c[0]) ? red : linear(c[1]);
      const float blue = same_bits_channel(c[2], c[0]) ? red : (same_bits_channel(c[2], c[1]) ? green : linear(c[2]));
      return linear_to_oklab(red, green, blue);
    };
    // The pixel before is kept aside: its place already holds its OKLab colour. A run is found before
    // its places are written.
    Rgb before = lab[r.begin()], converted = convert(before);
    // A block starts from its own first pixel and does not look at the one before it, which
    // belongs to another block and may already be converted.
    lab[r.begin()] = converted;
    for (std::size_t i = r.begin() + 1; i != r.end(); ++i) {
      if (!same_bits(lab[i], before)) {
        before = lab[i];
        converted = convert(before);
        lab[i] = converted;
        continue;
      }
      const std::size_t e = run_end_after(lab, i + 1, r.end(), before);
      // Stops one short of the run's end, so that the outer ++i lands on the next colour. For a
      // run over 5 to 8, e is 9: the loop writes 5, 6 and 7, the line after it writes 8, and the
      // outer loop goes on at 9.
      for (; i + 1 != e; ++i) lab[i] = converted;
      lab[i] = converted;
    }
  });
  return lab;
}

Palette palette_from_candidates(std::span<const Rgb> pixels, std::size_t n, std::size_t width, std::size_t height,
                                float merge, std::uint64_t colors, const NoiseParams& noise) {
  // An n beyond the pixels given is cut to their number.
  const std::vector<Rgb> lab = oklab_plane(pixels.first(std::min(n, pixels.size())));
  return palette_from_oklab(lab, width, height, merge, colors, noise);
}

// Splits an ink used at several distinct opacities into one ink per opacity, and returns how many
// were added. Sorted alphas are cut at gaps over 0.15, and only narrow, well-filled groups count
// as modes. With 30 pixels at 0 and 70 at 1 the ink keeps alpha 1 and a new ink of the same colour
// gets 0. A smooth ramp has no gap and is too wide, so it leaves the ink alone.
std::uint64_t split_alpha_modes(std::span<std::uint16_t> labels, std::size_t label_len, Palette& palette,
                                std::span<const float> alpha, std::size_t alpha_len) {
  if (label_len != alpha_len || palette.size() == 0) return 0;
  const std::size_t n = std::min({label_len, labels.size(), alpha.size()});
  const std::size_t inks = palette.size();
  // Brings the parallel lists to the ink count first, so that the entries appended below land at
  // the same index in each.
  palette.alpha.resize(inks, 1.0f);
  palette.share.resize(inks, 0.0f);
  palette.srgb.resize(inks);
  std::vector<std::vector<float>> values(inks);
  for (std::size_t i = 0; i < n; ++i)
    if (labels[i] < inks) values[labels[i]].push_back(alpha[i]);
  std::vector<std::vector<float>> modes(inks);
  for (std::size_t ink = 0; ink < inks; ++ink) {
    auto& v = values[ink];
    // Too few pixels to tell a mode from chance; the ink keeps its alpha.
    if (v.size() < 16) continue;
    std::sort(v.begin(), v.end());
    std::vector<float> found;
    const float total = static_cast<float>(v.size());
    std::size_t start = 0;
    for (std::size_t i = 1; i <= v.size(); ++i) {
      // i runs one past the last value so that the final group is closed too.
      if (i < v.size() && !(v[i] - v[i - 1] > 0.15f)) continue;
      float sum = 0.0f;
      for (std::size_t q = start; q < i; ++q) sum += v[q];
      const float cnt = static_cast<float>(i - start);
      const float mean = sum / cnt;
      const float range = v[i - 1] - v[start];
      // A mode spans at most 0.06 and holds at least 2 percent of the ink's pixels. A mean under
      // 0.05 becomes fully transparent.
      if (range <= 0.06f && cnt / total >= 0.02f) found.push_back(mean < 0.05f ? 0.0f : mean);
      start = i;
    }
    if (found.size() == 1) palette.alpha[ink] = found[0];
    else if (found.size() >= 2) modes[ink] = std::move(found);
  }
  std::vector<std::vector<std::size_t>> family(inks);
  std::uint64_t added = 0;
  for (std::size_t ink = 0; ink < inks; ++ink) {
    auto& m = modes[ink];
    if (m.empty()) continue;
    // Most opaque first: that mode stays with the ink's own index, and the others get new indices.
    std::sort(m.begin(), m.end(), std::greater<float>());
    palette.alpha[ink] = m[0];
    for (std::size_t q = 1; q < m.size(); ++q) {
      if (palette.size() >= 65535) break;  // labels are u16 and 0xFFFF is reserved
      family[ink].push_back(palette.size());
      palette.oklab.push_back(palette.oklab[ink]);
      palette.srgb.push_back(palette.srgb[ink]);
      palette.share.push_back(0.0f);
      palette.alpha.push_back(m[q]);
      ++added;
    }
  }
  auto diff = [](float a, float b) {
    const float d = std::fabs(a - b);
    return std::isfinite(d) ? d : kInf;
  };
  // Moves pixels to the nearest mode only after the new inks exist. Those outside the accepted
  // groups move too: alpha 0.4 between modes 1 and 0 goes to 0. On a tie the earlier, more opaque
  // ink wins.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t l = labels[i];
    // Labels beyond the original inks are passed over, as are inks that were not split.
    if (l >= inks || modes[l].empty()) continue;
    std::size_t best = l;
    float bd = diff(palette.alpha[l], alpha[i]);
    for (std::size_t cand : family[l]) {
      const float d = diff(palette.alpha[cand], alpha[i]);
      if (d < bd) {
        bd = d;
        best = cand;
      }
    }
    labels[i] = static_cast<std::uint16_t>(best);
  }
  return added;
}

void split_opacity_levels(std::span<std::uint16_t> labels, Palette& palette, std::span<const float> alpha) {
  if (labels.size() != alpha.size() || palette.size() == 0) return;
  const std::size_t inks = palette.size();
  palette.alpha.resize(inks, 1.0f);
  palette.share.resize(inks, 0.0f);
  palette.srgb.resize(inks);
  std::vector<std::vector<float>> values(inks);
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] < inks) values[labels[i]].push_back(alpha[i]);
  std::vector<std::vector<std::size_t>> family(inks);
  for (std::size_t ink = 0; ink < inks; ++ink) {
    auto& v = values[ink];
    if (v.size() < 16) continue;
    std::sort(v.begin(), v.end());
    std::vector<float> levels;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= v.size(); ++i) {
      if (i < v.size() && !(v[i] - v[i - 1] > 0.15f)) continue;
      float sum = 0.0f;
      for (std::size_t q = start; q < i; ++q) sum += v[q];
      levels.push_back(sum / static_cast<float>(i - start));
      start = i;
    }
    std::sort(levels.begin(), levels.end(), std::greater<float>());
    // With at least 16 values there is at least one group, so levels[0] exists. An ink with a
    // single group takes that group's mean, even if the group is a wide ramp.
    palette.alpha[ink] = levels[0];
    // Stops at 65535 inks so that no index reaches 0xFFFF. Pixels of a level that found no room go
    // to the nearest one that did.
    for (std::size_t q = 1; q < levels.size() && palette.size() < 65535; ++q) {
      family[ink].push_back(palette.size());
      palette.oklab.push_back(palette.oklab[ink]);
      palette.srgb.push_back(palette.srgb[ink]);
      palette.share.push_back(0.0f);
      palette.alpha.push_back(levels[q]);
    }
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::size_t l = labels[i];
    // An ink that gained no new levels keeps its pixels as they are.
    if (l >= inks || family[l].empty()) continue;
    std::size_t best = l;
    float bd = std::fabs(palette.alpha[l] - alpha[i]);
    for (std::size_t cand : family[l]) {
      const float d = std::fabs(palette.alpha[cand] - alpha[i]);
      if (d < bd) {
        bd = d;
        best = cand;
      }
    }
    labels[i] = static_cast<std::uint16_t>(best);
  }
}

}  // namespace scrivet_trace::color
