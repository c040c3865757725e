#pragma once
// The document node: shared by atomic reference counts, changed only through copy-on-write.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/arc.hpp"
#include "common/json.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/doc/attach.hpp"
#include "engine/doc/box.hpp"
#include "engine/doc/chart.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/live_shape.hpp"
#include "engine/doc/text.hpp"
#include "engine/geom/projective.hpp"

namespace tindrel_doc::node {

struct Node;
struct TransformOptions;  // engine/doc/bounds.hpp
using NodeRef = tl::Arc<Node>;
using Children = std::vector<NodeRef>;

enum class KnockoutMode : std::uint8_t { neutral = 0, off = 1, on = 2 };
enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

struct LayerColor {
  enum class Tag : std::uint8_t { Preset = 0, Custom = 1 };
  Tag tag = Tag::Preset;
  std::array<std::uint8_t, 3> bytes{};  // Preset: palette index in bytes[0]; Custom: red, green, blue
  static LayerColor preset(std::uint8_t i) { return {Tag::Preset, {i, 0, 0}}; }
  static LayerColor custom(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Tag::Custom, {r, g, b}}; }
  friend bool operator==(const LayerColor&, const LayerColor&) = default;
};


struct OpacityMask {
  NodeRef art;
  bool clip = false;
  bool invert = false;
  bool disabled = false;
  bool linked = true;
  // Reads the record from the body of a tagged union (engine/doc/records_read.cpp).
  static std::expected<OpacityMask, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  static std::expected<OpacityMask, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  friend bool operator==(const OpacityMask&, const OpacityMask&) = default;
};

struct TextWrap {
  double offset = 0.0;
  bool invert = false;
  static std::expected<TextWrap, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const TextWrap&, const TextWrap&) = default;
  // The settings beside a path in one object: `entries` is a map of that object's other entries.
  static std::expected<TextWrap, json_read::DocReadError> from_content(const json_read::BufferedValue& entries);
};

struct PerspectiveAttachment {
  std::optional<tindrel_geom::Projective> projection;
  std::string plane;
  double depth = 0.0;
  bool disabled = false;  // not part of the JSON form
  static std::expected<PerspectiveAttachment, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const PerspectiveAttachment&, const PerspectiveAttachment&) = default;
  static std::expected<PerspectiveAttachment, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  // The same, in an allocation of its own (a node record's "perspective").
  static std::expected<Box<PerspectiveAttachment>, json_read::DocReadError> boxed_from_content(
      const json_read::BufferedValue& v);
};

struct NodeExtras {
  std::optional<Box<OpacityMask>> mask;
  std::optional<Box<tl::json::Value>> trace;
  std::optional<TextWrap> wrap;
  std::optional<Box<GraphSpec>> graph;
  std::optional<std::uint32_t> series_index;
  std::optional<Box<ShaperSpec>> shaper;
  std::optional<std::uint32_t> graphic_style;
  std::optional<Box<ObjectAttributes>> attrs;
  std::optional<Box<SliceOptions>> slice;
  std::optional<Box<PerspectiveAttachment>> perspective;
  friend bool operator==(const NodeExtras&, const NodeExtras&) = default;
};

// Live-kind payloads in their least form; their Parts fill in the rest.
struct BlendSpec {
  BlendSpacing spacing;
  BlendOrientation orientation = BlendOrientation::alignToPage;
  std::optional<PathData> spine;
  std::vector<std::uint32_t> keyAnchors;
  std::vector<std::optional<std::uint32_t>> starts;
  static std::expected<BlendSpec, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const BlendSpec&, const BlendSpec&) = default;
  static std::expected<BlendSpec, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};
struct EnvelopeOptions {
  bool antiAlias = true;
  PreserveShape preserveShape = PreserveShape::clippingMask;
  bool distortAppearance = false;
  bool distortLinearGradients = false;
  bool distortPatternFills = false;
  static std::expected<EnvelopeOptions, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const EnvelopeOptions&, const EnvelopeOptions&) = default;
  static std::expected<EnvelopeOptions, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};
struct MeshPoint {
  Point pos;
  std::array<Point, 4> handles{};  // next column, previous column, next row, previous row
  tindrel_color::Color color;
  float opacity = 1.0f;
  static std::expected<MeshPoint, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const MeshPoint&, const MeshPoint&) = default;
  static std::expected<MeshPoint, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};
