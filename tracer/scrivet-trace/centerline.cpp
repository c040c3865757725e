/*
 * Turns an ink coverage map into centre lines with widths and scores how well those lines redraw
 * the ink. label_components splits the image into regions; trace_strokes_with then works label by
 * label, contouring the region, thinning it, centring the skeleton and measuring widths, and
 * either delivers that label's strokes or lists the label as residual. refine_strokes can
 * afterwards nudge widths and points against the same map, and the residual functions report the
 * remaining RMS error. Coverage and labels are row-major arrays of the same image, and pixel
 * centres lie on whole coordinates, so pixel (x, y) spans x - 0.5 to x + 0.5.
 */
#include "tracer/scrivet-trace/centerline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <span>

#include "common/log.hpp"
#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/centerline/outline.hpp"
#include "tracer/scrivet-trace/contour/contour.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/centerline/skeleton.hpp"

namespace scrivet_trace::centerline {
namespace {

// Least width noise assumed, in pixels. It keeps the evenness test from becoming impossibly strict
// when the edge noise is near zero, and it is added into each stroke's width_sigma so that this
// never reaches zero.
constexpr double kWidthFloor = 0.07071067811865477;
constexpr double kInf = std::numeric_limits<double>::infinity();

double point_dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double polyline_length(const std::vector<Point>& p, bool closed) {
  double l = 0;
  for (std::size_t k = 1; k < p.size(); ++k) l += point_dist(p[k - 1], p[k]);
  if (closed && p.size() > 1) l += point_dist(p.back(), p.front());
  return l;
}

// Totals of one label. The bounds are inclusive and mean nothing until `present` is set, because
// the first pixel seeds them; label values that do not occur in the image keep `present` false and
// are passed over.
struct LabelStats {
  bool present = false;
  std::uint64_t count = 0;
  double sum = 0;
  std::size_t min_c = 0, min_r = 0, max_c = 0, max_r = 0;
};

// Segments of the 0.5 iso-line over the label window, in image coordinates.
std::vector<BoundarySegment> window_outline(const std::vector<float>& grid, std::size_t gw, std::size_t gh,
                                            double ox, double oy) {
  // Marching squares: each 2 x 2 block of grid values yields up to two segments. Complementary
  // cases such as 1 and 14 emit the same segment in the same direction, so a segment's direction
  // does not tell which side the ink is on.
  std::vector<BoundarySegment> segs;
  // Position of the 0.5 crossing between two neighbouring values, as a fraction of the way from a
  // to b: 0.2 and 1.0 give 0.3 / 0.8 = 0.375. Nearly equal values would divide by almost zero, so
  // they take the middle.
  auto t_of = [](float a, float b) {
    if (std::fabs(static_cast<double>(b) - a) < 1e-12) return 0.5;
    return std::clamp((0.5 - a) / (static_cast<double>(b) - a), 0.0, 1.0);
  };
  for (std::size_t gy = 0; gy + 1 < gh; ++gy)
    for (std::size_t gx = 0; gx + 1 < gw; ++gx) {
      const float tl = grid[gy * gw + gx], tr = grid[gy * gw + gx + 1], br = grid[(gy + 1) * gw + gx + 1],
                  bl = grid[(gy + 1) * gw + gx];
      // One bit a corner, clockwise from the top left: 1, 2, 4, 8. Cases 0 and 15 have all corners
      // on one side and no crossing.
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
        // Two opposite corners are ink, so the block can be read two ways. A mean of at least 0.5
        // joins the ink through the middle and cuts off the two paper corners; a lower mean cuts
        // off the two ink corners instead. Case 10 is the mirror image.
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

// Spread as the median absolute deviation from `centre`, times 1.4826 to make it comparable with a
// standard deviation for normal data. A few wild widths, as near a junction, barely shift it.
// Fewer than two values give 0.
double mad_spread(const std::vector<double>& v, double centre) {
  if (v.size() < 2) return 0;
  std::vector<double> dev;
  dev.reserve(v.size());
  for (const double x : v) dev.push_back(std::fabs(x - centre));
  return 1.4826 * skeleton::median(std::move(dev));
}

// The coverage map read between pixel centres (bilinear), zero outside the image.
double coverage_at(const InkCoverage& cov, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  const double tx = x - fx, ty = y - fy;
  auto at = [&](double cx, double cy) -> double {
    // The range is tested on the doubles, before the casts, since a negative value has no valid
    // std::size_t form.
    if (cx < 0 || cy < 0 || cx >= static_cast<double>(cov.width) || cy >= static_cast<double>(cov.height)) return 0;
    return cov.map[static_cast<std::size_t>(cy) * cov.width + static_cast<std::size_t>(cx)];
  };
  return (1 - ty) * ((1 - tx) * at(fx, fy) + tx * at(fx + 1, fy)) + ty * ((1 - tx) * at(fx, fy + 1) + tx * at(fx + 1, fy + 1));
}

// The ink across a stroke at `p` along `nrm` out to `reach` on either side: an anti-aliased line's
// width, which its 0.5 iso-line understates by the fringe.
double cross_section(const InkCoverage& cov, Point p, Point nrm, double reach) {
  // A sum of samples times their spacing, so `nrm` must have unit length for the result to be in
  // pixels. `reach` should run past the ink on both sides: samples on paper add nothing, while a
  // short reach would cut the width. The 1e-9 keeps the last sample when rounding puts it just
  // above `reach`.
  constexpr double step = 0.125;
  double sum = 0;
  for (double s = -reach; s <= reach + 1e-9; s += step)
    sum += coverage_at(cov, p.x + s * nrm.x, p.y + s * nrm.y) * step;
  return sum;
}

struct Line {
  Point at, dir;
  double rms = 0;
};

// Least-squares line through points (principal axis).
std::optional<Line> fit_line(std::span<const Point> pts) {
  // Two points always fit a line exactly and would report an rms of 0, so at least three are
  // required before the rms says anything about straightness.
  if (pts.size() < 3) return std::nullopt;
  double mx = 0, my = 0;
  for (const auto& q : pts) mx += q.x, my += q.y;
  mx /= static_cast<double>(pts.size());
  my /= static_cast<double>(pts.size());
  double sxx = 0, sxy = 0, syy = 0;
  for (const auto& q : pts) {
    sxx += (q.x - mx) * (q.x - mx);
    sxy += (q.x - mx) * (q.y - my);
    syy += (q.y - my) * (q.y - my);
  }
  // Direction of greatest spread from the second moments. Unlike a fit of y on x, this works for
  // vertical runs too. The direction may point either way along the line.
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const Point dir{std::cos(angle), std::sin(angle)};
  double e = 0;
  for (const auto& q : pts) {
    // With a unit `dir` this cross product is the signed distance of the point from the line.
    const double d = (q.x - mx) * dir.y - (q.y - my) * dir.x;
    e += d * d;
  }
  return Line{{mx, my}, dir, std::sqrt(e / static_cast<double>(pts.size()))};
}

// Thinning rounds a sharp corner of an open line off by about its width. Where the line turns
// sharply between two straight runs, the corner moves out to where the runs meet, if that point is
// in the ink.
template <class Inside>
std::vector<Point> sharpen_corners(std::vector<Point> pts, double w0, const Inside& inside) {
  const std::size_t n = pts.size();
  if (n < 8) return pts;
  std::vector<double> cum(n, 0);
  for (std::size_t i = 1; i < n; ++i) cum[i] = cum[i - 1] + point_dist(pts[i - 1], pts[i]);
  // Lengths along the line, in pixels. The stretch within `near` of the corner is the rounded part
  // and is ignored; the lines are fitted to the `run` beyond it. For w0 = 2: near = 2, run = 4,
  // arm = 6.
  const double near = std::max(w0, 1.0), run = std::max(2 * w0, 3.0), arm = near + run;
  // Index of the first point at or past arc length s, held to the last point so that the result
  // can be used as an index.
  auto at_arc = [&](double s) {
    const auto it = std::lower_bound(cum.begin(), cum.end(), s);
    return static_cast<std::size_t>(std::min<std::ptrdiff_t>(it - cum.begin(), static_cast<std::ptrdiff_t>(n) - 1));
  };
  std::vector<double> turn(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // A point closer than `arm` to an end lacks a full straight run on one side; its turn stays 0
    // and it can never be a corner.
    if (cum[i] < arm || cum.back() - cum[i] < arm) continue;
    const Point a = pts[at_arc(cum[i] - near)], b = pts[at_arc(cum[i] + near)];
    const double t1 = std::atan2(pts[i].y - a.y, pts[i].x - a.x), t2 = std::atan2(b.y - pts[i].y, b.x - pts[i].x);
    // The remainder folds the difference into -pi to pi, so headings of 3.1 and -3.1 count as a
    // turn of about 0.08, not 6.2.
    turn[i] = std::fabs(std::remainder(t2 - t1, 2 * std::numbers::pi));
  }
  std::vector<Point> out;
  std::vector<std::size_t> src;  // the index in `pts` each kept point came from
  out.reserve(n);
  std::size_t skip_to = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < skip_to) continue;
    // 0.6 rad is about 34 degrees. Several neighbouring points around one bend pass this, so the
    // loop below keeps only the sharpest within `near` on either side, the lowest index winning a
    // tie.
    bool corner = turn[i] > 0.6;
    for (std::size_t j = at_arc(cum[i] - near); corner && j <= at_arc(cum[i] + near); ++j)
      if (turn[j] > turn[i] || (turn[j] == turn[i] && j < i)) corner = false;
    if (corner) {
      const std::size_t l0 = at_arc(cum[i] - arm), l1 = at_arc(cum[i] - near), r0 = at_arc(cum[i] + near),
                        r1 = at_arc(cum[i] + arm);
      const auto left = fit_line(std::span(pts).subspan(l0, l1 - l0 + 1));
      const auto right = fit_line(std::span(pts).subspan(r0, r1 - r0 + 1));
      if (left && right && left->rms < 0.35 && right->rms < 0.35) {
        // Sine of the angle between the two unit directions. Below 0.2, about 12 degrees, the
        // lines are so close to parallel that their crossing is ill-defined and may lie far away.
        const double den = left->dir.x * right->dir.y - left->dir.y * right->dir.x;
        if (std::fabs(den) > 0.2) {
          const double dx = right->at.x - left->at.x, dy = right->at.y - left->at.y;
          // Distance along the left line to the crossing. Left through (0, 0) heading (1, 0) and
          // right through (5, 3) heading (0, 1) give den = 1 and t = 5, so q = (5, 0).
          const double t = (dx * right->dir.y - dy * right->dir.x) / den;
          const Point q{left->at.x + t * left->dir.x, left->at.y + t * left->dir.y};
          if (point_dist(q, pts[i]) <= 2 * near && inside(q)) {
            // Takes back the rounded points already output behind the corner. `src` is needed
            // because earlier corners have dropped points, so positions in `out` no longer match
            // those in `pts`. Setting skip_to to r0 drops the rounded points ahead, leaving q
            // between the two runs.
            while (!src.empty() && src.back() > l1) {
              out.pop_back();
              src.pop_back();
            }
            out.push_back(q);
            src.push_back(i);
            skip_to = r0;
            continue;
          }
        }
      }
    }
    out.push_back(pts[i]);
    src.push_back(i);
  }
  return out;
}

bool near_segment(Point a, Point b, double r, Point q) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  // The clamp limits the nearest position to the segment itself, so the covered area has round
  // ends. A segment of zero length falls back to the distance from a, avoiding a division by zero.
  const double t = l2 > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy) <= r;
}

