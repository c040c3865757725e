// Paint and strokes as PDF content: colours and spot separations, gradients as shadings,
// freeform gradients and patterns, repeated shapes through forms, strokes of every kind, overprint.
#include "engine/pdf/export_context.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <map>
#include <span>
#include <tuple>
#include "common/image.hpp"
#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/brush/brush.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/color/color.hpp"
#include "engine/color/freeform.hpp"
#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/marks.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/effects/stroke_export.hpp"
#include "engine/effects/stroke_gradient.hpp"
#include "engine/geom/path.hpp"
#include "engine/pathops/boolean.hpp"
#include "engine/pdf/edits.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/lab_spot.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_fonts.hpp"
#include "engine/pdf/export_images.hpp"
#include "engine/pdf/export_linearize.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/pdf/security.hpp"
#include "engine/text/layout/outline.hpp"

namespace tindrel_pdf::exporting {

std::string blend_name(tindrel_doc::BlendMode m) {
  static constexpr const char* names[] = {"Normal",     "Darken",    "Multiply",   "ColorBurn", "Lighten",  "Screen",
                                          "ColorDodge", "Overlay",   "SoftLight",  "HardLight", "Difference",
                                          "Exclusion",  "Hue",       "Saturation", "Color",     "Luminosity"};
  const auto i = std::size_t(m);
  return i < 16 ? names[i] : "Normal";
}

namespace {

void path_ops(std::string& out, const CurvePath& p) {
  for (const auto& e : p) {
    switch (e.kind) {
      case ElemKind::MoveTo: out += n(e.p[0].x) + " " + n(e.p[0].y) + " m\n"; break;
      case ElemKind::LineTo: out += n(e.p[0].x) + " " + n(e.p[0].y) + " l\n"; break;
      case ElemKind::QuadTo: {
        // The last point stands in for the current point: quads come right after another element.
        out += n(e.p[0].x) + " " + n(e.p[0].y) + " " + n(e.p[0].x) + " " + n(e.p[0].y) + " " + n(e.p[1].x) + " " +
               n(e.p[1].y) + " c\n";
        break;
      }
      case ElemKind::CubicTo:
        out += n(e.p[0].x) + " " + n(e.p[0].y) + " " + n(e.p[1].x) + " " + n(e.p[1].y) + " " + n(e.p[2].x) + " " +
               n(e.p[2].y) + " c\n";
        break;
      case ElemKind::ClosePath: out += "h\n"; break;
    }
  }
}

// Quadratic segments raised to cubics, so that the written curve is the same one.
CurvePath cubic_only(const CurvePath& p) {
  CurvePath out;
  Point cur{}, start{};
  for (const auto& e : p) {
    switch (e.kind) {
      case ElemKind::MoveTo: cur = start = e.p[0]; out.push_back(e); break;
      case ElemKind::LineTo: cur = e.p[0]; out.push_back(e); break;
      case ElemKind::QuadTo: {
        const Point c1{cur.x + 2.0 / 3.0 * (e.p[0].x - cur.x), cur.y + 2.0 / 3.0 * (e.p[0].y - cur.y)};
        const Point c2{e.p[1].x + 2.0 / 3.0 * (e.p[0].x - e.p[1].x), e.p[1].y + 2.0 / 3.0 * (e.p[0].y - e.p[1].y)};
        out.push_back(tindrel_geom::CurveElement::cubic_to(c1, c2, e.p[1]));
        cur = e.p[1];
        break;
      }
      case ElemKind::CubicTo: cur = e.p[2]; out.push_back(e); break;
      case ElemKind::ClosePath: cur = start; out.push_back(e); break;
    }
  }
  return out;
}

}  // namespace

std::string curve_text(const CurvePath& p) {
  std::string s;
  path_ops(s, cubic_only(p));
  return s;
}

// A spot colour as a separation named like its swatch, its alternate the swatch's process colour.
std::string writer_paint(ExportContext& w, const tindrel_color::SolidPaint& p, bool stroke) {
  // The tint in eight bits, as the colours go out.
  const double t = std::isfinite(p.tint) ? std::clamp(double(p.tint), 0.0, 1.0) : 1.0;
  const std::string tint = pdf_number(double(std::lround(t * 255.0)) / 255.0);
  if (p.swatch && *p.swatch == tindrel_doc::kRegistrationName) {
    // Every colourant of the device, its alternate all four inks in full.
    auto it = w.spaces.find(*p.swatch);
    if (it == w.spaces.end()) {
      const auto num = w.file.add(
          ObjectBody{}.raw("[/Separation/All/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[1 1 1 1]/N 1>>]"));
      it = w.spaces.emplace(*p.swatch, std::pair{w.fresh("CS"), num}).first;
    }
    return "/" + it->second.first + (stroke ? " CS " : " cs ") + tint + (stroke ? " SCN\n" : " scn\n");
  }
  // A process colour holds its tint already (the paint's colour is the tinted one): it goes out
  // as it is.
  const auto* space = p.swatch ? spot_color(w, *p.swatch) : nullptr;
  if (!space) return writer_color(w, p.color, stroke);
  return "/" + space->first + (stroke ? " CS " : " cs ") + tint + (stroke ? " SCN\n" : " scn\n");
}

const std::pair<std::string, std::uint32_t>* spot_color(ExportContext& w, const tindrel_doc::Swatch& swatch) {
  const tindrel_doc::Swatch* sw = &swatch;
  const auto* solid = std::get_if<tindrel_color::SolidPaint>(&sw->paint);
  if (!sw->spot || !solid || sw->name.empty()) return nullptr;
  auto it = w.spaces.find(sw->name);
  if (it == w.spaces.end()) {
    using tindrel_color::ColorModel;
    auto b8 = [](double v) { return pdf_number(double(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255.0)) / 255.0); };
    const tindrel_color::Color own = w.doc.lab_to_cmyk_for_export(solid->color, true);
    std::string space;
    if (own.model == ColorModel::Lab && w.settings.standard != 2) {
      // Spots the document keeps in Lab: a Lab alternate (D50 white) from paper white to the colour.
      space = tindrel_pdf::lab_spot::lab_separation({sw->name, own.c[0], own.c[1], own.c[2]});
    } else {
      // Every other alternate is the swatch's colour in 8-bit CMYK, through the CMYK destination
      // when there is one.
      tindrel_color::Color alt = own;
      if (w.colors && w.colors->destination && w.colors->destination->kind == 1) alt = convert_color(*w.colors, alt, w.doc.cmyk);
      tindrel_color::Cmyk4 k{};
      if (alt.model == ColorModel::Cmyk) {
        k = {alt.c[0], alt.c[1], alt.c[2], alt.c[3]};
      } else {
        const auto& state = w.colors && w.colors->state ? *w.colors->state : *tindrel_color::cms::current();
        k = tindrel_color::cms::color_to_cmyk(state, alt, state.settings.intent);
      }
      space = "[/Separation" + pdf_name(sw->name) + "/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[" + b8(k[0]) +
              " " + b8(k[1]) + " " + b8(k[2]) + " " + b8(k[3]) + "]/N 1>>]";
    }
    const std::string name = w.fresh("CS");
    const auto num = w.file.add(ObjectBody{}.raw(space));
    it = w.spaces.emplace(sw->name, std::pair{name, num}).first;
  }
  return &it->second;
}

