// Black or white for every face of a colour trace: a face matching the face around it takes its mark,
// a differing one the opposite, so nested shapes alternate; outermost faces are judged against the
// ground. Thin slivers are settled last from their neighbours.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/mono.hpp"

namespace scrivet_cli::mono {

namespace planar = scrivet_trace::planar;
namespace color = scrivet_trace::color;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The two arguments are in different spaces: lab is OKLab, while the ramp is sRGB and converted
// inside ramp_distance. An empty ramp matches nothing, its distance being infinite.
bool matches(const Rgb& lab, const std::vector<Rgb>& ramp) { return ramp_distance(lab, ramp) <= kMatchDistance; }

std::size_t side_face(const planar::PlanarEdge& e, unsigned side) { return side == 0 ? e.left : e.right; }

const std::vector<planar::PlanarEdge>& edges_of(const MonoInput& input) {
  // The static empty list gives the returned reference something lasting to point at when there is
  // no map; loops over the edges then simply do nothing.
  static const std::vector<planar::PlanarEdge> none;
  return input.map ? input.map->edges : none;
}

}  // namespace

std::vector<Rgb> fill_colours(const MonoInput& input, std::size_t face) {
  if (face < input.fills.size()) return input.fills[face].colour_list();
  if (face < input.palette_index.size() && input.palette_index[face] < input.palette.size()) {
    return {input.palette[input.palette_index[face]]};
  }
  return {Rgb{0.0f, 0.0f, 0.0f}};
}

double edge_length(const planar::PlanarEdge& edge) {
  const auto& p = edge.points;
  if (p.size() < 2) return 0.0;
  double total = 0.0;
  for (std::size_t k = 1; k < p.size(); ++k) total += std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y);
  // The closing stretch is not in the point list: a closed unit square of four points sums to 3 in
  // the loop and 4 here. With two points it would count the same stretch twice.
  if (edge.closed && p.size() > 2) total += std::hypot(p.front().x - p.back().x, p.front().y - p.back().y);
  return total;
}

Rgb mean_oklab(const std::vector<Rgb>& ramp) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (const Rgb& c : ramp) {
    const Rgb lab = color::srgb_to_oklab(c);
    for (int k = 0; k < 3; ++k) sum[k] += lab[k];
  }
  // An empty ramp divides by 1, giving zeros rather than NaN.
  const double count = ramp.empty() ? 1.0 : static_cast<double>(ramp.size());
  return {static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count), static_cast<float>(sum[2] / count)};
}

double ring_area(const rings::FaceNesting& nesting, std::size_t face) {
  if (face >= nesting.outer.size() || face >= nesting.ring_probes.size()) return 0.0;
  double area = 0.0;
  for (std::size_t r : nesting.outer[face]) {
    if (r < nesting.ring_probes[face].size()) area += nesting.ring_probes[face][r].area;
  }
  return area;
}

