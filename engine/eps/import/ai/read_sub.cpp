// Sub-readers of the object stream: comment keywords, skipped blocks, header numbers, artboards,
// text placeholders, layer settings and the end of a layer.
#include <algorithm>
#include <cmath>

#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_colour.hpp"
#include "engine/eps/import/ai/read_util.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai::read {

namespace nk = tindrel_doc::node::kind;

namespace {

// Refuses NaN and infinities as well as magnitudes over a million.
bool in_range(double v) { return std::isfinite(v) && std::fabs(v) <= 1'000'000.0; }

// The keyword that opens a nested block of the kind that `end` closes.
std::optional<std::string_view> nesting_keyword(std::string_view end) {
  // A block whose end keyword isn't listed has no nesting: `read_block` stops at the first
  // matching end.
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"EndPattern", "BeginPattern"},
      {"EndBrushPattern", "BeginBrushPattern"},
      {"EndSVGFilter", "BeginSVGFilter"},
      {"EndSymbol", "BeginSymbol"},
      {"EndPluginObject", "BeginPluginObject"},
      {"EndArtStyles", "BeginArtStyles"},
      {"EndArtStyleList", "BeginArtStyleList"},
      {"EndPalette", "BeginPalette"},
      {"EndSymbolList", "BeginSymbolList"},
      {"EndTextDocument", "BeginTextDocument"},
      {"EndEncoding", "BeginEncoding"},
      {"End_Versioned_Content", "Begin_Content_if_version_gt"},
  };
  for (const auto& [e, b] : kTable)
    if (e == end) return b;
  return std::nullopt;
}

}  // namespace

// Cuts at the first colon or Unicode space, then drops an "AI", digits and "_" prefix:
// "AI5_BeginPattern: x" gives "BeginPattern". The digits may be absent, but without the underscore
// the word stays whole. The result is a view into the argument.
std::string_view comment_keyword(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size() && text[k] != ':' && !unicode_space_len(text, k)) ++k;
  const std::string_view word = text.substr(0, k);
  if (word.size() >= 2 && word.starts_with("AI")) {
    std::size_t j = 2;
    while (j < word.size() && word[j] >= '0' && word[j] <= '9') ++j;
    if (j < word.size() && word[j] == '_') return word.substr(j + 1);
  }
  return word;
}

// Call it with the scanner just past the opening comment, which isn't counted in `depth`. It
// returns the raw text up to the matching end comment and leaves the scanner after that comment.
// Going token by token keeps an end keyword inside a string or binary data from closing the block.
std::expected<std::string_view, Failure> Reader::read_block(std::string_view end_keyword) {
  const std::size_t start = scanner.position;
  const auto nest = nesting_keyword(end_keyword);
  std::uint64_t depth = 0;
  while (true) {
    // Taken before the token is read, so the end comment and the white space before it are left
    // out of the result.
    const std::size_t p = scanner.position;
    const BodyToken t = scanner.next();
    if (t.kind == BodyToken::Kind::End)
      return std::unexpected("its section ending with `%" + std::string(end_keyword) + "` doesn't end");
    if (t.kind != BodyToken::Kind::Comment) continue;
    // Kept in a named string because `kw` points into it.
    const std::string text = tindrel_eps::import::utf8_repair(t.text);
    const std::string_view kw = comment_keyword(text);
    if (nest && kw == *nest) {
      ++depth;
    } else if (kw == end_keyword) {
      // With an inner pair, the inner begin raises `depth` to 1, the inner end lowers it to 0, and
      // the next end closes the block.
      if (depth == 0) return start <= p ? scanner.text.substr(start, p - start) : std::string_view{};
      --depth;
    }
  }
}

// Passes over words that aren't finite numbers and takes the first two that are, ignoring whatever
// follows.
std::optional<std::pair<double, double>> header_pair(std::string_view text) {
  std::vector<double> v;
  for (auto w : unicode_words(text))
    if (auto d = read_header_number(w); d && std::isfinite(*d)) {
      v.push_back(*d);
      if (v.size() == 2) return std::pair{v[0], v[1]};
    }
  return std::nullopt;
}

