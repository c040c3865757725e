#pragma once
// The Illustrator object-stream reader: the body scanner, the operands and records of the stream,
// the reader state with its containers and graphics state, and the body reader that turns a whole
// object stream into layers with text placeholders where the file's text objects stood.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/document.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_eps::import::ai {

using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::Rect;

// Text placeholders: an empty Group named NUL "text" story ":" frame stands where a text object was.
inline constexpr std::string_view kPlaceholderPrefix{"\0text", 5};
std::string placeholder_name(std::optional<std::uint32_t> story, std::uint64_t frame);
struct PlaceholderName {
  bool is_placeholder = false;  // the name has the prefix
  std::optional<std::uint32_t> story;
};
PlaceholderName parse_placeholder_name(const std::optional<std::string>& name);
std::uint64_t parse_placeholder_frame(const std::optional<std::string>& name);

namespace read {

using Bytes = std::vector<std::uint8_t>;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Children;
using tindrel_doc::node::Node;

// --- Scanner ---------------------------------------------------------------------------------

struct BodyToken {
  enum class Kind : std::uint8_t { Number, String, HexString, Name, Word, Comment, Data, End };
  Kind kind = Kind::End;
  double number = 0.0;
  std::string bytes;      // String and HexString
  std::string_view text;  // Name, Word, Comment, Data (borrowed from the body)
  bool underscore = false;  // read on a "%_" line
};

struct BodyScanner {
  std::string_view text;
  std::size_t position = 0;
  bool on_underscore_line = false;

  explicit BodyScanner(std::string_view body = {}) : text(body) {}
  BodyToken next();
  // The bytes up to and including `marker` (or the rest of the text); the position moves past them.
  std::string_view take_through(std::string_view marker);
};

// --- Operands and records --------------------------------------------------------------------

struct ObjectRecord;
struct BodyString {
  std::string bytes;
};
struct BodyName {
  std::string text;
};
struct BodyMark {};
struct BodyValue;
using BodyArray = std::vector<BodyValue>;
struct BodyValue {
  std::variant<double, BodyString, BodyName, BodyArray, std::shared_ptr<ObjectRecord>, BodyMark> v;

  const double* number() const { return std::get_if<double>(&v); }
  const BodyString* string() const { return std::get_if<BodyString>(&v); }
  const BodyName* name() const { return std::get_if<BodyName>(&v); }
  const BodyArray* array() const { return std::get_if<BodyArray>(&v); }
  const ObjectRecord* object() const {
    auto* p = std::get_if<std::shared_ptr<ObjectRecord>>(&v);
    return p ? p->get() : nullptr;
  }
  bool is_mark() const { return std::holds_alternative<BodyMark>(v); }
};

// The text of a String (UTF-8, else Windows-1252) or of a Name; none for other kinds.
std::optional<std::string> value_text(const BodyValue& v);
// The Number values in order.
std::vector<double> numbers_of(std::span<const BodyValue> values);
// The text of the last value that has one.
std::optional<std::string> last_text_operand(std::span<const BodyValue> values);
// Bytes of a /name: UTF-8 when valid, else Windows-1252.
std::string name_from_bytes(std::string_view bytes);

struct ObjectEntry {
  std::optional<std::string> key;
  std::vector<BodyValue> values;
};
// The first entry with exactly that key.
const ObjectEntry* find_entry(std::span<const ObjectEntry> entries, std::string_view key);

struct ObjectRecord {
  std::string class_name;
  std::vector<ObjectEntry> entries;
  std::vector<BodyValue> items;

  void add_entry(std::vector<BodyValue>& stack, std::size_t base);
  void close(std::vector<BodyValue>& stack, std::size_t base);
};

// --- Reader state ----------------------------------------------------------------------------

using LeftOutNotes = std::set<std::string>;

enum class LayerColorKind : std::uint8_t { Index = 0, Rgb = 1, None = 2 };
struct LayerColor {
  LayerColorKind kind = LayerColorKind::None;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;
};

struct LayerRecord {
  std::string name;
  LayerColor color;
  std::optional<std::uint8_t> dim;
  bool visible = false, preview = false, locked = false, printing = false;
};

struct GraphicsState {
  std::optional<tindrel_doc::Dash> dash;
  tindrel_color::Paint fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f};
  tindrel_color::Paint stroke = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f};
  double stroke_width = 1.0;
  double miter_limit = 10.0;
  float opacity = 1.0f;
  tindrel_doc::BlendMode blend_mode = tindrel_doc::BlendMode::Normal;
  bool isolated = false;
  std::uint8_t knockout = 1;  // 0, 1 or 2, the node's knockout mode
  bool xy_fifth_flag = false;
  bool even_odd = false;
  bool overprint_fill = false, overprint_stroke = false;
  bool locked = false, hidden = false;
  std::uint8_t line_cap = 0, line_join = 0;
};

