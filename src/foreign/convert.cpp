#include "src/foreign/convert.hpp"

#include <algorithm>
#include <optional>

#include "common/image.hpp"
#include "common/log.hpp"
#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/budget.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/illustrator.hpp"
#include "src/foreign/affinity.hpp"
#include "src/foreign/ai_repair.hpp"

namespace app_lib::foreign {

namespace {

void log_notes(const std::vector<std::string>& notes, std::vector<std::string>* warnings) {
  for (const auto& n : notes) tl::log::info("app_lib::foreign", n);
  if (warnings) warnings->insert(warnings->end(), notes.begin(), notes.end());
}

void tally(const tindrel_doc::node::Node& n, std::uint64_t& nodes, std::uint64_t& anchors) {
  ++nodes;
  if (const auto* p = std::get_if<tindrel_doc::node::kind::Path>(&n.kind))
    for (const auto& sp : p->data.subpaths) anchors += sp.anchors.size();
  if (const auto* ch = tindrel_doc::node::children_of(n.kind))
    for (const auto& c : *ch) tally(*c, nodes, anchors);
}

}  // namespace

std::uint64_t export_footprint(const tindrel_doc::Document& doc) {
  // The exporter decodes one picture at a time into pixels, a working copy, samples and their
  // predicted rows; every picture's bytes and every drawn point end up in the output as well.
  constexpr std::uint64_t kPerPixel = 14, kPerNode = 256, kPerAnchor = 64;
  std::uint64_t kept = 0, largest = 0, nodes = 0, anchors = 0;
  for (const auto& [key, img] : doc.images) {
    if (!img.data) continue;
    kept += img.data->size();
    if (auto h = tl::image::read_header(*img.data)) largest = std::max(largest, std::uint64_t(h->width) * h->height);
  }
  for (const auto& layer : doc.layers) tally(*layer, nodes, anchors);
  return 2 * kept + kPerPixel * largest + kPerNode * nodes + kPerAnchor * anchors;
}

namespace {

// Every road's export shares the process-wide budget with the conversions running beside it.
std::expected<std::vector<std::uint8_t>, std::string> export_default(const tindrel_doc::Document& doc) {
  tindrel_eps::import::BudgetCharge held(&tindrel_eps::import::shared_memory_budget());
  if (!held.hold(export_footprint(doc))) return std::unexpected(std::string("PDF로 바꾸지 못했습니다. (the program uses too much memory)"));
  // The page takes in the document's bleed, as the program that wrote the file draws it.
  tindrel_pdf::exporting::ExportSettings settings;
  settings.bleed.use_document = true;
  auto pdf = tindrel_pdf::exporting::export_pdf(doc, settings);
  if (!pdf) return std::unexpected("PDF로 바꾸지 못했습니다. (" + pdf.error().debug() + ")");
  return std::move(*pdf);
}

}  // namespace

std::string kind_from_header(std::optional<std::string_view> header) {
  if (!header) return "postscript";
  for (unsigned char c : *header)
    if (!(c == 9 || (c >= 32 && c <= 126))) return "postscript";
  return std::string(*header);
}

std::vector<std::pair<std::string, std::string>> warning_headers(const std::vector<std::string>& warnings) {
  constexpr std::size_t kMaxEncoded = 16 * 1024;
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t total = 0;
  for (const auto& w : warnings) {
    std::string v;
    for (unsigned char c : w) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        v += char(c);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        v += '%';
        v += kHex[c >> 4];
        v += kHex[c & 15];
      }
    }
    total += v.size();
    if (total > kMaxEncoded) break;
    out.emplace_back(std::string(kWarningHeader), std::move(v));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> convert_to_pdf(std::span<const std::uint8_t> bytes,
                                                                     std::string_view kind,
                                                                     std::vector<std::string>* warnings) {
  // The pool thread's allocator arena keeps what a large conversion freed; hand it back to the
  // system once the conversion ends, however it ends.
  const struct Trim {
    ~Trim() { tindrel_eps::import::give_back_freed_memory(); }
  } trim;
  if (kind == "ai") {
    auto read_failed = [](const std::string& why) { return "이 AI 파일의 그림 데이터를 읽지 못했습니다. (" + why + ")"; };
    auto data = tindrel_pdf::find_illustrator_private_data(bytes, std::nullopt);
    if (!data) {
      // A damaged copy still holds its data: saying it has none would send the user the wrong way.
      if (auto why = tindrel_pdf::illustrator_private_data_damage(bytes, std::nullopt))
        return std::unexpected(read_failed(*why));
      return std::unexpected(std::string("이 AI 파일에는 그림 데이터가 없습니다."));
    }
    auto imported = tindrel_eps::import::ai::import_ai(*data);
    if (!imported) {
      // One more reading with the compressed tail expanded and the "Ar" lines dropped.
      const std::string first = read_failed(imported.error());
      auto expanded = expand_private_data(*data);
      if (!expanded) return std::unexpected(first);
      auto [stripped, dropped] = strip_ar_lines(*expanded);
      if (!dropped) return std::unexpected(first);
      imported = tindrel_eps::import::ai::import_ai(stripped);
      if (!imported) return std::unexpected(read_failed(imported.error()));
    }
    note_carried_fonts(bytes, imported->warnings);
    log_notes(imported->warnings, warnings);
    fit_artboard_to_art(imported->document);
    return export_default(imported->document);
  }
  if (kind == "affinity") {
    auto assembled = assemble_affinity(bytes);
    if (!assembled) return std::unexpected(assembled.error());
    log_notes(assembled->notes, warnings);
    if (assembled->placeholder_only) return std::unexpected(std::string("foreign-preview-only"));
    return export_default(assembled->document);
  }
  auto imported = tindrel_eps::import::import_eps(bytes);
  if (!imported) return std::unexpected("이 파일을 읽지 못했습니다. (" + imported.error() + ")");
  log_notes(imported->warnings, warnings);
  // The code alone, as the front end matches it; the cause (the PostScript error, noted first)
  // travels with the notes.
  if (imported->preview_only) return std::unexpected(std::string("foreign-preview-only"));
  // A program that draws nothing exports its blank page; the note says so.
  return export_default(imported->document);
}

}  // namespace app_lib::foreign
