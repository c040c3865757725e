#pragma once
// The graphics state and import state the interpreter holds for the EPS import: the fields the
// interpreter itself reads and writes. The import extends them with its own settings.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/document.hpp"
#include "engine/doc/node.hpp"
#include "engine/eps/import/budget.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_eps::import {

using tindrel_geom::Affine;
using tindrel_geom::CurveElement;
using tindrel_geom::Point;

// A path whose storage copies of a graphics state share; the first change after a copy copies it.
class PsPath {
 public:
  std::size_t size() const { return els_ ? els_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::vector<CurveElement>& elements() const {
    static const std::vector<CurveElement> kNone;
    return els_ ? *els_ : kNone;
  }
  std::vector<CurveElement>& edit() {
    if (!els_)
      els_ = std::make_shared<std::vector<CurveElement>>();
    else if (els_.use_count() > 1)
      els_ = std::make_shared<std::vector<CurveElement>>(*els_);
    return *els_;
  }
  void clear() { els_.reset(); }
  std::vector<CurveElement> take() {
    std::vector<CurveElement> out = elements();
    els_.reset();
    return out;
  }

 private:
  std::shared_ptr<std::vector<CurveElement>> els_;
};

// One clip or group level; `id` is its ordinal: an entry made earlier is an outer level. A group
// level has no path.
struct ClipEntry {
  std::uint32_t id = 0;
  std::optional<std::vector<CurveElement>> path;  // output space
  bool even_odd = false;
};
using ClipRef = std::shared_ptr<const ClipEntry>;

// A parsed colour space: the device families, Separation and DeviceN with their alternate space and
// tint transform, Indexed with its base and lookup, and Pattern.
struct PsColorSpace {
  enum class Family : std::uint8_t { Gray, Rgb, Cmyk, Separation, DeviceN, Indexed, Pattern };
  Family family = Family::Gray;
  std::uint32_t components = 1;
  std::vector<std::string> colorants;         // Separation, DeviceN
  std::shared_ptr<const PsColorSpace> base;  // alternate or base space
  PsObject tint_transform;                    // Separation, DeviceN
  std::int64_t hival = 0;                     // Indexed
  std::vector<double> lookup;                 // Indexed: n components per index, 0..1
  PsObject source;                            // the operand as given, for currentcolorspace
};

// A mesh shading chosen as the colour: fills paint it clipped to their path.
struct ShadingSlot {
  DictRef shading;
  Affine matrix;  // shading space to output space
};

struct PsGraphicsState {
  std::optional<Point> current_point;  // output space
  std::optional<Point> subpath_start;  // output space
  PsPath path;                         // output space
  Affine ctm;
  std::vector<ClipRef> clips;
  tindrel_color::Paint paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  DictRef font;
  bool painting_suppressed = false;
  std::shared_ptr<const PsColorSpace> color_space;  // none: DeviceGray
  std::vector<double> color;                        // components in the colour space
  double line_width = 1;
  std::uint8_t line_cap = 0, line_join = 0;
  double miter_limit = 10;
  std::vector<double> dash;
  double dash_offset = 0;
  bool overprint = false;
  std::vector<std::vector<ClipRef>> clip_saves;
  std::optional<ShadingSlot> shading_pattern;
};

// What a tiling pattern's captured cell is cached under: the very same PaintProc (its storage,
// offset and length), the cell, and an uncoloured pattern's colour.
struct PatternCellKey {
  const void* proc = nullptr;
  std::uint64_t proc_off = 0, proc_len = 0;
  std::array<double, 4> cell{};
  std::optional<tindrel_color::Paint> colour;
};
// SipHash-1-3 with zero keys; -0.0 and +0.0 hash alike, the colour's kind is not fed.
std::uint64_t pattern_cell_hash(const PatternCellKey& key);

struct PatternCacheEntry {
  PatternCellKey key;
  std::string name;
};

struct OutputEntry {
  std::vector<ClipRef> clip_chain;
  tindrel_doc::node::Node node;
};

struct PsImportState {
  Affine base_matrix;
  std::vector<OutputEntry> output;
  std::vector<ClipRef> clips;
  std::vector<std::string> warnings;
  std::uint64_t next_id = 1;
  std::uint64_t point_budget = 0;
  std::uint32_t group_counter = 0;
  std::vector<std::uint32_t> open_groups;
  std::uint64_t groups_beyond = 0;
  // Page size in output space, for telling clips that clip nothing.
  double page_x = 0, page_y = 0, page_width = 0, page_height = 0;
  // No bounding box placed the page: the program's PageSize may choose it.
  bool page_open = false;
  // A document's page is the medium its program asks for, wherever its box lies.
  bool page_is_medium = false;
  // The budget shared with the conversions running beside this one, charged for what the
  // document grows by; `budget_spent` stops the run once a charge doesn't fit.
  MemoryBudget* budget = nullptr;
  std::uint64_t budget_charged = 0;
  bool budget_spent = false;
  std::optional<std::vector<CurveElement>> last_filled_path;
  std::uint64_t cmyk_paints = 0, rgb_paints = 0;
  // Separation colorants in first-use order, with their colour at full tint.
  std::vector<std::pair<std::string, tindrel_color::Color>> spot_colors;
  // Images by key, each stored once however often it is drawn.
  std::vector<std::pair<std::string, tindrel_doc::EmbeddedImage>> images;
  // Ids of the paths shading fills painted, for folding them into the clips they fill.
  std::unordered_set<std::uint64_t> shading_fill_ids;
  std::vector<tindrel_doc::PatternDef> patterns;
  // Entries by pattern_cell_hash; every entry under a hash is compared field by field.
  std::unordered_map<std::uint64_t, std::vector<PatternCacheEntry>> pattern_cache;
  // Where in the program text the run stood when `showpage` ended it.
  std::optional<std::size_t> showpage_at;
  // A print job's pages: `showpage` ends a page and the run goes on; each break is the number of
  // output entries the pages before it hold.
  bool multi_page = false;
  std::vector<std::size_t> page_breaks;
  // Past this many pages `showpage` ends the run (a loop of blank pages must not make a PDF of
  // millions of them).
  static constexpr std::size_t kMaxPages = 10'000;
};

}  // namespace tindrel_eps::import
