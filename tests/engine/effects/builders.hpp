#pragma once
// Small builders shared by the effect tests.
#include <initializer_list>
#include <utility>

#include "common/json.hpp"
#include "engine/geom/curve.hpp"

namespace effects_test {

inline tindrel_geom::CurvePath polyline(std::initializer_list<tindrel_geom::Point> pts, bool closed = false) {
  using tindrel_geom::CurveElement;
  tindrel_geom::CurvePath p;
  for (tindrel_geom::Point q : pts) p.push_back(p.empty() ? CurveElement::move_to(q) : CurveElement::line_to(q));
  if (closed) p.push_back(CurveElement::close_path());
  return p;
}

// An effect's parameter record from key and value pairs.
inline tl::json::Value params(std::initializer_list<std::pair<const char*, tl::json::Value>> kv) {
  tl::json::Value o = tl::json::Value::object();
  for (const auto& [k, v] : kv) o.set(k, v);
  return o;
}

}  // namespace effects_test
