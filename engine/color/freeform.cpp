/*
 * Paints a gradient from coloured points in the plane and from curves drawn through them.
 * build_field converts the colours once and cuts each curve into short weighted segments; blend_at
 * mixes points and segments by distance at one position, and rasterize calls it for a run of
 * pixels. The other functions turn gradient stops into points and back, so that a paint can hold
 * both forms.
 */
#include "engine/color/freeform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/color/gradient.hpp"

namespace tindrel_color::freeform {

namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point cubic_at(const Cubic& c, double t) {
  double u = 1.0 - t;
  double w0 = u * u * u, w1 = 3.0 * u * u * t, w2 = 3.0 * u * t * t, w3 = t * t * t;
  return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x, w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y};
}

float lerp_f(float a, float b, float t) { return a + (b - a) * t; }

std::uint8_t to_byte(float v) {
  float x = std::round(v * 255.0f);
  // The negated test also catches NaN, which must not reach the cast. 0.5 gives 127.5 and rounds
  // to 128.
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255 : static_cast<std::uint8_t>(x);
}

float clamp01(float v) {
  // std::clamp would hand a NaN back unchanged.
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

std::vector<Cubic> line_spans(const Freeform& ff, std::size_t line) {
  std::vector<Cubic> out;
  if (line >= ff.lines.size()) return out;
  const auto& idx = ff.lines[line];
  std::vector<Point> p;
  p.reserve(idx.size());
  for (auto i : idx) {
    // One bad index drops the whole line. A non-empty result therefore proves each index valid,
    // and build_field relies on that.
    if (i >= ff.points.size()) return {};
    p.push_back(ff.points[static_cast<std::size_t>(i)].at);
  }
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(p.size());
  // Clamping the index repeats the end points where a neighbour is absent, so the first and last
  // spans need no special case.
  auto at = [&](std::ptrdiff_t i) { return p[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, n - 1))]; };
  const double sixth = 0.16666666666666666;
  for (std::ptrdiff_t j = 0; j + 1 < n; ++j) {
    Point a = at(j), b = at(j + 1), before = at(j - 1), after = at(j + 2);
    // The curve passes through its points, with each handle one sixth of the way along the vector
    // between the neighbours on either side. For x = 0, 6, 12 the first span has handles at 0 + 6
    // / 6 = 1 and 6 - 12 / 6 = 4.
    out.push_back({a,
                   Point{a.x + (b.x - before.x) * sixth, a.y + (b.y - before.y) * sixth},
                   Point{b.x - (after.x - a.x) * sixth, b.y - (after.y - a.y) * sixth}, b});
  }
  return out;
}

FreeformField build_field(const Freeform& ff, double extent, const ColorConverter& convert) {
  FreeformField field;
  field.points.reserve(ff.points.size());
  for (const auto& p : ff.points) {
    Rgb3 rgb = convert(p.color);
    float spread = std::clamp(p.spread, 0.0f, 1.0f);
    // The spread becomes a radius in the units of extent. Points that belong to a line are added
    // here too, so they count both alone and through their segments.
    field.points.push_back({p.at, static_cast<double>(spread) * extent, rgb[0], rgb[1], rgb[2], p.opacity});
  }
  for (std::size_t li = 0; li < ff.lines.size(); ++li) {
    const auto& idx = ff.lines[li];
    auto spans = line_spans(ff, li);
    if (spans.empty()) continue;
    std::vector<FieldPoint> samples;
    samples.reserve(spans.size() * 16 + 1);
    for (std::size_t j = 0; j < spans.size(); ++j) {
      const FieldPoint& a = field.points[static_cast<std::size_t>(idx[j])];
      const FieldPoint& b = field.points[static_cast<std::size_t>(idx[j + 1])];
      // Later spans skip s = 0, which would repeat the last sample of the span before. Two spans
      // give 17 + 16 = 33 samples.
      for (int s = j == 0 ? 0 : 1; s <= 16; ++s) {
        float tau = static_cast<float>(s) * 0.0625f;
        FieldPoint fp;
        fp.position = cubic_at(spans[j], tau);
        fp.radius = a.radius + (b.radius - a.radius) * tau;
        fp.r = lerp_f(a.r, b.r, tau);
        fp.g = lerp_f(a.g, b.g, tau);
        fp.b = lerp_f(a.b, b.b, tau);
        fp.a = lerp_f(a.a, b.a, tau);
        samples.push_back(fp);
      }
    }
    double total = 0.0;
    for (std::size_t i = 1; i < samples.size(); ++i) total += dist(samples[i - 1].position, samples[i].position);
    double count = static_cast<double>(std::max<std::size_t>(samples.size() - 1, 1));
    for (std::size_t i = 1; i < samples.size(); ++i) {
      // A segment weighs its share of the line's length, so the weights of a line add up to about
      // 1 however long it is. If all samples coincide, the shares are equal.
      double w = total > 0.0 ? dist(samples[i - 1].position, samples[i].position) / total : 1.0 / count;
      field.segments.push_back({samples[i - 1], samples[i], w});
    }
  }
  // Grows with the extent, and the added 1 keeps it above zero when the extent is 0.
  field.epsilon = (std::fabs(extent) + 1.0) * 0.000000001;
  return field;
}

