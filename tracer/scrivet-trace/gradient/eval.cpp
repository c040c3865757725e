// Fills and their evaluation at points, shared by the fits, the scores and the output.
#include "tracer/scrivet-trace/gradient/eval.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_trace::gradient {

namespace {

// Turns a pixel position into a colour in two steps: the fill's geometry gives a ramp parameter t
// in 0..1, then the two stops around t are found and mixed, on sRGB values or in linear light.
// RegionFill works from scratch on each call; FillEvaluator reads the geometry and decodes the
// stops once, then borrows the fill through pointers. Both share find_interval and the mixing
// helpers but hold the geometry arithmetic twice, so ramp_param and FillEvaluator::param_at have
// to change together. The remaining code prints fills as diagnostic text and picks the colours to
// compare where two fills meet.
const std::vector<GradientStop> kNoStops;

// Shortest scientific digits of a value, then laid out the way the diagnostics print numbers.
template <class F>
std::string layout_number(F v) {
  // NaN, infinities and zeros leave here, so the code below can count on a finite value whose
  // first digit is not zero.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  // Scientific form has one digit before the point, so dropping the point leaves just the
  // significant digits: 1234.5 is written 1.2345e+03 and gives digits 12345 with exp 3.
  auto epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos))
    if (ch != '.') digits.push_back(ch);
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  // from_chars accepts a minus sign but no plus, so the plus of e+03 has to go first or exp would
  // stay 0.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  double mag = std::fabs(static_cast<double>(v));
  std::string out = neg ? "-" : "";
  if (mag < 1e-4 || mag >= 1e16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
    return out;
  }
  int n = static_cast<int>(digits.size());
  // The first significant digit follows -exp - 1 zeros: 0.00025 has digits 25 and exp -4, so three
  // zeros go in after "0.".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    // A whole number: the digits are padded to exp + 1 places, so 1200 with digits 12 and exp 3
    // gets two zeros and then ".0".
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
    out += ".0";
  } else {
    // The point falls among the digits, after exp + 1 of them: 12345 with exp 3 becomes 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// A flat fill gives 0, and so does a ramp without extent, which avoids a division by zero and
// paints such a ramp in c0 throughout. The sine and cosine are read for an ellipse alone.
double ramp_param(const RegionFill& fill, double x, double y, double sin_a, double cos_a) {
  if (const auto* l = fill.as_linear()) {
    double ax = l->p1.x - l->p0.x;
    double ay = l->p1.y - l->p0.y;
    double len = ax * ax + ay * ay;
    if (len <= 0) return 0;
    // Projects the point on the axis; dividing by the squared length gives the fraction directly.
    // For an axis from (0, 0) to (10, 0), the point (5, 3) gives 50 / 100 = 0.5.
    return clamp01(((x - l->p0.x) * ax + (y - l->p0.y) * ay) / len);
  }
  if (const auto* r = fill.as_radial()) {
    if (r->r <= 0) return 0;
    double dx = x - r->c.x;
    double dy = y - r->c.y;
    if (r->aspect == 1) return std::min(1.0, std::sqrt(dx * dx + dy * dy) / r->r);
    // The offset is turned into the ellipse's own axes and its second part stretched by the
    // aspect, after which the circle's formula holds. With r 10, aspect 2 and angle 0, an offset
    // of (0, 5) gives av 10 and so t = 1.
    double u = dx * cos_a + dy * sin_a;
    double v = dy * cos_a - dx * sin_a;
    double av = r->aspect * v;
    return std::min(1.0, std::sqrt(u * u + av * av) / r->r);
  }
  return 0;
}

struct Interval {
  std::size_t lower;  // index into c0, mids..., c1
  double tp;
};

// Takes the first stop at or after t, so the offsets must ascend. With stops at 0.25 and 0.75, t =
// 0.5 gives lower 1 and tp 0.5, halfway between the two interior stops. Two stops at the same
// offset make a hard edge: t on it ends at the first one's colour, and a larger t starts from the
// second's.
Interval find_interval(const std::vector<GradientStop>& mids, double t) {
  double f = 0;
  for (std::size_t k = 0; k < mids.size(); ++k) {
    double g = mids[k].offset;
    // Without the test a first stop at offset 0 would divide 0 by 0 at t = 0; as it stands, tp 0
    // gives c0 there.
    if (t <= g) return {k, f < g ? (t - f) / (g - f) : 0.0};
    f = g;
  }
  // The stretch from the last stop to c1. A last stop at 1 leaves it no length, and tp is then 1,
  // which means c1.
  return {mids.size(), f < 1 ? (t - f) / (1 - f) : 1.0};
}

// Hands back a reference to one of its arguments, so those have to outlive the result. Index
// mids.size() + 1 is c1, the highest that lower + 1 can reach.
const Rgb& list_colour(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1,
                       std::size_t i) {
  if (i == 0) return c0;
  if (i <= mids.size()) return mids[i - 1].colour;
  return c1;
}

Rgb mix_srgb(const Rgb& lo, const Rgb& hi, double tp) {
  float t = static_cast<float>(tp);
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = lo[c] + (hi[c] - lo[c]) * t;
  return out;
}

// linear_to_srgb, defined here so that the loops below take it inline.
inline float encode_srgb(double v) {
  float x = static_cast<float>(std::min(std::max(v, 0.0), 1.0));
  if (x <= 0.0031308f) return x * 12.92f;
  return std::pow(x, 0.41666666f) * 1.055f - 0.055f;
}

// Takes ends that are already decoded and encodes just the result. Halfway between black and white
// is 0.5 in linear light, which encodes to about 0.735, where mix_srgb would give 0.5.
Rgb mix_linear(const std::array<double, 3>& lo, const std::array<double, 3>& hi, double tp) {
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = encode_srgb(lo[c] + (hi[c] - lo[c]) * tp);
  return out;
}

std::array<double, 3> decode(const Rgb& c) {
  return {static_cast<double>(srgb_to_linear(c[0])), static_cast<double>(srgb_to_linear(c[1])),
          static_cast<double>(srgb_to_linear(c[2]))};
}

std::string point_text(const Point2& p) {
  return "(" + debug_number(p.x) + ", " + debug_number(p.y) + ")";
}
std::string colour_text(const Rgb& c) {
  return "[" + debug_number(c[0]) + ", " + debug_number(c[1]) + ", " + debug_number(c[2]) + "]";
}
std::string interp_text(InterpSpace s) { return s == InterpSpace::LinearRgb ? "LinearRgb" : "Srgb"; }
std::string mids_text(const std::vector<GradientStop>& mids) {
  std::string out = "[";
  for (std::size_t i = 0; i < mids.size(); ++i) {
    if (i) out += ", ";
    out += "(" + debug_number(mids[i].offset) + ", " + colour_text(mids[i].colour) + ")";
  }
  return out + "]";
}

double distance(const Rgb& a, const Rgb& b) {
  double s = 0;
  for (int c = 0; c < 3; ++c) {
    float d = a[c] - b[c];
    s += static_cast<double>(d) * static_cast<double>(d);
  }
  return std::sqrt(s);
}

// The mean of the two end colours on sRGB values; interior stops and the mixing space play no
// part.
Rgb representative(const RegionFill& f) {
  if (const auto* fl = f.as_flat()) return fl->colour;
  const Rgb* c0 = nullptr;
  const Rgb* c1 = nullptr;
  if (const auto* l = f.as_linear()) c0 = &l->c0, c1 = &l->c1;
  if (const auto* r = f.as_radial()) c0 = &r->c0, c1 = &r->c1;
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = ((*c0)[c] + (*c1)[c]) * 0.5f;
  return out;
}

}  // namespace

