#pragma once
// The page interpreter behind our own interface: a loaded PDF document, its pages' boxes, and a run
// of one page's content that calls a drawing sink with the engine's own geometry and colours. No
// interpreter type or error crosses this header.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/color/paint.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::pdfi {

using tindrel_color::Color;
using tindrel_geom::Affine;
using tindrel_geom::CurvePath;
using tindrel_geom::Rect;

// An open file. Every call taking a Document uses its one interpreter context: one thread at a time.
class Document;
using DocumentRef = std::shared_ptr<Document>;

enum class LoadStatus : std::uint8_t { Ok, NeedsPassword, Failed };
// A load's outcome: the document when Ok, none otherwise.
struct Loaded {
  DocumentRef document;
  LoadStatus status = LoadStatus::Failed;
  std::string message;  // the interpreter's text for a failure
};

// Loads a copy of the bytes, or reads them in place when `borrow` (they must then outlive the
// document); an empty password tries the file's empty user password.
Loaded load(ByteView data, std::string_view password, bool borrow = false);
// 0 for a file whose page tree can't be read.
std::size_t page_count(Document& doc);

// A page's boxes in user space and its size (points) in display space.
struct PageInfo {
  Rect media, crop;  // PDF user space, as the file gives them (inherited)
  std::optional<Rect> art, trim, bleed;  // the page's own entries only
  Affine initial;    // user space to display space: y down, /Rotate applied
  double width = 0.0, height = 0.0;  // display size
};
// None for an index past the last page or a page that can't be read.
std::optional<PageInfo> page_info(Document& doc, std::size_t index);

// A stroke's style as the file sets it; widths and dashes in the sink's space.
struct Stroke {
  double width = 1.0;  // in the sink's space
  std::uint8_t cap = 0, join = 0;  // PDF codes
  double miter = 10.0;
  std::vector<double> dash;
  double dash_phase = 0.0;
};

// A colour of a Separation or DeviceN space: its inks (with each spot ink's colour in the
// alternate space, none when that can't be had) and the tint of each.
struct Ink {
  std::string name;
  std::optional<Color> alternate;
};
struct InkColor {
  std::vector<Ink> inks;
  std::vector<float> tints;
};

// A picture the sink places; its bytes are shared and outlive the call.
struct Image {
  std::string media_type;  // "image/png", "image/jpeg" (passed through undecoded) or an 8-bit CMYK TIFF's
  std::shared_ptr<const Bytes> bytes;
  std::uint32_t width = 0, height = 0;
  std::uint64_t key = 0;  // the same image object gives the same key within one document
  // A CMYK picture's soft mask, a grey picture of its own resolution covering the same area.
  std::shared_ptr<const Image> mask;
};

// Blend modes in the engine's order (Normal 0 .. Luminosity 15).
using Blend = std::uint8_t;

// A soft mask as it is set: which setting of which mask object (`object`, 0 when it has none), and
// the area it is placed over (`placement`, a hash of it).
struct MaskKey {
  std::uint64_t object = 0, placement = 0;
  explicit operator bool() const { return object != 0; }
  friend bool operator==(const MaskKey&, const MaskKey&) = default;
  friend auto operator<=>(const MaskKey&, const MaskKey&) = default;
};

// Text that the sink may keep as text: one span of glyphs in one font, filled or stroked.
struct FontKey {
  std::uint64_t hi = 0, lo = 0;  // the same font object gives the same key within one document
  friend bool operator==(const FontKey&, const FontKey&) = default;
  friend auto operator<=>(const FontKey&, const FontKey&) = default;
};
// The font of a text span; `program` is borrowed from the open document.
struct TextFont {
  FontKey key;
  std::string name;  // the font's base name as the file gives it, subset prefix kept; may be empty
  // From the font's description (none: all false and 0): its ForceBold and Italic flags, its FontWeight.
  bool bold_hint = false, italic = false;
  std::uint32_t weight = 0;
  bool embedded = false;
  // The embedded font program, for glyphs the file names no character for; valid while the
  // document is open. Empty when there is none or every glyph of the span has its character.
  std::span<const std::uint8_t> program;
};
// A glyph's ink: the box of its outline in glyph space (1000 units an em, y up), none for a blank
// glyph. Worked out when first asked for, since an outline runs the font program and most boxes are
// never asked for; valid while the document is open, on its thread.
class GlyphInk {
 public:
  GlyphInk() = default;
  std::optional<Rect> get() const noexcept;
  // False when the glyph is known to be blank without asking.
  bool may_have_ink() const noexcept { return doc_ && gid_ >= 0; }
  // The glyph is taken as blank: no box is asked for.
  void clear() noexcept { doc_ = nullptr; }

