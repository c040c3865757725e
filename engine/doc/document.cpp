/*
 * Implements the document: its defaults, bounds, ids, embedded images, node lookup and insertion,
 * and the resolving of swatches to colours and inks. Node access runs through index_path, which
 * answers from a cached id table when that still agrees with the tree and searches the tree
 * otherwise; the other lookups then walk the path it returns. Mutable access detaches shared nodes
 * along that path. Colour lookups go through find_swatch, and Lab colours are converted under the
 * current colour management state unless keep_lab is set.
 */
#include "engine/doc/document.hpp"

#include <cmath>
#include <limits>

#include "common/hash.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc {

using tindrel_color::SolidPaint;

namespace {

// Text that does not parse as a colour gives black.
Paint solid_text(const char* hex) {
  return SolidPaint{tindrel_color::parse_color(hex).value_or(Color::rgb(0.0f, 0.0f, 0.0f)), std::nullopt, 1.0f};
}
Paint solid_rgb(float r, float g, float b) { return SolidPaint{Color::rgb(r, g, b), std::nullopt, 1.0f}; }

GraphicStyle style(const char* name, Paint fill, Paint stroke, double width) {
  GraphicStyle s;
  s.appearance = appearance::fill_and_stroke(std::move(fill), std::move(stroke), width);
  s.name = name;
  return s;
}

// A NaN on one side yields the other side; only two NaNs give NaN. The hi function does the same
// for the maximum.
double lo(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
double hi(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

// Requires finite corners and a height above 1e-9, while a width of exactly zero is accepted.
bool usable(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && !(r.x1 < r.x0) &&
         r.y1 - r.y0 > 1e-9;
}

// Compares exactly, without a tolerance, and a NaN coordinate counts as a difference.
bool rect_differs(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (a.has_value() != b.has_value()) return true;
  if (!a) return false;
  return !(a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1);
}

// Depth-first search in which path always holds the indices down to the node being tried. A match
// leaves the path in place and a failed branch pops its entry, so with duplicate ids the first
// node in document order wins.
bool search(const Children& list, std::uint64_t id, node::IndexPath& path) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    path.push_back(i);
    if (list[i]->id == id) return true;
    if (const Children* ch = node::children_of(list[i]->kind))
      if (search(*ch, id, path)) return true;
    path.pop_back();
  }
  return false;
}

std::optional<node::IndexPath> tree_search(const Children& layers, std::uint64_t id) {
  node::IndexPath path;
  if (search(layers, id, path)) return path;
  return std::nullopt;
}

// Gives null for an empty path or one that leaves the tree. A path from an older tree may still
// lead to a different node, so the caller has to check the id.
const Node* follow(const Children& layers, const node::IndexPath& path) {
  const Children* list = &layers;
  const Node* n = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!list || path[i] >= list->size()) return nullptr;
    n = (*list)[path[i]].get();
    list = node::children_of(n->kind);
  }
  return n;
}

Color to_cmyk_under_current(const Color& c) {
  const auto state = tindrel_color::cms::current();
  return tindrel_color::cms::convert_color(*state, c, tindrel_color::ColorModel::Cmyk, state->settings.intent);
}

// NaN is passed through unchanged; 1.5 becomes 1 and -0.2 becomes 0.
float clamp_tint(float t) {
  if (std::isnan(t)) return t;
  return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}

}  // namespace

// ---------------------------------------------------------------- record and defaults

Document Document::make(double width, double height) { return make_with(width, height, false); }

