// The gradient phases that work on connected shapes: gradient objects, shape fills, gradient borders.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "trace-regions/src/payload.hpp"

namespace trace_regions::payload {

namespace {
// Gives floats a total order as signed integers by flipping the lower 31 bits of negative values.
// Plain comparison would break the sort's rules if a distance were NaN.
std::int32_t total_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  return i ^ ((i >> 31) & 0x7fffffff);
}
std::uint64_t set_count(const std::vector<std::uint8_t>& m) {
  return static_cast<std::uint64_t>(std::count_if(m.begin(), m.end(), [](auto v) { return v != 0; }));
}
}  // namespace

// Root mean square distance per channel from the mean colour, the error of painting these pixels
// in one colour. An empty list gives 0, because the divisor is at least 1.
double flat_rms(const RgbGrid& g, std::span<const std::uint64_t> pixels) {
  const double n = static_cast<double>(std::max<std::size_t>(pixels.size(), 1));
  std::array<double, 3> mean{0, 0, 0};
  for (auto p : pixels)
    for (int k = 0; k < 3; ++k) mean[k] += static_cast<double>(g.cells[p][k]) / n;
  double s = 0;
  for (auto p : pixels)
    for (int k = 0; k < 3; ++k) s += (g.cells[p][k] - mean[k]) * (g.cells[p][k] - mean[k]);
  return std::sqrt(s / (3.0 * n));
}

// Samples up to 1500 pixels evenly from the members' lists as if they were joined end to end,
// without building the joined list. Positions never decrease, so the member index and running
// offset just move forward. The total must equal the summed list sizes, or the walk would run past
// the last member. A total of 3000 takes every second pixel.
std::vector<std::uint64_t> sample_group(const std::vector<std::uint32_t>& members,
                                        const std::vector<std::vector<std::uint64_t>>& pixels, std::uint64_t total) {
  const std::uint64_t n = std::min<std::uint64_t>(total, 1500);
  std::vector<std::uint64_t> out;
  out.reserve(n);
  std::size_t mi = 0;
  std::uint64_t before = 0;
  for (std::uint64_t d = 0; d < n; ++d) {
    const std::uint64_t at = total * d / n;
    while (at >= before + pixels[members[mi]].size()) before += pixels[members[mi++]].size();
    out.push_back(pixels[members[mi]][at - before]);
  }
  return out;
}

// Builds a box-sized mask of one merged group. It needs ids of zero or more throughout the box and
// a root table that already holds final roots, as no parent chain is followed here.
std::vector<std::uint8_t> group_crop_mask(const grid::CropBox& box, const std::vector<std::uint32_t>& root,
                                          std::span<const std::int32_t> ids, std::uint64_t W, std::uint32_t g) {
  std::vector<std::uint8_t> mask(box.width * box.height);
  for (std::uint64_t i = 0; i < mask.size(); ++i)
    mask[i] = root[static_cast<std::size_t>(ids[(box.y0 + i / box.width) * W + box.x0 + i % box.width])] == g;
  return mask;
}

namespace {
// Off the image border, with its four neighbours all inside.
template <class Inside>
bool four_inside(std::uint64_t p, std::uint64_t W, std::uint64_t H, const Inside& in) {
  // The border test comes first because p - 1 and p - W would otherwise wrap to another row or
  // below zero. The pixel p itself is not tested, so callers pass pixels that belong to the shape.
  const std::uint64_t x = p % W, y = p / W;
  if (x == 0 || y == 0 || x + 1 >= W || y + 1 >= H) return false;
  return in(p - 1) && in(p + 1) && in(p - W) && in(p + W);
}
}  // namespace

// Tests neighbours by group root, so a seam between two merged components counts as inside.
bool is_group_interior(std::uint64_t p, const std::vector<std::uint32_t>& root, std::span<const std::int32_t> ids,
                       std::uint64_t W, std::uint64_t H, std::uint32_t g) {
  return four_inside(p, W, H, [&](std::uint64_t q) { return root[static_cast<std::size_t>(ids[q])] == g; });
}

bool is_component_interior(std::uint64_t p, std::span<const std::int32_t> ids, std::uint64_t W, std::uint64_t H,
                           std::int32_t c) {
  return four_inside(p, W, H, [&](std::uint64_t q) { return ids[q] == c; });
}

