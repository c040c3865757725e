/*
 * Turns fills, strokes, effects and their shaping parts into document JSON and back. Each item of
 * an appearance has a tag that sends its body to the fill or the stroke declaration, whose field
 * list picks a reader or writer for each member. Points and pairs travel as bare number arrays, so
 * order does the work that keys do elsewhere. Where the JSON form of a member differs from the
 * stored one, a small slot type converts between them.
 */
#pragma once
// Declarations of the stroke shaping records, effect entries, fill and stroke layers and the
// appearance of the document JSON form.
#include <array>
#include <optional>
#include <string_view>

#include "engine/doc/appearance.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_paint.hpp"
#include "engine/doc/records_unions.hpp"

namespace tindrel_doc::json_read {

template <>
struct Record<Dash> {
  static constexpr const char* name = "Dash";
  static constexpr auto fields =
      std::tuple{req("pattern", &Dash::pattern), def("offset", &Dash::offset), def("align_corners", &Dash::align_corners)};
};

// Width points are three numbers (position, left, right); pressure points two.
template <>
struct Reader<WidthPoint> {
  static WidthPoint read(const BufferedValue& v, Ctx ctx) {
    // The numbers come in member order: [0.5, 2, 3] becomes position 0.5, left 2, right 3.
    // Writer<WidthPoint> lists them in the same order, so the two have to change together.
    const auto t = f64_triple_from_content(v, ctx);
    return {t[0], t[1], t[2]};
  }
};
// The points of a width profile, taken one by one as triples.
template <>
struct Reader<std::vector<WidthPoint>> {
  static std::vector<WidthPoint> read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() != BufferedValue::Kind::Seq) fail(invalid_type(v, "a sequence"));
    const Ctx inner = ctx.nested();
    MemberCursor cursor{v.as_seq()};
    std::vector<WidthPoint> out;
    // The reservation is capped in bytes, so a very long list does not claim its whole size before
    // a point is read. If the cap were worth 1000 points, a list of 5000 would reserve 1000 and
    // grow from there.
    out.reserve(std::min(cursor.elements.size(), kListReserveBytes / sizeof(WidthPoint)));
    while (auto t = next_f64_triple_element(cursor, inner)) out.push_back({(*t)[0], (*t)[1], (*t)[2]});
    return out;
  }
};
template <>
struct Writer<WidthPoint> {
  static tl::json::Value write(const WidthPoint& p) { return Writer<std::array<double, 3>>::write({p.position, p.left, p.right}); }
};
template <>
struct Reader<PressurePoint> {
  static PressurePoint read(const BufferedValue& v, Ctx ctx) {
    const auto t = f64_pair_from_content(v, ctx);
    return {t[0], t[1]};
  }
};
template <>
struct Writer<PressurePoint> {
  static tl::json::Value write(const PressurePoint& p) { return Writer<std::array<double, 2>>::write({p.position, p.pressure}); }
};
template <>
struct Record<WidthProfile> {
  static constexpr const char* name = "WidthProfile";
  static constexpr auto fields = std::tuple{req("points", &WidthProfile::points)};
};
template <>
struct Record<PressureProfile> {
  static constexpr const char* name = "PressureProfile";
  static constexpr auto fields = std::tuple{req("points", &PressureProfile::points)};
};

// Parameters left out read as null, not as the empty object of a new effect.
template <>
struct Record<Effect> {
  static constexpr const char* name = "Effect";
  static constexpr auto fields = std::tuple{req("id", &Effect::id), def("params", &Effect::params),
                                            def("visible", &Effect::visible)};
  // A missing "visible" leaves the effect shown, because the starting record sets it to true.
  static Effect make() { return Effect{{}, tl::json::Value(), true}; }
};

template <>
struct Record<FillLayer> {
  static constexpr const char* name = "FillLayer";
  static constexpr auto fields =
      std::tuple{req("paint", &FillLayer::paint),     def("opacity", &FillLayer::opacity),
                 def("blend", &FillLayer::blend),     def("visible", &FillLayer::visible),
                 def("effects", &FillLayer::effects), def("overprint", &FillLayer::overprint)};
};

