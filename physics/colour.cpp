/*
 * Turns paint descriptions into colours at points, carries colours through OKLab and a
 * red-yellow-blue paint record, and divides coloured particles into bands with outlines. A fill
 * goes through resolve_paint once, then ramp_lookup samples the result per point. rgb_to_ryb and
 * paint_to_display form a pair around a paint record. analyse_bands uses most of the small
 * helpers: it projects the colours on one axis, cuts that axis into bands, smooths the projection
 * on a grid and traces the band edges, whose rings loop_records_next then flattens. Colours travel
 * as encoded sRGB floats, linear floats, OKLab or bytes, so check which one a function takes.
 */
#include "physics/colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "common/hex.hpp"
#include "physics/field.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::colour {

namespace {

// A plus sign in the first place makes the pair a single digit, so "+f" gives 15 and "#+f0000"
// parses with red 15/255. Any other non-digit fails the pair.
std::optional<int> hex_pair(char a, char b) {
  if (a == '+') {
    const int d = tl::hex_digit(b);
    return d < 0 ? std::nullopt : std::optional<int>(d);
  }
  const int h = tl::hex_digit(a), l = tl::hex_digit(b);
  if (h < 0 || l < 0) return std::nullopt;
  return h * 16 + l;
}

// Maps the bits of a float to an integer whose signed order is a total order. For a set sign bit
// the lower 31 bits are flipped, so larger magnitudes sort lower; -0 comes just before +0 and NaNs
// land at the ends. Sorting with plain < would break the ordering std::stable_sort requires once a
// NaN appears.
std::int32_t total_key(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, 4);
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

// The small tolerance absorbs f32 rounding of the matrix round trip, so callers still clamp before
// encoding. The negated test makes a NaN channel count as outside.
bool in_gamut(Rgb c) {
  for (float v : c)
    if (!(v >= -1e-5f && v <= 1.00001f)) return false;
  return true;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

Rgb encode(Rgb linear) { return {linear_to_srgb(linear[0]), linear_to_srgb(linear[1]), linear_to_srgb(linear[2])}; }

// Red sits in bits 16 to 23 here, while rgb8_word puts red in the lowest byte, the order
// rgb8_to_oklab reads. A packed particle colour must therefore pass through both before
// rgb8_to_oklab, or red and blue swap.
Rgb8 unpack(std::uint32_t c) {
  return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}
std::uint32_t rgb8_word(Rgb8 c) { return c[0] + 256u * c[1] + 65536u * c[2]; }

}  // namespace

// Gives the encoded sRGB channels as 0 to 1, not linear light. Only '#' and six characters pass;
// short forms and alpha are refused.
std::optional<Rgb> parse_hex_color(std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  for (std::size_t i = 1; i < 7; ++i)
    if (static_cast<unsigned char>(t[i]) >= 0x80) return std::nullopt;
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    auto v = hex_pair(t[1 + 2 * k], t[2 + 2 * k]);
    if (!v) return std::nullopt;
    out[k] = static_cast<float>(*v) / 255.0f;
  }
  return out;
}

// One unreadable colour fails the whole list, while a non-finite offset merely becomes 0. The
// stops keep their input order; resolve_paint sorts them.
std::optional<std::vector<ResolvedStop>> parse_gradient_stops(const std::vector<Stop>& stops) {
  std::vector<ResolvedStop> out;
  for (const auto& st : stops) {
    auto c = parse_hex_color(st.colour);
    if (!c) return std::nullopt;
    out.push_back({std::isfinite(st.offset) ? clamp01(st.offset) : 0.0f, *c});
  }
  return out;
}

