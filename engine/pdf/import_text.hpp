#pragma once
// Live text of an imported PDF: glyph runs gathered into pending text along lines and columns,
// PDF fonts matched to installed faces (by name, then by comparing a glyph), and the pending text
// turned into one engine text object whose spacing reproduces the file's glyph positions.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/text.hpp"
#include "engine/geom/curve.hpp"
#include "engine/pdf/import_collection.hpp"
#include "engine/pdf/pdfi.hpp"
#include "engine/text/fontdb/face.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_pdf::import {

using tindrel_geom::Point;
using FontKey = pdfi::FontKey;
// Installed family names by their family key (ASCII letters and digits, lower-cased): "Times New
// Roman" and "TimesNewRoman" meet.
using FamilyKeyMap = std::unordered_map<std::string, std::string>;

// Where one glyph run is placed on the page (page units, y down): `h_scale` the horizontal scale in
// percent, `skew` how far the glyphs' vertical leans along the baseline per unit of height.
struct RunGeometry {
  Point origin;
  Point dir{1, 0};  // unit vector along the baseline
  double size = 0;  // em size in page units
  double h_scale = 100;
  double skew = 0;
};

// A glyph's box on the page: given, or its ink moved by its placement, worked out when first asked
// for (valid while the document is open); none for a blank glyph.
// One is kept for every glyph of the import's text until the end: the two kinds share their room.
class GlyphBox {
 public:
  GlyphBox(const tindrel_geom::Rect& known) : v_(known) {}
  GlyphBox(const pdfi::GlyphInk& ink, const tindrel_geom::Affine& trm) : v_(Placed{ink, trm}) {}
  std::optional<tindrel_geom::Rect> get() const;

 private:
  struct Placed {
    pdfi::GlyphInk ink;
    tindrel_geom::Affine trm;
  };
  std::variant<tindrel_geom::Rect, Placed> v_;
};

// A run's stroke: its paint and width in page units.
struct RunStroke {
  tindrel_doc::Paint paint;
  double width = 0;
  bool overprint = false;
};

// The character style of a run: its PDF font, size (page units), scale (percent) and paints, and
// the installed family and style set for it.
struct RunStyle {
  FontKey font_key;
  std::optional<RunStroke> stroke;
  double size = 0;
  double h_scale = 100;
  std::optional<tindrel_doc::Paint> fill;
  bool fill_overprint = false;
  std::optional<std::string> font_version;
  std::string font_family = "Source Sans 3", font_style = "Regular";
};

// Text of one style, in order.
struct TextSpan {
  RunStyle style;
  std::string text;
};

// A space put in where the file left a gap: the byte offset in the joined text and the gap along the line.
struct GapRecord {
  std::uint64_t text_offset = 0;
  double distance = 0;
};

// Text being gathered into one text object: its spans and, per glyph run, where the file placed it.
struct PendingText {
  std::optional<Point> column_anchor;
  std::vector<Point> origins;
  std::vector<TextSpan> spans;
  std::vector<GlyphBox> boxes;
  std::vector<GapRecord> gaps;
  std::vector<double> advances;
  std::vector<std::uint64_t> origin_offsets;  // byte index in the joined text where each origin's string starts
  Point line_start, line_dir{1, 0};
  double size = 0, h_scale = 100, skew = 0;
  Point pen, last_origin, last_ink_pen, last_dir{1, 0};
  float opacity = 1.0f;
  bool column_confirmed = false;
  // The paint id the last span was made with (0: none given): a run of the same id has its paint.
  std::uint64_t last_paint_id = 0;

  // An empty block starting at the run's origin, with its direction, size, scale, skew and opacity.
  static PendingText start(const RunGeometry& g, float opacity);
};

// `paint_id`, when not 0, names the fill and stroke of `style`: runs offered with the same id carry
// the same paint (that compares equal to itself), so it is not compared glyph by glyph.
// The run joins the block when it continues the same line (or bends along a curved one) with the
// same opacity; false leaves the block unchanged and the caller starts a new one.
bool append_line_run(PendingText& t, const RunStyle& style, const RunGeometry& g, float opacity, double advance,
                     std::string_view text, std::uint64_t paint_id = 0);
