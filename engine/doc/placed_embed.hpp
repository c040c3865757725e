#pragma once
// Before export: every placed document resolved once, and the libraries its content needs merged
// into a copy of the host under the placed file's name prefix.
#include <memory>
#include <string>

#include "engine/doc/placed.hpp"

namespace tindrel_doc::placed_document {

void merge_into_host(Document& host, const Document& content, const std::string& prefix);
// The document itself (not copied) when it places nothing; otherwise a merged copy.
std::shared_ptr<const Document> embed_placed_documents(const std::shared_ptr<const Document>& doc);

}  // namespace tindrel_doc::placed_document
