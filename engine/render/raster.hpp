#pragma once
// The rasteriser behind the renderer: a render context records drawing operations into a display
// list (the recording is readable, so tests can check what was asked for), and rendering replays the
// list over cairo into fixed tiles. The tiles depend on the worker count only where that changes no
// pixel (on workers, the last tiles to run that only solid fills reach are cut in halves or
// quarters), so a render gives the same pixels on one thread and on many; they also keep every cairo
// surface under its 32767-pixel limit.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_render::raster {

using tindrel_geom::Affine;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::Rect;

// Pixel buffers larger than this are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// Worker threads beyond this are not started, whatever was asked.
inline constexpr std::uint16_t kMaxWorkers = 64;
// Tile size of a replay.
inline constexpr int kTileWidth = 4096;
inline constexpr int kTileHeight = 128;

struct RasterError {
  // Failed: a render that broke off (an internal fault met on some input), told in `detail`.
  enum class Kind : std::uint8_t { TooLarge, Failed };
  Kind kind = Kind::TooLarge;
  std::uint64_t width = 0, height = 0;
  std::string detail;
  std::string message() const;
};

// Checks a width × height buffer against the pixel budget.
std::expected<void, RasterError> check_size(std::uint64_t width, std::uint64_t height);

// The document's own rule: one enum from the node to the pixels.
using tindrel_doc::node::FillRule;
enum class Compose : std::uint8_t { SrcOver, Copy, DestOut, DestIn, Plus };
// The rasteriser's own numbering of the mix modes.
enum class Mix : std::uint8_t {
  Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
  HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};
struct Blend {
  Compose compose = Compose::SrcOver;
  Mix mix = Mix::Normal;
  friend bool operator==(const Blend&, const Blend&) = default;
};

enum class Join : std::uint8_t { Miter, Round, Bevel };
enum class Cap : std::uint8_t { Butt, Round, Square };
struct StrokeStyle {
  double width = 1.0;
  double miter_limit = 4.0;
  Join join = Join::Miter;
  Cap start_cap = Cap::Butt;
  Cap end_cap = Cap::Butt;
  std::vector<double> dash;
  double dash_offset = 0.0;
};

// Premultiplied 8-bit RGBA, rows from the top.
struct Pixmap {
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // The image decoder's word that the picture has no transparency (its format stores no alpha);
  // carried unchanged into every image made from it.
  bool opaque_hint = false;
  // Every byte starts as `fill`.
  static std::expected<Pixmap, RasterError> make(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0);
};
using PixmapRef = std::shared_ptr<const Pixmap>;

class RenderContext;

