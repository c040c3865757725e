/*
 * Replaces a stroke with the nodes a brush draws for it, and recolours artwork in place.
 * stroke_with_brush picks a generator by brush kind, then passes every returned node to
 * colorize_node, which walks down through containers and hands paints to colorize_paint. tint_node
 * makes a similar walk but mixes towards a single colour, and tinted_symbol_copy runs it on its
 * own copy of a symbol definition.
 */
#include "engine/brush/dispatch.hpp"

#include <algorithm>
#include <cmath>

#include "engine/brush/calli.hpp"
#include "engine/brush/warp.hpp"
#include "engine/color/ops.hpp"

namespace tindrel_brush {

namespace nd = tindrel_doc::node;
using tindrel_color::SolidPaint;

namespace {

// The weights add up to 1, so black gives 0 and white 1, and the result serves directly as a mix
// fraction.
float lum(const Color& c) {
  const auto v = tindrel_color::color_to_rgb(c);
  return 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2];
}
// Expects h in degrees within [0, 360). For h = 90, s = v = 1: hp = 1.5, C = 1, X = 0.5, so sector
// 1 gives (0.5, 1, 0).
Color from_hsv(float h, float s, float v) {
  const float hp = h / 60.0f, C = s * v, X = C * (1 - std::abs(std::fmod(hp, 2.0f) - 1));
  const int sector = static_cast<int>(hp);
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = C, g = X; break;
    case 1: r = X, g = C; break;
    case 2: g = C, b = X; break;
    case 3: g = X, b = C; break;
    case 4: r = X, b = C; break;
    default: r = C, b = X; break;
  }
  const float m = v - C;
  return Color::rgb(r + m, g + m, b + m);
}
// The second pass matters for tiny negative angles: -1e-6 + 360 rounds to 360 in float, and only
// another fmod brings it to 0.
float wrap360(float h) {
  for (int i = 0; i < 2; ++i) {
    h = std::fmod(h, 360.0f);
    if (h < 0) h += 360.0f;
  }
  return h;
}

// Calls fn on every container's children, each made private first.
template <class Fn>
void for_children(Node& node, Fn&& fn) {
  auto each = [&](nd::Children& kids) {
    for (auto& c : kids) fn(c.make_mut());
  };
  std::visit([&](auto& k) {
    using K = std::decay_t<decltype(k)>;
    // Kinds not listed count as leaves, so a new container kind must be added here or recolouring
    // stops at it.
    if constexpr (std::is_same_v<K, nd::kind::Layer> || std::is_same_v<K, nd::kind::Group> ||
                  std::is_same_v<K, nd::kind::CompoundPath> || std::is_same_v<K, nd::kind::Blend> ||
                  std::is_same_v<K, nd::kind::Envelope> || std::is_same_v<K, nd::kind::Repeat>)
      each(k.children);
  }, node.kind);
}

}  // namespace

// Paints that are not solid stay as they are. A solid one is rebuilt without its swatch, whatever
// the method.
void colorize_paint(tindrel_doc::Paint& paint, const Colorization& c, const Color& k) {
  auto* solid = std::get_if<SolidPaint>(&paint);
  if (!solid) return;
  const Color o = solid->color;
  const Color white = Color::rgb(1, 1, 1), black = Color::rgb(0, 0, 0);
  Color out = o;
  switch (c.method) {
    case Colorization::Method::None: break;
    case Colorization::Method::Tints: out = tindrel_color::mix_rgb(k, white, lum(o)); break;
    case Colorization::Method::TintsAndShades: {
      const float l = lum(o);
      // The two halves meet at k when l = 0.5: l = 0.25 is halfway from black to k, l = 0.75
      // halfway from k to white.
      out = l < 0.5f ? tindrel_color::mix_rgb(black, k, 2 * l) : tindrel_color::mix_rgb(k, white, (l - 0.5f) * 2);
      break;
    }
    case Colorization::Method::HueShift: {
      const auto ro = tindrel_color::color_to_rgb(o), rh = tindrel_color::color_to_rgb(c.key);
      // Artwork that matches the key colour takes the stroke colour exactly, not just its hue.
      if (std::abs(ro[0] - rh[0]) + std::abs(ro[1] - rh[1]) + std::abs(ro[2] - rh[2]) < 0.02f) {
        out = k;
      } else {
        const auto hsv = tindrel_color::color_to_hsv(o);
        // Hue moves by the distance from key to stroke: 30 + 200 - 300 = -70, wrapped to 290.
        // Saturation and value stay the artwork's own.
        const float h = wrap360(tindrel_color::color_to_hsv(k)[0] + hsv[0] - tindrel_color::color_to_hsv(c.key)[0]);
        out = from_hsv(h, hsv[1], hsv[2]);
      }
      break;
    }
  }
  paint = SolidPaint{out, std::nullopt, 1.0f};
}