namespace envelope_kind {
struct Warp {
  std::uint8_t style = 0;
  double bend = 0.0, h = 0.0, v = 0.0;
  bool horizontal = true;
  std::string name;  // the style as written; `style` is its number (255 for a name not known)
  friend bool operator==(const Warp&, const Warp&) = default;
};
struct Mesh {
  std::uint32_t rows = 0, cols = 0;
  std::vector<MeshPoint> points;
  // Length of the document's handle list; when it equals the point count, the points' handles hold it.
  std::size_t handle_count = 0;
  // The document's handle groups when they are not one per point, kept as read so that a save
  // writes them back.
  std::vector<std::array<Point, 4>> handles;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};
struct TopObject {
  PathData outline;
  friend bool operator==(const TopObject&, const TopObject&) = default;
};
}  // namespace envelope_kind
using EnvelopeKind = std::variant<envelope_kind::Warp, envelope_kind::Mesh, envelope_kind::TopObject>;

namespace repeat_kind {
struct Radial {
  std::uint32_t instances = 0;
  double radius = 0.0;
  Point center;
  double startAngle = 0.0, endAngle = 0.0;
  bool reverseOverlap = false;
  friend bool operator==(const Radial&, const Radial&) = default;
};
struct Grid {
  double hSpacing = 0.0, vSpacing = 0.0;
  std::uint32_t rows = 0, cols = 0;
  bool flipRows = false, flipCols = false;
  std::uint8_t gridType = 0;
  double gridShift = 0.0;  // the brick tile types' shift of each successive row or column
  friend bool operator==(const Grid&, const Grid&) = default;
};
struct Mirror {
  double angle = 0.0;
  Point center;
  friend bool operator==(const Mirror&, const Mirror&) = default;
};
}  // namespace repeat_kind
using RepeatKind = std::variant<repeat_kind::Radial, repeat_kind::Grid, repeat_kind::Mirror>;

struct ImageRecord {
  std::string key;
  std::uint32_t width = 0, height = 0;
  Affine xf;
  std::optional<LinkInfo> link;
  PlacementOptions placement;
  friend bool operator==(const ImageRecord&, const ImageRecord&) = default;
};
struct PlacedDocument {
  LinkInfo link;
  std::string key;  // the host document's `images` entry of the placed file
  bool bounding = false;
  double width = 0.0, height = 0.0;
  Affine xf;
  PlacementOptions placement;
  friend bool operator==(const PlacedDocument&, const PlacedDocument&) = default;
};

namespace kind {
struct Layer {
  bool template_ = false;  // `template`
  bool printable = true;
  bool clip = false;
  bool preview = true;
  std::optional<std::uint8_t> dim_images;
  LayerColor color;
  Children children;
  friend bool operator==(const Layer&, const Layer&) = default;
};
struct Group {
  bool clip = false;
  Children children;
  friend bool operator==(const Group&, const Group&) = default;
};
struct Path {
  FillRule rule = FillRule::NonZero;
  bool clipping = false;
  bool guide = false;
  std::optional<Box<LiveShape>> live;
  PathData data;
  friend bool operator==(const Path&, const Path&) = default;
};
struct CompoundPath {
  FillRule rule = FillRule::NonZero;
  Children children;
  friend bool operator==(const CompoundPath&, const CompoundPath&) = default;
};
struct Type {
  Box<TextObject> text;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Image {
  Box<ImageRecord> image;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Symbol {
  Affine xf;
  std::string symbol;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};
struct Blend {
  Box<BlendSpec> spec;
  Children children;
  friend bool operator==(const Blend&, const Blend&) = default;
};
struct Envelope {
  double fidelity = 0.0;
  std::uint8_t editing = 0;
  EnvelopeOptions options;
  Box<EnvelopeKind> deformation;
  Box<Affine> frame;
  Children children;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};
struct Mesh {
  std::uint32_t rows = 0, cols = 0;
  std::vector<MeshPoint> points;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};
struct Repeat {
  Children children;
  RepeatKind repeat;
  friend bool operator==(const Repeat&, const Repeat&) = default;
};
struct Placed {
  Box<PlacedDocument> doc;
  friend bool operator==(const Placed&, const Placed&) = default;
};
}  // namespace kind

// Tag numbers 0..11 in this order; the live kinds are those above 6.
using NodeKind = std::variant<kind::Layer, kind::Group, kind::Path, kind::CompoundPath, kind::Type, kind::Image,
                              kind::Symbol, kind::Blend, kind::Envelope, kind::Mesh, kind::Repeat, kind::Placed>;

bool is_container(const NodeKind& k);
bool is_live(const NodeKind& k);
// The children of a container kind, or nullptr.
const Children* children_of(const NodeKind& k);
Children* children_of(NodeKind& k);

struct Node {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  bool visible = true;
  bool locked = false;
  float opacity = 1.0f;
  BlendMode blend = BlendMode::Normal;
  bool isolate = false;
  KnockoutMode knockout = KnockoutMode::neutral;
  bool knockout_shape = false;
  tl::Arc<Appearance> appearance = tl::Arc<Appearance>::make();
  NodeKind kind;
  double bbox_angle = 0.0;
  std::optional<Box<NodeExtras>> extras;  // held only while it differs from the default record