// Inside a radius a feature weighs more the deeper the position lies; outside, its weight is the
// inverse square of the distance to the edge of the radius. One feature that covers the position
// silences those that do not.
std::array<float, 4> blend_at(const FreeformField& field, double x, double y) {
  struct Acc {
    double w = 0, r = 0, g = 0, b = 0, a = 0;
    void add(double weight, float cr, float cg, float cb, float ca) {
      w += weight;
      r += cr * weight;
      g += cg * weight;
      b += cb * weight;
      a += ca * weight;
    }
  } inner, outer, edge;
  // A position exactly on the edge of a spread (or so close that the inverse square overflows)
  // takes the limit: the colour of the features it touches, by their shares.
  auto add_outer = [&](double share, double weight, float r, float g, float b, float a) {
    if (std::isfinite(weight)) outer.add(weight, r, g, b, a);
    else edge.add(share, r, g, b, a);
  };
  const double eps = field.epsilon;
  const Point X{x, y};
  for (const auto& p : field.points) {
    double d = dist(X, p.position);
    // With radius 10, a distance of 4 weighs 6 plus eps, and a distance of 12 weighs 1 / 4 in the
    // outer sum. The eps lets a point of zero radius still win at its own position.
    if (p.radius > d || eps >= d) inner.add(p.radius - d + eps, p.r, p.g, p.b, p.a);
    else add_outer(1.0, 1.0 / ((d - p.radius) * (d - p.radius)), p.r, p.g, p.b, p.a);
  }
  for (const auto& s : field.segments) {
    Point v{s.end.position.x - s.start.position.x, s.end.position.y - s.start.position.y};
    double vv = v.x * v.x + v.y * v.y;
    double t = 0.0;
    // Finds the nearest place on the segment, held between its ends. A segment of zero length
    // keeps t = 0, which avoids dividing by zero.
    if (vv > 0.0) t = std::clamp(((X.x - s.start.position.x) * v.x + (X.y - s.start.position.y) * v.y) / vv, 0.0, 1.0);
    // The parameter is rounded to 32 bits before any use: foot point, radius and channels.
    float tf = static_cast<float>(t);
    double td = tf;
    double radius = s.start.radius + (s.end.radius - s.start.radius) * td;
    double d = dist({s.start.position.x + v.x * td, s.start.position.y + v.y * td}, X);
    float r = lerp_f(s.start.r, s.end.r, tf), g = lerp_f(s.start.g, s.end.g, tf), b = lerp_f(s.start.b, s.end.b, tf),
          a = lerp_f(s.start.a, s.end.a, tf);
    if (radius > d || eps >= d) inner.add(s.weight * (radius - d + eps), r, g, b, a);
    else add_outer(s.weight, s.weight / ((d - radius) * (d - radius)), r, g, b, a);
  }
  const Acc& use = inner.w > 0.0 ? inner : edge.w > 0.0 ? edge : outer;
  // Without features, or when the weights overflow, the result is fully transparent.
  if (!(use.w > 0.0) || !std::isfinite(use.w)) return {0.0f, 0.0f, 0.0f, 0.0f};
  return {static_cast<float>(use.r / use.w), static_cast<float>(use.g / use.w), static_cast<float>(use.b / use.w),
          static_cast<float>(use.a / use.w)};
}

// Handles pixels first up to but not including last, numbered row by row, and appends them to out
// without clearing it, so a caller can fill an image in bands.
void rasterize(const FreeformField& field, double x0, double y0, double dx, double dy, std::uint16_t columns,
               std::size_t first, std::size_t last, PixelForm form, std::vector<std::uint32_t>& out) {
  const std::size_t cols = std::max<std::uint16_t>(columns, 1);
  if (last > first) out.reserve(out.size() + (last - first));
  for (std::size_t i = first; i < last; ++i) {
    // Samples at pixel centres: with 3 columns, pixel 7 is column 1 of row 2, at x0 + 1.5 * dx and
    // y0 + 2.5 * dy.
    double cx = x0 + (static_cast<double>(i % cols) + 0.5) * dx;
    double cy = y0 + (static_cast<double>(i / cols) + 0.5) * dy;
    auto c = blend_at(field, cx, cy);
    std::uint8_t bytes[4];
    if (form == PixelForm::Premultiplied) {
      float a = clamp01(c[3]);
      // Multiplying before rounding loses less than multiplying bytes: 0.5 at alpha 0.5 is 63.75
      // and becomes 64.
      for (int k = 0; k < 3; ++k) bytes[k] = to_byte(clamp01(c[k]) * a);
      bytes[3] = to_byte(a);
    } else {
      for (int k = 0; k < 4; ++k) bytes[k] = to_byte(clamp01(c[k]));
    }
    // The first channel takes the lowest byte, so opaque red is 0xFF0000FF.
    out.push_back(static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                  (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24));
  }
}

