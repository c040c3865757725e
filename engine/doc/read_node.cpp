// Readers of the node record, the node content union and its bodies, and of the records a node
// holds; the dump of a node back into its record.
#include <algorithm>

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/doc/records_node.hpp"
#include "engine/doc/warp.hpp"

namespace tindrel_doc::json_read {

using K = BufferedValue::Kind;

// Both numbers go into the message, and the cap counts as allowed: a caller with a cap of 100
// should come here for 101, not for 100.
void fail_over_cap(std::uint64_t n, std::string_view what, std::uint64_t max) {
  fail(invalid_value("integer `" + tl::num::integer(n) + "`",
                     std::string(what) + " of at most " + tl::num::integer(max)));
}

namespace {

// Length in Unicode scalar values of well-formed UTF-8 (the tree holds only such text).
std::size_t scalar_count(const std::string& s) {
  std::size_t n = 0;
  // Each byte that is not a continuation byte (10xxxxxx) starts a scalar. For the bytes C3 A9, C3
  // & C0 is C0 and counts, A9 & C0 is 80 and does not, so the length is 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) { return tl::utf8::trim_white_space(s); }

// The test counts scalars, not bytes, so one character of several bytes passes, while "" and "ab"
// fail. A letter followed by a separate combining mark has two scalars and fails too.
char32_t read_char(const BufferedValue& v) {
  if (v.kind() != K::String) fail(invalid_type(v, "a character"));
  // This must come before the decoding below, which reads at position 0 and so needs a non-empty
  // string.
  if (scalar_count(v.as_string()) != 1) fail(invalid_value(unexpected(v), "a character"));
  return tl::utf8::at(v.as_string(), 0).first;
}

// One map carries two things: the path, read here, and the wrap settings. Each other member is set
// aside unread and handed to TextWrap::from_content, from which only offset and invert are taken.
WrapShape read_wrap_shape(const BufferedValue& v, Ctx ctx) {
  if (v.kind() != K::Map) fail(invalid_type(v, "struct WrapShape"));
  const Ctx inner = ctx.nested();
  WrapShape out;
  // A flag is needed because out.path holds a value from the start and cannot show whether the key
  // has been met.
  bool path_seen = false;
  BufferedValue::Map others;
  for (const auto& [key, value] : v.as_map()) {
    if (key == "path") {
      if (path_seen) fail(duplicate_field("path"));
      path_seen = true;
      out.path = Reader<PathData>::read(value, inner);
    } else {
      // Nothing is checked at this point: unknown or repeated keys other than "path" are passed
      // along for from_content to judge.
      others.emplace_back(key, value);
    }
  }
  // A missing path is reported ahead of any trouble in the wrap settings, because those are parsed
  // only after this check.
  if (!path_seen) fail(missing_field("path"));
  auto w = nd::TextWrap::from_content(BufferedValue::map(std::move(others)));
  // from_content reports failure through its result, so its message is rethrown here to leave by
  // the same route as the other errors of this reader.
  if (!w) fail(std::move(w.error().message));
  out.offset = w->offset;
  out.invert = w->invert;
  return out;
}

// Elements are read before the upper length is tested, so a bad element among the first two is
// reported ahead of surplus ones.
std::pair<std::string, std::string> Reader<std::pair<std::string, std::string>>::read(const BufferedValue& v, Ctx ctx) {
  static constexpr const char* kExpected = "a tuple of size 2";
  if (v.kind() != K::Seq) fail(invalid_type(v, kExpected));
  const auto& s = v.as_seq();
  std::string parts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    // The index doubles as the length found: a sequence of one element passes at i = 0 and fails
    // at i = 1 with length 1.
    if (i >= s.size()) fail(invalid_length(i, kExpected));
    parts[i] = read_string(s[i]);
  }
  // Only the wording depends on the form being read; three elements are refused either way.
  if (s.size() > 2)
    fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(2) : "fewer elements in array"));
  return {std::move(parts[0]), std::move(parts[1])};
}

// Follows the same length rules as the pair reader above, but each of the two elements is itself a
// list of numbers.
SidesSlot Reader<SidesSlot>::read(const BufferedValue& v, Ctx ctx) {
  static constexpr const char* kExpected = "an array of length 2";
  if (v.kind() != K::Seq) fail(invalid_type(v, kExpected));
  const auto& s = v.as_seq();
  const Ctx inner = ctx.nested();
  SidesSlot out;
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= s.size()) fail(invalid_length(i, kExpected));
    // The numbers are read as Usize, so that type's checks apply, and are then converted to the
    // 64-bit integers the slot stores.
    out.v[i] = convert_via<std::vector<std::uint64_t>>(Reader<std::vector<Usize>>::read(s[i], inner));
  }
  if (s.size() > 2)
    fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(2) : "fewer elements in array"));
  return out;
}

