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

// The file, and the notes on what the export had to change or leave out, in the order they arose
// with repeats next to each other removed.
struct ExportResult {
  Bytes bytes;
  std::vector<std::string> notes;
};

// The bleed the pages get, in points on each side.
struct BleedInUse {
  double top = 0, bottom = 0, left = 0, right = 0;
};

// One page to write: its artboard's index and its trim, bleed and media boxes in document
// coordinates (points, y down).
struct ExportPage {
  std::uint64_t artboard = 0;
  Rect trim, bleed, media;
};

// What the page writer needs of one page: its size and the transform from the document to it, its
// boxes, the area its layers are drawn in and clipped to, and the printer marks drawn on top.
struct PagePlan {
  double width = 0, height = 0;
  Affine page_transform;
  Rect trim_box, bleed_box;  // page coordinates
  Rect area;                 // document coordinates
  std::optional<tindrel_doc::NodeRef> overlay;
  bool clip_to_area = false;
};

// The document's own bleed (each side a number within 0 to 72 points, else 0) when the settings
// say so, else the settings'.
BleedInUse bleed_in_use(const tindrel_doc::Document& doc, const ExportSettings& s);
// How far the printer marks reach out from the trim box: top, bottom, left, right; all 0 without marks.
std::array<double, 4> mark_extents(const MarkSettings& marks, const BleedInUse& bleed);
// The boxes of an artboard's page: the bleed around the trim, the media around both and the marks.
ExportPage page_boxes(const Rect& artboard, const BleedInUse& bleed, const MarkSettings& marks);
// The pages in the settings' artboard order (every artboard when none is named). Fails with
// NoArtboards for a document without artboards or an empty choice, BadArtboard for an index past the end.
std::expected<std::vector<ExportPage>, PdfError> page_list(const tindrel_doc::Document& doc, const ExportSettings& s);
// The printer marks' information line: title, artboard name and place, and the date in UTC.
std::string page_info_text(const tindrel_doc::Document& doc, const std::string& title, std::uint64_t artboard,
                           std::optional<std::int64_t> creation_date);
// The page's plan: its media box at the origin, clipped to the bleed box when that is smaller.
PagePlan page_plan(const ExportPage& page);

// A UTC calendar date and time, month and day from 1.
struct CalendarTime {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// The UTC date and time of seconds since 1970, first limited to 0000-01-01 .. 9999-12-31T23:59:59.
CalendarTime calendar_utc(std::int64_t seconds);
// "D:YYYYMMDDHHmmSSZ" (with "+00'00'" at the end for the document information).
std::string pdf_date(std::int64_t seconds);

// The whole export: the settings checked, then one page per chosen artboard. The document and the
// settings are only read; several exports may run at once on different threads.
std::expected<ExportResult, PdfError> export_document(const tindrel_doc::Document& doc, const ExportSettings& s);
// The export's bytes alone, its notes dropped.
std::expected<Bytes, PdfError> export_pdf(const tindrel_doc::Document& doc, const ExportSettings& s);

}  // namespace tindrel_pdf::exporting
