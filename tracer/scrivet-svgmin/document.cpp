// The document pass: group hoisting, then one walk over the nodes removing and shortening what does
// not change the picture. Decisions read the source tree only; results are edits of the source.
#include "tracer/scrivet-svgmin/document.hpp"

#include <algorithm>
#include <array>

#include "tracer/scrivet-svgmin/text.hpp"

namespace scrivet_svgmin::document {
namespace {

using xml::Attribute;
using xml::Node;
using xml::NodeKind;

// These properties are inherited, so a value moved from the children to their group still reaches
// them. A property such as opacity must not be added: on a group it applies to the group as a
// whole.
constexpr std::array<std::string_view, 18> HOISTABLE_ATTRIBUTES{
    "fill",         "fill-rule",        "fill-opacity",      "stroke",         "stroke-width", "stroke-linecap",
    "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "stroke-opacity", "color",
    "visibility",   "font-family",      "font-size",         "font-weight",    "font-style",   "text-anchor"};

struct Default {
  std::string_view name, value;
};
// Compared as text after trimming, so "1.0" does not match "1" here and is left to the number
// shortening.
constexpr std::array<Default, 25> DEFAULT_VALUES{{{"fill-rule", "nonzero"},
                                             {"clip-rule", "nonzero"},
                                             {"fill-opacity", "1"},
                                             {"stroke-opacity", "1"},
                                             {"stop-opacity", "1"},
                                             {"opacity", "1"},
                                             {"stroke", "none"},
                                             {"stroke-width", "1"},
                                             {"stroke-linecap", "butt"},
                                             {"stroke-linejoin", "miter"},
                                             {"stroke-miterlimit", "4"},
                                             {"stroke-dasharray", "none"},
                                             {"stroke-dashoffset", "0"},
                                             {"font-style", "normal"},
                                             {"font-weight", "normal"},
                                             {"font-stretch", "normal"},
                                             {"font-variant", "normal"},
                                             {"text-anchor", "start"},
                                             {"writing-mode", "lr-tb"},
                                             {"visibility", "visible"},
                                             {"display", "inline"},
                                             {"isolation", "auto"},
                                             {"mix-blend-mode", "normal"},
                                             {"paint-order", "normal"},
                                             {"vector-effect", "none"}}};

// Besides being shortened by minify_color, these keep an empty value, which attribute() removes
// from other names.
constexpr std::array<std::string_view, 7> COLOR_ATTRIBUTES{"fill",        "stroke",      "color",         "stop-color",
                                                           "flood-color", "solid-color", "lighting-color"};

// Values may be lists, as in points and viewBox; attribute() shortens their numbers one by one.
constexpr std::array<std::string_view, 23> NUMBER_ATTRIBUTES{
    "x",       "y",      "r",       "x1",           "y1",           "x2",           "y2",
    "cx",      "cy",     "rx",      "ry",           "width",        "height",       "offset",
    "points",  "opacity", "viewBox", "fill-opacity", "stop-opacity", "stroke-width", "stroke-opacity",
    "stroke-miterlimit", "stroke-dashoffset"};

// Properties that style() may turn into attributes of the same name. One property outside this
// list keeps the whole style attribute as it is.
constexpr std::array<std::string_view, 34> STYLE_PROPERTIES{
    "fill",           "color",          "stroke",         "opacity",          "display",          "fill-rule",
    "font-size",      "clip-rule",      "isolation",      "stop-color",       "visibility",       "font-style",
    "flood-color",    "solid-color",    "font-family",    "font-weight",      "text-anchor",      "paint-order",
    "fill-opacity",   "stroke-width",   "stop-opacity",   "font-stretch",     "font-variant",     "writing-mode",
    "vector-effect",  "lighting-color", "stroke-linecap", "stroke-opacity",   "mix-blend-mode",   "stroke-linejoin",
    "shape-rendering", "stroke-dasharray", "stroke-miterlimit", "stroke-dashoffset"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Ranges are half open: 3 to 7 and 7 to 9 touch but do not overlap.
bool overlaps(ByteRange a, ByteRange b) { return a.first < b.second && b.first < a.second; }
bool overlaps_any(ByteRange r, const std::vector<ByteRange>& list) {
  return std::any_of(list.begin(), list.end(), [&](const ByteRange& o) { return overlaps(r, o); });
}

// Values come from the reader with references resolved; text written back into the markup must not
// carry markup characters of its own, or the output would no longer be the same document.
bool safe_in_quotes(std::string_view v, char quote) {
  return v.find_first_of("<&") == std::string_view::npos && v.find(quote) == std::string_view::npos;
}

// The last byte of an attribute's range is its closing quote; reusing it keeps the kind of quote
// the source has.
char closing_quote(std::string_view source, const Attribute& a) {
  return a.end > a.start ? source[a.end - 1] : '"';
}

// Collects the edits for one document. hoist() runs on the groups first and records what it took
// in occupied_ and hoist_targets_; visit() then reads both to stay off those bytes and keep those
// groups. The tree is never changed, so an attribute given to a group is not seen by later steps.
// Source, document and path edits are only referred to and must outlive the object.
class Pass {
 public:
  Pass(std::string_view source, const xml::Document& doc, const std::vector<ByteRange>& path_edits)
      : src_(source), doc_(doc), path_edits_(path_edits), occupied_(path_edits) {
    // A style element anywhere may hold rules that win over plain attributes, which style() has to
    // know before it converts anything.
    for (const Node& n : doc.nodes())
      if (n.kind == NodeKind::Element && n.local == "style") has_style_element_ = true;
  }

  // The hoisting must be finished before the walk, or visit() could unwrap a group that is about
  // to receive attributes. The edits are moved out, so this is good for one call.
  std::vector<TextEdit> run() {
    for (std::size_t i = 0; i < doc_.size(); ++i) {
      const Node& n = doc_.node(i);
      if (n.kind == NodeKind::Element && n.local == "g") hoist(i);
    }
    for (std::size_t i = 0; i < doc_.size(); ++i) visit(i);
    return std::move(edits_);
  }

 private:
  std::string_view src_;
  const xml::Document& doc_;
  const std::vector<ByteRange>& path_edits_;
  // Bytes already spoken for: the path edits, later joined by the attributes hoisting removes.
  std::vector<ByteRange> occupied_;
  // Start offsets of the groups that received attributes. In the source they may still look bare,
  // and visit() would remove their tags.
  std::vector<std::size_t> hoist_targets_;
  std::vector<TextEdit> edits_;
  bool has_style_element_ = false;

  void emit(std::uint64_t start, std::uint64_t end, std::string replacement) {
    edits_.push_back(TextEdit{start, end, std::move(replacement)});
  }

  // Takes the white space before the attribute along, so that removal leaves no gap in the tag.
  ByteRange removal_range(const Attribute& a) const { return {extend_over_whitespace(src_, a.start), a.end}; }

  // Moves attributes that all element children share with the same text up to the group, when that
  // makes the document smaller. Nothing is emitted until the total is known, since the gain
  // depends on all moved attributes together.
  void hoist(std::size_t gi) {
    const Node& g = doc_.node(gi);
    std::vector<const Node*> kids;
    for (std::size_t c : g.children)
      if (doc_.node(c).kind == NodeKind::Element) kids.push_back(&doc_.node(c));
    if (kids.size() < 2) return;
    const auto tags = element_tags(src_, g);
    if (!tags || overlaps_any(tags->start_tag, path_edits_)) return;
    std::string insertion;
    std::vector<ByteRange> removals;
    for (std::string_view name : HOISTABLE_ATTRIBUTES) {
      // The group's own value stays; writing a second attribute of that name would make the tag
      // ill-formed.
      if (xml::Document::attribute(g, name) != nullptr) continue;
      const Attribute* first = xml::Document::attribute(*kids.front(), name);
      if (first == nullptr) continue;
      const std::string& v = first->value;
      std::vector<ByteRange> mine;
      bool ok = true;
      for (const Node* k : kids) {
        const Attribute* a = xml::Document::attribute(*k, name);
        // Values are compared as written, so "red" and "#f00" count as different and stay on the
        // children.
        if (a == nullptr || a->value != v) {
          ok = false;
          break;
        }
        mine.push_back(removal_range(*a));
      }
      if (!ok || !safe_in_quotes(v, '"')) continue;
      // The attribute moves from all children or from none; one child whose bytes are taken by a
      // path edit is enough to leave it.
      if (std::any_of(mine.begin(), mine.end(), [&](const ByteRange& r) { return overlaps_any(r, path_edits_); }))
        continue;
      insertion += ' ';
      insertion += name;
      insertion += "=\"";
      insertion += v;
      insertion += '"';
      removals.insert(removals.end(), mine.begin(), mine.end());
    }
    if (insertion.empty()) return;
    std::uint64_t saved = 0;
    for (const ByteRange& r : removals) saved += r.second - r.first;
    // A group without attributes could otherwise lose both its tags in visit(), so keeping it
    // costs the start tag plus the 4 bytes of "</g>". With `fill="red"` on two children, 22 bytes
    // are saved against 11 inserted and 7 of penalty, so the move pays.
    const std::uint64_t penalty =
        g.attributes.empty() ? (tags->start_tag.second - tags->start_tag.first) + 4 : 0;
    if (saved <= insertion.size() + penalty) return;
    const std::uint64_t at = tags->start_tag.second - 1;  // the start tag's closing '>'
    emit(at, at, insertion);
    for (const ByteRange& r : removals) emit(r.first, r.second, "");
    // Keeps attribute() from editing bytes that are already being removed.
    occupied_.insert(occupied_.end(), removals.begin(), removals.end());
    hoist_targets_.push_back(g.start);
  }

  // Climbs the parents up to node 0 looking for an element that visit() treats as a whole. An edit
  // inside it would overlap the removal of the element.
  bool skipped_inside(std::size_t i) const {
    std::size_t p = doc_.node(i).parent;
    while (p != 0) {
      const Node& a = doc_.node(p);
      if (a.kind == NodeKind::Element &&
          (a.local == "metadata" || (a.local == "desc" && is_boilerplate_desc(doc_, a))))
        return true;
      p = a.parent;
    }
    return false;
  }

  void visit(std::size_t i) {
    if (i == 0) return;
    const Node& n = doc_.node(i);
    if (n.kind == NodeKind::Text) return;
    if (skipped_inside(i)) return;
    const ByteRange whole{n.start, n.end};
    if (n.kind == NodeKind::Comment || n.kind == NodeKind::ProcessingInstruction) {
      if (!overlaps_any(whole, occupied_)) emit(n.start, n.end, "");
      return;
    }
    if (n.local == "metadata" || (n.local == "desc" && is_boilerplate_desc(doc_, n))) {
      if (!overlaps_any(whole, occupied_)) emit(n.start, n.end, "");
      return;
    }
    // An attribute-less group with content loses only its two tags; its children stay and are
    // visited on their own. Empty groups are left alone.
    if (n.local == "g" && n.attributes.empty() && !n.children.empty() &&
        std::find(hoist_targets_.begin(), hoist_targets_.end(), n.start) == hoist_targets_.end()) {
      // A group that declares a namespace (not an attribute here) stays: its content may need it.
      const auto tags = element_tags(src_, n);
      const bool declares = tags && src_.substr(tags->start_tag.first, tags->start_tag.second - tags->start_tag.first)
                                            .find("xmlns") != std::string_view::npos;
      // Both tags must be free, because removing just one would unbalance the markup.
      if (tags && !declares && !overlaps_any(tags->start_tag, occupied_) && !overlaps_any(tags->end_tag, occupied_)) {
        emit(tags->start_tag.first, tags->start_tag.second, "");
        emit(tags->end_tag.first, tags->end_tag.second, "");
      }
      return;
    }
    for (const Attribute& a : n.attributes) attribute(i, n, a);
  }

  // Replaces the attribute's own range by name=q value q when that is not longer and differs.
  void replace_value(const Attribute& a, std::string_view value) {
    const char q = closing_quote(src_, a);
    if (!safe_in_quotes(value, q)) return;
    std::string t = a.name + "=" + q + std::string(value) + q;
    const std::string_view current = src_.substr(a.start, a.end - a.start);
    // Equal length is allowed, so "RED" still becomes "red". The whole range is rewritten, which
    // also drops any space around the "=".
    if (t.size() <= current.size() && t != current) emit(a.start, a.end, std::move(t));
  }

  // Decides on at most one edit for an attribute. The order matters: special names come first,
  // then default values, and only what must stay is shortened as a colour or number.
  void attribute(std::size_t ei, const Node& el, const Attribute& a) {
    const ByteRange r = removal_range(a);
    if (overlaps_any({a.start, a.end}, occupied_)) return;
    const std::string& name = a.local;
    if (a.value.empty()) {
      if (!contains(COLOR_ATTRIBUTES, name)) emit(r.first, r.second, "");
      return;
    }
    if (name == "id") {
      // A plain text search over the source, so it errs towards keeping: the id "a" also stays
      // when only "#ab" occurs.
      if (src_.find("#" + a.value) == std::string_view::npos) emit(r.first, r.second, "");
      return;
    }
    if (name == "style") {
      style(el, a);
      return;
    }
    if (name == "version" && el.local == "svg") {
      emit(r.first, r.second, "");
      return;
    }
    const auto def = std::find_if(DEFAULT_VALUES.begin(), DEFAULT_VALUES.end(), [&](const Default& d) { return d.name == name; });
    // A default may go only if nothing above sets something else. The nearest ancestor with the
    // attribute decides: in `<g stroke="red"><path stroke="none"/></g>` the path must keep its
    // value or it would inherit red. If that ancestor has the same value, or no ancestor has the
    // attribute, it is removed.
    if (def != DEFAULT_VALUES.end() && text::trim(a.value) == def->value) {
      bool decided = false;
      std::size_t p = doc_.node(ei).parent;
      while (p != 0) {
        const Node& anc = doc_.node(p);
        if (anc.kind == NodeKind::Element) {
          if (const Attribute* other = xml::Document::attribute(anc, name)) {
            if (text::trim(other->value) == text::trim(a.value)) {
              emit(r.first, r.second, "");
              return;
            }
            // The nearest ancestor has another value, so this one stays and goes on to be
            // shortened.
            decided = true;
            break;
          }
        }
        p = anc.parent;
      }
      if (!decided) {
        emit(r.first, r.second, "");
        return;
      }
    }
    if (contains(COLOR_ATTRIBUTES, name)) {
      if (const auto c = minify_color(a.value)) replace_value(a, *c);
      return;
    }
    if (contains(NUMBER_ATTRIBUTES, name)) {
      std::string out;
      std::string_view v = a.value;
      std::size_t b = 0;
      auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; };
      // Runs one step past the end to flush the last number. Separators are copied as they are, so
      // "0.50, 10.0" becomes ".5, 10".
      for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || sep(v[i])) {
          if (i > b) out += minify_number(v.substr(b, i - b));
          if (i < v.size()) out += v[i];
          b = i + 1;
        }
      }
      if (out != a.value) replace_value(a, out);
    }
  }

