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

// The image settings of one class (colour, grey or monochrome). Pictures whose resolution where
// placed is above `above_ppi` are downsampled to `ppi` (pixels per inch, 9..2400) unless Off.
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

// Colour output: `destination` the profile colours are converted into (PDF/X-1a, or `convert_colors`);
// the output intent's profile name, condition, condition identifier and registry; `tag_rgb` 0 off,
// 1 and 2 always, 3 and above only when the document sets a colour entry. Names are trimmed before use.
struct OutputSettings {
  std::string destination, output_intent, output_condition, output_condition_id, registry;
  bool trapped = false;
  bool convert_colors = false;
  std::uint8_t tag_rgb = 0;
};

// Passwords (both empty: no encryption; set, they must differ) and the permissions they guard.
struct SecuritySettings {
  std::string open_password, permissions_password;
  bool allow_copy = true;
  bool allow_accessibility = true;
  bool plain_metadata = true;
  // 0 none, 1 low resolution, 2 high resolution.
  std::uint8_t printing = 2;
  // 0 none .. 4 all but extracting pages.
  std::uint8_t changes = 4;
};

// `font_subset_percent` 0..100 is checked but subsets are always of the characters used;
// `text_as_outlines` writes every glyph as a path.
struct AdvancedSettings {
  double font_subset_percent = 100;
  bool text_as_outlines = false;
  bool discard_overprint = false;
};

// Printer marks: `weight` the line width (0.05..2 pt), `offset` their distance from the trim box, or
// from the bleed box with `offset_from_bleed` (0..72 pt).
struct MarkSettings {
  double weight = 0.25;
  double offset = 6;
  bool trim_marks = false, registration_marks = false, color_bars = false, page_info = false,
       offset_from_bleed = false;
  bool any() const { return trim_marks || registration_marks || color_bars || page_info; }
};

// The bleed on each side in points (0..72), or the document's own with `use_document`.
struct BleedSettings {
  double top = 0, bottom = 0, left = 0, right = 0;
  bool use_document = false;
};

// A page's thumbnail: 8-bit RGB rows, `width` by `height` pixels, made by the caller.
struct PagePicture {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
};

// Levels: 0 none, 1 PDF/A-2b, 2 PDF/X-1a:2001, 3 PDF/X-3:2002, 4 PDF/X-4:2010.
// Versions: 0 PDF 1.3, 1 PDF 1.4, 2 PDF 1.5, 3 PDF 1.6, 4 PDF 1.7, 5 PDF 2.0.
struct ExportSettings {
  // Seconds since 1970 (UTC); none writes no dates.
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
  // One per page, in page order, used with `page_thumbnails`.
  std::vector<PagePicture> page_pictures;
  // The artboards to write, in page order; none for every artboard.
  std::optional<std::vector<std::uint64_t>> artboards;
  std::optional<std::string> title;
  // The native document bytes attached with `preserve_editing`.
  std::optional<std::vector<std::uint8_t>> native_document;
};

// A level's name as the texts show it ("PDF/X-1a:2001"); out of range reads "none".
std::string_view level_name(std::uint8_t standard);
// "PDF 1.3" .. "PDF 2.0"; out of range reads "PDF 1.7".
std::string_view version_name(std::uint8_t version);
// "1.4" .. "2.0" as the file header writes it.
std::string_view version_number(std::uint8_t version);
// Levels 2..4.
bool is_pdfx(std::uint8_t standard);
// The text without leading and trailing white space, Unicode spaces (NBSP, U+2000..U+200A, ...) included.
std::string trim_unicode(std::string_view s);

// Fails with BadSetting "<name> must be <min>–<max><unit> (got <value>)"; NaN always fails.
std::expected<void, EngineError> check_range(std::string_view name, double value, double min, double max,
                                             std::string_view unit);
// Mark weight 0.05..2 pt and offset 0..72 pt, else check_range's error.
std::expected<void, EngineError> check_marks(const MarkSettings& marks);
// Each side 0..72 pt, else check_range's error naming the side.
std::expected<void, EngineError> check_bleed(double top, double bottom, double left, double right);
// At the PDF/X levels: the intent names a profile that can be one (a registered condition may stand
// in below PDF/X-4), else BadSetting "output.outputIntent: ...".
std::expected<void, EngineError> check_output_intent(const ExportSettings& s);
// Every check that runs before anything is written: passwords, level against version and features,
// the ppi ranges, marks, bleed and subset percent. The first failure, as BadSetting.
std::expected<void, EngineError> validate_settings(const ExportSettings& s);
// The notes the settings alone cause (settings that are accepted but not applied), in a fixed order.
std::vector<std::string> settings_notes(const ExportSettings& s);

}  // namespace tindrel_pdf::exporting

namespace tindrel_pdf::pdfx {
// The notes on an output intent, trapping and registry that will not take effect: 0 to 2 of them.
std::vector<std::string> output_intent_notes(const exporting::ExportSettings& s);
// The note that PDF 1.3 and 1.4 encryption cannot leave the metadata in the clear: 0 or 1.
std::vector<std::string> encryption_notes(const exporting::ExportSettings& s);
}  // namespace tindrel_pdf::pdfx