// Stricter than `header_pair`: the numbers must come first and be exactly four. "0 0 612 792" is
// accepted, a fifth number refuses the whole line, and a word that isn't a number ends the list.
std::optional<Rect> header_rect(std::string_view text) {
  std::vector<double> v;
  for (auto w : unicode_words(text)) {
    auto d = read_header_number(w);
    if (!d) break;
    v.push_back(*d);
    if (v.size() > 4) return std::nullopt;
  }
  if (v.size() != 4 || !std::all_of(v.begin(), v.end(), in_range)) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

// Checks the size of each coordinate only, not the order of the corners.
bool rect_in_range(const Rect& r) { return in_range(r.x0) && in_range(r.y0) && in_range(r.x1) && in_range(r.y1); }

// Looks at this record's own entries first, then goes depth first through nested ones, so a direct
// match wins over a deeper one. An entry with the key but no object value doesn't end the search.
// `items` aren't searched, and the depth limit bounds the recursion. The pointer refers into
// `record`.
const ObjectRecord* find_record(const ObjectRecord& record, std::string_view key, int depth) {
  if (depth > 8) return nullptr;
  if (const auto* e = find_entry(record.entries, key))
    for (const auto& v : e->values)
      if (const auto* o = v.object()) return o;
  for (const auto& e : record.entries)
    for (const auto& v : e.values)
      if (const auto* o = v.object())
        if (const auto* hit = find_record(*o, key, depth + 1)) return hit;
  return nullptr;
}

void Reader::read_artboards(const ObjectRecord& document_record) {
  // The order fixes the meaning of `bleed`: top, bottom, left, right. A missing, negative or
  // oversized value leaves its slot unchanged.
  const char* const sides[4] = {"BleedTopValue", "BleedBottomValue", "BleedLeftValue", "BleedRightValue"};
  for (std::size_t i = 0; i < 4; ++i)
    if (const auto* e = find_entry(document_record.entries, sides[i])) {
      const auto v = numbers_of(e->values);
      if (!v.empty() && std::isfinite(v.front()) && v.front() >= 0 && v.front() <= 1'000'000) bleed[i] = v.front();
    }
  const ObjectRecord* list = find_record(document_record, "ArtboardArray", 0);
  if (!list) return;
  std::vector<const ObjectRecord*> objects;
  // Artboards may sit in the named entries or in the items; both are gathered, entries first, and
  // that order sets their numbers.
  for (const auto& e : list->entries)
    for (const auto& v : e.values)
      if (const auto* o = v.object()) objects.push_back(o);
  for (const auto& v : list->items)
    if (const auto* o = v.object()) objects.push_back(o);
  std::uint64_t n = 0;
  for (const ObjectRecord* o : objects) {
    if (n >= 1000) break;
    // Counted before the checks, so a refused object still uses up a number: if the second has no
    // area, the next unnamed one is "Artboard 3". The limit of 1000 likewise covers objects looked
    // at, not artboards added.
    ++n;
    auto point = [&](std::string_view key) {
      const auto* e = find_entry(o->entries, key);
      return e ? numbers_of(e->values) : std::vector<double>{};
    };
    const auto p1 = point("PositionPoint1"), p2 = point("PositionPoint2");
    if (p1.size() < 2 || p2.size() < 2) continue;
    // The two points may be any opposite corners: (0, 792) and (612, 0) give 0, 0, 612, 792. A box
    // without width or height is then refused.
    const double x0 = std::min(p1[0], p2[0]), y0 = std::min(p1[1], p2[1]);
    const double x1 = std::max(p1[0], p2[0]), y1 = std::max(p1[1], p2[1]);
    if (!(in_range(x0) && in_range(y0) && in_range(x1) && in_range(y1)) || !((x1 - x0) * (y1 - y0) > 0)) continue;
    std::string name;
    bool named = false;
    if (const auto* e = find_entry(o->entries, "Name"))
      for (const auto& v : e->values)
        if (auto* s = v.string()) {
          name = bytes_to_text(s->bytes);
          // Tracked apart from the text, so a string that is present but empty still counts as the
          // name.
          named = true;
          break;
        }
    if (!named) name = "Artboard " + std::to_string(n);
    artboards.push_back({std::move(name), x0, y0, x1, y1});
  }
}

// Adds an empty group in place of the text object, named from its story and frame numbers and
// carrying the visibility, lock and transparency of the current graphics state.
Status Reader::add_text_placeholder(std::span<const ObjectEntry> entries) {
  // Type in a pattern has no drawn text here: the pattern comes in without it.
  if (!page_art()) warn_once("type in a pattern isn't drawn in its fills");
  auto first_number = [&](std::string_view key) -> std::optional<double> {
    if (const auto* e = find_entry(entries, key))
      for (const auto& v : e->values)
        if (auto* d = v.number()) return *d;
    return std::nullopt;
  };
  const auto s = first_number("StoryIndex"), f = first_number("FrameIndex");
  // The bounds are tested before the cast, since converting a negative or too large double to an
  // integer is undefined; NaN fails them too. A fraction is cut, 2.7 to 2. A bad frame becomes 0,
  // while a bad story stays absent.
  const std::uint64_t frame = f && *f >= 0 && *f < 4294967295.0 ? static_cast<std::uint64_t>(std::trunc(*f)) : 0;
  std::optional<std::uint32_t> story;
  if (s && *s >= 0 && *s < 4294967295.0) story = static_cast<std::uint32_t>(std::trunc(*s));
  Node node = Node::make(next_node_id(), nk::Group{});
  node.name = placeholder_name(story, frame);
  node.visible = !gs.hidden;
  node.locked = gs.locked;
  // A text object is drawn with the transparency in force, as a path is; an `Xy` right after it
  // sets its own (see `set_transparency`).
  node.opacity = gs.opacity;
  node.blend = gs.blend_mode;
  return append_node(std::move(node), record_on_underscore_line);
}

// Closes the innermost layer: leftover editing records go first, then the layer's children are
// grouped for clipping, and the finished node joins the enclosing container or the document. Any
// other kind of container still open on top is an error.
Status Reader::end_layer() {
  // A record of editing data left open at the layer's end is dropped with what it holds.
  while (!containers.empty() && containers.back().kind == ContainerKind::Object && containers.back().underscore) {
    gs = containers.back().saved;
    // Drops the operands pushed since the record opened. The minimum matters because `resize`
    // would otherwise add operands to a stack already shorter than the base.
    operand_stack.resize(std::min(operand_stack.size(), containers.back().operand_base));
    containers.pop_back();
  }
  if (containers.empty() || containers.back().kind != ContainerKind::Layer)
    return std::unexpected(Failure("`LB` closes something it didn't open"));
  Container c = std::move(containers.back());
  // Popped before the node is placed, so that `containers.back()` below is the enclosing container
  // and not this layer.
  containers.pop_back();
  auto [children, clips] = clip_group_children(std::move(c.children), c.clip_indices, *this);
  const LayerRecord& rec = c.layer;
  tindrel_doc::node::LayerColor colour = tindrel_doc::node::LayerColor::preset(0);
  if (rec.color.kind == LayerColorKind::Index) colour = tindrel_doc::node::LayerColor::preset(rec.color.index);
  if (rec.color.kind == LayerColorKind::Rgb)
    colour = tindrel_doc::node::LayerColor::custom(rec.color.r, rec.color.g, rec.color.b);
  nk::Layer layer;
  layer.color = colour;
  layer.preview = rec.preview;
  layer.printable = rec.printing;
  layer.dim_images = rec.dim;
  layer.clip = clips;
  layer.children = std::move(children);
  Node node = Node::make(next_node_id(), std::move(layer));
  node.name = rec.name;
  node.visible = rec.visible;
  node.locked = rec.locked;
  if (!containers.empty()) {
    containers.back().children.push_back(NodeRef::make(std::move(node)));
    fresh_object = true;
  } else {
    document.layers.push_back(NodeRef::make(std::move(node)));
    fresh_object = false;
  }
  return {};
}

// Missing operands take defaults: with none at all the layer is visible, previewed, unlocked,
// printable, undimmed and has colour index 0. Ignored unless a layer is the innermost open
// container.
void layer_settings(Reader& r, std::span<const BodyValue> ops) {
  if (r.containers.empty() || r.containers.back().kind != ContainerKind::Layer) return;
  LayerRecord& rec = r.containers.back().layer;
  const auto n = numbers_of(ops);
  const std::size_t c = n.size();
  rec.visible = c < 1 || n[0] != 0;
  rec.preview = c < 2 || n[1] != 0;
  // The sense is reversed against the other flags: zero locks the layer.
  rec.locked = c >= 3 && n[2] == 0;
  rec.printing = c < 4 || n[3] != 0;
  rec.dim.reset();
  if (c >= 5 && n[4] != 0) {
    double pct = 50.0;
    // The percentage is read only from a list of 13 or more; a shorter list, or a value that isn't
    // finite, dims at 50.
    if (c >= 13) pct = std::isfinite(n[12]) ? n[12] : 50.0;
    rec.dim = static_cast<std::uint8_t>(std::round(std::clamp(pct, 0.0, 100.0)));
  }
  // Lists of 11 or more carry one more operand before the colour. The three RGB values follow the
  // index, so they sit at 7 to 9 in a list of ten and at 8 to 10 in a list of eleven.
  const std::size_t i = c >= 11 ? 7 : 6;
  auto at = [&](std::size_t k) { return k < c ? n[k] : 0.0; };
  const double v = at(i);
  // A whole number from 0 to 26 is a preset; anything else, such as -1, 3.5 or NaN, selects the
  // RGB operands.
  if (v >= 0 && v <= 26 && v == std::floor(v)) {
    rec.color = {LayerColorKind::Index, static_cast<std::uint8_t>(v)};
  } else {
    // NaN is replaced first, as clamping would let it through to the cast. Fractions are cut, so
    // 254.9 gives 254.
    auto byte = [&](double x) { return static_cast<std::uint8_t>(std::trunc(std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 255.0))); };
    rec.color = {LayerColorKind::Rgb, 0, byte(at(i + 1)), byte(at(i + 2)), byte(at(i + 3))};
  }
}

// Without a text operand the name becomes empty, replacing one set earlier.
void layer_name(Reader& r, std::span<const BodyValue> ops) {
  if (r.containers.empty() || r.containers.back().kind != ContainerKind::Layer) return;
  r.containers.back().layer.name = last_text_operand(ops).value_or("");
}

}  // namespace tindrel_eps::import::ai::read
