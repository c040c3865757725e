// The export's colour conversions, apart from the writers so that colours and pictures convert alike.
#include "engine/pdf/export_colors.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"

namespace tindrel_pdf::exporting {

// Settles an export's colours once, then converts single colours and whole pictures by the same
// rules. build_context fixes the destination profile, the sRGB rewrite and the output intent plan,
// and the conversions after it only read that context. Pixels are unpacked, sent through
// convert_color and packed again, so a picture and a fill of one colour come out alike. Two colour
// states are in play: the document's, which says what the source numbers mean, and the
// destination's, which differs from it in one profile.
std::string pdfx1a_output_profile(const ExportSettings& s, const tindrel_color::cms::ColorSettings& doc) {
  const std::string intent = trim_unicode(s.output.output_intent);
  const auto p = intent.empty() ? std::nullopt : tindrel_color::cms::profile_by_name(intent);
  return p && p->kind == 1 ? p->name : doc.cmyk;
}

}  // namespace tindrel_pdf::exporting

namespace tindrel_pdf::export_color {

namespace cms = tindrel_color::cms;
using exporting::trim_unicode;
using tindrel_color::Color;
using tindrel_color::ColorModel;

namespace {
EngineError bad(std::string text) { return {ErrorKind::BadSetting, std::move(text)}; }
std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }
}  // namespace

std::expected<std::optional<std::pair<std::string, std::uint8_t>>, EngineError> resolve_destination(
    const ExportSettings& s, bool cmyk_document, const cms::ColorSettings& doc) {
  // PDF/X-1a resolves a destination even with conversion switched off. At the other levels an
  // empty optional is a success, so callers test twice: for an error, then for a value.
  if (s.standard != 2 && !s.output.convert_colors) return std::nullopt;
  std::string name = trim_unicode(s.output.destination);
  if (name.empty())
    name = s.standard == 2 ? exporting::pdfx1a_output_profile(s, doc) : cmyk_document ? doc.cmyk : doc.rgb;
  const auto p = cms::profile_by_name(name);
  // Kinds above 1 are refused because build_context has only an RGB and a CMYK slot to put the
  // profile in.
  if (!p || p->kind > 1) return std::unexpected(bad("output.destination: no RGB or CMYK profile is called " + quoted(name)));
  if (p->kind == 0 && s.standard == 2)
    return std::unexpected(bad("output.destination: " + std::string(exporting::level_name(2)) + " files are CMYK, and " +
                               quoted(name) + " is an RGB profile"));
  // The profile's own name goes back, not the typed one, because build_context compares it with
  // canonical names.
  return std::pair{p->name, p->kind};
}

std::expected<void, EngineError> check_destination(const ExportSettings& s) {
  if (trim_unicode(s.output.destination).empty()) return {};
  // The document's kind only picks the default for an empty name, which is ruled out above, so
  // passing false doesn't affect the result.
  if (auto r = resolve_destination(s, false, cms::current()->settings); !r) return std::unexpected(r.error());
  return {};
}

namespace {

// Step 6 of the set-up: what the pass after writing adds.
OutputIntentPlan output_intent_plan(const ExportSettings& s, const std::string& cmyk_profile_name) {
  OutputIntentPlan plan;
  plan.level = s.standard;
  // Level 1 keeps the default mode: output_intent goes by the level there and writes the sRGB
  // intent without looking at the mode.
  if (s.standard == 1) return plan;
  std::string name = trim_unicode(s.output.output_intent);
  if (name.empty() && s.standard != 0) name = cmyk_profile_name;
  const std::string id = trim_unicode(s.output.output_condition_id);
  // At level 0 nothing fills in a missing name, so no name and no identifier means no intent.
  // Trapping alone then still gives no_intent with trapped 1; without it the entry counts as not
  // set (2).
  if (name.empty() && id.empty()) {
    plan.mode = s.output.trapped ? OutputIntentPlan::Mode::no_intent : OutputIntentPlan::Mode::skip;
    plan.trapped = s.output.trapped ? 1 : 2;
    return plan;
  }
  plan.mode = OutputIntentPlan::Mode::intent;
  // The identifier always has text here, since at least one of the two isn't empty. With only an
  // identifier given, info stays empty and no profile is looked up.
  plan.condition_identifier = id.empty() ? name : id;
  plan.output_condition = trim_unicode(s.output.output_condition);
  plan.registry_name = trim_unicode(s.output.registry);
  plan.info = name;
  // A name that matches no RGB or CMYK profile still goes out as text; only the profile is left
  // out of the plan.
  if (const auto p = name.empty() ? std::nullopt : cms::profile_by_name(name); p && p->kind <= 1)
    plan.profile = OutputIntentPlan::Profile{p->name, std::uint8_t(p->kind == 0 ? 3 : 4)};
  plan.trapped = s.output.trapped ? 1 : 0;
  return plan;
}

}  // namespace