bool in_stroke(std::span<const Point> pts, bool closed, double r, Point q) {
  // `pts` must hold at least one point, since n - 1 would wrap round for an empty open run. A
  // single point is drawn as a disc; a closed run gets one extra segment from the last point back
  // to the first.
  const std::size_t n = pts.size();
  if (n == 1) return point_dist(pts[0], q) <= r;
  const std::size_t segs = closed ? n : n - 1;
  for (std::size_t k = 0; k < segs; ++k)
    if (near_segment(pts[k], pts[(k + 1) % n], r, q)) return true;
  return false;
}

// A stroke as drawn for sampling: the points are the centre line and r is half the width.
struct Piece {
  std::vector<Point> points;
  double r = 0;
  bool closed = false;
};

Point coverage_sample(std::size_t x, std::size_t y, int sx, int sy) {
  // Centres of an 8 x 8 subdivision of the pixel: sx = 0 gives x - 0.4375 and sx = 7 gives x +
  // 0.4375.
  return {static_cast<double>(x) - 0.5 + (sx + 0.5) / 8, static_cast<double>(y) - 0.5 + (sy + 0.5) / 8};
}

// Coverage of pixel (x, y) by the union of pieces, from 8 x 8 samples.
double union_coverage(std::span<const Piece> pieces, std::size_t x, std::size_t y) {
  // A sample counts once however many pieces cover it, which is what makes this the coverage of
  // the union. The result moves in steps of 1/64.
  int hits = 0;
  for (int sy = 0; sy < 8; ++sy)
    for (int sx = 0; sx < 8; ++sx) {
      const Point q = coverage_sample(x, y, sx, sy);
      bool in = false;
      for (std::size_t k = 0; !in && k < pieces.size(); ++k) in = in_stroke(pieces[k].points, pieces[k].closed, pieces[k].r, q);
      hits += in ? 1 : 0;
    }
  return hits / 64.0;
}

