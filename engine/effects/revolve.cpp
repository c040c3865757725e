/*
 * Turns a profile path into a group of shaded face nodes that together show the revolved solid.
 * apply_revolve runs the whole chain: it resolves and reads the parameters, has the surface built,
 * converts the faces to paths and then to nodes, and puts the layer's opacity and blend mode on
 * the group. The two filters at the end decide which effects survive the revolve, one for a node's
 * list and one for a layer's.
 */
#include "engine/effects/revolve.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/ops.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/computed_geometry.hpp"
#include "engine/effects/operands.hpp"
#include "engine/effects/params.hpp"

namespace tindrel_effects {

namespace {

namespace rv = tindrel_geom::revolve;
using tl::json::Value;

constexpr std::string_view kRevolveId = "threeD.revolve";

tindrel_doc::FillLayer fill_of(tindrel_color::Paint paint, float opacity) {
  tindrel_doc::FillLayer f;
  f.paint = std::move(paint);
  f.opacity = opacity;
  return f;
}

}  // namespace

rv::RevolveParams read_revolve_params(const Value& params) {
  rv::RevolveParams p;
  p.angle = param_f64(params, "angle", 360.0);
  p.offset = param_f64(params, "offset", 0.0);
  const auto* edge = params.find("edge");
  // Only the string "right" sets this; a missing key, another type or any other string leaves it
  // false.
  p.edge = edge && edge->is_string() && *edge->as_string() == "right";
  p.rotationX = param_f64(params, "rotationX", 0.0);
  p.rotationY = param_f64(params, "rotationY", 0.0);
  p.rotationZ = param_f64(params, "rotationZ", 0.0);
  p.perspective = param_f64(params, "perspective", 0.0) / 100.0;
  // The clamp comes before the cast, so a negative count never reaches the unsigned type. The cast
  // cuts off the fraction: 12.7 gives 12, while 500 gives 128.
  p.segments = static_cast<std::uint64_t>(std::clamp(param_f64(params, "segments", 64.0), 8.0, 128.0));
  p.shade = param_bool(params, "shade", true);
  p.lightAzimuth = param_f64(params, "lightAzimuth", -45.0);
  p.lightElevation = param_f64(params, "lightElevation", 45.0);
  p.lightIntensity = param_f64(params, "lightIntensity", 80.0) / 100.0;
  p.ambient = param_f64(params, "ambient", 25.0) / 100.0;
  return p;
}

std::vector<rv::VisibleFace> revolve_face_paths(const std::vector<rv::RevolveFace>& faces) {
  std::vector<rv::VisibleFace> out;
  out.reserve(faces.size());
  for (const auto& f : faces) out.push_back({tindrel_geom::path::polygon_to_path_data(f.points), f.depth, f.shade});
  return out;
}

tindrel_doc::Node revolve_face_node(const rv::VisibleFace& face, const tindrel_color::Paint& paint, std::uint64_t id) {
  std::vector<tindrel_doc::AppearanceItem> fills;
  // Worked out in f64 from the light value, each result stored as f32.
  const double shade = face.shade;
  // A solid colour can be scaled directly: RGB (0.8, 0.4, 0) at shade 0.25 becomes (0.2, 0.1, 0).
  // Other paints have no single colour to scale, so black at opacity 0.75 goes over them, which
  // leaves the same quarter of the light.
  if (const auto* solid = std::get_if<tindrel_color::SolidPaint>(&paint)) {
    const auto rgb = tindrel_color::color_to_rgb(solid->color);
    tindrel_color::SolidPaint s;
    s.color = tindrel_color::Color::rgb(static_cast<float>(rgb[0] * shade), static_cast<float>(rgb[1] * shade),
                                        static_cast<float>(rgb[2] * shade));
    fills.push_back(fill_of(s, 1.0f));
  } else {
    fills.push_back(fill_of(paint, 1.0f));
    tindrel_color::SolidPaint black;
    black.color = tindrel_color::Color::rgb(0, 0, 0);
    fills.push_back(fill_of(black, static_cast<float>(1.0 - shade)));
  }
  tindrel_doc::Appearance ap;
  ap.items = add_seam_strokes(std::move(fills));
  return tindrel_doc::Node::path_with_appearance(id, face.path, std::move(ap));
}

std::optional<tindrel_doc::Node> apply_revolve(const tindrel_doc::Node& source, const tindrel_geom::path::PathData& profile,
                                               const tindrel_doc::Effect& effect, tindrel_color::Paint paint,
                                               float opacity, tindrel_doc::BlendMode blend) {
  const auto bounds = tindrel_geom::path::path_data_bounds(profile);
  if (!bounds) return std::nullopt;
  const auto params = read_revolve_params(resolve_params(kRevolveId, effect.params));
  auto faces = rv::build_surface(profile, *bounds, params);
  if (!faces) return std::nullopt;
  auto group = tindrel_doc::Node::group(source.id, revolve_face_nodes(revolve_face_paths(*faces), paint, source));
  // Opacity and blend belong to the group as a whole; set on the faces instead, they would let
  // overlapping faces show through one another.
  group.opacity = opacity;
  group.blend = blend;
  return group;
}

// Vector effects before `at` are already part of the profile, so keeping them would apply them
// twice. With V for vector and N for other effects, [V1, N1, revolve, V2] and at = 2 give [N1,
// V2]. Revolves are dropped wherever they stand, so the result is not revolved again.
std::vector<tindrel_doc::Effect> effects_kept_after_revolve(std::span<const tindrel_doc::Effect> effects, std::size_t at) {
  std::vector<tindrel_doc::Effect> out;
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const auto& e = effects[i];
    if (e.id == kRevolveId) continue;
    if (!is_vector_effect(e.id) || i > at) out.push_back(e);
  }
  return out;
}

// Here position alone decides: the same list gives [V2], without N1.
std::vector<tindrel_doc::Effect> layer_effects_after_revolve(std::span<const tindrel_doc::Effect> effects, std::size_t at) {
  std::vector<tindrel_doc::Effect> out;
  for (std::size_t i = at + 1; i < effects.size(); ++i)
    if (effects[i].id != kRevolveId) out.push_back(effects[i]);
  return out;
}

}  // namespace tindrel_effects