std::string debug_number(double v) { return layout_number(v); }
// Floats need their own overload: widened to double, 0.1f would need many more digits than "0.1"
// to round-trip.
std::string debug_number(float v) { return layout_number(v); }

// The colour science's decoding: the same formula, with its table for byte values.
float srgb_to_linear(float c) { return color::srgb_to_linear(c); }

float linear_to_srgb(double v) { return encode_srgb(v); }

// The reference for a flat fill is to a constant with static lifetime, so callers may keep its
// address as FillEvaluator does.
const std::vector<GradientStop>& RegionFill::mids() const {
  if (const auto* l = as_linear()) return l->mids;
  if (const auto* r = as_radial()) return r->mids;
  return kNoStops;
}

// Decodes the two enclosing colours on each call in linear light; FillEvaluator saves that work
// when many points share a fill.
Rgb interpolate_stops(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1, double t,
                      InterpSpace interp) {
  Interval iv = find_interval(mids, t);
  const Rgb& lo = list_colour(c0, mids, c1, iv.lower);
  const Rgb& hi = list_colour(c0, mids, c1, iv.lower + 1);
  if (interp == InterpSpace::Srgb) return mix_srgb(lo, hi, iv.tp);
  return mix_linear(decode(lo), decode(hi), iv.tp);
}

