#pragma once
// The document record: the tree of top-level layers with its artboards, the libraries nodes refer
// to by name, embedded images, metadata, type settings, colour-mode flags, the node-id counter and
// the cached node-id index.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/arc.hpp"
#include "common/image.hpp"
#include "common/json.hpp"
#include "engine/color/cms.hpp"
#include "engine/doc/id_index.hpp"
#include "engine/doc/node.hpp"
#include "engine/doc/swatches.hpp"

namespace tindrel_doc {

using tindrel_color::Color;
using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using node::Children;

struct Artboard {
  std::string name;
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
  std::uint32_t value_a = 1;
  bool flag_a = false, flag_b = false;
  friend bool operator==(const Artboard&, const Artboard&) = default;
};

struct GraphicStyle {
  Appearance appearance;
  std::string name;
  std::uint32_t value_a = 0;
  float opacity = 1.0f;
  std::uint8_t flag_a = 0, flag_b = 1;
  friend bool operator==(const GraphicStyle&, const GraphicStyle&) = default;
};

struct SymbolDef {
  std::string name;
  NodeRef art;
  friend bool operator==(const SymbolDef&, const SymbolDef&) = default;
};

struct NamedArt {
  std::string name;
  NodeRef art;
  friend bool operator==(const NamedArt&, const NamedArt&) = default;
};

struct PatternDef {
  std::uint32_t tile_kind = 0;  // 0 grid, 1 brick by row, 2 brick by column, 3 hex by column, 4 hex by row
  double brick_offset = 0.0;
  std::string name;
  Children art;
  Point tile_min, tile_max;
  tl::json::Value tile_attrs = tl::json::Value::object();  // read by the pattern renderer
  // The width and height after which the tiling repeats.
  std::pair<double, double> tile_period() const;
  friend bool operator==(const PatternDef& a, const PatternDef& b) {
    return a.tile_kind == b.tile_kind && a.brick_offset == b.brick_offset && a.name == b.name && a.art == b.art &&
           a.tile_min == b.tile_min && a.tile_max == b.tile_max && json_equal(a.tile_attrs, b.tile_attrs);
  }
};

struct ImageDecodeError {
  tl::image::ImageError error;
  std::string message() const { return error.message(); }
};

// A picture with alpha as two zlib streams of rows behind PNG row filters (each as a PDF image
// takes it with /Predictor 15): the colour samples (one a pixel when every pixel is grey, else
// RGB) and the alpha. Made from the very pixels of `of`, beside it, so that the PDF export need not
// decode the picture and compress it again.
struct SplitRows {
  SharedBytes of;  // the picture file these rows stand for (kept, so its buffer is never another's)
  std::uint32_t width = 0, height = 0;
  bool grey = false;
  Bytes colour, alpha;
  // The colour rows are the file's own compressed rows (an opaque RGB PNG that holds colour, made
  // with its IDAT data in the export's form): `colour` and `alpha` stay empty.
  bool in_file = false;
};

struct EmbeddedImage {
  std::string media_type;
  SharedBytes data = std::make_shared<const Bytes>();
  // A raster preview of a placed file; when it is the very buffer of `data` the document holds
  // only the preview of a linked file.
  SharedBytes preview;
  // The picture's rows apart, when whoever made it made them too; they stand for it only while
  // their `of` is `data` itself.
  std::shared_ptr<const SplitRows> split = nullptr;

