// Colour and gradient operators: fill and stroke colours (grey, CMYK, RGB, named colours with their
// tints), gradient definitions with their stops, gradient instances and their paints.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/color/ops.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_colour.hpp"
#include "engine/eps/import/ai/read_util.hpp"

namespace tindrel_eps::import::ai::read {

using tindrel_color::Color;

namespace {

// Pins an operand to 0..1 after narrowing it to float, so 1.2 becomes 1 and -0.1 becomes 0. Lab
// components have other ranges and don't go through it.
float unit(double v) { return std::clamp(static_cast<float>(v), 0.0f, 1.0f); }

// The Number operands after index `from`.
std::vector<double> numbers_after(std::span<const BodyValue> ops, std::size_t from) {
  // The min keeps the subspan in range when the name is the last operand: with 4 operands and
  // `from` 3 it starts at 4 and is empty, which callers treat as a missing tint.
  return numbers_of(ops.subspan(std::min(from + 1, ops.size())));
}

// Searches from the end, so with several strings the one nearest the operator is the name. The
// decrement inside the test lets an unsigned index stop at 0 and handles an empty span.
std::optional<std::size_t> last_string_index(std::span<const BodyValue> ops) {
  for (std::size_t i = ops.size(); i-- > 0;)
    if (ops[i].string()) return i;
  return std::nullopt;
}

// Colours of any other model, such as Lab, raise neither count.
void count_colour(Reader& r, const Color& c) {
  if (c.model == tindrel_color::ColorModel::Cmyk) ++r.cmyk_colour_count;
  if (c.model == tindrel_color::ColorModel::Rgb) ++r.rgb_colour_count;
}

// A total order on the float's bits, NaN included.
std::int32_t order_key(float f) {
  const auto b = std::bit_cast<std::int32_t>(f);
  // Negative floats grow in bit value as they fall, so their bits are turned round below zero: -2
  // sorts under -1, and -0.0 gets key -1, just under the 0 of +0.0.
  return b < 0 ? std::int32_t(0x80000000u ^ ~std::uint32_t(b)) : b;
}

// Illustrator blends from a stop to the next along a power curve that is half way at the
// midpoint: the share of the next stop at s (0..1 between them) is s^N for a midpoint m above one
// half, N = ln 0.5 / ln m, and 1 - (1 - s)^N below it, N = ln 0.5 / ln (1 - m). Our stops blend
// straight to and from the midpoint, so each curved span is cut into pieces that follow the curve
// within a level of colour; each piece's midpoint is where the curve is half way across the piece.
struct MidpointCurve {
  double n = 1;
  bool rising = true;  // s^N, else 1 - (1 - s)^N
  // Needs a midpoint strictly between 0 and 1, or a logarithm of 1 would be the divisor. A
  // midpoint of 0.75 gives n = 0.693 / 0.288, about 2.41, and at(0.75) is 0.5; 0.25 gives the same
  // n on the mirrored curve.
  explicit MidpointCurve(double m) : n(std::log(0.5) / std::log(m > 0.5 ? m : 1 - m)), rising(m > 0.5) {}
  double at(double s) const { return rising ? std::pow(s, n) : 1 - std::pow(1 - s, n); }
  // Solves `at` for s, so that curve_pieces can ask where the curve reaches a given share.
  double inverse(double w) const { return rising ? std::pow(w, 1 / n) : 1 - std::pow(1 - w, 1 / n); }
};

// The stops' own blend from one to the other at `w`, in their model when they share it.
tindrel_color::GradientStop stop_between(const tindrel_color::GradientStop& a, const tindrel_color::GradientStop& b,
                                         double w) {
  tindrel_color::GradientStop out;
  const auto mix = [&](float p, float q) { return static_cast<float>(p + (q - p) * w); };
  if (a.color.model == b.color.model) {
    // Copying `a` first sets the model; the loop then overwrites the components with their blend.
    out.color = a.color;
    for (int i = 0; i < 4; ++i) out.color.c[std::size_t(i)] = mix(a.color.c[std::size_t(i)], b.color.c[std::size_t(i)]);
  } else {
    // Components of two different models can't be paired, so the blend goes through RGB.
    out.color = tindrel_color::mix_rgb(a.color, b.color, static_cast<float>(w));
  }
  out.opacity = mix(a.opacity, b.opacity);
  // The name survives only between two tints of the same swatch. Between different swatches the
  // cut is a plain colour, since neither name would describe it.
  if (a.swatch && a.swatch == b.swatch) {
    out.swatch = a.swatch;
    out.tint = mix(a.tint, b.tint);
  }
  return out;
}

// How far apart two stops are, in the largest change of a component or of opacity.
double stop_distance(const tindrel_color::GradientStop& a, const tindrel_color::GradientStop& b) {
  double d = std::fabs(double(a.opacity) - b.opacity);
  // Components of different models can't be subtracted, so the stops count as a full range apart.
  if (a.color.model != b.color.model) return 1.0;
  for (int i = 0; i < a.color.components(); ++i)
    d = std::max(d, std::fabs(double(a.color.c[std::size_t(i)]) - b.color.c[std::size_t(i)]));
  return d;
}

// The places (0..1) where the span from `a` to `b` is cut, and each piece's midpoint.
void curve_pieces(const MidpointCurve& curve, double from, double to, double distance, int depth,
                  std::vector<std::pair<double, double>>& out) {
  // Expects from < to. Pieces are appended from left to right, and the caller relies on the first
  // one starting at 0.
  const double wa = curve.at(from), wb = curve.at(to);
  // Finds where the curve is half way between its values at the two ends, as a share of the piece.
  // For the whole span 0..1 this is the stop's own midpoint again.
  const double half = (curve.inverse((wa + wb) / 2) - from) / (to - from);
  // The limits keep both divisors below, m and 1 - m, away from zero.
  const double m = std::clamp(half, 0.01, 0.99);
  double worst = 0;
  // Probes the 15 inner sixteenths; the ends agree by construction.
  for (int j = 1; j < 16; ++j) {
    const double u = j / 16.0;
    // The two straight ramps a stop with midpoint m draws: 0 to 0.5 up to m, then 0.5 to 1. With m
    // = 0.75, u = 0.375 gives 0.25 and u = 0.875 gives 0.75.
    const double w = m > u ? u * 0.5 / m : (u - m) * 0.5 / (1 - m) + 0.5;
    worst = std::max(worst, std::fabs(wa + (wb - wa) * w - curve.at(from + (to - from) * u)));
  }
  // The share's error times the distance between the stops is the error in colour, so nearly equal
  // stops stay in one piece whatever the curve. Depth 0 accepts the piece as it is, which limits a
  // span to 2^depth pieces.
  if (depth == 0 || worst * distance <= 1.0 / 255) {
    out.emplace_back(from, m);
    return;
  }
  const double mid = (from + to) / 2;
  curve_pieces(curve, from, mid, distance, depth - 1, out);
  curve_pieces(curve, mid, to, distance, depth - 1, out);
}

// The stops (sorted by offset) with every span whose midpoint is not one half cut into pieces
// that follow Illustrator's curve, no more than a gradient's 256 stops in all.
std::vector<tindrel_color::GradientStop> follow_midpoint_curves(const std::vector<tindrel_color::GradientStop>& stops) {
  // Depth 5 allows 32 pieces a span. If the total passes 256, the whole list is built again one
  // level coarser: ten curved spans could need 320 pieces at depth 5 but at most 160 at depth 4.
  for (int depth = 5; depth > 0; --depth) {
    std::vector<tindrel_color::GradientStop> out;
    for (std::size_t k = 0; k < stops.size(); ++k) {
      const auto& a = stops[k];
      // The last stop has no span after it, a midpoint near one half is already straight, and a
      // span without length has nothing to cut. The negated comparison also sends a NaN offset
      // this way.
      if (k + 1 == stops.size() || std::fabs(a.midpoint - 0.5f) <= 0.001f || !(stops[k + 1].offset > a.offset)) {
        out.push_back(a);
        continue;
      }
      const auto& b = stops[k + 1];
      const MidpointCurve curve(a.midpoint);
      std::vector<std::pair<double, double>> pieces;
      curve_pieces(curve, 0, 1, stop_distance(a, b), depth, pieces);
      // One piece means the straight ramps were close enough, so the stop is kept untouched.
      if (pieces.size() == 1) {
        out.push_back(a);
        continue;
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The first piece keeps the original stop's colour and offset; later ones take the colour
        // the curve has reached there. The span's end stop is added by the next turn of the outer
        // loop.
        auto stop = i == 0 ? a : stop_between(a, b, curve.at(pieces[i].first));
        if (i > 0) stop.offset = static_cast<float>(a.offset + (b.offset - a.offset) * pieces[i].first);
        stop.midpoint = static_cast<float>(pieces[i].second);
        out.push_back(std::move(stop));
      }
    }
    if (out.size() <= 256) return out;
  }
  // Reached when even two pieces a span are too many, for instance 200 stops with every span
  // curved. The stops then keep their plain midpoints.
  return stops;
}

}  // namespace

std::optional<CustomColour> read_custom_color(std::span<const BodyValue> values, std::size_t s, bool rgb) {
  std::optional<std::size_t> name_at;
  // Only operands before `s` are searched, and the name nearest to it wins: colour numbers stand
  // before the name, the tint after it.
  for (std::size_t i = std::min(s, values.size()); i-- > 0;)
    if (values[i].string()) {
      name_at = i;
      break;
    }
  if (!name_at) return std::nullopt;
  const auto colour = numbers_of(values.subspan(0, *name_at));
  // Takes the operands strictly between the name and `s`: a name at 4 and `s` at 6 leave the
  // single operand at 5.
  const auto tints = numbers_of(values.subspan(*name_at + 1, std::min(s, values.size()) - *name_at - 1));
  if (tints.empty()) return std::nullopt;
  Color base;
  const std::size_t n = colour.size();
  if (rgb) {
    if (n < 3) return std::nullopt;
    base = Color::rgb(unit(colour[n - 3]), unit(colour[n - 2]), unit(colour[n - 1]));
  } else {
    if (n < 4) return std::nullopt;
    // Seven or more numbers are read as c m y k r g b, so the CMYK starts seven from the end; with
    // fewer, the last four are the CMYK.
    const std::size_t at = n > 6 ? n - 7 : n - 4;
    base = Color::cmyk(unit(colour[at]), unit(colour[at + 1]), unit(colour[at + 2]), unit(colour[at + 3]));
  }
  CustomColour out;
  out.name = *value_text(values[*name_at]);
  out.base = base;
  // The operand counts down from full strength: 0 gives tint 1, and 0.25 gives 0.75.
  out.tint = 1.0f - unit(tints.front());
  out.tinted = tindrel_color::apply_tint(base, out.tint);
  return out;
}

void Reader::add_gradient_stop(std::span<const BodyValue> ops) {
  if (!gradient_definition) return;
  const std::size_t n = ops.size();
  // Stops past the 256th are dropped, which keeps the list within the limit follow_midpoint_curves
  // works to.
  if (n < 2 || gradient_definition->stops.size() > 255) return;
  // The operands are read from the end: offset last, midpoint before it, then the style, or a 6
  // with the opacity and the style before that.
  if (!ops[n - 1].number() || !ops[n - 2].number()) return;
  double opacity = 1.0;
  std::size_t style_at;
  // For `0.3 0 1 6 50 40`, the 6 stands third from the end, so the opacity is 1, the style is 0
  // and the colour is 0.3; midpoint and offset become 0.5 and 0.4.
  if (n >= 5 && ops[n - 3].number() && *ops[n - 3].number() == 6.0) {
    opacity = ops[n - 4].number() ? *ops[n - 4].number() : 1.0;
    style_at = n - 5;
  } else {
    if (n == 2) return;
    style_at = n - 3;
  }
  const double* style_value = ops[style_at].number();
  if (!style_value) return;
  // NaN counts as style 0 and a fraction is cut off, so 1.9 is style 1.
  const double style = std::isnan(*style_value) ? 0.0 : std::trunc(*style_value);
  const auto list = numbers_of(ops.subspan(0, style_at));
  const std::size_t c = list.size();
  tindrel_color::GradientStop stop;
  if (style == 0) {
    if (c < 1) return;
    // Grey is stored as its complement: an operand of 0.3 becomes 0.7.
    stop.color = Color::gray(1.0f - unit(list[c - 1]));
  } else if (style == 1) {
    if (c < 4) return;
    stop.color = Color::cmyk(unit(list[c - 4]), unit(list[c - 3]), unit(list[c - 2]), unit(list[c - 1]));
  } else if (style == 2) {
    if (c < 3) return;
    stop.color = Color::rgb(unit(list[c - 3]), unit(list[c - 2]), unit(list[c - 1]));
  } else {
    // Style 5 writes a named colour as `Xk` does, its tint followed by its colour type: of type 1
    // the RGB numbers are the colour (the CMYK ones before them are its look at that tint, so
    // tinting them again would draw it far too light).
    bool rgb = style == 4;
    if (style == 5)
      if (const auto at = last_string_index(ops.subspan(0, style_at))) {
        const auto after = numbers_after(ops.subspan(0, style_at), *at);
        rgb = after.size() > 1 && after[1] == 1.0;
      }
    // Gets all operands with the style's index as the bound, so the tint between name and style is
    // found but the midpoint and offset aren't taken for it.
    auto custom = read_custom_color(ops, style_at, rgb);
    if (!custom) return;
    stop.color = custom->tinted;
    stop.swatch = custom->name;
    stop.tint = custom->tint;
    // The untinted base is recorded under the name, because each stop carries its own tint.
    named_colours.push_back({custom->name, custom->base, false});
  }
  stop.offset = std::clamp(static_cast<float>(*ops[n - 1].number() / 100.0), 0.0f, 1.0f);
  // Besides setting the range, these limits keep the midpoint off 0 and 1, where the exponent of
  // MidpointCurve would break down.
  stop.midpoint = std::clamp(static_cast<float>(*ops[n - 2].number() / 100.0), 0.13f, 0.87f);
  stop.opacity = std::clamp(static_cast<float>(opacity), 0.0f, 1.0f);
  gradient_definition->stops.push_back(std::move(stop));
}

void colour_operator(Reader& r, std::string_view op, std::span<const BodyValue> ops) {
  std::string lower(op);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  // The case of the last letter picks the target: `g` and `Xa` set the fill, `G` and `XA` the
  // stroke. It is read from `op` because `lower` has lost it.
  const bool fill = !op.empty() && op.back() >= 'a' && op.back() <= 'z';
  const auto n = numbers_of(ops);
  const std::size_t c = n.size();
  Color colour;
  std::optional<tindrel_color::SwatchRef> swatch;
  if (lower == "g") {
    if (c < 1) return;
    colour = Color::gray(1.0f - unit(n[c - 1]));
  } else if (lower == "k") {
    if (c < 4) return;
    colour = Color::cmyk(unit(n[c - 4]), unit(n[c - 3]), unit(n[c - 2]), unit(n[c - 1]));
  } else if (lower == "xa") {
    if (c < 3) return;
    if (r.process_colours && c >= 7) {
      // c m y k r g b: the CMYK is what an EPS file's PostScript paints with.
      colour = Color::cmyk(unit(n[c - 7]), unit(n[c - 6]), unit(n[c - 5]), unit(n[c - 4]));
      ++r.rgb_set_aside;
    } else {
      colour = Color::rgb(unit(n[c - 3]), unit(n[c - 2]), unit(n[c - 1]));
    }
  } else if (lower == "x" || lower == "xx" || lower == "xk") {
    const auto at = last_string_index(ops);
    if (!at) return;
    const auto after = numbers_after(ops, *at);
    const auto before = numbers_of(ops.subspan(0, *at));
    if (after.empty()) return;
    // `x` has no type operand, so a second number after its tint is ignored. For the others a
    // missing type means 0, read as CMYK.
    const double type = lower != "x" && after.size() > 1 ? after[1] : 0.0;
    const std::size_t b = before.size();
    Color base;
    if (type == 1) {
      if (b < 3) return;
      base = Color::rgb(unit(before[b - 3]), unit(before[b - 2]), unit(before[b - 1]));
    } else if (type == 2) {
      if (b < 3) return;
      // Lab keeps its own ranges, 0..100 for lightness and -128..127 for the two colour axes.
      base = Color::lab(std::clamp(static_cast<float>(before[b - 3]), 0.0f, 100.0f),
                        std::clamp(static_cast<float>(before[b - 2]), -128.0f, 127.0f),
                        std::clamp(static_cast<float>(before[b - 1]), -128.0f, 127.0f));
    } else {
      if (b < 4) return;
      const std::size_t s = b > 6 ? b - 7 : b - 4;
      base = Color::cmyk(unit(before[s]), unit(before[s + 1]), unit(before[s + 2]), unit(before[s + 3]));
    }
    const float tint = 1.0f - unit(after[0]);
    const std::string name = *value_text(ops[*at]);
    colour = tindrel_color::apply_tint(base, tint);
    swatch = tindrel_color::SwatchRef{name, tint};
    r.named_colours.push_back({name, base, lower != "xk"});
  } else {
    return;
  }
  // Reached only with a complete colour. Operators with too few operands have returned by now,
  // leaving the current paint and the counts as they were.
  count_colour(r, colour);
  tindrel_color::SolidPaint paint;
  tindrel_color::set_solid_paint(paint, colour, swatch);
  (fill ? r.gs.fill : r.gs.stroke) = std::move(paint);
}

void gradient_operator(Reader& r, std::string_view op, std::span<const BodyValue> ops) {
  const auto n = numbers_of(ops);
  if (op == "Bd") {
    for (const auto& v : ops)
      if (auto* s = v.string()) {
        // The first string names the definition and a first number of 1 sets its flag. A new `Bd`
        // replaces a definition still open.
        r.gradient_definition = GradientDefinition{bytes_to_text(s->bytes), {}, !n.empty() && n.front() == 1.0};
        return;
      }
  } else if (op == "BD") {
    if (!r.gradient_definition) return;
    GradientDefinition def = std::move(*r.gradient_definition);
    // Closed before the check for stops, so that an empty definition is dropped and dispatch
    // handles operators normally again.
    r.gradient_definition.reset();
    if (def.stops.empty()) return;
    // A stable sort keeps stops at the same offset in written order, which decides the colour on
    // each side of a hard edge. The bit keys give a valid order even for NaN.
    std::stable_sort(def.stops.begin(), def.stops.end(), [](const auto& a, const auto& b) {
      return order_key(a.offset) < order_key(b.offset);
    });
    def.stops = follow_midpoint_curves(def.stops);
    // The name is copied first because `def` is moved in the same call. A later definition of the
    // same name replaces the earlier one.
    std::string name = def.name;
    r.gradients.insert_or_assign(std::move(name), std::move(def));
  } else if (op == "Bb") {
    // Starts afresh and drops an instance still open. `Bg`, `Bm`, `Xm` and `Bh` then fill it in
    // until dispatch closes it at `BB`.
    r.gradient_instance = GradientInstance{};
    r.gradient_instance->flag = !n.empty() && n.back() == 1.0;
  } else if (!r.gradient_instance) {
    return;
  } else if (op == "Bg") {
    const auto at = last_string_index(ops);
    if (!at) return;
    auto& g = *r.gradient_instance;
    g.name = *value_text(ops[*at]);
    const auto after = numbers_after(ops, *at);
    if (after.size() >= 4) {
      g.origin = {after[0], after[1]};
      g.angle = after[2];
      g.length = after[3];
    }
    // Ten numbers are the four above followed by a matrix; with any other count the matrix stays
    // as it was.
    if (after.size() == 10) {
      const bool finite = std::all_of(after.begin() + 4, after.end(), [](double v) { return std::isfinite(v); });
      g.bg_matrix = finite ? Affine{after[4], after[5], after[6], after[7], after[8], after[9]} : Affine{};
    }
  } else if (op == "Bm") {
    const std::size_t c = n.size();
    if (c >= 6 && std::all_of(n.end() - 6, n.end(), [](double v) { return std::isfinite(v); }))
      r.gradient_instance->bm_matrix = Affine{n[c - 6], n[c - 5], n[c - 4], n[c - 3], n[c - 2], n[c - 1]};
    else
      r.gradient_instance->bm_matrix.reset();
  } else if (op == "Xm") {
    const std::size_t c = n.size();
    // Unlike `Bm`, which clears its matrix on bad numbers, this leaves an earlier one in place.
    if (c >= 6 && std::all_of(n.end() - 6, n.end(), [](double v) { return std::isfinite(v); }))
      r.gradient_instance->xm_matrix = Affine{n[c - 6], n[c - 5], n[c - 4], n[c - 3], n[c - 2], n[c - 1]};
  } else if (op == "Bh") {
    if (n.size() >= 2) r.gradient_instance->highlight = {n[0], n[1]};
  }
}

}  // namespace tindrel_eps::import::ai::read