 private:
  friend GlyphInk glyph_ink(Document& doc, const void* font, int gid) noexcept;
  Document* doc_ = nullptr;
  const void* font_ = nullptr;
  int gid_ = -1;
};
// One glyph of a span, in the order the content shows them.
struct TextGlyph {
  Affine trm;        // glyph space (1000 units an em, y up) to the sink's space
  std::string text;  // UTF-8 of the characters the glyph stands for; empty when the file names none
  double width = 0;  // advance width in thousandths of an em; NaN when the font gives none
  GlyphInk ink;
  std::uint32_t gid = 0;  // a bare CID-keyed CFF font's glyphs are numbered by their CIDs
  bool replacement = false;  // the file gave U+FFFD for it
  std::optional<CurvePath> outline;  // in glyph space, given only when `text` is empty
};
// `inks` is borrowed for the duration of the `text_span` call.
struct TextPaint {
  Color color;
  const InkColor* inks = nullptr;
  float alpha = 1.0f;
  bool overprint = false;
};
struct TextSpan {
  TextFont font;
  bool vertical = false;  // the font's writing mode
  std::vector<TextGlyph> glyphs;
  // Neither: the characters of a Type 3 span, whose glyphs have drawn themselves already.
  std::optional<TextPaint> fill, stroke;
  Stroke stroke_style;
};

// What the interpreter draws, in content order, in the space given to `run_page`.
// References and pointers handed to the sink are valid for the call only.
class Sink {
 public:
  virtual ~Sink() = default;
  // `color` is grey, RGB or CMYK as the file gives it, else the interpreter's RGB; `inks` comes with
  // colours of ink spaces. `overprint`: the file sets overprinting for this painting.
  virtual void fill_path(const CurvePath& path, bool even_odd, const Color& color, const InkColor* inks, float alpha,
                         bool text, bool overprint) = 0;
  virtual void stroke_path(const CurvePath& path, const Stroke& stroke, const Color& color, const InkColor* inks,
                           float alpha, bool text, bool overprint) = 0;
  // A clip path; a text clip comes as its glyphs' outlines, a stroke clip (stroked text too) as the
  // outline of the area the stroke covers.
  virtual void clip_path(const CurvePath& path, bool even_odd) = 0;
  // An image mask used as a clip, until `pop_clip`: `coverage` is an opaque grey picture, white
  // where the mask lets content through; `xf` as for `fill_image`.
  virtual void clip_mask(const Image& coverage, const Affine& xf) = 0;
  virtual void pop_clip() = 0;
  // `xf` maps pixel space (0..width, 0..height, rows downwards) into the sink's space.
  virtual void fill_image(const Image& image, const Affine& xf, float alpha) = 0;
  // An axial or radial shading over `area` (the clip's box) in the sink's space. The stops' colours
  // are grey, RGB or CMYK as the shading's space gives them; `stop_inks` holds, per stop, the inks
  // of a shading in an ink space. `outline` (even-odd) bounds what a shading not extended at both
  // ends paints of the area (empty: nothing); none when it paints all of it.
  virtual void fill_gradient(const tindrel_color::GradientPaint& paint, const Rect& area, float alpha,
                             const std::vector<std::optional<InkColor>>& stop_inks, const CurvePath* outline) = 0;
  // A function-based shading sampled on a grid of (rows + 1) x (cols + 1) points, row by row;
  // `grid` maps the unit square of the grid into the sink's space. False: draw it as an image.
  virtual bool fill_function_grid(std::uint32_t rows, std::uint32_t cols, const Affine& grid,
                                  const std::vector<Color>& colors, const std::vector<std::optional<InkColor>>& inks,
                                  float alpha) {
    (void)rows, (void)cols, (void)grid, (void)colors, (void)inks, (void)alpha;
    return false;
  }
  // A mesh shading's triangles (three vertices each, in the sink's space) with their colours as
  // the shading's space gives them. False: draw it as an image.
  struct MeshVertex {
    tindrel_geom::Point point;
    Color color;
    std::optional<InkColor> inks;
  };
  virtual bool fill_triangles(const std::vector<MeshVertex>& vertices, float alpha) {
    (void)vertices, (void)alpha;
    return false;
  }
  // A patch mesh shading's patches: twelve boundary points each (a Coons patch's, or a tensor
  // patch's first twelve) in the sink's space and the colours of corners 0, 3, 6 and 9, four vertices
  // a patch. False: draw it as an image.
  struct Patch {
    std::array<tindrel_geom::Point, 12> points;
    std::array<MeshVertex, 4> corners;
  };
  virtual bool fill_patches(const std::vector<Patch>& patches, float alpha) {
    (void)patches, (void)alpha;
    return false;
  }
  // A soft mask's content follows until `end_mask`, then the masked content until `pop_clip`.
  // `key` names the mask's setting and placement (empty when the mask has no object). Returning true
  // skips the content: the sink holds the capture of that mask already. `inverted`: the mask's
  // transfer function inverts it.
  virtual bool begin_mask(bool luminosity, const Color& backdrop, MaskKey key, bool inverted) = 0;
  virtual void end_mask() = 0;
  // A transparency group's content follows until `end_group`; `alpha` 0..1.
  virtual void begin_group(bool isolated, bool knockout, Blend blend, float alpha) = 0;
  virtual void end_group() = 0;
  // A tiling pattern's cell follows until `end_tile`: `cell` in the cell's own space, `xf` from
  // that space into the sink's, `area` the part of the sink's space to cover. True when the cell's
  // content need not be run (the sink stands something else in for it).
  virtual bool begin_tile(const Rect& area, const Rect& cell, double xstep, double ystep, const Affine& xf) = 0;
  virtual void end_tile() = 0;
  // Something of the page that was left out or drawn differently, in the interpreter's words.
  virtual void warning(std::string_view text) = 0;
  // True when the sink keeps the span as text; otherwise its glyphs come as outlines.
  virtual bool text_span(const TextSpan&) { return false; }
};

