// Hairlines in the label map. Labelling by the nearest ink drops the pixels of a one-pixel line that are
// less than half ink, and under 4-connectivity every step of a diagonal line is a region of its own;
// traced apart, the pieces round off and the line renders as dashes. Ridge pixels take the line's ink
// back, and a bridge pixel joins pieces that meet only at a corner into one region with a width
// everywhere.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tracer/scrivet-trace/fast/faces.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace::regions {
namespace {

float distance2(const Rgb& a, const Rgb& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// Where `c` lies between ink colours a and b: the clamped parameter and the squared distance off the
// segment.
struct Between {
  float t = 0;
  float off = 0;
};
Between between(const Rgb& c, const Rgb& a, const Rgb& b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  const float len2 = dx * dx + dy * dy + dz * dz;
  if (len2 < 1e-6f) return {0, distance2(c, a)};
  const float t = std::clamp(((c[0] - a[0]) * dx + (c[1] - a[1]) * dy + (c[2] - a[2]) * dz) / len2, 0.0f, 1.0f);
  const Rgb q{a[0] + t * dx, a[1] + t * dy, a[2] + t * dz};
  return {t, distance2(c, q)};
}

constexpr float kBridgeShare = 0.05f;  // least share of the line's colour in a bridge pixel

// How many separate pieces of label `l` the 8 neighbours of inner pixel i hold (8-connected among
// themselves): two or more, and pixel i is what joins them here.
int neighbour_pieces(std::span<const std::uint16_t> labels, std::size_t w, std::size_t i, std::uint16_t l) {
  static constexpr int dx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  std::array<int, 8> root{};
  int pieces = 0;
  for (int k = 0; k < 8; ++k) {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + dy[k] * static_cast<std::ptrdiff_t>(w) + dx[k];
    root[k] = labels[static_cast<std::size_t>(j)] == l ? k : -1;
    if (root[k] >= 0) ++pieces;
  }
  auto find = [&](int k) {
    while (root[k] != k) k = root[k];
    return k;
  };
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b) {
      if (root[a] < 0 || root[b] < 0 || std::abs(dx[a] - dx[b]) > 1 || std::abs(dy[a] - dy[b]) > 1) continue;
      const int ra = find(a), rb = find(b);
      if (ra != rb) root[std::max(ra, rb)] = std::min(ra, rb), --pieces;
    }
  return pieces;
}

float luma(const Rgb& c) { return c[0] + c[1] + c[2]; }  // for comparing lightness only

// The pixels off the picture's border, run by run of one label along each row: visit(l, i, len, in) for
// the `len` of them from pixel i, `in` of which have all four neighbours of label l. Such a pixel lies
// within its run, not at either end; and a run is one 4-connected component's.
template <class F>
void for_each_inner_run(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h, F&& visit) {
  if (w < 3) return;
  for (std::size_t y = 1; y + 1 < h; ++y) {
    const std::uint16_t* row = labels.data() + y * w;
    const std::uint16_t* up = row - w;
    const std::uint16_t* down = row + w;
    for (std::size_t x0 = 0; x0 < w;) {
      const std::size_t x1 = label_run_end(row, x0, w);
      const std::uint16_t l = row[x0];
      const std::size_t a = std::max<std::size_t>(x0, 1), b = std::min(x1, w - 1);
      if (a < b) {
        std::uint64_t in = 0;
        std::size_t x = x0 + 1;
#if defined(__SSE2__)
        // Eight at a time: the lanes with both neighbours of label l, packed to a byte, counted by table.
        static constexpr auto kBits = [] {
          std::array<std::uint8_t, 256> t{};
          for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(v)));
          return t;
        }();
        const __m128i want = _mm_set1_epi16(static_cast<short>(l));
        for (; x + 9 <= x1; x += 8) {
          const __m128i u = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)), want);
          const __m128i d = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x)), want);
          const __m128i both = _mm_packs_epi16(_mm_and_si128(u, d), _mm_setzero_si128());
          in += kBits[static_cast<std::size_t>(_mm_movemask_epi8(both) & 0xFF)];
        }
