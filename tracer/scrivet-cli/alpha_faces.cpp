/*
 * Reduces per-pixel alpha and a label image to one transparency verdict for each face, and looks
 * for groups of faces that act as one translucent shape over a ground. face_alpha sums alpha over
 * a face's pixels and again over its interior, settles clear and opacity from those sums, and in
 * cutout mode hands faces still at opacity 1 to ramp_of for a linear fit. fit_alpha_ramp reaches
 * the same fit for a single face by scanning the labels itself. translucent_layers ignores alpha:
 * it feeds face colours, pixel counts and neighbour pairs to a search, first in sRGB and then, if
 * that found something, in linear light.
 */
#include "tracer/scrivet-cli/alpha_faces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_cli::alpha {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

std::string fixed_or_nan(double v, int decimals) { return std::isnan(v) ? "NaN" : tl::num::fixed(v, decimals); }

// A pixel is interior when its four direct neighbours carry label f; diagonals are not looked at.
// The pixel itself is not compared, so callers pass its own label.
bool interior(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h, std::size_t x, std::size_t y,
              std::uint16_t f) {
  // Has to precede the neighbour reads: on the first row i - w would wrap around. Adding 1 to x
  // instead of subtracting from w keeps the test right for a width of 0.
  if (x == 0 || y == 0 || x + 1 >= w || y + 1 >= h) return false;
  const std::size_t i = y * w + x;
  return labels[i - 1] == f && labels[i + 1] == f && labels[i - w] == f && labels[i + w] == f;
}

// A linear alpha ramp fitted to a face's interior pixels (indices in raster order).
std::optional<AlphaRamp> ramp_of(std::span<const std::size_t> inside, std::span<const float> alpha,
                                 std::span<const Rgb> colours, const Rgb& matte, std::size_t w);

}  // namespace

