#include "engine/plugins/exchange.hpp"

#include "engine/doc/records_paint.hpp"
#include "engine/doc/records_path.hpp"

namespace tindrel_plugins {

namespace {

namespace jr = tindrel_doc::json_read;

tl::json::Value point(tindrel_geom::Point p) { return tl::json::Value::array({p.x, p.y}); }
bool differs(tindrel_geom::Point a, tindrel_geom::Point b) { return a.x != b.x || a.y != b.y; }

template <class T>
std::expected<T, std::string> read(const tl::json::Value& v) {
  auto r = jr::read_tree<T>(jr::from_generic(v));
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace

tl::json::Value anchor_to_json(const tindrel_geom::path::Anchor& a) {
  auto o = tl::json::Value::object();
  o.set("p", point(a.point));
  if (differs(a.in, a.point)) o.set("in", point(a.in));
  if (differs(a.out, a.point)) o.set("out", point(a.out));
  if (a.smooth) o.set("kind", "Smooth");
  return o;
}

tl::json::Value path_data_to_json(const tindrel_geom::path::PathData& p) {
  auto subpaths = tl::json::Value::array();
  for (const auto& sp : p.subpaths) {
    auto anchors = tl::json::Value::array();
    for (const auto& a : sp.anchors) anchors.push(anchor_to_json(a));
    subpaths.push(tl::json::Value::object({{"anchors", std::move(anchors)}, {"closed", sp.closed}}));
  }
  return tl::json::Value::object({{"subpaths", std::move(subpaths)}});
}

std::expected<tindrel_geom::path::PathData, std::string> path_data_from_json(const tl::json::Value& v) {
  return read<tindrel_geom::path::PathData>(v);
}
std::expected<tindrel_color::Paint, std::string> paint_from_json(const tl::json::Value& v) {
  return read<tindrel_color::Paint>(v);
}
std::expected<tindrel_color::Color, std::string> color_from_content(const tl::json::Value& v) {
  return read<tindrel_color::Color>(v);
}

}  // namespace tindrel_plugins
