/*
 * Turns a raw image invocation into checked data for the tracer and builds the JSON answers.
 * read_image_body takes the pixels from the payload, the size from two headers and the optional
 * settings from a third, which parse_settings reads. validate_options then lays those settings
 * over the tracer's defaults. Failures come back as texts for the user, except in parse_settings,
 * whose empty result read_image_body turns into such a text.
 */
#include "src/trace/request.hpp"

#include <cmath>

namespace app_lib::trace {

namespace {

// Tab and bytes 32 to 126 pass; a UTF-8 character beyond ASCII fails at its first byte. An empty
// string passes, so callers handle that themselves.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

// Visible ASCII, one optional "+", then decimal digits only, fitting 32 bits, not 0.
std::optional<std::uint32_t> size_header(std::optional<std::string_view> v) {
  if (!v || !visible_ascii(*v)) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Catches both an empty header and a lone "+", which would otherwise reach the zero check as 0.
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next multiplication and 64
    // bits can't overflow, however long the header is. "4294967296" is refused at its last digit.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// One value of the record: true when it is acceptable (absent/null leaves `out` empty).
bool read_string(const tl::json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = *v.as_string();
  return true;
}
bool read_bool(const tl::json::Value& v, std::optional<bool>& out) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  out = *v.as_bool();
  return true;
}
bool read_u32(const tl::json::Value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) return true;
  // The kind is tested before the value, so a number held as another kind is refused even if it is
  // whole.
  if (v.kind() != tl::json::Kind::UInt && v.kind() != tl::json::Kind::Int) return false;
  const auto n = v.as_u64();
  if (!n || *n > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(*n);
  return true;
}
bool read_number(const tl::json::Value& v, std::optional<double>& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = *v.as_f64();
  return true;
}

// k is both the position in the array form and the index in kKeys; the three orders must stay the
// same, or values land in the wrong setting.
bool read_field(std::size_t k, const tl::json::Value& v, Settings& s) {
  switch (k) {
    case 0: return read_string(v, s.mode);
    case 1: return read_u32(v, s.colors);
    case 2: return read_bool(v, s.monochrome);
    case 3: return read_bool(v, s.no_background);
    case 4: return read_number(v, s.min_area);
    case 5: return read_number(v, s.precision);
    default: return read_u32(v, s.pieces);
  }
}

constexpr std::string_view kKeys[7] = {"mode", "colors", "monochrome", "noBackground", "minArea", "precision", "pieces"};

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  auto parsed = tl::json::parse(text, {tl::json::Duplicates::Refuse, 64});
  if (!parsed) return std::nullopt;
  Settings s;
  if (const auto* arr = parsed->as_array()) {
    // The array form has no way to leave a value out: a setting that isn't given still takes its
    // place as null.
    if (arr->size() != 7) return std::nullopt;
    for (std::size_t k = 0; k < 7; ++k) {
      if (!read_field(k, (*arr)[k], s)) return std::nullopt;
    }
    return s;
  }
  const auto* obj = parsed->as_object();
  if (!obj) return std::nullopt;
  for (const auto& m : *obj) {
    std::size_t k = 0;
    while (k < 7 && kKeys[k] != m.key) ++k;
    // k reaches 7 when no key matched, so one unknown key refuses the whole record, just as a
    // wrong type does.
    if (k == 7 || !read_field(k, m.value, s)) return std::nullopt;
  }
  return s;
}

std::expected<ImageRequest, std::string> read_image_body(const tl::shell::Invocation& inv) {
  const auto* body = inv.payload.raw();
  if (!body) return std::unexpected("추적할 이미지 데이터가 없습니다.");
  const auto w = size_header(inv.header("x-width"));
  const auto h = size_header(inv.header("x-height"));
  if (!w || !h) return std::unexpected("이미지 크기를 확인해주세요.");
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t(*w) * *h;
  if (pixels > kMaxPixels) return std::unexpected("이미지가 너무 커서 추적할 수 없습니다.");
  // Four bytes per pixel, so a 2 by 3 image needs exactly 24. The limit above keeps this product
  // small.
  if (body->size() != pixels * 4) return std::unexpected("이미지 데이터 크기가 맞지 않습니다.");
  ImageRequest r;
  if (const auto header = inv.header("x-trace"); header && visible_ascii(*header)) {
    auto s = parse_settings(*header);
    if (!s) return std::unexpected("추적 설정을 읽을 수 없습니다.");
    r.settings = std::move(*s);
  }
  // Filled in only after the checks have passed, so a refused request never costs a copy of the
  // pixels.
  r.rgba = *body;
  r.width = *w;
  r.height = *h;
  return r;
}

// A setting that isn't given keeps the tracer's default; pieces plays no part in these options.
std::expected<scrivet::Options, std::string> validate_options(Settings s) {
  scrivet::Options o = scrivet::Options::defaults();
  if (s.mode) {
    if (*s.mode != "fast" && *s.mode != "quality") return std::unexpected("추적 방식을 확인해주세요.");
    o.mode = std::move(*s.mode);
  }
  if (s.colors) {
    if (*s.colors < 1 || *s.colors > 256) return std::unexpected("색 수는 1~256 사이로 정해주세요.");
    o.colors = *s.colors;
  }
  if (s.monochrome) o.monochrome = *s.monochrome;
  if (s.no_background) o.no_background = *s.no_background;
  if (s.min_area) {
    const double v = *s.min_area;
    // Written as a negated range so that NaN is refused too; 0 is refused and 10000 accepted.
    if (!(std::isfinite(v) && v > 0.0 && v <= 10000.0)) return std::unexpected("작은 조각 크기를 확인해주세요.");
    o.min_area = v;
  }
  if (s.precision) {
    const double v = *s.precision;
    if (!(std::isfinite(v) && v > 0.0 && v <= 10.0)) return std::unexpected("단순화 정도를 확인해주세요.");
    o.precision = v;
  }
  // Set after the caller's settings and before the tracer's own validation, so that validation
  // sees the final values.
  o.minify = true;
  o.editability = true;
  o.max_dim = 2048;
  if (auto ok = scrivet::options::validate(o); !ok) return std::unexpected(ok.error().display());
  return o;
}

tl::json::Value trace_result(const std::string& svg, std::uint32_t width, std::uint32_t height) {
  return tl::json::Value::object({{"svg", svg}, {"width", width}, {"height", height}});
}

tl::json::Value prepare_result(std::uint32_t width, std::uint32_t height, double scale,
                               const std::vector<LayerInfo>& layers) {
  tl::json::Value list = tl::json::Value::array();
  for (const auto& l : layers) {
    list.push(tl::json::Value::object(
        {{"index", l.index}, {"color", l.color}, {"share", l.share}, {"background", l.background}}));
  }
  return tl::json::Value::object(
      {{"width", width}, {"height", height}, {"scale", scale}, {"pad", 2u}, {"layers", std::move(list)}});
}

}  // namespace app_lib::trace
