// Checking the layers against the file's page: both drawn by the renderer and compared pixel by
// pixel, with text areas kept out of the measure of solid differences.
#include "engine/eps/import/ai/page_check.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "engine/doc/bounds.hpp"

namespace tindrel_eps::import::ai {

using tindrel_doc::Document;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Children;
using tindrel_doc::node::Node;
namespace nk = tindrel_doc::node::kind;

namespace {

// A failed drawing gives an empty 0 by 0 raster. Its size can't match that of a page that was
// drawn, so the comparison then reports a full difference of 1.
Raster draw(tindrel_render::RenderState& rs, const Document& doc, const Rect& a, double scale) {
  auto r = tindrel_render::draw_document_area(rs, doc, a.x0, a.y0, a.x1, a.y1, scale, false);
  if (!r) return {};
  return {std::move(r->pixels), r->width, r->height};
}

// The document as drawn for a check: layers that print nothing hidden, on a copy when any is.
const Document& drawing_copy(const Document& doc, std::optional<Document>& copy) {
  // The result refers either to `doc` or into `copy`, so the caller must keep `copy` alive as long
  // as it uses the result.
  Children layers = doc.layers;
  if (!hide_non_printing_layers(layers)) return doc;
  copy.emplace(doc);
  copy->layers = std::move(layers);
  return *copy;
}

// The colours are premultiplied, so white shows through by adding 255 minus alpha: half-covered
// black (0, 0, 0, 128) becomes 127 in each channel.
std::array<int, 3> over_white(const std::uint8_t* p) {
  const int a = p[3];
  return {std::min(p[0] + 255 - a, 255), std::min(p[1] + 255 - a, 255), std::min(p[2] + 255 - a, 255)};
}

// Compares lightness and the presence of ink, not hue. Pure red (76) and pure blue (29) are 47
// apart, within the limit of 48, and both carry ink, so they pass as equal.
bool pixels_differ(const std::uint8_t* p, const std::uint8_t* q) {
  const auto a = over_white(p), b = over_white(q);
  const int la = (299 * a[0] + 587 * a[1] + 114 * a[2]) / 1000, lb = (299 * b[0] + 587 * b[1] + 114 * b[2]) / 1000;
  if (std::abs(la - lb) > 48) return true;
  // The lowest channel's distance from white finds light but saturated ink. Yellow and white are
  // just 30 apart in lightness (225 and 255), but here they give 255 and 0, so they differ.
  const int da = 255 - std::min({a[0], a[1], a[2]}), db = 255 - std::min({b[0], b[1], b[2]});
  if (da > 8 && db > 8) return false;
  return std::abs(da - db) > 48;
}

// An inverted rectangle has area 0. intersect relies on that, as it returns one for rectangles
// that don't meet.
double area_of(const Rect& r) { return std::max(0.0, r.x1 - r.x0) * std::max(0.0, r.y1 - r.y0); }

Rect intersect(const Rect& a, const Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

std::optional<Rect> document_bounds(const Document& doc) {
  tindrel_render::RenderState rs = tindrel_render::new_renderer();
  std::optional<Rect> out;
  for (const auto& layer : doc.layers)
    if (layer->visible) tindrel_doc::node::union_into(out, tindrel_render::render_bounds(rs, layer));
  return out;
}

}  // namespace

// A longer side of 800 units gives 0.5; one of 50 gives 8, which is cut to 4. The floor of 1 keeps
// an empty area from dividing by zero.
double check_scale(const Rect& area) {
  const double w = area.x1 - area.x0, h = area.y1 - area.y0;
  return std::min(400.0 / std::max(std::max(w, h), 1.0), 4.0);
}

// The page is drawn once, and its raster, text boxes and scale serve the later calls of compare
// and difference. Those need an area of the page's size, or the rasters don't match.
PageCheck PageCheck::make(const PageReference& reference) {
  PageCheck c;
  c.scale = check_scale(reference.page_area);
  {
    tindrel_render::RenderState rs = tindrel_render::new_renderer();
    c.page_raster = draw(rs, *reference.page_document, reference.page_area, c.scale);
  }
  // The boxes are in pixels from the raster's corner, so they can be joined with the layers'
  // boxes, which are measured from the layers' own corner.
  collect_text_boxes(reference.page_document->layers, reference.page_area.x0, reference.page_area.y0, c.scale,
                     c.page_text_boxes);
  c.renderer = std::make_unique<tindrel_render::RenderState>(tindrel_render::new_renderer());
  return c;
}

std::pair<double, double> PageCheck::compare(const Document& document, const Rect& area) {
  std::optional<Document> copy;
  const Document& drawn = drawing_copy(document, copy);
  const Raster layers = draw(*renderer, drawn, area, scale);
  // Text of both sides is masked, so letters that one side lacks stay out of the solid share. They
  // still count as changed.
  std::vector<Rect> boxes = page_text_boxes;
  collect_text_boxes(drawn.layers, area.x0, area.y0, scale, boxes);
  return compare_rasters(page_raster, layers, boxes);
}

// Tests the three channels one by one, so a change of hue counts here, and text isn't masked.
// drop_undrawn_text uses it to measure the effect of a single text object.
double PageCheck::difference(const Document& document, const Rect& area) {
  std::optional<Document> copy;
  const Raster layers = draw(*renderer, drawing_copy(document, copy), area, scale);
  if (layers.width != page_raster.width || layers.height != page_raster.height) return 1.0;
  const std::size_t n = std::size_t(layers.width) * layers.height;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n && 4 * i + 3 < layers.pixels.size() && 4 * i + 3 < page_raster.pixels.size(); ++i) {
    const auto a = over_white(&page_raster.pixels[4 * i]), b = over_white(&layers.pixels[4 * i]);
    if (std::abs(a[0] - b[0]) > 64 || std::abs(a[1] - b[1]) > 64 || std::abs(a[2] - b[2]) > 64) ++count;
  }
  return double(count) / double(std::max<std::size_t>(n, 1));
}

// Gives the share of changed pixels, then that of solid ones. Rasters of unequal size, or with too
// few bytes for their size, count as wholly different.
std::pair<double, double> compare_rasters(const Raster& page, const Raster& layers, const std::vector<Rect>& boxes) {
  if (page.width != layers.width || page.height != layers.height) return {1.0, 1.0};
  const std::size_t w = page.width, h = page.height, n = w * h;
  if (page.pixels.size() < 4 * n || layers.pixels.size() < 4 * n) return {1.0, 1.0};
  std::vector<std::uint8_t> differs(n);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    differs[i] = pixels_differ(&page.pixels[4 * i], &layers.pixels[4 * i]);
    changed += differs[i];
  }
  // A box marks its four corners, and the two running sums below turn the marks into the number of
  // boxes over each pixel, so a large box costs no more than a small one. The spare row and column
  // take the marks of boxes that reach the right or bottom edge.
  std::vector<std::int32_t> grid((w + 1) * (h + 1), 0);
  auto clampi = [](double v, std::size_t hi, bool up) -> std::size_t {
    if (!std::isfinite(v)) return 0;
    const double r = up ? std::ceil(v) : std::floor(v);
    return static_cast<std::size_t>(std::clamp(r, 0.0, double(hi)));
  };
  for (const Rect& b : boxes) {
    // Starts round down and ends round up, so partly covered pixels are masked: 2.3 to 5.1 gives 2
    // and 6, which is pixels 2 to 5. A box wholly outside shrinks to no width or height, and its
    // marks cancel out.
    const std::size_t x0 = clampi(b.x0, w, false), y0 = clampi(b.y0, h, false);
    const std::size_t x1 = clampi(b.x1, w, true), y1 = clampi(b.y1, h, true);
    grid[y0 * (w + 1) + x0] += 1;
    grid[y0 * (w + 1) + x1] -= 1;
    grid[y1 * (w + 1) + x0] -= 1;
    grid[y1 * (w + 1) + x1] += 1;
  }
  for (std::size_t y = 0; y <= h; ++y)
    for (std::size_t x = 1; x <= w; ++x) grid[y * (w + 1) + x] += grid[y * (w + 1) + x - 1];
  for (std::size_t y = 1; y <= h; ++y)
    for (std::size_t x = 0; x <= w; ++x) grid[y * (w + 1) + x] += grid[(y - 1) * (w + 1) + x];
  std::size_t solid = 0;
  // A solid pixel differs together with its eight neighbours and has no text box over it. Lines
  // one or two pixels wide, such as shifted edges, don't count, while a block of 10 by 10 gives
  // 64. Border pixels lack neighbours and are passed over.
  for (std::size_t y = 1; y + 2 <= h && y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      if (grid[y * (w + 1) + x] > 0) continue;
      bool all = true;
      for (std::size_t dy = y - 1; all && dy <= y + 1; ++dy)
        for (std::size_t dx = x - 1; all && dx <= x + 1; ++dx) all = differs[dy * w + dx];
      solid += all;
    }
  const double total = double(std::max<std::size_t>(n, 1));
  return {double(changed) / total, double(solid) / total};
}

