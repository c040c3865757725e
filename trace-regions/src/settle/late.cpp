// The settle phases that walk components one by one: slivers, lines, bands, faint specks, touching inks
// and shades.
#include <algorithm>
#include <cmath>
#include <limits>

#include "trace-regions/src/settle.hpp"

namespace trace_regions::settle {

using grid::distance;
using grid::segment_distance;

namespace {

// Rounds in the current floating-point mode, which by default sends halves to the even neighbour
// (2.5 gives 2). Negative values, zero and NaN fail the r > 0 test and become 0, so the unsigned
// cast never sees them.
std::uint64_t round_even_u(double v) {
  const double r = std::nearbyint(v);
  return r > 0 ? static_cast<std::uint64_t>(r) : 0;
}

// Turns a row-major index inside the crop into an index in the full image of width w. With x0 = 3,
// y0 = 2, a crop width of 4 and w = 10, index 5 is crop row 1, column 1, so the result is 3 * 10 +
// 3 + 1 = 34. The crop must not have zero width.
std::uint64_t image_index(const CropBox& box, std::uint64_t i, std::uint64_t w) {
  return (box.y0 + i / box.width) * w + box.x0 + i % box.width;
}

std::uint64_t set_count(const std::vector<std::uint8_t>& m) {
  return static_cast<std::uint64_t>(std::count_if(m.begin(), m.end(), [](auto v) { return v != 0; }));
}

// Ties go to the lowest index, and a vector of zeros gives 0. A result of 0 therefore does not
// prove that label 0 was seen; callers that need this look at the count as well.
std::uint64_t argmax(const std::vector<std::uint64_t>& v) {
  std::uint64_t best = 0;
  for (std::uint64_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

// Counts the current labels of the ring pixels (set in the dilation, clear in the mask).
std::uint64_t ring_counts(const std::vector<std::uint8_t>& dil, const std::vector<std::uint8_t>& mask, const CropBox& box,
                          const Labels& labels, std::uint64_t w, std::vector<std::uint64_t>& counts) {
  // The counts vector is reused between components, so old counts must go first. It needs a slot
  // for every label value found in the ring.
  std::fill(counts.begin(), counts.end(), 0);
  std::uint64_t n = 0;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (dil[i] && !mask[i]) {
      // Labels are read as they stand now, so components relabelled earlier in the same phase
      // already count under their new label.
      counts[labels[image_index(box, i, w)]] += 1;
      ++n;
    }
  return n;
}

}  // namespace

// The mean is 0/0, a NaN, for an empty list, so callers pass the pixels of a real component.
float mean_segment_distance(std::span<const std::uint64_t> positions, const RgbGrid& g, const Ink& a, const Ink& b) {
  float s = 0;
  for (auto p : positions) s += segment_distance(g.cells[p], a, b);
  return s / static_cast<float>(positions.size());
}

// The floor of 12 holds up to about 600,000 pixels; an image of 1,000,000 pixels gives 20.
std::uint64_t faint_speck_limit(std::uint64_t pixels) {
  return std::max<std::uint64_t>(12, round_even_u(static_cast<double>(pixels) * 0.00002));
}
// The floor of 40 holds up to about 1,000,000 pixels; an image of 4,000,000 pixels gives 160.
std::uint64_t sliver_limit(std::uint64_t pixels) {
  return std::max<std::uint64_t>(40, round_even_u(static_cast<double>(pixels) * 0.00004));
}
// The floor of 400 holds up to about 800,000 pixels; an image of 2,000,000 pixels gives 1000.
std::uint64_t line_area_limit(std::uint64_t pixels) {
  return std::max<std::uint64_t>(400, round_even_u(static_cast<double>(pixels) * 0.0005));
}

std::vector<Cell> crop_mask_colours(std::span<const std::uint8_t> mask, const CropBox& box, const RgbGrid& g) {
  std::vector<Cell> out;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (mask[i]) out.push_back(g.cells[image_index(box, i, g.width)]);
  return out;
}

std::vector<std::uint64_t> crop_mask_positions(std::span<const std::uint8_t> mask, const CropBox& box, std::uint64_t w) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    if (mask[i]) out.push_back(image_index(box, i, w));
  return out;
}

// Each unordered pair comes once: {1, 4, 7} gives (1,4), (1,7) and (4,7). A list with fewer than
// two entries gives no pairs, which remove_slivers has to handle.
std::vector<std::pair<std::uint64_t, std::uint64_t>> neighbour_pairs(const std::vector<std::uint64_t>& list) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j) out.emplace_back(list[i], list[j]);
  return out;
}

