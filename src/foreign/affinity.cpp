/*
 * Converts an Affinity document into one of the program's own. The bytes are parsed into pages of
 * layers, the pixel pictures are encoded side by side, and then the layer tree is converted
 * recursively, with paints, outlines, text and pictures each turned by their own function. A
 * shared context carries the growing document with its id counter and image store, the scale, the
 * notes for the user and the pictures encoded ahead. Pages are laid out from left to right, and
 * their artboards are gathered in a list that becomes the document's artboards at the end.
 */
#include "src/foreign/affinity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <libdeflate.h>
#include <openssl/sha.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <zlib.h>

#include "common/deflate.hpp"
#include "common/image.hpp"
#include "common/numbers.hpp"
#include "engine/eps/import/ai/ai.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export_images.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/layout/shape.hpp"

namespace app_lib::foreign {

namespace doc = tindrel_doc;
namespace kind = tindrel_doc::node::kind;
using tindrel_color::Color;
using tindrel_color::Paint;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;

namespace {

constexpr std::uint64_t kMaxEntry = 268'435'456;
constexpr std::uint64_t kMaxTotal = 1'073'741'824;
// In points, as it is added to positions that are already scaled; it separates one spread from the
// next.
constexpr double kSpreadGap = 36;

std::uint64_t next_id(ConversionContext& ctx) { return ctx.document.next_id++; }

// Copies what layers of different kinds share. An unnamed item keeps the name that Node::make gave
// it.
Node finish_node(ConversionContext& ctx, const af::ImportedLayer& item, doc::node::NodeKind k) {
  Node n = Node::make(next_id(ctx), std::move(k));
  if (!item.name.empty()) n.name = item.name;
  n.visible = item.visible;
  n.locked = item.locked;
  n.opacity = float(item.opacity);
  n.blend = map_blend_mode(ctx, item.blend);
  return n;
}

// Items that convert to nothing are dropped, and the rest keep their order. Artboards found on the
// way are appended to the shared list.
tindrel_doc::Children convert_children(ConversionContext& ctx, const std::vector<af::ImportedLayer>& items,
                                       const PageTransform& t, std::vector<ArtboardEntry>& artboards, bool top_level) {
  tindrel_doc::Children out;
  out.reserve(4);
  for (const auto& child : items)
    if (auto n = convert_item(ctx, child, t, artboards, top_level)) out.push_back(std::move(*n));
  return out;
}

// A clip group: the clipping path first, then what it clips.
Node clip_group(ConversionContext& ctx, const af::ImportedLayer& item, af::FillRule rule,
                const std::vector<af::Subpath>& outlines, const std::vector<af::FillPaint>& fills,
                const std::vector<af::StrokeStyle>& strokes, const PageTransform& t, tindrel_doc::Children children) {
  // The clipping path carries the fills and strokes itself, while the item's name, opacity and
  // blend mode go to the group around it.
  Node p = Node::make(next_id(ctx), kind::Path{rule, true, false, std::nullopt, outlines_to_path(outlines, t)});
  p.appearance = tl::Arc<doc::Appearance>::make(convert_appearance(ctx, fills, strokes, t));
  children.insert(children.begin(), NodeRef::make(std::move(p)));
  return finish_node(ctx, item, kind::Group{true, std::move(children)});
}

}  // namespace

// Keeps one copy of each text in order of first use, so a thousand layers with the same problem
// give one note.
void ConversionContext::warn(std::string_view text) {
  if (std::ranges::find(notes, text) == notes.end()) notes.emplace_back(text);
}

tindrel_doc::BlendMode map_blend_mode(ConversionContext& ctx, af::LayerBlend blend) {
  using B = tindrel_doc::BlendMode;
  // Switches on the raw number, so a value the enum has no name for also ends in the default, as
  // Normal with a note.
  switch (std::uint8_t(blend)) {
    case 0: case 1: return B::Normal;
    case 2: return B::Multiply;
    case 4: return B::Screen;
    case 5: return B::Overlay;
    case 6: return B::Darken;
    case 8: return B::Lighten;
    case 9: return B::ColorDodge;
    case 11: return B::ColorBurn;
    case 12: return B::HardLight;
    case 13: return B::SoftLight;
    case 18: return B::Difference;
    case 19: return B::Exclusion;
    case 21: return B::Hue;
    case 22: return B::Saturation;
    case 23: return B::Luminosity;
    case 24: return B::Color;
    default:
      ctx.warn("blend modes Tindrel doesn't have (Add, Linear Light, Vivid Light, Pin Light, Hard Mix, Subtract, "
               "Darker/Lighter Colour, Average, Negation, Reflect, Glow, Erase) import as Normal");
      return B::Normal;
  }
}

tindrel_geom::path::PathData outlines_to_path(const std::vector<af::Subpath>& subpaths, const PageTransform& t) {
  tindrel_geom::CurvePath c;
  using E = tindrel_geom::CurveElement;
  for (const auto& s : subpaths) {
    c.push_back(E::move_to(t.apply(s.start)));
    for (const auto& seg : s.segments) {
      // A segment whose two control points both equal its end is stored as a line. The comparison
      // is exact and made before the transform, so that rounding cannot turn a line into a curve.
      if (seg.c1.x == seg.c2.x && seg.c1.y == seg.c2.y && seg.c2.x == seg.end.x && seg.c2.y == seg.end.y)
        c.push_back(E::line_to(t.apply(seg.end)));
      else
        c.push_back(E::cubic_to(t.apply(seg.c1), t.apply(seg.c2), t.apply(seg.end)));
    }
    if (s.closed) c.push_back(E::close_path());
  }
  return tindrel_geom::path::path_data_from_curve_path(c);
}

// The last component is taken as alpha, and missing components read as 0, so an empty list gives
// opaque black in the default RGB model.
std::pair<Color, float> convert_colour(const af::PaintColour& colour) {
  auto at = [&](std::size_t i) { return i < colour.components.size() ? colour.components[i] : 0.0; };
  auto c01 = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
  const float alpha = colour.components.empty() ? 1.0f : c01(colour.components.back());
  switch (colour.model) {
    case 1: return {Color::cmyk(c01(at(0)), c01(at(1)), c01(at(2)), c01(at(3))), alpha};
    // The grey component is inverted: 0.2 is handed on as 0.8.
    case 2: return {Color::gray(1.0f - c01(at(0))), alpha};
    // Lab values are not clamped, because their ranges go beyond 0 to 1.
    case 3: return {Color::lab(float(at(0)), float(at(1)), float(at(2))), alpha};
    default: return {Color::rgb(c01(at(0)), c01(at(1)), c01(at(2))), alpha};
  }
}

std::vector<tindrel_color::GradientStop> convert_stops(const std::vector<af::PaintStop>& stops) {
  std::vector<tindrel_color::GradientStop> out;
  for (const auto& s : stops) {
    tindrel_color::GradientStop g;
    g.offset = float(s.position);
    std::tie(g.color, g.opacity) = convert_colour(s.colour);
    // Maps the midpoint to the program's scale, symmetrically about the middle: 0.5 gives 2^-1 =
    // 0.5, 0.75 gives 2^(-1/3), about 0.794, and 0.25 about 0.206. The ends come to about 0.871
    // and 0.129 and are clamped to 0.87 and 0.13.
    const double d = std::pow(2.0, -1.0 / (8.0 * std::fabs(s.midpoint - 0.5) + 1.0));
    g.midpoint = float(std::clamp(s.midpoint >= 0.5 ? d : 1.0 - d, 0.13, 0.87));
    out.push_back(std::move(g));
  }
  return out;
}

// Returns the paint and its opacity apart. A solid colour's alpha becomes the opacity; a gradient
// has its alphas in the stops and returns 1. No paint means there is nothing to draw.
std::pair<std::optional<Paint>, float> convert_paint(ConversionContext& ctx, const af::FillPaint& paint,
                                                     const PageTransform& t) {
  if (const auto* s = std::get_if<af::FillPaint::Solid>(&paint.v)) {
    auto [color, alpha] = convert_colour(s->colour);
    return {Paint(tindrel_color::SolidPaint{color, std::nullopt, 1.0f}), alpha};
  }
  const auto* g = std::get_if<af::FillPaint::Gradient>(&paint.v);
  if (!g) return {std::nullopt, 1.0f};
  tindrel_color::GradientPaint gp;
  gp.gradient.stops = convert_stops(g->stops);
  const auto& m = g->transform;
  // The gradient's own transform followed by the page's: x and y are its axes without the shift, o
  // its origin with it. With m = {100, 0, 0, 50, 10, 20} and a page scale of 0.5, x is (50, 0), y
  // is (0, 25) and o is (5, 10), so the gradient runs from (5, 10) to (55, 10).
  const tindrel_geom::Point x{m.a * t.a + m.b * t.c, m.a * t.b + m.b * t.d};
  const tindrel_geom::Point y{m.c * t.a + m.d * t.c, m.c * t.b + m.d * t.d};
  const tindrel_geom::Point o{m.e * t.a + m.f * t.c + t.e, m.e * t.b + m.f * t.d + t.f};
  const bool radial = g->kind != 0;
  gp.gradient.kind = radial ? tindrel_color::GradientKind::Radial : tindrel_color::GradientKind::Linear;
  // Kind 0 is linear and 1 radial; higher kinds are conical and drawn as radial.
  if (g->kind > 1) ctx.warn("conical gradients import as radial gradients");
  const double xx = x.x * x.x + x.y * x.y;
  const double xl = std::sqrt(xx), yl = std::hypot(y.x, y.y);
  // The quotient is the cosine of the angle between the axes; above 0.01 they are not square to
  // each other, which start, end and aspect cannot express. The lower bound on yl avoids a
  // division by zero.
  if (radial && xx > 0 && std::fabs(x.x * y.x + x.y * y.y) / (std::max(yl, 1e-12) * xl) > 0.01)
    ctx.warn("skewed elliptical gradients import as upright ellipses");
  tindrel_color::GradientGeom geom;
  geom.start = o;
  geom.end = {o.x + x.x, o.y + x.y};
  // The second axis relative to the first: lengths of 50 and 25 give 0.5. Linear gradients and
  // those without a first axis get 1.
  geom.aspect = radial && xx > 0 ? std::clamp(yl / xl, 0.01, 100.0) : 1.0;
  gp.geom = geom;
  // Degrees, with the y component negated: an axis of (0, 10) gives -90.
  gp.angle = std::atan2(-x.y, x.x) * 57.29577951308232;
  return {Paint(std::move(gp)), 1.0f};
}

// Lists strokes behind the fill first, then fills, then the other strokes: a fill F, a normal
// stroke A and a stroke B behind the fill give B, F, A. Paints that convert to nothing add no
// layer.
tindrel_doc::Appearance convert_appearance(ConversionContext& ctx, const std::vector<af::FillPaint>& fills,
                                           const std::vector<af::StrokeStyle>& strokes, const PageTransform& t) {
  std::vector<doc::AppearanceItem> items, above;
  for (const auto& f : fills) {
    auto [paint, opacity] = convert_paint(ctx, f, t);
    if (!paint) continue;
    doc::FillLayer layer;
    layer.paint = std::move(*paint);
    layer.opacity = opacity;
    items.push_back(std::move(layer));
  }
  for (const auto& s : strokes) {
    auto [paint, opacity] = convert_paint(ctx, s.paint, t);
    if (!paint) continue;
    doc::StrokeLayer layer;
    layer.paint = std::move(*paint);
    layer.opacity = opacity;
    // Width, dash lengths and dash phase are lengths and take the page scale; the miter limit is a
    // ratio and does not.
    layer.width = s.width * ctx.scale;
    layer.miter_limit = s.miter_limit;
    // Cap, join and alignment are cut to 2, so that an unknown number cannot give an enum value
    // outside the three: 7 becomes 2.
    layer.cap = doc::LineCap(std::min<std::uint8_t>(s.cap, 2));
    layer.join = doc::LineJoin(std::min<std::uint8_t>(s.join, 2));
    layer.align = doc::StrokeAlign(std::min<std::uint8_t>(s.alignment, 2));
    if (s.dash) {
      doc::Dash d;
      for (double v : *s.dash) d.pattern.push_back(v * ctx.scale);
      d.offset = s.phase * ctx.scale;
      layer.dash = std::move(d);
    }
    if (s.behind_fill)
      items.insert(items.begin(), std::move(layer));
    else
      above.push_back(std::move(layer));
  }
  for (auto& a : above) items.push_back(std::move(a));
  doc::Appearance out;
  out.items = std::move(items);
  return out;
}

// Used when the font's PostScript name is not found. The bands are those of style_name_from_weight
// in the font scan: 600 gives "SemiBold", or "SemiBold Italic".
std::string style_name_for_weight(std::uint64_t w, bool italic) {
  const char* word = w <= 150   ? "Thin"
                     : w <= 250 ? "ExtraLight"
                     : w <= 325 ? "Light"
                     : w <= 450 ? "Regular"
                     : w <= 550 ? "Medium"
                     : w <= 650 ? "SemiBold"
                     : w <= 750 ? "Bold"
                     : w <= 850 ? "ExtraBold"
                                : "Black";
  if (!italic) return word;
  if (std::string_view(word) == "Regular") return "Italic";
  return std::string(word) + " Italic";
}

namespace {

// Makes one run per span. The scale s, which convert_text took out of the text's matrix, is put
// into sizes, leading and baseline shifts here.
std::vector<doc::TextRun> convert_text_spans(ConversionContext& ctx, const std::vector<af::TextSpan>& spans, double s,
                                             const PageTransform& t) {
  std::vector<doc::TextRun> runs;
  auto& db = tindrel_text::fontdb::shared();
  for (const auto& span : spans) {
    doc::CharStyle style = doc::CharStyle::default_style();
    if (!span.family.empty())
      style.font_family = span.family;
    else if (!span.postscript_name.empty())
      style.font_family = span.postscript_name;
    else
      ctx.warn("text without a font name uses the default font");
    // A font found by its PostScript name replaces the family set above, since it gives a matching
    // family and style pair; otherwise the family from the document stays and the style is named
    // from the weight.
    if (auto found = tindrel_text::fontdb::lookup_font_name(db, span.postscript_name)) {
      style.font_family = found->first;
      style.font_style = found->second;
    } else {
      style.font_style = style_name_for_weight(span.weight, span.italic);
    }
    style.features = span.features;
    for (const auto& f : span.features)
      if (!tindrel_text::shape::is_supported_feature(f)) {
        ctx.warn("unsupported text OpenType features (retained but not rendered)");
        // One unsupported feature is enough for the note.
        break;
      }
    style.all_caps = span.caps;
    style.size = span.size * s;
    if (span.leading) style.leading = *span.leading * s;
    // Not multiplied by s, unlike size and leading: a tracking of 0.05 is stored as 50.
    style.tracking = span.tracking * 1000;
    // Affinity's scripts: 58.3% of the size, 33.3% of it up or down; a script run's own baseline
    // shift is scaled with its glyphs.
    const doc::ScriptMetrics script{58.3, 33.3};
    double shift_scale = 1;
    if (span.position == 1) {
      style.position = doc::char_position::Superscript{script};
      shift_scale = script.size / 100;
    } else if (span.position == 2) {
      style.position = doc::char_position::Subscript{script};
      shift_scale = script.size / 100;
    }
    // The sign is turned round. A shift of 12 in a superscript with s = 0.5 becomes -12 × 0.5 ×
    // 0.583 = -3.498.
    style.baseline_shift = -span.baseline_shift * s * shift_scale;
    auto [paint, opacity] = convert_paint(ctx, span.fill, t);
    if (!paint) {
      style.fill = tindrel_color::NoPaint{};
    } else {
      // The opacity is dropped here, hence the note; the small tolerance keeps an alpha just short
      // of 1 from raising it.
      if (opacity < 0.999f) ctx.warn("translucent text colours import opaque");
      style.fill = std::move(*paint);
    }
    std::string text;
    for (std::size_t i = 0; i < span.text.size(); ++i) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      if (i + 2 < span.text.size() && std::uint8_t(span.text[i]) == 0xE2 && std::uint8_t(span.text[i + 1]) == 0x80 &&
          (std::uint8_t(span.text[i + 2]) == 0xA8 || std::uint8_t(span.text[i + 2]) == 0xA9)) {
        text.push_back('\n');
        // Two bytes here and one in the loop's own step pass the whole three-byte separator.
        i += 2;
      } else {
        text.push_back(span.text[i]);
      }
    }
    runs.push_back(doc::TextRun{std::move(text), std::move(style), std::nullopt});
  }
  return runs;
}

}  // namespace

