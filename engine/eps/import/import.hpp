#pragma once
// EPS and PostScript import: the file's PostScript program run into an engine document.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/eps/import/state.hpp"

namespace tindrel_eps::import {

struct ImportedDocument {
  tindrel_doc::Document document;
  std::vector<std::string> warnings;
  // The document holds only the file's preview picture.
  bool preview_only = false;
};
// An error is one text for the user.
using ImportResult = std::expected<ImportedDocument, std::string>;

// `import_postscript` reading the Illustrator data the file carries.
ImportResult import_eps(std::span<const std::uint8_t> file);
// `step_limit` 0 keeps the interpreter's own limit; fuzzing lowers it to keep each input cheap.
ImportResult import_postscript(std::span<const std::uint8_t> file, bool read_illustrator_data,
                               std::uint64_t step_limit = 0);

// The emitted objects nested into groups and clip groups by their levels, from `depth` on.
tindrel_doc::node::Children nodes_from_clipped_objects(tindrel_doc::Document& doc, std::vector<OutputEntry> objects,
                                                       std::size_t depth);
// The same, the groups numbered from `next_id`.
tindrel_doc::node::Children nodes_from_clipped_objects(std::uint64_t& next_id, std::vector<OutputEntry> objects,
                                                       std::size_t depth);
// The run's output as the document's single layer.
ImportedDocument assemble_result(tindrel_doc::Document doc, PsImportState output);

}  // namespace tindrel_eps::import