// The value is turned into generic JSON first, which serves both the lookup by enum_code and the
// error text, where the whole value is quoted.
nd::KnockoutMode read_knockout(const BufferedValue& v) {
  const tl::json::Value value = to_generic(v);
  const std::uint8_t code = enum_code(value);
  // 255 marks a value that matches no mode. It must be caught before the cast, which would accept
  // any number.
  if (code == 255) fail("invalid knockout " + tl::json::write(value));
  return static_cast<nd::KnockoutMode>(code);
}

// The record is read in the buffered form whatever form the caller's context has.
nd::LinkInfo read_link_info_buffered(const BufferedValue& v, Ctx ctx) {
  return Reader<nd::LinkInfo>::read(v, ctx.buffered());
}

// A link may take three shapes: null gives no link, a plain string gives a link with just its path
// set, and anything else is read as a full link record.
LinkRepr Reader<LinkRepr>::read(const BufferedValue& v, Ctx ctx) {
  if (v.kind() == K::Unit) return {};
  if (v.kind() == K::String) {
    nd::LinkInfo l;
    l.path = v.as_string();
    return std::optional<nd::LinkInfo>(std::move(l));
  }
  try {
    return std::optional<nd::LinkInfo>(read_link_info_buffered(v, ctx));
  } catch (Fail&) {
    // The inner error is dropped and replaced by one general message, since a failure here means
    // that none of the accepted shapes matched.
    fail(no_untagged_match("Repr"));
  }
}

// ---- bodies of the live shapes, envelope kinds and repeat kinds ----

template <>
struct Record<nd::shape::Rectangle> {
  using S = nd::shape::Rectangle;
  static constexpr const char* name = "Rectangle";
  // Here radii is required and only kinds may fall back to a default; the polygon record below
  // lets both be absent.
  static constexpr auto fields = std::tuple{req("w", &S::w), req("h", &S::h), req("radii", &S::radii),
                                            def("kinds", &S::kinds), req("xf", &S::xf)};
};
// The two pie angles: "a tuple of size 2".
template <>
struct Record<nd::shape::Ellipse> {
  using S = nd::shape::Ellipse;
  static constexpr const char* name = "Ellipse";
  static constexpr auto fields =
      std::tuple{req("w", &S::w), req("h", &S::h), req_as<ScalePair>("pie", &S::pie), req("xf", &S::xf)};
};
template <>
struct Record<nd::shape::Polygon> {
  using S = nd::shape::Polygon;
  static constexpr const char* name = "Polygon";
  // sides goes through SidesCount instead of being read directly as the member's type, so the
  // checks belonging to that type apply.
  static constexpr auto fields = std::tuple{req("radius", &S::radius), req_as<SidesCount>("sides", &S::sides),
                                            req("xf", &S::xf), def("radii", &S::radii), def("kinds", &S::kinds)};
};
template <>
struct Record<nd::shape::Line> {
  using S = nd::shape::Line;
  static constexpr const char* name = "Line";
  static constexpr auto fields = std::tuple{req("a", &S::a), req("b", &S::b)};
};
template <>
struct Record<nd::shape::Path> {
  using S = nd::shape::Path;
  static constexpr const char* name = "Path";
  static constexpr auto fields = std::tuple{req("base", &S::base), def("radii", &S::radii), def("kinds", &S::kinds)};
};

