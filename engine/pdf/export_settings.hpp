#pragma once
// What a caller can ask of one PDF export, with its defaults, the checks that run before anything
// is written and the notes the settings alone cause.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/error.hpp"

namespace tindrel_pdf::exporting {

// Colour and grey images: 0 None, 1 Zip, 2 Jpeg, 3 Jpeg2000, 4 Automatic. Monochrome images:
// 0 None, 1 CcittG3, 2 CcittG4, 3 Zip, 4 RunLength.
enum class ImageFormat : std::uint8_t { None = 0, Zip = 1, Jpeg = 2, Jpeg2000 = 3, Automatic = 4 };
enum class MonoFormat : std::uint8_t { None = 0, CcittG3 = 1, CcittG4 = 2, Zip = 3, RunLength = 4 };
enum class ImageQuality : std::uint8_t { Minimum = 0, Low = 1, Medium = 2, High = 3, Maximum = 4 };
enum class Downsample : std::uint8_t { Off = 0, Average = 1, Subsample = 2, Bicubic = 3 };

struct ImageClassSettings {
  double ppi = 300;
  double above_ppi = 450;
  ImageFormat format = ImageFormat::Automatic;  // for `mono` the MonoFormat code of the same number
  ImageQuality quality = ImageQuality::Maximum;
  Downsample downsample = Downsample::Off;
};

struct ImageSettings {
  ImageClassSettings color;
  ImageClassSettings gray;
  ImageClassSettings mono{1200, 1800, ImageFormat(MonoFormat::Zip), ImageQuality::Maximum, Downsample::Off};
};

struct OutputSettings {
  std::string destination, output_intent, output_condition, output_condition_id, registry;
  bool trapped = false;
  bool convert_colors = false;
  std::uint8_t tag_rgb = 0;
};

struct SecuritySettings {
  std::string open_password, permissions_password;
  bool allow_copy = true;
  bool allow_accessibility = true;
  bool plain_metadata = true;
  std::uint8_t printing = 2;
  std::uint8_t changes = 4;
};

struct AdvancedSettings {
  double font_subset_percent = 100;
  bool text_as_outlines = false;
  bool discard_overprint = false;
};

struct MarkSettings {
  double weight = 0.25;
  double offset = 6;
  bool trim_marks = false, registration_marks = false, color_bars = false, page_info = false,
       offset_from_bleed = false;
  bool any() const { return trim_marks || registration_marks || color_bars || page_info; }
};

struct BleedSettings {
  double top = 0, bottom = 0, left = 0, right = 0;
  bool use_document = false;
};

struct PagePicture {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
};

// Levels: 0 none, 1 PDF/A-2b, 2 PDF/X-1a:2001, 3 PDF/X-3:2002, 4 PDF/X-4:2010.
// Versions: 0 PDF 1.3, 1 PDF 1.4, 2 PDF 1.5, 3 PDF 1.6, 4 PDF 1.7, 5 PDF 2.0.
struct ExportSettings {
  std::optional<std::int64_t> creation_date;
  OutputSettings output;
  SecuritySettings security;
  AdvancedSettings advanced;
  MarkSettings marks;
  BleedSettings bleed;
  ImageSettings compression;
  bool compress = true;
  bool preserve_editing = false;
  bool page_thumbnails = false;
  bool fast_web_view = false;
  bool create_layers = false;
  bool include_non_printing = false;
  std::uint8_t standard = 0;
  std::uint8_t pdf_version = 4;
  std::vector<PagePicture> page_pictures;
  std::optional<std::vector<std::uint64_t>> artboards;
  std::optional<std::string> title;
  std::optional<std::vector<std::uint8_t>> native_document;
};

std::string_view level_name(std::uint8_t standard);
std::string_view version_name(std::uint8_t version);
// "1.4" .. "2.0" as the file header writes it.
std::string_view version_number(std::uint8_t version);
bool is_pdfx(std::uint8_t standard);
std::string trim_unicode(std::string_view s);

std::expected<void, EngineError> check_range(std::string_view name, double value, double min, double max,
                                             std::string_view unit);
std::expected<void, EngineError> check_marks(const MarkSettings& marks);
std::expected<void, EngineError> check_bleed(double top, double bottom, double left, double right);
std::expected<void, EngineError> check_destination(const ExportSettings& s);
std::expected<void, EngineError> check_output_intent(const ExportSettings& s);
std::expected<void, EngineError> validate_settings(const ExportSettings& s);
std::vector<std::string> settings_notes(const ExportSettings& s);

}  // namespace tindrel_pdf::exporting
