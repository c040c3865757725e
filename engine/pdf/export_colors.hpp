#pragma once
// The colours of one export: the destination profile colours are converted into when the
// settings ask for it (always CMYK for PDF/X-1a), RGB rewritten as sRGB where the file tags RGB
// with the sRGB profile, and the same conversions for the pixels of pictures.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/pdf/error.hpp"
#include "engine/pdf/export_settings.hpp"

namespace tindrel_pdf::exporting {

// The profile colours are converted into: the colour state built with it in place of the
// document's profile of its kind, and its name.
struct DestinationTransform {
  tindrel_color::cms::StateRef state;
  std::uint8_t kind = 0;  // 0 RGB, 1 CMYK
  bool keep_numbers = true;  // colours already of the destination's kind are written as they are
  bool is_srgb = false;
  std::string name;
};

// One export's colour set-up, built once before the first page and only read after.
struct ExportColorContext {
  std::optional<DestinationTransform> destination;
  // The CMYK profile the file's CMYK stands for: the destination's when it is CMYK, else the document's.
  std::string cmyk_profile_name;
  std::optional<std::string> srgb_note;  // set: RGB colours are written as their sRGB equivalents
  tindrel_color::cms::StateRef state;    // the document's
  // RGB is tagged with the sRGB profile (every level, or the RGB tagging setting).
  bool rgb_tagging = false;
  // The conformance level, as in ExportSettings.
  std::uint8_t level = 0;
};

// The destination's name and kind (0 RGB, 1 CMYK), none when colours aren't converted.
// With no name given: the output intent's CMYK profile or the CMYK working profile for PDF/X-1a, else
// the working profile of the document's kind. Fails with check_destination's BadSetting.
std::expected<std::optional<std::pair<std::string, std::uint8_t>>, EngineError> resolve_destination(
    const ExportSettings& s, bool cmyk_document, const tindrel_color::cms::ColorSettings& doc);
// `color_entries`: whether either of the document's two optional colour entries is set (RGB tagging
// settings of 3 and above tag RGB only then).
// A null `state` takes the current colour state. Fails with resolve_destination's errors, or
// BadSetting "output.destination: ..." when the destination's colour state can't be built.
std::expected<ExportColorContext, EngineError> build_color_context(const tindrel_color::cms::StateRef& state,
                                                                   const ExportSettings& s, bool cmyk_document,
                                                                   bool color_entries = false);

// The colour to write: into the destination when there is one, RGB and Lab into CMYK in a CMYK
// document, RGB results as sRGB when the context says so. Grey passes unchanged.
tindrel_color::Color convert_color(const ExportColorContext& ctx, const tindrel_color::Color& c, bool cmyk_document);

// The conversion of pictures on their way into the file, when there is a destination or the sRGB
// rewrite: 8-bit RGBA in, 3 (RGB) or 4 (CMYK) bytes a pixel out, alpha dropped.
struct ImageConversion {
  std::uint8_t kind = 0;  // 0 RGB, 1 CMYK
  // Borrowed: the context outlives the conversion.
  const ExportColorContext* ctx = nullptr;
  bool cmyk_document = false;
  // RGB pictures: converted unless the destination is RGB and keeps the numbers (and no sRGB
  // rewrite applies).
  bool changes_rgb() const;
  std::vector<std::uint8_t> operator()(const std::vector<std::uint8_t>& rgba) const;
  // CMYK pictures: converted unless the destination is CMYK and keeps the numbers; 4 bytes a
  // pixel in (inks), 3 or 4 out.
  bool changes_cmyk() const;
  std::vector<std::uint8_t> from_cmyk(const std::vector<std::uint8_t>& cmyk) const;

 private:
  std::vector<std::uint8_t> pixels(const std::vector<std::uint8_t>& in, bool inks) const;
};
// The pictures' conversion; none when pictures go in as they are.
std::optional<ImageConversion> image_conversion(const ExportColorContext& ctx, bool cmyk_document);

}  // namespace tindrel_pdf::exporting
