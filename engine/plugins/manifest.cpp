/*
 * Builds the JSON parameter object a plug-in works from. default_params fills it from the
 * declarations alone, while check_params merges a caller's values into it, and both take a missing
 * value from param_default, so the two agree on defaults. The clamping in check_params relies on
 * min <= max, which valid_params tests; install_plugin calls that before it stores a list.
 */
#include "engine/plugins/manifest.hpp"

#include <cmath>
#include <limits>

#include "engine/plugins/record.hpp"

namespace tindrel_plugins::manifest {

namespace {

std::unexpected<PluginError> fail(std::string message) {
  return std::unexpected(PluginError{PluginError::Kind::Params, std::move(message)});
}
std::string must_be(const std::string& name, const char* what) { return "`" + name + "` must be " + what; }

// The limits are 2^63 and -2^63. They are tested first because casting a double outside the 64-bit
// range is undefined behaviour. 2.5 gives 3 and -2.5 gives -3. A NaN would pass both tests, so the
// caller must rule it out.
std::int64_t round_to_i64(double v) {
  double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

tl::json::Value param_default(const ParamKind& kind) {
  return std::visit(
      [](const auto& k) -> tl::json::Value {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, NumberParam>) {
          // JSON has no form for infinity or NaN, so such a default is written as null.
          return std::isfinite(k.default_value) ? tl::json::Value(k.default_value) : tl::json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, IntegerParam>) {
          return tl::json::Value(static_cast<long long>(k.default_value));
        } else if constexpr (std::is_same_v<T, BoolParam>) {
          return tl::json::Value(k.default_value);
        } else {
          // A declared default wins, then the first option; with no options the result is an empty
          // string.
          if (k.default_value) return tl::json::Value(*k.default_value);
          return tl::json::Value(k.options.empty() ? std::string() : k.options.front());
        }
      },
      kind);
}

tl::json::Value default_params(const std::vector<ParamSpec>& params) {
  auto out = tl::json::Value::object();
  for (const auto& p : params) out.set(p.name, param_default(p.kind));
  return out;
}

// Walks the declarations, not the given object, so undeclared keys are dropped without an error.
// The first bad value ends the check and no partial object is returned.
std::expected<tl::json::Value, PluginError> check_params(const std::vector<ParamSpec>& params,
                                                         const tl::json::Value& given) {
  if (!given.is_null() && !given.is_object()) return fail("plug-in parameters must be a JSON object");
  auto out = tl::json::Value::object();
  for (const auto& p : params) {
    const tl::json::Value* v = given.is_object() ? given.find(p.name) : nullptr;
    // An explicit null counts as missing and takes the default.
    if (!v || v->is_null()) {
      out.set(p.name, param_default(p.kind));
      continue;
    }
    if (const auto* n = std::get_if<NumberParam>(&p.kind)) {
      auto f = v->is_number() ? v->as_f64() : std::nullopt;
      if (!f || !std::isfinite(*f)) return fail(must_be(p.name, "a number"));
      // Out-of-range numbers are clamped, not refused: with 0 to 10 declared, 12 becomes 10.
      out.set(p.name, std::min(std::max(*f, n->min), n->max));
    } else if (const auto* i = std::get_if<IntegerParam>(&p.kind)) {
      if (!v->is_number()) return fail(must_be(p.name, "a number"));
      std::int64_t x = 0;
      // A fractional value is accepted for an integer parameter: 2.6 is rounded to 3 and then
      // clamped.
      if (v->kind() == tl::json::Kind::Float) {
        double f = *v->as_f64();
        if (!std::isfinite(f)) return fail(must_be(p.name, "a number"));
        x = round_to_i64(f);
      } else if (auto s = v->as_i64()) {
        x = *s;
      } else {
        x = i->max;  // above the signed range
      }
      out.set(p.name, static_cast<long long>(std::min(std::max(x, i->min), i->max)));
    } else if (std::holds_alternative<BoolParam>(p.kind)) {
      if (!v->is_bool()) return fail(must_be(p.name, "true or false"));
      out.set(p.name, *v->as_bool());
    } else {
      const auto& c = std::get<ChoiceParam>(p.kind);
      const auto* s = v->as_string();
      if (!s) return fail(must_be(p.name, "a string"));
      bool known = false;
      // Options match by exact bytes, so case matters.
      for (const auto& o : c.options) known = known || o == *s;
      if (!known) {
        std::string list;
        for (std::size_t k = 0; k < c.options.size(); ++k) list += (k ? ", " : "") + c.options[k];
        return fail("`" + p.name + "` must be one of " + list);
      }
      out.set(p.name, *s);
    }
  }
  return out;
}

// NaN needs its own test because min > max is false when either side is NaN.
bool valid_params(const std::vector<ParamSpec>& params) {
  for (const auto& p : params) {
    if (const auto* n = std::get_if<NumberParam>(&p.kind))
      if (std::isnan(n->min) || std::isnan(n->max) || n->min > n->max) return false;
    if (const auto* i = std::get_if<IntegerParam>(&p.kind))
      if (i->min > i->max) return false;
  }
  return true;
}

}  // namespace tindrel_plugins::manifest
