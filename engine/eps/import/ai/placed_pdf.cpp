// Placed PDF art: the PDF that a ForeignObject record carries, imported and fitted into the
// record's rectangle as one group.
#include <algorithm>
#include <cmath>

#include "engine/doc/bounds.hpp"
#include "engine/eps/import/ai/placed_pdf.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/pdf/import.hpp"

namespace tindrel_eps::import::ai::read {
namespace {

constexpr std::string_view kLeftOut = "non-native art (a placed PDF's content) that Tindrel can't read is left out";

// NaN gives way to the other operand, so one bad coordinate doesn't spoil the union.
double pick_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double pick_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

Rect box_of(const Rect& r, const Affine& m) {
  // All four corners are mapped, since a turn or a flip can make any of them the outermost.
  const Point c[4] = {m.apply({r.x0, r.y0}), m.apply({r.x1, r.y0}), m.apply({r.x1, r.y1}), m.apply({r.x0, r.y1})};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) out = {std::min(out.x0, p.x), std::min(out.y0, p.y), std::max(out.x1, p.x), std::max(out.y1, p.y)};
  return out;
}

std::optional<std::vector<double>> numbers_of_key(std::span<const ObjectEntry> entries, std::string_view key,
                                                  std::size_t count) {
  const ObjectEntry* e = find_entry(entries, key);
  if (!e) return std::nullopt;
  auto n = numbers_of(e->values);
  if (n.size() != count) return std::nullopt;
  return n;
}

bool usable(const Rect& r) {
  for (double v : {r.x0, r.y0, r.x1, r.y1})
    if (!std::isfinite(v) || std::fabs(v) > 1'000'000) return false;
  return r.x0 < r.x1 && r.y0 < r.y1;
}

}  // namespace

// One level is unwrapped: groups inside a top container stay groups, and top nodes without
// children add nothing.
Children collect_imported_art(const Children& top) {
  Children out;
  for (const auto& n : top)
    if (const Children* kids = tindrel_doc::node::children_of(n->kind))
      for (const auto& child : *kids) out.push_back(NodeRef::make(Node(*child)));
  return out;
}

std::optional<Rect> union_geometric_bounds(const Children& nodes, std::optional<Rect> start) {
  for (const auto& n : nodes) {
    auto b = n->geometric_bounds();
    if (!b) continue;
    if (!start) {
      start = b;
      continue;
    }
    start = Rect{pick_min(start->x0, b->x0), pick_min(start->y0, b->y0), pick_max(start->x1, b->x1), pick_max(start->y1, b->y1)};
  }
  return start;
}

Status import_placed_pdf(Reader& reader, std::span<const ObjectEntry> entries) {
  // The data is taken out of the reader first, so it serves one record at most, whether or not the
  // import works. A record without data adds nothing and gives no warning.
  std::optional<std::string> stored = std::move(reader.foreign_data);
  reader.foreign_data.reset();
  if (!stored) return {};
  std::string text;
  for (std::size_t p = 0; p <= stored->size();) {
    // A "\r\n" leaves an empty line between its two characters, which adds nothing to the text.
    // One leading % comes off a line, as it isn't part of the encoded data.
    std::size_t e = stored->find_first_of("\r\n", p);
    if (e == std::string::npos) e = stored->size();
    std::string_view line = std::string_view(*stored).substr(p, e - p);
    if (line.starts_with('%')) line.remove_prefix(1);
    text += utf8_repair(line);
    p = e + 1;
  }
  stored.reset();
  auto pdf = decode_ascii85(text);
  text = {};
  if (!pdf) {
    reader.warn_once(kLeftOut);
    return {};
  }
  auto rt = numbers_of_key(entries, "RTransform", 6);
  auto origin = numbers_of_key(entries, "Origin", 2);
  auto bounds = numbers_of_key(entries, "Bounds", 4);
  if (!rt || !origin || !bounds) {
    reader.warn_once(kLeftOut);
    return {};
  }
  const auto& m = *rt;
  const double ox = (*origin)[0], oy = (*origin)[1];
  // Points are moved by Origin with y flipped before RTransform applies. With an identity
  // RTransform and Origin (10, 100), (x, y) becomes (x + 10, 100 - y).
  const Affine M1{m[0], m[1], -m[2], -m[3], m[0] * ox + m[2] * oy + m[4], m[1] * ox + m[3] * oy + m[5]};
  const Rect R1 = box_of({(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]}, M1);
  if (!usable(R1)) {
    reader.warn_once(kLeftOut);
    return {};
  }
  const Rect T = box_of(R1, reader.art_transform());

  tindrel_pdf::import::ImportOptions options;
  options.artboard_gap = 36.0;
  options.page_box = tindrel_pdf::import::PageBox::Crop;
  auto imported = tindrel_pdf::import::import_pages(*pdf, options);
  if (!imported) {
    reader.warn_once(std::string(kLeftOut) + " (" + imported.error().text() + ")");
    return {};
  }
  Children art = collect_imported_art(imported->document.layers);
  const auto B = union_geometric_bounds(art, std::nullopt);
  // Art without width or height ends the import with no warning, since the scale below divides by
  // both. Written as negated tests, these catch NaN as well.
  if (!B || !(B->x1 - B->x0 > 0) || !(B->y1 - B->y0 > 0)) return {};
  const double w = B->x1 - B->x0, h = B->y1 - B->y0;
  // The imported page is in document coordinates already (y down): its top stays on top.
  const Affine S = Affine::translate(T.x0, T.y0)
                       .after(Affine::scale((T.x1 - T.x0) / w, (T.y1 - T.y0) / h))
                       .after(Affine::translate(-B->x0, -B->y0));
  for (auto& n : art) n.make_mut().transform(S, tindrel_doc::node::TransformOptions{});
  // The ids were given out by the imported document and could repeat ones in use here.
  for (auto& n : art) reader.renumber_subtree(n);

  // The images belong to the imported document, which ends with this function, so they are handed
  // over under their keys.
  for (auto& [key, image] : imported->document.images) reader.store_image(key, std::move(image));

  Node group = Node::group(reader.next_node_id(), std::move(art));
  group.name = "Non-native art";
  group.visible = !reader.gs.hidden;
  group.locked = reader.gs.locked;
  // The placed page is an isolated group as it was on its own page: its blend modes don't reach the host.
  group.isolate = imported->document.page_isolated;
  return reader.append_node(std::move(group), reader.record_on_underscore_line);
}

}  // namespace tindrel_eps::import::ai::read
