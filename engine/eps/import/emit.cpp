// Warnings, clip levels and the emission of filled and stroked paths.
#include <algorithm>

#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_eps::import {

using tindrel_doc::node::Node;

// Warnings are compared by their full text, so a message with varying numbers in it would be
// listed once for each variant.
void warn_once(PsImportState& im, std::string_view text) {
  if (std::find(im.warnings.begin(), im.warnings.end(), text) == im.warnings.end()) im.warnings.emplace_back(text);
}

// Gives nothing when the clip would not cut the page, which spares the caller a needless level.
// Only short paths without curves are tested. An empty path keeps its infinite bounds, fails the
// test and so still becomes an entry.
std::optional<ClipRef> make_clip_entry(PsImportState& im, std::vector<CurveElement> path, bool even_odd) {
  if (path.size() < 7 && std::none_of(path.begin(), path.end(), [](const CurveElement& e) {
        return e.kind == tindrel_geom::ElemKind::QuadTo || e.kind == tindrel_geom::ElemKind::CubicTo;
      })) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& e : path)
      for (const Point& p : e.points()) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
    // Half a unit of slack lets rounded page boxes through: bounds from 0.3 to 99.8 still hold a
    // page from 0 to 100.
    auto inside = [&](double x, double y) { return x0 - 0.5 <= x && x < x1 + 0.5 && y0 - 0.5 <= y && y < y1 + 0.5; };
    if (inside(im.page_x, im.page_y) && inside(im.page_x + im.page_width, im.page_y + im.page_height)) return std::nullopt;
  }
  // The fresh number becomes the entry's id, by which emit_stroked_path later tells whether two
  // clip chains are the same.
  ++im.group_counter;
  return std::make_shared<const ClipEntry>(ClipEntry{im.group_counter, std::move(path), even_odd});
}

void push_clip(PsImportState& im, std::vector<ClipRef>& clips, ClipRef entry) {
  if (clips.size() < 128) {
    clips.push_back(std::move(entry));
    return;
  }
  warn_once(im, "clips nested more than 128 deep were left out: what they clip is clipped by the clips around them");
}

namespace {

// Only solid paints without a swatch are counted, and gray ones add to neither total.
void count_paint(PsImportState& im, const tindrel_color::Paint& paint) {
  const auto* s = std::get_if<tindrel_color::SolidPaint>(&paint);
  if (!s || s->swatch) return;
  if (s->color.model == tindrel_color::ColorModel::Rgb) ++im.rgb_paints;
  if (s->color.model == tindrel_color::ColorModel::Cmyk) ++im.cmyk_paints;
}

// The appearance starts with a single item, to which emit_stroked_path may add a stroke.
Node path_node(const std::vector<CurveElement>& path, tindrel_doc::AppearanceItem item) {
  tindrel_doc::Appearance a;
  a.items.push_back(std::move(item));
  return Node::path_with_appearance(0, tindrel_geom::path::path_data_from_curve_path(path), std::move(a));
}

// Coordinates must be equal exactly, without tolerance. Equal kinds come first, so that both
// elements have the same number of points.
bool same_elements(const std::vector<CurveElement>& a, const std::vector<CurveElement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].kind != b[k].kind) return false;
    auto pa = a[k].points(), pb = b[k].points();
    for (std::size_t j = 0; j < pa.size(); ++j)
      if (!(pa[j].x == pb[j].x && pa[j].y == pb[j].y)) return false;
  }
  return true;
}

}  // namespace

bool emit_filled_path(PsImportState& im, std::vector<CurveElement> path, bool even_odd, tindrel_color::Paint paint,
                      bool overprint, const std::vector<ClipRef>& clips) {
  // Counted before the paint is moved into the layer. The path likewise moves into
  // last_filled_path only after the node was built from it and emitted.
  count_paint(im, paint);
  tindrel_doc::FillLayer fill;
  fill.paint = std::move(paint);
  fill.overprint = overprint;
  Node n = path_node(path, std::move(fill));
  if (auto* p = std::get_if<tindrel_doc::node::kind::Path>(&n.kind))
    p->rule = even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero;
  if (!emit_object(im, std::move(n), clips)) return false;
  im.last_filled_path = std::move(path);
  return true;
}

void emit_stroked_path(PsImportState& im, std::vector<CurveElement> path, tindrel_doc::StrokeLayer stroke,
                       const std::vector<ClipRef>& clips) {
  count_paint(im, stroke.paint);
  // A stroke along the path just filled, under the same clips, joins the fill's object as a second
  // appearance item instead of becoming an object of its own.
  if (im.last_filled_path && !im.output.empty() && same_elements(*im.last_filled_path, path)) {
    auto chain = merge_clip_lists(im, clips);
    auto& last = im.output.back();
    bool same = chain.size() == last.clip_chain.size();
    for (std::size_t k = 0; same && k < chain.size(); ++k) same = chain[k]->id == last.clip_chain[k]->id;
    if (same) {
      last.node.appearance.make_mut().items.push_back(std::move(stroke));
      // Cleared so that a second stroke of the same path gets its own object.
      im.last_filled_path.reset();
      return;
    }
  }
  emit_object(im, path_node(path, std::move(stroke)), clips);
}

}  // namespace tindrel_eps::import
