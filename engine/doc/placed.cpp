/*
 * Finds, builds and caches the content of placed documents, then fits it into the node's frame.
 * Bytes come from the stored image, the cache of loaded files or the loader hook; the importer
 * hook turns them into content, and a raster preview can stand in for it. Both kinds land in one
 * registry, from which expansion reads without building anything. So content must be resolved, or
 * its preview built, before a node is expanded. The hooks run with no lock held.
 */
#include "engine/doc/placed.hpp"

#include <limits>

#include "common/image.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/rewrite.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc::placed_document {

namespace {

// A hook that can be set once. Readers receive a shared pointer, so the lock is released before
// the hook itself is called.
template <class Fn>
struct HookSlot {
  tl::Mutex<std::shared_ptr<const Fn>> slot;
  bool fill(Fn fn) {
    auto g = slot.lock();
    if (*g) return false;
    *g = std::make_shared<const Fn>(std::move(fn));
    return true;
  }
  std::shared_ptr<const Fn> get() { return *slot.lock(); }
};

// A function-local static is built on first use, so a hook may be registered during another unit's
// static initialisation.
HookSlot<PlacedFileLoader>& loader_slot() {
  static HookSlot<PlacedFileLoader> s;
  return s;
}
HookSlot<PlacedFileImporter>& importer_slot() {
  static HookSlot<PlacedFileImporter> s;
  return s;
}

std::uint64_t source_len(const SharedContent& c) { return c && c->source ? c->source->size() : 0; }

}  // namespace

// With `expected`, an entry built from another source counts as a miss and its stamp is not
// renewed; a later insert under the same key and kind replaces it.
SharedContent Registry::lookup(const std::string& key, std::uint8_t kind, const SharedBytes* expected) {
  ++clock_;
  auto it = entries_.find({key, kind});
  if (it == entries_.end()) return nullptr;
  if (expected && it->second.first->source != *expected) return nullptr;
  it->second.second = clock_;
  return it->second.first;
}

// Evicts only while both limits are exceeded: a hundred small entries all stay, and so do ten very
// large ones. The new entry has the latest stamp, so older ones go first. Eviction drops the
// registry's reference alone; content held elsewhere lives on.
void Registry::insert(SharedContent content) {
  ++clock_;
  entries_[{content->key, content->kind}] = {content, clock_};
  std::uint64_t sum = 0;
  for (const auto& [k, v] : entries_) sum += source_len(v.first);
  while (entries_.size() > kRegistryEntries && sum > kRegistryBytes) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.second < oldest->second.second) oldest = it;
    const std::uint64_t len = source_len(oldest->second.first);
    // Clamped at zero because the sum is unsigned and would wrap.
    sum = len > sum ? 0 : sum - len;
    entries_.erase(oldest);
  }
}

// A repeated key is appended, not replaced. The oldest entries leave first, but the last one stays
// even when it alone exceeds the limit. With a limit of 512, sizes 300, 200 and 100 lose the 300.
void LoadedFileCache::append(std::string key, SharedBytes bytes) {
  entries_.emplace_back(std::move(key), std::move(bytes));
  std::uint64_t sum = 0;
  for (const auto& e : entries_) sum += e.second ? e.second->size() : 0;
  while (sum > limit_ && entries_.size() >= 2) {
    const std::uint64_t len = entries_.front().second ? entries_.front().second->size() : 0;
    sum = len > sum ? 0 : sum - len;
    entries_.erase(entries_.begin());
  }
}

// Searches from the newest end, so the latest bytes win when a key was appended twice.
SharedBytes LoadedFileCache::find(const std::string& key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->first == key) return it->second;
  return nullptr;
}

tl::Mutex<Registry>& registry() {
  static tl::Mutex<Registry> r;
  return r;
}
tl::Mutex<LoadedFileCache>& loaded_files() {
  static tl::Mutex<LoadedFileCache> c;
  return c;
}

bool set_placed_file_loader(PlacedFileLoader loader) { return loader_slot().fill(std::move(loader)); }
bool set_placed_file_importer(PlacedFileImporter importer) { return importer_slot().fill(std::move(importer)); }

// Imported content wins over a preview. One lock spans both lookups, so no other thread can change
// the registry between them.
SharedContent lookup_content(const PlacedDocument& record) {
  auto g = registry().lock();
  if (auto c = g->lookup(record.key, kImported)) return c;
  return g->lookup(record.key, kPreview);
}

// When the data is the preview itself, it is not the placed file's content, so the bytes are
// sought in the cache of loaded files. This does no loading and may return null.
SharedBytes cached_bytes(const PlacedDocument& record, const EmbeddedImage& image) {
  if (!image.preview || image.preview != image.data) return image.data;
  return loaded_files().lock()->find(record.key);
}

// Caching the loaded bytes lets later calls return the same shared buffer, which the source
// comparison in `resolve` relies on. The lock is taken after the loader returns, so two threads
// may both load one key.
SharedBytes prepare(const PlacedDocument& record, const EmbeddedImage& image) {
  if (auto b = cached_bytes(record, image)) return b;
  const auto loader = loader_slot().get();
  if (!loader) return nullptr;
  auto bytes = (*loader)(record);
  if (!bytes) return nullptr;
  auto shared = std::make_shared<const Bytes>(std::move(*bytes));
  loaded_files().lock()->append(record.key, shared);
  return shared;
}

