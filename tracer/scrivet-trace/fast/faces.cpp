/*
 * Splits a label map into connected components and cleans it by giving small, thin or
 * near-duplicate components the ink of a neighbour, then turns the result into numbered regions.
 * Everything builds on components, whose ids follow the order in which a row-by-row scan first
 * meets each component. The cleaning functions decide from that labelling and from the labels as
 * they came in, and write labels in place, so components has to be computed afresh after each of
 * them. Labels index the ink lists, and each function either skips or refuses labels beyond its
 * list.
 */
#include "tracer/scrivet-trace/fast/faces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "common/log.hpp"
#include "common/panic.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace::fast::faces {
namespace {

// Both limits are squared distances, as feature_distance and project_on_segment return them:
// 0.0016 is a distance of 0.04.
constexpr float kNear = 0.0016f;
constexpr float kMinSegment = 1e-9f;

void require_size(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height) {
  if (labels.size() < width * height) tl::panic("fast tracer: label map shorter than the image");
}

std::uint32_t find(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// Works on runs of equal labels instead of pixels: each row is cut into runs, touching runs of
// neighbouring rows are united, and ids are given in a last pass. Pixels that meet only at a
// corner are not connected.
Components components(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height) {
  require_size(labels, width, height);
  struct Run {
    std::uint32_t start, end;
    std::uint16_t label;
  };
  std::vector<Run> runs;
  std::vector<std::size_t> row_start;
  row_start.reserve(height + 1);
  for (std::size_t y = 0; y < height; ++y) {
    row_start.push_back(runs.size());
    const std::uint16_t* row = labels.data() + y * width;
    std::size_t x = 0;
    while (x < width) {
      const std::size_t e = regions::label_run_end(row, x, width);
      runs.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(e), row[x]});
      x = e;
    }
  }
  // The extra entry lets the last row read its end from row_start[y + 1] like the others.
  row_start.push_back(runs.size());
  std::vector<std::uint32_t> parent(runs.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<std::uint32_t>(i);
  for (std::size_t y = 1; y < height; ++y) {
    std::size_t a = row_start[y - 1], b = row_start[y];
    const std::size_t ae = row_start[y], be = row_start[y + 1];
    while (a < ae && b < be) {
      const Run& A = runs[a];
      const Run& B = runs[b];
      // Both comparisons are strict because ends are exclusive: runs 0 to 3 and 3 to 5 share no
      // column and touch only diagonally.
      if (B.start < A.end && A.start < B.end && A.label == B.label) {
        const std::uint32_t ra = find(parent, static_cast<std::uint32_t>(a));
        const std::uint32_t rb = find(parent, static_cast<std::uint32_t>(b));
        // Keeping the smaller index makes the root the component's first run in scan order, which
        // is what gives the ids their order. surplus_regions depends on it.
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
      // The run that ends first cannot meet anything further in the other row, so it is the one to
      // step past; the longer one may still touch the next run.
      if (A.end <= B.end) {
        ++a;
      } else {
        ++b;
      }
    }
  }
  Components c;
  scrivet_core::reserve_big(c.component, width * height);
  c.component.assign(width * height, 0);
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> id_of(runs.size(), kNone);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t r = row_start[y]; r < row_start[y + 1]; ++r) {
      const std::uint32_t root = find(parent, static_cast<std::uint32_t>(r));
      if (id_of[root] == kNone) {
        id_of[root] = static_cast<std::uint32_t>(c.area.size());
        c.area.push_back(0);
        c.label.push_back(runs[root].label);
      }
      const std::uint32_t id = id_of[root];
      c.area[id] += runs[r].end - runs[r].start;
      std::fill(c.component.begin() + static_cast<std::ptrdiff_t>(y * width + runs[r].start),
                c.component.begin() + static_cast<std::ptrdiff_t>(y * width + runs[r].end), id);
    }
  }
  return c;
}

// Flags a component as thick if at least one of its pixels has all four neighbours in it. A line
// two pixels wide gets no flag, a 3 by 3 square gets one from its centre. Pixels on the image
// border are not tested, and an image under three pixels in either direction has no thick
// component.
std::vector<std::uint8_t> interior_flags(const Components& comps, std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> flags(comps.count(), 0);
  if (width < 3 || height < 3) return flags;
  for (std::size_t y = 1; y + 1 < height; ++y) {
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint32_t c = comps.component[i];
      if (comps.component[i - 1] == c && comps.component[i + 1] == c && comps.component[i - width] == c &&
          comps.component[i + width] == c)
        flags[c] = 1;
    }
  }
  return flags;
}