// Splits the text's combined transform into a uniform scale s, which goes into the font sizes, and
// a matrix that keeps only rotation, skew and uneven stretch.
tindrel_doc::TextObject convert_text(ConversionContext& ctx, const af::LayerContent::Text& text, bool frame_text,
                                     const PageTransform& t) {
  const auto& m = text.transform;
  const tindrel_geom::Point x{m.a * t.a + m.b * t.c, m.a * t.b + m.b * t.d};
  const tindrel_geom::Point y{m.c * t.a + m.d * t.c, m.c * t.b + m.d * t.d};
  // The square root of the area scale. Axes (8, 0) and (0, 2) give s = 4: the matrix keeps 2 and
  // 0.5, and a 12-point size becomes 48. The lower bound keeps the divisions by s finite when the
  // transform is flat.
  const double s = std::max(std::sqrt(std::fabs(x.x * y.y - x.y * y.x)), 1e-9);
  auto obj = doc::text::new_point_text(0, 0, "", doc::CharStyle::default_style());
  // Frame text starts at the frame's first corner, point text at its anchor. The point is carried
  // through the undivided axes, so s does not enter its position.
  const double ax = frame_text ? text.frame.x0 : text.anchor_x;
  const double ay = frame_text ? text.frame.y0 : text.anchor_y;
  const double px = m.e * t.a + m.f * t.c + t.e + ax * x.x + ay * y.x;
  const double py = m.e * t.b + m.f * t.d + t.f + ax * x.y + ay * y.y;
  obj.xf = {x.x / s, x.y / s, y.x / s, y.y / s, px, py};
  obj.runs = convert_text_spans(ctx, text.spans, s, t);
  obj.para.justify = std::uint8_t(text.alignment + 1);
  // Each paragraph starts as a copy of obj.para, so the alignment has to be set before this loop.
  for (double after : text.space_after) {
    auto& para = obj.paras.emplace_back(obj.para);
    para.space_after = after * s;
  }
  // The box starts at (0, 0) because the matrix already moves to the frame's corner, and its sides
  // are multiplied by s because the matrix was divided by it.
  if (frame_text)
    obj.kind = doc::text_kind::Area{tindrel_geom::path::rect_path(
        {0, 0}, {(text.frame.x1 - text.frame.x0) * s, (text.frame.y1 - text.frame.y0) * s})};
  return obj;
}