// Both the name of the union and that of the variant go along with the body. The outer braces wrap
// the shape into LiveShape, whose variant member is v.
nd::LiveShape Tagged<nd::LiveShape>::rectangle_from_content(const BufferedValue& body, Ctx ctx) {
  return {read_variant_record<nd::shape::Rectangle>(body, ctx, name, "Rectangle")};
}
nd::LiveShape Tagged<nd::LiveShape>::polygon_from_content(const BufferedValue& body, Ctx ctx) {
  return {read_variant_record<nd::shape::Polygon>(body, ctx, name, "Polygon")};
}
nd::LiveShape Tagged<nd::LiveShape>::ellipse_from_content(const BufferedValue& body, Ctx ctx) {
  return {read_variant_record<nd::shape::Ellipse>(body, ctx, name, "Ellipse")};
}
nd::LiveShape Tagged<nd::LiveShape>::line_from_content(const BufferedValue& body, Ctx ctx) {
  return {read_variant_record<nd::shape::Line>(body, ctx, name, "Line")};
}
nd::LiveShape Tagged<nd::LiveShape>::path_from_content(const BufferedValue& body, Ctx ctx) {
  return {read_variant_record<nd::shape::Path>(body, ctx, name, "Path")};
}
// The case order must agree with names and with the order of alternatives in LiveShape::v, because
// write_body picks the tag by s.v.index(). An index above 3 is read as a path.
nd::LiveShape Tagged<nd::LiveShape>::read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
  switch (index) {
    case 0: return rectangle_from_content(body, ctx);
    case 1: return ellipse_from_content(body, ctx);
    case 2: return polygon_from_content(body, ctx);
    case 3: return line_from_content(body, ctx);
    default: return path_from_content(body, ctx);
  }
}
// The tag and the body's fields are written side by side into one object, not nested. The visit
// picks the Record by the shape's type, so a shape added to the variant needs a Record of its own.
void Tagged<nd::LiveShape>::write_body(const nd::LiveShape& s, tl::json::Value& o) {
  o.set(std::string(tag_key), std::string(names[s.v.index()]));
  std::visit([&](const auto& body) { write_fields(body, o); }, s.v);
}

namespace {
// Stored form of a warp: the style is held as text, while the envelope kind built from it holds a
// code as well.
struct WarpRepr {
  std::string style;
  double bend = 0.0, h = 0.0, v = 0.0;
  bool horizontal = true;
};
// Points and handle sets are two separate lists here, whereas the mesh in memory normally keeps
// each set inside its point.
struct EnvelopeMeshRepr {
  std::uint32_t rows = 0, cols = 0;
  std::vector<Point> points;
  std::vector<HandleQuad> handles;
};
// The stored field is called path; the envelope kind holds the same data as outline, so this small
// type bridges the two names.
struct TopObjectRepr {
  PathData path;
};
}  // namespace

template <>
struct Record<WarpRepr> {
  [[maybe_unused]] static constexpr const char* name = "Warp";
  // Only style is required; a warp that gives nothing else ends up with zero bend, h and v, and
  // horizontal true.
  static constexpr auto fields = std::tuple{req("style", &WarpRepr::style), def("bend", &WarpRepr::bend),
                                            def("h", &WarpRepr::h), def("v", &WarpRepr::v),
                                            def("horizontal", &WarpRepr::horizontal)};
};
template <>
struct Record<EnvelopeMeshRepr> {
  [[maybe_unused]] static constexpr const char* name = "Mesh";
  static constexpr auto fields = std::tuple{req("rows", &EnvelopeMeshRepr::rows), req("cols", &EnvelopeMeshRepr::cols),
                                            req("points", &EnvelopeMeshRepr::points),
                                            def("handles", &EnvelopeMeshRepr::handles)};
};
template <>
struct Record<TopObjectRepr> {
  [[maybe_unused]] static constexpr const char* name = "TopObject";
  static constexpr auto fields = std::tuple{req("path", &TopObjectRepr::path)};
};

