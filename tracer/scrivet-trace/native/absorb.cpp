/*
 * Moves pixels whose colour is a mixture of nearby inks to the label of the ink that dominates the
 * mixture. A label is an index into the inks, so both must come from the same palette. One routine
 * judges whole connected components and writes its labels as it goes; the other judges single
 * pixels against a snapshot, so its verdicts do not depend on their order. Both edit the labels in
 * place and return how much they changed, the first in components, the second in pixel moves.
 */
#include "tracer/scrivet-trace/native/absorb.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::native {
namespace {

// Stands in the tag lists for clear white, which is a blend candidate but no ink. It must be
// swapped for a real label before anything is written to the labels.
constexpr std::uint16_t kNoLabel = 0xFFFF;
constexpr Quad kClearWhite{1, 1, 1, 0};

float dot(const Quad& a, const Quad& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
Quad sub(const Quad& a, const Quad& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}; }
float dist(const Quad& a, const Quad& b) { return std::sqrt(dot(sub(a, b), sub(a, b))); }

bool has_clear(std::span<const Quad> c) {
  return std::any_of(c.begin(), c.end(), [](const Quad& q) { return q[3] < 0.005f; });
}

}  // namespace

// Entry k belongs to label k, so an ink lacking an sRGB entry becomes black rather than being
// skipped, which would shift the later ones.
std::vector<Quad> ink_colours(const color::Palette& palette) {
  std::vector<Quad> out;
  for (std::size_t i = 0; i < palette.oklab.size(); ++i) {
    const color::Rgb c = i < palette.srgb.size() ? palette.srgb[i] : color::Rgb{0, 0, 0};
    out.push_back({c[0], c[1], c[2], palette.alpha_of(i)});
  }
  return out;
}

regions::BlendFit blend_fit_rgba(const Quad& p, std::span<const Quad> c) {
  return regions::blend_fit_channels<4>(p, c);
}

std::uint64_t absorb_thin_regions(std::span<std::uint16_t> labels, std::span<const Quad> px4, std::size_t w,
                                  std::size_t h, std::span<const Quad> inks, double sigma) {
  const float tau = regions::blend_tolerance(sigma);
  const std::size_t n = w * h;
  if (n == 0) return 0;
  std::uint64_t total = 0;
  // The second pass sees the components as the first left them, and is skipped when that one
  // absorbed nothing.
  for (int pass = 0; pass < 2; ++pass) {
    const regions::Components comps = regions::label_components(labels, w, h);
    std::uint16_t max_label = 0;
    for (std::size_t i = 0; i < n; ++i) max_label = std::max(max_label, labels[i]);
    std::vector<std::uint64_t> counts(std::max<std::size_t>(max_label + 1u, inks.size()), 0);
    std::uint64_t absorbed = 0;
    std::vector<std::uint16_t> nl;
    for (std::size_t c = 0; c < comps.pixels.size(); ++c) {
      const auto& px = comps.pixels[c];
      const std::uint64_t size = px.size();
      const regions::ComponentContacts met = regions::component_contacts(comps, c, labels, w, h, counts);
      const std::uint64_t contacts = met.contacts, interior = met.interior;
      // Thin means under a fifth of the pixels are interior: of 100, 19 goes on and 20 is left
      // alone. Without contacts there is no neighbour to join.
      if (!(interior * 5 < size) || contacts == 0) continue;
      const auto top = regions::top_neighbours(counts);
      std::uint64_t top_sum = 0;
      for (const auto& t : top) top_sum += t.first;
      // The top neighbours must make up four fifths of the contacts: with 50 contacts, 40 is
      // enough and 39 is not.
      if (top_sum * 5 < contacts * 4) continue;
      std::vector<Quad> cand;
      std::vector<std::uint16_t> tags;
      bool missing = false;
      for (const auto& t : top) {
        if (t.second >= inks.size()) {
          missing = true;
          break;
        }
        cand.push_back(inks[t.second]);
        tags.push_back(t.second);
      }
      if (missing || cand.size() < 2) continue;
      bool translucent = false;
      for (std::uint64_t i : px) translucent = translucent || px4[i][3] < 0.99f;
      // Clear white goes in last, since the refit below drops it by cutting off the final
      // candidate. It is not added when a neighbour's ink is already clear.
      if (translucent && !has_clear(cand)) {
        cand.push_back(kClearWhite);
        tags.push_back(kNoLabel);
      }
      std::uint64_t passes = 0;
      // New labels are staged here, so a component that fails the final vote stays untouched.
      nl.assign(px.size(), 0);
      for (std::size_t q = 0; q < px.size(); ++q) {
        const std::uint64_t i = px[q];
        nl[q] = labels[i];
        const regions::BlendFit fit = blend_fit_rgba(px4[i], cand);
        // Written as a negated comparison so that a residual that is not a number is refused too.
        if (!fit.found || !(tau >= fit.residual)) continue;
        ++passes;
        std::uint16_t tag = tags[fit.dominant];
        // Clear white won, so the pixel is fitted again among the real inks; if that finds nothing
        // it takes the first of the top neighbours.
        if (tag == kNoLabel) {
          const regions::BlendFit re = blend_fit_rgba(px4[i], std::span<const Quad>(cand).first(cand.size() - 1));
          tag = re.found ? tags[re.dominant] : top[0].second;
        }
        nl[q] = tag;
      }
      // Four fifths of the pixels must fit: of 10, 8 will do. The other 2 then keep their old
      // label, as staged.
      if (passes * 5 >= size * 4) {
        for (std::size_t q = 0; q < px.size(); ++q) labels[px[q]] = nl[q];
        ++absorbed;
      }
    }
    total += absorbed;
    if (absorbed == 0) break;
  }
  return total;
}

