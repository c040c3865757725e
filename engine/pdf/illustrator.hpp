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

// Why, in a damaged copy, the search above finds nothing although the data may have been there:
// a compressed piece that is damaged or cut short, or a file whose table of objects had to be
// rebuilt (a download cut short). None when the file is sound and simply holds no such data.
std::optional<std::string> illustrator_private_data_damage(ByteView data, std::optional<ByteView> password);

// The PostScript names (subset tags dropped) of the fonts that the first page embeds, in its own
// resources or those of the forms it draws: what the file carries of its type.
std::vector<std::string> illustrator_embedded_fonts(ByteView data);

}  // namespace tindrel_pdf