nd::EnvelopeKind Tagged<nd::EnvelopeKind>::warp_from_content(const BufferedValue& body, Ctx ctx) {
  auto w = read_variant_record<WarpRepr>(body, ctx, name, "Warp");
  // The style text is used twice: first to find the code, then moved in as the name. Braced
  // initialisers run from left to right, so the lookup sees the text before it is moved away.
  return nd::envelope_kind::Warp{live::warp_style_from_name(w.style), w.bend, w.h, w.v, w.horizontal,
                                 std::move(w.style)};
}
// The points become mesh points (opacity 1) holding their handle sets when there is one per point;
// otherwise the sets are kept as read, beside the points.
nd::EnvelopeKind Tagged<nd::EnvelopeKind>::mesh_from_content(const BufferedValue& body, Ctx ctx) {
  auto m = read_variant_record<EnvelopeMeshRepr>(body, ctx, name, "Mesh");
  nd::envelope_kind::Mesh out;
  out.rows = m.rows;
  out.cols = m.cols;
  out.points.reserve(m.points.size());
  for (const Point& p : m.points) out.points.push_back(nd::MeshPoint{p, {}, {}, 1.0f});
  // The number of sets read is kept because write_body compares it with the number of points to
  // learn where the sets are held.
  out.handle_count = m.handles.size();
  // With 4 points and 4 sets, each set goes into its point. With 4 points and 2 sets, both go to
  // out.handles and the points' own handles stay empty.
  if (m.handles.size() == m.points.size())
    for (std::size_t i = 0; i < m.points.size(); ++i) out.points[i].handles = m.handles[i].v;
  else
    for (const HandleQuad& h : m.handles) out.handles.push_back(h.v);
  return out;
}
nd::EnvelopeKind Tagged<nd::EnvelopeKind>::top_object_from_content(const BufferedValue& body, Ctx ctx) {
  return nd::envelope_kind::TopObject{read_variant_record<TopObjectRepr>(body, ctx, name, "TopObject").path};
}
// The cases must follow the order of names and of the alternatives in EnvelopeKind, since
// write_body looks up the tag by k.index().
nd::EnvelopeKind Tagged<nd::EnvelopeKind>::read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
  switch (index) {
    case 0: return warp_from_content(body, ctx);
    case 1: return mesh_from_content(body, ctx);
    default: return top_object_from_content(body, ctx);
  }
}
// Does the work of the three readers backwards: each kind is copied into its stored form, whose
// Record then writes the fields beside the tag.
void Tagged<nd::EnvelopeKind>::write_body(const nd::EnvelopeKind& k, tl::json::Value& o) {
  o.set(std::string(tag_key), std::string(names[k.index()]));
  if (const auto* w = std::get_if<nd::envelope_kind::Warp>(&k)) {
    // Position in this table is the style code, so entries may not be reordered, and the bound of
    // 15 below has to change with its length.
    static constexpr const char* styles[] = {"arc",   "arcLower", "arcUpper", "arch",    "bulge",
                                             "shellLower", "shellUpper", "flag", "wave", "fish",
                                             "rise",  "fisheye",  "inflate",  "squeeze", "twist"};
    WarpRepr r{w->name, w->bend, w->h, w->v, w->horizontal};
    // The name kept from reading wins, so it is written back as it came. The table serves a warp
    // built without a name: code 3 gives "arch".
    if (r.style.empty() && w->style < 15) r.style = styles[w->style];
    write_fields(r, o);
  } else if (const auto* m = std::get_if<nd::envelope_kind::Mesh>(&k)) {
    EnvelopeMeshRepr r;
    r.rows = m->rows;
    r.cols = m->cols;
    for (const auto& p : m->points) r.points.push_back(p.pos);
    // Equal counts mean the sets sit in the points, as mesh_from_content placed them. Code that
    // adds or removes points must keep handle_count in step, or the sets are looked for in the
    // wrong place.
    if (m->handle_count == m->points.size())
      for (const auto& p : m->points) r.handles.push_back(p.handles);
    else
      for (const auto& h : m->handles) r.handles.push_back(h);
    write_fields(r, o);
  } else {
    write_fields(TopObjectRepr{std::get<nd::envelope_kind::TopObject>(k).outline}, o);
  }
}

namespace {
// A grid's tile layout: the tile type's code and the brick shift.
struct TileSlot {
  std::uint8_t type = 0;
  double offset = 0.5;
};
struct BrickRepr {
  double offset = 0.5;
};
// Member order matters: write_body fills this type by position, and swapping two members of like
// type, such as flipRows and flipCols, would still compile.
struct GridRepr {
  double hSpacing = 0.0, vSpacing = 0.0;
  std::uint32_t rows = 3, cols = 3;
  TileSlot gridType;
  bool flipRows = false, flipCols = false;
};
}  // namespace

