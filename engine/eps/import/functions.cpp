// Functions of shadings: types 0 (sampled), 2 (exponential) and 3 (stitching); any other type yields
// the middle of its Range with a warning.
#include "engine/eps/import/functions.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/eps/import/files.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {

namespace obj {

// Evaluates the functions behind shadings and turns their results into colours. shading_colour is
// the way in for a colour: it passes the inputs through eval_function when there is a function and
// gives the result to paint_from_components. eval_function handles arrays and stitched functions
// by calling itself, with a depth and a shared call counter bounding the work, and leaves sampled
// tables to eval_sampled_function. function_breakpoints inspects a function without evaluating it.
// The number readers answer none or an empty list for missing or mistyped entries, and the callers
// supply defaults.
std::optional<double> dict_get_number(const DictRef& d, std::string_view key) {
  if (!d) return std::nullopt;
  const PsObject* v = d->find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->number();
}

std::vector<double> number_list(const std::vector<PsObject>& items) {
  std::vector<double> out;
  // Skipped elements close up: a list of 1, a string and 2 gives {1, 2}, so later positions shift.
  for (const auto& e : items)
    if (e.is_number()) out.push_back(e.number());
  return out;
}

std::vector<double> array_numbers(const PsObject& a) {
  if (a.kind != Kind::Array) return {};
  return number_list(array_to_vec(a));
}

}  // namespace obj

namespace {

// Depths 0 to 8 are accepted, which makes nine nested levels.
constexpr std::uint32_t kMaxDepth = 9;
// Shared by a whole evaluation: the 257th call still runs and the 258th is refused.
constexpr std::uint64_t kMaxCalls = 257;
constexpr std::string_view kUnknownFunction = "shadings whose functions are of an unknown type are filled with their middle colour";

// The dictionary must not be null here, unlike in dict_get_number. A missing entry and an empty
// array look the same to callers.
std::vector<double> entry_numbers(const DictRef& d, std::string_view key) {
  const PsObject* v = d->find(key);
  return v ? obj::array_numbers(*v) : std::vector<double>{};
}

bool is_one_of(std::optional<double> v, std::initializer_list<double> values) {
  return v && std::find(values.begin(), values.end(), *v) != values.end();
}

}  // namespace

