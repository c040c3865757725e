// The per-label and per-row items the settle phases run on the data-parallel pool.
#include <algorithm>
#include <cmath>
#include <limits>

#include "trace-regions/src/settle.hpp"

namespace trace_regions::settle {

using grid::distance;
using grid::segment_distance;

// The table has at least 256 slots so that any byte can be counted without a check; the resize
// then drops counts of labels at or above k.
std::vector<std::uint64_t> label_counts(std::span<const std::uint8_t> labels, std::uint64_t k) {
  std::vector<std::uint64_t> c(std::max<std::uint64_t>(k, 256), 0);
  for (auto l : labels) c[l] += 1;
  c.resize(k);
  return c;
}

std::vector<std::uint64_t> used_labels(std::span<const std::uint8_t> labels, std::uint64_t k) {
  const auto c = label_counts(labels, k);
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < k; ++i)
    if (c[i] != 0) out.push_back(i);
  return out;
}

// at() throws for a label at or above k, where label_counts would silently drop it. Scanning in
// pixel order keeps the lists ascending.
std::vector<std::vector<std::uint64_t>> pixel_lists(std::span<const std::uint8_t> labels, std::uint64_t k) {
  std::vector<std::vector<std::uint64_t>> out(k);
  for (std::uint64_t i = 0; i < labels.size(); ++i) out.at(labels[i]).push_back(i);
  return out;
}

namespace {
// Channels are taken separately, so the result may be a colour that no single pixel has.
Cell channel_median(std::array<std::vector<float>, 3>& ch) {
  return {grid::median(ch[0]), grid::median(ch[1]), grid::median(ch[2])};
}
std::uint64_t set_count(std::span<const std::uint8_t> m) {
  return static_cast<std::uint64_t>(std::count_if(m.begin(), m.end(), [](auto v) { return v != 0; }));
}
// Turns a crop index into an image index. With x0 = 10, y0 = 5, box width 4 and image width 100, i
// = 6 is row 1, column 2 of the crop: 6 * 100 + 10 + 2 = 612.
std::uint64_t image_index(const CropBox& box, std::uint64_t i, std::uint64_t w) {
  return (box.y0 + i / box.width) * w + box.x0 + i % box.width;
}
}  // namespace

Cell core_median(std::span<const std::uint8_t> mask, const CropBox& box, const std::vector<Cell>& cells,
                 std::uint64_t w) {
  std::array<std::vector<float>, 3> ch;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (mask[i])
      for (int k = 0; k < 3; ++k) ch[k].push_back(cells[image_index(box, i, w)][k]);
  return channel_median(ch);
}

Cell sample_median(std::span<const PixelSample> samples, const std::vector<Cell>& cells) {
  std::array<std::vector<float>, 3> ch;
  for (const auto& s : samples)
    for (int k = 0; k < 3; ++k) ch[k].push_back(cells[s.pixel][k]);
  return channel_median(ch);
}

// Projects a colour onto the line from second to first and divides by the squared ink distance.
// With greys 200 and 100 as first and second, a pixel of 150 gives 0.5. Equal inks would make g
// zero.
std::vector<float> blend_positions(std::span<const std::uint64_t> pixels, const std::vector<Cell>& cells,
                                   const Ink& first, const Ink& second) {
  const auto d = grid::sub(first, second);
  const float g = grid::dot(d, d);
  std::vector<float> out;
  out.reserve(pixels.size());
  for (auto p : pixels) out.push_back(grid::dot(grid::sub(cells[p], second), d) / g);
  return out;
}

// The ring is what dilation added around the mask. Repeats are kept because region_item_masks uses
// them as shares of the border. The box must be grown by the dilation radius, or part of the ring
// is cut off.
std::vector<std::uint64_t> foreign_ring_labels(std::span<const std::uint8_t> dilated, std::span<const std::uint8_t> mask,
                                               const CropBox& box, std::span<const std::uint8_t> labels,
                                               std::uint64_t w, std::uint64_t own) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (dilated[i] && !mask[i]) {
      const std::uint64_t l = labels[image_index(box, i, w)];
      if (l != own) out.push_back(l);
    }
  return out;
}

std::vector<std::uint64_t> ring_labels(std::span<const std::uint8_t> dilated, std::span<const std::uint8_t> mask,
                                       const CropBox& box, std::span<const std::uint8_t> labels, std::uint64_t w) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (dilated[i] && !mask[i]) out.push_back(labels[image_index(box, i, w)]);
  return out;
}

