/*
 * Turns a native Illustrator file or an already imported EPS into a document, unpacking the object
 * stream first and handing it to assemble_pages. A native file fails outright when its data can't
 * be read, while an EPS falls back to the import it came with.
 */
#include <algorithm>
#include <optional>

#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/ai/container.hpp"

namespace tindrel_eps::import::ai {

IllustratorImport import_ai(std::span<const std::uint8_t> file) {
  auto stream = unpack_compressed_file(file);
  if (!stream) return std::unexpected(stream.error());
  return assemble_pages(*stream, nullptr, true);
}

ImportedDocument import_from_eps(std::span<const std::uint8_t> file, ImportedDocument eps) {
  // Three states: empty means no layers were found and eps goes back unchanged, an error means
  // they couldn't be read and adds a warning, and a value replaces eps.
  std::optional<IllustratorImport> result;
  if (auto data = extract_private_data(file); !data) {
    result = std::unexpected(data.error());
  } else if (*data) {
    result = assemble_pages(**data, &eps, false);
  } else {
    // Without private data the layers may stand in the EPS body itself.
    const std::string_view t(reinterpret_cast<const char*>(file.data()), file.size());
    if (file.size() >= 15 && t.find("%AI5_BeginLayer") != std::string_view::npos) result = assemble_pages(file, &eps, false);
  }
  if (!result) return eps;
  if (!*result) {
    eps.warnings.push_back("the file's layers weren't read (" + result->error() + "): it comes in as its page, in one layer");
    return eps;
  }
  ImportedDocument out = std::move(**result);
  // The new document's warnings stay in front, and those from eps are added only where the same
  // text isn't there yet.
  for (auto& w : eps.warnings)
    if (std::find(out.warnings.begin(), out.warnings.end(), w) == out.warnings.end()) out.warnings.push_back(std::move(w));
  out.preview_only = false;
  return out;
}

}  // namespace tindrel_eps::import::ai
