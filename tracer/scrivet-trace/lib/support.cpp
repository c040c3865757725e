/*
 * Turns a fill into a form that can be asked for its colour at many points, and gathers per-pixel
 * measures into lists. The decoded stop colours and the rotation are worked out once in make and
 * only read by color_at, so a changed stop or angle needs a new make. The other functions keep no
 * state between calls and return their results in input order.
 */
#include "tracer/scrivet-trace/lib/support.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"

namespace scrivet_trace::gradient::eval {
namespace {

// The sRGB curve to linear light, worked in float and then widened: 0.5 becomes about 0.214.
// color_at ends with the reverse curve, so the two must stay a pair.
double decode(float c) {
  const float v = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  return static_cast<double>(v);
}

struct Stops {
  const Rgb* c0 = nullptr;
  const Rgb* c1 = nullptr;
  const std::vector<GradientStop>* mids = nullptr;
  InterpSpace interp = InterpSpace::Srgb;
};

// The pointers borrow from f, so the result must not outlive the fill. A fill that is neither
// linear nor radial gives null pointers, which is why make tests c0 first.
Stops stops_of(const RegionFill& f) {
  if (const auto* l = f.as_linear()) return {&l->c0, &l->c1, &l->mids, l->interp};
  if (const auto* r = f.as_radial()) return {&r->c0, &r->c1, &r->mids, r->interp};
  return {};
}

}  // namespace

PreparedFill PreparedFill::make(const RegionFill& fill) {
  PreparedFill p;
  p.fill = fill;
  const Stops s = stops_of(fill);
  if (s.c0 && s.interp == InterpSpace::LinearRgb) {
    auto lin = [](const Rgb& c) { return std::array<double, 3>{decode(c[0]), decode(c[1]), decode(c[2])}; };
    // Start, middle stops, end, in that order: color_at blends entry index with the one after it,
    // so two middle stops make four entries and three segments.
    p.linear_colors.push_back(lin(*s.c0));
    for (const auto& m : *s.mids) p.linear_colors.push_back(lin(m.colour));
    p.linear_colors.push_back(lin(*s.c1));
  }
  // A circle needs no rotation; color_at makes the same test on the aspect before it reads the
  // sine and cosine.
  if (const auto* r = fill.as_radial(); r && r->aspect != 1.0) {
    p.rot_sin = std::sin(r->angle);
    p.rot_cos = std::cos(r->angle);
  }
  return p;
}

Rgb PreparedFill::color_at(double x, double y) const {
  if (const auto* f = fill.as_flat()) return f->colour;
  double t = 0;
  if (const auto* l = fill.as_linear()) {
    const double ex = l->p1.x - l->p0.x, ey = l->p1.y - l->p0.y, L = ex * ex + ey * ey;
    // The share of the way from p0 to p1, held at the ends. An axis of no length gives the start
    // colour instead of a division by zero.
    t = L <= 0 ? 0 : std::clamp(((x - l->p0.x) * ex + (y - l->p0.y) * ey) / L, 0.0, 1.0);
  } else if (const auto* r = fill.as_radial()) {
    if (r->r > 0) {
      const double dx = x - r->c.x, dy = y - r->c.y;
      if (r->aspect == 1.0) t = std::min(std::sqrt(dx * dx + dy * dy) / r->r, 1.0);
      else {
        // The offset in the ellipse's own axes, the part across them scaled by the aspect: with
        // aspect 2, a point 5 across counts as 10 from the centre.
        const double u = dx * rot_cos + dy * rot_sin, v = r->aspect * (dy * rot_cos - dx * rot_sin);
        t = std::min(std::sqrt(u * u + v * v) / r->r, 1.0);
      }
    }
  }
  const Stops s = stops_of(fill);
  if (s.interp == InterpSpace::Srgb || linear_colors.size() < 2) return interpolate_stops(*s.c0, *s.mids, *s.c1, t, s.interp);
  std::size_t index = 0;
  double local = t;
  const auto& mids = *s.mids;
  if (!mids.empty()) {
    double h = 0;
    bool found = false;
    for (std::size_t i = 0; i < mids.size(); ++i) {
      const double o = mids[i].offset;
      // With middle stops at 0.25 and 0.5, t = 0.4 passes the first and halts at i = 1, with local
      // = 0.15 / 0.25 = 0.6. This relies on ascending offsets.
      if (o >= t) {
        index = i;
        // A first stop at offset 0 asked at t = 0 would otherwise divide zero by zero.
        local = o > h ? (t - h) / (o - h) : 0;
        found = true;
        break;
      }
      h = o;
    }
    if (!found) {
      index = mids.size();
      local = h < 1 ? (t - h) / (1 - h) : 1;
    }
  }
  index = std::min(index, linear_colors.size() - 2);
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    const double a = linear_colors[index][c], b = linear_colors[index + 1][c];
    const float v = static_cast<float>(std::clamp(a + (b - a) * local, 0.0, 1.0));
    out[c] = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  }
  return out;
}

}  // namespace scrivet_trace::gradient::eval

