/*
 * Assembles an Illustrator object stream into a finished document. Text placeholders found in the
 * layers are paired with their confining paths and stories, placed, and then swapped into the
 * layers. When the EPS importer's page is given, its size must match, its type is gathered into
 * groups and moved into document coordinates to guide the placement, and the finished layers are
 * checked against it. Mismatches and excessive amounts of text return an error text, while smaller
 * losses add warnings. Font notes come last, once the set of text objects is final.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "common/numbers.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/ai/page_check.hpp"
#include "engine/eps/import/ai/placeholders.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/lookup.hpp"

namespace tindrel_eps::import::ai {
namespace {

namespace kind = tindrel_doc::node::kind;
using tindrel_doc::Document;

// Layers, groups, blends, envelopes and repeats are walked for type; other kinds are not entered.
const Children* walked_children(const Node& n) {
  // Stopping here makes a compound path count as a single object, which can then join a type group
  // as a stroked outline.
  if (std::holds_alternative<kind::CompoundPath>(n.kind)) return nullptr;
  return tindrel_doc::node::children_of(n.kind);
}

// True for a path or compound path with at least one stroke that shows: visible, painted and wider
// than zero.
bool stroked_outline(const Node& n) {
  if (!std::holds_alternative<kind::Path>(n.kind) && !std::holds_alternative<kind::CompoundPath>(n.kind)) return false;
  for (const auto& item : n.appearance->items)
    if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item))
      if (!std::holds_alternative<tindrel_color::NoPaint>(s->paint) && s->visible && s->width > 0) return true;
  return false;
}

bool inside_grown(const Rect& r, const Rect& B, double g) {
  return r.x0 >= B.x0 - g && r.y0 >= B.y0 - g && r.x1 <= B.x1 + g && r.y1 <= B.y1 + g;
}

void unite(Rect& B, const Rect& r) {
  B = {std::min(B.x0, r.x0), std::min(B.y0, r.y0), std::max(B.x1, r.x1), std::max(B.y1, r.y1)};
}

// The baseline's signed distance from the origin, measured across the text's direction. Dividing
// by h takes out the scale: a = 2, b = 0 and f = 100 give 100. A transform that flattens the
// direction to nothing has no baseline.
std::optional<double> baseline_of(const Node& n) {
  const auto* t = std::get_if<kind::Type>(&n.kind);
  if (!t) return std::nullopt;
  const auto& xf = t->text->xf;
  const double h = std::hypot(xf.a, xf.b);
  if (!(h > 1e-9)) return std::nullopt;
  return (xf.a * xf.f - xf.b * xf.e) / h;
}

// The upright box around the four mapped corners, so a rotation can give a box larger than the
// shape itself.
Rect mapped_rect(const Rect& r, const Affine& m) {
  const tindrel_geom::Point c[4] = {m.apply({r.x0, r.y0}), m.apply({r.x1, r.y0}), m.apply({r.x1, r.y1}), m.apply({r.x0, r.y1})};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) unite(out, {p.x, p.y, p.x, p.y});
  return out;
}

tindrel_geom::CurvePath mapped_path(tindrel_geom::CurvePath path, const Affine& m) {
  for (auto& e : path)
    for (auto& p : e.p) p = m.apply(p);
  return path;
}

// A face's style that is no mere weight or slope of the plain family names the font with it
// ("Arial Black", whose file is Arial-Black).
bool plain_style(std::string_view style) {
  for (std::string_view s : {"", "Regular", "Roman", "Book", "Normal", "Bold", "Italic", "Oblique", "Bold Italic",
                             "Bold Oblique", "BoldItalic"})
    if (style == s) return true;
  return false;
}

// Fonts of the text objects that no installed font answers: they show in the fallback font.
void collect_missing_families(const Children& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (const auto* t = std::get_if<kind::Type>(&n->kind)) {
      for (const auto& run : t->text->runs) {
        const std::string& family = run.style.font_family;
        if (family.empty() || tindrel_eps::import::text::family_draws_in_own_face(family, run.style.font_style)) continue;
        const std::string name = plain_style(run.style.font_style) ? family : family + " " + run.style.font_style;
        // The linear search keeps names in order of first appearance, each listed once.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      }
    } else if (const Children* kids = tindrel_doc::node::children_of(n->kind)) {
      collect_missing_families(*kids, out);
    }
  }
}

// Text of a standard font that isn't installed, drawn in its installed metric clone: each says
// which face it is set in.
void collect_stand_in_notes(const Children& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (const auto* t = std::get_if<kind::Type>(&n->kind)) {
      for (const auto& run : t->text->runs) {
        const std::string& family = run.style.font_family;
        if (family.empty()) continue;
        const auto drawn = tindrel_eps::import::text::standard_font_stand_in(family, run.style.font_style);
        if (!drawn) continue;
        const std::string name = plain_style(run.style.font_style) ? family : family + " " + run.style.font_style;
        std::string note = "the font " + name + " isn't installed: its text is set in " + *drawn;
        if (std::find(out.begin(), out.end(), note) == out.end()) out.push_back(std::move(note));
      }
    } else if (const Children* kids = tindrel_doc::node::children_of(n->kind)) {
      collect_stand_in_notes(*kids, out);
    }
  }
}

// Tests the text by character for ASCII and Unicode spaces, line and paragraph separators. An
// empty text counts as blank.
bool only_blanks(std::string_view text) {
  for (char32_t c : chars_of(text))
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x03 || c == 0xA0 || c == 0x2028 || c == 0x2029 ||
          c == 0x3000 || (c >= 0x2000 && c <= 0x200B)))
      return false;
  return true;
}

std::string count_text(std::uint64_t n, std::string_view rest) { return tl::num::integer(n) + " " + std::string(rest); }

}  // namespace

// Names the first five in the set's sorted order and counts the rest, so seven subjects end in \",
// 2 more\".
std::string list_subjects(const std::set<std::string>& subjects) {
  std::string out;
  std::size_t i = 0;
  for (const auto& s : subjects) {
    if (i == 5) break;
    if (i) out += ", ";
    out += s;
    ++i;
  }
  if (subjects.size() > 5) out += ", " + tl::num::integer(std::uint64_t{subjects.size() - 5}) + " more";
  return out;
}

// Gathers each type object together with the stroked outlines and type next to it in the same
// list. `last` marks the end of the previous group or container, so the backward search can't take
// a node twice or reach across a container.
void collect_type_groups(const Children& nodes, bool v, std::vector<TypeGroup>& visible, std::vector<TypeGroup>& hidden) {
  std::size_t last = 0, i = 0;
  while (i < nodes.size()) {
    const Node& n = *nodes[i];
    if (const Children* kids = walked_children(n)) {
      collect_type_groups(*kids, v && n.visible, visible, hidden);
      last = ++i;
      continue;
    }
    if (!std::holds_alternative<kind::Type>(n.kind)) {
      ++i;
      continue;
    }
    Rect B = n.visual_bounds().value_or(Rect{});
    std::size_t start = i;
    // Takes stroked outlines directly beneath the type while they lie within its box grown by 6.
    // The box grows with each one taken, and the first that fails ends the search.
    while (start > last) {
      const Node& prev = *nodes[start - 1];
      auto b = prev.visual_bounds();
      if (!stroked_outline(prev) || !b || !inside_grown(*b, B, 6)) break;
      unite(B, *b);
      --start;
    }
    std::optional<double> k = baseline_of(n);
    std::size_t end = i;
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      const Node& next = *nodes[j];
      auto b = next.visual_bounds();
      if (!b) break;
      bool joins = false;
      if (std::holds_alternative<kind::Type>(next.kind)) {
        const double w = std::min(b->x1, B.x1 + 6) - std::max(b->x0, B.x0 - 6);
        const double h = std::min(b->y1, B.y1 + 6) - std::max(b->y0, B.y0 - 6);
        // Further type joins when its box overlaps the grown box by a real area and its baseline
        // is within 0.5. A box starting 4 to the right overlaps by 2 and can join; one starting 6
        // to the right merely touches and can't.
        const double area = std::max(0.0, w) * std::max(0.0, h);
        auto kj = baseline_of(next);
        // If the first type object has no usable baseline, the next one that has one sets it for
        // the group.
        if (!k) k = kj;
        joins = area != 0 && k && kj && std::fabs(*kj - *k) <= 0.5;
      } else {
        joins = stroked_outline(next) && inside_grown(*b, B, 6);
      }
      if (!joins) break;
      unite(B, *b);
      end = j;
    }
    // The whole group is filed by the visibility of its first type object and that object's
    // ancestors, whatever the outlines' own visibility.
    TypeGroup g(nodes.begin() + static_cast<std::ptrdiff_t>(start), nodes.begin() + static_cast<std::ptrdiff_t>(end + 1));
    (v && n.visible ? visible : hidden).push_back(std::move(g));
    last = i = end + 1;
  }
}

IllustratorImport assemble_pages(std::span<const std::uint8_t> stream, const ImportedDocument* page, bool use_artboard) {
  // With the EPS importer's page the stream is an EPS file's data: its colours are the printed ones.
  auto read = read::read_document(stream, page != nullptr);
  if (!read) return std::unexpected(read.error());
  return assemble_body(std::move(*read), stream, page, use_artboard);
}

IllustratorImport assemble_body(read::IllustratorBody body, std::span<const std::uint8_t> stream,
                                const ImportedDocument* page, bool use_artboard) {
  Document& doc = body.document;
  const Affine& T = body.page_transform;

  // 2 means there is no page to compare with, 0 that the page stands for the artboard, and 1 that
  // it covers just the art's bounding box.
  std::uint8_t mode = 2;
  PageTypeGroups groups;
  Rect page_rect, mapped;
  if (page) {
    const auto chosen = use_artboard ? body.page_box : body.bounding_box;
    if (!chosen)
      return std::unexpected(std::string(use_artboard ? "its editing data doesn't say where its artboard is"
                                                      : "its editing data doesn't say where its art is"));
    if (page->document.artboards.empty()) return std::unexpected(std::string("it has no page"));
    const auto& ab = page->document.artboards.front();
    page_rect = {ab.x, ab.y, ab.x + ab.width, ab.y + ab.height};
    // Sizes alone are compared, with 0.5 of slack; a difference in position is dealt with by the
    // offset below.
    if (std::fabs((chosen->x1 - chosen->x0) - (page_rect.x1 - page_rect.x0)) > 0.5 ||
        std::fabs((chosen->y1 - chosen->y0) - (page_rect.y1 - page_rect.y0)) > 0.5)
      return std::unexpected(std::string("its editing data is for a different page"));
    mapped = mapped_rect(*chosen, T);
    // Moves page objects to where the same area lies in the document: a page at (0, 0) whose
    // mapped box starts at (50, 20) shifts by (50, 20).
    const Affine offset = Affine::translate(mapped.x0 - page_rect.x0, mapped.y0 - page_rect.y0);
    for (const auto& top : page->document.layers)
      if (const Children* kids = tindrel_doc::node::children_of(top->kind))
        collect_type_groups(*kids, top->visible, groups.visible, groups.hidden);
    for (auto* list : {&groups.visible, &groups.hidden})
      for (auto& g : *list)
        for (auto& n : g) n.make_mut().transform(offset, tindrel_doc::node::TransformOptions{});
    // An art box within 1 of the page box on each edge counts as the artboard, so the document's
    // artboards are kept.
    const bool same = body.page_box && std::fabs(body.page_box->x0 - chosen->x0) <= 1.0 &&
                      std::fabs(body.page_box->y0 - chosen->y0) <= 1.0 && std::fabs(body.page_box->x1 - chosen->x1) <= 1.0 &&
                      std::fabs(body.page_box->y1 - chosen->y1) <= 1.0;
    if (use_artboard || same) {
      mode = 0;
    } else {
      mode = 1;
      // The page shows the art's box alone here, so one artboard remains and is fitted to that
      // box.
      if (doc.artboards.size() > 1) doc.artboards.resize(1);
      if (!doc.artboards.empty()) {
        auto& a = doc.artboards.front();
        a.x = mapped.x0;
        a.y = mapped.y0;
        a.width = mapped.x1 - mapped.x0;
        a.height = mapped.y1 - mapped.y0;
      }
    }
  }

  std::vector<TextPlaceholder> placeholders;
  collect_placeholders(doc.layers, true, placeholders);
  if (!placeholders.empty()) {
    auto paths = read::read_confining_paths(stream);
    // Confining paths are looked up by story and frame and brought into document coordinates with
    // T. A placeholder without a key or a match keeps the path it had.
    for (auto& p : placeholders)
      if (p.has_key)
        if (auto it = paths.find({p.story_index, p.frame_index}); it != paths.end())
          p.path = tindrel_geom::path::path_data_from_curve_path(mapped_path(it->second, T));
  }
  const bool any_visible = std::any_of(placeholders.begin(), placeholders.end(), [](const auto& p) { return p.visible; });
  if (!any_visible && !groups.visible.empty())
    return std::unexpected(std::string("its page has text, and its layers have no text objects to put it in"));
  // The product is formed in 128 bits so that it can't wrap before the comparison. At the limit of
  // 5000 placeholders, up to 800 visible groups pass.
  const unsigned __int128 pairs = static_cast<unsigned __int128>(placeholders.size()) * groups.visible.size();
  if (placeholders.size() > kMaxPlaceholders || pairs > kMaxPlacementPairs)
    return std::unexpected(std::string("it has too many text objects"));

  // Runs parallel to the placeholders; an entry stays null when there is no key, no text document
  // or no story that builds.
  std::vector<SharedStory> stories(placeholders.size());
  if (std::any_of(placeholders.begin(), placeholders.end(), [](const auto& p) { return p.has_key; })) {
    if (auto td = read_text_document(stream)) {
      std::map<std::uint32_t, SharedStory> built;
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < placeholders.size(); ++i) {
        if (!placeholders[i].has_key) continue;
        // Frames of one story share a single built copy. A failed build leaves its null entry in
        // the map, so it isn't tried again for the next frame.
        auto [it, fresh] = built.try_emplace(placeholders[i].story_index);
        if (fresh)
          if (auto s = build_story(*td, placeholders[i].story_index)) it->second = std::make_shared<const Story>(std::move(*s));
        stories[i] = it->second;
        // Counted per placeholder, not per story: a story of size 1000 shown in three frames adds
        // 3000 towards the limit.
        if (stories[i]) total += stories[i]->text.size();
      }
      if (total > kMaxPlacedText) return std::unexpected(std::string("it has too much text"));
    }
  }

  std::optional<std::pair<double, double>> centre;
  if (body.template_box)
    centre = std::pair{(body.template_box->x0 + body.template_box->x1) / 2, (body.template_box->y0 + body.template_box->y1) / 2};
  std::vector<std::string>& warnings = body.warnings;
  auto results = place_text(placeholders, stories, centre, T, groups, warnings);
  // A story of nothing but blanks draws nothing: its object goes without a note.
  for (std::size_t i = 0; i < results.size() && i < stories.size(); ++i)
    if (const auto* p = std::get_if<placed::PageType>(&results[i]);
        (std::holds_alternative<placed::Empty>(results[i]) || (p && p->nodes.empty())) && stories[i] &&
        only_blanks(stories[i]->text))
      results[i] = placed::Vacant{};

  // The layers are moved out because the call takes both the document and the list it rewrites;
  // they go back straight afterwards.
  Children layers = std::move(doc.layers);
  std::uint64_t left_out = 0;
  std::vector<ThreadRecord> threads;
  std::size_t next = 0;
  replace_placeholders(doc, layers, results, next, body.placeholder_names, left_out, threads);
  doc.layers = std::move(layers);

  // Sorting by story, then frame, puts each story's objects side by side in reading order, which
  // the grouping below depends on. The id settles ties.
  std::stable_sort(threads.begin(), threads.end(), [](const ThreadRecord& a, const ThreadRecord& b) {
    return std::tie(a.story_index, a.frame_index, a.id) < std::tie(b.story_index, b.frame_index, b.id);
  });
  for (std::size_t i = 0; i < threads.size();) {
    std::size_t j = i;
    std::vector<std::uint64_t> ids;
    while (j < threads.size() && threads[j].story_index == threads[i].story_index) ids.push_back(threads[j++].id);
    // A thread needs two objects or more: records for stories 3, 3 and 5 give one list of two ids,
    // and nothing for story 5.
    if (ids.size() >= 2) doc.id_lists.push_back(std::move(ids));
    i = j;
  }

  if (left_out > 0)
    warnings.push_back(count_text(left_out, mode == 2 ? "text objects of kinds Tindrel doesn't read from the file's text document yet are left out"
                                                      : "text objects on hidden layers or hidden objects couldn't be read, so they are left out"));
  if (!body.hidden_left_out.empty())
    warnings.push_back("hidden layers have art this can't read (" + list_subjects(body.hidden_left_out) + "), left out of them");

  if (mode == 2) {
    std::vector<MadeText> made;
    take_made_text(doc.layers, true, made);
  } else {
    PageReference ref{std::make_shared<const Document>(page->document), page_rect, mapped, mode == 1};
    PageCheck check = PageCheck::make(ref);
    // Undrawn text is dropped before the layers are compared with the page, so the comparison
    // works on what will remain in the document.
    if (const std::size_t n = drop_undrawn_text(ref, check, doc))
      warnings.push_back(count_text(n, "text objects that the file keeps but its page doesn't draw (what is left of type turned to outlines) are left out"));
    PageNote note = check_layers_against_page(ref, check, doc);
    // An error here discards the whole assembly, while a warning lets the document through.
    if (note.kind == PageNote::Kind::Error) return std::unexpected(note.text);
    if (note.kind == PageNote::Kind::Warning) warnings.push_back(note.text);
  }
  if (auto note = missing_fonts_note(doc.layers)) warnings.push_back(std::move(*note));
  collect_stand_in_notes(doc.layers, warnings);
  return ImportedDocument{std::move(doc), std::move(warnings), false};
}

// Walks the layers and joins the missing names with commas after the fixed note, or returns
// nothing when no name was collected.
std::optional<std::string> missing_fonts_note(const Children& layers) {
  std::vector<std::string> missing;
  collect_missing_families(layers, missing);
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (const auto& f : missing) names += (names.empty() ? "" : ", ") + f;
  return std::string(kMissingFontsNote) + names;
}

}  // namespace tindrel_eps::import::ai
