#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/coverage/denoise.hpp"
#include "tracer/scrivet-trace/diag.hpp"
#include "tracer/scrivet-trace/fast/bands.hpp"
#include "tracer/scrivet-trace/fast/faces.hpp"
#include "tracer/scrivet-trace/fast/palette.hpp"
#include "tracer/scrivet-trace/fast/sides.hpp"
#include "tracer/scrivet-trace/fast/unmix.hpp"
#include "tracer/scrivet-trace/native/outline.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace::fast::faces {

namespace {

// Whether ink `j` lies within `reach` of the straight mix of inks `a` and `b` in OKLab, 0.04 to 0.96
// along it.
bool on_mix(const InkPalette& inks, std::size_t j, std::size_t a, std::size_t b, double reach) {
  const Rgb &A = inks.oklab[a], &B = inks.oklab[b], &C = inks.oklab[j];
  double dd = 0, dt = 0;
  for (int q = 0; q < 3; ++q) {
    dd += (B[q] - A[q]) * (B[q] - A[q]);
    dt += (C[q] - A[q]) * (B[q] - A[q]);
  }
  if (!(dd > 1e-12)) return false;
  const double t = dt / dd;
  if (t < 0.04 || t > 0.96) return false;
  double e = 0;
  for (int q = 0; q < 3; ++q) {
    const double v = C[q] - (A[q] + t * (B[q] - A[q]));
    e += v * v;
  }
  return std::sqrt(e) <= reach;
}

}  // namespace

std::vector<std::uint8_t> thin_inks(std::span<const std::uint16_t> ink, std::size_t m, std::size_t width,
                                    std::size_t height) {
  std::vector<std::uint64_t> count(m, 0), inside(m, 0);
  for (std::size_t y = 0, i = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x, ++i) {
      const std::uint16_t l = ink[i];
      if (l >= m) continue;
      ++count[l];
      inside[l] += (x == 0 || ink[i - 1] == l) && (x + 1 == width || ink[i + 1] == l) &&
                   (y == 0 || ink[i - width] == l) && (y + 1 == height || ink[i + width] == l);
    }
  std::vector<std::uint8_t> thin(m, 0);
  for (std::size_t j = 0; j < m; ++j)
    thin[j] = count[j] > 0 && static_cast<double>(inside[j]) < 0.4 * static_cast<double>(count[j]);
  return thin;
}

// Inks that have little inside (under 0.4 of their pixels) and lie within `reach` of the straight mix
// of two other inks in OKLab: in a block-coded copy the ringing and the fringes of the compression (a
// brighter orange inside the cartoon's body, a mid green between its outline and the grass), as quality
// mode's second look at a smeared palette finds them; in grain, the shade the smoothing leaves along an
// edge.
std::vector<std::uint8_t> blend_inks(std::span<const std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                                     std::size_t height, double reach) {
  const std::size_t m = inks.size();
  const std::vector<std::uint8_t> thin = thin_inks(ink, m, width, height);
  std::vector<std::uint8_t> drop(m, 0);
  bool any = false;
  for (std::size_t j = 0; j < m; ++j) {
    if (!thin[j]) continue;
    for (std::size_t a = 0; a < m && !drop[j]; ++a)
      for (std::size_t b = a + 1; b < m && !drop[j]; ++b)
        if (a != j && b != j && !drop[a] && !drop[b] && on_mix(inks, j, a, b, reach)) drop[j] = 1;
    any = any || drop[j];
  }
  if (!any) drop.clear();
  return drop;
}

std::uint64_t give_edge_specks(std::span<std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                               std::size_t height, double reach) {
  constexpr std::uint64_t kSpeck = 16;
  const Components comps = components(ink, width, height);
  std::vector<std::vector<std::uint32_t>> px(comps.count());
  for (std::size_t i = 0; i < ink.size(); ++i)
    if (comps.area[comps.component[i]] < kSpeck) px[comps.component[i]].push_back(static_cast<std::uint32_t>(i));
  // Whether pixel i has ink a on one side and b on the other, left and right or above and below.
  auto across = [&](std::size_t i, std::uint16_t a, std::uint16_t b) {
    const std::size_t x = i % width, y = i / width;
    auto between = [&](std::size_t p, std::size_t q) {
      return (ink[p] == a && ink[q] == b) || (ink[p] == b && ink[q] == a);
    };
    return (x > 0 && x + 1 < width && between(i - 1, i + 1)) ||
           (y > 0 && y + 1 < height && between(i - width, i + width));
  };
  std::vector<std::uint64_t> per(inks.size(), 0);
  for (const auto l : ink) ++per[l];
  std::vector<std::uint16_t> out(ink.begin(), ink.end());
  std::uint64_t given = 0;
  std::vector<std::uint16_t> touched;
  for (std::size_t c = 0; c < px.size(); ++c) {
    if (px[c].empty()) continue;
    const std::uint16_t own = comps.label[c];
    touched.clear();
    for (const std::uint32_t i : px[c]) {
      const std::size_t x = i % width, y = i / width;
      auto touch = [&](std::size_t j) {
        if (ink[j] != own && std::find(touched.begin(), touched.end(), ink[j]) == touched.end())
          touched.push_back(ink[j]);
      };
      if (x > 0) touch(i - 1);
      if (x + 1 < width) touch(i + 1);
      if (y > 0) touch(i - width);
      if (y + 1 < height) touch(i + width);
    }
    std::size_t best = 0;
    std::uint16_t ba = own, bb = own;
    for (std::size_t p = 0; p < touched.size(); ++p)
      for (std::size_t q = p + 1; q < touched.size(); ++q) {
        const std::uint16_t a = touched[p], b = touched[q];
        if (!on_mix(inks, own, a, b, reach)) continue;
        const auto k = static_cast<std::size_t>(
            std::count_if(px[c].begin(), px[c].end(), [&](std::uint32_t i) { return across(i, a, b); }));
        if (k > best) {
          best = k;
          ba = a;
          bb = b;
        }
      }
    if (best * 2 < px[c].size() || ba == own) continue;
    const std::uint16_t ground = per[ba] >= per[bb] ? ba : bb;
    for (const std::uint32_t i : px[c]) out[i] = ground;
    ++given;
  }
  std::copy(out.begin(), out.end(), ink.begin());
  return given;
}

namespace {

void count_shares(std::span<const std::uint16_t> ink, InkPalette& inks) {
  std::vector<std::uint64_t> per(inks.size(), 0);
  for (const auto l : ink) ++per[l];
  for (std::size_t k = 0; k < inks.size(); ++k)
    inks.share[k] = static_cast<float>(per[k]) / static_cast<float>(std::max<std::size_t>(ink.size(), 1));
}

}  // namespace

void drop_inks(std::span<std::uint16_t> ink, InkPalette& inks, std::span<const Rgb> lab,
               std::span<const std::uint8_t> drop) {
  const std::size_t m = inks.size();
  for (std::size_t i = 0; i < ink.size(); ++i) {
    if (!drop[ink[i]]) continue;
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < m; ++k)
      if (const float d = color::oklab_distance(lab[i], inks.oklab[k]); !drop[k] && d < best) {
        best = d;
        ink[i] = static_cast<std::uint16_t>(k);
      }
  }
  count_shares(ink, inks);
}