// The cmyk flag picks the default swatches and is stored, but the starting graphic styles are the
// same either way.
Document Document::make_with(double width, double height, bool cmyk) {
  Document d;
  auto [list, groups] = default_swatches(cmyk);
  d.swatches = tl::Arc<std::vector<Swatch>>::make(std::move(list));
  d.swatch_groups = tl::Arc<std::vector<SwatchGroup>>::make(std::move(groups));
  d.artboards.push_back(Artboard{"Artboard 1", 0.0, 0.0, width, height});
  d.graphic_styles = tl::Arc<std::vector<GraphicStyle>>::make(std::vector<GraphicStyle>{
      style("Default Graphic Style", solid_rgb(1, 1, 1), solid_rgb(0, 0, 0), 1.0),
      style("Black Outline", tindrel_color::NoPaint{}, solid_rgb(0, 0, 0), 1.0),
      style("Heavy Ink", solid_text("#1b1464"), solid_rgb(0, 0, 0), 4.0),
      style("Sunshine", solid_text("#fbb03b"), solid_text("#f15a24"), 2.0),
  });
  d.layers.push_back(NodeRef::make(Node::layer(1, "Layer 1", node::LayerColor::preset(0))));
  // The first layer has taken id 1.
  d.next_id = 2;
  d.cmyk = cmyk;
  return d;
}

// Layers without bounds are skipped, and the result is empty when none has any.
std::optional<Rect> Document::visual_bounds() const {
  std::optional<Rect> acc;
  for (const auto& l : layers) {
    const auto b = l->visual_bounds();
    if (!b) continue;
    if (!acc) acc = b;
    else acc = Rect{lo(acc->x0, b->x0), lo(acc->y0, b->y0), hi(acc->x1, b->x1), hi(acc->y1, b->y1)};
  }
  return acc;
}

// Returns one more than the highest id found in the layers, id records and id groups, not the
// highest itself, and stays at the largest 64-bit value instead of wrapping to 0. It raises
// next_id as well but never lowers it: with a highest id of 41 and next_id at 50 it returns 42 and
// leaves 50.
std::uint64_t Document::max_id() {
  std::uint64_t m = 0;
  for (const auto& l : layers) node::max_id(*l, m);
  for (const auto& r : id_records) m = std::max(m, r.node_id);
  for (const auto& g : id_groups) m = std::max(m, g.node_id);
  const std::uint64_t n = m == std::numeric_limits<std::uint64_t>::max() ? m : m + 1;
  next_id = std::max(next_id, n);
  return n;
}

std::uint64_t raise_stored_max(Document& doc, std::uint64_t value) {
  doc.next_id = std::max(doc.next_id, value);
  return doc.next_id;
}

std::pair<double, double> PatternDef::tile_period() const {
  // The floor keeps the period positive for an empty or inverted tile.
  const double w = std::max(tile_max.x - tile_min.x, 0.001), h = std::max(tile_max.y - tile_min.y, 0.001);
  auto rows = [&] {
    // Finds after how many rows the accumulated offset is a whole number of tiles, so the pattern
    // repeats. An offset of 0.5 gives 2 and 0.4 gives 5; if nothing fits within 24 rows, 24 is
    // used. A 20 by 10 tile of kind 1 with offset 0.5 thus has a period of 20 by 20.
    for (int i = 1; i <= 24; ++i) {
      const double v = brick_offset * i;
      if (std::abs(v - std::round(v)) <= 1e-6) return i;
    }
    return 24;
  };
  switch (tile_kind) {
    case 1: return {w, h * rows()};
    case 2: return {w * rows(), h};
    case 3: return {w * 1.5, h};
    case 4: return {w, h * 1.5};
    default: return {w, h};
  }
}

// Reads a width and height for the symbol from the metadata and turns them into a scale relative
// to 20: an entry of [40, 10] scales by 2 and 0.5. A missing, malformed, non-finite or
// non-positive entry gives the identity, even if only one of the two numbers is bad.
Affine Document::symbol_size(const std::string& symbol) const {
  const tl::json::Value* sizes = metadata->find("symbolSizes");
  if (!sizes || !sizes->is_object()) return Affine::identity();
  const tl::json::Value* v = sizes->find(symbol);
  const auto* items = v ? v->as_array() : nullptr;
  if (!items || items->size() < 2) return Affine::identity();
  const auto w = (*items)[0].as_f64(), h = (*items)[1].as_f64();
  if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h) || !(*w > 0.0) || !(*h > 0.0)) return Affine::identity();
  return Affine::scale(*w / 20.0, *h / 20.0);
}