#endif
        for (; x + 1 < x1; ++x) in += static_cast<unsigned>((up[x] == l) & (down[x] == l));
        visit(l, y * w + a, b - a, in);
      }
      x0 = x1;
    }
  }
}

// Pieces with an inside; with `inside_share`, only those with at least that share of inside pixels (a
// line with a blot or a crossing here and there has some inside, but it is still a line). `comps` are
// the components of `labels`.
std::vector<std::uint8_t> thick_pieces(const fast::faces::Components& comps, std::span<const std::uint16_t> labels,
                                       std::size_t w, std::size_t h, double inside_share) {
  // A piece has an inside where it has an inside pixel, so one count serves both tests. Its four
  // neighbours are of its component exactly when they are of its label.
  std::vector<std::uint64_t> inside(comps.count(), 0);
  const auto& comp = comps.component;
  for_each_inner_run(labels, w, h, [&](std::uint16_t, std::size_t i, std::size_t, std::uint64_t in) { inside[comp[i]] += in; });
  std::vector<std::uint8_t> thick(comps.count(), 0);
  for (std::size_t c = 0; c < comps.count(); ++c)
    thick[c] = inside[c] > 0 && (inside_share <= 0 || double(inside[c]) >= inside_share * double(comps.area[c]));
  return thick;
}

// thick_pieces(comps, w, h, inside_share) and line_inks(labels, w, h, inks), `comps` being the labels'
// components, in one pass: a pixel whose four neighbours hold its label has them in its component too
// (4-connected), so one test counts the insides of both.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> thick_pieces_and_line_inks(
    const fast::faces::Components& comps, std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
    double inside_share, std::size_t inks) {
  std::vector<std::uint64_t> inside(comps.count(), 0), area(inks, 0), ink_inside(inks, 0);
  const auto& comp = comps.component;
  for_each_inner_run(labels, w, h, [&](std::uint16_t l, std::size_t i, std::size_t len, std::uint64_t in) {
    inside[comp[i]] += in;
    if (l >= inks) return;
    area[l] += len;
    ink_inside[l] += in;
  });
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> out{std::vector<std::uint8_t>(comps.count(), 0),
                                                                    std::vector<std::uint8_t>(inks, 0)};
  for (std::size_t c = 0; c < comps.count(); ++c)
    out.first[c] = inside[c] > 0 && (inside_share <= 0 || double(inside[c]) >= inside_share * double(comps.area[c]));
  for (std::size_t k = 0; k < inks; ++k) out.second[k] = ink_inside[k] * 10 < area[k];
  return out;
}

// The noise of grain channel by channel, as the pixels clear of black and white show it about their
// grey (a channel's noise is clipped there): the median of their squared distance off the grey axis is
// about 1.386 times its square (two degrees of freedom). Where the art has colours of its own the spread
// is theirs as well, so the caller caps it.
double grey_spread_noise(std::span<const Rgb> colours) {
  constexpr float kClip = 32.0f / 255.0f;
  constexpr std::size_t kFew = 256;
  std::vector<float> off;
  for (const Rgb& c : colours) {
    if (std::min({c[0], c[1], c[2]}) < kClip || std::max({c[0], c[1], c[2]}) > 1.0f - kClip) continue;
    const float g = (c[0] + c[1] + c[2]) / 3.0f;
    off.push_back(distance2(c, Rgb{g, g, g}));
  }
  if (off.size() < kFew) return 0;
  const auto mid = off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2);
  std::nth_element(off.begin(), mid, off.end());
  return std::sqrt(static_cast<double>(*mid) / 1.386);
}

}  // namespace

bool halfway_between(const Rgb& k, const Rgb& a, const Rgb& b) {
  const Between at = between(k, a, b);
  return at.t > 0.2f && at.t < 0.8f && at.off < 0.0025f;
}

