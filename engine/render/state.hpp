#pragma once
// The renderer's per-job state: worker count, spare render contexts, byte-bounded caches, per-node
// lookup tables, the frame number and the draw-state words of the node drawer and the compositor.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/render/cache.hpp"
#include "engine/render/raster.hpp"

namespace tindrel_render {

using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_geom::Affine;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::Rect;
using raster::RenderContext;
using ImageRef = std::shared_ptr<const raster::Pixmap>;
using PathRef = std::shared_ptr<const CurvePath>;

// "TINDREL_RENDER_THREADS" as text (none: unset) and the processors the system offers (none: the
// query failed) to the worker count.
std::uint16_t thread_count_from(const std::optional<std::string>& value, std::optional<unsigned> processors);
// The logical processors this process may run on (its affinity mask), or none when the system
// cannot say.
std::optional<unsigned> available_processors();
// The switch as it is now (read afresh each call; tests override it) and the processors this
// process may run on.
std::uint16_t render_thread_count();

struct ClipRecord {
  CurvePath path;
  raster::FillRule rule = raster::FillRule::NonZero;
  Affine transform;
};

struct ClipGeometry {
  CurvePath path;
  raster::FillRule rule = raster::FillRule::NonZero;
};
struct ClipPaintCopies {
  std::optional<NodeRef> fill, stroke;
};

struct BoundsEntry {
  NodeRef node;
  std::optional<Rect> bounds;
  PathRef path;
};
// A stroke's outline for one width and tolerance level (the key mixes both; a hit checks them).
struct NodeEntry {
  NodeRef node;
  PathRef path;
  double width = 0.0;
  std::int32_t level = 0;
};
// A path node's path after its node-level vector effects, and each layer's path after the layer's
// own vector effects (made on first use).
struct EffectedPathEntry {
  NodeRef node;
  PathRef path;
  std::shared_ptr<std::vector<PathRef>> slots;
};
// One colour cell of a gradient laid along or across a stroke.
struct StrokeCell {
  CurvePath path;
  tindrel_color::GradientPaint paint;
  Rect box;
};
using StrokeCells = std::shared_ptr<const std::vector<StrokeCell>>;
struct StrokeCellsEntry {
  NodeRef node;
  StrokeCells cells;
};
struct FlagEntry {
  NodeRef node;
  bool answer = false;
};

// A shadow or filtered image of a raster effect, kept across frames while the view only pans.
struct EffectImageEntry {
  NodeRef node;
  ImageRef image;
  std::array<double, 4> linear{};  // the transform's 2 × 2 part it was made under
  Point point;                     // a document point and the image's device offset from it
  Point offset;
  const void* reference = nullptr;
  std::uint64_t tick = 0;
};

struct IsolationCache {
  std::uint64_t frame = 0;
  const Document* document = nullptr;
  std::uint64_t node_id = 0;
  std::optional<std::vector<std::uint64_t>> ids;
};

}  // namespace tindrel_render

namespace tindrel_brush {
struct Brush;
}

namespace tindrel_render {

struct PreparedText;
struct ExpansionEntry;
struct MeshEntry;
struct BrushEntry;
struct BrushTable;
struct DerivedImage;

struct RenderState {
  BoundedCache<NodeRef, PreparedText> text_cache{134217728, 1024};
  BoundedCache<NodeRef, std::optional<ClipGeometry>> clip_geometry_cache{33554432, 256};
  BoundedCache<std::shared_ptr<const tindrel_brush::Brush>, BrushEntry> brush_cache{67108864, 512};
  std::shared_ptr<const BrushTable> brush_table;
  BoundedCache<NodeRef, ExpansionEntry> expansion_cache{67108864, 256};
  BoundedCache<NodeRef, MeshEntry> mesh_cache{33554432, 256};
  BoundedCache<NodeRef, NodeRef> effect_cache{67108864, 256};
  BoundedCache<NodeRef, ClipPaintCopies> clip_paint_cache{33554432, 256};
  std::optional<RenderContext> spare_single;
  std::optional<RenderContext> spare_multi;
  // The last multi-threaded view's recording, kept whole: it is let go on a worker while the next
  // one records, not on the calling thread after its replay.
  std::optional<RenderContext> retired_multi;
  raster::Scratch scratch;
  std::vector<ClipRecord> clip_stack;
  IsolationCache isolation;
  std::optional<float> image_dim;
  StampedTable<BoundsEntry> bounds_cache;
  StampedTable<NodeEntry> stroke_outline_cache;
  StampedTable<StrokeCellsEntry> stroke_cell_cache;
  StampedTable<EffectImageEntry> shadow_cache;
  StampedTable<EffectImageEntry> filtered_cache;
  std::uint64_t effect_image_tick = 0;
  StampedTable<FlagEntry> blends_cache;
  StampedTable<EffectedPathEntry> effected_path_cache;
  std::unordered_map<std::string, std::shared_ptr<const DerivedImage>> derived_images;
  std::uint64_t font_generation = 0;
  std::optional<NodeRef> current_path_node, enclosing_node;
  // The cached geometry of `current_path_node`, recorded by reference where it is filled as it is.
  PathRef current_path;
  std::uint64_t frame = 0;
  std::uint64_t drawn = 0, culled = 0, render_time = 0;
  const Node* opaque_node = nullptr;
  ImageRef knockout_backdrop;
  float leaf_opacity = 1.0f;
  std::uint32_t layer_depth = 0;
  std::uint32_t inline_symbol_depth = 0;
  std::uint32_t node_depth = 0;  // nesting of node drawing
  std::vector<const Node*> symbols_open;  // definitions being drawn: a symbol inside itself draws nothing
  std::uint32_t group_word = 0;
  std::uint8_t group_byte_a = 0, group_byte_b = 0;
  std::uint16_t thread_count = 0;
  bool knockout_active = false;
  bool isolation_suspended = false;
  // The states that record parts of long child lists on the workers, one per part, kept from frame
  // to frame so that each part finds its own nodes' caches.
  std::vector<std::unique_ptr<RenderState>> parts;
};

// Nodes nested deeper than this are not drawn.
inline constexpr std::uint32_t kMaxNodeDepth = 256;

RenderState new_renderer();

}  // namespace tindrel_render