// The lists come back empty, with room reserved for the component's area so that filling them does
// not reallocate.
std::vector<std::vector<std::uint32_t>> empty_pixel_lists(const std::vector<grid::Component>& comps) {
  std::vector<std::vector<std::uint32_t>> lists(comps.size());
  for (std::size_t c = 0; c < lists.size(); ++c) lists[c].reserve(comps[c].area);
  return lists;
}

std::vector<std::uint64_t> interior_pixels(std::span<const std::uint32_t> list, std::span<const std::int32_t> ids,
                                           std::uint64_t W, std::uint64_t H, std::int32_t c) {
  std::vector<std::uint64_t> out;
  for (auto p : list)
    if (is_component_interior(p, ids, W, H, c)) out.push_back(p);
  return out;
}

// Needs k to be no larger than the list. For 7 entries and k = 3 the indexes are 0, 2 and 4.
std::vector<std::uint64_t> evenly_spaced_sample(const std::vector<std::uint64_t>& list, std::uint64_t k) {
  std::vector<std::uint64_t> out(k);
  for (std::uint64_t i = 0; i < k; ++i) out[i] = list[i * list.size() / k];
  return out;
}

// Fits a plane over x and y to each colour channel by least squares and calls the component flat
// when the combined slope is small. A core of fewer than 20 pixels, or one whose positions do not
// fix a plane, counts as not flat. Answers are cached by component index, so a cache belongs to
// one set of components.
bool is_flat_component(std::map<std::uint32_t, bool>& cache, const RgbGrid& g, std::span<const std::int32_t> ids,
                       const std::vector<grid::Component>& comps, std::uint32_t c) {
  if (auto it = cache.find(c); it != cache.end()) return it->second;
  const std::uint64_t W = g.width;
  const auto box = grid::grown_box(comps[c], 2, W, g.height);
  // Shrinking by 2 keeps blended edge pixels out of the fit, where they would look like a slope.
  const auto core = grid::morph(component_crop_mask(ids, W, box, c), box.width, box.height, 2, false);
  std::vector<std::uint64_t> samples;
  for (std::uint64_t i = 0; i < core.size(); ++i)
    if (core[i]) samples.push_back((box.y0 + i / box.width) * W + box.x0 + i % box.width);
  bool flat = false;
  if (samples.size() >= 20) {
    double m[3][3] = {}, rhs[3][3] = {};
    for (auto p : samples) {
      const double x = static_cast<double>(p % W), y = static_cast<double>(p / W), basis[3] = {1, x, y};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
        for (int ch = 0; ch < 3; ++ch) rhs[i][ch] += basis[i] * g.cells[p][ch];
      }
    }
    // The singularity limit is relative to the largest diagonal entry, because sums of squared
    // coordinates grow with position and size. The tiny floor keeps it above zero.
    const double tol = 1e-12 * std::max({std::abs(m[0][0]), std::abs(m[1][1]), std::abs(m[2][2]), 1e-300});
    bool singular = false;
    for (int k = 0; k < 3 && !singular; ++k) {
      int piv = k;
      for (int i = k + 1; i < 3; ++i)
        if (std::abs(m[i][k]) >= std::abs(m[piv][k])) piv = i;
      // Written as a negated comparison so that a NaN pivot also counts as singular.
      if (!(std::abs(m[piv][k]) >= tol)) {
        singular = true;
        break;
      }
      std::swap(m[k], m[piv]);
      std::swap(rhs[k], rhs[piv]);
      // Clearing the column above and below the pivot leaves a diagonal matrix, so a coefficient
      // is later one division away.
      for (int i = 0; i < 3; ++i) {
        if (i == k) continue;
        const double f = m[i][k] / m[k][k];
        for (int j = 0; j < 3; ++j) m[i][j] -= f * m[k][j];
        for (int ch = 0; ch < 3; ++ch) rhs[i][ch] -= f * rhs[k][ch];
      }
    }
    if (!singular) {
      double s = 0;
      // Row 0 holds the constant colour, which says nothing about slope, so the sum starts at row
      // 1.
      for (int row = 1; row < 3; ++row)
        for (int ch = 0; ch < 3; ++ch) {
          const double coef = rhs[row][ch] / m[row][row];
          s += coef * coef;
        }
      // The limit shrinks as the scale grows: 0.25 colour units per pixel at scale 1, 0.125 at
      // scale 2.
      flat = std::sqrt(s) < 0.25 / static_cast<double>(g.scale);
    }
  }
  cache[c] = flat;
  return flat;
}

