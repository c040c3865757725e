// Line merging and the closing pass over a container's text nodes: lines set as one block become one
// paragraph text, and stroked glyph outlines drawn beside a text become its stroke. Apart because it
// works on the document's children once every line is finished.
#include "engine/pdf/import_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "engine/geom/path.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::import {

namespace nd = tindrel_doc::node;
using tindrel_geom::Rect;

namespace {

// holds_text and refine_text_nodes both go by this list, so a container kind missing here is
// neither searched nor refined.
bool enters(const nd::NodeKind& k) {
  return std::holds_alternative<nd::kind::Layer>(k) || std::holds_alternative<nd::kind::Group>(k) ||
         std::holds_alternative<nd::kind::CompoundPath>(k) || std::holds_alternative<nd::kind::Blend>(k) ||
         std::holds_alternative<nd::kind::Envelope>(k) || std::holds_alternative<nd::kind::Repeat>(k);
}

// Whether text lies among the children or inside those refine_text_nodes enters: its strokes and
// lines are all the finishing changes (a Type 3 page clips many groups of one picture each).
bool holds_text(const tindrel_doc::Children& children) {
  for (const auto& c : children) {
    if (std::holds_alternative<nd::kind::Type>(c->kind)) return true;
    if (!enters(c->kind)) continue;
    if (const auto* kids = nd::children_of(c->kind); kids && holds_text(*kids)) return true;
  }
  return false;
}

// A path drawn by one stroke alone, as each outline of stroked text is.
bool plain_stroke(const tindrel_doc::Node& n) {
  const auto* p = std::get_if<nd::kind::Path>(&n.kind);
  return p && !p->clipping && !p->guide && !p->live && n.appearance->items.size() == 1 &&
         std::holds_alternative<tindrel_doc::StrokeLayer>(n.appearance->items[0]);
}

}  // namespace

// Candidate j is measured against box j, so the outlines must come in glyph order. One mismatch
// refuses the whole set; otherwise the stroke they all share is returned.
std::optional<tindrel_doc::AppearanceItem> stroke_from_outlines(std::span<const tindrel_doc::NodeRef> candidates,
                                                                std::span<const Rect> boxes) {
  if (candidates.size() != boxes.size() || candidates.empty()) return std::nullopt;
  const auto& first = *candidates[0];
  if (first.appearance->items.size() != 1 || !std::holds_alternative<tindrel_doc::StrokeLayer>(first.appearance->items[0]))
    return std::nullopt;
  for (std::size_t j = 0; j < candidates.size(); ++j) {
    const auto& n = *candidates[j];
    const auto* p = std::get_if<nd::kind::Path>(&n.kind);
    if (!p || p->clipping || p->guide || p->live) return std::nullopt;
    // The caller deletes these nodes and keeps one stroke, so anything that stroke cannot carry
    // (mask, opacity, blend, a differing look) must refuse the match. The negated comparison also
    // refuses a NaN opacity.
    if (!(*n.appearance == *first.appearance) || n.extras_or_default().mask || !(n.opacity >= 0.999f) ||
        n.blend != tindrel_doc::BlendMode::Normal)
      return std::nullopt;
    const auto curve = tindrel_geom::path::path_data_to_curve_path(p->data);
    // Starts inside out so that the first segment sets all four sides. A path without segments
    // stays infinite and fails against a finite box.
    Rect b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    tindrel_geom::walk_segments(curve, [&](const tindrel_geom::CurveSegment& s) { tindrel_geom::rect_union(b, tindrel_geom::bounding_box(s)); });
    const Rect& k = boxes[j];
    // One percent of width plus height, with a floor for tiny glyphs: a 10 by 12 box allows 0.23
    // on each side.
    const double tol = ((k.x1 - k.x0) + (k.y1 - k.y0)) * 0.01 + 0.01;
    if (!(std::fabs(b.x0 - k.x0) <= tol && std::fabs(b.y0 - k.y0) <= tol && std::fabs(b.x1 - k.x1) <= tol &&
          std::fabs(b.y1 - k.y1) <= tol))
      return std::nullopt;
  }
  return first.appearance->items[0];
}

