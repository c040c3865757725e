// The piece limit: 4-connected same-label pieces beyond the limit merge, least significant first, into
// their most similar well-bordered neighbour; background pieces neither count nor go.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "src/colours/palette.hpp"

namespace app_lib::colours {

namespace {
// Marks pixels that belong to no piece; after the fill these are the ones without a colour.
constexpr std::uint32_t kNoPiece = 0xFFFFFFFFu;

std::array<float, 3> colour_of(const Rgb8& c) { return {float(c[0]), float(c[1]), float(c[2])}; }

float dist2(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}
}  // namespace

// Picks the neighbour closest in colour among those with a border of at least a quarter of the
// longest one, and returns its id, border length and squared distance. With borders 40, 10 and 9
// the third is left out, since 4 * 9 is below 40. An id must be a valid index into piece_labels.
std::optional<std::tuple<std::uint32_t, std::uint32_t, float>> best_neighbour(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> neighbours, const std::array<float, 3>& colour,
    std::span<const Rgb8> palette, std::span<const std::uint8_t> piece_labels) {
  if (neighbours.empty()) return std::nullopt;
  std::uint32_t m = 0;
  for (const auto& [id, s] : neighbours) m = std::max(m, s);
  std::optional<std::tuple<std::uint32_t, std::uint32_t, float>> best;
  for (const auto& [id, s] : neighbours) {
    if (4ull * s < m) continue;
    const float d = dist2(colour, colour_of(palette[piece_labels[id]]));
    if (!best) {
      best = {id, s, d};
      continue;
    }
    const auto& [bid, bs, bd] = *best;
    // Ties go to the longer border, then to the lower id, so the order of the list does not
    // matter. That counts because limit_pieces builds some lists from a hash map.
    if (d < bd || (d == bd && (s > bs || (s == bs && id < bid)))) best = {id, s, d};
  }
  return best;
}

// Changes labels and counts in place; rank and background stay as they were. When the pieces are
// within the limit nothing is touched.
void limit_pieces(PaletteAnalysis& an, std::uint64_t pieces) {
  const std::size_t W = an.width, H = an.height, n = W * H;
  auto& labels = an.labels;
  std::vector<std::uint32_t> piece(n, kNoPiece);
  std::vector<std::uint8_t> piece_label;
  std::vector<std::uint32_t> area;
  std::vector<std::size_t> stack;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (labels[seed] == kNoColour || piece[seed] != kNoPiece) continue;
    const auto id = static_cast<std::uint32_t>(piece_label.size());
    piece_label.push_back(labels[seed]);
    area.push_back(0);
    piece[seed] = id;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      ++area[id];
      const std::size_t x = p % W, y = p / W;
      const auto visit = [&](std::size_t q) {
        if (piece[q] == kNoPiece && labels[q] == labels[seed]) {
          piece[q] = id;
          stack.push_back(q);
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < W) visit(p + 1);
      if (y > 0) visit(p - W);
      if (y + 1 < H) visit(p + W);
    }
  }
  const std::size_t count = piece_label.size();
  std::vector<std::uint32_t> counted;
  for (std::uint32_t id = 0; id < count; ++id) {
    if (!(an.background && *an.background == piece_label[id])) counted.push_back(id);
  }
  if (counted.size() <= pieces) return;

