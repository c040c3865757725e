#include "tracer/scrivet-trace/regions/regions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "common/log.hpp"
#include "tracer/scrivet-trace/fast/faces.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::regions {
namespace {

constexpr std::uint32_t kUnvisited = 0xFFFFFFFFu;
constexpr std::uint16_t kNoLabel = 0xFFFF;

float dot(const Rgb& a, const Rgb& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Rgb sub(const Rgb& a, const Rgb& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dist(const Rgb& a, const Rgb& b) { return std::sqrt(dot(sub(a, b), sub(a, b))); }
bool is_white(const Rgb& c) { return c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f; }

struct Candidates {
  std::vector<Rgb> colours;
  std::vector<std::uint16_t> tags;  // kNoLabel for white
};

// Whether pixel i lies between two pixels of one label other than its own, left and right or above
// and below.
bool between_two(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h, std::size_t i) {
  const std::size_t x = i % w, y = i / w;
  const std::uint16_t own = labels[i];
  const bool across_x = x > 0 && x + 1 < w && labels[i - 1] == labels[i + 1] && labels[i - 1] != own;
  const bool across_y = y > 0 && y + 1 < h && labels[i - w] == labels[i + w] && labels[i - w] != own;
  return across_x || across_y;
}

// The label on both sides of a pixel for which between_two holds, left and right first.
std::uint16_t across_label(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h, std::size_t i) {
  const std::size_t x = i % w, y = i / w;
  if (x > 0 && x + 1 < w && labels[i - 1] == labels[i + 1] && labels[i - 1] != labels[i]) return labels[i - 1];
  return y > 0 && y + 1 < h ? labels[i - w] : kNoLabel;
}

}  // namespace

std::uint64_t ground_on_both_sides(std::span<const std::uint64_t> px, std::span<const std::uint16_t> labels,
                                   std::size_t w, std::size_t h) {
  std::uint64_t out = 0;
  for (const std::uint64_t i : px) out += between_two(labels, w, h, i);
  return out;
}

// Eight labels at a time where the row has them.
std::size_t label_run_end(const std::uint16_t* row, std::size_t x, std::size_t w) {
  const std::uint16_t l = row[x];
  std::size_t end = x + 1;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi16(static_cast<short>(l));
  for (; end + 8 <= w; end += 8) {
    const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + end));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(got, want)));
    if (same != 0xFFFFu) return end + static_cast<std::size_t>(std::countr_one(same)) / 2;
  }
#endif
  while (end < w && row[end] == l) ++end;
  return end;
}

std::vector<std::uint32_t> piece_roots(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  std::vector<std::uint32_t> root(n);
  std::iota(root.begin(), root.end(), 0u);
  auto find = [&](std::uint32_t a) {
    while (root[a] != a) a = root[a] = root[root[a]];
    return a;
  };
  auto unite = [&](std::uint32_t a, std::size_t b) {
    const std::uint32_t ra = find(a), rb = find(static_cast<std::uint32_t>(b));
    if (ra != rb) root[std::max(ra, rb)] = std::min(ra, rb);
  };
  // Each pixel joins the pieces of its neighbours met before it (up-left, up, up-right, left). The one
  // above is next to all three others, so when it matches they are joined already; so are the two on
  // the left. Every parent lies before its pixel, and a piece's root is its first pixel.
  for (std::size_t y = 0, i = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x, ++i) {
      const std::uint16_t l = labels[i];
      const bool left = x > 0 && labels[i - 1] == l;
      std::uint32_t r = static_cast<std::uint32_t>(i);
      if (y > 0 && labels[i - w] == l) {
        r = root[i - w];
      } else if (y > 0 && x + 1 < w && labels[i - w + 1] == l) {
        r = root[i - w + 1];
        if (x > 0 && labels[i - w - 1] == l) unite(r, i - w - 1);
        else if (left) unite(r, i - 1);
      } else if (y > 0 && x > 0 && labels[i - w - 1] == l) {
        r = root[i - w - 1];
      } else if (left) {
        r = root[i - 1];
      }
      root[i] = r;
    }
  // Parents lie before their pixels, so one pass in order settles every root.
  for (std::size_t i = 0; i < n; ++i) root[i] = root[root[i]];
  return root;
}

std::vector<std::uint8_t> line_pixels(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  const std::vector<std::uint32_t> root = piece_roots(labels, w, h);
  std::vector<std::uint32_t> size(n, 0), across(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    ++size[root[i]];
    across[root[i]] += between_two(labels, w, h, i);
  }
  std::vector<std::uint8_t> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = size[root[i]] >= 100 && across[root[i]] * 2 >= size[root[i]];
  return out;
}

const std::vector<std::uint8_t>& line_pixels(LinePixelsMemo& memo, std::span<const std::uint16_t> labels,
                                             std::size_t w, std::size_t h) {
  if (memo.width == w && memo.lines.size() == w * h && std::ranges::equal(memo.labels, labels)) return memo.lines;
  memo.lines = line_pixels(labels, w, h);
  memo.labels.assign(labels.begin(), labels.end());
  memo.width = w;
  return memo.lines;
}

