// The body reader: the whole object stream read into layers, then the document finished (refusals,
// page box, superseded placeholders, artboards, swatch library, swatches of named colours and
// patterns, the drawn-look note).
#include <algorithm>
#include <cmath>

#include "engine/doc/swatches.hpp"
#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai::read {

namespace nk = tindrel_doc::node::kind;

namespace {

bool in_range(double v) { return std::isfinite(v) && std::fabs(v) <= 1'000'000.0; }

// Needs at least one note, since back() is read without a check; read_document calls it only for a
// non-empty set. Three notes give "A, B and C", two give "A and B".
std::string join_subjects(const LeftOutNotes& notes) {
  std::vector<std::string> v(notes.begin(), notes.end());
  if (v.size() == 1) return v.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out + " and " + v.back();
}

// Centres the art size on the template centre, then rounds the left edge down and the top edge up.
// The size itself is kept, so right and bottom follow. A size of 101 by 101 around (50, 50) gives
// left -1, right 100, top 101 and bottom 0.
std::optional<Rect> art_size_box(const Reader& r) {
  if (!r.art_size || !r.template_centre) return std::nullopt;
  const auto [w, h] = *r.art_size;
  const double left = std::floor(r.template_centre->x - w * 0.5), top = std::ceil(0.5 * h + r.template_centre->y);
  // Written as a negated test so that a NaN size is refused too. All four edges must be in range,
  // not just the two rounded ones.
  if (!(w > 0 && h > 0) || !in_range(left) || !in_range(top - h) || !in_range(left + w) || !in_range(top))
    return std::nullopt;
  return Rect{left, top - h, left + w, top};
}

// All four corners are mapped because the transform may flip or turn the box. Taking the smallest
// and largest coordinates keeps x0 <= x1 and y0 <= y1 in the result.
Rect mapped(const Affine& t, const Rect& r) {
  const Point ps[4] = {t.apply({r.x0, r.y0}), t.apply({r.x1, r.y0}), t.apply({r.x0, r.y1}), t.apply({r.x1, r.y1})};
  Rect out{ps[0].x, ps[0].y, ps[0].x, ps[0].y};
  for (const Point& p : ps) {
    out.x0 = std::min(out.x0, p.x), out.y0 = std::min(out.y0, p.y);
    out.x1 = std::max(out.x1, p.x), out.y1 = std::max(out.y1, p.y);
  }
  return out;
}

bool good_box(const Rect& r) { return r.x1 > r.x0 && r.y1 > r.y0; }

bool story_of(const Node& n, std::uint32_t& story) {
  const auto p = parse_placeholder_name(n.name);
  if (!p.is_placeholder || !p.story) return false;
  story = *p.story;
  return true;
}

// The fallback nodes that aren't text placeholders.
void collect_fallback_art(const Children& nodes, const std::unordered_set<std::uint64_t>& fallback_ids,
                          std::unordered_set<std::uint64_t>& art) {
  for (const auto& n : nodes) {
    if (fallback_ids.contains(n->id) && !parse_placeholder_name(n->name).is_placeholder) art.insert(n->id);
    if (const auto* kids = tindrel_doc::node::children_of(n->kind)) collect_fallback_art(*kids, fallback_ids, art);
  }
}

}  // namespace

// Gathers the stories carried by nodes outside fallback_ids. The search doesn't go below such a
// node, but it does go on into the children of a fallback node.
void collect_live_stories(const Children& nodes, const std::unordered_set<std::uint64_t>& fallback_ids,
                          std::set<std::uint32_t>& stories) {
  for (const auto& n : nodes) {
    std::uint32_t s = 0;
    if (story_of(*n, s) && !fallback_ids.contains(n->id)) {
      stories.insert(s);
      continue;
    }
    if (const auto* kids = tindrel_doc::node::children_of(n->kind)) collect_live_stories(*kids, fallback_ids, stories);
  }
}