// Joins neighbouring components that look like slices of one gradient and gives each accepted
// group a new label with its own paint. Soft borders supply candidate pairs, a union-find merges
// the pairs that one gradient can explain, and the merged groups then pass stricter size and fit
// tests. Component ids stay fixed throughout; labels change just in the last loop.
void gradient_objects(const RgbGrid& g, Labels& labels, Palette& palette, PaintMap& paints) {
  const std::uint64_t W = g.width, H = g.height;
  // A new label is the palette size before the push and must fit in 8 bits.
  if (W < 6 || H < 6 || palette.size() >= 255) return;
  float mf = std::round(2.0f * g.scale);
  // The negated test also sends NaN to 2.
  if (!(mf > 2.0f)) mf = 2.0f;
  // Converting a float beyond the 64-bit range is undefined, so huge values are capped first.
  const std::uint64_t m = mf >= 1.8e19f ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(mf);
  // The first two comparisons must precede the others, since 2 * m + 2 could wrap round for a huge
  // m.
  if (m > W || m > H || W < 2 * m + 2 || H < 2 * m + 2) return;
  const auto comps = grid::find_components(labels, W, H, false, false, 0);
  const std::size_t C = comps.list.size();
  std::map<std::uint64_t, std::vector<float>> samples;
  // The margins keep both a - m * step and b + m * step inside the image.
  for (std::uint64_t y = m; y + m + 1 < H; ++y)
    for (std::uint64_t x = m; x + m + 1 < W; ++x) {
      const std::uint64_t a = y * W + x;
      for (const std::uint64_t step : {std::uint64_t{1}, W}) {
        const std::uint64_t b = a + step;
        const auto ia = static_cast<std::uint32_t>(comps.ids[a]), ib = static_cast<std::uint32_t>(comps.ids[b]);
        if (ia == ib) continue;
        if (paints.contains(labels[a]) || paints.contains(labels[b])) continue;
        const float span = grid::distance(g.cells[a - m * step], g.cells[b + m * step]);
        if (span < 6.0f) continue;
        const float ratio = grid::distance(g.cells[a], g.cells[b]) / span;
        // Border step divided by the change over 2 * m + 1 pixels. With m = 2 an even ramp gives
        // about 1/5 = 0.2, and a hard edge comes near 1. The lower id goes in the upper half of
        // the key, so both directions share one entry.
        samples[std::uint64_t{std::min(ia, ib)} << 32 | std::max(ia, ib)].push_back(ratio);
      }
    }
  std::vector<GradientCandidate> cands;
  std::map<std::uint32_t, bool> cache;
  for (auto& [key, ratios] : samples) {
    if (ratios.size() < 4) continue;
    const auto L = static_cast<std::uint32_t>(key >> 32), U = static_cast<std::uint32_t>(key & 0xffffffffu);
    const float d = grid::distance(palette[comps.list[L].value], palette[comps.list[U].value]);
    if (d >= 110.0f) continue;
    const float med = grid::median(ratios);
    if (!(med < 0.3f)) continue;
    // A very soft border is enough by itself. Between 0.15 and 0.3 both sides must also slope,
    // which keeps two plain areas with a blurred edge apart.
    if (med < 0.15f || (!is_flat_component(cache, g, comps.ids, comps.list, L) &&
                        !is_flat_component(cache, g, comps.ids, comps.list, U)))
      cands.push_back({d, L, U});
  }
  if (cands.empty()) return;
  // The closest colours merge first, and the id ties make the order repeatable. Order matters
  // because a merge changes the groups that later pairs are tested against.
  std::sort(cands.begin(), cands.end(), [](const GradientCandidate& a, const GradientCandidate& b) {
    if (total_key(a.distance) != total_key(b.distance)) return total_key(a.distance) < total_key(b.distance);
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.upper < b.upper;
  });
  std::vector<std::uint32_t> parent(C);
  std::vector<std::vector<std::uint32_t>> members(C);
  std::vector<std::uint64_t> area(C);
  // Pixel lists stay with their original component; merging moves only member indexes and areas.
  std::vector<std::vector<std::uint64_t>> pixels(C);
  for (std::size_t c = 0; c < C; ++c) {
    parent[c] = static_cast<std::uint32_t>(c);
    members[c] = {static_cast<std::uint32_t>(c)};
    area[c] = comps.list[c].area;
    pixels[c].reserve(area[c]);
  }
  for (std::uint64_t p = 0; p < W * H; ++p) pixels[static_cast<std::size_t>(comps.ids[p])].push_back(p);
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (const auto& cand : cands) {
    const auto r1 = find(cand.lower), r2 = find(cand.upper);
    if (r1 == r2) continue;
    const auto A = sample_group(members[r1], pixels, area[r1]);
    const auto B = sample_group(members[r2], pixels, area[r2]);
    std::vector<std::uint64_t> both = A;
    both.insert(both.end(), B.begin(), B.end());
    const auto fit = fit_gradient(g, both, 4);
    double sa = 0, sb = 0;
    // The residuals follow the order of the joined sample, so the first A.size() entries belong to
    // A. They are summed as squared errors, giving each side its own root mean square.
    for (std::size_t i = 0; i < fit.residuals.size(); ++i) (i < A.size() ? sa : sb) += fit.residuals[i];
    const double rA = std::sqrt(sa / static_cast<double>(std::max<std::size_t>(A.size(), 1)));
    const double rB = std::sqrt(sb / static_cast<double>(std::max<std::size_t>(both.size() - A.size(), 1)));
    if (std::max(rA, rB) > 18.0) continue;
    // Rejects a shared gradient that serves a side more than 4 worse than its own mean colour:
    // with a flat error of 3, a shared error of 8 fails.
    if (flat_rms(g, A) + 4.0 < rA) continue;
    if (flat_rms(g, B) + 4.0 < rB) continue;
    members[r2].insert(members[r2].end(), members[r1].begin(), members[r1].end());
    // Emptying the absorbed list makes the final loop pass over it, so a group is handled once,
    // under its root.
    members[r1].clear();
    area[r2] += area[r1];
    parent[r1] = r2;
  }
  std::vector<std::uint32_t> root(C);
  for (std::size_t c = 0; c < C; ++c) root[c] = find(static_cast<std::uint32_t>(c));
  for (std::size_t gi = 0; gi < C; ++gi) {
    if (members[gi].size() < 2) continue;
    if (static_cast<float>(area[gi]) < (80.0f * g.scale) * g.scale || palette.size() >= 255) continue;
    std::vector<std::uint64_t> P;
    for (auto mem : members[gi]) P.insert(P.end(), pixels[mem].begin(), pixels[mem].end());
    std::uint64_t x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (auto p : P) x0 = std::min(x0, p % W), x1 = std::max(x1, p % W), y0 = std::min(y0, p / W), y1 = std::max(y1, p / W);
    const auto box = grid::grown_box(x0, y0, x1, y1, 2, W, H);
    const auto g32 = static_cast<std::uint32_t>(gi);
    const auto core = grid::morph(group_crop_mask(box, root, comps.ids, W, g32), box.width, box.height, 2, false);
    // Thin shapes lose most of their area when shrunk by 2; less than a quarter left means no
    // gradient.
    if (static_cast<float>(set_count(core)) < 0.25f * static_cast<float>(P.size())) continue;
    std::vector<std::uint64_t> Q;
    for (auto p : P)
      if (is_group_interior(p, root, comps.ids, W, H, g32)) Q.push_back(p);
    // Interior pixels avoid blended edges, but when they make up less than half of the group the
    // whole group is used.
    const auto& source = 2 * Q.size() < P.size() ? P : Q;
    const auto S = evenly_spaced_sample(source, std::min<std::uint64_t>(source.size(), 20000));
    const auto fit = fit_gradient(g, S, 5);
    // The gradient must cut the flat error by at least 30 percent: from 20 down to 14 or less.
    if (fit.kind == FillKind::Flat || fit.model_rms > 18.0 || fit.model_rms > 0.7 * fit.flat_rms) continue;
    const auto n = static_cast<std::uint8_t>(palette.size());
    const auto paint = paint_from_fit(fit);
    palette.push_back(paint.color);
    paints[n] = paint;
    for (auto p : P) labels[p] = n;
  }
}