// Without an input the sums stay zero, so each of the n faces comes out not clear, at opacity 1
// and with no ramp.
FaceAlpha face_alpha(const FloatImage& image, const args::RunSettings& settings, const std::optional<AlphaInput>& input,
                     std::size_t n, std::span<const std::uint16_t> labels, std::size_t w, std::size_t h) {
  std::vector<std::uint64_t> count(n), icount(n);
  std::vector<double> sum(n), isum(n), isq(n);
  const std::size_t pixels = std::min(labels.size(), w * h);
  if (input) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t f = labels[i];
      // Labels at or above n belong to no measured face and must not index the sums.
      if (f >= n) continue;
      // Pixels past the end of the alpha list count as opaque, the same rule ramp_of applies.
      const double a = i < input->alpha.size() ? input->alpha[i] : 1.0;
      ++count[f];
      sum[f] += a;
      if (interior(labels, w, h, i % w, i / w, labels[i])) {
        ++icount[f];
        isum[f] += a;
        isq[f] += a * a;
      }
    }
  }
  FaceAlpha out;
  out.matte = input ? input->matte : Rgb{1, 1, 1};
  std::vector<Rgb> colours;
  if (input) colours = scrivet_trace::coverage::composite_over(image, {1, 1, 1});
  // Each face's interior pixels in raster order, gathered in one pass: a ramp fit reads only its own.
  std::vector<std::size_t> first, inside;
  if (input && settings.cutout && pixels == w * h) {
    first.assign(n + 1, 0);
    // Running totals: face f owns the slots first[f] up to first[f + 1] of inside. Interior counts
    // 3, 0, 2 give 0, 3, 3, 5, so face 1 gets an empty range.
    for (std::size_t f = 0; f < n; ++f) first[f + 1] = first[f] + icount[f];
    inside.resize(first[n]);
    // One write cursor a face. The test in the loop below must stay the one that built icount, or
    // a cursor would run into the next face's range.
    std::vector<std::size_t> at(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t f = labels[i];
      if (f < n && interior(labels, w, h, i % w, i / w, labels[i])) inside[at[f]++] = i;
    }
  }
  out.clear.resize(n);
  out.opacity.resize(n);
  out.ramps.resize(n);
  for (std::size_t f = 0; f < n; ++f) {
    const double ic = static_cast<double>(icount[f]);
    // Two grounds for clear: all pixels average below 0.05, or at least 24 interior pixels average
    // below 0.01, which ignores blended edge pixels that lift the overall mean. The count checks
    // come first, so nothing is divided by zero.
    out.clear[f] = count[f] > 0 && (sum[f] / static_cast<double>(count[f]) < 0.05 ||
                                    (icount[f] >= 24 && isum[f] / ic < 0.01));
    float opacity = 1.0f;
    if (icount[f] >= 24) {
      const double m = isum[f] / ic;
      // Standard deviation from the sums; rounding can push the difference just below zero, hence
      // the floor before the root. 100 interior pixels at 0.5 give isum 50, isq 25, m 0.5 and s 0,
      // so the opacity becomes 0.5.
      const double s = std::sqrt(std::max(isq[f] / ic - m * m, 0.0));
      const float o = static_cast<float>(m);
      if (s <= 0.02 && o >= 0.05f && o <= 0.98f) opacity = o;
    }
    out.opacity[f] = opacity;
    // Opacity 1 here also covers faces whose interior alpha was too uneven for one value, and
    // those are the ramp candidates. The cutout and size tests repeat the ones that filled first,
    // which is empty otherwise.
    if (input && settings.cutout && opacity == 1.0f && !out.clear[f] && pixels == w * h)
      out.ramps[f] = ramp_of(std::span(inside).subspan(first[f], first[f + 1] - first[f]), input->alpha, colours,
                             out.matte, w);
  }
  if (scrivet_core::env_flag("SCRIVET_ALPHADBG")) {
    for (std::size_t f = 0; f < n; ++f) {
      if (count[f] == 0) continue;
      const double interior_mean = icount[f] == 0 ? std::nan("") : isum[f] / static_cast<double>(icount[f]);
      print("  face " + tl::num::integer(static_cast<std::uint64_t>(f)) + ": " + tl::num::integer(count[f]) +
            " px, mean alpha " + tl::num::fixed(sum[f] / static_cast<double>(count[f]), 4) + ", interior " +
            tl::num::integer(icount[f]) + " at " + fixed_or_nan(interior_mean, 4) + ", clear " +
            (out.clear[f] ? "true" : "false") + ", opacity " + tl::num::fixed(out.opacity[f], 3) + "\n");
    }
  }
  return out;
}

std::optional<AlphaRamp> fit_alpha_ramp(std::size_t face, std::span<const std::uint16_t> labels,
                                        std::span<const float> alpha, std::span<const Rgb> colours, const Rgb& matte,
                                        std::size_t w, std::size_t h) {
  if (labels.size() < w * h) return std::nullopt;
  std::vector<std::size_t> inside;
  // Stays one pixel off each side, where interior would say no anyway, and collects indices in
  // raster order as face_alpha does.
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      if (labels[i] == face && interior(labels, w, h, x, y, labels[i])) inside.push_back(i);
    }
  return ramp_of(inside, alpha, colours, matte, w);
}

