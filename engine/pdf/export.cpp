// The PDF export's driver: settings checked, the document prepared, then the file, the context its
// writers share, each page in turn, and the finished bytes with the notes gathered on the way.
#include "engine/pdf/export.hpp"

#include <chrono>
#include <map>

#include "common/numbers.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_context.hpp"
#include "engine/pdf/layers.hpp"

namespace tindrel_pdf::exporting {

namespace {

// A clock set before 1970 counts as no clock.
std::optional<std::int64_t> now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return std::int64_t(s);
}

// A title in the settings wins over the document's name even when it is empty. Only PDF/X replaces
// a blank one, and a title of nothing but white space counts as blank.
std::string export_title(const Document& doc, const ExportSettings& s) {
  std::string title = s.title ? *s.title : doc.name;
  if (is_pdfx(s.standard) && trim_unicode(title).empty()) title = "Untitled";
  return title;
}

// Two layers of result: the outer one fails only for PDF/X without a date, while for other files
// an empty inner value is a success and the export goes on undated.
std::expected<std::optional<std::int64_t>, PdfError> creation_date(const ExportSettings& s) {
  std::optional<std::int64_t> date = s.creation_date ? s.creation_date : now_seconds();
  if (is_pdfx(s.standard) && !date)
    return std::unexpected(PdfError{ErrorKind::Unsupported, std::string(level_name(s.standard)) +
                                                                " files need a creation date, and this platform has no clock to give one"});
  return date;
}

// What the settings ask for that this export can't give.
void note_unmet_settings(std::vector<std::string>& notes, const Document& doc, const ExportSettings& s) {
  if (s.preserve_editing && !s.native_document)
    add_note(notes, "Preserve editing needs the native document, which wasn't given: the PDF reopens as plain artwork");
  if (s.create_layers && s.pdf_version >= 2 && doc.page_knockout)
    add_note(notes, "PDF layers can't be written with a knockout page group: every layer is plain page content");
}

// Layers numbered in the order of the layer list. An unnamed layer is "Layer k" after its place
// among its siblings.
void collect_layers(ExportDocument& out, ExportContext& w, const Document& doc) {
  std::vector<tindrel_pdf::LayerEntry> list;
  tindrel_pdf::collect_layers(doc.layers, 0, 0, list);
  // Counts the layers met so far under each parent, with the top level under nullopt. Named layers
  // count too, so an unnamed layer after two named siblings becomes "Layer 3".
  std::map<std::optional<std::size_t>, std::size_t> siblings;
  for (const auto& e : list) {
    const auto& l = e.layer;
    const std::optional<std::size_t> parent = e.has_parent ? std::optional(e.parent) : std::nullopt;
    // The index is taken before the push below, so it is the place the new entry will have in
    // layer_entries.
    const std::size_t index = w.layer_entries.size(), place = siblings[parent]++;
    // Keyed by the node's address, so a lookup works only with nodes of the same document the
    // context was made for, not with copies of them.
    w.layer_numbers[l.get()] = index;
    w.layer_entries.push_back({l->name.value_or("Layer " + tl::num::integer(std::uint64_t(place + 1))), l->visible,
                               std::get<k::Layer>(l->kind).printable, l->locked, out.file.reserve(), parent});
  }
}

}  // namespace

std::expected<ExportDocument, PdfError> new_export_document(const Document& doc, const ExportSettings& s,
                                                            std::string title, std::optional<std::int64_t> date) {
  PdfFileWriter file;
  // The catalog, page tree and resources get their object numbers before anything is written, so
  // other objects can refer to them ahead of their contents.
  const std::uint32_t catalog = file.reserve();
  const std::uint32_t pages = file.reserve();
  const std::uint32_t resources = file.reserve();
  auto colors = export_color::build_context(tindrel_color::cms::current(), s, doc.cmyk,
                                    doc.optional_text_b.has_value() || doc.optional_text_c.has_value());
  if (!colors) return std::unexpected(colors.error());
  // The file writer is moved in with its three reserved numbers; the local one must not be used
  // after this.
  ExportDocument out{std::move(file), catalog, pages, resources, std::move(*colors), std::move(title), date};
  out.pdf13 = s.pdf_version == 0 || s.standard == 2 || s.standard == 3;
  // Asking to preserve editing isn't enough: without the native document this stays off, and
  // note_unmet_settings tells the user.
  out.editing = s.preserve_editing && s.native_document;
  return out;
}

