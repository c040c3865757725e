// The gradient phases that work on whole labels: gradient regions, simplification, label gradients.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "common/numbers.hpp"
#include "trace-regions/src/payload.hpp"
#include "trace-regions/src/settle.hpp"
#include "trace-regions/src/stage_trace.hpp"

namespace trace_regions::payload {

namespace {
// Turns the float's bits into an integer whose signed order matches the numeric order. Negative
// floats get their lower 31 bits flipped, since a larger magnitude would otherwise compare as
// higher. So -0.0 becomes -1 and sorts just before +0.0 at 0, and a NaN gets a fixed place, which
// keeps the comparison valid for a sort.
std::int32_t total_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  return i ^ ((i >> 31) & 0x7fffffff);
}
// One pair of touching pixels with different labels: the key of the label pair and the mean slope
// of the two pixels.
struct BorderStep {
  std::uint64_t key = 0;
  float step = 0;
};
}  // namespace

// Marks the pixels that have no boundary pixel within a distance of 3. The window already spans
// two columns to either side, so checking it two rows up and down covers a 5 by 5 square; the ring
// and the two boundary checks add the points exactly 3 away along the axes. Together that is the
// disc dx*dx + dy*dy <= 9: offset (2, 2) gives 8 and blocks, (3, 1) gives 10 and does not.
std::vector<std::uint8_t> interior_mask(const std::vector<std::uint8_t>& boundary, const std::vector<std::uint8_t>& window,
                                        const std::vector<std::uint8_t>& ring, std::uint64_t W, std::uint64_t H) {
  std::vector<std::uint8_t> out(W * H, 0);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      bool blocked = ring[y * W + x] != 0;
      for (std::uint64_t yy = y >= 2 ? y - 2 : 0; !blocked && yy <= std::min(y + 2, H - 1); ++yy)
        blocked = window[yy * W + x] != 0;
      if (!blocked && y >= 3) blocked = boundary[(y - 3) * W + x] != 0;
      if (!blocked && y + 3 < H) blocked = boundary[(y + 3) * W + x] != 0;
      out[y * W + x] = blocked ? 0 : 1;
    }
  return out;
}

// The members table is indexed by label and must cover any label in the image. Pixels come out in
// ascending index order.
std::vector<std::uint64_t> group_pixels(const std::vector<std::uint8_t>& members, const Labels& labels) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < labels.size(); ++i)
    if (members[labels[i]]) out.push_back(i);
  return out;
}

