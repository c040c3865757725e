// The graphics operators: graphics state and its settings, matrices, colour, path construction and
// queries, painting and clipping. Paths are kept in output space; user-space values go through the
// current matrix followed by the import's base matrix.
#include "engine/eps/import/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/color/ops.hpp"
#include "engine/doc/swatches.hpp"
#include "engine/effects/stroke_outline.hpp"
#include "engine/eps/import/encodings.hpp"
#include "engine/eps/import/files.hpp"
#include "engine/eps/import/functions.hpp"
#include "engine/eps/import/lookups.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/path.hpp"
#include "engine/eps/import/shading.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {

// What a gstate object holds: a copy of the graphics state, never changed after it is made.
struct GStateSnapshot {
  // A GState object holds this behind its untyped reference. The state is cloned on the way in by
  // gstate and again on the way out by setgstate, so drawing after either one doesn't reach the
  // snapshot.
  PsGraphicsState gs;
};

// Moves out the objects a snapshot holds, any of which may lead to further states, so that the
// caller can release them from a list instead of one inside another. The snapshot is left hollow
// and must not be used as a state afterwards.
void take_gstate_objects(GStateSnapshot& snapshot, std::vector<PsObject>& out) {
  if (snapshot.gs.font) out.push_back(PsObject::dict(std::move(snapshot.gs.font)));
  if (snapshot.gs.shading_pattern && snapshot.gs.shading_pattern->shading)
    out.push_back(PsObject::dict(std::move(snapshot.gs.shading_pattern->shading)));
  // A colour space only this state holds: its operand and tint transform, which may hold states.
  if (auto& space = snapshot.gs.color_space; space && space.use_count() == 1) {
    // Casting away const relies on the use count of 1 tested above: no other state shares this
    // space, so nobody else sees it emptied.
    auto& own = const_cast<PsColorSpace&>(*space);
    out.push_back(std::move(own.source));
    out.push_back(std::move(own.tint_transform));
  }
}