// An arrowhead slot: a name, or null for none (held as the byte 255).
struct ArrowSlot {
  std::optional<ArrowHead> head;
  ArrowSlot() = default;
  ArrowSlot(std::optional<ArrowHead> h) : head(h) {}
  // A byte counts as a head when it is below the number of names, 40 here. Code 9 gives
  // "ArrowOpen", while 40 to 255 give an empty slot, which is written as null and converts back to
  // kNoArrow.
  ArrowSlot(ArrowKind k) {
    if (k < Enum<ArrowHead>::names.size()) head = static_cast<ArrowHead>(k);
  }
  operator ArrowKind() const { return head ? static_cast<ArrowKind>(*head) : kNoArrow; }
};
template <>
struct Reader<ArrowSlot> {
  static ArrowSlot read(const BufferedValue& v, Ctx ctx) { return Reader<std::optional<ArrowHead>>::read(v, ctx); }
};
template <>
struct Writer<ArrowSlot> {
  static tl::json::Value write(const ArrowSlot& s) { return Writer<std::optional<ArrowHead>>::write(s.head); }
};

// The two arrow scales, start first: "a tuple of size 2".
struct ScalePair {
  std::array<double, 2> v{100.0, 100.0};
  ScalePair() = default;
  ScalePair(std::array<double, 2> a) : v(a) {}
  operator std::array<double, 2>() const { return v; }
};
template <>
struct Reader<ScalePair> {
  static ScalePair read(const BufferedValue& v, Ctx ctx) { return f64_pair_from_content(v, ctx); }
};
template <>
struct Writer<ScalePair> {
  static tl::json::Value write(const ScalePair& s) { return Writer<std::array<double, 2>>::write(s.v); }
};

template <>
struct Record<StrokeLayer> {
  static constexpr const char* name = "StrokeLayer";
  // Paint and width must be given. Members with `def_as` go through the type in the brackets:
  // arrows as a name or null, the scale as a pair, and arrow_align as "Extend" or "Tip".
  static constexpr auto fields = std::tuple{
      req("paint", &StrokeLayer::paint),
      req("width", &StrokeLayer::width),
      def("cap", &StrokeLayer::cap),
      def("join", &StrokeLayer::join),
      def("miter_limit", &StrokeLayer::miter_limit),
      def("align", &StrokeLayer::align),
      opt("dash", &StrokeLayer::dash),
      def_as<ArrowSlot>("start_arrow", &StrokeLayer::start_arrow),
      def_as<ArrowSlot>("end_arrow", &StrokeLayer::end_arrow),
      def_as<ScalePair>("arrow_scale", &StrokeLayer::arrow_scale),
      opt("profile", &StrokeLayer::profile),
      opt("brush", &StrokeLayer::brush),
      def("opacity", &StrokeLayer::opacity),
      def("blend", &StrokeLayer::blend),
      def("visible", &StrokeLayer::visible),
      def("effects", &StrokeLayer::effects),
      def_as<ArrowAlign>("arrow_align", &StrokeLayer::arrow_align),
      def("overprint", &StrokeLayer::overprint),
      def("gradient_mode", &StrokeLayer::gradient_mode),
      opt("pressure", &StrokeLayer::pressure)};
};

template <>
struct Tagged<AppearanceItem> {
  static constexpr std::string_view name = kAppearanceItemTags.name;
  static constexpr std::string_view tag_key = kAppearanceItemTags.tag_key;
  static constexpr auto names = kAppearanceItemTags.names;
  static AppearanceItem read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    // Index 0 is the fill and every other index is taken as a stroke, so a third kind of item
    // needs a branch of its own.
    if (index == 0) return read_record<FillLayer>(body, ctx, "struct FillLayer");
    return read_record<StrokeLayer>(body, ctx, "struct StrokeLayer");
  }
  static void write_body(const AppearanceItem& item, tl::json::Value& o) {
    // The variant's index picks the tag name, so the alternatives of AppearanceItem, the names in
    // kAppearanceItemTags and the test in read_body must keep one order. The layer's members then
    // go into the same object, beside the tag.
    o.set(std::string(tag_key), std::string(names[item.index()]));
    std::visit([&](const auto& layer) { write_fields(layer, o); }, item);
  }
};

template <>
struct Record<Appearance> {
  static constexpr const char* name = "Appearance";
  // Every member has a default, so an empty object reads as an appearance.
  static constexpr auto fields =
      std::tuple{def("items", &Appearance::items), def("effects", &Appearance::effects),
                 def_as<std::optional<Usize>>("contents_index", &Appearance::contents_index)};
};

}  // namespace tindrel_doc::json_read