std::expected<ExportColorContext, EngineError> build_context(const cms::StateRef& state, const ExportSettings& s,
                                                             bool cmyk_document, bool color_entries) {
  ExportColorContext ctx;
  ctx.state = state ? state : cms::current();
  ctx.level = s.standard;
  const cms::ColorSettings& doc = ctx.state->settings;
  ctx.bpc = doc.bpc ? 1 : 0;
  ctx.cmyk_profile_name = doc.cmyk;
  auto dest = resolve_destination(s, cmyk_document, doc);
  if (!dest) return std::unexpected(dest.error());
  if (*dest) {
    const auto& [name, kind] = **dest;
    cms::ColorSettings with = doc;
    std::string& replaced = kind == 0 ? with.rgb : with.cmyk;
    // Copied before the next line overwrites it through the reference; keep_numbers below needs
    // the document's old name.
    const std::string document_name = replaced;
    replaced = name;
    // Only one profile differs from the document's, so the new state still reads the other kind as
    // the document does. convert_to_destination relies on this for CMYK going to RGB.
    auto built = cms::state_for_settings(with);
    if (!built) return std::unexpected(bad("output.destination: " + built.error().display()));
    DestinationTransform d;
    d.state = *built;
    d.kind = kind;
    d.rgb_name = with.rgb;
    d.cmyk_name = with.cmyk;
    d.name = name;
    // Numbers are kept when the destination is the document's own profile under its canonical
    // name, as converting would only add rounding. They are also kept when conversion is off,
    // which gets this far only for PDF/X-1a, where CMYK passes and RGB and Lab are still
    // converted.
    d.keep_numbers = !s.output.convert_colors || cms::canonical_profile_name(document_name) == name;
    d.is_srgb = name == cms::kSrgbName;
    if (kind == 1) ctx.cmyk_profile_name = name;
    ctx.destination = std::move(d);
  }
  ctx.rgb_tagging = (s.standard >= 1 && s.standard <= 4) || s.output.tag_rgb == 1 || s.output.tag_rgb == 2 ||
                    (s.output.tag_rgb >= 3 && color_entries);
  const bool rgb_destination = ctx.destination && ctx.destination->kind == 0;
  // Without an RGB destination the document's state decides, and a null rgb there counts as sRGB
  // already.
  const bool already_srgb = rgb_destination ? ctx.destination->is_srgb : ctx.state->rgb == nullptr;
  if (ctx.rgb_tagging && !already_srgb)
    ctx.srgb_note = "RGB colours are tagged with the sRGB profile: those of " +
                    (rgb_destination ? ctx.destination->name : doc.rgb) + " are written as their sRGB equivalents";
  // Comes after the destination is settled, because a CMYK destination has replaced
  // cmyk_profile_name, the name the plan falls back on.
  ctx.output_intent = output_intent_plan(s, ctx.cmyk_profile_name);
  return ctx;
}

namespace {

Color of_rgb(const tindrel_color::Rgb3& v) { return Color::rgb(v[0], v[1], v[2]); }
Color of_cmyk(const tindrel_color::Cmyk4& v) { return Color::cmyk(v[0], v[1], v[2], v[3]); }
tindrel_color::Cmyk4 inks(const Color& c) { return {c.c[0], c.c[1], c.c[2], c.c[3]}; }

}  // namespace

Color convert_to_destination(const ExportColorContext& ctx, const cms::CmsState& document, const Color& c) {
  const auto& d = *ctx.destination;
  const auto intent = document.settings.intent;
  switch (c.model) {
    case ColorModel::Cmyk:
      if (d.kind == 1 && d.keep_numbers) return c;
      // The destination state still holds the document's CMYK profile here, so it can read the
      // inks itself.
      if (d.kind == 0) return of_rgb(cms::cmyk_to_rgb(*d.state, inks(c)));
      // From CMYK to CMYK the inks go through Lab under the document's state; the destination's
      // state would read them with the new profile and lose the difference.
      return of_cmyk(cms::convert_for_pdf(*d.state, cms::color_to_lab(document, c), intent));
    case ColorModel::Lab:
      if (d.kind == 1) return of_cmyk(cms::convert_for_pdf(*d.state, cms::color_to_lab(document, c), intent));
      return of_rgb(cms::rgb_output(*d.state, cms::color_to_rgb_with(document, c)));
    case ColorModel::Rgb: {
      if (d.kind == 0 && d.keep_numbers) return c;
      // The document's state reads the numbers first, then the destination's state turns the
      // result into its own RGB or inks.
      const auto srgb = cms::color_to_rgb_with(document, c);
      if (d.kind == 1) return of_cmyk(cms::rgb_to_cmyk_with(*d.state, srgb, intent));
      return of_rgb(cms::rgb_output(*d.state, srgb));
    }
    default: return c;
  }
}

Color convert_color(const ExportColorContext& ctx, const Color& c, bool cmyk_document, bool use_destination) {
  const bool to_destination = use_destination && ctx.destination;
  Color out = c;
  // The destination replaces the document rule below: with an RGB destination, RGB in a CMYK
  // document stays RGB.
  if (to_destination) out = convert_to_destination(ctx, *ctx.state, c);
  else if (cmyk_document && (c.model == ColorModel::Rgb || c.model == ColorModel::Lab))
    out = of_cmyk(cms::color_to_cmyk(*ctx.state, c, ctx.state->settings.intent));
  if (out.model == ColorModel::Rgb && ctx.srgb_note) {
    // The numbers must be read with the profile they are now in: the destination's after a
    // conversion to RGB, else the document's.
    const auto& st = to_destination && ctx.destination->kind == 0 ? *ctx.destination->state : *ctx.state;
    out = of_rgb(cms::transform_with_profile(st, {out.c[0], out.c[1], out.c[2]}));
  }
  return out;
}