// The component number must be an index into the component list found together with these ids.
// Other components inside the box stay 0, even when they carry the same label.
std::vector<std::uint8_t> component_crop_mask(std::span<const std::int32_t> ids, std::uint64_t w, const CropBox& box,
                                              std::int64_t component) {
  std::vector<std::uint8_t> m(box.width * box.height);
  for (std::uint64_t i = 0; i < m.size(); ++i) m[i] = ids[image_index(box, i, w)] == component ? 1 : 0;
  return m;
}

// Dissolves small thin components whose pixels look unlike their own ink and are better explained
// as mixtures of the surrounding inks. The masks come from ids found before any pixel of this
// label is changed, so rewriting one component does not disturb the shape of the next.
void remove_slivers(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  const std::uint64_t limit = sliver_limit(W * H);
  auto scratch = grid::ComponentScratch::for_pixels(W * H);
  std::vector<grid::Component> comps;
  for (auto L : used_labels(labels, K)) {
    // The search is repeated for each label, so pixels that an earlier label handed over are part
    // of this label's components.
    grid::find_components_into(comps, scratch, labels, W, H, true, true, static_cast<std::uint8_t>(L), true);
    for (std::size_t k = 0; k < comps.size(); ++k) {
      const auto& c = comps[k];
      if (c.area > limit) continue;
      const auto box = grid::grown_box(c, 2, W, H);
      const auto mask = component_crop_mask(scratch.ids, W, box, static_cast<std::int64_t>(k));
      const auto e = set_count(grid::morph(mask, box.width, box.height, 1, false));
      // Measures thinness by what survives one step of erosion. A component of 40 pixels goes on
      // only if at most 10 are left.
      if (static_cast<float>(e) > 0.25f * static_cast<float>(c.area)) continue;
      const auto colours = crop_mask_colours(mask, box, g);
      float m = 0;
      for (const auto& col : colours) m += distance(col, palette[L]);
      m /= static_cast<float>(colours.size());
      // Pixels that on average lie within 40 of their own ink are kept as they are. The negated
      // form also skips a NaN mean.
      if (!(m > 40.0f)) continue;
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      auto nbs = foreign_ring_labels(dil, mask, box, labels, W, L);
      // Sorting and removing duplicates gives each neighbour label once, so no pair joins a label
      // to itself and later ties fall to the lowest label.
      std::sort(nbs.begin(), nbs.end());
      nbs.erase(std::unique(nbs.begin(), nbs.end()), nbs.end());
      if (nbs.empty()) continue;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> own;
      for (auto n : nbs) own.emplace_back(L, n);
      const auto theirs = neighbour_pairs(nbs);
      // Takes for each pixel the distance to the closest of the given ink segments and averages
      // it. Each pixel may pick a different pair, so a sliver between several regions can still
      // fit well.
      const auto fit = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
        float s = 0;
        for (const auto& col : colours) {
          float best = std::numeric_limits<float>::infinity();
          for (const auto& [a, b] : pairs) best = std::min(best, segment_distance(col, palette[a], palette[b]));
          s += best;
        }
        return s / static_cast<float>(colours.size());
      };
      const float own_fit = fit(own);
      // With a single neighbour there is no pair to mix, so the fit is infinite and the sliver
      // keeps its label. An equal fit keeps it too.
      const float nb_fit = theirs.empty() ? std::numeric_limits<float>::infinity() : fit(theirs);
      if (!(nb_fit < own_fit)) continue;
      // The pixels are decided one by one by the nearest neighbour ink, so one sliver may be
      // divided among several labels.
      for (auto p : crop_mask_positions(mask, box, W)) {
        std::uint64_t best = nbs[0];
        float bd = distance(g.cells[p], palette[best]);
        for (std::size_t i = 1; i < nbs.size(); ++i) {
          const float d = distance(g.cells[p], palette[nbs[i]]);
          if (d < bd) bd = d, best = nbs[i];
        }
        labels[p] = static_cast<std::uint8_t>(best);
      }
    }
  }
}