// Refits the colour of whole components whose label has no paint: a clear gradient gets a new
// label and paint, and a plain shape far from its palette colour gets a better solid one.
// Components are found once at the start, so the relabelling here does not alter later shapes.
void fill_shapes(const RgbGrid& g, Labels& labels, Palette& palette, PaintMap& paints) {
  const std::uint64_t W = g.width, H = g.height;
  if (W < 3 || H < 3) return;
  const auto comps = grid::find_components(labels, W, H, false, false, 0);
  auto lists = empty_pixel_lists(comps.list);
  for (std::uint64_t p = 0; p < W * H; ++p) lists[static_cast<std::size_t>(comps.ids[p])].push_back(static_cast<std::uint32_t>(p));
  // Only colours added by this call are offered for reuse below.
  const std::size_t start_len = palette.size();
  for (std::size_t c = 0; c < comps.list.size(); ++c) {
    const auto& comp = comps.list[c];
    if (static_cast<float>(comp.area) < 16.0f * g.scale * g.scale || palette.size() > 254 || paints.contains(comp.value))
      continue;
    const auto id = static_cast<std::int32_t>(c);
    const auto interior = interior_pixels(lists[c], comps.ids, W, H, id);
    // Also drops shapes with no interior, so k is above zero when the mean is divided by it.
    if (2 * interior.size() < comp.area) continue;
    const std::uint64_t k = std::min<std::uint64_t>(interior.size(), 20000);
    const auto sample = evenly_spaced_sample(interior, k);
    const auto fit = fit_gradient(g, sample, 5);
    bool graded = fit.kind != FillKind::Flat && fit.flat_rms > 6 && fit.model_rms <= 18 && fit.flat_rms * 0.7 >= fit.model_rms;
    if (graded) {
      const auto box = grid::grown_box(comp, 2, W, H);
      const auto core = grid::morph(component_crop_mask(comps.ids, W, box, id), box.width, box.height, 2, false);
      graded = static_cast<float>(set_count(core)) >= 0.25f * static_cast<float>(comp.area);
    }
    std::size_t taken = comp.value;
    if (graded) {
      taken = palette.size();
      const auto paint = paint_from_fit(fit);
      palette.push_back(paint.color);
      paints[static_cast<std::uint8_t>(taken)] = paint;
    } else {
      std::array<double, 3> sum{0, 0, 0};
      for (auto p : sample)
        for (int ch = 0; ch < 3; ++ch) sum[ch] += g.cells[p][ch];
      const Cell mean{static_cast<float>(sum[0] / static_cast<double>(k)), static_cast<float>(sum[1] / static_cast<double>(k)),
                      static_cast<float>(sum[2] / static_cast<double>(k))};
      // A mean within 24 of the present colour is close enough, and the shape keeps its label.
      if (grid::distance(mean, palette[comp.value]) < 24.0f) continue;
      taken = palette.size();
      for (std::size_t i = start_len; i < palette.size(); ++i)
        if (!paints.contains(static_cast<std::uint8_t>(i)) && grid::distance(palette[i], mean) < 8.0f) {
          taken = i;
          break;
        }
      if (taken == palette.size()) palette.push_back(mean);
    }
    for (auto p : lists[c]) labels[p] = static_cast<std::uint8_t>(taken);
  }
}

