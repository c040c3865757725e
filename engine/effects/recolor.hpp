#pragma once
// Colour adjustments carried out on a node tree: layer paints, text, mesh colours and embedded
// images recoloured copy-on-write and the adjustments removed from their lists.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/effects/color_adjust.hpp"

namespace tindrel_effects {

// Given an image key and the adjustments, the key of the recoloured image, or none.
using ImageRecolorer = std::function<std::optional<std::string>(const std::string& key, const AdjustmentList& list)>;

std::optional<tindrel_doc::Node> adjust_node_colors(tindrel_doc::Document& doc, const tindrel_doc::Node& node);
std::optional<tindrel_doc::Node> recolor_node(const tindrel_doc::Node& node, const std::optional<AdjustmentList>& inherited,
                                              const ImageRecolorer& images);
using ImageTable = tindrel_doc::ImageStore;
std::optional<std::string> recolor_document_image(ImageTable& images, const std::string& key, const AdjustmentList& list);
// The picture's declared size is checked before it is decoded; the result is PNG bytes that depend
// only on the pixels.
std::optional<tindrel_doc::EmbeddedImage> recolor_image_bytes(const tindrel_doc::EmbeddedImage& image,
                                                              const AdjustmentList& list);

}  // namespace tindrel_effects