// The same for open pieces of which only the first points move: `held` marks the samples their
// later segments cover (64 per pixel).
double moving_end_coverage(std::span<const Piece> pieces, std::size_t x, std::size_t y, const std::uint8_t* held) {
  int hits = 0;
  for (int sy = 0; sy < 8; ++sy)
    for (int sx = 0; sx < 8; ++sx) {
      // `held` is indexed by sy * 8 + sx; the caller that fills it must number its samples in the
      // same order. Only the first segment of each piece is tested here, which is what makes
      // trying many end points affordable.
      bool in = held[sy * 8 + sx] != 0;
      const Point q = coverage_sample(x, y, sx, sy);
      for (std::size_t k = 0; !in && k < pieces.size(); ++k) {
        const auto& pts = pieces[k].points;
        in = pts.size() == 1 ? point_dist(pts[0], q) <= pieces[k].r : near_segment(pts[0], pts[1], pieces[k].r, q);
      }
      hits += in ? 1 : 0;
    }
  return hits / 64.0;
}

// Strokes that end at one skeleton junction end at one point: where their union drawn over the
// junction matches the ink best, so no stroke's cap pokes out of the others and a line running
// through the junction stays straight.
void meet_at_junctions(std::vector<Stroke>& strokes, const std::vector<std::array<Point, 2>>& raw_ends,
                       const InkCoverage& cov) {
  // Names one end of one stroke; `back` selects the last point rather than the first.
  struct End {
    std::size_t stroke;
    bool back;
  };
  // Ends are numbered 2 * stroke for the front and 2 * stroke + 1 for the back. `done` puts each
  // open end in one group only.
  std::vector<bool> done(2 * strokes.size(), false);
  for (std::size_t a = 0; a < 2 * strokes.size(); ++a) {
    if (done[a] || strokes[a / 2].closed) continue;
    // Ends are matched by their skeleton positions, not by the strokes' current points: centring
    // and end extension have shifted those by different amounts, so ends of one junction may no
    // longer coincide.
    const Point key = raw_ends[a / 2][a % 2];
    std::vector<End> group;
    for (std::size_t b = a; b < 2 * strokes.size(); ++b) {
      if (done[b] || strokes[b / 2].closed || point_dist(raw_ends[b / 2][b % 2], key) > 0.5) continue;
      done[b] = true;
      group.push_back({b / 2, b % 2 == 1});
    }
    // A lone end is a free end of a line and stays where tracing put it.
    if (group.size() < 2) continue;
    Point mean{0, 0};
    double w = 0;
    for (const End& e : group) {
      const Stroke& s = strokes[e.stroke];
      const Point p = e.back ? s.points.back() : s.points.front();
      mean.x += p.x / static_cast<double>(group.size());
      mean.y += p.y / static_cast<double>(group.size());
      w = std::max(w, s.width);
    }
    // Each stroke's run near the junction, the junction end first.
    const double near = w + 4;
    std::vector<Piece> pieces;
    for (const End& e : group) {
      const Stroke& s = strokes[e.stroke];
      Piece p{{}, s.width / 2, false};
      const std::size_t n = s.points.size();
      for (std::size_t k = 0; k < n; ++k) {
        const Point q = s.points[e.back ? n - 1 - k : k];
        if (k > 0 && point_dist(q, mean) > near) break;
        p.points.push_back(q);
      }
      pieces.push_back(std::move(p));
    }
    // Candidates lie within `reach` of the mean end, and the window adds half the widest stroke
    // plus 1.5 pixels so that every candidate's cap fits in. For w = 4 that is 2.4 + 3.5 = 5.9
    // pixels each way, cut to the image; x1 and y1 are exclusive.
    const double reach = 0.6 * w, m = w / 2 + 1.5;
    const auto lo = [&](double v) { return static_cast<std::size_t>(std::max(0.0, std::floor(v))); };
    const std::size_t x0 = lo(mean.x - reach - m), y0 = lo(mean.y - reach - m);
    const std::size_t x1 = std::min(cov.width, lo(mean.x + reach + m) + 1),
                      y1 = std::min(cov.height, lo(mean.y + reach + m) + 1);
    // The end point moves, the rest of each run stays: what the rest covers is found once.
    const std::size_t cols = x1 > x0 ? x1 - x0 : 0, rows = y1 > y0 ? y1 - y0 : 0;
    std::vector<std::uint8_t> held(cols * rows * 64, 0);
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = x0; x < x1; ++x)
        for (int k = 0; k < 64; ++k) {
          const Point q = coverage_sample(x, y, k % 8, k / 8);
          bool in = false;
          for (std::size_t i = 0; !in && i < pieces.size(); ++i) {
            const auto& pts = pieces[i].points;
            // Starts at the second segment. The first one hangs on the moving end point and is
            // drawn anew for each candidate; marking it here would freeze its old position into
            // every score.
            for (std::size_t j = 1; !in && j + 1 < pts.size(); ++j) in = near_segment(pts[j], pts[j + 1], pieces[i].r, q);
          }
          held[((y - y0) * cols + (x - x0)) * 64 + static_cast<std::size_t>(k)] = in ? 1 : 0;
        }
    // Sum of squared differences between the drawn union and the ink, with all ends of the group
    // at q. It overwrites the first point of every piece and leaves it so, which is harmless as
    // the next call sets them all again and the pieces are only used here.
    auto misfit = [&](Point q) {
      for (auto& p : pieces) p.points.front() = q;
      double sum = 0;
      for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
          const double d = moving_end_coverage(pieces, x, y, &held[((y - y0) * cols + (x - x0)) * 64]) -
                           cov.map[y * cov.width + x];
          sum += d * d;
        }
      return sum;
    };
    Point best = mean;
    double least = misfit(mean);
    constexpr double step = 0.125;
    for (double dy = -reach; dy <= reach + 1e-9; dy += step)
      for (double dx = -reach; dx <= reach + 1e-9; dx += step) {
        if (dx * dx + dy * dy > reach * reach) continue;
        const Point q{mean.x + dx, mean.y + dy};
        const double c = misfit(q);
        // A candidate must win by more than 1e-9, so on a tie the mean, or the earlier candidate,
        // is kept and rounding noise does not move the junction.
        if (c < least - 1e-9) least = c, best = q;
      }
    // All ends of the group receive the identical point, so the strokes meet exactly.
    for (const End& e : group) {
      Stroke& s = strokes[e.stroke];
      (e.back ? s.points.back() : s.points.front()) = best;
    }
  }
}

}  // namespace

