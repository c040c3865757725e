// Entry points of the records that a node's look is made of, and the wrap settings beside a path.
#include "engine/doc/records.hpp"
#include "engine/doc/records_attach.hpp"
#include "engine/doc/records_node.hpp"

namespace tindrel_doc {

// Takes the same argument type as `from_content`, so the compiler cannot catch a mix-up between
// the two. This one hands the value to `read_tree`, the other to `read_buffered`.
std::expected<Effect, json_read::DocReadError> Effect::from_value(const json_read::BufferedValue& v) {
  return json_read::read_tree<Effect>(v);
}

std::expected<Effect, json_read::DocReadError> Effect::from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<Effect>(v);
}

std::expected<Appearance, json_read::DocReadError> Appearance::from_value(const json_read::BufferedValue& v) {
  return json_read::read_tree<Appearance>(v);
}

// The readers named after their records, over a value tree (`from_value`) or a union's body.
#define TL_DOC_FROM_VALUE(T)                                                                  \
  std::expected<T, json_read::DocReadError> T::from_value(const json_read::BufferedValue& v) { \
    return json_read::read_tree<T>(v);                                                         \
  }
// The argument is pasted in as return type, class qualifier and template argument, so a nested
// name such as `node::TextWrap` works from this namespace. Each listed type must declare the
// static member in its class, and may be listed only once. The expansion ends with the function's
// closing brace, so no semicolon follows.
TL_DOC_FROM_VALUE(AreaOptions)
TL_DOC_FROM_VALUE(TextRun)
TL_DOC_FROM_VALUE(InlineArt)
TL_DOC_FROM_VALUE(CharStyle)
TL_DOC_FROM_VALUE(Dash)
TL_DOC_FROM_VALUE(Vec2)
TL_DOC_FROM_VALUE(node::TextWrap)
TL_DOC_FROM_VALUE(WrapShape)
TL_DOC_FROM_VALUE(node::LabelStyles)
TL_DOC_FROM_VALUE(node::SeriesPaint)
TL_DOC_FROM_VALUE(node::GraphSpec)
TL_DOC_FROM_VALUE(node::SliceOptions)
TL_DOC_FROM_VALUE(node::ShaperSpec)
TL_DOC_FROM_VALUE(node::FaceSelector)
TL_DOC_FROM_VALUE(node::FaceEdit)
TL_DOC_FROM_VALUE(node::EdgeEdit)
TL_DOC_FROM_VALUE(node::NodeWire)
TL_DOC_FROM_VALUE(node::OpacityMask)
TL_DOC_FROM_VALUE(node::ObjectAttributes)
TL_DOC_FROM_VALUE(node::PerspectiveAttachment)
TL_DOC_FROM_VALUE(node::BlendSpec)
TL_DOC_FROM_VALUE(node::EnvelopeOptions)
TL_DOC_FROM_VALUE(node::MeshPoint)
#undef TL_DOC_FROM_VALUE

std::expected<ScriptMetrics, json_read::DocReadError> ScriptMetrics::from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<ScriptMetrics>(v);
}

std::expected<Appearance, json_read::DocReadError> Appearance::from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<Appearance>(v);
}
std::expected<tl::Arc<Appearance>, json_read::DocReadError> Appearance::shared_from_content(
    const json_read::BufferedValue& v) {
  // Reads the plain value first and shares it afterwards, so a failed read never reaches `make`.
  auto a = from_content(v);
  // The error type is the same but the expected's value type is not, so the error has to be moved
  // into a new result instead of returning `a` itself.
  if (!a) return std::unexpected(std::move(a.error()));
  return tl::Arc<Appearance>::make(std::move(*a));
}
// Calls `make` each time and keeps no instance here, so callers should not rely on two results
// being the same object.
tl::Arc<Appearance> Appearance::default_shared() { return tl::Arc<Appearance>::make(); }