// Gives a thin component the label of a purer ink beside it, when its own ink is really that ink
// mixed with the background around it. The whole component moves at once, and only the palette
// inks decide, not the pixel colours.
void lines(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  const std::uint64_t amax = line_area_limit(W * H);
  auto scratch = grid::ComponentScratch::for_pixels(W * H);
  std::vector<grid::Component> comps;
  std::vector<std::uint64_t> ring(K);
  for (auto L : used_labels(labels, K)) {
    grid::find_components_into(comps, scratch, labels, W, H, true, true, static_cast<std::uint8_t>(L), true);
    for (std::size_t k = 0; k < comps.size(); ++k) {
      const auto& c = comps[k];
      if (c.area > amax) continue;
      const auto box = grid::grown_box(c, 2, W, H);
      const auto mask = component_crop_mask(scratch.ids, W, box, static_cast<std::int64_t>(k));
      const auto e = set_count(grid::morph(mask, box.width, box.height, 1, false));
      if (!(static_cast<float>(e) <= static_cast<float>(c.area) * 0.4f)) continue;
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      ring_counts(dil, mask, box, labels, W, ring);
      const auto B0 = argmax(ring);
      // B0 stands for the background. Nothing can be concluded when the ring is empty or is mostly
      // the component's own label.
      if (B0 == L || ring[B0] == 0) continue;
      const Ink &P = palette[L], &A = palette[B0];
      std::optional<std::uint64_t> winner;
      float best_r = 0;
      for (std::uint64_t j = 0; j < K; ++j) {
        if (j == L || j == B0 || ring[j] == 0) continue;
        const auto d = grid::sub(palette[j], A);
        // The lower bound avoids dividing by zero when two palette inks are equal; t is then 0 and
        // the range test rejects the ink.
        const float den = std::max(grid::dot(d, d), 0.000001f);
        // t tells how far P lies on the way from the background A to ink j. With A =
        // (200,200,200), ink j = (0,0,0) and P = (80,80,80), t is 120/200 = 0.6, inside the
        // accepted range. Below 0.5 P is closer to the background, and above 0.97 it is
        // practically ink j or past it.
        const float t = grid::dot(grid::sub(P, A), d) / den;
        if (!(t >= 0.5f && t <= 0.97f)) continue;
        const float r = distance(P, Cell{A[0] + t * d[0], A[1] + t * d[1], A[2] + t * d[2]});
        // P must also lie close to the line itself, not just project onto it. In the example the
        // foot is (80,80,80), so r is 0. Among several inks the smallest r wins, and the lower
        // index on a tie.
        if (!(r <= 16.0f)) continue;
        if (!winner || r < best_r) winner = j, best_r = r;
      }
      if (!winner) continue;
      for (auto p : crop_mask_positions(mask, box, W)) labels[p] = static_cast<std::uint8_t>(*winner);
    }
  }
}

