#pragma once
// The system scan's result as one flat image: the families with their files, the name targets and
// the PostScript index, as sorted tables read in place, and the record of the walk that made it
// (every folder opened and path that would not open, with its stamp, and every font file with its
// own). Kept between processes (font-catalogue beside the registry): while every recorded stamp is
// the same and had settled before the walk, a walk now would list the same files in the same
// order and read the same faces, so a start looks up names in the kept image instead of decoding
// the registry and building a map of every name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/text/fontdb/registry_cache.hpp"

namespace tindrel_text::fontdb {

// One catalogued face of a system family.
struct FamilyFile {
  std::string style;
  std::filesystem::path path;  // as reached by the scan
  float weight = 400;
  bool italic = false;
};

struct FamilyEntry {
  std::string name;  // as the family's first catalogued face spells it
  std::vector<FamilyFile> files;
};

// One way of reading a font name.
struct NameTarget {
  std::string family;
  std::optional<std::string> style;  // absent: a family alias
  std::optional<std::string> subfamily_key;  // holds only when the requested style's key equals it
};

// What a walk of the font sources met, in its order.
struct CatalogueWalk {
  std::int64_t read_at_ns = 0;  // the clock before the walk
  std::uint64_t cataloged = 0;  // faces catalogued
  std::vector<std::string> sources;
  // Each path the walk tried to open as a folder; none: it was missing.
  std::vector<std::pair<std::string, std::optional<FileStamp>>> probes;
  struct Item {
    std::string path;
    bool font = false;  // a path the scan read faces from (its regular-file stamp matters)
    bool resolved = false;  // a link or an entry of unknown type: taken for a file because stat said so
    std::optional<FileStamp> stamp;  // font items only: the regular-file stamp, none when it had none
  };
  std::vector<Item> items;
  bool usable = true;  // false when something the record cannot hold was met
};

class SystemCatalogue {
 public:
  SystemCatalogue() = default;
  // The image of a scan's maps and walk.
  static SystemCatalogue build(const std::map<std::string, FamilyEntry>& families,
                               const std::unordered_map<std::string, std::vector<NameTarget>>& targets,
                               const std::unordered_map<std::string, std::pair<std::string, std::string>>& index,
                               const CatalogueWalk& walk);
  // An image as written by `bytes()`; nothing when damaged or from another build.
  static std::optional<SystemCatalogue> open(std::vector<std::uint8_t> bytes, std::uint64_t producer);
  // The file's bytes (framed for `producer`).
  std::string file_bytes(std::uint64_t producer) const;

  // Whether the walk recorded is what a walk of `sources` would meet now.
  bool current(const std::vector<std::string>& sources) const;
  CatalogueWalk walk() const;
  // The same tables with another walk record (tests move its clock).
  SystemCatalogue with_walk(const CatalogueWalk& walk) const;

  // The family whose A-Z lowered name is `key`.
  std::optional<FamilyEntry> family(std::string_view key) const;
  bool has_family(std::string_view key) const;
  // Every family, in key order.
  std::vector<FamilyEntry> families() const;
  std::size_t family_count() const { return families_.count; }
  // The name of every family, in key order.
  std::vector<std::string> family_names() const;
  // The files of every family, in key order then file order.
  std::vector<std::filesystem::path> files() const;
  // The targets of a name key, in walk order.
  std::vector<NameTarget> targets(std::string_view key) const;
  // (family, style) of a PostScript name key.
  std::optional<std::pair<std::string, std::string>> postscript(std::string_view key) const;
  std::uint64_t cataloged() const;

 private:
  struct Table {
    std::size_t at = 0;  // offset of the first record offset
    std::size_t count = 0;
  };
  std::optional<std::size_t> find(const Table& t, std::string_view key) const;
  std::span<const std::uint8_t> body() const;
  std::vector<std::uint8_t> bytes_;  // the framed file
  std::size_t tables_at_ = 0;  // in the body, where the tables start
  Table families_, targets_, index_;
};

// The frame an image's body is written in (magic, producer, size, hash): what a damaged body looks
// like to `open` once its frame is right (for the fuzz target).
std::string frame_catalogue(std::span<const std::uint8_t> body, std::uint64_t producer);

// Beside the registry: .../com.dunmere.ostrel/font-catalogue.
std::optional<std::filesystem::path> catalogue_cache_path();
std::optional<SystemCatalogue> read_catalogue_file(const std::filesystem::path& file);
bool write_catalogue_file(const std::filesystem::path& file, const SystemCatalogue& catalogue);

}  // namespace tindrel_text::fontdb
