#include "engine/pdf/import.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <variant>

#include "common/numbers.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/envelope.hpp"
#include "engine/doc/placed.hpp"
#include "engine/doc/swatches.hpp"
#include "engine/doc/walk.hpp"
#include "engine/color/ops.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/import_device.hpp"
#include "engine/pdf/import_mask.hpp"
#include "engine/pdf/open.hpp"
#include "engine/pdf/optional_content.hpp"
#include "engine/pdf/page_scan.hpp"

namespace tindrel_pdf::import {

namespace nd = tindrel_doc::node;
using tindrel_geom::Affine;
using tindrel_geom::Rect;

Node make_page_layer(std::uint64_t page_index, std::uint64_t color, ImportDevice& dev, nd::Children children, bool main) {
  Node layer = Node::layer(dev.fresh_id(), "Page " + tl::num::integer(page_index + 1) + (main ? "" : " (unsorted)"),
                           nd::LayerColor::preset(std::uint8_t(color % 27)));
  auto& body = std::get<nd::kind::Layer>(layer.kind);
  body.children = std::move(children);
  body.printable = main;
  return layer;
}

bool is_text_only(bool& saw_text, const Node& n) {
  if (std::holds_alternative<nd::kind::Type>(n.kind)) return saw_text = true;
  if (const auto* p = std::get_if<nd::kind::Path>(&n.kind)) {
    if (p->clipping) return true;
    if (n.name == "<Text Outlines>") return saw_text = true;
    return false;
  }
  if (const auto* g = std::get_if<nd::kind::Group>(&n.kind)) {
    for (const auto& c : g->children)
      if (!is_text_only(saw_text, *c)) return false;
    return true;
  }
  return false;
}

namespace {

Rect ordered(const Rect& r) { return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)}; }

// Lower-left the larger corner, upper-right the smaller but never below the lower-left.
Rect clip_to(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.x0, b.x0), y0 = std::max(a.y0, b.y0);
  return {x0, y0, std::max(x0, std::min(a.x1, b.x1)), std::max(y0, std::min(a.y1, b.y1))};
}

Rect map_rect(const Affine& m, const Rect& r) {
  Rect out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : {tindrel_geom::Point{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}) {
    const auto q = m.apply(p);
    out = Rect{std::min(out.x0, q.x), std::min(out.y0, q.y), std::max(out.x1, q.x), std::max(out.y1, q.y)};
  }
  return out;
}

tindrel_geom::CurvePath rect_path(const Rect& r) {
  using E = tindrel_geom::CurveElement;
  return {E::move_to({r.x0, r.y0}), E::line_to({r.x1, r.y0}), E::line_to({r.x1, r.y1}), E::line_to({r.x0, r.y1}),
          E::close_path()};
}

bool reaches_outside(const std::optional<Rect>& b, const Rect& r) {
  if (!b) return false;
  auto out = [](double v, double lim, bool low) { return std::isnan(v) || (low ? v < lim - 0.01 : v > lim + 0.01); };
  return out(b->x0, r.x0, true) || out(b->y0, r.y0, true) || out(b->x1, r.x1, false) || out(b->y1, r.y1, false);
}

}  // namespace

void add_spot_swatches(std::vector<tindrel_doc::Swatch>& swatches, const std::vector<ImportDevice::InkRecord>& spots) {
  for (const auto& ink : spots)
    if (ink.used) {
      tindrel_doc::Swatch sw;
      sw.name = ink.swatch;
      sw.paint = tindrel_color::SolidPaint{ink.color, std::nullopt, 1.0f};
      sw.global = true;
      sw.spot = true;
      swatches.push_back(std::move(sw));
    }
}

