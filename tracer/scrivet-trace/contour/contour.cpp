/*
 * Ink coverage becomes closed rings: the plane gains a zero border, each 2x2 cell the outline
 * passes through adds directed segments, and these are chained by the keys of the grid edges they
 * cross. Both cells sharing an edge must derive the same key, or their segments would not join. A
 * kept ring then gets a sigma per point from the local coverage slope, raised where the points
 * zigzag. The planar entry point applies only that last step, to sigmas it is given.
 */
#include "tracer/scrivet-trace/contour/contour.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "tracer/scrivet-trace/fast/axis_hypot.hpp"

namespace scrivet_trace::contour {

// The border closes the rings: ink touching the plane's edge still falls to 0 inside the grid.
PaddedGrid padded_grid(const coverage::InkCoverage& cov) {
  PaddedGrid g;
  g.plane_width = cov.width;
  g.plane_height = cov.height;
  g.width = cov.width + 2;
  g.height = cov.height + 2;
  g.values.assign(g.width * g.height, 0.0f);
  // A map shorter than its stated size leaves all zeros, which trace to no ring.
  if (cov.map.size() < cov.width * cov.height) return g;
  for (std::size_t y = 0; y < cov.height; ++y)
    for (std::size_t x = 0; x < cov.width; ++x) g.values[(y + 1) * g.width + x + 1] = cov.map[y * cov.width + x];
  return g;
}

std::pair<std::uint64_t, Point> edge_crossing(const PaddedGrid& grid, std::size_t col, std::size_t row, int side) {
  // Horizontal edges take the keys below W1 * H2 and vertical ones those from there up, so they
  // never collide: a 2 x 1 plane has horizontal keys 0 to 8 and vertical ones from 9.
  const std::uint64_t W1 = grid.plane_width + 1, H1 = grid.plane_height + 1, H2 = grid.plane_height + 2;
  auto t_of = [](float g, float h) {
    if (std::fabs(h - g) < 1e-12f) return 0.5f;
    return std::clamp((0.5f - g) / (h - g), 0.0f, 1.0f);
  };
  auto horizontal = [&](std::size_t gx, std::size_t gy) {
    // Taking off 1 undoes the padding: with 0 at gx = 0 and 0.8 beside it, t = 0.5 / 0.8 = 0.625
    // and x = -0.375.
    const float t = t_of(grid.at(gx, gy), grid.at(gx + 1, gy));
    return std::pair<std::uint64_t, Point>{gy * W1 + gx, Point{static_cast<double>(gx) - 1.0 + t, static_cast<double>(gy) - 1.0}};
  };
  auto vertical = [&](std::size_t gx, std::size_t gy) {
    const float t = t_of(grid.at(gx, gy), grid.at(gx, gy + 1));
    return std::pair<std::uint64_t, Point>{W1 * H2 + gx * H1 + gy,
                                           Point{static_cast<double>(gx) - 1.0, static_cast<double>(gy) - 1.0 + t}};
  };
  switch (side) {
    case 0: return horizontal(col, row);
    case 1: return vertical(col + 1, row);
    case 2: return horizontal(col, row + 1);
    default: return vertical(col, row);
  }
}

// Measures how far p[i] lies from a line fitted to the seven points round it, discounted by how
// consistently they turn, so an even bend adds little and a zigzag more. Needs i < p.size().
double curvature_sigma(std::span<const Point> p, std::size_t i, double sigma, bool closed) {
  const std::size_t n = p.size();
  if (n < 9) return sigma;
  // Every term below reads only the points i-3..i+3, so their places are found once.
  // Away from the ends they are i-3..i+3 themselves, open or closed.
  std::array<const Point*, 7> near{};
  if (i >= 3 && i + 3 < n) {
    for (std::size_t k = 0; k < 7; ++k) near[k] = &p[i - 3 + k];
  } else {
    for (long k = -3; k <= 3; ++k) {
      const long ii = static_cast<long>(i) + k, nn = static_cast<long>(n);
      // With ten points and i = 1, k = -3 gives -2: point 8 on a closed line, point 0 on an open
      // one.
      const long at_k = closed ? ((ii % nn) + nn) % nn : std::clamp(ii, 0L, nn - 1);
      near[static_cast<std::size_t>(k + 3)] = &p[static_cast<std::size_t>(at_k)];
    }
  }
  auto at = [&](long k) -> const Point& { return *near[static_cast<std::size_t>(k + 3)]; };
  double ex = 0, ey = 0;
  for (long k = -3; k <= 3; ++k) {
    ex += at(k).x;
    ey += at(k).y;
  }
  ex /= 7.0;
  ey /= 7.0;
  double sxx = 0, sxy = 0, syy = 0;
  for (long k = -3; k <= 3; ++k) {
    const double dx = at(k).x - ex, dy = at(k).y - ey;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  double a, b;
  // The axis is the scatter's main eigenvector. With sxy near 0 and syy the larger, (lambda - syy,
  // sxy) would shrink to (0, 0), hence the separate cases.
  if (std::fabs(sxy) > 1e-12) {
    const double lambda = (sxx + syy + std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy)) / 2;
    a = lambda - syy;
    b = sxy;
  } else if (syy <= sxx) {
    a = 1;
    b = 0;
  } else {
    a = 0;
    b = 1;
  }
  const double L = fast::axis_hypot(a, b);
  if (L <= 1e-12) return sigma;
  const double r = std::fabs((p[i].x - ex) * b / L - (p[i].y - ey) * a / L);
  double S = 0, A = 0;
  for (long c = -2; c <= 2; ++c) {
    const Point &q0 = at(c - 1), &q = at(c), &q1 = at(c + 1);
    const double x1 = q.x - q0.x, y1 = q.y - q0.y, x2 = q1.x - q.x, y2 = q1.y - q.y;
    const double cross = x1 * y2 - y1 * x2;
    S += cross;
    A += std::fabs(cross);
  }
  // C is 1 when all turns go one way and falls as they cancel: equal turns of +, -, +, -, + give 1
  // / 5 = 0.2.
  const double C = A > 1e-12 ? std::min(1.0, std::fabs(S) / A) : 0.0;
  // With sigma 0.3, r = 0.5 and C = 0 the added term is 0.175 and the result about 0.347.
  return fast::axis_hypot(sigma, std::min(0.35 * r * (1 - C), 0.354));
}

// Coverage noise over slope is a distance: sigma_alpha 0.02 at slope 0.5 gives 0.04. The clamp
// comes before the curvature step, so a result can end slightly above 4.
std::vector<double> contour_sigmas(const coverage::InkCoverage& cov, std::span<const Point> ring) {
  std::vector<double> base;
  base.reserve(ring.size());
  for (const Point& q : ring) {
    const double g = coverage::gradient_norm(cov, q.x, q.y);
    const double b = g <= 1e-6 ? 4.0 : cov.sigma_alpha / g;
    base.push_back(std::clamp(std::hypot(b, cov.sigma_base), 0.001, 4.0));
  }
  std::vector<double> out;
  for (std::size_t i = 0; i < ring.size(); ++i) out.push_back(curvature_sigma(ring, i, base[i], true));
  return out;
}

std::vector<scrivet_core::SigmaPoints> trace_contours(const coverage::InkCoverage& cov) {
  std::vector<scrivet_core::SigmaPoints> out;
  if (cov.width == 0 || cov.height == 0) return out;
  const PaddedGrid grid = padded_grid(cov);
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, Point>> next;
  auto seg = [&](std::size_t col, std::size_t row, int from, int to) {
    const auto a = edge_crossing(grid, col, row, from), b = edge_crossing(grid, col, row, to);
    // A crossed edge starts a segment in one of its cells and ends one in the other, so no entry
    // is overwritten.
    next[a.first] = {b.first, a.second};
  };
  for (std::size_t row = 0; row <= cov.height; ++row)
    for (std::size_t col = 0; col <= cov.width; ++col) {
      const float tl = grid.at(col, row), tr = grid.at(col + 1, row), br = grid.at(col + 1, row + 1),
                  bl = grid.at(col, row + 1);
      // Segments keep the ink on their left as seen with y down; a case that broke this would
      // break the chains.
      const int cs = (tl >= 0.5f) + 2 * (tr >= 0.5f) + 4 * (br >= 0.5f) + 8 * (bl >= 0.5f);
      const bool centre_in = (tl + tr + br + bl) / 4.0f >= 0.5f;
      switch (cs) {
        case 1: seg(col, row, 3, 0); break;
        case 2: seg(col, row, 0, 1); break;
        case 3: seg(col, row, 3, 1); break;
        case 4: seg(col, row, 1, 2); break;
        // Opposite corners may be joined or apart, and the mean decides: 0.9 twice and 0.2 twice
        // average 0.55, so the ink joins through the centre.
        case 5:
          if (centre_in) {
            seg(col, row, 3, 2);
            seg(col, row, 1, 0);
          } else {
            seg(col, row, 3, 0);
            seg(col, row, 1, 2);
          }
          break;
        case 6: seg(col, row, 0, 2); break;
        case 7: seg(col, row, 3, 2); break;
        case 8: seg(col, row, 2, 3); break;
        case 9: seg(col, row, 2, 0); break;
        case 10:
          if (centre_in) {
            seg(col, row, 0, 3);
            seg(col, row, 2, 1);
          } else {
            seg(col, row, 0, 1);
            seg(col, row, 2, 3);
          }
          break;
        case 11: seg(col, row, 2, 1); break;
        case 12: seg(col, row, 1, 3); break;
        case 13: seg(col, row, 1, 0); break;
        case 14: seg(col, row, 0, 3); break;
        default: break;
      }
    }
  std::vector<std::uint64_t> keys;
  keys.reserve(next.size());
  for (const auto& [k, v] : next) keys.push_back(k);
  // The map's iteration order is unspecified; sorting fixes the order of the rings and where each
  // starts.
  std::sort(keys.begin(), keys.end());
  std::unordered_set<std::uint64_t> visited;
  for (std::uint64_t start : keys) {
    if (visited.contains(start)) continue;
    std::vector<Point> ring;
    std::uint64_t k = start;
    while (true) {
      if (visited.contains(k)) break;
      visited.insert(k);
      auto it = next.find(k);
      if (it == next.end()) break;
      ring.push_back(it->second.second);
      k = it->second.first;
      if (k == start) break;
    }
    if (ring.size() <= 2) continue;
    std::vector<double> sig = contour_sigmas(cov, ring);
    out.emplace_back(std::move(ring), std::move(sig), true);
  }
  return out;
}

}  // namespace scrivet_trace::contour

namespace scrivet_trace::planar {
// Reads the sigmas as passed, so one point's raise does not feed the next; points past the end of
// `sigmas` start from 0.5.
std::vector<double> curvature_sigmas(std::span<const scrivet_core::Point> points, std::span<const double> sigmas,
                                     bool closed) {
  std::vector<double> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    out.push_back(contour::curvature_sigma(points, i, i < sigmas.size() ? sigmas[i] : 0.5, closed));
  return out;
}
}  // namespace scrivet_trace::planar
