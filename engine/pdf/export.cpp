#include "engine/pdf/export.hpp"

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

namespace k = tindrel_doc::node::kind;
using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_geom::CurvePath;
using tindrel_geom::ElemKind;
using tindrel_geom::Point;

// --- pages --------------------------------------------------------------------------------------

BleedInUse bleed_in_use(const Document& doc, const ExportSettings& s) {
  if (s.bleed.use_document) {
    // What isn't a number is no bleed; the rest within 0 to 72 points.
    auto sane = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 72.0) : 0.0; };
    return {sane(doc.bleed[0]), sane(doc.bleed[1]), sane(doc.bleed[2]), sane(doc.bleed[3])};
  }
  return {s.bleed.top, s.bleed.bottom, s.bleed.left, s.bleed.right};
}

std::array<double, 4> mark_extents(const MarkSettings& m, const BleedInUse& b) {
  if (!m.any()) return {0, 0, 0, 0};
  const double B = std::max({0.0, b.top, b.bottom, b.left, b.right});
  const double d = m.offset_from_bleed ? (B > 0 ? B : tindrel_doc::kThreeMillimetres) : std::max(m.offset, B);
  const double e = d + 18 + m.weight;
  return {e, e + (m.page_info ? 11.2 : 0.0), e, e};
}

ExportPage page_boxes(const Rect& a, const BleedInUse& b, const MarkSettings& m) {
  ExportPage p;
  p.trim = a;
  p.bleed = {a.x0 - b.left, a.y0 - b.top, a.x1 + b.right, a.y1 + b.bottom};
  const auto e = mark_extents(m, b);
  p.media = {a.x0 - std::max(b.left, e[2]), a.y0 - std::max(b.top, e[0]), a.x1 + std::max(b.right, e[3]),
             a.y1 + std::max(b.bottom, e[1])};
  return p;
}

std::expected<std::vector<ExportPage>, PdfError> page_list(const Document& doc, const ExportSettings& s) {
  std::vector<std::uint64_t> indices;
  if (s.artboards) indices = *s.artboards;
  else
    for (std::uint64_t i = 0; i < doc.artboards.size(); ++i) indices.push_back(i);
  if (doc.artboards.empty() || indices.empty()) return std::unexpected(PdfError::of(ErrorKind::NoArtboards));
  const auto bleed = bleed_in_use(doc, s);
  std::vector<ExportPage> pages;
  for (const auto i : indices) {
    if (i >= doc.artboards.size()) {
      PdfError e = PdfError::of(ErrorKind::BadArtboard);
      e.index = i;
      return std::unexpected(e);
    }
    const auto& ab = doc.artboards[i];
    auto p = page_boxes({ab.x, ab.y, ab.x + ab.width, ab.y + ab.height}, bleed, s.marks);
    p.artboard = i;
    pages.push_back(p);
  }
  return pages;
}