Freeform default_points(const std::vector<GradientStop>& stops, const Bounds& b) {
  // The floor keeps empty or inverted bounds from causing a division by zero.
  double w = std::max(b.x1 - b.x0, 0.000000001), h = std::max(b.y1 - b.y0, 0.000000001);
  double ratio = std::round(2.0 * std::max(w, h) / std::min(w, h));
  // Catches NaN and values too large for the integer before the cast, which would be undefined for
  // them.
  std::uint64_t v = !(ratio > 0.0) ? 0
                    : ratio >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(ratio);
  // The longer side gets 2 to 4 points and the shorter one 2. A square has ratio 2 and gives 2 by
  // 2, sides of 3:2 give 3 by 2, and 2:1 or longer gives 4 by 2.
  int along = v < 3 ? 2 : static_cast<int>(std::min<std::uint64_t>(v, 4));
  int cols = w >= h ? along : 2, rows = w >= h ? 2 : along;
  Freeform ff;
  const int q = cols * rows;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      // Odd rows run backwards, so consecutive points are neighbours and the gradient's colours
      // wind through the grid without a jump.
      int c = r % 2 == 0 ? k : cols - 1 - k;
      FreeformPoint p;
      p.at = {b.x0 + (c + 0.5) / cols * w, b.y0 + (r + 0.5) / rows * h};
      ff.points.push_back(p);
    }
  for (int i = 0; i < q; ++i) {
    // q is at least 4, so the divisor is never zero; a 2 by 2 grid samples the gradient at 0, 1/3,
    // 2/3 and 1.
    auto [color, opacity] = gradient_color_at(stops, static_cast<float>(i) / static_cast<float>(q - 1));
    ff.points[static_cast<std::size_t>(i)].color = color;
    ff.points[static_cast<std::size_t>(i)].opacity = opacity;
    ff.points[static_cast<std::size_t>(i)].spread = 0.0f;
  }
  return ff;
}

Freeform points_from_gradient(const Bounds& rect, const std::vector<GradientStop>& stops) {
  return default_points(stops, rect);
}

// Offsets follow the order of the points and ignore their positions, so five points land at 0,
// 0.25, 0.5, 0.75 and 1. The result has at least two stops, even for no points or one.
std::vector<GradientStop> stops_from_points(const std::vector<FreeformPoint>& points) {
  auto stop = [](const Color& c, float offset, float opacity) {
    GradientStop s;
    s.color = c;
    s.offset = offset;
    s.opacity = opacity;
    return s;
  };
  if (points.empty()) return {stop(Color::rgb(1, 1, 1), 0.0f, 1.0f), stop(Color::rgb(0, 0, 0), 1.0f, 1.0f)};
  // A single point is doubled, because the even spacing below would divide 0 by 0.
  if (points.size() == 1)
    return {stop(points[0].color, 0.0f, points[0].opacity), stop(points[0].color, 1.0f, points[0].opacity)};
  std::vector<GradientStop> out;
  const float last = static_cast<float>(points.size() - 1);
  for (std::size_t i = 0; i < points.size(); ++i)
    out.push_back(stop(points[i].color, static_cast<float>(i) / last, points[i].opacity));
  return out;
}

}  // namespace tindrel_color::freeform

namespace tindrel_color {

// Shares the paint's own points when it has some; otherwise builds a new set from the stops and
// leaves the paint unchanged. A freeform without points still passes on its mode.
std::shared_ptr<const Freeform> gradient_freeform_or_default(const GradientPaint& paint, const Bounds& bounds) {
  if (paint.freeform && !paint.freeform->points.empty()) return paint.freeform;
  Freeform ff = freeform::default_points(paint.gradient.stops, bounds);
  ff.mode = paint.freeform ? paint.freeform->mode : 0;
  return std::make_shared<const Freeform>(std::move(ff));
}

void gradient_install_freeform(GradientPaint& paint, Freeform ff) {
  // The stops must be taken before ff is moved from on the next line. Rewriting them keeps both
  // forms of the paint in step.
  paint.gradient.stops = freeform::stops_from_points(ff.points);
  paint.freeform = std::make_shared<const Freeform>(std::move(ff));
}

}  // namespace tindrel_color