double segment_distance(const Rgb& c, const Rgb& a, const Rgb& b) {
  double ab[3], ac[3], len2 = 0.0, dot = 0.0;
  for (int k = 0; k < 3; ++k) {
    ab[k] = static_cast<double>(b[k]) - a[k];
    ac[k] = static_cast<double>(c[k]) - a[k];
    len2 += ab[k] * ab[k];
    dot += ac[k] * ab[k];
  }
  // The clamp keeps the nearest point on the segment: with a at 0, b at 1 and c at 1.5 on one
  // axis, t is 1 and the distance 0.5. When a equals b, t is 0 and the result is the plain
  // distance to a.
  const double t = len2 > 0.0 ? std::clamp(dot / len2, 0.0, 1.0) : 0.0;
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = ac[k] - t * ab[k];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

double ramp_distance(const Rgb& lab, const std::vector<Rgb>& ramp) {
  if (ramp.empty()) return kInf;
  std::vector<Rgb> labs;
  labs.reserve(ramp.size());
  for (const Rgb& c : ramp) labs.push_back(color::srgb_to_oklab(c));
  // A flat colour is measured as a segment of zero length, since the loop below needs two stops.
  if (labs.size() == 1) return segment_distance(lab, labs[0], labs[0]);
  double best = kInf;
  for (std::size_t k = 0; k + 1 < labs.size(); ++k) {
    const double d = segment_distance(lab, labs[k], labs[k + 1]);
    if (d < best) best = d;  // NaN never wins
  }
  return best;
}

// Picks the face around this one by shared border length. Each piece of the outer rings adds its
// edge length either to the larger face across it or to the outside; smaller neighbours are
// ignored. The longest share wins unless the outside has more, and only a face with neither falls
// back on the ring nesting.
std::optional<std::size_t> enclosing_face(const MonoInput& input, const rings::FaceNesting& nesting,
                                          const std::vector<double>& edge_lengths,
                                          const std::vector<double>& face_area, std::size_t face) {
  const std::size_t n = face_area.size();
  const auto& edges = edges_of(input);
  double outside = 0.0;
  std::vector<std::size_t> order;
  std::vector<double> shared(n, 0.0);
  if (face < nesting.outer.size() && face < input.face_rings.size()) {
    for (std::size_t r : nesting.outer[face]) {
      if (r >= input.face_rings[face].size()) continue;
      for (const RingPiece& piece : input.face_rings[face][r]) {
        const double len = piece.edge < edge_lengths.size() ? edge_lengths[piece.edge] : 0.0;
        // A forward piece has this face on the edge's left, so the other face is on the right; a
        // reversed piece swaps them. Unknown edges yield n, which counts as outside.
        const std::size_t o = piece.edge < edges.size() ? side_face(edges[piece.edge], piece.reversed ? 0 : 1) : n;
        if (o >= n) {
          outside += len;
          continue;
        }
        if (o == face) continue;
        // Equal areas are ordered by id, so two neighbours of the same size cannot each choose the
        // other as the larger one.
        const bool bigger = face_area[o] > face_area[face] || (face_area[o] == face_area[face] && o > face);
        if (!bigger) continue;
        if (std::find(order.begin(), order.end(), o) == order.end()) order.push_back(o);
        shared[o] += len;
      }
    }
  }
  if (!order.empty()) {
    std::size_t best = order.front();
    for (std::size_t o : order) {
      if (shared[o] >= shared[best]) best = o;  // the later of equal lengths
    }
    // With 6 units shared with the best face and 4 with the outside, that face encloses this one;
    // with 7 outside, this face is outermost.
    if (outside <= shared[best]) return best;
    return std::nullopt;
  }
  if (outside == 0.0 && face < nesting.parent.size()) return nesting.parent[face];
  return std::nullopt;
}

std::uint64_t face_depth(const std::vector<std::optional<std::size_t>>& enclosing, std::size_t face) {
  const std::size_t n = enclosing.size();
  std::uint64_t depth = 0;
  std::size_t at = face;
  // A chain without a loop has fewer than n steps, so the depth limit matters only if the links
  // form a cycle; the walk then ends at n + 1.
  while (at < n && enclosing[at] && depth <= n) {
    const std::size_t up = *enclosing[at];
    if (up >= n) break;
    ++depth;
    at = up;
  }
  return std::min<std::uint64_t>(depth, n + 1);
}

std::vector<std::uint64_t> border_faces(const std::vector<std::uint16_t>& labels, std::uint64_t width,
                                        std::uint64_t height, std::size_t n) {
  std::vector<std::uint64_t> border(n, 0);
  // The division comes before the product, so width * height is reached only when it fits. With 13
  // labels, a width of 4 and a height of 3, the division passes (13 / 4 is 3) but 12 differs from
  // 13, and the counts stay 0.
  if (width == 0 || height == 0 || height > labels.size() / width || labels.size() != width * height) return border;
  const auto add = [&](std::uint64_t x, std::uint64_t y) {
    const std::uint16_t l = labels[y * width + x];
    if (l < n) ++border[l];
  };
  for (std::uint64_t x = 0; x < width; ++x) {
    add(x, 0);
    add(x, height - 1);
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    add(0, y);
    add(width - 1, y);
  }
  return border;
}

std::optional<std::size_t> choose_ground(const std::vector<std::uint64_t>& border,
                                         const std::vector<std::uint8_t>& transparent,
                                         const std::vector<std::vector<Rgb>>& ramps, const std::vector<Rgb>& means) {
  std::uint64_t all = 0, clear = 0;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < border.size(); ++i) {
    all += border[i];
    if (transparent[i]) {
      clear += border[i];
    } else if (border[i] > 0) {
      candidates.push_back(i);
    }
  }
  // Exactly half is already too much: 10 clear positions out of 20 give no ground. An empty border
  // fails the same test, as 0 is not below 0.
  if (!(2 * clear < all) || candidates.empty()) return std::nullopt;
  std::size_t best = candidates.front();
  std::uint64_t best_score = 0;
  bool first = true;
  for (std::size_t c : candidates) {
    std::uint64_t score = 0;
    for (std::size_t d : candidates) {
      // A candidate also collects the border of others whose mean colour fits its ramp, so a
      // background split into parts can win. With borders 40, 30 and 30, where the last two match
      // each other, they score 60 against 40.
      if (matches(means[d], ramps[c])) score += border[d];
    }
    // Ascending ids: a later candidate needs a higher score or, on equal score, a higher border count.
    if (first || score > best_score || (score == best_score && border[c] > border[best])) {
      best = c;
      best_score = score;
      first = false;
    }
  }
  return best;
}