ExportContext new_context(ExportDocument& out, const Document& doc, const ExportSettings& s) {
  ExportContext w{out.file, doc, s, out.notes};
  w.resources = out.resources;
  // A pointer into out, so out must stay where it is and outlive the context.
  w.colors = &out.colors;
  w.image_colors = image_conversion(out.colors, doc.cmyk);
  // Transparency blends in CMYK where colours go out in CMYK: a CMYK destination, or a CMYK
  // document without one.
  w.cmyk_blend = out.colors.destination ? out.colors.destination->kind == 1 : doc.cmyk;
  w.include_non_printing = s.include_non_printing || s.create_layers;
  w.overprint_kept = !s.advanced.discard_overprint;
  w.text_as_outlines = s.advanced.text_as_outlines;
  // When this is false, collect_layers is skipped and no object numbers are reserved for layers.
  w.layers_on = s.create_layers && s.pdf_version >= 2 && !doc.page_knockout;
  if (w.layers_on) collect_layers(out, w, doc);
  return w;
}

// Runs in a fixed order: settings are checked before the costly expansion, and page list, title
// and date are settled before the file is begun. The first failure ends the export, and the notes
// gathered so far are lost with it.
std::expected<ExportResult, PdfError> export_document(const Document& input, const ExportSettings& s) {
  if (auto r = check_destination(s); !r) return std::unexpected(r.error());
  if (auto r = check_output_intent(s); !r) return std::unexpected(r.error());
  if (auto r = validate_settings(s); !r) return std::unexpected(r.error());

  // Effects, placed documents and live artwork the file can't carry, expanded in a copy.
  auto shared_input = std::shared_ptr<const Document>(&input, [](const Document*) {});
  // shared_input has a deleter that does nothing, so it doesn't own the caller's document and must
  // not be kept beyond this call.
  const auto prepared = tindrel_effects::expand_for_export(shared_input);
  // A null result means the input is used as it is. Otherwise doc refers into prepared, which has
  // to live until the bytes are finished. Every later step must read doc, since input still has
  // the unexpanded artwork.
  const Document& doc = prepared ? *prepared : input;

  auto pages = page_list(doc, s);
  if (!pages) return std::unexpected(pages.error());
  std::string title = export_title(doc, s);
  // The clock is read once, so the marks on each page and the file itself carry the same date.
  auto date = creation_date(s);
  if (!date) return std::unexpected(date.error());

  std::vector<std::string> notes = settings_notes(s);
  auto out = new_export_document(doc, s, title, *date);
  if (!out) return std::unexpected(out.error());
  if (out->colors.srgb_note) add_note(notes, *out->colors.srgb_note);
  // One context serves all pages, so what a page's writer records in it is there for the next page
  // and for finish_document.
  ExportContext w = new_context(*out, doc, s);
  note_unmet_settings(notes, doc, s);

  for (const auto& page : *pages) {
    PagePlan plan = page_plan(page);
    const std::string info = s.marks.page_info ? page_info_text(doc, title, page.artboard, *date) : std::string();
    // The marks have to be in the plan before write_page, which takes the plan over. The
    // information line is built only when asked for and is empty otherwise.
    plan.overlay = page_marks(doc, s, page, info);
    if (auto r = write_page(*out, w, page, std::move(plan)); !r) return std::unexpected(r.error());
  }

  // Comes after the last page, and before final_notes is read below.
  auto bytes = finish_document(*out, w, notes);
  if (!bytes) return std::unexpected(bytes.error());
  // The final pass's notes come last: thumbnails, then fast web view.
  if (s.page_thumbnails && s.page_pictures.empty())
    add_note(notes, "page thumbnails need the pages drawn, which weren't given: none are embedded");
  for (auto& note : out->final_notes) add_note(notes, note);
  // Only neighbours are compared: notes A, A, B, A come out as A, B, A.
  ExportResult result{std::move(*bytes), {}};
  for (auto& note : notes)
    if (result.notes.empty() || result.notes.back() != note) result.notes.push_back(note);
  return result;
}

std::expected<Bytes, PdfError> export_pdf(const Document& doc, const ExportSettings& s) {
  auto r = export_document(doc, s);
  if (!r) return std::unexpected(r.error());
  // Moved out of the result, which spares a copy of the whole file.
  return std::move(r->bytes);
}

}  // namespace tindrel_pdf::exporting