double RegionFill::param_at(double x, double y) const {
  double s = 0, c = 1;
  // A circle looks the same at any angle, so the trigonometry is skipped for it and the identity
  // rotation stays in place.
  if (const auto* r = as_radial(); r && r->aspect != 1) s = std::sin(r->angle), c = std::cos(r->angle);
  return ramp_param(*this, x, y, s, c);
}

Rgb RegionFill::color_at(double x, double y) const {
  if (const auto* f = as_flat()) return f->colour;
  double t = param_at(x, y);
  if (const auto* l = as_linear()) return interpolate_stops(l->c0, l->mids, l->c1, t, l->interp);
  const auto* r = as_radial();
  return interpolate_stops(r->c0, r->mids, r->c1, t, r->interp);
}

RegionFill RegionFill::with_stops(Rgb c0, std::vector<GradientStop> mids, Rgb c1) const {
  if (const auto* l = as_linear()) {
    LinearFill out = *l;
    out.c0 = c0;
    out.c1 = c1;
    out.mids = std::move(mids);
    return out;
  }
  if (const auto* r = as_radial()) {
    RadialFill out = *r;
    out.c0 = c0;
    out.c1 = c1;
    out.mids = std::move(mids);
    return out;
  }
  return *this;
}

std::string_view RegionFill::label() const {
  if (const auto* l = as_linear()) return l->interp == InterpSpace::Srgb ? "linear/srgb" : "linear/lin";
  if (const auto* r = as_radial()) {
    bool s = r->interp == InterpSpace::Srgb;
    if (r->aspect == 1) return s ? "radial/srgb" : "radial/lin";
    return s ? "ellipse/srgb" : "ellipse/lin";
  }
  return "flat";
}

std::string RegionFill::describe() const {
  if (const auto* f = as_flat()) return "Flat(" + colour_text(f->colour) + ")";
  if (const auto* l = as_linear()) {
    return "Linear { p0: " + point_text(l->p0) + ", p1: " + point_text(l->p1) + ", c0: " +
           colour_text(l->c0) + ", c1: " + colour_text(l->c1) + ", interp: " + interp_text(l->interp) +
           ", mids: " + mids_text(l->mids) + " }";
  }
  const auto* r = as_radial();
  return "Radial { c: " + point_text(r->c) + ", r: " + debug_number(r->r) + ", c0: " + colour_text(r->c0) +
         ", c1: " + colour_text(r->c1) + ", interp: " + interp_text(r->interp) +
         ", aspect: " + debug_number(r->aspect) + ", angle: " + debug_number(r->angle) +
         ", mids: " + mids_text(r->mids) + " }";
}

// The order matches the numbering of Interval::lower, which lets FillEvaluator index a table made
// from this list without list_colour.
std::vector<Rgb> RegionFill::colour_list() const {
  if (const auto* f = as_flat()) return {f->colour};
  const Rgb& c0 = as_linear() ? as_linear()->c0 : as_radial()->c0;
  const Rgb& c1 = as_linear() ? as_linear()->c1 : as_radial()->c1;
  std::vector<Rgb> out;
  out.reserve(mids().size() + 2);
  out.push_back(c0);
  for (const auto& s : mids()) out.push_back(s.colour);
  out.push_back(c1);
  return out;
}