namespace {

bool overlaps(const std::optional<Rect>& b, const Rect& a) {
  return !b || (a.x1 >= b->x0 && b->x1 >= a.x0 && a.y1 >= b->y0 && b->y1 >= a.y0);
}

bool inside(const std::optional<Rect>& b, const Rect& r) {
  return b && b->x0 >= r.x0 && b->y0 >= r.y0 && b->x1 <= r.x1 && b->y1 <= r.y1;
}

// The background an Illustrator page draws first: an opaque white rectangle over the visible area
// in Normal blend, its last fill a colour that names no swatch, its outline within half a unit.
bool is_page_background(const Node& n, const Rect& r) {
  if (n.blend != tindrel_doc::BlendMode::Normal || !import_mask::is_white_cover(n, r)) return false;
  const tindrel_doc::FillLayer* last = nullptr;
  for (const auto& item : n.appearance->items)
    if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) last = f;
  const auto* solid = last ? std::get_if<tindrel_color::SolidPaint>(&last->paint) : nullptr;
  if (!solid || solid->swatch) return false;
  const auto b = n.geometric_bounds();
  return b && b->x0 >= r.x0 - 0.5 && b->y0 >= r.y0 - 0.5 && b->x1 <= r.x1 + 0.5 && b->y1 <= r.y1 + 0.5;
}


// Interpreter warnings by kind, one note per kind: what was damaged and what the import made of it.
void note_warnings(ImportDevice& dev, const std::vector<std::string>& warnings) {
  auto has = [](const std::string& w, std::initializer_list<std::string_view> words) {
    std::string lower(w);
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(words.begin(), words.end(), [&](std::string_view k) { return lower.find(k) != std::string::npos; });
  };
  for (const auto& w : warnings) {
    if (w.starts_with(pdfi::kImageDataWarning) || has(w, {"jpeg", "jpx", "jbig2", "ccitt", "fax", "png predictor", "lzw", "run length"}))
      dev.add_note("an image's data was damaged (imported as far as it could be decoded: it may show garbled or cut short)");
    else if (has(w, {"font", "glyph", "cmap"})) dev.add_note("a font could not be read; its text was skipped");
    else if (has(w, {"image", "colorspace", "color space"})) dev.add_note("an image could not be decoded and was skipped");
    else if (has(w, {"content stream", "syntax error", "lexical", "unknown keyword", "zlib", "flate", "premature end",
                     "read error", "stack", "operand", "unbalanced", "unexpected"}))
      dev.add_note("a page's content was damaged (imported as far as it could be read)");
  }
}

// The layers of the import: page layers for art outside optional content, one layer per group
// (nested as the file orders them) gathering that group's art from every page.
struct LayerAssembly {
  using Entry = std::variant<std::size_t, tindrel_doc::NodeRef>;
  std::vector<Entry> top_level;
  std::map<std::size_t, nd::Children> layer_nodes;
  std::map<std::size_t, std::vector<std::size_t>> layer_entries;
  std::vector<std::size_t> merged_order;  // hidden-layer mode: top-level layers across pages

  static std::size_t top_of(std::size_t l, const optional_content::OcTable& oc) {
    for (int i = 0; i < 32 && l < oc.groups.size() && oc.groups[l].parent && *oc.groups[l].parent < oc.groups.size(); ++i)
      l = *oc.groups[l].parent;
    return l;
  }