template <>
struct Record<BrickRepr> {
  [[maybe_unused]] static constexpr const char* name = "Brick";
  static constexpr auto fields = std::tuple{def("offset", &BrickRepr::offset)};
};
// The TileType bodies that carry data.
TileSlot brick_by_row_from_content(const BufferedValue& body, Ctx ctx) {
  return {1, read_variant_record<BrickRepr>(body, ctx, kTileTypeTags.name, "BrickByRow").offset};
}
TileSlot brick_by_column_from_content(const BufferedValue& body, Ctx ctx) {
  return {2, read_variant_record<BrickRepr>(body, ctx, kTileTypeTags.name, "BrickByColumn").offset};
}
template <>
struct Reader<TileSlot> {
  static TileSlot read(const BufferedValue& v, Ctx ctx) {
    auto [index, body] = take_tag<kTileTypeTags>(v);
    // The body is read in the buffered form, because take_tag has already split the tag from the
    // remaining members.
    const Ctx inner = ctx.buffered();
    if (index == 1) return brick_by_row_from_content(body, inner);
    if (index == 2) return brick_by_column_from_content(body, inner);
    // The other tile types carry no data, so what is left beside the tag is still checked as an
    // empty body before the index becomes the type code.
    read_unit_body(body);
    return TileSlot{static_cast<std::uint8_t>(index), 0.0};
  }
};
template <>
struct Writer<TileSlot> {
  static tl::json::Value write(const TileSlot& t) {
    tl::json::Value o = tl::json::Value::object();
    // The code is held to 4 at most so the lookup stays within the table: a type of 7 is written
    // with the name at index 4.
    o.set("type", std::string(kTileTypeTags.names[std::min<std::size_t>(t.type, 4)]));
    if (t.type == 1 || t.type == 2) o.set("offset", t.offset);
    return o;
  }
};
template <>
struct Record<GridRepr> {
  [[maybe_unused]] static constexpr const char* name = "Grid";
  static constexpr auto fields =
      std::tuple{req("hSpacing", &GridRepr::hSpacing), req("vSpacing", &GridRepr::vSpacing),
                 def("rows", &GridRepr::rows),         def("cols", &GridRepr::cols),
                 def("gridType", &GridRepr::gridType), def("flipRows", &GridRepr::flipRows),
                 def("flipCols", &GridRepr::flipCols)};
};
template <>
struct Record<nd::repeat_kind::Radial> {
  using R = nd::repeat_kind::Radial;
  static constexpr const char* name = "Radial";
  static constexpr auto fields =
      std::tuple{req("instances", &R::instances),       req("radius", &R::radius),
                 req("center", &R::center),             def("reverseOverlap", &R::reverseOverlap),
                 def("startAngle", &R::startAngle),     def("endAngle", &R::endAngle)};
  // Sets a starting endAngle of 360, for a radial repeat that does not state the field.
  static R make() {
    R r;
    r.endAngle = 360.0;
    return r;
  }
};
template <>
struct Record<nd::repeat_kind::Mirror> {
  using R = nd::repeat_kind::Mirror;
  static constexpr const char* name = "Mirror";
  static constexpr auto fields = std::tuple{req("angle", &R::angle), req("center", &R::center)};
};

nd::RepeatKind Tagged<nd::RepeatKind>::radial_from_content(const BufferedValue& body, Ctx ctx) {
  return read_variant_record<nd::repeat_kind::Radial>(body, ctx, name, "Radial");
}
// The nested tile slot is flattened into a type code and a shift. These come last in Grid, after
// the two flips, though gridType stands before the flips in GridRepr.
nd::RepeatKind Tagged<nd::RepeatKind>::grid_from_content(const BufferedValue& body, Ctx ctx) {
  const auto g = read_variant_record<GridRepr>(body, ctx, name, "Grid");
  return nd::repeat_kind::Grid{g.hSpacing, g.vSpacing,       g.rows, g.cols, g.flipRows, g.flipCols,
                               g.gridType.type, g.gridType.offset};
}
nd::RepeatKind Tagged<nd::RepeatKind>::mirror_from_content(const BufferedValue& body, Ctx ctx) {
  return read_variant_record<nd::repeat_kind::Mirror>(body, ctx, name, "Mirror");
}
// As with the other unions, the case order is tied to names and to the variant's alternatives.
nd::RepeatKind Tagged<nd::RepeatKind>::read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
  switch (index) {
    case 0: return radial_from_content(body, ctx);
    case 1: return grid_from_content(body, ctx);
    default: return mirror_from_content(body, ctx);
  }
}
void Tagged<nd::RepeatKind>::write_body(const nd::RepeatKind& k, tl::json::Value& o) {
  o.set(std::string(tag_key), std::string(names[k.index()]));
  // The grid alone needs a stored form, to rebuild its nested gridType object; radial and mirror
  // have Records of their own and are written directly.
  if (const auto* g = std::get_if<nd::repeat_kind::Grid>(&k)) {
    write_fields(GridRepr{g->hSpacing, g->vSpacing, g->rows, g->cols, TileSlot{g->gridType, g->gridShift},
                          g->flipRows, g->flipCols},
                 o);
  } else if (const auto* r = std::get_if<nd::repeat_kind::Radial>(&k)) {
    write_fields(*r, o);
  } else {
    write_fields(std::get<nd::repeat_kind::Mirror>(k), o);
  }
}

// ---- node content bodies ----

