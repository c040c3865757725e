#pragma once
// Readers of the wire records that the live-run requests share: f32 that saturate, [x, y] points,
// rings, outlines and obstacle outlines, each answering the reader's detail on a bad value.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"
#include "physics/geometry.hpp"
#include "physics/rigid.hpp"
#include "shell/args.hpp"

namespace app_lib::live::readers {

using Detail = std::string;

// A field that takes `fallback` when absent.
template <class T>
std::expected<T, Detail> field_or(const tl::json::Value* v, T fallback) {
  if (!v) return fallback;
  return tl::shell::FromJson<T>::read(*v);
}

// A list whose entries are read by `entry`; the first bad entry gives the detail.
template <class F>
auto read_list(const tl::json::Value& v, F entry)
    -> std::expected<std::vector<typename std::invoke_result_t<F, const tl::json::Value&>::value_type>, Detail> {
  using T = typename std::invoke_result_t<F, const tl::json::Value&>::value_type;
  const auto* a = v.as_array();
  if (!a) return std::unexpected(tl::shell::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(a->size());
  for (const auto& item : *a) {
    auto r = entry(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// An f32 as the argument reader takes it, but a number beyond the f32 range saturates to an infinity
// (which the range checks then refuse) instead of an undefined conversion.
std::expected<float, Detail> read_f32(const tl::json::Value& v);
std::expected<float, Detail> f32_field(const tl::json::Value* v, std::string_view name);
std::expected<float, Detail> f32_or(const tl::json::Value* v, float fallback);
// An optional f32: absent or null is none.
std::expected<std::optional<float>, Detail> optional_f32(const tl::json::Value* v);
// [x, y]: exactly two numbers. Points and sizes are plain pairs, never records.
std::expected<ostrel_physics::Point, Detail> read_point(const tl::json::Value& v);
// An optional [x, y]: absent or null is none.
std::expected<std::optional<ostrel_physics::Point>, Detail> optional_point(const tl::json::Value* v);
std::expected<ostrel_physics::Ring, Detail> read_ring(const tl::json::Value& v);
std::expected<ostrel_physics::Rings, Detail> read_rings(const tl::json::Value& v);
// An obstacle entry: a shape (list of rings, tried first) or one ring.
std::expected<ostrel_physics::Rings, Detail> read_obstacle(const tl::json::Value& v);
// A list of obstacle entries (absent: none; null is not a list and is refused).
std::expected<std::vector<ostrel_physics::Rings>, Detail> read_obstacles(const tl::json::Value* v);
// A source: its `owner` text and its `loops`.
std::expected<ostrel_physics::rigid::Source, Detail> read_source(const tl::json::Value& v);
// A required field read by `read`.
template <class F>
auto required(const tl::json::Value* v, std::string_view name, F read) -> decltype(read(*v)) {
  if (!v) return std::unexpected("missing field `" + std::string(name) + "`");
  return read(*v);
}

}  // namespace app_lib::live::readers

// Moves the value of `expr` (a std::expected) into `dst`, or returns its error from the reader.
#define TL_TAKE(dst, expr)                                   \
  {                                                          \
    auto r_ = (expr);                                        \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    dst = std::move(*r_);                                    \
  }
