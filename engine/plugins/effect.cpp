/*
 * Runs a plug-in effect on a path and turns the module's JSON answer into new geometry.
 * run_plugin_effect looks up the plug-in, normalises the parameters and builds a RequestKey that
 * decides whether a stored result can be reused. On a miss run_module_for sends the input document
 * and parameters to the runtime, and parse_output puts the answer through check_object before the
 * paths are merged. Results and failure texts are shared by the process behind two locks, neither
 * of which is held while the module runs.
 */
#include "engine/plugins/effect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/plugins/exchange.hpp"
#include "engine/plugins/manifest.hpp"
#include "engine/plugins/registry.hpp"
#include "engine/plugins/runtime.hpp"

namespace tindrel_plugins::effect {

namespace {

namespace tc = tindrel_color;
namespace tp = tindrel_geom::path;
using tl::json::Value;

// Decodes one scalar value; a byte of an ill-formed sequence is one character, U+FFFD.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& c) {
  const auto [value, n] = tl::utf8::at(s, i);
  c = value;
  return n;
}

std::string_view kind_name(std::string_view key) { return key; }

// `budget` counts upwards: it holds the anchors used so far in the whole answer, not what is left,
// so the limit applies across objects. A total of exactly 4000000 still passes.
std::expected<tp::PathData, std::string> check_path(const Value& v, const std::string& loc, std::uint64_t& budget) {
  auto path = path_data_from_json(v);
  if (!path) return at(loc, path.error());
  // Empty subpaths go first, so a path made up of nothing else is refused below as having no
  // anchor points.
  std::erase_if(path->subpaths, [](const tp::SubPath& sp) { return sp.anchors.empty(); });
  std::uint64_t n = tp::path_data_anchor_count(*path);
  // Adds with saturation, because a sum that wrapped round would slip under the limit.
  budget = budget > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : budget + n;
  if (budget > kMaxAnchors) return at(loc, "too many anchor points (limit 4000000)");
  for (const auto& sp : path->subpaths)
    for (const auto& a : sp.anchors)
      for (auto p : {a.point, a.in, a.out})
        if (auto ok = check_point(p.x, p.y, loc); !ok) return std::unexpected(ok.error());
  if (tp::path_data_is_empty(*path)) return at(loc, "the path has no anchor points");
  return path;
}

// The cache of results and the table of last failures, process-wide, each behind its own lock.
struct RequestKey {
  std::uint64_t identity = 0;
  std::string params_text;
  std::array<double, 4> bounds{};
  FillRule fill_rule = FillRule::NonZero;
  tp::PathData geometry;

  // Bounds are compared by their bits, just as request_hash feeds them in: a NaN then matches
  // itself, and 0.0 and -0.0 count as different requests.
  bool operator==(const RequestKey& o) const {
    for (int i = 0; i < 4; ++i)
      if (std::bit_cast<std::uint64_t>(bounds[i]) != std::bit_cast<std::uint64_t>(o.bounds[i])) return false;
    return identity == o.identity && params_text == o.params_text && fill_rule == o.fill_rule && geometry == o.geometry;
  }
};

// An empty `value` records a failed run, so the same request isn't run again while the entry
// lasts.
struct CacheEntry {
  RequestKey key;
  std::optional<tp::PathData> value;
};

constexpr std::size_t kCacheEntries = 512;

struct PluginResultCache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, CacheEntry> entries;
};
PluginResultCache& results() {
  static PluginResultCache r;
  return r;
}
struct PluginFailures {
  std::mutex lock;
  std::unordered_map<std::string, std::string> texts;
};
PluginFailures& failures() {
  static PluginFailures f;
  return f;
}

// Picks the cache slot; the full key comparison at lookup settles whether two requests are the
// same, so a collision costs another run and not a wrong result.
std::uint64_t request_hash(const RequestKey& k) {
  tl::hash::Fnv1a64 h;
  h.add_value(k.identity);
  h.add_bytes(k.params_text.data(), k.params_text.size());
  for (double b : k.bounds) h.add_value(std::bit_cast<std::uint64_t>(b));
  h.add_value(k.fill_rule);
  for (const auto& sp : k.geometry.subpaths) {
    h.add_value(static_cast<std::uint8_t>(sp.closed));
    for (const auto& a : sp.anchors)
      for (double c : {a.point.x, a.point.y, a.in.x, a.in.y, a.out.x, a.out.y}) h.add_value(std::bit_cast<std::uint64_t>(c));
  }
  return h.h;
}

