/*
 * Turns headers, image bodies and palettes into checked values, and results into JSON answers. The
 * numeric headers pass through header_text, which drops a value with unfit bytes, and then
 * read_whole, which accepts a positive whole number. read_palette checks the shape of the JSON and
 * leaves the count and range of the colours to check_palette. The first failure ends the reading
 * with its message.
 */
#include "src/regions/request.hpp"

#include <algorithm>
#include <cmath>

namespace app_lib::regions {

std::optional<std::string_view> header_text(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return v;
}

// "+640" gives 640 and "007" gives 7; "", "+", "-1", "1.5" and "0" give nothing.
std::optional<std::uint64_t> read_whole(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap: after 1844674407370955161 a digit 5 just fits
    // in 64 bits and a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return n;
}

std::expected<ImageBody, std::string> read_image_body(const tl::shell::Invocation& inv) {
  const auto* body = inv.payload.raw();
  if (!body) return std::unexpected("추적할 이미지 데이터가 없습니다.");
  const auto w = read_whole(header_text(inv.header("x-width")));
  const auto h = read_whole(header_text(inv.header("x-height")));
  // read_whole gives nothing for 0, so the division below has a valid divisor. A width of 5000
  // then allows heights up to 3355.
  if (!w || !h) return std::unexpected("이미지 크기를 확인해주세요.");
  // Compared by division so that no product wraps.
  if (*w > kMaxRegionPixels || *h > kMaxRegionPixels / *w) return std::unexpected("이미지가 너무 커서 추적할 수 없습니다.");
  // The pixel count is bounded by now, so the factor 4 cannot wrap. An image of 2 × 3 pixels needs
  // exactly 24 bytes.
  if (body->size() != *w * *h * 4) return std::unexpected("이미지 데이터 크기가 맞지 않습니다.");
  return ImageBody{*body, *w, *h};
}

std::optional<std::uint64_t> read_colour_count(const tl::shell::Invocation& inv) {
  return read_whole(header_text(inv.header("x-colors")));
}

std::uint64_t colour_count(const tl::shell::Invocation& inv) {
  const auto n = read_colour_count(inv);
  // 1 becomes 2 and 100 becomes 32; an unreadable header, "0" included, counts as not given.
  return n ? std::clamp<std::uint64_t>(*n, 2, 32) : 16;
}

// Blends each channel with white by its alpha and drops the alpha byte. The 127 rounds to the
// nearest value: channel 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177, and alpha 0
// gives 255.
std::vector<std::uint8_t> rgba_over_white(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 3);
  for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
    const unsigned a = rgba[4 * p + 3];
    for (int c = 0; c < 3; ++c)
      out[3 * p + c] = static_cast<std::uint8_t>((rgba[4 * p + c] * a + 255 * (255 - a) + 127) / 255);
  }
  return out;
}

std::expected<std::vector<Colour>, std::string> read_palette(std::optional<std::string_view> text) {
  const std::string bad = "추적할 색을 읽을 수 없습니다.";
  if (!text) return std::unexpected(bad);
  auto v = tl::json::parse(*text);
  if (!v) return std::unexpected(bad);
  const auto* list = v->as_array();
  if (!list) return std::unexpected(bad);
  std::vector<Colour> colours;
  for (const auto& item : *list) {
    const auto* c = item.as_array();
    if (!c || c->size() != 3) return std::unexpected(bad);
    Colour rgb{};
    for (int i = 0; i < 3; ++i) {
      const auto f = (*c)[i].as_f64();
      if (!f) return std::unexpected(bad);
      rgb[i] = static_cast<float>(*f);
    }
    colours.push_back(rgb);
  }
  return check_palette(std::move(colours));
}

std::expected<std::vector<Colour>, std::string> check_palette(std::vector<Colour> colours) {
  if (colours.empty() || colours.size() > 48) return std::unexpected("추적할 색 수를 확인해주세요.");
  for (const auto& c : colours)
    for (float v : c)
      if (!std::isfinite(v) || v < 0.0f || v > 255.0f) return std::unexpected("추적할 색을 확인해주세요.");
  return colours;
}

tl::json::Value colours_json(const std::vector<Colour>& colours) {
  tl::json::Array out;
  for (const auto& c : colours) {
    tl::json::Array rgb;
    for (float v : c) {
      // JSON has no number for NaN or infinity, so these are sent as null.
      if (std::isfinite(v))
        rgb.emplace_back(v);
      else
        rgb.emplace_back(nullptr);
    }
    out.push_back(tl::json::Value(std::move(rgb)));
  }
  return tl::json::Value(std::move(out));
}

tl::json::Value begin_answer(const std::vector<Colour>& colours, std::uint64_t width, std::uint64_t height,
                             float scale) {
  // NaN has no defined conversion to an integer, so it becomes 0, as do negative scales. A
  // fraction is cut off: 2.5 gives 2.
  const std::uint64_t enlarged = std::isnan(scale) || scale < 0 ? 0 : static_cast<std::uint64_t>(scale);
  return tl::json::Value::object(
      {{"colours", colours_json(colours)}, {"width", width}, {"height", height}, {"enlarged", enlarged}});
}

// askAgain is null when there is nothing to ask; an empty list would be sent as a list.
tl::json::Value settle_answer(const std::vector<Colour>& palette, const std::optional<std::vector<Colour>>& ask_again) {
  return tl::json::Value::object({{"palette", colours_json(palette)},
                                  {"askAgain", ask_again ? colours_json(*ask_again) : tl::json::Value(nullptr)}});
}

RegionsProgressReport progress_of(const RegionsShared& p) {
  // Three separate loads: a running step may change the record between them, so stage and counts
  // can belong to slightly different moments.
  return {stage_name(p.stage.load()), p.done.load(), p.total.load()};
}

tl::json::Value to_json(const RegionsProgressReport& r) {
  return tl::json::Value::object({{"stage", r.stage}, {"done", r.done}, {"total", r.total}});
}

tl::json::Value progress_answer(const RegionsShared& p) { return to_json(progress_of(p)); }

}  // namespace app_lib::regions
