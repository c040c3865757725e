// Readers of the brush records, declared once per record in the document's reading frame.
#include <string>
#include <utility>

#include "engine/brush/brush.hpp"
#include "engine/doc/convert.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_paint.hpp"

namespace tindrel_doc::json_read {

namespace br = tindrel_brush;

// An artwork node: read as a node record and converted at once.
struct NodeSlot {
  // The stored field stays a plain Node; implicit conversions in both directions let the field
  // tables read through the slot and assign the result to it.
  nd::Node n;
  NodeSlot() = default;
  NodeSlot(nd::Node v) : n(std::move(v)) {}
  operator nd::Node() const { return n; }
};
template <>
struct Reader<NodeSlot> {
  static NodeSlot read(const BufferedValue& v, Ctx ctx) { return NodeSlot(*read_node_ref(v, ctx)); }
};

// A scatter range: "a tuple of size 2".
struct RangeSlot {
  br::Range r{};
  RangeSlot() = default;
  RangeSlot(br::Range v) : r(v) {}
  operator br::Range() const { return r; }
};
template <>
struct Reader<RangeSlot> {
  static RangeSlot read(const BufferedValue& v, Ctx ctx) { return RangeSlot(f64_pair_from_content(v, ctx)); }
};

// Payload of the hueShift variant alone. It has its own field table because Colorization itself is
// read by tag, through Tagged below.
struct HueShiftBody {
  tindrel_color::Color key;
};
template <>
struct Record<HueShiftBody> {
  static constexpr const char* name = "HueShift";
  static constexpr auto fields = std::tuple{req("key", &HueShiftBody::key)};
};
struct BetweenGuidesBody {
  double start = 0.0;
  double end = 1.0;
};
template <>
struct Record<BetweenGuidesBody> {
  static constexpr const char* name = "BetweenGuides";
  static constexpr auto fields = std::tuple{req("start", &BetweenGuidesBody::start), req("end", &BetweenGuidesBody::end)};
};

// Bridges two error styles: the from_content functions hand back an expected, the readers throw.
// Raising the inner message again through fail carries it to the enclosing guarded call. fail has
// to leave by exception, since the next line dereferences got.
template <class T>
T value_or_fail(std::expected<T, DocReadError> got) {
  if (!got) fail(std::move(got.error().message));
  return std::move(*got);
}

template <>
struct Tagged<br::Colorization> {
  static constexpr std::string_view name = kColorizationTags.name;
  static constexpr std::string_view tag_key = kColorizationTags.tag_key;
  static constexpr auto names = kColorizationTags.names;
  // index is the position of the matched tag in names and is cast straight to the enum, so that
  // table and Method must keep one order: 0 None, 1 Tints, 2 TintsAndShades, 3 HueShift. Only the
  // last has a payload; the others go through read_unit_variant and get a default key, which
  // equality ignores for them.
  static br::Colorization read_body(std::size_t index, const BufferedValue& body, Ctx) {
    if (index == 3) return value_or_fail(br::Colorization::hue_shift_from_content(body));
    read_unit_variant(body);
    return {static_cast<br::Colorization::Method>(index), {}};
  }
};

template <>
struct Tagged<br::ArtScale> {
  static constexpr std::string_view name = kArtScaleTags.name;
  static constexpr std::string_view tag_key = kArtScaleTags.tag_key;
  static constexpr auto names = kArtScaleTags.names;
  // The index rule is the same as for Colorization, here 0 Proportional, 1 Stretch, 2
  // BetweenGuides. The first two leave start and end at their member defaults of 0.0 and 1.0.
  static br::ArtScale read_body(std::size_t index, const BufferedValue& body, Ctx) {
    if (index == 2) return value_or_fail(br::ArtScale::between_guides_from_content(body));
    read_unit_variant(body);
    return {static_cast<br::ArtScale::Mode>(index)};
  }
};

template <>
struct Record<br::Calligraphic> {
  using C = br::Calligraphic;
  static constexpr const char* name = "Calligraphic";
  // data() drops the length of each key, so the entries of kCalligraphicKeys have to be
  // null-terminated and stay in the order angle, roundness, size, variation, modes. When modes
  // stays absent, the stroke code picks a mode per value from the variation.
  static constexpr auto fields =
      std::tuple{def(kCalligraphicKeys[0].data(), &C::angle), def(kCalligraphicKeys[1].data(), &C::roundness),
                 def(kCalligraphicKeys[2].data(), &C::size), def(kCalligraphicKeys[3].data(), &C::variation),
                 opt(kCalligraphicKeys[4].data(), &C::modes)};
};

template <>
struct Record<br::Bristle> {
  using B = br::Bristle;
  static constexpr const char* name = "Bristle";
  static constexpr auto fields = std::tuple{def("shape", &B::shape),         def("size", &B::size),
                                            def("length", &B::length),       def("density", &B::density),
                                            def("thickness", &B::thickness), def("opacity", &B::opacity),
                                            def("stiffness", &B::stiffness)};
};

template <>
struct Record<br::Scatter> {
  using S = br::Scatter;
  static constexpr const char* name = "Scatter";
  // Range is just std::array<double, 2>, so naming RangeSlot is what selects the pair reader for
  // these four fields.
  static constexpr auto fields = std::tuple{
      def_as<NodeSlot>("art", &S::art),
      def_as<RangeSlot>("size", &S::size),
      def_as<RangeSlot>("spacing", &S::spacing),
      def_as<RangeSlot>("scatter", &S::scatter),
      def_as<RangeSlot>("rotation", &S::rotation),
      def("rotation_relative_to_path", &S::rotation_relative_to_path),
      def("colorization", &S::colorization),
      opt("modes", &S::modes)};
  static S make() {
    S s;
    s.art = br::defaults::dot_art();
    return s;
  }
};

template <>
struct Record<br::ArtBrush> {
  using A = br::ArtBrush;
  static constexpr const char* name = "ArtBrush";
  static constexpr auto fields =
      std::tuple{def_as<NodeSlot>("art", &A::art), def("direction", &A::direction), def("scale", &A::scale),
                 def("width", &A::width),           def("flip_along", &A::flip_along),
                 def("flip_across", &A::flip_across), def("colorization", &A::colorization)};
  static A make() {
    A a;
    a.art = br::defaults::lens_art();
    return a;
  }
};

template <>
struct Record<br::PatternBrush> {
  using P = br::PatternBrush;
  static constexpr const char* name = "PatternBrush";
  // The corner and end tiles are optional Nodes, so their Field types are spelled out: an
  // optional<NodeSlot> is read and then converts to the stored optional<Node> through the slot's
  // conversion operator.
  static constexpr auto fields = std::tuple{
      def_as<NodeSlot>("side", &P::side),
      Field<P, std::optional<nd::Node>, std::optional<NodeSlot>>{"outer_corner", &P::outer_corner, Presence::Optional},
      Field<P, std::optional<nd::Node>, std::optional<NodeSlot>>{"inner_corner", &P::inner_corner, Presence::Optional},
      Field<P, std::optional<nd::Node>, std::optional<NodeSlot>>{"start", &P::start, Presence::Optional},
      Field<P, std::optional<nd::Node>, std::optional<NodeSlot>>{"end", &P::end, Presence::Optional},
      def("scale", &P::scale),
      def("spacing", &P::spacing),
      def("fit", &P::fit),
      def("flip_along", &P::flip_along),
      def("flip_across", &P::flip_across),
      def("colorization", &P::colorization)};
  static P make() {
    P p;
    p.side = br::defaults::dash_tile();
    return p;
  }
};

namespace {

// Boundary between the throwing readers and the expected-returning interface: a Fail becomes a
// DocReadError, other exceptions pass through. T is given explicitly because the lambdas return a
// plain value, not an expected.
template <class T>
std::expected<T, DocReadError> guarded(auto&& f) {
  try {
    return f();
  } catch (Fail& e) {
    return std::unexpected(DocReadError{std::move(e.message)});
  }
}

// Shared by the kind bodies and the from_content functions, so a kind is read in the same context
// on its own as inside a brush.
const Ctx kBody{Form::Buffered, 1};

// Cases follow the order of kBrushKindTags, which resolved the index. default takes index 4,
// Bristle, and also whatever lies above it, so a sixth tag needs its own case here or it would be
// read as a Bristle.
br::BrushKind read_kind_body(std::size_t index, const BufferedValue& body) {
  switch (index) {
    case 0: return {Reader<br::Calligraphic>::read(body, kBody)};
    case 1: return {Reader<br::Scatter>::read(body, kBody)};
    case 2: return {Reader<br::ArtBrush>::read(body, kBody)};
    case 3: return {Reader<br::PatternBrush>::read(body, kBody)};
    default: return {Reader<br::Bristle>::read(body, kBody)};
  }
}

br::BrushKind read_kind(const BufferedValue& v) {
  auto [index, body] = split_union<kBrushKindTags>(v, Form::Buffered);
  return read_kind_body(index, body);
}

// The entries of a brush object beside its name: the tag "type" read by its own tag reader.
br::BrushKind read_unclaimed_kind(const BufferedValue::Map& entries) {
  auto [index, body] = split_tag_unclaimed(entries, kBrushKindTags.tag_key, read_brush_kind_tag);
  return read_kind_body(index, body);
}

}  // namespace

}  // namespace tindrel_doc::json_read