std::optional<Rect> Document::inline_art_frame(const std::string& symbol) const {
  const SymbolDef* def = nullptr;
  for (const auto& s : symbols)
    if (s.name == symbol) {
      def = &s;
      break;
    }
  if (!def || !def->art) return std::nullopt;
  auto r = def->art->visual_bounds();
  // Geometric bounds stand in only when there are no visual ones; unusable visual bounds end the
  // lookup.
  if (!r) r = def->art->geometric_bounds();
  if (!r || !usable(*r)) return std::nullopt;
  const Rect m = node::map_rect(*r, symbol_size(symbol));
  // Checked again because scaling can shrink the height below the limit or overflow a coordinate.
  if (!usable(m)) return std::nullopt;
  return m;
}

namespace text {
// Brings the stored frames of inline art up to date with the symbols. An empty result means that
// nothing differs and the caller can go on using t; the first pass exists to avoid copying the
// text in that case.
std::optional<TextObject> render_runs(const Document& doc, const TextObject& t) {
  bool differs = false;
  for (const auto& run : t.runs)
    if (run.inline_art && rect_differs(doc.inline_art_frame(run.inline_art->symbol), run.inline_art->rect)) {
      differs = true;
      break;
    }
  if (!differs) return std::nullopt;
  TextObject copy = t;
  bool stored = false;
  for (auto& run : copy.runs) {
    if (!run.inline_art) continue;
    const auto frame = doc.inline_art_frame(run.inline_art->symbol);
    if (rect_differs(frame, run.inline_art->rect)) {
      run.inline_art->rect = frame;
      stored = true;
    }
  }
  // The layout rectangle goes with the old frames, so it is dropped once one of them changes.
  if (stored) copy.layout_rect.reset();
  return copy;
}
}  // namespace text

// ---------------------------------------------------------------- embedded images

EmbeddedImage EmbeddedImage::make(std::string media_type, Bytes bytes) {
  return EmbeddedImage{std::move(media_type), std::make_shared<const Bytes>(std::move(bytes)), nullptr};
}

EmbeddedImage EmbeddedImage::png(Bytes bytes) { return make("image/png", std::move(bytes)); }

std::expected<tl::image::Pixels, ImageDecodeError> EmbeddedImage::decode(const tl::image::DecodeOptions& o) const {
  // JPEG data goes to the JPEG decoder whatever its third byte; everything else to the general reader.
  const Bytes& b = *data;
  auto r = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8 ? tl::image::decode_as(tl::image::Format::Jpeg, b, o)
                                                         : tl::image::decode(b, o);
  if (!r) return std::unexpected(ImageDecodeError{r.error()});
  return std::move(*r);
}

// The key depends on the bytes alone, so equal data under different media types gets the same key.
std::string image_key(const EmbeddedImage& image) { return "img" + tl::hash::hex16(tl::hash::fnv1a64(*image.data)); }

bool image_is_cmyk(const EmbeddedImage& image) {
  const Bytes& b = *image.data;
  // Only the header is read, so no size limit applies.
  const tl::image::Limits unlimited{std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFFu};
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    const auto h = tl::image::read_header_as(tl::image::Format::Jpeg, b, unlimited);
    // A JPEG counts as CMYK when it has four channels. If its header cannot be read, the check
    // goes on to the TIFF reader.
    if (h) return h->channels == 4;
  }
  const auto h = tl::image::read_header_as(tl::image::Format::Tiff, b, unlimited);
  return h && h->color == tl::image::ColorType::Cmyk && (h->bits_per_sample == 8 || h->bits_per_sample == 16);
}

namespace image {
std::expected<EmbeddedImage, ImageDecodeError> encode_tiff(const tl::image::Pixels& samples) {
  auto bytes = tl::image::encode_tiff(samples);
  if (!bytes) return std::unexpected(ImageDecodeError{bytes.error()});
  return EmbeddedImage::make("image/tiff", std::move(*bytes));
}
}  // namespace image