std::vector<std::uint8_t> line_inks(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                                    std::size_t inks) {
  std::vector<std::uint64_t> area(inks, 0), inside(inks, 0);
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      const std::uint16_t l = labels[i];
      if (l >= inks) continue;
      ++area[l];
      inside[l] += labels[i - 1] == l && labels[i + 1] == l && labels[i - w] == l && labels[i + w] == l;
    }
  std::vector<std::uint8_t> out(inks, 0);
  for (std::size_t k = 0; k < inks; ++k) out[k] = inside[k] * 10 < area[k];
  return out;
}

HalfwayLines halfway_lines(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                           std::span<const Rgb> inks) {
  const std::size_t m = inks.size();
  HalfwayLines out{m, std::vector<std::uint8_t>(m * m, 0)};
  if (w < 3 || h < 3 || labels.size() < w * h) return out;
  const std::vector<std::uint8_t> line = line_inks(labels, w, h, m);
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t a = 0; a < m && line[k]; ++a)
      for (std::size_t b = a + 1; b < m; ++b)
        if (a != k && b != k && halfway_between(inks[k], inks[a], inks[b])) out.on[k * m + a] = out.on[k * m + b] = 1;
  return out;
}

std::uint64_t raise_ridge_pixels(std::span<std::uint16_t> labels, std::span<const Rgb> colours, std::span<const Rgb> inks,
                                 std::size_t w, std::size_t h, double inside_share, bool keep_line_steps,
                                 double noise, double least, fast::faces::Components* labelled, double join_least) {
  const std::size_t n = w * h;
  if (w < 3 || h < 3 || labels.size() < n || colours.size() < n || inks.size() < 2) return 0;
  // Squared distance off the blend of the two inks; in grain the pixel lies off it by the noise too.
  const float kOff = std::max(0.0025f, static_cast<float>(8.0 * noise * noise));
  const auto least_share = static_cast<float>(least);
  constexpr float kRise = 0.2f;     // how much more ink than the pixel on its lower side
  constexpr float kJoinRise = 0.1f; // the same where the pixel joins two pieces of a line
  const float join_share =
      keep_line_steps && noise <= 0 && join_least > 0 ? std::min(least_share, static_cast<float>(join_least)) : least_share;
  const std::vector<std::uint16_t> before(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  // A pixel of a piece without an inside is a line's own: a half-ink pixel of a line lies lighter than
  // the line pixels before and after it, a ridge towards the ground that would cut the line.
  fast::faces::Components own_comps;
  const bool given = labelled && labelled->component.size() == n;
  if (!given) own_comps = fast::faces::components(before, w, h);
  const fast::faces::Components& comps = given ? *labelled : own_comps;
  const std::size_t m = inks.size();
  // Named, not bound: clang-14 does not let a lambda capture a structured binding.
  const auto counted = thick_pieces_and_line_inks(comps, before, w, h, inside_share, m);
  const std::vector<std::uint8_t>& thick = counted.first;
  const std::vector<std::uint8_t>& lines = counted.second;
  // With no raise left the labels are as they were: a raise taken back restores its pixel.
  auto handed = [&](std::uint64_t raised) {
    if (labelled) {
      if (raised > 0) *labelled = {};
      else if (!given) *labelled = std::move(own_comps);
    }
    return raised;
  };
  // In clean art a line ink k (its pixels almost all edge) seen from ink `own` may be a blend of `own`
  // and a farther ink (a map's grey graticule, half-way between its black coasts and the white): a pixel
  // between them beside the farther ink and not beside k is the farther ink's edge, and raised to k it
  // would join lines that the picture keeps apart. (In grain a raise is kept only where it joins.)
  auto line_ink = [&](std::size_t k) { return lines[k] != 0; };
  constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<std::size_t> blend_far(m * m, kNone);
  std::vector<std::uint8_t> halfway_line(m, 0);  // a line ink that is such a blend of two others
  auto halfway = [&](std::size_t k, std::size_t a, std::size_t b) { return halfway_between(inks[k], inks[a], inks[b]); };
  for (std::size_t own = 0; own < m && noise <= 0; ++own)
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t far = 0; far < m && k != own && line_ink(k) && blend_far[own * m + k] == kNone; ++far) {
        if (far == own || far == k) continue;
        if (halfway(k, own, far)) blend_far[own * m + k] = far, halfway_line[k] = 1;
      }
  // In grain outside line art a map's coasts are mended (such a half-way line ink, its graticule, tells
  // one): across a narrow neck the noise leaves the half-ink pixels to the ground and cuts the coast.
  // Elsewhere a raise towards a body ink moved flat art's edges by a grain; only an outline is mended,
  // the darkest ink drawn in lines round the fills: where it falls between two pixels both lie lighter
  // than it, and the noise left them to the fill and the ground (an outlined logo's small letters).
  bool map = false;
  std::size_t outline = m;
  if (noise > 0 && !keep_line_steps) {
    for (std::size_t k = 0; k < m && !map; ++k)
      for (std::size_t a = 0; a < m && !map && line_ink(k); ++a)
        for (std::size_t b = a + 1; b < m && !map; ++b) map = a != k && b != k && halfway(k, a, b);
    std::size_t darkest = m;
    for (std::size_t k = 0; k < m; ++k)
      if (!std::isnan(luma(inks[k])) && (darkest == m || luma(inks[k]) < luma(inks[darkest]))) darkest = k;
    // The labels here are merged fills, several of one ink: a fill's ink in a line of its own (lettering
    // in the field's green) is no outline.
    bool only_lines = darkest < m;
    for (std::size_t k = 0; k < m && only_lines; ++k) only_lines = line_ink(k) || inks[k] != inks[darkest];
    if (!map && only_lines) outline = darkest;
    if (!map && outline == m) return handed(0);
  }
  const bool map_grain = noise > 0 && !keep_line_steps && map;
  // The noise was read on the luma, and on a white ground clipped at white: a map's neck pixel lies off
  // the blend by the channels' own noise (the +-24 copy of Europe read 8.3 levels against 14 a channel).
  // At most twice the reading, as a picture's colours spread its pixels too.
  float off_limit = kOff;
  if (map_grain) {
    const double spread = std::min(grey_spread_noise(colours.subspan(0, n)), 2 * noise);
    off_limit = std::max(kOff, static_cast<float>(8.0 * spread * spread));
  }
  auto edge_of_far = [&](std::size_t i, std::size_t own, std::size_t k) {
    const std::size_t far = blend_far[own * m + k];
    if (far == kNone) return false;
    bool by_far = false, by_k = false;
    for (const std::size_t j : {i - w - 1, i - w, i - w + 1, i - 1, i + 1, i + w - 1, i + w, i + w + 1}) {
      by_far = by_far || before[j] == far;
      by_k = by_k || before[j] == k;
    }
    return by_far && !by_k;
  };
  std::uint64_t raised = 0;
  std::vector<std::size_t> raised_at;
  std::vector<std::uint8_t> wide(map_grain ? n : 0, 0);  // raised only within the channels' noise
  // In grain a second scan reads the first's raises: a pixel between two of them joins them on the
  // smaller rise.
  // The pixels off the border that lie too near their own ink to be a blend (or have none), which no
  // scan raises: worked out once, run by run of one ink, that ink read once for its run.
  const float near_own = join_share * join_share * 0.25f;
  std::vector<std::uint8_t> too_near(n, 0);
  for (std::size_t y = 1; y + 1 < h; ++y) {
    const std::uint16_t* row = before.data() + y * w;
    for (std::size_t x0 = 1; x0 + 1 < w;) {
      const std::size_t x1 = std::min(label_run_end(row, x0, w), w - 1);
      const std::uint16_t own = row[x0];
      if (own >= inks.size()) {
        std::fill(too_near.begin() + static_cast<std::ptrdiff_t>(y * w + x0),
                  too_near.begin() + static_cast<std::ptrdiff_t>(y * w + x1), 1);
      } else {
        const Rgb ink = inks[own];
        for (std::size_t i = y * w + x0; i < y * w + x1; ++i) too_near[i] = distance2(colours[i], ink) < near_own;
      }
      x0 = x1;
    }
  }
  // In clean line art a second scan takes only pixels that join pieces the first scan raised on both
  // sides of them: a faint line's lighter pixels lie between its raised ones.
  const bool join_scan = noise <= 0 && join_share < least_share;
  for (int scan = 0; scan < (noise > 0 || join_scan ? 2 : 1); ++scan) {
    for (std::size_t y = 1; y + 1 < h; ++y)
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = y * w + x;
        // Eight at a time where the row has them.
        if (x + 9 <= w) {
          std::uint64_t eight;
          std::memcpy(&eight, too_near.data() + i, 8);
          if (eight == 0x0101010101010101u) {
            x += 7;
            continue;
          }
        }
        if (too_near[i]) continue;
        const std::uint16_t own = before[i];
        if (labels[i] != own) continue;
        // In grain a sliver of a light ink along a line is no line of its own.
        const bool sliver = noise > 0 && keep_line_steps && !thick[comps.component[i]];
        if (!thick[comps.component[i]] && !sliver) continue;
        // The ink this pixel is a blend towards.
        std::size_t to = inks.size();
        Between best{0, off_limit};
        for (const float need : {least_share, join_share}) {
          for (std::size_t k = 0; k < inks.size() && (need == least_share || to == inks.size()); ++k) {
            if (k == own || edge_of_far(i, own, k)) continue;
            const Between b = between(colours[i], inks[own], inks[k]);
            if (b.t >= need && b.off <= best.off) {
              if (b.off < best.off || to == inks.size()) best = b, to = k;
            }
          }
          if (to != inks.size() || join_share == least_share) break;
        }
        // In a map in grain a line ink half-way between this pixel's ink and a darker one lies on their
        // blend: a coast's neck pixel read as the graticule's blend with the ground and stayed ground.
        if (map_grain && to < m && line_ink(to))
          for (std::size_t k = 0; k < m; ++k) {
            if (k == own || k == to || line_ink(k) || !(luma(inks[k]) < luma(inks[own])) || !halfway(to, own, k))
              continue;
            if (const Between b = between(colours[i], inks[own], inks[k]); b.t >= least_share && b.off <= off_limit) {
              best = b, to = k;
              break;
            }
          }
        if (to == inks.size() || (sliver && !(luma(inks[to]) < luma(inks[own])))) continue;
        if ((best.t < least_share || (join_scan && scan > 0)) &&
            !(luma(inks[to]) < luma(inks[own]) && neighbour_pieces(labels, w, i, static_cast<std::uint16_t>(to)) > 1))
          continue;
        // In a map only towards a darker body ink, elsewhere only to the outline from a body ink; kept only
        // where it joins.
        if (noise > 0 && !keep_line_steps &&
            (line_ink(own) || (map ? line_ink(to) || !(luma(inks[to]) < luma(inks[own])) : to != outline)))
          continue;
        auto share = [&](std::size_t j) { return between(colours[j], inks[own], inks[to]).t; };
        // A ridge across one of four directions: more ink than the pixel before it (strictly, so that a
        // two-pixel plateau gives one pixel) and no less than the one after.
        const std::ptrdiff_t steps[4] = {1, static_cast<std::ptrdiff_t>(w), static_cast<std::ptrdiff_t>(w) + 1,
                                         static_cast<std::ptrdiff_t>(w) - 1};
        bool ridge = false;
        // In line art a pixel that joins two pieces of a darker line takes it on a smaller rise: a faint
        // step whose ink is spread over two pixels of a third or so each.
        const float rise = keep_line_steps && luma(inks[to]) < luma(inks[own]) &&
                                   neighbour_pieces(labels, w, i, static_cast<std::uint16_t>(to)) > 1
                               ? kJoinRise
                               : kRise;
        for (const std::ptrdiff_t d : steps) {
          const auto at = [&](std::ptrdiff_t k) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + k * d);
          };
          float lo = share(at(-1));
          const float hi = share(at(1));
          // In grain a line between two pixels is a plateau of two whose first may lie off the blend by
          // the noise and stay: then the second is the ridge, read against the pixel before the first.
          if (noise > 0 && lo >= best.t && labels[at(-1)] != to && x >= 2 && x + 2 < w && y >= 2)
            lo = share(at(-2));
          if (best.t > lo && best.t >= hi && best.t - std::min(lo, hi) >= rise) {
            ridge = true;
            break;
          }
        }
        if (!ridge) continue;
        // A ridge along a line rather than across it: the pixel is less ink than the line pixels before and
        // after it, and taking it out would cut the line there. Read on the labels as raised so far: two
        // such pixels side by side each leave the line whole alone, but not together.
        // So too outside line art for such a half-way line's pixel (a map's grey graticule across its
        // heavier coasts, half-ink where it falls between two pixels, lost one where it met a crossing).
        if ((keep_line_steps || halfway_line[own]) && luma(inks[to]) > luma(inks[own]) &&
            neighbour_pieces(labels, w, i, own) > 1)
          continue;
        labels[i] = static_cast<std::uint16_t>(to);
        if (best.off > kOff) wide[i] = 1;
        raised_at.push_back(i);
        ++raised;
      }
  }
  if (noise <= 0 || raised_at.empty()) return handed(raised);
  // In grain a ridge is kept only where it joins a line: a run of raised pixels (8-connected) whose
  // neighbours of the line's inks (nearer the ink a pixel took than the one it had) fall into two
  // groups, 8-connected among themselves. Elsewhere a raise only moves a line's side by a grain, or
  // rounds a corner that holds already.
  std::vector<std::uint8_t> is_raised(n, 0);
  for (const std::size_t i : raised_at) is_raised[i] = 1;
  auto for_around = [&](std::size_t i, auto&& visit) {
    const std::size_t x = i % w, y = i / w;
    for (std::size_t yy = y > 0 ? y - 1 : y; yy <= std::min(y + 1, h - 1); ++yy)
      for (std::size_t xx = x > 0 ? x - 1 : x; xx <= std::min(x + 1, w - 1); ++xx) visit(yy * w + xx);
  };
  // Floods from `seed` over the pixels `in` admits, stamping them in `mark`.
  std::vector<std::size_t> stack;
  auto flood = [&](std::size_t seed, std::vector<std::uint32_t>& mark, std::uint32_t stamp, auto&& in) {
    mark[seed] = stamp;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::size_t u = stack.back();
      stack.pop_back();
      for_around(u, [&](std::size_t v) {
        if (mark[v] != stamp && in(v)) mark[v] = stamp, stack.push_back(v);
      });
    }
  };
  std::vector<std::uint32_t> run(n, 0);
  std::uint32_t runs = 0;
  for (const std::size_t i : raised_at)
    if (!run[i]) flood(i, run, ++runs, [&](std::size_t v) { return is_raised[v] != 0; });
  std::vector<std::vector<std::size_t>> members(runs + 1);
  for (const std::size_t i : raised_at) members[run[i]].push_back(i);
  std::vector<std::uint32_t> contact(n, 0), seen(n, 0);
  std::vector<std::uint8_t> joins(runs + 1, 0);
  // A run raised only within the channels' noise joins pieces of the ink that lie apart (8-connected,
  // all labels of one ink as one): elsewhere in a map's tangle of coasts it closed the water between two
  // sides joined anyway.
  std::vector<std::uint8_t> wide_run(runs + 1, 0);
  for (const std::size_t i : raised_at)
    if (!wide.empty() && wide[i]) wide_run[run[i]] = 1;
  std::vector<std::uint16_t> first(m), ink_of;
  std::vector<std::uint32_t> piece;
  if (std::find(wide_run.begin(), wide_run.end(), 1) != wide_run.end()) {
    for (std::size_t k = 0; k < m; ++k) {
      first[k] = static_cast<std::uint16_t>(k);
      for (std::size_t e = 0; e < k && first[k] == k; ++e)
        if (inks[e] == inks[k]) first[k] = static_cast<std::uint16_t>(e);
    }
    ink_of.resize(n);
    for (std::size_t i = 0; i < n; ++i) ink_of[i] = before[i] < m ? first[before[i]] : before[i];
    piece = piece_roots(ink_of, w, h);
  }
  // Whether the run's contacts of the ink it took lie in two pieces.
  auto apart = [&](std::uint32_t r, std::span<const std::size_t> around) {
    const std::uint16_t took = first[labels[members[r].front()]];
    std::optional<std::uint32_t> one;
    for (const std::size_t v : around) {
      if (ink_of[v] != took) continue;
      if (!one) one = piece[v];
      else if (piece[v] != *one) return true;
    }
    return false;
  };
  std::vector<std::size_t> touched;
  for (std::uint32_t r = 1; r <= runs; ++r) {
    touched.clear();
    for (const std::size_t i : members[r])
      for_around(i, [&](std::size_t v) {
        if (is_raised[v] || contact[v] == r || before[v] >= inks.size()) return;
        const Rgb& ink = inks[before[v]];
        if (!(distance2(ink, inks[labels[i]]) < distance2(ink, inks[before[i]]))) return;
        contact[v] = r;
        touched.push_back(v);
      });
    int groups = 0;
    for (const std::size_t s0 : touched) {
      if (seen[s0] == r) continue;
      if (++groups > 1) break;
      flood(s0, seen, r, [&](std::size_t v) { return contact[v] == r; });
    }
    joins[r] = groups > 1;
    if (joins[r] && wide_run[r]) joins[r] = apart(r, touched);
  }
  for (const std::size_t i : raised_at)
    if (!joins[run[i]]) labels[i] = before[i], --raised;
  return handed(raised);
}

