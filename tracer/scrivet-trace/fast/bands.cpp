/*
 * Finds groups of touching faces whose colours lie close together and turns each group that one
 * ramp paints well enough into a single face. fit_ramps drives it: it counts shared pixel edges,
 * joins faces in a union-find over face indices, samples each group on a grid, runs fit_group on
 * the groups in parallel, and then renumbers labels, fills and inks together. The fits read the
 * labels, roots and group sizes through spans in a shared GroupContext, so the rewriting has to
 * wait until they have finished. Labels must be below the number of faces, because they index the
 * per-face tables directly.
 */
#include "tracer/scrivet-trace/fast/bands.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::fast::bands {
namespace {

// Halves the path while climbing: each visited node is hung on its grandparent, so later lookups
// are shorter. That is why even a lookup needs a mutable parent list.
std::uint64_t find_root(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// The error a ramp may leave against the flat fills' `flat`.
double ramp_bound(double flat) { return std::max(1.25 * flat + 1.0 / 255.0, 2.0 / 255.0); }

}  // namespace

std::vector<Rgb> region_oklab(std::span<const std::uint64_t> inks, const InkPalette& palette) {
  std::vector<Rgb> out;
  out.reserve(inks.size());
  // An ink index past the palette reads as black rather than out of bounds, so the result still
  // has one entry per face.
  for (const auto i : inks) out.push_back(color::srgb_to_oklab(i < palette.srgb.size() ? palette.srgb[i] : Rgb{0, 0, 0}));
  return out;
}

void sort_label_pairs(std::vector<LabelPair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const LabelPair& x, const LabelPair& y) {
    return std::tie(x.a, x.b, x.count) < std::tie(y.a, y.b, y.count);
  });
}

std::vector<std::uint64_t> roots(std::vector<std::uint64_t>& parent, std::size_t begin, std::size_t end) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = begin; i < end; ++i) out.push_back(find_root(parent, i));
  return out;
}

std::vector<std::uint16_t> group_labels(std::span<const std::uint64_t> representative,
                                        const std::unordered_map<std::uint64_t, ScoredFill>& ramps,
                                        std::span<const std::uint16_t> labels, std::size_t begin, std::size_t end) {
  std::vector<std::uint16_t> out;
  for (std::size_t j = begin; j < end; ++j) {
    const std::uint64_t r = representative[j];
    out.push_back(ramps.contains(r) ? labels[r] : labels[j]);
  }
  return out;
}

std::vector<std::size_t> interior_pixels(std::span<const std::size_t> pixels, bool interior_only, std::size_t width,
                                         std::size_t height, std::span<const std::uint16_t> labels,
                                         std::span<const std::uint64_t> group_of, std::uint64_t wanted) {
  if (!interior_only) return {pixels.begin(), pixels.end()};
  // The parallel pass only marks and the serial one below collects, so the result keeps the order
  // of the input. The marks are bytes because vector<bool> packs bits, and threads marking
  // neighbouring entries would race.
  std::vector<std::uint8_t> keep(pixels.size(), 0);
  par_for(pixels.size(), 1024, [&](std::size_t k) {
    const std::size_t i = pixels[k], x = i % width, y = i / width;
    // Border pixels leave before the neighbour reads; in the top row i - width would wrap round.
    if (x == 0 || y == 0 || x + 1 >= width || y + 1 >= height) return;
    auto in = [&](std::size_t j) { return group_of[labels[j]] == wanted; };
    keep[k] = in(i - 1) && in(i + 1) && in(i - width) && in(i + width);
  });
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < pixels.size(); ++k)
    if (keep[k]) out.push_back(pixels[k]);
  return out;
}

std::pair<double, double> rms_errors(std::span<const Rgb> pixels, std::size_t width, std::span<const std::size_t> list,
                                     const RegionFill* fill, const FaceContext& faces) {
  const std::size_t n = list.size();
  if (n == 0) return {0, 0};
  // Reads every k-th entry to bound the cost at 8191 reads: a list of 10000 gives k = 2 and 5000
  // reads.
  const std::size_t k = std::max<std::size_t>(1, n / 4096);
  double sf = 0, sp = 0;
  std::size_t used = 0;
  for (std::size_t e = 0; e < n; e += k) {
    const std::size_t i = list[e];
    const Rgb& p = pixels[i];
    // Without a fill the ramp colour is black and the first error means nothing; fit_group calls
    // it that way when it wants only the flat error.
    const Rgb fc = fill ? fill->color_at(static_cast<double>(i % width), static_cast<double>(i / width)) : Rgb{0, 0, 0};
    const std::uint64_t ink = faces.face_ink[faces.labels[i]];
    const Rgb flat = ink < faces.palette.size() ? faces.palette[ink] : Rgb{0, 0, 0};
    for (std::size_t c = 0; c < 3; ++c) {
      const double a = static_cast<double>(p[c]) - fc[c], b = static_cast<double>(p[c]) - flat[c];
      sf += a * a;
      sp += b * b;
    }
    ++used;
  }
  const double d = static_cast<double>(std::max<std::size_t>(3 * used, 1));
  return {std::sqrt(sf / d), std::sqrt(sp / d)};
}

