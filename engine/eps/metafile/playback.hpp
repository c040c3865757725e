#pragma once
// The playback state shared by the EMF and WMF readers: a model of a Windows device context, the
// object table, the clip stack and path bracket, and the picture drawn so far.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/eps/import/state.hpp"
#include "engine/eps/metafile/dib.hpp"
#include "engine/eps/metafile/metafile.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_eps::metafile {

using tindrel_geom::Affine;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::Rect;
using Rgb = std::array<std::uint8_t, 3>;

// One home for clipped output: the EPS importer's clip entries and nesting.
using Clip = import::ClipEntry;
using ClipRef = import::ClipRef;
using PendingItem = import::OutputEntry;

struct GdiObject {
  struct Pen {
    std::vector<double> dashes;
    double width = 0.0;
    std::uint32_t style = 0;
    Rgb color{0, 0, 0};
  };
  struct Brush {
    std::uint8_t kind = 1;  // 0 null, 1 solid, 2 hatched, 3 pattern
    Rgb color{255, 255, 255};
  };
  struct Font {
    std::string face;
    double height = 0.0;
    double escapement = 0.0;
    std::int32_t weight = 0;
    bool italic = false;
    // The GDI character set the font's text bytes are in (0: Western).
    std::uint8_t charset = 0;
  };
  struct Placeholder {};
  std::variant<Pen, Brush, Font, Placeholder> value;
};

inline constexpr std::uint32_t kNullPen = 5;
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kSrcPaint = 0x00EE0086;
inline constexpr std::uint32_t kSrcAnd = 0x008800C6;
inline constexpr std::uint32_t kDstCopy = 0x00AA0029;
inline constexpr const char* kRasterOps = "images drawn with raster operations other than a plain copy (masks, inversions) were left out";

// The first half of a picture with a transparent background as GDI draws one: a 1-bit mask laid
// down with SRCPAINT (white where the picture shows) or SRCAND (black where it shows), then the
// colour bitmap over the same place with the other operation.
struct PendingMask {
  DecodedBitmap mask;
  std::uint32_t rop = 0;
  std::array<double, 4> source{}, destination{};
  Affine transform;
};

struct DeviceContext {
  GdiObject::Pen pen;
  GdiObject::Font font;
  std::vector<ClipRef> clips;
  double miter_limit = 10.0;
  Affine world;
  Point window_org{0, 0}, window_ext{1, 1}, viewport_org{0, 0}, viewport_ext{1, 1};
  GdiObject::Brush brush;
  std::uint32_t text_align = 0;
  std::uint32_t map_mode = 1;
  bool even_odd = true;
  bool counter_clockwise = true;
  Rgb text_color{0, 0, 0};
};

inline constexpr std::size_t kMaxSaved = 1024;
inline constexpr std::size_t kMaxClips = 128;
inline constexpr std::size_t kMaxItems = 1'048'576;

inline constexpr const char* kEndsEarly = "the file ends early: what it held was imported";
inline constexpr const char* kCutClips = "clip areas cut out of the clip (excluded rectangles, differences) are ignored";

struct PlaybackState {
  tindrel_doc::Document document;
  DeviceContext dc;
  std::vector<DeviceContext> saved;
  std::vector<std::optional<GdiObject>> objects;
  CurvePath figure;
  std::vector<PendingItem> items;
  std::vector<std::string> warnings;
  std::optional<CurvePath> path;
  Affine base_transform;
  double mm_per_unit = 0.0;
  std::uint64_t lowest_free_slot = 0;
  Point figure_start{0, 0};
  Rect page_rect;
  Point current_position{0, 0};
  std::uint64_t skipped = 0;
  std::uint32_t clip_counter = 0;
  bool from_wmf = false;
  bool figure_open = false;
  bool emf_plus_seen = false;
  std::optional<PendingMask> pending_mask;

  // `PlaybackState::new`.
  static PlaybackState make(bool from_wmf, const Affine& base_transform, double mm_per_unit, const Rect& page);

  Affine current_transform() const;
  void modify_world_transform(const std::array<double, 6>& m, std::uint32_t mode);

  // Object table.
  void store_object(std::uint64_t index, GdiObject object);
  void delete_object(std::uint64_t index);
  void create_object(GdiObject object);
  void select_object(std::uint32_t index);
  void save_dc();
  void restore_dc(std::int64_t n);

  void warn(std::string_view text);
  MetafileImport finish() &&;

  // Clipping and the path bracket.
  void add_clip(CurvePath path, bool even_odd, bool replace);
  void intersect_clip_rect(double x0, double y0, double x1, double y1);
  void select_clip_path(std::uint32_t mode);
  void select_clip_region(const std::vector<std::array<double, 4>>& rects, std::uint32_t mode);
  void draw_logical_path(CurvePath path, bool fill);
  void paint_path(bool fill, bool stroke);
  void close_figure();
  void flush_figure();
  void begin_path();

  // Shapes.
  void draw_arc(const std::array<double, 4>& box, Point start, Point end, int kind);
  void draw_poly_polygon(const std::vector<std::vector<Point>>& lists, bool closed);
  void pattern_blit(const std::array<double, 4>& box, std::uint32_t rop);
  void draw_ellipse(const std::array<double, 4>& box);
  void draw_rectangle(const std::array<double, 4>& box);
  void draw_round_rect(const std::array<double, 4>& box, double w, double h);

  // Drawing.
  void draw_path(CurvePath path, bool fill, bool stroke);
  void draw_poly(const std::vector<Point>& points, bool closed, bool bezier);
  void line_to(const std::vector<Point>& points, bool bezier);
  void emit_node(tindrel_doc::node::Node node);

  // Text and images.
  // `advances`, when given, are the record's own character advances (logical units, one per
  // character): the text is spaced to match them, whatever font stands in for the file's.
  // `advanced_mode`: the record was drawn in GDI's advanced graphics mode, where the world
  // transform turns text too.
  void draw_text(double x, double y, const std::string& text, std::span<const double> advances = {},
                 bool advanced_mode = false);
  void draw_image(const DibResult& decoded, const std::array<double, 4>& source, const std::array<double, 4>& destination,
                  std::uint32_t rop, double opacity);
  // A bitmap record of a DIB with `bit_count` bits per pixel: a mask and its picture become one
  // image with transparency; every other raster operation goes to draw_image.
  void draw_bitmap(const DibResult& decoded, unsigned bit_count, const std::array<double, 4>& source,
                   const std::array<double, 4>& destination, std::uint32_t rop);
  // A mask whose picture never came is left out.
  void drop_pending_mask();
};

CurvePath round_rect_path(const std::array<double, 4>& box, double w, double h);

}  // namespace tindrel_eps::metafile