const std::pair<std::string, std::uint32_t>* spot_color(ExportContext& w, const std::string& name) {
  const tindrel_doc::Swatch* sw = w.doc.find_swatch(name);
  return sw ? spot_color(w, *sw) : nullptr;
}

std::string writer_color(const ExportContext& w, const tindrel_color::Color& c, bool stroke) {
  using tindrel_color::ColorModel;
  auto clamp01 = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  // Eight bits per component, as the colours reach the file.
  auto b8 = [&](double v) { return double(std::lround(clamp01(v) * 255.0)) / 255.0; };
  tindrel_color::Color col = w.colors && w.color_managed ? convert_color(*w.colors, c, w.doc.cmyk) : c;
  if (col.model == ColorModel::Lab) col = w.doc.lab_to_cmyk_for_export(col, w.doc.cmyk || w.settings.standard == 2);
  // PDF/X-1a files print in CMYK only.
  if (w.settings.standard == 2 && col.model != ColorModel::Cmyk && col.model != ColorModel::Gray)
    col = tindrel_color::to_model(col, ColorModel::Cmyk);
  switch (col.model) {
    case ColorModel::Gray:
      return n(b8(1.0 - clamp01(col.c[0]))) + (stroke ? " G\n" : " g\n");
    case ColorModel::Cmyk:
      return n(b8(col.c[0])) + " " + n(b8(col.c[1])) + " " + n(b8(col.c[2])) + " " + n(b8(col.c[3])) +
             (stroke ? " K\n" : " k\n");
    case ColorModel::Lab: {
      const auto rgb = tindrel_color::lab_to_srgb(col.c[0], col.c[1], col.c[2]);
      return n(b8(rgb[0])) + " " + n(b8(rgb[1])) + " " + n(b8(rgb[2])) + (stroke ? " RG\n" : " rg\n");
    }
    case ColorModel::Rgb:
    default:
      return n(b8(col.c[0])) + " " + n(b8(col.c[1])) + " " + n(b8(col.c[2])) + (stroke ? " RG\n" : " rg\n");
  }
}