  // Each page's top-level layers stand in the page's order; those placed by earlier pages stay.
  // `tags`: the layers of the page's sections in order (or of its art).
  void merge_order(const std::vector<std::optional<std::size_t>>& tags, const optional_content::OcTable& oc) {
    std::vector<std::size_t> page;
    for (const auto& t : tags)
      if (t && *t != kUnsortedLayer && *t < oc.groups.size()) {
        const std::size_t top = top_of(*t, oc);
        if (std::find(page.begin(), page.end(), top) == page.end()) page.push_back(top);
      }
    std::optional<std::size_t> anchor;
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      if (std::find(merged_order.begin(), merged_order.end(), *it) != merged_order.end()) {
        anchor = *it;
        continue;
      }
      auto at = anchor ? std::find(merged_order.begin(), merged_order.end(), *anchor) : merged_order.end();
      merged_order.insert(at, *it);
      anchor = *it;
    }
  }

  // Top-level layers whose sections drew nothing on the imported pages come in empty, then the
  // layer entries of the top level are sorted by their place in the merged order; page layers stay
  // put.
  void sort_by_merged_order() {
    if (merged_order.empty()) return;
    for (const std::size_t l : merged_order)
      if (!layer_entries.contains(l)) top_level.emplace_back(l);
    std::vector<std::size_t> places, layers;
    for (std::size_t i = 0; i < top_level.size(); ++i)
      if (const auto* l = std::get_if<std::size_t>(&top_level[i])) places.push_back(i), layers.push_back(*l);
    auto rank = [&](std::size_t l) {
      const auto it = std::find(merged_order.begin(), merged_order.end(), l);
      return it == merged_order.end() ? merged_order.size() : std::size_t(it - merged_order.begin());
    };
    std::stable_sort(layers.begin(), layers.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    for (std::size_t k = 0; k < places.size(); ++k) top_level[places[k]] = layers[k];
  }

  void place(std::size_t l, const optional_content::OcTable& oc) {
    std::size_t current = l;
    for (int depth = 0;; ++depth) {
      if (current >= oc.groups.size() || !oc.groups[current].parent) {
        top_level.emplace_back(current);
        return;
      }
      const std::size_t p = *oc.groups[current].parent;
      const bool had = layer_entries.contains(p);
      layer_entries[p].push_back(current);
      if (had) return;
      if (depth == 32) {
        top_level.emplace_back(p);
        return;
      }
      current = p;
    }
  }

  void add_page(ImportDevice& dev, std::uint64_t index, std::uint32_t position, nd::Children nodes,
                const std::vector<std::optional<std::size_t>>& tags, const optional_content::OcTable& oc,
                const std::vector<std::optional<std::size_t>>& emptied = {}) {
    std::vector<std::pair<std::optional<std::size_t>, nd::Children>> groups;
    const auto tag_of = [&](std::size_t i) { return i < tags.size() ? tags[i] : std::nullopt; };
    bool one_tag = true;  // most pages: all their art in one layer, which takes the list as it is
    for (std::size_t i = 1; i < nodes.size() && one_tag; ++i) one_tag = tag_of(i) == tag_of(0);
    if (one_tag && !nodes.empty()) {
      groups.emplace_back(tag_of(0), std::move(nodes));
    } else {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto tag = tag_of(i);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == tag; });
        if (it == groups.end()) it = groups.insert(groups.end(), {tag, {}});
        it->second.push_back(std::move(nodes[i]));
      }
    }
    const bool no_art = groups.empty();
    for (const auto& tag : emptied)
      if (tag && *tag != kUnsortedLayer &&
          std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.first == tag; }))
        groups.emplace_back(tag, nd::Children{});
    // The unsorted layer holds art that couldn't be matched with its layers: it shows, but doesn't print.
    auto page_layer = [&](nd::Children kids, bool main) {
      top_level.emplace_back(tindrel_doc::NodeRef::make(make_page_layer(index, position - 1, dev, std::move(kids), main)));
    };
    if (no_art) page_layer({}, true);
    for (auto& [tag, kids] : groups) {
      if (!tag || *tag == kUnsortedLayer) {
        page_layer(std::move(kids), !tag);
        continue;
      }
      const std::size_t l = *tag;
      if (!layer_nodes.contains(l)) {
        const bool had = layer_entries.contains(l);
        layer_entries[l].push_back(l);
        if (!had) place(l, oc);
      }
      auto& dst = layer_nodes[l];
      for (auto& k : kids) dst.push_back(std::move(k));
    }
  }

  std::optional<Node> build_layer(ImportDevice& dev, std::size_t i, const optional_content::OcTable& oc,
                                  nd::LayerColor color, int depth) {
    if (i >= oc.groups.size() || depth > 64) return std::nullopt;
    const auto& g = oc.groups[i];
    Node layer = Node::layer(dev.fresh_id(), g.name, color);
    layer.visible = g.visible;
    layer.locked = g.locked;
    nd::Children kids;
    if (const auto e = layer_entries.find(i); e != layer_entries.end()) {
      const auto entries = e->second;
      for (const auto j : entries) {
        if (j == i) {
          if (auto n = layer_nodes.extract(i))
            for (auto& k : n.mapped()) kids.push_back(std::move(k));
        } else if (auto sub = build_layer(dev, j, oc, color, depth + 1)) {
          kids.push_back(tindrel_doc::NodeRef::make(std::move(*sub)));
        }
      }
    }
    auto& body = std::get<nd::kind::Layer>(layer.kind);
    body.children = std::move(kids);
    body.printable = g.printable;
    return layer;
  }
};

}  // namespace

