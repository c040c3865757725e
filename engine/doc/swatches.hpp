#pragma once
// Swatches: named paints of the document, the default library, the registration colour, the ink
// rules of separations, and the colour walks over node trees.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_doc {

struct Swatch {
  std::string name;
  Paint paint;
  bool global = false;  // its colour may be taken by name
  bool spot = false;    // prints on an ink of its own, named like the swatch
  friend bool operator==(const Swatch& a, const Swatch& b) {
    return a.name == b.name && paint_eq(a.paint, b.paint) && a.global == b.global && a.spot == b.spot;
  }
};

struct SwatchGroup {
  std::string name;
  std::vector<Swatch> swatches;
  friend bool operator==(const SwatchGroup&, const SwatchGroup&) = default;
};

inline constexpr const char* kRegistrationName = "[Registration]";

// The library every new document starts with: 37 swatches, then the groups "Grays" and "Brights".
std::pair<std::vector<Swatch>, std::vector<SwatchGroup>> default_swatches(bool to_cmyk);
// Built once per process, read-only afterwards.
const Swatch& registration_swatch();
Swatch two_color_gradient_swatch(const std::string& name, const std::string& first, const std::string& second,
                                 tindrel_color::GradientKind kind);

struct SpotInk {
  std::string spot_name;
  float tint = 1.0f;
};

struct PaintInks {
  std::optional<SpotInk> spot_ink;
  std::array<float, 4> cmyk{0.0f, 0.0f, 0.0f, 0.0f};
  bool registration = false;
  // The amount this paint puts on the ink of that name.
  float ink_amount(const std::string& ink) const;
};

}  // namespace tindrel_doc

namespace tindrel_doc::node {

// Called for every colour with its swatch reference and tint, each changeable.
using ColorVisitor = std::function<void(tindrel_color::Color&, std::optional<std::string>&, float&)>;
void map_colors(Node& n, const ColorVisitor& fn);
// Overprint shown as multiplication: where the slot's subtree has a visible fill or stroke layer,
// every layer with the overprint flag and the Normal blend gets Multiply (with `leave_white`,
// layers painted solid white keep Normal). The slot is copied on write.
void force_overprint(NodeRef& slot, bool leave_white);
bool is_fully_opaque(const Node& n);
bool any_not_fully_opaque(const Children& nodes);

}  // namespace tindrel_doc::node