// Divides a thin band between the two inks that enclose it when its pixels are a gradient from one
// to the other. Label 0 is left out as a band, though it can be one of the two enclosing inks.
void split_bands(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  auto scratch = grid::ComponentScratch::for_pixels(W * H);
  std::vector<grid::Component> comps;
  std::vector<std::uint64_t> ring(K);
  for (auto L : used_labels(labels, K)) {
    if (L == 0) continue;
    grid::find_components_into(comps, scratch, labels, W, H, true, true, static_cast<std::uint8_t>(L), true);
    std::vector<std::pair<CropBox, std::vector<std::uint8_t>>> bands;
    for (std::size_t k = 0; k < comps.size(); ++k) {
      const auto box = grid::grown_box(comps[k], 2, W, H);
      auto mask = component_crop_mask(scratch.ids, W, box, static_cast<std::int64_t>(k));
      const auto e = set_count(grid::morph(mask, box.width, box.height, 1, false));
      // Here at most a tenth of the area may survive erosion, stricter than in the sliver and line
      // phases. The mask is moved into the list, so it must not be used after this line.
      if (static_cast<float>(e) <= 0.1f * static_cast<float>(comps[k].area)) bands.emplace_back(box, std::move(mask));
    }
    for (const auto& [box, mask] : bands) {
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      const auto n = static_cast<float>(ring_counts(dil, mask, box, labels, W, ring));
      // The own label is cleared only after n was taken, so ring pixels of that label still count
      // in n and weigh against the 90 percent rule below.
      ring[L] = 0;
      const auto first = argmax(ring);
      std::optional<std::uint64_t> second;
      for (std::uint64_t j = 0; j < K; ++j) {
        if (j == first || ring[j] == 0) continue;
        if (!second || ring[j] > ring[*second]) second = j;
      }
      if (!second) continue;
      const float a = static_cast<float>(ring[first]), b = static_cast<float>(ring[*second]);
      // Both sides must be well represented and together make up nearly all of the ring. With n =
      // 100, counts of 60 and 35 pass; 60 and 24 fail because the second is under 25, and 50 and
      // 35 fail because they reach only 85. Inks closer than 30 are not worth a split.
      if (b < 0.25f * n || a + b < 0.9f * n || distance(palette[first], palette[*second]) < 30.0f) continue;
      const auto positions = crop_mask_positions(mask, box, W);
      const Ink &A = palette[first], &B = palette[*second];
      // The observed pixels, not the band's own ink, have to lie near the segment between the two
      // inks.
      if (mean_segment_distance(positions, g, A, B) > 16.0f) continue;
      for (auto p : positions)
        labels[p] = static_cast<std::uint8_t>(grid::segment_position(g.cells[p], A, B) < 0.5f ? first : *second);
    }
  }
}

// Hands small components to the label most common around them. With limits of 3 and 20, an area of
// 2 is absorbed whatever its colour, an area of 10 only if the two inks are less than 48 apart,
// and an area of 20 stays.
void absorb_faint_specks(const RgbGrid& g, Labels& labels, const Palette& palette, std::uint64_t small_limit,
                         std::uint64_t size_limit) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  // Keeps the two limits in order, so that everything below small_limit also passes the first area
  // test.
  size_limit = std::max(size_limit, small_limit);
  if (K == 0) return;
  auto scratch = grid::ComponentScratch::for_pixels(W * H);
  std::vector<grid::Component> comps;
  std::vector<std::uint64_t> ring(K);
  for (std::uint64_t L = 0; L < K; ++L) {
    grid::find_components_into(comps, scratch, labels, W, H, false, true, static_cast<std::uint8_t>(L), true);
    for (std::size_t k = 0; k < comps.size(); ++k) {
      const auto& c = comps[k];
      if (c.area >= size_limit) continue;
      const auto box = grid::grown_box(c, 1, W, H);
      const auto mask = component_crop_mask(scratch.ids, W, box, static_cast<std::int64_t>(k));
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      // A component without a ring has no neighbour to join, as when it fills the whole image.
      if (ring_counts(dil, mask, box, labels, W, ring) == 0) continue;
      const auto best = argmax(ring);
      if (c.area >= small_limit && !(distance(palette[best], palette[L]) < 48.0f)) continue;
      for (auto p : crop_mask_positions(mask, box, W)) labels[p] = static_cast<std::uint8_t>(best);
    }
  }
}