namespace {

// A pixel of a block-coded copy whose own ink round it is one side, the corner beside it and the next
// side, the other five all one other ink, is a step the ringing cut into an edge or pushed out of it:
// the cartoon's outline came out notched all along, at 1.30 times the clean trace's bytes. It takes
// that ink, unless both its sides run on straight for kArm pixels (a corner of the art, as a flag's).
// Small pieces keep their pixels, as in trim_spikes. One pass, read from the labels as they came.
void smooth_notches(std::span<std::uint16_t> ink, std::size_t width, std::size_t height) {
  constexpr std::uint64_t kSmallPiece = 256;
  constexpr std::ptrdiff_t kArm = 3;
  if (width < 3 || height < 3) return;
  const Components comps = components(ink, width, height);
  std::vector<std::uint16_t> out(ink.begin(), ink.end());
  // The eight neighbours in turn round the pixel, from the up-left corner: the corners at even places.
  constexpr std::ptrdiff_t dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  const auto w = static_cast<std::ptrdiff_t>(width), h = static_cast<std::ptrdiff_t>(height);
  auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) -> int {
    return x < 0 || y < 0 || x >= w || y >= h ? -1 : ink[static_cast<std::size_t>(y * w + x)];
  };
  for (std::ptrdiff_t y = 1; y + 1 < h; ++y)
    for (std::ptrdiff_t x = 1; x + 1 < w; ++x) {
      const auto i = static_cast<std::size_t>(y * w + x);
      const std::uint16_t own = ink[i];
      if (comps.area[comps.component[i]] < kSmallPiece) continue;
      std::size_t nb[8];
      int same = 0;
      for (int k = 0; k < 8; ++k) {
        nb[k] = static_cast<std::size_t>((y + dy[k]) * w + x + dx[k]);
        same += ink[nb[k]] == own;
      }
      if (same != 3) continue;
      int corner = -1;
      for (int k = 0; k < 8; k += 2)
        if (ink[nb[k]] == own && ink[nb[(k + 1) % 8]] == own && ink[nb[(k + 7) % 8]] == own) corner = k;
      if (corner < 0) continue;
      const std::uint16_t other = ink[nb[(corner + 4) % 8]];
      bool one_other = comps.area[comps.component[nb[(corner + 4) % 8]]] >= kSmallPiece;
      for (int k = 0; k < 8; ++k) one_other = one_other && (ink[nb[k]] == own || ink[nb[k]] == other);
      if (!one_other) continue;
      const std::ptrdiff_t cx = dx[corner], cy = dy[corner];
      bool along_x = true, along_y = true;
      for (std::ptrdiff_t t = 1; t <= kArm; ++t) {
        along_x = along_x && at(x + t * cx, y) == own && at(x + t * cx, y - cy) != own;
        along_y = along_y && at(x, y + t * cy) == own && at(x - cx, y + t * cy) != own;
      }
      if (!(along_x && along_y)) out[i] = other;
    }
  std::copy(out.begin(), out.end(), ink.begin());
}

// A pixel of a block-coded copy that hangs on its own ink by one side, or by none, and whose other three
// or four sides touch one other ink is the ringing's: the edge beside it is straight in the art, and the
// fitter drew the spike as a detour (the lettering's outline came out at twice the clean trace's bytes).
// It takes that ink. A pixel that links its ink across a corner stays, so diagonal lines hold together,
// and so do the pixels of small pieces (under 256 pixels: an eye's ring, whose fit as a circle the cut
// would spoil).
void trim_spikes(std::span<std::uint16_t> ink, std::size_t width, std::size_t height) {
  constexpr std::uint64_t kSmallPiece = 256;
  if (width < 3 || height < 3) return;
  const Components comps = components(ink, width, height);
  std::vector<std::uint16_t> out(ink.begin(), ink.end());
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint16_t own = ink[i];
      if (comps.area[comps.component[i]] < kSmallPiece) continue;
      // Sides: left, right, up, down; corners: up-left, up-right, down-left, down-right.
      const std::size_t side[4] = {i - 1, i + 1, i - width, i + width};
      const std::size_t corner[4] = {i - width - 1, i - width + 1, i + width - 1, i + width + 1};
      // The corners beside each side.
      constexpr bool beside[4][4] = {{true, false, true, false}, {false, true, false, true},
                                     {true, true, false, false}, {false, false, true, true}};
      int same = 0, hung = -1;
      for (int k = 0; k < 4; ++k)
        if (ink[side[k]] == own) {
          ++same;
          hung = k;
        }
      if (same > 1) continue;
      std::uint16_t other = own;
      int others = 0;
      for (int k = 0; k < 4; ++k) {
        if (ink[side[k]] == own) continue;
        if (others == 0) other = ink[side[k]];
        if (ink[side[k]] == other) ++others;
      }
      if (others < 3) continue;
      bool link = false;
      for (int d = 0; d < 4; ++d) link = link || (ink[corner[d]] == own && (hung < 0 || !beside[hung][d]));
      if (!link) out[i] = other;
    }
  std::copy(out.begin(), out.end(), ink.begin());
}

// Corner contacts bridged as regions::bridge_corner_contacts bridges them, where the bridge takes a darker
// ink than the pixel had.
void bridge_darker(std::span<std::uint16_t> ink, std::span<const Rgb> colours, std::span<const Rgb> srgb,
                   std::size_t width, std::size_t height) {
  const std::vector<std::uint16_t> steps(ink.begin(), ink.end());
  regions::bridge_corner_contacts(ink, colours, width, height, true);
  for (std::size_t i = 0; i < ink.size(); ++i)
    if (ink[i] != steps[i] && coverage::luma(srgb[ink[i]]) >= coverage::luma(srgb[steps[i]])) ink[i] = steps[i];
}

std::uint16_t commonest_ink(std::span<const std::uint16_t> ink, std::size_t m) {
  std::vector<std::uint64_t> per(m, 0);
  for (const auto l : ink)
    if (l < m) ++per[l];
  return static_cast<std::uint16_t>(std::max_element(per.begin(), per.end()) - per.begin());
}

// Share of the inked pixels (all but the commonest ink's) whose four neighbours hold their ink.
double inside_share(std::span<const std::uint16_t> ink, std::size_t width, std::size_t height) {
  const std::uint16_t ground = commonest_ink(ink, std::size_t{*std::max_element(ink.begin(), ink.end())} + 1);
  std::uint64_t inked = 0, inside = 0;
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      if (ink[i] == ground) continue;
      ++inked;
      inside += ink[i - 1] == ink[i] && ink[i + 1] == ink[i] && ink[i - width] == ink[i] && ink[i + width] == ink[i];
    }
  return inked == 0 ? 1.0 : static_cast<double>(inside) / static_cast<double>(inked);
}

