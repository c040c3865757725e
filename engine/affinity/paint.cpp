/*
 * Reads the fill, stroke and colour objects of an object graph into the paint records declared in
 * the header. Control runs from an object through its active fill and line, then each fill's kind,
 * down to single colours, which may link to further colours. The context is shared throughout: it
 * holds the graph, gathers the warnings and carries the RGB profile, so the profile has to be read
 * before colours that should be converted with it. An absent result means that the data could not
 * be read, while a blank paint means that nothing is to be drawn; for a whole object both end as
 * no fill or no stroke.
 */
#include "engine/affinity/paint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "engine/color/profiles.hpp"

namespace tindrel_affinity {

namespace {

// A gradient's further stops are dropped, which bounds the work a large list can cause.
constexpr std::size_t kMaxStops = 1024;
// Spot colours refer to other colours, possibly in a cycle.
constexpr int kMaxColourChain = 16;

// Comparisons with NaN are false, so this refuses NaN as well as both infinities.
bool finite(double v) { return std::fabs(v) < INFINITY; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Byte data may be held in either of two forms. The pointer leads into the graph's own value and
// must not outlive it; null stands for a missing field or another type.
const std::vector<std::uint8_t>* blob(const StreamValue* v) {
  if (!v) return nullptr;
  if (const auto* b = v->get<StreamValue::Bytes>()) return &b->bytes;
  if (const auto* b = v->get<StreamValue::LongBytes>()) return &b->bytes;
  return nullptr;
}

// Little-endian read of up to 8 bytes: 34 12 with width 2 gives 0x1234. Nothing is checked here,
// so the caller must first make sure that `at + width` lies within the vector.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

std::size_t non_null_objects(const StreamValue* v) {
  const auto* a = v ? v->get<StreamValue::Array>() : nullptr;
  return a ? object_refs(a->items).size() : 0;
}

// RGB colours are in the document's RGB profile when it has one, except a spot colour's sRGB
// equivalent (`in_srgb`); the result is always sRGB.
std::optional<PaintColour> colour_at(ConvertContext& ctx, std::size_t c, int chain, bool in_srgb) {
  const auto& g = ctx.graph;
  // The index comes from a reference in the graph, so it is tested before any object is looked up
  // with it.
  if (c >= g.objects.size()) return std::nullopt;
  const std::uint32_t k = g.objects[c].klass;
  // Conversion is an extra: with no profile, a component that isn't finite or a failed conversion,
  // the values are passed on as they were, so the colour is still imported. Only the alpha is
  // clamped on that path.
  auto rgb = [&](double r, double gr, double b, double alpha) {
    // The colour engine is given values in its range (the engine document clamps RGB to it anyway).
    if (ctx.rgb_profile && !in_srgb && finite(r) && finite(gr) && finite(b))
      if (auto s = tindrel_color::cms::device_to_srgb(*ctx.rgb_profile,
                                                      {float(clamp01(r)), float(clamp01(gr)), float(clamp01(b))}))
        return PaintColour{0, {(*s)[0], (*s)[1], (*s)[2], clamp01(alpha)}};
    return PaintColour{0, {r, gr, b, clamp01(alpha)}};
  };
  // Asks for at least `n` components; further ones are accepted and ignored.
  auto comps = [&](std::size_t n) -> std::optional<std::vector<double>> {
    auto v = g.color_components(c);
    if (!v || v->size() < n) return std::nullopt;
    return v;
  };
  if (k == fourcc("RGBA")) {
    auto v = comps(4);
    if (!v) return std::nullopt;
    return rgb((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  }
  // HSL is turned into RGB first, so it goes through the same profile conversion as a stored RGB
  // colour.
  if (k == fourcc("HSLA")) {
    auto v = comps(4);
    if (!v) return std::nullopt;
    auto c3 = hsl_to_rgb((*v)[0], (*v)[1], (*v)[2]);
    return rgb(c3[0], c3[1], c3[2], (*v)[3]);
  }
  if (k == fourcc("CMYK")) {
    auto v = comps(5);
    if (!v) return std::nullopt;
    return PaintColour{1, {(*v)[0], (*v)[1], (*v)[2], (*v)[3], clamp01((*v)[4])}};
  }
  if (k == fourcc("GRAY")) {
    auto v = comps(2);
    if (!v) return std::nullopt;
    return PaintColour{2, {(*v)[0], clamp01((*v)[1])}};
  }
  // Four 16-bit numbers: L scaled to 0..100, a and b to -128..127, then the alpha. For example
  // 32896 / 65535 * 255 - 128 gives 0, a neutral a or b.
  if (k == fourcc("LABA")) {
    const auto* b = blob(g.first_field(c, fourcc("_col")));
    if (!b || b->size() < 8) return std::nullopt;
    double u[4];
    for (int i = 0; i < 4; ++i) u[i] = double(le(*b, 2 * i, 2)) / 65535.0;
    return PaintColour{3, {u[0] * 100, u[1] * 255 - 128, u[2] * 255 - 128, u[3]}};
  }
  // Full ink in all four CMYK components, with an alpha of 1.
  if (k == fourcc("RegC")) return PaintColour{1, {1, 1, 1, 1, 1}};
  // The sRGB equivalent is tried before the base colour. Once a link goes through `srgb`,
  // everything below it counts as sRGB, or the document profile would be applied to values that
  // are not in it. Depths 0 to 15 follow links; depth 16 gives up, which ends a cycle.
  if (k == fourcc("Pant")) {
    push_warning(ctx, "spot colours (imported as their RGB equivalent)");
    if (chain >= kMaxColourChain) return std::nullopt;
    for (std::uint32_t tag : {fourcc("srgb"), fourcc("base")})
      if (auto ref = g.object_field(c, tag))
        if (auto col = colour_at(ctx, *ref, chain + 1, in_srgb || tag == fourcc("srgb"))) return col;
    return std::nullopt;
  }
  push_warning(ctx, "colours in an unknown model");
  return std::nullopt;
}

// The six numbers are stored row by row, while Affine takes them column by column: 1, 0, 10, 0, 1,
// 20 becomes {1, 0, 0, 1, 10, 20}, a shift by (10, 20). Another count or a value that isn't finite
// gives no placement.
std::optional<Affine> placement(const ObjectGraph& g, std::size_t obj) {
  const auto* v = g.first_field(obj, fourcc("FDeX"));
  const auto* fv = v ? v->get<StreamValue::FloatVec>() : nullptr;
  if (!fv || fv->items.size() != 6) return std::nullopt;
  for (double x : fv->items)
    if (!finite(x)) return std::nullopt;
  const auto& t = fv->items;
  return Affine{t[0], t[3], t[1], t[4], t[2], t[5]};
}

}  // namespace

// The hue wraps, so -0.25 is the same as 0.75. With h 0.5, s 1 and l 0.5, x is 3, c and xx are
// both 1, and sector 3 gives {0, 1, 1}, cyan.
std::array<double, 3> hsl_to_rgb(double h, double s, double l) {
  double hp = std::fmod(h, 1.0);
  if (hp < 0) hp += 1;
  double x = 6 * hp;
  double c = (1 - std::fabs(2 * l - 1)) * s;
  double xx = (1 - std::fabs(std::fmod(x, 2.0) - 1)) * c;
  double fl = std::floor(x);
  // A NaN must not reach the cast to int, where it is undefined. The cap at 5 covers a tiny
  // negative hue: adding 1 can round to exactly 1, which makes x 6.
  int sector = (std::isnan(fl) || fl < 0) ? 0 : fl > 5 ? 5 : int(fl);
  std::array<double, 3> rgb;
  switch (sector) {
    case 0: rgb = {c, xx, 0}; break;
    case 1: rgb = {xx, c, 0}; break;
    case 2: rgb = {0, c, xx}; break;
    case 3: rgb = {0, xx, c}; break;
    case 4: rgb = {xx, 0, c}; break;
    default: rgb = {c, 0, xx}; break;
  }
  // Shifts all three channels alike, so that the middle between the largest and the smallest
  // becomes l.
  for (double& ch : rgb) ch += l - c / 2;
  return rgb;
}

// Each inner list belongs to one stop. Values of another type, or bytes whose length is not a
// multiple of 4, add no list, so the result can be shorter than the input.
std::vector<std::vector<double>> stop_positions(std::span<const StreamValue> values) {
  std::vector<std::vector<double>> out;
  for (const auto& v : values) {
    if (const auto* fv = v.get<StreamValue::FloatVec>()) {
      out.push_back(fv->items);
    } else if (const auto* b = v.get<StreamValue::Bytes>(); b && b->bytes.size() % 4 == 0) {
      std::vector<double> list;
      // Packed little-endian 32-bit floats: 00 00 00 3F reads as 0.5.
      for (std::size_t i = 0; i < b->bytes.size(); i += 4)
        list.push_back(double(std::bit_cast<float>(std::uint32_t(le(b->bytes, i, 4)))));
      out.push_back(std::move(list));
    }
  }
  return out;
}

std::vector<double> float_values(std::span<const StreamValue> values) {
  std::vector<double> out;
  for (const auto& v : values)
    if (const auto* f = v.get<StreamValue::Float>()) out.push_back(f->v);
  return out;
}

// Lengths are stored as multiples of the stroke width: 3 and 2 with phase 1 at width 4 give 12 and
// 8 with phase 4.
std::pair<std::vector<double>, double> scaled_dash(std::span<const double> lengths, double phase, double width) {
  std::vector<double> out;
  out.reserve(lengths.size());
  for (double l : lengths) out.push_back(l * width);
  return {std::move(out), phase * width};
}

std::optional<PaintColour> read_colour(ConvertContext& ctx, std::size_t colour) {
  return colour_at(ctx, colour, 0, false);
}

// Each early return leaves `ctx.rgb_profile` as it was. The class is checked so that only an ICC
// object's bytes are handed to the colour engine.
void read_document_profile(ConvertContext& ctx) {
  const auto& g = ctx.graph;
  auto icc = g.object_field(g.root, fourcc("RGBP"));
  if (!icc || *icc >= g.objects.size() || g.objects[*icc].klass != fourcc("ICCP")) return;
  if (const auto* b = blob(g.first_field(*icc, fourcc("Data"))))
    ctx.rgb_profile = tindrel_color::cms::rgb_record_from_icc(*b, "document RGB profile");
}

// A missing, negative or too large index falls back to the first item: index 7 in a list of 3
// gives item 0. Only an empty list gives nothing.
std::optional<std::size_t> active_list_item(const ObjectGraph& graph, std::size_t obj, std::uint32_t list_tag,
                                            std::uint32_t index_tag) {
  auto list = graph.object_list_field(obj, list_tag);
  if (list.empty()) return std::nullopt;
  auto i = graph.int_field(obj, index_tag).value_or(0);
  if (i < 0 || std::uint64_t(i) >= list.size()) i = 0;
  return list[std::size_t(i)];
}

// Nothing is returned for a broken reference or an unreadable colour; kinds that are known but not
// imported come back blank with a warning. Only gradients make use of `transform`.
std::optional<FillPaint> read_fill_paint(ConvertContext& ctx, std::size_t fill, const Affine& transform) {
  const auto& g = ctx.graph;
  if (fill >= g.objects.size()) return std::nullopt;
  Affine place;
  // A descriptor wraps the real fill and may add a placement of its own. A bare fill keeps the
  // default one.
  if (g.objects[fill].klass == fourcc("FDsc")) {
    place = placement(g, fill).value_or(Affine{});
    auto inner = g.object_field(fill, fourcc("FDeF"));
    if (!inner || *inner >= g.objects.size()) return std::nullopt;
    fill = *inner;
  }
  const std::uint32_t k = g.objects[fill].klass;
  if (k == fourcc("FilN")) return FillPaint{FillPaint::Blank{}};
  if (k == fourcc("FilB")) {
    push_warning(ctx, "bitmap and pattern fills (left empty)");
    return FillPaint{FillPaint::Blank{}};
  }
  if (k == fourcc("FilS")) {
    auto c = g.object_field(fill, fourcc("Colr"));
    if (!c) return std::nullopt;
    auto col = read_colour(ctx, *c);
    if (!col) return std::nullopt;
    return FillPaint{FillPaint::Solid{std::move(*col)}};
  }
  if (k != fourcc("FilG")) {
    push_warning(ctx, "fills of an unknown kind (left empty)");
    return FillPaint{FillPaint::Blank{}};
  }
  // A gradient without a type is read as linear, and types 1 and 2 both become radial.
  std::uint8_t kind = 0;
  if (const auto* t = g.first_field(fill, fourcc("Type")); t && t->get<StreamValue::Enum>()) {
    switch (t->get<StreamValue::Enum>()->value) {
      case 0: kind = 0; break;
      case 1: case 2: kind = 1; break;
      case 3: kind = 2; break;
      default: push_warning(ctx, "gradients of an unknown kind (imported as linear)"); break;
    }
  }
  auto grad = g.object_field(fill, fourcc("Grad"));
  if (!grad) return std::nullopt;
  auto colours = g.object_list_field(*grad, fourcc("Cols"));
  std::vector<std::vector<double>> positions;
  if (const auto* p = g.first_field(*grad, fourcc("Posn")); p && p->get<StreamValue::Array>())
    positions = stop_positions(p->get<StreamValue::Array>()->items);
  // Colours and positions are paired by index, so the shorter list decides: 3 colours with 2
  // positions give 2 stops.
  const std::size_t n = std::min({colours.size(), positions.size(), kMaxStops});
  FillPaint::Gradient out;
  out.kind = kind;
  out.stops.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto col = read_colour(ctx, colours[i]);
    // One unreadable colour gives up the whole gradient, since leaving out a stop would change the
    // blend between its neighbours.
    if (!col) return std::nullopt;
    const auto& pos = positions[i];
    // The first number is the stop's position and the second its midpoint; missing or non-finite
    // ones become 0 and 0.5.
    double at = !pos.empty() && finite(pos[0]) ? pos[0] : 0.0;
    double mid = pos.size() > 1 && finite(pos[1]) ? pos[1] : 0.5;
    out.stops.push_back({std::move(*col), clamp01(at), clamp01(mid)});
  }
  // Keeps the rule that a Gradient has at least one stop.
  if (out.stops.empty()) return FillPaint{FillPaint::Blank{}};
  out.transform = compose_affine(place, transform);
  return FillPaint{std::move(out)};
}

// The list of fills comes first and the single fill field is used only when the list yields none.
// Unreadable and blank paints both give an empty vector, so callers need not tell them apart.
std::vector<FillPaint> read_object_fill(ConvertContext& ctx, std::size_t obj, const Affine& transform) {
  auto fill = active_list_item(ctx.graph, obj, fourcc("BFFl"), fourcc("BFCr"));
  if (!fill) fill = ctx.graph.object_field(obj, fourcc("BFil"));
  if (!fill) return {};
  auto paint = read_fill_paint(ctx, *fill, transform);
  if (!paint || paint->blank()) return {};
  return {std::move(*paint)};
}

// The fill and its warnings are dealt with first, because each early return in the stroke part
// hands back the fills alone.
ObjectAppearance read_appearance(ConvertContext& ctx, std::size_t obj, const Affine& t) {
  const auto& g = ctx.graph;
  ObjectAppearance out;
  out.fills = read_object_fill(ctx, obj, t);
  if (non_null_objects(g.first_field(obj, fourcc("BFFl"))) >= 2 ||
      non_null_objects(g.first_field(obj, fourcc("LIFl"))) >= 2)
    push_warning(ctx, "several fills or strokes on one object (only the active one is imported)");
  // The margin lets an opacity that is only rounded below 1, such as 0.9995, pass without a
  // warning.
  if (auto op = g.float_field(obj, fourcc("FOpc")); op && *op < 0.999)
    push_warning(ctx, "fill opacity (imported at full fill opacity)");
  if (g.object_field(obj, fourcc("Trns"))) push_warning(ctx, "transparency gradients (imported without them)");

  std::optional<std::size_t> stroke_fill, style;
  // Stroke paints and line styles are parallel lists read with the same index, so the two picked
  // belong together.
  if (g.first_field(obj, fourcc("LIFl"))) {
    stroke_fill = active_list_item(g, obj, fourcc("LIFl"), fourcc("LICr"));
    style = active_list_item(g, obj, fourcc("LILn"), fourcc("LICr"));
  } else {
    stroke_fill = g.object_field(obj, fourcc("PFil"));
    style = g.object_field(obj, fourcc("LSty"));
  }
  bool behind = false;
  if (const auto* d = g.first_field(obj, fourcc("DrwO"))) {
    const auto* a = d->get<StreamValue::Array>();
    const auto* e = a && !a->items.empty() ? a->items[0].get<StreamValue::Enum>() : nullptr;
    behind = e && e->value == 1 && e->id == 0;
  }
  if (!stroke_fill || !style) return out;
  auto paint = read_fill_paint(ctx, *stroke_fill, t);
  if (!paint || paint->blank()) return out;
  std::size_t s = *style;
  std::size_t d = s;
  // From here `s` is the descriptor, with scaling, alignment and pressure, and `d` the line
  // itself, with weight, dashes and brush. Without a wrapper both are the same object.
  if (s < g.objects.size() && g.objects[s].klass == fourcc("LDsc")) {
    auto line = g.object_field(s, fourcc("LDeL"));
    if (!line) return out;
    d = *line;
  }
  auto width = g.float_field(d, fourcc("Wght"));
  // Written as a negated range so that a NaN weight is refused too; a weight of 0 gives no stroke.
  if (!width || !(*width > 0 && *width < 10'000'000)) return out;
  StrokeStyle st;
  st.paint = std::move(*paint);
  st.behind_fill = behind;
  st.width = *width;
  // Unless the flag is explicitly false, the width follows the object's scale, taken as the root
  // of the determinant: scaling by 2 and 8 gives 4, so a width of 3 becomes 12.
  if (g.bool_field(s, fourcc("LDSc")) != false)
    st.width *= std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
  else
    st.width *= ctx.embed_scale;
  if (const auto* b = blob(g.first_field(d, fourcc("Data")))) {
    // The line's kind (0 none, 1 solid, 2 dashed, 3 brush): new shapes carry a black line of kind
    // none, which Affinity does not draw.
    if (b->size() > 10 && (*b)[10] == 0) return out;
    // Each part is read only if the block is long enough for it. A miter limit below 1 or not
    // finite leaves the default of 4.
    if (b->size() >= 8) {
      double m = std::bit_cast<double>(le(*b, 0, 8));
      if (finite(m) && m >= 1) st.miter_limit = m;
    }
    // Bytes 8 and 9 2 and 2 are round caps: the emoji's mouth and the cover's arrow end round in
    // their previews.
    if (b->size() >= 10) {
      std::uint8_t A = (*b)[8], B = (*b)[9];
      // Other values of the first byte leave cap and join at their defaults of 1.
      if (A == 0) {
        st.cap = 0;
        st.join = B != 0 ? 1 : 0;
      }
    }
  }
  auto align = g.int_field(s, fourcc("LDSa"));
  st.alignment = align == 1 ? 1 : align == 2 ? 2 : 0;
  if (const auto* p = g.first_field(d, fourcc("Patn")); p && p->get<StreamValue::Array>()) {
    auto lengths = float_values(p->get<StreamValue::Array>()->items);
    // Zeros are removed from the end in pairs, which keeps dashes and gaps alternating: 4, 2, 0, 0
    // becomes 4, 2.
    while (lengths.size() >= 2 && lengths[lengths.size() - 1] == 0 && lengths[lengths.size() - 2] == 0)
      lengths.resize(lengths.size() - 2);
    // A pattern with a negative or non-finite length, or with nothing but zeros, is ignored and
    // the line stays solid.
    bool usable = !lengths.empty() && std::ranges::all_of(lengths, [](double l) { return finite(l) && l >= 0; }) &&
                  std::ranges::any_of(lengths, [](double l) { return l != 0; });
    if (usable) {
      // Uses the width after scaling, so this has to follow the width step; the dashes then grow
      // with the stroke.
      auto [dash, phase] = scaled_dash(lengths, g.float_field(d, fourcc("Phse")).value_or(0.0), st.width);
      st.dash = std::move(dash);
      st.phase = phase;
    }
  }
  if (g.object_field(d, fourcc("Brus")) || g.object_field(s, fourcc("LDeP")))
    push_warning(ctx, "brush and pressure strokes (imported as plain strokes)");
  out.strokes.push_back(std::move(st));
  return out;
}

}  // namespace tindrel_affinity