// An optional content group's dictionary as the interpreter reads it.
struct RawGroup {
  std::uint32_t number = 0, generation = 0;
  std::optional<Bytes> name;                // the /Name string's bytes
  std::int8_t print_state = -1, view_state = -1;  // 0 off, 1 on, -1 unset
};
// The catalog's /OCProperties: the groups of /OCGs (dictionaries only), the default configuration's
// lists as object identities, and /Order as a flat walk.
struct RawOrderItem {
  enum class Kind : std::uint8_t { Group, Enter, Leave, Other } kind = Kind::Other;
  std::uint32_t number = 0, generation = 0;
  bool first_is_string = false;  // Enter
};
struct RawOptionalContent {
  bool present = false, has_default = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ocgs;  // every reference of /OCGs
  std::vector<RawGroup> groups;                                // those that are dictionaries
  bool base_off = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> on, off, view_usage, locked;
  bool has_order = false;
  std::vector<RawOrderItem> order;
};
// Everything empty (`present` false) when the catalog has none or it can't be read.
RawOptionalContent read_optional_content(Document& doc);
// The object number and generation of the trailer's /Root.
std::optional<std::pair<std::uint32_t, std::uint32_t>> root_identity(Document& doc);

// Marked content as the interpreter meets it in the page's content (not inside Type 3 glyphs):
// each section's tag, escapes decoded, and each section's end.
class LayerSink {
 public:
  virtual ~LayerSink() = default;
  virtual void begin_marked(std::string_view tag) = 0;
  virtual void end_marked() = 0;
};