  // `Node::new`.
  static Node make(std::uint64_t id, NodeKind kind);
  static Node group(std::uint64_t id, Children children);
  static Node layer(std::uint64_t id, const std::string& name, LayerColor color);
  static Node path_with_appearance(std::uint64_t id, PathData data, Appearance appearance);
  static Node with_mask(Node node, std::optional<Box<OpacityMask>> mask);
  // One node record (either form) read and converted into a new shared node: over a value tree,
  // and over the body of a tagged union.
  static std::expected<tl::Arc<Node>, json_read::DocReadError> boxed_from_value(const json_read::BufferedValue& v);
  static std::expected<tl::Arc<Node>, json_read::DocReadError> boxed_from_content(const json_read::BufferedValue& v);

  // The extras record as read; the default record when there is no box.
  const NodeExtras& extras_or_default() const;

  // Bounds and the subtree transform (engine/doc/bounds.cpp).
  std::optional<Rect> geometric_bounds() const;
  std::optional<Rect> visual_bounds() const;
  void transform(const Affine& t, const TransformOptions& options);

  // Nodes in the subtree, this one included (engine/doc/walk.cpp).
  std::uint64_t count_nodes() const;

  friend bool operator==(const Node& a, const Node& b);
};

// The name, visibility, lock, opacity and compositing flags of `from` (a node or its wire form) put
// on `to`: what a node made to stand in for another keeps of it.
template <class From>
void copy_look(Node& to, const From& from) {
  to.name = from.name;
  to.visible = from.visible;
  to.locked = from.locked;
  to.opacity = from.opacity;
  to.blend = from.blend;
  to.isolate = from.isolate;
  to.knockout = from.knockout;
  to.knockout_shape = from.knockout_shape;
}

const NodeExtras& default_extras();
bool extras_eq(const NodeExtras& a, const NodeExtras& b);
// Normalises the slot after an edit of `edited` (the boxed record, or a fresh default record).
void set_extras(std::optional<Box<NodeExtras>>& slot, NodeExtras& edited);

// Scoped editing: the extras are normalised when the editor goes, early exits included.
class ExtrasEdit {
 public:
  explicit ExtrasEdit(Node& n) : node_(n) {}
  ~ExtrasEdit() { set_extras(node_.extras, record()); }
  ExtrasEdit(const ExtrasEdit&) = delete;
  ExtrasEdit& operator=(const ExtrasEdit&) = delete;
  NodeExtras& record() { return node_.extras ? **node_.extras : fresh_; }
  NodeExtras* operator->() { return &record(); }

 private:
  Node& node_;
  NodeExtras fresh_;
};

OpacityMask wrap_node(Node node, bool clip);
const char* kind_name(const Node& n);

}  // namespace tindrel_doc::node

namespace tindrel_doc {
using node::Node;
using node::NodeRef;
// The `KnockoutMode` a JSON value denotes, or 255.
std::uint8_t enum_code(const tl::json::Value& v);
// A node record's "knockout": the setting `enum_code` gives, else "invalid knockout <value as JSON>".
std::expected<node::KnockoutMode, json_read::DocReadError> enum_code_from_value(const json_read::BufferedValue& v);
// The same setting read from the body of a tagged union.
std::expected<node::KnockoutMode, json_read::DocReadError> knockout_from_content(const json_read::BufferedValue& v);
}  // namespace tindrel_doc