namespace {

std::array<double, 3> to_rgb(const ExportContext& w, const tindrel_color::Color& c) {
  tindrel_color::Color col = c;
  if (col.model == tindrel_color::ColorModel::Lab) {
    const auto rgb = tindrel_color::lab_to_srgb(col.c[0], col.c[1], col.c[2]);
    return {rgb[0], rgb[1], rgb[2]};
  }
  if (col.model == tindrel_color::ColorModel::Gray) return {1.0 - col.c[0], 1.0 - col.c[0], 1.0 - col.c[0]};
  (void)w;
  const auto rgb = tindrel_color::color_to_rgb(col);
  return {rgb[0], rgb[1], rgb[2]};
}

// A shading object of a linear or radial gradient in RGB; none for one the file can't hold.
// A gradient without an axis of its own takes the one the engine derives from `bounds` and its angle.
std::optional<std::string> gradient_shading(ExportContext& w, const tindrel_color::GradientPaint& g, Affine& place,
                                            bool opacity = false, const std::optional<Rect>& bounds = std::nullopt) {
  const auto& grad = g.gradient;
  const std::optional<tindrel_color::GradientGeom> axis =
      g.geom ? g.geom : bounds ? std::optional(tindrel_color::gradient_geometry_or_default(g, *bounds)) : std::nullopt;
  if (grad.kind == tindrel_color::GradientKind::Freeform || grad.stops.empty() || !axis) return std::nullopt;
  const tindrel_color::GradientGeom geom = *axis;
  // The stops in their list order, as the engine draws them: offsets that step back are raised
  // to the one before, not sorted.
  const std::vector<tindrel_color::GradientStop>& listed = grad.stops;
  // The engine's samples: the stops and a stop at every midpoint that isn't halfway.
  std::vector<tindrel_color::StopSample> stops = tindrel_color::gradient_stops_collect(listed);
  float last = 0;
  for (auto& st : stops) {
    st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, last, 1.0f);
    last = st.offset;
  }
  // The function spans the whole axis: before the first stop and after the last their colours
  // hold, so a gradient from 0.25 to 0.75 isn't stretched from end to end.
  if (!stops.empty() && stops.front().offset > 0) {
    stops.insert(stops.begin(), stops.front());
    stops.front().offset = 0;
  }
  if (!stops.empty() && stops.back().offset < 1) {
    stops.push_back(stops.back());
    stops.back().offset = 1;
  }
  // CMYK shadings where the colours are written in CMYK: PDF/X-1a, a CMYK destination, or a CMYK
  // document without a destination.
  const bool cmyk = !opacity && (w.settings.standard == 2 || (w.colors && w.colors->destination
                                                                  ? w.colors->destination->kind == 1
                                                                  : w.doc.cmyk));
  auto rgb_text = [&](const tindrel_color::StopSample& s) {
    std::vector<double> c;
    const tindrel_color::Color converted = w.colors ? convert_color(*w.colors, s.color, w.doc.cmyk) : s.color;
    if (opacity) {
      c = {std::isfinite(s.opacity) ? s.opacity : 1.0};
    } else if (cmyk) {
      tindrel_color::Color col = converted;
      if (col.model == tindrel_color::ColorModel::Lab) col = w.doc.lab_to_cmyk_for_export(col, true);
      col = tindrel_color::to_model(col, tindrel_color::ColorModel::Cmyk);
      c = {col.c[0], col.c[1], col.c[2], col.c[3]};
    } else if (converted.model == tindrel_color::ColorModel::Rgb) {
      c = {converted.c[0], converted.c[1], converted.c[2]};
    } else {
      const auto rgb = to_rgb(w, converted);
      c = {rgb[0], rgb[1], rgb[2]};
    }
    std::string t;
    for (double v : c) t += n(double(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255.0)) / 255.0) + " ";
    t.pop_back();
    return t;
  };
  std::string fn;
  if (stops.size() == 1) {
    fn = "<</FunctionType 2/Domain[0 1]/C0[" + rgb_text(stops[0]) + "]/C1[" + rgb_text(stops[0]) + "]/N 1>>";
  } else {
    std::string fns, bounds, encode;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
      fns += "<</FunctionType 2/Domain[0 1]/C0[" + rgb_text(stops[i]) + "]/C1[" + rgb_text(stops[i + 1]) + "]/N 1>>";
      encode += "0 1 ";
      if (i + 2 < stops.size()) bounds += n(double(stops[i + 1].offset)) + " ";
    }
    if (!bounds.empty()) bounds.pop_back();
    encode.pop_back();
    fn = "<</FunctionType 3/Domain[0 1]/Functions[" + fns + "]/Bounds[" + bounds + "]/Encode[" + encode + "]>>";
  }
  std::string space = std::string("/") + (opacity ? "DeviceGray" : cmyk ? "DeviceCMYK" : "DeviceRGB");
  // A gradient of one spot colour and white runs in that colour's tints.
  const tindrel_doc::Swatch* spot = nullptr;
  for (const auto& st : listed)
    if (const auto* sw = !opacity && st.swatch ? w.doc.find_swatch(*st.swatch) : nullptr; sw && sw->spot) {
      spot = sw;
      break;
    }
  if (spot) {
    bool mixes = false;
    std::vector<float> tints;
    for (const auto& st : listed) {
      if (st.swatch && *st.swatch == spot->name) {
        tints.push_back(std::isfinite(st.tint) ? std::clamp(st.tint, 0.0f, 1.0f) : 1.0f);
      } else {
        const auto rgb = tindrel_color::color_to_rgb(st.color);
        const bool white = !st.swatch && std::all_of(rgb.begin(), rgb.end(), [](float v) { return std::lround(std::clamp(v, 0.0f, 1.0f) * 255) == 255; });
        mixes = mixes || !white;
        tints.push_back(0);
      }
    }
    if (mixes) {
      add_note(w.notes, "gradients mixing a spot color with other colors are exported in process colors");
    } else if (const auto* sep = spot_color(w, *spot)) {
      std::vector<std::pair<float, float>> at;  // offset, tint
      for (std::size_t i = 0; i < listed.size(); ++i) {
        at.emplace_back(listed[i].offset, tints[i]);
        if (i + 1 < listed.size() && std::fabs(listed[i].midpoint - 0.5f) > 0.001f)
          at.emplace_back(listed[i].offset + listed[i].midpoint * (listed[i + 1].offset - listed[i].offset),
                          (tints[i] + tints[i + 1]) / 2);
      }
      float before = 0;
      for (auto& [o, t] : at) {
        o = std::min(std::max(std::isfinite(o) ? o : 0.0f, before), 1.0f);
        before = o;
      }
      if (!at.empty() && at.front().first > 0) at.insert(at.begin(), {0.0f, at.front().second});
      if (!at.empty() && at.back().first < 1) at.emplace_back(1.0f, at.back().second);
      auto tint = [&](float v) { return n(double(std::lround(double(v) * 255.0)) / 255.0); };
      if (at.size() == 1) {
        fn = "<</FunctionType 2/Domain[0 1]/C0[" + tint(at[0].second) + "]/C1[" + tint(at[0].second) + "]/N 1>>";
      } else {
        std::string fns, bounds, encode;
        for (std::size_t i = 0; i + 1 < at.size(); ++i) {
          fns += "<</FunctionType 2/Domain[0 1]/C0[" + tint(at[i].second) + "]/C1[" + tint(at[i + 1].second) + "]/N 1>>";
          encode += "0 1 ";
          if (i + 2 < at.size()) bounds += n(double(at[i + 1].first)) + " ";
        }
        if (!bounds.empty()) bounds.pop_back();
        encode.pop_back();
        fn = at.size() == 2 ? fns : "<</FunctionType 3/Domain[0 1]/Functions[" + fns + "]/Bounds[" + bounds + "]/Encode[" + encode + "]>>";
      }
      space = " " + tl::num::integer(std::uint64_t(sep->second)) + " 0 R";
    }
  }
  std::string coords;
  int type = 2;
  place = Affine{};
  if (grad.kind == tindrel_color::GradientKind::Linear) {
    // An axis of no length runs one unit to the right, as the engine draws it.
    Point end = geom.end;
    if (std::hypot(geom.end.x - geom.start.x, geom.end.y - geom.start.y) < 1e-9) end = {geom.start.x + 1, geom.start.y};
    coords = n(geom.start.x) + " " + n(geom.start.y) + " " + n(end.x) + " " + n(end.y);
  } else {
    type = 3;
    const double dx = geom.end.x - geom.start.x, dy = geom.end.y - geom.start.y;
    const double length = std::hypot(dx, dy);
    // A radius of at least 1e-6, as the engine draws it: a zero one still pads out in the last stop.
    const double r = std::max(length, 1e-6);
    if (!(r > 0)) return std::nullopt;
    const double aspect = std::isfinite(geom.aspect) && geom.aspect > 0 ? geom.aspect : 1.0;
    // Radial space: centre at the origin, x along the start-to-end direction, y scaled by the aspect.
    const double cs = length > 0 ? dx / length : 1.0, sn = length > 0 ? dy / length : 0.0;
    place = Affine{cs, sn, -sn * aspect, cs * aspect, geom.start.x, geom.start.y};
    Point f{0, 0};
    if (geom.focal) {
      const double det = place.determinant();
      if (det != 0) {
        const double px = geom.focal->x - place.e, py = geom.focal->y - place.f;
        f = {(place.d * px - place.c * py) / det, (-place.b * px + place.a * py) / det};
      }
    }
    // The file's numbers carry five decimals: a smaller radius is written as the smallest of them.
    coords = n(f.x) + " " + n(f.y) + " 0 0 0 " + n(std::max(r, 1e-5));
  }
  const std::string name = w.fresh("Sh");
  w.names[name] = w.file.add(ObjectBody{}.raw("<</ShadingType " + tl::num::integer(std::int64_t(type)) +
                                             "/ColorSpace" + space + "/Coords[" + coords + "]/Function " + fn +
                                             "/Extend[true true]>>"));
  return name;
}

}  // namespace