// The fill and stroke of two run styles are the same.
bool paints_match(const RunStyle& span, const RunStyle& run);
// The same for vertical text: the run continues the column one step down; false leaves the block as it is.
bool append_column_run(PendingText& t, const RunStyle& style, const RunGeometry& g, float opacity, Point anchor,
                       std::string_view text);
// The file stroking the glyph it just filled: the last span takes the stroke when its font and
// origin match; false otherwise, nothing changed.
bool restroke_last_span(PendingText& t, FontKey key, Point origin, RunStroke stroke);

// A PDF font's installed stand-in.
struct ResolvedFont {
  std::string family, style;
  tindrel_text::fontdb::FaceRef face;
};

// What the font matching keeps for a whole import.
// Single-threaded; its faces are shared with the font database.
struct FontMatching {
  std::map<FontKey, ResolvedFont> font_cache;
  std::map<FontKey, ResolvedFont> invisible_fonts;
  // Characters beyond ASCII by whether some installed font draws them (a font's own or a fallback).
  std::map<char32_t, bool> drawable_chars;
  std::optional<FamilyKeyMap> family_keys;  // made on first use
  std::vector<std::string> missing_families;
  // The face that the glyph check settled on per font (none: the font's text stays outlines).
  // The installed face that draws a font's character as the file does (none: no face does), judged
  // per character, so one differing glyph keeps only its own run as outlines.
  std::map<std::pair<FontKey, std::string>, tindrel_text::fontdb::FaceRef> matched_faces;
  // Per font, the face the first agreeing run found: the font's later runs are set in it.
  std::map<FontKey, tindrel_text::fontdb::FaceRef> agreed_faces;
  std::map<FontKey, std::optional<std::string>> font_versions;
  // Characters found for glyphs the file names none for: per font, and per glyph.
  std::map<FontKey, std::optional<CidUnicodeMap>> cid_unicode_maps;
  CollectionMaps collection_maps;
  std::map<FontKey, std::optional<std::unordered_map<std::uint32_t, char32_t>>> font_cmaps;
  std::map<std::pair<FontKey, std::uint32_t>, std::optional<char32_t>> matched_chars;
};

// The installed face of the font's name (subset prefix dropped), else its standard clone, else the
// family and style split from the name without a face (the family then noted missing). Cached per font.
ResolvedFont resolve_font(FontMatching& m, const pdfi::TextFont& font);
// The face for characters laid beside glyphs that draw themselves: the installed face of the
// font's name or its standard clone, else the default face; never a missing font.
ResolvedFont invisible_font(FontMatching& m, const pdfi::TextFont& font);

// The one character `text` holds; none for more than one, or for CJK punctuation when excluded.
std::optional<char32_t> single_char(std::string_view text, bool exclude_cjk_punctuation);
struct GlyphComparison {
  bool matches = false;
  double distance = 0;
};
// `pdf_ink`: the PDF glyph's outline box in glyph space (1000 units an em, y up); none when blank.
// How far the face's glyph for the character lies from the file's (the largest of the box edges'
// differences, thousandths of an em; a match within 100). Text of more than one character matches.
GlyphComparison glyph_distance(const tindrel_text::fontdb::Face& face, std::string_view text,
                               const std::optional<tindrel_geom::Rect>& pdf_ink, bool exclude);
// The face that draws the character closest to the file: `named` itself, a face of the same style, or
// another style of its family; null when none matches.
tindrel_text::fontdb::FaceRef find_matching_face(const tindrel_text::fontdb::FaceRef& named, std::string_view text,
                                                 const std::optional<tindrel_geom::Rect>& pdf_ink, bool exclude);
