#pragma once
// More font bytes joining the face list (system families on demand, bytes from importers) and the
// per-face glyph services: outlines with their shared cache, the character map, advances and the
// embedding permission.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/text/fontdb/database.hpp"

namespace tindrel_text::fontdb {

inline constexpr std::size_t kOutlineCacheLimit = 50000;

// Adds the faces of a font file's bytes that the list lacks (same family and style, ASCII case
// aside, and the same version); returns how many were added.
std::size_t add_font_data(FontDatabase& db, std::vector<std::uint8_t> bytes, std::optional<std::filesystem::path> path);
std::size_t add_font_data(FontDatabase& db, FontData data, std::optional<std::filesystem::path> path);
// Reads every catalogued file of the family; true when a face was added.
bool load_family_files(FontDatabase& db, std::string_view family);
// Loads the family's files the first time it is asked for.
void ensure_family_loaded(FontDatabase& db, std::string_view family);

// The glyph's outline in font units, y pointing down; empty when there is none. Cached.
GlyphPathRef glyph_outline(FontDatabase& db, const Face& face, std::uint32_t glyph);
// The same outline of a glyph of any shaping-library font, one outside the list too (a font a
// file embeds); not cached.
GlyphPath font_glyph_shape(hb_font_t* font, std::uint32_t glyph);
// The box of that outline's points, control points included, and of the origin when the outline
// does not start with a move (where its first segment starts); none when it is empty. Cached with
// the outline.
std::optional<tindrel_geom::Rect> glyph_point_box(FontDatabase& db, const Face& face, std::uint32_t glyph);
// That outline moved by the linear part of `placement`, for the bounds of every placement with
// that part (tindrel_geom::path::linear_outline_bounds). Cached per face, glyph and linear part.
std::shared_ptr<const tindrel_geom::path::LinearOutline> glyph_linear_outline(FontDatabase& db, const Face& face,
                                                                            std::uint32_t glyph,
                                                                            const tindrel_geom::Affine& placement);
// 0 when the face does not map the code point.
std::uint32_t glyph_for_char(const Face& face, std::uint32_t code_point);
// Horizontal advance in font units at the face's location; half an em when there is none.
double glyph_advance_or_half_em(const Face& face, std::uint32_t glyph);
// 0 installable or editable, 1 no subsetting, 2 restricted or bitmap only.
std::uint8_t embedding_permission(const Face& face);

struct GlyphBox {
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // y up, as the font gives it
};
// Boxes of the glyphs the face maps the code points to (glyph 0, unmapped ones and glyphs without
// an outline left out), at `scale` times font units.
std::vector<GlyphBox> sample_glyph_boxes(const Face& face, double scale, const std::vector<std::uint32_t>& code_points);

}  // namespace tindrel_text::fontdb