// The registry is unlocked while the importer runs, so a slow import does not block other threads.
// A failed import is not recorded, and the next call tries again.
SharedContent resolve(const PlacedDocument& record, const SharedBytes& bytes) {
  if (auto c = registry().lock()->lookup(record.key, kImported, &bytes)) return c;
  const auto importer = importer_slot().get();
  if (!importer) return nullptr;
  auto imported = (*importer)(record, bytes);
  if (!imported) return nullptr;
  auto content = std::make_shared<const PlacedContent>(
      PlacedContent{record.key, bytes, imported->root, imported->document, imported->bounds, kImported});
  registry().lock()->insert(content);
  return content;
}

// Reads the header alone, without decoding pixels.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(const Bytes& bytes) {
  tl::image::Limits limits;
  limits.max_bytes = 512ull << 20;
  const auto h = tl::image::read_header(bytes, limits);
  if (!h) return std::nullopt;
  return std::pair{h->width, h->height};
}

// Builds a small document around the raster. Its layers and swatches are cleared because it serves
// as a library for one image, which `merge_into_host` stores under the prefixed key, such as
// "placed:a/preview" for key "a".
SharedContent preview_content(const PlacedDocument& record, const SharedBytes& preview) {
  if (!preview) return nullptr;
  if (auto c = registry().lock()->lookup(record.key, kPreview, &preview)) return c;
  const auto dims = image_dimensions(*preview);
  if (!dims || dims->first == 0 || dims->second == 0) return nullptr;
  const auto [pw, ph] = *dims;
  // Raised to at least a point; a size that is not a number becomes a point as well.
  const auto raised = [](double v) { return v >= 1.0 ? v : 1.0; };
  auto doc = std::make_shared<Document>(Document::make_with(raised(record.width), raised(record.height), false));
  doc->layers.clear();
  doc->swatches.make_mut().clear();
  EmbeddedImage img;
  // FF D8 opens a JPEG stream; any other bytes are labelled PNG.
  img.media_type = preview->size() >= 2 && (*preview)[0] == 0xFF && (*preview)[1] == 0xD8 ? "image/jpeg" : "image/png";
  img.data = preview;
  doc->images.insert_or_assign("preview", std::move(img));
  node::ImageRecord rec;
  rec.key = "preview";
  rec.width = pw;
  rec.height = ph;
  // Scales pixels to the record's size: 200 pixels across a width of 100 give 0.5. The bounds
  // below use the same size, so `fit_transform` adds no further scaling.
  rec.xf = Affine{record.width / pw, 0, 0, record.height / ph, 0, 0};
  rec.placement = node::PlacementOptions{Preserve::bounds, Align::center, false};
  Node image = Node::make(0, node::kind::Image{Box<node::ImageRecord>(std::move(rec))});
  Node group = Node::group(0, {NodeRef::make(std::move(image))});
  auto content = std::make_shared<const PlacedContent>(PlacedContent{
      record.key, preview, NodeRef::make(std::move(group)), std::move(doc), Rect{0, 0, record.width, record.height}, kPreview});
  registry().lock()->insert(content);
  return content;
}

std::optional<Affine> fit_transform(const PlacedDocument& record, const Rect& b) {
  const double w = record.width, h = record.height;
  if (!(w > 0) || !(h > 0) || !(b.x0 < b.x1) || !(b.y0 < b.y1)) return std::nullopt;
  const double sx = w / (b.x1 - b.x0), sy = h / (b.y1 - b.y0);
  const Affine& x = record.xf;
  return Affine{sx * x.a, sx * x.b, sy * x.c, sy * x.d, x.e - b.x0 * sx * x.a - b.y0 * sy * x.c,
                x.f - b.x0 * sx * x.b - b.y0 * sy * x.d};
}

// Expansion and embedding must use this same prefix, or names in the copied art would not match
// the definitions merged into the host.
std::string name_prefix(const PlacedDocument& record) { return "placed:" + record.key + "/"; }

// Reads the registry alone; content not yet built, or a frame that cannot be fitted, gives an
// empty result.
std::vector<Node> expand_placed(const PlacedDocument& record, const Node& placed, live::ExpandBudget* budget) {
  const std::string prefix = name_prefix(record);
  const auto content = lookup_content(record);
  if (!content || !content->root) return {};
  const auto m = fit_transform(record, content->bounds);
  if (!m) return {};
  // Charged before the copy, so the budget already reflects the cost when the work starts.
  if (budget) budget->charge(live::subtree_cost(*content->root));
  Node copy = *content->root;
  node::prefix_names(copy, prefix, prefix);
  node::TransformOptions options;
  options.scale_strokes = true;
  copy.transform(*m, options);
  node::transform_paints(copy, *m);
  // The copied root takes the placed node's id, so the artwork stays tied to the node it replaces.
  copy.id = placed.id;
  std::vector<Node> out;
  out.push_back(std::move(copy));
  return out;
}

}  // namespace tindrel_doc::placed_document