float blend_tolerance(double sigma) {
  if (std::isnan(sigma)) return 0.025f;
  return static_cast<float>(std::max(3.0 * sigma, 0.025));
}

template <std::size_t N>
BlendFit blend_fit_channels(const std::array<float, N>& p, std::span<const std::array<float, N>> c) {
  using V = std::array<float, N>;
  auto dot = [](const V& a, const V& b) {
    float s = a[0] * b[0];
    for (std::size_t q = 1; q < N; ++q) s += a[q] * b[q];
    return s;
  };
  auto sub = [](const V& a, const V& b) {
    V d{};
    for (std::size_t q = 0; q < N; ++q) d[q] = a[q] - b[q];
    return d;
  };
  BlendFit best;
  if (c.size() < 2) return best;
  float best_sq = 0;
  auto offer = [&](float sq, std::size_t dom) {
    if (!best.found || sq < best_sq) {
      best.found = true;
      best_sq = sq;
      best.dominant = dom;
    }
  };
  const std::size_t k = c.size();
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = i + 1; j < k; ++j) {
      const V d = sub(c[j], c[i]);
      const float dd = dot(d, d);
      if (dd < 1e-12f) continue;
      const float t = std::clamp(dot(sub(p, c[i]), d) / dd, 0.0f, 1.0f);
      V r{};
      for (std::size_t q = 0; q < N; ++q) r[q] = p[q] - (c[i][q] + t * d[q]);
      offer(dot(r, r), t < 0.5f ? i : j);
    }
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = i + 1; j < k; ++j)
      for (std::size_t l = j + 1; l < k; ++l) {
        const V u = sub(c[j], c[i]), v = sub(c[l], c[i]), q = sub(p, c[i]);
        const float uu = dot(u, u), vv = dot(v, v), uv = dot(u, v);
        const float det = uu * vv - uv * uv;
        if (std::fabs(det) < 1e-12f) continue;
        const float uq = dot(u, q), vq = dot(v, q);
        const float a = (vv * uq - uv * vq) / det, b = (uu * vq - uv * uq) / det;
        if (!(a >= 0.0f && b >= 0.0f && a + b <= 1.0f)) continue;
        V r{};
        for (std::size_t z = 0; z < N; ++z) r[z] = p[z] - (c[i][z] + a * u[z] + b * v[z]);
        const float w0 = 1.0f - a - b;
        offer(dot(r, r), (a <= w0 && b <= w0) ? i : (b <= a ? j : l));
      }
  if (best.found) best.residual = std::sqrt(best_sq);
  return best;
}

template BlendFit blend_fit_channels<3>(const std::array<float, 3>&, std::span<const std::array<float, 3>>);
template BlendFit blend_fit_channels<4>(const std::array<float, 4>&, std::span<const std::array<float, 4>>);

BlendFit blend_fit(const Rgb& p, std::span<const Rgb> c) { return blend_fit_channels<3>(p, c); }

Components label_components(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  Components out;
  if (n == 0) return out;
  // Runs of one label along each row, joined where they overlap a run of the same label in the row
  // above. A set's root is its first run in reading order, so components are numbered by their first
  // pixel as a scan-order flood fill numbers them.
  std::vector<std::uint64_t> run_at;  // first pixel
  std::vector<std::uint32_t> run_len, parent;
  scrivet_core::reserve_big(run_at, n);
  scrivet_core::reserve_big(run_len, n);
  std::vector<std::size_t> row_runs(h + 1, 0);
  for (std::size_t y = 0; y < h; ++y) {
    row_runs[y] = run_at.size();
    const std::uint16_t* row = labels.data() + y * w;
    for (std::size_t x = 0; x < w;) {
      const std::size_t end = label_run_end(row, x, w);
      run_at.push_back(y * w + x);
      run_len.push_back(static_cast<std::uint32_t>(end - x));
      x = end;
    }
  }
  row_runs[h] = run_at.size();
  const std::size_t runs = run_at.size();
  scrivet_core::reserve_big(parent, runs);
  parent.resize(runs);
  for (std::size_t r = 0; r < runs; ++r) parent[r] = static_cast<std::uint32_t>(r);
  auto find = [&](std::uint32_t r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  };
  for (std::size_t y = 1; y < h; ++y) {
    std::size_t a = row_runs[y - 1], b = row_runs[y];
    const std::size_t a_end = row_runs[y], b_end = row_runs[y + 1];
    while (a < a_end && b < b_end) {
      const std::size_t ax0 = run_at[a] - (y - 1) * w, ax1 = ax0 + run_len[a];
      const std::size_t bx0 = run_at[b] - y * w, bx1 = bx0 + run_len[b];
      if (ax0 < bx1 && bx0 < ax1 && labels[run_at[a]] == labels[run_at[b]]) {
        const std::uint32_t ra = find(static_cast<std::uint32_t>(a)), rb = find(static_cast<std::uint32_t>(b));
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
      if (ax1 <= bx1) ++a;
      else ++b;
    }
  }
  // Component numbers, sizes and each run's place in its component's list.
  std::vector<std::uint32_t> run_comp = scrivet_core::big_vector<std::uint32_t>(runs);
  std::vector<std::size_t> place = scrivet_core::big_vector<std::size_t>(runs);
  std::vector<std::size_t>& start = out.pixels.start;
  std::vector<std::size_t> filled;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::uint32_t root = find(static_cast<std::uint32_t>(r));
    if (root == r) {
      run_comp[r] = static_cast<std::uint32_t>(filled.size());
      filled.push_back(0);
    } else {
      run_comp[r] = run_comp[root];
    }
    place[r] = filled[run_comp[r]];
    filled[run_comp[r]] += run_len[r];
  }
  start.resize(filled.size() + 1);
  start[0] = 0;
  for (std::size_t c = 0; c < filled.size(); ++c) start[c + 1] = start[c] + filled[c];
  out.comp = scrivet_core::big_vector<std::uint32_t>(n);
  out.pixels.flat = scrivet_core::big_vector<std::uint64_t>(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1024), [&](const tbb::blocked_range<std::size_t>& rr) {
    for (std::size_t r = rr.begin(); r != rr.end(); ++r) {
      // Held in locals: the stores below could otherwise alias run_len and be read again each pixel.
      const std::uint32_t c = run_comp[r], len = run_len[r];
      const std::uint64_t at = run_at[r];
      std::uint64_t* dst = out.pixels.flat.data() + start[c] + place[r];
      std::uint32_t* cdst = out.comp.data() + at;
      for (std::uint32_t q = 0; q < len; ++q) {
        cdst[q] = c;
        dst[q] = at + q;
      }
    }
  });
  return out;
}