// For each text that has no appearance items yet, tries the n nodes after it and then the n before
// it, n being the number of its glyphs that have a box.
void attach_text_strokes(tindrel_doc::Children& children, const import_text::TextLineTable& table) {
  std::size_t i = 0;
  while (i < children.size()) {
    const auto& node = *children[i];
    if (!std::holds_alternative<nd::kind::Type>(node.kind) || !node.appearance->items.empty()) {
      ++i;
      continue;
    }
    const auto entry = table.find(node.id);
    // The glyphs' boxes are worked out only for text beside a stroked path: the outlines of its
    // stroke come just before or just after it.
    const bool beside = (i + 1 < children.size() && plain_stroke(*children[i + 1])) || (i > 0 && plain_stroke(*children[i - 1]));
    if (entry == table.end() || entry->second.glyph_boxes.empty() || !beside) {
      ++i;
      continue;
    }
    std::vector<Rect> boxes;
    boxes.reserve(entry->second.glyph_boxes.size());
    for (const auto& g : entry->second.glyph_boxes)
      if (auto b = g.get()) boxes.push_back(*b);
    const std::size_t n = boxes.size();
    if (n == 0) {
      ++i;
      continue;
    }
    const auto span = std::span<const tindrel_doc::NodeRef>(children);
    // Checks that n nodes follow the text: with i = 2 and n = 3 the outlines are 3 to 5, so six
    // children are needed.
    if (i + n + 1 <= children.size()) {
      if (auto item = stroke_from_outlines(span.subspan(i + 1, n), boxes)) {
        // The item is held by value and outlives the erased nodes. The span no longer matches the
        // children after this, hence the continue.
        children.erase(children.begin() + std::ptrdiff_t(i + 1), children.begin() + std::ptrdiff_t(i + 1 + n));
        // Outlines drawn after the text lie over it, so their stroke goes to the end of the items.
        children[i].make_mut().appearance.make_mut().items.push_back(std::move(*item));
        ++i;
        continue;
      }
    }
    if (i >= n) {
      if (auto item = stroke_from_outlines(span.subspan(i - n, n), boxes)) {
        // Erasing in front moves the text from i to i - n: with i = 5 and n = 3 it lands at 2 and
        // the loop goes on at 3. Its stroke was drawn first, so it becomes item 0, with the
        // contents index at 1 behind it.
        children.erase(children.begin() + std::ptrdiff_t(i - n), children.begin() + std::ptrdiff_t(i));
        auto& ap = children[i - n].make_mut().appearance.make_mut();
        ap.items.insert(ap.items.begin(), std::move(*item));
        ap.contents_index = std::min<std::size_t>(1, ap.items.size());
        i = i - n + 1;
        continue;
      }
    }
    ++i;
  }
}


// The result points into the node and the table, so it holds only while both stay unchanged. A
// returned line has at least one run, which lets callers read runs[0].
std::optional<import_text::LineRef> mergeable_line(const tindrel_doc::Node& node, const import_text::TextLineTable& table) {
  const auto* ty = std::get_if<nd::kind::Type>(&node.kind);
  if (!ty) return std::nullopt;
  const tindrel_doc::TextObject& t = *ty->text;
  if (!std::holds_alternative<tindrel_doc::text_kind::Point>(t.kind) || t.vertical || t.runs.empty() ||
      node.extras_or_default().mask)
    return std::nullopt;
  const auto entry = table.find(node.id);
  if (entry == table.end()) return std::nullopt;
  return import_text::LineRef{&t, &entry->second};
}

std::optional<std::vector<import_text::LineRef>> collect_lines(std::span<const tindrel_doc::NodeRef> nodes,
                                                               const import_text::TextLineTable& table) {
  std::vector<import_text::LineRef> out;
  for (const auto& n : nodes) {
    auto l = mergeable_line(*n, table);
    if (!l) return std::nullopt;
    out.push_back(*l);
  }
  return out;
}

// Gives one tracking per line, in line order, or nothing at all if a single line has no uniform
// value.
std::optional<std::vector<double>> line_trackings(std::span<const import_text::LineRef> lines) {
  std::vector<double> out;
  for (const auto& l : lines) {
    // A line whose words were placed one by one goes by the tracking of the even fitting.
    if (l.line->words_placed) {
      if (!l.line->even_tracking) return std::nullopt;
      out.push_back(*l.line->even_tracking);
      continue;
    }
    if (l.text->runs.empty()) return std::nullopt;
    const double tr = l.text->runs[0].style.tracking;
    for (const auto& r : l.text->runs)
      if (r.style.tracking != tr) return std::nullopt;
    out.push_back(tr);
  }
  return out;
}