Value bounds_json(const std::array<double, 4>& b) { return Value::array({b[0], b[1], b[2], b[3]}); }

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<tp::PathData, PluginError> run_module_for(const PluginRecord& record, const RequestKey& key,
                                                        const Value& normalised) {
  // `_context` goes into a copy, so it stays out of the cache key's parameter text; the bounds it
  // carries are in the key on their own.
  Value sent = normalised;
  sent.set("_context", Value::object({{"mode", "effect"}, {"bounds", bounds_json(key.bounds)}}));
  const Value input = input_document(key.geometry, key.bounds, key.fill_rule);
  std::string input_text = exchange_text(input);
  std::string params_text = exchange_text(sent);
  RunLimits limits{record.memory_budget, record.output_limit, record.base_fuel, record.fuel_per_input_byte, 5000};
  auto answer = runtime::run_module(record, as_bytes(input_text), as_bytes(params_text), limits);
  if (!answer) return std::unexpected(answer.error());
  auto objects = parse_output(*answer);
  if (!objects) return std::unexpected(objects.error());
  // Subpaths of the returned objects are joined in answer order. An object without a path adds
  // nothing, and other members, such as fills or opacity, have been checked but are not used here.
  tp::PathData out;
  for (auto& o : *objects)
    if (auto p = object_path(std::move(o)))
      for (auto& sp : p->subpaths) out.subpaths.push_back(std::move(sp));
  return out;
}

}  // namespace

Value input_document(const tp::PathData& geometry, const std::array<double, 4>& bounds, FillRule fill_rule) {
  Value object = Value::object({{"type", "path"},
                                {"path", path_data_to_json(geometry)},
                                {"fillRule", fill_rule == FillRule::NonZero ? "nonzero" : "evenodd"},
                                {"bounds", bounds_json(bounds)}});
  return Value::object({{"objects", Value::array({std::move(object)})}});
}

// max_chars counts the characters kept, not bytes, and dropped control characters don't use it up:
// with a limit of 3, `a`, newline, `b`, `c`, `d` gives `abc`.
std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    char32_t c = 0;
    std::size_t n = next_char(text, i, c);
    bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    if (!control) {
      out.append(text.substr(i, n));
      ++kept;
    }
    i += n;
  }
  return out;
}

// Absent is a success with a null pointer, so callers test the expected first and the pointer
// second.
std::expected<const tl::json::Array*, std::string> bounded_array(const Value& object, std::string_view key,
                                                                 const std::string& loc) {
  const Value* v = object.find(key);
  if (!v || v->is_null()) return nullptr;
  if (v->is_array() && v->as_array()->size() <= kMaxEntries) return v->as_array();
  return at(loc, "`" + std::string(kind_name(key)) + "` must be an array of at most 256 entries");
}

// A field left unset in the result means the answer didn't give that member. Wrong types are
// errors, while widths and opacities out of range are clamped.
std::expected<OutputObject, std::string> check_object(const Value& value, const std::string& loc,
                                                      std::uint64_t& anchor_budget) {
  if (!value.is_object()) return at(loc, "an object must be a JSON object");
  auto member = [&](std::string_view key) -> const Value* {
    const Value* v = value.find(key);
    return v && !v->is_null() ? v : nullptr;
  };
  OutputObject out;
  if (const Value* id = member("id")) {
    if (!id->is_integer() || !id->as_u64()) return at(loc, "`id` must be the id of an input object");
    out.id = *id->as_u64();
  }
  if (const Value* type = member("type")) {
    const auto* s = type->as_string();
    if (!s || (*s != "path" && *s != "compound")) return at(loc, "`type` must be \"path\" or \"compound\"");
    out.compound = *s == "compound";
  }
  // Looked up without `member` because null has its own meaning here: it sets an empty name, while
  // a missing one leaves the field unset.
  if (const Value* name = value.find("name")) {
    if (name->is_null()) out.name = std::string();
    else if (const auto* s = name->as_string()) out.name = clean_text(*s, kMaxNameChars);
    else return at(loc, "`name` must be a string");
  }
  if (const Value* path = member("path")) {
    auto checked = check_path(*path, loc + ".path", anchor_budget);
    if (!checked) return std::unexpected(checked.error());
    out.path = std::move(*checked);
  }
  if (const Value* rule = member("fillRule")) {
    // Folds ASCII letters only, so `EvenOdd` is accepted as `evenodd`.
    std::string lower;
    if (const auto* s = rule->as_string())
      for (char c : *s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!rule->is_string() || (lower != "nonzero" && lower != "evenodd"))
      return at(loc, "`fillRule` must be \"nonzero\" or \"evenodd\"");
    out.fill_rule = lower == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero;
  }
  auto fills = bounded_array(value, "fills", loc);
  if (!fills) return std::unexpected(fills.error());
  if (*fills) {
    // Set before the loop so that an empty array yields an empty list, which stays distinct from a
    // missing `fills`.
    out.fills.emplace();
    for (std::size_t j = 0; j < (*fills)->size(); ++j) {
      auto p = check_paint((**fills)[j], loc + ".fills[" + tl::num::integer(std::uint64_t(j)) + "]");
      if (!p) return std::unexpected(p.error());
      out.fills->push_back(std::move(*p));
    }
  }
  auto strokes = bounded_array(value, "strokes", loc);
  if (!strokes) return std::unexpected(strokes.error());
  if (*strokes) {
    out.strokes.emplace();
    for (std::size_t j = 0; j < (*strokes)->size(); ++j) {
      std::string s_loc = loc + ".strokes[" + tl::num::integer(std::uint64_t(j)) + "]";
      const Value& entry = (**strokes)[j];
      if (!entry.is_object()) return at(s_loc, "a stroke must be {\"paint\", \"width\"}");
      OutputStroke stroke;
      const Value* paint = entry.find("paint");
      auto p = check_paint(paint ? *paint : Value(), s_loc);
      if (!p) return std::unexpected(p.error());
      stroke.paint = std::move(*p);
      if (const Value* w = entry.find("width"); w && !w->is_null()) {
        if (!w->is_number()) return at(s_loc, "`width` must be a number");
        // A width of -3 becomes 0 and 2500 becomes 1000; without a width the field stays unset.
        stroke.width = clamp(*w->as_f64(), 0.0, 1000.0);
      }
      out.strokes->push_back(std::move(stroke));
    }
  }
  if (const Value* opacity = member("opacity")) {
    if (!opacity->is_number()) return at(loc, "`opacity` must be a number");
    out.opacity = clamp(static_cast<float>(*opacity->as_f64()), 0.0f, 1.0f);
  }
  return out;
}