// Maps the inputs to positions in a sample table and blends the samples around that point. m is
// the number of inputs and n the number of outputs, taken from the pairs in Domain and Range.
Result<std::vector<double>> eval_sampled_function(PsInterp& in, const DictRef& fn, const std::vector<double>& inputs) {
  const auto domain = entry_numbers(fn, "Domain"), range = entry_numbers(fn, "Range"), size = entry_numbers(fn, "Size");
  const std::size_t m = domain.size() / 2, n = range.size() / 2;
  if (m == 0 || n == 0 || range.size() >= 66 || size.size() < m) return ps_error("rangecheck", "a sampled function");
  // Written as a negated test so that NaN fails too. Sizes of at least 1 keep the later clamp to
  // size - 1 valid and the casts to integers in range.
  for (double s : size)
    if (!(s >= 1 && s <= 16'777'216)) return ps_error("rangecheck", "a sampled function");
  const auto bits = obj::dict_get_number(fn, "BitsPerSample");
  if (!is_one_of(bits, {1, 2, 4, 8, 12, 16, 24, 32})) return ps_error("rangecheck", "BitsPerSample");
  const unsigned bps = static_cast<unsigned>(*bits);
  std::uint64_t count = 1;
  for (std::size_t j = 0; j < m; ++j) {
    const auto s = static_cast<std::uint64_t>(size[j]);
    // The division comes first so the product can't overflow. A 4096 by 4096 table is exactly
    // 16,777,216 samples and passes; anything larger is refused.
    if (count > 16'777'216 / s + 1 || count * s > 16'777'216) return ps_error("limitcheck", "Size");
    count *= s;
  }
  // A string is read in place: a function evaluated at many points does not copy its samples.
  std::vector<std::uint8_t> from_file;
  std::span<const std::uint8_t> data;
  const PsObject* src = fn->find("DataSource");
  if (src && src->is_string()) {
    const auto b = string_bytes(*src);
    data = {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
  } else if (src && src->kind == Kind::File) {
    PS_LET(b, data::remaining_file_bytes(in, *src));
    // data is only a view, so from_file has to own the bytes until the function returns.
    from_file = std::move(b);
    data = from_file;
  } else {
    return ps_error("typecheck", "DataSource");
  }
  const auto encode = entry_numbers(fn, "Encode"), decode = entry_numbers(fn, "Decode");
  const double maxv = std::ldexp(1.0, int(bps)) - 1;
  // Samples are read as one run of bits, highest bit first. With n = 3 and 4 bits, output 2 of
  // sample 1 starts at bit (1 * 3 + 2) * 4 = 20, the low half of byte 2. Bits past the end of the
  // data read as 0.
  auto read_sample = [&](std::uint64_t i, std::size_t k) {
    const std::uint64_t first = (i * n + k) * bps;
    std::uint64_t v = 0;
    for (unsigned b = 0; b < bps; ++b) {
      const std::uint64_t bit = first + b, byte = bit / 8;
      const unsigned on = byte < data.size() ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
      v = v << 1 | on;
    }
    const double r0 = 2 * k < range.size() ? range[2 * k] : 0, r1 = 2 * k + 1 < range.size() ? range[2 * k + 1] : 1;
    const double d0 = 2 * k < decode.size() ? decode[2 * k] : r0, d1 = 2 * k + 1 < decode.size() ? decode[2 * k + 1] : r1;
    const double out = double(v) * (d1 - d0) / maxv + d0;
    // The bounds are sorted because std::clamp needs low before high, and a program may give a
    // Range backwards.
    return std::clamp(out, std::min(r0, r1), std::max(r0, r1));
  };
  std::vector<double> e(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double d0 = domain[2 * j], d1 = domain[2 * j + 1];
    const double x = j < inputs.size() ? inputs[j] : d0;
    const double e0 = 2 * j < encode.size() ? encode[2 * j] : 0;
    const double e1 = 2 * j + 1 < encode.size() ? encode[2 * j + 1] : size[j] - 1;
    double v = e0;
    // A domain of zero width would divide by zero, so it keeps e0. With domain 0 to 1, five
    // samples and no Encode, an input of 0.3 gives position 1.2.
    if (d1 != d0) v = e0 + ((e1 - e0) * (std::clamp(x, std::min(d0, d1), std::max(d0, d1)) - d0)) / (d1 - d0);
    e[j] = std::isfinite(v) ? std::clamp(v, 0.0, size[j] - 1) : 0.0;
  }
  std::vector<double> out(n);
  // Linear (multilinear) between the 2^m samples around the point, as a printer reads Order 1
  // (Asymptote's latticeshade is a 2 x 2 table); past 8 inputs the nearest sample.
  if (m > 8) {
    // The first input varies fastest: with sizes 3 and 4, position (2, 1) is sample 2 + 1 * 3 = 5.
    std::uint64_t index = 0, stride = 1;
    for (std::size_t j = 0; j < m; ++j) {
      index += static_cast<std::uint64_t>(std::round(e[j])) * stride;
      stride *= static_cast<std::uint64_t>(size[j]);
    }
    for (std::size_t k = 0; k < n; ++k) out[k] = read_sample(index, k);
    return out;
  }
  // Bit j of corner picks the lower or upper neighbour along input j. Position 1.2 takes sample 1
  // with weight 0.8 and sample 2 with weight 0.2.
  for (std::uint32_t corner = 0; corner < (1u << m); ++corner) {
    std::uint64_t index = 0, stride = 1;
    double weight = 1;
    for (std::size_t j = 0; j < m; ++j) {
      const double fl = std::floor(e[j]), f = e[j] - fl;
      const auto last = static_cast<std::uint64_t>(size[j]) - 1;
      const bool up = (corner >> j) & 1u;
      index += std::min(static_cast<std::uint64_t>(fl) + (up ? 1 : 0), last) * stride;
      weight *= up ? f : 1 - f;
      stride *= static_cast<std::uint64_t>(size[j]);
    }
    // On a grid point the upper neighbour has weight 0 and needn't be read. At the last sample its
    // index was already held to the table by the min above.
    if (weight == 0) continue;
    for (std::size_t k = 0; k < n; ++k) out[k] += weight * read_sample(index, k);
  }
  return out;
}

Result<std::vector<double>> eval_function(PsInterp& in, const PsObject& fn, const std::vector<double>& inputs,
                                          std::uint32_t depth, std::uint64_t& calls) {
  const std::uint64_t before = calls;
  ++calls;
  if (depth >= kMaxDepth || calls >= kMaxCalls + 1) return ps_error("limitcheck", "Function");
  PS_TRY(count_steps(in, 8));
  if (fn.kind == Kind::Array) {
    // Refuses an array too long for the remaining calls before unpacking it. At the top level 256
    // elements pass, which with this call makes 257.
    if (fn.len > 256 - std::min<std::uint64_t>(before, 256)) return ps_error("limitcheck", "Function");
    std::vector<double> out;
    for (const auto& e : array_to_vec(fn)) {
      PS_LET(r, eval_function(in, e, inputs, depth + 1, calls));
      // Each element stands for one output, so only its first result counts; an element without
      // results adds nothing.
      if (!r.empty()) out.push_back(r[0]);
    }
    return out;
  }
  if (fn.kind != Kind::Dict) return ps_error("typecheck", "Function");
  const DictRef d = fn.dict();
  const auto domain = entry_numbers(d, "Domain");
  double x = inputs.empty() ? 0.0 : inputs[0];
  if (domain.size() >= 2) x = std::clamp(x, std::min(domain[0], domain[1]), std::max(domain[0], domain[1]));
  const auto type = obj::dict_get_number(d, "FunctionType");
  if (type == 0.0) return eval_sampled_function(in, d, inputs);
  if (type == 2.0) {
    auto c0 = entry_numbers(d, "C0"), c1 = entry_numbers(d, "C1");
    if (c0.empty()) c0 = {0.0};
    if (c1.empty()) c1 = {1.0};
    const double nexp = obj::dict_get_number(d, "N").value_or(1.0);
    // A negative base with a fractional exponent would give NaN, so x is raised to 0 first. C0 =
    // 0, C1 = 1, N = 2 and x = 0.5 give 0.25.
    const double f = std::pow(std::max(x, 0.0), nexp);
    std::vector<double> out(std::min(c0.size(), c1.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = c0[i] + f * (c1[i] - c0[i]);
    return out;
  }
  if (type == 3.0) {
    const PsObject* fns = d->find("Functions");
    const bool is_array = fns && fns->kind == Kind::Array;
    const std::uint64_t big_k = is_array && fns->len > 0 ? fns->len - 1 : 0;
    const auto bounds = entry_numbers(d, "Bounds"), encode = entry_numbers(d, "Encode");
    double lo = domain.empty() ? 0.0 : domain[0], hi = domain.size() < 2 ? 1.0 : domain[1];
    std::size_t i = 0;
    while (i < bounds.size() && !(bounds[i] > x)) ++i;
    // An input equal to a bound belongs to the piece after it, and surplus bounds are held to the
    // last function.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(i, big_k));
    if (k > 0) lo = bounds[k - 1];
    if (k < bounds.size()) hi = bounds[k];
    const double e0 = 2 * k < encode.size() ? encode[2 * k] : 0.0;
    const double e1 = 2 * k + 1 < encode.size() ? encode[2 * k + 1] : 1.0;
    // The piece's interval is mapped to its Encode pair. Domain 0 to 1, Bounds {0.5}, Encode {0,
    // 1, 1, 0} and x = 0.75 pick piece 1 and give t = 0.5, run backwards. An empty interval takes
    // e0.
    const double t = hi != lo ? e0 + (e1 - e0) * ((x - lo) / (hi - lo)) : e0;
    if (!is_array) return ps_error("rangecheck", "Functions");
    auto sub = array_get(*fns, k);
    if (!sub) return ps_error("rangecheck", "Functions");
    return eval_function(in, *sub, {t}, depth + 1, calls);
  }
  warn_once(in.import, kUnknownFunction);
  const auto range = entry_numbers(d, "Range");
  std::vector<double> out;
  for (std::size_t j = 0; j < range.size(); j += 2)
    out.push_back(j + 1 < range.size() ? (range[j] + range[j + 1]) * 0.5 : range[j] * 0.5);
  return out;
}

std::optional<std::vector<double>> function_breakpoints(const PsObject& fn, std::uint32_t depth, std::uint64_t& visits) {
  ++visits;
  if (depth >= kMaxDepth || visits >= 2051 || fn.kind != Kind::Dict) return std::nullopt;
  const DictRef d = fn.dict();
  const auto type = obj::dict_get_number(d, "FunctionType");
  if (type == 2.0) {
    const auto nexp = obj::dict_get_number(d, "N");
    // A missing N counts as 1 here, as in eval_function; any other exponent bends the curve and
    // needs sampling.
    if (nexp && *nexp != 1.0) return std::nullopt;
    return std::vector<double>{};
  }
  if (type == 3.0) {
    const PsObject* fns = d->find("Functions");
    if (!fns || fns->kind != Kind::Array || fns->len > 1025) return std::nullopt;
    for (const auto& e : array_to_vec(*fns)) {
      auto b = function_breakpoints(e, depth + 1, visits);
      // A piece must be straight from end to end. A nested stitched function with bounds of its
      // own makes the whole answer none.
      if (!b || !b->empty()) return std::nullopt;
    }
    const PsObject* bounds = d->find("Bounds");
    if (!bounds || bounds->kind != Kind::Array) return std::nullopt;
    return obj::array_numbers(*bounds);
  }
  return std::nullopt;
}

bool shading_is_mesh(const DictRef& shading) {
  return is_one_of(obj::dict_get_number(shading, "ShadingType"), {1, 4, 5, 6, 7});
}

namespace graphics {

bool shading_is_axial_or_radial(const DictRef& shading) {
  return is_one_of(obj::dict_get_number(shading, "ShadingType"), {2, 3});
}

std::uint32_t component_count(const PsColorSpace* s) {
  if (!s) return 1;
  switch (s->family) {
    case PsColorSpace::Family::Indexed:
    case PsColorSpace::Family::Pattern: return 1;
    default: return std::max<std::uint32_t>(s->components, 1);
  }
}

}  // namespace graphics

Result<tindrel_color::Color> shading_colour(PsInterp& in, const PsColorSpace* space, const std::optional<PsObject>& fn,
                                            const std::vector<double>& inputs) {
  std::vector<double> comps = inputs;
  if (fn) {
    PS_LET(v, eval_function(in, *fn, inputs));
    comps = std::move(v);
  }
  PS_LET(p, graphics::paint_from_components(in, space, comps));
  // A paint without a solid colour, such as that of the None colorant, is answered as black.
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&p)) return s->color;
  return tindrel_color::Color::rgb(0, 0, 0);
}

}  // namespace tindrel_eps::import