// A piece with an inside whose pixels lie nearer a patch ink (see FastPalette::patches) than every ink,
// most of them, is that patch: it takes the ink, added once. Its outline stays as labelled. With the
// patch ink among the labels, the ringing beside other edges took it too and the blend passes moved the
// edges round it: the cartoon's copy took 9.7 KB, against 8.3 KB with its eye whites' pieces repainted.
void give_patches(std::span<std::uint16_t> ink, std::span<const Rgb> colours, InkPalette& inks,
                  std::span<const Rgb> patches, std::size_t width, std::size_t height) {
  if (patches.empty()) return;
  const Components comps = components(ink, width, height);
  const std::size_t m = inks.size(), np = patches.size();
  std::vector<Rgb> patch_lab;
  for (const Rgb& p : patches) patch_lab.push_back(color::srgb_to_oklab(p));
  std::vector<std::uint64_t> nearer(comps.count() * np, 0);
  for (std::size_t i = 0; i < ink.size(); ++i) {
    const Rgb lab = color::srgb_to_oklab(colours[i]);
    float own = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < m; ++k) own = std::min(own, color::oklab_distance(lab, inks.oklab[k]));
    std::size_t best = np;
    for (std::size_t q = 0; q < np; ++q)
      if (const float d = color::oklab_distance(lab, patch_lab[q]); d < own) {
        own = d;
        best = q;
      }
    if (best < np) ++nearer[comps.component[i] * np + best];
  }
  // A patch has an inside: a line's pixels lie by its edges.
  std::vector<std::uint64_t> inside(comps.count(), 0);
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint32_t c = comps.component[i];
      inside[c] += comps.component[i - 1] == c && comps.component[i + 1] == c && comps.component[i - width] == c &&
                   comps.component[i + width] == c;
    }
  std::vector<std::uint16_t> to(comps.count(), 0xFFFF);
  std::vector<std::uint16_t> added(np, 0xFFFF);
  for (std::size_t c = 0; c < comps.count(); ++c)
    for (std::size_t q = 0; q < np; ++q) {
      if (nearer[c * np + q] * 2 <= comps.area[c] || inside[c] * 4 < comps.area[c]) continue;
      if (added[q] == 0xFFFF && inks.size() < 0xFFFF) {
        added[q] = static_cast<std::uint16_t>(inks.size());
        inks.oklab.push_back(patch_lab[q]);
        inks.srgb.push_back(patches[q]);
        inks.share.push_back(0.0f);
        inks.alpha.resize(inks.size(), 1.0f);
      }
      to[c] = added[q];
    }
  for (std::size_t i = 0; i < ink.size(); ++i)
    if (const std::uint16_t t = to[comps.component[i]]; t != 0xFFFF) {
      ink[i] = t;
      inks.share[t] += 1.0f / static_cast<float>(ink.size());
    }
}

// The picture as the palette read it, in OKLab: the shared read's smoothed picture where it took one.
std::vector<Rgb> read_lab(palette::FastPalette& fp, std::span<const Rgb> composited) {
  if (fp.read_lab.size() == composited.size()) return std::move(fp.read_lab);
  return color::oklab_plane(fp.read.size() == composited.size() ? std::span<const Rgb>(fp.read) : composited);
}

// Continuous tone in fast mode: a share of smooth pixels between inks over which a picture takes finer
// colour steps (the corpus's small photo, at 0.07, lost its flag's red to them: 11.5 to 14.5), the merge
// distance's factor, and the coarser one for grain past 6 levels and for photos whose finer steps come
// near the colour cap (at 0.5 the wallpaper's +-24 copy traced its grain at 1.8 times the clean trace's
// bytes, and the Inkscape bird photo lost detail at 61 inks of 64).
constexpr double kFastToneShare = 0.1;
constexpr float kToneStep = 0.5f;
constexpr float kToneStepCoarse = 0.65f;
constexpr double kToneGrain = 6.0 / 255.0;

// Continuous tone (photos, smooth shaded pictures; not a block-coded copy, nor a merge distance the
// user chose): the merge distance melts shading into a few flat patches, and the palette is read again
// at finer steps. Where those fill the colour cap the picture comes apart into the cap's inks scattered
// over it, and the first palette stays. `merge` gets the distance taken.
palette::FastPalette continuous_tone(palette::FastPalette fp, std::span<const Rgb> composited,
                                     std::span<const PixelFeature> px, std::size_t width, std::size_t height,
                                     const ColourTraceSettings& settings, float& merge) {
  if (fp.block_coded || !merge_is_default(settings)) return fp;
  const auto window = coverage::noise_window(fp.noise);
  const std::vector<Rgb> lab =
      color::oklab_plane(window ? coverage::smooth_noise_twice<3>(composited, width, height, *window)
                                : std::vector<Rgb>(composited.begin(), composited.end()));
  const double between = coverage::smooth_between_inks(lab, fp.labels, width, height, fp.lab, merge);
  if (!(between > kFastToneShare)) return fp;
  const std::uint64_t cap = settings.max_colours;
  auto read_at = [&](float factor) {
    return palette::build_palette(composited, px, false, width, height, factor * merge, cap);
  };
  float factor = fp.noise > kToneGrain ? kToneStepCoarse : kToneStep;
  palette::FastPalette finer = read_at(factor);
  if (factor < kToneStepCoarse && finer.lab.size() * 8 >= cap * 7) finer = read_at(factor = kToneStepCoarse);
  if (finer.lab.size() >= cap) return fp;
  merge *= factor;
  if (diag_enabled())
    diag_line("palette", "continuous tone: between_inks=" + tl::num::fixed(between, 3) +
                             " merge=" + tl::num::fixed(merge, 4) + " inks=" + std::to_string(finer.lab.size()));
  return finer;
}

// Line art has under this share of its inked pixels inside (the noisy maps 0.11 to 0.25, the contour
// map 0.01); flat art has 0.7 and more.
constexpr double kLineArtInside = 0.4;

// The share of the way from the ground to a line's ink that a gap's pixel lies darker than the ground
// by at least (the ringing left the Americas map's graticule pixels 0.47 of the way, and lighter).
constexpr float kGapShare = 0.35f;

// The eight pixels round an inner pixel, clockwise from above: opposite ones lie four apart.
std::array<std::size_t, 8> ring_of(std::size_t i, std::size_t width) {
  return {i - width, i - width + 1, i + 1, i + width + 1, i + width, i + width - 1, i - 1, i - width - 1};
}

// Two pieces of the line that touch only at a corner are one line that grain stepped across: the
// planar map draws each piece as a face of its own, and the outlined logo's outline at +-16 came out
// in twice the clean trace's subpaths. The first such contact of each pair of pieces is bridged by the
// one of the two pixels beside it nearer the line's ink.
std::uint64_t join_corner_contacts(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const Rgb& line_colour,
                                   std::uint16_t line, std::size_t width, std::size_t height) {
  const Components comps = components(ink, width, height);
  std::vector<std::uint32_t> parent(comps.count());
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](std::uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  auto distance = [&](std::size_t i) {
    float d = 0;
    for (int q = 0; q < 3; ++q) d += (colours[i][q] - line_colour[q]) * (colours[i][q] - line_colour[q]);
    return d;
  };
  std::uint64_t joined = 0;
  for_each_corner_pair(width, height, [&](std::size_t a, std::size_t b, std::size_t p, std::size_t q) {
    if (ink[a] != line || ink[b] != line || ink[p] == line || ink[q] == line) return;
    const std::uint32_t ra = find(comps.component[a]), rb = find(comps.component[b]);
    if (ra == rb) return;
    parent[std::max(ra, rb)] = std::min(ra, rb);
    ink[distance(p) <= distance(q) ? p : q] = line;
    ++joined;
  });
  return joined;
}