std::string opacity_state(ExportContext& w, double fill_alpha, double stroke_alpha, tindrel_doc::BlendMode blend) {
  // Within 0 to 1, as a reader takes them; what isn't a number counts as opaque.
  auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; };
  fill_alpha = unit(fill_alpha);
  stroke_alpha = unit(stroke_alpha);
  std::string dict;
  if (fill_alpha < 1) dict += "/ca " + n(fill_alpha);
  if (stroke_alpha < 1) dict += "/CA " + n(stroke_alpha);
  if (blend != tindrel_doc::BlendMode::Normal) dict += "/BM/" + blend_name(blend);
  if (dict.empty()) return {};
  return "/" + w.gstate(dict) + " gs\n";
}

namespace {

std::optional<Rect> curve_bounds(const CurvePath& path) {
  std::optional<Rect> box;
  for (const auto& e : path)
    for (const auto& p : e.points()) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (!box) box = Rect{p.x, p.y, p.x, p.y};
      else box = Rect{std::min(box->x0, p.x), std::min(box->y0, p.y), std::max(box->x1, p.x), std::max(box->y1, p.y)};
    }
  return box;
}

}  // namespace

// The box of a form drawing within `bounds`: grown by a tenth of its larger side and a few units,
// so that what the bounds leave out (miters, brush art, anti-aliased edges) isn't cut. Content
// of unknown extent keeps a box that holds any page.
std::string form_box(const std::optional<Rect>& bounds) {
  if (bounds && std::isfinite(bounds->x0) && std::isfinite(bounds->y0) && std::isfinite(bounds->x1) &&
      std::isfinite(bounds->y1) && bounds->x1 >= bounds->x0 && bounds->y1 >= bounds->y0) {
    const double m = 0.1 * std::max(bounds->x1 - bounds->x0, bounds->y1 - bounds->y0) + 4;
    auto out = [](double v) { return n(std::round(v * 100) / 100); };
    return "[" + out(bounds->x0 - m) + " " + out(bounds->y0 - m) + " " + out(bounds->x1 + m) + " " + out(bounds->y1 + m) + "]";
  }
  return "[-1000000 -1000000 1000000 1000000]";
}

