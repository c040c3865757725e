/*
 * Maps the paint, colour and gradient values to and from JSON through tables that pair each key
 * with the member it fills. Plain records need only their table, while the colour and paint unions
 * also choose a body reader by variant index and write their tag into the same object as the
 * body's fields. That index links three places that must keep one order: the tag names, the switch
 * in `read_body`, and the value used when writing (the colour's model, or the paint variant's
 * `index()`). Bodies whose JSON shape differs from the model pass through small intermediate
 * structs.
 */
#pragma once
// Declarations of the paint, colour and gradient records of the document JSON form. They read
// into the colour module's paint values; the union bodies are always read buffered.
#include <array>
#include <string>
#include <string_view>

#include "engine/color/paint.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_geom.hpp"
#include "engine/doc/records_unions.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_doc::json_read {

namespace tc = tindrel_color;

// The colour bodies: one to four f32 components, all required.
struct RgbBody { float r = 0, g = 0, b = 0; };
struct CmykBody { float c = 0, m = 0, y = 0, k = 0; };
// Shares the key `k` with `CmykBody`, so the tag decides which body is read, not the keys present.
struct GrayBody { float k = 0; };
struct LabBody { float l = 0, a = 0, b = 0; };
template <>
struct Record<RgbBody> {
  static constexpr const char* name = "Rgb";
  // The component keys of all four colour bodies are spelled again in the `keys` table of
  // `Tagged<tc::Color>::write_body`. Rename a key in both places, or a written colour will lack a
  // key that reading requires.
  static constexpr auto fields = std::tuple{req("r", &RgbBody::r), req("g", &RgbBody::g), req("b", &RgbBody::b)};
};
template <>
struct Record<CmykBody> {
  static constexpr const char* name = "Cmyk";
  static constexpr auto fields =
      std::tuple{req("c", &CmykBody::c), req("m", &CmykBody::m), req("y", &CmykBody::y), req("k", &CmykBody::k)};
};
template <>
struct Record<GrayBody> {
  static constexpr const char* name = "Gray";
  static constexpr auto fields = std::tuple{req("k", &GrayBody::k)};
};
template <>
struct Record<LabBody> {
  static constexpr const char* name = "Lab";
  static constexpr auto fields = std::tuple{req("l", &LabBody::l), req("a", &LabBody::a), req("b", &LabBody::b)};
};

// A colour is one flat object holding the tag beside its components. Reading goes through a body
// struct and then the matching `tc::Color` factory; writing takes the components straight from the
// colour's array.
template <>
struct Tagged<tc::Color> {
  static constexpr std::string_view name = kColorTags.name;
  static constexpr std::string_view tag_key = kColorTags.tag_key;
  static constexpr auto names = kColorTags.names;
  // Each body reader yields a whole colour of its model.
  static tc::Color rgb_from_content(const BufferedValue& body, Ctx ctx) {
    const auto c = read_variant_record<RgbBody>(body, ctx, name, "Rgb");
    return tc::Color::rgb(c.r, c.g, c.b);
  }
  static tc::Color cmyk_from_content(const BufferedValue& body, Ctx ctx) {
    const auto c = read_variant_record<CmykBody>(body, ctx, name, "Cmyk");
    return tc::Color::cmyk(c.c, c.m, c.y, c.k);
  }
  static tc::Color gray_from_content(const BufferedValue& body, Ctx ctx) {
    return tc::Color::gray(read_variant_record<GrayBody>(body, ctx, name, "Gray").k);
  }
  static tc::Color lab_from_content(const BufferedValue& body, Ctx ctx) {
    const auto c = read_variant_record<LabBody>(body, ctx, name, "Lab");
    return tc::Color::lab(c.l, c.a, c.b);
  }
  // The index is a position in `names`. Whatever is above 2 lands in the Lab case, so a further
  // colour model needs its own case here as well as a name.
  static tc::Color read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    switch (index) {
      case 0: return rgb_from_content(body, ctx);
      case 1: return cmyk_from_content(body, ctx);
      case 2: return gray_from_content(body, ctx);
      default: return lab_from_content(body, ctx);
    }
  }
  // Uses the numeric value of `c.model` as the row, which requires the enum to run Rgb, Cmyk,
  // Gray, Lab from 0, as the cases of `read_body` do.
  static void write_body(const tc::Color& c, tl::json::Value& o) {
    // Rows with fewer than four keys are padded with null pointers; `counts` ends the loop before
    // it reaches them.
    static constexpr const char* keys[4][4] = {{"r", "g", "b"}, {"c", "m", "y", "k"}, {"k"}, {"l", "a", "b"}};
    static constexpr std::size_t counts[4] = {3, 4, 1, 3};
    const auto m = static_cast<std::size_t>(c.model);
    o.set(std::string(tag_key), std::string(names[m]));
    // For a gray colour the row is 2 and the count 1, so only `k` is written, from `c.c[0]`. For a
    // CMYK colour the row is 1 and `c.c[0]` to `c.c[3]` go out as c, m, y, k.
    for (std::size_t i = 0; i < counts[m]; ++i) o.set(keys[m][i], Writer<float>::write(c.c[i]));
  }
};

