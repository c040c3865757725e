#pragma once
// The Illustrator reader's entry points: native files, Illustrator EPS files and the assembly of
// one object stream into the finished document with its text in place.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/eps/import/ai/placement.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/import.hpp"

namespace tindrel_eps::import::ai {

// The document with its warnings, or one error text.
using IllustratorImport = ImportResult;

IllustratorImport import_ai(std::span<const std::uint8_t> file);
// The EPS importer's result stands (with one warning more) unless the file's Illustrator data
// assembles; then that document comes back instead.
ImportedDocument import_from_eps(std::span<const std::uint8_t> file, ImportedDocument eps);

// `page` is the EPS importer's drawing of the same file, when there is one.
IllustratorImport assemble_pages(std::span<const std::uint8_t> stream, const ImportedDocument* page, bool use_artboard);
// The assembly past the body reader: `stream` gives the confining paths and the text document.
IllustratorImport assemble_body(read::IllustratorBody body, std::span<const std::uint8_t> stream,
                                const ImportedDocument* page, bool use_artboard);

void collect_type_groups(const Children& nodes, bool visible, std::vector<TypeGroup>& visible_groups,
                         std::vector<TypeGroup>& hidden_groups);
std::string list_subjects(const std::set<std::string>& subjects);

inline constexpr std::size_t kMaxPlaceholders = 5000;
// The note on text whose fonts aren't installed, followed by their families; the PDF import gives the same.
inline constexpr std::string_view kMissingFontsNote = "fonts that aren't available show in the fallback font until they are: ";
// That note for the text objects of `layers` whose fonts no installed font answers; none when all are.
std::optional<std::string> missing_fonts_note(const Children& layers);
inline constexpr std::uint64_t kMaxPlacementPairs = 4'000'000;
inline constexpr std::uint64_t kMaxPlacedText = 16'777'216;

}  // namespace tindrel_eps::import::ai