enum class ContainerKind : std::uint8_t { Layer = 0, Group = 1, CompoundPath = 2, ClipGroup = 3, Object = 4 };

struct Container {
  ContainerKind kind = ContainerKind::Group;
  LayerRecord layer;                       // kind Layer
  std::shared_ptr<ObjectRecord> record;    // kind Object
  Children children;
  std::vector<std::size_t> clip_indices;
  GraphicsState saved;
  std::size_t operand_base = 0;
  bool underscore = false;
  bool saved_fresh_object = false;
  std::uint64_t saved_transparency_count = 0;  // kind Object: `Reader::transparency_count` at its opening
};

struct PatternHeader {
  enum class Mode : std::uint8_t { Page, Unheaded, Headed };
  Mode mode = Mode::Page;
  std::string name;
  Rect tile;
};

struct RasterColourSpace {
  enum class Mode : std::uint8_t { Outside, Unnamed, Named };
  Mode mode = Mode::Outside;
  std::string name;
};

struct NamedColour {
  std::string name;
  tindrel_color::Color color;
  bool spot = false;
};

struct GradientDefinition {
  std::string name;
  std::vector<tindrel_color::GradientStop> stops;
  bool radial = false;
};

struct GradientInstance {
  std::optional<std::string> name;
  bool flag = false;  // the stroke takes it
  Point origin;
  double angle = 0.0, length = 0.0;
  Affine bg_matrix;
  std::optional<Affine> bm_matrix;
  // `Xm`: the instance's whole matrix, which maps the unit ramp (0,0)-(1,0) (the unit circle of a
  // radial gradient) onto the art; the `Bm` bands and the `Bg` angle are the legacy drawing's.
  std::optional<Affine> xm_matrix;
  Point highlight;
};

struct ArtboardEntry {
  std::string name;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

using Failure = std::string;
using Status = std::expected<void, Failure>;

inline constexpr std::size_t kMaxOperands = 1'048'576;
inline constexpr std::size_t kMaxContainers = 256;
inline constexpr std::uint64_t kMaxPathElements = 4'000'000;
inline constexpr std::uint64_t kMaxObjects = 4'000'000;
inline constexpr std::size_t kMaxWarnings = 64;
inline constexpr std::size_t kMaxUnlisted = 16;
inline constexpr std::size_t kMaxPatterns = 4096;

struct Reader {
  tindrel_doc::Document document;
  BodyScanner scanner;
  std::optional<Affine> cached_page_transform;
  std::optional<Rect> crop_marks, bounding_box, hires_bounding_box, template_box;
  std::optional<std::pair<double, double>> art_size;
  std::optional<Point> template_centre;
  std::vector<ArtboardEntry> artboards;
  std::array<double, 4> bleed{0, 0, 0, 0};  // the document's: top, bottom, left, right
  std::optional<bool> cmyk_document;
  PatternHeader pattern_header;

  std::vector<BodyValue> operand_stack;
  std::vector<std::size_t> mark_stack;
  std::vector<Container> containers;

  tindrel_geom::CurvePath path;
  std::uint64_t path_element_count = 0;
  bool clip_next = false;

  GraphicsState gs;

  std::optional<GradientInstance> gradient_instance;
  std::optional<tindrel_color::Paint> pending_fill_gradient, pending_stroke_gradient;
  std::optional<GradientDefinition> gradient_definition;
  std::map<std::string, GradientDefinition> gradients;
  std::map<std::string, Point> patterns;  // tile origin (x0, -y1)
  std::optional<std::string> foreign_data;
  RasterColourSpace raster_colour_space;
  bool record_on_underscore_line = false;
  std::uint64_t object_count = 0;
  bool fresh_object = false;
  std::unordered_set<std::uint64_t> fallback_ids;
  std::unordered_map<std::uint64_t, std::string> placeholder_names;
  std::uint64_t drawn_look_count = 0;
  // How many `Xy` have been read: Illustrator's transparency state runs through records too.
  std::uint64_t transparency_count = 0;
  std::unordered_set<std::uint64_t> folded_groups;  // groups already cleared of fallback art by `XW`
  bool stop = false;
  std::vector<std::string> warnings;
  LeftOutNotes left_out, left_out_hidden;
  std::set<std::string> unlisted_operators;
  // Operators of `%_` lines (editing data behind a drawn look) that no one reads: skipped.
  std::set<std::string> skipped_editing_operators;
  std::vector<NamedColour> named_colours;
  std::uint64_t cmyk_colour_count = 0, rgb_colour_count = 0;
  // An EPS file's data: `Xa` colours given in CMYK and RGB come in as the CMYK, which its
  // PostScript prints; how many of them set their RGB aside.
  bool process_colours = false;
  std::uint64_t rgb_set_aside = 0;
  std::unordered_map<std::uint32_t, std::uint32_t> cmyk_cache;