template <>
struct Record<nd::kind::Layer> {
  using B = nd::kind::Layer;
  static constexpr const char* name = "Layer";
  static constexpr auto fields =
      std::tuple{req("color", &B::color),       def("template", &B::template_), def("printable", &B::printable),
                 req("children", &B::children), def("clip", &B::clip),          def("preview", &B::preview),
                 opt("dim_images", &B::dim_images)};
};
template <>
struct Record<nd::kind::Group> {
  using B = nd::kind::Group;
  static constexpr const char* name = "Group";
  static constexpr auto fields = std::tuple{req("children", &B::children), def("clip", &B::clip)};
};
template <>
struct Record<nd::kind::Path> {
  using B = nd::kind::Path;
  static constexpr const char* name = "Path";
  // The stored key "path" fills the member called data, so a search for one name will not find the
  // other.
  static constexpr auto fields = std::tuple{req("path", &B::data), def("rule", &B::rule), opt("live", &B::live),
                                            def("clipping", &B::clipping), def("guide", &B::guide)};
};

// The key list is taken from the Record above, so the positions returned follow its field order.
// It is built on the first call and kept.
std::size_t path_field_from_str(std::string_view key) {
  static const auto keys = field_keys<nd::kind::Path>();
  return field_identifier(keys, key);
}

std::size_t polygon_field_from_str(std::string_view key) {
  static const auto keys = field_keys<nd::shape::Polygon>();
  return field_identifier(keys, key);
}
template <>
struct Record<nd::kind::CompoundPath> {
  using B = nd::kind::CompoundPath;
  static constexpr const char* name = "CompoundPath";
  static constexpr auto fields = std::tuple{req("children", &B::children), def("rule", &B::rule)};
};
template <>
struct Record<nd::ImageRecord> {
  using B = nd::ImageRecord;
  static constexpr const char* name = "ImageRecord";
  // link is spelled out as a full Field so that it is read through LinkRepr, which is what lets an
  // image's link be null, a bare path string or a record.
  static constexpr auto fields = std::tuple{
      req("key", &B::key), req("width", &B::width), req("height", &B::height), req("xf", &B::xf),
      Field<B, std::optional<nd::LinkInfo>, LinkRepr>{"link", &B::link, Presence::Optional},
      def("placement", &B::placement)};
};
template <>
struct Record<nd::kind::Symbol> {
  using B = nd::kind::Symbol;
  static constexpr const char* name = "Symbol";
  static constexpr auto fields = std::tuple{req("symbol", &B::symbol), req("xf", &B::xf)};
};
template <>
struct Record<nd::kind::Blend> {
  using B = nd::kind::Blend;
  static constexpr const char* name = "Blend";
  static constexpr auto fields = std::tuple{req("children", &B::children), def("spec", &B::spec)};
};
template <>
struct Record<nd::kind::Envelope> {
  using B = nd::kind::Envelope;
  static constexpr const char* name = "Envelope";
  // Two keys differ from their members: "content" fills children and "kind" fills deformation. The
  // child_role function below must know "content" as a key that holds nodes.
  static constexpr auto fields =
      std::tuple{req("content", &B::children), req("kind", &B::deformation), def("fidelity", &B::fidelity),
                 def_as<bool>("editing", &B::editing), def("options", &B::options), def("frame", &B::frame)};
  // The starting fidelity is 50, for envelopes that leave the field out.
  static B make() {
    B b;
    b.fidelity = 50.0;
    return b;
  }
};

std::size_t envelope_body_field(std::string_view key) {
  static const auto keys = field_keys<nd::kind::Envelope>();
  return field_identifier(keys, key);
}
template <>
struct Record<nd::kind::Mesh> {
  using B = nd::kind::Mesh;
  static constexpr const char* name = "Mesh";
  static constexpr auto fields = std::tuple{req("rows", &B::rows), req("cols", &B::cols), req("points", &B::points)};
};
template <>
struct Record<nd::kind::Repeat> {
  using B = nd::kind::Repeat;
  static constexpr const char* name = "Repeat";
  // The source node list lands in children and "kind" in repeat, so code that walks children need
  // not know the stored names.
  static constexpr auto fields = std::tuple{req("kind", &B::repeat), req("source", &B::children)};
};
template <>
struct Record<nd::PlacedDocument> {
  using B = nd::PlacedDocument;
  static constexpr const char* name = "PlacedDocument";
  // Unlike the image's link, this one is required and is read as the member's own type, without
  // the null and bare string shapes.
  static constexpr auto fields =
      std::tuple{req("link", &B::link),   req("key", &B::key), def("bounding", &B::bounding),
                 req("width", &B::width), req("height", &B::height), req("xf", &B::xf),
                 def("placement", &B::placement)};
};