double stroke_area(double length, double width, bool closed) {
  return length * width + (closed ? 0.0 : std::numbers::pi / 8 * width * width);
}

std::vector<std::uint16_t> label_components(const InkCoverage& cov) {
  const std::size_t w = cov.width, h = cov.height, n = w * h;
  // 65535 marks an unlabelled pixel, which leaves 0 to 65534 as usable labels.
  constexpr std::uint16_t kUnset = 65535;
  std::vector<std::uint16_t> labels(n, kUnset);
  // A map shorter than the image cannot be read; everything is then reported as one component 0.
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
    // Paper is labelled as well as ink: a component is a 4-connected set of pixels on the same
    // side of 0.5. Labels are given out in scan order, so label 0 holds the first pixel.
    const bool ink = cov.map[s] >= 0.5f;
    const auto lab = static_cast<std::uint16_t>(next++);
    labels[s] = lab;
    flood_fill_4(
        s, w, h, stack,
        [&](std::size_t q) {
          // The test also labels the pixel it accepts, so no pixel is accepted twice.
          if (labels[q] != kUnset || (cov.map[q] >= 0.5f) != ink) return false;
          labels[q] = lab;
          return true;
        },
        [](std::size_t) {});
  }
  // Pixels still unset after the labels ran out go to label 0 and so share it with the first
  // component; the warning says how many did.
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
  // An aspect of 3.0 is also the upper limit applied in trace_strokes_with, so with these defaults
  // the relaxed rule for branched components stays off.
  return trace_strokes_with(coverage, labels, width, height, 3.0, 1.0);
}