namespace {
// A file whose end marker is missing from its last kilobyte was cut short on its way here.
bool cut_short(ByteView data) {
  const std::size_t from = data.size() > 1024 ? data.size() - 1024 : 0;
  const std::string_view tail(reinterpret_cast<const char*>(data.data()) + from, data.size() - from);
  return tail.find("%%EOF") == std::string_view::npos;
}

// Readers look for the header in the first kilobyte; a file without one that can't be opened
// either is some other kind of file (a picture or a page saved under a .pdf name).
bool has_pdf_header(ByteView data) {
  const std::string_view head(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 1024));
  return head.find("%PDF-") != std::string_view::npos;
}
}  // namespace

std::expected<std::vector<std::uint64_t>, EngineError> select_pages(const ImportOptions& o, std::uint64_t count) {
  std::vector<std::uint64_t> out;
  if (o.pages) {
    for (const auto i : *o.pages)
      if (i >= count) return std::unexpected(EngineError{ErrorKind::BadPage, {}, i, count});
    out = *o.pages;
  } else {
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(i);
  }
  if (o.limit_pages && o.page_limit < out.size()) out.resize(o.page_limit);
  if (out.empty()) return std::unexpected(EngineError::of(ErrorKind::NoPages));
  return out;
}

Rect page_box(const pdfi::PageInfo& p, PageBox box) {
  const Rect media = ordered(p.media);
  const Rect visible = clip_to(ordered(p.crop), media);
  auto own = [&](const std::optional<Rect>& r) {
    if (!r) return visible;
    const Rect c = clip_to(ordered(*r), media);
    return (c.x1 - c.x0) * (c.y1 - c.y0) > 0 ? c : visible;
  };
  switch (box) {
    case PageBox::Media: return (media.x1 - media.x0) * (media.y1 - media.y0) > 0 ? media : visible;
    case PageBox::Art: return own(p.art);
    case PageBox::Trim: return own(p.trim);
    case PageBox::Bleed: return own(p.bleed);
    default: return visible;
  }
}

std::pair<Affine, Rect> page_frame(const pdfi::PageInfo& p, PageBox box) {
  const Rect r = map_rect(p.initial, page_box(p, box));
  const bool finite = std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
  if (finite && (r.y1 - r.y0) * (r.x1 - r.x0) > 0) return {p.initial, r};
  return {p.initial, Rect{0, 0, p.width, p.height}};
}

namespace {
std::optional<EditingData> read_editing_data(pdfi::Document& doc);
}  // namespace