// The tag may stand anywhere in the map, so it is located first and the other members are then fed
// to the Record it selects.
nd::NodeKind read_node_kind(const BufferedValue& v, Ctx ctx) {
  if (v.kind() != K::Map) fail(invalid_type(v, "an object kind (a map with `type`)"));
  const auto& members = v.as_map();
  // The map's size stands for "not found", as no member can have that index.
  std::size_t t = members.size();
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].first == "type") {
      t = i;
      break;
    }
  if (t == members.size()) fail(missing_field("type"));
  // A second "type" is refused even when it repeats the same value.
  for (std::size_t i = t + 1; i < members.size(); ++i)
    if (members[i].first == "type") fail(duplicate_field("type"));
  const BufferedValue& tag = members[t].second;
  if (tag.kind() != K::String) fail(invalid_type(tag, "a string"));
  static const std::vector<std::string_view> names(kNodeKindNames.begin(), kNodeKindNames.end());
  const auto found = std::find(names.begin(), names.end(), tag.as_string());
  if (found == names.end()) fail(unknown_variant(tag.as_string(), names));
  const Ctx inner = ctx.nested();
  // Members ahead of the tag are read in the tree form, those after it in the caller's form, both
  // at the same depth. In {"children", "type", "clip"} t is 1, so children gets before and clip
  // gets inner.
  const Ctx before{Form::Tree, inner.depth};
  // Visits the members in their stored order but leaves out the tag itself, so that the Record
  // does not meet "type" as a field.
  auto body = [&](auto&& visit) {
    for (std::size_t i = 0; i < t; ++i) visit(members[i].first, members[i].second, before);
    for (std::size_t i = t + 1; i < members.size(); ++i) visit(members[i].first, members[i].second, inner);
  };
  // The case numbers are positions in kNodeKindNames and must also match the alternatives of
  // NodeKind, because write_node_kind takes the name by k.index().
  switch (found - names.begin()) {
    case 0: return read_record_members<nd::kind::Layer>(body);
    case 1: return read_record_members<nd::kind::Group>(body);
    case 2: return read_record_members<nd::kind::Path>(body);
    case 3: return read_record_members<nd::kind::CompoundPath>(body);
    case 4: return nd::kind::Type{Box<TextObject>(read_record_members<TextObject>(body))};
    case 5: return nd::kind::Image{Box<nd::ImageRecord>(read_record_members<nd::ImageRecord>(body))};
    case 6: return read_record_members<nd::kind::Symbol>(body);
    case 7: return read_record_members<nd::kind::Blend>(body);
    case 8: return read_record_members<nd::kind::Envelope>(body);
    case 9: return read_record_members<nd::kind::Mesh>(body);
    case 10: return read_record_members<nd::kind::Repeat>(body);
    default: return nd::kind::Placed{Box<nd::PlacedDocument>(read_record_members<nd::PlacedDocument>(body))};
  }
}

tl::json::Value write_node_kind(const nd::NodeKind& k) {
  tl::json::Value o = tl::json::Value::object();
  o.set("type", std::string(kNodeKindNames[k.index()]));
  // Text, image and placed bodies sit behind a box, so their content is written instead of the
  // wrapper; every other body is its own record.
  std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, nd::kind::Type>)
          write_fields(*body.text, o);
        else if constexpr (std::is_same_v<B, nd::kind::Image>)
          write_fields(*body.image, o);
        else if constexpr (std::is_same_v<B, nd::kind::Placed>)
          write_fields(*body.doc, o);
        else
          write_fields(body, o);
      },
      k);
  return o;
}

// Accepts two inputs: a node that NodeTreeShape::finish has already built, or a plain value that
// is read as a wire record and converted here.
nd::NodeRef read_node_ref(const BufferedValue& v, Ctx ctx) {
  if (v.kind() == K::Held) {
    // A held value without a pointer is a failure put by earlier; its text is the message, and
    // only now is it raised.
    if (!v.held_value()) fail(v.as_string());
    // The pointer carries no type, so this cast relies on finish storing exactly a const NodeRef.
    return *static_cast<const nd::NodeRef*>(v.held_value().get());
  }
  return nd::NodeRef::make(nd::convert_wire_record(Reader<nd::NodeWire>::read(v, ctx)));
}