fast::faces::Components as_pieces(Components&& comps, std::span<const std::uint16_t> labels) {
  fast::faces::Components out;
  const std::size_t count = comps.pixels.size();
  out.area.resize(count);
  out.label.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    out.area[c] = comps.pixels[c].size();
    out.label[c] = labels[comps.pixels[c][0]];
  }
  out.component = std::move(comps.comp);
  comps = {};
  return out;
}

std::vector<std::uint64_t> diagonal_chain_sizes(std::span<const std::uint32_t> comp, std::span<const std::uint64_t> area,
                                                std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                                                std::uint64_t min_size) {
  const std::size_t k = area.size();
  std::vector<std::uint32_t> parent(k);
  std::vector<std::uint64_t> size(area.begin(), area.end());
  for (std::size_t c = 0; c < k; ++c) parent[c] = static_cast<std::uint32_t>(c);
  auto find = [&](std::uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  for (std::size_t y = 0; y + 1 < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // The pixel below of the same label rules out a corner contact either way: most pixels end here,
      // eight at a time where the rows have them.
#if defined(__SSE2__)
      if (x + 8 <= w) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels.data() + i));
        const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels.data() + i + w));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, below)) == 0xFFFF) {
          x += 7;
          continue;
        }
      }
#endif
      if (labels[i + w] == labels[i]) continue;
      for (const int dx : {-1, 1}) {
        if ((dx < 0 && x == 0) || (dx > 0 && x + 1 >= w)) continue;
        const std::size_t side = dx < 0 ? i - 1 : i + 1, j = side + w;
        // Only a true corner contact: both pixels between the two belong to other labels. A small piece
        // at the corner of a large one is a step of a staircase line too (a crisp line of runs one and
        // two pixels long).
        if (labels[j] != labels[i] || labels[side] == labels[i] || labels[i + w] == labels[i]) continue;
        if (area[comp[i]] >= min_size && area[comp[j]] >= min_size) continue;
        const std::uint32_t a = find(comp[i]), b = find(comp[j]);
        if (a == b) continue;
        parent[std::max(a, b)] = std::min(a, b);
        size[std::min(a, b)] += size[std::max(a, b)];
      }
    }
  std::vector<std::uint64_t> out(k, 0);
  for (std::size_t c = 0; c < k; ++c) out[c] = area[c] >= min_size ? area[c] : size[find(static_cast<std::uint32_t>(c))];
  return out;
}

