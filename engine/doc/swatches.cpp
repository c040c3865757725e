/*
 * Builds the default swatch library, optionally turned to CMYK, and answers how much of an ink a
 * paint uses. The second half works on node trees: map_colors passes stored colours to a visitor
 * by reference, force_overprint imitates overprinting with the Multiply blend, and the opacity
 * tests look for anything that could let the backdrop through. The changing walks go through
 * make_mut, so shared nodes are copied before they are altered.
 */
#include "engine/doc/swatches.hpp"

#include <cmath>

#include "common/numbers.hpp"
#include "engine/color/ops.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc {

using tindrel_color::Color;
using tindrel_color::ColorModel;

namespace {

// Text that does not parse becomes black and raises no error.
Color parse_or_black(const std::string& text) {
  return tindrel_color::parse_color(text).value_or(Color::rgb(0.0f, 0.0f, 0.0f));
}

Swatch solid(const std::string& name, Color c) { return Swatch{name, tindrel_color::SolidPaint{c, std::nullopt, 1.0f}}; }

// Rounds a fraction to two decimals, so 0.126 becomes 0.13.
float whole_percent(float v) { return std::round(v * 100.0f) / 100.0f; }

// Takes the ink common to all three channels as black and scales the remainder by 1 - k. Red,
// #ed1c24, has 237/255 as its largest channel, so k is 0.07; cyan comes to 0, magenta to 209/237 =
// 0.88 and yellow to 201/237 = 0.85.
Color rgb_to_library_cmyk(const Color& c) {
  const auto rgb = tindrel_color::color_to_rgb(c);
  // Starts as NaN to mean that nothing has been found yet, so NaN channels are passed over and the
  // first real one is taken.
  float mx = NAN;
  for (float v : rgb)
    if (!std::isnan(v) && (std::isnan(mx) || v > mx)) mx = v;
  float k = 1.0f - mx;
  float cc = 0.0f, m = 0.0f, y = 0.0f;
  // Pure black would make the divisor 1 - k zero, so it skips the division and leaves the other
  // inks at 0.
  if (k >= 1.0f) {
    k = 1.0f;
  } else {
    cc = ((1.0f - rgb[0]) - k) / (1.0f - k);
    m = ((1.0f - rgb[1]) - k) / (1.0f - k);
    y = ((1.0f - rgb[2]) - k) / (1.0f - k);
  }
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  cc = clamp01(cc), m = clamp01(m), y = clamp01(y);
  // A channel above 1 makes k negative.
  if (k < 0.0f) k = 0.0f;
  return Color::cmyk(whole_percent(cc), whole_percent(m), whole_percent(y), whole_percent(k));
}

// Converts only colours in the RGB model, so gray swatches stay gray. Gradients are converted stop
// by stop; paints of other kinds are left alone.
void to_cmyk(Swatch& s) {
  if (auto* p = std::get_if<tindrel_color::SolidPaint>(&s.paint)) {
    if (p->color.model == ColorModel::Rgb) p->color = rgb_to_library_cmyk(p->color);
  } else if (auto* g = std::get_if<tindrel_color::GradientPaint>(&s.paint)) {
    for (auto& stop : g->gradient.stops)
      if (stop.color.model == ColorModel::Rgb) stop.color = rgb_to_library_cmyk(stop.color);
  }
}

struct NamedText {
  const char* name;
  const char* color;
};

// The order here is the order in the library, and the texts go through parse_or_black, where a
// mistyped colour would show up as black.
constexpr NamedText kSolids[] = {
    {"White", "#ffffff"},       {"Black", "#000000"},     {"Red", "#ed1c24"},        {"Orange Red", "#f15a24"},
    {"Orange", "#f7931e"},      {"Amber", "#fbb03b"},     {"Yellow", "#fcee21"},     {"Yellow Green", "#d9e021"},
    {"Lime", "#8cc63f"},        {"Green", "#39b54a"},     {"Emerald", "#009245"},    {"Teal", "#006837"},
    {"Aqua", "#22b573"},        {"Cyan Green", "#00a99d"}, {"Cyan", "#29abe2"},      {"Azure", "#0071bc"},
    {"Blue", "#2e3192"},        {"Indigo", "#1b1464"},    {"Violet", "#662d91"},     {"Purple", "#93278f"},
    {"Magenta", "#9e005d"},     {"Rose", "#d4145a"},      {"Pink", "#ed1e79"},       {"Brown", "#c7b299"},
    {"Tan", "#998675"},         {"Coffee", "#736357"},    {"Chocolate", "#534741"},  {"Sand", "#c69c6d"},
    {"Copper", "#a67c52"},      {"Rust", "#8c6239"},      {"Walnut", "#754c24"},     {"Espresso", "#603813"},
};

constexpr NamedText kBrights[] = {{"Bright Red", "#ff1d25"},
                                  {"Bright Yellow", "#ffe600"},
                                  {"Bright Green", "#00e676"},
                                  {"Bright Blue", "#2979ff"},
                                  {"Bright Violet", "#d500f9"}};

}  // namespace