// Lets pixels beside a painted label switch to the neighbouring label that best predicts their
// colour. Borders between two unpainted labels stay as they are.
void gradient_borders(const RgbGrid& g, Labels& labels, const Palette& palette, const PaintMap& paints) {
  if (paints.empty()) return;
  const std::uint64_t W = g.width, H = g.height;
  // Neighbours are read from this copy, so the result does not depend on scan order and changes
  // cannot spread in one call.
  const Labels snap = labels;
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const std::uint64_t pos = y * W + x;
      // Centre first, then up, down, left and right. At the image edge a missing neighbour is the
      // pixel itself, which cannot count as a border.
      const std::uint8_t c[5] = {snap[pos], snap[(y ? y - 1 : y) * W + x], snap[std::min(y + 1, H - 1) * W + x],
                                 snap[y * W + (x ? x - 1 : x)], snap[y * W + std::min(x + 1, W - 1)]};
      const bool painted = paints.contains(c[0]);
      bool border = false;
      for (int i = 1; i < 5; ++i)
        if (c[i] != c[0] && (painted || paints.contains(c[i]))) border = true;
      if (!border) continue;
      // Pixel centres as fractions of the image: x = 1 in a width of 4 gives 0.375.
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(W);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(H);
      std::uint8_t best = c[0];
      float bd = std::numeric_limits<float>::infinity();
      for (int i = 0; i < 5; ++i) {
        const auto it = paints.find(c[i]);
        const Cell pred = it != paints.end() ? it->second.color_at(u, v) : palette.at(c[i]);
        const float d = grid::distance(pred, g.cells[pos]);
        // The strict comparison lets the centre label win ties.
        if (i == 0 || d < bd) bd = d, best = c[i];
      }
      labels[pos] = best;
    }
}

}  // namespace trace_regions::payload