namespace {

// Raw pixels as a PNG file. An opaque picture goes in as RGB rows behind the PDF export's own row
// filters, so that the export can write the file's compressed rows as they are (their form fits a
// PDF image): at the export's zlib level, but a large one at the light level (a poster's layers
// took seconds at the other, for some 9 % less). A picture with alpha goes in as unfiltered RGBA
// rows at the light level, and beside it its colour and alpha rows apart, in the PDF export's form
// and at the same levels, so that the export need not decode it and compress it again. Large
// pictures are compressed in pieces side by side: the bytes depend on the pixels only, not on the
// threads.
constexpr std::size_t kSmall = std::size_t(8) << 20;  // rows compressed at the export's level

// The image store's key of the bytes: their SHA-256 digest in lower-case hexadecimal.
std::string store_key(const std::vector<std::uint8_t>& bytes) {
  // OpenSSL's SHA-256 takes the processor's SHA instructions: a large picture's key is on the
  // conversion's longest path.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // The high half of the byte comes first: 0xA3 gives "a3".
  for (unsigned char b : digest) key.push_back(kHex[b >> 4]), key.push_back(kHex[b & 15]);
  return key;
}

// Rows of samples of RGBA pixels behind the export's row filters, made a piece at a time.
tl::deflate::Fill predicted_rows(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, unsigned first,
                                 unsigned colors) {
  // The function keeps only a view of the pixels, which must outlive it. The first sample and the
  // count choose what is taken from the RGBA: 0 and 3 for colour, 3 and 1 for alpha, 0 and 1 for
  // grey.
  return [=](std::size_t offset, std::span<std::uint8_t> out) {
    // A piece alone (the pieces go side by side); all the rows of a small picture side by side.
    if (out.size() <= std::size_t(1) << 20) {
      tindrel_pdf::exporting::png_predicted_part(px, w, h, 4, first, colors, offset, out);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), std::size_t(1) << 18),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        // Each task fills its own part of out and passes its position in the whole
                        // stream, so the result does not depend on how the range was divided.
                        tindrel_pdf::exporting::png_predicted_part(px, w, h, 4, first, colors, offset + r.begin(),
                                                                   out.subspan(r.begin(), r.size()));
                      });
  };
}