void despeckle(std::span<std::uint16_t> labels, std::size_t width, std::size_t height, std::uint64_t threshold,
               bool keep_diagonal_lines, std::span<const float> line_luma, std::uint64_t stark_area) {
  // Every component has at least one pixel, so a threshold of 0 or 1 could not select any.
  if (threshold < 2) return;
  const Components comps = components(labels, width, height);
  if (std::none_of(comps.area.begin(), comps.area.end(), [&](std::uint64_t a) { return a < threshold; })) return;
  const std::size_t n = width * height;
  // The single pixels of a one-pixel diagonal count together.
  std::vector<std::uint64_t> chained =
      keep_diagonal_lines ? regions::diagonal_chain_sizes(comps.component, comps.area, labels, width, height, threshold)
                          : std::vector<std::uint64_t>(comps.count(), 0);
  if (!line_luma.empty()) {
    // Whether each small component has a lighter and a darker label beside it, and how near the nearest
    // in luma lies.
    std::vector<std::uint8_t> lighter(comps.count(), 0), darker(comps.count(), 0);
    std::vector<float> gap(comps.count(), 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = comps.component[i];
      if (comps.area[c] >= threshold || labels[i] >= line_luma.size()) continue;
      for_each_neighbour_4(i, width, height, [&](std::size_t j) {
        if (comps.component[j] == c || labels[j] >= line_luma.size()) return;
        const float d = line_luma[labels[j]] - line_luma[labels[i]];
        lighter[c] |= d > 0;
        darker[c] |= d < 0;
        gap[c] = std::min(gap[c], std::fabs(d));
      });
    }
    for (std::size_t c = 0; c < chained.size(); ++c) {
      // A speck with both lighter and darker neighbours lies between them like an edge blend, so
      // it loses even the protection of a diagonal chain. One on a single side of all its
      // neighbours, more than 0.5 away from the nearest and large enough, is raised to the
      // threshold and kept: luma 0.1 beside 0.8 and 0.9 has a gap of 0.7.
      if (lighter[c] && darker[c]) chained[c] = 0;
      else if (stark_area > 0 && comps.area[c] >= stark_area && gap[c] > 0.5f) chained[c] = threshold;
    }
  }
  // Tallies by component in a table rather than a hash map: every speck pixel reaches its own.
  std::vector<std::vector<std::pair<std::uint16_t, std::uint32_t>>> tally(comps.count());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = comps.component[i];
    if (comps.area[c] >= threshold || chained[c] >= threshold) continue;
    auto& t = tally[c];
    // Counts pixel edges, so a neighbour pixel that touches the speck on two sides votes twice.
    // Labels are not written until the last loop, so a speck beside another speck still sees that
    // one's old label.
    for_each_neighbour_4(i, width, height, [&](std::size_t j) {
      if (comps.component[j] == c) return;
      const std::uint16_t l = labels[j];
      auto it = std::find_if(t.begin(), t.end(), [&](const auto& e) { return e.first == l; });
      if (it == t.end()) {
        t.emplace_back(l, 1);
      } else {
        ++it->second;
      }
    });
  }
  // Each speck's new label by component, in a table: every pixel looks its component up.
  constexpr std::int32_t kKeep = -1;
  // Signed and wider than a label, so -1 cannot clash with a real one.
  std::vector<std::int32_t> choice(comps.count(), kKeep);
  for (std::size_t c = 0; c < tally.size(); ++c) {
    const auto& t = tally[c];
    if (t.empty()) continue;
    // The label with the longest shared border wins, and a tie goes to the smaller label, so the
    // order in which votes arrived does not matter: 3 edges of label 7 against 3 of label 2 give
    // 2.
    auto best = t.front();
    for (const auto& e : t)
      if (e.second > best.second || (e.second == best.second && e.first < best.first)) best = e;
    choice[c] = best.first;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (const std::int32_t l = choice[comps.component[i]]; l != kKeep) labels[i] = static_cast<std::uint16_t>(l);
}