namespace {

// A freeform gradient as a picture of its colours over the fill area, at the document's raster
// resolution but never above 512 pixels a side, clipped to the region. Degenerate bounds or areas
// draw nothing.
std::expected<void, PdfError> write_freeform(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd,
                                             const tindrel_color::GradientPaint& g, const std::string& state,
                                             const Rect& bounds, const Rect& area) {
  const Rect b{std::min(bounds.x0, bounds.x1), std::min(bounds.y0, bounds.y1), std::max(bounds.x0, bounds.x1),
               std::max(bounds.y0, bounds.y1)};
  const double x0 = std::min(area.x0, area.x1), y0 = std::min(area.y0, area.y1);
  const double width = std::fabs(area.x1 - area.x0), height = std::fabs(area.y1 - area.y0);
  const double longer = std::max(width, height);
  if (!(b.x1 >= b.x0 && b.y1 >= b.y0) || !std::isfinite(b.x1 - b.x0) || !(longer > 1e-9) || !std::isfinite(longer))
    return {};
  const double ppi = std::isfinite(w.doc.raster_resolution) && w.doc.raster_resolution > 0 ? w.doc.raster_resolution : 72.0;
  const double scale = std::min(ppi / 72.0, 512.0 / longer);
  const auto cols = std::uint32_t(std::clamp(std::ceil(width * scale), 1.0, 512.0));
  const auto rows = std::uint32_t(std::clamp(std::ceil(height * scale), 1.0, 512.0));
  const auto ff = tindrel_color::gradient_freeform_or_default(g, b);
  if (!ff) return {};
  const auto field = tindrel_color::freeform::build_field(
      *ff, 0.5 * std::max(b.x1 - b.x0, b.y1 - b.y0), [&w](const tindrel_color::Color& c) {
        const auto rgb = to_rgb(w, c);
        return tindrel_color::Rgb3{float(rgb[0]), float(rgb[1]), float(rgb[2])};
      });
  std::vector<std::uint32_t> packed;
  tindrel_color::freeform::rasterize(field, x0, y0, width / cols, height / rows, std::uint16_t(cols), 0,
                                     std::size_t(cols) * rows, tindrel_color::freeform::PixelForm::Straight, packed);
  std::vector<std::uint8_t> rgba(packed.size() * 4);
  for (std::size_t i = 0; i < packed.size(); ++i)
    for (int c = 0; c < 4; ++c) rgba[i * 4 + std::size_t(c)] = std::uint8_t(packed[i] >> (8 * c));
  // Written as raw samples, Flate-compressed (never JPEG, whatever the picture settings), and
  // converted like any picture (CMYK for PDF/X-1a).
  const auto png = tl::image::encode_png({cols, rows, tl::image::Layout::Rgba8, std::move(rgba)});
  if (!png) return {};
  ImageSettings plain = w.settings.compression;
  plain.color.downsample = plain.gray.downsample = plain.mono.downsample = Downsample::Off;
  plain.color.format = plain.gray.format = ImageFormat::Zip;
  plain.mono.format = ImageFormat(MonoFormat::Zip);  // the mono record holds its own codes
  auto prepared = prepare_image(*png, width, height, plain, w.settings.standard == 2,
                                w.image_colors ? &*w.image_colors : nullptr);
  if (!prepared.image) return {};
  auto name = image_object(w, *prepared.image);
  if (!name) return std::unexpected(name.error());
  out += "q\n" + state + curve_text(path) + (even_odd ? "W* n\n" : "W n\n") +
         matrix(Affine{width, 0, 0, -height, x0, y0 + height}) + "/" + *name + " Do\nQ\n";
  return {};
}

// A pattern fill as copies of the pattern's artwork, one per tile over the area, clipped to it.
bool write_pattern_fill(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd,
                        const tindrel_color::PatternPaint& paint, const std::string& state) {
  const auto* def = w.doc.find_named_entry(paint.name);
  if (!def || w.pattern_depth >= 4) return false;
  const auto [pw, ph] = def->tile_period();
  const double cw = std::max(def->tile_max.x - def->tile_min.x, 0.001), ch = std::max(def->tile_max.y - def->tile_min.y, 0.001);
  const Affine& m = paint.matrix;
  const double det = m.determinant();
  // A pattern the document defines but whose tiles hold nothing, or can't be placed, paints
  // nothing: it isn't a missing one.
  if (def->art.empty() || !std::isfinite(det) || std::fabs(det) < 1e-12 || !(pw > 0) || !(ph > 0)) return true;
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
  Rect box{1e300, 1e300, -1e300, -1e300};
  for (const auto& e : path)
    for (const auto& p : e.points()) {
      const Point q = inv.apply(p);
      box = {std::min(box.x0, q.x), std::min(box.y0, q.y), std::max(box.x1, q.x), std::max(box.y1, q.y)};
    }
  if (!(box.x1 >= box.x0)) return false;
  // Cells of the tile's own size; brick rows or columns shift by the brick offset, hexagonal
  // columns (rows) step by three quarters of the tile with every other one shifted by half.
  const double sx = def->tile_kind == 3 ? 0.75 * cw : cw, sy = def->tile_kind == 4 ? 0.75 * ch : ch;
  const double i0 = std::floor((box.x0 - def->tile_max.x) / sx), i1 = std::ceil((box.x1 - def->tile_min.x) / sx);
  const double j0 = std::floor((box.y0 - def->tile_max.y) / sy), j1 = std::ceil((box.y1 - def->tile_min.y) / sy);
  if ((i1 - i0 + 3) * (j1 - j0 + 3) > 20000) return false;
  std::string tiles;
  for (double j = j0 - 1; j <= j1 + 1; ++j)
    for (double i = i0 - 1; i <= i1 + 1; ++i) {
      double dx = i * sx, dy = j * sy;
      if (def->tile_kind == 1) dx += (def->brick_offset * j - std::floor(def->brick_offset * j)) * cw;
      if (def->tile_kind == 2) dy += (def->brick_offset * i - std::floor(def->brick_offset * i)) * ch;
      if (def->tile_kind == 3 && std::fmod(std::fabs(i), 2.0) == 1.0) dy += ch / 2;
      if (def->tile_kind == 4 && std::fmod(std::fabs(j), 2.0) == 1.0) dx += cw / 2;
      tiles += "q\n" + matrix(m.after(Affine::translate(dx, dy)));
      const auto cull = std::exchange(w.cull, std::nullopt);
      ++w.pattern_depth;
      auto r = write_children(w, tiles, def->art, 1);
      --w.pattern_depth;
      w.cull = cull;
      tiles += "Q\n";
      if (!r) return false;
    }
  (void)pw, (void)ph;
  out += "q\n" + state + curve_text(path) + (even_odd ? "W* n\n" : "W n\n") + tiles + "Q\n";
  return true;
}

// A solid fill whose path repeats one shape many times over (text kept as outlines: dot leaders,
// the same letter on every line) draws each copy of the shape through one form, moved into place;
// the rest of the path is filled as it is. Only copies whose box meets no other part's box are
// moved out, so every point keeps its winding. Empty when nothing repeats enough.
struct SplitFill {
  CurvePath rest;
  struct Copies {
    std::string shape;  // the path text of the shape, starting at the origin
    Rect box;           // its bounds there
    std::vector<Point> at;  // where the copies start
  };
  std::vector<Copies> copies;
};

std::optional<SplitFill> split_repeated_shapes(const CurvePath& path) {
  constexpr std::size_t kMinCopies = 8, kMaxParts = 4096;
  // The parts: each subpath from its move.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i].kind == ElemKind::MoveTo || parts.empty()) parts.push_back({i, i});
    parts.back().second = i + 1;
  }
  if (parts.size() < kMinCopies || parts.size() > kMaxParts || path.front().kind != ElemKind::MoveTo) return std::nullopt;
  std::vector<Rect> boxes;
  std::vector<std::string> keys;
  for (const auto& [a, b] : parts) {
    const CurvePath part(path.begin() + std::ptrdiff_t(a), path.begin() + std::ptrdiff_t(b));
    const auto box = curve_bounds(part);
    if (!box) return std::nullopt;
    boxes.push_back(*box);
    // The shape moved to start at the origin, as it would be written.
    CurvePath moved = cubic_only(part);
    const Point o = part.front().p[0];
    for (auto& e : moved)
      for (auto& q : e.p) q = Point{q.x - o.x, q.y - o.y};
    keys.push_back(b - a >= 3 ? curve_text(moved) : std::string());
  }
  std::map<std::string, std::vector<std::size_t>> by_shape;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!keys[i].empty()) by_shape[keys[i]].push_back(i);
  auto apart = [&](std::size_t i) {
    for (std::size_t j = 0; j < boxes.size(); ++j)
      if (j != i && boxes[j].x0 <= boxes[i].x1 && boxes[i].x0 <= boxes[j].x1 && boxes[j].y0 <= boxes[i].y1 &&
          boxes[i].y0 <= boxes[j].y1)
        return false;
    return true;
  };
  SplitFill out;
  std::vector<bool> moved_out(parts.size(), false);
  for (const auto& [key, members] : by_shape) {
    if (members.size() < kMinCopies) continue;
    std::vector<std::size_t> kept;
    for (std::size_t i : members)
      if (apart(i)) kept.push_back(i);
    if (kept.size() < kMinCopies) continue;
    std::vector<Point> at;
    for (std::size_t i : kept) at.push_back(path[parts[i].first].p[0]), moved_out[i] = true;
    const Rect& b = boxes[kept.front()];
    const Point o = at.front();
    out.copies.push_back({key, Rect{b.x0 - o.x, b.y0 - o.y, b.x1 - o.x, b.y1 - o.y}, std::move(at)});
  }
  if (out.copies.empty()) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!moved_out[i]) out.rest.insert(out.rest.end(), path.begin() + std::ptrdiff_t(parts[i].first), path.begin() + std::ptrdiff_t(parts[i].second));
  return out;
}

}  // namespace

