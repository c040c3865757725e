#pragma once
// The named built-in profiles: lookup and listing, profile records of the RGB ones, states for
// explicit settings and the ICC bytes of output intents.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/color/cms.hpp"

namespace tindrel_color::cms {

struct ProfileInfo {
  std::string name;
  bool built_in = true;
  std::uint8_t kind = 0;  // 0 RGB, 1 CMYK, 2 grey
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

using IccBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

std::optional<ProfileInfo> profile_by_name(const std::string& name);
std::vector<ProfileInfo> profile_list();
std::shared_ptr<const ProfileRecord> builtin_rgb_record(const std::string& name);
// A record of an RGB profile given as ICC bytes (a document's own), named `name`; none when the
// bytes are not an RGB profile the engine can convert to sRGB, or are larger than 4 MiB.
std::shared_ptr<const ProfileRecord> rgb_record_from_icc(std::span<const std::uint8_t> icc, const std::string& name);
std::expected<StateRef, ColorProfileError> state_for_settings(const ColorSettings& settings);
// Cached for the process; equal names give the same buffer.
std::expected<IccBytes, ColorProfileError> output_intent_profile(const std::string& name);

}  // namespace tindrel_color::cms
