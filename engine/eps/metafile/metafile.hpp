#pragma once
// Windows metafile import: EMF and WMF pictures (the preview a DOS EPS file may carry) played into
// an engine document.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/doc/document.hpp"

namespace tindrel_eps {

struct MetafileImport {
  tindrel_doc::Document document;
  // Each text once, in order of first occurrence, then the summary lines.
  std::vector<std::string> warnings;
  bool from_wmf = false;
};
// An error is one text about the file.
using MetafileResult = std::expected<MetafileImport, std::string>;

// Recognises EMF or WMF and reads it; the only entry point for callers.
MetafileResult import_metafile(std::span<const std::uint8_t> bytes);

MetafileResult read_emf(std::span<const std::uint8_t> bytes);
MetafileResult read_wmf(std::span<const std::uint8_t> bytes);

}  // namespace tindrel_eps
