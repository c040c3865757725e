// The state one PDF export shares between its page writer and every writer below it (nodes,
// paint, strokes, text), and those writers' entries into one another. Internal to the export.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.hpp"
#include "engine/brush/brush.hpp"
#include "engine/doc/document.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_fonts.hpp"
#include "engine/pdf/export_images.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/text/fontdb/database.hpp"

namespace tindrel_pdf::exporting {

namespace k = tindrel_doc::node::kind;
using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_geom::CurvePath;
using tindrel_geom::ElemKind;
using tindrel_geom::Point;

// Nesting the writers follow before they stop: groups in groups, symbols in symbols.
constexpr int kMaxDepth = 64;

// Notes are kept once each, in the order they were first given.
inline void add_note(std::vector<std::string>& notes, std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

// Number and matrix text for content streams ("a b c d e f cm").
inline std::string n(double v) { return pdf_number(v); }
inline std::string matrix(const Affine& m) {
  return n(m.a) + " " + n(m.b) + " " + n(m.c) + " " + n(m.d) + " " + n(m.e) + " " + n(m.f) + " cm\n";
}

// The file under construction, from its first reserved object to its bytes.
struct ExportDocument {
  PdfFileWriter file;
  // Reserved first, so that they keep their numbers; written when the document is finished.
  std::uint32_t catalog = 0, pages = 0, resources = 0;
  ExportColorContext colors;
  std::string title;
  std::optional<std::int64_t> date;
  bool pdf13 = false;    // a PDF 1.3 file: for PDF 1.3 and the PDF/X levels that ask for it
  bool editing = false;  // the native document goes in as editing data
  std::vector<std::string> notes{};  // the writers' notes, given after the settings' own
  std::vector<std::string> final_notes{};  // the final pass's (fast web view), given after every other
  std::vector<std::uint32_t> page_objects{};
  std::vector<std::pair<std::uint32_t, std::string>> page_dicts{};  // page object, dictionary without its group
  std::vector<HashedPage> hashed_pages{};
};

// One export's shared state: the file being written, the shared resource dictionary and what it
// names, the caches that let a repeated image, shape, colour space or graphics state be written
// once, the fonts embedded so far, and the flags the driver and the page writer set.
struct ExportContext {
  // Borrowed: the file, document, settings and notes outlive the context (one export's call).
  PdfFileWriter& file;
  const Document& doc;
  const ExportSettings& settings;
  std::vector<std::string>& notes;
  std::uint32_t resources = 0;  // one resource dictionary shared by every page and form
  std::map<std::string, std::string> gstates{};   // dictionary text -> name
  std::map<std::string, std::uint32_t> names{};   // resource name -> object (XObjects, shadings)
  std::map<std::string, std::string> image_names{};  // image key and placed size -> name
  std::map<std::string, std::string> image_contents{};  // digest of the written picture -> name
  std::map<std::string, std::string> stencil_fills{};  // image key and placed size -> a stencil's colour
  std::map<std::string, std::string> shape_forms{};  // repeated shape's path text -> form name
  std::map<std::string, std::pair<std::string, std::uint32_t>> spaces{};  // spot name -> (resource, object)
  std::vector<std::pair<std::string, std::uint32_t>> gstate_objects{};
  bool cmyk_blend = false;  // transparency groups blend in CMYK
  bool include_non_printing = false;
  bool overprint_kept = true;
  bool knockout = false;  // the nodes being written are children of a knockout group
  bool text_as_outlines = false;
  bool color_managed = true;  // off for the printer marks, whose inks go out as they are
  int next_name = 0;
  tindrel_text::fontdb::FontDatabase& fonts = tindrel_text::fontdb::shared();
  FontEmbedder embed{};
  bool layers_on = false;
  int pattern_depth = 0;
  int brush_depth = 0;
  std::optional<std::vector<tindrel_brush::Brush>> brushes{};
  int symbol_depth = 0;  // inline symbols inside text inside symbols
  std::optional<Rect> cull{};  // the page's area in document coordinates, while the page's layers are written
  std::map<const Node*, std::size_t> layer_numbers{};  // top-level layers and the layers directly in them
  struct LayerEntry {
    std::string name;
    bool visible = true, printable = true, locked = false;
    std::uint32_t object = 0;
    std::optional<std::size_t> parent;  // the entry of the layer it is in
  };
  std::vector<LayerEntry> layer_entries{};
  const ExportColorContext* colors = nullptr;
  std::optional<ImageConversion> image_colors{};

  // A resource name not used before in this export: the prefix and a running count.
  std::string fresh(const char* prefix) { return prefix + tl::num::integer(std::int64_t(next_name++)); }

  // The name of the graphics state with these entries, its object written on first use.
  std::string gstate(const std::string& dict) {
    auto it = gstates.find(dict);
    if (it != gstates.end()) return it->second;
    const std::string name = fresh("G");
    gstates.emplace(dict, name);
    gstate_objects.emplace_back(name, file.add(ObjectBody{}.raw("<<" + dict + ">>")));
    return name;
  }
};

// The driver's stages (export.cpp): the file with its colour set-up, then the context the
// writers share, its flags and layer numbers set from the settings.
std::expected<ExportDocument, PdfError> new_export_document(const Document& doc, const ExportSettings& s,
                                                            std::string title, std::optional<std::int64_t> date);
ExportContext new_context(ExportDocument& out, const Document& doc, const ExportSettings& s);

// --- pages (export_pages.cpp) ------------------------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the year capped at 9999.
std::string xmp_date(std::int64_t seconds);
// In the order of the names, a solid paint at full tint for each name of a spot swatch with a
// plain colour; other names are skipped.
std::vector<tindrel_color::Paint> spot_swatch_paints(const Document& doc, std::vector<std::string> names);
// The printer marks as one group to draw over the page, or none when no mark is asked for.
std::optional<NodeRef> page_marks(const Document& doc, const ExportSettings& s, const ExportPage& page,
                                  const std::string& info);
// One page: its content stream, its boxes, its thumbnail. A page size that isn't a number and a
// node that can't be written fail as the page's artboard.
std::expected<void, PdfError> write_page(ExportDocument& out, ExportContext& w, const ExportPage& page, PagePlan plan);
// The page's thumbnail image object (grey at the PDF/X levels); BadSetting "a page thumbnail must be
// RGB pixels, 1 to 106 a side (got w × h)" for a picture of another size.
std::expected<std::uint32_t, PdfError> write_thumbnail(PdfFileWriter& file, const ExportSettings& s,
                                                       const PagePicture& pic);

// --- finishing (export_finish.cpp) --------------------------------------------------------------------

// Everything after the last page: the page group, the shared resources, the page tree, the
// metadata and catalog, encryption, then the bytes, checked against the chosen level. The
// writers' notes are appended to `notes`.
std::expected<Bytes, PdfError> finish_document(ExportDocument& out, ExportContext& w, std::vector<std::string>& notes);

// Which of an appearance's layers a writer draws.
enum class Layers : std::uint8_t { All, Fills, Strokes };

// --- paint and strokes (export_paint.cpp) ---------------------------------------------------------

// The PDF name of a blend mode, without the slash; "Normal" for one out of range.
std::string blend_name(tindrel_doc::BlendMode m);
// The path as PDF path operators, quadratic segments raised to cubics.
std::string curve_text(const CurvePath& p);
// The colour operands and operator of a solid paint: a spot swatch as its separation, grey as
// luminance, CMYK as inks, else RGB. (Gradients go out as shadings, in write_fill.)
std::string writer_paint(ExportContext& w, const tindrel_color::SolidPaint& p, bool stroke);
// The separation colour space of a spot swatch, made on first use and kept by the swatch's name
// (its resource name and object); none for a swatch that isn't a plain colour with the spot flag.
const std::pair<std::string, std::uint32_t>* spot_color(ExportContext& w, const tindrel_doc::Swatch& swatch);
// The same for the swatch of that name; none for a name that names no swatch.
const std::pair<std::string, std::uint32_t>* spot_color(ExportContext& w, const std::string& name);
// A process colour's operator, converted as the context says, each component in 8 bits.
std::string writer_color(const ExportContext& w, const tindrel_color::Color& c, bool stroke);
// The fill colour of a pattern the document doesn't define: mid-grey, RGB 128 in 8 bits.
std::string missing_pattern_color(const ExportContext& w);
// A graphics state for the opacities and blend mode ("/Gn gs"), or nothing when all are plain.
std::string opacity_state(ExportContext& w, double fill_alpha, double stroke_alpha, tindrel_doc::BlendMode blend);
// The box of a form drawing within `bounds`: grown by a tenth of its larger side and a few units,
// so that what the bounds leave out (miters, brush art, anti-aliased edges) isn't cut. Content
// of unknown extent keeps a box that holds any page.
std::string form_box(const std::optional<Rect>& bounds);
// The two paints a PDF has no paint for: a freeform gradient as a picture of its colours and a
// pattern the document defines as copies of its art, each clipped to the path. False, and
// nothing written, for every other paint; true for a freeform gradient even where its area is
// degenerate and nothing is drawn.
bool write_special_paint(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd,
                         const tindrel_color::Paint& paint, double alpha, tindrel_doc::BlendMode blend,
                         std::optional<Rect> bounds = std::nullopt);
// A fill of any paint. `bounds`: the object's bounds for the paints that depend on them
// (freeform gradients), the path's own when none.
void write_fill(ExportContext& w, std::string& out, const CurvePath& path, bool even_odd,
                const tindrel_color::Paint& paint, double alpha, tindrel_doc::BlendMode blend,
                std::optional<Rect> bounds = std::nullopt);
// A gradient painted over the current clip (text drawn as a clip): its shading, faded by a
// luminosity mask where stops are transparent; none for a gradient without an axis.
std::optional<std::string> gradient_over_clip(ExportContext& w, const tindrel_color::GradientPaint& g,
                                              const std::optional<Rect>& clip_bounds);
// The stroke colour, width, caps, joins, miter limit and dash of a solid stroke.
std::string stroke_state(ExportContext& w, const tindrel_doc::StrokeLayer& s);
// A stroke of any kind: brushed, profiled, gradient along or across, or the file's own stroke.
void write_stroke(ExportContext& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
                  const tindrel_doc::StrokeLayer& s, double alpha);
// Overprinting layers: not when overprint is discarded, nor for solid white when the document
// knocks white out.
bool overprints(const ExportContext& w, bool overprint, const tindrel_color::Paint& paint);
// PDF/A-2b asks for the plain overprint mode.
std::string overprint_state(const ExportContext& w);
// An appearance's visible fill and stroke layers over one path, bottom first.
void write_path_appearance(ExportContext& w, std::string& out, const tindrel_geom::path::PathData& data, bool even_odd,
                        const tindrel_doc::Appearance& a, Layers which);

// --- nodes (export_nodes.cpp) ------------------------------------------------------------------------

// An image XObject of prepared samples or JPEG data, with its soft mask.
std::expected<std::string, PdfError> image_object(ExportContext& w, PreparedImage& p);
// Whether the node draws with transparency: its own opacity, blending, mask or effects, those of
// its visible fill and stroke layers and their gradient stops, or those of its children.
bool uses_transparency(const Node& node);
// A form of the content with the file's transparency group, its box the content's bounds.
std::expected<std::string, PdfError> group_form(ExportContext& w, const std::string& content, bool isolated,
                                               bool knockout, const std::optional<Rect>& bounds);
// One node and what it holds, with its opacity, blending, mask and clip. Fails only where the file
// can't be written; art that can't be carried is left out with a note.
std::expected<void, PdfError> write_node(ExportContext& w, std::string& out, const Node& node, int depth);
// Each child in turn with `write_node`; the first failure ends it.
std::expected<void, PdfError> write_children(ExportContext& w, std::string& out,
                                             const tindrel_doc::Children& children, int depth);

// --- text (export_text.cpp) ------------------------------------------------------------------------

// A glyph of a glyph run: where it stands along the line and its width, in text units.
struct RunGlyph {
  std::uint32_t face = 0, glyph = 0;
  std::string code;  // its code in the embedded font, four hex digits
  double x = 0, width = 0;
  // The glyph's characters where they differ from those the font's map gives it (a glyph shared
  // by a capital and an All Caps small letter, a hyphen): written as the glyph's actual text.
  std::optional<std::string> actual{};
};
// One line of glyphs in one font and colour, open until it is written.
struct GlyphRun {
  bool open = false;
  Affine tm;
  std::string font;
  std::size_t tf_at = std::string::npos;  // where the line's own font choice stands in the text operators
  std::vector<RunGlyph> glyphs;
};
// The line's glyphs as TJ operators, each glyph `track` thousandths of an em wider; where a
// glyph doesn't stand where the one before ends, the difference goes in as a number.
std::string run_glyphs(FontEmbedder& embed, const std::vector<RunGlyph>& glyphs, int track);
// An open glyph run appended to `text_ops` and closed. The line's tracking goes into the widths
// of a widened copy of the font, so that only real gaps (kerning, word gaps) remain as TJ
// numbers: readers take spacing between glyphs, however written, for word gaps. `hidden`:
// invisible text, whose tracking counts over a single spacing too.
void draw_glyph_run(ExportContext& w, GlyphRun& run, std::string& text_ops, std::string& current_font, bool hidden);

// Characters as real text in embedded subsets where the font and its licence allow it, else as
// filled outlines; character strokes are drawn over them.
std::expected<void, PdfError> write_text(ExportContext& w, std::string& out, const Node& node,
                                         const tindrel_doc::TextObject& original, int depth);

}  // namespace tindrel_pdf::exporting