void colorize_node(Node& node, const Colorization& c, const std::optional<Color>& stroke) {
  auto& a = node.appearance.make_mut();
  for (auto& item : a.items) {
    if (auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      s->brush.reset();
      if (stroke) colorize_paint(s->paint, c, *stroke);
    } else if (stroke) {
      colorize_paint(std::get<tindrel_doc::FillLayer>(item).paint, c, *stroke);
    }
  }
  for_children(node, [&](Node& child) { colorize_node(child, c, stroke); });
}

void tint_node(Node& node, const Color& toward, double amount) {
  const float t = static_cast<float>(std::clamp(amount, 0.0, 1.0));
  auto& a = node.appearance.make_mut();
  for (auto& item : a.items) {
    auto& paint = tindrel_doc::item_paint(item);
    if (auto* s = std::get_if<SolidPaint>(&paint)) *s = SolidPaint{tindrel_color::mix_rgb(s->color, toward, t), std::nullopt, 1.0f};
  }
  // Text runs keep their swatch and tint; only the colour moves.
  if (auto* type = std::get_if<nd::kind::Type>(&node.kind))
    for (auto& run : type->text->runs)
      if (auto* s = std::get_if<SolidPaint>(&run.style.fill)) s->color = tindrel_color::mix_rgb(s->color, toward, t);
  for_children(node, [&](Node& child) { tint_node(child, toward, amount); });
}

Node tinted_symbol_copy(const Node& definition, const Node& instance) {
  Node copy = definition;
  // The instance's fill opacity is the mix amount, so 0.4 moves solid colours 40% of the way. A
  // hidden, absent or non-solid fill leaves the copy untinted.
  const auto* fill = tindrel_doc::appearance::last_fill(*instance.appearance);
  if (fill && fill->visible)
    if (const auto* s = std::get_if<SolidPaint>(&fill->paint)) tint_node(copy, s->color, fill->opacity);
  return copy;
}

std::vector<Node> stroke_with_brush(const Brush& brush, const tindrel_geom::CurvePath& path,
                                    const tindrel_doc::StrokeLayer& stroke) {
  // Zero, negative and NaN widths all fail this test and draw at width 1.
  const double w = stroke.width > 0 ? stroke.width : 1.0;
  Colorization colorization;
  std::vector<Node> nodes = std::visit(
      [&](const auto& k) -> std::vector<Node> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Calligraphic>) {
          return calli::calligraphic_brush(k, path, w, stroke, brush.name);
        } else if constexpr (std::is_same_v<K, Bristle>) {
          return calli::bristle_brush(k, path, w, stroke.paint, brush.name);
        } else if constexpr (std::is_same_v<K, Scatter>) {
          colorization = k.colorization;
          return warp::scatter_brush(k, path, w, stroke.pressure, brush.name);
        } else if constexpr (std::is_same_v<K, ArtBrush>) {
          colorization = k.colorization;
          return warp::art_brush(k, path, w);
        } else {
          colorization = k.colorization;
          return warp::pattern_brush(k, path, w);
        }
      },
      brush.kind.v);
  std::optional<Color> colour;
  // Without a colour the artwork keeps its own paints, but colorize_node still has to run to clear
  // the brushes.
  if (const auto* s = std::get_if<SolidPaint>(&stroke.paint); s && colorization.method != Colorization::Method::None)
    colour = s->color;
  for (auto& n : nodes) colorize_node(n, colorization, colour);
  return nodes;
}

// Looks at the node's own appearance only, not at its children; hidden strokes do not count.
bool has_brushed_stroke(const Node& node) {
  return std::ranges::any_of(node.appearance->items, [](const tindrel_doc::AppearanceItem& item) {
    const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item);
    return s && s->brush && s->visible;
  });
}

}  // namespace tindrel_brush