void collect_text_boxes(const Children& nodes, double origin_x, double origin_y, double scale, std::vector<Rect>& out) {
  for (const auto& n : nodes) {
    if (!n->visible) continue;
    if (std::holds_alternative<nk::Type>(n->kind)) {
      // The margin of 6 units is added before scaling: with origin 10 and scale 0.5, a left edge
      // at 20 lands on pixel (20 - 6 - 10) * 0.5 = 2.
      if (auto b = n->visual_bounds())
        out.push_back({(b->x0 - 6 - origin_x) * scale, (b->y0 - 6 - origin_y) * scale, (b->x1 + 6 - origin_x) * scale,
                       (b->y1 + 6 - origin_y) * scale});
    } else if (const auto* kids = tindrel_doc::node::children_of(n->kind)) {
      collect_text_boxes(*kids, origin_x, origin_y, scale, out);
    }
  }
}

// The mark comes off under hidden parents too, but there `collect` is false and the text isn't
// listed. A name that was just the mark becomes no name.
void take_made_text(Children& nodes, bool collect, std::vector<MadeText>& out) {
  for (auto& ref : nodes) {
    if (ref->name && ref->name->starts_with(kMadeMark)) {
      if (collect && ref->visible) out.push_back({ref->id, ref->visual_bounds()});
      Node& n = ref.make_mut();
      std::string rest = n.name->substr(kMadeMark.size());
      n.name = rest.empty() ? std::nullopt : std::optional<std::string>(std::move(rest));
      continue;
    }
    if (std::holds_alternative<nk::CompoundPath>(ref->kind)) continue;
    Node& n = ref.make_mut();
    if (auto* kids = tindrel_doc::node::children_of(n.kind)) take_made_text(*kids, collect && n.visible, out);
  }
}

