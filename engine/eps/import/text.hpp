#pragma once
// Fonts and text: font look-up and scaling, shown text as editable text objects in installed
// fonts, Type 3 glyph procedures and the grouping of what they paint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/eps/import/interp.hpp"
#include "engine/text/fontdb/face.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_eps::import {

// The font under a key, or a substitute entered into the font directory.
Result<DictRef> find_font(PsInterp& in, const PsObject& key);
// The font's FontMatrix when usable, else [0.001 0 0 0.001 0 0].
Matrix6 font_matrix(const DictRef& font);
// Glyph-space units in one em: 1 for Type 42 fonts, 1000 for the others.
double glyph_units_per_em(const DictRef& font);
// `a` first, then `b`.
Matrix6 concat_matrix(const Matrix6& a, const Matrix6& b);

// Operators 249 to 277; any other number is undefined.
Status exec_font_operator(PsInterp& in, std::uint16_t n);
// Operators 262 to 276.
Status exec_text_operator(PsInterp& in, std::uint16_t n);

// Character code or glyph name.
using GlyphSelector = std::variant<std::uint8_t, std::string>;

DictRef current_type3_font(const PsInterp& in);
// The glyph's advance in user space.
Result<Point> run_type3_glyph(PsInterp& in, const DictRef& font, GlyphSelector selector, double origin_x,
                              double origin_y, bool draw);
void group_shown_objects(PsInterp& in, std::size_t mark, std::string_view text);

struct LaidOutString {
  tindrel_doc::TextObject text;
  tindrel_text::layout::TextLayout layout;
  double dx = 0, dy = 0;
};
// `codes`: the shown bytes the text was read from (its encoded_text), so that each character can be
// drawn in the face whose glyph agrees with the font's encoding.
// `spacing`: what ashow, widthshow and awidthshow add after each character (cx, cy after each
// character of code ch), in user space.
struct ShowSpacing {
  double ax = 0, ay = 0, cx = 0, cy = 0;
  std::int64_t ch = -1;
};
Result<LaidOutString> layout_shown_text(PsInterp& in, std::string_view text, std::uint64_t n, double x, double y,
                                        std::optional<std::string_view> codes = std::nullopt,
                                        std::optional<ShowSpacing> spacing = std::nullopt);
Status emit_text_object(PsInterp& in, std::string_view text, std::uint64_t n,
                        std::optional<std::string_view> codes = std::nullopt,
                        std::optional<ShowSpacing> spacing = std::nullopt);
Result<Point> string_width(PsInterp& in, std::string_view bytes);
// Appends the outlines of the text at the current point to the current path.
Status char_path(PsInterp& in, std::string_view bytes);

namespace text {
// The name without the subset prefix of six capitals and "+" that PDF writers put in front
// ("RUCYEX+CMBX12").
std::string_view without_subset_prefix(std::string_view name);
// The name the font database is asked for: without the subset prefix, a copy suffix ("*1") and the
// underscore of a re-encoded printer font ("_Times-Bold").
std::string font_lookup_name(std::string_view ps_name);
// The family and style for a PostScript font name: those of the face installed under that name,
// else the name taken apart, whether or not such a family is installed.
std::pair<std::string, std::string> find_installed_font(std::string_view ps_name);
// Whether text in the family and style draws in a face of its own: the family is installed, or it
// names a standard font whose installed metric clone stands in for it.
bool family_draws_in_own_face(std::string_view family, std::string_view style);
// The family of the installed metric clone that text in a standard font's family and style is
// drawn in, when that family isn't installed; none for an installed family, a font of no clone and
// the base fonts of PostScript printers, whose clones are URW's faces of the same design.
std::optional<std::string> standard_font_stand_in(std::string_view family, std::string_view style);
std::string spaced_font_name(std::string_view part);
std::string expand_style_word(std::string_view word);
char32_t glyph_name_char(std::string_view name);
// The scaled or transformed copy of a font that scalefont, makefont and selectfont make.
DictRef font_with_matrix(PsInterp& in, const DictRef& font, const Matrix6& m);
// Bytes as ISO 8859-1 text in UTF-8, without the C0 and C1 control bytes.
std::string latin1_text(std::string_view bytes);
// The bytes shown in `font`: a byte its Encoding names a known glyph for is that glyph's text,
// any other byte (and every byte of a font without an Encoding) its `latin1_text`.
std::string encoded_text(const DictRef& font, std::string_view bytes, PsInterp* in = nullptr);
// The same, byte by byte.
struct EncodedPiece {
  std::uint8_t code;
  std::string text;
  // A Type 42 glyph whose text neither its name nor its font's program tells: its text is empty,
  // and its own outline draws it.
  bool unread = false;
};
// With the interpreter, a glyph name no table knows ("c01" of pdftops' TrueType fonts) reads by
// the Type 42 font's own character map.
std::vector<EncodedPiece> encoded_pieces(const DictRef& font, std::string_view bytes, PsInterp* in = nullptr);
// The TrueType program of a Type 42 font, read once per import; none for another font or data
// that holds no font.
const type42::Program* type42_program(PsInterp& in, const DictRef& font);
// Whether the installed face holds the glyphs of the encoding at their codes rather than at their
// characters (TeX's fonts as some packages install them); remembered by encoding and face.
bool face_holds_codes(PsInterp& in, const PsObject& encoding, const tindrel_text::fontdb::Face& face);
}  // namespace text

// Adds a node to the output with its clip chain, within the import's budgets; false when dropped.
bool emit_object(PsImportState& im, tindrel_doc::node::Node node, const std::vector<ClipRef>& clips);
std::vector<ClipRef> merge_clip_lists(const PsImportState& im, const std::vector<ClipRef>& clips);

}  // namespace tindrel_eps::import
