#pragma once
// Documents embedded in an Affinity document (a placed .afdesign, or an SVG file Affinity turned into
// one): the archive entry holds a whole Affinity file, read under the host's limits and drawn as the
// layers of its spread.
#include <cstdint>
#include <expected>
#include <optional>

#include "engine/affinity/layers.hpp"

namespace tindrel_affinity {

inline constexpr std::uint32_t kMaxEmbedDepth = 8;

// The layers of the spread the object shows (the one its `EmSp` names, else the first), the
// spread's centre on the object's origin, under `transform`. None when the object carries no
// readable embedded document (a linked file, another kind of file, a damaged one: the last two
// warn). An error only for a safety limit, which ends the import as it would for the host's own
// content; the nested document's bytes count against the host's running total.
std::expected<std::optional<LayerList>, AffinityError> embedded_document_layers(ConvertContext& ctx, std::size_t obj,
                                                                                const Affine& transform,
                                                                                std::uint64_t depth);

}  // namespace tindrel_affinity