// The colour and alpha rows of a picture with alpha, as the export writes them; none where it
// writes a stencil instead (alpha only 0 or 255, one colour where it is 255).
bool all_grey(const std::uint8_t* px, std::size_t count) {
  // Looks for equal red, green and blue and ignores alpha. A range stops at its first coloured
  // pixel, and the partial answers are joined with "and".
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, 1 << 16), true,
      [&](const tbb::blocked_range<std::size_t>& r, bool so_far) {
        for (std::size_t i = r.begin(); so_far && i != r.end(); ++i)
          so_far = px[i * 4] == px[i * 4 + 1] && px[i * 4] == px[i * 4 + 2];
        return so_far;
      },
      [](bool a, bool b) { return a && b; });
}

// An opaque picture's RGB PNG holds its rows in the export's form already: they are vouched for,
// so that the export takes them without inflating them to check them. None for a picture all of
// grey, which the export writes in grey from the decoded file.
std::shared_ptr<doc::SplitRows> file_rows(const std::uint8_t* px, std::uint32_t w, std::uint32_t h) {
  if (all_grey(px, std::size_t(w) * h)) return nullptr;
  auto out = std::make_shared<doc::SplitRows>();
  // Only the size and the mark are set; the rows themselves stay in the PNG and are not copied.
  out->width = w, out->height = h, out->in_file = true;
  return out;
}