namespace {

// Fits the plane a = gx*x + gy*y + c by least squares and turns its gradient into a ramp. Each
// early return means the face has no usable ramp: too few samples, a degenerate or flat fit, a
// large error, a small alpha change, or no sample solid enough to read a colour from.
std::optional<AlphaRamp> ramp_of(std::span<const std::size_t> inside, std::span<const float> alpha,
                                 std::span<const Rgb> colours, const Rgb& matte, std::size_t w) {
  struct Sample {
    double x, y, a;
    std::size_t i;
  };
  std::vector<Sample> samples;
  samples.reserve(inside.size());
  for (const std::size_t i : inside)
    samples.push_back({static_cast<double>(i % w), static_cast<double>(i / w), i < alpha.size() ? alpha[i] : 1.0, i});
  if (samples.size() < 64) return std::nullopt;
  double S = 0, Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0, Sxa = 0, Sya = 0, Sa = 0;
  for (const auto& s : samples) {
    S += 1;
    Sx += s.x;
    Sy += s.y;
    Sxx += s.x * s.x;
    Sxy += s.x * s.y;
    Syy += s.y * s.y;
    Sxa += s.x * s.a;
    Sya += s.y * s.a;
    Sa += s.a;
  }
  // [Sxx Sxy Sx; Sxy Syy Sy; Sx Sy S] (gx, gy, c) = (Sxa, Sya, Sa)
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double hh, double i) {
    return a * (e * i - f * hh) - b * (d * i - f * g) + c * (d * hh - e * g);
  };
  const double D = det3(Sxx, Sxy, Sx, Sxy, Syy, Sy, Sx, Sy, S);
  // The determinant vanishes when the samples lie on one line, which leaves the plane
  // undetermined. The negated comparison refuses NaN as well.
  if (!(std::fabs(D) >= 1e-12)) return std::nullopt;
  // Cramer's rule: each unknown is the determinant with its own column replaced by the right-hand
  // side, over D.
  const double gx = det3(Sxa, Sxy, Sx, Sya, Syy, Sy, Sa, Sy, S) / D;
  const double gy = det3(Sxx, Sxa, Sx, Sxy, Sya, Sy, Sx, Sa, S) / D;
  const double c = det3(Sxx, Sxy, Sxa, Sxy, Syy, Sya, Sx, Sy, Sa) / D;
  const double g = std::sqrt(gx * gx + gy * gy);
  if (!(g >= 1e-9)) return std::nullopt;
  const double ux = gx / g, uy = gy / g;
  double tmin = INFINITY, tmax = -INFINITY, sq = 0;
  for (const auto& s : samples) {
    // Position along the gradient direction. On the plane alpha equals c + g * p, so the extremes
    // of p give the two ends of the ramp.
    const double p = ux * s.x + uy * s.y;
    tmin = std::min(tmin, p);
    tmax = std::max(tmax, p);
    const double r = s.a - (gx * s.x + gy * s.y + c);
    sq += r * r;
  }
  if (std::sqrt(sq / S) > static_cast<double>(0.06f)) return std::nullopt;
  // With gx 0.003, gy 0.004 and c 0.1, g is 0.005 and the direction (0.6, 0.8). Projections from
  // 10 to 110 then give alphas 0.15 and 0.65 at the points (6, 8) and (66, 88). Since g is
  // positive, a0 cannot exceed a1.
  const float a0 = static_cast<float>(std::clamp(c + g * tmin, 0.0, 1.0));
  const float a1 = static_cast<float>(std::clamp(c + g * tmax, 0.0, 1.0));
  if (std::fabs(a1 - a0) < 0.15f) return std::nullopt;
  double wsum = 0, acc[3] = {0, 0, 0};
  for (const auto& s : samples) {
    // Taking the matte away divides by alpha, which magnifies errors in faint pixels, so those
    // below 0.25 are left out and the rest weigh by alpha squared.
    if (!(s.a >= 0.25) || s.i >= colours.size()) continue;
    const float a = static_cast<float>(s.a);
    const double weight = s.a * s.a;
    // Inverts seen = a * colour + (1 - a) * matte. A seen 0.8 over a white matte at alpha 0.5
    // gives (0.8 - 0.5) / 0.5 = 0.6.
    for (int k = 0; k < 3; ++k) acc[k] += weight * ((colours[s.i][k] - (1.0f - a) * matte[k]) / a);
    wsum += weight;
  }
  if (!(wsum > 0)) return std::nullopt;
  AlphaRamp ramp;
  // Both ends lie on the line through the image origin along the gradient. Alpha does not change
  // across that direction, so the line need not pass through the face.
  ramp.start = {tmin * ux, tmin * uy};
  ramp.end = {tmax * ux, tmax * uy};
  ramp.start_alpha = a0;
  ramp.end_alpha = a1;
  for (int k = 0; k < 3; ++k) ramp.colour[k] = static_cast<float>(std::clamp(acc[k] / wsum, 0.0, 1.0));
  return ramp;
}

}  // namespace

