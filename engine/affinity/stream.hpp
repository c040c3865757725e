#pragma once
// The document stream of an Affinity file ("doc.dat" and embedded images): a serialised object graph
// read into one flat list of objects with their fields, and the typed field lookups the converters use.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/affinity/error.hpp"
#include "engine/affinity/geometry.hpp"

namespace tindrel_affinity {

// A tag named by its four characters, most significant byte first: fourcc("Chld") == 0x43686C64.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

struct StreamValue {
  struct Int { std::int64_t v = 0; };
  struct UInt { std::uint64_t v = 0; };
  struct Float { double v = 0; };
  struct Bool { bool v = false; };
  struct Enum { std::uint16_t value = 0, id = 0; };
  struct Str { std::string text; };
  struct IntVec { std::vector<std::int64_t> items; };
  struct FloatVec { std::vector<double> items; };
  struct Bytes { std::vector<std::uint8_t> bytes; };
  struct LongBytes { std::vector<std::uint8_t> bytes; };
  struct PrefixedStr { std::string text; };
  struct Flags { std::uint64_t bits = 0; };
  struct Object { std::optional<std::size_t> index; };
  struct Array { std::vector<StreamValue> items; };

  // The alternative's position is the value kind: 0 Int … 13 Array.
  using Kind = std::variant<Int, UInt, Float, Bool, Enum, Str, IntVec, FloatVec, Bytes, LongBytes, PrefixedStr, Flags,
                            Object, Array>;
  Kind v;

  std::size_t kind() const { return v.index(); }
  template <class T> const T* get() const { return std::get_if<T>(&v); }
};

struct StreamField {
  std::uint32_t tag = 0;
  StreamValue value;
};

struct StreamObject {
  std::vector<std::uint32_t> classes;  // the class chain in stream order
  std::vector<StreamField> fields;
  std::uint32_t klass = 0;
  std::uint8_t origin = 0;  // 0 root, 1 identified, 2 embedded, 3 inline record
};

// The parser's fixed limits; tests lower them to reach them cheaply.
struct StreamLimits {
  std::size_t depth = 384;
  std::uint64_t values = 0x1000000;
  std::size_t objects = 8'000'000;
  std::size_t chain = 65;
};

struct ObjectGraph {
  std::vector<StreamObject> objects;
  std::size_t root = 0;

  // The first field of that tag decides: another kind than asked (or a failed condition) is none.
  const StreamValue* first_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<double> float_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<std::int64_t> int_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<bool> bool_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<std::size_t> object_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<std::string_view> text_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<Rect> rect_field(std::size_t obj, std::uint32_t tag) const;
  std::vector<std::size_t> object_list_field(std::size_t obj, std::uint32_t tag) const;
  std::optional<std::vector<double>> color_components(std::size_t obj) const;
};

std::expected<ObjectGraph, AffinityError> parse_stream(std::span<const std::uint8_t> bytes,
                                                       const StreamLimits& limits = {});

// Lists and geometry shared by the converters.
std::vector<std::size_t> object_refs(std::span<const StreamValue> values);
std::vector<std::optional<std::size_t>> optional_object_refs(std::span<const StreamValue> values, std::size_t n);
std::vector<const StreamValue*> field_values(const ObjectGraph& graph, std::optional<std::size_t> obj);
std::vector<Rect> page_rects(const ObjectGraph& graph, std::span<const std::size_t> objs);
std::vector<std::pair<std::int64_t, double>> width_pairs(std::span<const StreamValue> keys,
                                                         std::span<const StreamValue> widths);
// The object's own `Xfrm` (written by rows) as an Affine; missing or malformed is the identity.
Affine stream_transform(const ObjectGraph& graph, std::size_t obj);

}  // namespace tindrel_affinity
