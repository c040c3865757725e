#include "tracer/scrivet-trace/centerline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "common/log.hpp"
#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/centerline/outline.hpp"
#include "tracer/scrivet-trace/contour/contour.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/centerline/skeleton.hpp"

namespace scrivet_trace::centerline {
namespace {

constexpr double kWidthFloor = 0.07071067811865477;
constexpr double kInf = std::numeric_limits<double>::infinity();

double point_dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double polyline_length(const std::vector<Point>& p, bool closed) {
  double l = 0;
  for (std::size_t k = 1; k < p.size(); ++k) l += point_dist(p[k - 1], p[k]);
  if (closed && p.size() > 1) l += point_dist(p.back(), p.front());
  return l;
}

struct LabelStats {
  bool present = false;
  std::uint64_t count = 0;
  double sum = 0;
  std::size_t min_c = 0, min_r = 0, max_c = 0, max_r = 0;
};

// Segments of the 0.5 iso-line over the label window, in image coordinates.
std::vector<BoundarySegment> window_outline(const std::vector<float>& grid, std::size_t gw, std::size_t gh,
                                            double ox, double oy) {
  std::vector<BoundarySegment> segs;
  auto t_of = [](float a, float b) {
    if (std::fabs(static_cast<double>(b) - a) < 1e-12) return 0.5;
    return std::clamp((0.5 - a) / (static_cast<double>(b) - a), 0.0, 1.0);
  };
  for (std::size_t gy = 0; gy + 1 < gh; ++gy)
    for (std::size_t gx = 0; gx + 1 < gw; ++gx) {
      const float tl = grid[gy * gw + gx], tr = grid[gy * gw + gx + 1], br = grid[(gy + 1) * gw + gx + 1],
                  bl = grid[(gy + 1) * gw + gx];
      const int cs = (tl >= 0.5f ? 1 : 0) | (tr >= 0.5f ? 2 : 0) | (br >= 0.5f ? 4 : 0) | (bl >= 0.5f ? 8 : 0);
      if (cs == 0 || cs == 15) continue;
      const double x = ox + static_cast<double>(gx), y = oy + static_cast<double>(gy);
      const Point top{x + t_of(tl, tr), y}, right{x + 1, y + t_of(tr, br)}, bottom{x + t_of(bl, br), y + 1},
          left{x, y + t_of(tl, bl)};
      const double mean = (static_cast<double>(tl) + tr + br + bl) / 4;
      auto add = [&](Point a, Point b) { segs.push_back({a, b}); };
      switch (cs) {
        case 1: case 14: add(left, top); break;
        case 2: case 13: add(top, right); break;
        case 3: case 12: add(left, right); break;
        case 4: case 11: add(right, bottom); break;
        case 6: case 9: add(top, bottom); break;
        case 7: add(left, bottom); break;
        case 8: add(bottom, left); break;
        case 5:
          if (mean >= 0.5) {
            add(top, right);
            add(bottom, left);
          } else {
            add(left, top);
            add(right, bottom);
          }
          break;
        case 10:
          if (mean >= 0.5) {
            add(left, top);
            add(right, bottom);
          } else {
            add(top, right);
            add(bottom, left);
          }
          break;
        default: break;
      }
    }
  return segs;
}

double mad_spread(const std::vector<double>& v, double centre) {
  if (v.size() < 2) return 0;
  std::vector<double> dev;
  dev.reserve(v.size());
  for (const double x : v) dev.push_back(std::fabs(x - centre));
  return 1.4826 * skeleton::median(std::move(dev));
}

}  // namespace

double stroke_area(double length, double width, bool closed) {
  return length * width + (closed ? 0.0 : std::numbers::pi / 8 * width * width);
}

std::vector<std::uint16_t> label_components(const InkCoverage& cov) {
  const std::size_t w = cov.width, h = cov.height, n = w * h;
  constexpr std::uint16_t kUnset = 65535;
  std::vector<std::uint16_t> labels(n, kUnset);
  if (cov.map.size() < n) return std::vector<std::uint16_t>(n, 0);
  std::uint32_t next = 0;
  std::vector<std::size_t> stack;
  bool overflow = false;
  for (std::size_t s = 0; s < n; ++s) {
    if (labels[s] != kUnset) continue;
    if (next >= kUnset) {
      overflow = true;
      break;
    }
    const bool ink = cov.map[s] >= 0.5f;
    const auto lab = static_cast<std::uint16_t>(next++);
    labels[s] = lab;
    flood_fill_4(
        s, w, h, stack,
        [&](std::size_t q) {
          if (labels[q] != kUnset || (cov.map[q] >= 0.5f) != ink) return false;
          labels[q] = lab;
          return true;
        },
        [](std::size_t) {});
  }
  std::size_t rest = 0;
  for (auto& l : labels)
    if (l == kUnset) {
      l = 0;
      ++rest;
    }
  if (overflow)
    tl::log::warn("scrivet_trace::centerline", "component_limit", {{"pixels_under_label_0", std::to_string(rest)}});
  return labels;
}

StrokeTrace trace_strokes(const InkCoverage& coverage, std::span<const std::uint16_t> labels, std::size_t width,
                          std::size_t height) {
  return trace_strokes_with(coverage, labels, width, height, 3.0, 1.0);
}

StrokeTrace trace_strokes_with(const InkCoverage& cov, std::span<const std::uint16_t> labels, std::size_t width,
                               std::size_t height, double min_aspect, double prune_factor) {
  StrokeTrace out;
  const std::size_t n = width * height;
  if (width == 0 || height == 0 || labels.size() != n || cov.map.size() < n) return out;
  std::uint16_t largest = 0;
  for (const auto l : labels) largest = std::max(largest, l);
  std::vector<LabelStats> stats(static_cast<std::size_t>(largest) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    auto& s = stats[labels[i]];
    const std::size_t c = i % width, r = i / width;
    if (!s.present) {
      s.present = true;
      s.min_c = s.max_c = c;
      s.min_r = s.max_r = r;
    }
    ++s.count;
    s.sum += cov.map[i];
    s.min_c = std::min(s.min_c, c);
    s.max_c = std::max(s.max_c, c);
    s.min_r = std::min(s.min_r, r);
    s.max_r = std::max(s.max_r, r);
  }
  const double eff_aspect = std::min(min_aspect, 3.0);
  double total_mass = 0, explained_mass = 0;
  for (std::size_t lab = 0; lab < stats.size(); ++lab) {
    const auto& st = stats[lab];
    if (!st.present) continue;
    const auto label = static_cast<std::uint16_t>(lab);
    if (st.count <= 7 || st.sum / static_cast<double>(st.count) < 0.5) {
      out.residual_labels.push_back(label);
      continue;
    }
    // Label window: bounding box widened by 2.
    const std::size_t gw = st.max_c - st.min_c + 5, gh = st.max_r - st.min_r + 5;
    const auto ox = static_cast<std::int64_t>(st.min_c) - 2, oy = static_cast<std::int64_t>(st.min_r) - 2;
    std::vector<float> grid(gw * gh, 0.0f);
    std::vector<std::uint8_t> mask(gw * gh, 0);
    double mass = 0;
    for (std::size_t gy = 0; gy < gh; ++gy)
      for (std::size_t gx = 0; gx < gw; ++gx) {
        const std::int64_t x = ox + static_cast<std::int64_t>(gx), y = oy + static_cast<std::int64_t>(gy);
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(width) || y >= static_cast<std::int64_t>(height)) continue;
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        const float c = cov.map[i];
        if (labels[i] == label) {
          grid[gy * gw + gx] = std::max(c, 0.501f);
          mask[gy * gw + gx] = 1;
        } else {
          grid[gy * gw + gx] = std::min(c, 0.499f);
        }
        mass += grid[gy * gw + gx];
      }
    total_mass += mass;
    auto reject = [&] { out.residual_labels.push_back(label); };
    std::vector<BoundarySegment> segs =
        window_outline(grid, gw, gh, static_cast<double>(ox), static_cast<double>(oy));
    if (segs.empty()) {
      reject();
      continue;
    }
    const OutlineIndex index = build_outline_index(std::move(segs));
    const RegionCrop crop{ox, oy};
    auto thinned = skeleton::thin(mask, gw, gh);
    auto pruned = skeleton::prune_spurs(std::move(thinned), crop, index, gw, gh, prune_factor);
    const auto paths = skeleton::trace_paths(pruned, crop, index, gw, gh);
    if (paths.empty()) {
      reject();
      continue;
    }
    const double label_aspect = paths.size() == 1 ? 3.0 : eff_aspect;
    // Distance to the outline, negative outside the component: the search for the centre climbs
    // towards the middle of the stroke, never out into the paper.
    auto f = [&](Point q) {
      const double d = index.nearest(q.x, q.y).distance;
      const double gx = std::round(q.x) - static_cast<double>(ox), gy = std::round(q.y) - static_cast<double>(oy);
      const bool inside = gx >= 0 && gy >= 0 && gx < static_cast<double>(gw) && gy < static_cast<double>(gh) &&
                          mask[static_cast<std::size_t>(gy) * gw + static_cast<std::size_t>(gx)] != 0;
      return inside ? d : -d;
    };
    std::vector<Stroke> strokes;
    double area = 0;
    for (const auto& path : paths) {
      const auto& raw = path.points;
      const std::size_t np = raw.size();
      if (np <= 2) continue;
      std::vector<double> raw_w;
      raw_w.reserve(np);
      for (const auto& p : raw) raw_w.push_back(2 * f(p));
      const double w0 = skeleton::median(raw_w);
      if (!(w0 > 0.3) || !std::isfinite(w0)) continue;
      const double hstep = std::clamp(0.45 * w0, 0.35, 1.0);
      const double reach = std::min(std::max(w0, 1.5), 2 * hstep + 1);
      const double limit = std::max(w0, 1.5);
      auto idx = [&](std::ptrdiff_t i) {
        const auto sn = static_cast<std::ptrdiff_t>(np);
        if (path.closed) return static_cast<std::size_t>(((i % sn) + sn) % sn);
        return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, sn - 1));
      };
      std::vector<Point> pts(np);
      for (std::size_t i = 0; i < np; ++i) {
        const auto si = static_cast<std::ptrdiff_t>(i);
        Point a = raw[idx(si - 2)], b = raw[idx(si + 2)];
        double len = point_dist(a, b);
        if (len < 1e-9) {
          a = raw[idx(si - 1)];
          b = raw[idx(si + 1)];
          len = point_dist(a, b);
        }
        const Point t = len < 1e-9 ? Point{1, 0} : Point{(b.x - a.x) / len, (b.y - a.y) / len};
        const Point nrm{t.y, -t.x};
        Point p = raw[i];
        double acc = 0;
        for (int move = 0; move < 8; ++move) {
          auto along = [&](double s) { return Point{p.x + s * nrm.x, p.y + s * nrm.y}; };
          const double fp = f(along(hstep)), f0 = f(p), fm = f(along(-hstep));
          const double second = fp - 2 * f0 + fm;
          double z = 0;
          if (second < -1e-9) {
            z = std::clamp((fp - fm) * (hstep / 2) / second, -hstep, hstep);
          } else {
            double best = f0;
            for (int k = 1; k <= 12; ++k) {
              const double s = k * reach / 12;
              const double a1 = f(along(s)), a2 = f(along(-s));
              if (a1 > best) z = -s;
              if (a2 > best && a2 > a1) z = s;
              best = std::max({best, a1, a2});
            }
          }
          if (z == 0 || !std::isfinite(z) || std::fabs(acc + z) > limit) break;
          p = {p.x - z * nrm.x, p.y - z * nrm.y};
          acc += z;
          if (std::fabs(z) < 1e-6) break;
        }
        pts[i] = p;
      }
      // Thinning stops short of a free end by about half the width: an open end moves out along its
      // direction to half a width before the ink ends, where a round cap of the stroke reaches the
      // end. An end that runs on into more ink (a junction) stays.
      if (!path.closed && np >= 3) {
        for (const std::size_t e : {std::size_t{0}, np - 1}) {
          const Point tip = pts[e], from = pts[e == 0 ? 2 : np - 3];
          const double dl = point_dist(tip, from);
          if (!(dl > 1e-9)) continue;
          const Point dir{(tip.x - from.x) / dl, (tip.y - from.y) / dl};
          const double cap = 1.5 * w0;
          double run = 0;
          while (run < cap && f(Point{tip.x + (run + 0.1) * dir.x, tip.y + (run + 0.1) * dir.y}) > 0) run += 0.1;
          const double ext = run - 0.5 * w0;
          if (run < cap && ext > 0) pts[e] = Point{tip.x + ext * dir.x, tip.y + ext * dir.y};
        }
      }
      std::vector<double> widths(np), wsig(np), psig(np);
      for (std::size_t i = 0; i < np; ++i) {
        const Point q = pts[i];
        const BoundaryHit h1 = index.nearest(q.x, q.y);
        const BoundaryHit h2 = index.nearest(2 * q.x - h1.point.x, 2 * q.y - h1.point.y);
        widths[i] = 2 * h1.distance;
        auto unc = [&](Point b) {
          const double g = coverage::gradient_norm(cov, b.x, b.y);
          const double e = g <= 1e-6 ? 4.0 : cov.sigma_alpha / g;
          return std::clamp(std::hypot(e, cov.sigma_base), 0.001, 4.0);
        };
        const double s1 = unc(h1.point), s2 = unc(h2.point);
        wsig[i] = std::sqrt(s1 * s1 + s2 * s2);
        psig[i] = wsig[i] / 2;
      }
      std::vector<std::size_t> used;
      if (path.closed) {
        for (std::size_t i = 0; i < np; ++i) used.push_back(i);
      } else {
        std::vector<double> cum(np, 0);
        for (std::size_t i = 1; i < np; ++i) cum[i] = cum[i - 1] + point_dist(pts[i - 1], pts[i]);
        used = interior_indices(cum, w0, cum.back());
        if (used.size() < 3) {
          used.clear();
          const std::size_t lo = np / 3, hi = std::min(np, std::max(2 * np / 3, np / 3 + 1));
          for (std::size_t i = lo; i < hi; ++i) used.push_back(i);
        }
      }
      const std::vector<double> uw = gather_at(widths, used), us = gather_at(wsig, used);
      const double wmed = skeleton::median(uw);
      const double spread = mad_spread(uw, wmed);
      const double sig = skeleton::median(us);
      const double length = polyline_length(pts, path.closed);
      const double floor_sig = std::isnan(sig) ? kWidthFloor : std::max(sig, kWidthFloor);
      if (!(spread <= 3 * floor_sig) || !(wmed > 0) || !(length / wmed >= label_aspect)) continue;
      Stroke s;
      s.points = pts;
      s.point_sigmas.reserve(np);
      for (std::size_t i = 0; i < np; ++i)
        s.point_sigmas.push_back(contour::curvature_sigma(pts, i, std::max(psig[i], 0.001), path.closed));
      s.width = wmed;
      s.width_sigma =
          std::hypot(spread / std::sqrt(std::max<double>(static_cast<double>(uw.size()), 1.0)), kWidthFloor);
      s.label = label;
      s.closed = path.closed;
      area += stroke_area(length, wmed, path.closed);
      strokes.push_back(std::move(s));
    }
    if (strokes.empty()) {
      reject();
      continue;
    }
    if (eff_aspect < 3.0 && paths.size() > 1) {
      double total_len = 0;
      std::vector<double> ws;
      for (const auto& s : strokes) {
        total_len += polyline_length(s.points, s.closed);
        ws.push_back(s.width);
      }
      if (!(total_len >= 3 * skeleton::median(ws))) {
        reject();
        continue;
      }
    }
    const double ratio = area / mass;
    if (!(mass > 0) || !(ratio >= 0.7 && ratio <= 1.5)) {
      reject();
      continue;
    }
    for (auto& s : strokes) out.strokes.push_back(std::move(s));
    explained_mass += mass;
  }
  std::sort(out.residual_labels.begin(), out.residual_labels.end());
  out.residual_labels.erase(std::unique(out.residual_labels.begin(), out.residual_labels.end()),
                            out.residual_labels.end());
  out.explained = total_mass > 0 ? std::clamp(explained_mass / total_mass, 0.0, 1.0) : 0.0;
  return out;
}

