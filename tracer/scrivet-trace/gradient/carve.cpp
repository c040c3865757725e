// Residual carving, run after band merging on the merged regions and their fills.
#include "tracer/scrivet-trace/gradient/carve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <tbb/parallel_for.h>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_trace::gradient::carve {

namespace {

// Caps how many groups are cut, not how many are found. Past 64 the scan still floods and marks
// the remaining groups but leaves their labels alone.
constexpr std::size_t kMaxFeatures = 64;
// A new label is the current fill count and must fit 16 bits. With 65534 fills the label 65534 is
// still handed out; with 65535 the scan stops, so 65535 is never assigned here.
constexpr std::size_t kLabelLimit = 65534;

// Turns float bits into an integer whose signed order is a total order. For a negative value the
// shifts give the mask 0x7fffffff, which flips every bit but the sign, so larger magnitudes sort
// lower. For example -0.0 becomes -1, just under the 0 of +0.0. NaNs get a fixed place too, which
// keeps the comparison valid for nth_element.
std::int32_t total_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Takes the upper median: of four values it returns the third smallest, never an average. The
// vector must not be empty, and it is taken by value because nth_element reorders it.
float median_total(std::vector<float> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end(), [](float a, float b) { return total_key(a) < total_key(b); });
  return *mid;
}

// Truncates instead of rounding, so 0.5 gives 127. Only the debug line uses it.
int byte_of(float c) { return static_cast<int>(std::clamp(c * 255.0f, 0.0f, 255.0f)); }

}  // namespace

bool label_is(std::span<const std::uint16_t> labels, std::size_t target, std::size_t i) {
  // The label is widened before comparing, so a target above 65535 matches no pixel instead of
  // wrapping round to a small label.
  return static_cast<std::size_t>(checks::at(labels, i)) == target;
}

std::vector<Rgb> region_colours(std::span<const Rgb> palette, const std::vector<ScoredFill>& fills) {
  std::vector<Rgb> out;
  out.reserve(fills.size());
  for (std::size_t l = 0; l < fills.size(); ++l) {
    // Position decides: label l takes palette entry l even when its own fill has another colour.
    if (l < palette.size()) {
      out.push_back(palette[l]);
    } else if (const auto* f = fills[l].fill.as_flat()) {
      out.push_back(f->colour);
    } else {
      // Only the first and last colours count; stops between them do not affect the mean.
      auto cl = fills[l].fill.colour_list();
      const Rgb& c0 = cl.front();
      const Rgb& c1 = cl.back();
      out.push_back({(c0[0] + c1[0]) * 0.5f, (c0[1] + c1[1]) * 0.5f, (c0[2] + c1[2]) * 0.5f});
    }
  }
  return out;
}

bool is_interior(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height, std::size_t i) {
  checks::require_len(labels.size(), width * height, "is_interior: label map");
  std::size_t x = i % width, y = i / width;
  // Has to come before the neighbour reads: at x == 0, i - 1 is the last pixel of the row above,
  // and on the first or last row the vertical neighbours lie outside the map.
  if (x == 0 || y == 0 || x + 1 >= width || y + 1 >= height) return false;
  std::uint16_t l = labels[i];
  return labels[i - 1] == l && labels[i + 1] == l && labels[i - width] == l && labels[i + width] == l;
}

std::vector<std::uint8_t> pure_mask(std::vector<evidence::BlendPartners> table) { return evidence::pure_bytes(table); }

std::vector<float> channel_values(const std::vector<std::size_t>& pixels, std::span<const Rgb> image, int channel) {
  std::vector<float> out;
  out.reserve(pixels.size());
  for (std::size_t p : pixels) out.push_back(image[p][static_cast<std::size_t>(channel)]);
  return out;
}

// Scans the whole map on each call, so the refits at the end of carve_residuals cost one full pass
// per parent.
std::vector<std::size_t> region_pixels(std::span<const std::uint16_t> labels, std::uint16_t label) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label) out.push_back(i);
  return out;
}

