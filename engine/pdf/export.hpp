#pragma once
// The PDF export: an engine document and its export settings in, the bytes of a PDF file and the
// notes that tell what had to change out. One page per chosen artboard, with trim, bleed and media
// boxes and printer marks.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/pdf/error.hpp"
#include "engine/pdf/export_settings.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::exporting {

using PdfError = EngineError;
using tindrel_geom::Affine;
using tindrel_geom::Rect;

struct ExportResult {
  Bytes bytes;
  std::vector<std::string> notes;
};

// Top, bottom, left, right.
struct BleedInUse {
  double top = 0, bottom = 0, left = 0, right = 0;
};

struct ExportPage {
  std::uint64_t artboard = 0;
  Rect trim, bleed, media;
};

struct PagePlan {
  double width = 0, height = 0;
  Affine page_transform;
  Rect trim_box, bleed_box;  // page coordinates
  Rect area;                 // document coordinates
  std::optional<tindrel_doc::NodeRef> overlay;
  bool clip_to_area = false;
};

BleedInUse bleed_in_use(const tindrel_doc::Document& doc, const ExportSettings& s);
// Top, bottom, left, right.
std::array<double, 4> mark_extents(const MarkSettings& marks, const BleedInUse& bleed);
ExportPage page_boxes(const Rect& artboard, const BleedInUse& bleed, const MarkSettings& marks);
std::expected<std::vector<ExportPage>, PdfError> page_list(const tindrel_doc::Document& doc, const ExportSettings& s);
std::string page_info_text(const tindrel_doc::Document& doc, const std::string& title, std::uint64_t artboard,
                           std::optional<std::int64_t> creation_date);
PagePlan page_plan(const ExportPage& page);

struct CalendarTime {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CalendarTime calendar_utc(std::int64_t seconds);
// "D:YYYYMMDDHHmmSSZ" (with "+00'00'" at the end for the document information).
std::string pdf_date(std::int64_t seconds);

std::expected<ExportResult, PdfError> export_document(const tindrel_doc::Document& doc, const ExportSettings& s);
std::expected<Bytes, PdfError> export_pdf(const tindrel_doc::Document& doc, const ExportSettings& s);

}  // namespace tindrel_pdf::exporting