// Reads the marks of enclosing faces, so these must be settled first; paint_faces sees to that by
// going through the faces in order of depth.
std::uint8_t own_mark(const MonoFaces& f, std::size_t face) {
  if (f.transparent[face]) return 0;
  const std::size_t n = f.n;
  std::optional<std::size_t> ancestor;
  std::optional<std::size_t> a = f.enclosing[face];
  std::uint64_t thin_count = 0;
  while (a && *a < n) {
    // Thin faces are stepped over because they have no mark yet during the first pass; the
    // comparison is made with the first solid face around them.
    if (!f.thin[*a]) {
      ancestor = a;
      break;
    }
    // Ends the walk if thin faces enclose one another in a loop; the face reached by then serves
    // as the ancestor.
    if (++thin_count > n + 1) {
      ancestor = a;
      break;
    }
    a = f.enclosing[*a];
  }
  if (ancestor) {
    const std::size_t up = *ancestor;
    // Nothing visible lies behind the face here, so it is black whatever its colour.
    if (f.transparent[up]) return 1;
    const std::uint8_t theirs = f.marks[up] & 1u;
    // A face that matches the one around it keeps that mark, otherwise it flips: a differing shape
    // in a black face is white, and a differing shape within that one is black again.
    return matches(f.means[face], f.ramps[up]) ? theirs : static_cast<std::uint8_t>(theirs ^ 1u);
  }
  // Outermost faces that look like the ground turn white and the rest black; with no ground they
  // are all black.
  if (f.ground) return matches(f.means[face], f.ramps[*f.ground]) ? 0 : 1;
  return 1;
}

// Thin faces stay excluded even once they are marked, so the mark of one sliver is not passed on
// to the next through this list.
std::vector<std::size_t> settled_neighbours(const MonoFaces& f, std::size_t face) {
  std::vector<std::size_t> out;
  for (std::size_t b : f.neighbours[face]) {
    if (b < f.n && !f.thin[b] && !f.transparent[b] && f.marks[b] != kUnmarked) out.push_back(b);
  }
  return out;
}

