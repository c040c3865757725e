/*
 * Answers questions about a text object from its stored fields, without laying the text out. The
 * box queries build on one another: the runs give the plain text and the first style, these give
 * an estimated box in the text's own space, and the matrix is applied last. The number queries
 * meet non-finite stored values with a default or an empty result. The rest converts paragraph
 * styles to and from the file form, turns a character style into paint layers and carries a box
 * angle through a matrix. No state is kept between calls.
 */
#include "engine/doc/text.hpp"

#include "engine/doc/enums.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tindrel_doc {

// Written out by hand because the paints are compared with paint_eq. A field added to CharStyle
// must be added here too, or styles that differ only in it count as equal, and so do the runs and
// text objects holding them.
bool operator==(const CharStyle& a, const CharStyle& b) {
  return a.font_family == b.font_family && a.font_style == b.font_style && a.font_version == b.font_version &&
         a.size == b.size && a.leading == b.leading && a.tracking == b.tracking && a.kerning == b.kerning &&
         a.baseline_shift == b.baseline_shift && a.h_scale == b.h_scale && a.v_scale == b.v_scale &&
         a.rotation == b.rotation && paint_eq(a.fill, b.fill) && paint_eq(a.stroke, b.stroke) &&
         a.stroke_width == b.stroke_width && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.all_caps == b.all_caps && a.features == b.features && a.style_name == b.style_name &&
         a.overprint_fill == b.overprint_fill && a.overprint_stroke == b.overprint_stroke &&
         a.stroke_cap == b.stroke_cap && a.stroke_join == b.stroke_join &&
         a.stroke_miter_limit == b.stroke_miter_limit && a.stroke_dash == b.stroke_dash && a.position == b.position &&
         a.small_caps == b.small_caps && a.charAlign == b.charAlign &&
         a.proportionalMetrics == b.proportionalMetrics && a.digits == b.digits;
}

ParaStyle ParaStyle::fold(ParaStyleFile f) {
  ParaStyle p;
  // justify_auto wins over whatever number justify holds; from here on Auto is one more value of
  // the same byte.
  p.justify = f.justify_auto ? static_cast<std::uint8_t>(Justify::Auto) : f.justify;
  p.left_indent = f.left_indent;
  p.right_indent = f.right_indent;
  p.first_line_indent = f.first_line_indent;
  p.space_before = f.space_before;
  p.space_after = f.space_after;
  p.hyphenate = f.hyphenate;
  p.composer = f.composer;
  p.tabs = std::move(f.tabs);
  p.style_name = std::move(f.style_name);
  p.mojikumi = f.mojikumi;
  p.direction = f.direction;
  p.leading_model = f.leading_model;
  p.burasagari = f.burasagari;
  p.kinsoku = f.kinsoku;
  return p;
}

ParaStyleFile ParaStyle::to_file() const {
  ParaStyleFile f;
  // justify_auto stays false even for an Auto style: the Auto number itself goes into justify, and
  // fold copies it back unchanged.
  f.justify = justify;
  f.left_indent = left_indent;
  f.right_indent = right_indent;
  f.first_line_indent = first_line_indent;
  f.space_before = space_before;
  f.space_after = space_after;
  f.hyphenate = hyphenate;
  f.composer = composer;
  f.tabs = tabs;
  f.style_name = style_name;
  f.mojikumi = mojikumi;
  f.direction = direction;
  f.leading_model = leading_model;
  f.burasagari = burasagari;
  f.kinsoku = kinsoku;
  return f;
}

