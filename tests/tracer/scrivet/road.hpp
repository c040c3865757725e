#pragma once
// Helpers of the road tests: images painted by code, the SVG rendered back with librsvg and compared.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-sr/detect.hpp"
#include "tracer/scrivet-svgmin/xml.hpp"

namespace road {

struct Rgba {
  double r, g, b, a;
};

struct Image {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

inline std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Paints with 4x4 supersampling (`samples` a side) so that edges are anti-aliased the way exported
// artwork is. `shade` returns the colour at a point, painted over what lies beneath with its alpha.
inline Image paint(std::uint32_t w, std::uint32_t h, const std::function<Rgba(double, double)>& shade,
                   int samples = 4) {
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  const double side = samples, all = side * side;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx) {
          const Rgba c = shade(x + (sx + 0.5) / side, y + (sy + 0.5) / side);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      std::uint8_t* p = &im.px[(std::size_t{y} * w + x) * 4];
      p[3] = to_byte(a / all);
      if (a > 0) {
        p[0] = to_byte(r / a);
        p[1] = to_byte(g / a);
        p[2] = to_byte(b / a);
      }
    }
  return im;
}

inline Rgba over(Rgba top, Rgba under) {
  const double a = top.a + under.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

inline double dist(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// Distance from a point to the segment a-b.
inline double segment_dist(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

constexpr Rgba kWhite{1, 1, 1, 1};

// Four flat inks: a navy ring (a hole showing the ground), an orange rounded rectangle with a round
// hole, a red triangle and green letter-like strokes.
inline Image flat_logo() {
  return paint(160, 120, [](double x, double y) -> Rgba {
    const double d = dist(x, y, 40, 44);
    if (d < 28 && d > 14) return {0.1, 0.15, 0.45, 1};
    // Rounded rectangle 80..148 x 14..74, corner radius 10, with a hole.
    const double qx = std::max(std::abs(x - 114) - 24, 0.0), qy = std::max(std::abs(y - 44) - 20, 0.0);
    if (std::hypot(qx, qy) < 10 && dist(x, y, 114, 44) > 11) return {0.95, 0.55, 0.1, 1};
    // Triangle.
    if (y > 82 && y < 112 && std::abs(x - 30) < (y - 82) * 0.7) return {0.85, 0.1, 0.15, 1};
    // "Text": a vertical bar, an arc and a diagonal, 4 px thick.
    if (segment_dist(x, y, 62, 84, 62, 110) < 2.2) return {0.1, 0.5, 0.2, 1};
    const double ad = dist(x, y, 88, 97);
    if (std::abs(ad - 11) < 2.2 && !(x > 88 && y < 97)) return {0.1, 0.5, 0.2, 1};
    if (segment_dist(x, y, 112, 110, 140, 84) < 2.2) return {0.1, 0.5, 0.2, 1};
    return kWhite;
  });
}

// A badge: a disc filled with a vertical linear gradient and a white star-like emblem inside, on a
// white ground, beside a square with a horizontal gradient.
inline Image gradient_badge() {
  return paint(160, 112, [](double x, double y) -> Rgba {
    const double d = dist(x, y, 56, 56);
    if (d < 48) {
      const double t = (y - 8) / 96.0;
      if (d < 14) return kWhite;
      return {0.05 + 0.1 * t, 0.2 + 0.6 * t, 0.8 - 0.2 * t, 1};
    }
    if (x > 112 && x < 152 && y > 20 && y < 92) {
      const double t = (x - 112) / 40.0;
      return {0.9, 0.3 + 0.6 * t, 0.2, 1};
    }
    return kWhite;
  });
}

// Black lines 2.5 px wide on white: a circle, a wavy curve, a polyline and a cross.
inline Image line_drawing() {
  return paint(144, 112, [](double x, double y) -> Rgba {
    constexpr Rgba ink{0.05, 0.05, 0.05, 1};
    if (std::abs(dist(x, y, 36, 36) - 24) < 1.25) return ink;
    const double wave = 80 + 10 * std::sin((x - 8) / 14.0);
    if (x > 8 && x < 136 && std::abs(y - wave) < 1.25) return ink;
    if (segment_dist(x, y, 76, 12, 100, 52) < 1.25 || segment_dist(x, y, 100, 52, 128, 16) < 1.25) return ink;
    if (segment_dist(x, y, 12, 100, 40, 100) < 1.25 || segment_dist(x, y, 26, 90, 26, 108) < 1.25) return ink;
    return kWhite;
  });
}

// Transparent ground: an opaque red disc, a half-transparent blue bar over it and a soft-edged
// green square.
inline Image transparent_art() {
  return paint(128, 96, [](double x, double y) -> Rgba {
    Rgba c{0, 0, 0, 0};
    if (dist(x, y, 44, 48) < 30) c = {0.9, 0.15, 0.1, 1};
    if (x > 90 && x < 118 && y > 20 && y < 76) c = {0.1, 0.7, 0.3, 1};
    if (y > 40 && y < 58 && x > 8 && x < 84) c = over({0.1, 0.2, 0.9, 0.5}, c);
    return c;
  });
}

// A photo-like two-dimensional gradient with fixed pseudo-random noise of about +-6 levels.
inline Image noisy_photo() {
  Image im = paint(96, 72, [](double x, double y) -> Rgba {
    return {0.2 + 0.6 * x / 96, 0.3 + 0.4 * y / 72, 0.7 - 0.4 * (x + y) / 168, 1};
  });
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < im.px.size(); ++i) {
    if (i % 4 == 3) continue;
    s = s * 1664525u + 1013904223u;
    const int n = static_cast<int>((s >> 24) % 13) - 6;
    im.px[i] = static_cast<std::uint8_t>(std::clamp(int{im.px[i]} + n, 0, 255));
  }
  return im;
}

struct Match {
  double mean = 0;      // per channel, over covered pixels
  double far = 0;       // share of covered pixels off by more than 32 somewhere
  double alpha = 0;     // mean absolute alpha error over all pixels
};

inline Match compare(const Image& im, const scrivet_sr::detect::FloatImage& r) {
  Match m;
  std::size_t covered = 0, far = 0;
  double sum = 0, asum = 0;
  for (std::size_t i = 0; i < std::size_t{im.w} * im.h; ++i) {
    const std::uint8_t* p = &im.px[i * 4];
    const float* q = &r.data[i * 4];
    const double ia = p[3] / 255.0, ra = q[3];
    asum += std::abs(ia - ra) * 255.0;
    if (ia <= 0.5) continue;
    ++covered;
    double worst = 0;
    for (int c = 0; c < 3; ++c) {
      const double a = (p[c] / 255.0 * ia + (1 - ia)) * 255.0;
      const double b = (q[c] * ra + (1 - ra)) * 255.0;
      sum += std::abs(a - b);
      worst = std::max(worst, std::abs(a - b));
    }
    if (worst > 32) ++far;
  }
  m.mean = covered ? sum / (3.0 * covered) : 0;
  m.far = covered ? double(far) / covered : 0;
  m.alpha = asum / (double(im.w) * im.h);
  return m;
}

// Path commands in all `d` attributes plus one per shape element: the size of what a designer would
// have to edit.
inline std::size_t node_count(const scrivet_svgmin::xml::Document& doc) {
  std::size_t n = 0;
  for (const auto& node : doc.nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    if (node.local == "circle" || node.local == "ellipse" || node.local == "rect") ++n;
    if (const auto* d = scrivet_svgmin::xml::Document::attribute(node, "d"))
      n += std::count_if(d->value.begin(), d->value.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E'; });
  }
  return n;
}

// Line art, black on white: one- and two-pixel lines at many slopes (an umbrella's canopy and ribs, a
// thin circle, a two-pixel zigzag), a rim of separate dots round a disc outline and a closed map
// coastline drawn one pixel wide from a sum of sines.
inline Image line_art() {
  return paint(240, 180, [](double x, double y) -> Rgba {
    constexpr Rgba ink{0, 0, 0, 1};
    // Umbrella: a half circle canopy (1 px), ribs from its centre (1 px), a handle (2 px).
    const double cx = 62, cy = 62, r = 46;
    const double d = dist(x, y, cx, cy);
    if (y <= cy && std::abs(d - r) < 0.5) return ink;
    if (std::abs(y - cy) < 0.5 && std::abs(x - cx) <= r) return ink;
    for (int k = 1; k < 8; ++k) {
      const double a = std::numbers::pi * k / 8;
      if (segment_dist(x, y, cx, cy, cx - r * std::cos(a), cy - r * std::sin(a)) < 0.5) return ink;
    }
    if (segment_dist(x, y, cx, cy, cx, cy + 48) < 1.0) return ink;
    if (std::abs(dist(x, y, cx + 8, cy + 48) - 8) < 1.0 && y > cy + 48) return ink;
    // Two-pixel zigzag along the bottom.
    for (int k = 0; k < 10; ++k) {
      const double x0 = 8 + 11 * k, y0 = (k % 2) ? 170 : 150, y1 = (k % 2) ? 150 : 170;
      if (segment_dist(x, y, x0, y0, x0 + 11, y1) < 1.0) return ink;
    }
    // A thin one-pixel circle and a dotted rim round it.
    const double e = dist(x, y, 180, 50);
    if (std::abs(e - 30) < 0.5) return ink;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * std::numbers::pi * k / 24;
      if (dist(x, y, 180 + 40 * std::cos(a), 50 + 40 * std::sin(a)) < 1.6) return ink;
    }
    // Coastline: a wobbly closed outline, one pixel wide.
    const double ox = 175, oy = 135, t = std::atan2(y - oy, x - ox);
    const double rr = 30 + 4 * std::sin(3 * t + 0.4) + 2.5 * std::sin(7 * t + 1.3) + 1.2 * std::sin(13 * t + 2.1) +
                      0.6 * std::sin(29 * t + 0.7);
    if (std::abs(dist(x, y, ox, oy) - rr) < 0.5) return ink;
    return kWhite;
  });
}

// A map in line art: five coastlines 2.5 px wide and five round islands in black, over a grey graticule
// one pixel wide every 60 px (grey 128, half-way between the black and the white) that the coasts cross
// and cut, anti-aliased. The black outnumbers the grey, which then reads as a blend of it and the white.
// Without `meridians` the grid is its parallels alone, and no grey pixel has four grey neighbours.
inline Image graticule_map(bool meridians = true) {
  return paint(240, 180, [=](double x, double y) -> Rgba {
    constexpr Rgba ink{0, 0, 0, 1};
    constexpr std::array<std::array<double, 3>, 5> coasts{
        {{90, 80, 52}, {190, 120, 34}, {60, 130, 30}, {180, 45, 28}, {120, 90, 20}}};
    for (const auto& [ox, oy, r0] : coasts) {
      const double t = std::atan2(y - oy, x - ox);
      const double rr = r0 + 5 * std::sin(3 * t + 0.4) + 3 * std::sin(7 * t + 1.3) + 1.5 * std::sin(13 * t + 2.1);
      if (std::abs(dist(x, y, ox, oy) - rr) < 1.25) return ink;
    }
    constexpr std::array<std::array<double, 2>, 5> islands{{{30, 30}, {150, 60}, {210, 160}, {100, 150}, {220, 20}}};
    for (const auto& [ix, iy] : islands)
      if (dist(x, y, ix, iy) < 4) return ink;
    constexpr Rgba grey{128 / 255.0, 128 / 255.0, 128 / 255.0, 1};
    if (meridians && std::fmod(x, 60.0) >= 20 && std::fmod(x, 60.0) < 21) return grey;
    if (std::fmod(y, 60.0) >= 20 && std::fmod(y, 60.0) < 21) return grey;
    return kWhite;
  });
}

// Crisp hatching, whole pixels on white: a cross-hatch of one-pixel 45-degree lines (top left), one of
// two-pixel lines (top right), single one- and two-pixel 45-degree lines, three shallow one-pixel red
// lines, staircases of runs meeting at their corners, and a steeper one of runs of one and two pixels
// (bottom).
inline Image hatching() {
  constexpr std::uint32_t w = 160, h = 230;
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  auto ink = [&](long x, long y) {
    if (x < 0 || y < 0 || x >= long(w) || y >= long(h)) return;
    std::uint8_t* p = &im.px[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
    p[0] = p[1] = p[2] = 0;
  };
  for (long x = 4; x < 76; ++x)
    for (long y = 4; y < 64; ++y) {
      if ((x - y + 400) % 8 == 0 || (x + y) % 8 == 0) ink(x, y);
      const long u = x + 80;
      if ((u - y + 400) % 10 < 2 || (u + y) % 10 < 2) ink(u, y);
    }
  for (long k = 0; k < 6; ++k)
    for (long t = 0; t < 40; ++t) {
      ink(8 + 10 * k + t, 72 + t);
      ink(90 + 10 * k + t, 72 + t), ink(90 + 10 * k + t, 73 + t);
    }
  // Slopes 1/12, 1/8 and 1/6.
  const long y0[3] = {118, 134, 156}, run[3] = {12, 8, 6};
  for (long k = 0; k < 3; ++k)
    for (long x = 6; x < 154; ++x) {
      const long y = y0[k] + x / run[k];
      std::uint8_t* p = &im.px[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
      p[0] = 220, p[1] = 20, p[2] = 20;
    }
  for (long x = 6; x < 60; ++x) ink(x, 190 + 2 * x / 3);
  return im;
}

// The sample logo of examples/make_logo.py at any size: a red disc, a blue rounded bar and a green
// triangle on white, four samples a pixel axis.
inline Image sample_logo(std::uint32_t w, std::uint32_t h) {
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  const double W = w, H = h, s = std::min(W, H);
  auto colour = [&](double x, double y) -> std::array<int, 3> {
    const double cx = W * 0.27, cy = H * 0.5, r = s * 0.3;
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) return {220, 40, 40};
    const double bx0 = W * 0.55, bx1 = W * 0.93, by0 = H * 0.18, by1 = H * 0.42, br = s * 0.08;
    const double qx = std::min(std::max(x, bx0 + br), bx1 - br), qy = std::min(std::max(y, by0 + br), by1 - br);
    if (bx0 <= x && x <= bx1 && by0 <= y && y <= by1 && (x - qx) * (x - qx) + (y - qy) * (y - qy) <= br * br)
      return {30, 60, 200};
    const double ax = W * 0.58, ay = H * 0.85, bx = W * 0.92, by = H * 0.85, tx = W * 0.75, ty = H * 0.5;
    const double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
    const double d2 = (x - tx) * (by - ty) - (bx - tx) * (y - ty);
    const double d3 = (x - ax) * (ty - ay) - (tx - ax) * (y - ay);
    if ((d1 < 0 && d2 < 0 && d3 < 0) || (d1 > 0 && d2 > 0 && d3 > 0)) return {40, 160, 70};
    return {255, 255, 255};
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      int acc[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const auto c = colour(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
          for (int k = 0; k < 3; ++k) acc[k] += c[k];
        }
      std::uint8_t* p = &im.px[(std::size_t{y} * w + x) * 4];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(acc[k] / 16.0));
    }
  return im;
}

// Uniform noise of +-amp levels on every colour channel, from a fixed seed.
inline Image uniform_noise(Image im, int amp, std::uint32_t seed) {
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < im.px.size(); ++i) {
    if (i % 4 == 3) continue;
    s = s * 1664525u + 1013904223u;
    const int n = static_cast<int>((s >> 16) % static_cast<std::uint32_t>(2 * amp + 1)) - amp;
    im.px[i] = static_cast<std::uint8_t>(std::clamp(int{im.px[i]} + n, 0, 255));
  }
  return im;
}

// Connected pieces of ink (over white, a grey level below 192), eight-connected, of w x h grey levels:
// each pixel's piece, counted from 1, or 0 off the ink.
inline std::vector<std::uint32_t> ink_labels(const std::vector<double>& grey, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> label(grey.size(), 0);
  std::vector<std::size_t> stack;
  std::uint32_t pieces = 0;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    if (label[i] || grey[i] >= 192) continue;
    label[i] = ++pieces;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      const long x = static_cast<long>(k % w), y = static_cast<long>(k / w);
      for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) {
          const long nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= long(w) || ny >= long(h)) continue;
          const std::size_t n = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
          if (!label[n] && grey[n] < 192) label[n] = pieces, stack.push_back(n);
        }
    }
  }
  return label;
}