// The value of a luminosity mask at a pixel of its art (premultiplied bytes): the luminosity, plus the
// transparency unless `clip`, inverted when `invert`.
inline std::uint8_t luminosity_mask_value(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, std::uint8_t a8, bool clip,
                                          bool invert) {
  const float r = r8, g = g8, b = b8, a = a8;
  float L = (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f;
  const float A = a / 255.0f;
  if (!clip) L = L + (1.0f - A);
  if (invert) L = 1.0f - L;
  const float v = (L < 0.0f ? 0.0f : L > 1.0f ? 1.0f : L) * 255.0f + 0.5f;
  const int i = static_cast<int>(v);
  return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Art of a luminosity mask, drawn tile by tile where it is used. `art` null: the mask is 0 everywhere.
struct MaskArt {
  std::shared_ptr<const RenderContext> art;  // canvas-sized recording
  bool clip = false, invert = false;
};

// One 8-bit value per canvas pixel, rows from the top: either the values themselves or, with `art`,
// the luminosity of the art's pixels (no values are then kept). Pixels off the canvas are 0.
struct Mask {
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint8_t> values;
  std::shared_ptr<const MaskArt> art;
};
using MaskRef = std::shared_ptr<const Mask>;
MaskRef make_mask(std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> values);
MaskRef make_art_mask(std::uint16_t width, std::uint16_t height, std::shared_ptr<const RenderContext> art, bool clip,
                      bool invert);

enum class Extend : std::uint8_t { Pad, Repeat, Reflect, None };
struct ColorStop {
  float offset = 0.0f;
  std::array<float, 4> rgba{};  // sRGB, not premultiplied
};
struct SolidPaint {
  std::array<float, 4> rgba{0, 0, 0, 1};  // not premultiplied
};
struct LinearGradient {
  Point start, end;
  std::vector<ColorStop> stops;
  Extend extend = Extend::Pad;
};
struct RadialGradient {
  Point start_center;
  float start_radius = 0.0f;
  Point end_center;
  float end_radius = 0.0f;
  std::vector<ColorStop> stops;
  Extend extend = Extend::Pad;
};
struct ImagePaint {
  PixmapRef image;
  Extend extend_x = Extend::Pad, extend_y = Extend::Pad;
  std::uint8_t quality = 1;  // 0 nearest, otherwise bilinear
  float opacity = 1.0f;
};
using Paint = std::variant<SolidPaint, LinearGradient, RadialGradient, ImagePaint>;

// Offsets and blur in device pixels.
struct DropShadow {
  double dx = 0.0, dy = 0.0;
  double std_dev = 0.0;
  std::array<float, 4> rgba{0, 0, 0, 1};
};

struct LayerSpec {
  std::optional<CurvePath> clip;  // drawn with the current transform and fill rule
  Blend blend;
  float opacity = 1.0f;
  MaskRef mask;
  std::optional<DropShadow> filter;
};

// The display list.
struct PaintState {
  Paint paint;
  Affine paint_transform;  // paint space to user space
};
using PaintRef = std::shared_ptr<const PaintState>;
using PathRef = std::shared_ptr<const CurvePath>;
// Element ranges [first, last) of a path, in order.
using PathParts = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

enum class OpKind : std::uint8_t { Fill, Stroke, PushLayer, PushClip, Pop };
struct Op {
  OpKind kind = OpKind::Fill;
  PathRef path;  // Fill, Stroke, PushClip; PushLayer with a clip
  std::shared_ptr<const PathParts> parts;  // Fill: only these parts of `path`, joined as one path
  PaintRef paint;
  Affine transform;
  FillRule rule = FillRule::NonZero;
  Blend blend;
  std::shared_ptr<const StrokeStyle> stroke;
  std::shared_ptr<const LayerSpec> layer;  // PushLayer (its clip moved to `path`)
  Rect device_bounds;  // Fill and Stroke: where the op may paint; PushLayer: where its content may paint
  std::uint32_t end = 0;  // PushLayer, PushClip: the index of the matching Pop
};

struct Scratch {
  std::vector<std::uint32_t> tile;  // reused by single-threaded replays
  // One tile buffer per lane of multi-threaded replays, kept from render to render: fresh ones cost
  // each worker a page fault per 4 KB of its tile every render.
  std::vector<std::vector<std::uint32_t>> lanes;
};

class RenderContext {
 public:
  // `workers` 0 renders on the calling thread; `aliasing` makes coverage all or nothing.
  RenderContext(std::uint16_t width, std::uint16_t height, std::uint16_t workers,
                std::optional<std::uint8_t> aliasing = std::nullopt);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  std::uint16_t workers() const { return workers_; }

  void reset();
  void set_aliasing_threshold(std::optional<std::uint8_t> t) { aliasing_ = t; }
  std::optional<std::uint8_t> aliasing_threshold() const { return aliasing_; }

  const Affine& transform() const { return transform_; }
  void set_transform(const Affine& t) { transform_ = t; }
  void set_paint(Paint p);
  void set_paint_transform(const Affine& t);
  void set_fill_rule(FillRule r) { rule_ = r; }
  FillRule fill_rule() const { return rule_; }
  void set_blend(Blend b) { blend_ = b; }
  const Blend& blend() const { return blend_; }
  void set_stroke(StrokeStyle s);
  const Paint& paint() const { return paint_->paint; }

  void fill_path(const CurvePath& path);
  // The same for a shared path (a cached outline), recorded without a copy.
  void fill_path(PathRef path);
  // The fill of the parts of a shared path joined in order, as if copied out into one path
  // (ranges past its end are cut to it).
  void fill_path_parts(PathRef path, PathParts parts);
  void stroke_path(const CurvePath& path);
  void fill_rect(const Rect& r);
  void push_layer(LayerSpec spec);
  void push_clip_layer(const CurvePath& path);
  void pop_layer();
  std::size_t open_layers() const { return open_; }

  // A context of this size, with these options and this drawing state, and an empty recording: a
  // part of the content recorded on another thread. `append` adds a part's recording here as if it
  // had been drawn here (a layer left open in the part is a programming error).
  RenderContext fork() const;
  void append(RenderContext&& part);
  void flush() {}

  // Replays the recording into `out` (width × height). A layer left open is a programming error.
  void render(Pixmap& out, Scratch& scratch) const;
  std::expected<Pixmap, RasterError> render_new(Scratch& scratch) const;

  const std::vector<Op>& ops() const { return ops_; }
  std::size_t count(OpKind k) const;
  // Where the recording may paint, drop shadows included (infinite when unknown).
  Rect paint_bounds() const;
  // The margin each replayed tile carries for the blur of drop shadows.
  int tile_margin() const;

 private:
  void add_draw(OpKind kind, PathRef path, std::shared_ptr<const PathParts> parts = nullptr);
  // Records a layer or clip push under the current transform and rule, open until its pop.
  void open_push(Op op);
  // Replays the tiles; `target(fill)` gives the canvas bytes the finished tiles are copied into (a
  // canvas it makes starts as `fill` in every byte). Once `cleared` is set the canvas is made, and a
  // tile without margin is drawn on it in place.
  void replay(const std::function<std::uint8_t*(std::uint8_t)>& target, Scratch& scratch,
              const std::atomic<bool>* cleared = nullptr) const;
  std::uint16_t width_, height_, workers_;
  std::optional<std::uint8_t> aliasing_;
  Affine transform_;
  PaintRef paint_;
  FillRule rule_ = FillRule::NonZero;
  Blend blend_;
  std::shared_ptr<const StrokeStyle> stroke_;
  std::vector<Op> ops_;
  std::size_t open_ = 0;
  double filter_margin_ = 0.0;
  Rect bounds_;  // union of the drawing ops' device bounds (empty: x1 < x0)
  std::vector<std::uint32_t> open_ops_;  // indices of the pushes not popped yet
  std::vector<Rect> open_bounds_;        // and the bounds of what each has drawn so far
};

// Premultiplied RGBA bytes to cairo's native ARGB words and back.
void rgba_to_argb(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t n);
void argb_to_rgba(const std::uint32_t* argb, std::uint8_t* rgba, std::size_t n);
// The same for n pixels that cairo drew into these bytes, turned where they lie.
void argb_to_rgba_in_place(std::uint8_t* bytes, std::size_t n);

// Our Gaussian blur of one 8-bit channel plane in place (rows of `stride` bytes).
void blur_plane(std::vector<float>& plane, int width, int height, double std_dev);

}  // namespace tindrel_render::raster