bool write_special_paint(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd,
                         const tindrel_color::Paint& paint, double alpha, tindrel_doc::BlendMode blend,
                         std::optional<Rect> bounds) {
  const auto* g = std::get_if<tindrel_color::GradientPaint>(&paint);
  const auto* pp = std::get_if<tindrel_color::PatternPaint>(&paint);
  if (!(g && g->gradient.kind == tindrel_color::GradientKind::Freeform) && !pp) return false;
  const std::string st = opacity_state(w, alpha, 1, blend);
  if (g) {
    // Degenerate areas draw nothing, but the paint is still handled here.
    if (const auto area = curve_bounds(path)) (void)write_freeform(w, out, path, even_odd, *g, st, bounds.value_or(*area), *area);
    return true;
  }
  return write_pattern_fill(w, out, path, even_odd, *pp, st);
}

// `bounds`: the object's bounds for the paints that depend on them (freeform gradients), the
// path's own when none.
void write_fill(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd, const tindrel_color::Paint& paint,
                double alpha, tindrel_doc::BlendMode blend, std::optional<Rect> bounds) {
  if (path.empty()) return;
  const std::string geom = curve_text(path);
  std::string st = opacity_state(w, alpha, 1, blend);
  if (write_special_paint(w, out, path, even_odd, paint, alpha, blend, bounds)) return;
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&paint)) {
    const auto split = split_repeated_shapes(path);
    if (!split) {
      out += "q\n" + st + writer_paint(w, *s, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
      return;
    }
    std::string placed;
    for (const auto& [shape, box, at] : split->copies) {
      auto& name = w.shape_forms[shape + (even_odd ? "f*" : "f")];
      if (name.empty()) {
        const auto num = w.file.add_stream(
            ObjectBody{}.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(box) + "/Resources " +
                             tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>"),
            as_bytes(shape + (even_odd ? "f*\n" : "f\n")), w.settings.compress);
        if (!num) {
          w.shape_forms.erase(shape + (even_odd ? "f*" : "f"));
          out += "q\n" + st + writer_paint(w, *s, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
          return;
        }
        name = w.fresh("Fm");
        w.names[name] = *num;
      }
      for (const auto& p : at) placed += "q\n1 0 0 1 " + n(p.x) + " " + n(p.y) + " cm\n/" + name + " Do\nQ\n";
    }
    out += "q\n" + st + writer_paint(w, *s, false);
    if (!split->rest.empty()) out += curve_text(split->rest) + (even_odd ? "f*\n" : "f\n");
    out += placed + "Q\n";
    return;
  }
  if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&paint)) {
    Affine place;
    const auto box = bounds ? bounds : curve_bounds(path);
    if (auto sh = gradient_shading(w, *g, place, false, box)) {
      // Stop opacities: a luminosity mask painted with the same geometry.
      std::string mask;
      const bool faded = std::any_of(g->gradient.stops.begin(), g->gradient.stops.end(),
                                     [](const auto& stop) { return stop.opacity < 1; });
      Affine mplace;
      if (faded)
        if (auto msh = gradient_shading(w, *g, mplace, true, box)) {
          const std::string content = geom + (even_odd ? "W* n\n" : "W n\n") + matrix(mplace) + "/" + *msh + " sh\n";
          auto form = w.file.add_stream(
              ObjectBody{}.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(curve_bounds(path)) +
                               "/Group<</S/Transparency/CS/DeviceGray>>/Resources " +
                               tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>"),
              as_bytes(content), w.settings.compress);
          if (form) {
            mask = "/" + w.gstate("/SMask<</S/Luminosity/G " + tl::num::integer(std::uint64_t(*form)) + " 0 R>>") + " gs\n";
          }
        }
      out += "q\n" + st + mask + geom + (even_odd ? "W* n\n" : "W n\n") + matrix(place) + "/" + *sh + " sh\nQ\n";
      return;
    }
    // A gradient without an axis: its first colour.
    if (!g->gradient.stops.empty())
      out += "q\n" + st + writer_color(w, g->gradient.stops.front().color, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
    return;
  }
  if (std::holds_alternative<tindrel_color::PatternPaint>(paint)) {
    add_note(w.notes, "missing patterns are exported as mid-grey");
    out += "q\n" + st + missing_pattern_color(w) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
  }
}