// ---- refinement and residual ----

namespace {

struct Window {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Window window_around(const std::vector<Point>& pts, double m, std::size_t width, std::size_t height) {
  double minx = kInf, miny = kInf, maxx = -kInf, maxy = -kInf;
  for (const auto& p : pts) {
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  auto lo = [](double v) { return v <= 0 || std::isnan(v) ? std::size_t{0} : static_cast<std::size_t>(std::floor(v)); };
  auto hi = [](double v, std::size_t limit) {
    if (std::isnan(v) || v < 0) return std::size_t{0};
    return std::min(limit, static_cast<std::size_t>(std::min(std::ceil(v) + 1, static_cast<double>(limit))));
  };
  return {lo(minx - m), lo(miny - m), hi(maxx + m, width), hi(maxy + m, height)};
}

std::vector<CenterlineStroke> as_centerline(const std::vector<Stroke>& strokes) {
  std::vector<CenterlineStroke> out;
  out.reserve(strokes.size());
  for (const auto& s : strokes) out.push_back({s.points, s.width, s.closed});
  return out;
}

}  // namespace

void refine_strokes(std::vector<Stroke>& strokes, const InkCoverage& cov, unsigned passes) {
  const std::size_t w = cov.width, h = cov.height;
  if (w == 0 || h == 0 || cov.map.size() < w * h) return;
  const InkCoverageMap map{cov.map, w, h};
  const bool debug = scrivet_core::env_flag("SCRIVET_REFINEDBG");
  std::vector<double> h0(strokes.size()), half(strokes.size());
  std::vector<std::vector<double>> offsets(strokes.size());
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    h0[k] = half[k] = strokes[k].width / 2;
    offsets[k].assign(strokes[k].points.size(), 0.0);
  }
  for (unsigned pass = 0; pass < passes; ++pass) {
    for (std::size_t k = 0; k < strokes.size(); ++k) {
      Stroke& s = strokes[k];
      const std::size_t n = s.points.size();
      if (n < 2) continue;
      std::vector<Point> pts = s.points;
      double hh = half[k];
      auto others_over = [&](const Window& win) {
        return outline::render_other_strokes(as_centerline(strokes), k, win.x0, win.y0, win.x1, win.y1);
      };
      const double width_before = 2 * hh;
      {
        const Window win = window_around(pts, hh + 2, w, h);
        const auto others = others_over(win);
        auto c = [&](double r) {
          return outline::stroke_window_cost(map, others, pts, s.closed, r, win.x0, win.y0, win.x1, win.y1);
        };
        const double cp = c(hh + 0.02), c0 = c(hh), cm = c(hh - 0.02);
        const double a = (cp - 2 * c0 + cm) / 0.0004;
        if (a > 1e-9 && std::isfinite(a)) {
          const double next = hh + ((cp - cm) / -0.04) / a;
          if (std::isfinite(next)) hh = std::clamp(next, h0[k] - 0.25, h0[k] + 0.25);
        }
      }
      const double m = hh + 2;
      for (std::size_t i = 0; i < n; ++i) {
        Point a, b;
        if (s.closed) {
          a = pts[(i + n - 1) % n];
          b = pts[(i + 1) % n];
        } else if (i == 0) {
          a = pts[0];
          b = pts[1];
        } else if (i + 1 == n) {
          a = pts[n - 2];
          b = pts[n - 1];
        } else {
          a = pts[i - 1];
          b = pts[i + 1];
        }
        const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        if (!(l > 1e-12)) continue;
        const Point nrm{-dy / l, dx / l};
        const Window win = window_around({pts[i]}, m, w, h);
        if (win.empty()) continue;
        const auto others = others_over(win);
        const bool penalised = (s.closed && n > 2) || (!s.closed && i > 0 && i + 1 < n);
        double& o = offsets[k][i];
        const double mean_nb =
            penalised ? (offsets[k][(i + n - 1) % n] + offsets[k][(i + 1) % n]) / 2 : 0.0;
        const Point base = pts[i];
        auto total = [&](double off) {
          pts[i] = {base.x + (off - o) * nrm.x, base.y + (off - o) * nrm.y};
          double t = outline::stroke_window_cost(map, others, pts, s.closed, hh, win.x0, win.y0, win.x1, win.y1);
          if (penalised) t += 0.35 * (off - mean_nb) * (off - mean_nb);
          return t;
        };
        const double t0 = total(o), tp = total(o + 0.02), tm = total(o - 0.02);
        pts[i] = base;
        const double curv = (tp - 2 * t0 + tm) / 0.0004;
        if (curv > 1e-9 && std::isfinite(curv)) {
          const double step = std::clamp(((tp - tm) / -0.04) / curv, -0.35, 0.35);
          const double next = std::clamp(o + step, -0.25, 0.25);
          if (std::isfinite(next) && std::fabs(next - o) > 1e-6) {
            pts[i] = {base.x + (next - o) * nrm.x, base.y + (next - o) * nrm.y};
            o = next;
          }
        }
      }
      half[k] = hh;
      s.points = std::move(pts);
      s.width = 2 * hh;
      if (debug) {
        double moved = 0, most = 0;
        for (const double v : offsets[k]) {
          moved += std::fabs(v);
          most = std::max(most, std::fabs(v));
        }
        const std::string line = "  [refine] stroke " + std::to_string(k) + ": " + std::to_string(n) +
                                 " pts, closed " + (s.closed ? "true" : "false") + ", width " +
                                 tl::num::fixed(width_before, 3) + " -> " + tl::num::fixed(s.width, 3) +
                                 ",                  moved " + tl::num::fixed(moved, 4) + " px total, max " +
                                 tl::num::fixed(most, 4) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  }
}

double stroke_residual(const Stroke& stroke, const InkCoverage& cov, std::span<const std::uint16_t> labels) {
  const std::size_t w = cov.width, h = cov.height;
  if (w == 0 || h == 0 || labels.size() < w * h || cov.map.size() < w * h) return kInf;
  const double r = stroke.width / 2;
  const StrokeOutline o = outline::stroke_polygon(stroke.points, stroke.closed, r);
  if (o.outer.size() <= 2) return kInf;
  const Window win = window_around(stroke.points, r + 2, w, h);
  std::vector<Point> a, b;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = win.y0; y < win.y1; ++y)
    for (std::size_t x = win.x0; x < win.x1; ++x) {
      const double rv = outline::pixel_coverage(o, static_cast<double>(x), static_cast<double>(y), a, b);
      const std::size_t i = y * w + x;
      double observed;
      if (labels[i] == stroke.label) {
        observed = cov.map[i];
      } else {
        if (!(rv > 0.001)) continue;
        // The anti-aliased fringe of a line lies in the paper around it: its ink is observed there
        // too. Only another ink component's pixels count as none of this stroke's ink.
        observed = cov.map[i] < 0.5f ? cov.map[i] : 0;
      }
      sum += (rv - observed) * (rv - observed);
      ++count;
    }
  return count == 0 ? kInf : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace scrivet_trace::centerline