std::uint64_t bridge_corner_contacts(std::span<std::uint16_t> labels, std::span<const Rgb> colours, std::size_t w,
                                     std::size_t h, bool whole_pixels, double inside_share,
                                     fast::faces::Components* labelled) {
  if (w < 2 || h < 2 || labels.size() < w * h || colours.size() < w * h) return 0;
  fast::faces::Components own_comps;
  const bool given = labelled && labelled->component.size() == w * h;
  if (!given) own_comps = fast::faces::components(labels, w, h);
  const fast::faces::Components& comps = given ? *labelled : own_comps;
  const std::vector<std::uint8_t> thick = thick_pieces(comps, labels, w, h, inside_share);
  // Pieces joined so far: thin components that share a side are one line already (a line drawn in
  // several blend inks), and a pair joined through an earlier bridge needs no second one.
  std::vector<std::uint32_t> parent(comps.count());
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](std::uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  auto unite = [&](std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  const auto& comp = comps.component;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (thick[comp[i]]) continue;
      if (x + 1 < w && comp[i + 1] != comp[i] && !thick[comp[i + 1]]) unite(comp[i], comp[i + 1]);
      if (y + 1 < h && comp[i + w] != comp[i] && !thick[comp[i + w]]) unite(comp[i], comp[i + w]);
    }
  // A bridge takes a pixel only from a component with an interior that it has not lent to a bridge
  // before, so a thin line crossing another never loses its own pixel.
  std::vector<std::uint8_t> lent(w * h, 0);
  auto can_give = [&](std::size_t p) { return thick[comp[p]] != 0 && !lent[p]; };
  // Each label's mean colour: without `whole_pixels` a bridge pixel must hold some of the line's colour,
  // so that a crisp staircase of whole pixels, which the despeckling of clean art keeps and the planar
  // map joins at its corners, stays as drawn. Made when a bridge first asks for it, before any label has
  // changed (a map may have no pair that gets so far).
  std::vector<Rgb> label_colour;
  auto make_label_colour = [&] {
    // Run by run of one label through the raster: a run's pixels are added to its label's sums one by
    // one in their order, as pixel by pixel, and its count at once (whole numbers in a double are exact).
    const std::size_t n = w * h;
    std::uint16_t top = 0;
    for (std::size_t i = 0; i < n; i = label_run_end(labels.data(), i, n)) top = std::max(top, labels[i]);
    std::vector<std::array<double, 4>> sums(std::size_t{top} + 1, {0, 0, 0, 0});
    for (std::size_t i = 0; i < n;) {
      const std::size_t end = label_run_end(labels.data(), i, n);
      std::array<double, 4> m = sums[labels[i]];
      for (std::size_t j = i; j < end; ++j)
        for (int k = 0; k < 3; ++k) m[k] += colours[j][k];
      m[3] += static_cast<double>(end - i);
      sums[labels[i]] = m;
      i = end;
    }
    label_colour.resize(sums.size());
    for (std::size_t l = 0; l < sums.size(); ++l)
      for (int k = 0; k < 3; ++k)
        label_colour[l][k] = sums[l][3] > 0 ? static_cast<float>(sums[l][k] / sums[l][3]) : 0.0f;
  };
  std::uint64_t changed = 0;
  auto bridge = [&](std::size_t a, std::size_t b, std::size_t p, std::size_t q) {
    if (lent[a] || lent[b]) return;
    // Only thin pieces are lines; two thick shapes touching at a corner stay as drawn.
    if (thick[comp[a]] && thick[comp[b]]) return;
    const bool p_ok = can_give(p), q_ok = can_give(q);
    if (!p_ok && !q_ok) return;
    const std::uint32_t ra = find(comp[a]), rb = find(comp[b]);
    if (ra == rb) return;
    Rgb mean;
    for (int k = 0; k < 3; ++k) mean[k] = 0.5f * (colours[a][k] + colours[b][k]);
    const std::size_t take = !q_ok ? p : !p_ok ? q : distance2(colours[q], mean) < distance2(colours[p], mean) ? q : p;
    if (!whole_pixels && label_colour.empty()) make_label_colour();
    if (!whole_pixels && between(colours[take], label_colour[labels[take]], mean).t < kBridgeShare) return;
    labels[take] = distance2(colours[take], colours[b]) < distance2(colours[take], colours[a]) ? labels[b] : labels[a];
    lent[take] = 1;
    parent[std::max(ra, rb)] = std::min(ra, rb);
    ++changed;
  };
  // The tests only refuse, so the one that refuses most pairs (a block of one label) goes first, and
  // apart from the rest, small enough to be inlined in the walk.
  auto pair = [&](std::size_t a, std::size_t b, std::size_t p, std::size_t q) {
    if (labels[p] == labels[a] || labels[p] == labels[b] || labels[q] == labels[a] || labels[q] == labels[b]) return;
    bridge(a, b, p, q);
  };
  // The blocks in raster order, both diagonals each, as for_each_corner_pair walks them. A block whose
  // top two pixels, or left two, share a label is refused on both diagonals; eight such blocks in a row
  // are passed over at once (none of them changes a label, so each is refused as it would be in turn).
  for (std::size_t y = 0; y + 1 < h; ++y)
    for (std::size_t x = 0; x + 1 < w; ++x) {
      const std::size_t tl = y * w + x;
#if defined(__SSE2__)
      if (x + 9 <= w) {
        const auto* row = reinterpret_cast<const __m128i*>(labels.data() + tl);
        const __m128i here = _mm_loadu_si128(row);
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels.data() + tl + 1));
        const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels.data() + tl + w));
        const __m128i refused = _mm_or_si128(_mm_cmpeq_epi16(here, right), _mm_cmpeq_epi16(here, below));
        if (_mm_movemask_epi8(refused) == 0xFFFF) {
          x += 7;
          continue;
        }
      }
#endif
      const std::size_t tr = tl + 1, bl = tl + w, br = bl + 1;
      pair(tl, br, tr, bl);
      pair(tr, bl, tl, br);
    }
  if (labelled) {
    if (changed > 0) *labelled = {};
    else if (!given) *labelled = std::move(own_comps);
  }
  return changed;
}

}  // namespace scrivet_trace::regions
