#pragma once
// The colours of one export: the destination profile colours are converted into when the
// settings ask for it (always CMYK for PDF/X-1a), RGB rewritten as sRGB where the file tags RGB
// with the sRGB profile, the profile that tags CMYK, the output intent the file gets, and the same
// conversions for the pixels of pictures.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/color/profiles.hpp"
#include "engine/pdf/error.hpp"
#include "engine/pdf/export_settings.hpp"

namespace tindrel_pdf {

// What the file's PDF/X output intent holds, derived once from the export settings; the catalog
// writer reads it.
struct OutputIntentPlan {
  enum class Mode : std::uint8_t { skip = 0, no_intent = 1, intent = 2 };
  struct Profile {
    std::string name;
    std::uint8_t components = 0;  // 3 RGB, 4 CMYK
  };
  Mode mode = Mode::skip;
  std::string condition_identifier;
  std::string output_condition;
  std::string registry_name;
  std::string info;
  std::optional<Profile> profile;
  std::uint8_t trapped = 2;  // 0 false, 1 true, 2 not set
  std::uint8_t level = 0;    // as ExportSettings::standard
};

}  // namespace tindrel_pdf

namespace tindrel_pdf::export_color {

using exporting::ExportSettings;

// The profile colours are converted into: the colour state built with it in place of the
// document's profile of its kind, and its name.
struct DestinationTransform {
  tindrel_color::cms::StateRef state;
  std::uint8_t kind = 0;  // 0 RGB, 1 CMYK
  bool keep_numbers = true;  // colours already of the destination's kind are written as they are
  bool is_srgb = false;
  std::string rgb_name, cmyk_name;  // the state's profiles
  std::string name;                 // the destination's own (one of the two)
};

// One export's colour set-up, built once before the first page and only read after.
struct ExportColorContext {
  std::optional<DestinationTransform> destination;
  // The CMYK profile the file's CMYK stands for: the destination's when it is CMYK, else the document's.
  std::string cmyk_profile_name;
  std::optional<std::string> srgb_note;  // set: RGB colours are written as their sRGB equivalents
  OutputIntentPlan output_intent;
  tindrel_color::cms::StateRef state;    // the document's
  // RGB is tagged with the sRGB profile (every level, or the RGB tagging setting).
  bool rgb_tagging = false;
  std::uint8_t bpc = 1;  // the document's black point compensation, 0 or 1
  // The conformance level, as in ExportSettings.
  std::uint8_t level = 0;
};

// The destination's name and kind (0 RGB, 1 CMYK), none when colours aren't converted.
// With no name given: pdfx1a_output_profile for PDF/X-1a, else the working
// profile of the document's kind. Fails with BadSetting "output.destination: ...".
std::expected<std::optional<std::pair<std::string, std::uint8_t>>, EngineError> resolve_destination(
    const ExportSettings& s, bool cmyk_document, const tindrel_color::cms::ColorSettings& doc);
// The settings check: resolve_destination's error for a named destination (current colour state,
// an RGB document), none for an empty name or one that resolves.
std::expected<void, EngineError> check_destination(const ExportSettings& s);
// `color_entries`: whether either of the document's two optional colour entries is set (RGB tagging
// settings of 3 and above tag RGB only then).
// A null `state` takes the current colour state. Fails with resolve_destination's errors, or
// BadSetting "output.destination: ..." when the destination's colour state can't be built.
std::expected<ExportColorContext, EngineError> build_context(const tindrel_color::cms::StateRef& state,
                                                             const ExportSettings& s, bool cmyk_document,
                                                             bool color_entries = false);

// The colour to write: into the destination when there is one and it is to be used, RGB and Lab
// into CMYK in a CMYK document, RGB results as sRGB when the context says so. Grey passes unchanged.
tindrel_color::Color convert_color(const ExportColorContext& ctx, const tindrel_color::Color& c, bool cmyk_document,
                                   bool use_destination = true);
// The destination branch of convert_color; the context must have a destination.
tindrel_color::Color convert_to_destination(const ExportColorContext& ctx, const tindrel_color::cms::CmsState& document,
                                            const tindrel_color::Color& c);

// The ICC profile that tags CMYK (cmyk_profile_name's); none when it can't be built.
std::optional<tindrel_color::cms::IccBytes> cmyk_profile(const ExportColorContext& ctx);
// The export's note when cmyk_profile has none.
std::string cmyk_profile_note(const ExportColorContext& ctx);

// The colour transform of pictures on their way into the file, when there is a destination or the
// sRGB rewrite: 8-bit RGBA in, 3 (RGB) or 4 (CMYK) bytes a pixel out, alpha dropped.
struct ImageConversion {
  std::uint8_t kind = 0;  // 0 RGB, 1 CMYK
  // Borrowed: the context outlives the conversion.
  const ExportColorContext* ctx = nullptr;
  bool cmyk_document = false;
  // One packed pixel (byte 0 first: R, G, B, A, or C, M, Y, K with `inks`), converted exactly as
  // convert_color converts that colour; 3 or 4 meaningful bytes.
  std::uint32_t transform_rgba8(std::uint32_t value, bool inks = false) const;
  // RGB pictures: converted unless the destination is RGB and keeps the numbers (and no sRGB
  // rewrite applies).
  bool changes_rgb() const;
  std::vector<std::uint8_t> operator()(const std::vector<std::uint8_t>& rgba) const;
  // CMYK pictures: converted unless the destination is CMYK and keeps the numbers; 4 bytes a
  // pixel in (inks), 3 or 4 out.
  bool changes_cmyk() const;
  std::vector<std::uint8_t> from_cmyk(const std::vector<std::uint8_t>& cmyk) const;
};
// Whole pixels only (a trailing part of one is ignored); a pixel equal to the one before reuses
// its result.
std::vector<std::uint8_t> convert_image(const ImageConversion& transform, const std::uint8_t* rgba, std::size_t length);
// The pictures' conversion; none when pictures go in as they are.
std::optional<ImageConversion> image_conversion(const ExportColorContext& ctx, bool cmyk_document);

}  // namespace tindrel_pdf::export_color

namespace tindrel_pdf::exporting {

using export_color::check_destination;
using export_color::convert_color;
using export_color::DestinationTransform;
using export_color::ExportColorContext;
using export_color::image_conversion;
using export_color::ImageConversion;

// The output profile of a PDF/X-1a export that names no destination: the profile the output intent
// names (by the name the profile goes by) when it is a CMYK profile, else the document's CMYK profile.
std::string pdfx1a_output_profile(const ExportSettings& s, const tindrel_color::cms::ColorSettings& doc);

}  // namespace tindrel_pdf::exporting