namespace tindrel_brush {

namespace jr = tindrel_doc::json_read;

// A macro because each definition needs its own qualified name; all seven run the type's Reader
// under guarded and differ in nothing else.
#define TL_BRUSH_FROM_CONTENT(T)                                                        \
  std::expected<T, DocReadError> T::from_content(const BufferedValue& v) {             \
    return jr::guarded<T>([&] { return jr::Reader<T>::read(v, jr::kBody); });           \
  }
TL_BRUSH_FROM_CONTENT(Calligraphic)
TL_BRUSH_FROM_CONTENT(Scatter)
TL_BRUSH_FROM_CONTENT(ArtBrush)
TL_BRUSH_FROM_CONTENT(PatternBrush)
TL_BRUSH_FROM_CONTENT(Bristle)
TL_BRUSH_FROM_CONTENT(Colorization)
TL_BRUSH_FROM_CONTENT(ArtScale)
#undef TL_BRUSH_FROM_CONTENT

std::expected<Colorization, DocReadError> Colorization::hue_shift_from_content(const BufferedValue& body) {
  // Reading a tagged Colorization also arrives here, so a bad key crosses two guarded calls: this
  // one turns the Fail into an expected, value_or_fail throws it again and the outer one catches
  // it.
  return jr::guarded<Colorization>([&] {
    return hue_shift(jr::read_variant_record<jr::HueShiftBody>(body, jr::kBody, jr::kColorizationTags.name, "HueShift").key);
  });
}

std::expected<ArtScale, DocReadError> ArtScale::between_guides_from_content(const BufferedValue& body) {
  return jr::guarded<ArtScale>([&] {
    const auto g =
        jr::read_variant_record<jr::BetweenGuidesBody>(body, jr::kBody, jr::kArtScaleTags.name, "BetweenGuides");
    return ArtScale{ArtScale::Mode::BetweenGuides, g.start, g.end};
  });
}

std::expected<BrushKind, DocReadError> BrushKind::from_content(const BufferedValue& v) {
  return jr::guarded<BrushKind>([&] { return jr::read_kind(v); });
}

std::expected<BrushKind, DocReadError> BrushKind::from_flattened(BufferedValue::Map entries) {
  return jr::guarded<BrushKind>([&] { return jr::read_unclaimed_kind(entries); });
}

// Splits the object in one pass: for the keys type, name, size, the name is set aside and rest
// holds type and size in input order. Repeats of keys other than name stay in rest, which leaves
// them to the kind's reader.
std::expected<Brush, DocReadError> Brush::from_value(const BufferedValue& v) {
  return jr::guarded<Brush>([&]() -> Brush {
    if (v.kind() != BufferedValue::Kind::Map) jr::fail(jr::invalid_type(v, "struct Brush"));
    std::optional<std::string> name;
    BufferedValue::Map rest;
    for (const auto& [key, value] : v.as_map()) {
      if (key == "name") {
        if (name) jr::fail(jr::duplicate_field("name"));
        name = jr::read_string(value);
      } else {
        rest.emplace_back(key, value);
      }
    }
    // Checked before the kind is read, so an object lacking both its name and a usable type
    // reports the name.
    if (!name) jr::fail(jr::missing_field("name"));
    auto kind = BrushKind::from_flattened(std::move(rest));
    if (!kind) jr::fail(std::move(kind.error().message));
    return Brush{std::move(*name), std::move(*kind)};
  });
}

std::expected<Brush, DocReadError> Brush::from_json(const tl::json::Value& v) {
  // Repeated keys have to survive this conversion, or the duplicate check on name in from_value
  // could not fire.
  return from_value(jr::from_generic_keeping_repeats(v));
}

}  // namespace tindrel_brush