CalendarTime calendar_utc(std::int64_t t) {
  // Limited first to 0000-01-01T00:00:00 .. 9999-12-31T23:59:59, so that every field is in range.
  t = std::clamp<std::int64_t>(t, -62167219200, 253402300799);
  std::int64_t days = t / 86400, rem = t % 86400;
  if (rem < 0) rem += 86400, --days;
  // Civil date from a day count (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarTime c;
  c.day = int(doy - (153 * mp + 2) / 5 + 1);
  c.month = int(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = int(rem / 3600);
  c.minute = int(rem % 3600 / 60);
  c.second = int(rem % 60);
  return c;
}

namespace {

std::string padded(std::int64_t v, std::size_t width) {
  std::string s = tl::num::integer(v < 0 ? -v : v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

std::string xmp_date(std::int64_t t) {
  const auto c = calendar_utc(t);
  return padded(std::min<std::int64_t>(c.year, 9999), 4) + "-" + padded(c.month, 2) + "-" + padded(c.day, 2) + "T" +
         padded(c.hour, 2) + ":" + padded(c.minute, 2) + ":" + padded(c.second, 2) + "Z";
}

}  // namespace

std::string pdf_date(std::int64_t t) {
  const auto c = calendar_utc(t);
  return "D:" + padded(std::clamp<std::int64_t>(c.year, 0, 9999), 4) + padded(c.month, 2) + padded(c.day, 2) +
         padded(c.hour, 2) + padded(c.minute, 2) + padded(c.second, 2) + "Z";
}

std::string page_info_text(const Document& doc, const std::string& title, std::uint64_t artboard,
                           std::optional<std::int64_t> date) {
  std::string out = trim_unicode(title);
  if (out.empty()) out = "Untitled";
  const std::string name = artboard < doc.artboards.size() ? doc.artboards[artboard].name : std::string();
  out += "  \u00B7  " + name + " (" + tl::num::integer(artboard + 1) + " of " +
         tl::num::integer(std::uint64_t(doc.artboards.size())) + ")";
  if (date) {
    const auto c = calendar_utc(*date);
    out += "  \u00B7  " + padded(c.year, 4) + "-" + padded(c.month, 2) + "-" + padded(c.day, 2) + " " +
           padded(c.hour, 2) + ":" + padded(c.minute, 2) + " UTC";
  }
  return out;
}

PagePlan page_plan(const ExportPage& p) {
  PagePlan plan;
  plan.width = p.media.x1 - p.media.x0;
  plan.height = p.media.y1 - p.media.y0;
  plan.page_transform = Affine::translate(-p.media.x0, -p.media.y0);
  auto moved = [&](const Rect& r) { return Rect{r.x0 - p.media.x0, r.y0 - p.media.y0, r.x1 - p.media.x0, r.y1 - p.media.y0}; };
  plan.trim_box = moved(p.trim);
  plan.bleed_box = moved(p.bleed);
  plan.area = p.bleed;
  plan.clip_to_area = !(p.media.x0 == p.bleed.x0 && p.media.y0 == p.bleed.y0 && p.media.x1 == p.bleed.x1 &&
                        p.media.y1 == p.bleed.y1);
  return plan;
}

// --- the node writer ----------------------------------------------------------------------------

namespace {

constexpr int kMaxDepth = 64;

void add_note(std::vector<std::string>& notes, std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

std::string n(double v) { return pdf_number(v); }
std::string matrix(const Affine& m) {
  return n(m.a) + " " + n(m.b) + " " + n(m.c) + " " + n(m.d) + " " + n(m.e) + " " + n(m.f) + " cm\n";
}

struct Writer {
  PdfFileWriter& file;
  const Document& doc;
  const ExportSettings& settings;
  std::vector<std::string>& notes;
  std::uint32_t resources = 0;  // one resource dictionary shared by every page and form
  std::map<std::string, std::string> gstates{};   // dictionary text -> name
  std::map<std::string, std::uint32_t> names{};   // resource name -> object (XObjects, shadings)
  std::map<std::string, std::string> image_names{};  // image key and placed size -> name
  std::map<std::string, std::string> image_contents{};  // digest of the written picture -> name
  std::map<std::string, std::string> stencil_fills{};  // image key and placed size -> a stencil's colour
  std::map<std::string, std::string> shape_forms{};  // repeated shape's path text -> form name
  std::map<std::string, std::pair<std::string, std::uint32_t>> spaces{};  // spot name -> (resource, object)
  std::vector<std::pair<std::string, std::uint32_t>> gstate_objects{};
  bool cmyk_blend = false;  // transparency groups blend in CMYK
  bool include_non_printing = false;
  bool overprint_kept = true;
  bool text_as_outlines = false;
  bool color_managed = true;  // off for the printer marks, whose inks go out as they are
  int next_name = 0;
  tindrel_text::fontdb::FontDatabase& fonts = tindrel_text::fontdb::shared();
  FontEmbedder embed{};
  bool layers_on = false;
  int pattern_depth = 0;
  int brush_depth = 0;
  std::optional<std::vector<tindrel_brush::Brush>> brushes{};
  int symbol_depth = 0;     // inline symbols inside text inside symbols     // patterns inside pattern artwork, limited
  std::optional<Rect> cull{};  // the page's area in document coordinates, while the page's layers are written
  std::map<const Node*, std::size_t> layer_numbers{};  // top-level layers and the layers directly in them
  struct LayerEntry {
    std::string name;
    bool visible = true, printable = true, locked = false;
    std::uint32_t object = 0;
    std::optional<std::size_t> parent;  // the entry of the layer it is in
  };
  std::vector<LayerEntry> layer_entries{};
  const ExportColorContext* colors = nullptr;
  std::optional<ImageConversion> image_colors{};

  std::string fresh(const char* prefix) { return prefix + tl::num::integer(std::int64_t(next_name++)); }

  std::string gstate(const std::string& dict) {
    auto it = gstates.find(dict);
    if (it != gstates.end()) return it->second;
    const std::string name = fresh("G");
    gstates.emplace(dict, name);
    gstate_objects.emplace_back(name, file.add(ObjectBody{}.raw("<<" + dict + ">>")));
    return name;
  }
};

std::string blend_name(tindrel_doc::BlendMode m) {
  static constexpr const char* names[] = {"Normal",     "Darken",    "Multiply",   "ColorBurn", "Lighten",  "Screen",
                                          "ColorDodge", "Overlay",   "SoftLight",  "HardLight", "Difference",
                                          "Exclusion",  "Hue",       "Saturation", "Color",     "Luminosity"};
  const auto i = std::size_t(m);
  return i < 16 ? names[i] : "Normal";
}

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

std::string curve_text(const CurvePath& p) {
  std::string s;
  path_ops(s, cubic_only(p));
  return s;
}

// The colour operands and operator of a solid colour: grey as luminance, CMYK as inks, RGB.
std::string process_color_op(const Writer& w, const tindrel_color::Color& c, float tint, bool stroke);

const std::pair<std::string, std::uint32_t>* spot_space(Writer& w, const tindrel_doc::Swatch& swatch);

// A spot colour as a separation named like its swatch, its alternate the swatch's process colour.
std::string color_op(Writer& w, const tindrel_color::SolidPaint& p, bool stroke) {
  const tindrel_doc::Swatch* sw = p.swatch ? w.doc.find_swatch(*p.swatch) : nullptr;
  const auto* solid = sw ? std::get_if<tindrel_color::SolidPaint>(&sw->paint) : nullptr;
  if (!sw || !sw->spot || !solid || sw->name.empty())
    return process_color_op(w, p.color, p.tint, stroke);
  const auto* space = spot_space(w, *sw);
  const double t = std::isfinite(p.tint) ? std::clamp(double(p.tint), 0.0, 1.0) : 1.0;
  return "/" + space->first + (stroke ? " CS " : " cs ") + pdf_number(t) + (stroke ? " SCN\n" : " scn\n");
}

// The separation colour space of a spot swatch, made on first use.
const std::pair<std::string, std::uint32_t>* spot_space(Writer& w, const tindrel_doc::Swatch& swatch) {
  const tindrel_doc::Swatch* sw = &swatch;
  const auto* solid = std::get_if<tindrel_color::SolidPaint>(&sw->paint);
  if (!sw->spot || !solid || sw->name.empty()) return nullptr;
  auto it = w.spaces.find(sw->name);
  if (it == w.spaces.end()) {
    using tindrel_color::ColorModel;
    auto b8 = [](double v) { return pdf_number(double(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255.0)) / 255.0); };
    const tindrel_color::Color own = w.doc.lab_to_cmyk_for_export(solid->color, true);
    std::string alternate;
    if (own.model == ColorModel::Lab && w.settings.standard != 2) {
      // Spots the document keeps in Lab: a Lab alternate (D50 white) from paper white to the colour.
      auto lab = [](float v, float lo, float hi) { return tindrel_pdf::lab_spot::format_number(std::clamp(std::isfinite(v) ? v : 0.0f, lo, hi)); };
      alternate = "[/Lab<</WhitePoint[" + tindrel_pdf::lab_spot::format_number(0.96422f) + " " + tindrel_pdf::lab_spot::format_number(1.0f) + " " + tindrel_pdf::lab_spot::format_number(0.82521f) +
                  "]/Range[-128 127 -128 127]>>]<</FunctionType 2/Domain[0 1]/Range[0 100 -128 127 -128 127]/C0[100 0 0]/C1[" +
                  lab(own.c[0], 0, 100) + " " + lab(own.c[1], -128, 127) + " " + lab(own.c[2], -128, 127) + "]/N 1>>]";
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
      alternate = "/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[" + b8(k[0]) + " " + b8(k[1]) + " " + b8(k[2]) +
                  " " + b8(k[3]) + "]/N 1>>]";
    }
    const std::string name = w.fresh("CS");
    const auto num = w.file.add(ObjectBody{}.raw("[/Separation" + pdf_name(sw->name) + alternate));
    it = w.spaces.emplace(sw->name, std::pair{name, num}).first;
  }
  return &it->second;
}

std::string process_color_op(const Writer& w, const tindrel_color::Color& c, float tint, bool stroke) {
  using tindrel_color::ColorModel;
  auto clamp01 = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  // Eight bits per component, as the colours reach the file.
  auto b8 = [&](double v) { return double(std::lround(clamp01(v) * 255.0)) / 255.0; };
  const double t = std::isfinite(tint) ? std::clamp(double(tint), 0.0, 1.0) : 1.0;
  tindrel_color::Color col = w.colors && w.color_managed ? convert_color(*w.colors, c, w.doc.cmyk) : c;
  if (col.model == ColorModel::Lab) col = w.doc.lab_to_cmyk_for_export(col, w.doc.cmyk || w.settings.standard == 2);
  // PDF/X-1a files print in CMYK only.
  if (w.settings.standard == 2 && col.model != ColorModel::Cmyk && col.model != ColorModel::Gray)
    col = tindrel_color::to_model(col, ColorModel::Cmyk);
  switch (col.model) {
    case ColorModel::Gray:
      return n(b8(1.0 - clamp01(col.c[0]) * t)) + (stroke ? " G\n" : " g\n");
    case ColorModel::Cmyk:
      return n(b8(col.c[0] * t)) + " " + n(b8(col.c[1] * t)) + " " + n(b8(col.c[2] * t)) + " " + n(b8(col.c[3] * t)) +
             (stroke ? " K\n" : " k\n");
    case ColorModel::Lab: {
      const auto rgb = tindrel_color::lab_to_srgb(col.c[0], col.c[1], col.c[2]);
      return n(b8(rgb[0])) + " " + n(b8(rgb[1])) + " " + n(b8(rgb[2])) + (stroke ? " RG\n" : " rg\n");
    }
    case ColorModel::Rgb:
    default: {
      const double r = 1 - (1 - clamp01(col.c[0])) * t, g = 1 - (1 - clamp01(col.c[1])) * t,
                   b = 1 - (1 - clamp01(col.c[2])) * t;
      return n(b8(r)) + " " + n(b8(g)) + " " + n(b8(b)) + (stroke ? " RG\n" : " rg\n");
    }
  }
}

std::array<double, 3> to_rgb(const Writer& w, const tindrel_color::Color& c) {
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
std::optional<std::string> gradient_shading(Writer& w, const tindrel_color::GradientPaint& g, Affine& place,
                                            bool opacity = false) {
  const auto& grad = g.gradient;
  if (grad.kind == tindrel_color::GradientKind::Freeform || grad.stops.empty() || !g.geom) return std::nullopt;
  std::vector<tindrel_color::GradientStop> sorted = grad.stops;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  // The engine's samples: the stops and a stop at every midpoint that isn't halfway.
  std::vector<tindrel_color::StopSample> stops = tindrel_color::gradient_stops_collect(sorted);
  float last = 0;
  for (auto& st : stops) {
    st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, last, 1.0f);
    last = st.offset;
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
      c = {s.opacity};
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
  for (const auto& st : sorted)
    if (const auto* sw = !opacity && st.swatch ? w.doc.find_swatch(*st.swatch) : nullptr; sw && sw->spot) {
      spot = sw;
      break;
    }
  if (spot) {
    bool mixes = false;
    std::vector<float> tints;
    for (const auto& st : sorted) {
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
    } else if (const auto* sep = spot_space(w, *spot)) {
      std::vector<std::pair<float, float>> at;  // offset, tint
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        at.emplace_back(sorted[i].offset, tints[i]);
        if (i + 1 < sorted.size() && std::fabs(sorted[i].midpoint - 0.5f) > 0.001f)
          at.emplace_back(sorted[i].offset + sorted[i].midpoint * (sorted[i + 1].offset - sorted[i].offset),
                          (tints[i] + tints[i + 1]) / 2);
      }
      float before = 0;
      for (auto& [o, t] : at) {
        o = std::min(std::max(std::isfinite(o) ? o : 0.0f, before), 1.0f);
        before = o;
      }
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
  const auto& geom = *g.geom;
  std::string coords;
  int type = 2;
  place = Affine{};
  if (grad.kind == tindrel_color::GradientKind::Linear) {
    coords = n(geom.start.x) + " " + n(geom.start.y) + " " + n(geom.end.x) + " " + n(geom.end.y);
  } else {
    type = 3;
    const double dx = geom.end.x - geom.start.x, dy = geom.end.y - geom.start.y;
    const double r = std::hypot(dx, dy);
    if (!(r > 0)) return std::nullopt;
    const double aspect = std::isfinite(geom.aspect) && geom.aspect > 0 ? geom.aspect : 1.0;
    // Radial space: centre at the origin, x along the start-to-end direction, y scaled by the aspect.
    const double cs = dx / r, sn = dy / r;
    place = Affine{cs, sn, -sn * aspect, cs * aspect, geom.start.x, geom.start.y};
    Point f{0, 0};
    if (geom.focal) {
      const double det = place.determinant();
      if (det != 0) {
        const double px = geom.focal->x - place.e, py = geom.focal->y - place.f;
        f = {(place.d * px - place.c * py) / det, (-place.b * px + place.a * py) / det};
      }
    }
    coords = n(f.x) + " " + n(f.y) + " 0 0 0 " + n(r);
  }
  const std::string name = w.fresh("Sh");
  w.names[name] = w.file.add(ObjectBody{}.raw("<</ShadingType " + tl::num::integer(std::int64_t(type)) +
                                             "/ColorSpace" + space + "/Coords[" + coords + "]/Function " + fn +
                                             "/Extend[true true]>>"));
  return name;
}

std::string opacity_state(Writer& w, double fill_alpha, double stroke_alpha, tindrel_doc::BlendMode blend) {
  std::string dict;
  if (fill_alpha < 1) dict += "/ca " + n(fill_alpha);
  if (stroke_alpha < 1) dict += "/CA " + n(stroke_alpha);
  if (blend != tindrel_doc::BlendMode::Normal) dict += "/BM/" + blend_name(blend);
  if (dict.empty()) return {};
  return "/" + w.gstate(dict) + " gs\n";
}

enum class Layers : std::uint8_t { All, Fills, Strokes };

std::expected<void, PdfError> write_children(Writer& w, std::string& out, const tindrel_doc::Children& children,
                                             int depth);

// An image XObject of prepared samples or JPEG data, with its soft mask.
std::expected<std::string, PdfError> image_object(Writer& w, PreparedImage& p) {
  const std::string dims = "/Width " + tl::num::integer(std::uint64_t(p.width)) + "/Height " +
                           tl::num::integer(std::uint64_t(p.height));
  const std::string size = dims + "/BitsPerComponent 8";
  // No picture asks to be smoothed (the document keeps no such choice), so none is marked for
  // interpolation: readers draw the samples as they are, as the source files had them.
  const std::string interp;
  // Samples go in Flate-compressed behind PNG row filters (compressed already when passed through).
  auto predicted = [&](std::uint32_t num, ObjectBody dict, Bytes& samples, unsigned colors,
                       unsigned bits) -> std::expected<void, PdfError> {
    auto z = p.predicted && &samples == &p.data ? std::expected<Bytes, std::string>(std::move(samples))
                                                : deflate(png_predicted(samples, p.width, p.height, colors, bits));
    if (!z) return std::unexpected(PdfError::write(z.error()));
    dict.raw("/DecodeParms<</Predictor 15/Colors " + tl::num::integer(std::uint64_t(colors)) + "/BitsPerComponent " +
             tl::num::integer(std::uint64_t(bits)) + "/Columns " + tl::num::integer(std::uint64_t(p.width)) + ">>>>");
    w.file.set_stream_filtered(num, std::move(dict), std::move(*z), "/FlateDecode");
    return {};
  };
  std::string smask;
  if (p.alpha) {
    const auto m = w.file.reserve();
    if (auto r = predicted(m, ObjectBody{}.raw("<</Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceGray"), *p.alpha, 1, 8); !r)
      return std::unexpected(r.error());
    smask = "/SMask " + tl::num::integer(std::uint64_t(m)) + " 0 R";
  }
  ObjectBody dict;
  const std::string decode = p.inverted ? "/Decode[1 0 1 0 1 0 1 0]" : "";
  if (p.palette) {
    const std::size_t per = p.color_space == "/DeviceCMYK" ? 4 : 3;
    dict.raw("<</Type/XObject/Subtype/Image" + dims + "/BitsPerComponent " + tl::num::integer(std::uint64_t(p.bits)) +
             "/ColorSpace[/Indexed" + p.color_space + " " + tl::num::integer(std::uint64_t(p.palette->size() / per - 1)) + " ");
    dict.str(*p.palette).raw("]" + interp + smask);
  } else {
    dict.raw("<</Type/XObject/Subtype/Image" + size + "/ColorSpace" + p.color_space + decode + interp + smask);
  }
  std::uint32_t num = 0;
  num = w.file.reserve();
  if (p.jpeg) {
    dict.raw(">>");
    w.file.set_stream_filtered(num, std::move(dict), std::move(p.data), "/DCTDecode");
  } else {
    const unsigned colors = p.palette ? 1 : p.color_space == "/DeviceCMYK" ? 4 : p.color_space == "/DeviceGray" ? 1 : 3;
    if (auto r = predicted(num, std::move(dict), p.data, colors, p.palette ? p.bits : 8); !r) return std::unexpected(r.error());
  }
  const std::string name = w.fresh("Im");
  w.names[name] = num;
  return name;
}

// A stencil: one bit a pixel, 1 where it paints in the fill colour.
std::expected<std::string, PdfError> stencil_object(Writer& w, std::uint32_t width, std::uint32_t height, const Bytes& bits) {
  auto z = deflate(bits);
  if (!z) return std::unexpected(PdfError::write(z.error()));
  const auto num = w.file.reserve();
  w.file.set_stream_filtered(num,
                             ObjectBody{}.raw("<</Type/XObject/Subtype/Image/Width " + tl::num::integer(std::uint64_t(width)) +
                                              "/Height " + tl::num::integer(std::uint64_t(height)) +
                                              "/ImageMask true/BitsPerComponent 1/Decode[1 0]>>"),
                             std::move(*z), "/FlateDecode");
  const std::string name = w.fresh("Im");
  w.names[name] = num;
  return name;
}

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

// A freeform gradient as a picture of its colours over the fill area, at the document's raster
// resolution but never above 512 pixels a side, clipped to the region. Degenerate bounds or areas
// draw nothing.
std::expected<void, PdfError> write_freeform(Writer& w, std::string& out, const CurvePath& path, bool even_odd,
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
  // Through the image settings like any picture (colour class, CMYK for PDF/X-1a).
  const auto png = tl::image::encode_png({cols, rows, tl::image::Layout::Rgba8, std::move(rgba)});
  if (!png) return {};
  ImageSettings plain = w.settings.compression;
  plain.color.downsample = plain.gray.downsample = plain.mono.downsample = Downsample::Off;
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
bool write_pattern_fill(Writer& w, std::string& out, const CurvePath& path, bool even_odd,
                        const tindrel_color::PatternPaint& paint, const std::string& state) {
  const auto* def = w.doc.find_named_entry(paint.name);
  if (!def || def->art.empty() || w.pattern_depth >= 4) return false;
  const auto [pw, ph] = def->tile_period();
  const double cw = std::max(def->tile_max.x - def->tile_min.x, 0.001), ch = std::max(def->tile_max.y - def->tile_min.y, 0.001);
  const Affine& m = paint.matrix;
  const double det = m.determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-12 || !(pw > 0) || !(ph > 0)) return false;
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

// `bounds`: the object's bounds for the paints that depend on them (freeform gradients), the
// path's own when none.
void write_fill(Writer& w, std::string& out, const CurvePath& path, bool even_odd, const tindrel_color::Paint& paint,
                double alpha, tindrel_doc::BlendMode blend, std::optional<Rect> bounds = std::nullopt) {
  if (path.empty()) return;
  const std::string geom = curve_text(path);
  std::string st = opacity_state(w, alpha, 1, blend);
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&paint)) {
    const auto split = split_repeated_shapes(path);
    if (!split) {
      out += "q\n" + st + color_op(w, *s, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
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
          out += "q\n" + st + color_op(w, *s, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
          return;
        }
        name = w.fresh("Fm");
        w.names[name] = *num;
      }
      for (const auto& p : at) placed += "q\n1 0 0 1 " + n(p.x) + " " + n(p.y) + " cm\n/" + name + " Do\nQ\n";
    }
    out += "q\n" + st + color_op(w, *s, false);
    if (!split->rest.empty()) out += curve_text(split->rest) + (even_odd ? "f*\n" : "f\n");
    out += placed + "Q\n";
    return;
  }
  if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&paint)) {
    if (g->gradient.kind == tindrel_color::GradientKind::Freeform) {
      if (const auto area = curve_bounds(path)) (void)write_freeform(w, out, path, even_odd, *g, st, bounds.value_or(*area), *area);
      return;
    }
    Affine place;
    if (auto sh = gradient_shading(w, *g, place)) {
      // Stop opacities: a luminosity mask painted with the same geometry.
      std::string mask;
      const bool faded = std::any_of(g->gradient.stops.begin(), g->gradient.stops.end(),
                                     [](const auto& stop) { return stop.opacity < 1; });
      Affine mplace;
      if (faded)
        if (auto msh = gradient_shading(w, *g, mplace, true)) {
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
      out += "q\n" + st + process_color_op(w, g->gradient.stops.front().color, 1, false) + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
    return;
  }
  if (const auto* pp = std::get_if<tindrel_color::PatternPaint>(&paint)) {
    if (!write_pattern_fill(w, out, path, even_odd, *pp, st)) {
      add_note(w.notes, "missing patterns are exported as mid-grey");
      out += "q\n" + st + "0.5 g\n" + geom + (even_odd ? "f*\n" : "f\n") + "Q\n";
    }
  }
}

// Whether the node draws with transparency: its own opacity, blending, mask or effects, those of
// its visible fill and stroke layers and their gradient stops, or those of its children.
bool uses_transparency(const Node& node) {
  if (!node.visible) return false;
  auto visible_effect = [](const std::vector<tindrel_doc::Effect>& fx) {
    return std::any_of(fx.begin(), fx.end(), [](const auto& e) { return e.visible; });
  };
  auto faded = [](const tindrel_color::Paint& p) {
    const auto* g = std::get_if<tindrel_color::GradientPaint>(&p);
    return g && std::any_of(g->gradient.stops.begin(), g->gradient.stops.end(), [](const auto& st) { return st.opacity < 1; });
  };
  const auto& ex = node.extras_or_default();
  if (node.opacity < 1 || node.blend != tindrel_doc::BlendMode::Normal || (ex.mask && !(*ex.mask)->disabled) ||
      visible_effect(node.appearance->effects))
    return true;
  for (const auto& item : node.appearance->items) {
    if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) {
      if (f->visible && (f->opacity < 1 || f->blend != tindrel_doc::BlendMode::Normal || visible_effect(f->effects) || faded(f->paint)))
        return true;
    } else if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      if (st->visible && (st->opacity < 1 || st->blend != tindrel_doc::BlendMode::Normal || visible_effect(st->effects) || faded(st->paint)))
        return true;
    }
  }
  const tindrel_doc::Children* kids = nullptr;
  if (const auto* l = std::get_if<k::Layer>(&node.kind)) kids = &l->children;
  else if (const auto* g = std::get_if<k::Group>(&node.kind)) kids = &g->children;
  else if (const auto* c = std::get_if<k::CompoundPath>(&node.kind)) kids = &c->children;
  else if (const auto* b = std::get_if<k::Blend>(&node.kind)) kids = &b->children;
  else if (const auto* e = std::get_if<k::Envelope>(&node.kind)) kids = &e->children;
  else if (const auto* r = std::get_if<k::Repeat>(&node.kind)) kids = &r->children;
  return kids && std::any_of(kids->begin(), kids->end(), [](const NodeRef& c) { return c && uses_transparency(*c); });
}

// A gradient painted over the current clip (text drawn as a clip): its shading, faded by a
// luminosity mask where stops are transparent; none for a gradient without an axis.
std::optional<std::string> gradient_over_clip(Writer& w, const tindrel_color::GradientPaint& g,
                                              const std::optional<Rect>& clip_bounds) {
  Affine place;
  const auto sh = gradient_shading(w, g, place);
  if (!sh) return std::nullopt;
  std::string mask;
  Affine mplace;
  const bool faded = std::any_of(g.gradient.stops.begin(), g.gradient.stops.end(),
                                 [](const auto& stop) { return stop.opacity < 1; });
  if (faded)
    if (auto msh = gradient_shading(w, g, mplace, true)) {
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

std::expected<void, PdfError> write_node(Writer& w, std::string& out, const Node& node, int depth);

std::expected<std::string, PdfError> group_form(Writer& w, const std::string& content, bool isolated, bool knockout,
                                               const std::optional<Rect>& bounds);

// A solid stroke as the file's own stroke: width, caps, joins, miter limit and dash.
// The stroke colour, width, caps, joins, miter limit and dash of a solid stroke.
std::string stroke_state(Writer& w, const tindrel_doc::StrokeLayer& s) {
  std::string out = color_op(w, std::get<tindrel_color::SolidPaint>(s.paint), true) + n(s.width) + " w\n" +
                    tl::num::integer(std::int64_t(s.cap)) + " J\n" + tl::num::integer(std::int64_t(s.join)) + " j\n" +
                    n(std::max(1.0, s.miter_limit)) + " M\n";
  if (s.dash && tindrel_effects::stroke::dash_is_effective(*s.dash)) {
    out += "[";
    for (double d : s.dash->pattern) out += n(d) + " ";
    out += "] " + n(s.dash->offset) + " d\n";
  }
  return out;
}

void write_plain_stroke(Writer& w, std::string& out, const CurvePath& path, const tindrel_doc::StrokeLayer& s,
                        double alpha) {
  out += "q\n" + opacity_state(w, 1, alpha, s.blend) + stroke_state(w, s) + curve_text(path) + "S\nQ\n";
}

void write_stroke(Writer& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
                  const tindrel_doc::StrokeLayer& s, double alpha) {
  const CurvePath path = tindrel_geom::path::path_data_to_curve_path(data);
  if (s.brush && w.brush_depth < 2) {
    // Brush artwork in place of the stroke.
    if (!w.brushes) w.brushes = tindrel_brush::document_brushes(w.doc);
    const auto it = std::find_if(w.brushes->begin(), w.brushes->end(), [&](const auto& b) { return b.name == *s.brush; });
    if (it != w.brushes->end()) {
      ++w.brush_depth;
      const auto cull = std::exchange(w.cull, std::nullopt);
      for (const auto& node : tindrel_brush::stroke_with_brush(*it, path, s)) (void)write_node(w, out, node, 32);
      w.cull = cull;
      --w.brush_depth;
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
      if (const auto* native = std::get_if<tindrel_effects::stroke::NativeStroke>(&ex)) {
        if (native->clip != tindrel_effects::stroke::kNoClip) {
          // Inside: clip to the path; outside: clip to everything but the path.
          out += "q\n";
          if (native->clip == 1) out += curve_text(path) + (even_odd ? "W* n\n" : "W n\n");
          else out += "-1e6 -1e6 2e6 2e6 re\n" + curve_text(path) + "W* n\n";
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
    if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&s.paint)) {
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
      if (g->gradient.kind == tindrel_color::GradientKind::Freeform) {
        auto bounds = tindrel_geom::path::path_data_bounds(data);
        if (bounds) *bounds = {bounds->x0 - s.width / 2, bounds->y0 - s.width / 2, bounds->x1 + s.width / 2, bounds->y1 + s.width / 2};
        write_fill(w, out, area, false, s.paint, alpha, s.blend, bounds);
        return;
      }
    }
    write_fill(w, out, area, false, s.paint, alpha, s.blend);
    return;
  }
  write_plain_stroke(w, out, path, s, alpha);
}

// Overprinting layers: not when overprint is discarded, nor for solid white when the document
// knocks white out.
bool overprints(const Writer& w, bool overprint, const tindrel_color::Paint& paint) {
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
std::string overprint_state(const Writer& w) {
  return w.settings.standard == 1 ? "/op true/OP true/OPM 0" : "/op true/OP true/OPM 1";
}

void write_layers(Writer& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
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
  if (tindrel_doc::appearance::has_visible_effect(a))
    add_note(w.notes, "appearance effects that weren't expanded are left out");
}

std::expected<void, PdfError> write_children(Writer& w, std::string& out, const tindrel_doc::Children& children,
                                             int depth);
std::expected<void, PdfError> write_node(Writer& w, std::string& out, const Node& node, int depth);

// A form of the content with the file's transparency group, its box the content's bounds.
std::expected<std::string, PdfError> group_form(Writer& w, const std::string& content, bool isolated, bool knockout,
                                               const std::optional<Rect>& bounds) {
  const std::string name = w.fresh("Fm");
  ObjectBody dict;
  dict.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(bounds) + "/Group<</S/Transparency" +
           std::string(w.cmyk_blend ? "/CS/DeviceCMYK" : "") + (isolated ? "/I true" : "") + (knockout ? "/K true" : "") +
           ">>/Resources " +
           tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>");
  auto num = w.file.add_stream(std::move(dict), as_bytes(content), w.settings.compress);
  if (!num) return std::unexpected(num.error());
  w.names[name] = *num;
  return name;
}

std::expected<void, PdfError> write_image(Writer& w, std::string& out, const tindrel_doc::node::ImageRecord& rec) {
  const auto* img = w.doc.find_image(rec.key);
  if (!img) {
    add_note(w.notes, "image '" + rec.key + "' could not be decoded and was skipped");
    return {};
  }
  const double W = rec.width, H = rec.height;
  const double placed_w = std::hypot(rec.xf.a, rec.xf.b) * W, placed_h = std::hypot(rec.xf.c, rec.xf.d) * H;
  const std::string cache_key = rec.key + "@" + pdf_number(placed_w) + "x" + pdf_number(placed_h);
  std::string name;
  if (auto it = w.image_names.find(cache_key); it != w.image_names.end()) {
    name = it->second;
  } else {
    auto prepared = prepare_image(*img->data, placed_w, placed_h, w.settings.compression, w.settings.standard == 2,
                                  w.image_colors ? &*w.image_colors : nullptr);
    if (prepared.note) add_note(w.notes, *prepared.note);
    if (prepared.decode_note) add_note(w.notes, *prepared.decode_note);
    if (!prepared.image) {
      add_note(w.notes, "image '" + rec.key + "' could not be decoded and was skipped");
      return {};
    }
    // Pictures are stored once by what goes into the file, however often and wherever drawn; a
    // stencil once by its coverage, whatever its colour.
    const auto& pi = *prepared.image;
    auto stencil = stencil_of(pi);
    const std::string shape = tl::num::integer(std::uint64_t(pi.width)) + "x" + tl::num::integer(std::uint64_t(pi.height)) +
                              pi.color_space + (pi.jpeg ? "j" : "") + (pi.inverted ? "i" : "") + (pi.predicted ? "z" : "") +
                              tl::num::integer(std::uint64_t(pi.bits));
    const Bytes none;
    const auto digest =
        stencil ? md5_of({as_bytes("stencil " + shape), stencil->bits})
                : md5_of({as_bytes(shape), pi.data, pi.alpha ? ByteView(*pi.alpha) : ByteView(none),
                          pi.palette ? ByteView(*pi.palette) : ByteView(none)});
    const std::string content_key(digest.begin(), digest.end());
    if (auto it = w.image_contents.find(content_key); it != w.image_contents.end()) {
      name = it->second;
    } else {
      auto made = stencil ? stencil_object(w, pi.width, pi.height, stencil->bits) : image_object(w, *prepared.image);
      if (!made) return std::unexpected(made.error());
      name = *made;
      w.image_contents[content_key] = name;
    }
    if (stencil) {
      // The stencil paints its colour as the picture's samples had it.
      std::string fill;
      for (const auto v : stencil->color) fill += n(double(v) / 255.0) + " ";
      w.stencil_fills[cache_key] = fill + (stencil->color.size() == 1 ? "g\n" : stencil->color.size() == 4 ? "k\n" : "rg\n");
    }
    w.image_names[cache_key] = name;
  }
  const auto fill = w.stencil_fills.find(cache_key);
  out += "q\n" + (fill != w.stencil_fills.end() ? fill->second : std::string()) +
         matrix(rec.xf.after(Affine{W, 0, 0, -H, 0, H})) + "/" + name + " Do\nQ\n";
  return {};
}

std::expected<void, PdfError> write_mask_state(Writer& w, const tindrel_doc::node::OpacityMask& mask, int depth,
                                               std::string& state) {
  std::string content;
  if (auto r = write_node(w, content, *mask.art, depth + 1); !r) return r;
  const std::string name = w.fresh("Mk");
  // An inverted mask hides what lies outside its art: a box round the art would leave readers to
  // take the outside as uncovered and show it, so the group keeps the whole area.
  const std::optional<Rect> box = mask.invert ? std::nullopt : mask.art->visual_bounds();
  auto num = w.file.add_stream(ObjectBody{}.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(box) +
                                                "/Group<</S/Transparency/CS/DeviceRGB>>/Resources " +
                                                tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>"),
                               as_bytes(content), w.settings.compress);
  if (!num) return std::unexpected(num.error());
  std::string dict = "/SMask<</S/Luminosity/G " + tl::num::integer(std::uint64_t(*num)) + " 0 R";
  if (!mask.clip) dict += "/BC[1 1 1]";
  if (mask.invert) dict += "/TR<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>";
  dict += ">>";
  state = "/" + w.gstate(dict) + " gs\n";
  return {};
}

// Spaces that are written as text when their glyph has no outline.
bool kept_blank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t first_char(const std::string& s, std::size_t at) { return tl::utf8::at(s, at).first; }

bool char_boundary(const std::string& s, std::size_t at) {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

std::string glyph_code(std::uint32_t g) {
  static constexpr char d[] = "0123456789ABCDEF";
  std::string h(4, '0');
  for (int i = 3; i >= 0; --i, g >>= 4) h[std::size_t(i)] = d[g & 15];
  return "<" + h + ">";
}

// Characters as real text in embedded subsets where the font and its licence allow it, else as
// filled outlines; character strokes are drawn over them.
std::expected<void, PdfError> write_node(Writer& w, std::string& out, const Node& node, int depth);

std::expected<void, PdfError> write_text(Writer& w, std::string& out, const Node& node,
                                         const tindrel_doc::TextObject& original, int depth) {
  const auto rendered = tindrel_doc::text::render_runs(w.doc, original);
  const tindrel_doc::TextObject& t = rendered ? *rendered : original;
  const auto layout = tindrel_text::layout::layout_document_text(w.fonts, w.doc, t);
  const std::string text = tindrel_doc::text::runs_plain_text(t);
  const auto decorations = tindrel_text::layout::decoration_rects(layout, w.fonts, t);
  // The text object's own appearance: its items beneath and above the characters, painted on
  // the outline of every glyph and decoration.
  const auto& look = *node.appearance;
  std::span<const tindrel_doc::AppearanceItem> beneath, above;
  if (look.contents_index) std::tie(beneath, above) = tindrel_doc::appearance::split_at_contents(look);
  else above = look.items;
  tindrel_geom::path::PathData whole;
  // Freeform fills of characters span the whole text, as the text's own outline does.
  const bool freeform_fill = std::any_of(t.runs.begin(), t.runs.end(), [](const auto& r) {
    const auto* g = std::get_if<tindrel_color::GradientPaint>(&r.style.fill);
    return g && g->gradient.kind == tindrel_color::GradientKind::Freeform;
  });
  if (!look.items.empty() || freeform_fill) {
    for (const auto& g : layout.glyphs) {
      if (!g.face || g.is_inline) continue;
      const auto o = tindrel_text::fontdb::glyph_outline(w.fonts, *g.face, g.glyph_id);
      if (!o || o->empty()) continue;
      auto d = tindrel_geom::path::path_data_from_curve_path(*o);
      tindrel_geom::path::path_data_apply_affine(d, t.xf.after(g.matrix));
      whole.subpaths.insert(whole.subpaths.end(), d.subpaths.begin(), d.subpaths.end());
    }
    for (const auto& [run, d] : decorations) {
      auto moved = d;
      tindrel_geom::path::path_data_apply_affine(moved, t.xf);
      whole.subpaths.insert(whole.subpaths.end(), moved.subpaths.begin(), moved.subpaths.end());
    }
  }
  auto paint_items = [&](std::span<const tindrel_doc::AppearanceItem> items) {
    if (items.empty() || whole.subpaths.empty()) return;
    tindrel_doc::Appearance part;
    part.items.assign(items.begin(), items.end());
    write_layers(w, out, whole, false, part, Layers::All);
  };
  paint_items(beneath);
  const std::optional<Rect> text_bounds = freeform_fill ? tindrel_geom::path::path_data_bounds(whole) : std::nullopt;
  // Real-text glyphs go into text objects: those of solid colours together, those filled with
  // a gradient as a clip over its shading. Outlines and character strokes follow them.
  std::string text_ops, after, current_font, current_color, texts;
  std::optional<std::size_t> block_run;  // the run whose gradient fills the open text object
  bool block_hidden = false;             // the open text object holds characters with no paint
  std::optional<Rect> block_bounds;      // of the open text object's glyphs
  // One line of glyphs in one font and colour: each glyph, where it stands along the line and its
  // width, in text units. The line's tracking goes into the widths of a widened copy of the font,
  // so that only real gaps (kerning, word gaps) remain as TJ numbers: readers take spacing between
  // glyphs, however written, for word gaps.
  struct Placed {
    std::uint32_t face = 0, glyph = 0;
    std::string code;
    double x = 0, width = 0;
  };
  struct {
    bool open = false;
    Affine tm;
    std::string font;
    std::size_t tf_at = std::string::npos;  // where the line's own font choice stands in text_ops
    std::vector<Placed> glyphs;
  } run;
  auto flush_run = [&] {
    if (!run.open) return;
    const auto& gl = run.glyphs;
    // The line's tracking: the middle one of its spacings (where glyph i + 1 stands less where
    // glyph i ends), when that is wide enough to read as gaps; kerning then stays as numbers.
    std::vector<double> spacings;
    for (std::size_t i = 0; i + 1 < gl.size(); ++i) spacings.push_back(gl[i + 1].x - (gl[i].x + gl[i].width));
    int track = 0;  // thousandths of an em the glyphs are widened by
    if (!spacings.empty()) {
      std::nth_element(spacings.begin(), spacings.begin() + std::ptrdiff_t(spacings.size() / 2), spacings.end());
      const double middle = spacings[spacings.size() / 2];
      // Readers break words at gaps of a tenth of an em: tracking from half that on widens the
      // font, in steps of a fiftieth of an em (few fonts; what is left over stays far below a gap).
      constexpr double kWide = 0.05, kStep = 0.02;  // em
      // Tracking is steady, over two spacings at least: a lone gap between two glyphs is a word
      // gap where the characters are painted (producers that place each word apart leave their
      // words so), and tracking in invisible text, which is spaced after other glyphs' widths.
      if (middle >= kWide && middle < 10 && (spacings.size() >= 2 || block_hidden))
        track = int(std::lround(middle / kStep)) * int(kStep * 1000);
    }
    if (track) {
      // In place of the font the line chose, when it chose one.
      current_font = w.embed.widened(gl[0].face, gl[0].glyph, track);
      const std::string plain_tf = "/" + run.font + " 1 Tf\n";
      if (run.tf_at != std::string::npos) text_ops.replace(run.tf_at, plain_tf.size(), "/" + current_font + " 1 Tf\n");
      else text_ops += "/" + current_font + " 1 Tf\n";
    }
    std::string tj;
    bool hex = false;
    double pen = 0;  // where the reader stands, in text units
    for (std::size_t i = 0; i < gl.size(); ++i) {
      if (i > 0) {
        const double adjust = std::round((pen - gl[i].x) * 1000 * 100) / 100;
        if (adjust != 0) {
          if (hex) tj += ">", hex = false;
          tj += " " + n(adjust) + " ";
        }
        pen -= adjust / 1000;
      }
      if (track) (void)w.embed.widened(gl[i].face, gl[i].glyph, track);
      if (!hex) tj += "<", hex = true;
      tj += gl[i].code;
      pen += gl[i].width + track / 1000.0;
    }
    if (hex) tj += ">";
    if (!tj.empty()) text_ops += "[" + tj + "] TJ\n";
    run.open = false;
    run.glyphs.clear();
  };
  auto close_block = [&] {
    flush_run();
    if (!text_ops.empty()) {
      if (block_hidden) {
        texts += "q\nBT\n3 Tr\n" + text_ops + "ET\nQ\n";
      } else if (!block_run) {
        texts += "q\nBT\n" + text_ops + "ET\nQ\n";
      } else {
        const auto& g = std::get<tindrel_color::GradientPaint>(t.runs[*block_run].style.fill);
        if (auto paint = gradient_over_clip(w, g, block_bounds)) texts += "q\nBT\n7 Tr\n" + text_ops + "ET\n" + *paint + "Q\n";
        else if (!g.gradient.stops.empty())
          texts += "q\nBT\n" + process_color_op(w, g.gradient.stops.front().color, 1, false) + text_ops + "ET\nQ\n";
      }
    }
    text_ops.clear();
    current_font.clear();
    current_color.clear();
    block_bounds.reset();
  };
  // Run by run, in order: the run's characters (real text, then the outlines of those that can't
  // be), its decorations, then the stroke of all of them; each part in an overprinting state
  // where the run's style asks for one.
  // The open text object and the texts written before it are in one overprint state; a run in
  // another, or anything drawn between characters, closes it.
  bool block_op = false;
  auto op_state = [&] { return "q\n/" + w.gstate(overprint_state(w)) + " gs\n"; };
  auto emit_fills = [&] {
    close_block();
    if (!texts.empty() || !after.empty()) out += block_op ? op_state() + texts + after + "Q\n" : texts + after;
    texts.clear();
    after.clear();
  };
  for (std::size_t run_index = 0; run_index < t.runs.size(); ++run_index) {
    tindrel_geom::path::PathData run_outline;
    {
      const auto& style = t.runs[run_index].style;
      const bool op = overprints(w, style.overprint_fill, style.fill);
      if (op != block_op) emit_fills();
      block_op = op;
    }
    for (const auto& g : layout.glyphs) {
      if (!g.face || g.is_inline || g.run != run_index) continue;
      const auto& style = t.runs[g.run].style;
      const std::size_t start = g.text_offset, end = g.text_offset + g.cluster_len;
      const bool cluster_ok = g.cluster_len > 0 && end <= text.size() && char_boundary(text, start) && char_boundary(text, end);
      const auto outline = tindrel_text::fontdb::glyph_outline(w.fonts, *g.face, g.glyph_id);
      const bool blank = !outline || outline->empty();
      if (blank && (!cluster_ok || !kept_blank(first_char(text, start)))) continue;
      const Affine m = t.xf.after(g.matrix);
      const double det = m.determinant();
      // Paints real text takes: solid colours, linear and radial gradients, and patterns the
      // document doesn't define (mid grey); defined patterns and freeform gradients are outlines.
      const auto* solid = std::get_if<tindrel_color::SolidPaint>(&style.fill);
      const auto* gradient = std::get_if<tindrel_color::GradientPaint>(&style.fill);
      if (gradient && gradient->gradient.kind == tindrel_color::GradientKind::Freeform) gradient = nullptr;
      const auto* pattern = std::get_if<tindrel_color::PatternPaint>(&style.fill);
      const bool missing_pattern = pattern && !w.doc.find_named_entry(pattern->name);
      // Characters with no paint (beside glyphs drawn by other means) stay as invisible text.
      const bool hidden = std::holds_alternative<tindrel_color::NoPaint>(style.fill) &&
                          (std::holds_alternative<tindrel_color::NoPaint>(style.stroke) || !(style.stroke_width > 0));
      std::optional<std::string> font;
      // Font sizes outside 0.001 to 100,000 points are drawn as outlines.
      const double font_size = (g.face->upem > 0 ? g.face->upem : 1000) * std::hypot(m.c, m.d);
      if (cluster_ok && g.glyph_id != 0 && (solid || gradient || missing_pattern || hidden) && std::isfinite(det) &&
          std::fabs(det) > 1e-9 && font_size >= 0.001 && font_size <= 100000 && !w.text_as_outlines)
        font = w.embed.font_for(w.file, g.face, w.notes);
      if (font && !w.embed.use(g.face->id, g.glyph_id, text.substr(start, end - start), outline)) font.reset();
      tindrel_geom::path::PathData data;
      if (!blank) {
        data = tindrel_geom::path::path_data_from_curve_path(*outline);
        tindrel_geom::path::path_data_apply_affine(data, m);
      }
      if (font) {
        const std::optional<std::size_t> wanted = gradient ? std::optional<std::size_t>(g.run) : std::nullopt;
        if (wanted != block_run || hidden != block_hidden) {
          close_block();
          block_run = wanted;
          block_hidden = hidden;
        }
        if (const auto b = tindrel_geom::path::path_data_bounds(data)) {
          if (!block_bounds) block_bounds = *b;
          else block_bounds = Rect{std::min(block_bounds->x0, b->x0), std::min(block_bounds->y0, b->y0),
                                   std::max(block_bounds->x1, b->x1), std::max(block_bounds->y1, b->y1)};
        }
        const double upem = g.face->upem > 0 ? g.face->upem : 1000;
        const Affine tm = m.after(Affine::scale(upem, -upem));
        std::string color;
        if (solid) color = color_op(w, *solid, false);
        else if (missing_pattern) {
          add_note(w.notes, "missing patterns are exported as mid-grey");
          color = "0.5 g\n";
        }
        // The advance a reader takes for the glyph: the font's width as the font dictionary has it.
        const double width = std::round(tindrel_text::fontdb::glyph_advance_or_half_em(*g.face, g.glyph_id) / upem * 1000) / 1000;
        const std::string code = glyph_code(g.glyph_id).substr(1, 4);
        bool joined = false;
        if (run.open && color == current_color && *font == current_font) {
          // Glyphs on the run's baseline with its size and slant share one line.
          const Affine& r = run.tm;
          const double scale = std::max({std::fabs(r.a), std::fabs(r.b), std::fabs(r.c), std::fabs(r.d), 1e-9});
          const bool same = std::fabs(tm.a - r.a) < 1e-6 * scale && std::fabs(tm.b - r.b) < 1e-6 * scale &&
                            std::fabs(tm.c - r.c) < 1e-6 * scale && std::fabs(tm.d - r.d) < 1e-6 * scale;
          const double det = r.a * r.d - r.b * r.c;
          if (same && std::fabs(det) > 1e-12) {
            const double ex = tm.e - r.e, ey = tm.f - r.f;
            const double dx = (r.d * ex - r.c * ey) / det, dy = (-r.b * ex + r.a * ey) / det;
            if (std::fabs(dy) * std::hypot(r.c, r.d) < 1e-4 && std::isfinite(dx)) {
              run.glyphs.push_back({g.face->id, g.glyph_id, code, dx, width});
              joined = true;
            }
          }
        }
        if (!joined) {
          flush_run();
          if (color != current_color) text_ops += color, current_color = color;
          run.tf_at = std::string::npos;
          if (*font != current_font) run.tf_at = text_ops.size(), text_ops += "/" + *font + " 1 Tf\n", current_font = *font;
          run.font = *font;
          text_ops += n(tm.a) + " " + n(tm.b) + " " + n(tm.c) + " " + n(tm.d) + " " + n(tm.e) + " " + n(tm.f) + " Tm\n";
          run.open = true;
          run.tm = tm;
          run.glyphs.push_back({g.face->id, g.glyph_id, code, 0, width});
        }
      } else if (!blank) {
        write_fill(w, after, tindrel_geom::path::path_data_to_curve_path(data), false, style.fill, 1,
                   tindrel_doc::BlendMode::Normal, text_bounds);
      }
      if (!blank) run_outline.subpaths.insert(run_outline.subpaths.end(), data.subpaths.begin(), data.subpaths.end());
    }
    const auto& style = t.runs[run_index].style;
    for (const auto& [index, d] : decorations) {
      if (index != run_index) continue;
      auto moved = d;
      tindrel_geom::path::path_data_apply_affine(moved, t.xf);
      write_fill(w, after, tindrel_geom::path::path_data_to_curve_path(moved), false, style.fill, 1,
                 tindrel_doc::BlendMode::Normal);
      run_outline.subpaths.insert(run_outline.subpaths.end(), moved.subpaths.begin(), moved.subpaths.end());
    }
    const bool stroked_run = !run_outline.subpaths.empty() && style.stroke_width > 0 &&
                             !std::holds_alternative<tindrel_color::NoPaint>(style.stroke);
    // Runs of characters alone share the open text object.
    if (!after.empty() || stroked_run) emit_fills();
    if (stroked_run) {
      tindrel_doc::StrokeLayer stroke = tindrel_doc::appearance::new_stroke_layer(style.stroke, style.stroke_width);
      stroke.cap = style.stroke_cap;
      stroke.join = style.stroke_join;
      stroke.miter_limit = style.stroke_miter_limit;
      stroke.dash = style.stroke_dash;
      std::string stroked;
      write_stroke(w, stroked, run_outline, false, stroke, 1);
      if (!stroked.empty()) out += overprints(w, style.overprint_stroke, style.stroke) ? op_state() + stroked + "Q\n" : stroked;
    }
  }
  emit_fills();
  // Inline symbols, followed four levels deep.
  if (w.symbol_depth <= 3) {
    ++w.symbol_depth;
    const auto cull = std::exchange(w.cull, std::nullopt);
    for (const auto& ip : layout.inlines) {
      if (ip.run >= t.runs.size() || !t.runs[ip.run].inline_art) continue;
      const std::string& name = t.runs[ip.run].inline_art->symbol;
      const auto it = std::find_if(w.doc.symbols.begin(), w.doc.symbols.end(), [&](const auto& d) { return d.name == name; });
      if (it == w.doc.symbols.end() || !it->art) continue;
      Node copy = *it->art;
      copy.transform(t.xf.after(ip.matrix).after(w.doc.symbol_size(name)), tindrel_doc::node::TransformOptions{});
      if (auto r = write_node(w, out, copy, depth + 1); !r) {
        w.cull = cull;
        --w.symbol_depth;
        return r;
      }
    }
    w.cull = cull;
    --w.symbol_depth;
  }
  paint_items(above);
  return {};
}

// A mesh of many patches (a function shading's sampled grid is up to 200 x 200) passes the
// expansion's budget at 8 x 8 quads a patch. Rather than leave it out, it is split less, and a
// grid of straight edges past the quad limit keeps every k-th point: readers slow down past some
// ten thousand paths a page.
constexpr std::uint64_t kMaxCoarseMeshQuads = 10'000;

bool mesh_edges_straight(const tindrel_doc::node::kind::Mesh& m) {
  const auto at = [&](std::uint32_t r, std::uint32_t c) -> const tindrel_doc::node::MeshPoint& {
    return m.points[std::size_t(r) * (m.cols + 1) + c];
  };
  const auto on_line = [](tindrel_geom::Point p, tindrel_geom::Point h, tindrel_geom::Point n) {
    const double ax = h.x - p.x, ay = h.y - p.y, bx = n.x - p.x, by = n.y - p.y;
    return std::abs(ax * by - ay * bx) <= 1e-6 * (bx * bx + by * by) + 1e-9;
  };
  for (std::uint32_t r = 0; r <= m.rows; ++r)
    for (std::uint32_t c = 0; c <= m.cols; ++c) {
      const auto& p = at(r, c);
      if (c < m.cols && !on_line(p.pos, p.handles[0], at(r, c + 1).pos)) return false;
      if (c > 0 && !on_line(p.pos, p.handles[1], at(r, c - 1).pos)) return false;
      if (r < m.rows && !on_line(p.pos, p.handles[2], at(r + 1, c).pos)) return false;
      if (r > 0 && !on_line(p.pos, p.handles[3], at(r - 1, c).pos)) return false;
    }
  return true;
}

// Every k-th row and column of points (and the last), with straight handles.
tindrel_doc::node::kind::Mesh coarser_mesh(const tindrel_doc::node::kind::Mesh& m, std::uint32_t k) {
  tindrel_doc::node::kind::Mesh out;
  out.rows = (m.rows + k - 1) / k;
  out.cols = (m.cols + k - 1) / k;
  const auto src = [&](std::uint32_t r, std::uint32_t c) -> const tindrel_doc::node::MeshPoint& {
    return m.points[std::size_t(std::min(r * k, m.rows)) * (m.cols + 1) + std::min(c * k, m.cols)];
  };
  out.points.reserve(std::size_t(out.rows + 1) * (out.cols + 1));
  for (std::uint32_t r = 0; r <= out.rows; ++r)
    for (std::uint32_t c = 0; c <= out.cols; ++c) {
      auto p = src(r, c);
      const auto third = [&](const tindrel_doc::node::MeshPoint& n) {
        return tindrel_geom::Point{p.pos.x + (n.pos.x - p.pos.x) / 3, p.pos.y + (n.pos.y - p.pos.y) / 3};
      };
      p.handles = {c < out.cols ? third(src(r, c + 1)) : p.pos, c > 0 ? third(src(r, c - 1)) : p.pos,
                   r < out.rows ? third(src(r + 1, c)) : p.pos, r > 0 ? third(src(r - 1, c)) : p.pos};
      out.points.push_back(std::move(p));
    }
  return out;
}

std::optional<Node> coarse_mesh_group(const Node& node) {
  const auto* live = std::get_if<tindrel_doc::node::kind::Mesh>(&node.kind);
  if (!live || !tindrel_doc::live::mesh_is_valid(*live)) return std::nullopt;
  const tindrel_doc::node::kind::Mesh* m = live;
  std::optional<tindrel_doc::node::kind::Mesh> coarse;
  std::uint64_t patches = std::uint64_t(m->rows) * m->cols;
  if (patches > kMaxCoarseMeshQuads && mesh_edges_straight(*m)) {
    std::uint32_t k = 2;
    while (std::uint64_t((m->rows + k - 1) / k) * ((m->cols + k - 1) / k) > kMaxCoarseMeshQuads) ++k;
    coarse = coarser_mesh(*m, k);
    m = &*coarse;
    patches = std::uint64_t(m->rows) * m->cols;
  }
  std::uint32_t split = tindrel_doc::live::kExpandMeshSubdivisions;
  while (split > 1 && patches * split * split > kMaxCoarseMeshQuads) --split;
  // A curved mesh past the limit is still drawn, one quad a patch, up to a function grid's size.
  if (patches * split * split > 4 * kMaxCoarseMeshQuads) return std::nullopt;
  // Neighbours in a row that share an edge and a colour (within half a step of 8 bits) are one
  // polygon: a sampled grid of a gradient along one axis becomes a strip per sample.
  const auto quads = tindrel_doc::live::mesh_patches(*m, split);
  std::vector<tindrel_doc::live::MeshQuad> merged;
  std::vector<std::vector<tindrel_geom::Point>> outlines;
  for (std::size_t i = 0; i < quads.size();) {
    const auto& q = quads[i];
    const auto rgb = tindrel_color::color_to_rgb(q.color);
    std::vector<tindrel_geom::Point> top{q.corners[0], q.corners[1]}, bottom{q.corners[3], q.corners[2]};
    std::size_t j = i + 1;
    for (; j < quads.size(); ++j) {
      const auto& n = quads[j];
      const auto& prev = quads[j - 1];
      if (n.opacity != q.opacity || n.corners[0] != prev.corners[1] || n.corners[3] != prev.corners[2]) break;
      const auto nrgb = tindrel_color::color_to_rgb(n.color);
      bool same = true;
      for (std::size_t k = 0; k < 3; ++k) same = same && std::abs(nrgb[k] - rgb[k]) < 0.5f / 255.0f;
      if (!same) break;
      top.push_back(n.corners[1]);
      bottom.push_back(n.corners[2]);
    }
    top.insert(top.end(), bottom.rbegin(), bottom.rend());
    merged.push_back(q);
    outlines.push_back(std::move(top));
    i = j;
  }
  tindrel_doc::Children children;
  auto nodes = tindrel_doc::live::mesh_quad_nodes(merged);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto sp = tindrel_geom::path::sub_path_from_points(outlines[i], true);
    std::get<tindrel_doc::node::kind::Path>(nodes[i].kind).data = tindrel_geom::path::path_data_from_sub_path(std::move(sp));
    children.push_back(tindrel_doc::node::NodeRef::make(std::move(nodes[i])));
  }
  Node g = Node::group(node.id, std::move(children));
  tindrel_doc::node::copy_look(g, node);
  tindrel_doc::node::NodeExtras extras;
  if (const auto& mask = node.extras_or_default().mask) extras.mask = *mask;
  tindrel_doc::node::set_extras(g.extras, extras);
  return g;
}

std::expected<void, PdfError> write_content(Writer& w, std::string& out, const Node& node, int depth) {
  if (const auto* layer = std::get_if<k::Layer>(&node.kind)) {
    if (layer->template_) return {};
    if (!layer->printable && !w.include_non_printing) return {};
    if (auto it = w.layer_numbers.find(&node); w.layers_on && it != w.layer_numbers.end()) {
      // A PDF layer: the content marked with its optional-content group.
      out += "/OC/L" + tl::num::integer(std::uint64_t(it->second)) + " BDC\n";
      const bool saved = w.layers_on;
      Node inner = node;
      std::get<k::Layer>(inner.kind).printable = true;
      w.layer_numbers.erase(&inner);
      auto r = write_content(w, out, inner, depth);
      w.layers_on = saved;
      out += "EMC\n";
      return r;
    }
    if (layer->clip && !layer->children.empty()) {
      k::Group g;
      g.clip = true;
      g.children = layer->children;
      Node copy = Node::make(node.id, g);
      return write_content(w, out, copy, depth);
    }
    return write_children(w, out, layer->children, depth);
  }
  if (const auto* g = std::get_if<k::Group>(&node.kind)) {
    if (g->clip && !g->children.empty()) {
      auto merge = [](const std::vector<tindrel_doc::node::OutlineEntry>& entries) {
        CurvePath o;
        for (const auto& e : entries) o.insert(o.end(), e.path.begin(), e.path.end());
        return o;
      };
      const auto& first = *g->children.front();
      auto joined = tindrel_doc::node::collect_paths_joined(first, nullptr, tindrel_doc::live::ExpandContext{}, merge);
      if (!joined || !*joined || (*joined)->path.empty()) return {};
      const bool eo = (*joined)->rule == tindrel_doc::node::FillRule::EvenOdd;
      out += "q\n" + curve_text((*joined)->path) + (eo ? "W* n\n" : "W n\n");
      const auto* clip_path = std::get_if<k::Path>(&first.kind);
      if (clip_path) write_layers(w, out, clip_path->data, clip_path->rule == tindrel_doc::node::FillRule::EvenOdd,
                                  *first.appearance, Layers::Fills);
      const tindrel_doc::Children rest(g->children.begin() + 1, g->children.end());
      if (auto r = write_children(w, out, rest, depth); !r) return r;
      out += "Q\n";
      if (clip_path) write_layers(w, out, clip_path->data, clip_path->rule == tindrel_doc::node::FillRule::EvenOdd,
                                  *first.appearance, Layers::Strokes);
      return {};
    }
    return write_children(w, out, g->children, depth);
  }
  if (const auto* p = std::get_if<k::Path>(&node.kind)) {
    if (p->guide) return {};
    write_layers(w, out, p->data, p->rule == tindrel_doc::node::FillRule::EvenOdd, *node.appearance, Layers::All);
    return {};
  }
  if (const auto* cp = std::get_if<k::CompoundPath>(&node.kind)) {
    tindrel_geom::path::PathData data;
    const tindrel_doc::Appearance* look = node.appearance->items.empty() ? nullptr : &*node.appearance;
    for (const auto& c : cp->children)
      if (const auto* cpath = std::get_if<k::Path>(&c->kind)) {
        data.subpaths.insert(data.subpaths.end(), cpath->data.subpaths.begin(), cpath->data.subpaths.end());
        if (!look && !c->appearance->items.empty()) look = &*c->appearance;
      }
    if (look) write_layers(w, out, data, cp->rule == tindrel_doc::node::FillRule::EvenOdd, *look, Layers::All);
    return {};
  }
  if (const auto* type = std::get_if<k::Type>(&node.kind)) return write_text(w, out, node, *type->text, depth);
  if (const auto* im = std::get_if<k::Image>(&node.kind)) return write_image(w, out, *im->image);
  if (const auto* sym = std::get_if<k::Symbol>(&node.kind)) {
    const auto it = std::find_if(w.doc.symbols.begin(), w.doc.symbols.end(),
                                 [&](const auto& s) { return s.name == sym->symbol; });
    if (it == w.doc.symbols.end() || !it->art) return {};
    out += "q\n" + matrix(sym->xf.after(w.doc.symbol_size(sym->symbol)));
    // The symbol's art is in its own space: nothing in it is left out by the page area.
    const auto cull = std::exchange(w.cull, std::nullopt);
    auto r = write_node(w, out, *it->art, depth + 1);
    w.cull = cull;
    if (!r) return r;
    out += "Q\n";
    return {};
  }
  // Live kinds: their expansion.
  // Through the engine's hooks, so symbols and text inside the live content and distorted pattern
  // fills come out as on screen.
  auto expanded = tindrel_doc::live::expand_to_group(node, tindrel_effects::live_expand_context(&w.doc));
  if (!expanded) {
    if (auto coarse = coarse_mesh_group(node)) return write_content(w, out, *coarse, depth + 1);
    add_note(w.notes, std::string("a ") + tindrel_doc::node::kind_name(node) + " that can't be expanded was left out");
    return {};
  }
  if (std::holds_alternative<k::Group>(expanded->kind) || std::holds_alternative<k::Path>(expanded->kind) ||
      std::holds_alternative<k::CompoundPath>(expanded->kind) || std::holds_alternative<k::Image>(expanded->kind))
    return write_content(w, out, *expanded, depth + 1);
  return {};
}

// A knockout group of plain paths painted in solid colours needs no group: each paint shows only
// where no later one covers, so each is written as its area less the areas painted after it, at
// its own opacity times the group's, and the last one as it is. False when the group holds
// anything else, or its areas can't be cut; it is then written as a group.
bool write_knockout_flat(Writer& w, std::string& out, const Node& node) {
  namespace bo = tindrel_pathops::boolean;
  using tindrel_doc::BlendMode;
  if (node.blend != BlendMode::Normal || node.isolate) return false;
  const auto& ex = node.extras_or_default();
  if (ex.mask && !(*ex.mask)->disabled) return false;
  struct Paint {
    const tindrel_geom::path::PathData* data;
    bool even_odd;
    const tindrel_doc::FillLayer* fill;
    const tindrel_doc::StrokeLayer* stroke;
  };
  std::vector<Paint> paints;
  auto take = [&](const Node& n) {
    const auto* p = std::get_if<k::Path>(&n.kind);
    if (!p || p->guide || n.blend != BlendMode::Normal || n.opacity < 1 || n.isolate ||
        n.knockout == tindrel_doc::node::KnockoutMode::on || !n.appearance->effects.empty())
      return false;
    const auto& nx = n.extras_or_default();
    if (nx.mask && !(*nx.mask)->disabled) return false;
    const bool eo = p->rule == tindrel_doc::node::FillRule::EvenOdd;
    for (const auto& item : n.appearance->items) {
      if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) {
        if (!f->visible || std::holds_alternative<tindrel_color::NoPaint>(f->paint)) continue;
        if (!std::holds_alternative<tindrel_color::SolidPaint>(f->paint) || f->blend != BlendMode::Normal ||
            !f->effects.empty() || overprints(w, f->overprint, f->paint))
          return false;
        paints.push_back({&p->data, eo, f, nullptr});
      } else if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
        if (!st->visible || std::holds_alternative<tindrel_color::NoPaint>(st->paint) || !(st->width > 0)) continue;
        if (!std::holds_alternative<tindrel_color::SolidPaint>(st->paint) || st->blend != BlendMode::Normal ||
            !st->effects.empty() || st->brush || !tindrel_effects::stroke::stroke_is_plain(*st) ||
            overprints(w, st->overprint, st->paint))
          return false;
        paints.push_back({&p->data, eo, nullptr, st});
      } else {
        return false;
      }
    }
    return true;
  };
  if (const auto* g = std::get_if<k::Group>(&node.kind)) {
    if (g->clip) return false;
    for (const auto& c : g->children)
      if (c && c->visible && !take(*c)) return false;
  } else if (!take(node)) {
    return false;
  }
  if (paints.size() > 8) return false;
  const double group_alpha = std::clamp(double(node.opacity), 0.0, 1.0);
  // A fill and then a stroke of one path: the fill-and-stroke operator, which readers composite
  // as such a group by itself.
  if (paints.size() == 2 && paints[0].fill && paints[1].stroke && paints[0].data == paints[1].data &&
      paints[1].stroke->align == tindrel_doc::StrokeAlign::Center) {
    const auto& f = *paints[0].fill;
    const auto& st = *paints[1].stroke;
    out += "q\n" + opacity_state(w, f.opacity * group_alpha, st.opacity * group_alpha, BlendMode::Normal) +
           color_op(w, std::get<tindrel_color::SolidPaint>(f.paint), false) + stroke_state(w, st) +
           curve_text(tindrel_geom::path::path_data_to_curve_path(*paints[0].data)) + (paints[0].even_odd ? "B*\nQ\n" : "B\nQ\n");
    return true;
  }
  auto area = [](const Paint& p) {
    if (p.fill) return *p.data;
    return tindrel_effects::stroke::outline_with_arrowheads(
        *p.data, p.even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero, *p.stroke);
  };
  // What each paint keeps, from the last one back.
  std::vector<std::optional<tindrel_geom::path::PathData>> kept(paints.size());
  tindrel_geom::path::PathData later;
  auto rule = [](const Paint& p) { return p.fill && p.even_odd ? bo::FillRule::EvenOdd : bo::FillRule::NonZero; };
  for (std::size_t i = paints.size(); i-- > 0;) {
    const auto a = area(paints[i]);
    if (i + 1 == paints.size()) {
      later = a;
      continue;
    }
    auto cut = bo::boolean_op(a, rule(paints[i]), later, bo::FillRule::NonZero, bo::BooleanOp::Difference, 0.01);
    if (!cut) return false;
    kept[i] = std::move(*cut);
    if (i > 0) {
      auto joined = bo::boolean_op(later, bo::FillRule::NonZero, a, rule(paints[i]), bo::BooleanOp::Union, 0.01);
      if (!joined) return false;
      later = std::move(*joined);
    }
  }
  for (std::size_t i = 0; i < paints.size(); ++i) {
    const auto& p = paints[i];
    const double alpha = (p.fill ? p.fill->opacity : p.stroke->opacity) * group_alpha;
    if (kept[i]) {
      const auto& paint = p.fill ? p.fill->paint : p.stroke->paint;
      write_fill(w, out, tindrel_geom::path::path_data_to_curve_path(*kept[i]), false, paint, alpha, BlendMode::Normal);
    } else if (p.fill) {
      write_fill(w, out, tindrel_geom::path::path_data_to_curve_path(*p.data), p.even_odd, p.fill->paint, alpha,
                 BlendMode::Normal);
    } else {
      write_stroke(w, out, *p.data, p.even_odd, *p.stroke, alpha);
    }
  }
  return true;
}

std::expected<void, PdfError> write_node(Writer& w, std::string& out, const Node& node, int depth) {
  if (depth > kMaxDepth) {
    add_note(w.notes, "artwork nested too deeply was left out");
    return {};
  }
  if (!node.visible && !(w.layers_on && w.layer_numbers.contains(&node))) return {};
  // Artwork wholly off the page is left out (layers are always entered).
  if (w.cull && !std::holds_alternative<k::Layer>(node.kind)) {
    const auto b = node.visual_bounds();
    const Rect& a = *w.cull;
    if (b && (b->x1 < a.x0 || b->x0 > a.x1 || b->y1 < a.y0 || b->y0 > a.y1)) return {};
  }
  for (const auto& e : node.appearance->effects)
    if (e.visible && tindrel_effects::is_raster_effect(e.id)) {
      add_note(w.notes, std::string("raster effects (shadows, glows, blur, feather) on ") + tindrel_doc::node::kind_name(node) +
                            " objects are left out of the PDF");
      break;
    }
  const auto& ex = node.extras_or_default();
  const bool masked = ex.mask && !(*ex.mask)->disabled && (*ex.mask)->art;
  const bool knockout = node.knockout == tindrel_doc::node::KnockoutMode::on;
  const bool composite = node.opacity < 1 || node.blend != tindrel_doc::BlendMode::Normal || node.isolate || masked ||
                         knockout;
  if (!composite) return write_content(w, out, node, depth);
  if (knockout && write_knockout_flat(w, out, node)) return {};
  std::string inner;
  if (auto r = write_content(w, inner, node, depth); !r) return r;
  if (inner.empty()) return {};
  std::string mask_state;
  if (masked)
    if (auto r = write_mask_state(w, **ex.mask, depth, mask_state); !r) return r;
  auto form = group_form(w, inner, node.isolate || masked, knockout, node.visual_bounds());
  if (!form) return std::unexpected(form.error());
  out += "q\n" + opacity_state(w, std::clamp(double(node.opacity), 0.0, 1.0), 1, node.blend) + mask_state + "/" +
         *form + " Do\nQ\n";
  return {};
}

std::expected<void, PdfError> write_children(Writer& w, std::string& out, const tindrel_doc::Children& children,
                                             int depth) {
  for (const auto& c : children)
    if (c)
      if (auto r = write_node(w, out, *c, depth + 1); !r) return r;
  return {};
}

std::string box(const Rect& r, double height) {
  // Page boxes are written in the file's y-up space.
  return "[" + n(r.x0) + " " + n(height - r.y1) + " " + n(r.x1) + " " + n(height - r.y0) + "]";
}

std::optional<std::int64_t> now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return std::int64_t(s);
}

}  // namespace

std::expected<ExportResult, PdfError> export_document(const Document& input, const ExportSettings& s) {
  if (auto r = check_destination(s); !r) return std::unexpected(r.error());
  if (auto r = check_output_intent(s); !r) return std::unexpected(r.error());
  if (auto r = validate_settings(s); !r) return std::unexpected(r.error());

  // Effects, placed documents and live artwork the file can't carry, expanded in a copy.
  auto shared_input = std::shared_ptr<const Document>(&input, [](const Document*) {});
  const auto prepared = tindrel_effects::expand_for_export(shared_input);
  const Document& doc = prepared ? *prepared : input;

  auto pages = page_list(doc, s);
  if (!pages) return std::unexpected(pages.error());

  std::string title = s.title ? *s.title : doc.name;
  if (is_pdfx(s.standard) && trim_unicode(title).empty()) title = "Untitled";
  std::optional<std::int64_t> date = s.creation_date ? s.creation_date : now_seconds();
  if (is_pdfx(s.standard) && !date)
    return std::unexpected(PdfError{ErrorKind::Unsupported, std::string(level_name(s.standard)) +
                                                                " files need a creation date, and this platform has no clock to give one"});

  std::vector<std::string> notes = settings_notes(s);
  std::vector<std::string> writer_notes;
  PdfFileWriter file;
  const std::uint32_t catalog = file.reserve();
  const std::uint32_t pages_obj = file.reserve();
  const std::uint32_t resources = file.reserve();

  Writer w{file, doc, s, writer_notes};
  w.resources = resources;
  auto colors = build_color_context(tindrel_color::cms::current(), s, doc.cmyk,
                                    doc.optional_text_b.has_value() || doc.optional_text_c.has_value());
  if (!colors) return std::unexpected(colors.error());
  w.colors = &*colors;
  w.image_colors = image_conversion(*colors, doc.cmyk);
  if (colors->srgb_note) add_note(notes, *colors->srgb_note);
  const bool pdf13 = s.pdf_version == 0 || s.standard == 2 || s.standard == 3;
  // Transparency blends in CMYK where colours go out in CMYK: a CMYK destination, or a CMYK
  // document without one.
  w.cmyk_blend = colors->destination ? colors->destination->kind == 1 : doc.cmyk;
  w.include_non_printing = s.include_non_printing || s.create_layers;
  w.overprint_kept = !s.advanced.discard_overprint;
  w.text_as_outlines = s.advanced.text_as_outlines;
  w.layers_on = s.create_layers && s.pdf_version >= 2 && !doc.page_knockout;
  if (w.layers_on) {
    // Layers numbered in order: each top-level layer, then depth first the layers directly in it.
    // An unnamed layer is "Layer k" after its place among its siblings.
    std::map<std::optional<std::size_t>, std::size_t> siblings;
    std::function<void(const NodeRef&, std::optional<std::size_t>)> collect = [&](const NodeRef& l,
                                                                                 std::optional<std::size_t> parent) {
      const auto* layer = l ? std::get_if<k::Layer>(&l->kind) : nullptr;
      if (!layer || layer->template_) return;
      const std::size_t index = w.layer_entries.size(), place = siblings[parent]++;
      w.layer_numbers[l.get()] = index;
      w.layer_entries.push_back({l->name.value_or("Layer " + tl::num::integer(std::uint64_t(place + 1))), l->visible,
                                 layer->printable, l->locked, file.reserve(), parent});
      for (const auto& c : layer->children) collect(c, index);
    };
    for (const auto& l : doc.layers) collect(l, std::nullopt);
  }

  if (s.page_thumbnails && s.page_pictures.empty())
    add_note(notes, "page thumbnails need the pages drawn, which weren't given: none are embedded");
  const bool editing = s.preserve_editing && s.native_document;
  if (s.preserve_editing && !s.native_document)
    add_note(notes, "Preserve editing needs the native document, which wasn't given: the PDF reopens as plain artwork");
  if (s.create_layers && s.pdf_version >= 2 && doc.page_knockout)
    add_note(notes, "PDF layers can't be written with a knockout page group: every layer is plain page content");

  std::vector<std::uint32_t> page_objects;
  std::vector<std::pair<std::uint32_t, std::string>> page_dicts;
  std::vector<HashedPage> hashed_pages;
  for (const auto& page : *pages) {
    PagePlan plan = page_plan(page);
    // Pages are at least a point a side; a size that isn't a number fails the page.
    if (!std::isfinite(float(plan.width)) || !std::isfinite(float(plan.height))) {
      PdfError e = PdfError::of(ErrorKind::BadArtboard);
      e.index = page.artboard;
      e.message = "page size " + tl::num::shortest(plan.width) + " \u00D7 " + tl::num::shortest(plan.height);
      return std::unexpected(e);
    }
    plan.width = std::max(plan.width, 1.0);
    plan.height = std::max(plan.height, 1.0);
    const std::string info = s.marks.page_info ? page_info_text(doc, title, page.artboard, date) : std::string();
    if (s.marks.any()) {
      tindrel_doc::MarkSettings m;
      m.weight = s.marks.weight;
      m.offset = s.marks.offset_from_bleed ? mark_extents(s.marks, bleed_in_use(doc, s))[2] - 18 - s.marks.weight
                                           : s.marks.offset;
      m.trim_marks = s.marks.trim_marks;
      m.registration_marks = s.marks.registration_marks;
      m.color_bars = s.marks.color_bars;
      m.page_info = s.marks.page_info;
      const auto b = bleed_in_use(doc, s);
      std::vector<tindrel_color::Paint> spots;
      for (const auto& name : doc.spot_swatch_names())
        if (auto c = doc.spot_swatch_color(name)) spots.push_back(tindrel_color::SolidPaint{*c, name, 1.0f});
      std::uint64_t next = 1;
      plan.overlay = NodeRef::make(tindrel_doc::printer_marks_group(m, page.trim, {b.top, b.bottom, b.left, b.right},
                                                                    spots, info, [&] { return next++; }));
    }
    std::string content = "1 0 0 -1 0 " + n(plan.height) + " cm\n" + matrix(plan.page_transform);
    std::string art;
    if (plan.clip_to_area)
      art += n(plan.area.x0) + " " + n(plan.area.y0) + " " + n(plan.area.x1 - plan.area.x0) + " " +
             n(plan.area.y1 - plan.area.y0) + " re W n\n";
    const double margin = 1;
    w.cull = Rect{page.media.x0 - margin, page.media.y0 - margin, page.media.x1 + margin, page.media.y1 + margin};
    for (const auto& layer : doc.layers)
      if (layer)
        if (auto r = write_node(w, art, *layer, 0); !r) {
          PdfError e = PdfError::of(ErrorKind::BadArtboard);
          e.index = page.artboard;
          e.message = r.error().text();
          return std::unexpected(e);
        }
    if (doc.page_knockout) {
      auto form = group_form(w, art, true, true, page.media);
      if (!form) return std::unexpected(form.error());
      content += "/" + *form + " Do\n";
    } else {
      content += "q\n" + art + "Q\n";
    }
    w.cull.reset();
    if (plan.overlay) {
      // The marks' text as outlines, their colours as the marks give them.
      w.text_as_outlines = true;
      w.color_managed = false;
      auto r = write_node(w, content, **plan.overlay, 0);
      w.text_as_outlines = s.advanced.text_as_outlines;
      w.color_managed = true;
      if (!r) return std::unexpected(r.error());
    }
    if (editing) {
      // The page as a reader reports it: its media box numbers as written, and its content.
      auto read_back = [](double v) { return tl::num::parse_f64(pdf_number(v)).value_or(0); };
      hashed_pages.push_back({{0, 0, read_back(plan.width), read_back(plan.height)}, Bytes(content.begin(), content.end())});
    }
    auto stream = file.add_stream(ObjectBody{}.raw("<<>>"), as_bytes(content), s.compress);
    if (!stream) return std::unexpected(stream.error());
    const std::uint32_t pobj = file.reserve();
    page_objects.push_back(pobj);
    const double H = plan.height;
    const Rect media{0, 0, plan.width, plan.height};
    std::string dict = "<</Type/Page/Parent " + tl::num::integer(std::uint64_t(pages_obj)) + " 0 R/MediaBox" +
                       box(media, H) + "/TrimBox" + box(plan.trim_box, H) + "/BleedBox" + box(plan.bleed_box, H) +
                       "/Resources " + tl::num::integer(std::uint64_t(resources)) + " 0 R/Contents " +
                       tl::num::integer(std::uint64_t(*stream)) + " 0 R";
    const std::size_t index = page_objects.size() - 1;
    if (s.page_thumbnails && index < s.page_pictures.size()) {
      const auto& pic = s.page_pictures[index];
      constexpr std::uint32_t kSide = 106;
      if (pic.width < 1 || pic.height < 1 || pic.width > kSide || pic.height > kSide ||
          pic.rgb.size() != std::size_t(pic.width) * pic.height * 3)
        return std::unexpected(PdfError{ErrorKind::BadSetting, "a page thumbnail must be RGB pixels, 1 to " +
                                                                   tl::num::integer(std::uint64_t(kSide)) + " a side (got " +
                                                                   tl::num::integer(std::uint64_t(pic.width)) + " \u00D7 " +
                                                                   tl::num::integer(std::uint64_t(pic.height)) + ")"});
      // PDF/X files get grey thumbnails: no RGB outside a tagged space.
      const bool grey = is_pdfx(s.standard);
      Bytes samples;
      if (grey) {
        samples.resize(std::size_t(pic.width) * pic.height);
        for (std::size_t i = 0; i < samples.size(); ++i)
          samples[i] = std::uint8_t((299u * pic.rgb[i * 3] + 587u * pic.rgb[i * 3 + 1] + 114u * pic.rgb[i * 3 + 2] + 500u) / 1000u);
      }
      auto thumb = file.add_stream(ObjectBody{}.raw("<</Width " + tl::num::integer(std::uint64_t(pic.width)) + "/Height " +
                                                    tl::num::integer(std::uint64_t(pic.height)) + "/ColorSpace/" +
                                                    (grey ? "DeviceGray" : "DeviceRGB") + "/BitsPerComponent 8>>"),
                                   grey ? ByteView(samples) : ByteView(pic.rgb), true);
      if (!thumb) return std::unexpected(thumb.error());
      dict += "/Thumb " + tl::num::integer(std::uint64_t(*thumb)) + " 0 R";
    }
    page_dicts.emplace_back(pobj, std::move(dict));
  }

  // The page group: isolated for an isolated or knockout page (not in PDF 1.3 files); with CMYK
  // blending, one in CMYK when a top-level layer uses transparency; else none.
  std::string group;
  if (!pdf13 && (doc.page_isolated || doc.page_knockout))
    group = "/Group<</S/Transparency/CS/" + std::string(w.cmyk_blend ? "DeviceCMYK" : "DeviceRGB") + "/I true>>";
  else if (w.cmyk_blend && std::any_of(doc.layers.begin(), doc.layers.end(), [](const NodeRef& l) { return l && uses_transparency(*l); }))
    group = "/Group<</S/Transparency/CS/DeviceCMYK>>";
  for (auto& [pobj, dict] : page_dicts) file.set(pobj, ObjectBody{}.raw(dict + group + ">>"));

  // Resources.
  std::string res = "<</ProcSet[/PDF/Text/ImageB/ImageC]";
  if (!w.gstate_objects.empty()) {
    res += "/ExtGState<<";
    for (const auto& [name, num] : w.gstate_objects) res += pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    res += ">>";
  }
  std::string xobjects, shadings;
  for (const auto& [name, num] : w.names) {
    const std::string ref = pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    (name.starts_with("Sh") ? shadings : xobjects) += ref;
  }
  if (!xobjects.empty()) res += "/XObject<<" + xobjects + ">>";
  if (!shadings.empty()) res += "/Shading<<" + shadings + ">>";
  std::string properties, ocgs, off, locked;
  for (std::size_t i = 0; i < w.layer_entries.size(); ++i) {
    const auto& e = w.layer_entries[i];
    ObjectBody ocg;
    ocg.raw("<</Type/OCG/Name").str(pdf_text_string(e.name));
    ocg.raw(std::string("/Usage<</View<</ViewState/") + (e.visible ? "ON" : "OFF") + ">>/Print<</PrintState/" +
            (e.printable ? "ON" : "OFF") + ">>>>>>");
    file.set(e.object, std::move(ocg));
    const std::string ref = tl::num::integer(std::uint64_t(e.object)) + " 0 R";
    properties += "/L" + tl::num::integer(std::uint64_t(i)) + " " + ref;
    ocgs += ref + " ";
    if (!e.visible) off += ref + " ";
    if (e.locked) locked += ref + " ";
  }
  if (!properties.empty()) res += "/Properties<<" + properties + ">>";
  // The profiles the file holds, by name and stream object (an output intent reuses them).
  std::vector<std::pair<std::string, std::uint32_t>> icc_streams;
  // RGB tagged as sRGB: at PDF/A-2b, PDF/X-3 and X-4 always, without a level when the settings ask
  // for it (PDF/X-1a files hold no ICC-based colour).
  const bool tag_rgb = s.standard == 1 || s.standard == 3 || s.standard == 4 || (s.standard == 0 && colors->rgb_tagging);
  std::string default_rgb;
  if (tag_rgb) {
    auto icc = tindrel_color::cms::output_intent_profile(tindrel_color::cms::kSrgbName);
    if (!icc) return std::unexpected(PdfError::write("the sRGB profile can't be embedded: " + icc.error().display()));
    auto num = file.add_stream(ObjectBody{}.raw("<</N 3/Alternate/DeviceRGB>>"), **icc, true);
    if (!num) return std::unexpected(num.error());
    default_rgb = "/DefaultRGB[/ICCBased " + tl::num::integer(std::uint64_t(*num)) + " 0 R]";
    icc_streams.emplace_back(tindrel_color::cms::kSrgbName, *num);
  }
  // Where RGB is tagged, CMYK is tagged with the CMYK profile too, when it can be embedded and
  // anything is drawn in CMYK (a PDF/X intent embeds the same profile anyway).
  std::string default_cmyk;
  if (tag_rgb && (is_pdfx(s.standard) || uses_device_cmyk(file))) {
    const auto known = tindrel_color::cms::profile_by_name(colors->cmyk_profile_name);
    std::optional<tindrel_color::cms::IccBytes> icc;
    if (known && known->kind == 1)
      if (auto made = tindrel_color::cms::output_intent_profile(known->name)) icc = *made;
    // A PDF/A file's CMYK needs its profile: its output intent is RGB.
    if (!icc && s.standard == 1)
      return std::unexpected(PdfError::write("the CMYK profile " + colors->cmyk_profile_name +
                                             " can't be embedded, and a PDF/A file's CMYK colours need it"));
    if (!icc) {
      const std::string note = "the CMYK profile " + colors->cmyk_profile_name + " can't be embedded: CMYK colours are written untagged";
      if (std::find(writer_notes.begin(), writer_notes.end(), note) == writer_notes.end()) writer_notes.insert(writer_notes.begin(), note);
    } else {
      auto num = file.add_stream(ObjectBody{}.raw("<</N 4/Alternate/DeviceCMYK>>"), **icc, true);
      if (!num) return std::unexpected(num.error());
      default_cmyk = "/DefaultCMYK[/ICCBased " + tl::num::integer(std::uint64_t(*num)) + " 0 R]";
      icc_streams.emplace_back(known->name, *num);
    }
  }
  if (!w.spaces.empty() || !default_rgb.empty() || !default_cmyk.empty()) {
    res += "/ColorSpace<<" + default_rgb + default_cmyk;
    for (const auto& [spot, entry] : w.spaces) res += pdf_name(entry.first) + " " + tl::num::integer(std::uint64_t(entry.second)) + " 0 R";
    res += ">>";
  }
  auto fonts = w.embed.finish(file);
  if (!fonts) return std::unexpected(fonts.error());
  if (!fonts->empty()) {
    res += "/Font<<";
    for (const auto& [name, num] : *fonts) res += pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    res += ">>";
  }
  res += ">>";
  file.set(resources, ObjectBody{}.raw(res));

  // Pages tree.
  std::string kids;
  for (const auto p : page_objects) kids += tl::num::integer(std::uint64_t(p)) + " 0 R ";
  if (!kids.empty()) kids.pop_back();
  file.set(pages_obj, ObjectBody{}.raw("<</Type/Pages/Kids[" + kids + "]/Count " +
                                       tl::num::integer(std::uint64_t(page_objects.size())) + ">>"));

  // Metadata.
  const std::string author = trim_unicode(doc.info.text_a), subject = trim_unicode(doc.info.text_b);
  ObjectBody info;
  info.raw("<</Creator").str("Tindrel").raw("/Producer").str("Tindrel");
  if (!title.empty()) info.raw("/Title").str(pdf_text_string(title));
  if (date) info.raw("/CreationDate").str(pdf_date(*date).substr(0, 16) + "+00'00'");
  ConformanceInfo conf{s.standard, title, date ? xmp_date(*date) : std::string(), trim_unicode(s.output.output_intent),
                       trim_unicode(s.output.output_condition), trim_unicode(s.output.output_condition_id),
                       trim_unicode(s.output.registry), s.output.trapped, colors->cmyk_profile_name};
  info.raw(pdfx_info_entries(conf));
  info.raw(">>");
  const std::uint32_t info_obj = file.add(std::move(info));

  std::string catalog_dict = "<</Type/Catalog/Pages " + tl::num::integer(std::uint64_t(pages_obj)) + " 0 R";
  {
    const std::string xmp = xmp_packet(conf);
    auto meta = file.reserve();
    if (auto r = file.set_stream(meta, ObjectBody{}.raw("<</Type/Metadata/Subtype/XML>>"), as_bytes(xmp), false, true); !r)
      return std::unexpected(r.error());
    catalog_dict += "/Metadata " + tl::num::integer(std::uint64_t(meta)) + " 0 R";
  }
  if (auto oi = output_intent(file, conf, icc_streams); !oi) return std::unexpected(oi.error());
  else if (!oi->empty()) catalog_dict += "/OutputIntents[" + *oi + "]";
  if (w.layers_on) {
    for (auto* list : {&ocgs, &off, &locked})
      if (!list->empty()) list->pop_back();
    // The layer tree, the topmost layer of each level first.
    std::function<std::string(std::optional<std::size_t>)> order = [&](std::optional<std::size_t> parent) {
      std::string text;
      for (std::size_t i = w.layer_entries.size(); i-- > 0;) {
        if (w.layer_entries[i].parent != parent) continue;
        if (!text.empty()) text += " ";
        text += tl::num::integer(std::uint64_t(w.layer_entries[i].object)) + " 0 R";
        const std::string below = order(i);
        if (!below.empty()) text += " [" + below + "]";
      }
      return text;
    };
    std::string d = "/Name(Layers)/Order[" + order(std::nullopt) + "]";
    if (!off.empty()) d += "/OFF[" + off + "]";
    if (!locked.empty()) d += "/Locked[" + locked + "]";
    if (s.standard == 0) d += "/AS[<</Event/Print/OCGs[" + ocgs + "]/Category[/Print]>>]";
    catalog_dict += "/OCProperties<</OCGs[" + ocgs + "]/D<<" + d + ">>>>";
  }
  if (editing) {
    auto att = editing_attachment(file, *s.native_document, s.compress, date, page_hash(hashed_pages));
    if (!att) return std::unexpected(att.error());
    catalog_dict += "/Names<</EmbeddedFiles<</Names[" + *att + "]>>>>";
  }
  catalog_dict += ">>";
  file.set(catalog, ObjectBody{}.raw(catalog_dict));

  std::array<std::uint8_t, 16> id{};
  {
    const std::string seed = title + (date ? tl::num::integer(*date) : std::string()) + tl::num::integer(std::uint64_t(page_objects.size()));
    id = md5_of({as_bytes(seed)});
  }
  std::optional<FileSecurity> security;
  if (!s.security.open_password.empty() || !s.security.permissions_password.empty()) {
    EncryptionSettings es;
    es.open_password = s.security.open_password;
    es.permissions_password = s.security.permissions_password;
    es.allow_copy = s.security.allow_copy;
    es.allow_screen_readers = s.security.allow_accessibility;
    es.plaintext_metadata = s.security.plain_metadata;
    es.printing = s.security.printing;
    es.changes = s.security.changes;
    auto random = PdfRandom::seeded(id, as_bytes(title), {});
    auto setup = setup_encryption(es, s.pdf_version, id, random);
    if (!setup) return std::unexpected(setup.error());
    security = FileSecurity{std::move(*setup)};
    // AES-256 in a PDF 1.7 file is Adobe's extension level 8 of 1.7.
    if (s.pdf_version == 4 && security->setup.cipher == CipherKind::Aes256)
      file.set(catalog, ObjectBody{}.raw("<</Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 8>>>>" + catalog_dict.substr(2)));
  }
  const std::string_view version =
      s.pdf_version == 0 || s.standard == 2 || s.standard == 3 ? "1.3" : version_number(s.pdf_version);
  std::expected<Bytes, PdfError> bytes = std::unexpected(PdfError::write("not written"));
  if (s.fast_web_view) {
    bytes = serialise_linearized(file, version, {catalog, info_obj, page_objects, {pages_obj}}, id, security);
    // The plain layout stays when the fast one can't be made.
    if (!bytes) add_note(writer_notes, "the file isn't optimized for fast web view: " + bytes.error().text());
  }
  if (!bytes) bytes = file.serialise(version, catalog, info_obj, id, security);
  if (!bytes) return std::unexpected(bytes.error());
  for (auto& note : writer_notes) add_note(notes, note);
  if (auto r = check_conformance(*bytes, s.standard, s.pdf_version); !r) return std::unexpected(r.error());
  ExportResult result{std::move(*bytes), {}};
  for (auto& note : notes)
    if (result.notes.empty() || result.notes.back() != note) result.notes.push_back(note);
  return result;
}

std::expected<Bytes, PdfError> export_pdf(const Document& doc, const ExportSettings& s) {
  auto r = export_document(doc, s);
  if (!r) return std::unexpected(r.error());
  return std::move(r->bytes);
}

}  // namespace tindrel_pdf::exporting