// Everything that can fail is settled here, so that ramp_lookup needs no error path: a bad colour,
// an empty stop list or a non-finite end point gives Invalid.
ResolvedPaint resolve_paint(const Fill& fill) {
  if (const auto* s = std::get_if<SolidFill>(&fill)) {
    if (auto c = parse_hex_color(s->colour)) return *c;
    return Invalid{};
  }
  const auto& g = std::get<GradientFill>(fill);
  Gradient out;
  auto stops = parse_gradient_stops(g.stops);
  if (!stops) return Invalid{};
  out.stops = std::move(*stops);
  if (out.stops.empty()) return Invalid{};
  for (float v : {g.from[0], g.from[1], g.to[0], g.to[1]})
    if (!std::isfinite(v)) return Invalid{};
  // Stability matters: stops with equal offsets keep their given order, and that order decides
  // which colour lies on each side of a hard edge.
  std::stable_sort(out.stops.begin(), out.stops.end(),
                   [](const ResolvedStop& a, const ResolvedStop& b) { return total_key(a.offset) < total_key(b.offset); });
  std::array<float, 6> m{1, 0, 0, 1, 0, 0};
  // The map is stored by columns: x' = m[0]x + m[2]y + m[4] and y' = m[1]x + m[3]y + m[5]. One
  // non-finite entry drops the whole transform in favour of the identity.
  if (g.space && std::all_of(g.space->begin(), g.space->end(), [](float v) { return std::isfinite(v); })) m = *g.space;
  out.map = m;
  out.start = g.from;
  out.end = g.to;
  out.radial = g.radial;
  if (g.radial && g.side && std::isfinite((*g.side)[0]) && std::isfinite((*g.side)[1])) {
    // With a side point the gradient is an ellipse with half-axes U and V. Folding the inverse of
    // [U V] into the map sends from to (0,0), to to (1,0) and side to (0,1), so ramp_lookup can
    // treat it as a unit circle. For from (0,0), to (2,0), side (0,1) the point (1,0) maps to
    // (0.5,0), halfway along the ramp.
    const Point U{g.to[0] - g.from[0], g.to[1] - g.from[1]};
    const Point V{(*g.side)[0] - g.from[0], (*g.side)[1] - g.from[1]};
    const float det = U[0] * V[1] - U[1] * V[0];
    // Nearly collinear axes have no usable inverse; the gradient then stays a plain circle through
    // the end point.
    if (std::fabs(det) > 1e-12f) {
      // space, then minus from, then the inverse of [U V].
      const float i00 = V[1] / det, i01 = -V[0] / det, i10 = -U[1] / det, i11 = U[0] / det;
      const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4] - g.from[0], f = m[5] - g.from[1];
      out.map = {i00 * a + i01 * b, i10 * a + i11 * b, i00 * c + i01 * d, i10 * c + i11 * d, i00 * e + i01 * f,
                 i10 * e + i11 * f};
      out.start = {0, 0};
      out.end = {1, 0};
    }
  }
  return out;
}

// Interpolates the encoded channels directly, without going to linear light. An Invalid paint
// reads as black.
Rgb ramp_lookup(const ResolvedPaint& paint, Point p) {
  if (const auto* c = std::get_if<Rgb>(&paint)) return *c;
  const auto* g = std::get_if<Gradient>(&paint);
  if (!g || g->stops.empty()) return {0, 0, 0};
  const auto& m = g->map;
  const Point q{m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]};
  const Point r{q[0] - g->start[0], q[1] - g->start[1]};
  const Point A{g->end[0] - g->start[0], g->end[1] - g->start[1]};
  const float L2 = A[0] * A[0] + A[1] * A[1];
  // When start and end coincide there is no direction to measure along, and the whole plane takes
  // the last stop's colour.
  float t = 1.0f;
  if (L2 > 1e-12f) t = g->radial ? std::hypot(r[0], r[1]) / std::sqrt(L2) : (A[0] * r[0] + A[1] * r[1]) / L2;
  t = std::isfinite(t) ? clamp01(t) : 0.0f;
  const auto& s = g->stops;
  if (t <= s.front().offset) return s.front().colour;
  if (t >= s.back().offset) return s.back().colour;
  // Finds the first stop strictly beyond t; the early returns above guarantee there is one. With
  // offsets 0, 0.5, 0.5, 1 and t = 0.5 it stops at k = 3, so the second of the equal stops
  // supplies the colour.
  std::size_t k = 1;
  while (k < s.size() && !(s[k].offset > t)) ++k;
  const auto& a = s[k - 1];
  const auto& b = s[k];
  const float f = a.offset < b.offset ? (t - a.offset) / (b.offset - a.offset) : 1.0f;
  return {a.colour[0] + (b.colour[0] - a.colour[0]) * f, a.colour[1] + (b.colour[1] - a.colour[1]) * f,
          a.colour[2] + (b.colour[2] - a.colour[2]) * f};
}

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Clamping comes first, so out-of-range light cannot reach std::pow as a negative base.
float linear_to_srgb(float v) {
  v = clamp01(v);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// Built on first use; the initialisation of a function-local static is thread-safe, and the table
// is only read afterwards.
const std::array<float, 256>& srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(std::min(static_cast<float>(i) / 255.0f, 1.0f));
    return t;
  }();
  return table;
}