// Estimates a label's true colour. A region with a solid core takes the core's median, away from
// blended edges. A thin one has too little core, so it uses the pixels that differ most from the
// surrounding ink.
std::optional<Cell> region_item_stats(const std::vector<LabelBounds>& bounds, const RgbGrid& g,
                                      std::span<const std::uint8_t> labels, const Palette& palette, std::uint64_t a) {
  if (!bounds[a].present) return std::nullopt;
  const std::uint64_t W = g.width, H = g.height;
  const auto box = grid::grown_box(bounds[a], 1, W, H);
  const auto mask = grid::crop_mask(labels, W, box, a);
  const std::uint64_t t = set_count(mask);
  const auto core = grid::morph(mask, box.width, box.height, 1, false);
  const std::uint64_t v = set_count(core);
  // Thin means a core under 16 pixels or under half the region: with t = 100, v = 40 is sampled
  // and v = 60 uses the core.
  if (t >= 4 && (v < 16 || 2 * v < t)) {
    std::vector<PixelSample> samples;
    std::vector<std::uint32_t> votes(palette.size(), 0);
    for (std::uint64_t i = 0; i < mask.size(); ++i) {
      if (!mask[i]) continue;
      const std::uint64_t p = image_index(box, i, W), x = p % W, y = p / W;
      // Votes are cleared for each pixel. The table has one slot per ink, so labels must be below
      // the palette size.
      std::fill(votes.begin(), votes.end(), 0);
      // The 5 by 5 window is clamped at the image edges; the test y >= 2 avoids unsigned
      // wrap-around.
      for (std::uint64_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(y + 2, H - 1); ++yy)
        for (std::uint64_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(x + 2, W - 1); ++xx) {
          const auto l = labels[yy * W + xx];
          if (l != a) votes[l] += 1;
        }
      std::uint64_t best = 0;
      // The strict comparison lets the lowest label win a tie.
      for (std::uint64_t l = 1; l < votes.size(); ++l)
        if (votes[l] > votes[best]) best = l;
      // A pixel with no foreign label in its window gets infinity and so ranks first, as the least
      // likely to be blended.
      const float d = votes.empty() || votes[best] == 0 ? std::numeric_limits<float>::infinity()
                                                        : distance(g.cells[p], palette[best]);
      samples.push_back({d, p});
    }
    std::stable_sort(samples.begin(), samples.end(), [](const auto& x, const auto& y) { return x.distance > y.distance; });
    // Keeps the farthest quarter, but four pixels for small regions: t = 100 keeps 25, t = 12
    // keeps 4.
    const std::uint64_t k = t >= 20 ? t / 4 : 4;
    return sample_median(std::span<const PixelSample>(samples.data(), std::min<std::uint64_t>(k, samples.size())), g.cells);
  }
  // A region that is not thin arrives here with a core of at least 16 pixels; one under 4 pixels
  // ends without a colour.
  if (v >= 4) return core_median(core, box, g.cells, W);
  return std::nullopt;
}

bool border_row(std::uint64_t y, std::span<std::uint8_t> out_row, std::span<const std::uint8_t> snapshot,
                const RgbGrid& g, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height;
  std::vector<std::uint8_t> nb;
  nb.reserve(9);
  bool changed = false;
  for (std::uint64_t x = 0; x < W; ++x) {
    grid::neighbour_labels(snapshot, W, H, x, y, false, nb);
    const auto c = snapshot[y * W + x];
    // Skips inner pixels. An empty neighbour list also satisfies all_of, so nb[0] below is always
    // there.
    if (std::all_of(nb.begin(), nb.end(), [&](auto l) { return l == c; })) continue;
    const auto& colour = g.cells[y * W + x];
    const float m = distance(colour, palette[c]);
    std::uint8_t o = nb[0];
    float d = distance(colour, palette[o]);
    for (std::size_t i = 1; i < nb.size(); ++i) {
      const float e = distance(colour, palette[nb[i]]);
      if (e < d) d = e, o = nb[i];
    }
    // Both tests must hold, so small or doubtful gains do not move a border. With m = 60, d = 30
    // relabels since 60 > 45, but d = 45 does not since 60 < 67.5.
    if (m > 40.0f && m > 1.5f * d) {
      out_row[x] = o;
      changed = true;
    }
  }
  return changed;
}