// Puts the colours at offsets 0 and 1, both fully opaque, with the midpoint halfway and no link to
// a named swatch.
Swatch two_color_gradient_swatch(const std::string& name, const std::string& first, const std::string& second,
                                 tindrel_color::GradientKind kind) {
  tindrel_color::GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {tindrel_color::GradientStop{0.0f, parse_or_black(first), 1.0f, 0.5f, std::nullopt, 1.0f},
                      tindrel_color::GradientStop{1.0f, parse_or_black(second), 1.0f, 0.5f, std::nullopt, 1.0f}};
  g.angle = 0.0;
  return Swatch{name, std::move(g)};
}

std::pair<std::vector<Swatch>, std::vector<SwatchGroup>> default_swatches(bool cmyk) {
  std::vector<Swatch> list;
  // [None], the 32 solids and the 4 gradients.
  list.reserve(37);
  list.push_back(Swatch{"[None]", tindrel_color::NoPaint{}});
  for (const auto& s : kSolids) list.push_back(solid(s.name, parse_or_black(s.color)));
  using tindrel_color::GradientKind;
  list.push_back(two_color_gradient_swatch("White, Black", "#ffffff", "#000000", GradientKind::Linear));
  list.push_back(two_color_gradient_swatch("Radial White, Black", "#ffffff", "#000000", GradientKind::Radial));
  list.push_back(two_color_gradient_swatch("Sunset", "#fbb03b", "#d4145a", GradientKind::Linear));
  list.push_back(two_color_gradient_swatch("Ocean", "#29abe2", "#2e3192", GradientKind::Linear));

  SwatchGroup grays{"Grays", {}};
  // Runs from K=90 down to K=10. The gray value is an amount of ink, so 0.9 is the darkest swatch
  // and 0 would be white.
  for (int n = 9; n >= 1; --n) {
    const float ink = static_cast<float>(n) / 10.0f;
    const auto percent = static_cast<std::int64_t>(std::trunc(ink * 100.0f));
    grays.swatches.push_back(solid("K=" + tl::num::integer(percent), Color::gray(ink)));
  }
  SwatchGroup brights{"Brights", {}};
  for (const auto& s : kBrights) brights.swatches.push_back(solid(s.name, parse_or_black(s.color)));
  std::vector<SwatchGroup> groups{std::move(grays), std::move(brights)};

  // Runs once everything is built, so solids, gradient stops and the brights group are converted
  // by the same code.
  if (cmyk) {
    for (auto& s : list) to_cmyk(s);
    for (auto& g : groups)
      for (auto& s : g.swatches) to_cmyk(s);
  }
  return {std::move(list), std::move(groups)};
}

// Full strength in all four process inks. The swatch is created on the first call and lives until
// the program ends, so callers may keep the reference.
const Swatch& registration_swatch() {
  static const Swatch kSwatch{kRegistrationName,
                              tindrel_color::SolidPaint{Color::cmyk(1.0f, 1.0f, 1.0f, 1.0f), std::nullopt, 1.0f}, true,
                              false};
  return kSwatch;
}

// The order of the tests matters. The four process names are answered from cmyk first, even if a
// spot ink bears such a name. A registration paint then gives cmyk[0] for any other ink, so it
// appears on spot plates too. Last comes the paint's own spot ink, and an ink it does not use
// gives 0.
float PaintInks::ink_amount(const std::string& ink) const {
  if (ink == "Cyan") return cmyk[0];
  if (ink == "Magenta") return cmyk[1];
  if (ink == "Yellow") return cmyk[2];
  if (ink == "Black") return cmyk[3];
  if (registration) return cmyk[0];
  if (spot_ink && spot_ink->spot_name == ink) return spot_ink->tint;
  return 0.0f;
}

}  // namespace tindrel_doc

