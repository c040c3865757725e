// The early settle phases: specks, solid colours, tidy, borders, missing inks and the shade check.
#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "trace-regions/src/settle.hpp"

namespace trace_regions::settle {

using grid::distance;

// Label 0, labels from k upward and pixels without a component are passed over. The area test is
// strict, so a limit of 3 picks components of one or two pixels.
std::vector<std::uint64_t> speck_pixels(const grid::Components& comps, std::span<const std::uint8_t> labels,
                                        std::uint64_t k, std::uint64_t limit) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p = 0; p < labels.size(); ++p) {
    const auto id = comps.ids[p];
    if (id < 0 || labels[p] == 0 || labels[p] >= k) continue;
    if (comps.list[static_cast<std::size_t>(id)].area < limit) out.push_back(p);
  }
  return out;
}

// Replaces each speck pixel by the label most common in its 3 by 3 window.
void remove_specks(const RgbGrid& g, Labels& labels, std::uint64_t k, std::uint64_t limit) {
  const std::uint64_t W = g.width, H = g.height;
  const auto comps = grid::find_components(labels, W, H, false, false, 0);
  const auto specks = speck_pixels(comps, labels, k, limit);
  if (specks.empty()) return;
  // Votes are read from a copy, so a pixel already replaced does not influence the next one and
  // the order of the list does not matter.
  const Labels snap = labels;
  std::vector<std::int32_t> votes(k);
  for (auto p : specks) {
    std::fill(votes.begin(), votes.end(), 0);
    const std::uint64_t x = p % W, y = p / W;
    // The window is cut at the image edges; testing y first keeps the unsigned subtraction from
    // wrapping around. The at() call throws if a window label is not below k.
    for (std::uint64_t yy = y ? y - 1 : 0; yy <= std::min(y + 1, H - 1); ++yy)
      for (std::uint64_t xx = x ? x - 1 : 0; xx <= std::min(x + 1, W - 1); ++xx) votes.at(snap[yy * W + xx]) += 1;
    // Bars the speck's own label, including the vote of a second speck pixel beside it. Ties go to
    // the lowest label, and a window without any other label gives 0.
    votes[snap[p]] = -1;
    std::uint64_t best = 0;
    for (std::uint64_t i = 1; i < k; ++i)
      if (votes[i] > votes[best]) best = i;
    labels[p] = static_cast<std::uint8_t>(best);
  }
}

// Measures all inks against the same old palette and writes them back afterwards. Each parallel
// task fills only its own slot, and a label without a result keeps its ink.
void solid_colours(const RgbGrid& g, const Labels& labels, Palette& palette) {
  const Palette snap = palette;
  const auto bounds = grid::label_bounds(labels, g.width, snap.size());
  std::vector<std::optional<Cell>> out(snap.size());
  tbb::parallel_for(std::size_t{0}, snap.size(),
                    [&](std::size_t i) { out[i] = region_item_stats(bounds, g, labels, snap, i); });
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i]) palette[i] = *out[i];
}

namespace {
void relabel(Labels& labels, std::uint64_t from, std::uint64_t to) {
  for (auto& l : labels)
    if (l == from) l = static_cast<std::uint8_t>(to);
}

// Rarest label first; equal counts keep the order of used, so the choices in tidy are repeatable.
std::vector<std::uint64_t> by_count(const std::vector<std::uint64_t>& used, const std::vector<std::uint64_t>& counts) {
  auto order = used;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return counts[a] < counts[b]; });
  return order;
}
}  // namespace

