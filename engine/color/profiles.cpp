/*
 * Turns profile names, ICC bytes and colour settings into the objects the engine converts with.
 * Listing lookups, states and output intents all pass names through `canonical_profile_name`
 * first, so the comparisons are between canonical names. `state_for_settings` joins an RGB record
 * and a CMYK model into a new state, and `output_intent_profile` builds such a state when it has
 * to encode a CMYK profile. Encoded profiles stay in a mutex-guarded list for the life of the
 * process.
 */
#include "engine/color/profiles.hpp"

#include "common/locks.hpp"
#include "engine/color/icc.hpp"
#include "engine/color/lcms_support.hpp"

namespace tindrel_color::cms {

std::vector<ProfileInfo> profile_list() {
  return {
      {kSrgbName, true, 0}, {kWideGamutName, true, 0}, {"Display P3", true, 0},
      {"ProPhoto RGB", true, 0}, {kGenericCmykName, true, 1}, {kDeviceCmykName, true, 1},
  };
}

std::optional<ProfileInfo> profile_by_name(const std::string& name) {
  std::string n = canonical_profile_name(name);
  for (auto& p : profile_list())
    if (p.name == n) return p;
  return std::nullopt;
}

std::shared_ptr<const ProfileRecord> builtin_rgb_record(const std::string& name) {
  auto device = builtin_rgb_profile(name);
  if (!device) return nullptr;
  // The record takes over both profiles, so sRGB is opened anew even when `name` is sRGB itself.
  auto srgb = builtin_rgb_profile(kSrgbName);
  if (!srgb) return nullptr;
  std::uint8_t kind = 0;
  // The kind follows the colour space of the opened profile, not its name; anything but CMYK and
  // grey counts as RGB.
  switch (cmsGetColorSpace(device->handle())) {
    case cmsSigCmykData: kind = 1; break;
    case cmsSigGrayData: kind = 2; break;
    default: kind = 0;
  }
  return std::make_shared<const ProfileRecord>(std::move(*device), std::move(*srgb), name, kind);
}

std::shared_ptr<const ProfileRecord> rgb_record_from_icc(std::span<const std::uint8_t> icc, const std::string& name) {
  constexpr std::size_t kMaxProfile = std::size_t(4) << 20;
  // Checked before the cast to 32 bits below; exactly 4194304 bytes still passes.
  if (icc.empty() || icc.size() > kMaxProfile) return nullptr;
  detail::install_error_handler();
  EngineProfile device(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!device || cmsGetColorSpace(device.handle()) != cmsSigRgbData) return nullptr;
  auto srgb = builtin_rgb_profile(kSrgbName);
  if (!srgb) return nullptr;
  auto record = std::make_shared<const ProfileRecord>(std::move(device), std::move(*srgb), name, 0);
  // Asking for the transform now refuses a profile that opens as RGB but cannot be converted to
  // sRGB, instead of leaving that to its first use.
  if (!record->device_to_srgb_transform()) return nullptr;
  return record;
}

std::expected<StateRef, ColorProfileError> state_for_settings(const ColorSettings& settings) {
  ColorSettings s = settings;
  s.rgb = canonical_profile_name(s.rgb);
  s.cmyk = canonical_profile_name(s.cmyk);
  std::shared_ptr<const ProfileRecord> record;
  // sRGB gets no record: `state->rgb` stays null, so readers of the state must take null to mean
  // sRGB.
  if (s.rgb != kSrgbName) {
    record = cached_profile(s.rgb);
    if (!record) return std::unexpected(ColorProfileError{ColorProfileError::Kind::UnknownProfile, s.rgb});
  }
  auto model = cmyk_model_by_name(s.cmyk);
  if (!model) return std::unexpected(model.error());
  auto state = std::make_shared<CmsState>();
  state->cmyk = *model;
  state->settings = std::move(s);
  state->rgb = std::move(record);
  return StateRef(std::move(state));
}

namespace {
using IntentList = std::vector<std::pair<std::string, IccBytes>>;
tl::Mutex<IntentList>& intent_cache() {
  static tl::Mutex<IntentList> cache;
  return cache;
}
}  // namespace

std::expected<IccBytes, ColorProfileError> output_intent_profile(const std::string& requested) {
  std::string name = canonical_profile_name(requested);
  {
    // Held for the search only; the encoding below runs unlocked, so a slow build does not hold up
    // lookups of other names.
    auto list = intent_cache().lock();
    for (const auto& [n, bytes] : *list)
      if (n == name) return bytes;
  }
  std::expected<std::vector<std::uint8_t>, ColorProfileError> made;
  if (name == kGrayName) {
    made = icc::encode_profile(icc::gray_profile(name));
  } else if (name == kDeviceCmykName || name == kGenericCmykName) {
    ColorSettings s = default_settings();
    s.cmyk = name;
    auto state = state_for_settings(s);
    if (!state) return std::unexpected(state.error());
    made = icc::encode_profile(icc::build_lut_profile(name, **state, **state));
  } else {
    made = icc::rgb_profile_bytes(name);
  }
  // A failure leaves the list untouched, so the next call for that name tries again.
  if (!made) return std::unexpected(made.error());
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*made));
  auto list = intent_cache().lock();
  list->emplace_back(name, bytes);
  return bytes;
}

}  // namespace tindrel_color::cms