std::shared_ptr<doc::SplitRows> split_rows(const std::uint8_t* px, std::uint32_t w, std::uint32_t h) {
  const std::size_t count = std::size_t(w) * h;
  const std::uint8_t* colour = nullptr;
  bool stencil = true;
  for (std::size_t i = 0; stencil && i < count; ++i) {
    const std::uint8_t* p = px + i * 4;
    // The colour of a fully transparent pixel cannot be seen, so it does not count against a
    // stencil.
    if (p[3] == 0) continue;
    if (p[3] != 255) stencil = false;
    else if (!colour) colour = p;
    else stencil = std::equal(p, p + 3, colour);
  }
  // A wholly transparent picture has no colour to paint a stencil with, so it goes on and gets its
  // rows.
  if (stencil && colour) return nullptr;
  const bool grey = all_grey(px, count);
  // One plane after the other, each taken out of the pixels a row at a time, to hold less at once.
  auto plane = [&](unsigned first, unsigned n) -> std::optional<std::vector<std::uint8_t>> {
    // One filter byte precedes each row: 100 by 50 pixels with three samples take 301 × 50 =
    // 15,050 bytes.
    const std::size_t size = (std::size_t(w) * n + 1) * h;
    auto z = tl::deflate::zlib(size, predicted_rows({px, count * 4}, w, h, first, n), size <= kSmall ? 6 : 1);
    if (!z) return std::nullopt;
    return std::move(*z);
  };
  auto colour_rows = plane(0, grey ? 1 : 3);
  // Alpha is compressed only if the colour rows succeeded, so the one test below covers a failure
  // of either.
  auto alpha_rows = colour_rows ? plane(3, 1) : std::nullopt;
  if (!alpha_rows) return nullptr;
  auto out = std::make_shared<doc::SplitRows>();
  out->width = w, out->height = h, out->grey = grey;
  out->colour = std::move(*colour_rows);
  out->alpha = std::move(*alpha_rows);
  return out;
}

// Makes the PNG file, its store key and, where they help the export, the separate rows. Gives
// nothing for an empty or oversized picture, too little pixel data or failed compression.
std::optional<EncodedPicture> encode_pixels(const af::PixelImage& picture) {
  const std::uint64_t w = picture.width, h = picture.height;
  // PNG holds sides up to 2^31 - 1. The last comparison divides instead of multiplying, so w * h *
  // 4 below cannot wrap in 64 bits.
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || w * 4 > std::numeric_limits<std::uint64_t>::max() / h)
    return std::nullopt;
  if (picture.data.size() < w * h * 4) return std::nullopt;
  const std::size_t count = std::size_t(w) * std::size_t(h);
  const std::uint8_t* px = picture.data.data();
  // Decides the form of the file: three samples a pixel or four, the compression used, and which
  // kind of rows go beside it.
  const bool opaque = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, 1 << 16), true,
      [&](const tbb::blocked_range<std::size_t>& r, bool so_far) {
        for (std::size_t i = r.begin(); so_far && i != r.end(); ++i) so_far = px[i * 4 + 3] == 255;
        return so_far;
      },
      [](bool a, bool b) { return a && b; });
  // Filtered rows, as libpng would choose them: a smaller file, and less work for the compressor
  // than the raw samples. They are made and compressed a piece at a time, never held whole.
  const unsigned colors = opaque ? 3 : 4;
  const std::size_t size = (std::size_t(w) * colors + 1) * h;
  const auto rows = predicted_rows({px, count * 4}, std::uint32_t(w), std::uint32_t(h), 0, colors);
  // A large picture with alpha goes into the PDF from its rows apart (unless it is a stencil): its
  // file is kept in case, its rows in literal codes alone, several times faster.
  auto made = !opaque && size > kSmall ? tl::deflate::zlib_literal_parts(size, rows)
                                       : tl::deflate::zlib_parts(size, rows, opaque && size <= kSmall ? 6 : 1);
  if (!made) return std::nullopt;
  auto& parts = *made;
  // One chunk per compressed piece (so that the pieces can be inflated side by side again), their
  // checksums side by side, each over its own bytes.
  const std::size_t idats = parts.size();
  std::vector<std::uint32_t> sums(idats);
  // A chunk's checksum covers its type and body. The type's part is the same for these chunks, so
  // it is computed once and continued over each piece.
  const std::uint32_t tag = libdeflate_crc32(0, "IDAT", 4);
  tbb::parallel_for(std::size_t{0}, idats, [&](std::size_t i) {
    sums[i] = libdeflate_crc32(tag, parts[i].data(), parts[i].size());
  });
  // Signature 8, IHDR 12 + 13 and IEND 12; every data chunk adds 12 for length, type and checksum.
  // Pieces of 1000 and 500 bytes give 45 + 1012 + 512 = 1569.
  std::size_t total = 8 + 25 + 12;
  for (const auto& p : parts) total += p.size() + 12;
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.reserve(total);
  auto u32 = [&png](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) png.push_back(std::uint8_t(v >> (8 * k)));
  };
  auto chunk = [&](const char* type, std::span<const std::uint8_t> body) {
    u32(std::uint32_t(body.size()));
    // Taken after the length is written, as the checksum starts at the chunk's type and leaves the
    // length out.
    const std::size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    u32(std::uint32_t(::crc32(0L, png.data() + at, uInt(png.size() - at))));
  };
  // Width and height with the high byte first, 8 bits a sample, then colour type 2 for RGB or 6
  // for RGBA; the zeros are deflate, the standard filters and no interlacing.
  const std::uint8_t header[13] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                                   std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
                                   8, std::uint8_t(opaque ? 2 : 6), 0, 0, 0};
  chunk("IHDR", header);
  for (std::size_t i = 0; i < idats; ++i) {
    u32(std::uint32_t(parts[i].size()));
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    png.insert(png.end(), parts[i].begin(), parts[i].end());
    u32(sums[i]);
    // Frees the piece as soon as it is copied, so that the compressed data is not held twice to
    // the end; a plain clear would keep the memory.
    std::vector<std::uint8_t>().swap(parts[i]);
  }
  chunk("IEND", {});
  // The file's key and the rows apart side by side: the digest runs on one thread.
  EncodedPicture out{{}, std::move(png), nullptr};
  // The tasks write different members. The file was moved into out beforehand, so the key is taken
  // of the finished bytes, while the rows are made from the pixels.
  tbb::parallel_invoke([&] { out.key = store_key(out.png); },
                       [&] { out.split = opaque ? file_rows(px, std::uint32_t(w), std::uint32_t(h))
                                                : split_rows(px, std::uint32_t(w), std::uint32_t(h)); });
  return out;
}

