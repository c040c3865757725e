#pragma once
// A face for a character the requested face lacks: families chosen for a few scripts, the loaded
// faces, widely installed families, and at last every catalogued font file. Code points that no
// font covers are remembered, so the full search runs once per code point.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "engine/text/fontdb/database.hpp"

namespace tindrel_text::fontdb {

// Face ids start at 1: avoiding id 0 avoids no face.
FaceRef fallback_face_for_char(FontDatabase& db, char32_t c, std::uint32_t avoid_id);
FaceRef fallback_in_families(FontDatabase& db, char32_t c, std::uint32_t avoid_id,
                             std::span<const std::string_view> families);
FaceRef fallback_in_loaded_faces(FontDatabase& db, char32_t c, std::uint32_t avoid_id);
bool any_face_maps_char(FontDatabase& db, char32_t c);
// |weight - 400| in f32, cut towards zero to an int (NaN 0, beyond the range the largest int).
int weight_distance(float weight);

// The font files the catalogue covers: every installed family's files, in path order, once each.
std::vector<std::filesystem::path> catalogue_files(FontDatabase& db);

// Files larger than this are never read by the search.
inline constexpr std::uint64_t kFallbackFileLimit = 41943040;

}  // namespace tindrel_text::fontdb