// std::cbrt keeps the sign, so slightly negative linear channels still convert where std::pow
// would give NaN.
Oklab linear_to_oklab(Rgb c) {
  const float l = 0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2];
  const float m = 0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2];
  const float s = 0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2];
  const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

// The result may lie outside 0 to 1 for colours sRGB cannot show; callers test it with in_gamut or
// clamp it.
Rgb oklab_to_linear(Oklab c) {
  const float l_ = c[0] + 0.3963377774f * c[1] + 0.2158037573f * c[2];
  const float m_ = c[0] - 0.1055613458f * c[1] - 0.0638541728f * c[2];
  const float s_ = c[0] - 0.0894841775f * c[1] - 1.2914855480f * c[2];
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

Oklab rgb8_to_oklab(std::uint32_t p) {
  const auto& t = srgb_to_linear_table();
  return linear_to_oklab({t[p & 0xFF], t[(p >> 8) & 0xFF], t[(p >> 16) & 0xFF]});
}

// Bisects for the largest factor on both chroma axes that keeps the colour displayable at the same
// lightness and hue. It returns lo, which is either 0 or a factor that passed the test, never the
// untested upper end. Sixteen halvings narrow the interval to 1/65536.
float gamut_chroma_scale(Oklab c) {
  if (in_gamut(oklab_to_linear(c))) return 1.0f;
  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 16; ++i) {
    const float mid = (lo + hi) * 0.5f;
    if (in_gamut(oklab_to_linear({c[0], mid * c[1], mid * c[2]}))) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Rounds to nearest with halves going up, so 0.5 becomes 127.5 and then 128.
Rgb8 to_bytes(Rgb c) {
  Rgb8 out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::clamp(std::round(c[k] * 255.0f), 0.0f, 255.0f));
  return out;
}

std::string hex_text(Rgb8 c) {
  static const char* digits = "0123456789abcdef";
  std::string s = "#";
  for (auto b : c) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Takes encoded sRGB. The common white part is removed, the overlap of red and green becomes
// yellow, and leftover green is shared between yellow and blue; the result is rescaled to the
// former peak and the white put back. Pure green (0,1,0) gives red 0, yellow 1, blue 1. Peak value
// and OKLab lightness are recorded too, since the three pigments alone do not keep them.
PaintRecord rgb_to_ryb(Rgb c) {
  const float r = c[0], g = c[1], b = c[2];
  const float w = std::min({r, g, b});
  const float r1 = r - w, g1 = g - w, b1 = b - w;
  const float mg = std::max({r1, g1, b1});
  const float y = std::min(r1, g1);
  float r2 = r1 - y, g2 = g1 - y;
  float g3 = g2, b2 = b1;
  // Green and blue left together are both halved, which paint_to_display undoes by doubling; the
  // two conditions must stay matched.
  if (g2 > 0 && b1 > 0) {
    g3 = g2 / 2;
    b2 = b1 / 2;
  }
  float y2 = y + g3, b3 = b2 + g3;
  const float my = std::max({r2, y2, b3});
  if (my > 0) {
    r2 *= mg / my;
    y2 *= mg / my;
    b3 *= mg / my;
  }
  const Oklab lab = linear_to_oklab({srgb_to_linear(clamp01(r)), srgb_to_linear(clamp01(g)), srgb_to_linear(clamp01(b))});
  return {w + r2, w + y2, w + b3, std::max({r, g, b}), lab[0]};
}

// Runs rgb_to_ryb backwards, then moves the colour to the recorded lightness. Before that, the
// part above white is stretched towards the recorded peak value.
Rgb paint_to_display(const PaintRecord& rec) {
  float R = rec.red, Y = rec.yellow, B = rec.blue;
  {
    const float w = std::min({R, Y, B});
    const float m = std::max({R - w, Y - w, B - w});
    // The stretch never dulls a colour and at most doubles it. Red 0, yellow 0.5, blue 0.5 with
    // value 1 gives k = 2 and so (0,1,1), which converts to full green. A nearly grey record has
    // no colour to stretch and keeps k = 1.
    const float k = m > 1e-6f ? std::clamp((rec.value - w) / m, 1.0f, 2.0f) : 1.0f;
    R = (R - w) * k + w;
    Y = (Y - w) * k + w;
    B = (B - w) * k + w;
  }
  const float w = std::min({R, Y, B});
  const float r = R - w, y = Y - w, b = B - w;
  const float my = std::max({r, y, b});
  float g = std::min(y, b);
  const float y2 = y - g;
  float b2 = b - g;
  if (g > 0 && b2 > 0) {
    g *= 2;
    b2 *= 2;
  }
  float r2 = r + y2, g2 = g + y2;
  const float mg = std::max({r2, g2, b2});
  if (mg > 0) {
    r2 *= my / mg;
    g2 *= my / mg;
    b2 *= my / mg;
  }
  const Rgb plain{clamp01(r2 + w), clamp01(g2 + w), clamp01(b2 + w)};
  const Oklab lab = linear_to_oklab({srgb_to_linear(plain[0]), srgb_to_linear(plain[1]), srgb_to_linear(plain[2])});
  const float M = clamp01(rec.lightness), L = lab[0];
  // A lightness that already matches returns the plain colour, sparing it the rounding of the
  // OKLab round trip.
  if (std::fabs(L - M) < 1e-4f) return plain;
  Oklab chosen{M, lab[1], lab[2]};
  if (!in_gamut(oklab_to_linear(chosen))) {
    // Out of gamut, the two directions give way differently. Brightening keeps the chroma and
    // stops at the highest lightness found displayable between L and M; darkening reaches M
    // exactly and gives up chroma instead.
    if (M > L) {
      float lo = 0.0f, hi = 1.0f;
      for (int i = 0; i < 16; ++i) {
        const float mid = (lo + hi) * 0.5f;
        if (in_gamut(oklab_to_linear({L + (M - L) * mid, lab[1], lab[2]}))) lo = mid;
        else hi = mid;
      }
      chosen = {L + (M - L) * lo, lab[1], lab[2]};
    } else {
      const float s = gamut_chroma_scale(chosen);
      chosen = {M, s * lab[1], s * lab[2]};
    }
  }
  const Rgb lin = oklab_to_linear(chosen);
  return encode({clamp01(lin[0]), clamp01(lin[1]), clamp01(lin[2])});
}

// Takes rings in grid units and returns them in world units, dropping those whose area is below A
// or that simplify to fewer than three points. The shoelace sum runs on grid coordinates, hence
// the factor h * h in the test, and the negated comparison also drops a NaN area.
Rings clean_band_rings(Rings rings, float h, float A, float ox, float oy, float H, float T) {
  std::size_t kept = 0;
  for (auto& r : rings) {
    float s = 0.0f;
    for (std::size_t i = 0; i < r.size() && r.size() > 1; ++i) {
      const Point& a = r[i];
      const Point& b = r[(i + 1) % r.size()];
      s += a[0] * b[1] - b[0] * a[1];
    }
    const float area = std::fabs(s) / 2.0f;
    if (!(area * h * h >= A)) continue;
    for (auto& p : r) p = {p[0] * h + ox, p[1] * h + oy};
    Ring out = field::simplify_ring(field::resample_ring(r, 0.5f * H, H, 0.0f), T);
    // Survivors are packed to the front of the same vector; kept never passes the ring being read,
    // so no unread ring is overwritten.
    if (out.size() > 2) rings[kept++] = std::move(out);
  }
  rings.resize(kept);
  return rings;
}

std::vector<Oklab> rgb8_to_oklab_all(const std::vector<Rgb8>& colours) {
  std::vector<Oklab> out(colours.size());
  for (std::size_t k = 0; k < colours.size(); ++k) out[k] = rgb8_to_oklab(rgb8_word(colours[k]));
  return out;
}

// Lists a0 up to a1 - 1 with weight +1, then b1 down to b0 + 1 with weight -1. For (3, 5, 0, 2)
// that is 3, 4 with +1 and 2, 1 with -1: each side starts next to the base band and moves
// outwards.
std::vector<std::pair<std::uint64_t, float>> unit_weight_entries(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0,
                                                                std::uint64_t b1) {
  std::vector<std::pair<std::uint64_t, float>> out;
  out.reserve((a1 > a0 ? a1 - a0 : 0) + (b1 > b0 ? b1 - b0 : 0));
  for (std::uint64_t i = a0; i < a1; ++i) out.push_back({i, 1.0f});
  for (std::uint64_t j = b1; j > b0; --j) out.push_back({j, -1.0f});
  return out;
}

// Builds a field that is positive only where the particle weight v exceeds 0.02 and the value w
// lies on the wanted side of offset; scale -1 selects the lower side. Taking the minimum
// intersects the two regions, so the zero contour follows both the band edge and the outline of
// the particles.
std::vector<float> clamped_levels(std::uint64_t a, std::uint64_t b, const std::vector<float>& v,
                                  const std::vector<float>& w, float offset, float scale, float divisor) {
  std::vector<float> out(b > a ? b - a : 0);
  for (std::uint64_t i = a; i < b; ++i)
    out[i - a] = v[i] > 0 ? std::min(v[i] - 0.02f, (w[i] - offset) * scale / divisor) : -1.0f;
  return out;
}

// Picks each band's middle particle in projection order, a real colour rather than an average:
// first 10 and count 5 choose position 12. The leading byte is 1 for a filled band and 0 for an
// empty one. Each band must be one contiguous run in order.
std::vector<std::array<std::uint8_t, 4>> label_run_job(std::size_t a, std::size_t b, const std::vector<std::size_t>& first,
                                                       const std::vector<std::size_t>& count,
                                                       const std::vector<std::size_t>& order,
                                                       const std::vector<std::uint32_t>& colours) {
  std::vector<std::array<std::uint8_t, 4>> out(b > a ? b - a : 0, {0, 0, 0, 0});
  for (std::size_t i = a; i < b; ++i)
    if (count[i]) {
      const Rgb8 c = unpack(colours[order[first[i] + count[i] / 2]]);
      out[i - a] = {1, c[0], c[1], c[2]};
    }
  return out;
}

std::vector<std::size_t> indices_equal_one(const std::vector<std::array<std::uint8_t, 4>>& records, std::size_t a,
                                           std::size_t b) {
  std::vector<std::size_t> out;
  for (std::size_t i = a; i < b && i < records.size(); ++i)
    if (records[i][0] == 1) out.push_back(i);
  return out;
}

// Returns the colour of the fullest band as the base, plus outlined regions for the others. No
// particles gives nullopt; a single colour or a single band gives the base with no outlines.
// Surplus entries in the longer input are ignored.
std::optional<ColourBands> analyse_bands(const std::vector<Point>& positions, const std::vector<std::uint32_t>& colours,
                                         float H, float C, float T) {
  const std::size_t n = std::min(positions.size(), colours.size());
  if (n == 0) return std::nullopt;
  if (std::all_of(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(n),
                  [&](std::uint32_t c) { return c == colours[0]; }))
    return ColourBands{unpack(colours[0]), {}};
  std::vector<Rgb8> bytes(n);
  for (std::size_t k = 0; k < n; ++k) bytes[k] = unpack(colours[k]);
  const std::vector<Oklab> lab = rgb8_to_oklab_all(bytes);
  // The main axis of the colours in OKLab, in f64.
  double mean[3] = {0, 0, 0};
  for (const auto& c : lab)
    for (int i = 0; i < 3; ++i) mean[i] += c[i];
  for (double& m : mean) m /= static_cast<double>(n);
  // The scatter matrix is left undivided by n, because the iteration below normalises its vector
  // and needs only the direction.
  double S[3][3] = {};
  std::size_t far = 0;
  double far_d = -1;
  for (std::size_t k = 0; k < n; ++k) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = lab[k][i] - mean[i];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S[i][j] += d[i] * d[j];
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd > far_d) {
      far_d = dd;
      far = k;
    }
  }
  std::vector<float> proj(n, 0.0f);
  std::size_t bands = 1;
  float origin = 0.0f, width = 1.0f;
  // Colours all within about 1e-6 of the mean have no meaningful axis; they keep zero projections
  // and share one band.
  if (!(far_d < 1e-12)) {
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = lab[far][i] - mean[i];
    // Power iteration: repeated multiplication by S turns v towards the axis of greatest spread.
    // Starting from the farthest colour's offset gives a nonzero vector that reflects the data.
    for (int it = 0; it < 40; ++it) {
      double w[3];
      for (int i = 0; i < 3; ++i) w[i] = S[i][0] * v[0] + S[i][1] * v[1] + S[i][2] * v[2];
      const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      if (!(len > 1e-30)) break;
      for (int i = 0; i < 3; ++i) v[i] = w[i] / len;
    }
    // An axis is equally valid with either sign. Making its largest component positive fixes which
    // end of the projection counts as low.
    int big = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(v[i]) >= std::fabs(v[big])) big = i;
    if (v[big] < 0)
      for (double& x : v) x = -x;
    for (std::size_t k = 0; k < n; ++k)
      proj[k] = static_cast<float>((lab[k][0] - mean[0]) * v[0] + (lab[k][1] - mean[1]) * v[1] +
                                   (lab[k][2] - mean[2]) * v[2]);
    std::vector<float> sorted = proj;
    std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return total_key(a) < total_key(b); });
    // Ignores 0.2% of the particles at each end when measuring the spread, so a few stray colours
    // do not widen the bands. With n = 1200, q is 2 and the range runs from sorted[2] to
    // sorted[1197]; below 500 particles nothing is trimmed.
    const auto q = static_cast<std::size_t>(static_cast<float>(n) * 0.002f);
    const float lo = sorted[q], hi = sorted[n - 1 - q];
    // One band per 0.02 of spread, at most 8: a spread of 0.05 gives 3 bands, 0.5 asks for 25 and
    // gets 8. The bound on kf keeps the integer conversion defined for huge values.
    const float kf = std::ceil((hi - lo) / 0.02f);
    const std::uint64_t k = kf > 0 ? (kf >= 1.8e19f ? UINT64_MAX : static_cast<std::uint64_t>(kf)) : 0;
    if (k > 1) {
      bands = static_cast<std::size_t>(std::min<std::uint64_t>(k, 8));
      origin = lo;
      width = (hi - lo) / static_cast<float>(bands);
    }
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_key(proj[a]) < total_key(proj[b]); });
  // Walking the particles by ascending projection makes each band a contiguous run, described by
  // first and count. Trimmed outliers are clamped into the end bands rather than lost.
  std::vector<std::size_t> count(bands, 0), first(bands, 0);
  for (std::size_t pos = 0; pos < n; ++pos) {
    const float f = std::floor((proj[order[pos]] - origin) / width);
    std::size_t b = 0;
    if (f == f) b = static_cast<std::size_t>(std::clamp(f, 0.0f, static_cast<float>(bands - 1)));
    if (count[b]++ == 0) first[b] = pos;
  }
  const auto runs = label_run_job(0, bands, first, count, order, colours);
  std::vector<Rgb8> band_colour(bands);
  std::vector<bool> has(bands, false);
  for (const std::size_t b : indices_equal_one(runs, 0, bands)) {
    band_colour[b] = {runs[b][1], runs[b][2], runs[b][3]};
    has[b] = true;
  }
  // An empty band still needs a colour, as its edge is traced like the others. It is interpolated
  // in OKLab between the nearest filled bands: between 2 and 5, band 3 takes t = 1/3. Only bands
  // with has set serve as sources, so interpolated colours do not feed each other.
  for (std::size_t w = 0; w < bands; ++w) {
    if (has[w]) continue;
    std::optional<std::size_t> below, above;
    for (std::size_t b = w; b-- > 0;)
      if (has[b]) {
        below = b;
        break;
      }
    for (std::size_t b = w + 1; b < bands; ++b)
      if (has[b]) {
        above = b;
        break;
      }
    if (below && above) {
      const Oklab a = rgb8_to_oklab(rgb8_word(band_colour[*below])), c = rgb8_to_oklab(rgb8_word(band_colour[*above]));
      const float t = static_cast<float>(w - *below) / static_cast<float>(*above - *below);
      Oklab m{a[0] + (c[0] - a[0]) * t, a[1] + (c[1] - a[1]) * t, a[2] + (c[2] - a[2]) * t};
      const float s = gamut_chroma_scale(m);
      m[1] *= s;
      m[2] *= s;
      const Rgb lin = oklab_to_linear(m);
      band_colour[w] = to_bytes(encode({clamp01(lin[0]), clamp01(lin[1]), clamp01(lin[2])}));
    } else if (below || above) {
      band_colour[w] = band_colour[below ? *below : *above];
    } else {
      band_colour[w] = unpack(colours[0]);
    }
  }
  if (bands == 1) return ColourBands{band_colour[0], {}};
  // On a tie the lowest band wins.
  std::size_t d = 0;
  for (std::size_t b = 1; b < bands; ++b)
    if (count[b] > count[d]) d = b;
  ColourBands out{band_colour[d], {}};

  // The smoothed projection on a grid over the particles.
  float h = C * H;
  // The margin exceeds the kernel radius R, so border nodes receive no weight and sit below the
  // contour level; outlines then close inside the grid.
  const float R = 2.5f * H, M = 2 * h + R;
  Box box;
  for (std::size_t k = 0; k < n; ++k) fold_point(box, positions[k]);
  if (!std::isfinite(box.min_x) || !std::isfinite(box.min_y) || !(h > 0.0f)) return out;
  // The loop below coarsens the step until the area holds at most 4 million cells; each pass cuts
  // the count by a factor of 1.5625.
  const float ex = (box.max_x - box.min_x) + 2 * M, ey = (box.max_y - box.min_y) + 2 * M;
  while ((ex / h) * (ey / h) > 4'000'000.0f) h *= 1.25f;
  const float ox = box.min_x - M, oy = box.min_y - M;
  auto count_of = [](float v) -> std::uint64_t { return v > 0 ? static_cast<std::uint64_t>(v) : 0; };
  // Nodes outnumber cells by one per axis. The node total is checked before the arrays are
  // allocated, since a long thin box adds many.
  const std::uint64_t W = count_of(std::ceil(ex / h)) + 1, Hn = count_of(std::ceil(ey / h)) + 1;
  if (!(static_cast<double>(W) * static_cast<double>(Hn) <= 8'000'000.0)) return out;
  std::vector<float> weight(W * Hn, 0.0f), wsum(W * Hn, 0.0f);
  // K is the kernel summed over a square lattice of spacing H (6.25 is 2.5 squared, matching R).
  // Dividing by it makes the weight about 1 inside such a packing, which gives the 0.02 cut-off in
  // clamped_levels its scale.
  float K = 0.0f;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j) {
      const float e = static_cast<float>(i * i + j * j) / 6.25f;
      if (e < 1.0f) K += (1 - e) * (1 - e) * (1 - e);
    }
  const float rcf = std::ceil(R / h);
  const std::int64_t rc = rcf == rcf ? static_cast<std::int64_t>(rcf) : 0;
  for (std::size_t k = 0; k < n; ++k) {
    const float x = positions[k][0], y = positions[k][1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const auto cx = static_cast<std::int64_t>(std::round((x - ox) / h));
    const auto cy = static_cast<std::int64_t>(std::round((y - oy) / h));
    for (std::int64_t j = std::max<std::int64_t>(cy - rc, 0); j <= std::min<std::int64_t>(cy + rc, Hn - 1); ++j)
      for (std::int64_t i = std::max<std::int64_t>(cx - rc, 0); i <= std::min<std::int64_t>(cx + rc, W - 1); ++i) {
        const float dx = ox + static_cast<float>(i) * h - x, dy = oy + static_cast<float>(j) * h - y;
        const float q = (dx * dx + dy * dy) / (R * R);
        if (q < 1.0f) {
          const float a = (1 - q) * (1 - q) * (1 - q) / K;
          weight[j * W + i] += a;
          wsum[j * W + i] += a * proj[k];
        }
      }
  }
  // Nodes without weight stay 0, which is harmless because clamped_levels goes by the weight
  // there.
  std::vector<float> smooth(W * Hn, 0.0f);
  for (std::size_t k = 0; k < smooth.size(); ++k)
    if (weight[k] > 0) smooth[k] = wsum[k] / weight[k];
  // Every band edge except those inside the base band d gets one entry: lower edges of the bands
  // above d, upper edges of those below. The traced regions nest, since the one for band d + 1
  // also covers the bands beyond it, so the order from the base outwards must be kept.
  const auto entries = unit_weight_entries(d + 1, bands, 0, d);
  // Each task writes only its own slot, so no lock is needed and the order does not depend on
  // scheduling.
  std::vector<std::optional<BandLoop>> loops(entries.size());
  sph::parallel_for(entries.size(), [&](std::size_t e) {
    const auto [a, sign] = entries[e];
    const float t0 = static_cast<float>(a) * width + origin;
    const std::vector<float> level = clamped_levels(0, W * Hn, weight, smooth, t0, sign, width);
    auto rings = clean_band_rings(field::trace_contours(level, W, Hn, 0.0f), h, (1.5f * H) * (1.5f * H), ox, oy, H, T);
    // Edge a is the lower edge of band a but the upper edge of band a - 1, hence the shifted index
    // on the negative side.
    if (!rings.empty()) loops[e] = BandLoop{std::move(rings), band_colour[sign > 0 ? a : a - 1]};
  });
  for (auto& l : loops)
    if (l) out.bands.push_back(std::move(*l));
  return out;
}

}  // namespace ostrel_physics::colour

namespace ostrel_physics::melt {

// Appends to out without clearing it, one record per band, with each ring flattened to x0, y0, x1,
// y1 and so on.
void loop_records_next(const std::vector<colour::BandLoop>& bands, std::vector<LoopRecord>& out) {
  for (const auto& b : bands) {
    LoopRecord r{colour::hex_text(b.colour), {}};
    for (const auto& ring : b.rings) {
      std::vector<float> flat;
      flat.reserve(ring.size() * 2);
      for (const auto& p : ring) {
        flat.push_back(p[0]);
        flat.push_back(p[1]);
      }
      r.loops.push_back(std::move(flat));
    }
    out.push_back(std::move(r));
  }
}

}  // namespace ostrel_physics::melt