  // Turns a style attribute into plain attributes if that is shorter:
  // `style="fill:#ff0000;stroke:none"` (32 bytes) becomes `fill="red" stroke="none"` (24 bytes).
  // It is all or nothing: each early return leaves the attribute untouched, as the edit is emitted
  // only at the end.
  void style(const Node& el, const Attribute& a) {
    // A style attribute outranks style sheet rules, but a plain attribute loses to them, so with a
    // style element or a class the conversion could change the picture.
    if (has_style_element_ || xml::Document::attribute(el, "class") != nullptr) return;
    std::string out;
    std::string_view v = a.value;
    while (true) {
      const std::size_t semi = v.find(';');
      const std::string_view piece = text::trim(v.substr(0, semi));
      if (!piece.empty()) {
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view pname = text::trim(piece.substr(0, colon));
        const std::string_view pvalue = text::trim(piece.substr(colon + 1));
        // A property the element also has as an attribute would appear twice in the tag after the
        // conversion.
        if (!contains(STYLE_PROPERTIES, pname) || pvalue.empty() || pvalue.find('"') != std::string_view::npos ||
            xml::Document::attribute(el, pname) != nullptr)
          return;
        const auto c = minify_color(pvalue);
        const std::string pv = c ? *c : std::string(pvalue);
        if (!safe_in_quotes(pv, '"')) return;
        out += pname;
        out += "=\"";
        out += pv;
        out += "\" ";
      }
      if (semi == std::string_view::npos) break;
      v.remove_prefix(semi + 1);
    }
    out = std::string(text::trim_end(out));
    if (out.empty()) return;
    // Measured against the whole attribute with its name and quotes, and only a real gain counts.
    if (out.size() < a.end - a.start) emit(a.start, a.end, std::move(out));
  }
};

}  // namespace