// Flags components of which at most a tenth survives erosion by twice the scale s. The result is
// indexed like comps, and pixel_flags depends on that to spread the flags over pixels.
std::vector<std::uint8_t> thin_component_flags(const std::vector<grid::Component>& comps,
                                               std::span<const std::int32_t> ids, std::uint64_t W, std::uint64_t H,
                                               std::uint64_t s) {
  std::vector<std::uint8_t> out(comps.size());
  for (std::size_t k = 0; k < comps.size(); ++k) {
    const auto box = grid::grown_box(comps[k], 2, W, H);
    const auto mask = component_crop_mask(ids, W, box, static_cast<std::int64_t>(k));
    const auto e = set_count(grid::morph(mask, box.width, box.height, 2 * s, false));
    out[k] = static_cast<float>(e) <= 0.1f * static_cast<float>(comps[k].area) ? 1 : 0;
  }
  return out;
}

// Pixels with a negative id belong to no component and get 0.
std::vector<std::uint8_t> pixel_flags(std::span<const std::int32_t> ids, const std::vector<std::uint8_t>& flags) {
  std::vector<std::uint8_t> out(ids.size(), 0);
  for (std::size_t p = 0; p < ids.size(); ++p)
    if (ids[p] >= 0) out[p] = flags[static_cast<std::size_t>(ids[p])];
  return out;
}

// Corrects thin strokes that carry the wrong ink: if the pixels fit a mixture of the surrounding
// ink and another thin neighbour's ink much better, the stroke takes that neighbour's label.
void reassign_touching_inks(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  const std::uint64_t s = grid::whole_scale(g.scale);
  std::vector<std::uint8_t> thin;
  {
    const auto all = grid::find_components(labels, W, H, true, false, 0);
    // Thinness is judged once, on the labels as they were on entry, and is not updated while
    // strokes are relabelled. The block lets the component data go before the per-label search
    // starts.
    thin = pixel_flags(all.ids, thin_component_flags(all.list, all.ids, W, H, s));
  }
  auto scratch = grid::ComponentScratch::for_pixels(W * H);
  std::vector<grid::Component> comps;
  std::vector<std::uint64_t> ring(K), thin_ring(K);
  for (auto L : used_labels(labels, K)) {
    grid::find_components_into(comps, scratch, labels, W, H, true, true, static_cast<std::uint8_t>(L), true);
    for (std::size_t k = 0; k < comps.size(); ++k) {
      const auto& c = comps[k];
      // The smallest area grows with the square of the scale: 24 pixels at scale 1, 96 at scale 2.
      if (c.area < 24 * s * s) continue;
      const auto box = grid::grown_box(c, 2, W, H);
      const auto mask = component_crop_mask(scratch.ids, W, box, static_cast<std::int64_t>(k));
      const auto e = set_count(grid::morph(mask, box.width, box.height, s, false));
      if (static_cast<float>(e) > 0.25f * static_cast<float>(c.area)) continue;
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      std::fill(ring.begin(), ring.end(), 0);
      std::fill(thin_ring.begin(), thin_ring.end(), 0);
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (dil[i] && !mask[i]) {
          const auto p = image_index(box, i, W);
          ring[labels[p]] += 1;
          // Each flag is 0 or 1, so thin_ring counts the ring pixels of a label that belong to
          // thin components.
          thin_ring[labels[p]] += thin[p];
        }
      ring[L] = 0;
      const auto Y = argmax(ring);
      if (ring[Y] == 0) continue;
      const auto positions = crop_mask_positions(mask, box, W);
      const float m0 = mean_segment_distance(positions, g, palette[L], palette[Y]);
      // The stroke already fits as a blend of its own ink with the surrounding ink Y, so it is
      // left alone.
      if (m0 <= 32.0f) continue;
      std::optional<std::uint64_t> kept;
      float kept_m = 0;
      for (std::uint64_t j = 0; j < K; ++j) {
        // At least half of a label's ring pixels must lie in thin components: with 10 ring pixels,
        // 5 will do and 4 will not. L needs no test of its own because its count was cleared
        // above.
        if (j == Y || ring[j] == 0 || ring[j] > 2 * thin_ring[j]) continue;
        const float mj = mean_segment_distance(positions, g, palette[j], palette[Y]);
        if (!kept || mj < kept_m) kept = j, kept_m = mj;
      }
      // The new ink has to win clearly. With m0 = 40, the best mean must be below 24.
      if (kept && kept_m < 0.6f * m0)
        for (auto p : positions) labels[p] = static_cast<std::uint8_t>(*kept);
    }
  }
}