namespace tindrel_doc::node {

namespace {

// Colour, swatch name and tint are passed by reference, so the visitor can recolour a paint and
// change its swatch link in the same call. Paints other than solids and gradients have no colour
// here to visit.
void visit_paint(Paint& p, const ColorVisitor& fn) {
  if (auto* s = std::get_if<tindrel_color::SolidPaint>(&p)) {
    fn(s->color, s->swatch, s->tint);
  } else if (auto* g = std::get_if<tindrel_color::GradientPaint>(&p)) {
    for (auto& stop : g->gradient.stops) fn(stop.color, stop.swatch, stop.tint);
  }
}

// The test depends on the model: RGB is white when its smallest channel reaches 1, while CMYK and
// gray count ink and are white at 0. Lab needs full lightness with both other components exactly
// 0.
bool white(const tindrel_color::Color& c) {
  auto mn = [&](int n) {
    // NaN components are skipped; if all are NaN the result is NaN, the comparison below fails and
    // the colour is not white.
    float m = NAN;
    for (int i = 0; i < n; ++i)
      if (!std::isnan(c.c[i]) && (std::isnan(m) || c.c[i] < m)) m = c.c[i];
    return m;
  };
  auto mx = [&](int n) {
    float m = NAN;
    for (int i = 0; i < n; ++i)
      if (!std::isnan(c.c[i]) && (std::isnan(m) || c.c[i] > m)) m = c.c[i];
    return m;
  };
  switch (c.model) {
    case ColorModel::Rgb: return mn(3) >= 1.0f;
    case ColorModel::Cmyk: return mx(4) <= 0.0f;
    case ColorModel::Gray: return c.c[0] <= 0.0f;
    case ColorModel::Lab: return c.c[0] >= 100.0f && c.c[1] == 0.0f && c.c[2] == 0.0f;
  }
  return false;
}

bool full(float v) { return v >= 1.0f; }  // NaN fails

}  // namespace

// Covers layer paints, the fill and stroke of text runs, and mesh points, then descends into
// children. Mask art is not entered.
void map_colors(Node& n, const ColorVisitor& fn) {
  for (auto& item : n.appearance.make_mut().items) visit_paint(item_paint(item), fn);
  if (auto* t = std::get_if<kind::Type>(&n.kind)) {
    for (auto& run : t->text->runs) {
      visit_paint(run.style.fill, fn);
      visit_paint(run.style.stroke, fn);
    }
  } else if (auto* m = std::get_if<kind::Mesh>(&n.kind)) {
    for (auto& p : m->points) {
      // A mesh point has only a colour, so the visitor gets a temporary name and tint, and what it
      // writes to them is dropped.
      std::optional<std::string> name;
      float tint = 1.0f;
      fn(p.color, name, tint);
    }
  } else if (Children* ch = children_of(n.kind)) {
    for (auto& c : *ch) map_colors(c.make_mut(), fn);
  }
}

void force_overprint(NodeRef& slot, bool leave_white) {
  // A subtree that draws nothing is left as it is, hidden overprint layers included; one without
  // an overprint layer has nothing to change and is not copied.
  if (!appearance::has_visible_stroke(*slot) || !node::has_overprint(*slot)) return;
  Node& n = slot.make_mut();
  for (auto& item : n.appearance.make_mut().items) {
    std::visit(
        [&](auto& l) {
          // A layer that already has a blend mode of its own keeps it, and one without overprint
          // stays as it is.
          if (l.blend != BlendMode::Normal || !l.overprint) return;
          // Multiplying by white leaves the backdrop unchanged, so a white layer would vanish;
          // with leave_white set, solid white stays Normal and still covers what lies below.
          if (leave_white)
            if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&l.paint); s && white(s->color)) return;
          l.blend = BlendMode::Multiply;
        },
        item);
  }
  if (Children* ch = children_of(n.kind))
    for (auto& c : *ch) force_overprint(c, leave_white);
}

// Returns true only if nothing in the subtree could let the backdrop through, and stops at the
// first doubt: a mask, an effect or a pattern paint counts as not opaque without a closer look. It
// does not test coverage, so a layer without paint can pass. A NaN opacity fails.
bool is_fully_opaque(const Node& n) {
  if (!full(n.opacity) || n.blend != BlendMode::Normal) return false;
  if (n.extras && (*n.extras)->mask) return false;
  if (!n.appearance->effects.empty()) return false;
  for (const auto& item : n.appearance->items) {
    const bool ok = std::visit(
        [](const auto& l) {
          if (!full(l.opacity) || l.blend != BlendMode::Normal || !l.effects.empty()) return false;
          if (std::holds_alternative<tindrel_color::PatternPaint>(l.paint)) return false;
          if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&l.paint))
            for (const auto& s : g->gradient.stops)
              if (!full(s.opacity)) return false;
          return true;
        },
        item);
    if (!ok) return false;
  }
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch)
      if (!is_fully_opaque(*c)) return false;
  return true;
}

// An empty list gives false.
bool any_not_fully_opaque(const Children& nodes) {
  for (const auto& c : nodes)
    if (!is_fully_opaque(*c)) return true;
  return false;
}

}  // namespace tindrel_doc::node