// A Kangxi radical (U+2F00..U+2FD5) as its unified ideograph; any other character unchanged.
char32_t map_kangxi_radical(char32_t c);
// The Unicode character map of an sfnt font's bytes as (code point, glyph id) pairs in the map's
// order; empty when the bytes are no sfnt font or hold no Unicode map.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sfnt_unicode_map(std::span<const std::uint8_t> font);
// Glyph id to the first usable code point the font's own map gives it; none when it gives none.
std::optional<std::unordered_map<std::uint32_t, char32_t>> reverse_char_map(std::span<const std::uint8_t> font);
// The path without its close elements, so outlines compare point by point.
tindrel_geom::CurvePath drop_close_elements(tindrel_geom::CurvePath path);
// `pdf`: the glyph in glyph space (1000 units an em, y up); `xf` brings the face's outline there.
// `c` when the face's glyph for it has the same elements as `pdf`, every point within 2 units; else none.
std::optional<char32_t> match_glyph_char(const tindrel_text::fontdb::Face& face, const tindrel_geom::Affine& xf,
                                         const tindrel_geom::CurvePath& pdf, char32_t c);
struct GlyphChars {
  std::string text;
  bool from_collection = false;  // from the predefined map of a CJK character collection
};
// Characters for a glyph the file names none for: from the map of the font's CJK character
// collection, else from the embedded font's own map, else by comparing its outline with the
// installed font of the same name.
std::optional<GlyphChars> char_for_glyph(FontMatching& m, const pdfi::TextFont& font, std::uint32_t gid,
                                         const std::optional<tindrel_geom::CurvePath>& outline);
// Unicode white space (the White_Space property).
bool is_white_space(char32_t c);
// The text holds a character other than white space.
bool has_ink_char(std::string_view s);
// The face's name when laying text out by its family and style would pick another face.
std::optional<std::string> missing_font_name(const tindrel_text::fontdb::FaceRef& face);
// The face's version when its family and style would resolve to a face of another version.
std::optional<std::string> face_font_version(const tindrel_text::fontdb::FaceRef& face);

}  // namespace tindrel_pdf::import

namespace tindrel_pdf::import_text {

using tindrel_geom::Point;

struct ResolvedFontName {
  std::string family, style;
  bool installed = false;
};
using import::FamilyKeyMap;
// Of two families with one key the later in the list wins.
FamilyKeyMap family_key_map(const std::vector<std::string>& families);
// A PDF font name ("Arial-BoldMT") as family and style, the family matched to an installed one when it
// can be (`installed` then true); the bold hint, weight and italic flag of the font's description
// pick the style where the name doesn't (bold: the hint and a weight of 600 or more).
ResolvedFontName resolve_font_name(const FamilyKeyMap& map, std::string_view name, bool bold_hint, std::uint32_t weight,
                                   bool italic);
// A space between a lower-case letter and a capital and between a letter and a digit.
std::string split_camel_case(std::string_view text);

// What the import recorded of one text object it made from a line, for the paragraph merge.
struct ImportedTextLine {
  std::vector<import::GlyphBox> glyph_boxes;  // of the glyphs that may have ink; a blank one's is none
  double width = 0;
  bool ends_with_space = false;
  // Set when the text's words were placed one by one: what the paragraph merge goes by instead of
  // the text's trackings, the one tracking that fitting the line evenly gives every character
  // (none when it gives inserted spaces their own).
  bool words_placed = false;
  std::optional<double> even_tracking;
};
// Keyed by the text node's id.
using TextLineTable = std::unordered_map<std::uint64_t, ImportedTextLine>;

struct FinishedText {
  tindrel_doc::TextObject text;
  float opacity = 1.0f;
  ImportedTextLine line;
};

// The layout of the line last laid out twice running, kept for a line that repeats it: the layout
// never reads the text's position, so the same text, styles and frame anywhere lay out the same.
// Used for the unpainted characters laid over a Type 3 font's glyphs, which draw themselves (a
// page of them often repeats a line); such lines pay a hash of their characters, and nothing is
// copied until one repeats.
struct LayoutMemo {
  std::size_t last_hash = 0;  // of the characters last laid out
  bool any = false;
  std::size_t kept_hash = 0;
  std::optional<tindrel_doc::TextObject> kept_text;
  std::optional<tindrel_text::layout::TextLayout> kept_layout;
};

// Reads the block's lists and leaves them to the caller, which may reuse their room for the next.
// None for a block without ink characters.
std::optional<FinishedText> finish_text_block(import::PendingText&& block, LayoutMemo* memo = nullptr);
// The engine character style of a run's style.
tindrel_doc::CharStyle run_char_style(const import::RunStyle& style);

// The steps between consecutive points, measured along the baseline.
std::vector<double> baseline_advances(const std::vector<Point>& points, Point baseline);
// `measured` minus `laid_out`, entry by entry, as many as the shorter has.
std::vector<double> advance_deltas(const std::vector<double>& measured, const std::vector<double>& laid_out);
// Room a gap has beyond what the layout gives it, in page units.
struct GapExtra {
  std::size_t index = 0;  // byte index in the joined text
  double extra = 0;
  friend bool operator==(const GapExtra&, const GapExtra&) = default;
};
// Each gap's width beyond the advance of the first glyph whose cluster starts at its byte index, in
// the gaps' order; a gap that starts no cluster is dropped.
std::vector<GapExtra> gap_extras(const std::vector<import::GapRecord>& gaps, const tindrel_text::layout::TextLayout& layout);
// The arc lengths of the curve's first `count` segments.
std::vector<double> curve_segment_lengths(const tindrel_geom::CurvePath& curve, std::size_t count);
// The gaps not chosen whose room differs from two shares by more than a tenth of the size.
std::vector<GapExtra> outlying_gaps(const std::vector<GapExtra>& extras, const std::vector<GapExtra>& chosen,
                                    double share, double size);
// Each chosen gap's room beyond one share as a tracking (thousandths of an em) at its byte index.
std::vector<std::pair<std::size_t, double>> gap_trackings(const std::vector<GapExtra>& chosen, double share,
                                                          double size);

// One imported line offered for a paragraph: its text object and what the import recorded of it.
struct LineRef {
  const tindrel_doc::TextObject* text = nullptr;
  const ImportedTextLine* line = nullptr;
};
struct ParagraphMetrics {
  std::vector<double> line_offsets;  // each baseline's distance below the first, in its text space
  double leading = 0;
  double paragraph_spacing = 0;
};
// The lines as one area text laid out by the composer; none unless it breaks and places them as drawn.
std::optional<tindrel_doc::TextObject> build_paragraph_text(std::span<const LineRef> lines, std::size_t n,
                                                            const ParagraphMetrics& metrics, tindrel_doc::Justify justify,
                                                            double width, double tracking);

}  // namespace tindrel_pdf::import_text