// Keeps pointers into the fill and copies of its geometry, so the fill must neither go away nor
// change while the evaluator is in use: a later change would reach the colours but not the copied
// numbers.
FillEvaluator::FillEvaluator(const RegionFill& fill) : fill_(&fill), mids_(&fill.mids()) {
  InterpSpace interp = InterpSpace::Srgb;
  if (const auto* l = fill.as_linear()) {
    interp = l->interp;
    shape_ = Shape::Linear;
    c0_ = &l->c0, c1_ = &l->c1;
    ox_ = l->p0.x, oy_ = l->p0.y;
    ax_ = l->p1.x - l->p0.x;
    ay_ = l->p1.y - l->p0.y;
    len_ = ax_ * ax_ + ay_ * ay_;
  }
  if (const auto* r = fill.as_radial()) {
    interp = r->interp;
    shape_ = Shape::Radial;
    c0_ = &r->c0, c1_ = &r->c1;
    ox_ = r->c.x, oy_ = r->c.y, r_ = r->r, aspect_ = r->aspect;
    if (r->aspect != 1) sin_angle_ = std::sin(r->angle), cos_angle_ = std::cos(r->angle);
  }
  if (!fill.is_flat() && interp == InterpSpace::LinearRgb) {
    // One entry per colour of the list, mids + 2 in number, so lower + 1 stays inside the table.
    // It is left empty for sRGB mixing, and the colour methods read that emptiness as the choice
    // of mixing space.
    for (const Rgb& c : fill.colour_list()) linear_table_.push_back(decode(c));
  }
}

// ramp_param with the geometry read once: the same operations on the same values.
double FillEvaluator::param_at(double x, double y) const {
  if (shape_ == Shape::Linear) {
    if (len_ <= 0) return 0;
    return clamp01(((x - ox_) * ax_ + (y - oy_) * ay_) / len_);
  }
  // A flat fill also ends here, since r_ keeps its initial 0.
  if (r_ <= 0) return 0;
  double dx = x - ox_;
  double dy = y - oy_;
  if (aspect_ == 1) return std::min(1.0, std::sqrt(dx * dx + dy * dy) / r_);
  double u = dx * cos_angle_ + dy * sin_angle_;
  double v = dy * cos_angle_ - dx * sin_angle_;
  double av = aspect_ * v;
  return std::min(1.0, std::sqrt(u * u + av * av) / r_);
}

Rgb FillEvaluator::color_at(double x, double y) const {
  if (shape_ == Shape::Flat) return fill_->as_flat()->colour;
  return color_at_param(param_at(x, y));
}

Rgb FillEvaluator::color_at_param(double t) const {
  if (shape_ == Shape::Flat) return fill_->as_flat()->colour;
  Interval iv = find_interval(*mids_, t);
  if (linear_table_.empty())
    return mix_srgb(list_colour(*c0_, *mids_, *c1_, iv.lower), list_colour(*c0_, *mids_, *c1_, iv.lower + 1), iv.tp);
  return mix_linear(linear_table_[iv.lower], linear_table_[iv.lower + 1], iv.tp);
}

std::vector<Rgb> FillEvaluator::colours_at_params(const std::vector<double>& places) const {
  std::vector<Rgb> out;
  out.reserve(places.size());
  if (shape_ == Shape::Flat) {
    out.assign(places.size(), fill_->as_flat()->colour);
    return out;
  }
  const std::vector<GradientStop>& mids = *mids_;
  if (linear_table_.empty()) {
    for (double t : places) {
      const Interval iv = find_interval(mids, t);
      out.push_back(mix_srgb(list_colour(*c0_, mids, *c1_, iv.lower), list_colour(*c0_, mids, *c1_, iv.lower + 1), iv.tp));
    }
    return out;
  }
  const std::array<double, 3>* table = linear_table_.data();
  for (double t : places) {
    const Interval iv = find_interval(mids, t);
    out.push_back(mix_linear(table[iv.lower], table[iv.lower + 1], iv.tp));
  }
  return out;
}

// A ramp can come close to its neighbour's colour at one point although the fills differ as a
// whole. If the point colours are 0.02 apart and the representative ones 0.3, the latter pair is
// returned; on a tie the point colours win.
EdgeColours edge_colours(const RegionFill& a, const RegionFill& b, double x, double y) {
  Rgb ca = a.color_at(x, y);
  Rgb cb = b.color_at(x, y);
  double e = distance(ca, cb);
  // Flat fills have the same colour at the point and as representative, so the second comparison
  // could change nothing.
  if (a.is_flat() && b.is_flat()) return {ca, cb, e};
  Rgb ra = representative(a);
  Rgb rb = representative(b);
  double l = distance(ra, rb);
  if (e >= l) return {ca, cb, e};
  return {ra, rb, l};
}

}  // namespace scrivet_trace::gradient