// Gathers an item's mask and picture and then those of its children. The pointers serve as keys of
// ctx.encoded, so the imported document must stay where it is until conversion ends.
void collect_pixels(const af::ImportedLayer& item, std::vector<const af::PixelImage*>& out) {
  if (item.mask.kind == af::PixelImage::Kind::Pixels) out.push_back(&item.mask);
  if (const auto* p = std::get_if<7>(&item.content.v); p && p->image.kind == af::PixelImage::Kind::Pixels)
    out.push_back(&p->image);
  for (const auto& c : item.children) collect_pixels(c, out);
}

// Every pixel picture of the document encoded side by side, each into its own slot.
void encode_all(ConversionContext& ctx, const af::ImportedDocument& imported) {
  std::vector<const af::PixelImage*> pictures;
  for (const auto& page : imported.pages)
    for (const auto& item : page.layers) collect_pixels(item, pictures);
  // A lone picture has nothing to run beside; convert_picture encodes it when it gets there.
  if (pictures.size() < 2) return;
  std::vector<std::optional<EncodedPicture>> made(pictures.size());
  tbb::parallel_for(std::size_t{0}, pictures.size(), [&](std::size_t i) {
    made[i] = encode_pixels(*pictures[i]);
  });
  // The map is filled on one thread after the parallel part. A picture that failed gets no entry,
  // and convert_picture then tries it itself.
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (made[i]) ctx.encoded.emplace(pictures[i], std::move(*made[i]));
}

}  // namespace

// Puts a picture into the image store and returns a record with its key, size and placement.
// Pixels become a PNG, files in a known format keep their bytes, and other formats are decoded and
// written as PNG.
std::optional<tindrel_doc::node::ImageRecord> convert_picture(ConversionContext& ctx, const af::PixelImage& picture,
                                                             const PageTransform& t) {
  namespace img = tl::image;
  std::vector<std::uint8_t> bytes;
  std::string key;  // known already for pixel pictures
  std::shared_ptr<doc::SplitRows> split;
  if (picture.kind == af::PixelImage::Kind::Pixels) {
    const std::uint64_t w = picture.width, h = picture.height;
    // The same test as in encode_pixels, needed here because the product is computed on the next
    // line.
    if (w != 0 && h != 0 && w * 4 > std::numeric_limits<std::uint64_t>::max() / h) return std::nullopt;
    if (picture.data.size() < w * h * 4) return std::nullopt;
    // The encoded bytes are moved out and the entry erased, so their memory is not held on to
    // after the picture is placed.
    if (auto it = ctx.encoded.find(&picture); it != ctx.encoded.end()) {
      bytes = std::move(it->second.png);
      key = std::move(it->second.key);
      split = std::move(it->second.split);
      ctx.encoded.erase(it);
    } else {
      auto made = encode_pixels(picture);
      if (!made) return std::nullopt;
      bytes = std::move(made->png);
      key = std::move(made->key);
      split = std::move(made->split);
    }
  } else if (picture.kind == af::PixelImage::Kind::ImageFile) {
    bytes = picture.data;
  } else {
    return std::nullopt;
  }
  constexpr const char* kUndecodable = "an embedded image that could not be decoded was left out";
  auto format = img::guess_format(bytes);
  std::string media;
  std::uint32_t sw = 0, sh = 0;
  if (format && (*format == img::Format::Png || *format == img::Format::Jpeg || *format == img::Format::Gif ||
                 *format == img::Format::Webp)) {
    // Only the header is read: the decoder's size limits are for pictures that get decoded.
    const img::Limits header_only{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()};
    auto header = img::read_header_as(*format, bytes, header_only);
    if (!header) {
      ctx.warn(kUndecodable);
      return std::nullopt;
    }
    media = img::media_type(*format);
    sw = header->width, sh = header->height;
  } else {
    // Formats kept only as PNG.
    auto px = format ? img::decode(bytes) : std::unexpected(img::ImageError{img::ErrorKind::Unrecognised, {}});
    std::expected<std::vector<std::uint8_t>, img::ImageError> png =
        px ? img::encode_png(*px) : std::unexpected(px.error());
    if (!png) {
      ctx.warn(kUndecodable);
      return std::nullopt;
    }
    // The PNG replaces the original bytes before the key is computed, so the key belongs to what
    // is stored.
    bytes = std::move(*png);
    media = "image/png";
    sw = px->width, sh = px->height;
  }
  // Has to come before the bytes are moved into the store. Only pixel pictures arrive with a key.
  if (key.empty()) key = store_key(bytes);
  auto& store = ctx.document.images;
  // Identical bytes have the same key and are stored once; further copies only refer to it.
  if (!store.contains(key)) {
    auto image = doc::EmbeddedImage::make(media, std::move(bytes));
    if (split) {
      // Ties the rows to the stored data they were made from.
      split->of = image.data;
      image.split = std::move(split);
    }
    store.emplace(key, std::move(image));
  }
  const auto& m = picture.transform;
  // The picture's transform counts in the width and height Affinity gives, the record's in the
  // file's pixels. A width of 400 for a file 200 pixels wide gives a factor of 2. The lower bound
  // avoids a division by zero.
  const double fx = double(picture.width) / std::max<std::uint32_t>(sw, 1);
  const double fy = double(picture.height) / std::max<std::uint32_t>(sh, 1);
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = sw;
  rec.height = sh;
  // Picture transform, then page transform. The factors stretch the two axes only; the position in
  // the last two values is left alone.
  rec.xf = {(m.a * t.a + m.b * t.c) * fx, (m.a * t.b + m.b * t.d) * fx, (m.c * t.a + m.d * t.c) * fy,
            (m.c * t.b + m.d * t.d) * fy, m.e * t.a + m.f * t.c + t.e, m.e * t.b + m.f * t.d + t.f};
  return rec;
}