std::string missing_pattern_color(const ExportContext& w) {
  // RGB 128, 128, 128 as it is, except where the file takes CMYK only.
  if (w.settings.standard == 2)
    return writer_color(w, tindrel_color::Color::rgb(128 / 255.0f, 128 / 255.0f, 128 / 255.0f), false);
  const std::string v = n(128 / 255.0);
  return v + " " + v + " " + v + " rg\n";
}

// A gradient painted over the current clip (text drawn as a clip): its shading, faded by a
// luminosity mask where stops are transparent; none for a gradient without an axis.
std::optional<std::string> gradient_over_clip(ExportContext& w, const tindrel_color::GradientPaint& g,
                                              const std::optional<Rect>& clip_bounds) {
  Affine place;
  const auto sh = gradient_shading(w, g, place, false, clip_bounds);
  if (!sh) return std::nullopt;
  std::string mask;
  Affine mplace;
  const bool faded = std::any_of(g.gradient.stops.begin(), g.gradient.stops.end(),
                                 [](const auto& stop) { return stop.opacity < 1; });
  if (faded)
    if (auto msh = gradient_shading(w, g, mplace, true, clip_bounds)) {
      auto form = w.file.add_stream(
          ObjectBody{}.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(clip_bounds) +
                           "/Group<</S/Transparency/CS/DeviceGray>>/Resources " +
                           tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>"),
          as_bytes(matrix(mplace) + "/" + *msh + " sh\n"), w.settings.compress);
      if (form) {
        mask = "/" + w.gstate("/SMask<</S/Luminosity/G " + tl::num::integer(std::uint64_t(*form)) + " 0 R>>") + " gs\n";
      }
    }
  return mask + matrix(place) + "/" + *sh + " sh\n";
}

// A solid stroke as the file's own stroke: width, caps, joins, miter limit and dash.
// The stroke colour, width, caps, joins, miter limit and dash of a solid stroke.
std::string stroke_state(ExportContext& w, const tindrel_doc::StrokeLayer& s) {
  std::string out = writer_paint(w, std::get<tindrel_color::SolidPaint>(s.paint), true) + n(s.width) + " w\n" +
                    tl::num::integer(std::int64_t(s.cap)) + " J\n" + tl::num::integer(std::int64_t(s.join)) + " j\n" +
                    n(std::max(1.0, s.miter_limit)) + " M\n";
  if (s.dash && tindrel_doc::appearance::dash_is_effective(*s.dash)) {
    out += "[";
    // An odd list is written twice over, so that it has an even number of lengths.
    for (int twice = s.dash->pattern.size() % 2 ? 2 : 1; twice-- > 0;)
      for (double d : s.dash->pattern) out += n(d) + " ";
    out += "] " + n(s.dash->offset) + " d\n";
  }
  return out;
}

namespace {

void write_plain_stroke(ExportContext& w, std::string& out, const CurvePath& path, const tindrel_doc::StrokeLayer& s,
                        double alpha) {
  out += "q\n" + opacity_state(w, 1, alpha, s.blend) + stroke_state(w, s) + curve_text(path) + "S\nQ\n";
}

}  // namespace

void write_stroke(ExportContext& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
                  const tindrel_doc::StrokeLayer& s, double alpha) {
  const CurvePath path = tindrel_geom::path::path_data_to_curve_path(data);
  if (s.brush && w.brush_depth < 2) {
    // Brush artwork in place of the stroke.
    if (!w.brushes) w.brushes = tindrel_brush::document_brushes(w.doc);
    const auto it = std::find_if(w.brushes->begin(), w.brushes->end(), [&](const auto& b) { return b.name == *s.brush; });
    if (it != w.brushes->end()) {
      ++w.brush_depth;
      const auto cull = std::exchange(w.cull, std::nullopt);
      // The stroke's opacity and blend mode apply to the brush art as one group, so that its
      // overlapping pieces don't build up.
      const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
      const bool grouped = a < 1 || s.blend != tindrel_doc::BlendMode::Normal;
      std::string art;
      for (const auto& node : tindrel_brush::stroke_with_brush(*it, path, s)) (void)write_node(w, grouped ? art : out, node, 32);
      w.cull = cull;
      --w.brush_depth;
      if (grouped && !art.empty())
        if (auto form = group_form(w, art, false, false, std::nullopt))
          out += "q\n" + opacity_state(w, a, 1, s.blend) + "/" + *form + " Do\nQ\n";
      return;
    }
  }
  if (!(s.width >= 0) || std::holds_alternative<tindrel_color::NoPaint>(s.paint)) return;
  const bool solid = std::holds_alternative<tindrel_color::SolidPaint>(s.paint);
  if (s.width == 0) {
    // A line of width 0 is the thinnest the device can draw, not no line: it stays "0 w", dashed
    // as the stroke is; it has no area for other paints to fill.
    if (solid) write_plain_stroke(w, out, path, s, alpha);
    return;
  }
  if (!solid || !tindrel_effects::stroke::stroke_is_plain(s)) {
    // The painted area as a fill: gradients and every stroke the file can't draw natively.
    if (solid) {
      const auto ex = tindrel_effects::stroke::expand_for_export(path, s);
      if (const auto* native = std::get_if<tindrel_effects::stroke::Native>(&ex)) {
        if (native->clip != tindrel_effects::stroke::kNoClip) {
          // Inside: clip to the path; outside: clip to everything but the path.
          out += "q\n";
          if (native->clip == 1) out += curve_text(path) + (even_odd ? "W* n\n" : "W n\n");
          else out += "-1000000 -1000000 2000000 2000000 re\n" + curve_text(path) + "W* n\n";
          tindrel_doc::StrokeLayer plain = s;
          plain.width = native->width;
          plain.align = tindrel_doc::StrokeAlign::Center;
          write_stroke(w, out, data, even_odd, plain, alpha);
          out += "Q\n";
          return;
        }
      }
    }
    const CurvePath area = tindrel_geom::path::path_data_to_curve_path(
        tindrel_effects::stroke::outline_with_arrowheads(data, tindrel_doc::node::FillRule::NonZero, s));
    if (std::holds_alternative<tindrel_color::GradientPaint>(s.paint)) {
      const auto rule = even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero;
      if (auto slices = tindrel_effects::stroke::gradient::export_stroke_gradient(path, rule, s, {&area, 1})) {
        // Linear gradients along each tile, cut to the outline; opacity and blending apply to the
        // whole, so that the tiles' overlaps don't show.
        add_note(w.notes, "gradients along or across strokes are exported as slices of linear gradients");
        std::string tiles = curve_text(slices->clip) + "W n\n";
        for (const auto& tile : slices->tiles)
          write_fill(w, tiles, tile.polygon, false, tile.paint, 1, tindrel_doc::BlendMode::Normal);
        const std::string st = opacity_state(w, alpha, 1, s.blend);
        if (st.empty()) {
          out += "q\n" + tiles + "Q\n";
        } else if (auto form = group_form(w, tiles, false, false, curve_bounds(slices->clip))) {
          out += "q\n" + st + "/" + *form + " Do\nQ\n";
        }
        return;
      }
      // The path's bounds grown by half the width, as the engine paints a stroke's gradient.
      auto bounds = tindrel_geom::path::path_data_bounds(data);
      if (bounds) *bounds = {bounds->x0 - s.width / 2, bounds->y0 - s.width / 2, bounds->x1 + s.width / 2, bounds->y1 + s.width / 2};
      write_fill(w, out, area, false, s.paint, alpha, s.blend, bounds);
      return;
    }
    write_fill(w, out, area, false, s.paint, alpha, s.blend);
    return;
  }
  write_plain_stroke(w, out, path, s, alpha);
}