namespace tindrel_eps::import::ai {

std::optional<tindrel_color::Paint> build_gradient_paint(const read::GradientInstance& g,
                                                         const std::map<std::string, read::GradientDefinition>& gradients,
                                                         const Affine& p) {
  if (!g.name || gradients.empty()) return std::nullopt;
  const auto it = gradients.find(*g.name);
  if (it == gradients.end()) return std::nullopt;
  // An `Xm` matrix places the gradient by itself: it maps the unit axis from (0, 0) to (1, 0), and
  // the origin, angle and length of `Bg` are ignored.
  const bool whole = g.xm_matrix.has_value();
  const Affine r = whole ? p.after(*g.xm_matrix) : p.after(g.bm_matrix.value_or(Affine{}).after(g.bg_matrix));
  const double rad = g.angle * std::numbers::pi / 180.0;
  const double ca = whole ? 1.0 : std::cos(rad), sa = whole ? 0.0 : std::sin(rad);
  const Point origin = whole ? Point{0, 0} : g.origin;
  const double length = whole ? 1.0 : g.length;
  const Point start = r.apply(origin);
  const Point end = r.apply({origin.x + length * ca, origin.y + length * sa});
  auto finite = [](Point q) { return std::isfinite(q.x) && std::isfinite(q.y); };
  const double len = std::hypot(end.x - start.x, end.y - start.y);
  // The negated comparison also rejects a NaN length. An axis without length has no direction, and
  // `len` is a divisor below.
  if (!finite(start) || !finite(end) || !(len >= 1e-9)) return std::nullopt;
  const auto& def = it->second;
  tindrel_color::GradientPaint paint;
  paint.gradient.kind = def.radial ? tindrel_color::GradientKind::Radial : tindrel_color::GradientKind::Linear;
  paint.gradient.stops = def.stops;
  tindrel_color::GradientGeom geom;
  geom.start = start;
  geom.end = end;
  if (def.radial) {
    // The highlight is an offset from the origin; a zero offset means no focal point of its own.
    if (std::hypot(g.highlight.x, g.highlight.y) > 1e-9) {
      const Point f = r.apply({origin.x + g.highlight.x, origin.y + g.highlight.y});
      if (finite(f)) geom.focal = f;
    }
    // A point one length away at right angles to the axis shows how far the matrix stretches the
    // circle. If it only doubles x along the axis, the side measures 1 against 2 and the aspect is
    // 0.5.
    const Point side = r.apply({origin.x - length * sa, origin.y + length * ca});
    const double aspect = std::hypot(side.x - start.x, side.y - start.y) / len;
    geom.aspect = std::isnan(aspect) ? 0.01 : std::clamp(aspect, 0.01, 100.0);
  }
  paint.geom = geom;
  // The sign is turned round: an axis from (0, 0) to (10, 10) has angle -45.
  paint.angle = -std::atan2(end.y - start.y, end.x - start.x) * 180.0 / std::numbers::pi;
  return tindrel_color::Paint{std::move(paint)};
}

}  // namespace tindrel_eps::import::ai