std::expected<ImportResult, EngineError> import_pages(ByteView data, const ImportOptions& o) {
  const auto password = o.password ? std::optional<ByteView>(*o.password) : std::nullopt;
  // The interpreter's document lives only in this call: it reads the caller's bytes in place.
  auto opened = open_document(data, password, true);
  if (!opened) {
    if (opened.error().kind == ErrorKind::Parse && data.empty()) return std::unexpected(EngineError::parse("the file is empty"));
    if (opened.error().kind == ErrorKind::Parse && !has_pdf_header(data))
      return std::unexpected(EngineError::parse("this is not a PDF file"));
    if (opened.error().kind == ErrorKind::Parse && cut_short(data))
      return std::unexpected(EngineError::parse("the file is cut short: " + opened.error().message));
    return std::unexpected(opened.error());
  }
  pdfi::DocumentRef current = *opened;
  std::optional<Bytes> reopened_bytes;  // the copy read instead of `data`
  const std::uint64_t page_count = pdfi::page_count(*current);
  auto selection = select_pages(o, page_count);
  if (!selection) {
    if (page_count == 0 && cut_short(data))
      return std::unexpected(EngineError::parse("the file is cut short: no page survives in what is left of it"));
    return std::unexpected(selection.error());
  }

  ImportResult result{tindrel_doc::Document::make(1.0, 1.0), {}, std::nullopt};
  tindrel_doc::Document& doc = result.document;
  doc.name = "Imported PDF";
  doc.artboards.clear();
  doc.layers.clear();

  auto oc = optional_content::read_properties(*current);
  ImportDevice dev;
  // Hidden layers: the file is opened again with its optional content switched off, so that every
  // group draws; the table read first keeps the groups' visibility.
  const bool hidden_mode = o.include_hidden_layers && !oc.groups.empty();
  if (hidden_mode && std::any_of(oc.index.begin(), oc.index.end(), [&](const auto& e) { return oc.off_set.contains(e.first); })) {
    bool ok = false;
    // A form hidden by its own optional content would draw unlayered once the content is switched on.
    const bool hidden_form = std::any_of(selection->begin(), selection->end(),
                                         [&](std::uint64_t i) { return page_has_hidden_form(*current, i, oc); });
    const auto root = hidden_form ? std::nullopt : pdfi::root_identity(*current);
    if (root)
      if (auto copy = optional_content::disable_optional_content(data, *root))
        if (auto reopened = open_document(*copy, password))
          if (optional_content::read_properties(**reopened).groups.empty()) {
            current = *reopened;
            reopened_bytes = std::move(*copy);
            ok = true;
          }
    if (!ok) dev.add_note("the art of hidden layers couldn't be read and was left out");
  }
  pdfi::Document& pdf = *current;
  dev.next_id = doc.next_id;
  dev.text_as_outlines = o.text_as_outlines;
  dev.oc = &oc;
  dev.hidden_or_unprintable = hidden_mode && std::any_of(oc.groups.begin(), oc.groups.end(), [&](const auto& g) {
                          return !g.printable || (!g.visible && reopened_bytes.has_value());
                        });
  for (const auto* sw : doc.swatches_iter()) dev.swatch_names.push_back(sw->name);
  LayerAssembly layers;

  double x = 0.0;
  std::uint32_t position = 0;
  bool placeholder_so_far = true;
  for (const auto index : *selection) {
    ++position;
    const auto info = pdfi::page_info(pdf, index);
    pdfi::PageInfo page = info ? *info : pdfi::PageInfo{{0, 0, 612, 792}, {0, 0, 612, 792}, {}, {}, {}, {1, 0, 0, -1, 0, 792}, 612, 792};
    const auto [m, frame] = page_frame(page, o.page_box);
    Rect a{x, 0, x + (frame.x1 - frame.x0), frame.y1 - frame.y0};
    const Affine t{m.a, m.b, m.c, m.d, m.e + x - frame.x0, m.f - frame.y0};
    const Rect visible = map_rect(t, clip_to(ordered(page.crop), ordered(page.media)));

    dev.reset_page(a);
    std::shared_ptr<const Bytes> content;  // read once, for the scan and the run
    {
      // What else the scan read (its forms' bytes) goes before the run.
      PageScan scan = scan_page(pdf, index, oc, reopened_bytes.has_value(), dev.fonts);
      content = std::move(scan.content);
      dev.take_scan(std::move(scan));
    }
    const auto run = pdfi::run_page(pdf, index, t, Rect{a.x0 - 1, a.y0 - 1, a.x1 + 1, a.y1 + 1}, dev, &dev,
                                    &dev.font_dicts, content.get(), o.draw_limit, o.time_limit);
    if (!run.ok) dev.add_note("part of page " + tl::num::integer(index + 1) + " couldn't be read: " + run.message);
    nd::Children nodes = dev.finish_frames();
    const auto paint = nodes.empty() && run.ok ? pdfi::page_paint(pdf, index) : pdfi::PagePaint::Nothing;
    // A page whose own dictionary can't be read is not a blank page: say so.
    if (nodes.empty() && run.ok && paint == pdfi::PagePaint::Nothing &&
        !pdfi::obj::is_dict(pdf, pdfi::obj::resolve(pdf, pdfi::obj::page(pdf, index)))) {
      dev.add_note("page " + tl::num::integer(index + 1) + " came in empty: its content couldn't be read");
    } else if (paint != pdfi::PagePaint::Nothing) {
      // Art in layers the file hides was read and left out, not lost.
      const bool hidden = !reopened_bytes && (paint == pdfi::PagePaint::OptionalForms ||
                                              std::any_of(dev.sections.begin(), dev.sections.end(), [&](const auto& sec) {
                                                return sec.group && *sec.group < oc.groups.size() && !oc.groups[*sec.group].visible;
                                              }));
      dev.add_note("page " + tl::num::integer(index + 1) +
                   (hidden ? " came in empty: its art is in hidden layers (import hidden layers to bring it in)"
                           : " came in empty: its content couldn't be read"));
    }
    std::vector<std::optional<std::size_t>> tags = std::move(dev.root_tags);
    tags.resize(nodes.size());

    const bool ai_page = pdfi::page_has_illustrator_data(pdf, index);
    if (ai_page) {
      const bool layered = std::any_of(tags.begin(), tags.end(), [](const auto& t) { return t.has_value(); });
      // An opaque white rectangle covering the page: the background an Illustrator page draws first.
      if (!nodes.empty() && !tags[0] && layered && is_page_background(*nodes[0], visible)) {
        nodes.erase(nodes.begin());
        tags.erase(tags.begin());
      }
      dev.add_note("only the PDF-compatible part of this file was read: art outside its artboards is kept in the "
                   "editor's private data alone, so it doesn't open");
    }
    // Bounds are worked out once per node: they walk the whole geometry.
    std::vector<std::optional<Rect>> bounds;
    bounds.reserve(nodes.size());
    // A node whose loose box lies inside the artboard and the visible area needs no exact bounds.
    for (const auto& n : nodes) {
      const auto loose = loose_bounds(*n);
      // A picture's loose box is its exact one (loose_bounds).
      const bool exact = std::holds_alternative<nd::kind::Image>(n->kind) && loose;
      bounds.push_back(exact || (inside(loose, a) && inside(loose, visible)) ? loose : n->visual_bounds());
    }
    // Layers whose only art lies off the artboard: with hidden layers read they stay, empty.
    std::vector<std::optional<std::size_t>> emptied;
    if (selection->size() > 1) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < nodes.size(); ++i)
        if (overlaps(bounds[i], a)) nodes[kept] = std::move(nodes[i]), tags[kept] = tags[i], bounds[kept++] = bounds[i];
        else if (hidden_mode && i < tags.size()) emptied.push_back(tags[i]);
      nodes.resize(kept);
      tags.resize(kept);
      bounds.resize(kept);
    }
    bool clipped = false;
    // Every clip of the page is the same outline, made once; the clips and their groups share the
    // device's empty appearance (a Type 3 page can clip a group for each glyph).
    std::optional<tindrel_geom::path::PathData> page_outline;
    for (std::size_t i = 0; i < nodes.size() && !ai_page; ++i) {
      auto& n = nodes[i];
      if (!reaches_outside(bounds[i], visible)) continue;
      if (!page_outline) page_outline = tindrel_geom::path::path_data_from_curve_path(rect_path(visible));
      nd::Children kids;
      kids.reserve(2);
      kids.push_back(tindrel_doc::NodeRef::make(MadeBy{[&] {
        nd::kind::Path p;
        p.clipping = true;
        p.data = *page_outline;
        return Node{.id = dev.fresh_id(), .name = "<Clipping Path>", .appearance = dev.no_appearance, .kind = std::move(p), .extras = {}};
      }}));
      kids.push_back(std::move(n));
      n = tindrel_doc::NodeRef::make(MadeBy{[&] {
        return Node{.id = dev.fresh_id(), .name = {}, .appearance = dev.no_appearance,
                    .kind = nd::kind::Group{true, std::move(kids)}, .extras = {}};
      }});
      clipped = true;
    }
    if (clipped) dev.add_note("art reaching past the page was clipped to it, as PDF viewers show it");

    bool saw_text = false;
    const bool text_only = std::all_of(nodes.begin(), nodes.end(), [&](const auto& n) { return is_text_only(saw_text, *n); });
    placeholder_so_far = ai_page && text_only && saw_text && placeholder_so_far;

    double r = a.x1;
    if (o.page_box == PageBox::Bounds)
      if (const auto u = tindrel_doc::live::nodes_bounds(nodes)) {
        a = *u;
        r = std::max(r, u->x1);
      }
    tindrel_doc::Artboard board;
    board.name = "Artboard " + tl::num::integer(std::uint64_t(position));
    board.x = a.x0, board.y = a.y0, board.width = a.x1 - a.x0, board.height = a.y1 - a.y0;
    board.value_a = position;
    doc.artboards.push_back(std::move(board));

    if (hidden_mode) {
      // The layers the page's sections name, whether or not they drew; then any its art names that
      // the sections missed (a pre-scan cut short).
      std::vector<std::optional<std::size_t>> named;
      named.reserve(dev.sections.size());
      for (const auto& sec : dev.sections) named.push_back(sec.group);
      layers.merge_order(named, oc);
      layers.merge_order(tags, oc);
    }
    layers.add_page(dev, index, position, std::move(nodes), tags, oc, emptied);
    x = r + o.artboard_gap;
  }

  if (placeholder_so_far) return std::unexpected(EngineError::of(ErrorKind::PlaceholderOnly));
  if (pdfi::was_repaired(pdf))
    dev.add_note("the file was damaged: its table of objects was rebuilt by reading the file through, and what "
                 "couldn't be found is missing");
  layers.sort_by_merged_order();

  for (std::size_t k = 0; k < layers.top_level.size(); ++k) {
    auto& entry = layers.top_level[k];
    if (auto* page = std::get_if<tindrel_doc::NodeRef>(&entry)) {
      doc.layers.push_back(std::move(*page));
    } else if (auto l = layers.build_layer(dev, std::get<std::size_t>(entry), oc,
                                           nd::LayerColor::preset(std::uint8_t(k % 27)), 0)) {
      doc.layers.push_back(tindrel_doc::NodeRef::make(std::move(*l)));
    }
  }

  // A PDF page is an isolated group laid on the paper: what blends on it sees a transparent backdrop.
  doc.page_isolated = nd::any_visible_child_matches(doc.layers, [](const tindrel_doc::NodeRef& c) { return nd::subtree_any(*c); });
  for (auto& layer : doc.layers)
    if (auto* kids = nd::children_of(layer->kind); kids && !kids->empty() && !dev.text_lines.empty())
      refine_text_nodes(*nd::children_of(layer.make_mut().kind), dev.text_lines);
  for (auto& [key, asset] : dev.image_assets) doc.images.insert_or_assign(key, std::move(asset));
  if (dev.cmyk_count > dev.rgb_count) {
    doc.cmyk = true;
    auto [list, groups] = tindrel_doc::default_swatches(true);
    doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
    doc.swatch_groups = tl::Arc<std::vector<tindrel_doc::SwatchGroup>>::make(std::move(groups));
  }
  add_spot_swatches(doc.swatches.make_mut(), dev.inks);
  for (auto& def : dev.pattern_swatches) {
    tindrel_doc::Swatch sw;
    sw.name = def.name;
    sw.paint = tindrel_color::PatternPaint{def.name, Affine{}};
    doc.swatches.make_mut().push_back(std::move(sw));
    doc.patterns.push_back(std::move(def));
  }
  dev.pattern_swatches.clear();
  if (dev.mixed_inks) dev.add_note("colours mixing several inks (DeviceN) were imported as RGB");
  if (!dev.font_matching.missing_families.empty()) {
    std::string names;
    for (const auto& f : dev.font_matching.missing_families) names += (names.empty() ? "" : ", ") + f;
    dev.add_note("fonts that aren't available show in the fallback font until they are: " + names);
  }
  note_warnings(dev, pdfi::take_warnings(pdf));
  doc.max_id();
  tindrel_doc::raise_stored_max(doc, dev.next_id);
  result.notes = std::move(dev.notes);
  // Found through the file's objects, as any writer may have laid them out, strings and streams
  // decrypted.
  result.editing = read_editing_data(pdf);
  return result;
}