std::optional<cms::IccBytes> cmyk_profile(const ExportColorContext& ctx) {
  const auto known = cms::profile_by_name(ctx.cmyk_profile_name);
  if (!known || known->kind != 1) return std::nullopt;
  auto made = cms::output_intent_profile(known->name);
  if (!made) return std::nullopt;
  return *made;
}

std::string cmyk_profile_note(const ExportColorContext& ctx) {
  return "the CMYK profile " + ctx.cmyk_profile_name + " can't be embedded: CMYK colours are written untagged";
}

std::optional<ImageConversion> image_conversion(const ExportColorContext& ctx, bool cmyk_document) {
  // The destination decides the bytes per pixel; with the sRGB rewrite alone, pictures stay at
  // three.
  if (ctx.destination) return ImageConversion{ctx.destination->kind, &ctx, cmyk_document};
  if (ctx.srgb_note) return ImageConversion{0, &ctx, cmyk_document};
  return std::nullopt;
}

bool ImageConversion::changes_rgb() const {
  return ctx && ((ctx->destination && !(ctx->destination->kind == 0 && ctx->destination->keep_numbers)) || ctx->srgb_note);
}

bool ImageConversion::changes_cmyk() const {
  // The sRGB rewrite plays no part here, as convert_color applies it to RGB results only.
  return ctx && ctx->destination && !(ctx->destination->kind == 1 && ctx->destination->keep_numbers);
}

std::uint32_t ImageConversion::transform_rgba8(std::uint32_t value, bool inks) const {
  auto unit = [&](int j) { return float((value >> (8 * j)) & 0xFF) / 255.0f; };
  // A value that isn't finite becomes 0 before the clamp, which would let a NaN through to the
  // rounding. Halves round up: 0.5 gives 127.5, written as 128.
  auto byte = [](float v) { return std::uint32_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f)); };
  const Color source = inks ? Color::cmyk(unit(0), unit(1), unit(2), unit(3)) : Color::rgb(unit(0), unit(1), unit(2));
  const Color c = convert_color(*ctx, source, cmyk_document);
  const ColorModel model = kind == 1 ? ColorModel::Cmyk : ColorModel::Rgb;
  // kind fixes the channels written, so a result in another model is brought to it before its
  // channels are packed.
  const Color r = c.model == model ? c : tindrel_color::to_model(c, model);
  std::uint32_t out = 0;
  for (int j = 0; j < (kind == 1 ? 4 : 3); ++j) out |= byte(r.c[std::size_t(j)]) << (8 * j);
  return out;
}

namespace {

std::vector<std::uint8_t> convert_pixels(const ImageConversion& t, const std::uint8_t* in, std::size_t length, bool inks) {
  const std::size_t n = length / 4, per = t.kind == 1 ? 4 : 3;
  std::vector<std::uint8_t> out;
  out.reserve(n * per);
  // Each conversion is an exact colour-engine call (about a microsecond): a colour met anywhere
  // before, not only in the pixel before, is looked up. Alpha is dropped, so it isn't in the key.
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  // With inks the top byte is K and must stay in the key, or pixels differing only in black would
  // share a result.
  const std::uint32_t key_mask = inks ? 0xFFFFFFFFu : 0x00FFFFFFu;
  std::uint32_t previous = 0, result = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = in + i * 4;
    const std::uint32_t value = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    // The first pixel is tested by index: previous starts at 0, so an all-zero first pixel would
    // otherwise take the initial result unconverted.
    if (i == 0 || value != previous) {
      const std::uint32_t key = value & key_mask;
      if (auto it = seen.find(key); it != seen.end()) {
        result = it->second;
      } else {
        // Caps the table at 65,536 colours for pictures with very many; clearing it costs repeated
        // conversions, never a different result.
        if (seen.size() >= (1u << 16)) seen.clear();
        result = t.transform_rgba8(value, inks);
        seen.emplace(key, result);
      }
    }
    previous = value;
    for (std::size_t j = 0; j < per; ++j) out.push_back(std::uint8_t(result >> (8 * j)));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> convert_image(const ImageConversion& transform, const std::uint8_t* rgba, std::size_t length) {
  return convert_pixels(transform, rgba, length, false);
}

std::vector<std::uint8_t> ImageConversion::operator()(const std::vector<std::uint8_t>& rgba) const {
  return convert_image(*this, rgba.data(), rgba.size());
}

std::vector<std::uint8_t> ImageConversion::from_cmyk(const std::vector<std::uint8_t>& cmyk) const {
  return convert_pixels(*this, cmyk.data(), cmyk.size(), true);
}

}  // namespace tindrel_pdf::export_color