namespace text {

TextObject new_point_text(double x, double y, const std::string& s, CharStyle style) {
  TextObject t;
  t.xf = Affine{1, 0, 0, 1, x, y};
  t.runs.push_back(TextRun{s, std::move(style), std::nullopt});
  return t;
}

std::string runs_plain_text(const TextObject& t) {
  std::string out;
  for (const auto& r : t.runs) out += r.text;
  return out;
}

// Text without runs gets the default style, so callers need no check of their own.
CharStyle first_char_style(const TextObject& t) { return t.runs.empty() ? CharStyle::default_style() : t.runs[0].style; }

// An estimate from code point counts, in the first run's style even where later runs differ. With
// size 10, no leading and the text "ab", newline, "cde" there are 2 lines, the widest of 3: x goes
// from 0 to 16.5 and y from -8 to 16.
Rect point_text_box(const TextObject& t) {
  const CharStyle s = first_char_style(t);
  const std::string all = runs_plain_text(t);
  // Starting at 1 gives empty text one line; a newline at the end opens another.
  std::size_t lines = 1, widest = 0, cur = 0;
  for (unsigned char ch : all) {
    if (ch == '\n') {
      ++lines;
      cur = 0;
      continue;
    }
    if ((ch & 0xC0) != 0x80) widest = std::max(widest, ++cur);  // count code points, not bytes
  }
  const double lead = s.leading ? *s.leading : 1.2 * s.size;
  return {0.0, -0.8 * s.size, std::max(static_cast<double>(widest) * s.size * 0.55, 1.0),
          static_cast<double>(lines) * lead - 0.8 * s.size};
}

namespace {
// All four corners are mapped, since after a rotation or shear any of them can be an extreme; the
// result is the upright box around them.
Rect mapped_box(const Rect& r, const Affine& xf) {
  const Point c[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  const Point p0 = xf.apply(c[0]);
  Rect out{p0.x, p0.y, p0.x, p0.y};
  for (int i = 1; i < 4; ++i) tindrel_geom::rect_add(out, xf.apply(c[i]));
  return out;
}
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
// Takes rounding noise out of the scales, so that an unscaled text gives exactly 1.0.
double snap_one(double v) { return std::abs(v - 1.0) <= 1e-12 ? 1.0 : v; }
}  // namespace

std::optional<Rect> text_bounds(const TextObject& t) {
  if (std::holds_alternative<text_kind::Point>(t.kind))
    return mapped_box(t.layout_rect ? *t.layout_rect : point_text_box(t), t.xf);
  const PathData& geom = std::holds_alternative<text_kind::Area>(t.kind) ? std::get<text_kind::Area>(t.kind).frame
                                                                          : std::get<text_kind::OnPath>(t.kind).path;
  const auto b = tindrel_geom::path::path_data_bounds(geom);
  if (!b) return std::nullopt;
  return mapped_box(*b, t.xf);
}

// Start and end as fractions of the path. On a closed path the end may pass 1, so the range can
// run over the seam: 0.75 and 0.25 give 0.75 to 1.25. On an open path an end before the start is
// raised to it, which leaves an empty range.
std::optional<std::pair<double, double>> on_path_range(const TextKind& k) {
  const auto* op = std::get_if<text_kind::OnPath>(&k);
  if (!op) return std::nullopt;
  const double s = clamp01(op->start);
  const std::optional<double> e = op->end ? std::optional(clamp01(*op->end)) : std::nullopt;
  if (tindrel_geom::path::path_data_all_closed(op->path)) {
    double d = 0.0;
    if (e) {
      d = std::fmod(*e - s, 1.0);
      if (d < 0.0) d += 1.0;
      if (d >= 1.0) d = 0.0;
    }
    // No end, or an end on the start, means the whole loop: start 0.25 alone gives 0.25 to 1.25.
    // Start 0 with end 1 lands here too, since fmod turns 1 into 0.
    if (d < 1e-9) d = 1.0;
    return std::pair{s, s + d};
  }
  return std::pair{s, e ? std::max(*e, s) : 1.0};
}

std::optional<std::pair<double, double>> transform_scales(const TextObject& t) {
  const Affine& x = t.xf;
  for (double v : {x.a, x.b, x.c, x.d, x.e, x.f})
    if (!std::isfinite(v)) return std::nullopt;
  const double p = std::hypot(x.a, x.b), q = std::hypot(x.c, x.d);
  if (!(std::isfinite(q) && q > 0.0)) return std::nullopt;
  // Sine of the angle between the mapped axes, whatever their lengths; near 0 the matrix flattens
  // the text onto a line. A zero p makes this 0/0, and the negated comparison below rejects that
  // NaN as well.
  const double k = std::abs(x.a * x.d - x.b * x.c) / (p * q);
  if (!(k > 1e-12) || !std::isfinite(k)) return std::nullopt;
  const double r = p / q;
  if (!(r > 0.0 && std::isfinite(r))) return std::nullopt;
  return std::pair{snap_one(q), snap_one(r)};
}

std::optional<double> area_fit_min_scale(const AreaFit& f) {
  const auto* s = std::get_if<area_fit::ShrinkText>(&f);
  if (!s) return std::nullopt;
  if (!std::isfinite(s->minPercent)) return 0.5;
  return std::clamp(s->minPercent, 10.0, 100.0) / 100.0;
}

double inline_baseline_shift(const InlineArt& a) {
  return std::isfinite(a.baseline_shift) ? std::clamp(a.baseline_shift, -100000.0, 100000.0) : 0.0;
}

}  // namespace text

namespace appearance {

StrokeLayer stroke_layer_from_char_style(const CharStyle& s) {
  StrokeLayer l = new_stroke_layer(s.stroke, s.stroke_width);
  l.cap = s.stroke_cap;
  l.join = s.stroke_join;
  l.miter_limit = s.stroke_miter_limit;
  l.dash = s.stroke_dash;
  l.overprint = s.overprint_stroke;
  return l;
}

Appearance from_char_style(const CharStyle& s) {
  Appearance a;
  // The fill layer is added whatever its paint, the stroke layer only with a paint and a width
  // above 0, so the default style gives exactly one layer.
  FillLayer f = new_fill_layer(s.fill);
  f.overprint = s.overprint_fill;
  a.items.push_back(std::move(f));
  if (!std::holds_alternative<tindrel_color::NoPaint>(s.stroke) && s.stroke_width > 0.0)
    a.items.push_back(stroke_layer_from_char_style(s));
  return a;
}

}  // namespace appearance

namespace node {

namespace {
// Brings an angle into the range above -180 up to 180. It corrects by one turn only, so callers
// reduce with fmod first; -180 becomes 180.
double wrap180(double v) {
  if (v <= -180.0) v += 360.0;
  if (v > 180.0) v -= 360.0;
  return v;
}
}  // namespace

// Sends the direction of the old angle through the matrix and reads the new angle back, in
// degrees. Angles count against the sense of atan2, hence the minus on the way in and out: from 0,
// the matrix 0, 1, -1, 0 gives -90.
double rotated_bbox_angle(double x, double a, double b, double c, double d) {
  if (a == 1.0 && b == 0.0 && c == 0.0 && d == 1.0) return x;
  const double deg = std::numbers::pi / 180.0;
  const double th = -x * deg;
  const double vx = std::cos(th) * a + std::sin(th) * c, vy = std::cos(th) * b + std::sin(th) * d;
  const double len = std::hypot(vx, vy);
  if (!std::isfinite(len) || len <= 1e-12) return x;
  const double f = wrap180(std::fmod(-std::atan2(vy, vx) * (180.0 / std::numbers::pi), 360.0));
  double taken = f;
  // A negative determinant mirrors the box, and the direction may come out reversed. The angle
  // half a turn away describes the same box, so the one nearer the old angle is taken: mirroring x
  // at angle 0 yields 180, and 0 is chosen.
  if (b * c > a * d) {
    const double g = wrap180(std::fmod(f + 180.0, 360.0));
    const double df = std::abs(wrap180(std::fmod(f - x, 360.0)));
    const double dg = std::abs(wrap180(std::fmod(g - x, 360.0)));
    if (df - 1e-6 > dg) taken = g;
    else if (std::abs(df - dg) <= 1e-6 && std::abs(f) > std::abs(g)) taken = g;
  }
  const double delta = wrap180(std::fmod(taken - x, 360.0));
  if (std::abs(delta) <= 1e-6) return x;
  if (std::abs(taken) <= 1e-6) return 0.0;
  return taken;
}

}  // namespace node
}  // namespace tindrel_doc