std::expected<FillLayer, json_read::DocReadError> FillLayer::from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<FillLayer>(v);
}
std::expected<StrokeLayer, json_read::DocReadError> StrokeLayer::from_content(const json_read::BufferedValue& v) {
  return json_read::read_buffered<StrokeLayer>(v);
}
std::expected<node::ObjectAttributes, json_read::DocReadError> node::ObjectAttributes::from_content(
    const json_read::BufferedValue& v) {
  return json_read::read_buffered<node::ObjectAttributes>(v);
}
std::expected<node::OpacityMask, json_read::DocReadError> node::OpacityMask::from_content(
    const json_read::BufferedValue& v) {
  return json_read::read_buffered<node::OpacityMask>(v);
}

#define TL_DOC_FROM_CONTENT(T)                                                                 \
  std::expected<T, json_read::DocReadError> T::from_content(const json_read::BufferedValue& v) { \
    return json_read::read_buffered<T>(v);                                                     \
  }
// This list differs from the `from_value` one. `WidthProfile` and `PressureProfile` appear only
// here, and `node::TextWrap` is left out because its `from_content` is written by hand below;
// adding it would define that function twice.
TL_DOC_FROM_CONTENT(Dash)
TL_DOC_FROM_CONTENT(Vec2)
TL_DOC_FROM_CONTENT(WidthProfile)
TL_DOC_FROM_CONTENT(PressureProfile)
TL_DOC_FROM_CONTENT(CharStyle)
TL_DOC_FROM_CONTENT(WrapShape)
TL_DOC_FROM_CONTENT(node::PerspectiveAttachment)
TL_DOC_FROM_CONTENT(node::BlendSpec)
TL_DOC_FROM_CONTENT(node::EnvelopeOptions)
TL_DOC_FROM_CONTENT(node::MeshPoint)
TL_DOC_FROM_CONTENT(node::NodeWire)
#undef TL_DOC_FROM_CONTENT

std::expected<Box<node::PerspectiveAttachment>, json_read::DocReadError>
node::PerspectiveAttachment::boxed_from_content(const json_read::BufferedValue& v) {
  // Follows the same steps as `Appearance::shared_from_content`: read by value, pass an error on,
  // and box only a value that was read.
  auto p = from_content(v);
  if (!p) return std::unexpected(std::move(p.error()));
  return Box<PerspectiveAttachment>(std::move(*p));
}

// Takes the entries keyed `offset` and `invert` and leaves every other entry untouched.
std::expected<node::TextWrap, json_read::DocReadError> node::TextWrap::from_content(
    const json_read::BufferedValue& entries) {
  using namespace json_read;
  // The loop reports problems by throwing, and the handler below turns a `Fail` into the error
  // result. Other exception types are not caught and pass through to the caller.
  try {
    // Supplies the starting values, so a key that is absent leaves its member as `make` set it.
    // With no matching entries this value is returned unchanged.
    TextWrap out = Record<TextWrap>::make();
    bool offset_seen = false;
    bool invert_seen = false;
    for (const auto& [key, value] : entries.as_map()) {
      if (key == "offset") {
        // The flag is needed because the value cannot show whether the key was met: an explicit
        // offset may equal the starting one. With `offset` given as 4 and then 9, the first entry
        // stores 4, and the second fails before 9 is read, so the caller gets an error and not a
        // partly filled result.
        if (offset_seen) fail(duplicate_field("offset"));
        offset_seen = true;
        out.offset = read_f64(value);
      } else if (key == "invert") {
        if (invert_seen) fail(duplicate_field("invert"));
        invert_seen = true;
        out.invert = read_bool(value);
      }
    }
    return out;
  } catch (Fail& f) {
    // The message can be moved because the exception is caught by non-const reference.
    return std::unexpected(DocReadError{std::move(f.message)});
  }
}