// Whether `fill` paints every face of the group about as well as its own ink does. The group's error
// alone let a ramp over a noisy ground take in a small box of a pale fill beside it, whose colour the
// ground's noise hid in the mean (a diagram's yellow box turned white once its outline closed).
bool every_face_fits(std::span<const Rgb> pixels, std::size_t width, std::span<const std::size_t> inner,
                     const RegionFill& fill, const FaceContext& faces) {
  constexpr std::size_t kFewPixels = 16;
  struct Sums {
    double ramp = 0, flat = 0;
    std::size_t count = 0;
  };
  std::unordered_map<std::uint16_t, Sums> per;
  for (const std::size_t i : inner) {
    const Rgb& p = pixels[i];
    const Rgb fc = fill.color_at(static_cast<double>(i % width), static_cast<double>(i / width));
    const std::uint64_t ink = faces.face_ink[faces.labels[i]];
    const Rgb flat = ink < faces.palette.size() ? faces.palette[ink] : Rgb{0, 0, 0};
    Sums& s = per[faces.labels[i]];
    for (std::size_t c = 0; c < 3; ++c) {
      const double a = static_cast<double>(p[c]) - fc[c], b = static_cast<double>(p[c]) - flat[c];
      s.ramp += a * a;
      s.flat += b * b;
    }
    ++s.count;
  }
  for (const auto& [face, s] : per) {
    // A face with fewer than 16 sampled interior pixels has no veto, since its mean would rest on
    // too few values.
    if (s.count < kFewPixels) continue;
    const double d = 3.0 * static_cast<double>(s.count);
    // With a flat error of 0 a ramp may leave 2/255; with 0.01 it may leave 0.0125 + 0.0039, about
    // 0.0164. The floor matters for faces their ink matches exactly, where a bare ratio would
    // refuse any ramp that is not exact too.
    if (std::sqrt(s.ramp / d) > ramp_bound(std::sqrt(s.flat / d))) return false;
  }
  return true;
}

bool band_eq(std::size_t pixel, std::uint64_t root, const GroupContext& ctx) {
  return ctx.root_of[ctx.faces.labels[pixel]] == root;
}

std::vector<std::size_t> next_interior_sample(const RampGroup& group, const GroupContext& ctx) {
  return interior_pixels(group.samples, true, ctx.width, ctx.height, ctx.faces.labels, ctx.root_of, group.root);
}

GroupResult fit_group(const RampGroup& group, const GroupContext& ctx) {
  GroupResult res{group.root, std::nullopt};
  const std::vector<std::size_t> inner = next_interior_sample(group, ctx);
  const double flat_err = rms_errors(ctx.pixels, ctx.width, inner, nullptr, ctx.faces).second;
  // The limit is 1.5/255. A group of two faces that its inks already match this closely is left
  // alone before the costly fit; three or more faces in a row go on to the fit however small their
  // flat error is.
  if (flat_err <= 0.0058823529411764705 && ctx.faces_in[group.root] < 3) return res;
  // Half the natural logarithm of the whole image's pixel count, not the group's: 256 by 256
  // pixels give 0.5 * 11.09, about 5.55. The floor of 2 keeps the logarithm above zero for tiny
  // images.
  const double lambda = 0.5 * std::log(std::max<double>(static_cast<double>(ctx.width * ctx.height), 2.0));
  const gradient::PixelTest same = [&](std::size_t p) { return band_eq(p, group.root, ctx); };
  auto cands = gradient::fit_region(ctx.pixels, ctx.width, ctx.height, group.samples, same, {}, 1.0 / 510.0, lambda);
  if (cands.empty()) return res;
  ScoredFill best = gradient::best_candidate(std::move(cands));
  // A flat winner offers no gradient, so the group stays as separate faces.
  if (best.fill.is_flat()) return res;
  const double grad_err = rms_errors(ctx.pixels, ctx.width, inner, &best.fill, ctx.faces).first;
  if (grad_err <= ramp_bound(flat_err) && every_face_fits(ctx.pixels, ctx.width, inner, best.fill, ctx.faces))
    res.fill = std::move(best);
  return res;
}