template <>
struct Record<tc::SolidPaint> {
  static constexpr const char* name = "Solid";
  static constexpr auto fields = std::tuple{req("color", &tc::SolidPaint::color), opt("swatch", &tc::SolidPaint::swatch),
                                            def("tint", &tc::SolidPaint::tint)};
};

// The pattern body; its transform is the identity when absent.
struct PatternBody {
  // Stored in `PatternPaint::name`; the JSON key and the model's member differ, which is why both
  // reading and writing go through this struct.
  std::string pattern;
  tindrel_geom::Affine xf;
};
template <>
struct Record<PatternBody> {
  static constexpr const char* name = "Pattern";
  static constexpr auto fields = std::tuple{req("pattern", &PatternBody::pattern), def("xf", &PatternBody::xf)};
};

template <>
struct Record<tc::GradientStop> {
  static constexpr const char* name = "GradientStop";
  // The record's reader over buffered content (`GradientStop::from_content`).
  static std::expected<tc::GradientStop, DocReadError> from_content(const BufferedValue& v) {
    return read_buffered<tc::GradientStop>(v);
  }
  // Only the position and the colour must be present. The `def` entries keep the member's default
  // when their key is absent.
  static constexpr auto fields =
      std::tuple{req("offset", &tc::GradientStop::offset),   req("color", &tc::GradientStop::color),
                 def("opacity", &tc::GradientStop::opacity), def("midpoint", &tc::GradientStop::midpoint),
                 opt("swatch", &tc::GradientStop::swatch),   def("tint", &tc::GradientStop::tint)};
};
template <>
struct Record<tc::Gradient> {
  static constexpr const char* name = "Gradient";
  // The record's reader over buffered content (`Gradient::from_content`).
  static std::expected<tc::Gradient, DocReadError> from_content(const BufferedValue& v) {
    return read_buffered<tc::Gradient>(v);
  }
  static constexpr auto fields = std::tuple{req("kind", &tc::Gradient::kind), req("stops", &tc::Gradient::stops)};
};
template <>
struct Record<tc::GradientGeom> {
  static constexpr const char* name = "GradientGeom";
  // The record's reader over buffered content (`GradientGeom::from_content`).
  static std::expected<tc::GradientGeom, DocReadError> from_content(const BufferedValue& v) {
    return read_buffered<tc::GradientGeom>(v);
  }
  static constexpr auto fields = std::tuple{req("start", &tc::GradientGeom::start), req("end", &tc::GradientGeom::end),
                                            def("aspect", &tc::GradientGeom::aspect),
                                            opt("focal", &tc::GradientGeom::focal)};
};
template <>
struct Record<tc::FreeformPoint> {
  static constexpr const char* name = "FreeformPoint";
  // The record's reader over buffered content (`FreeformPoint::from_content`).
  static std::expected<tc::FreeformPoint, DocReadError> from_content(const BufferedValue& v) {
    return read_buffered<tc::FreeformPoint>(v);
  }
  static constexpr auto fields =
      std::tuple{req("at", &tc::FreeformPoint::at), req("color", &tc::FreeformPoint::color),
                 def("opacity", &tc::FreeformPoint::opacity), def("spread", &tc::FreeformPoint::spread)};
};
template <>
struct Record<tc::Freeform> {
  static constexpr const char* name = "Freeform";
  // The record's reader over buffered content (`Freeform::from_content`).
  static std::expected<tc::Freeform, DocReadError> from_content(const BufferedValue& v) {
    return read_buffered<tc::Freeform>(v);
  }
  // `def_as` names the type the JSON is read as, and the member pointer names where the result is
  // stored. A change to the type of `lines` or `mode` therefore has to stay convertible with the
  // type given here.
  static constexpr auto fields = std::tuple{req("points", &tc::Freeform::points),
                                            def_as<std::vector<std::vector<Usize>>>("lines", &tc::Freeform::lines),
                                            def_as<FreeformMode>("mode", &tc::Freeform::mode)};
};
template <>
struct Record<tc::GradientPaint> {
  static constexpr const char* name = "GradientPaint";
  // The record's reader over buffered content (`GradientPaint::from_content`).
  static std::expected<tc::GradientPaint, DocReadError> from_content(const BufferedValue& v) {
    // Serves callers that hold a gradient paint on its own and reports failure in the returned
    // value. The paint union does not come this way: its `read_body` calls `read_record` with the
    // context it was given.
    return read_buffered<tc::GradientPaint>(v);
  }
  // The gradient is a nested object under its own key, not merged into this one, and it is the
  // only required entry.
  static constexpr auto fields =
      std::tuple{req("gradient", &tc::GradientPaint::gradient), opt("geom", &tc::GradientPaint::geom),
                 def("angle", &tc::GradientPaint::angle), opt("swatch", &tc::GradientPaint::swatch),
                 opt("freeform", &tc::GradientPaint::freeform)};
};