std::vector<std::uint64_t> line_step_sizes(std::span<const std::uint32_t> comp, std::span<const std::uint64_t> area,
                                           std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                                           std::uint64_t min_size) {
  const std::size_t k = area.size();
  std::vector<std::uint8_t> thick(k, 0);
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      const std::uint32_t c = comp[i];
      thick[c] = thick[c] || (comp[i - 1] == c && comp[i + 1] == c && comp[i - w] == c && comp[i + w] == c);
    }
  // A line ink's piece with a crossing here and there has an inside pixel at each, but is still a line: a
  // map's graticule, one piece for all its meridians and parallels, lost a step on the ground beside it.
  // Not for a piece beside an edge too: a coast's blends with the ground, in the graticule's grey, met it.
  std::uint16_t top = 0;
  for (const std::uint16_t l : labels) top = std::max(top, l);
  const std::vector<std::uint8_t> line = line_inks(labels, w, h, std::size_t{top} + 1);
  std::vector<std::uint8_t> line_piece(k, 0);
  constexpr std::uint32_t kNoGround = std::numeric_limits<std::uint32_t>::max(), kTwo = kNoGround - 1;
  std::vector<std::uint32_t> ground(k, kNoGround);  // the one label round a small piece, or kTwo
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint32_t c = comp[i];
    line_piece[c] = line[labels[i]];
    if (area[c] >= min_size || ground[c] == kTwo) continue;
    for_each_neighbour_4(i, w, h, [&](std::size_t j) {
      if (comp[j] == c) return;
      if (ground[c] == kNoGround) ground[c] = labels[j];
      else if (ground[c] != labels[j]) ground[c] = kTwo;
    });
  }
  // The first thin piece each small one meets at a true corner (both pixels between are another
  // label's); meeting a second makes it a step.
  std::vector<std::uint32_t> met(k, kUnvisited);
  std::vector<std::uint64_t> out(k, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const std::uint32_t c = comp[i];
      if (area[c] >= min_size || out[c] != 0) continue;
      for (const std::ptrdiff_t dy : {-1, 1})
        for (const std::ptrdiff_t dx : {-1, 1}) {
          if ((dx < 0 && x == 0) || (dx > 0 && x + 1 == w) || (dy < 0 && y == 0) || (dy > 0 && y + 1 == h)) continue;
          const auto at = static_cast<std::ptrdiff_t>(i), row = dy * static_cast<std::ptrdiff_t>(w);
          const auto j = static_cast<std::size_t>(at + row + dx);
          if (labels[j] != labels[i] || labels[static_cast<std::size_t>(at + dx)] == labels[i] ||
              labels[static_cast<std::size_t>(at + row)] == labels[i])
            continue;
          const std::uint32_t o = comp[j];
          if (o == c || (thick[o] && !(line_piece[o] && ground[c] != kTwo)) || o == met[c]) continue;
          if (met[c] == kUnvisited) met[c] = o;
          else out[c] = min_size;
        }
    }
  return out;
}

void despeckle(std::span<std::uint16_t> labels, std::size_t w, std::size_t h, std::uint64_t min_size,
               bool keep_diagonal_lines, bool keep_line_steps, std::span<const Rgb> inks,
               const HalfwayLines& ground_lines, bool blends_on_ties, bool keep_line_joints,
               bool dark_strokes, Components* labelled) {
  if (min_size < 2 || w * h == 0) return;
  Components own;
  const bool given = labelled && labelled->comp.size() == w * h;
  if (!given) own = label_components(labels, w, h);
  const Components& comps = given ? *labelled : own;
  bool relabelled = false;
  // A one-pixel diagonal line falls apart into single pixels under 4-connectivity: a small piece is
  // kept when the pieces of its label that touch it at corners add up to a feature of full size.
  std::vector<std::uint64_t> area(comps.pixels.size());
  for (std::size_t c = 0; c < area.size(); ++c) area[c] = comps.pixels[c].size();
  std::vector<std::uint64_t> chained(comps.pixels.size(), 0);
  if (keep_diagonal_lines)
    chained = diagonal_chain_sizes(comps.comp, area, labels, w, h, min_size);
  else if (keep_line_steps)
    chained = line_step_sizes(comps.comp, area, labels, w, h, min_size);
  std::vector<std::uint64_t> on_ground;
  if (ground_lines.inks > 0 || keep_line_joints)
    on_ground = diagonal_chain_sizes(comps.comp, area, labels, w, h, min_size);
  // A count for every label there is (each is a component's, and a speck only takes a label it
  // touches), not for every 16-bit one: the table is cleared and, for the ground, searched whole.
  std::uint16_t top = 0;
  for (std::size_t c = 0; c < comps.pixels.size(); ++c) top = std::max(top, labels[comps.pixels[c][0]]);
  std::vector<std::uint64_t> counts(std::size_t{top} + 1, 0);
  // The picture's ground: its most frequent label.
  std::uint16_t ground = 0;
  if (keep_line_joints) {
    for (std::size_t i = 0; i < w * h; ++i) ++counts[labels[i]];
    ground = static_cast<std::uint16_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    std::fill(counts.begin(), counts.end(), 0);
  }
  // In grain a speck joins only a blend that is a body's ink: its core joined to a line ink beside it
  // went lighter than the line.
  const std::vector<std::uint8_t> line_ink =
      blends_on_ties ? line_inks(labels, w, h, inks.size()) : std::vector<std::uint8_t>{};
  std::vector<std::uint16_t> touched;
  for (std::size_t c = 0; c < comps.pixels.size(); ++c) {
    const auto px = comps.pixels[c];
    if (px.size() >= min_size || chained[c] >= min_size) continue;
    touched.clear();
    for (std::uint64_t i : px)
      for_each_neighbour_4(i, w, h, [&](std::size_t j) {
        if (comps.comp[j] == c) return;
        if (counts[labels[j]]++ == 0) touched.push_back(labels[j]);
      });
    if (touched.empty()) continue;
    if (touched.size() == 1 && !on_ground.empty() && on_ground[c] >= min_size &&
        ground_lines.holds(labels[px[0]], touched[0])) {
      counts[touched[0]] = 0;
      continue;
    }
    std::uint16_t winner = touched[0];
    for (std::uint16_t l : touched)
      if (counts[l] > counts[winner] || (counts[l] == counts[winner] && l < winner)) winner = l;
    // A one-pixel line's pixel with the ground across it, between a piece of its label at a corner and
    // another ink's at a side (a whisker drawn in two inks), holds the line together.
    if (keep_line_joints && winner == ground && touched.size() >= 2 && on_ground[c] >= min_size &&
        std::any_of(px.begin(), px.end(), [&](std::uint64_t i) {
          return between_two(labels, w, h, i) && across_label(labels, w, h, i) == ground;
        })) {
      for (std::uint16_t l : touched) counts[l] = 0;
      continue;
    }
    // A speck of ink whose ground-side neighbour lies between it and the ground (a blend of the two) is
    // part of a stroke drawn in both: it joins the blend, the nearest such.
    auto across_it = [&](std::uint16_t l) {
      return std::any_of(px.begin(), px.end(), [&](std::uint64_t i) {
        return between_two(labels, w, h, i) && across_label(labels, w, h, i) == l;
      });
    };
    if (const std::uint16_t own = labels[px[0]]; own < inks.size() && winner < inks.size()) {
      const float across = color::oklab_distance(inks[own], inks[winner]);
      std::uint16_t stroke = winner;
      float best = across;
      for (std::uint16_t l : touched) {
        if (l >= inks.size() || l == winner) continue;
        if (blends_on_ties && (counts[l] < counts[winner] || line_ink[l] || !across_it(l))) continue;
        const float d = color::oklab_distance(inks[own], inks[l]);
        if (d < best && color::oklab_distance(inks[l], inks[winner]) < across) {
          best = d;
          stroke = l;
        }
      }
      winner = stroke;
      if (dark_strokes && inks[winner][0] > inks[own][0]) {
        const std::uint16_t light = winner;
        // Within half its way to the ground: a whisker's grey speck between the outline and the white
        // is as much the ground's.
        float nearest = 0.5f * color::oklab_distance(inks[own], inks[light]);
        for (std::uint16_t l : touched) {
          if (l >= inks.size() || !(inks[l][0] < inks[light][0])) continue;
          if (const float d = color::oklab_distance(inks[own], inks[l]); d < nearest) nearest = d, winner = l;
        }
      }
    }
    for (std::uint16_t l : touched) counts[l] = 0;
    for (std::uint64_t i : px) labels[i] = winner;
    relabelled = true;
  }
  if (!labelled) return;
  if (relabelled) *labelled = {};
  else if (!given) *labelled = std::move(own);
}