std::size_t fit_ramps(std::span<const Rgb> pixels, std::size_t width, std::size_t height, const InkPalette& palette,
                      std::span<std::uint16_t> labels, std::vector<ScoredFill>& fills,
                      std::vector<std::uint64_t>& face_ink) {
  const std::size_t f = face_ink.size();
  if (f < 2) return 0;
  const std::size_t n = width * height;
  // 2. Shared edges (an ordered map keeps the pairs sorted).
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> shared;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t x = i % width, y = i / width;
    auto add = [&](std::size_t j) {
      // The key puts the lower label first, so an edge counts for the same pair whichever side it
      // is met from.
      if (labels[i] != labels[j]) ++shared[{std::min(labels[i], labels[j]), std::max(labels[i], labels[j])}];
    };
    // Looking only right and down meets each pixel edge once.
    if (x + 1 < width) add(i + 1);
    if (y + 1 < height) add(i + width);
  }
  std::vector<LabelPair> pairs;
  for (const auto& [k, c] : shared) pairs.push_back({k.first, k.second, c});
  sort_label_pairs(pairs);
  // 3. Grouping.
  const std::vector<Rgb> colours = region_oklab(face_ink, palette);
  std::vector<std::uint64_t> parent(f);
  for (std::size_t i = 0; i < f; ++i) parent[i] = i;
  for (const auto& p : pairs) {
    if (p.count < 3 || p.a >= f || p.b >= f) continue;
    // Only touching pairs are compared, so a chain may span more than the limit: with steps of
    // 0.07 from A to B and from B to C, all three join even if A and C are 0.14 apart.
    if (color::oklab_distance(colours[p.a], colours[p.b]) > 0.09f) continue;
    const std::uint64_t ra = find_root(parent, p.a), rb = find_root(parent, p.b);
    // The smaller root wins, so a group's root is its lowest face index. The merging step relies
    // on this to meet the root before the group's other faces.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  const std::vector<std::uint64_t> root_of = roots(parent, 0, f);
  // 4. Group sizes.
  std::vector<std::uint64_t> faces_in(f, 0), pixels_in(f, 0), stride(f, 1);
  for (std::size_t i = 0; i < f; ++i) ++faces_in[root_of[i]];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = root_of[labels[i]];
    if (faces_in[r] >= 2) ++pixels_in[r];
  }
  // The stride thins both axes, hence the square root: 1000000 pixels give sqrt(15.26) = 3.9, so
  // stride 4 and about 62500 samples. Groups of one face have no pixels counted and stay at 1.
  for (std::size_t r = 0; r < f; ++r)
    stride[r] = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(pixels_in[r]) / 65536.0))));
  // 5. Samples.
  std::map<std::uint64_t, RampGroup> groups;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = root_of[labels[i]];
    if (faces_in[r] < 2 || pixels_in[r] < 64) continue;
    if ((i % width) % stride[r] != 0 || (i / width) % stride[r] != 0) continue;
    auto& g = groups[r];
    g.root = r;
    g.samples.push_back(i);
  }
  std::vector<RampGroup> list;
  for (auto& [r, g] : groups) list.push_back(std::move(g));
  // 6. Fitting.
  const GroupContext ctx{pixels, width, height, root_of, faces_in, FaceContext{face_ink, labels, palette.srgb}};
  std::vector<GroupResult> results(list.size());
  // Each task writes only its own slot, so the results keep the order of the roots however the
  // work is scheduled.
  par_for(list.size(), 1, [&](std::size_t k) { results[k] = fit_group(list[k], ctx); });
  std::unordered_map<std::uint64_t, ScoredFill> accepted;
  for (auto& r : results)
    if (r.fill) accepted.emplace(r.root, std::move(*r.fill));
  if (accepted.empty()) return 0;
  // 7. Merging.
  std::vector<std::uint64_t> rep(f);
  // Faces of an accepted group stand for their root, others for themselves. With five faces and 1
  // and 3 merged, rep is 0, 1, 2, 1, 4 and the new indices of 0, 1, 2, 4 are 0, 1, 2, 3;
  // new_index[3] stays kNone and is not read.
  for (std::size_t j = 0; j < f; ++j) rep[j] = accepted.contains(root_of[j]) ? root_of[j] : j;
  constexpr std::uint64_t kNone = UINT64_MAX;
  std::vector<std::uint64_t> new_index(f, kNone);
  std::vector<ScoredFill> new_fills;
  std::vector<std::uint64_t> new_ink;
  for (std::size_t j = 0; j < f; ++j) {
    const std::uint64_t r = rep[j];
    if (new_index[r] != kNone) continue;
    new_index[r] = new_ink.size();
    const auto it = accepted.find(r);
    new_fills.push_back(it != accepted.end() ? it->second : fills[r]);
    // The merged face keeps its root's ink, though its fill is now the ramp.
    new_ink.push_back(face_ink[r]);
  }
  for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<std::uint16_t>(new_index[rep[labels[i]]]);
  fills = std::move(new_fills);
  face_ink = std::move(new_ink);
  return accepted.size();
}

}  // namespace scrivet_trace::fast::bands
