/*
 * Resolves every placed document reachable from a host and merges the definitions it needs into a
 * copy of that host. A work list starts with the layers and libraries of the host and grows with
 * placements nested in the content found. Each item is imported if possible, backed by its preview
 * if not, then merged under its prefix. The content goes into the shared registry, where expansion
 * later finds it.
 */
#include "engine/doc/placed_embed.hpp"

#include <algorithm>

#include "engine/doc/rewrite.hpp"

namespace tindrel_doc::placed_document {

namespace {

// Visits the root of each library artwork, skipping null ones; layers are left to the caller.
template <class Fn>
void walk_libraries(const Document& d, Fn&& fn) {
  for (const auto& s : d.symbols)
    if (s.art) fn(*s.art);
  for (const auto& a : d.named_art)
    if (a.art) fn(*a.art);
  for (const auto& p : d.patterns)
    for (const auto& a : p.art)
      if (a) fn(*a);
}

}  // namespace

// A name already in the host wins, so merging the same content twice adds nothing. Symbols,
// patterns and images are prefixed, and so are the names inside their art; swatches keep their
// names, and the host's own swatch takes precedence.
void merge_into_host(Document& host, const Document& content, const std::string& p) {
  for (const auto& s : content.symbols) {
    const std::string name = p + s.name;
    if (std::any_of(host.symbols.begin(), host.symbols.end(), [&](const SymbolDef& h) { return h.name == name; })) continue;
    SymbolDef copy = s;
    if (copy.art) node::prefix_names(copy.art.make_mut(), p, p);
    copy.name = name;
    host.symbols.push_back(std::move(copy));
  }
  for (const auto& pat : content.patterns) {
    const std::string name = p + pat.name;
    if (std::any_of(host.patterns.begin(), host.patterns.end(), [&](const PatternDef& h) { return h.name == name; })) continue;
    PatternDef copy = pat;
    for (auto& a : copy.art)
      if (a) node::prefix_names(a.make_mut(), p, p);
    copy.name = name;
    host.patterns.push_back(std::move(copy));
  }
  for (const auto& [key, img] : content.images) host.images.try_emplace(p + key, img);
  for (const auto& sw : *content.swatches) {
    if (host.find_swatch(sw.name)) continue;
    host.swatches.make_mut().push_back(sw);
  }
}

std::shared_ptr<const Document> embed_placed_documents(const std::shared_ptr<const Document>& doc) {
  node::SeenKeys seen;
  std::vector<node::PlacedWorkItem> work;
  for (const auto& l : doc->layers)
    if (l) node::collect_placed_documents(*l, seen, work);
  walk_libraries(*doc, [&](const Node& n) { node::collect_placed_documents(n, seen, work); });
  if (work.empty()) return doc;
  auto host = std::make_shared<Document>(*doc);
  std::vector<SharedContent> used;
  while (!work.empty()) {
    node::PlacedWorkItem item = std::move(work.back());
    work.pop_back();
    // Nested items are found here too, because merging their parent put its images into the host
    // under prefixed keys.
    const auto it = host->images.find(item.record.key);
    if (it == host->images.end()) continue;
    const EmbeddedImage image = it->second;
    SharedContent got;
    // From the nesting limit on, nothing more is imported, which bounds documents that place each
    // other; the preview can still be used.
    if (item.depth < kNestingLimit)
      if (const auto b = prepare(item.record, image)) got = resolve(item.record, b);
    if (!got && image.preview) preview_content(item.record, image.preview);
    // Looks again instead of using the results above, so content imported earlier can serve when
    // this attempt failed.
    const auto c = lookup_content(item.record);
    if (!c) continue;
    const std::string p = name_prefix(item.record);
    if (c->document) merge_into_host(*host, *c->document, p);
    // Nested records are collected with the parent's prefix and depth, and the shared `seen` set
    // spans the whole run.
    if (c->root) node::collect_nested_placed_documents(*c->root, p, seen, work, item.depth);
    if (c->document)
      walk_libraries(*c->document,
                     [&](const Node& n) { node::collect_nested_placed_documents(n, p, seen, work, item.depth); });
    used.push_back(c);
  }
  {
    // Renews the stamps of the contents used, so later inserts evict other entries first. It does
    // not put back an entry that has already gone.
    auto g = registry().lock();
    for (const auto& c : used) g->lookup(c->key, c->kind);
  }
  return host;
}

}  // namespace tindrel_doc::placed_document