// A pixel is a candidate when its colour is more than 30 from all the lines joining its own ink to
// a neighbour's ink, so that no blend of the two explains it. Candidates come out left to right.
std::vector<MissingInkCandidate> missing_ink_row(std::uint64_t y, std::span<const std::uint8_t> labels,
                                                 const Palette& palette, const RgbGrid& g) {
  const std::uint64_t W = g.width, H = g.height;
  std::vector<std::uint8_t> nb;
  nb.reserve(9);
  std::vector<MissingInkCandidate> out;
  for (std::uint64_t x = 0; x < W; ++x) {
    grid::neighbour_labels(labels, W, H, x, y, true, nb);
    const auto own = labels[y * W + x];
    const auto& P = palette[own];
    const auto& C = g.cells[y * W + x];
    float e = std::numeric_limits<float>::infinity();
    for (auto l : nb) e = std::min(e, segment_distance(C, P, palette[l]));
    if (e > 30.0f) {
      const bool uniform = std::all_of(nb.begin(), nb.end(), [&](auto l) { return l == own; });
      out.push_back({C, distance(C, P), static_cast<std::uint8_t>(uniform ? 1 : 0)});
    }
  }
  return out;
}

Cell far_candidates_median(std::span<const std::uint64_t> indices, const std::vector<MissingInkCandidate>& candidates,
                           float threshold) {
  std::array<std::vector<float>, 3> ch;
  for (auto i : indices) {
    const auto& c = candidates[i];
    // The negated form also drops a NaN distance.
    if (!(c.distance >= threshold)) continue;
    for (int k = 0; k < 3; ++k) ch[k].push_back(c.colour[k]);
  }
  return channel_median(ch);
}

std::optional<HaloMask> region_halo_mask(const std::vector<LabelBounds>& bounds, const RgbGrid& g,
                                         std::span<const std::uint8_t> labels, std::uint64_t a) {
  if (!bounds[a].present) return std::nullopt;
  // The box grows by 2 to match the dilation radius below, so the halo is cut off at the image
  // edge alone.
  const auto box = grid::grown_box(bounds[a], 2, g.width, g.height);
  const auto mask = grid::crop_mask(labels, g.width, box, a);
  return HaloMask{box, grid::morph(mask, box.width, box.height, 2, true)};
}

namespace {
bool in_halo(const std::optional<HaloMask>& h, std::uint64_t p, std::uint64_t w) {
  if (!h) return false;
  const std::uint64_t x = p % w, y = p / w;
  // The bounds are checked in image coordinates first, which keeps the unsigned subtractions below
  // from wrapping.
  if (x < h->box.x0 || y < h->box.y0 || x >= h->box.x0 + h->box.width || y >= h->box.y0 + h->box.height) return false;
  return h->mask[(y - h->box.y0) * h->box.width + (x - h->box.x0)] == 1;
}
}  // namespace

// Looks for two other inks of which label a is merely a blend, and keeps the qualifying pair whose
// halos cover most of its pixels; on a tie the first pair stays. Label 0 is exempt. A label
// without pixels gives NaN for overlap, fails the tests and yields nothing.
std::optional<BlendPair> blend_pair(std::uint64_t a, const std::vector<std::vector<std::uint64_t>>& pixels,
                                    const std::vector<std::uint64_t>& used, const Palette& palette,
                                    const std::vector<std::optional<HaloMask>>& halos, const RgbGrid& g) {
  if (a == 0) return std::nullopt;
  const auto& R = pixels[a];
  const Ink& C = palette[a];
  std::optional<BlendPair> held;
  float held_overlap = 0;
  for (std::size_t i = 0; i < used.size(); ++i)
    for (std::size_t j = i + 1; j < used.size(); ++j) {
      const auto li = used[i], lj = used[j];
      if (li == a || lj == a) continue;
      const Ink &A = palette[li], &B = palette[lj];
      const auto ab = grid::sub(A, B);
      const float G = grid::dot(ab, ab);
      // 900 is 30 squared: closer inks are skipped, which also keeps the division by G away from
      // zero.
      if (G < 900.0f) continue;
      // f is where ink a sits between B (0) and A (1). Greys A = 200, B = 100 and C = 150 give
      // 15000 / 30000 = 0.5. The open range drops inks that nearly equal an end.
      const float f = grid::dot(grid::sub(C, B), ab) / G;
      if (!(0.06f < f && f < 0.94f)) continue;
      const Cell foot{B[0] + f * ab[0], B[1] + f * ab[1], B[2] + f * ab[2]};
      // The ink must also lie close to the line, not just between its ends.
      if (distance(C, foot) > 16.0f) continue;
      std::uint64_t inside = 0;
      for (auto p : R)
        if (in_halo(halos[li], p, g.width) && in_halo(halos[lj], p, g.width)) ++inside;
      const float overlap = static_cast<float>(inside) / static_cast<float>(R.size());
      auto positions = blend_positions(R, g.cells, A, B);
      double mean = 0;
      for (float t : positions) mean += t;
      mean /= static_cast<double>(positions.size());
      double var = 0;
      for (float t : positions) var += (t - mean) * (t - mean);
      // Standard deviation of the positions. A true blend varies along the line, while a flat
      // colour that happens to lie between two inks has a spread near 0 and is left alone.
      const auto spread = static_cast<float>(std::sqrt(var / static_cast<double>(positions.size())));
      if (overlap > 0.5f && spread > 0.06f && (!held || overlap > held_overlap)) {
        held = BlendPair{li, lj, std::move(positions)};
        held_overlap = overlap;
      }
    }
  return held;
}