// The file's objects, for walks of page content that draw nothing. A handle is borrowed from the
// open document and stays valid while it is open; an empty handle is a missing object. Reading
// never fails: what can't be read reads as missing.
struct Obj {
  const void* p = nullptr;
  explicit operator bool() const { return p != nullptr; }
  friend bool operator==(Obj, Obj) = default;
};
using ObjectId = std::pair<std::uint32_t, std::uint32_t>;
namespace obj {
// Object handles of the page tree: a page out of range, or a missing entry, gives an empty handle.
Obj page(Document& doc, std::size_t index);
Obj page_resources(Document& doc, std::size_t index);  // inherited from the page tree
Obj page_contents(Document& doc, std::size_t index);
Obj object(Document& doc, ObjectId id);  // the object of that number, resolved
Obj get(Document& doc, Obj dict, std::string_view key);  // as written: a reference stays one
Obj resolve(Document& doc, Obj o);
bool is_reference(Document& doc, Obj o);
ObjectId identity(Document& doc, Obj reference);
bool is_dict(Document& doc, Obj o);   // these resolve first
bool is_array(Document& doc, Obj o);
std::size_t size(Document& doc, Obj array_or_dict);
Obj item(Document& doc, Obj array, std::size_t i);  // as written
Obj key_at(Document& doc, Obj dict, std::size_t i);
Obj value_at(Document& doc, Obj dict, std::size_t i);  // as written
std::optional<std::string> name(Document& doc, Obj o);  // a name's bytes
std::optional<bool> boolean(Document& doc, Obj o);
std::optional<double> number(Document& doc, Obj o);  // an integer's or a real's value
std::optional<Bytes> string(Document& doc, Obj o);  // a string's bytes, decrypted
bool is_rect(Document& doc, Obj o);  // an array of four numbers
// A stream's decoded bytes, or an array of streams' joined by newlines. `whole`, when given, is set
// to whether every byte could be read (false for bytes cut short by damage).
std::optional<Bytes> contents(Document& doc, Obj stream_or_array, bool* whole = nullptr);
RawGroup group(Document& doc, ObjectId id, Obj dict);
// The key that the text callbacks give a font dictionary: a digest of its bytes.
FontKey font_key(Document& doc, Obj font_dict);
}  // namespace obj

// The page's `/PieceInfo` holds an `AIPrivateData…` key up to three dictionaries deep.
bool page_has_illustrator_data(Document& doc, std::size_t index);
// Takes one stream's raw bytes (before any filter, decrypted; ASCIIHex and ASCII85 encodings that
// lead its filter list already undone) and the count of its filters left, while they are read;
// false refuses the whole search.
using PrivatePiece = std::function<bool(ByteView raw, std::size_t filters)>;
// The first page's `/PieceInfo /Illustrator /Private` streams "AIPrivateData1", "AIPrivateData2", …
// handed to `take` in order, up to the first missing one; false when the search is refused (no
// `/Private`, a stream with dictionary decode parameters, a refusal by `take`).
bool illustrator_private_streams(Document& doc, const PrivatePiece& take);

struct RunResult {
  bool ok = true;
  std::string message;
};
// Runs the page's own content (annotations are left out) with `transform` from user space; `area`
// bounds what unclipped shadings paint.
// `font_dicts`: font dictionaries (as their /Font entries give them) with their keys; the text of a
// font from one of them comes under that key.
// `ok` false with the interpreter's message (or "out of memory") when the run stopped early; what
// was drawn before stays drawn.
// `content`: the page's content as `contents` read it whole, which the run then reads instead of
// decoding the page's streams again; it must outlive the call.
// `draw_limit`: the drawing operations the page may run (0: 1,000,000); past it the rest is left out
// with a note, and the run ends at the next `q` (`ok` false).
// `time_limit`: the processor time the run may take on the calling thread (0: 8 seconds); the run
// then ends where it is, `ok` false with "it runs too long (more than 8 seconds)".
RunResult run_page(Document& doc, std::size_t index, const Affine& transform, const Rect& area, Sink& sink,
                   LayerSink* layers = nullptr, const std::vector<std::pair<Obj, FontKey>>* font_dicts = nullptr,
                   const Bytes* content = nullptr, std::uint64_t draw_limit = 0,
                   std::chrono::milliseconds time_limit = {});

// Whether the file's cross-reference table was damaged and rebuilt by scanning the file.
bool was_repaired(Document& doc);
// Whether the file is encrypted (its strings and streams read decrypted).
bool is_encrypted(Document& doc);
// What the page's content paints, the forms it draws followed into: nothing; something (a painting
// operator, or content that can't be decoded); or only forms that carry an optional-content tag of
// their own.
enum class PagePaint : std::uint8_t { Nothing, Something, OptionalForms };
// Nothing for a page without contents, or past the last page.
PagePaint page_paint(Document& doc, std::size_t index);

// The interpreter's warnings so far (fonts it can't read, images it can't decode), each once; those
// given while a picture was decoded start with `kImageDataWarning`.
inline constexpr std::string_view kImageDataWarning = "image data: ";
std::vector<std::string> take_warnings(Document& doc);

// The characters that the interpreter's predefined CMap `name` (such as "Adobe-Japan1-UCS2") gives
// each CID, as UTF-8 indexed by CID up to the last CID it maps (empty for CIDs it maps to nothing);
// none when it holds no CMap of that name.
std::optional<std::vector<std::string>> predefined_cmap_chars(std::string_view name);

}  // namespace tindrel_pdf::pdfi
