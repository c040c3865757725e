#pragma once
// The argument reader: typed values out of a call's JSON object by camelCase key, with the shell's
// failure texts. Records may come as objects (by field name) or arrays (by position).
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"

namespace tl::shell {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A detail text that describes the mismatch (the reader's own wording).
using Detail = std::string;

std::string describe(const json::Value& v);  // "integer `-1`", "string \"x\"", "null", ...
Detail invalid_type(const json::Value& v, std::string_view expected);
Detail invalid_value(const json::Value& v, std::string_view expected);

template <class T>
struct FromJson;  // static std::expected<T, Detail> read(const json::Value&)

template <>
struct FromJson<bool> {
  static std::expected<bool, Detail> read(const json::Value& v);
};
template <>
struct FromJson<std::uint32_t> {
  static std::expected<std::uint32_t, Detail> read(const json::Value& v);
};
template <>
struct FromJson<std::uint64_t> {
  static std::expected<std::uint64_t, Detail> read(const json::Value& v);
};
template <>
struct FromJson<std::int64_t> {
  static std::expected<std::int64_t, Detail> read(const json::Value& v);
};
template <>
struct FromJson<float> {
  static std::expected<float, Detail> read(const json::Value& v);
};
template <>
struct FromJson<double> {
  static std::expected<double, Detail> read(const json::Value& v);
};
template <>
struct FromJson<std::string> {
  static std::expected<std::string, Detail> read(const json::Value& v);
};
template <>
struct FromJson<json::Value> {
  static std::expected<json::Value, Detail> read(const json::Value& v) { return v; }
};
template <class T>
struct FromJson<std::optional<T>> {
  static std::expected<std::optional<T>, Detail> read(const json::Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = FromJson<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};
template <class T>
struct FromJson<std::vector<T>> {
  static std::expected<std::vector<T>, Detail> read(const json::Value& v) {
    const auto* a = v.as_array();
    if (!a) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(a->size());
    for (const auto& item : *a) {
      auto r = FromJson<T>::read(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// Fields of a record sent as an object or as an array of its field values in order. A missing entry
// is nullptr (extra object members are ignored; an array may not be longer than the record).
std::expected<std::vector<const json::Value*>, Detail> record_fields(const json::Value& v, std::string_view record,
                                                                   std::initializer_list<std::string_view> names);

// One field of a record: required unless T is optional.
template <class T>
std::expected<T, Detail> record_field(const json::Value* v, std::string_view name) {
  if (!v) {
    if constexpr (is_optional_v<T>)
      return T{};
    else
      return std::unexpected("missing field `" + std::string(name) + "`");
  }
  return FromJson<T>::read(*v);
}

// One field of a record type: its wire name and the member it fills.
template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
};
template <class R, class T> Field(std::string_view, T R::*) -> Field<R, T>;

// A whole record, its fields read in order (the first that fails gives the detail):
// read_record<P>(v, "Pointer", Field{"x", &P::x}, Field{"down", &P::down}).
template <class R, class... T>
std::expected<R, Detail> read_record(const json::Value& v, std::string_view record, Field<R, T>... fields) {
  auto f = record_fields(v, record, {fields.name...});
  if (!f) return std::unexpected(f.error());
  R out{};
  std::size_t i = 0;
  std::optional<Detail> failure;
  auto one = [&]<class U>(const Field<R, U>& field) {
    if (failure) return;
    auto r = record_field<U>((*f)[i++], field.name);
    if (r) out.*field.member = std::move(*r);
    else failure = std::move(r.error());
  };
  (one(fields), ...);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

// "invalid args `KEY` for command `CMD`: DETAIL"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);

// Reads the named argument `key` of the call. Optional types give none for an absent or null key.
template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
  const json::Value* obj = inv.payload.json();
  if (!obj) return std::unexpected(invalid_args(inv.command, key, bytes_payload_detail(inv.command, key)));
  const json::Value* v = obj->is_object() ? obj->find(key) : nullptr;
  if (!v) {
    if constexpr (is_optional_v<T>)
      return T{};
    else
      return std::unexpected(invalid_args(inv.command, key, missing_key_detail(inv.command, key)));
  }
  auto r = FromJson<T>::read(*v);
  if (!r) return std::unexpected(invalid_args(inv.command, key, r.error()));
  return std::move(*r);
}

// A per-call channel argument ("__CHANNEL__:<id>"), as a sending handle: the channel finishes when
// the command drops its last copy.
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invocation& inv, std::string_view key);

// A managed state parameter; a missing state names the key and the command.
template <class T>
std::expected<std::shared_ptr<T>, std::string> state_arg(const Invocation& inv, std::string_view key) {
  auto s = inv.app().template try_state<T>();
  if (!s)
    return std::unexpected("state not managed for field `" + std::string(key) + "` on command `" + inv.command +
                           "`. You must call `.manage()` before using this command");
  return s;
}

}  // namespace tl::shell