std::expected<node::LinkInfo, json_read::DocReadError> node::LinkInfo::from_value(const json_read::BufferedValue& v) {
  return json_read::read_tree<LinkInfo>(v);
}
// The result has two layers: an error, or a successful read whose optional may or may not hold a
// link. Callers need to check both before using the link.
std::expected<std::optional<node::LinkInfo>, json_read::DocReadError> node::LinkInfo::from_link_value(
    const json_read::BufferedValue& v) {
  // Reads through `LinkRepr` and keeps only its `link` member. The context is a default one, as no
  // enclosing reader passes one in.
  return json_read::read_guarded(
      [&] { return json_read::Reader<json_read::LinkRepr>::read(v, json_read::Ctx{}).link; });
}
std::expected<node::PlacementOptions, json_read::DocReadError> node::PlacementOptions::from_value(
    const json_read::BufferedValue& v) {
  return json_read::read_tree<PlacementOptions>(v);
}

// Despite the general name it reads a knockout mode only. It and `knockout_from_content` run the
// same `read_knockout`, so a change there alters both.
std::expected<node::KnockoutMode, json_read::DocReadError> enum_code_from_value(const json_read::BufferedValue& v) {
  return json_read::read_guarded([&] { return json_read::read_knockout(v); });
}
std::expected<node::KnockoutMode, json_read::DocReadError> knockout_from_content(const json_read::BufferedValue& v) {
  return json_read::read_guarded([&] { return json_read::read_knockout(v); });
}

}  // namespace tindrel_doc

// The readers named after the geometry records; the records themselves live in engine/geom.
namespace tindrel_geom {

namespace jr = tindrel_doc::json_read;

// These are members of geometry classes, so they must be defined in a namespace that encloses
// those classes; the reading itself is done by the document's templates, reached through `jr`.
std::expected<Point, jr::DocReadError> Point::from_value(const jr::BufferedValue& v) { return jr::read_tree<Point>(v); }
std::expected<Rect, jr::DocReadError> Rect::from_value(const jr::BufferedValue& v) { return jr::read_tree<Rect>(v); }
std::expected<Affine, jr::DocReadError> Affine::from_value(const jr::BufferedValue& v) { return jr::read_tree<Affine>(v); }
std::expected<Point, jr::DocReadError> Point::from_content(const jr::BufferedValue& v) {
  return jr::read_buffered<Point>(v);
}
std::expected<Rect, jr::DocReadError> Rect::from_content(const jr::BufferedValue& v) {
  return jr::read_buffered<Rect>(v);
}
std::expected<Affine, jr::DocReadError> Affine::from_content(const jr::BufferedValue& v) {
  return jr::read_buffered<Affine>(v);
}

namespace path {
// Yields the anchor in its written form, without the conversion to a path-model `Anchor` that
// reading a subpath performs.
std::expected<AnchorRepr, jr::DocReadError> AnchorRepr::from_value(const jr::BufferedValue& v) {
  return jr::read_tree<AnchorRepr>(v);
}
// The JSON is first read as a `SubPathRepr`, then each entry is converted with
// `Anchor::from_repr`, in order.
std::expected<SubPath, jr::DocReadError> SubPath::from_value(const jr::BufferedValue& v) {
  return jr::read_tree<SubPath>(v);
}
std::expected<PathData, jr::DocReadError> PathData::from_value(const jr::BufferedValue& v) {
  return jr::read_tree<PathData>(v);
}
std::expected<PathData, jr::DocReadError> PathData::from_content(const jr::BufferedValue& v) {
  return jr::read_buffered<PathData>(v);
}
// Accepts both point forms, so `[3, 4]` and `{"x": 3, "y": 4}` give the same point.
std::expected<Point, jr::DocReadError> point_from_value(const jr::BufferedValue& v) {
  // The cast makes the lambda return a `Point`; without it the guarded result would carry a
  // `PointForm` instead.
  return jr::read_guarded([&] { return static_cast<Point>(jr::read_point_form(v, jr::Ctx{})); });
}
}  // namespace path

}  // namespace tindrel_geom