// Reduces the labels in three steps: near-equal inks are joined, then labels that are blends of
// two others are divided between them, then whole labels are merged by region verdict. The palette
// itself is not changed, so label numbers keep their meaning.
void tidy(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t K = palette.size(), W = g.width;
  auto counts = label_counts(labels, K);
  for (std::uint64_t i = 0; i < K; ++i)
    for (std::uint64_t j = i + 1; j < K; ++j)
      if (distance(palette[i], palette[j]) < 14.0f && counts[j] != 0) {
        relabel(labels, j, i);
        counts[i] += counts[j];
        counts[j] = 0;
      }
  // One label is resolved per round, because its pixels change the counts, bounds, lists and halos
  // on which the other answers rest.
  while (true) {
    const auto used = used_labels(labels, K);
    counts = label_counts(labels, K);
    const auto bounds = grid::label_bounds(labels, W, K);
    const auto lists = pixel_lists(labels, K);
    std::vector<std::optional<HaloMask>> halos(K);
    // All halos must be ready before the blend search, which reads them for every label.
    tbb::parallel_for(std::uint64_t{0}, K, [&](std::uint64_t a) { halos[a] = region_halo_mask(bounds, g, labels, a); });
    const auto order = by_count(used, counts);
    std::vector<std::optional<BlendPair>> pairs(order.size());
    tbb::parallel_for(std::size_t{0}, order.size(),
                      [&](std::size_t i) { pairs[i] = blend_pair(order[i], lists, used, palette, halos, g); });
    std::size_t pick = order.size();
    // Results may be computed in any order, but the first hit in by_count order is taken, so the
    // rarest label wins whatever the thread timing.
    for (std::size_t i = 0; i < order.size(); ++i)
      if (pairs[i]) {
        pick = i;
        break;
      }
    if (pick == order.size()) break;
    const auto& list = lists[order[pick]];
    const auto& pair = *pairs[pick];
    for (std::size_t k = 0; k < std::min(list.size(), pair.positions.size()); ++k)
      labels[list[k]] = static_cast<std::uint8_t>(pair.positions[k] >= 0.5f ? pair.first : pair.second);
  }
  // Again one merge per round with everything measured anew. The function ends when no label has a
  // merge verdict.
  while (true) {
    const auto used = used_labels(labels, K);
    counts = label_counts(labels, K);
    const auto bounds = grid::label_bounds(labels, W, K);
    const auto order = by_count(used, counts);
    std::vector<MergeVerdict> verdicts(order.size());
    tbb::parallel_for(std::size_t{0}, order.size(), [&](std::size_t i) {
      verdicts[i] = region_item_masks(order[i], bounds, g, labels, counts, palette);
    });
    std::size_t pick = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
      if (verdicts[i].merge) {
        pick = i;
        break;
      }
    if (pick == order.size()) return;
    relabel(labels, order[pick], verdicts[pick].into);
  }
}

void borders(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height;
  for (int pass = 0; pass < 2; ++pass) {
    const Labels snap = labels;
    // One byte per row, because parallel writes to neighbouring entries of a packed vector<bool>
    // would clash.
    std::vector<std::uint8_t> changed(H, 0);
    tbb::parallel_for(std::uint64_t{0}, H, [&](std::uint64_t y) {
      // Each task writes its own row of labels and reads neighbours from the snapshot, so the rows
      // do not depend on each other within a pass. The second pass builds on the first and runs
      // only if something changed.
      changed[y] = border_row(y, std::span<std::uint8_t>(labels.data() + y * W, W), snap, g, palette) ? 1 : 0;
    });
    if (std::none_of(changed.begin(), changed.end(), [](auto c) { return c != 0; })) return;
  }
}

// Joining in row order gives the same list however the rows were scheduled, and the bucket indices
// refer to this list.
std::vector<MissingInkCandidate> candidate_list(const std::vector<std::vector<MissingInkCandidate>>& rows) {
  std::vector<MissingInkCandidate> all;
  for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
  return all;
}

std::vector<float> bucket_distances(std::span<const std::uint64_t> bucket, const std::vector<MissingInkCandidate>& candidates) {
  std::vector<float> out;
  out.reserve(bucket.size());
  for (auto i : bucket) out.push_back(candidates[i].distance);
  return out;
}

std::vector<Ink> known_inks(const Palette& palette, const std::vector<Ink>& found) {
  std::vector<Ink> known = palette;
  known.insert(known.end(), found.begin(), found.end());
  return known;
}