// Flattens a node and its extras into one wire record. A field added to either has to be copied
// here as well, or it will be missing from the dump.
nd::NodeWire wire_of(const nd::Node& n) {
  nd::NodeWire w;
  w.id = n.id;
  w.name = n.name;
  w.visible = n.visible;
  w.locked = n.locked;
  w.opacity = n.opacity;
  w.blend = n.blend;
  w.isolate = n.isolate;
  w.knockout = n.knockout;
  w.knockout_shape = n.knockout_shape;
  w.appearance = n.appearance;
  // A node without extras takes the default ones, so the copies below need no test for their
  // presence.
  const nd::NodeExtras& e = n.extras_or_default();
  w.mask = e.mask;
  w.trace = e.trace;
  w.wrap = e.wrap;
  w.graph = e.graph;
  w.series_index = e.series_index;
  w.shaper = e.shaper;
  w.kind = n.kind;
  w.graphic_style = e.graphic_style;
  w.attrs = e.attrs;
  w.slice = e.slice;
  w.bbox_angle = n.bbox_angle;
  w.perspective = e.perspective;
  return w;
}

// Replaces a node's raw value with the built node, so that read_node_ref takes the finished node
// when the parent is read. A failure is stored in the value and not thrown, so it surfaces only
// where that value is read.
void NodeTreeShape::finish(int role, BufferedValue& value, int depth) const {
  // A lone node record at the root is left to the caller.
  if (role != kNode || (depth == 0 && root_ == kNode)) return;
  // Must be noted before value is overwritten, because afterwards its kind no longer tells whether
  // the node came as a sequence.
  const bool was_seq = value.kind() == K::Seq;
  try {
    auto node = std::make_shared<const nd::NodeRef>(read_node_ref(value, Ctx{Form::Tree, depth}));
    value = BufferedValue::held(std::move(node), was_seq);
  } catch (Fail& f) {
    value = BufferedValue::held_failure(std::move(f.message), was_seq);
  }
}

// Tells which role a child has, given its parent's role; 0 means that no node is looked for below
// it. From the root, "layers" leads to a node list, its elements are nodes, "kind" then "children"
// leads to the next list, and so on down.
int NodeTreeShape::child_role(int parent, const std::string* key, std::size_t index) const {
  // A child is known by its key in a map, or by its position when the record is a sequence and key
  // is null.
  auto is = [&](const char* k, std::size_t i) { return key ? *key == k : index == i; };
  switch (parent) {
    case kRoot:
      if (key && *key == "layers") return kNodeList;
      if (key && *key == "symbols") return kSymbols;
      return 0;
    case kSymbols: return kSymbol;
    case kSymbol: return is("art", 1) ? kNode : 0;
    case kNodeList: return kNode;
    case kNode:
      // Positions count from zero in the wire record's field order, as in wire_of: mask is 10 and
      // kind is 16. A field inserted ahead of them means changing these numbers.
      if (is("kind", 16)) return kKind;
      if (is("mask", 10)) return kMask;
      return 0;
    case kMask: return is("art", 0) ? kNode : 0;
    case kKind:
      // Only keys are tested, because read_node_kind accepts nothing but a map. All three keys
      // fill a children member in the Records above.
      if (key && (*key == "children" || *key == "content" || *key == "source")) return kNodeList;
      return 0;
    default: return 0;
  }
}

// Goes through the wire record, so the output has the same fields that reading a node expects.
tl::json::Value write_node(const nd::Node& n) { return Writer<nd::NodeWire>::write(wire_of(n)); }

}  // namespace tindrel_doc::json_read

namespace tindrel_doc {

// Stops at the wire record, without the conversion into a node that the two boxed readers include.
// Errors come back in the result.
std::expected<node::NodeWire, json_read::DocReadError> NodeReaders::wire_from_value(const json_read::BufferedValue& v) {
  return json_read::read_tree<node::NodeWire>(v);
}
std::expected<NodeRef, json_read::DocReadError> NodeReaders::boxed_from_value(const json_read::BufferedValue& v) {
  return json_read::read_tree<NodeRef>(v);
}
// Differs from boxed_from_value only in reading by the buffered rules, which affects the wording
// of some errors.
std::expected<NodeRef, json_read::DocReadError> NodeReaders::boxed_from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<NodeRef>(v);
}
std::expected<NodeRef, json_read::DocReadError> node::Node::boxed_from_value(const json_read::BufferedValue& v) {
  return NodeReaders::boxed_from_value(v);
}
std::expected<NodeRef, json_read::DocReadError> node::Node::boxed_from_content(const json_read::BufferedValue& v) {
  return NodeReaders::boxed_from_content(v);
}

}  // namespace tindrel_doc
