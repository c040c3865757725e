// SVG text of fills and fades, kept apart from the fits that make them.
#include "tracer/scrivet-trace/gradient/svg.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"

namespace scrivet_trace::gradient::svg {

namespace {

// fade_svg finds stops in fill_svg's text by this string, so it must match what stop_elements
// writes byte for byte, colour_hex's "#" included; otherwise a fade would keep its opacity ramp as
// plain colours.
constexpr std::string_view kMarker = "stop-color=\"#";

std::string num(double v, int decimals) { return tl::num::fixed(v, decimals); }

std::string space_attr(InterpSpace s) {
  // sRGB is SVG's default for gradients, so any other space adds no attribute.
  return s == InterpSpace::LinearRgb ? " color-interpolation=\"linearRGB\"" : "";
}

}  // namespace

std::string colour_hex(const Rgb& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (float ch : c) {
    double v = std::round(static_cast<double>(ch) * 255.0);
    // NaN is caught before the clamp, which would let it through to an undefined integer cast. A
    // channel of 0.5 gives 127.5, rounds to 128 and prints as "80".
    int b = std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0, 255.0));
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string stop_elements(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1) {
  std::string out = "<stop offset=\"0\" stop-color=\"" + colour_hex(c0) + "\"/>";
  // Stops go out in the order given, so the caller keeps offsets ascending: SVG raises an offset
  // that falls below the one before it.
  for (const auto& s : mids)
    out += "<stop offset=\"" + num(s.offset, 3) + "\" stop-color=\"" + colour_hex(s.colour) + "\"/>";
  out += "<stop offset=\"1\" stop-color=\"" + colour_hex(c1) + "\"/>";
  return out;
}

GradientSvg fill_svg(const RegionFill& fill, std::string_view id) {
  std::string sid(id);
  if (const auto* f = fill.as_flat()) return {"", colour_hex(f->colour)};
  if (const auto* l = fill.as_linear()) {
    std::string defs = "<linearGradient id=\"" + sid + "\" gradientUnits=\"userSpaceOnUse\"" + space_attr(l->interp) +
                       " x1=\"" + num(l->p0.x, 3) + "\" y1=\"" + num(l->p0.y, 3) + "\" x2=\"" + num(l->p1.x, 3) +
                       "\" y2=\"" + num(l->p1.y, 3) + "\">" + stop_elements(l->c0, l->mids, l->c1) +
                       "</linearGradient>";
    return {std::move(defs), "url(#" + sid + ")"};
  }
  const auto* r = fill.as_radial();
  std::string transform;
  if (!(r->aspect == 1.0)) {
    // SVG applies the rightmost step first: centre to the origin, y scaled by 1/aspect, turn
    // (radians made degrees), then back. Aspect 2 at angle 0 leaves radius r along x and r/2 along
    // y.
    transform = " gradientTransform=\"translate(" + num(r->c.x, 3) + " " + num(r->c.y, 3) + ") rotate(" +
                num(r->angle * 57.29577951308232, 2) + ") scale(1 " + num(1.0 / r->aspect, 4) + ") translate(" +
                num(-r->c.x, 3) + " " + num(-r->c.y, 3) + ")\"";
  }
  std::string defs = "<radialGradient id=\"" + sid + "\" gradientUnits=\"userSpaceOnUse\"" + space_attr(r->interp) +
                     transform + " cx=\"" + num(r->c.x, 3) + "\" cy=\"" + num(r->c.y, 3) + "\" r=\"" +
                     num(r->r, 3) + "\">" + stop_elements(r->c0, r->mids, r->c1) + "</radialGradient>";
  return {std::move(defs), "url(#" + sid + ")"};
}

GradientSvg fade_svg(const FadePair& fade, std::string_view id) {
  std::vector<Rgb> O = fade.opacity.colour_list();
  std::vector<Rgb> C = fade.colour.colour_list();
  if (fade.opacity.is_flat()) return {"", colour_hex(C.front())};
  // Geometry, offsets and colour space all come from the opacity fill; the colour fill lends only
  // its list of colours.
  GradientSvg base = fill_svg(fade.opacity, id);
  std::string out;
  out.reserve(base.defs.size() + 32 * O.size());
  std::size_t pos = 0;
  std::size_t k = 0;
  const std::string& src = base.defs;
  while (true) {
    std::size_t hit = src.find(kMarker, pos);
    // The 7 characters past the marker are six hex digits and the closing quote, replaced together
    // with it.
    if (hit == std::string::npos || hit + kMarker.size() + 7 > src.size()) break;
    out.append(src, pos, hit - pos);
    // Stops pair by index, not offset; with two colours and three stops, the last colour serves
    // twice.
    const Rgb& c = k < C.size() ? C[k] : C.back();
    // The opacity is read from the first channel alone.
    float a = k < O.size() ? std::min(std::max(O[k][0], 0.0f), 1.0f) : 1.0f;
    out += "stop-color=\"" + colour_hex(c) + "\" stop-opacity=\"" + num(static_cast<double>(a), 3) + "\"";
    pos = hit + kMarker.size() + 7;
    ++k;
  }
  // Copies what follows the last stop's colour, closing tag included.
  out.append(src, pos, std::string::npos);
  return {std::move(out), std::move(base.paint)};
}

}  // namespace scrivet_trace::gradient::svg