namespace graphics {
namespace {

using tindrel_color::Color;
using tindrel_color::Paint;
using Family = PsColorSpace::Family;

constexpr std::string_view kTooManyClips = "too many saved clips";
// Counted per graphics state, in its own clip_saves list. The push that would make it 1001 entries
// stops the run.
constexpr std::size_t kClipSaves = 1000;
// The outermost space is depth 0, so up to five levels may nest, for example an Indexed space over
// a Separation over a device space.
constexpr std::uint32_t kSpaceDepth = 4;

// Infinity and NaN become 0, because std::clamp would let a NaN through.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

Matrix6 to_m6(const Affine& a) { return {a.a, a.b, a.c, a.d, a.e, a.f}; }

std::optional<Affine> inverse(const Affine& m) {
  const double det = m.determinant();
  // The negated comparison also catches NaN, and the second test an infinite determinant.
  if (!(std::fabs(det) >= 1e-300) || !std::isfinite(det)) return std::nullopt;
  Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  // The offset is chosen so that the matrix's own translation maps back to the origin. For {2, 0,
  // 0, 4, 6, 8} the result is {0.5, 0, 0, 0.25, -3, -2}.
  r.e = -(r.a * m.e + r.c * m.f);
  r.f = -(r.b * m.e + r.d * m.f);
  return r;
}

// itransform, idtransform and invertmatrix refuse a matrix this close to singular.
std::optional<Affine> invert_matrix(const Affine& m) {
  // Much stricter than inverse, which paths and strokes use: a scale of 1e-7 on both axes has a
  // determinant near 1e-14 and is refused here but still inverted there.
  if (!(std::fabs(m.determinant()) >= 1e-12)) return std::nullopt;
  return inverse(m);
}

bool top_is_array(const PsInterp& in) { return !in.ostack.empty() && in.ostack.back().kind == Kind::Array; }

Status push_matrix(PsInterp& in, const Matrix6& m) {
  PS_TRY(charge_memory(in, 6 * sizeof(PsObject)));
  return push_operand(in, make_array(matrix_reals(m), &in.heap));
}

// Asks for room for one more element, so it has to be called before the element is added.
Status path_room(const PsInterp& in) {
  if (in.gs.path.size() > limits::kPathElements - 1) return limit_stop(msg::kPathTooLong);
  return {};
}

// ---- colour ----

std::uint32_t family_components(Family f) {
  switch (f) {
    case Family::Gray: return 1;
    case Family::Rgb: return 3;
    case Family::Cmyk: return 4;
    // A placeholder for the special spaces; parse_colour_space sets their counts itself.
    default: return 1;
  }
}

std::shared_ptr<const PsColorSpace> device_space(Family f) {
  auto s = std::make_shared<PsColorSpace>();
  s->family = f;
  s->components = family_components(f);
  return s;
}

// The components a space starts with when it is selected. Tints start at full strength and CMYK
// with full black, while 0 is black for gray and RGB. A null space stands for gray throughout.
std::vector<double> initial_colour(const PsColorSpace* s) {
  if (!s) return {0.0};
  switch (s->family) {
    case Family::Gray: return {0.0};
    case Family::Rgb: return {0.0, 0.0, 0.0};
    case Family::Cmyk: return {0.0, 0.0, 0.0, 1.0};
    case Family::Separation:
    case Family::DeviceN: return std::vector<double>(s->components, 1.0);
    case Family::Indexed: return {0.0};
    case Family::Pattern: return {0.0};
  }
  return {0.0};
}

Paint mid_grey() { return tindrel_color::SolidPaint{Color::gray(0.5f), std::nullopt, 1.0f}; }

// The device colour of components in a Gray, RGB or CMYK space; none for the other spaces.
std::optional<Color> device_colour(const PsColorSpace* s, const std::vector<double>& c) {
  // Missing or non-finite components read as 0, so a short list still gives a colour.
  auto at = [&](std::size_t k) { return k < c.size() && std::isfinite(c[k]) ? std::clamp(c[k], 0.0, 1.0) : 0.0; };
  const Family f = s ? s->family : Family::Gray;
  switch (f) {
    // The gray value is flipped: PostScript counts light while Color::gray counts ink, so a gray
    // of 0.25 becomes an ink amount of 0.75.
    case Family::Gray: return Color::gray(float(1 - at(0)));
    case Family::Rgb: return Color::rgb(float(at(0)), float(at(1)), float(at(2)));
    case Family::Cmyk: return Color::cmyk(float(at(0)), float(at(1)), float(at(2)), float(at(3)));
    default: return std::nullopt;
  }
}

// Runs a tint transform on the components and reads as many results as the alternate space has
// components; whatever else it left is dropped.
Result<Color> eval_tint_transform(PsInterp& in, const PsColorSpace* alt, const PsObject& proc,
                                  const std::vector<double>& comps) {
  // The stack height before the inputs go on; what the transform leaves is measured from here, and
  // the stack is cut back to it at the end.
  const std::size_t base = in.ostack.size();
  for (double c : comps) PS_TRY(push_real(in, std::isfinite(c) ? c : 0.0));
  PS_TRY(exec_object(in, proc));
  const std::uint32_t n = alt ? std::max<std::uint32_t>(alt->components, 1) : 1;
  if (in.ostack.size() < base + n) return ps_error("stackunderflow", "tint transform");
  std::vector<double> out(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    // Results are taken from the top. With base 2, a CMYK alternate space and seven operands on
    // the stack, entries 3 to 6 are read and entry 2 is dropped.
    const PsObject& o = in.ostack[in.ostack.size() - n + k];
    out[k] = o.is_number() ? o.number() : 0.0;
  }
  in.ostack.resize(base);
  // An alternate space that is not Gray, RGB or CMYK has no device colour here and gives black.
  return device_colour(alt, out).value_or(Color::rgb(0, 0, 0));
}

// The paint is replaced and the components stored only when the conversion succeeds.
Status set_colour(PsInterp& in, std::vector<double> comps) {
  // fill_path looks at the shading pattern before the paint, so a pattern left in place would hide
  // the new colour.
  in.gs.shading_pattern.reset();
  PS_LET(p, paint_from_components(in, in.gs.color_space.get(), comps));
  in.gs.paint = std::move(p);
  in.gs.color = std::move(comps);
  return {};
}

Status set_device_colour(PsInterp& in, Family f, std::vector<double> comps) {
  // Gray is stored as a null space, which the readers of color_space treat as gray. The space has
  // to be set before set_colour, which converts the components in it.
  in.gs.color_space = f == Family::Gray ? nullptr : device_space(f);
  return set_colour(in, std::move(comps));
}

// The paint as plain RGB, without colour management; a paint that is not a solid colour is black.
tindrel_color::Rgb3 current_rgb(const PsInterp& in) {
  if (const auto* sp = std::get_if<tindrel_color::SolidPaint>(&in.gs.paint))
    return tindrel_color::rgb_from_ps_record(sp->color);
  return {0.0f, 0.0f, 0.0f};
}

// The hue is in degrees here, while sethsbcolor takes 0 to 1. For h = 90 and s = v = 1 the sector
// is 1.5, x is 0.5 and the result is (0.5, 1, 0).
Color hsv_to_rgb(float h, float s, float v) {
  h = std::fmod(h, 360.0f);
  if (h < 0) h += 360.0f;
  const float sector = h / 60.0f;
  const float c = s * v;
  const float x = c * (1.0f - std::fabs(std::fmod(sector, 2.0f) - 1.0f));
  const float m = v - c;
  // These starting values are the answer for sector 5, which the switch leaves to its default.
  // They also cover a tiny negative hue that rounds up to exactly 360: x is then 0 and the colour
  // is red.
  float r = c, g = 0, b = x;
  switch (static_cast<int>(sector)) {
    case 0: r = c, g = x, b = 0; break;
    case 1: r = x, g = c, b = 0; break;
    case 2: r = 0, g = c, b = x; break;
    case 3: r = 0, g = x, b = c; break;
    case 4: r = x, g = 0, b = c; break;
    default: break;
  }
  return Color::rgb(r + m, g + m, b + m);
}

// The largest component picks the sixth of the circle the hue lies in. Pure blue gives (0 + 4) /
// 6, about 0.667. A grey has no hue and answers 0, and black answers saturation 0 instead of
// dividing by zero.
std::array<float, 3> current_hsb(const PsInterp& in) {
  const auto [r, g, b] = current_rgb(in);
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  float h = 0;
  if (d > 0) {
    if (mx == r) {
      h = std::fmod((g - b) / d, 6.0f);
      if (h < 0) h += 6.0f;
      h /= 6.0f;
    } else if (mx == g) {
      h = ((b - r) / d + 2.0f) / 6.0f;
    } else {
      h = ((r - g) / d + 4.0f) / 6.0f;
    }
  }
  return {h, mx > 0 ? d / mx : 0.0f, mx};
}

Status color_op(PsInterp& in, std::uint16_t n) {
  switch (n) {
    case ops::setgray: {
      PS_LET(g, pop_number(in));
      return set_device_colour(in, Family::Gray, {g});
    }
    case ops::currentgray: {
      const auto c = current_rgb(in);
      // The weights add up to 1, so white answers 1 and pure red 0.3.
      return push_real(in, 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]);
    }
    case ops::setrgbcolor: {
      PS_LET(v, pop_numbers<3>(in));
      return set_device_colour(in, Family::Rgb, {v[0], v[1], v[2]});
    }
    case ops::currentrgbcolor: {
      const auto c = current_rgb(in);
      for (int k = 0; k < 3; ++k) PS_TRY(push_real(in, c[k]));
      return {};
    }
    case ops::sethsbcolor: {
      PS_LET(v, pop_numbers<3>(in));
      // The hue wraps round (1.25 is 0.25); saturation and brightness are clamped.
      double hue = std::fmod(v[0], 1.0);
      if (hue < 0) hue += 1.0;
      const auto c = tindrel_color::rgb_from_ps_record(
          hsv_to_rgb(static_cast<float>(hue * 360.0), static_cast<float>(std::clamp(v[1], 0.0, 1.0)),
                     static_cast<float>(std::clamp(v[2], 0.0, 1.0))));
      return set_device_colour(in, Family::Rgb, {c[0], c[1], c[2]});
    }
    case ops::currenthsbcolor: {
      const auto h = current_hsb(in);
      for (int k = 0; k < 3; ++k) PS_TRY(push_real(in, h[k]));
      return {};
    }
    case ops::setcmykcolor: {
      PS_LET(v, pop_numbers<4>(in));
      return set_device_colour(in, Family::Cmyk, {v[0], v[1], v[2], v[3]});
    }
    case ops::currentcmykcolor: {
      const auto* sp = std::get_if<tindrel_color::SolidPaint>(&in.gs.paint);
      // A paint that is not a solid colour is reported as black ink alone, matching the black of
      // current_rgb.
      const tindrel_color::Cmyk4 c = sp ? tindrel_color::cmyk_from_ps_record(sp->color)
                                        : tindrel_color::Cmyk4{0.0f, 0.0f, 0.0f, 1.0f};
      for (int k = 0; k < 4; ++k) PS_TRY(push_real(in, c[k]));
      return {};
    }
    case ops::setcolorspace: {
      PS_LET(o, pop_any(in));
      PS_LET(s, parse_colour_space(in, o));
      auto initial = initial_colour(s.get());
      // A gray space collapses to null, so its source is not kept: currentcolorspace names it
      // DeviceGray even when it was set as CalGray.
      in.gs.color_space = s->family == Family::Gray && !s->base ? nullptr : s;
      return set_colour(in, std::move(initial));
    }
    case ops::currentcolorspace: {
      const auto* s = in.gs.color_space.get();
      // A space set from an array is given back as the program wrote it; one set by name or by a
      // device colour operator is rebuilt from its family.
      if (s && s->source.kind == Kind::Array) return push_operand(in, s->source);
      std::string_view name = !s ? "DeviceGray" : s->family == Family::Rgb ? "DeviceRGB"
                                              : s->family == Family::Cmyk ? "DeviceCMYK"
                                              : s->family == Family::Pattern ? "Pattern"
                                                                              : "DeviceGray";
      return push_operand(in, make_array({make_name(name)}, &in.heap));
    }
    case ops::setcolor: {
      const auto* s = in.gs.color_space.get();
      // In a Pattern space the operand on top is a pattern, not a number, so this must branch off
      // before the numbers are popped.
      if (s && s->family == Family::Pattern) return set_pattern_colour(in, s->base.get());
      const std::uint32_t count = s ? s->components : 1;
      std::vector<double> c(count);
      // The last component is on top of the stack, so the list is filled from its end.
      for (std::uint32_t k = count; k-- > 0;) {
        PS_LET(v, pop_number(in));
        c[k] = v;
      }
      return set_colour(in, std::move(c));
    }
    case ops::currentcolor:
      // Pushed as stored, before any clamping: after a setgray of 2 this answers 2, though the
      // paint was made from 1.
      for (double v : in.gs.color) PS_TRY(push_real(in, v));
      return {};
    case ops::setpattern: {
      const auto* s = in.gs.color_space.get();
      // Outside a Pattern space, the current space is wrapped as the base of a new one, so that an
      // uncoloured pattern can take its components from it. After setrgbcolor, currentcolorspace
      // then answers an array of Pattern and DeviceRGB.
      if (!s || s->family != Family::Pattern) {
        auto p = std::make_shared<PsColorSpace>();
        p->family = Family::Pattern;
        p->components = 0;
        // The null that stands for gray has to become a real space here, because a null base would
        // mean that there is none.
        p->base = s ? in.gs.color_space : device_space(Family::Gray);
        const PsObject previous = s && s->source.kind == Kind::Array
                                      ? s->source
                                      : make_name(!s ? "DeviceGray" : s->family == Family::Rgb ? "DeviceRGB"
                                                                  : s->family == Family::Cmyk  ? "DeviceCMYK"
                                                                                               : "DeviceGray");
        p->source = make_array({make_name("Pattern"), previous}, &in.heap);
        in.gs.color_space = p;
        in.gs.color = {0.0};
        // The raw pointer stays valid because in.gs.color_space now owns the new space.
        s = p.get();
      }
      return set_pattern_colour(in, s->base.get());
    }
    case ops::makepattern: return make_pattern(in);
    case ops::setoverprint: {
      PS_LET(b, pop_bool(in));
      in.gs.overprint = b;
      return {};
    }
    case ops::currentoverprint: return push_bool(in, in.gs.overprint);
    default: return ps_error("undefined", builtin_name(n));
  }
}

// ---- graphics state ----

Status pop_n(PsInterp& in, int n) {
  for (int k = 0; k < n; ++k) PS_TRY(pop_any(in));
  return {};
}

Status push_empty_proc(PsInterp& in) { return push_operand(in, make_procedure({}, &in.heap)); }

// A new dictionary of the given names, each the integer 1048576.
Status push_int_dict(PsInterp& in, std::initializer_list<std::string_view> names) {
  DictRef d = in.new_dict();
  for (auto n : names) PS_TRY(dict_put(in, d, name_key(n), PsObject::integer(1'048'576)));
  return push_operand(in, PsObject::dict(d));
}

// Only the font and the null device survive; the clip-save stack goes with the clip.
void reset_state(PsGraphicsState& gs) {
  PsGraphicsState d = default_graphics_state();
  d.font = gs.font;
  d.painting_suppressed = gs.painting_suppressed;
  gs = std::move(d);
}

// The page keeps the size of the bounding box. A page size the program asks for before it draws
// anything is taken only where the box is that page rounded to whole points (dvips gives A4 as
// 596 x 842 and asks for 595 x 842).
void settle_page_size(PsInterp& in, const DictRef& d) {
  auto& im = in.import;
  const auto size = dict_get(d, "PageSize");
  if (!size || size->kind != Kind::Array || size->len != 2) return;
  const auto w = array_get(*size, 0), h = array_get(*size, 1);
  if (!w || !h || !w->is_number() || !h->is_number()) return;
  const double pw = w->number(), ph = h->number();
  if (!(std::isfinite(pw) && std::isfinite(ph) && pw > 0 && ph > 0)) return;
  const bool medium = im.page_is_medium;
  // A fixed page accepts a size within one point in both directions: 595 x 842 passes for a box of
  // 596 x 842, and 612 x 792 does not. An open page or one that is the medium takes any positive
  // size.
  if (!im.page_open && !medium && !(std::fabs(pw - im.page_width) <= 1 && std::fabs(ph - im.page_height) <= 1)) return;
  // Only a box at the origin (or a document's page, which the medium replaces), before anything
  // is drawn or a point is set in the old frame.
  const Affine& b = im.base_matrix;
  // The base matrix must still be the plain flip from y up to y down, without scaling or a shifted
  // origin; the medium alone may have other offsets, which are then replaced.
  if (!(b.a == 1 && b.b == 0 && b.c == 0 && b.d == -1 && (medium || (b.e == 0 && b.f == im.page_height)))) return;
  if (!im.output.empty() || !in.gs.path.empty() || in.gs.current_point || !in.gs.clips.empty()) return;
  // Saved states are checked as well, since a grestore would bring back points and clips that were
  // placed with the old base matrix.
  if (std::any_of(in.gstack.begin(), in.gstack.end(),
                  [](const PsGraphicsState& g) { return g.current_point || !g.clips.empty() || !g.path.empty(); }))
    return;
  im.page_width = pw;
  im.page_height = ph;
  im.base_matrix.e = 0;
  // Puts the top edge at output y = 0: on a page 842 high, user y = 842 maps to -842 + 842 = 0 and
  // y = 0 maps to 842.
  im.base_matrix.f = ph;
}

Status state_op(PsInterp& in, std::uint16_t n) {
  auto& gs = in.gs;
  switch (n) {
    case ops::grestoreall: {
      // States saved before the newest save stay on the stack. Without a save the whole stack is
      // unwound.
      const std::uint64_t keep = in.saves.empty() ? 0 : in.saves.back().gstack_depth;
      while (in.gstack.size() > keep) grestore(in);
      return {};
    }
    case ops::initgraphics: reset_state(gs); return {};
    case ops::gstate:
    case ops::currentgstate: {
      // The operand is taken and dropped, not filled in: the result is always a new gstate.
      if (n == ops::currentgstate) PS_TRY(pop_any(in));
      PS_TRY(count_steps(in, gs.path.size()));
      // Charged before the copy is made, from the length of the path: a path of 1,000 elements
      // costs 256 + 56,000 bytes.
      PS_TRY(charge_memory(in, 256 + 56 * static_cast<std::uint64_t>(gs.path.size())));
      PsObject o;
      o.kind = Kind::GState;
      o.ref = std::make_shared<GStateSnapshot>(GStateSnapshot{clone_graphics_state(gs)});
      return push_operand(in, std::move(o));
    }
    case ops::setgstate: {
      PS_LET(g, pop_any(in));
      if (g.kind != Kind::GState || !g.ref) return ps_error("typecheck", "");
      const PsGraphicsState& saved = static_cast<const GStateSnapshot*>(g.ref.get())->gs;
      // Paid for before the clone. The reference points into the snapshot that the popped operand
      // g holds until this case returns.
      PS_TRY(count_steps(in, saved.path.size()));
      gs = clone_graphics_state(saved);
      return {};
    }
    case ops::setlinewidth: {
      PS_LET(w, pop_number(in));
      // A negative width is taken by its size, so -2 draws like 2. A zero stays zero and is given
      // a thin line when the stroke is built.
      gs.line_width = std::fabs(w);
      return {};
    }
    case ops::currentlinewidth: return push_real(in, gs.line_width);
    case ops::setlinecap: {
      PS_LET(v, pop_int(in));
      // Any other value falls back to 0 instead of raising an error; the join below does the same.
      gs.line_cap = v == 1 || v == 2 ? static_cast<std::uint8_t>(v) : 0;
      return {};
    }
    case ops::currentlinecap: return push_int(in, gs.line_cap);
    case ops::setlinejoin: {
      PS_LET(v, pop_int(in));
      gs.line_join = v == 1 || v == 2 ? static_cast<std::uint8_t>(v) : 0;
      return {};
    }
    case ops::currentlinejoin: return push_int(in, gs.line_join);
    case ops::setmiterlimit: {
      // Kept as given: the stroke builder bounds it.
      PS_LET(v, pop_number(in));
      gs.miter_limit = v;
      return {};
    }
    case ops::currentmiterlimit: return push_real(in, gs.miter_limit);
    case ops::setdash: {
      PS_LET(off, pop_number(in));
      PS_LET(a, pop_array(in));
      if (a.len >= 65'536) return ps_error("limitcheck", "");
      PS_TRY(count_steps(in, a.len));
      // The list is built and checked on the side, so a bad element leaves the dash of the
      // graphics state as it was. The negated test refuses NaN along with negative lengths.
      std::vector<double> d;
      for (const auto& e : array_to_vec(a)) {
        if (!e.is_number() || !(e.number() >= 0) || !std::isfinite(e.number())) return ps_error("typecheck", "");
        d.push_back(e.number());
      }
      // A list of zeros is kept: the stroke builder draws it solid.
      gs.dash = std::move(d);
      gs.dash_offset = off;
      return {};
    }
    case ops::currentdash: {
      PS_TRY(charge_memory(in, 32 * static_cast<std::uint64_t>(gs.dash.size())));
      std::vector<PsObject> items;
      for (double v : gs.dash) items.push_back(PsObject::real(v));
      PS_TRY(push_operand(in, make_array(std::move(items), &in.heap)));
      return push_real(in, gs.dash_offset);
    }
    // Flatness and stroke adjustment mean nothing to a vector import: the operand goes, whatever
    // it is, and the queries answer the fixed values.
    case ops::setflat:
    case ops::setstrokeadjust: return pop_n(in, 1);
    case ops::currentflat: return push_real(in, 1.0);
    case ops::currentstrokeadjust: return push_bool(in, false);
    // Print-device settings are accepted and ignored.
    case ops::setscreen: return pop_n(in, 3);
    // Twelve operands: a frequency, an angle and a spot procedure for each of four colour
    // components.
    case ops::setcolorscreen: return pop_n(in, 12);
    case ops::setcolortransfer: return pop_n(in, 4);
    case ops::sethalftonephase: {
      PS_TRY(pop_numbers<2>(in));
      return {};
    }
    case ops::setbbox: {
      // Read as numbers and dropped: the box limits nothing.
      PS_TRY(pop_numbers<4>(in));
      return {};
    }
    case ops::sethalftone:
    case ops::settransfer:
    case ops::setblackgeneration:
    case ops::setundercolorremoval:
    case ops::setcolorrendering:
    case ops::setsmoothness:
    case ops::setuserparams:
    case ops::setsystemparams:
    case ops::setcachelimit: return pop_n(in, 1);
    case ops::setucacheparams: {
      PS_LET(items, collect_to_mark(in));
      (void)items;
      return {};
    }
    case ops::setpagedevice: {
      PS_LET(o, pop_any(in));
      // As on a printer, the page starts again in the default state: dvips pages of TikZ draw the
      // fading forms meant for pdfmark before the page's own setup asks for its size. A page that
      // had drawing on it keeps its size all the same.
      // The pages a print job has printed stay.
      auto& im = in.import;
      // Output before the last page break belongs to pages already printed, so the erase below
      // starts at this index.
      const std::size_t printed = im.page_breaks.empty() ? 0 : im.page_breaks.back();
      // Has to be read before the erase, which would make every page look undrawn and let a new
      // size through.
      const bool drawn = im.output.size() > printed;
      if (in.paint_depth == 0) {
        reset_state(gs);
        im.output.erase(im.output.begin() + std::ptrdiff_t(printed), im.output.end());
        im.last_filled_path.reset();
      }
      // Comes after the reset, because settle_page_size refuses to act while the state has a path,
      // a point or a clip.
      if (o.kind == Kind::Dict && !drawn) settle_page_size(in, o.dict());
      return {};
    }
    case ops::currentpagedevice: {
      DictRef d = in.new_dict();
      std::vector<PsObject> size{PsObject::real(in.import.page_width), PsObject::real(in.import.page_height)};
      PS_TRY(dict_put(in, d, name_key("PageSize"), make_array(std::move(size), &in.heap)));
      return push_operand(in, PsObject::dict(d));
    }
    // Prologues read single entries of these (Illustrator's asks for MaxPatternCache), so each
    // answers a plain printer's values.
    case ops::currentuserparams:
      return push_int_dict(in, {"MaxFontItem", "MaxFormItem", "MaxPatternItem", "MaxUPathItem", "MaxOpStack",
                                "MaxDictStack", "MaxExecStack"});
    case ops::currentsystemparams:
      return push_int_dict(in, {"MaxFontCache", "MaxFormCache", "MaxPatternCache", "MaxUPathCache", "MaxScreenStorage",
                                "MaxDisplayList"});
    case ops::currenthalftone: {
      DictRef d = in.new_dict();
      PS_TRY(dict_put(in, d, name_key("HalftoneType"), PsObject::integer(1)));
      PS_TRY(dict_put(in, d, name_key("Frequency"), PsObject::real(60)));
      PS_TRY(dict_put(in, d, name_key("Angle"), PsObject::real(45)));
      PS_TRY(dict_put(in, d, name_key("SpotFunction"), make_procedure({}, &in.heap)));
      return push_operand(in, PsObject::dict(d));
    }
    case ops::currentcolorrendering: {
      DictRef d = in.new_dict();
      PS_TRY(dict_put(in, d, name_key("ColorRenderingType"), PsObject::integer(1)));
      return push_operand(in, PsObject::dict(d));
    }
    case ops::findcolorrendering: {
      PS_TRY(pop_n(in, 1));
      PS_TRY(push_operand(in, make_name("DefaultColorRendering")));
      // False tells the caller that the name just pushed is the default rather than a match for
      // its request.
      return push_bool(in, false);
    }
    case ops::currentscreen:
      PS_TRY(push_real(in, 60));
      PS_TRY(push_real(in, 45));
      return push_empty_proc(in);
    case ops::currentcolorscreen:
      for (int k = 0; k < 4; ++k) {
        PS_TRY(push_real(in, 60));
        PS_TRY(push_real(in, 45));
        PS_TRY(push_empty_proc(in));
      }
      return {};
    case ops::currenttransfer:
    case ops::currentblackgeneration:
    case ops::currentundercolorremoval: return push_empty_proc(in);
    case ops::currentcolortransfer:
      for (int k = 0; k < 4; ++k) PS_TRY(push_empty_proc(in));
      return {};
    case ops::currentsmoothness: return push_real(in, 0.02);
    case ops::currenthalftonephase:
      PS_TRY(push_int(in, 0));
      return push_int(in, 0);
    case ops::ucache:
    case ops::copypage:
    case ops::erasepage: return {};
    case ops::showpage:
      // A page break is the output size at that moment, which is the index where the next page's
      // drawing starts; setpagedevice reads it back. Once kMaxPages breaks are stored, a further
      // showpage ends the run as in a single-page import.
      if (in.import.multi_page && in.import.page_breaks.size() < PsImportState::kMaxPages) {
        // The page is printed, then erased, and the graphics state starts afresh.
        in.import.page_breaks.push_back(in.import.output.size());
        reset_state(gs);
        return {};
      }
      // The program ends here, and the position is noted for whoever reads the import state. Quit
      // travels as an unexpected value, so the operators on the way out return early as they do
      // for an error.
      in.import.showpage_at = in.program.pos;
      return std::unexpected(PsError{PsError::Kind::Quit, "quit", {}});
    case ops::nulldevice:
      // Paths are still built and can be queried, but fill_path and stroke_path return early while
      // painting is suppressed. reset_state carries that flag over, so initgraphics does not bring
      // painting back.
      gs.ctm = Affine::identity();
      gs.painting_suppressed = true;
      gs.clips.clear();
      return {};
    default: return ps_error("undefined", builtin_name(n));
  }
}

// ---- matrices ----

Status matrix_op(PsInterp& in, std::uint16_t n) {
  auto& gs = in.gs;
  switch (n) {
    case ops::matrix: return push_matrix(in, {1, 0, 0, 1, 0, 0});
    case ops::identmatrix:
    // The default matrix is the identity because the import's base matrix is kept apart from the
    // one the program sees.
    case ops::defaultmatrix: {
      PS_LET(a, pop_array(in));
      return store_matrix(in, a, {1, 0, 0, 1, 0, 0});
    }
    case ops::currentmatrix: {
      PS_LET(a, pop_array(in));
      return store_matrix(in, a, to_m6(gs.ctm));
    }
    case ops::setmatrix: {
      PS_LET(m, pop_matrix(in));
      gs.ctm = to_affine(m);
      return {};
    }
    case ops::initmatrix: gs.ctm = Affine::identity(); return {};
    case ops::concat_: {
      PS_LET(m, pop_matrix(in));
      // The new matrix acts on points before the current one: after a translate by 10, a scale by
      // 2 sends x = 1 to 2 and then to 12.
      gs.ctm = gs.ctm.after(to_affine(m));
      return {};
    }
    case ops::concatmatrix: {
      // The array for the result is on top, then the second matrix, then the first. Points go
      // through the first matrix first.
      PS_LET(out, pop_array(in));
      PS_LET(m2, pop_matrix(in));
      PS_LET(m1, pop_matrix(in));
      return store_matrix(in, out, to_m6(to_affine(m2).after(to_affine(m1))));
    }
    case ops::translate:
    case ops::scale_:
    case ops::rotate_: {
      std::optional<PsObject> target;
      // With an array on top, the matrix is written into it and the current matrix stays
      // unchanged.
      if (top_is_array(in)) {
        PS_LET(a, pop_array(in));
        target = a;
      }
      Affine t;
      if (n == ops::rotate_) {
        PS_LET(deg, pop_number(in));
        // Degrees to radians, counter-clockwise: 90 gives about {0, 1, -1, 0}, which sends (1, 0)
        // to (0, 1).
        const double r = deg * 0.017453292519943295;
        const double c = std::cos(r), s = std::sin(r);
        t = {c, s, -s, c, 0, 0};
      } else {
        PS_LET(v, pop_numbers<2>(in));
        t = n == ops::translate ? Affine::translate(v[0], v[1]) : Affine::scale(v[0], v[1]);
      }
      if (target) return store_matrix(in, *target, to_m6(t));
      gs.ctm = gs.ctm.after(t);
      return {};
    }
    case ops::transform:
    case ops::itransform:
    case ops::dtransform:
    case ops::idtransform: {
      Affine m = gs.ctm;
      // A matrix on top stands in for the current one. The base matrix takes no part in either
      // case, so results are in the program's own device space.
      if (top_is_array(in)) {
        PS_LET(mm, pop_matrix(in));
        m = to_affine(mm);
      }
      PS_LET(v, pop_numbers<2>(in));
      Point p{v[0], v[1]};
      if (n == ops::itransform || n == ops::idtransform) {
        auto inv = invert_matrix(m);
        if (!inv) return ps_error("undefinedresult");
        m = *inv;
      }
      // The distance forms leave the translation out. With {2, 0, 0, 2, 10, 0}, (1, 0) becomes
      // (12, 0) by transform and (2, 0) by dtransform.
      Point q = (n == ops::transform || n == ops::itransform) ? m.apply(p) : m.apply_linear(p);
      PS_TRY(push_real(in, q.x));
      return push_real(in, q.y);
    }
    case ops::invertmatrix: {
      PS_LET(out, pop_array(in));
      PS_LET(m, pop_matrix(in));
      auto inv = invert_matrix(to_affine(m));
      if (!inv) return ps_error("undefinedresult");
      return store_matrix(in, out, to_m6(*inv));
    }
    default: return ps_error("undefined", builtin_name(n));
  }
}

// ---- paths ----

Status curve_to(PsInterp& in, bool relative) {
  PS_LET(v, pop_numbers<6>(in));
  // Asked for in both forms, so an absolute curve without a current point fails as well.
  PS_LET(c, current_point_user(in));
  // The offset is added in user space, before the matrix. From (10, 10), a relative end of (5, 0)
  // is the user point (15, 10).
  const Point off = relative ? c : Point{0, 0};
  const Affine m = effective_ctm(in);
  PS_TRY(count_steps(in));
  // The limit is checked before the path is touched, so a refused curve leaves both the path and
  // the current point as they were.
  PS_TRY(path_room(in));
  Point q3 = m.apply(Point{v[4], v[5]} + off);
  in.gs.path.edit().push_back(
      CurveElement::cubic_to(m.apply(Point{v[0], v[1]} + off), m.apply(Point{v[2], v[3]} + off), q3));
  in.gs.current_point = q3;
  return {};
}

// Tangent arc: a line towards (x1, y1) ending where the circle of radius r touches both lines.
Status arc_to(PsInterp& in, bool push_points) {
  PS_LET(v, pop_numbers<5>(in));
  // The two tangent points come back from append_arct; arcto pushes them as x1, y1, x2, y2 and
  // arct drops them.
  PS_LET(t, append_arct(in, v[0], v[1], v[2], v[3], v[4]));
  if (push_points)
    for (double c : {t[0].x, t[0].y, t[1].x, t[1].y}) PS_TRY(push_real(in, c));
  return {};
}

// The four corners are mapped one by one, so a rotated or skewed matrix gives a parallelogram. A
// negative width or height runs the outline the other way round.
std::vector<CurveElement> rect_path(const Affine& m, double x, double y, double w, double h) {
  return {CurveElement::move_to(m.apply({x, y})), CurveElement::line_to(m.apply({x + w, y})),
          CurveElement::line_to(m.apply({x + w, y + h})), CurveElement::line_to(m.apply({x, y + h})),
          CurveElement::close_path()};
}

}  // namespace

std::vector<CurveElement> rectangle_path(const PsInterp& in, double x, double y, double width, double height) {
  return rect_path(effective_ctm(in), x, y, width, height);
}

// Takes one array of numbers in groups of four or four plain numbers, and returns the rectangles
// as one path in output space. The current path is not read or changed here.
Result<std::vector<CurveElement>> pop_rectangles(PsInterp& in, std::optional<Matrix6> user_matrix) {
  std::vector<std::array<double, 4>> out;
  if (top_is_array(in)) {
    PS_LET(a, pop_array(in));
    // Five steps for each rectangle, one per path element, paid before the array is unpacked: 8
    // numbers make 2 rectangles and cost 10.
    PS_TRY(count_steps(in, a.len / 4 * 5));
    auto items = array_to_vec(a);
    for (const auto& e : items)
      if (!e.is_number()) return ps_error("typecheck", "");
    // 209,715 rectangles of five elements each stay below the path limit.
    if (items.size() > 838'863) return limit_stop(msg::kPathTooLong);
    // A remainder of one to three numbers after the last group of four is no rectangle.
    for (std::size_t k = 0; k + 4 <= items.size(); k += 4)
      out.push_back({items[k].number(), items[k + 1].number(), items[k + 2].number(), items[k + 3].number()});
  } else {
    PS_LET(v, pop_numbers<4>(in));
    out.push_back(v);
  }
  const Affine m = effective_ctm(in);
  // The extra matrix acts first, inside user space, and the usual mapping to the output follows.
  const Affine rm = user_matrix ? m.after(to_affine(*user_matrix)) : m;
  std::vector<CurveElement> path;
  for (const auto& r : out) {
    auto p = rect_path(rm, r[0], r[1], r[2], r[3]);
    path.insert(path.end(), p.begin(), p.end());
  }
  return path;
}

namespace {

// The points have to go with the path; a current point left behind would let a later curveto carry
// on from a path that no longer exists.
void clear_path(PsGraphicsState& gs) {
  gs.path.clear();
  gs.current_point.reset();
  gs.subpath_start.reset();
}

// The uniform scale with the same effect on area: 2 across and 8 up gives 4.
double matrix_scale(const Affine& m) { return std::sqrt(std::fabs(m.determinant())); }

// True when both axes stay at right angles and equally long, within a relative 1e-6, so rotations,
// mirrors and uniform scales pass. A scale of 2 by 3 fails: the squared lengths 4 and 9 differ by
// 5 against a sum of 13.
bool is_similarity(const Affine& m) {
  const double s = std::fabs(m.a * m.a + m.b * m.b) + std::fabs(m.c * m.c + m.d * m.d);
  return std::fabs(m.a * m.c + m.b * m.d) <= 1e-6 * s && std::fabs(m.a * m.a + m.b * m.b - m.c * m.c - m.d * m.d) <= 1e-6 * s;
}

std::vector<CurveElement> map_path(const std::vector<CurveElement>& path, const Affine& m) {
  std::vector<CurveElement> out = path;
  for (auto& e : out)
    for (auto& p : e.p) p = m.apply(p);
  return out;
}

// The stroke of the path as filled area in output space, for matrices a stroke layer can't carry.
// The stroke style in user space: the width and dashes as the program gave them.
tindrel_doc::StrokeLayer user_stroke_style(const PsInterp& in, const Affine& m) {
  // stroke_style has already scaled the width and dashes for output space. They are put back to
  // the program's values, because the finished outline is mapped by the matrix and would otherwise
  // be scaled twice.
  tindrel_doc::StrokeLayer s = stroke_style(in);
  // A zero width becomes 0.25 output units seen from user space: at a scale of 4 that is 0.0625,
  // which the matrix brings back to 0.25.
  s.width = in.gs.line_width > 0 ? in.gs.line_width : 0.25 / std::max(matrix_scale(m), 1e-9);
  if (s.dash) {
    s.dash->pattern = in.gs.dash;
    s.dash->offset = in.gs.dash_offset;
  }
  return s;
}

std::vector<CurveElement> outlined(const PsInterp& in, const std::vector<CurveElement>& path) {
  const Affine m = effective_ctm(in);
  auto inv = inverse(m);
  // A matrix that can't be inverted has no user space to outline in; the empty result makes
  // stroke_path draw nothing.
  if (!inv) return {};
  tindrel_doc::StrokeLayer s = user_stroke_style(in, m);
  const double big = std::max({std::hypot(m.a, m.b), std::hypot(m.c, m.d), 1e-9});
  auto user = map_path(path, *inv);
  // The tolerance is given in user units. If the longer axis is scaled by 10 it is 0.005, which is
  // 0.05 in the output; the floor of 1e-4 stops a large scale from asking for endless detail.
  auto out = tindrel_effects::stroke::outline_stroke(user, s, s.width, std::max(1e-4, 0.05 / big));
  return map_path(out, m);
}

double path_length(const std::vector<CurveElement>& path) {
  double total = 0;
  tindrel_geom::walk_segments(path.data(), path.data() + path.size(),
                              [&](const tindrel_geom::CurveSegment& seg) { total += tindrel_geom::arclen(seg, 0.001); });
  return total;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// strokepath: the outline is made in user space, so a matrix that scales x and y apart outlines
// the stroke the program drew; a dash of 100,000 periods or more is outlined solid.
Status stroke_path_outline(PsInterp& in) {
  auto& gs = in.gs;
  // The path is taken and cleared before the checks, so a matrix without an inverse ends with an
  // empty path and no error.
  std::vector<CurveElement> path = gs.path.take();
  clear_path(gs);
  if (path.empty()) return {};
  const Affine m = effective_ctm(in);
  PS_TRY(count_steps(in, gs.dash.size()));
  auto inv = inverse(m);
  if (!inv) return {};
  tindrel_doc::StrokeLayer s = user_stroke_style(in, m);
  auto user = map_path(path, *inv);
  double periods = 0;
  if (s.dash) {
    double sum = 0;
    for (double d : s.dash->pattern) sum += d;
    if (sum > 0) periods = path_length(user) / sum;
    // A path 3,000 long with dashes adding up to 5 has 600 periods. The negated comparisons also
    // catch NaN, and dropping the dash before outlining bounds the number of pieces.
    if (!(sum > 0) || !(periods < 100'000)) s.dash.reset(), periods = 0;
  }
  const double tolerance = std::clamp(0.01 / std::max(matrix_scale(m), 1e-9), 1e-4, 1.0);
  auto out = map_path(tindrel_effects::stroke::outline_stroke(user, s, s.width, tolerance), m);
  // The steps follow the dashes made: 600 periods of a two-entry pattern add 1,200 to the elements
  // read and written. The sums saturate, so a huge cost can't wrap round to a small one.
  std::uint64_t cost = s.dash ? static_cast<std::uint64_t>(periods * double(s.dash->pattern.size())) : 0;
  cost = saturating_add(saturating_add(cost, path.size()), out.size());
  PS_TRY(count_steps(in, cost));
  if (out.size() >= limits::kPathElements) return limit_stop(msg::kPathTooLong);
  std::optional<Point> end;
  // A closing element carries no point of its own, so the last one that does gives the end.
  for (const auto& e : out)
    if (e.kind != tindrel_geom::ElemKind::ClosePath) end = e.points().back();
  gs.current_point = end;
  gs.subpath_start = end;
  gs.path.edit() = std::move(out);
  return {};
}

bool paints(const PsGraphicsState& gs) { return !std::holds_alternative<tindrel_color::NoPaint>(gs.paint); }

}  // namespace

// Paints a path that has already been taken out of the graphics state.
Status fill_path(PsInterp& in, std::vector<CurveElement> path, bool even_odd) {
  auto& gs = in.gs;
  if (path.empty() || gs.painting_suppressed) return {};
  // Tested before the paint, because a Pattern space converts to NoPaint and the fill would be
  // dropped as invisible.
  if (gs.shading_pattern) return fill_with_shading_pattern(in, std::move(path), even_odd);
  if (paints(gs)) emit_filled_path(in.import, std::move(path), even_odd, gs.paint, gs.overprint, gs.clips);
  return {};
}

Status stroke_path(PsInterp& in, std::vector<CurveElement> path) {
  auto& gs = in.gs;
  if (path.empty() || gs.painting_suppressed || !paints(gs)) return {};
  // The stroke style is built from the dash: one operation per dash entry.
  PS_TRY(count_steps(in, gs.dash.size()));
  // An evenly scaled stroke can stay a live stroke with one width, since a round pen stays round
  // under a similarity.
  if (is_similarity(effective_ctm(in))) {
    emit_stroked_path(in.import, std::move(path), stroke_style(in), gs.clips);
  } else {
    // A stroke layer can't carry a matrix that scales x and y apart: the outline is filled instead.
    auto area = outlined(in, path);
    // Filled by the non-zero rule, so parts of the outline that overlap stay solid.
    if (!area.empty()) emit_filled_path(in.import, std::move(area), false, gs.paint, gs.overprint, gs.clips);
  }
  return {};
}

namespace {

Status paint_op(PsInterp& in, std::uint16_t n) {
  auto& gs = in.gs;
  auto& im = in.import;
  switch (n) {
    case ops::fill_:
    case ops::eofill: {
      // The steps are paid while the path is still in the state; when they run out, the path has
      // not been taken.
      if (!gs.painting_suppressed && !gs.path.empty()) PS_TRY(count_steps(in, gs.path.size()));
      auto path = gs.path.take();
      clear_path(gs);
      return fill_path(in, std::move(path), n == ops::eofill);
    }
    case ops::stroke: {
      if (!gs.painting_suppressed && !gs.path.empty() && paints(gs)) PS_TRY(count_steps(in, gs.path.size()));
      auto path = gs.path.take();
      clear_path(gs);
      return stroke_path(in, std::move(path));
    }
    case ops::rectfill:
    case ops::rectstroke: {
      // rectstroke's matrix on top transforms the rectangles in user space, not the line's style.
      std::optional<Matrix6> rect_matrix;
      // An array of exactly six elements is read as the matrix, so the rectangles must lie below
      // it. Other lengths are left on the stack for pop_rectangles.
      if (n == ops::rectstroke && top_is_array(in) && in.ostack.back().len == 6) {
        PS_LET(mm, pop_matrix(in));
        rect_matrix = mm;
      }
      PS_LET(path, pop_rectangles(in, rect_matrix));
      return n == ops::rectfill ? fill_path(in, std::move(path), false) : stroke_path(in, std::move(path));
    }
    case ops::clip_:
    case ops::eoclip: {
      PS_TRY(count_steps(in, gs.path.size()));
      // The path stays in place after clipping, so a program can go on to fill or stroke the same
      // path.
      if (auto e = make_clip_entry(im, gs.path.elements(), n == ops::eoclip)) push_clip(im, gs.clips, std::move(*e));
      return {};
    }
    case ops::rectclip: {
      PS_LET(path, pop_rectangles(in));
      if (auto e = make_clip_entry(im, std::move(path), false)) push_clip(im, gs.clips, std::move(*e));
      // Unlike clip, rectclip leaves no current path behind.
      clear_path(gs);
      return {};
    }
    case ops::initclip: gs.clips.clear(); return {};
    case ops::clipsave:
      if (gs.clip_saves.size() >= kClipSaves) return limit_stop(kTooManyClips);
      // The whole clip list is saved, and cliprestore puts it back. A cliprestore with nothing
      // saved does nothing.
      gs.clip_saves.push_back(gs.clips);
      return {};
    case ops::cliprestore:
      if (!gs.clip_saves.empty()) {
        gs.clips = std::move(gs.clip_saves.back());
        gs.clip_saves.pop_back();
      }
      return {};
    case ops::clippath: {
      std::vector<CurveElement> p;
      // Walks back from the newest clip to the first one that carries a path and makes a copy of
      // it the current path.
      for (auto it = gs.clips.rbegin(); it != gs.clips.rend(); ++it)
        if ((*it)->path) {
          p = *(*it)->path;
          break;
        }
      // Without such a clip the page itself is the answer. Its box is already in output space,
      // hence the identity matrix.
      if (p.empty()) p = rect_path(Affine::identity(), im.page_x, im.page_y, im.page_width, im.page_height);
      gs.path.edit() = p;
      gs.subpath_start = p.front().p[0];
      gs.current_point = gs.subpath_start;
      return {};
    }
    default: return ps_error("undefined", builtin_name(n));
  }
}

// An element's points as pathforall and upath report them: a quadratic (a TrueType glyph's) as
// the cubic of the same curve from `from`, the end of the element before it.
std::vector<Point> user_path_points(const CurveElement& e, Point from) {
  std::vector<Point> pts(e.points().begin(), e.points().end());
  if (e.kind == tindrel_geom::ElemKind::QuadTo) {
    // A cubic draws the same curve when its control points lie two thirds of the way from each end
    // to the quadratic's control point: from 0 by way of 3 to 6 gives 2, 4 and 6.
    const Point q = pts[0], to = pts[1];
    pts = {from + (q - from) * (2.0 / 3.0), to + (q - to) * (2.0 / 3.0), to};
  }
  return pts;
}

}  // namespace

namespace {

// The box pathbbox and upath report, as Ghostscript measures it: the box of the points in device
// space, control points included, a trailing move left out unless it is all the path holds; then
// the box of that box's corners in user space, so a rotated path gets the box around its upright box.
std::array<double, 4> user_path_box(const std::vector<CurveElement>& els, const Affine& inv) {
  std::size_t drawn = els.size();
  // A single move is kept, so that the box of a bare moveto is that point and not the infinite
  // starting values.
  if (drawn > 1 && els.back().kind == tindrel_geom::ElemKind::MoveTo) --drawn;
  double dx0 = INFINITY, dy0 = INFINITY, dx1 = -INFINITY, dy1 = -INFINITY;
  for (std::size_t k = 0; k < drawn; ++k)
    for (const Point& q : els[k].points())
      dx0 = std::min(dx0, q.x), dy0 = std::min(dy0, q.y), dx1 = std::max(dx1, q.x), dy1 = std::max(dy1, q.y);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // Measuring the corners instead of the path can enlarge the box: a unit square box seen through
  // a 45 degree rotation comes out about 1.41 wide.
  for (const Point q : {Point{dx0, dy0}, Point{dx1, dy0}, Point{dx1, dy1}, Point{dx0, dy1}}) {
    const Point p = inv.apply(q);
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1, y1};
}

}  // namespace

Result<std::vector<UserPathElement>> path_in_user_space(const PsInterp& in) {
  // The matrix is the one in force now, not the one the path was built with, so a program that
  // scaled by 2 in between reads back halved coordinates.
  auto inv = inverse(effective_ctm(in));
  if (!inv) return ps_error("undefinedresult");
  std::vector<UserPathElement> out;
  Point last{};
  for (const auto& e : in.gs.path.elements()) {
    UserPathElement u;
    u.op = e.kind == tindrel_geom::ElemKind::MoveTo      ? ops::moveto
           : e.kind == tindrel_geom::ElemKind::LineTo    ? ops::lineto
           : e.kind == tindrel_geom::ElemKind::ClosePath ? ops::closepath
                                                         : ops::curveto;
    for (const Point& q : user_path_points(e, last)) u.points.push_back(inv->apply(q));
    // Tracks where the next element starts, which a quadratic needs. A closing element has no
    // points to read, so the last end is kept.
    if (e.kind != tindrel_geom::ElemKind::ClosePath) last = e.points().back();
    out.push_back(std::move(u));
  }
  return out;
}

namespace {

Status query_op(PsInterp& in, std::uint16_t n) {
  auto& gs = in.gs;
  switch (n) {
    case ops::curveto: return curve_to(in, false);
    case ops::rcurveto: return curve_to(in, true);
    case ops::arct: return arc_to(in, false);
    case ops::arcto: return arc_to(in, true);
    // Curves are left as curves, so a pathforall after this may still call its curve procedure.
    case ops::flattenpath: return {};
    case ops::reversepath: {
      // Each sub-path run backwards; a closed one stays closed.
      const auto& els = gs.path.elements();
      std::vector<CurveElement> out;
      std::size_t k = 0;
      while (k < els.size()) {
        // The sub-path covers elements k up to, but not including, the next move.
        std::size_t end = k + 1;
        while (end < els.size() && els[end].kind != tindrel_geom::ElemKind::MoveTo) ++end;
        bool closed = false;
        // Holds the start point and then the end of each segment, so anchors[j] is where segs[j]
        // begins and the list is one longer than segs.
        std::vector<Point> anchors{els[k].p[0]};
        std::vector<const CurveElement*> segs;
        for (std::size_t j = k + 1; j < end; ++j) {
          if (els[j].kind == tindrel_geom::ElemKind::ClosePath) {
            closed = true;
            continue;
          }
          segs.push_back(&els[j]);
          auto pts = els[j].points();
          anchors.push_back(pts.back());
        }
        out.push_back(CurveElement::move_to(anchors.back()));
        // For A, a line to B and a curve to C, the output moves to C, curves to B and draws a line
        // to A. A cubic swaps its two control points, since the one nearest the end now comes
        // first.
        for (std::size_t j = segs.size(); j-- > 0;) {
          const CurveElement& s = *segs[j];
          const Point to = anchors[j];
          if (s.kind == tindrel_geom::ElemKind::CubicTo) out.push_back(CurveElement::cubic_to(s.p[1], s.p[0], to));
          else if (s.kind == tindrel_geom::ElemKind::QuadTo) out.push_back(CurveElement::quad_to(s.p[0], to));
          else out.push_back(CurveElement::line_to(to));
        }
        if (closed) out.push_back(CurveElement::close_path());
        k = end;
      }
      if (!out.empty()) {
        gs.current_point = out.back().kind == tindrel_geom::ElemKind::ClosePath ? out[0].p[0] : out.back().points().back();
        // A closed path ends at the start of its last sub-path, not of its first, so that move is
        // looked up and replaces the point set above.
        std::size_t last_move = 0;
        for (std::size_t j = 0; j < out.size(); ++j)
          if (out[j].kind == tindrel_geom::ElemKind::MoveTo) last_move = j;
        gs.subpath_start = out[last_move].p[0];
        if (out.back().kind == tindrel_geom::ElemKind::ClosePath) gs.current_point = gs.subpath_start;
      }
      // Stored last: els and the segment pointers refer into the old path and must not be used
      // after this.
      gs.path.edit() = std::move(out);
      return {};
    }
    case ops::pathbbox: {
      // An empty path is an error here, while upath reports a box of zeros for it.
      if (gs.path.empty()) return ps_error("nocurrentpoint");
      auto inv = inverse(effective_ctm(in));
      if (!inv) return ps_error("undefinedresult");
      PS_TRY(count_steps(in, gs.path.size()));
      for (double v : user_path_box(gs.path.elements(), *inv)) PS_TRY(push_real(in, v));
      return {};
    }
    case ops::strokepath: return stroke_path_outline(in);
    case ops::pathforall: {
      // The procedures come off in reverse order: close on top, then curve, line and move.
      PS_LET(close_p, pop_procedure(in));
      PS_LET(curve_p, pop_procedure(in));
      PS_LET(line_p, pop_procedure(in));
      PS_LET(move_p, pop_procedure(in));
      PS_TRY(count_steps(in, gs.path.size()));
      // A snapshot: what the procedures do to the path doesn't change the walk.
      PS_LET(els, path_in_user_space(in));
      for (const auto& e : els) {
        const PsObject* proc = e.op == ops::moveto ? &move_p
                               : e.op == ops::lineto ? &line_p
                               : e.op == ops::curveto ? &curve_p
                                                      : &close_p;
        for (const Point& p : e.points) {
          PS_TRY(push_real(in, p.x));
          PS_TRY(push_real(in, p.y));
        }
        // The points are on the stack when the procedure runs, and it has to consume them itself.
        // A false result ends the walk without an error.
        PS_LET(go_on, exec_counted(in, *proc));
        if (!go_on) break;
      }
      return {};
    }
    default: return ps_error("undefined", builtin_name(n));
  }
}

// ---- forms and user paths ----

// Back to the state saved when the stack reached `depth`: the states a procedure saved and left
// (a form's PaintProc doing gsave without grestore) go first, or the form's clip and matrix would
// stay on everything drawn after it.
void restore_graphics_state_to(PsInterp& in, std::size_t depth) {
  while (in.gstack.size() > depth) in.gstack.pop_back();
  // If the procedure restored more states than it saved, the stack is already below this depth and
  // nothing further is popped.
  if (in.gstack.size() == depth) grestore(in);
}

Status exec_form(PsInterp& in) {
  PS_LET(d, pop_dict(in));
  auto proc = dict_get(d, "PaintProc");
  if (!proc) return ps_error("undefined", "PaintProc");
  PS_TRY(gsave(in));
  // Measured after the gsave, so the state to come back to is the top entry at this depth.
  const std::size_t depth = in.gstack.size();
  if (auto m = dict_get(d, "Matrix")) {
    // A Matrix entry that isn't a proper matrix is passed over and the form is drawn with the
    // current one. The matrix has to be in place before the box below is mapped.
    if (auto mm = matrix_from_array(*m)) in.gs.ctm = in.gs.ctm.after(to_affine(*mm));
  }
  // The box as given, not reordered: a box drawn backwards clips the same area.
  const auto box = dict_get(d, "BBox") ? obj::array_numbers(*dict_get(d, "BBox")) : std::vector<double>{};
  if (box.size() == 4) {
    // The corners become an origin and a size: {10, 20, 110, 70} is a rectangle at (10, 20), 100
    // wide and 50 high. Without exactly four numbers the form isn't clipped.
    auto rect = rectangle_path(in, box[0], box[1], box[2] - box[0], box[3] - box[1]);
    clear_path(in.gs);
    if (auto e = make_clip_entry(in.import, std::move(rect), false)) push_clip(in.import, in.gs.clips, std::move(*e));
  }
  PS_TRY(push_operand(in, PsObject::dict(d)));
  // The result is held instead of returned at once, so the graphics state is restored when
  // PaintProc fails as well.
  Status r = exec_object(in, *proc);
  restore_graphics_state_to(in, depth);
  return r;
}

// Indexed by the operator code of an encoded user path, in step with kArgs below; a change to the
// order of one has to be made in the other.
constexpr std::uint16_t kUserPathOps[] = {ops::setbbox, ops::moveto, ops::rmoveto, ops::lineto,  ops::rlineto, ops::curveto,
                                          ops::rcurveto, ops::arc,    ops::arcn,    ops::arct, ops::closepath, ops::ucache};

// Builds a user path into the current path: a procedure or array of operands and operator names,
// or the encoded form of a number array and a string of operator codes.
Status append_user_path(PsInterp& in, const PsObject& up) {
  if (up.kind != Kind::Array) return ps_error("typecheck", "a user path");
  auto items = array_to_vec(up);
  // The encoded form has exactly two elements, the second a literal string. Anything else is run
  // as a procedure further down.
  if (items.size() == 2 && items[1].kind == Kind::LitString &&
      (items[0].kind == Kind::Array || items[0].kind == Kind::LitString)) {
    if (items[0].kind != Kind::Array) return ps_error("typecheck", "an encoded user path");
    const auto codes = string_bytes(items[1]);
    PS_TRY(count_steps(in, items[0].len + codes.size()));
    std::vector<double> nums;
    for (const auto& e : array_to_vec(items[0]))
      if (e.is_number()) nums.push_back(e.number());
    std::size_t at = 0;
    std::uint64_t repeat = 1;
    for (unsigned char c : codes) {
      if (c >= 32) {
        // A code of 32 or more is a repeat count for the next operator. The codes 34 and 3 mean
        // two linetos, which take four numbers; 32 itself repeats zero times and skips the
        // operator.
        repeat = c - 32u;
        continue;
      }
      if (c >= std::size(kUserPathOps)) return ps_error("rangecheck", "a user path");
      const std::uint16_t op = kUserPathOps[c];
      static constexpr int kArgs[] = {4, 2, 2, 2, 2, 6, 6, 5, 5, 5, 0, 0};
      for (std::uint64_t r = 0; r < repeat; ++r) {
        for (int k = 0; k < kArgs[c]; ++k) {
          if (at >= nums.size()) return ps_error("rangecheck", "a user path");
          PS_TRY(push_real(in, nums[at++]));
        }
        PS_TRY(count_steps(in));
        // The operator is called directly, so its name is filled into the error here. An error
        // context that is already set is left alone, and stops that aren't errors pass through
        // unchanged.
        if (auto done = exec_operator(in, op); !done) {
          PsError e = std::move(done.error());
          if (e.is_error()) {
            if (e.detail.empty()) e.detail = std::string(builtin_name(op));
            if (!in.error_context) in.error_context = ErrorContext{{}, builtin_name(op)};
          }
          return std::unexpected(std::move(e));
        }
      }
      repeat = 1;
    }
    return {};
  }
  PsObject proc = up;
  // The flag is set on a copy, so the program's literal array stays literal.
  proc.exec = true;
  return exec_object(in, proc);
}

// The painters `paint_user_path` hands the user path it took out of the graphics state to.
Status paint_taken_path(PsInterp& in, std::vector<CurveElement> path, std::uint16_t op) {
  // The path goes back into the state because paint_op reads it from there; paint_op then counts
  // its steps, paints it and clears it.
  in.gs.path.edit() = std::move(path);
  return paint_op(in, op);
}
Status fill_taken_path(PsInterp& in, std::vector<CurveElement> path, bool even_odd) {
  return paint_taken_path(in, std::move(path), even_odd ? ops::eofill : ops::fill_);
}
Status stroke_taken_path(PsInterp& in, std::vector<CurveElement> path) {
  return paint_taken_path(in, std::move(path), ops::stroke);
}

Status user_path_op(PsInterp& in, std::uint16_t n) {
  auto& gs = in.gs;
  if (n == ops::upath) {
    // The boolean asks for a ucache in the path; there is no cache, so it is not used.
    PS_TRY(pop_bool(in));
    PS_LET(els, path_in_user_space(in));
    // The value can be used unchecked below, because path_in_user_space has already returned an
    // error for a matrix without an inverse.
    const auto inv = inverse(effective_ctm(in));
    std::vector<PsObject> out;
    // The box of pathbbox; an empty path has the box 0 0 0 0.
    const auto box = gs.path.empty() ? std::array<double, 4>{} : user_path_box(gs.path.elements(), *inv);
    for (double v : box) out.push_back(PsObject::real(v));
    // The box and its setbbox come first, then the points of each element before its operator, so
    // running the result builds the path again.
    out.push_back(PsObject::operator_(ops::setbbox));
    for (const auto& e : els) {
      for (const Point& p : e.points) {
        out.push_back(PsObject::real(p.x));
        out.push_back(PsObject::real(p.y));
      }
      out.push_back(PsObject::operator_(e.op));
    }
    PS_TRY(charge_memory(in, out.size() * sizeof(PsObject)));
    return push_operand(in, make_procedure(std::move(out), &in.heap));
  }
  std::optional<Matrix6> stroke_matrix;
  // A literal six-element array on top of something else is ustroke's matrix.
  if (n == ops::ustroke && in.ostack.size() >= 2 && in.ostack.back().kind == Kind::Array && !in.ostack.back().exec &&
      in.ostack.back().len == 6) {
    PS_LET(m, pop_matrix(in));
    stroke_matrix = m;
  }
  PS_LET(up, pop_any(in));
  // The one operator here that is meant to change the current path, so it must leave before the
  // gsave.
  if (n == ops::uappend) return append_user_path(in, up);
  // The current path is left as it was.
  PS_TRY(gsave(in));
  const std::size_t depth = in.gstack.size();
  clear_path(gs);
  // Errors are kept in built and not returned at once, so the saved state comes back whether
  // building or painting failed.
  Status built = append_user_path(in, up);
  if (built) built = paint_user_path(in, stroke_matrix, n, PathPainters{fill_taken_path, stroke_taken_path});
  restore_graphics_state_to(in, depth);
  return built;
}

// Sends an operator number to the function for its group. The order matters: findencoding lies
// within the range of the matrix operators and has to be caught first, and currenthsbcolor lies
// outside the colour range and is named on its own.
Status graphics_op(PsInterp& in, std::uint16_t n) {
  if (n == ops::execform) return exec_form(in);
  if (n == ops::shfill) return shfill(in);
  if (n == ops::findencoding) {
    PS_LET(key, pop_any(in));
    PS_TRY(charge_memory(in, 256 * sizeof(PsObject)));
    // The two vectors every interpreter knows; any other name finds an empty one.
    const auto name = as_name_text(key);
    const encodings::Vector* known = name == "StandardEncoding"    ? &encodings::standard()
                                     : name == "ISOLatin1Encoding" ? &encodings::iso_latin1()
                                                                   : nullptr;
    std::vector<PsObject> v(256, make_name(".notdef"));
    if (known)
      for (std::size_t k = 0; k < 256; ++k) v[k] = make_name((*known)[k]);
    return push_operand(in, make_array(std::move(v), &in.heap));
  }
  if (n >= ops::ufill && n <= ops::upath) return user_path_op(in, n);
  if (n >= ops::setgray && n <= ops::currentoverprint) return color_op(in, n);
  if (n == ops::currenthsbcolor) return color_op(in, n);
  if (n >= ops::matrix && n <= ops::invertmatrix && n != ops::findencoding) return matrix_op(in, n);
  // The path and painting operators are listed one by one. Whatever is left goes to state_op,
  // which reports a number it doesn't know as undefined.
  switch (n) {
    case ops::fill_:
    case ops::eofill:
    case ops::stroke:
    case ops::rectfill:
    case ops::rectstroke:
    case ops::clip_:
    case ops::eoclip:
    case ops::rectclip:
    case ops::initclip:
    case ops::clipsave:
    case ops::cliprestore:
    case ops::clippath: return paint_op(in, n);
    case ops::curveto:
    case ops::rcurveto:
    case ops::arct:
    case ops::arcto:
    case ops::flattenpath:
    case ops::reversepath:
    case ops::pathbbox:
    case ops::strokepath:
    case ops::pathforall: return query_op(in, n);
    default: return state_op(in, n);
  }
}

}  // namespace

PsGraphicsState default_graphics_state() {
  PsGraphicsState gs;
  // Both lines mean black: Color::gray counts ink, so 1 is full, while the stored component is the
  // PostScript gray value 0.
  gs.paint = tindrel_color::SolidPaint{Color::gray(1.0f), std::nullopt, 1.0f};
  gs.color = {0.0};
  return gs;
}

tindrel_doc::StrokeLayer stroke_style(const PsInterp& in) {
  const auto& gs = in.gs;
  // One factor for width, dashes and offset, exact for a similarity: a width of 2 at a scale of 3
  // becomes 6. Other matrices take the outline route in stroke_path.
  const double s = matrix_scale(effective_ctm(in));
  tindrel_doc::StrokeLayer st;
  st.paint = gs.paint;
  st.overprint = gs.overprint;
  // A zero width is the thinnest line the device can draw.
  st.width = gs.line_width > 0 ? gs.line_width * s : 0.25;
  st.cap = gs.line_cap == 1 ? tindrel_doc::LineCap::Round : gs.line_cap == 2 ? tindrel_doc::LineCap::Square
                                                                              : tindrel_doc::LineCap::Butt;
  st.join = gs.line_join == 1 ? tindrel_doc::LineJoin::Round : gs.line_join == 2 ? tindrel_doc::LineJoin::Bevel
                                                                                : tindrel_doc::LineJoin::Miter;
  // Kept from 1 to 500 whatever the program asked for, while currentmiterlimit still answers the
  // original number.
  st.miter_limit = std::min(std::max(gs.miter_limit, 1.0), 500.0);
  // Catches a product that came out as zero, infinite or NaN, for example under a matrix that
  // flattens everything.
  if (!std::isfinite(st.width) || !(st.width > 0)) st.width = 0.25;
  const bool dashes = std::any_of(gs.dash.begin(), gs.dash.end(), [](double v) { return v > 0; });
  if (dashes) {
    tindrel_doc::Dash d;
    for (double v : gs.dash) d.pattern.push_back(v * s);
    // An odd pattern is repeated once so that dashes and gaps pair up: {1, 2, 3} becomes {1, 2, 3,
    // 1, 2, 3}, with the roles swapped the second time round.
    if (d.pattern.size() % 2 == 1) {
      auto copy = d.pattern;
      d.pattern.insert(d.pattern.end(), copy.begin(), copy.end());
    }
    d.offset = gs.dash_offset * s;
    st.dash = std::move(d);
  }
  return st;
}

Result<Paint> paint_from_components(PsInterp& in, const PsColorSpace* s, const std::vector<double>& c) {
  auto at = [&](std::size_t k) { return k < c.size() ? clamp01(c[k]) : 0.0; };
  const Family f = s ? s->family : Family::Gray;
  switch (f) {
    case Family::Gray: return tindrel_color::SolidPaint{Color::gray(float(1 - at(0))), std::nullopt, 1.0f};
    case Family::Rgb:
      return tindrel_color::SolidPaint{Color::rgb(float(at(0)), float(at(1)), float(at(2))), std::nullopt, 1.0f};
    case Family::Cmyk:
      return tindrel_color::SolidPaint{Color::cmyk(float(at(0)), float(at(1)), float(at(2)), float(at(3))),
                                       std::nullopt, 1.0f};
    case Family::Separation:
    case Family::DeviceN: {
      // A single colorant becomes a named spot colour with a tint; several together are converted
      // to a plain colour further down.
      if (s->colorants.size() == 1) {
        const double t = c.empty() ? 1.0 : at(0);
        const auto& name = s->colorants[0];
        if (name == "None") return tindrel_color::NoPaint{};
        // Registration marks print on every plate: the transform is not asked.
        if (name == "All")
          return tindrel_color::SolidPaint{tindrel_color::apply_tint(Color::cmyk(1, 1, 1, 1), float(t)),
                                           std::string(tindrel_doc::kRegistrationName), float(t)};
        auto& spots = in.import.spot_colors;
        // The first definition of a name wins: its colour at full tint is worked out once and
        // reused. Later tints come from apply_tint, so setting a tint of 0.5 doesn't run the
        // transform with 0.5.
        auto it = std::find_if(spots.begin(), spots.end(), [&](const auto& e) { return e.first == name; });
        Color full;
        if (it != spots.end()) {
          full = it->second;
        } else {
          PS_LET(f, eval_tint_transform(in, s->base.get(), s->tint_transform, {1.0}));
          full = f;
          spots.emplace_back(name, full);
        }
        return tindrel_color::SolidPaint{tindrel_color::apply_tint(full, float(t)), name, float(t)};
      }
      // Colorants without a component read as 0. The transform gets the tints together, and the
      // result carries no spot name.
      std::vector<double> tints(s->components);
      for (std::uint32_t k = 0; k < s->components; ++k) tints[k] = k < c.size() ? c[k] : 0.0;
      PS_LET(col, eval_tint_transform(in, s->base.get(), s->tint_transform, tints));
      return tindrel_color::SolidPaint{col, std::nullopt, 1.0f};
    }
    case Family::Indexed: {
      const std::uint32_t nb = s->base ? std::max<std::uint32_t>(s->base->components, 1) : 1;
      // The index is rounded, so 2.5 picks entry 3; negative and non-finite values pick entry 0.
      double raw = c.empty() || !std::isfinite(c[0]) ? 0 : std::round(c[0]);
      if (raw < 0) raw = 0;
      // The table's length bounds the index, not the high value.
      if (raw * nb + nb > double(s->lookup.size())) return ps_error("rangecheck", "setcolor");
      // The bound above was tested in double, so a huge index is refused before this cast. With
      // three components and a table of 12 numbers, index 3 ends exactly at 12 and index 4 fails.
      const std::size_t at0 = std::size_t(raw) * nb;
      const std::vector<double> entry(s->lookup.begin() + std::ptrdiff_t(at0), s->lookup.begin() + std::ptrdiff_t(at0 + nb));
      return tindrel_color::SolidPaint{device_colour(s->base.get(), entry).value_or(Color::rgb(0, 0, 0)), std::nullopt,
                                       1.0f};
    }
    case Family::Pattern: return tindrel_color::NoPaint{};
  }
  return mid_grey();
}

// Turns a name or an array into a colour space, calling itself with a greater depth for base and
// alternate spaces, so that an array nested in itself ends with a limitcheck.
Result<std::shared_ptr<const PsColorSpace>> parse_colour_space(PsInterp& in, const PsObject& o, std::uint32_t depth) {
  if (depth > kSpaceDepth) return ps_error("limitcheck", "setcolorspace");
  std::vector<PsObject> items;
  if (o.kind == Kind::Array) items = array_to_vec(o);
  else if (o.is_name()) items = {o};
  else return ps_error("typecheck", "setcolorspace");
  if (items.empty()) return ps_error("typecheck", "setcolorspace");
  const auto family_text = as_name_text(items[0]);
  if (!family_text) return ps_error("typecheck", "setcolorspace");
  const std::string family = *family_text;
  auto element = [&](std::size_t k) -> Result<PsObject> {
    if (k >= items.size()) return ps_error("rangecheck", "setcolorspace");
    return items[k];
  };
  auto space = std::make_shared<PsColorSpace>();
  // Kept so that currentcolorspace can give back the program's own array; a bare name leaves the
  // source unset.
  if (o.kind == Kind::Array) space->source = o;
  auto device = [&](Family f) -> std::shared_ptr<const PsColorSpace> {
    space->family = f;
    space->components = family_components(f);
    return space;
  };
  // Calibrated spaces are read as the device space with the same number of components, and their
  // calibration is not used.
  if (family == "DeviceGray" || family == "CalGray" || family == "CIEBasedA") return device(Family::Gray);
  if (family == "DeviceRGB" || family == "CalRGB" || family == "Lab" || family == "CIEBasedABC" || family == "CIEBasedDEF")
    return device(Family::Rgb);
  if (family == "DeviceCMYK" || family == "CIEBasedDEFG") return device(Family::Cmyk);
  if (family == "Pattern") {
    space->family = Family::Pattern;
    space->components = 0;
    if (items.size() > 1) {
      PS_LET(b, parse_colour_space(in, items[1], depth + 1));
      space->base = b;
    }
    return space;
  }
  if (family == "ICCBased") {
    PS_LET(profile, element(1));
    // Only N decides; a profile without one is read as RGB.
    double n = 3;
    if (profile.kind == Kind::Dict)
      if (auto nn = dict_get(profile.dict(), "N"); nn && nn->is_number()) n = nn->number();
    // One component is gray and four are CMYK; any other count is taken as RGB.
    return device(n == 1 ? Family::Gray : n == 4 ? Family::Cmyk : Family::Rgb);
  }
  if (family == "Separation" || family == "DeviceN") {
    space->family = family == "Separation" ? Family::Separation : Family::DeviceN;
    PS_LET(names, element(1));
    if (names.kind == Kind::Array) {
      for (const auto& e : array_to_vec(names))
        if (auto t = as_name_text(e)) space->colorants.push_back(*t);
    } else if (auto t = as_name_text(names)) {
      space->colorants.push_back(*t);
    }
    if (space->colorants.size() > 32) return ps_error("limitcheck", "DeviceN");
    // At least one, even if no element of the list was a name, so setcolor pops at least one
    // number.
    space->components = std::max<std::uint32_t>(static_cast<std::uint32_t>(space->colorants.size()), 1);
    PS_LET(alt, element(2));
    PS_LET(b, parse_colour_space(in, alt, depth + 1));
    space->base = b;
    PS_LET(tt, element(3));
    space->tint_transform = tt;
    return space;
  }
  if (family == "Indexed" || family == "I") {
    PS_LET(base_obj, element(1));
    PS_LET(b, parse_colour_space(in, base_obj, depth + 1));
    space->family = Family::Indexed;
    space->components = 1;
    space->base = b;
    PS_LET(hv, element(2));
    // The limit also bounds the table: 4,096 entries of four components make 16,384 numbers. NaN
    // fails the negated test.
    if (!hv.is_number() || !(hv.number() >= 0 && hv.number() <= 4095)) return ps_error("rangecheck", "Indexed");
    const auto hival = static_cast<std::int64_t>(hv.number());
    space->hival = hival;
    const std::uint32_t nb = std::max<std::uint32_t>(b->components, 1);
    PS_LET(lookup, element(3));
    if (lookup.is_string()) {
      // Bytes are scaled to 0 to 1, so 51 becomes 0.2. A string that is too short passes here; the
      // index is tested against its length when a colour is set.
      for (unsigned char byte : string_bytes(lookup)) space->lookup.push_back(byte / 255.0);
    } else if (lookup.kind == Kind::Array) {
      // The table is built once, when the space is set.
      space->lookup.reserve(std::size_t(hival + 1) * nb);
      for (std::int64_t i = 0; i <= hival; ++i) {
        PS_TRY(push_int(in, i));
        PS_TRY(exec_object(in, lookup));
        std::vector<double> entry(nb);
        // The procedure leaves the last component on top, so an entry is filled from its end. A
        // result that is missing or not a number ends the setup with an error.
        for (std::uint32_t k = nb; k-- > 0;) {
          PS_LET(v, pop_number(in));
          entry[k] = v;
        }
        space->lookup.insert(space->lookup.end(), entry.begin(), entry.end());
      }
    } else {
      return ps_error("typecheck", "Indexed");
    }
    return space;
  }
  return ps_error("undefined", family);
}

OperatorTable graphics_operators() {
  OperatorTable t = core_operators();
  for (std::uint16_t n = ops::grestoreall; n <= ops::setbbox; ++n) {
    // Operators the core table already has are kept. The ranges skipped below get no handler from
    // this loop, and the data operators are added after it.
    if (t.fns[n]) continue;
    if (n >= ops::image && n <= ops::rootfont) continue;
    if (n >= ops::pdfmark && n <= ops::echo) continue;
    if (n >= ops::setdevparams && n <= ops::run) continue;
    t.set(n, graphics_op);
  }
  data::add_data_operators(t);
  return t;
}

}  // namespace graphics
}  // namespace tindrel_eps::import
