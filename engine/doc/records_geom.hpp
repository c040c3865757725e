#pragma once
// Declarations of the small geometric records of the document JSON form: point, vector,
// rectangle and the six-number affine transform.
#include <array>

#include "engine/doc/read_frame.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_doc {
// A two-component vector (mesh handles); the same fields as a point.
struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  static std::expected<Vec2, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  static std::expected<Vec2, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  friend bool operator==(const Vec2&, const Vec2&) = default;
};
}  // namespace tindrel_doc

namespace tindrel_doc::json_read {

template <>
struct Record<tindrel_geom::Point> {
  static constexpr const char* name = "Point";
  static constexpr auto fields = std::tuple{req("x", &tindrel_geom::Point::x), req("y", &tindrel_geom::Point::y)};
};
template <>
struct Record<Vec2> {
  static constexpr const char* name = "Vec2";
  static constexpr auto fields = std::tuple{req("x", &Vec2::x), req("y", &Vec2::y)};
};
template <>
struct Record<tindrel_geom::Rect> {
  static constexpr const char* name = "Rect";
  static constexpr auto fields = std::tuple{req("x0", &tindrel_geom::Rect::x0), req("y0", &tindrel_geom::Rect::y0),
                                            req("x1", &tindrel_geom::Rect::x1), req("y1", &tindrel_geom::Rect::y1)};
};
// An affine transform is an array of exactly six numbers.
inline std::array<double, 6> six_numbers_from_content(const BufferedValue& v, Ctx ctx) {
  return Reader<std::array<double, 6>>::read(v, ctx);
}
template <>
struct Reader<tindrel_geom::Affine> {
  static tindrel_geom::Affine read(const BufferedValue& v, Ctx ctx) {
    const auto a = six_numbers_from_content(v, ctx);
    return {a[0], a[1], a[2], a[3], a[4], a[5]};
  }
};
template <>
struct Writer<tindrel_geom::Affine> {
  static tl::json::Value write(const tindrel_geom::Affine& m) {
    return Writer<std::array<double, 6>>::write({m.a, m.b, m.c, m.d, m.e, m.f});
  }
};

}  // namespace tindrel_doc::json_read