// A translucent outline round a fill on the clear ground whose steps meet only at a corner, the fill and
// the ground meeting at the same corner: the planar map cut the outline there, and the outline was drawn
// in open pieces, each with both its sides (velocette's in five, at 1.5 times quality mode's bytes). The
// one of the two other pixels nearer the outline's ink takes it.
std::uint64_t close_outline_corners(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const Rgb& line_colour,
                                    std::uint16_t line, std::size_t width, std::size_t height) {
  auto distance = [&](std::size_t i) {
    float d = 0;
    for (int q = 0; q < 3; ++q) d += (colours[i][q] - line_colour[q]) * (colours[i][q] - line_colour[q]);
    return d;
  };
  std::uint64_t closed = 0;
  for_each_corner_pair(width, height, [&](std::size_t a, std::size_t b, std::size_t p, std::size_t q) {
    if (ink[a] != line || ink[b] != line || ink[p] == line || ink[q] == line || ink[p] == ink[q]) return;
    ink[distance(p) <= distance(q) ? p : q] = line;
    ++closed;
  });
  return closed;
}

// In clean line art an ink half-way between a darker one and the ground (a map's grey graticule between
// its black coasts and the white) also takes a hairline coast's half-ink pixels, and the coast came out
// in dashes of the two (the hair-line map in 1019 shapes against quality mode's 306). A piece of it under
// 16 pixels (8-connected) beside the darker ink is such a dash and goes to that ink; the graticule's
// pieces between two coasts are longer, as quality mode keeps them.
std::uint64_t give_shade_dashes(std::span<std::uint16_t> ink, std::span<const Rgb> inks, std::size_t width,
                                std::size_t height) {
  constexpr std::uint32_t kDash = 16;
  const std::size_t n = width * height, m = inks.size();
  constexpr std::uint16_t kNone = std::numeric_limits<std::uint16_t>::max();
  std::vector<std::uint16_t> darker(m, kNone);
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t a = 0; a < m && darker[k] == kNone; ++a)
      for (std::size_t b = 0; b < m && darker[k] == kNone; ++b)
        if (a != k && b != k && a != b && coverage::luma(inks[a]) < coverage::luma(inks[b]) &&
            regions::halfway_between(inks[k], inks[a], inks[b]))
          darker[k] = static_cast<std::uint16_t>(a);
  if (std::all_of(darker.begin(), darker.end(), [](std::uint16_t d) { return d == kNone; })) return 0;
  const std::vector<std::uint32_t> root = regions::piece_roots(ink, width, height);
  std::vector<std::uint32_t> size(n, 0);
  std::vector<std::uint8_t> beside(n, 0);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      if (ink[i] >= m || darker[ink[i]] == kNone) continue;
      const std::uint32_t r = root[i];
      ++size[r];
      for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(height - 1, y + 1); ++yy)
        for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(width - 1, x + 1); ++xx)
          beside[r] = beside[r] || ink[yy * width + xx] == darker[ink[i]];
    }
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ink[i] >= m || darker[ink[i]] == kNone) continue;
    const std::uint32_t r = root[i];
    if (size[r] < kDash && beside[r]) {
      ink[i] = darker[ink[i]];
      ++given;
    }
  }
  return given;
}

// The pixels of the darkest ink whose eight neighbours are all the lightest, with that ink.
std::vector<std::pair<std::size_t, std::uint16_t>> lone_dots(std::span<const std::uint16_t> ink,
                                                             std::span<const Rgb> inks, std::size_t width,
                                                             std::size_t height) {
  std::vector<std::pair<std::size_t, std::uint16_t>> out;
  if (inks.size() < 2 || width < 3 || height < 3) return out;
  std::uint16_t dark = 0, light = 0;
  for (std::uint16_t k = 1; k < inks.size(); ++k) {
    if (coverage::luma(inks[k]) < coverage::luma(inks[dark])) dark = k;
    if (coverage::luma(inks[k]) > coverage::luma(inks[light])) light = k;
  }
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      if (ink[i] != dark) continue;
      bool lone = true;
      for (const std::size_t j : {i - width - 1, i - width, i - width + 1, i - 1, i + 1, i + width - 1, i + width,
                                  i + width + 1})
        lone = lone && ink[j] == light;
      if (lone) out.emplace_back(i, dark);
    }
  return out;
}

// In grain the noise on a white or black ink is clipped there, and the mean of the ink's pixels lies off
// it by a share of the noise: a noisy map's white ground read #fbfbfb and each of its cells was painted
// off the picture's white. Where at least half of an ink's inside pixels sit at the clip in a channel,
// the picture shows that channel at the clip (their median), and the ink is painted so. Empty when no
// ink changes.
std::vector<Rgb> clipped_paint(std::span<const Rgb> inks, std::span<const std::uint16_t> ink,
                               std::span<const Rgb> composited, std::size_t width, std::size_t height) {
  constexpr std::uint64_t kFew = 64;
  const std::size_t m = inks.size();
  std::vector<std::uint64_t> inside(m, 0);
  std::vector<std::array<std::uint64_t, 3>> low(m), high(m);
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint16_t l = ink[i];
      if (l >= m || ink[i - 1] != l || ink[i + 1] != l || ink[i - width] != l || ink[i + width] != l) continue;
      ++inside[l];
      for (std::size_t c = 0; c < 3; ++c) {
        low[l][c] += composited[i][c] <= 0.0f;
        high[l][c] += composited[i][c] >= 1.0f;
      }
    }
  std::vector<Rgb> out(inks.begin(), inks.end());
  bool changed = false;
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t q = 0; q < 3 && inside[k] >= kFew; ++q) {
      const float v = high[k][q] * 2 >= inside[k] ? 1.0f : low[k][q] * 2 >= inside[k] ? 0.0f : out[k][q];
      changed = changed || v != out[k][q];
      out[k][q] = v;
    }
  if (!changed) out.clear();
  return out;
}

// In grain line art the inks are read from the picture smoothed at its noise, which fades a line a
// pixel wide towards the ground: a line ink so read can lie nearer the ground than the pixels it labels
// (a line drawing's half-ink stretches read #c3c4c3 over pixels of mean #a1a2a1, and were drawn in
// dashes too pale to see). A line ink (under a tenth of its pixels inside) whose pixels' mean lies
// farther from the ground (the ink with the most inside) than it does is painted at that mean; the
// darkest line's core, read beyond its pixels' mean, stays. `paint` is filled from `inks` if empty; it
// is left empty when no ink changes.
void paint_faded_line_inks(std::vector<Rgb>& paint, std::span<const Rgb> inks, std::span<const std::uint16_t> ink,
                           std::span<const Rgb> composited, std::size_t width, std::size_t height) {
  const std::size_t m = inks.size();
  if (m < 2 || width < 3 || height < 3) return;
  std::vector<std::array<double, 3>> sum(m, {0, 0, 0});
  std::vector<std::uint64_t> count(m, 0), inside(m, 0);
  for (std::size_t y = 0, i = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x, ++i) {
      const std::uint16_t l = ink[i];
      if (l >= m) continue;
      ++count[l];
      for (std::size_t c = 0; c < 3; ++c) sum[l][c] += composited[i][c];
      inside[l] += x > 0 && y > 0 && x + 1 < width && y + 1 < height && ink[i - 1] == l && ink[i + 1] == l &&
                   ink[i - width] == l && ink[i + width] == l;
    }
  std::size_t ground = 0;
  for (std::size_t k = 1; k < m; ++k)
    if (inside[k] > inside[ground]) ground = k;
  auto d2 = [](const Rgb& a, const Rgb& b) {
    float s = 0;
    for (std::size_t c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
    return s;
  };
  const bool given = !paint.empty();
  std::vector<Rgb> out = given ? paint : std::vector<Rgb>(inks.begin(), inks.end());
  bool changed = false;
  for (std::size_t k = 0; k < m; ++k) {
    if (k == ground || count[k] == 0 || inside[k] * 10 >= count[k]) continue;
    Rgb mean{};
    for (std::size_t c = 0; c < 3; ++c) mean[c] = static_cast<float>(sum[k][c] / static_cast<double>(count[k]));
    if (!(d2(mean, inks[ground]) > d2(inks[k], inks[ground]))) continue;
    out[k] = mean;
    changed = true;
  }
  if (changed || given) paint = std::move(out);
}

}  // namespace