// The table is indexed by label on both sides and its diagonal stays 0, so an ink never counts as
// near itself.
std::vector<std::vector<std::uint8_t>> near_colours(const Palette& palette) {
  const auto K = palette.size();
  std::vector<std::vector<std::uint8_t>> t(K, std::vector<std::uint8_t>(K, 0));
  for (std::size_t a = 0; a < K; ++a)
    for (std::size_t i = 0; i < K; ++i) t[a][i] = (i != a && distance(palette[a], palette[i]) < 40.0f) ? 1 : 0;
  return t;
}

// Returns indices into comps, not labels, for components whose ink has at least one near ink in
// the palette. Whether that ink touches the component is checked later.
std::vector<std::uint64_t> shade_candidates(const std::vector<std::vector<std::uint8_t>>& near,
                                            const std::vector<grid::Component>& comps) {
  std::vector<std::uint64_t> out;
  for (std::size_t c = 0; c < comps.size(); ++c) {
    const auto& row = near[comps[c].value];
    if (std::find(row.begin(), row.end(), 1) != row.end()) out.push_back(c);
  }
  return out;
}

// Merges thin components into a touching near shade when their ink is merely a stronger version of
// it. Components are grouped with union-find while their ids stay fixed, so a neighbour pixel is
// always looked up through find.
void merge_shades(const RgbGrid& g, Labels& labels, const Palette& palette) {
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  const auto near = near_colours(palette);
  bool any = false;
  for (const auto& row : near) any = any || std::find(row.begin(), row.end(), 1) != row.end();
  if (!any) return;
  const std::uint64_t s = grid::whole_scale(g.scale);
  const auto all = grid::find_components(labels, W, H, true, false, 0);
  const auto& comps = all.list;
  const std::size_t C = comps.size();
  std::vector<std::uint32_t> parent(C);
  std::vector<std::uint64_t> area(C);
  // Only the entries of a root are current: area is the size of its group and members lists its
  // components. The value of the root's own component is also the label that all pixels of the
  // group now carry, and every merge below has to keep this true.
  std::vector<std::vector<std::uint32_t>> members(C);
  for (std::size_t c = 0; c < C; ++c) {
    parent[c] = static_cast<std::uint32_t>(c);
    area[c] = comps[c].area;
    members[c] = {static_cast<std::uint32_t>(c)};
  }
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) {
      // Shortens the path while walking it, which keeps later lookups quick without changing any
      // root.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto cands = shade_candidates(near, comps);
  // The smallest go first, so small pieces join their neighbours before larger ones are judged.
  // The stable sort keeps equal areas in component order, which makes the result repeatable.
  std::stable_sort(cands.begin(), cands.end(), [&](auto a, auto b) { return comps[a].area < comps[b].area; });
  std::vector<std::uint64_t> ring(K), votes(K);
  std::vector<std::uint32_t> nbs;
  for (auto c : cands) {
    const auto v = find(static_cast<std::uint32_t>(c));
    const auto box = grid::grown_box(comps[c], 2, W, H);
    const auto mask = component_crop_mask(all.ids, W, box, static_cast<std::int64_t>(c));
    const auto e = set_count(grid::morph(mask, box.width, box.height, 2 * s, false));
    if (static_cast<float>(e) > 0.1f * static_cast<float>(comps[c].area)) continue;
    const auto dil = grid::morph(mask, box.width, box.height, 1, true);
    std::fill(ring.begin(), ring.end(), 0);
    nbs.clear();
    // This is the ink the component started with; labels[p] below gives the present label of each
    // neighbour.
    const auto own = comps[c].value;
    for (std::uint64_t i = 0; i < mask.size(); ++i) {
      if (!dil[i] || mask[i]) continue;
      const auto p = image_index(box, i, W);
      const auto r = find(static_cast<std::uint32_t>(all.ids[p]));
      // Contact with the component's own group says nothing about its surroundings.
      if (r == v) continue;
      const auto lab = labels[p];
      ring[lab] += 1;
      if (near[own][lab]) nbs.push_back(r);
    }
    if (nbs.empty()) continue;
    std::sort(nbs.begin(), nbs.end());
    nbs.erase(std::unique(nbs.begin(), nbs.end()), nbs.end());
    // S is the label with the most contact around the component and serves as the background for
    // the projections.
    const auto S = argmax(ring);
    const Ink& P = palette[own];
    const auto projection = [&](const Ink& A, const Ink& B) {
      const auto d = grid::sub(B, A);
      return grid::dot(grid::sub(P, A), d) / std::max(grid::dot(d, d), 1e-6f);
    };
    std::fill(votes.begin(), votes.end(), 0);
    for (auto U : nbs) {
      const auto V = comps[U].value;
      if (V == S) continue;
      // A value above 1 means P lies beyond V when seen from S. With S = (200,200,200), V =
      // (40,40,40) and P = (30,30,30) it is 170/160 = 1.0625, so V gets a vote; P = (50,50,50)
      // gives 0.9375 and no vote. Votes are weighted by group area, so large neighbours decide.
      if (projection(palette[S], palette[V]) > 1.0f) votes[V] += area[U];
    }
    const auto Wl = argmax(votes);
    if (votes[Wl] == 0) continue;
    bool blend = false;
    for (std::uint64_t l = 0; l < K && !blend; ++l) {
      if (l == Wl || l == own || ring[l] == 0) continue;
      const float t = projection(palette[Wl], palette[l]);
      // Near the ends P is practically one of the two inks, so only the inner part of the segment
      // counts as a blend of Wl with a third touching ink. Such a component keeps its label.
      if (!(t > 0.06f && t < 0.94f)) continue;
      const auto d = grid::sub(palette[l], palette[Wl]);
      const Cell foot{palette[Wl][0] + t * d[0], palette[Wl][1] + t * d[1], palette[Wl][2] + t * d[2]};
      if (distance(P, foot) <= 16.0f) blend = true;
    }
    if (blend) continue;
    auto taken = std::move(members[v]);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    members[v].clear();
    // The whole group of v moves, not just component c. Each bounding box may overlap other
    // components, so the id test picks out the member's own pixels.
    for (auto m : taken) {
      const auto& mc = comps[m];
      for (std::uint64_t y = mc.min_y; y <= mc.max_y; ++y)
        for (std::uint64_t x = mc.min_x; x <= mc.max_x; ++x)
          if (all.ids[y * W + x] == static_cast<std::int32_t>(m)) labels[y * W + x] = static_cast<std::uint8_t>(Wl);
    }
    std::optional<std::uint32_t> target;
    // The largest touching group of label Wl becomes the root. One must exist, because the votes
    // for Wl came from an entry of nbs with that value.
    for (auto U : nbs)
      if (comps[U].value == Wl && (!target || area[U] > area[*target])) target = U;
    // The component now links all touching Wl groups, so they become one. Their pixels already
    // carry Wl and need no rewriting, but members, area and parent must change together.
    for (auto u : nbs) {
      if (u == *target || comps[u].value != Wl) continue;
      taken.insert(taken.end(), members[u].begin(), members[u].end());
      members[u].clear();
      area[*target] += area[u];
      parent[u] = *target;
    }
    area[*target] += area[v];
    parent[v] = *target;
    members[*target].insert(members[*target].end(), taken.begin(), taken.end());
  }
}

}  // namespace trace_regions::settle
