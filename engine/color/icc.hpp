#pragma once
// ICC profiles the colour code writes: the built-in RGB profiles, the grey profile and the
// table-based CMYK output profiles, with a fixed creation date so equal profiles give equal bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/color/engine_profile.hpp"

namespace tindrel_color::cms {

// The engine's built-in RGB profile of an exact name, or none.
std::optional<EngineProfile> builtin_rgb_profile(const std::string& name);

}  // namespace tindrel_color::cms

namespace tindrel_color::cms::icc {

// The white point the written profiles carry (wtpt and header illuminant).
inline constexpr double kWhiteX = 0.9639061644994781;
inline constexpr double kWhiteY = 1.0;
inline constexpr double kWhiteZ = 0.824746120046449;

inline constexpr std::uint8_t kCreationDate[12] = {0x07, 0xEA, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};

// A multi-localised text with one "en"/"US" record; the engine's handle, owned by the caller.
void* localized_text(const std::string& text);
EngineProfile build_lut_profile(const std::string& name, const CmsState& forward, const CmsState& inverse);
EngineProfile gray_profile(const std::string& name);
std::expected<std::vector<std::uint8_t>, ColorProfileError> rgb_profile_bytes(const std::string& name);
std::expected<std::vector<std::uint8_t>, ColorProfileError> encode_profile(const EngineProfile& profile);

// Samplings of the tables of the CMYK output profile, 16-bit encoded, in grid order. The inverse
// table, for both intents, is the relative colorimetric separation of the uniform grid without
// black point compensation: it undoes the forward one within the gamut (readers proof through it).
std::vector<std::uint16_t> sample_a2b(const CmsState& forward);
std::vector<std::uint16_t> sample_b2a(const CmsState& inverse);

}  // namespace tindrel_color::cms::icc