std::uint64_t join_outline(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const InkPalette& inks,
                           std::size_t width, std::size_t height, double sigma) {
  const std::size_t n = width * height, m = inks.size();
  if (m == 0 || ink.size() < n || colours.size() < n || width < 3 || height < 3) return 0;
  // Only the darkest ink, an outline's: the white band of the flag of Brazil is thin too, and its edge
  // came out worse joined.
  std::uint16_t line = 0;
  for (std::uint16_t j = 1; j < m; ++j)
    if (coverage::luma(inks.srgb[j]) < coverage::luma(inks.srgb[line])) line = j;
  if (!thin_inks(ink, m, width, height)[line]) return 0;
  const float tau = regions::blend_tolerance(sigma);
  std::vector<std::uint16_t> snap(n);
  std::vector<std::uint8_t> move(n);
  // Only where the pixel continues a line's end or joins two of its pieces: a pixel beside a whole run
  // of the line (three of its pixels in a row round it) is its soft side, and taken into it left the
  // cartoon's outline ragged at +-24 (1.26 times the clean trace's bytes against 1.17).
  auto bridges = [&](std::size_t i) {
    const std::size_t x = i % width, y = i / width;
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) return false;
    const std::size_t ring[8] = {i - width, i - width + 1, i + 1, i + width + 1, i + width, i + width - 1, i - 1,
                                 i - width - 1};
    int count = 0, runs = 0;
    for (int q = 0; q < 8; ++q) {
      const bool in = snap[ring[q]] == line;
      count += in;
      runs += in && snap[ring[(q + 7) % 8]] != line;
    }
    return count <= 2 || runs >= 2;
  };
  std::uint64_t total = 0;
  // A speck of another ink (under 16 pixels) sitting in the line is grain too, and it cut the outlined
  // logo's outline at +-16 where the line's blend with the ground read as its teal: it goes to the line
  // wherever its pixels show the line's ink, beside a run of it or not.
  constexpr std::uint64_t kSpeck = 16;
  const Components first = components(ink, width, height);
  auto speck = [&](std::size_t i) { return first.area[first.component[i]] < kSpeck; };
  // A gap closes from both ends, a pixel a pass: at four passes the outlined logo at +-16 kept gaps
  // (1.84 times the clean trace's bytes against 1.65).
  for (int pass = 0; pass < 16; ++pass) {
    std::copy(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(n), snap.begin());
    std::fill(move.begin(), move.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t own = snap[i];
      if (own >= m || own == line) continue;
      const regions::NearLabels near = regions::near_labels(snap, width, height, i);
      std::array<Rgb, 4> cand{};
      std::array<std::uint16_t, 4> tag{};
      std::size_t k = 0;
      for (std::size_t q = 0; q < near.count; ++q)
        if (near.labels[q] < m) {
          cand[k] = inks.srgb[near.labels[q]];
          tag[k++] = near.labels[q];
        }
      if (std::find(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(k), line) == tag.begin() + static_cast<std::ptrdiff_t>(k))
        continue;
      const regions::BlendFit fit = regions::blend_fit(colours[i], std::span<const Rgb>(cand.data(), k));
      if (!fit.found || tag[fit.dominant] != line || fit.residual > tau) continue;
      const Rgb& c = colours[i];
      const Rgb& o = inks.srgb[own];
      const float d_own = std::sqrt((c[0] - o[0]) * (c[0] - o[0]) + (c[1] - o[1]) * (c[1] - o[1]) +
                                    (c[2] - o[2]) * (c[2] - o[2]));
      move[i] = fit.residual < 0.5f * d_own && (speck(i) || bridges(i));
    }
    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (move[i]) {
        ink[i] = line;
        ++moved;
      }
    total += moved;
    if (moved == 0) break;
  }
  total += join_corner_contacts(ink, colours, inks.srgb[line], line, width, height);
  return total;
}

std::uint64_t close_outline_gaps(std::span<std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                                 std::size_t height) {
  constexpr std::size_t kLongest = 4;
  constexpr int kPasses = 4;
  // Both inks a gap parts are pieces this large: between a small label's letters, grain's specks of a
  // pale shade are no fill (the diagram's "yes" ran together).
  constexpr std::uint64_t kPiece = 64;
  const std::size_t n = width * height, m = inks.size();
  if (m < 3 || ink.size() < n || width < 3 || height < 3) return 0;
  std::uint16_t line = 0;
  for (std::uint16_t j = 1; j < m; ++j)
    if (coverage::luma(inks.srgb[j]) < coverage::luma(inks.srgb[line])) line = j;
  if (!thin_inks(ink, m, width, height)[line]) return 0;
  std::uint64_t total = 0;
  std::vector<std::uint16_t> snap;
  for (int pass = 0; pass < kPasses; ++pass) {
    snap.assign(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(n));
    const Components pieces = components(snap, width, height);
    auto large = [&](std::size_t j) { return pieces.area[pieces.component[j]] >= kPiece; };
    std::uint64_t closed = 0;
    for (std::size_t y = 1; y + 1 < height; ++y)
      for (std::size_t x = 1; x + 1 < width; ++x) {
        const std::size_t i = y * width + x;
        if (snap[i] == line) continue;
        const std::array<std::array<std::size_t, 4>, 2> ways{{{1, width, x, width}, {width, 1, y, height}}};
        for (const auto& [along, across, at, extent] : ways) {
          if (snap[i - along] != line) continue;
          std::size_t len = 0;
          bool open = false, parts = false;
          for (; len < kLongest && at + len + 1 < extent; ++len) {
            const std::size_t j = i + len * along;
            if (snap[j] == line) break;
            const std::uint16_t a = snap[j - across], b = snap[j + across];
            if (a == line || b == line) continue;
            open = open || a == b;
            parts = parts || (a != b && large(j - across) && large(j + across));
          }
          if (open || !parts || len == 0 || snap[i + len * along] != line) continue;
          for (std::size_t k = 0; k < len; ++k) ink[i + k * along] = line;
          closed += len;
          break;
        }
      }
    total += closed;
    if (closed == 0) break;
  }
  return total;
}