// The counter rises for named layers too, so an unnamed one made third is "Layer 3". The colour
// repeats after nine layers.
NodeRef make_layer(ConversionContext& ctx, std::optional<std::string> name, tindrel_doc::Children children) {
  const std::uint64_t id = next_id(ctx);
  ++ctx.layers_made;
  std::string n = name ? std::move(*name) : "Layer " + tl::num::integer(std::int64_t(ctx.layers_made));
  Node layer = Node::layer(id, n, doc::node::LayerColor::preset(std::uint8_t(ctx.layers_made % 9)));
  std::get<kind::Layer>(layer.kind).children = std::move(children);
  return NodeRef::make(std::move(layer));
}

// Converts one item and what lies below it, from the inside out: children, the node itself, its
// mask, then the clip group around both. Gives nothing when neither the item nor its children
// leave something to show.
std::optional<NodeRef> convert_item(ConversionContext& ctx, const af::ImportedLayer& item, const PageTransform& t,
                                    std::vector<ArtboardEntry>& artboards, bool top_level) {
  const auto& content = item.content.v;
  // The variant's position is the kind: 0 point text, 1 frame text, 2 layer, 3 group, 4 artboard,
  // 5 shape, 7 picture. Reordering the variant would change what the cases below mean.
  const std::size_t tag = content.index();
  // Entered before the children are converted, so an artboard comes before those nested in it,
  // both in the list and in the default numbering.
  if (const auto* a = std::get_if<4>(&content)) {
    std::string name = item.name.empty() ? "Artboard " + tl::num::integer(std::int64_t(artboards.size() + 1)) : item.name;
    artboards.push_back({std::move(name), af::transformed_bounds(a->rect, t)});
  }
  // Only layers directly inside top-level layers stay layers; a layer below a group or shape
  // becomes a group.
  auto children = convert_children(ctx, item.children, t, artboards, tag == 2 && top_level);
  std::optional<Node> node;
  switch (tag) {
    case 2:
      if (top_level) {
        Node layer = *make_layer(ctx, item.name.empty() ? std::string("Layer") : item.name, std::move(children));
        layer.visible = item.visible;
        layer.locked = item.locked;
        layer.opacity = float(item.opacity);
        layer.blend = map_blend_mode(ctx, item.blend);
        node = std::move(layer);
        break;
      }
      [[fallthrough]];
    case 3:
      node = finish_node(ctx, item, kind::Group{false, std::move(children)});
      // A pass-through group lets its children blend with what lies beneath it; other groups blend
      // within themselves first.
      node->isolate = item.blend != af::LayerBlend::PassThrough;
      break;
    case 4: {
      const auto& a = std::get<4>(content);
      node = clip_group(ctx, item, a.fill_rule, a.outlines, a.fills, a.strokes, t, std::move(children));
      node->name = item.name.empty() ? std::string("Artboard") : item.name;
      break;
    }
    case 5: {
      const auto& sh = std::get<5>(content);
      // A shape with children clips them; one without is a plain path and needs no group.
      if (!children.empty()) {
        node = clip_group(ctx, item, sh.fill_rule, sh.outlines, sh.fills, sh.strokes, t, std::move(children));
      } else {
        node = finish_node(ctx, item, kind::Path{sh.fill_rule, false, false, std::nullopt,
                                                 outlines_to_path(sh.outlines, t)});
        node->appearance = tl::Arc<doc::Appearance>::make(convert_appearance(ctx, sh.fills, sh.strokes, t));
      }
      break;
    }
    case 0:
    case 1: {
      Node text = finish_node(ctx, item, kind::Type{convert_text(ctx, std::get_if<0>(&content) ? std::get<0>(content)
                                                                                                 : std::get<1>(content),
                                                                 tag == 1, t)});
      if (children.empty()) {
        node = std::move(text);
      } else {
        // The text comes first and its children after it. The item's name, opacity and blend mode
        // stay on the text, and the group around them gets only an id.
        children.insert(children.begin(), NodeRef::make(std::move(text)));
        node = Node::group(next_id(ctx), std::move(children));
      }
      break;
    }
    case 7:
      // A picture that cannot be converted falls through to the default, where its children are
      // kept as a group if it has some.
      if (auto body = convert_picture(ctx, std::get<7>(content).image, t)) {
        node = finish_node(ctx, item, kind::Image{std::move(*body)});
        break;
      }
      [[fallthrough]];
    default:
      if (!children.empty()) node = finish_node(ctx, item, kind::Group{false, std::move(children)});
      break;
  }
  if (!node) return std::nullopt;
  // If the mask cannot be converted, the node is kept without one.
  if (item.mask.kind != af::PixelImage::Kind::Nothing)
    if (auto body = convert_picture(ctx, item.mask, t)) {
      Node art = Node::make(next_id(ctx), kind::Image{std::move(*body)});
      doc::node::ExtrasEdit edit(*node);
      edit->mask = doc::node::wrap_node(std::move(art), true);
    }
  if (item.clip_outlines) {
    Node clip = Node::make(next_id(ctx), kind::Path{doc::node::FillRule::NonZero, true, false, std::nullopt,
                                                    outlines_to_path(*item.clip_outlines, t)});
    const float opacity = node->opacity;
    const auto blend = node->blend;
    const bool visible = node->visible;
    auto name = node->name;
    // Opacity and blend mode move to the clip group. Left on the node as well they would act
    // twice: 0.5 inside 0.5 shows as 0.25.
    node->opacity = 1.0f;
    node->blend = doc::BlendMode::Normal;
    Node group = Node::make(next_id(ctx), kind::Group{true, {NodeRef::make(std::move(clip)), NodeRef::make(std::move(*node))}});
    group.opacity = opacity;
    group.blend = blend;
    group.visible = visible;
    group.name = std::move(name);
    node = std::move(group);
  }
  return NodeRef::make(std::move(*node));
}