// Joins labels whose shared border is hardly steeper than their insides, then fits one ramp per
// joined group and moves its pixels to one label. The palette keeps its length, so labels stay
// valid indexes even when some lose their pixels. A group whose ramp comes out flat is still
// merged but gets no paint.
PaintMap fit_gradients(const RgbGrid& g, Labels& labels, Palette& palette) {
  StageTrace trace("  gradients");
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  PaintMap paints;
  const auto blurred = grid::gaussian_blur(g);
  trace.step("blur");
  std::vector<float> slope(W * H, 0.0f);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      float m = 0;
      for (int c = 0; c < 3; ++c) {
        // An axis without both neighbours adds nothing, so at the image edge the slope comes from
        // the other axis alone, and a corner gets 0.
        const bool hx = x > 0 && x + 1 < W, hy = y > 0 && y + 1 < H;
        const float dx = hx ? (blurred[y * W + x + 1][c] - blurred[y * W + x - 1][c]) * 0.5f : 0.0f;
        const float dy = hy ? (blurred[(y + 1) * W + x][c] - blurred[(y - 1) * W + x][c]) * 0.5f : 0.0f;
        const float mc = hx && hy ? std::sqrt(dx * dx + dy * dy) : hx ? std::abs(dx) : hy ? std::abs(dy) : 0.0f;
        m = std::max(m, mc);
      }
      slope[y * W + x] = m;
    }
  std::vector<BorderStep> steps;
  std::vector<std::uint8_t> boundary(W * H, 0);
  // The key ignores the order of the two labels. With K = 10, labels 7 and 3 give 37 either way,
  // which is later split back into 3 and 7 by division and remainder. This needs labels below K.
  const auto key = [&](std::uint64_t a, std::uint64_t b) { return K * std::min(a, b) + std::max(a, b); };
  for (std::uint64_t p = 0; p < W * H; ++p) {
    const std::uint64_t x = p % W, y = p / W;
    // Looking just right and down visits each adjacent pair once.
    for (int side = 0; side < 2; ++side) {
      if (side == 0 && x + 1 >= W) continue;
      if (side == 1 && y + 1 >= H) continue;
      const std::uint64_t q = side == 0 ? p + 1 : p + W;
      if (labels[p] == labels[q]) continue;
      steps.push_back({key(labels[p], labels[q]), (slope[p] + slope[q]) * 0.5f});
      boundary[p] = boundary[q] = 1;
    }
  }
  trace.step("slope, border steps");
  // Equal keys must be contiguous for the run scan below, and ordering the steps inside a run
  // makes its middle entry the median.
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
    if (a.key != b.key) return a.key < b.key;
    return total_key(a.step) < total_key(b.step);
  });
  trace.step("sort");
  PairStats stats;
  for (std::size_t s = 0; s < steps.size();) {
    std::size_t e = s;
    while (e < steps.size() && steps[e].key == steps[s].key) ++e;
    // A run of 5 yields its third step, a run of 4 the upper of the two middle ones. The run
    // length is kept as the length of the shared border.
    stats[steps[s].key] = {steps[s + (e - s) / 2].step, e - s};
    s = e;
  }
  std::vector<std::uint8_t> window(W * H, 0), ring(W * H, 0);
  for (std::uint64_t y = 0; y < H; ++y) {
    for (std::uint64_t x = 0; x < W; ++x) {
      bool set = false;
      for (std::uint64_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(x + 2, W - 1) && !set; ++xx) set = boundary[y * W + xx];
      window[y * W + x] = set ? 1 : 0;
      ring[y * W + x] = ((x >= 3 && boundary[y * W + x - 3]) || (x + 3 < W && boundary[y * W + x + 3])) ? 1 : 0;
    }
  }
  const auto interior = interior_mask(boundary, window, ring, W, H);
  trace.step("distance");
  std::vector<double> sum(K, 0);
  std::vector<std::uint64_t> count(K, 0);
  std::vector<float> all;
  for (std::uint64_t p = 0; p < W * H; ++p)
    if (interior[p]) {
      sum[labels[p]] += static_cast<double>(slope[p]);
      count[labels[p]] += 1;
      all.push_back(slope[p]);
    }
  // The median interior slope stands in for labels with fewer than 50 interior pixels, too few for
  // a mean of their own. With no interior pixel at all it is 1.
  const float M = all.empty() ? 1.0f : grid::median(all);
  std::vector<float> level(K);
  for (std::uint64_t l = 0; l < K; ++l)
    level[l] = count[l] >= 50 ? static_cast<float>(sum[l] / static_cast<double>(count[l])) : M;
  std::vector<std::uint64_t> parent(K);
  for (std::uint64_t l = 0; l < K; ++l) parent[l] = l;
  const auto find = [&](std::uint64_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  const Palette inks = palette;
  for (const auto& [k, st] : stats) {
    if (st.second < 20) continue;
    const std::uint64_t a = k / K, b = k % K;
    const float d = grid::distance(inks[a], inks[b]);
    // The border may be up to twice as steep as the steeper inside, with a floor of 1 so that very
    // smooth labels can still join. Levels 0.5 and 3 allow a median step below 6; levels 0.2 and
    // 0.4 allow one below 2. Identical colours, at distance 0, are not joined here.
    if (d > 0.0f && d < 70.0f && st.first < 2.0f * std::max(std::max(level[a], level[b]), 1.0f)) {
      const auto ra = find(a);
      const auto rb = find(b);
      parent[ra] = rb;
    }
  }
  // Labels are visited in ascending order, so the members of a group are sorted, which the choice
  // of target below relies on.
  std::vector<LabelGroup> groups;
  for (std::uint64_t l = 0; l < K; ++l) {
    const auto r = find(l);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& gr) { return gr.root == r; });
    if (it == groups.end()) groups.push_back({r, {l}});
    else it->members.push_back(l);
  }
  trace.step("groups");
  const double aspect = static_cast<double>(W) / static_cast<double>(H);
  for (const auto& [root, members] : groups) {
    if (members.size() < 2) continue;
    std::vector<std::uint8_t> table(256, 0);
    for (auto m : members) table[m] = 1;
    const auto pixels = group_pixels(table, labels);
    if (pixels.size() < 400) continue;
    const auto colours = gather_cells(pixels, g);
    std::vector<float> u, v;
    normalised_coords(pixels, W, H, u, v);
    const auto fit = fit_ramp(colours, u, v, aspect);
    trace.step("fit " + tl::num::integer(static_cast<std::uint64_t>(pixels.size())) + " px");
    if (fit.rms > 10.0) continue;
    // Picks the lowest label other than 0. A group has at least two members here, so such a label
    // exists and label 0 is not the target.
    std::uint64_t target = members[0];
    for (auto m : members)
      if (m != 0) {
        target = m;
        break;
      }
    for (auto p : pixels) labels[p] = static_cast<std::uint8_t>(target);
    const auto paint = paint_from_ramp(fit);
    palette[target] = paint.color;
    if (fit.kind != FillKind::Flat) paints[static_cast<std::uint8_t>(target)] = paint;
  }
  return paints;
}