const EmbeddedImage* Document::find_image(const std::string& key) const {
  const auto it = images.find(key);
  return it == images.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- addressing

std::string InsertError::message() const {
  const std::string id = std::to_string(parent);
  return kind == InsertErrorKind::ParentNotFound ? "parent node " + id + " not found"
                                                 : "node " + id + " is not a container";
}

// Without a table the tree is searched and a table is built for later calls. With one, a hit is
// trusted only after following its path and comparing the id, since the tree may have changed
// since the table was built.
std::optional<node::IndexPath> Document::index_path(std::uint64_t id) const {
  const node::SharedIdIndex cached = id_index.read();
  bool in_table = false;
  if (cached) {
    const node::IdLookup r = node::id_index_lookup(*cached, id);
    if (const auto* path = std::get_if<node::IndexPath>(&r)) {
      const Node* n = follow(layers, *path);
      if (n && n->id == id) return *path;
      in_table = true;
    } else if (std::holds_alternative<node::IdBroken>(r)) {
      // The table cannot answer for this id, so the tree is searched directly, without counting a
      // miss.
      return tree_search(layers, id);
    } else {
      in_table = cached->table.contains(id);
    }
  }
  auto found = tree_search(layers, id);
  if (!cached) {
    node::build_id_index_cached(id_index, layers);
    return found;
  }
  // Table and tree agree that the id does not exist, so this does not count as a miss.
  if (!in_table && !found) return std::nullopt;
  // Here table and tree disagree. fetch_add returns the count before the increment, so starting
  // from 0 the fourth such miss rebuilds the table; a few edits therefore do not each cost a
  // rebuild.
  if (id_index.misses.fetch_add(1) >= 3) node::build_id_index_cached(id_index, layers);
  return found;
}

std::optional<NodeRef> Document::find_node(std::uint64_t id) const {
  const auto path = index_path(id);
  if (!path || path->empty()) return std::nullopt;
  const Children* list = &layers;
  const NodeRef* ref = nullptr;
  for (std::size_t i : *path) {
    if (!list || i >= list->size()) return std::nullopt;
    ref = &(*list)[i];
    list = node::children_of((*ref)->kind);
  }
  return *ref;
}

Node* Document::node_by_id_mut(std::uint64_t id) {
  const auto path = index_path(id);
  if (!path || path->empty()) return nullptr;
  Children* list = &layers;
  Node* n = nullptr;
  for (std::size_t k = 0; k < path->size(); ++k) {
    if (!list || (*path)[k] >= list->size()) return nullptr;
    // Every level is made writable from the top down, because changing a node below a shared
    // ancestor would also show in other holders of that ancestor.
    n = &(*list)[(*path)[k]].make_mut();
    list = node::children_of(n->kind);
  }
  return n;
}

// Lists ids from the top-level layer down to and including the node itself.
std::optional<std::vector<std::uint64_t>> Document::node_path(std::uint64_t id) const {
  const auto path = index_path(id);
  if (!path) return std::nullopt;
  std::vector<std::uint64_t> ids;
  const Children* list = &layers;
  for (std::size_t i : *path) {
    if (!list || i >= list->size()) return std::nullopt;
    ids.push_back((*list)[i]->id);
    list = node::children_of((*list)[i]->kind);
  }
  return ids;
}

// Without a parent the node becomes a top-level entry, and a position past the end appends. The
// node keeps the id it arrives with, and next_id and the id table are left alone; index_path finds
// the new node by searching until its table is rebuilt.
std::expected<std::uint64_t, InsertError> Document::insert_node(std::optional<std::uint64_t> parent,
                                                                std::size_t position, Node n) {
  Children* target = &layers;
  if (parent) {
    Node* p = node_by_id_mut(*parent);
    if (!p) return std::unexpected(InsertError{InsertErrorKind::ParentNotFound, *parent});
    target = node::children_of(p->kind);
    if (!target) return std::unexpected(InsertError{InsertErrorKind::NotAContainer, *parent});
  }
  const std::uint64_t id = n.id;
  const std::size_t at = std::min(position, target->size());
  target->insert(target->begin() + static_cast<std::ptrdiff_t>(at), NodeRef::make(std::move(n)));
  return id;
}

const PatternDef* Document::find_named_entry(const std::string& name) const {
  for (const auto& p : patterns)
    if (p.name == name) return &p;
  return nullptr;
}

// ---------------------------------------------------------------- swatches and inks

const Swatch* Document::find_swatch(const std::string& name) const {
  // The main list comes before the groups and the built-in registration swatch last, so a document
  // swatch of that name takes precedence.
  for (const auto& s : *swatches)
    if (s.name == name) return &s;
  for (const auto& g : *swatch_groups)
    for (const auto& s : g.swatches)
      if (s.name == name) return &s;
  if (name == kRegistrationName) return &registration_swatch();
  return nullptr;
}

// The pointers lead into the document's own swatch lists and hold only while those stay unchanged.
// The built-in registration swatch is not included.
std::vector<const Swatch*> Document::swatches_iter() const {
  std::vector<const Swatch*> out;
  for (const auto& s : *swatches) out.push_back(&s);
  for (const auto& g : *swatch_groups)
    for (const auto& s : g.swatches) out.push_back(&s);
  return out;
}

std::vector<std::string> Document::spot_swatch_names() const {
  std::vector<std::string> out;
  for (const Swatch* s : swatches_iter())
    if (s->spot) out.push_back(s->name);
  return out;
}

std::optional<Color> Document::spot_swatch_color(const std::string& name) const {
  const Swatch* s = find_swatch(name);
  // Only a spot swatch with a solid paint has a colour to give.
  if (!s || !s->spot) return std::nullopt;
  const auto* p = std::get_if<SolidPaint>(&s->paint);
  if (!p) return std::nullopt;
  if (p->color.model == tindrel_color::ColorModel::Lab && !keep_lab) return to_cmyk_under_current(p->color);
  return p->color;
}

std::optional<Color> Document::swatch_color_if_flagged(const std::string& name) const {
  const Swatch* s = find_swatch(name);
  if (!s || !s->global) return std::nullopt;
  const auto* p = std::get_if<SolidPaint>(&s->paint);
  // A paint that itself refers to a swatch is refused, so references are not followed from one
  // swatch to the next.
  if (!p || p->swatch) return std::nullopt;
  if (p->color.model == tindrel_color::ColorModel::Lab && s->spot && !keep_lab) return to_cmyk_under_current(p->color);
  return p->color;
}

Color Document::lab_to_cmyk_for_export(const Color& c, bool convert) const {
  if (convert && c.model == tindrel_color::ColorModel::Lab && !keep_lab) return to_cmyk_under_current(c);
  return c;
}

// Resolves a paint to one of three outcomes, in this order: registration, a spot ink, or process
// CMYK.
PaintInks Document::paint_inks(const tindrel_color::cms::CmsState& state, const Color& color,
                               const std::optional<tindrel_color::SwatchRef>& swatch,
                               tindrel_color::cms::RenderingIntent intent) const {
  PaintInks out;
  if (swatch && swatch->name == kRegistrationName) {
    const float t = clamp_tint(swatch->tint);
    // Registration puts the same tint on all four channels: a tint of 0.5 gives 0.5 four times.
    out.cmyk = {t, t, t, t};
    out.registration = true;
    return out;
  }
  // A swatch that is unknown, not a spot or not solid falls through, and the given colour is
  // converted without using the swatch tint.
  if (swatch)
    if (const Swatch* s = find_swatch(swatch->name); s && s->spot && std::holds_alternative<SolidPaint>(s->paint)) {
      out.spot_ink = SpotInk{swatch->name, clamp_tint(swatch->tint)};
      return out;
    }
  out.cmyk = tindrel_color::cms::color_to_cmyk(state, color, intent);
  return out;
}

// Visits the colours in the layers and in symbol art; swatches, graphic styles and patterns are
// not touched here. make_mut keeps the changes out of other holders of the same nodes.
void Document::map_colors(const node::ColorVisitor& fn) {
  for (auto& l : layers) node::map_colors(l.make_mut(), fn);
  for (auto& s : symbols)
    if (s.art) node::map_colors(s.art.make_mut(), fn);
}

}  // namespace tindrel_doc
