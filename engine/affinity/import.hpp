#pragma once
// The one entry of the Affinity importer: a document's bytes to pages of imported layers, with the
// warnings of what was left out, the producer and the resolution.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/affinity/layers.hpp"

namespace tindrel_affinity {

struct ImportedPage {
  std::vector<Rect> page_rects;
  std::vector<ImportedLayer> layers;
  Rect bounds;
  bool transparent_background = false;
};

struct ImportedDocument {
  std::vector<ImportedPage> pages;  // never empty
  std::vector<std::string> warnings;
  std::optional<std::string> producer;
  double dpi = 72.0;  // document units per inch
};

std::expected<ImportedDocument, AffinityError> import_document(std::span<const std::uint8_t> data,
                                                               std::uint64_t max_entry_size,
                                                               std::uint64_t max_total_size);

}  // namespace tindrel_affinity
