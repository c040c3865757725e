#pragma once
// The graphics state and import state the interpreter holds for the EPS import: the fields the
// interpreter itself reads and writes. The import extends them with its own settings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/node.hpp"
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

struct ClipEntry {
  std::uint32_t id = 0;
};
using ClipRef = std::shared_ptr<const ClipEntry>;

struct PsGraphicsState {
  std::optional<Point> current_point;  // output space
  std::optional<Point> subpath_start;  // output space
  PsPath path;                         // output space
  Affine ctm;
  std::vector<ClipRef> clips;
  tindrel_color::Paint paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  DictRef font;
  bool painting_suppressed = false;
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
};

}  // namespace tindrel_eps::import