ComponentContacts component_contacts(const Components& comps, std::size_t c, std::span<const std::uint16_t> labels,
                                     std::size_t w, std::size_t h, std::span<std::uint64_t> counts,
                                     std::uint64_t enough_interior) {
  std::fill(counts.begin(), counts.end(), 0);
  ComponentContacts out;
  for (std::uint64_t i : comps.pixels[c]) {
    bool inner = true;
    for_each_neighbour_4(i, w, h, [&](std::size_t j) {
      if (comps.comp[j] == c) return;
      inner = false;
      if (labels[j] < counts.size()) ++counts[labels[j]];
      ++out.contacts;
    });
    out.interior += inner;
    if (out.interior >= enough_interior) break;
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> neighbour_counts(std::span<const std::uint64_t> counts) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> out;
  for (std::size_t l = 0; l < counts.size(); ++l)
    if (counts[l] > 0) out.emplace_back(counts[l], static_cast<std::uint16_t>(l));
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> top_neighbours(std::span<const std::uint64_t> counts) {
  // The three kept in order as the labels come: a label goes after those with as many contacts (their
  // labels are smaller), so the list is the first three of all sorted, without the list of all.
  std::array<std::pair<std::uint64_t, std::uint16_t>, 3> top{};
  std::size_t k = 0;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    if (counts[l] == 0) continue;
    std::size_t at = k;
    while (at > 0 && top[at - 1].first < counts[l]) --at;
    if (at >= top.size()) continue;
    for (std::size_t q = std::min(k, top.size() - 1); q > at; --q) top[q] = top[q - 1];
    top[at] = {counts[l], static_cast<std::uint16_t>(l)};
    k = std::min(k + 1, top.size());
  }
  return {top.begin(), top.begin() + static_cast<std::ptrdiff_t>(k)};
}

std::uint64_t absorb_thin_regions(std::span<std::uint16_t> labels, std::span<const Rgb> colours,
                                  std::span<const float> alpha, std::size_t w, std::size_t h,
                                  const color::Palette& palette, double sigma, bool grain, bool block_coded,
                                  LinePixelsMemo* line_memo, Components* labelled) {
  const float tau = blend_tolerance(sigma);
  const bool dbg = scrivet_core::env_flag("SCRIVET_ABSDBG");
  // The log's lines are made only when it is asked for.
  auto line = [&](auto&& make) {
    if (!dbg) return;
    const std::string s = make();
    std::fwrite(s.data(), 1, s.size(), stderr);
  };
  std::uint64_t absorbed_total = 0;
  const std::size_t n = w * h;
  if (n == 0) return 0;
  for (int pass = 0; pass < 2; ++pass) {
    Components own;
    const bool given = pass == 0 && labelled && labelled->comp.size() == n;
    if (!given) own = label_components(labels, w, h);
    const Components& comps = given ? *labelled : own;
    std::uint16_t max_label = 0;
    for (std::size_t i = 0; i < n; ++i) max_label = std::max(max_label, labels[i]);
    std::vector<std::uint64_t> counts(std::max<std::size_t>(max_label + 1u, palette.srgb.size()), 0);
    std::uint64_t absorbed = 0;
    std::vector<std::uint16_t> new_labels;
    Candidates cand;  // each component's, in one pair of lists
    // A diagonal line is a chain of single pixels under 4-connectivity, each a component of its own.
    LinePixelsMemo own_memo;
    const std::vector<std::uint8_t> lines =
        grain ? line_pixels(line_memo ? *line_memo : own_memo, labels, w, h) : std::vector<std::uint8_t>{};
    for (std::size_t c = 0; c < comps.pixels.size(); ++c) {
      const auto px = comps.pixels[c];
      const std::uint64_t size = px.size();
      // A fifth of its pixels inner is no thin component: the walk stops there (the log reads them all).
      const ComponentContacts met =
          component_contacts(comps, c, labels, w, h, counts, dbg ? UINT64_MAX : size / 5 + (size % 5 != 0));
      const std::uint64_t contacts = met.contacts, interior = met.interior;
      if (!(interior * 5 < size)) {
        if (size >= 16)
          line([&] { return "abs: comp area " + std::to_string(size) + " NOT thin (interior " + std::to_string(interior) + ")\n"; });
        continue;
      }
      if (contacts == 0) continue;
      const auto top = top_neighbours(counts);
      std::uint64_t top_sum = 0;
      for (const auto& t : top) top_sum += t.first;
      if (top_sum * 5 < contacts * 4) {
        if (size >= 16)
          line([&] {
            return "abs: comp area " + std::to_string(size) + " contacts too spread (top " + std::to_string(top_sum) +
                   " of " + std::to_string(contacts) + ")\n";
          });
        continue;
      }
      // A blend band lies between two colours and touches both. In noise a long line of one ink on a
      // ground picks up specks of other inks along it, and those made it look like a band between them
      // (a map's one-pixel grey graticule came out in dashes of black and white).
      if (sigma > kCleanNoise && size >= 100 && top.size() >= 2 && top[1].first * 8 < contacts) continue;
      // Nor is a line that crosses many lines of another ink: a band's pixels have one colour on each
      // side, a line's have the ground on both (a graticule across a coast touched its black at every
      // crossing and came out in black and white dashes in noise, and black in a clean picture). A
      // clean picture has no specks to pass for one, and a short piece between two coasts is one too.
      // Nor has a block-coded copy, whose noise is its blocks' (a curved graticule, cut by its coasts
      // and its own blocks into pieces of a few tens of pixels, came out in dashes).
      const bool specks = sigma > kCleanNoise && !block_coded;
      if (size >= (specks ? 100u : 16u) && ground_on_both_sides(px, labels, w, h) * 2 >= size) continue;
      if (!lines.empty() && lines[px[0]]) continue;
      cand.colours.clear();
      cand.tags.clear();
      bool missing = false;
      for (const auto& t : top) {
        if (t.second >= palette.srgb.size()) {
          missing = true;
          break;
        }
        cand.colours.push_back(palette.srgb[t.second]);
        cand.tags.push_back(t.second);
      }
      if (missing || cand.colours.size() < 2) continue;
      bool translucent = false;
      for (std::uint64_t i : px) translucent = translucent || alpha[i] < 0.99f;
      const bool has_white = std::any_of(cand.colours.begin(), cand.colours.end(), is_white);
      const bool with_white = translucent && !has_white;
      if (with_white) {
        cand.colours.push_back({1, 1, 1});
        cand.tags.push_back(kNoLabel);
      }
      std::uint64_t passes = 0;
      new_labels.assign(px.size(), 0);
      for (std::size_t q = 0; q < px.size(); ++q) {
        const std::uint64_t i = px[q];
        new_labels[q] = labels[i];
        const BlendFit fit = blend_fit(colours[i], cand.colours);
        if (!fit.found) continue;
        if (!(tau >= fit.residual)) continue;
        ++passes;
        std::uint16_t tag = cand.tags[fit.dominant];
        if (tag == kNoLabel) {
          const BlendFit refit = blend_fit(colours[i], std::span<const Rgb>(cand.colours).first(cand.colours.size() - 1));
          tag = refit.found ? cand.tags[refit.dominant] : top[0].second;
        }
        new_labels[q] = tag;
      }
      if (passes * 5 >= size * 4) {
        for (std::size_t q = 0; q < px.size(); ++q) labels[px[q]] = new_labels[q];
        ++absorbed;
      } else if (size >= 16) {
        line([&] {
          return "abs: comp area " + std::to_string(size) + " blend fail (" + std::to_string(passes) + " of " +
                 std::to_string(size) + " pass)\n";
        });
      }
    }
    absorbed_total += absorbed;
    if (labelled && absorbed > 0) *labelled = {};
    if (absorbed == 0) {
      if (labelled && !given) *labelled = std::move(own);
      break;
    }
  }
  return absorbed_total;
}

NearLabels near_labels(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h, std::size_t i) {
  NearLabels out;
  out.labels[0] = labels[i];
  auto take = [&](std::uint16_t l) {
    if (std::find(out.labels.begin(), out.labels.begin() + out.count, l) != out.labels.begin() + out.count) return;
    if (out.count < 4) out.labels[out.count++] = l;
  };
  const long x = static_cast<long>(i % w), y = static_cast<long>(i / w);
  // Inside the picture every neighbour is there: the same ones in the same order, without the checks.
  // Up to the fourth label taken the list holds at most three, each tested only where it is held; past
  // it no neighbour is taken.
  if (x > 0 && y > 0 && x + 1 < static_cast<long>(w) && y + 1 < static_cast<long>(h)) {
    const std::uint16_t* up = labels.data() + (i - w - 1);
    const std::uint16_t* mid = labels.data() + (i - 1);
    const std::uint16_t* down = labels.data() + (i + w - 1);
    const std::uint16_t around[8] = {up[0], up[1], up[2], mid[0], mid[2], down[0], down[1], down[2]};
    std::uint16_t* held = out.labels.data();
    std::size_t count = 1;
    for (const std::uint16_t l : around) {
      if ((l == held[0]) | ((count > 1) & (l == held[1])) | ((count > 2) & (l == held[2]))) continue;
      held[count++] = l;
      if (count == 4) break;
    }
    out.count = count;
    return out;
  }
  static constexpr int kOff[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto& o : kOff) {
    const long xx = x + o[0], yy = y + o[1];
    if (xx < 0 || yy < 0 || xx >= static_cast<long>(w) || yy >= static_cast<long>(h)) continue;
    take(labels[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)]);
  }
  return out;
}