  // `EmbeddedImage::new`.
  static EmbeddedImage make(std::string media_type, Bytes bytes);
  static EmbeddedImage png(Bytes bytes);
  std::expected<tl::image::Pixels, ImageDecodeError> decode(const tl::image::DecodeOptions& options = {}) const;
};

std::string image_key(const EmbeddedImage& image);
bool image_is_cmyk(const EmbeddedImage& image);

// The embedded images by key: one entry per key, kept in the byte order of the keys; storing
// under a key already present replaces its image.
using ImageStore = std::map<std::string, EmbeddedImage, std::less<>>;

namespace image {
std::expected<EmbeddedImage, ImageDecodeError> encode_tiff(const tl::image::Pixels& samples);
}

struct TypeSettings {
  std::optional<std::string> language_alt;
  std::string language = "English: USA";
  Color light_color = Color::rgb(1.0f, 1.0f, 1.0f);
  Color dark_color = Color::rgb(0.8f, 0.8f, 0.8f);
  std::array<char32_t, 2> double_quotes{U'\u201C', U'\u201D'};
  std::array<char32_t, 2> single_quotes{U'\u2018', U'\u2019'};
  std::array<std::uint64_t, 4> reserved_values{};
  ScriptMetrics superscript{58.3, 33.3};
  ScriptMetrics subscript{58.3, 33.3};
  double small_caps_size = 70.0;
  std::array<std::uint8_t, 9> type_flags{0, 1, 0, 0, 0, 1, 1, 0, 1};
  friend bool operator==(const TypeSettings&, const TypeSettings&) = default;
};

// Records whose roles belong to the importers and exporters; the core carries them.
using JsonMap = tl::json::Value;  // an object, insertion order kept
struct PlainRecord {
  std::array<double, 4> values{};
  friend bool operator==(const PlainRecord&, const PlainRecord&) = default;
};
struct NamedRecord {
  std::string name;
  tl::json::Value value;
  friend bool operator==(const NamedRecord& a, const NamedRecord& b) {
    return a.name == b.name && json_equal(a.value, b.value);
  }
};
struct SharedState {
  std::vector<tl::json::Value> list_a, list_b;
  std::optional<tl::json::Value> value;
};
struct OptionalDef {
  std::vector<std::string> texts;
  Children nodes;
};
struct DocInfo {
  std::string text_a, text_b, text_c;
  std::vector<std::string> texts;
  std::string text_d, text_e;
  std::optional<std::uint64_t> value_a, value_b;
  bool flag_a = false, flag_b = false;
};
struct OptionalTextA {
  std::string text;
  std::array<std::uint64_t, 2> value_a{}, value_b{};  // two 128-bit values, high half first
};
struct IdRecord {
  std::array<std::string, 7> texts;
  std::uint64_t node_id = 0;
};
struct IdGroup {
  std::string name;
  std::vector<std::uint64_t> list;
  std::uint64_t node_id = 0;
};

enum class InsertErrorKind : std::uint8_t { ParentNotFound, NotAContainer };
struct InsertError {
  InsertErrorKind kind;
  std::uint64_t parent;
  std::string message() const;
};

struct Document {
  std::string name = "Untitled-1";
  std::vector<Artboard> artboards;
  Children layers;
  tl::Arc<std::vector<Swatch>> swatches = tl::Arc<std::vector<Swatch>>::make();
  tl::Arc<std::vector<SwatchGroup>> swatch_groups = tl::Arc<std::vector<SwatchGroup>>::make();
  tl::Arc<std::vector<GraphicStyle>> graphic_styles = tl::Arc<std::vector<GraphicStyle>>::make();
  tl::Arc<std::vector<tl::json::Value>> shared_list_a = tl::Arc<std::vector<tl::json::Value>>::make();
  tl::Arc<std::vector<tl::json::Value>> shared_list_b = tl::Arc<std::vector<tl::json::Value>>::make();
  std::vector<std::vector<std::uint64_t>> id_lists;
  std::vector<SymbolDef> symbols;
  std::vector<NamedArt> named_art;
  std::vector<PlainRecord> plain_records;
  std::vector<NamedRecord> named_records;
  tl::Arc<std::vector<tl::json::Value>> shared_list_c = tl::Arc<std::vector<tl::json::Value>>::make();
  tl::Arc<SharedState> shared_state = tl::Arc<SharedState>::make();
  ImageStore images;
  std::vector<PatternDef> patterns;
  std::optional<OptionalDef> optional_def;
  tl::Arc<JsonMap> metadata = tl::Arc<JsonMap>::make(tl::json::Value::object());
  TypeSettings type_settings;
  DocInfo info;
  std::optional<OptionalTextA> optional_text_a;
  std::optional<std::vector<std::uint64_t>> optional_ids;
  std::optional<std::string> optional_text_b, optional_text_c;
  JsonMap json_map_a = tl::json::Value::object();
  JsonMap json_map_b = tl::json::Value::object();
  std::vector<IdRecord> id_records;
  std::optional<JsonMap> optional_json_map;
  std::vector<IdGroup> id_groups;
  std::optional<tl::Arc<tl::json::Value>> optional_shared;
  node::IdIndexCache id_index;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> optional_pair;
  std::uint64_t counter_a = 0;
  std::uint32_t packed_a = 65536;
  std::uint8_t flag_a = 1;
  double length_a = 72.0;
  std::uint32_t count_a = 8;
  double raster_resolution = 72.0;
  std::uint64_t next_id = 2;
  std::uint32_t setting_a = 1;
  bool flag_b = false;
  bool cmyk = false;
  bool page_isolated = false;
  bool page_knockout = false;
  bool keep_lab = true;
  bool flag_e = false;
  bool flag_f = true;
  bool flag_g = false;
  // Renderer settings without a place in the document form yet: overprint preview, the
  // white-knockout setting (solid white paints are not forced to overprint) and whether outline
  // view shows images (in grey, under their frames).
  std::uint8_t overprint_preview = 0;
  std::uint8_t white_knockout = 0;
  std::uint8_t show_images_in_outline = 0;
  // A top-level layer the renderer leaves out (by id).
  std::optional<std::uint64_t> excluded_layer;
  // Which marks of texts the renderer's highlights paint (when its options ask for highlights):
  // glyphs whose font is missing, and glyphs taken from a fallback face.
  std::uint8_t highlight_missing_fonts = 1;
  std::uint8_t highlight_fallback_glyphs = 1;
  // The document's bleed around every artboard, in points: top, bottom, left, right. The document
  // form holds none yet, so a read document has none.
  std::array<double, 4> bleed{0, 0, 0, 0};