// Maps each component to a region below kept. The first kept components stay themselves; later
// ones join a kept region of their ink, or else the region of a pixel beside them. kept has to be
// above zero when there are components, so that component 0, which holds pixel 0, is its own
// region.
std::vector<std::uint32_t> surplus_regions(const Components& comps, std::size_t width, std::size_t kept) {
  const std::size_t count = comps.count();
  // Folding the surplus into region 0 would paint far-away pixels in region 0's ink.
  std::vector<std::uint32_t> region(count, 0);
  std::vector<std::size_t> first(count, SIZE_MAX);
  if (count > kept) {
    for (std::size_t i = 0; i < comps.component.size(); ++i) {
      const std::uint32_t c = comps.component[i];
      if (first[c] == SIZE_MAX) first[c] = i;
    }
  }
  // A surplus component of an ink that a kept region already paints joins that region instead: the
  // region is then drawn in several pieces, but every pixel keeps its own ink.
  std::vector<std::uint32_t> of_ink;
  constexpr std::uint32_t kNone = UINT32_MAX;
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint16_t ink = comps.label[c];
    if (c < kept) {
      region[c] = static_cast<std::uint32_t>(c);
      if (ink >= of_ink.size()) of_ink.resize(std::size_t{ink} + 1, kNone);
      // Later regions of an ink overwrite earlier ones, so surplus components join the last kept
      // region of that ink.
      of_ink[ink] = static_cast<std::uint32_t>(c);
      continue;
    }
    if (ink < of_ink.size() && of_ink[ink] != kNone) {
      region[c] = of_ink[ink];
      continue;
    }
    const std::size_t p = first[c];
    // The pixel left of a component's first pixel, or above it in column 0, belongs to a component
    // met earlier in the scan. Its id is smaller, so its region is already settled. At width 10,
    // first pixel 37 looks at 36 and first pixel 40 at 30.
    const std::size_t q = (p % width) > 0 ? p - 1 : p - width;
    region[c] = region[comps.component[q]];
  }
  return region;
}

SplitRegions split_regions(std::span<const std::uint16_t> ink, std::size_t width, std::size_t height) {
  const Components comps = components(ink, width, height);
  SplitRegions out;
  const std::size_t count = comps.count();
  const std::vector<std::uint32_t> region = surplus_regions(comps, width, kMaxRegions);
  out.labels.resize(width * height);
  // The labels change meaning here, from ink to region number; region_ink leads back to the ink.
  // The cast relies on region numbers below kMaxRegions fitting 16 bits.
  for (std::size_t i = 0; i < width * height; ++i) out.labels[i] = static_cast<std::uint16_t>(region[comps.component[i]]);
  const std::size_t kept = std::min(count, kMaxRegions);
  out.region_ink.reserve(kept);
  for (std::size_t c = 0; c < kept; ++c) out.region_ink.push_back(comps.label[c]);
  out.folded = count - kept;
  if (out.folded > 0) {
    tl::log::warn("scrivet_trace::fast", "region_limit",
                  {{"components", std::to_string(count)}, {"merged_into_neighbours", std::to_string(out.folded)}});
    scrivet_core::progress::note([&] {
      return std::to_string(out.folded) + " small regions merged into neighbours (region limit)";
    });
  }
  return out;
}

std::uint64_t speck_threshold(std::size_t pixel_count, std::uint64_t min_area) {
  // The factor is 1/262144, so the threshold is 4 pixels for a 512 by 512 image and reaches its
  // cap of 16 at 1024 by 1024. At 100 by 100 it rounds to 0 and min_area alone decides; min_area
  // is also not subject to the cap.
  const double s = std::round(std::min(static_cast<double>(pixel_count) * 4.0 * 3.814697265625e-06, 16.0));
  const std::uint64_t si = s > 0 ? static_cast<std::uint64_t>(s) : 0;
  return std::max(min_area, si);
}

// Returns the squared distance, without a root, to match kNear.
float feature_distance(const PixelFeature& a, const PixelFeature& b) {
  float s = 0;
  for (std::size_t k = 0; k < 4; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

std::optional<Projection> project_on_segment(const PixelFeature& p, const PixelFeature& a, const PixelFeature& b) {
  float l = 0, dot = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    l += (b[k] - a[k]) * (b[k] - a[k]);
    dot += (p[k] - a[k]) * (b[k] - a[k]);
  }
  // Two inks this close span no direction to project on, and the division below would be by almost
  // zero. The negation refuses NaN too.
  if (!(l >= kMinSegment)) return std::nullopt;
  // Clamping makes a point beyond an end measure its distance to that end, so it does not pass as
  // a blend of the two.
  const float t = std::clamp(dot / l, 0.0f, 1.0f);
  float d = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const float q = a[k] + t * (b[k] - a[k]);
    d += (p[k] - q) * (p[k] - q);
  }
  return Projection{t, d};
}

