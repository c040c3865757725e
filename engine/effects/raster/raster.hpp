#pragma once
// Raster effects: the parameter record of the twenty-eight keyword raster effects, the reader of the
// glow, shadow, blur and feather effects, the outsets the renderer grows an object's bounds by, and
// the driver that rewrites an object's offscreen picture for one keyword effect.
//
// Pixels are premultiplied RGBA8 (R, G, B, A), rows from the top, exactly 4 × width × height bytes:
// the renderer's `Pixmap::rgba`. Effects never report errors; a buffer, frame or size they cannot use
// is left unchanged. Row passes run on the enclosing oneTBB arena and give the same bytes whatever
// its thread count.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "engine/color/color.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/doc/effect.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_effects {

// One keyword raster effect, defaulted and clamped. `kind` 0..27, or 255 for an id that is not one.
struct RasterParams {
  std::uint8_t kind = 255;
  std::uint8_t option1 = 0, option2 = 0, option3 = 0;
  std::uint32_t count = 0;
  double value1 = 0.0, value2 = 0.0, value3 = 0.0, value4 = 0.0, value5 = 0.0;
  friend bool operator==(const RasterParams&, const RasterParams&) = default;
};
inline constexpr std::uint8_t kNotRasterKeyword = 255;

// `params` are the effect's resolved parameters (catalogue defaults overlaid by its own).
RasterParams read_raster_keyword_params(std::string_view id, const tl::json::Value& params);
// The number of the word the named text entry equals ignoring ASCII case, else `def`.
std::uint32_t keyword_choice(const tl::json::Value& params, std::string_view name,
                             const std::array<std::pair<std::string_view, std::uint32_t>, 3>& words,
                             std::uint32_t def);

// The glow, shadow, feather and Gaussian-blur effects, and every keyword raster effect (`Filter`).
struct DropShadow {
  tindrel_doc::BlendMode mode = tindrel_doc::BlendMode::Multiply;
  float opacity = 0.75f;
  tindrel_color::Color color = tindrel_color::Color::rgb(0, 0, 0);
  double x = 7.0, y = 7.0, blur = 5.0;
};
struct OuterGlow {
  tindrel_doc::BlendMode mode = tindrel_doc::BlendMode::Screen;
  float opacity = 0.75f;
  tindrel_color::Color color = tindrel_color::Color::rgb(1, 1, 0);
  double blur = 5.0;
};
struct InnerGlow {
  tindrel_doc::BlendMode mode = tindrel_doc::BlendMode::Screen;
  float opacity = 0.75f;
  tindrel_color::Color color = tindrel_color::Color::rgb(1, 1, 1);
  double blur = 5.0;
  bool from_center = false;
};
struct Feather {
  double radius = 5.0;
};
struct GaussianBlur {
  double radius = 5.0;
};
// A keyword raster effect as an entry of the list below.
using Filter = RasterParams;
// Entry kinds: 0 drop shadow, 1 outer glow, 2 inner glow, 3 feather, 4 Gaussian blur, 5 keyword.
using RasterEffectParams = std::variant<DropShadow, OuterGlow, InnerGlow, Feather, GaussianBlur, Filter>;
inline std::uint8_t entry_kind(const RasterEffectParams& e) { return static_cast<std::uint8_t>(e.index()); }

// Letters and digits only, lower-cased, against the sixteen mode names; Normal when none matches.
tindrel_doc::BlendMode parse_blend_mode(std::string_view text);
// Resolves the effect's parameters first; none for an id that is neither of the five nor a keyword.
std::optional<RasterEffectParams> read_glow_shadow_blur(const tindrel_doc::Effect& effect);
// The entries of the visible effects, in list order.
std::vector<RasterEffectParams> raster_effect_params_collect(std::span<const tindrel_doc::Effect> effects);
inline std::vector<RasterEffectParams> raster_effect_params(std::span<const tindrel_doc::Effect> effects) {
  return raster_effect_params_collect(effects);
}

// Document bounds (x0, y0, x1, y1).
using Bounds = tindrel_geom::Rect;
// How far one keyword effect paints beyond the bounds (document units).
double raster_effect_outset(const RasterParams& params, const Bounds& bounds);
double raster_entry_outset(const RasterEffectParams& entry, const Bounds& bounds);
// The largest entry outset of the list's visible raster effects, 0 when there is none.
double raster_effects_outset(std::span<const tindrel_doc::Effect> effects, const Bounds& bounds);
inline double raster_effect_reach(std::span<const tindrel_doc::Effect> effects, const Bounds& bounds) {
  return raster_effects_outset(effects, bounds);
}

}  // namespace tindrel_effects

namespace tindrel_effects::pixel {

// What the renderer hands to every raster effect of one object.
struct RasterContext {
  // Pixel space to document space: x = a·px + c·py + e, y = b·px + d·py + f.
  std::array<double, 6> to_document{1, 0, 0, 1, 0, 0};
  double pixel_size = 1.0;                  // document units per pixel
  std::array<double, 2> origin{0.0, 0.0};   // centre of the object's bounds
  double line_height = 1.0;                 // 72 / raster-effect resolution
  double half_diagonal = 0.0;               // of the object's bounds
  std::uint8_t color_mode = 0;              // 0 RGB, 1 CMYK, 2 inverted RGB, 3 one channel
};

// The most pixels one raster effect works on; the renderer's buffers stay near 8.4 million.
inline constexpr std::uint64_t kMaxRasterEffectPixels = std::uint64_t{1} << 24;

// True when a width × height buffer of `byte_length` bytes is one an effect may work on.
bool raster_buffer_usable(std::size_t byte_length, std::uint64_t width, std::uint64_t height);

// Rewrites `pixels` for one keyword raster effect, or leaves them unchanged.
void apply_raster_effect(const RasterParams& params, std::span<std::uint8_t> pixels, std::uint32_t width,
                         std::uint32_t height, const RasterContext& context);
// How far a keyword effect can reach beyond the object; none when it has no bound (radial blur).
std::optional<double> raster_effect_clip_margin(const RasterParams& params);
// How far a keyword effect paints beyond the bounds, as the reach of the effect list counts it.
inline double keyword_effect_reach(const RasterParams& params, const Bounds& bounds) {
  return raster_effect_outset(params, bounds);
}

// Word parameters to their numbers, ignoring ASCII case; an unknown word gives the default.
std::uint8_t glass_texture_from_name(std::string_view text);
std::uint8_t texturizer_texture_from_name(std::string_view text);
std::uint8_t stroke_direction_from_name(std::string_view text);
std::uint8_t grain_type_from_name(std::string_view text);
std::uint8_t light_direction_from_name(std::string_view text);
std::array<std::uint8_t, 3> mezzotint_type_from_name(std::string_view text);

// The renderer's own blurs: feather and Gaussian blur on the buffer, glow and shadow masks on planes.
void gaussian_blur_rgba8(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, double sigma);
void gaussian_blur_plane(std::vector<float>& plane, std::size_t width, std::size_t height, double sigma);

}  // namespace tindrel_effects::pixel