StrokeTrace trace_strokes_with(const InkCoverage& cov, std::span<const std::uint16_t> labels, std::size_t width,
                               std::size_t height, double min_aspect, double prune_factor) {
  StrokeTrace out;
  const std::size_t n = width * height;
  // Inputs that do not match in size give an empty trace, with no residual labels and explained at
  // 0.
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
  // A caller can loosen the length-to-width demand but not tighten it beyond 3.
  const double eff_aspect = std::min(min_aspect, 3.0);
  double total_mass = 0, explained_mass = 0;
  for (std::size_t lab = 0; lab < stats.size(); ++lab) {
    const auto& st = stats[lab];
    if (!st.present) continue;
    const auto label = static_cast<std::uint16_t>(lab);
    // Specks of up to 7 pixels and components that are mostly paper are not traced. Since
    // label_components also labels paper, this is where the background goes to the residual.
    if (st.count <= 7 || st.sum / static_cast<double>(st.count) < 0.5) {
      out.residual_labels.push_back(label);
      continue;
    }
    // Label window: bounding box widened by 2.
    const std::size_t gw = st.max_c - st.min_c + 5, gh = st.max_r - st.min_r + 5;
    // Signed, because the two-pixel margin can begin outside the image: a component starting at
    // column 0 has ox = -2. Cells outside the image stay 0, so the outline closes there too.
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
          // The label decides the side of 0.5, whatever the coverage says: own pixels are raised
          // to at least 0.501 and others lowered to at most 0.499. The iso-line thus encloses
          // exactly this component, even where it touches another, while clear coverage values
          // still place the line between pixels.
          grid[gy * gw + gx] = std::max(c, 0.501f);
          mask[gy * gw + gx] = 1;
        } else {
          grid[gy * gw + gx] = std::min(c, 0.499f);
        }
        mass += grid[gy * gw + gx];
      }
    // Counted before any rejection, so a label that fails later lowers `explained`.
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
    // The relaxed aspect is meant for components that split into several short paths at junctions.
    // A component with a single path must reach 3 by itself.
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
    std::vector<std::array<Point, 2>> raw_ends;  // each open stroke's skeleton end points
    double area = 0;
    for (const auto& path : paths) {
      const auto& raw = path.points;
      std::size_t np = raw.size();
      // With two points or fewer there is no interior from which to take a direction or a width.
      if (np <= 2) continue;
      std::vector<double> raw_w;
      raw_w.reserve(np);
      for (const auto& p : raw) raw_w.push_back(2 * f(p));
      // First width estimate, from twice the distance to the outline. The median tolerates
      // skeleton points that lie off the centre or, with a negative distance, outside the ink. The
      // step sizes below scale with it.
      const double w0 = skeleton::median(raw_w);
      if (!(w0 > 0.3) || !std::isfinite(w0)) continue;
      const double hstep = std::clamp(0.45 * w0, 0.35, 1.0);
      const double reach = std::min(std::max(w0, 1.5), 2 * hstep + 1);
      const double limit = std::max(w0, 1.5);
      // Neighbour lookup past either end: with 10 points, index -2 becomes 8 on a closed path and
      // 0 on an open one. The second modulo is needed because % keeps the sign of a negative
      // operand.
      auto idx = [&](std::ptrdiff_t i) {
        const auto sn = static_cast<std::ptrdiff_t>(np);
        if (path.closed) return static_cast<std::size_t>(((i % sn) + sn) % sn);
        return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, sn - 1));
      };
      std::vector<Point> pts(np);
      for (std::size_t i = 0; i < np; ++i) {
        const auto si = static_cast<std::ptrdiff_t>(i);
        // The direction spans two points on either side, which smooths the stair steps of a pixel
        // skeleton. If those coincide the direct neighbours are used, and failing that an
        // arbitrary axis, so the division never meets a zero length.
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
        // Climbs the distance field across the stroke until it is centred. z is subtracted, so a
        // negative z moves along +nrm.
        for (int move = 0; move < 8; ++move) {
          auto along = [&](double s) { return Point{p.x + s * nrm.x, p.y + s * nrm.y}; };
          const double fp = f(along(hstep)), f0 = f(p), fm = f(along(-hstep));
          const double second = fp - 2 * f0 + fm;
          double z = 0;
          if (second < -1e-9) {
            // Vertex of the parabola through the three samples. With hstep = 1 and fp = 1.0, f0 =
            // 1.0, fm = 0.6, second is -0.4 and z = 0.4 * 0.5 / -0.4 = -0.5: the point moves half
            // a pixel along +nrm, midway between the two equal samples.
            z = std::clamp((fp - fm) * (hstep / 2) / second, -hstep, hstep);
          } else {
            // The samples do not bend downwards, so a parabola has no peak to offer. Twelve
            // positions on each side are compared instead; only a strictly greater distance
            // counts, so on a plateau the nearest position wins and z stays 0 if nothing is
            // better.
            double best = f0;
            for (int k = 1; k <= 12; ++k) {
              const double s = k * reach / 12;
              const double a1 = f(along(s)), a2 = f(along(-s));
              if (a1 > best) z = -s;
              if (a2 > best && a2 > a1) z = s;
              best = std::max({best, a1, a2});
            }
          }
          // The total drift is bounded by about one stroke width, which keeps a point from
          // wandering into a neighbouring branch. The move that would pass the limit is not made.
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
          // With w0 = 4 and ink ending 3 pixels ahead, the end moves out by 1 and the round cap
          // covers the remaining 2. If the walk reaches `cap` without leaving the ink, the line
          // runs on into other ink and stays put; a negative extension never pulls an end back.
          const double ext = run - 0.5 * w0;
          if (run < cap && ext > 0) pts[e] = Point{tip.x + ext * dir.x, tip.y + ext * dir.y};
        }
      }
      if (!path.closed) {
        pts = sharpen_corners(std::move(pts), w0, [&](Point q) { return f(q) > 0; });
        // Sharpening can drop points, and all the arrays below are sized by np.
        np = pts.size();
      }
      std::vector<double> widths(np), wsig(np), psig(np), inked(np);
      for (std::size_t i = 0; i < np; ++i) {
        const Point q = pts[i];
        const BoundaryHit h1 = index.nearest(q.x, q.y);
        // Reflecting the nearest outline point through q lands near the opposite edge: q = (5, 5)
        // with a hit at (5, 3) looks around (5, 7). The second hit is used for that edge's
        // uncertainty only; the width comes from the first.
        const BoundaryHit h2 = index.nearest(2 * q.x - h1.point.x, 2 * q.y - h1.point.y);
        widths[i] = 2 * h1.distance;
        {
          const Point a = pts[i == 0 ? (path.closed ? np - 1 : 0) : i - 1];
          const Point b = pts[i + 1 == np ? (path.closed ? 0 : i) : i + 1];
          const double l = point_dist(a, b);
          // The normal comes from the neighbouring points, so this has to follow centring and
          // sharpening. The extra 1.5 pixels carry the section over the anti-aliased fringe.
          inked[i] = l > 1e-9 ? cross_section(cov, q, Point{(b.y - a.y) / l, (a.x - b.x) / l}, h1.distance + 1.5)
                              : widths[i];
        }
        // Converts coverage noise into an edge position error: the same noise shifts a steep edge
        // little and a soft one a lot. Where the map is flat there is no edge to locate and the
        // largest value, 4 pixels, is used.
        auto unc = [&](Point b) {
          const double g = coverage::gradient_norm(cov, b.x, b.y);
          const double e = g <= 1e-6 ? 4.0 : cov.sigma_alpha / g;
          return std::clamp(std::hypot(e, cov.sigma_base), 0.001, 4.0);
        };
        const double s1 = unc(h1.point), s2 = unc(h2.point);
        // The width is the difference of two edge positions, so their errors add in quadrature.
        // The centre is their mean, hence half of that.
        wsig[i] = std::sqrt(s1 * s1 + s2 * s2);
        psig[i] = wsig[i] / 2;
      }
      std::vector<std::size_t> used;
      if (path.closed) {
        for (std::size_t i = 0; i < np; ++i) used.push_back(i);
      } else {
        std::vector<double> cum(np, 0);
        for (std::size_t i = 1; i < np; ++i) cum[i] = cum[i - 1] + point_dist(pts[i - 1], pts[i]);
        // Widths near the ends of an open stroke are distorted by caps and junctions, so the
        // statistics use interior points.
        used = interior_indices(cum, w0, cum.back());
        if (used.size() < 3) {
          used.clear();
          // Too few interior points: the middle third is used, and at least one point. For np = 9
          // these are points 3, 4 and 5.
          const std::size_t lo = np / 3, hi = std::min(np, std::max(2 * np / 3, np / 3 + 1));
          for (std::size_t i = lo; i < hi; ++i) used.push_back(i);
        }
      }
      const std::vector<double> uw = gather_at(widths, used), us = gather_at(wsig, used);
      const double wmed = skeleton::median(uw);
      const double spread = mad_spread(uw, wmed);
      // The width drawn: the ink across the line, within a quarter pixel of its iso-line width.
      const double winked = skeleton::median(gather_at(inked, used));
      // An iso-line width of 2.0 with 2.6 of ink across gives 2.25. The limit keeps touching ink
      // from inflating the stroke.
      const double width = std::isfinite(winked) ? std::clamp(winked, wmed - 0.25, wmed + 0.25) : wmed;
      const double sig = skeleton::median(us);
      const double length = polyline_length(pts, path.closed);
      const double floor_sig = std::isnan(sig) ? kWidthFloor : std::max(sig, kWidthFloor);
      // A stroke needs an even width, within three times its noise, a positive width, and enough
      // length: 6 pixels for a width of 2 at an aspect of 3. The tests are written as negated
      // conditions so that a NaN fails them.
      if (!(spread <= 3 * floor_sig) || !(wmed > 0) || !(length / wmed >= label_aspect)) continue;
      Stroke s;
      s.points = pts;
      s.point_sigmas.reserve(np);
      for (std::size_t i = 0; i < np; ++i)
        s.point_sigmas.push_back(contour::curvature_sigma(pts, i, std::max(psig[i], 0.001), path.closed));
      s.width = width;
      s.width_sigma =
          std::hypot(spread / std::sqrt(std::max<double>(static_cast<double>(uw.size()), 1.0)), kWidthFloor);
      s.label = label;
      s.closed = path.closed;
      area += stroke_area(length, width, path.closed);
      strokes.push_back(std::move(s));
      // Must be pushed together with the stroke: meet_at_junctions finds a stroke's skeleton ends
      // by the same index.
      raw_ends.push_back({raw.front(), raw.back()});
    }
    if (strokes.empty()) {
      reject();
      continue;
    }
    meet_at_junctions(strokes, raw_ends, cov);
    // With a relaxed aspect every single path may be short, so the strokes of a branched component
    // must together still be at least three widths long.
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
    // The drawn area must account for the ink of the window, neither much less nor much more.
    // Acceptance is all or nothing: strokes reach the output only after this test, so a rejected
    // label leaves none behind. An area of 70 to 150 percent of the mass passes.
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
  // Share of the ink mass that lies in accepted labels, not a measure of how closely the strokes
  // fit.
  out.explained = total_mass > 0 ? std::clamp(explained_mass / total_mass, 0.0, 1.0) : 0.0;
  return out;
}

