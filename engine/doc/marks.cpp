/*
 * Turns mark settings, a trim rectangle and its bleeds into plain lines, circles, patches and a
 * text position, then wraps those as document nodes under one named group. The geometry is worked
 * out first without ids or nodes, and the group functions only convert it. mark_distance gives the
 * gap between the trim edge and the marks; the geometry and the margin both use it, so a change to
 * that gap moves the marks and the space reserved for them together. Marks fill a band 18 units
 * deep beyond that gap, with page text below it.
 */
#include "engine/doc/marks.hpp"

#include <algorithm>
#include <cmath>

#include "engine/geom/path.hpp"

namespace tindrel_doc {

namespace gp = tindrel_geom::path;
using tindrel_color::Color;
using tindrel_color::SolidPaint;

namespace {

// Starting from 0 makes negative bleeds count as none, so callers can test the result with > 0.
double max_bleed(const Bleed& b) {
  double m = 0.0;
  for (double v : b) m = std::max(m, v);
  return m;
}

Appearance marks_appearance(double weight) {
  return appearance::fill_and_stroke(tindrel_color::NoPaint{}, tindrel_color::registration_paint(), weight);
}

Node path_node(std::uint64_t id, gp::PathData data, const Appearance& a) {
  return Node::path_with_appearance(id, std::move(data), a);
}

Node named_group(std::uint64_t id, node::Children children, const char* name) {
  Node g = Node::group(id, std::move(children));
  g.name = name;
  return g;
}

Paint cmyk(float c, float m, float y, float k) { return SolidPaint{Color::cmyk(c, m, y, k), std::nullopt, 1.0f}; }

// Lays 10-unit squares from start towards end, keeping only whole squares that fit: 5 to 89 gives
// floor(8.4) = 8. Paints beyond that number are dropped, and spare room stays empty.
void patch_row(double start, double end, double top, const std::vector<Paint>& paints, std::vector<ColorPatch>& out) {
  const double span = std::floor((end - start) / 10.0);
  // The test comes before the cast because converting a negative double to an unsigned type is
  // undefined; a trim box too narrow for the row gives a negative span and so no patches.
  const std::size_t n = span > 0.0 ? static_cast<std::size_t>(span) : 0;
  for (std::size_t i = 0; i < n && i < paints.size(); ++i) {
    const double x = start + 10.0 * double(i);
    out.push_back({Rect{x, top, x + 10.0, top + 10.0}, paints[i]});
  }
}

}  // namespace

CropMarkParams crop_mark_params_for_style(std::optional<std::string_view> style) {
  CropMarkParams p;
  // The length test keeps the indexing below in range for both strings. An absent style or one of
  // another length leaves the defaults, which are roman.
  if (style && style->size() == 8) {
    bool eq = true;
    for (std::size_t i = 0; i < 8; ++i) {
      char c = (*style)[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      eq = eq && c == "japanese"[i];
    }
    p.japanese = eq;
  }
  return p;
}

// Roman marks start at the larger of offset and bleed: offset 6 with bleed 8.5 gives 8.5. Japanese
// marks ignore the offset and start at the bleed edge, with three millimetres standing in for a
// zero bleed.
double mark_distance(const MarkSettings& s, const Bleed& bleed) {
  const double b = max_bleed(bleed);
  if (s.japanese) return b > 0.0 ? b : kThreeMillimetres;
  return std::max(s.offset, b);
}

// Each corner carries the signs that point away from the box, so one formula serves all four.
// Roman style gives 8 lines, two per corner; Japanese gives 24, four per corner and two per side.
// Roman reads offset and not bleed, Japanese the reverse.
std::vector<MarkLine> crop_mark_lines(const CropMarkParams& p, const Rect& r) {
  const double o = p.offset, L = p.length, b = p.bleed;
  struct Corner {
    Point at, d;
  };
  const Corner corners[4] = {{{r.x0, r.y0}, {-1, -1}}, {{r.x1, r.y0}, {1, -1}}, {{r.x1, r.y1}, {1, 1}},
                             {{r.x0, r.y1}, {-1, 1}}};
  std::vector<MarkLine> out;
  for (const auto& [c, d] : corners) {
    const double x = c.x, y = c.y;
    if (!p.japanese) {
      // With offset 9 and length 18, the corner (0, 0) pointing to (-1, -1) gets a horizontal line
      // from x = -9 to x = -27.
      out.push_back({{x + o * d.x, y}, {x + (o + L) * d.x, y}});
      out.push_back({{x, y + o * d.y}, {x, y + (o + L) * d.y}});
    } else {
      // The first two lines continue the trim edges but start only beyond the bleed. The other two
      // lie on the bleed edges and start level with the trim corner, so each corner shows trim and
      // bleed as a double mark.
      const double g = L + b;
      out.push_back({{x + b * d.x, y}, {x + g * d.x, y}});
      out.push_back({{x, y + b * d.y}, {x, y + g * d.y}});
      out.push_back({{x, y + b * d.y}, {x + g * d.x, y + b * d.y}});
      out.push_back({{x + b * d.x, y}, {x + b * d.x, y + g * d.y}});
    }
  }
  if (p.japanese) {
    const double g = L + b;
    const double mx = (r.x0 + r.x1) / 2.0, my = (r.y0 + r.y1) / 2.0;
    const Corner sides[4] = {{{mx, r.y0}, {0, -1}}, {{r.x1, my}, {1, 0}}, {{mx, r.y1}, {0, 1}}, {{r.x0, my}, {-1, 0}}};
    // Here the pair holds a side's midpoint and its outward unit vector. One line runs outwards
    // from the bleed edge for the full length, and a bar of the same length crosses it halfway.
    for (const auto& [m, v] : sides) {
      out.push_back({m + v * b, m + v * g});
      const Point c = m + v * (L / 2.0 + b);
      // Swapping the components gives a perpendicular only because each vector here lies along an
      // axis; a slanted one would need a sign change too.
      const Point w = Point{v.y, v.x} * (L / 2.0);
      out.push_back({c - w, c + w});
    }
  }
  return out;
}

// Ids are drawn for the lines first and for the group last, so the order of calls to the id source
// decides the numbering.
Node trim_marks_group(const CropMarkParams& p, const Rect& box, const IdSource& ids) {
  const Appearance a = marks_appearance(p.weight);
  node::Children children;
  for (const auto& l : crop_mark_lines(p, box)) children.push_back(NodeRef::make(path_node(ids(), gp::line_path(l.a, l.b), a)));
  return named_group(ids(), std::move(children), "Trim Marks");
}

MarksGeometry printer_marks_geometry(const MarkSettings& s, const Rect& t, const Bleed& bleed,
                                     const std::vector<Paint>& extra) {
  MarksGeometry g;
  const double B = max_bleed(bleed), D = mark_distance(s, bleed);
  const double mx = (t.x0 + t.x1) / 2.0, my = (t.y0 + t.y1) / 2.0;
  if (s.trim_marks) {
    // The bleed falls back as in mark_distance, so in either style the crop marks begin exactly at
    // D.
    CropMarkParams p{std::max(s.offset, B), 18.0, B > 0.0 ? B : kThreeMillimetres, s.weight, s.japanese};
    g.lines = crop_mark_lines(p, t);
  }
  if (s.registration_marks) {
    const std::pair<Point, Point> sides[4] = {
        {{mx, t.y0}, {0, -1}}, {{t.x1, my}, {1, 0}}, {{mx, t.y1}, {0, 1}}, {{t.x0, my}, {-1, 0}}};
    for (const auto& [m, v] : sides) {
      // The arms are 9 long, so a target centred at D + 9 fills the band from D to D + 18, level
      // with the crop marks.
      const Point c = m + v * (9.0 + D);
      g.circles.push_back({c, 6.0});
      g.circles.push_back({c, 3.0});
      // Japanese crop marks already draw a cross of the same centre and size at each side's
      // midpoint, so only the circles are added then.
      if (!(s.trim_marks && s.japanese)) {
        g.lines.push_back({{c.x - 9.0, c.y}, {c.x + 9.0, c.y}});
        g.lines.push_back({{c.x, c.y - 9.0}, {c.x, c.y + 9.0}});
      }
    }
  }
  if (s.color_bars) {
    // Patches are 10 high, so they lie from D + 4 to D + 14 outside the trim edge, centred in the
    // 18-unit band.
    const double top = t.y0 - D - 14.0;
    std::vector<Paint> left = {cmyk(1, 0, 0, 0), cmyk(0, 1, 0, 0), cmyk(0, 0, 1, 0), cmyk(0, 0, 0, 1),
                               cmyk(1, 1, 0, 0), cmyk(1, 0, 1, 0), cmyk(0, 1, 1, 0), cmyk(1, 1, 1, 0)};
    // Extra paints come after the eight fixed ones and are therefore the first to go when the row
    // is short.
    left.insert(left.end(), extra.begin(), extra.end());
    std::vector<Paint> right;
    for (int k = 1; k <= 10; ++k) right.push_back(cmyk(0, 0, 0, static_cast<float>(k) / 10.0f));
    // The 11 units kept free on each side of the middle clear the target's 9-unit arms. A trim box
    // 200 wide leaves 84 units per row, so 8 patches: no extra paints, and only the first 8 of the
    // ten black tints.
    patch_row(t.x0 + 5.0, mx - 11.0, top, left, g.patches);
    patch_row(mx + 11.0, t.x1 - 5.0, top, right, g.patches);
  }
  if (s.page_info) g.text_at = Point{t.x0, t.y1 + D + 18.0 + s.weight + 7.700000000000001};
  return g;
}

// Children are added as patches, lines, circles, then text, which fixes both their ids and their
// order in the group. Text needs both the setting and a non-empty string.
Node printer_marks_group(const MarkSettings& s, const Rect& trim, const Bleed& bleed, const std::vector<Paint>& extra,
                         const std::string& page_info, const IdSource& ids) {
  const MarksGeometry g = printer_marks_geometry(s, trim, bleed, extra);
  const Appearance a = marks_appearance(s.weight);
  node::Children children;
  for (const auto& p : g.patches)
    children.push_back(NodeRef::make(path_node(
        ids(), gp::rect_path({p.box.x0, p.box.y0}, {p.box.x1, p.box.y1}),
        appearance::fill_and_stroke(p.paint, tindrel_color::NoPaint{}, 0.0))));
  for (const auto& l : g.lines) children.push_back(NodeRef::make(path_node(ids(), gp::line_path(l.a, l.b), a)));
  for (const auto& c : g.circles)
    children.push_back(NodeRef::make(
        path_node(ids(), gp::ellipse_path({c.c.x - c.r, c.c.y - c.r}, {c.c.x + c.r, c.c.y + c.r}), a)));
  if (!page_info.empty() && g.text_at) {
    CharStyle style = CharStyle::default_style();
    style.size = 7.0;
    style.fill = tindrel_color::registration_paint();
    node::kind::Type t{Box<TextObject>(text::new_point_text(g.text_at->x, g.text_at->y, page_info, style))};
    children.push_back(NodeRef::make(Node::make(ids(), std::move(t))));
  }
  return named_group(ids(), std::move(children), "Printer's Marks");
}

// Turning on a single mark reserves the whole band on all four sides. With weight 0.25, offset 6
// and no bleed, roman marks need 24.25 a side, and page text raises the bottom to 35.45, which is
// 3.5 beyond the text position.
std::array<double, 4> marks_margin(const MarkSettings& s, const Bleed& bleed) {
  if (!s.trim_marks && !s.registration_marks && !s.color_bars && !s.page_info) return {0.0, 0.0, 0.0, 0.0};
  const double m = mark_distance(s, bleed) + 18.0 + s.weight;
  return {m, s.page_info ? m + 11.200000000000001 : m, m, m};
}

}  // namespace tindrel_doc