// Works in three steps: mark the pure interior pixels that lie too far from their region's fill,
// flood them into connected groups that become new labels, then refit each region that lost
// pixels. A label is an index into both `fills` and `fill_labels`, so the two must grow together.
std::size_t carve_residuals(std::span<std::uint16_t> labels, std::span<const Rgb> image, std::size_t width,
                            std::size_t height, std::span<const Rgb> palette, std::vector<ScoredFill>& fills,
                            std::vector<std::size_t>& fill_labels, double sigma, double lambda, std::size_t min_size) {
  std::size_t total = width * height;
  if (total == 0 || fills.empty()) return 0;
  checks::require_len(labels.size(), total, "carve_residuals: label map");
  checks::require_len(image.size(), total, "carve_residuals: image");
  checks::require_len(fill_labels.size(), fills.size(), "carve_residuals: fill labels");
  // A read-only view of the same memory as `labels`, not a copy. Labels written during carving are
  // therefore visible through it to the second purity pass and to the refits.
  std::span<const std::uint16_t> lab(labels.data(), total);
  std::span<const Rgb> img(image.data(), total);

  std::size_t nf = fills.size();
  std::vector<std::size_t> usable(nf, 0);
  // Interior pixels in parallel; border pixels stay 0, and inside the test is written without branches
  // so that it vectorises. Only interior pixels are read for purity below, so only they are tested.
  std::vector<std::uint8_t> interior = scrivet_core::big_vector<std::uint8_t>(total);
  // With one row the end is set to 1, which gives an empty range; height - 1 would put the end
  // before the start.
  tbb::parallel_for(std::size_t{1}, height > 1 ? height - 1 : 1, [&](std::size_t y) {
    const std::uint16_t* row = lab.data() + y * width;
    const std::uint16_t* up = row - width;
    const std::uint16_t* down = row + width;
    std::uint8_t* out = interior.data() + y * width;
    const std::size_t end = width - 1;  // a local bound: the stores cannot reach it
    for (std::size_t x = 1; x < end; ++x) {
      const std::uint16_t l = row[x];
      out[x] = static_cast<std::uint8_t>((row[x - 1] == l) & (row[x + 1] == l) & (up[x] == l) & (down[x] == l));
    }
  });
  // Pure interior pixels, counted per label in pixel order after.
  std::vector<std::uint8_t> clean =
      pure_mask(evidence::blend_partners(img, width, height, lab, region_colours(palette, fills), sigma, false));
  // From here on `clean` means both pure and interior. Pixels on a region's boundary can therefore
  // never become residuals.
  for (std::size_t i = 0; i < total; ++i) clean[i] &= interior[i];
  for (std::size_t i = 0; i < total; ++i)
    if (clean[i] && lab[i] < nf) ++usable[lab[i]];
  // The noise-based threshold has a floor: sigma 0.005 gives 0.04 and is raised to 0.06, while
  // sigma 0.01 gives 0.08 and stands.
  float tau = static_cast<float>(std::max(8.0 * sigma, 0.06));
  std::vector<std::uint8_t> residual = scrivet_core::big_vector<std::uint8_t>(total);
  {
    // Each fill's geometry and decoded stops read once, not at every pixel.
    std::vector<FillEvaluator> eval;
    eval.reserve(nf);
    std::vector<const FlatFill*> flat_of(nf);
    for (const ScoredFill& f : fills) eval.emplace_back(f.fill);
    for (std::size_t l = 0; l < nf; ++l) flat_of[l] = fills[l].fill.as_flat();
    // Whether a label's pixels are tested, for every 16-bit label.
    std::vector<std::uint8_t> tested(std::size_t{1} << 16, 0);
    // Labels without a fill keep 0 here, and this is what keeps the lookups in `flat_of` and
    // `eval` below within range. A region with fewer than eight clean pixels is not tested at all.
    for (std::size_t l = 0; l < nf && l < tested.size(); ++l) tested[l] = usable[l] >= 8;
    auto same_bits = [](const Rgb& a, const Rgb& b) {
      return std::bit_cast<std::uint32_t>(a[0]) == std::bit_cast<std::uint32_t>(b[0]) &&
             std::bit_cast<std::uint32_t>(a[1]) == std::bit_cast<std::uint32_t>(b[1]) &&
             std::bit_cast<std::uint32_t>(a[2]) == std::bit_cast<std::uint32_t>(b[2]);
    };
    // Each row writes only its own stretch of `residual` and keeps its own cached test, so rows
    // need no locking.
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t y) {
      // Under a flat fill the test reads only the label and the pixel's colour: the row's last such
      // test is taken again for the same label and colour bits (flat art's long runs).
      bool have = false;
      std::uint16_t last_label = 0;
      Rgb last_colour{};
      std::uint8_t last_residual = 0;
      for (std::size_t x = 0, i = y * width; x < width; ++x, ++i) {
        if (!clean[i]) continue;
        std::uint16_t L = lab[i];
        if (!tested[L]) continue;
        const FlatFill* flat = flat_of[L];
        // `have` is needed because the cache starts as label 0 with a zero colour: without it a
        // black pixel of label 0 would take the initial 0 untested.
        if (flat && have && L == last_label && same_bits(img[i], last_colour)) {
          residual[i] = last_residual;
          continue;
        }
        const Rgb m = flat ? flat->colour : eval[L].color_at(static_cast<double>(x), static_cast<double>(y));
        float d = 0;
        // The distance is the largest single channel difference, not a sum, so one channel beyond
        // the threshold is enough.
        for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(img[i][c] - m[c]));
        residual[i] = d > tau;
        if (flat) have = true, last_label = L, last_colour = img[i], last_residual = residual[i];
      }
    });
  }
  std::vector<bool> marked(total, false);
  std::vector<std::uint16_t> parents;
  std::size_t carved = 0;
  bool out_of_labels = false;
  std::size_t min_group = std::max<std::size_t>(min_size, 4);
  bool evdbg = scrivet_core::env_flag("SCRIVET_EVDBG");
  std::vector<std::size_t> stack;
  for (std::size_t s = 0; s < total && !out_of_labels; ++s) {
    // Past eight pixels at a time where none is a residual (only residuals are ever marked).
    if (s + 8 <= total) {
      std::uint64_t word;
      std::memcpy(&word, residual.data() + s, sizeof word);
      if (word == 0) {
        // The loop's own ++s adds the eighth step: from 16 this goes to 23 and then 24. The last
        // pixels, fewer than eight, are looked at one by one.
        s += 7;
        continue;
      }
    }
    if (!residual[s] || marked[s]) continue;
    std::uint16_t parent = lab[s];
    std::vector<std::size_t> group;
    marked[s] = true;
    flood_fill_4(
        s, width, height, stack,
        [&](std::size_t q) {
          // The label test keeps a group inside one region, so residuals that touch across a
          // region boundary form separate groups.
          if (!residual[q] || marked[q] || lab[q] != parent) return false;
          marked[q] = true;
          return true;
        },
        [&](std::size_t p) { group.push_back(p); });
    // Groups turned down here stay marked, so their other pixels do not start the same flood
    // again.
    if (carved >= kMaxFeatures || group.size() < min_group) continue;
    // The median is taken per channel, so the result need not be the colour of any one pixel. The
    // group is never empty here, as `min_group` is at least 4.
    Rgb colour{median_total(channel_values(group, img, 0)), median_total(channel_values(group, img, 1)),
               median_total(channel_values(group, img, 2))};
    // Checked before anything is written, so stopping here leaves labels and fills in step. Groups
    // already carved are kept and their parents are still refitted.
    if (fills.size() > kLabelLimit) {
      out_of_labels = true;
      break;
    }
    if (evdbg) {
      std::size_t x0 = SIZE_MAX, x1 = 0, y0 = SIZE_MAX, y1 = 0;
      for (std::size_t p : group) {
        x0 = std::min(x0, p % width);
        x1 = std::max(x1, p % width);
        y0 = std::min(y0, p / width);
        y1 = std::max(y1, p / width);
      }
      std::string line = "  [carve] parent " + std::to_string(parent) + " size " + std::to_string(group.size()) +
                         " bbox x" + std::to_string(x0) + ".." + std::to_string(x1) + " y" + std::to_string(y0) +
                         ".." + std::to_string(y1) + " colour [" + std::to_string(byte_of(colour[0])) + ", " +
                         std::to_string(byte_of(colour[1])) + ", " + std::to_string(byte_of(colour[2])) + "]\n";
      std::fputs(line.c_str(), stderr);
    }
    // Must be read before the push_back below: the count now is the index the new fill will get.
    auto new_label = static_cast<std::uint16_t>(fills.size());
    for (std::size_t p : group) labels[p] = new_label;
    fills.push_back({RegionFill::flat(colour), 0, 3, 3 * lambda});
    if (palette.empty()) {
      fill_labels.push_back(parent);
    } else {
      std::size_t best = 0;
      float best_d = 0;
      for (std::size_t k = 0; k < palette.size(); ++k) {
        float d = 0;
        for (int c = 0; c < 3; ++c) d += (palette[k][c] - colour[c]) * (palette[k][c] - colour[c]);
        // The first ink is always taken, so the initial `best_d` is never compared. Equal
        // distances keep the lower index.
        if (k == 0 || total_key(d) < total_key(best_d)) best = k, best_d = d;
      }
      fill_labels.push_back(best);
    }
    // Each parent is listed once however many groups it loses. The cap on carved groups keeps this
    // linear search short.
    if (std::find(parents.begin(), parents.end(), parent) == parents.end()) parents.push_back(parent);
    ++carved;
  }
  if (carved == 0) return 0;

  // Computed again because carving changed the map and added fills. It is done once before any
  // refit, so the order of the parents does not alter it.
  const std::vector<std::uint8_t> pure2 =
      pure_mask(evidence::blend_partners(img, width, height, lab, region_colours(palette, fills), sigma, false));
  for (std::size_t k = 0; k < parents.size(); ++k) {
    scrivet_core::progress::set_work("regions refitted", k, parents.size());
    std::uint16_t parent = parents[k];
    // Never empty: only interior pixels were carved, so the parent keeps at least its boundary
    // pixels.
    auto pixels = region_pixels(lab, parent);
    auto same = [&](std::size_t i) { return label_is(lab, parent, i); };
    auto select = [&](std::size_t i) { return static_cast<bool>(pure2.at(i)); };
    // Replaces the fill in place, so the parent's label and its `fill_labels` entry stay valid.
    fills[parent] = best_candidate(fit_region(img, width, height, pixels, same, select, sigma, lambda));
  }
  return carved;
}

}  // namespace scrivet_trace::gradient::carve