// Searches this level before going deeper and stops at the first node with the id. Erasing shifts
// the list, so the loop must not go on after it.
bool hide_or_remove_node(Children& nodes, std::uint64_t id, bool hide) {
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i]->id == id) {
      if (hide) nodes[i].make_mut().visible = false;
      else nodes.erase(nodes.begin() + std::ptrdiff_t(i));
      return true;
    }
  for (auto& ref : nodes) {
    if (std::holds_alternative<nk::CompoundPath>(ref->kind) || !tindrel_doc::node::children_of(ref->kind)) continue;
    if (hide_or_remove_node(*tindrel_doc::node::children_of(ref.make_mut().kind), id, hide)) return true;
  }
  return false;
}

bool hide_non_printing_layers(Children& nodes) {
  bool hid = false;
  for (auto& ref : nodes) {
    const auto* layer = std::get_if<nk::Layer>(&ref->kind);
    if (!layer) continue;
    if (ref->visible && !layer->printable) {
      ref.make_mut().visible = false;
      hid = true;
      continue;
    }
    // The sublayers are changed in a copied list, which is written back when one of them was
    // hidden.
    Children kids = layer->children;
    if (hide_non_printing_layers(kids)) {
      std::get<nk::Layer>(ref.make_mut().kind).children = std::move(kids);
      hid = true;
    }
  }
  return hid;
}

