// A document whose one layer holds an arc envelope over an 80 x 40 rectangle filled with the pattern
// "dots" (a black 4 x 4 square in an 8 x 8 tile): with pattern fills distorted, the tiles bend with it.
#pragma once
#include "engine/doc/document.hpp"
#include "engine/geom/path.hpp"

namespace envelope_fixture {

inline tindrel_doc::Document dotted_envelope(bool distort_patterns) {
  namespace td = tindrel_doc;
  namespace nk = tindrel_doc::node::kind;
  namespace gp = tindrel_geom::path;
  td::Document doc = td::Document::make(100, 100);
  td::PatternDef def;
  def.name = "dots";
  def.tile_min = {0, 0};
  def.tile_max = {8, 8};
  td::Appearance black;
  black.items.push_back(
      td::appearance::new_fill_layer(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f}));
  def.art.push_back(td::NodeRef::make(td::Node::path_with_appearance(77, gp::rect_path({0, 0}, {4, 4}), black)));
  doc.patterns.push_back(std::move(def));
  td::Appearance ap;
  ap.items.push_back(td::appearance::new_fill_layer(tindrel_color::PatternPaint{"dots", {}}));
  nk::Envelope e;
  e.fidelity = 100;
  e.options.distortAppearance = true;
  e.options.distortPatternFills = distort_patterns;
  td::node::envelope_kind::Warp w;
  w.style = 3;
  w.bend = 50;
  e.deformation = td::Box<td::node::EnvelopeKind>(td::node::EnvelopeKind{w});
  e.children.push_back(td::NodeRef::make(td::Node::path_with_appearance(5, gp::rect_path({10, 30}, {90, 70}), ap)));
  td::Node& layer = doc.layers.front().make_mut();
  std::get<nk::Layer>(layer.kind).children.push_back(td::NodeRef::make(td::Node::make(9, std::move(e))));
  return doc;
}

}  // namespace envelope_fixture
