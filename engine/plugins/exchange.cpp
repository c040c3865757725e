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

void write_exchange(std::string& out, const tl::json::Value& v) {
  using Kind = tl::json::Kind;
  switch (v.kind()) {
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : *v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_exchange(out, item);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : *v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        tl::json::write_string(out, m.key);
        out.push_back(':');
        write_exchange(out, m.value);
      }
      out.push_back('}');
      break;
    }
    case Kind::Float: {
      std::string t = tl::json::write(v);
      const std::size_t e = t.find('e');
      if (e != std::string::npos && e + 1 < t.size() && t[e + 1] != '-') t.insert(e + 1, 1, '+');
      out += t;
      break;
    }
    default: tl::json::write_to(out, v); break;
  }
}

}  // namespace

std::string exchange_text(const tl::json::Value& v) {
  std::string out;
  write_exchange(out, v);
  return out;
}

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