// Relabels single pixels of components without an interior, using only the inks of thick
// components right beside the pixel. A pixel changes if its colour is close to one such ink or to
// a blend of two; otherwise it keeps its label.
void snap_thin_pixels(std::span<std::uint16_t> labels, std::span<const PixelFeature> pixels,
                      std::span<const PixelFeature> inks, std::size_t width, std::size_t height) {
  const std::size_t n = width * height;
  if (pixels.size() < n) tl::panic("fast tracer: fewer pixel features than pixels");
  const Components comps = components(labels, width, height);
  const auto thick = interior_flags(comps, width, height);
  // Neighbours are read from this copy, so a pixel relabelled earlier in the scan does not alter
  // the choices of later ones.
  const std::vector<std::uint16_t> before(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  auto ink = [&](std::uint16_t l) -> const PixelFeature& {
    if (l >= inks.size()) tl::panic("fast tracer: ink label outside the palette");
    return inks[l];
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (thick[comps.component[i]]) continue;
    // Four entries are enough, since a pixel has at most four neighbours and each adds at most one
    // ink.
    std::uint16_t cand[4];
    std::size_t nc = 0;
    for_each_neighbour_4(i, width, height, [&](std::size_t j) {
      if (!thick[comps.component[j]] || before[j] == before[i]) return;
      if (std::find(cand, cand + nc, before[j]) == cand + nc) cand[nc++] = before[j];
    });
    const PixelFeature& p = pixels[i];
    std::optional<std::uint16_t> choice;
    float best = 0;
    auto offer = [&](std::uint16_t l, float d) {
      if (!choice || d < best) {
        choice = l;
        best = d;
      }
    };
    for (std::size_t a = 0; a < nc; ++a) {
      const float da = feature_distance(p, ink(cand[a]));
      if (da <= kNear) offer(cand[a], da);
      for (std::size_t b = a + 1; b < nc; ++b) {
        const auto pr = project_on_segment(p, ink(cand[a]), ink(cand[b]));
        // A blend goes to the nearer of its two inks: at t = 0.3 the pixel becomes cand[a]. The
        // smallest distance over all offers wins, and an equal one does not replace an earlier
        // offer.
        if (pr && pr->distance <= kNear) offer(pr->t < 0.5f ? cand[a] : cand[b], pr->distance);
      }
    }
    if (choice) labels[i] = *choice;
  }
}

// Finds the two neighbour inks between which a component's own ink lies as a blend. The entries of
// list have to be valid ink indices; split_thin_components filters them before the call.
BlendPair choose_blend_pair(std::uint16_t own, std::span<const std::uint16_t> list, std::span<const PixelFeature> inks) {
  BlendPair out;
  if (own >= inks.size() || list.size() < 2) return out;
  float best = 0;
  for (std::size_t a = 0; a < list.size(); ++a) {
    for (std::size_t b = a + 1; b < list.size(); ++b) {
      const std::uint16_t lo = std::min(list[a], list[b]), hi = std::max(list[a], list[b]);
      const auto pr = project_on_segment(inks[own], inks[lo], inks[hi]);
      if (!pr || !(pr->distance <= kNear)) continue;
      // Equal distances go to the lowest pair, so the order in which neighbours were found does
      // not show in the result.
      if (!out.found || pr->distance < best || (pr->distance == best && (lo < out.lo || (lo == out.lo && hi < out.hi)))) {
        out = {1, lo, hi};
        best = pr->distance;
      }
    }
  }
  return out;
}

// Where snap_thin_pixels judges each pixel alone, this judges the component first: if its ink is a
// blend of two neighbouring inks, the whole component is divided between them. Thick neighbours
// are not required here.
void split_thin_components(std::span<std::uint16_t> labels, std::span<const PixelFeature> pixels,
                           std::span<const PixelFeature> inks, std::size_t width, std::size_t height) {
  const std::size_t n = width * height;
  if (pixels.size() < n) tl::panic("fast tracer: fewer pixel features than pixels");
  const Components comps = components(labels, width, height);
  const auto thick = interior_flags(comps, width, height);
  const std::size_t k = inks.size();
  // Neighbour inks by component in a table rather than a hash map; every thin component is listed,
  // with no neighbours or some.
  std::vector<std::vector<std::uint16_t>> lists(comps.count());
  std::vector<std::uint8_t> listed(comps.count(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = comps.component[i];
    if (thick[c]) continue;
    listed[c] = 1;
    auto& l = lists[c];
    for_each_neighbour_4(i, width, height, [&](std::size_t j) {
      if (comps.component[j] == c || labels[j] >= k) return;
      if (std::find(l.begin(), l.end(), labels[j]) == l.end()) l.push_back(labels[j]);
    });
  }
  std::vector<BlendPair> pairs(comps.count());
  for (std::size_t c = 0; c < lists.size(); ++c)
    if (listed[c]) pairs[c] = choose_blend_pair(comps.label[c], lists[c], inks);
  for (std::size_t i = 0; i < n; ++i) {
    const BlendPair& bp = pairs[comps.component[i]];
    if (!bp.found) continue;
    // The component's ink chose the pair, but each pixel's own colour picks the side: t = 0.7
    // becomes hi and 0.4 becomes lo.
    const auto pr = project_on_segment(pixels[i], inks[bp.lo], inks[bp.hi]);
    if (pr) labels[i] = pr->t >= 0.5f ? bp.hi : bp.lo;
  }
}

std::vector<std::uint8_t> twin_ink_table(std::span<const PixelFeature> inks) {
  const std::size_t k = inks.size();
  std::vector<std::uint8_t> table(k * k, 0);
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) {
      // An ink is not its own twin, and the fourth component has to agree within 0.02 before the
      // first three are compared as a colour.
      if (i == j || !(std::fabs(inks[i][3] - inks[j][3]) < 0.02f)) continue;
      const color::Rgb a{inks[i][0], inks[i][1], inks[i][2]}, b{inks[j][0], inks[j][1], inks[j][2]};
      // Near-blacks as the palette reads them: a compressed copy's black letters in four tints.
      if (color::delta_e2000(a, b) < 1.5f || color::near_blacks(a, b)) table[i * k + j] = 1;
    }
  return table;
}

std::optional<std::uint32_t> best_merge_neighbour(std::span<const std::pair<std::uint32_t, std::uint32_t>> candidates,
                                                  std::span<const std::size_t> rank) {
  std::optional<std::uint32_t> best;
  std::uint32_t best_count = 0;
  for (const auto& [nb, cnt] : candidates) {
    // Most shared edges first, then the lower rank, which in merge_twin_inks means the larger
    // component.
    if (!best || cnt > best_count || (cnt == best_count && rank[nb] < rank[*best])) {
      best = nb;
      best_count = cnt;
    }
  }
  return best;
}

void merge_twin_inks(std::span<std::uint16_t> labels, std::span<const PixelFeature> inks, std::size_t width,
                     std::size_t height) {
  const std::size_t k = inks.size();
  const auto twin = twin_ink_table(inks);
  if (std::none_of(twin.begin(), twin.end(), [](std::uint8_t v) { return v != 0; })) return;
  const Components comps = components(labels, width, height);
  const std::size_t n = width * height;
  std::unordered_map<std::uint64_t, std::uint32_t> border;
  auto count_pair = [&](std::size_t i, std::size_t j) {
    const std::uint32_t a = comps.component[i], b = comps.component[j];
    if (a == b || labels[i] >= k || labels[j] >= k || !twin[labels[i] * k + labels[j]]) return;
    // Smaller id in the upper half, so both sides of a border count under one key and sorting the
    // keys orders them by component pair.
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    ++border[key];
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i % width + 1 < width) count_pair(i, i + 1);
    if (i / width + 1 < height) count_pair(i, i + width);
  }
  if (border.empty()) return;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs(border.begin(), border.end());
  // The hash map's order is unspecified; sorting gives the adjacency lists a fixed one.
  std::sort(pairs.begin(), pairs.end());
  const std::size_t m = comps.count();
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> adj(m);
  for (const auto& [key, cnt] : pairs) {
    const auto lo = static_cast<std::uint32_t>(key >> 32), hi = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
    adj[lo].emplace_back(hi, cnt);
    adj[hi].emplace_back(lo, cnt);
  }
  std::vector<std::uint32_t> order(m);
  for (std::size_t i = 0; i < m; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Larger components come first and ids break ties, so the order is total and the ranks are
  // unique.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return comps.area[a] != comps.area[b] ? comps.area[a] > comps.area[b] : a < b;
  });
  std::vector<std::size_t> rank(m);
  for (std::size_t r = 0; r < m; ++r) rank[order[r]] = r;
  std::vector<std::uint16_t> fresh = comps.label;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
  for (const std::uint32_t c : order) {
    const std::uint16_t own = comps.label[c];
    candidates.clear();
    for (const auto& [nb, cnt] : adj[c]) {
      const std::uint16_t q = fresh[nb];
      // Only neighbours earlier in the order count, as their ink is already final. That ink is
      // compared with this component's original ink, which stops drift: if A and B are twins and B
      // and C are, but not A and C, then with areas falling from A to C, B takes A's ink and C
      // finds that ink beside it, no twin, and stays.
      if (rank[nb] >= rank[c] || q == own || q >= k || own >= k || !twin[own * k + q]) continue;
      candidates.emplace_back(nb, cnt);
    }
    if (const auto best = best_merge_neighbour(candidates, rank)) fresh[c] = fresh[*best];
  }
  for (std::size_t i = 0; i < n; ++i) labels[i] = fresh[comps.component[i]];
}

}  // namespace scrivet_trace::fast::faces