MonoPaint paint_faces(const MonoInput& input) {
  const auto& edges = edges_of(input);
  const std::uint64_t width = input.map ? input.map->width : 0, height = input.map ? input.map->height : 0;
  // The longest list sets the face count, so the shorter ones are checked against their own size
  // wherever they are read.
  const std::size_t n = std::max({input.face_rings.size(), input.palette_index.size(), input.fills.size()});

  MonoFaces f;
  f.n = n;
  f.transparent.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const bool clear = i < input.clear.size() && input.clear[i] != 0;
    const bool faint = i < input.opacity.size() && input.opacity[i] < 0.5f;
    f.transparent[i] = clear || faint;
  }

  std::vector<std::uint64_t> pixels(n, 0);
  for (std::uint16_t l : input.labels) {
    if (l < n) ++pixels[l];
  }
  const auto border = border_faces(input.labels, width, height, n);

  std::vector<double> lengths(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) lengths[e] = edge_length(edges[e]);
  std::vector<double> perimeter(n, 0.0);
  f.neighbours.assign(n, {});
  for (std::size_t e = 0; e < edges.size(); ++e) {
    // Each edge is visited once from either side. An edge with the same face on both sides adds
    // its length twice to that perimeter but makes no neighbour.
    for (unsigned side = 0; side < 2; ++side) {
      const std::size_t a = side_face(edges[e], side), b = side_face(edges[e], 1 - side);
      if (a >= n) continue;
      perimeter[a] += lengths[e];
      auto& list = f.neighbours[a];
      if (b < n && b != a && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    }
  }
  f.thin.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Twice the area over the perimeter approximates the width of a long strip: 20 pixels in a row
    // with perimeter 42 give 0.95, which is thin, while two such rows with perimeter 44 give 1.82.
    // A face without edges counts as infinitely thick.
    const double thickness = perimeter[i] == 0.0 ? kInf : 2.0 * static_cast<double>(pixels[i]) / perimeter[i];
    f.thin[i] = thickness < kThinBelow;  // NaN and +inf are not thin
  }

  const auto nesting = rings::face_nesting(input.face_rings, input.edge_paths);
  std::vector<double> area(n);
  for (std::size_t i = 0; i < n; ++i) area[i] = ring_area(nesting, i);

  f.ramps.resize(n);
  f.means.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    f.ramps[i] = fill_colours(input, i);
    f.means[i] = mean_oklab(f.ramps[i]);
  }

  f.enclosing.resize(n);
  // All links are needed before any depth is taken, because face_depth follows them from face to
  // face.
  for (std::size_t i = 0; i < n; ++i) f.enclosing[i] = enclosing_face(input, nesting, lengths, area, i);
  std::vector<std::uint64_t> depth(n);
  for (std::size_t i = 0; i < n; ++i) depth[i] = face_depth(f.enclosing, i);

  f.ground = choose_ground(border, f.transparent, f.ramps, f.means);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Enclosing faces come before what they enclose, as own_mark requires; the stable sort keeps
  // ascending ids within one depth.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });

  f.marks.assign(n, kUnmarked);
  for (std::size_t i : order) {
    if (!f.thin[i]) f.marks[i] = own_mark(f, i);
  }
  // Second pass: every solid face now has its mark, so slivers can borrow from their neighbours.
  for (std::size_t i : order) {
    if (!f.thin[i]) continue;
    if (f.transparent[i]) {
      f.marks[i] = 0;
      continue;
    }
    const auto settled = settled_neighbours(f, i);
    if (settled.empty()) {
      f.marks[i] = own_mark(f, i);
      continue;
    }
    std::size_t nearest = settled.front();
    double nearest_d = ramp_distance(f.means[i], f.ramps[nearest]);
    for (std::size_t k = 1; k < settled.size(); ++k) {
      const double d = ramp_distance(f.means[i], f.ramps[settled[k]]);
      // On equal distance the neighbour listed first stays.
      if (d < nearest_d) {
        nearest = settled[k];
        nearest_d = d;
      }
    }
    bool between = false;
    for (std::size_t p = 0; p < settled.size() && !between; ++p) {
      for (std::size_t q = p + 1; q < settled.size() && !between; ++q) {
        // Catches blends such as a grey sliver between a black and a white face: its mean lies
        // close to the line between theirs, though it may be far from both.
        between = segment_distance(f.means[i], f.means[settled[p]], f.means[settled[q]]) <= kMatchDistance;
      }
    }
    // Slivers that blend or match take the mark of the neighbour nearest in colour; others are
    // judged like solid faces, against what encloses them.
    f.marks[i] = (between || nearest_d <= kMatchDistance) ? f.marks[nearest] : own_mark(f, i);
  }

  MonoPaint paint;
  paint.black.resize(n);
  for (std::size_t i = 0; i < n; ++i) paint.black[i] = f.marks[i] == kUnmarked ? 0 : (f.marks[i] & 1u);
  if (f.ground) {
    const auto& ramp = f.ramps[*f.ground];
    // A flat ground keeps its exact sRGB colour without a round trip; a gradient is averaged in
    // OKLab and converted back.
    paint.ground = ramp.size() == 1 ? ramp.front() : color::oklab_to_srgb(mean_oklab(ramp));
  }
  return paint;
}

std::string summary_line(const MonoPaint& paint) {
  // The list holds only 0 and 1; transparent faces are 0, so they count in the total but not as
  // black.
  const auto black = static_cast<std::uint64_t>(std::count(paint.black.begin(), paint.black.end(), 1));
  const std::string ground = paint.ground ? "ground " + color::hex_string(*paint.ground) : "ground transparent";
  return "monochrome    " + ground + "; " + tl::num::integer(black) + " of " +
         tl::num::integer(static_cast<std::uint64_t>(paint.black.size())) + " faces painted black";
}

}  // namespace scrivet_cli::mono