// Groups the candidate pixels into coarse colour buckets and reports a bucket's estimated colour
// if it is neither close to a known ink nor a mixture of two.
std::vector<Ink> missing_inks(const RgbGrid& g, const Labels& labels, const Palette& palette) {
  const std::uint64_t H = g.height;
  std::vector<std::vector<MissingInkCandidate>> rows(H);
  tbb::parallel_for(std::uint64_t{0}, H, [&](std::uint64_t y) { rows[y] = missing_ink_row(y, labels, palette, g); });
  const auto all = candidate_list(rows);
  std::vector<Ink> found;
  if (all.size() < 12) return found;
  std::vector<std::vector<std::uint64_t>> buckets(1331);
  // Maps a channel to 0 to 10 in steps of 24, with negative values and NaN in 0 and everything
  // from 240 up in 10. The colour (50,130,255) gives 2, 5 and 10, hence bucket 2 * 121 + 5 * 11 +
  // 10 = 307 of the 11 * 11 * 11 = 1331.
  const auto bin = [](float c) -> std::uint64_t {
    const float f = std::floor(c / 24.0f);
    if (!(f > 0.0f)) return 0;
    return f >= 10.0f ? 10 : static_cast<std::uint64_t>(f);
  };
  for (std::uint64_t i = 0; i < all.size(); ++i) {
    const auto& c = all[i].colour;
    buckets[bin(c[0]) * 121 + bin(c[1]) * 11 + bin(c[2])].push_back(i);
  }
  for (const auto& b : buckets) {
    if (b.size() < 12) continue;
    auto dists = bucket_distances(b, all);
    const float med = grid::median(dists);
    const Cell est = far_candidates_median(b, all, med);
    // Inks found in earlier buckets count as known, so two adjoining buckets do not report nearly
    // the same colour. This makes the bucket order matter.
    const auto known = known_inks(palette, found);
    const auto uniform = static_cast<float>(std::count_if(b.begin(), b.end(), [&](auto i) { return all[i].uniform == 1; }));
    const float s = uniform / static_cast<float>(b.size());
    // More than half uniform candidates lower the demanded distance: 8 of 12 give 40, while 6 of
    // 12 give 80.
    const float limit = (1.0f - s) < 0.5f ? 40.0f : 80.0f;
    float near = std::numeric_limits<float>::infinity();
    for (const auto& k : known) near = std::min(near, distance(est, k));
    if (near < limit) continue;
    float mix = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < known.size(); ++i)
      for (std::size_t k = i + 1; k < known.size(); ++k) mix = std::min(mix, grid::segment_distance(est, known[i], known[k]));
    // With fewer than two known inks there is no pair, mix stays infinite and the colour is
    // accepted.
    if (mix < 25.0f) continue;
    found.push_back(est);
  }
  return found;
}

// Looks at straight edges between large, clearly different regions and asks whether the pixels
// just inside run past their own ink. Run uses the answer to decide on merge_shades.
bool needs_shades(const RgbGrid& g, const Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height;
  if (W < 5 || H < 5) return false;
  const auto counts = label_counts(labels, palette.size());
  const std::uint64_t c = grid::whole_scale(g.scale), limit = c * c * 400;
  std::vector<float> samples;
  // Leaves a margin of two pixels on every side. Adding 3 on the left avoids an unsigned
  // subtraction from H.
  for (std::uint64_t y = 2; y + 3 <= H; ++y)
    for (std::uint64_t x = 2; x + 3 <= W; ++x) {
      const std::uint64_t p = y * W + x;
      const auto L = labels[p];
      if (counts[L] <= limit) continue;
      // Each entry holds the pixel across the edge and the one on the opposite, inner side. The
      // first must belong to another large label, the second to L.
      const std::uint64_t pairs[4][2] = {{p + 1, p - 1}, {p + W, p - W}, {p - 1, p + 1}, {p - W, p + W}};
      for (const auto& pr : pairs) {
        const auto D = labels[pr[0]];
        if (D == L || labels[pr[1]] != L || counts[D] <= limit) continue;
        const auto d = grid::sub(palette[L], palette[D]);
        const float u = grid::dot(d, d);
        // Skips inks less than 100 apart, where small colour errors would distort the ratio. It
        // also keeps u from being zero.
        if (u < 10000.0f) continue;
        // A sample of 1 means the inner pixel matches the ink of L. With D at 0, L at 200 and the
        // pixel at 204 in all channels, the sample is 1.02, which is past the ink.
        samples.push_back(grid::dot(grid::sub(g.cells[pr[1]], palette[D]), d) / u);
      }
    }
  if (samples.empty()) return false;
  return grid::median(samples) > 1.004f;
}

}  // namespace trace_regions::settle