// ---- refinement and residual ----

namespace {

// Pixel ranges with x1 and y1 exclusive.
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
  // The limits are applied while the values are still doubles, so that only values within range
  // are converted. A point at x = 10 with a margin of 3 in a wide image gives 7 to 14, that is
  // pixels 7 to 13.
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
  // h0 keeps the starting half width and `offsets` the shift of each point along its normal summed
  // over all passes. Both limits below are measured from the start, so more passes cannot carry a
  // stroke further: at most 0.25 for the half width and 0.25 for a summed shift.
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
        // Uses the current state of `strokes`: strokes earlier in the list have already been
        // refined in this pass, later ones not yet. Index k marks the stroke being fitted.
        return outline::render_other_strokes(as_centerline(strokes), k, win.x0, win.y0, win.x1, win.y1);
      };
      const double width_before = 2 * hh;
      {
        const Window win = window_around(pts, hh + 2, w, h);
        const auto others = others_over(win);
        auto c = [&](double r) {
          return outline::stroke_window_cost(map, others, pts, s.closed, r, win.x0, win.y0, win.x1, win.y1);
        };
        // Three costs 0.02 apart give the slope and the curvature for one Newton step; 0.0004 is
        // 0.02 squared. Costs of 1.0002, 1.0000 and 1.0006 give a curvature of 2 and a step of
        // 0.01 / 2 = 0.005 outwards. Without positive curvature there is no minimum to head for
        // and the width stays.
        const double cp = c(hh + 0.02), c0 = c(hh), cm = c(hh - 0.02);
        const double a = (cp - 2 * c0 + cm) / 0.0004;
        if (a > 1e-9 && std::isfinite(a)) {
          const double next = hh + ((cp - cm) / -0.04) / a;
          if (std::isfinite(next)) hh = std::clamp(next, h0[k] - 0.25, h0[k] + 0.25);
        }
      }
      const double m = hh + 2;
      // Points are updated in place, so each one is fitted against the already moved point before
      // it and with the half width just found.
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
        // Interior points are tied to the mean shift of their two neighbours, which stops single
        // points from chasing pixel noise and making the line jagged. The ends of an open stroke
        // are free.
        const bool penalised = (s.closed && n > 2) || (!s.closed && i > 0 && i + 1 < n);
        double& o = offsets[k][i];
        const double mean_nb =
            penalised ? (offsets[k][(i + n - 1) % n] + offsets[k][(i + 1) % n]) / 2 : 0.0;
        const Point base = pts[i];
        // `off` is the summed shift, while `base` already contains the shift o; only the
        // difference is applied. The function leaves pts[i] at the trial position.
        auto total = [&](double off) {
          pts[i] = {base.x + (off - o) * nrm.x, base.y + (off - o) * nrm.y};
          double t = outline::stroke_window_cost(map, others, pts, s.closed, hh, win.x0, win.y0, win.x1, win.y1);
          if (penalised) t += 0.35 * (off - mean_nb) * (off - mean_nb);
          return t;
        };
        const double t0 = total(o), tp = total(o + 0.02), tm = total(o - 0.02);
        // Needed because the last trial left the point displaced, and it must stay at `base` if no
        // step is taken below.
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
      // The stroke is written back only after all its points are done; until then `strokes` holds
      // its old shape.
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