// Finds the byte ranges of an element's start and end tags, or nothing when it is self-closing or
// has no separate end tag. For `<g><a/></g>` at offset 0 they are 0 to 3 and 7 to 11.
std::optional<Tags> element_tags(std::string_view source, const xml::Node& el) {
  // The reader knows where the start tag ends even when a quoted value holds '>'.
  std::size_t st_end = el.start_tag_end;
  // When the recorded end does not lie inside the source after the element's start, the first ">"
  // is taken instead.
  if (st_end <= el.start || st_end > source.size()) {
    const std::size_t gt = source.find('>', el.start);
    if (gt == std::string_view::npos) return std::nullopt;
    st_end = gt + 1;
  }
  if (source.substr(el.start, st_end - el.start).ends_with("/>")) return std::nullopt;
  const std::string_view inside = source.substr(el.start, el.end - el.start);
  const std::size_t lt = inside.rfind('<');
  // The last "<" of the element opens its end tag; if it lies within the start tag, there is no
  // end tag.
  if (lt == std::string_view::npos || el.start + lt < st_end) return std::nullopt;
  return Tags{{el.start, st_end}, {el.start + lt, el.end}};
}

// Moves a position back over the white space before it, by whole characters. In `<a  x="1">`
// position 4 becomes 2.
std::size_t extend_over_whitespace(std::string_view source, std::size_t position) {
  std::size_t p = position;
  while (p > 0) {
    const text::Char c = text::decode_before(source, p);
    if (!text::is_space(c.cp)) break;
    p -= c.len;
  }
  // With nothing but white space back to the start of the source, the position is returned
  // unchanged.
  return p == 0 ? position : p;
}

// Reads only the first child, and only if it is text; a desc that yields no text this way counts
// as boilerplate too. Case is ignored for ASCII letters.
bool is_boilerplate_desc(const xml::Document& doc, const xml::Node& desc) {
  std::string t;
  if (!desc.children.empty()) {
    const Node& first = doc.node(desc.children.front());
    if (first.kind == NodeKind::Text) t = std::string(text::trim(first.text));
  }
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t.empty() || (t.size() >= 12 && t.starts_with("created with")) ||
         (t.size() >= 13 && t.starts_with("created using"));
}

// The path edits are ranges of the source that another step rewrites, and this pass plans around
// them. The returned edits use source offsets but are not in ascending order: hoisting comes
// first, and a bare group's end tag precedes the edits of its children. Whoever applies them must
// account for that.
std::vector<TextEdit> rewrite_document(std::string_view source, const xml::Document& doc,
                                       const std::vector<ByteRange>& path_edits) {
  return Pass(source, doc, path_edits).run();
}

}  // namespace scrivet_svgmin::document