// Cuts one component out of the image as a box-sized mask. Negative ids are rejected before the
// cast, which would turn them into huge unsigned values.
std::vector<std::uint8_t> component_window_mask(std::span<const std::int32_t> ids, const Labels& labels, std::uint64_t W,
                                                const grid::CropBox& box, std::uint64_t component, std::uint64_t label) {
  std::vector<std::uint8_t> mask(box.width * box.height);
  for (std::uint64_t i = 0; i < mask.size(); ++i) {
    const auto p = (box.y0 + i / box.width) * W + box.x0 + i % box.width;
    mask[i] = (ids[p] >= 0 && static_cast<std::uint64_t>(ids[p]) == component && labels[p] == label) ? 1 : 0;
  }
  return mask;
}

// Recolours small components into a similar neighbouring label that is at least as common, in up
// to four passes, because a merge can open the way for another. Component ids are fixed for a
// pass, while labels and counts change with each merge. A level of zero, below zero or NaN leaves
// everything untouched, including the palette.
void simplify_labels(const RgbGrid& g, Labels& labels, Palette& palette, float level) {
  if (!(level > 0.0f)) return;
  const std::uint64_t W = g.width, H = g.height, K = palette.size();
  static constexpr int kDirs[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  std::vector<std::uint64_t> ring(K);
  for (int pass = 0; pass < 4; ++pass) {
    auto counts = settle::label_counts(labels, K);
    const auto comps = grid::find_components(labels, W, H, false, false, 0);
    std::vector<std::uint64_t> order(comps.list.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    // Smallest components go first, so specks are absorbed before larger areas are judged. The
    // ties on value and index make the order repeatable, as std::sort is not stable.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) {
      const auto &ca = comps.list[a], &cb = comps.list[b];
      if (ca.area != cb.area) return ca.area < cb.area;
      if (ca.value != cb.value) return ca.value < cb.value;
      return a < b;
    });
    std::uint64_t merges = 0;
    for (auto c : order) {
      const auto& comp = comps.list[c];
      const std::uint64_t h = comp.value, A = comp.area;
      // Cheap test before the mask work: without a similar label that is at least as common, no
      // target could pass below.
      bool quick = false;
      for (std::uint64_t i = 0; i < K && !quick; ++i)
        quick = i != h && counts[i] >= counts[h] && grid::distance(palette[i], palette[h]) < level;
      if (!quick) continue;
      const auto box = grid::grown_box(comp, 1, W, H);
      const auto mask = component_window_mask(comps.ids, labels, W, box, c, h);
      if (std::find(mask.begin(), mask.end(), 1) == mask.end()) continue;
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      std::fill(ring.begin(), ring.end(), 0);
      // Counts the pixels just outside the component by their current label, so merges made
      // earlier in this pass are seen.
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (dil[i] && !mask[i]) ring[labels[(box.y0 + i / box.width) * W + box.x0 + i % box.width]] += 1;
      std::optional<std::uint64_t> target;
      for (std::uint64_t k = 0; k < K; ++k) {
        // The component's own label can turn up in the ring once an earlier merge has recoloured a
        // neighbour.
        if (ring[k] == 0 || k == h || counts[k] < counts[h]) continue;
        const float vdist = grid::distance(palette[k], palette[h]);
        if (!(vdist < level)) continue;
        std::vector<float> ratios;
        for (std::uint64_t i = 0; i < mask.size(); ++i) {
          if (!mask[i]) continue;
          const auto x = static_cast<std::int64_t>(box.x0 + i % box.width), y = static_cast<std::int64_t>(box.y0 + i / box.width);
          for (const auto& d : kDirs) {
            const auto inside = [&](std::int64_t xx, std::int64_t yy) {
              return xx >= 0 && yy >= 0 && xx < static_cast<std::int64_t>(W) && yy < static_cast<std::int64_t>(H);
            };
            // Samples a line across the border: one pixel beyond it, three beyond, and two back
            // inside.
            const std::int64_t x1 = x + d[0], y1 = y + d[1], x3 = x + 3 * d[0], y3 = y + 3 * d[1], xm = x - 2 * d[0],
                               ym = y - 2 * d[1];
            if (!inside(x1, y1) || !inside(x3, y3) || !inside(xm, ym)) continue;
            const auto at = [&](std::int64_t xx, std::int64_t yy) { return static_cast<std::uint64_t>(yy) * W + static_cast<std::uint64_t>(xx); };
            if (labels[at(x1, y1)] != k) continue;
            const float O = grid::distance(g.cells[at(x3, y3)], g.cells[at(xm, ym)]);
            // Compares the step at the border with the change over the wider span. A step of 20 in
            // a span of 50 gives 0.4, a soft edge; a hard edge comes near 1. Spans below 8 say too
            // little, and skipping them also avoids dividing by zero.
            if (O >= 8.0f) ratios.push_back(std::min(grid::distance(g.cells[at(x1, y1)], g.cells[at(x, y)]) / O, 1.5f));
          }
        }
        // A merge passes with too few samples to judge, with a soft edge, or with colours closer
        // than three sevenths of the level: at level 35 that is below 15.
        const bool ok = ratios.size() < 4 || grid::median(ratios) < 0.6f || vdist < 0.42857143f * level;
        // The longest contact wins; on a tie the lower label stays.
        if (ok && (!target || ring[k] > ring[*target])) target = k;
      }
      if (!target) continue;
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (mask[i]) labels[(box.y0 + i / box.width) * W + box.x0 + i % box.width] = static_cast<std::uint8_t>(*target);
      counts[*target] += A;
      counts[h] -= A;
      ++merges;
    }
    if (merges == 0) break;
  }
  settle::solid_colours(g, labels, palette);
}

