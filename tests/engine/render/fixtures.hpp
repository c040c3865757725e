/*
 * Small builders that feed one another: a colour becomes a paint, a paint a one-fill appearance,
 * that and a path a node, and nodes the children of a document's front layer. area then renders a
 * rectangle of the document, and px reads single pixels out of the result.
 */
#pragma once
// Documents built by code for the renderer's tests, and pixel helpers.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/doc/document.hpp"
#include "engine/render/render.hpp"

namespace render_test {

using namespace tindrel_doc;
using tindrel_color::Color;
using tindrel_geom::Point;
using tindrel_geom::path::PathData;

inline tindrel_color::Paint solid(float r, float g, float b) { return tindrel_color::SolidPaint{Color::rgb(r, g, b), {}, 1.0f}; }

inline Appearance fill_only(tindrel_color::Paint p) {
  Appearance a;
  a.items.push_back(appearance::new_fill_layer(std::move(p)));
  return a;
}

inline NodeRef path_node(std::uint64_t id, PathData d, Appearance a) {
  return NodeRef::make(Node::path_with_appearance(id, std::move(d), std::move(a)));
}

inline NodeRef rect(std::uint64_t id, double x0, double y0, double x1, double y1, tindrel_color::Paint p) {
  return path_node(id, tindrel_geom::path::rect_path({x0, y0}, {x1, y1}), fill_only(std::move(p)));
}

inline NodeRef group(std::uint64_t id, Children c) { return NodeRef::make(Node::group(id, std::move(c))); }

// A document whose one layer holds `children`.
inline Document doc_with(Children children, double w = 100, double h = 100) {
  // The given children replace the front layer's own, so Document::make has to supply at least one
  // layer.
  Document d = Document::make(w, h);
  Node& layer = d.layers.front().make_mut();
  std::get<node::kind::Layer>(layer.kind).children = std::move(children);
  return d;
}

// Rows are packed at four bytes a pixel: (2, 1) in an image 20 wide starts at byte (1 * 20 + 2) *
// 4 = 88. Nothing checks the range, so assert the image's size first.
inline std::array<int, 4> px(const tindrel_render::RgbaImage& im, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * im.width + x) * 4;
  return {im.pixels[i], im.pixels[i + 1], im.pixels[i + 2], im.pixels[i + 3]};
}

// Pass rs to keep caches from one render to the next; without it each call starts from a new
// state. A failed render comes back as a default image, not as an error.
inline tindrel_render::RgbaImage area(const Document& d, double x0, double y0, double x1, double y1, double scale,
                                      bool paper, tindrel_render::RenderState* rs = nullptr) {
  tindrel_render::RenderState local = tindrel_render::new_renderer();
  auto r = tindrel_render::draw_document_area(rs ? *rs : local, d, x0, y0, x1, y1, scale, paper);
  return r ? std::move(*r) : tindrel_render::RgbaImage{};
}

// An effect of the given id with its parameters as JSON text.
inline Effect effect(const std::string& id, const std::string& params) {
  Effect e;
  e.id = id;
  e.params = *tl::json::parse(params);
  return e;
}

inline NodeRef with_effects(NodeRef n, std::vector<Effect> fx) {
  n.make_mut().appearance.make_mut().effects = std::move(fx);
  return n;
}

}  // namespace render_test