namespace tindrel_pdf::import {

// The post-pass over the text nodes of a container's children: stroked glyph outlines drawn
// just after or before a text become that text's stroke, then lines set as one block merge into
// paragraph text.
// Enters groups and layers that hold text, innermost first; nothing for an empty table.
void refine_text_nodes(tindrel_doc::Children& children, const import_text::TextLineTable& table);
// The children of one container only: a text followed or preceded by one stroked path per glyph, each
// on its glyph's box, takes their stroke and the paths are removed.
void attach_text_strokes(tindrel_doc::Children& children, const import_text::TextLineTable& table);
// Lines set as one block (same style, starts aligned, regular baselines) become one paragraph text.
void merge_text_lines(tindrel_doc::Children& children, const import_text::TextLineTable& table);
// A point text recorded in the table that may join a paragraph (horizontal, unmasked); none otherwise.
std::optional<import_text::LineRef> mergeable_line(const tindrel_doc::Node& node, const import_text::TextLineTable& table);
// Every node's line, or none when one of them can't be merged.
std::optional<std::vector<import_text::LineRef>> collect_lines(std::span<const tindrel_doc::NodeRef> nodes,
                                                               const import_text::TextLineTable& table);
// Each line's one tracking; none when a line's runs differ in tracking.
std::optional<std::vector<double>> line_trackings(std::span<const import_text::LineRef> lines);
// The trackings of the lines that don't end with a space.
std::vector<double> final_line_trackings(std::span<const import_text::LineRef> lines, std::span<const double> trackings);
// The widths of the lines that end with a space.
std::vector<double> wrapped_line_widths(std::span<const import_text::LineRef> lines);
// The shared stroke of `candidates` when each is a plain stroked path on the matching glyph box
// (within 1 % of its size); none otherwise.
std::optional<tindrel_doc::AppearanceItem> stroke_from_outlines(std::span<const tindrel_doc::NodeRef> candidates,
                                                                std::span<const tindrel_geom::Rect> boxes);

}  // namespace tindrel_pdf::import