  explicit Reader(std::string_view body);

  // The node-id counter of the document.
  std::uint64_t next_node_id() { return document.next_id++; }
  bool page_art() const { return pattern_header.mode == PatternHeader::Mode::Page; }
  Affine page_transform();
  // The page transform for page art, the plain vertical flip in a pattern body.
  Affine art_transform();

  Status append_node(Node node, bool underscore);
  void note_left_out(std::string_view subject);
  void warn_once(std::string_view text);
  Status push_operand(BodyValue v);
  Status open_scope(ContainerKind kind, LayerRecord layer, std::shared_ptr<ObjectRecord> record, bool underscore);
  void set_dash(std::span<const BodyValue> operands);
  Status paint_path(std::string_view op, bool underscore, bool guide);
  void renumber_subtree(NodeRef& node);
  GraphicsState copy_graphics_state() const { return gs; }
  // Into the document's image store; an image under the same key is replaced.
  void store_image(std::string key, tindrel_doc::EmbeddedImage image);

  void set_transparency(std::span<const BodyValue> operands);
  void merge_into_previous_group(std::span<const BodyValue> operands, bool underscore);
  void set_pattern_paint(bool stroke, std::span<const BodyValue> operands);
  void end_gradient_instance(GradientInstance instance);
  void apply_art_dictionary(std::span<const ObjectEntry> entries);
  void read_artboards(const ObjectRecord& document_record);
  Status add_text_placeholder(std::span<const ObjectEntry> entries);
  Status end_layer();
  std::expected<std::string_view, Failure> read_block(std::string_view end_keyword);
  void add_gradient_stop(std::span<const BodyValue> operands);
};

// The art of one object stream read by `reader`; pattern bodies run a reader of their own.
Status parse_body(Reader& reader);

// The children of a group with its clipping paths first (several merged into one compound path),
// and whether it clips.
std::pair<Children, bool> clip_group_children(Children children, const std::vector<std::size_t>& clip_indices,
                                              Reader& reader);
void remove_fallback_nodes(Node& node, const std::unordered_set<std::uint64_t>& fallback_ids);

// Placed PDF art of a closed ForeignObject record. A stand-in in read_placed_stub.cpp drops the
// data until the placed-art reader lands (that file then goes).
Status import_placed_pdf(Reader& reader, std::span<const ObjectEntry> entries);

// Helpers of the sub-readers.
std::string_view comment_keyword(std::string_view text);
std::optional<std::pair<double, double>> header_pair(std::string_view text);
std::optional<Rect> header_rect(std::string_view text);
bool rect_in_range(const Rect& r);
const ObjectRecord* find_record(const ObjectRecord& record, std::string_view key, int depth);

// --- The body ---------------------------------------------------------------------------------

struct IllustratorBody {
  tindrel_doc::Document document;
  std::optional<Rect> bounding_box;  // Illustrator page coordinates
  std::optional<Rect> page_box;      // Illustrator page coordinates
  std::optional<Rect> template_box;
  std::vector<std::string> warnings;
  std::unordered_map<std::uint64_t, std::string> placeholder_names;
  Affine page_transform;
  LeftOutNotes hidden_left_out;
};

// The layers of an object stream with text placeholders where its text objects were, the page data
// and the warnings; or the text of why the body can't be read.
// `process_colours` for an EPS file's data (see `Reader::process_colours`).
std::expected<IllustratorBody, Failure> read_document(std::span<const std::uint8_t> body, bool process_colours = false);

void collect_live_stories(const Children& nodes, const std::unordered_set<std::uint64_t>& fallback_ids,
                          std::set<std::uint32_t>& stories);
void drop_superseded_placeholders(Node& container, const std::unordered_set<std::uint64_t>& fallback_ids,
                                  const std::set<std::uint32_t>& stories);

}  // namespace read

// The gradient paint of an instance, through `p` (page transform, or the flip in a pattern body).
std::optional<tindrel_color::Paint> build_gradient_paint(const read::GradientInstance& instance,
                                                         const std::map<std::string, read::GradientDefinition>& gradients,
                                                         const Affine& p);

}  // namespace tindrel_eps::import::ai
