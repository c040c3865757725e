#pragma once
// Face filters and the choice of a family's best face for a character.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/fontdb/database.hpp"

namespace tindrel_text::fontdb {

std::vector<FaceRef> faces_except(const std::vector<FaceRef>& faces, std::uint32_t face_id);
// Faces whose family equals `family` ignoring ASCII case.
std::vector<FaceRef> faces_of_family(const std::vector<FaceRef>& faces, std::string_view family);
std::vector<std::string> family_names_of(const std::vector<FaceRef>& faces);

// (italic, |weight - 400| truncated to i32, saturating, NaN 0): smaller is better.
std::pair<bool, std::int32_t> face_choice_key(const Face& face);
// The best face of `family` among `faces` that maps the code point, `best` so far kept on ties.
FaceRef best_face_for_char(const std::vector<FaceRef>& faces, std::string_view family, std::uint32_t code_point,
                           std::uint32_t excluded_id, FaceRef best);
// The first family of the list with a face that maps the code point decides.
FaceRef face_for_char_in_families(FontDatabase& db, std::uint32_t code_point, std::uint32_t excluded_id,
                                  const std::vector<std::string>& families);
// Every catalogued file path of the system families.
std::vector<std::filesystem::path> indexed_font_files(FontDatabase& db);

}  // namespace tindrel_text::fontdb
