#pragma once
// An Affinity import result turned into one engine document: spreads side by side in points, items
// converted into nodes, artboards from artboard objects or the spreads' pages, and English notes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "engine/affinity/import.hpp"
#include "engine/doc/document.hpp"

namespace app_lib::foreign {

namespace af = tindrel_affinity;

struct EncodedPicture {
  std::string key;
  std::vector<std::uint8_t> png;
  std::shared_ptr<tindrel_doc::SplitRows> split = nullptr;  // a picture with alpha: its rows apart
};

struct ConversionContext {
  tindrel_doc::Document document;
  std::vector<std::string> notes;  // first appearance order, each text once
  double scale = 1.0;              // points per document unit
  std::uint8_t layers_made = 0;    // wraps past 255
  // The PNG files of the pixel pictures and their store keys, made side by side before the
  // conversion walks the items.
  std::unordered_map<const af::PixelImage*, EncodedPicture> encoded = {};

  void warn(std::string_view text);
};

struct ArtboardEntry {
  std::string name;
  af::Rect rect;  // page coordinates in points
};

// Document units to page points.
using PageTransform = af::Affine;

struct AffinityResult {
  tindrel_doc::Document document;
  std::vector<std::string> notes;
  bool placeholder_only = false;
};

std::expected<AffinityResult, std::string> assemble_affinity(std::span<const std::uint8_t> bytes);

// The steps of the assembly, for the tests.
std::optional<tindrel_doc::NodeRef> convert_item(ConversionContext& ctx, const af::ImportedLayer& item,
                                                 const PageTransform& t, std::vector<ArtboardEntry>& artboards,
                                                 bool top_level);
tindrel_doc::NodeRef make_layer(ConversionContext& ctx, std::optional<std::string> name, tindrel_doc::Children children);
tindrel_doc::BlendMode map_blend_mode(ConversionContext& ctx, af::LayerBlend blend);
tindrel_geom::path::PathData outlines_to_path(const std::vector<af::Subpath>& subpaths, const PageTransform& t);
tindrel_doc::Appearance convert_appearance(ConversionContext& ctx, const std::vector<af::FillPaint>& fills,
                                           const std::vector<af::StrokeStyle>& strokes, const PageTransform& t);
std::pair<std::optional<tindrel_color::Paint>, float> convert_paint(ConversionContext& ctx, const af::FillPaint& paint,
                                                                    const PageTransform& t);
std::vector<tindrel_color::GradientStop> convert_stops(const std::vector<af::PaintStop>& stops);
std::pair<tindrel_color::Color, float> convert_colour(const af::PaintColour& colour);
tindrel_doc::TextObject convert_text(ConversionContext& ctx, const af::LayerContent::Text& text, bool frame_text,
                                     const PageTransform& t);
// The picture filed once in the document's image store under its SHA-256, placed on the page.
std::optional<tindrel_doc::node::ImageRecord> convert_picture(ConversionContext& ctx, const af::PixelImage& picture,
                                                             const PageTransform& t);
std::string style_name_for_weight(std::uint64_t weight, bool italic);

}  // namespace app_lib::foreign