// Separates two kinds of failure: Output for an answer that breaks the expected form, Failed for
// one in which the plug-in itself reports an error. One bad object rejects the whole answer.
std::expected<std::vector<OutputObject>, PluginError> parse_output(std::span<const std::uint8_t> answer) {
  using K = PluginError::Kind;
  auto doc = tl::json::parse(std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
  if (!doc) return std::unexpected(PluginError{K::Output, "not JSON: " + doc.error().message});
  // An `error` member wins over `objects` if both are present. One that isn't a string is shown as
  // its JSON text, cut to the same length.
  if (doc->is_object())
    if (const Value* e = doc->find("error"); e && !e->is_null()) {
      std::string text = e->is_string() ? *e->as_string() : exchange_text(*e);
      return std::unexpected(PluginError{K::Failed, clean_text(text, kMaxErrorChars)});
    }
  const Value* objects = doc->is_object() ? doc->find("objects") : nullptr;
  if (!objects || !objects->is_array()) return std::unexpected(PluginError{K::Output, "expected {\"objects\": [...]}"});
  const auto& list = *objects->as_array();
  if (list.size() > kMaxObjects)
    return std::unexpected(
        PluginError{K::Output, tl::num::integer(std::uint64_t(list.size())) + " objects (limit 100000)"});
  std::uint64_t budget = 0;
  std::vector<OutputObject> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto o = check_object(list[i], "objects[" + tl::num::integer(std::uint64_t(i)) + "]", budget);
    if (!o) return std::unexpected(PluginError{K::Output, std::move(o.error())});
    out.push_back(std::move(*o));
  }
  return out;
}

std::optional<tp::PathData> object_path(OutputObject&& object) { return std::move(object.path); }

std::optional<tp::PathData> run_plugin_effect(std::string_view name, const Value& params, const tp::PathData& geometry,
                                              std::array<double, 4> bounds, FillRule fill_rule) {
  auto record = find_plugin(name);
  // An unknown or unusable plug-in and refused parameters return before the cache and the failure
  // table are touched, so last_failure doesn't tell of them.
  if (!record || !record->usable) return std::nullopt;
  auto normalised = manifest::check_params(record->params, params);
  if (!normalised) return std::nullopt;
  // Built from the normalised parameters, so inputs that normalise to the same text share a
  // result.
  RequestKey key{record->identity, exchange_text(*normalised), bounds, fill_rule, geometry};
  std::uint64_t hash = request_hash(key);
  {
    auto& r = results();
    std::lock_guard l(r.lock);
    // A hit may be a stored failure, returned as nullopt; the failure table stays as it was.
    if (auto it = r.entries.find(hash); it != r.entries.end() && it->second.key == key) return it->second.value;
  }
  // Two threads may compute the same request at once, as the lock was released above; the later
  // one replaces the entry.
  auto result = run_module_for(*record, key, *normalised);
  {
    auto& f = failures();
    std::lock_guard l(f.lock);
    if (result) f.texts.erase(std::string(name));
    else f.texts[std::string(name)] = result.error().display();
  }
  std::optional<tp::PathData> value;
  if (result) value = std::move(*result);
  {
    auto& r = results();
    std::lock_guard l(r.lock);
    // The table is emptied as a whole once it holds 512 entries, which caps its size without
    // tracking the age of entries.
    if (r.entries.size() >= kCacheEntries) r.entries.clear();
    r.entries.insert_or_assign(hash, CacheEntry{std::move(key), value});
  }
  return value;
}

std::optional<std::string> last_failure(std::string_view name) {
  auto& f = failures();
  std::lock_guard l(f.lock);
  auto it = f.texts.find(std::string(name));
  if (it == f.texts.end()) return std::nullopt;
  return it->second;
}

// Entries for failed runs are counted too.
std::size_t cached_results() {
  auto& r = results();
  std::lock_guard l(r.lock);
  return r.entries.size();
}

}  // namespace tindrel_plugins::effect
