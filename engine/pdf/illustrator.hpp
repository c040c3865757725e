#pragma once
// The private data that an Illustrator file keeps in the PDF part of its first page.
#include <optional>

#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

// Most bytes of private data joined from all pieces.
inline constexpr std::size_t kMaxPrivateData = 268435456;

std::optional<Bytes> find_illustrator_private_data(ByteView data, std::optional<ByteView> password);

}  // namespace tindrel_pdf