// Removes a child only if it is a fallback node, its name carries a story and a live object has
// that story too. The container itself is never tested, so a layer passed in always stays.
void drop_superseded_placeholders(Node& container, const std::unordered_set<std::uint64_t>& fallback_ids,
                                  const std::set<std::uint32_t>& stories) {
  auto* kids = tindrel_doc::node::children_of(container.kind);
  if (!kids) return;
  std::erase_if(*kids, [&](const NodeRef& c) {
    std::uint32_t s = 0;
    return fallback_ids.contains(c->id) && story_of(*c, s) && stories.contains(s);
  });
  for (auto& c : *kids) {
    const auto* sub = tindrel_doc::node::children_of(c->kind);
    // Children without nodes of their own are left out before make_mut, so mutable access is asked
    // for only where there is something to search.
    if (sub && !sub->empty()) drop_superseded_placeholders(c.make_mut(), fallback_ids, stories);
  }
}

std::expected<IllustratorBody, Failure> read_document(std::span<const std::uint8_t> body, bool process_colours) {
  Reader r(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  r.process_colours = process_colours;
  if (auto s = parse_body(r); !s) return std::unexpected(s.error());

  // Unknown operators become one more note among the left-out subjects, so they refuse the file in
  // the same message. This has to come before the test of left_out.
  if (!r.unlisted_operators.empty()) {
    std::string names;
    for (const auto& op : r.unlisted_operators) names += (names.empty() ? "" : ", ") + op;
    r.left_out.insert("operators Tindrel doesn't know (" + names + ")");
  }
  if (!r.left_out.empty()) return std::unexpected("it has " + join_subjects(r.left_out) + ", which Tindrel doesn't read from it yet");
  if (r.document.layers.empty()) return std::unexpected(Failure("it has no layers"));

  const Affine pt = r.page_transform();
  std::optional<Rect> page_box;
  // The first artboard wins over crop marks, and those win over the art size. The box stays in the
  // file's own coordinates; the page transform is applied only when artboards are made from it.
  if (!r.artboards.empty()) {
    const auto& a = r.artboards.front();
    page_box = Rect{a.x0, a.y0, a.x1, a.y1};
  } else if (r.crop_marks) {
    page_box = r.crop_marks;
  } else {
    page_box = art_size_box(r);
  }

  // Stories are gathered from all layers before anything is dropped, because a live object in one
  // layer can replace a placeholder in another.
  std::set<std::uint32_t> stories;
  collect_live_stories(r.document.layers, r.fallback_ids, stories);
  if (!stories.empty())
    for (auto& layer : r.document.layers) drop_superseded_placeholders(layer.make_mut(), r.fallback_ids, stories);
  // What `%_` lines write is editing data behind a drawn look: Illustrator draws none of it. Text
  // placeholders stay unless a live object carries their story (above).
  if (!r.fallback_ids.empty()) {
    std::unordered_set<std::uint64_t> art;
    collect_fallback_art(r.document.layers, r.fallback_ids, art);
    if (!art.empty())
      for (auto& layer : r.document.layers) remove_fallback_nodes(layer.make_mut(), art);
  }

  // From here on doc is the document to change. The reader gets a small new one in place of the
  // moved one, and its other fields are still read below.
  tindrel_doc::Document doc = std::move(r.document);
  r.document = tindrel_doc::Document::make(1.0, 1.0);

  // The source is chosen by presence: all listed artboards, else the page box, else the
  // high-resolution bounding box, else the plain one. A high-resolution box that is present but
  // empty adds no board, and the plain box isn't tried after it.
  std::vector<std::pair<std::string, Rect>> boards;
  if (!r.artboards.empty()) {
    for (const auto& a : r.artboards) boards.emplace_back(a.name, Rect{a.x0, a.y0, a.x1, a.y1});
  } else if (page_box) {
    boards.emplace_back("Artboard 1", *page_box);
  } else if (r.hires_bounding_box) {
    if (good_box(*r.hires_bounding_box)) boards.emplace_back("Artboard 1", *r.hires_bounding_box);
  } else if (r.bounding_box) {
    if (good_box(*r.bounding_box)) boards.emplace_back("Artboard 1", *r.bounding_box);
  }
  doc.bleed = r.bleed;
  doc.artboards.clear();
  std::uint32_t number = 1;
  for (const auto& [name, rect] : boards) {
    const Rect m = mapped(pt, rect);
    doc.artboards.push_back(tindrel_doc::Artboard{name, m.x0, m.y0, m.x1 - m.x0, m.y1 - m.y0, number++});
  }
  // With no board so far, the page takes the bounds of the art if they are in range and have an
  // area, else 612 by 792. These bounds come from the document itself and aren't passed through
  // the page transform.
  if (doc.artboards.empty()) {
    Rect page{0, 0, 612, 792};
    if (auto vb = doc.visual_bounds();
        vb && in_range(vb->x0) && in_range(vb->y0) && in_range(vb->x1) && in_range(vb->y1) &&
        (vb->x1 - vb->x0) * (vb->y1 - vb->y0) > 0)
      page = *vb;
    doc.artboards.push_back(tindrel_doc::Artboard{"Artboard 1", page.x0, page.y0, page.x1 - page.x0, page.y1 - page.y0, 1});
  }

  // A colour mode stated by the file decides. Otherwise the colours are counted, and a tie isn't
  // CMYK: 3 against 3 gives false.
  const bool cmyk = r.cmyk_document ? *r.cmyk_document : r.cmyk_colour_count > r.rgb_colour_count;
  // The default list replaces the whole swatch list, so it must be set before the file's own
  // colours and patterns are added.
  if (cmyk) {
    auto [list, groups] = tindrel_doc::default_swatches(true);
    doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
    doc.swatch_groups = tl::Arc<std::vector<tindrel_doc::SwatchGroup>>::make(std::move(groups));
  }
  for (const auto& c : r.named_colours) {
    // An existing swatch keeps its name, so of two named colours with the same name the first
    // wins. Patterns come later and also give way to a colour of their name.
    if (doc.find_swatch(c.name)) continue;
    tindrel_doc::Swatch s;
    s.name = c.name;
    s.paint = tindrel_color::SolidPaint{c.color, {}, 1.0f};
    s.global = true;
    s.spot = c.spot;
    doc.swatches.make_mut().push_back(std::move(s));
  }
  for (const auto& p : doc.patterns) {
    if (doc.find_swatch(p.name)) continue;
    tindrel_doc::Swatch s;
    s.name = p.name;
    s.paint = tindrel_color::PatternPaint{p.name, Affine{}};
    doc.swatches.make_mut().push_back(std::move(s));
  }

  IllustratorBody out;
  out.warnings = std::move(r.warnings);
  if (!r.skipped_editing_operators.empty()) {
    std::string names;
    for (const auto& op : r.skipped_editing_operators) names += (names.empty() ? "" : ", ") + op;
    out.warnings.push_back("editing data with operators Tindrel doesn't know (" + names +
                           ") was skipped: the drawn look written in front of it came in");
  }
  if (r.rgb_set_aside > 0)
    out.warnings.push_back("colours given in both CMYK and RGB came in as the CMYK the file's PostScript prints (" +
                           std::to_string(r.rgb_set_aside) + "): their RGB values were set aside");
  if (r.drawn_look_count > 0)
    out.warnings.push_back("objects with several fills or strokes, effects or brushes came in as their drawn look (" +
                           std::to_string(r.drawn_look_count) + "): their appearance isn't editable yet");
  out.document = std::move(doc);
  // Handed on as the file gave it, without the good_box test or the page transform. The transform
  // is returned beside it.
  out.bounding_box = r.hires_bounding_box ? r.hires_bounding_box : r.bounding_box;
  out.page_box = page_box;
  out.template_box = r.template_box;
  out.placeholder_names = std::move(r.placeholder_names);
  out.page_transform = pt;
  out.hidden_left_out = std::move(r.left_out_hidden);
  return out;
}

}  // namespace tindrel_eps::import::ai::read
