#pragma once
// Colour settings, the colour-management state (one process-wide, others built for explicit
// settings), RGB profile records with their lazily built engine transforms, and the conversions
// between colour models under a state.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/color/engine_profile.hpp"
#include "engine/color/generic.hpp"

namespace tindrel_color::cms {

enum class RenderingIntent : std::uint8_t {
  Perceptual = 0,
  RelativeColorimetric = 1,
  Saturation = 2,
  AbsoluteColorimetric = 3,
};

inline constexpr const char* kSrgbName = "sRGB IEC61966-2.1";
inline constexpr const char* kGenericCmykName = "Tindrel Generic CMYK (SWOP-like)";
inline constexpr const char* kDeviceCmykName = "Device CMYK (uncalibrated)";
inline constexpr const char* kWideGamutName = "Wide Gamut RGB (1998 primaries)";
inline constexpr const char* kAdobeAliasName = "Adobe RGB (1998) compatible";
inline constexpr const char* kGrayName = "Gray (sRGB tone curve)";

struct ColorSettings {
  std::string rgb = kSrgbName;
  std::string cmyk = kGenericCmykName;
  RenderingIntent intent = RenderingIntent::RelativeColorimetric;
  bool bpc = true;
  friend bool operator==(const ColorSettings&, const ColorSettings&) = default;
};

enum class ProofMode : std::uint8_t {
  WorkingCmyk = 0,
  Cmyk = 1,
  LegacyMacRgb = 2,
  Srgb = 3,
  MonitorRgb = 4,
  Protanopia = 5,
  Deuteranopia = 6,
};

struct ProofSettings {
  ProofMode mode = ProofMode::WorkingCmyk;
  std::string cmyk;  // the CMYK profile name of mode Cmyk
  bool simulate_paper = false;
  RenderingIntent intent = RenderingIntent::RelativeColorimetric;
};

struct ColorProfileError {
  enum class Kind { UnknownProfile, InvalidProfile };
  Kind kind = Kind::UnknownProfile;
  std::string text;
  std::string display() const;
  friend bool operator==(const ColorProfileError&, const ColorProfileError&) = default;
};

// One loaded RGB profile with its companion sRGB profile and the two transforms between them, each
// built on first use (relative colorimetric) and kept; a refused build stays absent.
class ProfileRecord {
 public:
  ProfileRecord(EngineProfile device, EngineProfile srgb, std::string name, std::uint8_t kind);
  ~ProfileRecord();
  ProfileRecord(const ProfileRecord&) = delete;
  ProfileRecord& operator=(const ProfileRecord&) = delete;

  const std::string& name() const { return name_; }
  std::uint8_t kind() const { return kind_; }
  int channels() const { return channels_; }
  const EngineProfile& device() const { return device_; }

  // Engine transform handles, or null when the engine refused to build them.
  void* device_to_srgb_transform() const;
  void* srgb_to_device_transform() const;

 private:
  EngineProfile device_;
  EngineProfile srgb_;
  std::string name_;
  std::uint8_t kind_;
  int channels_;
  mutable std::once_flag to_srgb_once_, from_srgb_once_;
  mutable void* to_srgb_ = nullptr;
  mutable void* from_srgb_ = nullptr;
};

struct CmykModel {
  enum class Kind : std::uint8_t { Generic = 0, Device = 1 };
  Kind kind = Kind::Device;
  std::shared_ptr<const generic::GenericCmykModel> generic;  // set for Generic
};

// Immutable once built; shared by reference counting.
struct CmsState {
  CmykModel cmyk;
  ColorSettings settings;
  std::shared_ptr<const ProfileRecord> rgb;  // none: the working RGB space is sRGB
};

using StateRef = std::shared_ptr<const CmsState>;

ColorSettings default_settings();
// The process-wide state: default settings, generic CMYK model, no RGB record. Built once.
StateRef current();
std::expected<CmykModel, ColorProfileError> cmyk_model_by_name(const std::string& name);
// A record of a built-in RGB profile from the process-wide cache, or none.
std::shared_ptr<const ProfileRecord> cached_profile(const std::string& name);
std::string canonical_profile_name(const std::string& name);

// --- Colour-managed conversions -------------------------------------------------------------------

std::optional<Rgb3> device_to_srgb(const ProfileRecord& record, const std::vector<float>& input);
std::optional<std::vector<float>> srgb_to_device(const ProfileRecord& record, const Rgb3& rgb);
Rgb3 transform_with_profile(const CmsState& state, const Rgb3& working);
Rgb3 rgb_output(const CmsState& state, const Rgb3& srgb);
Rgb3 color_to_rgb_with(const CmsState& state, const Color& color);
Rgb3 cmyk_to_srgb_by_model(const CmykModel& model, const Cmyk4& cmyk, bool absolute);
Rgb3 cmyk_to_srgb_with(const CmsState& state, const Cmyk4& cmyk, bool absolute);
Rgb3 cmyk_to_srgb_proofed(const CmsState& state, const Cmyk4& cmyk, const ProofSettings& proof);
Rgb3 cmyk_to_rgb(const CmsState& state, const Cmyk4& cmyk);
Cmyk4 rgb_to_cmyk_by_model(const CmykModel& model, const Rgb3& srgb, RenderingIntent intent, bool bpc);
Cmyk4 rgb_to_cmyk_with(const CmsState& state, const Rgb3& srgb, RenderingIntent intent);
Cmyk4 color_to_cmyk(const CmsState& state, const Color& color, RenderingIntent intent);
Cmyk4 convert_for_pdf(const CmsState& state, const Lab3& lab, RenderingIntent intent);
Lab3 to_lab_with(const CmsState& state, const Cmyk4& cmyk);
Lab3 color_to_lab(const CmsState& state, const Color& color);
Color convert_color(const CmsState& state, const Color& color, ColorModel target, RenderingIntent intent);

}  // namespace tindrel_color::cms