inline std::size_t ink_pieces(const std::vector<double>& grey, std::uint32_t w, std::uint32_t h) {
  const std::vector<std::uint32_t> label = ink_labels(grey, w, h);
  return label.empty() ? 0 : *std::max_element(label.begin(), label.end());
}

// Grey levels over white, 0..255.
inline std::vector<double> grey_over_white(const Image& im) {
  std::vector<double> g(std::size_t{im.w} * im.h);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const std::uint8_t* p = &im.px[i * 4];
    const double a = p[3] / 255.0;
    g[i] = ((p[0] + p[1] + p[2]) / 3.0) * a + 255.0 * (1 - a);
  }
  return g;
}

inline std::vector<double> grey_over_white(const scrivet_sr::detect::FloatImage& r) {
  const std::size_t n = r.data.size() / 4;
  std::vector<double> g(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = &r.data[i * 4];
    g[i] = ((q[0] + q[1] + q[2]) / 3.0 * q[3] + (1 - q[3])) * 255.0;
  }
  return g;
}

inline std::size_t ink_pieces(const Image& im) { return ink_pieces(grey_over_white(im), im.w, im.h); }

inline std::size_t ink_pieces(const scrivet_sr::detect::FloatImage& r) {
  return ink_pieces(grey_over_white(r), static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height));
}

// Painted shape elements of an SVG (paths and primitive shapes), the background included.
inline std::size_t shape_count(const scrivet_svgmin::xml::Document& doc) {
  std::size_t n = 0;
  for (const auto& node : doc.nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    if (node.local == "path" || node.local == "circle" || node.local == "ellipse" || node.local == "rect" ||
        node.local == "polygon")
      ++n;
  }
  return n;
}

// Painted pieces of an SVG: every subpath of every `d` attribute and every primitive shape element.
// Unlike the element count it does not change when faces of one colour are written as one path.
inline std::size_t painted_pieces(const scrivet_svgmin::xml::Document& doc) {
  std::size_t n = 0;
  for (const auto& node : doc.nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    if (node.local == "circle" || node.local == "ellipse" || node.local == "rect" || node.local == "polygon") ++n;
    if (const auto* d = scrivet_svgmin::xml::Document::attribute(node, "d"))
      n += std::count_if(d->value.begin(), d->value.end(), [](char c) { return c == 'M' || c == 'm'; });
  }
  return n;
}

}  // namespace road
