// The export's colour conversions, apart from the writers so that colours and pictures convert alike.
#include "engine/pdf/export_colors.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"

namespace tindrel_pdf::exporting {

namespace cms = tindrel_color::cms;
using tindrel_color::Color;
using tindrel_color::ColorModel;

std::expected<std::optional<std::pair<std::string, std::uint8_t>>, EngineError> resolve_destination(
    const ExportSettings& s, bool cmyk_document, const cms::ColorSettings& doc) {
  if (s.standard != 2 && !s.output.convert_colors) return std::nullopt;
  std::string name = trim_unicode(s.output.destination);
  if (name.empty()) {
    if (s.standard == 2) {
      // PDF/X-1a: the output intent's profile when it is a CMYK one, else the CMYK working profile.
      const std::string intent = trim_unicode(s.output.output_intent);
      const auto p = intent.empty() ? std::nullopt : cms::profile_by_name(intent);
      name = p && p->kind == 1 ? p->name : doc.cmyk;
    } else {
      name = cmyk_document ? doc.cmyk : doc.rgb;
    }
  }
  ExportSettings named = s;
  named.output.destination = name;
  if (auto r = check_destination(named); !r) return std::unexpected(r.error());
  const auto p = cms::profile_by_name(name);
  if (!p) return std::unexpected(EngineError{ErrorKind::BadSetting, "output.destination: no RGB or CMYK profile is called \u201C" + name + "\u201D"});
  return std::pair{p->name, p->kind};
}

std::expected<ExportColorContext, EngineError> build_color_context(const cms::StateRef& state, const ExportSettings& s,
                                                                   bool cmyk_document, bool color_entries) {
  ExportColorContext ctx;
  ctx.state = state ? state : cms::current();
  ctx.level = s.standard;
  const cms::ColorSettings& doc = ctx.state->settings;
  ctx.cmyk_profile_name = doc.cmyk;
  auto dest = resolve_destination(s, cmyk_document, doc);
  if (!dest) return std::unexpected(dest.error());
  if (*dest) {
    const auto& [name, kind] = **dest;
    cms::ColorSettings with = doc;
    std::string& replaced = kind == 0 ? with.rgb : with.cmyk;
    const std::string document_name = replaced;
    replaced = name;
    auto built = cms::state_for_settings(with);
    if (!built) return std::unexpected(EngineError{ErrorKind::BadSetting, "output.destination: " + built.error().display()});
    DestinationTransform d;
    d.state = *built;
    d.kind = kind;
    d.name = name;
    d.keep_numbers = !s.output.convert_colors || cms::canonical_profile_name(document_name) == name;
    d.is_srgb = name == cms::kSrgbName;
    if (kind == 1) ctx.cmyk_profile_name = name;
    ctx.destination = std::move(d);
  }
  ctx.rgb_tagging = (s.standard >= 1 && s.standard <= 4) || s.output.tag_rgb == 1 || s.output.tag_rgb == 2 ||
                    (s.output.tag_rgb >= 3 && color_entries);
  const bool rgb_destination = ctx.destination && ctx.destination->kind == 0;
  const bool already_srgb = rgb_destination ? ctx.destination->is_srgb : ctx.state->rgb == nullptr;
  if (ctx.rgb_tagging && !already_srgb)
    ctx.srgb_note = "RGB colours are tagged with the sRGB profile: those of " +
                    (rgb_destination ? ctx.destination->name : doc.rgb) + " are written as their sRGB equivalents";
  return ctx;
}

namespace {

Color of_rgb(const tindrel_color::Rgb3& v) { return Color::rgb(v[0], v[1], v[2]); }
Color of_cmyk(const tindrel_color::Cmyk4& v) { return Color::cmyk(v[0], v[1], v[2], v[3]); }
tindrel_color::Cmyk4 inks(const Color& c) { return {c.c[0], c.c[1], c.c[2], c.c[3]}; }

Color to_destination(const ExportColorContext& ctx, const Color& c) {
  const auto& d = *ctx.destination;
  const auto intent = ctx.state->settings.intent;
  switch (c.model) {
    case ColorModel::Cmyk:
      if (d.kind == 1 && d.keep_numbers) return c;
      if (d.kind == 0) return of_rgb(cms::cmyk_to_rgb(*d.state, inks(c)));
      return of_cmyk(cms::convert_for_pdf(*d.state, cms::color_to_lab(*ctx.state, c), intent));
    case ColorModel::Lab:
      if (d.kind == 1) return of_cmyk(cms::convert_for_pdf(*d.state, cms::color_to_lab(*ctx.state, c), intent));
      return of_rgb(cms::rgb_output(*d.state, cms::color_to_rgb_with(*ctx.state, c)));
    case ColorModel::Rgb: {
      if (d.kind == 0 && d.keep_numbers) return c;
      const auto srgb = cms::color_to_rgb_with(*ctx.state, c);
      if (d.kind == 1) return of_cmyk(cms::rgb_to_cmyk_with(*d.state, srgb, intent));
      return of_rgb(cms::rgb_output(*d.state, srgb));
    }
    default: return c;
  }
}

}  // namespace

Color convert_color(const ExportColorContext& ctx, const Color& c, bool cmyk_document) {
  Color out = c;
  if (ctx.destination) out = to_destination(ctx, c);
  else if (cmyk_document && (c.model == ColorModel::Rgb || c.model == ColorModel::Lab))
    out = of_cmyk(cms::color_to_cmyk(*ctx.state, c, ctx.state->settings.intent));
  if (out.model == ColorModel::Rgb && ctx.srgb_note) {
    const auto& st = ctx.destination && ctx.destination->kind == 0 ? *ctx.destination->state : *ctx.state;
    out = of_rgb(cms::transform_with_profile(st, {out.c[0], out.c[1], out.c[2]}));
  }
  return out;
}

std::optional<ImageConversion> image_conversion(const ExportColorContext& ctx, bool cmyk_document) {
  if (ctx.destination) return ImageConversion{ctx.destination->kind, &ctx, cmyk_document};
  if (ctx.srgb_note) return ImageConversion{0, &ctx, cmyk_document};
  return std::nullopt;
}

bool ImageConversion::changes_rgb() const {
  return ctx && ((ctx->destination && !(ctx->destination->kind == 0 && ctx->destination->keep_numbers)) || ctx->srgb_note);
}

bool ImageConversion::changes_cmyk() const {
  return ctx && ctx->destination && !(ctx->destination->kind == 1 && ctx->destination->keep_numbers);
}

std::vector<std::uint8_t> ImageConversion::operator()(const std::vector<std::uint8_t>& rgba) const {
  return pixels(rgba, false);
}

std::vector<std::uint8_t> ImageConversion::from_cmyk(const std::vector<std::uint8_t>& cmyk) const {
  return pixels(cmyk, true);
}

std::vector<std::uint8_t> ImageConversion::pixels(const std::vector<std::uint8_t>& in, bool inks) const {
  const auto& rgba = in;
  const std::size_t n = rgba.size() / 4, per = kind == 1 ? 4 : 3;
  std::vector<std::uint8_t> out;
  out.reserve(n * per);
  std::unordered_map<std::uint32_t, std::array<std::uint8_t, 4>> seen;
  auto byte = [](float v) { return std::uint8_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f)); };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t key = std::uint32_t(rgba[i * 4]) | std::uint32_t(rgba[i * 4 + 1]) << 8 |
                              std::uint32_t(rgba[i * 4 + 2]) << 16 | (inks ? std::uint32_t(rgba[i * 4 + 3]) << 24 : 0);
    auto it = seen.find(key);
    if (it == seen.end()) {
      if (seen.size() >= (1u << 16)) seen.clear();
      auto unit = [&](int j) { return rgba[i * 4 + std::size_t(j)] / 255.0f; };
      const Color source = inks ? Color::cmyk(unit(0), unit(1), unit(2), unit(3)) : Color::rgb(unit(0), unit(1), unit(2));
      const Color c = convert_color(*ctx, source, cmyk_document);
      std::array<std::uint8_t, 4> v{};
      if (kind == 1) {
        const Color k = c.model == ColorModel::Cmyk ? c : tindrel_color::to_model(c, ColorModel::Cmyk);
        for (int j = 0; j < 4; ++j) v[std::size_t(j)] = byte(k.c[std::size_t(j)]);
      } else {
        const Color r = c.model == ColorModel::Rgb ? c : tindrel_color::to_model(c, ColorModel::Rgb);
        for (int j = 0; j < 3; ++j) v[std::size_t(j)] = byte(r.c[std::size_t(j)]);
      }
      it = seen.emplace(key, v).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.begin() + std::ptrdiff_t(per));
  }
  return out;
}

}  // namespace tindrel_pdf::exporting