void mark_around(std::span<const std::size_t> changed, std::size_t w, std::size_t h, std::vector<std::uint8_t>& marked,
                 std::vector<std::size_t>& dirty) {
  if (marked.empty()) marked.assign(w * h, 0);
  for (const std::size_t i : changed) {
    const std::size_t x = i % w, y = i / w;
    for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, h - 1); ++yy)
      for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, w - 1); ++xx)
        if (const std::size_t j = yy * w + xx; !marked[j]) marked[j] = 1, dirty.push_back(j);
  }
}

std::uint64_t reassign_boundary_pixels(std::span<std::uint16_t> labels, std::span<const Rgb> colours,
                                       std::span<const float> alpha, std::size_t w, std::size_t h,
                                       const color::Palette& palette, double sigma, bool grain,
                                       LinePixelsMemo* line_memo) {
  const float tau = blend_tolerance(sigma);
  const std::size_t n = w * h;
  std::uint64_t total = 0;
  const std::size_t pal = palette.srgb.size();
  std::vector<std::uint16_t> snap = scrivet_core::big_vector<std::uint16_t>(n);
  std::vector<std::uint16_t> move = scrivet_core::big_vector<std::uint16_t>(n);
  std::copy(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n), snap.begin());
  std::fill(move.begin(), move.end(), kNoLabel);
  auto decide = [&](std::size_t i, std::span<const std::uint8_t> lines) {
    const std::uint16_t own = snap[i];
    if (!lines.empty() && lines[i]) return;
    // Inside a run of its own label on three rows: nothing to blend with (most pixels of a picture).
    if (inside_own_label(snap, w, h, i)) return;
    const NearLabels near = near_labels(snap, w, h, i);
    const auto& list = near.labels;
    const std::size_t cnt = near.count;
    if (cnt == 1 || own >= pal) return;
    const float d_own = dist(colours[i], palette.srgb[own]);
    // Up to four labels and white.
    std::array<Rgb, 5> cc_store;
    std::array<std::uint16_t, 5> tags;
    std::size_t m = 0;
    for (std::size_t q = 0; q < cnt; ++q)
      if (list[q] < pal) {
        cc_store[m] = palette.srgb[list[q]];
        tags[m++] = list[q];
      }
    if (alpha[i] < 0.99f && std::none_of(cc_store.begin(), cc_store.begin() + m, is_white)) {
      cc_store[m] = {1, 1, 1};
      tags[m++] = kNoLabel;
    }
    const std::span<const Rgb> cc(cc_store.data(), m);
    const BlendFit fit = blend_fit(colours[i], cc);
    if (!fit.found) return;
    std::uint16_t q = tags[fit.dominant];
    if (q == kNoLabel) {
      const BlendFit refit = blend_fit(colours[i], cc.first(cc.size() - 1));
      if (!refit.found) return;
      q = tags[refit.dominant];
    }
    if (q != own && fit.residual <= tau && fit.residual < 0.5f * d_own) move[i] = q;
  };
  // A pixel's verdict reads only the labels of its 3 x 3 neighbourhood (and, in grain, whether it lies
  // on a line): after the first pass only the pixels next to a change can decide anew; the others
  // would not move again.
  std::vector<std::uint8_t> lines, last_lines;
  std::vector<std::size_t> changed, dirty;
  std::vector<std::uint8_t> marked;
  for (int pass = 0; pass < 4; ++pass) {
    if (grain) lines = line_memo ? line_pixels(*line_memo, snap, w, h) : line_pixels(snap, w, h);
    if (pass == 0) {
      // The inside pixels, which decide passes over, are found a row piece at a time by a test the
      // compiler lays out lane-wise; decide sees only the others.
      par_for(h, 8, [&](std::size_t y) {
        const std::size_t row = y * w;
        if (y == 0 || y + 1 >= h || w < 3) {
          for (std::size_t x = 0; x < w; ++x) decide(row + x, lines);
          return;
        }
        decide(row, lines);
        const std::uint16_t* up = snap.data() + row - w;
        const std::uint16_t* mid = snap.data() + row;
        const std::uint16_t* down = snap.data() + row + w;
        constexpr std::size_t kPiece = 64;
        for (std::size_t x0 = 1; x0 + 1 < w; x0 += kPiece) {
          const std::size_t len = std::min(kPiece, w - 1 - x0);
          std::uint8_t inner[kPiece];
          for (std::size_t k = 0; k < len; ++k) {
            const std::size_t x = x0 + k;
            const std::uint16_t own = mid[x];
            inner[k] = (up[x - 1] == own) & (up[x] == own) & (up[x + 1] == own) & (mid[x - 1] == own) &
                       (mid[x + 1] == own) & (down[x - 1] == own) & (down[x] == own) & (down[x + 1] == own);
          }
          for (std::size_t k = 0; k < len; k += 8) {
            std::uint64_t eight = 0;
            if (k + 8 <= len) std::memcpy(&eight, inner + k, 8);
            if (eight == 0x0101010101010101u) continue;
            for (std::size_t j = k; j < std::min(k + 8, len); ++j)
              if (!inner[j]) decide(row + x0 + j, lines);
          }
        }
        decide(row + w - 1, lines);
      });
      for (std::size_t i = 0; i < n; ++i)
        if (move[i] != kNoLabel) changed.push_back(i);
    } else {
      dirty.clear();
      mark_around(changed, w, h, marked, dirty);
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != last_lines[i] && !marked[i]) marked[i] = 1, dirty.push_back(i);
      par_for(dirty.size(), 256, [&](std::size_t k) { decide(dirty[k], lines); });
      changed.clear();
      for (const std::size_t i : dirty) {
        marked[i] = 0;
        if (move[i] != kNoLabel) changed.push_back(i);
      }
    }
    for (const std::size_t i : changed) {
      labels[i] = snap[i] = move[i];
      move[i] = kNoLabel;
    }
    total += changed.size();
    if (changed.empty()) break;
    last_lines.swap(lines);
  }
  return total;
}

