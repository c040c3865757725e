#pragma once
// Declarations of the node record of the document JSON form and of everything a node holds: the
// node content union and its bodies, live shapes, envelope kinds and options, blend and mesh
// records, repeat kinds, images and placed documents with their links and placement, the opacity
// mask, object attributes, shaper edits, slice options and the chart description.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/doc/convert.hpp"
#include "engine/doc/records_text.hpp"

namespace tindrel_doc::json_read {

namespace nd = tindrel_doc::node;

// ---- node references, appearance holders, boxes ----
nd::NodeRef read_node_ref(const BufferedValue& v, Ctx ctx);
tl::json::Value write_node(const nd::Node& n);
template <>
struct Reader<nd::NodeRef> {
  static nd::NodeRef read(const BufferedValue& v, Ctx ctx) { return read_node_ref(v, ctx); }
};
template <>
struct Writer<nd::NodeRef> {
  static tl::json::Value write(const nd::NodeRef& n) { return write_node(*n); }
};
template <class T>
struct Reader<Box<T>> {
  static Box<T> read(const BufferedValue& v, Ctx ctx) { return Box<T>(Reader<T>::read(v, ctx)); }
};
template <class T>
struct Writer<Box<T>> {
  static tl::json::Value write(const Box<T>& b) { return Writer<T>::write(*b); }
};
template <class T>
struct Reader<tl::Arc<T>> {
  static tl::Arc<T> read(const BufferedValue& v, Ctx ctx) { return tl::Arc<T>::make(Reader<T>::read(v, ctx)); }
};
template <class T>
struct Writer<tl::Arc<T>> {
  static tl::json::Value write(const tl::Arc<T>& a) { return Writer<T>::write(*a); }
};

// ---- small shapes ----
// Two strings, "a tuple of size 2".
template <>
struct Reader<std::pair<std::string, std::string>> {
  static std::pair<std::string, std::string> read(const BufferedValue& v, Ctx ctx);
};
template <>
struct Writer<std::pair<std::string, std::string>> {
  static tl::json::Value write(const std::pair<std::string, std::string>& p) {
    tl::json::Value a = tl::json::Value::array();
    a.push(p.first);
    a.push(p.second);
    return a;
  }
};
// Two sizes, "an array of length 2".
struct UsizePair {
  std::array<std::uint64_t, 2> v{};
  UsizePair() = default;
  UsizePair(std::array<std::uint64_t, 2> a) : v(a) {}
  operator std::array<std::uint64_t, 2>() const { return v; }
};
template <>
struct Reader<UsizePair> {
  static UsizePair read(const BufferedValue& v, Ctx ctx) {
    const auto a = Reader<std::array<Usize, 2>>::read(v, ctx);
    return std::array<std::uint64_t, 2>{a[0].value, a[1].value};
  }
};
template <>
struct Writer<UsizePair> {
  static tl::json::Value write(const UsizePair& p) { return Writer<std::array<std::uint64_t, 2>>::write(p.v); }
};
// The two source lists of an edge edit: "an array of length 2" of sequences of sizes.
struct SidesSlot {
  std::array<std::vector<std::uint64_t>, 2> v;
  SidesSlot() = default;
  SidesSlot(std::array<std::vector<std::uint64_t>, 2> a) : v(std::move(a)) {}
  operator std::array<std::vector<std::uint64_t>, 2>() const { return v; }
};
template <>
struct Reader<SidesSlot> {
  static SidesSlot read(const BufferedValue& v, Ctx ctx);
};
template <>
struct Writer<SidesSlot> {
  static tl::json::Value write(const SidesSlot& s) {
    return Writer<std::array<std::vector<std::uint64_t>, 2>>::write(s.v);
  }
};
// Four handles, "an array of length 4" of Vec2.
struct HandleQuad {
  std::array<Point, 4> v{};
  HandleQuad() = default;
  HandleQuad(std::array<Point, 4> a) : v(a) {}
  operator std::array<Point, 4>() const { return v; }
};
template <>
struct Reader<HandleQuad> {
  static HandleQuad read(const BufferedValue& v, Ctx ctx) {
    const auto q = Reader<std::array<Vec2, 4>>::read(v, ctx);
    HandleQuad out;
    for (std::size_t i = 0; i < 4; ++i) out.v[i] = Point{q[i].x, q[i].y};
    return out;
  }
};
template <>
struct Writer<HandleQuad> {
  static tl::json::Value write(const HandleQuad& h) { return Writer<std::array<Point, 4>>::write(h.v); }
};

// The knockout setting, read leniently: a boolean or a word in any case, trimmed of white space.
nd::KnockoutMode read_knockout(const BufferedValue& v);
struct KnockoutSlot {
  nd::KnockoutMode m = nd::KnockoutMode::neutral;
  KnockoutSlot() = default;
  KnockoutSlot(nd::KnockoutMode k) : m(k) {}
  operator nd::KnockoutMode() const { return m; }
};
template <>
struct Reader<KnockoutSlot> {
  static KnockoutSlot read(const BufferedValue& v, Ctx) { return read_knockout(v); }
};
template <>
struct Writer<KnockoutSlot> {
  static tl::json::Value write(const KnockoutSlot& k) {
    static constexpr const char* words[] = {"neutral", "off", "on"};
    const auto i = static_cast<std::size_t>(k.m);
    return i < 3 ? tl::json::Value(words[i]) : tl::json::Value("neutral");
  }
};

// A regular polygon's side count sizes its outline: refused above this.
inline constexpr char kSidesWhat[] = "a side count";
inline constexpr std::uint64_t kMaxPolygonSides = 10000;
struct SidesCount {
  std::uint32_t value = 0;
  SidesCount() = default;
  SidesCount(std::uint32_t v) : value(v) {}
  operator std::uint32_t() const { return value; }
};
template <>
struct Reader<SidesCount> {
  static SidesCount read(const BufferedValue& v, Ctx ctx) {
    const std::uint32_t n = Reader<std::uint32_t>::read(v, ctx);
    if (n > kMaxPolygonSides) fail_over_cap(n, kSidesWhat, kMaxPolygonSides);
    return n;
  }
};
template <>
struct Writer<SidesCount> {
  static tl::json::Value write(SidesCount c) { return static_cast<std::uint64_t>(c.value); }
};

// ---- attachments ----
template <>
struct Record<nd::OpacityMask> {
  static constexpr const char* name = "OpacityMask";
  static constexpr auto fields = std::tuple{req("art", &nd::OpacityMask::art), def("clip", &nd::OpacityMask::clip),
                                            def("invert", &nd::OpacityMask::invert),
                                            def("disabled", &nd::OpacityMask::disabled),
                                            def("linked", &nd::OpacityMask::linked)};
  static nd::OpacityMask make() {
    nd::OpacityMask m;
    m.clip = true;
    m.linked = true;
    return m;
  }
};

template <>
struct Record<nd::ObjectAttributes> {
  static constexpr const char* name = "ObjectAttributes";
  static constexpr auto fields =
      std::tuple{opt("showCenter", &nd::ObjectAttributes::showCenter), def("imageMap", &nd::ObjectAttributes::imageMap),
                 def("url", &nd::ObjectAttributes::url), def("note", &nd::ObjectAttributes::note),
                 def("data", &nd::ObjectAttributes::data)};
};

template <>
struct Record<nd::SliceOptions> {
  static constexpr const char* name = "SliceOptions";
  static constexpr auto fields = std::tuple{
      def("kind", &nd::SliceOptions::kind),       def("name", &nd::SliceOptions::name),
      def("url", &nd::SliceOptions::url),         def("target", &nd::SliceOptions::target),
      def("message", &nd::SliceOptions::message), def("alt", &nd::SliceOptions::alt),
      def("text", &nd::SliceOptions::text),       def("background", &nd::SliceOptions::background),
      def("hAlign", &nd::SliceOptions::hAlign),   def("vAlign", &nd::SliceOptions::vAlign)};
};

template <>
struct Record<nd::FaceSelector> {
  static constexpr const char* name = "FaceSelector";
  static constexpr auto fields = std::tuple{req_as<std::vector<Usize>>("sources", &nd::FaceSelector::sources),
                                            req("anchor", &nd::FaceSelector::anchor)};
};
template <>
struct Record<nd::FaceEdit> {
  static constexpr const char* name = "FaceEdit";
  static constexpr auto fields = std::tuple{
      req("selector", &nd::FaceEdit::selector), req("erase", &nd::FaceEdit::erase),
      req("erase_edges", &nd::FaceEdit::erase_edges),
      Field<nd::FaceEdit, std::optional<std::uint64_t>, std::optional<Usize>>{"paint_source", &nd::FaceEdit::paint_source,
                                                                           Presence::Positional},
      opt_pos("merge", &nd::FaceEdit::merge), opt_pos("paint", &nd::FaceEdit::paint)};
};
template <>
struct Record<nd::EdgeEdit> {
  static constexpr const char* name = "EdgeEdit";
  static constexpr auto fields =
      std::tuple{req_as<Usize>("source", &nd::EdgeEdit::source), req_as<SidesSlot>("sides", &nd::EdgeEdit::sides),
                 req("anchor", &nd::EdgeEdit::anchor), req("erase", &nd::EdgeEdit::erase),
                 opt_pos("paint", &nd::EdgeEdit::paint)};
};
template <>
struct Record<nd::ShaperSpec> {
  static constexpr const char* name = "ShaperSpec";
  static constexpr auto fields = std::tuple{req("faces", &nd::ShaperSpec::faces), req("edges", &nd::ShaperSpec::edges)};
};

template <>
struct Record<nd::LinkInfo> {
  static constexpr const char* name = "LinkInfo";
  static constexpr auto fields =
      std::tuple{req("path", &nd::LinkInfo::path), opt("relative", &nd::LinkInfo::relative),
                 opt("modified", &nd::LinkInfo::modified), opt("size", &nd::LinkInfo::size),
                 opt("hash", &nd::LinkInfo::hash), opt("page", &nd::LinkInfo::page)};
};
// An image's link: null, a bare path, or the record; anything else matches no form.
struct LinkRepr {
  std::optional<nd::LinkInfo> link;
  LinkRepr() = default;
  LinkRepr(std::optional<nd::LinkInfo> l) : link(std::move(l)) {}
  operator std::optional<nd::LinkInfo>() const { return link; }
};
// The record attempt of an image's short link form; the record's own failure texts.
nd::LinkInfo read_link_info_buffered(const BufferedValue& v, Ctx ctx);
// Position 0 to 5 of the envelope body field a key names ("content" ... "frame"), 6 for any other key.
std::size_t envelope_body_field(std::string_view key);
// Positions of the path node body ("path" ... "guide") and of the polygon shape body ("radius" ...
// "kinds"); 5 for any other key.
std::size_t path_field_from_str(std::string_view key);
std::size_t polygon_field_from_str(std::string_view key);

template <>
struct Reader<LinkRepr> {
  static LinkRepr read(const BufferedValue& v, Ctx ctx);
};
template <>
struct Writer<LinkRepr> {
  static tl::json::Value write(const LinkRepr& l) { return Writer<std::optional<nd::LinkInfo>>::write(l.link); }
};

template <>
struct Record<nd::PlacementOptions> {
  static constexpr const char* name = "PlacementOptions";
  static constexpr auto fields = std::tuple{def("preserve", &nd::PlacementOptions::preserve),
                                            def("align", &nd::PlacementOptions::align),
                                            def("clip", &nd::PlacementOptions::clip)};
};

// ---- chart ----
template <>
struct Record<nd::SeriesPaint> {
  static constexpr const char* name = "SeriesPaint";
  static constexpr auto fields = std::tuple{opt("fill", &nd::SeriesPaint::fill), opt("stroke", &nd::SeriesPaint::stroke),
                                            opt("strokeWidth", &nd::SeriesPaint::strokeWidth)};
};
template <>
struct Record<nd::LabelStyles> {
  static constexpr const char* name = "LabelStyles";
  static constexpr auto fields =
      std::tuple{opt("values", &nd::LabelStyles::values), opt("categories", &nd::LabelStyles::categories),
                 opt("legend", &nd::LabelStyles::legend)};
};
template <>
struct Record<nd::GraphSpec> {
  using G = nd::GraphSpec;
  static constexpr const char* name = "GraphSpec";
  static constexpr auto fields = std::tuple{
      def("seriesPaints", &G::seriesPaints),
      def("kind", &G::kind),
      def("seriesKinds", &G::seriesKinds),
      def("rect", &G::rect),
      def("series", &G::series),
      def("categories", &G::categories),
      def("rows", &G::rows),
      def_as<std::vector<UsizePair>>("blanks", &G::blanks),
      def("columnWidth", &G::columnWidth),
      def("clusterWidth", &G::clusterWidth),
      def("legend", &G::legend),
      def_as<Usize>("ticks", &G::ticks),
      opt("axisMin", &G::axisMin),
      opt("axisMax", &G::axisMax),
      def("valueAxis", &G::valueAxis),
      def("separateScales", &G::separateScales),
      def_as<std::vector<Usize>>("rightSeries", &G::rightSeries),
      def_as<Usize>("rightTicks", &G::rightTicks),
      opt("rightAxisMin", &G::rightAxisMin),
      opt("rightAxisMax", &G::rightAxisMax),
      def("labelStyles", &G::labelStyles),
      def("firstRowInFront", &G::firstRowInFront),
      def("firstColumnInFront", &G::firstColumnInFront),
      def("filledLines", &G::filledLines),
      def("dropShadow", &G::dropShadow),
      def("legendAcrossTop", &G::legendAcrossTop),
      def("pieLegendInWedges", &G::pieLegendInWedges),
      def("piePosition", &G::piePosition),
      def("pieSort", &G::pieSort),
      def("seriesMarkers", &G::seriesMarkers),
      def("tickLength", &G::tickLength),
      def_as<Usize>("tickMarks", &G::tickMarks),
      def("rightTickLength", &G::rightTickLength),
      def_as<Usize>("rightTickMarks", &G::rightTickMarks),
      def("categoryTickLength", &G::categoryTickLength),
      def_as<Usize>("categoryTickMarks", &G::categoryTickMarks),
      def("ticksBetweenLabels", &G::ticksBetweenLabels),
      def("prefix", &G::prefix),
      def("suffix", &G::suffix),
      def("rightPrefix", &G::rightPrefix),
      def("rightSuffix", &G::rightSuffix),
      def("markPoints", &G::markPoints),
      def("connectPoints", &G::connectPoints),
      def("edgeToEdge", &G::edgeToEdge),
      opt("placed", &G::placed)};
};

// ---- live kinds ----
template <>
struct Record<nd::BlendSpec> {
  static constexpr const char* name = "BlendSpec";
  static constexpr auto fields =
      std::tuple{def("spacing", &nd::BlendSpec::spacing), def("orientation", &nd::BlendSpec::orientation),
                 opt("spine", &nd::BlendSpec::spine), def("keyAnchors", &nd::BlendSpec::keyAnchors),
                 def("starts", &nd::BlendSpec::starts)};
};
template <>
struct Record<nd::EnvelopeOptions> {
  static constexpr const char* name = "EnvelopeOptions";
  static constexpr auto fields = std::tuple{
      def("antiAlias", &nd::EnvelopeOptions::antiAlias), def("preserveShape", &nd::EnvelopeOptions::preserveShape),
      def("distortAppearance", &nd::EnvelopeOptions::distortAppearance),
      def("distortLinearGradients", &nd::EnvelopeOptions::distortLinearGradients),
      def("distortPatternFills", &nd::EnvelopeOptions::distortPatternFills)};
};
template <>
struct Record<nd::MeshPoint> {
  static constexpr const char* name = "MeshPoint";
  static constexpr auto fields =
      std::tuple{req("p", &nd::MeshPoint::pos), req("color", &nd::MeshPoint::color),
                 def("opacity", &nd::MeshPoint::opacity), def_as<HandleQuad>("handles", &nd::MeshPoint::handles)};
};

template <>
struct Tagged<nd::EnvelopeKind> {
  static constexpr std::string_view name = kEnvelopeKindTags.name;
  static constexpr std::string_view tag_key = kEnvelopeKindTags.tag_key;
  static constexpr auto names = kEnvelopeKindTags.names;
  static nd::EnvelopeKind warp_from_content(const BufferedValue& body, Ctx ctx);
  static nd::EnvelopeKind mesh_from_content(const BufferedValue& body, Ctx ctx);
  static nd::EnvelopeKind top_object_from_content(const BufferedValue& body, Ctx ctx);
  static nd::EnvelopeKind read_body(std::size_t index, const BufferedValue& body, Ctx ctx);
  static void write_body(const nd::EnvelopeKind& k, tl::json::Value& o);
};

template <>
struct Tagged<nd::LiveShape> {
  static constexpr std::string_view name = kLiveShapeTags.name;
  static constexpr std::string_view tag_key = kLiveShapeTags.tag_key;
  static constexpr auto names = kLiveShapeTags.names;
  static nd::LiveShape rectangle_from_content(const BufferedValue& body, Ctx ctx);
  static nd::LiveShape ellipse_from_content(const BufferedValue& body, Ctx ctx);
  static nd::LiveShape polygon_from_content(const BufferedValue& body, Ctx ctx);
  static nd::LiveShape line_from_content(const BufferedValue& body, Ctx ctx);
  static nd::LiveShape path_from_content(const BufferedValue& body, Ctx ctx);
  static nd::LiveShape read_body(std::size_t index, const BufferedValue& body, Ctx ctx);
  static void write_body(const nd::LiveShape& s, tl::json::Value& o);
};

template <>
struct Tagged<nd::RepeatKind> {
  static constexpr std::string_view name = kRepeatKindTags.name;
  static constexpr std::string_view tag_key = kRepeatKindTags.tag_key;
  static constexpr auto names = kRepeatKindTags.names;
  static nd::RepeatKind radial_from_content(const BufferedValue& body, Ctx ctx);
  static nd::RepeatKind grid_from_content(const BufferedValue& body, Ctx ctx);
  static nd::RepeatKind mirror_from_content(const BufferedValue& body, Ctx ctx);
  static nd::RepeatKind read_body(std::size_t index, const BufferedValue& body, Ctx ctx);
  static void write_body(const nd::RepeatKind& k, tl::json::Value& o);
};

// ---- node content ----
// The union has no array form, takes only string tags, and reads the members before "type" as
// value trees and those after it from its own input.
nd::NodeKind read_node_kind(const BufferedValue& v, Ctx ctx);
tl::json::Value write_node_kind(const nd::NodeKind& k);
template <>
struct Reader<nd::NodeKind> {
  static nd::NodeKind read(const BufferedValue& v, Ctx ctx) { return read_node_kind(v, ctx); }
};
template <>
struct Writer<nd::NodeKind> {
  static tl::json::Value write(const nd::NodeKind& k) { return write_node_kind(k); }
};
inline constexpr std::array<std::string_view, 12> kNodeKindNames{
    "layer", "group", "path", "compound", "text", "image", "symbolinstance", "blend", "envelope", "mesh", "repeat",
    "placeddocument"};

template <>
struct Record<nd::NodeWire> {
  using W = nd::NodeWire;
  static constexpr const char* name = "NodeWire";
  static constexpr auto fields = std::tuple{
      req("id", &W::id),
      opt("name", &W::name),
      def("visible", &W::visible),
      def("locked", &W::locked),
      def("opacity", &W::opacity),
      def("blend", &W::blend),
      def("isolate", &W::isolate),
      def_as<KnockoutSlot>("knockout", &W::knockout),
      def("knockout_shape", &W::knockout_shape),
      def("appearance", &W::appearance),
      opt("mask", &W::mask),
      opt("trace", &W::trace),
      opt("wrap", &W::wrap),
      opt("graph", &W::graph),
      opt("series_index", &W::series_index),
      opt("shaper", &W::shaper),
      req("kind", &W::kind),
      opt("graphic_style", &W::graphic_style),
      opt("attrs", &W::attrs),
      opt("slice", &W::slice),
      def("bbox_angle", &W::bbox_angle),
      opt("perspective", &W::perspective)};
};

// The places of node records in a document (and of a lone node record): each node is read as soon
// as its text ends, while the tree is still being built, so that no more than the node being read
// is ever held as a tree. A failed read keeps its message until the reader of the enclosing record
// comes to it, so the first failure in reading order is still the one reported.
class NodeTreeShape : public TreeShape {
 public:
  enum Role { kNone = 0, kRoot, kNodeList, kNode, kKind, kMask, kSymbols, kSymbol };
  explicit NodeTreeShape(int root) : root_(root) {}
  int root_role() const override { return root_; }
  int child_role(int parent, const std::string* key, std::size_t index) const override;
  bool finishes(int role) const override { return role == kNode; }
  void finish(int role, BufferedValue& value, int depth) const override;

 private:
  int root_;
};

// The wire record of a node as it would be written (for dumps and round trips).
nd::NodeWire wire_of(const nd::Node& n);

}  // namespace tindrel_doc::json_read

namespace tindrel_doc {
// The records by the names their readers go under.
using node::EdgeEdit;
using node::FaceEdit;
using node::FaceSelector;
using node::LabelStyles;
using node::LinkInfo;
using node::PlacementOptions;
using node::SeriesPaint;
using node::ShaperSpec;
using node::SliceOptions;
using node::TextWrap;
// A repeat node's data: its `kind` and its `source` nodes.
using RepeatBody = node::kind::Repeat;

// Entry points over a value tree (`from_value`) and over the body of a tagged union
// (`from_content`); the node readers convert at once.
struct NodeReaders {
  static std::expected<node::NodeWire, json_read::DocReadError> wire_from_value(const json_read::BufferedValue& v);
  static std::expected<NodeRef, json_read::DocReadError> boxed_from_value(const json_read::BufferedValue& v);
  static std::expected<NodeRef, json_read::DocReadError> boxed_from_content(const json_read::BufferedValue& v);
};

}  // namespace tindrel_doc