// A failed import is still a result: an empty 1 by 1 document with the error as its note and the
// flag set. The error return is kept for a document without a page of some size.
std::expected<AffinityResult, std::string> assemble_affinity(std::span<const std::uint8_t> bytes) {
  auto imported = af::import_document(bytes, kMaxEntry, kMaxTotal);
  if (!imported) return AffinityResult{doc::Document::make(1, 1), {imported.error().fmt()}, true};
  // The scale turns the document's pixels into points: at 300 dpi it is 0.24, so 2480 pixels
  // become 595.2 points.
  ConversionContext ctx{doc::Document::make(0, 0), {}, 72.0 / imported->dpi, 0};
  // Has to run before the layers are converted, as convert_picture takes the finished pictures out
  // of the context.
  encode_all(ctx, *imported);
  std::vector<ArtboardEntry> boards;
  tindrel_doc::Children layers;
  double cursor = 0;
  const bool many_spreads = imported->pages.size() > 1;
  for (std::size_t i = 0; i < imported->pages.size(); ++i) {
    const auto& page = imported->pages[i];
    // The first spread keeps its place; later ones are moved so that their left edge lands on the
    // cursor. After a spread ending at 595.2 the cursor is 631.2, and a spread with x0 = 100 at
    // scale 0.24 gets dx = 631.2 - 24 = 607.2.
    const double dx = i == 0 ? 0.0 : cursor - page.bounds.x0 * ctx.scale;
    const PageTransform t{ctx.scale, 0, 0, ctx.scale, dx, 0};
    // The count before this page, which shows afterwards whether its layers brought artboards of
    // their own.
    const std::size_t k = boards.size();
    tindrel_doc::Children loose;
    // Objects outside a layer are collected and put into one layer when a real layer or an
    // artboard follows, so the stacking order is kept.
    auto flush = [&] {
      if (loose.empty()) return;
      layers.push_back(make_layer(ctx, std::nullopt, std::move(loose)));
      loose.clear();
    };
    for (const auto& item : page.layers) {
      const std::size_t tag = item.content.v.index();
      if (tag == 2) {
        // Converted before the flush, so this layer takes its number and id ahead of the layer of
        // loose objects, although it is listed after it.
        auto n = convert_item(ctx, item, t, boards, true);
        flush();
        if (n) layers.push_back(std::move(*n));
      } else if (tag == 4) {
        auto n = convert_item(ctx, item, t, boards, true);
        std::optional<NodeRef> wrapped;
        if (n) {
          // The artboard's clip group gets a layer of its own. Visibility and lock are set on that
          // layer too, so the layer shows the artboard's state.
          Node layer = *make_layer(ctx, item.name.empty() ? std::string("Artboard") : item.name, {std::move(*n)});
          layer.visible = item.visible;
          layer.locked = item.locked;
          wrapped = NodeRef::make(std::move(layer));
        }
        flush();
        if (wrapped) layers.push_back(std::move(*wrapped));
      } else if (auto n = convert_item(ctx, item, t, boards, false)) {
        loose.push_back(std::move(*n));
      }
    }
    flush();
    // A page without artboards gets one board per page rectangle, or one for the whole spread when
    // it lists none. The numbering runs on over the spreads: after two boards comes "Page 3".
    if (boards.size() == k) {
      std::vector<af::Rect> rects = page.page_rects;
      if (rects.empty()) rects.push_back(page.bounds);
      const char* prefix = many_spreads || page.page_rects.size() > 1 ? "Page" : "Artboard";
      for (const auto& r : rects)
        boards.push_back({std::string(prefix) + " " + tl::num::integer(std::int64_t(boards.size() + 1)),
                          af::transformed_bounds(r, t)});
    }
    if (!boards.empty()) {
      // Takes the rightmost edge of the boards so far, and the cursor never moves back, so a
      // narrow or empty spread cannot make the next one overlap.
      double right = boards.front().rect.x1;
      for (const auto& b : boards) right = std::max(right, b.rect.x1);
      cursor = std::max(cursor, right);
    }
    cursor += kSpreadGap;
    if (i == 0 && page.transparent_background) ctx.warn("transparent page backgrounds show as white artboards");
  }
  ctx.document.artboards.clear();
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const auto& r = boards[i].rect;
    // Written as a negation so that a NaN side is skipped as well as an empty or reversed one.
    if (!(r.x1 > r.x0) || !(r.y1 > r.y0)) continue;
    doc::Artboard a;
    a.name = boards[i].name;
    a.x = r.x0;
    a.y = r.y0;
    a.width = r.x1 - r.x0;
    a.height = r.y1 - r.y0;
    // Counts places in the full list, so a skipped board leaves a gap: if the second of three is
    // empty, the numbers are 1 and 3.
    a.value_a = std::uint32_t(i + 1);
    ctx.document.artboards.push_back(std::move(a));
  }
  if (ctx.document.artboards.empty()) return std::unexpected(std::string("the Affinity document has no page with a size"));
  // The document gets at least one layer, even if nothing could be converted.
  if (layers.empty()) layers.push_back(make_layer(ctx, std::nullopt, {}));
  // Text in fonts that aren't installed, named as the Illustrator road names it.
  if (auto note = tindrel_eps::import::ai::missing_fonts_note(layers)) ctx.warn(*note);
  // Moved only now, as the font check above still reads the layers.
  ctx.document.layers = std::move(layers);
  AffinityResult out{std::move(ctx.document), {}, false};
  // The importer's warnings come first, then the notes collected during conversion. The document
  // has already been moved out of the context, so only its notes are still used.
  for (const auto& w : imported->warnings) out.notes.push_back("Affinity: not imported or approximated: " + w + ".");
  for (const auto& n : ctx.notes) out.notes.push_back("Affinity: " + n + ".");
  return out;
}

}  // namespace app_lib::foreign
