#pragma once
// Placed documents: the drawable content of a placed file (imported through a hook, or built from
// the stored raster preview), kept shared in a process-wide registry; the fit of content into the
// node's frame and the expansion of a Placed Document node.
//
// Linked files are read only through the loader hook. Nothing here opens the link path written in
// a document: a document must never make the process read a file it names on its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/locks.hpp"
#include "engine/doc/document.hpp"
#include "engine/doc/expand.hpp"

namespace tindrel_doc::placed_document {

using node::PlacedDocument;

inline constexpr std::size_t kRegistryEntries = 64;
inline constexpr std::uint64_t kRegistryBytes = 256ull << 20;
inline constexpr std::uint64_t kLoadedCacheBytes = 512ull << 20;
inline constexpr std::uint64_t kNestingLimit = 8;
inline constexpr std::uint8_t kImported = 0;
inline constexpr std::uint8_t kPreview = 1;

struct PlacedContent {
  std::string key;
  SharedBytes source;
  NodeRef root;
  std::shared_ptr<const Document> document;
  Rect bounds;
  std::uint8_t kind = kImported;
};
using SharedContent = std::shared_ptr<const PlacedContent>;

// Least-recently-used store of built contents by (key, kind). Callers hold the process-wide lock.
class Registry {
 public:
  SharedContent lookup(const std::string& key, std::uint8_t kind, const SharedBytes* expected = nullptr);
  void insert(SharedContent content);
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& key, std::uint8_t kind) const { return entries_.count({key, kind}) != 0; }

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::uint8_t>& k) const {
      return std::hash<std::string>{}(k.first) * 31u + k.second;
    }
  };
  std::unordered_map<std::pair<std::string, std::uint8_t>, std::pair<SharedContent, std::uint64_t>, KeyHash> entries_;
  std::uint64_t clock_ = 0;
};

// Bytes of linked files as the loader gave them, newest last. Callers hold the process-wide lock.
class LoadedFileCache {
 public:
  explicit LoadedFileCache(std::uint64_t limit = kLoadedCacheBytes) : limit_(limit) {}
  void append(std::string key, SharedBytes bytes);
  SharedBytes find(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::uint64_t limit_;
  std::vector<std::pair<std::string, SharedBytes>> entries_;
};

tl::Mutex<Registry>& registry();
tl::Mutex<LoadedFileCache>& loaded_files();

struct ImportedDocument {
  std::shared_ptr<const Document> document;
  NodeRef root;
  Rect bounds;
};
using PlacedFileLoader = std::function<std::optional<Bytes>(const PlacedDocument&)>;
using PlacedFileImporter = std::function<std::optional<ImportedDocument>(const PlacedDocument&, const SharedBytes&)>;
// Each slot is filled at most once; false when it already was.
bool set_placed_file_loader(PlacedFileLoader loader);
bool set_placed_file_importer(PlacedFileImporter importer);

SharedContent lookup_content(const PlacedDocument& record);
SharedBytes cached_bytes(const PlacedDocument& record, const EmbeddedImage& image);
SharedBytes prepare(const PlacedDocument& record, const EmbeddedImage& image);
SharedContent resolve(const PlacedDocument& record, const SharedBytes& bytes);
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(const Bytes& bytes);
SharedContent preview_content(const PlacedDocument& record, const SharedBytes& preview);
std::optional<Affine> fit_transform(const PlacedDocument& record, const Rect& bounds);
std::string name_prefix(const PlacedDocument& record);
// Zero or one node; `budget`, when given, is charged for the copied content.
std::vector<Node> expand_placed(const PlacedDocument& record, const Node& node, live::ExpandBudget* budget = nullptr);

}  // namespace tindrel_doc::placed_document