std::uint64_t restore_line_pixels(std::span<std::uint16_t> ink, std::span<const std::uint16_t> labelled,
                                  std::size_t ink_count, std::size_t width, std::size_t height) {
  const std::size_t n = width * height;
  if (ink_count == 0 || ink.size() < n || labelled.size() < n || width < 3 || height < 3) return 0;
  const std::uint16_t ground = commonest_ink(ink.first(n), ink_count);
  const std::vector<std::uint16_t> given(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::uint8_t> back(n, 0);
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      if (given[i] != ground || labelled[i] == ground || labelled[i] >= ink_count) continue;
      if ((given[i - 1] == ground && given[i + 1] == ground) ||
          (given[i - width] == ground && given[i + width] == ground)) {
        ink[i] = labelled[i];
        back[i] = 1;
      }
    }
  // Those that join nothing go again, from the loose ends in: ringing beside a coast, inside its lakes.
  std::vector<std::uint16_t> now;
  for (bool pruned = true; pruned;) {
    pruned = false;
    now.assign(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      if (!back[i]) continue;
      const auto ring = ring_of(i, width);
      int runs = 0;
      for (int q = 0; q < 8; ++q) runs += now[ring[q]] != ground && now[ring[(q + 7) % 8]] == ground;
      if (runs >= 2) continue;
      ink[i] = ground;
      back[i] = 0;
      pruned = true;
    }
  }
  // A coast's neck whose half-ink pixel the labels read as the grey line between the coast and the
  // ground: kept grey, it was a speck of its own and despeckled back to the ground, and the coast broke.
  for (std::size_t i = 0; i < n; ++i) {
    if (!back[i]) continue;
    for (const std::size_t step : {std::size_t{1}, width})
      if (const std::uint16_t l = now[i - step]; l == now[i + step] && l != ground && l != now[i]) {
        ink[i] = l;
        break;
      }
  }
  return static_cast<std::uint64_t>(std::count(back.begin(), back.end(), std::uint8_t{1}));
}

std::uint64_t close_line_gaps(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const InkPalette& inks,
                              std::size_t width, std::size_t height) {
  const std::size_t n = width * height, m = inks.size();
  if (m < 2 || ink.size() < n || colours.size() < n || width < 3 || height < 3) return 0;
  const std::uint16_t ground = commonest_ink(ink.first(n), m);
  const float ground_luma = coverage::luma(inks.srgb[ground]);
  std::vector<std::uint16_t> out(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(n));
  std::uint64_t closed = 0;
  for (std::size_t y = 1; y + 1 < height; ++y)
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      if (ink[i] != ground) continue;
      const auto ring = ring_of(i, width);
      for (int q = 0; q < 4; ++q) {
        const std::uint16_t line = ink[ring[q]];
        if (line == ground || line >= m || ink[ring[q + 4]] != line) continue;
        // Two runs of the line round the pixel, one of them an end: a run of three is the side of a line
        // running past, as on either side of the ground between two lines.
        // Counted from a pixel off the line, so that no run is split where the count starts.
        int start = 0;
        while (start < 8 && ink[ring[start]] == line) ++start;
        if (start == 8) continue;
        int runs = 0, shortest = 8, run = 0;
        for (int k = 0; k <= 8; ++k) {
          if (k < 8 && ink[ring[(start + k) % 8]] == line) {
            ++run;
          } else if (run > 0) {
            shortest = std::min(shortest, run);
            ++runs;
            run = 0;
          }
        }
        const float span = ground_luma - coverage::luma(inks.srgb[line]);
        if (runs < 2 || shortest > 2 || !(span > 0) ||
            ground_luma - coverage::luma(colours[i]) < kGapShare * span)
          continue;
        out[i] = line;
        ++closed;
        break;
      }
    }
  std::copy(out.begin(), out.end(), ink.begin());
  return closed;
}