// Overprinting layers: not when overprint is discarded, nor for solid white when the document
// knocks white out.
bool overprints(const ExportContext& w, bool overprint, const tindrel_color::Paint& paint) {
  using tindrel_color::ColorModel;
  if (!overprint || !w.overprint_kept || std::holds_alternative<tindrel_color::NoPaint>(paint)) return false;
  const auto* solid = std::get_if<tindrel_color::SolidPaint>(&paint);
  if (!solid || !w.doc.white_knockout) return true;
  const auto& c = solid->color;
  switch (c.model) {
    case ColorModel::Rgb: return !(std::min({c.c[0], c.c[1], c.c[2]}) >= 1.0f);
    case ColorModel::Cmyk: return !(std::max({c.c[0], c.c[1], c.c[2], c.c[3]}) <= 0.0f);
    case ColorModel::Gray: return !(c.c[0] <= 0.0f);
    case ColorModel::Lab: return !(c.c[0] >= 100.0f && c.c[1] == 0.0f && c.c[2] == 0.0f);
  }
  return true;
}

// PDF/A-2b asks for the plain overprint mode.
std::string overprint_state(const ExportContext& w) {
  return w.settings.standard == 1 ? "/op true/OP true/OPM 0" : "/op true/OP true/OPM 1";
}

void write_path_appearance(ExportContext& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
                  const tindrel_doc::Appearance& a, Layers which) {
  const CurvePath path = tindrel_geom::path::path_data_to_curve_path(data);
  auto raster_note = [&](const std::vector<tindrel_doc::Effect>& effects, const char* what) {
    for (const auto& e : effects)
      if (e.visible && tindrel_effects::is_raster_effect(e.id)) {
        add_note(w.notes, std::string("raster effects (shadows, glows, blur, feather) on ") + what + " are left out of the PDF");
        return;
      }
  };
  for (const auto& item : a.items) {
    if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) {
      if (!f->visible || which == Layers::Strokes || std::holds_alternative<tindrel_color::NoPaint>(f->paint)) continue;
      raster_note(f->effects, "fills");
      if (overprints(w, f->overprint, f->paint)) {
        out += "q\n/" + w.gstate(overprint_state(w)) + " gs\n";
        write_fill(w, out, path, even_odd, f->paint, f->opacity, f->blend);
        out += "Q\n";
        continue;
      }
      write_fill(w, out, path, even_odd, f->paint, f->opacity, f->blend);
    } else if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      if (!s->visible || which == Layers::Fills || std::holds_alternative<tindrel_color::NoPaint>(s->paint) ||
          !(s->width >= 0))
        continue;
      if (s->width > 0) raster_note(s->effects, "strokes");
      if (overprints(w, s->overprint, s->paint)) {
        out += "q\n/" + w.gstate(overprint_state(w)) + " gs\n";
        write_stroke(w, out, data, even_odd, *s, s->opacity);
        out += "Q\n";
        continue;
      }
      write_stroke(w, out, data, even_odd, *s, s->opacity);
    }
  }
  // Raster effects have their notes above and on the node; this one is for the others left over.
  const auto other = [](const std::vector<tindrel_doc::Effect>& effects) {
    return std::any_of(effects.begin(), effects.end(),
                       [](const tindrel_doc::Effect& e) { return e.visible && !tindrel_effects::is_raster_effect(e.id); });
  };
  if (other(a.effects) || std::any_of(a.items.begin(), a.items.end(), [&](const tindrel_doc::AppearanceItem& item) {
        return std::visit([&](const auto& l) { return other(l.effects); }, item);
      }))
    add_note(w.notes, "appearance effects that weren't expanded are left out");
}

}  // namespace tindrel_pdf::exporting
