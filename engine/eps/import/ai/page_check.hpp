#pragma once
// Checking the layers read from Illustrator data against the page that the file's PostScript draws:
// both are rendered and compared pixel by pixel; undrawn made text goes, layers that differ too much
// are refused, and a small difference is told.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"

namespace tindrel_eps::import::ai {

using tindrel_geom::Rect;

// The mark in front of the name of a text object built from a story.
inline constexpr std::string_view kMadeMark{"\x01made", 5};

struct PageReference {
  std::shared_ptr<const tindrel_doc::Document> page_document;
  Rect page_area;    // in the page document's coordinates
  Rect layers_area;  // the same page in the layers' document coordinates
  bool compare_beyond_page = false;
};

struct Raster {
  std::vector<std::uint8_t> pixels;  // RGBA, premultiplied
  std::uint32_t width = 0, height = 0;
};

struct MadeText {
  std::uint64_t id = 0;
  std::optional<Rect> bounds;
};

// The outcome of the last check: nothing to say, a warning, or an error that refuses the layers.
struct PageNote {
  enum class Kind : std::uint8_t { None, Warning, Error };
  Kind kind = Kind::None;
  std::string text;
};

// Pixels per unit for drawing an area: its longer side at most 400 pixels, at most 4 per unit.
double check_scale(const Rect& area);

struct PageCheck {
  std::unique_ptr<tindrel_render::RenderState> renderer;
  Raster page_raster;
  std::vector<Rect> page_text_boxes;
  double scale = 1.0;

  static PageCheck make(const PageReference& reference);  // `PageCheck::new`
  // (changed, solid) of the document drawn over `area` against the page.
  std::pair<double, double> compare(const tindrel_doc::Document& document, const Rect& area);
  // The fraction of pixels whose colour differs.
  double difference(const tindrel_doc::Document& document, const Rect& area);
};

std::pair<double, double> compare_rasters(const Raster& page, const Raster& layers, const std::vector<Rect>& boxes);
void collect_text_boxes(const tindrel_doc::node::Children& nodes, double origin_x, double origin_y, double scale,
                        std::vector<Rect>& out);
void take_made_text(tindrel_doc::node::Children& nodes, bool collect, std::vector<MadeText>& out);
std::size_t drop_undrawn_text(const PageReference& reference, PageCheck& check, tindrel_doc::Document& document);
PageNote check_layers_against_page(const PageReference& reference, PageCheck& check,
                                   const tindrel_doc::Document& document);
bool hide_non_printing_layers(tindrel_doc::node::Children& nodes);
bool hide_or_remove_node(tindrel_doc::node::Children& nodes, std::uint64_t id, bool hide);

}  // namespace tindrel_eps::import::ai