std::vector<Rgb> face_colours(std::span<const scrivet_trace::gradient::RegionFill> fills,
                              std::span<const std::uint64_t> palette_index, std::span<const Rgb> palette,
                              std::size_t first, std::size_t end) {
  // The result is indexed from first: face i sits at i - first.
  std::vector<Rgb> out;
  for (std::size_t i = first; i < end; ++i) {
    if (i < fills.size() && fills[i].is_flat()) {
      out.push_back(fills[i].as_flat()->colour);
    } else if (i < palette_index.size() && palette_index[i] < palette.size()) {
      out.push_back(palette[palette_index[i]]);
    } else {
      out.push_back({0, 0, 0});
    }
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> adjacent_face_pairs(
    const std::vector<scrivet_trace::planar::PlanarEdge>& edges, std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // The order within a pair is kept, so edges 3|5 and 5|3 stay two entries.
  for (const auto& e : edges)
    if (e.left != e.right && e.left < n && e.right < n) out.emplace_back(e.left, e.right);
  if (out.size() >= 2) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

scrivet_trace::alpha::LayerSearch translucency_config(bool srgb) {
  scrivet_trace::alpha::LayerSearch s;
  s.colour_sigma = 3.0 / 255.0;
  s.max_layers = 4;
  s.min_pixels = 4;
  s.max_neighbours = 24;
  s.srgb_space = srgb;
  return s;
}

std::optional<TranslucentLayers> translucent_layers(const args::RunSettings& settings,
                                                    const scrivet_trace::planar::PlanarMap& map,
                                                    std::span<const std::uint64_t> palette_index,
                                                    std::span<const scrivet_trace::gradient::RegionFill> fills,
                                                    std::span<const Rgb> palette, std::span<const std::uint16_t> labels,
                                                    const LayerSearchFn& search) {
  if (!settings.find_layers) return std::nullopt;
  const std::size_t n = palette_index.size();
  std::vector<std::size_t> pixels(n);
  for (std::uint16_t l : labels)
    if (l < n) ++pixels[l];
  const auto colours = face_colours(fills, palette_index, palette, 0, n);
  const auto pairs = adjacent_face_pairs(map.edges, n);
  const LayerSearchFn run = search ? search : LayerSearchFn(scrivet_trace::alpha::detect_translucent_layers);
  auto answer = run(colours, pixels, pairs, translucency_config(true));
  // An empty sRGB answer ends the search; linear light is then not tried.
  if (answer.layers.empty()) return std::nullopt;
  bool srgb = true;
  auto linear = run(colours, pixels, pairs, translucency_config(false));
  // Ties go to linear light: 2 layers against 2 replaces the sRGB answer, 1 against 2 does not.
  if (linear.layers.size() >= answer.layers.size()) {
    answer = std::move(linear);
    srgb = false;
  }
  if (answer.layers.empty()) return std::nullopt;
  TranslucentLayers out;
  for (const auto& l : answer.layers) {
    TranslucentLayer layer;
    layer.faces.assign(l.members.begin(), l.members.end());
    // TranslucentLayer promises ascending faces, so the members are sorted here whatever order the
    // search gave.
    std::sort(layer.faces.begin(), layer.faces.end());
    layer.residual = l.residual;
    layer.colour = l.colour;
    layer.opacity = l.alpha;
    out.layers.push_back(std::move(layer));
  }
  out.ground_faces.assign(answer.uncovered.begin(), answer.uncovered.end());
  // Moves out of answer, so nothing below may read its ground colours.
  out.ground_colours = std::move(answer.ground_colours);
  if (!settings.quiet) {
    print("  layers        " + tl::num::integer(static_cast<std::uint64_t>(out.layers.size())) +
          " translucent layer(s) over a continuous ground (" + (srgb ? "Srgb" : "Linear") + ")\n");
    for (const auto& l : out.layers)
      print(std::string(16, ' ') + scrivet_trace::color::hex_string(l.colour) + " at " +
            tl::num::fixed(l.opacity, 3) + " across " + tl::num::integer(static_cast<std::uint64_t>(l.faces.size())) +
            " faces, residual " + tl::num::fixed(l.residual, 5) + "\n");
  }
  return out;
}

}  // namespace scrivet_cli::alpha
