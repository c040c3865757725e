#pragma once
// PDF import: the pages of a PDF file become one engine document, an artboard per page laid out
// from left to right, the art of each page in a page layer, with English notes on what changed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/pdf/error.hpp"
#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::import {

enum class PageBox : std::uint8_t { Bounds = 0, Art = 1, Crop = 2, Trim = 3, Bleed = 4, Media = 5 };

struct ImportOptions {
  bool limit_pages = false;
  std::uint64_t page_limit = 0;
  std::optional<std::vector<std::uint64_t>> pages;  // zero-based, in this order, repeats allowed
  std::optional<Bytes> password;
  double artboard_gap = 36.0;
  bool text_as_outlines = false;
  bool include_hidden_layers = false;
  PageBox page_box = PageBox::Crop;
  // Drawing operations each page may run; 0 keeps the import's own bound (tests lower it).
  std::uint64_t draw_limit = 0;
  // Processor time each page's run may take; 0 keeps the import's own bound (tests lower it).
  std::chrono::milliseconds time_limit{0};
};

struct EditingData {
  Bytes data;
  bool pages_match = false;
};

struct ImportResult {
  tindrel_doc::Document document;
  std::vector<std::string> notes;
  std::optional<EditingData> editing;
};

std::expected<ImportResult, EngineError> import_pages(ByteView data, const ImportOptions& options);

std::expected<std::vector<std::uint64_t>, EngineError> select_pages(const ImportOptions& options, std::uint64_t count);
tindrel_geom::Rect page_box(const pdfi::PageInfo& page, PageBox box);
// The page's initial transform and its frame in display space.
std::pair<tindrel_geom::Affine, tindrel_geom::Rect> page_frame(const pdfi::PageInfo& page, PageBox box);

// The editing data that this program's export attached to the file, and whether the pages are still
// the ones it recorded; none when the file holds none or can't be opened (with `password`).
std::optional<EditingData> find_editing_data(ByteView pdf, std::string_view password = {});

// Installs the importer of placed PDF files (their first page); false when one is installed already.
bool install_placed_file_importer();

}  // namespace tindrel_pdf::import