namespace {

namespace ob = pdfi::obj;

// The embedded-file entry named as this program's editing data, in the name tree below `node`.
pdfi::Obj find_editing_file_spec(pdfi::Document& doc, pdfi::Obj node, int depth) {
  const pdfi::Obj names = ob::get(doc, node, "Names");
  if (ob::is_array(doc, names))
    for (std::size_t i = 1; i < ob::size(doc, names); i += 2) {
      const pdfi::Obj spec = ob::resolve(doc, ob::item(doc, names, i));
      if (!ob::is_dict(doc, spec)) continue;
      for (const char* key : {"UF", "F"})
        if (const auto name = ob::string(doc, ob::resolve(doc, ob::get(doc, spec, key)))) {
          const std::string_view n = as_text(*name);
          if (n == exporting::kEditingName || n == exporting::kOtherEditingName) return spec;
        }
    }
  if (depth > 15) return {};
  const pdfi::Obj kids = ob::get(doc, node, "Kids");
  if (ob::is_array(doc, kids))
    for (std::size_t i = 0; i < ob::size(doc, kids); ++i) {
      const pdfi::Obj kid = ob::resolve(doc, ob::item(doc, kids, i));
      if (!ob::is_dict(doc, kid)) continue;
      if (const pdfi::Obj found = find_editing_file_spec(doc, kid, depth + 1)) return found;
    }
  return {};
}

// The editing data found by the catalog's name tree of embedded files, its /Filespec dictionary and
// its embedded file stream, strings and streams decrypted, the pages hashed as the interpreter
// reads them.
std::optional<EditingData> read_editing_data(pdfi::Document& doc) {
  const auto root = pdfi::root_identity(doc);
  if (!root) return std::nullopt;
  const pdfi::Obj catalog = ob::object(doc, *root);
  const pdfi::Obj names = ob::resolve(doc, ob::get(doc, catalog, "Names"));
  const pdfi::Obj files = ob::is_dict(doc, names) ? ob::resolve(doc, ob::get(doc, names, "EmbeddedFiles")) : pdfi::Obj{};
  if (!ob::is_dict(doc, files)) return std::nullopt;
  const pdfi::Obj spec = find_editing_file_spec(doc, files, 0);
  if (!spec) return std::nullopt;
  const pdfi::Obj ef = ob::resolve(doc, ob::get(doc, spec, "EF"));
  if (!ob::is_dict(doc, ef)) return std::nullopt;
  pdfi::Obj stream = ob::get(doc, ef, "F");
  if (!stream) stream = ob::get(doc, ef, "UF");
  if (!stream) return std::nullopt;
  EditingData out;
  if (auto data = ob::contents(doc, stream); data && data->size() <= exporting::kMaxEditingBytes) out.data = std::move(*data);
  const auto desc = ob::string(doc, ob::resolve(doc, ob::get(doc, spec, "Desc")));
  const std::string_view text = desc ? as_text(*desc) : std::string_view{};
  const auto at = text.find("hash ");
  if (at == std::string_view::npos) {
    out.pages_match = true;
    return out;
  }
  std::string_view recorded = text.substr(at + 5);
  while (!recorded.empty() && std::isspace(static_cast<unsigned char>(recorded.front()))) recorded.remove_prefix(1);
  while (!recorded.empty() && std::isspace(static_cast<unsigned char>(recorded.back()))) recorded.remove_suffix(1);
  std::vector<exporting::HashedPage> pages;
  for (std::size_t i = 0, n = pdfi::page_count(doc); i < n; ++i) {
    const auto info = pdfi::page_info(doc, i);
    if (!info) return out;  // a page that can't be read: not current
    exporting::HashedPage page;
    page.media_box = {info->media.x0, info->media.y0, info->media.x1, info->media.y1};
    if (auto content = ob::contents(doc, ob::page_contents(doc, i))) page.content = std::move(*content);
    pages.push_back(std::move(page));
  }
  out.pages_match = exporting::page_hash(pages) == recorded;
  return out;
}

}  // namespace

