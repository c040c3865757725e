#pragma once
// Font names to faces: family, style and version of a character style, PostScript and font names.
// Lookups never fail: what matches nothing falls back to "Source Sans 3" "Regular".
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/fontdb/database.hpp"

namespace tindrel_text::fontdb {

inline constexpr std::string_view kDefaultFamily = "Source Sans 3";
inline constexpr std::string_view kDefaultStyle = "Regular";

enum class MatchQuality : std::uint8_t { Exact = 0, OtherStyle = 1, OtherFamily = 2, NoFace = 255 };

std::optional<std::string> match_family(FontDatabase& db, std::string_view name);
std::vector<std::string> family_names(FontDatabase& db);
std::shared_ptr<const std::vector<std::string>> cached_family_names(FontDatabase& db);
std::optional<std::pair<std::string, std::string>> lookup_font_name(FontDatabase& db, std::string_view name);
bool family_is_loaded(FontDatabase& db, std::string_view family);
std::pair<std::string, std::string> canonical_family_style(FontDatabase& db, std::string_view family,
                                                           std::string_view style);
// One loaded face's targets whose key is the normalized query `key`: its family aliases, its
// family/subfamily pairs, then its PostScript and its full names.
std::vector<NameTarget> face_name_targets(const Face& face, std::string_view key);
// `face_name_targets` of each of the faces, in their order.
std::vector<NameTarget> matching_name_entries(std::span<const FaceRef> faces, std::string_view key);
FaceRef face_in_family(FontDatabase& db, std::string_view family, std::string_view style);
FaceRef resolve_face(FontDatabase& db, std::string_view family, std::string_view style);
std::pair<FaceRef, MatchQuality> resolve_face_data(FontDatabase& db, std::string_view family, std::string_view style);
FaceRef face_data_for_style(FontDatabase& db, std::string_view family, std::string_view style,
                            std::optional<std::string_view> version);
FaceRef find_face_version(const std::vector<FaceRef>& faces, const Face& model, std::string_view version);
FaceRef face_by_name(FontDatabase& db, std::string_view name);
std::vector<std::string> faces_matching(FontDatabase& db, std::string_view name);
std::vector<FaceRef> same_style_faces(FontDatabase& db, const FaceRef& face);
FaceRef face_by_id(FontDatabase& db, std::uint32_t id);

}  // namespace tindrel_text::fontdb