// Picks m entries at even spacing: 4 out of 10 gives indexes 0, 2, 5 and 7. No entry repeats while
// m is at most the list size; a positive m needs a non-empty list.
std::vector<std::uint64_t> spread_sample(const std::vector<std::uint64_t>& list, std::uint64_t m) {
  std::vector<std::uint64_t> out(m);
  const std::uint64_t n = list.size();
  for (std::uint64_t k = 0; k < m; ++k) out[k] = list[k * n / m];
  return out;
}

// Looks for ramps inside single labels and returns paints without changing a label. Label 0 is
// skipped.
PaintMap label_gradients(const RgbGrid& g, const Labels& labels, std::uint64_t K) {
  const auto lists = settle::pixel_lists(labels, K);
  PaintMap out;
  const double aspect = static_cast<double>(g.width) / static_cast<double>(g.height);
  for (std::uint64_t l = 1; l < K; ++l) {
    const auto& list = lists[l];
    const std::uint64_t n = list.size();
    // The minimum size grows with the square of the scale: 2000 pixels at scale 1, 500 at 0.5.
    if (2000.0f * g.scale * g.scale > static_cast<float>(n)) continue;
    const auto colours = gather_cells(list, g);
    std::array<double, 3> mean{0, 0, 0};
    for (const auto& c : colours)
      for (int k = 0; k < 3; ++k) mean[k] += static_cast<double>(c[k]) / static_cast<double>(n);
    double s = 0;
    for (const auto& c : colours)
      for (int k = 0; k < 3; ++k) s += (c[k] - mean[k]) * (c[k] - mean[k]);
    const double flat = std::sqrt(s / (3.0 * static_cast<double>(n)));
    if (flat <= 6.0) continue;
    const auto sample = spread_sample(list, std::min<std::uint64_t>(n, 60000));
    std::vector<float> u, v;
    normalised_coords(sample, g.width, g.height, u, v);
    const auto fit = fit_ramp(gather_cells(sample, g), u, v, aspect);
    // The ramp must beat the single mean colour clearly: with a flat error of 10 its own error has
    // to be below 7.
    if (fit.rms < 0.7 * flat && fit.kind != FillKind::Flat) out[static_cast<std::uint8_t>(l)] = paint_from_ramp(fit);
  }
  return out;
}

}  // namespace trace_regions::payload