namespace scrivet_trace::gradient {

std::vector<std::string> describe_fits(std::span<const RegionFit> fits) {
  std::vector<std::string> out;
  for (const auto& f : fits)
    out.push_back(std::string(f.fill.label()) + " " + tl::num::fixed(f.chi2, 1) + "/" + tl::num::fixed(f.cost, 1));
  return out;
}

std::vector<double> project_on_axis(std::span<const std::size_t> pixels, std::span<const Rgb> colours,
                                    const std::array<double, 3>& m, const std::array<double, 3>& a) {
  std::vector<double> out;
  out.reserve(pixels.size());
  for (std::size_t i : pixels) {
    const Rgb& c = colours[i];
    // Signed distance from m along a, in units that grow with the length of a, which is not
    // normalised here.
    out.push_back((c[0] - m[0]) * a[0] + (c[1] - m[1]) * a[1] + (c[2] - m[2]) * a[2]);
  }
  return out;
}

std::vector<std::size_t> pixels_of_label(std::span<const std::uint16_t> labels, std::uint16_t label, std::size_t from,
                                         std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i)
    if (labels[i] == label) out.push_back(i);
  return out;
}

std::vector<double> projection_params(std::span<const std::pair<double, double>> s, std::size_t from, std::size_t to,
                                      double cx, double cy, double ux, double uy) {
  std::vector<double> out;
  // Not clamped: samples before the centre come out negative.
  for (std::size_t i = from; i < to; ++i) out.push_back((s[i].second - cy) * uy + (s[i].first - cx) * ux);
  return out;
}

std::vector<double> elliptic_radii(std::span<const std::pair<double, double>> s, std::size_t from, std::size_t to,
                                   double cx, double cy, double sn, double cs, double k) {
  std::vector<double> out;
  for (std::size_t i = from; i < to; ++i) {
    const double dx = s[i].first - cx, dy = s[i].second - cy;
    // The same rotation as in color_at, with k as the aspect, but the radius is left undivided.
    const double a = (cs * dy - sn * dx) * k, b = cs * dx + sn * dy;
    out.push_back(std::sqrt(a * a + b * b));
  }
  return out;
}

}  // namespace scrivet_trace::gradient

namespace scrivet_trace {

std::vector<float> alpha_channel(const coverage::FloatImage& image, std::size_t from, std::size_t to) {
  std::vector<float> out;
  // Four interleaved floats a pixel, opacity last: pixel 2 reads element 11.
  for (std::size_t i = from; i < to; ++i) out.push_back(image.data.at(4 * i + 3));
  return out;
}

std::string ImageReadError::display() const {
  return (kind == Kind::Io ? "io error: " : "decode error: ") + message;
}

}  // namespace scrivet_trace