// The marks leave the names first, so they are gone even on an early return. With more than 12
// candidates nothing is tried, as a trial costs a whole drawing.
std::size_t drop_undrawn_text(const PageReference& reference, PageCheck& check, Document& document) {
  std::vector<MadeText> candidates;
  take_made_text(document.layers, true, candidates);
  if (candidates.empty() || candidates.size() > 12) return 0;
  const Rect& area = reference.layers_area;
  const double d = check.compare(document, area).first;
  double e = 0.0;
  for (const auto& c : candidates)
    if (c.bounds) {
      const Rect grown{c.bounds->x0 - 7, c.bounds->y0 - 7, c.bounds->x1 + 7, c.bounds->y1 + 7};
      e += area_of(intersect(grown, area));
    }
  // The candidates may explain a difference as large as their grown area. With 0.12 changed and
  // 0.08 under candidates, 0.04 is left and the trials go on; above 0.05 something else differs
  // too much.
  if (d - e / std::max(area_of(area), 1e-9) > 0.05) return 0;
  double g = check.difference(document, area);
  std::size_t count = 0;
  for (const auto& c : candidates) {
    // Text without bounds or off the page stays, since a drawing of this area tells nothing about
    // it.
    if (!c.bounds || !(area_of(intersect(*c.bounds, area)) > 0)) continue;
    Document trial = document;
    if (!hide_or_remove_node(trial.layers, c.id, true)) continue;
    const double v = check.difference(trial, area);
    // The text goes if hiding it adds no more than 0.00005 to the difference, about 8 pixels of
    // 400 by 400. `g` follows, so the next candidate is measured without this one.
    if (v - g <= 0.00005) {
      hide_or_remove_node(document.layers, c.id, false);
      ++count;
      g = v;
    }
  }
  return count;
}

PageNote check_layers_against_page(const PageReference& reference, PageCheck& check, const Document& document) {
  const Rect& area = reference.layers_area;
  auto [changed, solid] = check.compare(document, area);
  if (reference.compare_beyond_page) {
    std::optional<Document> copy;
    const Document& drawn = drawing_copy(document, copy);
    if (auto b = document_bounds(drawn);
        b && (b->x0 < area.x0 - 1 || b->y0 < area.y0 - 1 || b->x1 > area.x1 + 1 || b->y1 > area.y1 + 1)) {
      // Art that reaches more than 1 unit past the page calls for a second comparison over the
      // joined area. `dx` and `dy` carry that area into the page document's coordinates, and the
      // shared scale keeps the two rasters alike in size.
      const Rect u{std::min(area.x0, b->x0), std::min(area.y0, b->y0), std::max(area.x1, b->x1), std::max(area.y1, b->y1)};
      const double dx = reference.page_area.x0 - area.x0, dy = reference.page_area.y0 - area.y0;
      const Rect page_u{u.x0 + dx, u.y0 + dy, u.x1 + dx, u.y1 + dy};
      const double s = check_scale(u);
      Raster page, layers;
      {
        tindrel_render::RenderState rs = tindrel_render::new_renderer();
        page = draw(rs, *reference.page_document, page_u, s);
      }
      {
        tindrel_render::RenderState rs = tindrel_render::new_renderer();
        layers = draw(rs, drawn, u, s);
      }
      std::vector<Rect> boxes;
      collect_text_boxes(reference.page_document->layers, page_u.x0, page_u.y0, s, boxes);
      collect_text_boxes(drawn.layers, u.x0, u.y0, s, boxes);
      const auto [c2, s2] = compare_rasters(page, layers, boxes);
      // A larger area can thin out a difference found on the page, so the worse of the two results
      // holds.
      changed = std::max(changed, c2);
      solid = std::max(solid, s2);
    }
  }
  // Solid differences weigh more: 1% changed alone gives a warning, but 0.2% solid is already an
  // error.
  if (changed > 0.05 || solid > 0.001)
    return {PageNote::Kind::Error, "the art on them differs from the page's in " + tl::num::fixed(changed * 100, 1) + "% of it"};
  if (changed > 0.002)
    return {PageNote::Kind::Warning, "the art on the layers differs from the file's own page in about " +
                                         tl::num::fixed(changed * 100, 1) +
                                         "% of it (brush strokes, live effects and the like that the layers' data "
                                         "doesn't describe)"};
  return {};
}

}  // namespace tindrel_eps::import::ai
