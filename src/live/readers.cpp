/*
 * Converts JSON values into the floats, points, rings and sources that the run requests are made
 * of. The readers build on each other: rings are lists of points, points are pairs of floats, and
 * an error from the innermost value is passed up unchanged, except in read_obstacle, which
 * replaces it. Absent and null are separate cases, and each reader that takes a pointer decides
 * which of them it accepts.
 */
#include "src/live/readers.hpp"

#include <limits>

#include "common/numbers.hpp"

namespace app_lib::live::readers {

std::expected<float, Detail> read_f32(const tl::json::Value& v) {
  if (!v.is_number()) return std::unexpected(tl::shell::invalid_type(v, "f32"));
  // Up to the midpoint between the largest float and 2^128 a double rounds to the largest float (its
  // own shortest text, 3.4028235e38, lies past it); from the midpoint on it becomes infinite.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  double d = *v.as_f64();
  // The midpoint itself counts as infinite, because a tie rounds to the even neighbour, 2^128. So
  // 1e39 gives infinity, while 3.4028235e38 stays the largest float.
  if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::expected<std::optional<float>, Detail> optional_f32(const tl::json::Value* v) {
  if (!v || v->is_null()) return std::optional<float>{};
  auto f = read_f32(*v);
  if (!f) return std::unexpected(std::move(f.error()));
  return std::optional<float>(*f);
}

std::expected<float, Detail> f32_field(const tl::json::Value* v, std::string_view name) {
  if (!v) return std::unexpected("missing field `" + std::string(name) + "`");
  return read_f32(*v);
}

// The fallback covers an absent field only; null is refused, unlike in optional_f32.
std::expected<float, Detail> f32_or(const tl::json::Value* v, float fallback) {
  if (!v) return fallback;
  return read_f32(*v);
}

namespace {
Detail invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + tl::num::integer(static_cast<std::uint64_t>(n)) + ", expected " + std::string(expected);
}
}  // namespace

// Entries are checked before the excess length: [5] reports length 1, [1, 2, 3] reports length 3,
// but ["a", 1, 2] reports the wrong type of its first entry.
std::expected<ostrel_physics::Point, Detail> read_point(const tl::json::Value& v) {
  constexpr std::string_view kPair = "an array of length 2";
  const auto* a = v.as_array();
  if (!a) return std::unexpected(tl::shell::invalid_type(v, kPair));
  ostrel_physics::Point p{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= a->size()) return std::unexpected(invalid_length(i, kPair));
    auto c = read_f32((*a)[i]);
    if (!c) return std::unexpected(std::move(c.error()));
    p[i] = *c;
  }
  if (a->size() > 2) return std::unexpected(invalid_length(a->size(), "fewer elements in array"));
  return p;
}

std::expected<std::optional<ostrel_physics::Point>, Detail> optional_point(const tl::json::Value* v) {
  if (!v || v->is_null()) return std::optional<ostrel_physics::Point>{};
  auto p = read_point(*v);
  if (!p) return std::unexpected(std::move(p.error()));
  return std::optional<ostrel_physics::Point>(*p);
}

// No minimum length is checked in either reader, so an empty array gives an empty ring or an empty
// list of rings.
std::expected<ostrel_physics::Ring, Detail> read_ring(const tl::json::Value& v) { return read_list(v, read_point); }
std::expected<ostrel_physics::Rings, Detail> read_rings(const tl::json::Value& v) { return read_list(v, read_ring); }

// [[0,0],[4,0],[4,4]] fails as a shape, since the 0 in its first entry is not a point, and is then
// read as one ring and wrapped in a list. An empty array would fit both forms; trying the shape
// first makes it a shape without rings. When both fail, their details are dropped for one common
// message.
std::expected<ostrel_physics::Rings, Detail> read_obstacle(const tl::json::Value& v) {
  if (auto shape = read_rings(v)) return shape;
  if (auto ring = read_ring(v)) return ostrel_physics::Rings{std::move(*ring)};
  return std::unexpected("data did not match any variant of untagged enum One");
}

std::expected<std::vector<ostrel_physics::Rings>, Detail> read_obstacles(const tl::json::Value* v) {
  if (!v) return std::vector<ostrel_physics::Rings>{};
  return read_list(*v, read_obstacle);
}

using tl::shell::record_field;
using tl::shell::record_fields;

std::expected<ostrel_physics::rigid::Source, Detail> read_source(const tl::json::Value& v) {
  auto f = record_fields(v, "Source", {"owner", "loops"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto owner = record_field<std::string>((*f)[0], "owner");
  if (!owner) return std::unexpected(std::move(owner.error()));
  // The pointer must be checked before it is dereferenced for read_rings.
  if (!(*f)[1]) return std::unexpected("missing field `loops`");
  auto loops = read_rings(*(*f)[1]);
  if (!loops) return std::unexpected(std::move(loops.error()));
  return ostrel_physics::rigid::Source{std::move(*owner), std::move(*loops)};
}

}  // namespace app_lib::live::readers