void trace_fast(PlanarResult& result, const coverage::FloatImage& image, const ColourTraceSettings& settings,
                std::optional<std::span<const float>> native_alpha, std::optional<std::span<const float>> cutout) {
  namespace progress = scrivet_core::progress;
  const std::size_t width = image.width, height = image.height, n = width * height;
  std::vector<Rgb> composited = coverage::composite_over(image, {1, 1, 1}, 0, n);
  StageTimer timer;

  progress::stage("palette");
  // One set of pixel features for the palette and the sliver passes: each is a float quadruple per pixel.
  std::vector<PixelFeature> px = palette::par_pixel_features(composited, native_alpha, 0, n);
  float merge = settings.merge_distance;
  palette::FastPalette fp =
      palette::build_palette(composited, px, native_alpha.has_value(), width, height, merge, settings.max_colours);
  if (!native_alpha) fp = continuous_tone(std::move(fp), composited, px, width, height, settings, merge);
  // Grain's noise is taken as its inks show it where that is more than measured (at most twice: a texture
  // in a flat would read as noise too). At the low reading a grey outline's half-ink pixels were no blend
  // of its ink and the ground, and the diagram's boxes broke open (75 pieces at +-24 against 43). The
  // palette stays read as measured: smoothed wider, it blurred the edges of the lighter copies.
  if (!native_alpha && !fp.smeared && fp.noise > coverage::kNoisy)
    fp.noise = std::max(fp.noise, std::min(palette::flat_ink_noise(composited, fp.labels, fp.srgb, width, height),
                                           2 * fp.noise));
  std::vector<std::uint16_t> ink = std::move(fp.labels);
  InkPalette inks = fp.inks();
  // A block-coded copy of art that is not line art is labelled as quality mode labels it, by the nearest
  // ink of the picture as read: the bins' neighbourhood rule took the ringing and the halved colour
  // planes round a dark outline for the colours beside it, and broke the outline into pieces (the
  // cartoon's came out at 13.7 times the clean trace's bytes). Line art whose lines are an ink of their
  // own (the hairline step's) keeps its own labels, whose rules hold those lines together; a diagram's
  // boxes and letters, drawn in hairlines too, came apart under them.
  const bool smeared = fp.smeared && !fp.line_ink;
  if (smeared) {
    const std::vector<Rgb> lab = read_lab(fp, composited);
    ink = coverage::label_oklab(lab, inks);
    const std::vector<std::uint8_t> drop = blend_inks(ink, inks, width, height, 2.5 * merge);
    if (!drop.empty()) {
      drop_inks(ink, inks, lab, drop);
    } else {
      count_shares(ink, inks);
    }
  }
  // Line art in grain is read as quality mode reads it: the inks of the smoothed picture, each pixel
  // the nearest, and quality mode's despeckling and blend rules in grain, which keep a one-pixel line
  // whole. The bins' neighbourhood rules and the sliver passes took a map's grey graticule for a blend
  // of the black and white it crosses and cut it into dashes (72 to 92 pieces against 18).
  const bool grain_lines = !native_alpha && !fp.smeared && fp.noise > coverage::kNoisy && n > 0 &&
                           inside_share(ink, width, height) < kLineArtInside;
  if (grain_lines) {
    const std::vector<Rgb> lab =
        color::oklab_plane(coverage::smooth_noise_twice<3>(composited, width, height, *coverage::noise_window(fp.noise)));
    inks = color::palette_from_oklab(lab, width, height, merge, settings.max_colours,
                                     color::NoiseParams{fp.noise, color::log_scale_for(width, height),
                                                        coverage::palette_noise_guard(false, fp.noise), 5.0f, false,
                                                        true});
    ink = coverage::label_oklab(lab, inks);
  }
  // Flat art in grain: the smoothing that read the palette blurs an edge into a shade between its two
  // sides, taken for an ink of its own where the edge is long (the cartoon's noisy copies took a mix of
  // the grass and its dark outline for a green of its own, at 1.27 and 1.6 times the clean trace's
  // bytes). Its pixels go to the nearest other ink in the picture smoothed as quality mode smooths grain.
  if (!native_alpha && !fp.smeared && !grain_lines && fp.noise > coverage::kNoisy && n > 0) {
    const std::vector<std::uint8_t> drop = blend_inks(ink, inks, width, height, merge);
    if (!drop.empty())
      drop_inks(ink, inks,
                color::oklab_plane(coverage::smooth_noise_twice<3>(composited, width, height,
                                                                   *coverage::noise_window(fp.noise))),
                drop);
  }
  // A block-coded copy of lines whose shared read found a grey line: labelled by the nearest of those
  // inks, and despeckled and its blends given out as quality mode does at the noise the labels leave.
  // The pixels are labelled as decoded: the read's smoothing faded the one-pixel graticule beside a
  // coast into the ground, and it broke there.
  const bool block_lines = fp.blocky_lines && !native_alpha && !grain_lines;
  if (block_lines) ink = coverage::label_oklab(color::oklab_plane(composited), inks);
  const std::vector<std::uint16_t> labelled = block_lines ? ink : std::vector<std::uint16_t>{};
  if (settings.cutout && cutout && cutout->size() == ink.size())
    color::split_opacity_levels(ink, inks, *cutout);
  timer.lap("palette");

  progress::stage("slivers");
  if (grain_lines || block_lines) {
    // A block-coded copy's at the noise its labels leave, which is not grain.
    const double sigma = grain_lines ? fp.noise : fp.smeared_sigma;
    const std::vector<float> opaque(n, 1.0f);
    regions::despeckle(ink, width, height, settings.min_region, false, grain_lines);
    // There a short piece of line between two coasts is kept as in clean art (the noise the labels leave
    // is not specks): taken for blends, the graticule came apart (the Americas map at 25 ink pieces
    // against 18).
    const std::uint64_t a = regions::absorb_thin_regions(ink, composited, opaque, width, height, inks, sigma,
                                                         grain_lines, block_lines);
    const std::uint64_t b =
        regions::reassign_boundary_pixels(ink, composited, opaque, width, height, inks, sigma, grain_lines);
    // The shade the smoothing leaves along a line's edge is nearest a grey line's ink, and was kept in
    // specks of a few pixels all along the coasts: two thirds of a noisy map's shapes. Given to the line
    // they widened it, which the grain does already.
    const std::uint64_t e =
        grain_lines ? give_edge_specks(ink, inks, width, height, settings.merge_distance) : 0;
    if (a + b + e > 0) regions::despeckle(ink, width, height, settings.min_region, false, grain_lines);
    // The blend passes took a grey line's pixels where it crosses a coast, and a coast's narrow necks,
    // for the coast's soft sides; and the ringing opened gaps of a pixel in the lines. (The Americas map
    // at 21 ink pieces against 18, Europe at 29 against 22.)
    if (block_lines) {
      restore_line_pixels(ink, labelled, inks.size(), width, height);
      regions::despeckle(ink, width, height, settings.min_region);
      close_line_gaps(ink, composited, inks, width, height);
    }
  } else {
    const std::vector<PixelFeature> fe = front::ink_features(inks);
    snap_thin_pixels(ink, px, fe, width, height);
    split_thin_components(ink, px, fe, width, height);
    merge_twin_inks(ink, fe, width, height);
    // In grain the smoothing that read the labels fades a one-pixel outline into the inks beside it, and
    // the outline came apart in dashes (the outlined logo's at +-16: 134 pieces and 2.9 times the clean
    // trace's bytes). Its missing pixels still show its ink as drawn. So do a hairline diagram's: its
    // diamond's sides came apart in steps touching at their corners (1.26 times the clean trace's bytes
    // at +-8 and +-16).
    if (!native_alpha && !fp.smeared && fp.noise > coverage::kNoisy && n > 0)
      join_outline(ink, composited, inks, width, height, fp.noise);
    // A block-coded copy's hairlines (the step's line ink) have the ringing's gaps too: the Norway map
    // at 43 ink pieces against 39, Australia at 7 against 6.
    if (fp.block_coded && fp.line_ink && !native_alpha) close_line_gaps(ink, composited, inks, width, height);
  }
  // Freed, not emptied: assigning {} picks the list assignment, which keeps the memory.
  px = std::vector<PixelFeature>();
  timer.lap("slivers");

  progress::stage("despeckle");
  // Hairlines first, so that despeckling sees each line as one piece. On clean art it keeps crisp
  // staircases by itself; elsewhere they are joined here.
  // (Not a block-coded copy's lines, whose blocks read as clean: raised and joined as clean art, the
  // soft sides of its lines were fitted step by step.)
  const bool clean = fp.noise <= regions::kCleanNoise && !block_lines;
  // A piece under a tenth inside is a line even if it has a blot somewhere: its light pixels stay ink.
  // (Quality mode keeps any inside as thick: there the share cut a flag's thin band and JPEG maps apart.)
  // In clean hairline art a line also keeps the half-ink pixel of a diagonal step, and its pieces that
  // meet at a corner are joined, as in quality mode.
  const bool lines = clean && settings.hairline_art;
  if (clean) regions::raise_ridge_pixels(ink, composited, inks.srgb, width, height, 0.1, lines);
  // An outline drawn at partial opacity and thinner than a pixel (the hairline step's translucent ink),
  // as in quality mode: where its ink falls between two pixels, the one holding more of it.
  const bool alpha_outline = clean && native_alpha && fp.line_ink;
  if (alpha_outline) {
    std::vector<std::uint8_t> translucent(inks.srgb.size(), 0);
    for (std::size_t k = 0; k < translucent.size(); ++k)
      translucent[k] = inks.alpha_of(k) > 0.005f && inks.alpha_of(k) < 0.999f;
    native::raise_outline_ridges(ink, composited, width, height, inks, translucent);
  }
  regions::bridge_corner_contacts(ink, composited, width, height, !clean, lines ? 0.1 : 0.0);
  // In grain a hairline drawn between two pixels breaks where its noise leaves both nearer the ground
  // (as in quality mode).
  if (settings.hairline_art && !native_alpha && !fp.smeared && fp.noise > coverage::kNoisy &&
      regions::raise_ridge_pixels(ink, composited, inks.srgb, width, height, 0.1, true, fp.noise) > 0)
    regions::bridge_corner_contacts(ink, composited, width, height, true, 0.1);
  // There, too, the blends round the edges go to the inks they lie between, at the noise the shared read
  // measured, and the specks the blocks leave are four times as large.
  if (smeared) {
    const std::vector<float> opaque(n, 1.0f);
    regions::absorb_thin_regions(ink, composited, opaque, width, height, inks, fp.smeared_sigma);
    regions::reassign_boundary_pixels(ink, composited, opaque, width, height, inks, fp.smeared_sigma);
    // Those blends were the joints of hairline art's diagonal lines: the steps that are left meet at
    // their corners, each a face of its own (the diagram's diamond came out in 2 by 1 dashes). Only the
    // darker side bridges: the ringing's specks of fill beside a line, bridged, cut it (45 ink pieces
    // of the render became 51 against the clean diagram's 43).
    if (settings.hairline_art) bridge_darker(ink, composited, inks.srgb, width, height);
  }
  // There a diagonal chain of a shade between its two sides is the ringing, and a dark line's dash of
  // twice the usual speck size stays (the diagram's dashed curve was lost).
  std::vector<float> ink_luma;
  if (smeared || block_lines)
    for (const Rgb& c : inks.srgb) ink_luma.push_back(coverage::luma(c));
  // There a lone pixel of the darkest ink with the ground all round is a dot of the map, and stays (the
  // hair-line map's dashes had hidden two such dots lost).
  std::vector<std::pair<std::size_t, std::uint16_t>> dots;
  if (clean && !native_alpha && !fp.block_coded && n > 0 && inside_share(ink, width, height) < kLineArtInside &&
      give_shade_dashes(ink, inks.srgb, width, height) > 0)
    dots = lone_dots(ink, inks.srgb, width, height);
  const std::uint64_t specks = speck_threshold(n, settings.min_region);
  // In hairline art the ringing also leaves patches of the ground of up to six specks inside a box's
  // rounded corners, between its outline and its fill (the diagram at 1.31 times the clean trace's bytes).
  const std::uint64_t smeared_specks = settings.hairline_art ? 6 : 4;
  // A block-coded map's specks of its grey and slivers of ground along the coasts, where its lines are
  // joined, reach three specks (the Americas map at 78 shapes against the clean trace's 56); its dark
  // islands stay as a dark line's dashes do.
  const std::uint64_t speck_size = specks * (smeared ? smeared_specks : block_lines ? 3 : 1);
  despeckle(ink, width, height, speck_size, clean, ink_luma, smeared || block_lines ? 2 * specks : 0);
  for (const auto& [i, l] : dots) ink[i] = l;
  if (alpha_outline) {
    std::size_t line = inks.srgb.size();
    for (std::size_t k = 0; k < inks.srgb.size(); ++k)
      if (inks.alpha_of(k) > 0.005f && inks.alpha_of(k) < 0.999f &&
          (line == inks.srgb.size() || coverage::luma(inks.srgb[k]) < coverage::luma(inks.srgb[line])))
        line = k;
    if (line < inks.srgb.size())
      close_outline_corners(ink, composited, inks.srgb[line], static_cast<std::uint16_t>(line), width, height);
  }
  // Flat art in grain: an outline's half-ink row reads as the fill or the ground for a few pixels, and
  // the fill meets the ground through the gap. The outline is then a band open at one end instead of a
  // ring, drawn with both its sides (the outlined logo at +-24 in 1.6 times the clean trace's bytes).
  if (!native_alpha && !fp.smeared && !fp.block_coded && fp.noise > coverage::kNoisy && !grain_lines)
    close_outline_gaps(ink, inks, width, height);
  if (smeared) trim_spikes(ink, width, height);
  // Not in hairline art, whose lines' one-pixel steps are the drawing (the diagram's error rose).
  if (smeared && !settings.hairline_art) smooth_notches(ink, width, height);
  // Despeckled, the steps of a diagonal hairline meet at their corners alone again where the ringing's
  // specks beside them had joined them before (the diagram's diamond in 2 by 1 dashes: 129 shapes against
  // the clean trace's 69).
  if (smeared && settings.hairline_art) bridge_darker(ink, composited, inks.srgb, width, height);
  if (smeared) give_patches(ink, composited, inks, fp.patches, width, height);
  timer.lap("despeckle");

  progress::stage("split");
  SplitRegions regions = split_regions(ink, width, height);
  timer.lap("split");

  progress::stage("ramps");
  std::vector<gradient::ScoredFill> scored;
  scored.reserve(regions.region_ink.size());
  for (const auto i : regions.region_ink) {
    gradient::ScoredFill f;
    f.fill = gradient::RegionFill::flat(i < inks.srgb.size() ? inks.srgb[i] : Rgb{0, 0, 0});
    f.complexity = 3;
    scored.push_back(std::move(f));
  }
  if (settings.gradients && !native_alpha)
    bands::fit_ramps(composited, width, height, inks, regions.labels, scored, regions.region_ink);
  std::vector<RegionFit> fits;
  fits.reserve(scored.size());
  for (auto& s : scored) fits.push_back({std::move(s.fill), s.chi2, s.complexity, s.cost});
  timer.lap("ramps");

  std::optional<std::vector<float>> opacities;
  if (native_alpha) {
    opacities.emplace();
    for (const auto i : regions.region_ink) opacities->push_back(inks.alpha_of(i));
  }
  std::optional<std::vector<float>> alpha_plane;
  if (native_alpha) alpha_plane.emplace(native_alpha->begin(), native_alpha->end());
  const std::uint64_t count = regions.region_ink.size();
  // A block-coded copy's thin lines carry the chroma of the fills beside them: their flat faces are
  // painted in the inks as drawn. The edges are still placed between the inks as the picture shows them
  // (a line's blurred pixels never reach its own ink, and placed by it the line's sides wandered).
  // In grain a white or black ink is painted as the picture shows it, past the clipped noise.
  std::vector<Rgb> paint;
  if (smeared) {
    paint = unmix::unmixed_inks(ink, composited, inks.srgb, width, height);
  } else if (!native_alpha && !fp.smeared && fp.noise > coverage::kNoisy) {
    paint = clipped_paint(inks.srgb, ink, composited, width, height);
    if (grain_lines) paint_faded_line_inks(paint, inks.srgb, ink, composited, width, height);
  }
  // The stages run at a fixed sigma here, so they would take a noisy copy's thin faces for lines. A
  // block-coded copy's lines on a ground are lines all the same: fitted as fills, the sides of a one-pixel
  // graticule line, refined towards the lighter shade the blocks left at its edges, met inside it, and
  // it rendered lighter than grey 192 and broke (Europe's copy in 26 pieces against the clean map's 22).
  ColourTraceSettings stages = settings;
  stages.hairline_art = lines || block_lines;
  result = run_planar_stages(image, stages, std::move(composited), std::move(inks), std::move(regions.labels),
                             std::move(fits), std::move(regions.region_ink), count, 0.5 / 255.0, timer,
                             std::move(alpha_plane), std::move(opacities));
  result.image_noise = fp.noise;
  result.grain = !native_alpha && !fp.smeared && fp.noise > coverage::kNoisy;
  result.grain_lines = grain_lines;
  // The stages ran at a clean sigma, but the copy's blocks still cut its thin faces' sides into the line
  // (a flag's band lettering): the driver's JPEG line repair covers them again. Not in line art, whose
  // lines the stages fitted as such.
  result.block_coded = fp.block_coded && !stages.hairline_art;
  if (paint.empty()) return;
  for (std::size_t f = 0; f < result.fits.size() && f < result.region_ink.size(); ++f) {
    const std::uint64_t k = result.region_ink[f];
    if (k >= paint.size() || !result.fits[f].fill.is_flat()) continue;
    result.fits[f].fill = gradient::RegionFill::flat(paint[k]);
    if (f < result.face_colors.size()) result.face_colors[f] = paint[k];
  }
  for (std::size_t k = 0; k < paint.size() && k < result.palette.size(); ++k) {
    result.palette.srgb[k] = paint[k];
    result.palette.oklab[k] = color::srgb_to_oklab(paint[k]);
  }
  // After the painting: the soft sides are told from the fills as drawn.
  if (smeared) sides::parallel_soft_sides(result, width, height);
}

}  // namespace scrivet_trace::fast::faces

namespace scrivet_trace::fast {

PlanarTrace trace_fast(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                       std::optional<std::span<const float>> native_alpha,
                       std::optional<std::span<const float>> plain_alpha) {
  PlanarResult result;
  faces::trace_fast(result, image, settings, native_alpha, plain_alpha);
  return result;
}

}  // namespace scrivet_trace::fast
