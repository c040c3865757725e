/*
 * Turns the JSON values of a call into typed arguments, or into the text that says why they do not
 * fit. The scalar readers test the kind first and the range second, and word their failures
 * through invalid_type and invalid_value. Records are first laid out as one pointer per field
 * name, which the templates in the header then read in order. The outer wrapper adds the key and
 * the command to a detail.
 */
#include "shell/args.hpp"

#include <cmath>
#include <limits>

#include "common/numbers.hpp"

namespace tl::shell {

namespace {

// Values quoted in a message are cut, so that a huge argument does not come back whole in its error.
constexpr std::size_t kQuotedBytes = 256;

// Steps back from byte 256 while that byte continues a character. With a three-byte character at
// bytes 255 to 257, byte 256 is a continuation and byte 255 is not, so 255 bytes are kept and the
// character is dropped whole.
std::string_view cut_for_message(std::string_view s) {
  if (s.size() <= kQuotedBytes) return s;
  std::size_t n = kQuotedBytes;
  // Never inside a UTF-8 sequence.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Uses the same limit as cut_for_message, so a note appears exactly when text was cut. It gives
// the full length: a string of 300 bytes ends in "... (300 bytes)".
std::string cut_note(std::string_view s) {
  if (s.size() <= kQuotedBytes) return {};
  return "... (" + num::integer(static_cast<std::uint64_t>(s.size())) + " bytes)";
}

}  // namespace

std::string describe(const json::Value& v) {
  // Each accessor is dereferenced unchecked because the case has already fixed the kind. Arrays
  // and objects are only named, which keeps their contents out of the message.
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return std::string("boolean `") + (*v.as_bool() ? "true" : "false") + "`";
    case json::Kind::Int: return "integer `" + num::integer(*v.as_i64()) + "`";
    case json::Kind::UInt: return "integer `" + num::integer(*v.as_u64()) + "`";
    case json::Kind::Float: return "floating point `" + num::shortest(*v.as_f64()) + "`";
    case json::Kind::String: {
      std::string s = "string ";
      const std::string& text = *v.as_string();
      json::write_string(s, std::string(cut_for_message(text)));
      return s + cut_note(text);
    }
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  return "value";
}

// For a value of the wrong kind; invalid_value is for the right kind outside the range. A -1 read
// as bool gives "invalid type: integer `-1`, expected a boolean", while read as u32 it gives
// "invalid value: integer `-1`, expected u32".
Detail invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Detail invalid_value(const json::Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::expected<bool, Detail> FromJson<bool>::read(const json::Value& v) {
  if (auto b = v.as_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

namespace {
// The value is widened to 64 bits and compared with T's maximum before the cast, which would
// otherwise wrap. For u32, 4294967295 passes and 4294967296 is an invalid value.
template <class T>
std::expected<T, Detail> read_unsigned(const json::Value& v, std::string_view name) {
  if (!v.is_integer()) return std::unexpected(invalid_type(v, name));
  if (v.kind() == json::Kind::Int && *v.as_i64() < 0) return std::unexpected(invalid_value(v, name));
  auto u = v.as_u64();
  if (!u || *u > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
  return static_cast<T>(*u);
}
}  // namespace

std::expected<std::uint32_t, Detail> FromJson<std::uint32_t>::read(const json::Value& v) {
  return read_unsigned<std::uint32_t>(v, "u32");
}

std::expected<std::uint64_t, Detail> FromJson<std::uint64_t>::read(const json::Value& v) {
  return read_unsigned<std::uint64_t>(v, "u64");
}

std::expected<std::int64_t, Detail> FromJson<std::int64_t>::read(const json::Value& v) {
  if (!v.is_integer()) return std::unexpected(invalid_type(v, "i64"));
  auto i = v.as_i64();
  if (!i) return std::unexpected(invalid_value(v, "i64"));
  return *i;
}

std::expected<float, Detail> FromJson<float>::read(const json::Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  // A double rounds to the largest float up to the midpoint between it and 2^128 (the float's own
  // shortest text, 3.4028235e38, lies past the largest float itself); from there on it would become
  // infinite, and is refused.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  const double d = *v.as_f64();
  // Written as a negated "less than" so that a NaN, for which every comparison is false, is
  // refused as well. 1e39 fails here, while 3.4028235e38 passes and becomes the largest float.
  if (!(std::abs(d) < kRoundsToInfinity)) return std::unexpected(invalid_value(v, "f32"));
  return static_cast<float>(d);
}

std::expected<double, Detail> FromJson<double>::read(const json::Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return *v.as_f64();
}

std::expected<std::string, Detail> FromJson<std::string>::read(const json::Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

// On success the result has one entry per name, in the order of names, and read_record relies on
// that when it counts through it. The entries point into v, which must outlive them. For names x,
// y, z the array [1, 2] gives two pointers and a nullptr, and an array of four is an error.
std::expected<std::vector<const json::Value*>, Detail> record_fields(const json::Value& v, std::string_view record,
                                                                   std::initializer_list<std::string_view> names) {
  std::vector<const json::Value*> out;
  if (v.is_object()) {
    // A key of the record given twice fails the request (keys it doesn't name are ignored, repeated
    // or not); of several, the one the text repeats first is reported.
    if (v.repeated_member()) {
      // An order of 0 means the key is not repeated, so first_order 0 also stands for none found
      // yet. In {"y":1,"x":1,"x":2,"y":2} the repeat of x comes first, so x is reported even if
      // names lists y before it.
      std::string_view first;
      std::size_t first_order = 0;
      for (auto n : names)
        if (auto order = v.repeat_order(n); order != 0 && (first_order == 0 || order < first_order)) {
          first = n;
          first_order = order;
        }
      if (first_order != 0) return std::unexpected("duplicate field `" + std::string(first) + "`");
    }
    for (auto n : names) out.push_back(v.find(n));
    return out;
  }
  if (const auto* a = v.as_array()) {
    if (a->size() > names.size())
      return std::unexpected("invalid length " + num::integer(static_cast<std::uint64_t>(a->size())) +
                             ", expected struct " + std::string(record) + " with " +
                             num::integer(static_cast<std::uint64_t>(names.size())) + " elements");
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i < a->size() ? &(*a)[i] : nullptr);
    return out;
  }
  return std::unexpected(invalid_type(v, "struct " + std::string(record)));
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Becomes the detail of invalid_args: for key id of command open the whole text is "invalid args
// `id` for command `open`: command open missing required key id".
std::string missing_key_detail(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Used by arg when the payload holds no JSON. That test comes before the one for a missing key, so
// even an optional argument fails on a bytes payload.
std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invocation& inv, std::string_view key) {
  auto text = arg<std::string>(inv, key);
  // An error from arg already names the key and the command, so it is passed on unwrapped; the
  // parse failure below has to be wrapped here.
  if (!text) return std::unexpected(text.error());
  auto id = parse_channel_ref(*text);
  if (!id)
    return std::unexpected(
        invalid_args(inv.command, key, "invalid channel reference " + std::string(cut_for_message(*text)) + cut_note(*text)));
  return inv.app().channels().sender(*id);
}

}  // namespace tl::shell