RegionSplit split_regions(std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                          const fast::faces::Components* labelled) {
  // The components by runs, numbered as a fill from each unseen pixel in raster order numbers them.
  fast::faces::Components own;
  const bool given = labelled && labelled->component.size() == w * h;
  if (!given) own = fast::faces::components(labels, w, h);
  const fast::faces::Components& comps = given ? *labelled : own;
  RegionSplit out;
  if (comps.count() <= kMaxRegions) {
    out.component_map.assign(comps.component.begin(), comps.component.end());
    out.component_labels.assign(comps.label.begin(), comps.label.end());
    return out;
  }
  // Past the u16 numbers a piece joins a region of its own ink, as in fast mode: a picture of many tiny
  // pieces (noise, a halftone, a large scan) is traced with every pixel in its ink.
  const std::vector<std::uint32_t> region = fast::faces::surplus_regions(comps, w, kMaxRegions);
  out.component_map.resize(comps.component.size());
  for (std::size_t i = 0; i < comps.component.size(); ++i)
    out.component_map[i] = static_cast<std::uint16_t>(region[comps.component[i]]);
  out.component_labels.assign(comps.label.begin(), comps.label.begin() + kMaxRegions);
  const std::size_t folded = comps.count() - kMaxRegions;
  tl::log::warn("scrivet_trace::regions", "region_limit",
                {{"components", std::to_string(comps.count())}, {"merged_into_neighbours", std::to_string(folded)}});
  scrivet_core::progress::note(
      [&] { return std::to_string(folded) + " small regions merged into neighbours (region limit)"; });
  return out;
}

}  // namespace scrivet_trace::regions