// Keeps the lines that end a paragraph, told by the missing space at their end. Justifying does
// not stretch these, so their tracking is the natural one.
std::vector<double> final_line_trackings(std::span<const import_text::LineRef> lines, std::span<const double> trackings) {
  std::vector<double> out;
  for (std::size_t i = 0; i < std::min(lines.size(), trackings.size()); ++i)
    if (!lines[i].line->ends_with_space) out.push_back(trackings[i]);
  return out;
}

std::vector<double> wrapped_line_widths(std::span<const import_text::LineRef> lines) {
  std::vector<double> out;
  for (const auto& l : lines)
    if (l.line->ends_with_space) out.push_back(l.line->width);
  return out;
}

namespace {

// Needs a non-empty list. With an even count it takes the higher middle value: 1, 2, 3, 4 gives 3.
// The strong order keeps the sort valid even with NaN among the values.
double upper_median(std::vector<double> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  return v[v.size() / 2];
}

}  // namespace

// Grows a run of matching neighbours from x, derives leading and paragraph spacing from their
// gaps, then tries to rebuild them as one text. A run that fails is skipped whole and its nodes
// stay as they were.
void merge_text_lines(tindrel_doc::Children& children, const import_text::TextLineTable& table) {
  using tindrel_doc::Justify;
  std::size_t x = 0;
  while (x < children.size()) {
    const auto l0 = mergeable_line(*children[x], table);
    if (!l0) {
      ++x;
      continue;
    }
    const tindrel_doc::Node& n0 = *children[x];
    const tindrel_doc::CharStyle& s = l0->text->runs[0].style;
    const double size = s.size;
    const auto& xf = l0->text->xf;
    // With a zero determinant the divisions below give infinity or NaN, which the offset test
    // refuses, so such a text stays alone.
    const double det = xf.a * xf.d - xf.b * xf.c;
    std::vector<double> offsets{0};
    std::optional<double> wrapped_gap, final_gap;
    bool prev = l0->line->ends_with_space;
    for (std::size_t k = x + 1; k < children.size(); ++k) {
      const tindrel_doc::Node& c = *children[k];
      const auto l = mergeable_line(c, table);
      if (!l) break;
      // The merged text lives on in the first node, so every line must share that node's opacity,
      // blend and appearance.
      if (c.opacity != n0.opacity || c.blend != n0.blend || !(*c.appearance == *n0.appearance)) break;
      const auto& cs = l->text->runs[0].style;
      if (cs.font_family != s.font_family || cs.font_style != s.font_style || !(std::fabs(cs.size - size) <= 0.01 * size))
        break;
      if (!(l->text->para == l0->text->para)) break;
      const auto& cx = l->text->xf;
      if (!(std::fabs(cx.a - xf.a) < 1e-6 && std::fabs(cx.b - xf.b) < 1e-6 && std::fabs(cx.c - xf.c) < 1e-6 &&
            std::fabs(cx.d - xf.d) < 1e-6))
        break;
      // Inverts the first line's matrix to measure the shift along the text's own axes. For a
      // quarter turn (a 0, b 1, c -1, d 0), a page shift of (-14, 0) becomes lx 0 and ly 14.
      const double lx = (xf.d * (cx.e - xf.e) - xf.c * (cx.f - xf.f)) / det;
      const double ly = (xf.a * (cx.f - xf.f) - xf.b * (cx.e - xf.e)) / det;
      if (!(std::fabs(lx) <= 0.02 * size)) break;
      // Distance from the line just before, not from the first. At size 10 it must lie between 5
      // and 40, so lines running backwards end the run.
      const double gap = ly - offsets.back();
      if (!(gap > 0.5 * size && gap < 4 * size)) break;
      // The gap after a wrapped line is the leading; after a paragraph's last line it also holds
      // the paragraph spacing. At size 10, gaps of 12, 12 and 18 give leading 12 and spacing 6.
      // Later gaps are compared with the first of their kind, so small differences cannot add up.
      auto& slot = prev ? wrapped_gap : final_gap;
      if (slot && std::fabs(*slot - gap) > 0.01 * size) break;
      if (!slot) slot = gap;
      offsets.push_back(ly);
      prev = l->line->ends_with_space;
    }
    const std::size_t n = offsets.size();
    // No wrapped line is followed by another, so nothing shows that the lines belong together. A
    // run of one line also ends here.
    if (!wrapped_gap) {
      x += n;
      continue;
    }
    const double spacing = final_gap ? *final_gap - *wrapped_gap : 0.0;
    // Slightly negative spacing counts as rounding and is raised to zero below; at size 10, -0.05
    // passes and -0.2 does not.
    if (spacing <= -0.01 * size) {
      x += n;
      continue;
    }
    import_text::ParagraphMetrics metrics{offsets, *wrapped_gap, std::max(spacing, 0.0)};
    const auto span = std::span<const tindrel_doc::NodeRef>(children).subspan(x, n);
    const auto lines = collect_lines(span, table);
    const auto trackings = lines ? line_trackings(*lines) : std::nullopt;
    if (!lines || !trackings) {
      x += n;
      continue;
    }
    const double size0 = (*lines)[0].text->runs[0].style.size;
    struct Guess {
      double width;
      Justify justify;
      double tracking;
    };
    // Settings to try, in order of preference: justified if the wrapped lines are equally wide,
    // then left aligned.
    std::vector<Guess> guesses;
    const auto wrapped = wrapped_line_widths(*lines);
    double t = 0;
    for (double w : wrapped)
      if (!std::isnan(w)) t = std::max(t, w);
    // At size 10, widths of 200 and 199.9 count as even, 200 and 195 do not. A single wrapped line
    // has nothing to differ from.
    const bool even = wrapped.size() == 1 || std::none_of(wrapped.begin(), wrapped.end(), [&](double w) {
                        return std::fabs(t - w) > 0.02 * size0;
                      });
    if (!wrapped.empty() && even) {
      const auto finals = final_line_trackings(*lines, *trackings);
      double tr = 0;
      if (!finals.empty()) {
        tr = upper_median(finals);
      } else {
        // The flag lets the first number start the minimum; otherwise the initial 0 would win over
        // trackings such as 0.3 and 0.5.
        bool any = false;
        for (double v : *trackings)
          if (!std::isnan(v)) tr = any ? std::min(tr, v) : v, any = true;
      }
      guesses.push_back({t, Justify::JustifyLeft, tr});
    }
    double v = 0;
    for (const auto& l : *lines)
      if (!std::isnan(l.line->width)) v = std::max(v, l.line->width);
    // The extra 2% of the size leaves the widest line some room: 200 becomes 200.2 at size 10.
    guesses.push_back({v + 0.02 * size0, Justify::Left, upper_median(*trackings)});
    std::optional<tindrel_doc::TextObject> merged;
    for (const auto& g : guesses)
      if ((merged = import_text::build_paragraph_text(*lines, n, metrics, g.justify, g.width, g.tracking))) break;
    if (!merged) {
      x += n;
      continue;
    }
    // The paragraph is complete before any node changes, because the collected lines point into
    // the old texts. x then steps past it, since the table describes single lines.
    children[x].make_mut().kind = nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(*merged))};
    children.erase(children.begin() + std::ptrdiff_t(x + 1), children.begin() + std::ptrdiff_t(x + n));
    ++x;
  }
}

// Works from the innermost containers outwards. With an empty table no line or glyph box could be
// found, so it returns at once.
void refine_text_nodes(tindrel_doc::Children& children, const import_text::TextLineTable& table) {
  if (table.empty()) return;
  for (auto& c : children) {
    if (!enters(c->kind)) continue;
    const auto* kids = nd::children_of(c->kind);
    if (!kids || kids->empty() || !holds_text(*kids)) continue;
    // The children are fetched again because kids came from read access, while the recursion must
    // change the node that make_mut returns.
    refine_text_nodes(*nd::children_of(c.make_mut().kind), table);
  }
  // Strokes go first: outlines left between two lines would end the run in merge_text_lines, and
  // the glyph boxes match single lines, not a merged paragraph.
  attach_text_strokes(children, table);
  merge_text_lines(children, table);
}

}  // namespace tindrel_pdf::import
