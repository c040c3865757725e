#pragma once
// Opening a foreign PDF in the page interpreter, with its user or its owner password.
#include <expected>
#include <optional>

#include "engine/pdf/error.hpp"
#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf {

// `borrow`: the document reads the bytes in place, so they must outlive it (else it keeps a copy).
std::expected<pdfi::DocumentRef, EngineError> open_document(ByteView data, std::optional<ByteView> password,
                                                             bool borrow = false);
// The user password recovered from `/O` with the owner password (revisions 2 to 4).
std::optional<Bytes> user_password_from_owner(ByteView data, ByteView owner_password);

}  // namespace tindrel_pdf