// Reads the snapshot and writes nothing shared, which lets the caller run it for many pixels at
// once.
std::optional<std::uint16_t> reassign_pixel(std::span<const std::uint16_t> snap, std::span<const Quad> px4,
                                            std::size_t w, std::size_t h, std::span<const Quad> inks, float tau,
                                            std::size_t i) {
  // Inside a run of its own label on three rows: nothing to blend with (most pixels of a picture).
  if (regions::inside_own_label(snap, w, h, i)) return std::nullopt;
  const std::uint16_t own = snap[i];
  const regions::NearLabels near = regions::near_labels(snap, w, h, i);
  const auto& list = near.labels;
  const std::size_t cnt = near.count;
  if (cnt == 1 || own >= inks.size()) return std::nullopt;
  const float d_own = dist(px4[i], inks[own]);
  // Up to four labels and clear white.
  std::array<Quad, 5> cand_store;
  // Tags run parallel to the candidates, so the index of the dominant candidate gives its label.
  std::array<std::uint16_t, 5> tags;
  std::size_t m = 0;
  for (std::size_t q = 0; q < cnt; ++q)
    if (list[q] < inks.size()) {
      cand_store[m] = inks[list[q]];
      tags[m++] = list[q];
    }
  if (px4[i][3] < 0.99f && !has_clear(std::span<const Quad>(cand_store.data(), m))) {
    cand_store[m] = kClearWhite;
    tags[m++] = kNoLabel;
  }
  const std::span<const Quad> cand(cand_store.data(), m);
  const regions::BlendFit fit = blend_fit_rgba(px4[i], cand);
  if (!fit.found) return std::nullopt;
  std::uint16_t q = tags[fit.dominant];
  if (q == kNoLabel) {
    const regions::BlendFit re = blend_fit_rgba(px4[i], cand.first(cand.size() - 1));
    if (!re.found) return std::nullopt;
    q = tags[re.dominant];
  }
  // The blend must also beat the pixel's own ink clearly: at 0.10 from that ink, a residual of
  // 0.06 stays put even when tau allows it. After a refit the residual is still that of the fit
  // with clear white.
  if (q != own && fit.residual <= tau && fit.residual < 0.5f * d_own) return q;
  return std::nullopt;
}

std::uint64_t reassign_boundary_pixels(std::span<std::uint16_t> labels, std::span<const Quad> px4, std::size_t w,
                                       std::size_t h, std::span<const Quad> inks, double sigma) {
  const float tau = regions::blend_tolerance(sigma);
  const std::size_t n = w * h;
  std::uint64_t total = 0;
  // The labels must hold at least w * h entries.
  std::vector<std::uint16_t> snap(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::optional<std::uint16_t>> move(n);
  // A pixel's verdict reads only the labels of its 3 x 3 neighbourhood: after the first pass only the
  // pixels next to a change can decide anew; the others would not move again.
  std::vector<std::size_t> changed, dirty;
  std::vector<std::uint8_t> marked;
  for (int pass = 0; pass < 4; ++pass) {
    if (pass == 0) {
      // An iteration writes only its own slot of move, and snap stays fixed until the pass has
      // decided.
      par_for(n, 2048, [&](std::size_t i) { move[i] = reassign_pixel(snap, px4, w, h, inks, tau, i); });
      for (std::size_t i = 0; i < n; ++i)
        if (move[i]) changed.push_back(i);
    } else {
      dirty.clear();
      regions::mark_around(changed, w, h, marked, dirty);
      par_for(dirty.size(), 256, [&](std::size_t k) {
        move[dirty[k]] = reassign_pixel(snap, px4, w, h, inks, tau, dirty[k]);
      });
      changed.clear();
      for (const std::size_t i : dirty) {
        // Clears just the marks of this pass, without a sweep over the whole picture.
        marked[i] = 0;
        if (move[i]) changed.push_back(i);
      }
    }
    for (const std::size_t i : changed) {
      // Labels and snapshot change together, so the next pass judges against the new state. A
      // pixel that moves in two passes counts twice in the total.
      labels[i] = snap[i] = *move[i];
      move[i].reset();
    }
    total += changed.size();
    if (changed.empty()) break;
  }
  return total;
}

}  // namespace scrivet_trace::native