namespace {

// RMS coverage error of one stroke over the pixels it reaches, drawn together with the other strokes
// of its component (`others`, the max of their coverage over the window) so that a junction counts
// once and a component's other strokes are not scored against this one.
double residual_over(const Stroke& stroke, const InkCoverage& cov, std::span<const std::uint16_t> labels,
                     std::span<const CenterlineStroke> others) {
  const std::size_t w = cov.width, h = cov.height;
  // Infinity stands for "cannot be scored", here and below, so an unusable stroke ranks as the
  // worst fit rather than a perfect 0.
  if (w == 0 || h == 0 || labels.size() < w * h || cov.map.size() < w * h) return kInf;
  const double r = stroke.width / 2;
  const StrokeOutline o = outline::stroke_polygon(stroke.points, stroke.closed, r);
  if (o.outer.size() <= 2) return kInf;
  const Window win = window_around(stroke.points, r + 2, w, h);
  // The index passed lies past the end of `others`, so none of them is singled out: the caller has
  // already left out the stroke being scored.
  const std::vector<float> rest =
      outline::render_other_strokes(others, others.size(), win.x0, win.y0, win.x1, win.y1);
  const std::size_t ww = win.x1 - win.x0;
  std::vector<Point> a, b;
  std::vector<Piece> pieces;  // filled at the first overlap
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = win.y0; y < win.y1; ++y)
    for (std::size_t x = win.x0; x < win.x1; ++x) {
      const double rv = outline::pixel_coverage(o, static_cast<double>(x), static_cast<double>(y), a, b);
      const std::size_t i = y * w + x;
      // The stroke's own ink counts wherever it lies in the window, reached or not; other pixels only
      // where the stroke reaches them.
      const bool own = labels[i] == stroke.label;
      if (!own && !(rv > 0.001)) continue;
      // The anti-aliased fringe of a line lies in the paper around it: its ink is observed there
      // too. Only another ink component's pixels count as none of this stroke's ink.
      const double observed = own ? cov.map[i] : (cov.map[i] < 0.5f ? cov.map[i] : 0);
      const float e = rest.empty() ? 0.0f : rest[(x - win.x0) + (y - win.y0) * ww];
      double drawn = std::max(rv, std::isnan(e) ? 0.0 : static_cast<double>(e));
      // Where strokes overlap, their union's coverage is neither the larger nor the sum: sampled.
      if (rv < 0.999 && e > 0.001f && e < 0.999f) {
        // Built on the first need, as most strokes have few overlapping pixels or none. The scored
        // stroke and all the others go in, since the samples measure the whole union.
        if (pieces.empty()) {
          pieces.push_back({stroke.points, stroke.width / 2, stroke.closed});
          for (const auto& o : others) pieces.push_back({o.points, o.width / 2, o.closed});
        }
        drawn = union_coverage(pieces, x, y);
      }
      // Own ink that nothing covers counts in full: observed 1 and drawn 0 adds 1 to the sum.
      sum += (drawn - observed) * (drawn - observed);
      ++count;
    }
  return count == 0 ? kInf : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

double stroke_residual(const Stroke& stroke, const InkCoverage& cov, std::span<const std::uint16_t> labels) {
  // Scored on its own: ink of the same label that belongs to other strokes and falls in the window
  // counts as error. Use stroke_residuals for components with junctions.
  return residual_over(stroke, cov, labels, {});
}

std::vector<double> stroke_residuals(std::span<const Stroke> strokes, const InkCoverage& cov,
                                     std::span<const std::uint16_t> labels) {
  std::vector<double> out;
  out.reserve(strokes.size());
  std::vector<CenterlineStroke> others;
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    // Only strokes of the same label are drawn along; results keep the order of the input strokes.
    others.clear();
    for (std::size_t j = 0; j < strokes.size(); ++j)
      if (j != k && strokes[j].label == strokes[k].label)
        others.push_back({strokes[j].points, strokes[j].width, strokes[j].closed});
    out.push_back(residual_over(strokes[k], cov, labels, others));
  }
  return out;
}

}  // namespace scrivet_trace::centerline