std::optional<EditingData> find_editing_data(ByteView pdf, std::string_view password) {
  auto loaded = pdfi::load(pdf, password);
  if (loaded.status != pdfi::LoadStatus::Ok || !loaded.document) return std::nullopt;
  return read_editing_data(*loaded.document);
}

bool install_placed_file_importer() {
  namespace pd = tindrel_doc::placed_document;
  return pd::set_placed_file_importer(
      [](const tindrel_doc::node::PlacedDocument&, const tindrel_doc::SharedBytes& bytes) -> std::optional<pd::ImportedDocument> {
        if (!bytes) return std::nullopt;
        const ByteView head = ByteView(*bytes).first(std::min<std::size_t>(bytes->size(), 1024));
        if (as_text(head).find("%PDF-") == std::string_view::npos) return std::nullopt;
        ImportOptions o;
        o.pages = std::vector<std::uint64_t>{0};
        auto r = import_pages(*bytes, o);
        if (!r || r->document.artboards.empty()) return std::nullopt;
        const auto& ab = r->document.artboards.front();
        const Rect bounds{ab.x, ab.y, ab.x + ab.width, ab.y + ab.height};
        tindrel_doc::NodeRef root = r->document.layers.empty()
                                        ? tindrel_doc::NodeRef::make(Node::group(r->document.next_id++, {}))
                                        : r->document.layers.front();
        return pd::ImportedDocument{std::make_shared<const tindrel_doc::Document>(std::move(r->document)), root, bounds};
      });
}

}  // namespace tindrel_pdf::import
