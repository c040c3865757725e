#pragma once
// The private data that an Illustrator file keeps in the PDF part of its first page.
#include <optional>
#include <string>
#include <vector>

#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

// Most bytes of private data joined from all pieces.
inline constexpr std::size_t kMaxPrivateData = 268435456;

std::optional<Bytes> find_illustrator_private_data(ByteView data, std::optional<ByteView> password);

// Whether the first page keeps private data whose compressed piece is damaged or cut short: the
// reason, in a damaged copy, that the search above finds nothing although the data is there.
bool illustrator_private_data_damaged(ByteView data, std::optional<ByteView> password);

// The PostScript names (subset tags dropped) of the fonts that the first page embeds, in its own
// resources or those of the forms it draws: what the file carries of its type.
std::vector<std::string> illustrator_embedded_fonts(ByteView data);

}  // namespace tindrel_pdf