// Decides whether a thin region should join a neighbour: a surrounding ink must be common on its
// border and close in colour. Label 0 is never merged.
MergeVerdict region_item_masks(std::uint64_t a, const std::vector<LabelBounds>& bounds, const RgbGrid& g,
                               std::span<const std::uint8_t> labels, const std::vector<std::uint64_t>& counts,
                               const Palette& palette) {
  if (a == 0 || !bounds[a].present) return {};
  const std::uint64_t W = g.width, H = g.height;
  const auto box = grid::grown_box(bounds[a], 1, W, H);
  const auto mask = grid::crop_mask(labels, W, box, a);
  const auto core = grid::morph(mask, box.width, box.height, 1, false);
  // A core above a tenth of the label's pixels marks a solid region, which stays.
  if (static_cast<float>(set_count(core)) > 0.1f * static_cast<float>(counts[a])) return {};
  const auto dil = grid::morph(mask, box.width, box.height, 1, true);
  const auto ring = foreign_ring_labels(dil, mask, box, labels, W, a);
  if (ring.empty()) return {};
  auto uniq = ring;
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  const float n = static_cast<float>(ring.size());
  std::optional<std::uint64_t> best;
  float best_d = 0;
  for (auto l : uniq) {
    const auto occ = static_cast<float>(std::count(ring.begin(), ring.end(), l));
    // A label needs 35 percent of the ring, 7 pixels of 20, so at most two can qualify. uniq is
    // sorted, so the lower label wins an equal distance.
    if (occ < 0.35f * n) continue;
    const float d = distance(palette[l], palette[a]);
    if (!best || d < best_d) best = l, best_d = d;
  }
  if (!best || best_d > 64.0f) return {};
  const auto others = static_cast<float>(std::count_if(ring.begin(), ring.end(), [&](auto l) { return l != *best; }));
  // With a tenth or more of the ring belonging to other labels, the region lies between inks and
  // merges at once. Otherwise one ink surrounds it and its own colours decide below.
  if (others >= 0.1f * n) return {true, *best};
  const auto box2 = grid::grown_box(bounds[a], 2, W, H);
  const auto mask2 = grid::crop_mask(labels, W, box2, a);
  const auto halo = grid::morph(mask2, box2.width, box2.height, 2, true);
  auto neighbours = ring_labels(halo, mask2, box2, labels, W);
  std::sort(neighbours.begin(), neighbours.end());
  neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
  if (neighbours.empty()) return {true, *best};
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < mask2.size(); ++i) {
    if (!mask2[i]) continue;
    const auto& c = g.cells[image_index(box2, i, W)];
    float e = std::numeric_limits<float>::infinity();
    // Measures how well a pixel is explained by a mix of the region's ink and a neighbour's ink.
    for (auto l : neighbours) e = std::min(e, segment_distance(c, palette[a], palette[l]));
    sum += e;
    ++count;
  }
  const double mean = sum / static_cast<double>(count);
  // A mean error under 3 says the region's ink is real, as in a thin line with soft edges, so it
  // is kept.
  if (!(mean < 3.0)) return {true, *best};
  return {false, *best};
}

}  // namespace trace_regions::settle