  // `Document::new` and `Document::new_with`.
  static Document make(double width, double height);
  static Document make_with(double width, double height, bool cmyk);

  std::optional<Rect> visual_bounds() const;
  std::uint64_t max_id();
  Affine symbol_size(const std::string& symbol) const;
  std::optional<Rect> inline_art_frame(const std::string& symbol) const;
  const EmbeddedImage* find_image(const std::string& key) const;

  // Addressing by id.
  std::optional<node::IndexPath> index_path(std::uint64_t id) const;
  std::optional<NodeRef> find_node(std::uint64_t id) const;
  Node* node_by_id_mut(std::uint64_t id);
  std::optional<std::vector<std::uint64_t>> node_path(std::uint64_t id) const;
  std::expected<std::uint64_t, InsertError> insert_node(std::optional<std::uint64_t> parent, std::size_t position,
                                                        Node node);
  const PatternDef* find_named_entry(const std::string& name) const;

  // Swatches and inks.
  const Swatch* find_swatch(const std::string& name) const;
  std::vector<const Swatch*> swatches_iter() const;
  std::vector<std::string> spot_swatch_names() const;
  std::optional<Color> spot_swatch_color(const std::string& name) const;
  std::optional<Color> swatch_color_if_flagged(const std::string& name) const;
  Color lab_to_cmyk_for_export(const Color& c, bool convert) const;
  PaintInks paint_inks(const tindrel_color::cms::CmsState& state, const Color& color,
                       const std::optional<tindrel_color::SwatchRef>& swatch,
                       tindrel_color::cms::RenderingIntent intent) const;
  void map_colors(const node::ColorVisitor& fn);
};

std::uint64_t raise_stored_max(Document& doc, std::uint64_t value);

namespace text {
// None when every inline-art frame is current (the caller's object stands), else the updated copy.
std::optional<TextObject> render_runs(const Document& doc, const TextObject& t);
}  // namespace text

}  // namespace tindrel_doc
