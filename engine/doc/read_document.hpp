#pragma once
// A whole document in the document JSON form: a root record with the document's name, artboards,
// layers, symbols, embedded images, metadata, raster resolution, id counter and colour flags.
#include <expected>
#include <string_view>

#include "engine/doc/document.hpp"
#include "engine/doc/read_frame.hpp"

namespace tindrel_doc {

// Reads the root record from a value tree; the libraries the form does not carry (swatches,
// graphic styles) are those of a new document of the same colour mode.
std::expected<Document, json_read::DocReadError> document_from_value(const json_read::BufferedValue& root);
std::expected<Document, json_read::DocReadError> document_from_text(std::string_view text);
// The root record of a document (layers, symbols and images in full).
tl::json::Value document_to_json(const Document& doc);

}  // namespace tindrel_doc