// The variant's alternatives must run none, solid, gradient, pattern: `write_body` looks up the
// tag with `p.index()`, and `read_body` uses the same numbers to choose what to build. Reordering
// one side alone would make a paint read back as another kind.
template <>
struct Tagged<tc::Paint> {
  static constexpr std::string_view name = kPaintTags.name;
  static constexpr std::string_view tag_key = kPaintTags.tag_key;
  static constexpr auto names = kPaintTags.names;
  static tc::SolidPaint solid_from_content(const BufferedValue& body, Ctx ctx) {
    return read_variant_record<tc::SolidPaint>(body, ctx, name, "Solid");
  }
  static tc::PatternPaint pattern_from_content(const BufferedValue& body, Ctx ctx) {
    auto b = read_variant_record<PatternBody>(body, ctx, name, "Pattern");
    // Starts from a default paint and sets two members, so anything else in `PatternPaint` keeps
    // its default.
    tc::PatternPaint p;
    p.name = std::move(b.pattern);
    p.matrix = b.xf;
    return p;
  }
  static tc::Paint read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    switch (index) {
      // A paint of this kind has no fields, yet its body still goes through `read_unit_body`
      // before the empty value is returned.
      case 0: read_unit_body(body); return tc::NoPaint{};
      case 1: return solid_from_content(body, ctx);
      // Read as a record in its own right under its struct label, unlike the solid and pattern
      // bodies, which are read as named variants of this union.
      case 2: return read_record<tc::GradientPaint>(body, ctx, "struct GradientPaint");
      default: return pattern_from_content(body, ctx);
    }
  }
  static void write_body(const tc::Paint& p, tl::json::Value& o) {
    // The tag is set first, then at most one of the tests below matches and adds its fields to the
    // same object. For `NoPaint` none matches, so the tag is all that is written.
    o.set(std::string(tag_key), std::string(names[p.index()]));
    if (auto* s = std::get_if<tc::SolidPaint>(&p)) write_fields(*s, o);
    if (auto* g = std::get_if<tc::GradientPaint>(&p)) write_fields(*g, o);
    if (auto* q = std::get_if<tc::PatternPaint>(&p)) {
      // Copies the name and matrix into the struct that has the field table for this body. The
      // initialiser is positional, so it depends on `pattern` being declared before `xf`.
      PatternBody b{q->name, q->matrix};
      write_fields(b, o);
    }
  }
};

}  // namespace tindrel_doc::json_read