  std::unordered_map<std::uint64_t, std::uint32_t> shared;
  const auto touch = [&](std::uint32_t a, std::uint32_t b) {
    if (a == kNoPiece || b == kNoPiece || a == b) return;
    const auto lo = std::min(a, b), hi = std::max(a, b);
    // Each pixel looks only right and down, so a shared side counts once. The lower id goes in the
    // high half, which gives both directions the same key.
    ++shared[std::uint64_t(lo) << 32 | hi];
  };
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      if (x + 1 < W) touch(piece[y * W + x], piece[y * W + x + 1]);
      if (y + 1 < H) touch(piece[y * W + x], piece[(y + 1) * W + x]);
    }
  }
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> nbrs(count);
  for (const auto& [key, s] : shared) {
    const auto lo = static_cast<std::uint32_t>(key >> 32), hi = static_cast<std::uint32_t>(key);
    nbrs[lo].emplace_back(hi, s);
    nbrs[hi].emplace_back(lo, s);
  }
  std::vector<float> score(count, 0.0f);
  for (std::uint32_t id : counted) {
    const auto b = best_neighbour(nbrs[id], colour_of(an.palette[piece_label[id]]), an.palette, piece_label);
    // Area times colour distance, so small pieces last if they stand out: 10 pixels at distance
    // 300 score 3000, 100 pixels at distance 20 only 2000. Without a neighbour 442 is used, just
    // above the largest distance possible, 441.7 from black to white.
    score[id] = static_cast<float>(area[id]) * (b ? std::sqrt(std::get<2>(*b)) : 442.0f);
  }
  std::stable_sort(counted.begin(), counted.end(), [&](std::uint32_t a, std::uint32_t b) {
    return score[a] != score[b] ? score[a] > score[b] : a < b;
  });
  // The early return ensures more than `pieces` entries here. The tail is reversed so that the
  // lowest score goes first.
  std::vector<std::uint32_t> removed(counted.begin() + static_cast<std::ptrdiff_t>(pieces), counted.end());
  std::reverse(removed.begin(), removed.end());
  std::vector<std::uint8_t> is_removed(count, 0);
  for (std::uint32_t id : removed) is_removed[id] = 1;
  std::vector<std::vector<std::uint32_t>> pixels(count);
  for (std::size_t p = 0; p < n; ++p) {
    // Only pieces due to go need a pixel list, as kept ones are not relabelled.
    if (piece[p] != kNoPiece && is_removed[piece[p]]) pixels[piece[p]].push_back(static_cast<std::uint32_t>(p));
  }
  std::vector<std::uint32_t> parent(count);
  for (std::uint32_t id = 0; id < count; ++id) parent[id] = id;
  // Finds the piece that has taken over a, and shortens the chain on the way so that later lookups
  // are quick.
  const auto root = [&](std::uint32_t a) {
    while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  };
  // A root's label is its present one: merged pieces are no longer roots.
  for (std::uint32_t P : removed) {
    std::unordered_map<std::uint32_t, std::uint32_t> around;
    std::vector<std::uint32_t> first_seen;
    for (std::uint32_t p : pixels[P]) {
      const std::size_t x = p % W, y = p / W;
      const auto look = [&](std::size_t q) {
        if (labels[q] == kNoColour || piece[q] == kNoPiece) return;
        // Earlier merges may have changed the neighbours since the scores were made, so borders
        // are counted again against the present owners.
        const std::uint32_t R = root(piece[q]);
        if (R == P) return;
        if (around[R]++ == 0) first_seen.push_back(R);
      };
      if (x > 0) look(p - 1);
      if (x + 1 < W) look(p + 1);
      if (y > 0) look(p - W);
      if (y + 1 < H) look(p + W);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
    for (std::uint32_t R : first_seen) list.emplace_back(R, around[R]);
    const auto b = best_neighbour(list, colour_of(an.palette[piece_label[P]]), an.palette, piece_label);
    // A piece with no labelled neighbour has nothing to join and becomes transparent.
    const std::uint8_t to = b ? piece_label[std::get<0>(*b)] : kNoColour;
    for (std::uint32_t p : pixels[P]) labels[p] = to;
    if (b) {
      const std::uint32_t Q = std::get<0>(*b);
      parent[P] = Q;
      // If Q is due to go later, it takes these pixels along; without this they would keep the
      // label of Q after Q itself has moved on.
      if (is_removed[Q]) pixels[Q].insert(pixels[Q].end(), pixels[P].begin(), pixels[P].end());
    }
  }
  an.counts.assign(an.palette.size(), 0);
  for (std::uint8_t l : labels) {
    if (l != kNoColour) ++an.counts[l];
  }
}

// Draws one layer as black on opaque white. A bad index makes at() throw before anything is drawn.
LayerImage layer_image(const PaletteAnalysis& an, std::uint64_t index, std::uint64_t radius) {
  const std::size_t W = an.width, H = an.height;
  const std::uint64_t g = an.rank.at(index);
  std::vector<std::uint8_t> mask(W * H, 0);
  for (std::size_t p = 0; p < W * H; ++p) mask[p] = an.labels[p] == index;
  std::vector<std::uint8_t> wide = mask;
  // Rank 0 is not widened, because below it paints each labelled pixel anyway.
  if (radius > 0 && g > 0) {
    // W + H already reaches across the whole image, and the limit keeps x + r from overflowing.
    const auto r = static_cast<std::size_t>(std::min<std::uint64_t>(radius, W + H));
    // Widening by rows and then by columns gives a square of side 2r + 1 with far fewer reads than
    // testing the square per pixel.
    std::vector<std::uint8_t> rows(W * H, 0);
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < W; ++x) {
        const std::size_t x0 = x >= r ? x - r : 0, x1 = std::min(W - 1, x + r);
        for (std::size_t k = x0; k <= x1 && !rows[y * W + x]; ++k) rows[y * W + x] = mask[y * W + k];
      }
    }
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < W; ++x) {
        const std::size_t y0 = y >= r ? y - r : 0, y1 = std::min(H - 1, y + r);
        std::uint8_t v = 0;
        for (std::size_t k = y0; k <= y1 && !v; ++k) v = rows[k * W + x];
        wide[y * W + x] = v;
      }
    }
  }
  LayerImage out;
  // Leaves a white margin of two pixels on each side, hence the + 2 when pixels are placed.
  out.width = static_cast<std::uint32_t>(W + 4);
  out.height = static_cast<std::uint32_t>(H + 4);
  out.rgba.assign(std::size_t(out.width) * out.height * 4, 255);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const std::uint8_t l = an.labels[y * W + x];
      if (l == kNoColour) continue;
      // The widened part covers only pixels of a higher rank. For a layer of rank 2, a
      // neighbouring pixel of rank 3 within the radius turns black, while one of rank 1 stays
      // white.
      if (g == 0 || l == index || (wide[y * W + x] && an.rank[l] > g)) {
        std::uint8_t* px = &out.rgba[((y + 2) * out.width + x + 2) * 4];
        px[0] = px[1] = px[2] = 0;
      }
    }
  }
  return out;
}

}  // namespace app_lib::colours
