/*
 * Converts colours between models under a given state, choosing between calibrated data and plain
 * formulas. RGB, grey and device CMYK meet in sRGB, while the generic CMYK model is reached
 * through Lab and XYZ. Working RGB passes through the state's profile record on the way in
 * (transform_with_profile) and on the way out (rgb_output); without a usable record or transform
 * the values pass unchanged. convert_color picks the path from the source and target models.
 */
#include <algorithm>

#include "engine/color/cms.hpp"
#include "engine/color/lcms_support.hpp"

namespace tindrel_color::cms {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

Cmyk4 clamp_inks(const Cmyk4& v) { return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3])}; }

int intent_number(RenderingIntent i) { return static_cast<int>(i); }

// Needs model.generic to be set, which both callers test first. The Lab value is mapped into the
// gamut before inks are looked for.
Cmyk4 generic_separate(const CmykModel& model, const Lab3& lab, RenderingIntent intent, bool bpc) {
  const auto& m = *model.generic;
  return generic::lab_to_cmyk(m, generic::gamut_map(m, lab, intent_number(intent), bpc));
}

}  // namespace

std::optional<Rgb3> device_to_srgb(const ProfileRecord& record, const std::vector<float>& input) {
  void* t = record.device_to_srgb_transform();
  if (!t) return std::nullopt;
  std::vector<float> in(input);
  // The buffer must hold exactly one float per channel of the record. Short input is padded with
  // zeros and long input is cut, so one value for a three-channel record becomes (v, 0, 0).
  in.resize(static_cast<std::size_t>(std::max(record.channels(), static_cast<int>(in.size()))), 0.0f);
  in.resize(static_cast<std::size_t>(record.channels()));
  float out[3] = {0.0f, 0.0f, 0.0f};
  cmsDoTransform(t, in.data(), out, 1);
  return Rgb3{clamp01(out[0]), clamp01(out[1]), clamp01(out[2])};
}

std::optional<std::vector<float>> srgb_to_device(const ProfileRecord& record, const Rgb3& rgb) {
  void* t = record.srgb_to_device_transform();
  if (!t) return std::nullopt;
  std::vector<float> out(static_cast<std::size_t>(record.channels()), 0.0f);
  cmsDoTransform(t, rgb.data(), out.data(), 1);
  for (auto& v : out) v = clamp01(v);
  return out;
}

Rgb3 transform_with_profile(const CmsState& state, const Rgb3& working) {
  if (!state.rgb) return working;
  if (auto r = device_to_srgb(*state.rgb, {working[0], working[1], working[2]})) return *r;
  return working;
}

Rgb3 rgb_output(const CmsState& state, const Rgb3& srgb) {
  if (!state.rgb) return srgb;
  auto r = srgb_to_device(*state.rgb, srgb);
  // A record with fewer than three channels cannot supply an RGB triple, so the sRGB value is
  // kept.
  if (!r || r->size() < 3) return srgb;
  return {(*r)[0], (*r)[1], (*r)[2]};
}

// The result is sRGB whatever the source model, not the working RGB space; callers that want
// working RGB apply rgb_output afterwards.
Rgb3 color_to_rgb_with(const CmsState& state, const Color& color) {
  const auto& v = color.c;
  switch (color.model) {
    case ColorModel::Rgb: return transform_with_profile(state, {v[0], v[1], v[2]});
    case ColorModel::Cmyk: return cmyk_to_srgb_with(state, {v[0], v[1], v[2], v[3]}, false);
    case ColorModel::Gray: {
      float g = 1.0f - clamp01(v[0]);
      return {g, g, g};
    }
    case ColorModel::Lab: return lab_to_srgb(v[0], v[1], v[2]);
  }
  return {0.0f, 0.0f, 0.0f};
}

Rgb3 cmyk_to_srgb_by_model(const CmykModel& model, const Cmyk4& cmyk, bool absolute) {
  Cmyk4 v = clamp_inks(cmyk);
  // A Generic model without its data is treated as Device: each ink and black multiply, so c = 0.5
  // with k = 0.5 leaves red at 0.25.
  if (model.kind == CmykModel::Kind::Device || !model.generic)
    return {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
  const auto& m = *model.generic;
  Xyz3 xyz = generic::forward_xyz(m, v[0], v[1], v[2], v[3]);
  // Relative output divides by the paper and scales to D50, so bare paper comes out white;
  // absolute output keeps the paper's own tint. With a paper Y of 0.8, an ink Y of 0.4 becomes
  // 0.5.
  if (!absolute) {
    const auto& p = m.paper();
    xyz = {xyz[0] * kD50X / p[0], xyz[1] / p[1], xyz[2] * kD50Z / p[2]};
  }
  return xyz_d50_to_srgb(xyz[0], xyz[1], xyz[2]);
}

Rgb3 cmyk_to_srgb_with(const CmsState& state, const Cmyk4& cmyk, bool absolute) {
  return cmyk_to_srgb_by_model(state.cmyk, cmyk, absolute);
}

Rgb3 cmyk_to_srgb_proofed(const CmsState& state, const Cmyk4& cmyk, const ProofSettings& proof) {
  if (proof.mode == ProofMode::Cmyk) {
    // An unknown profile name falls through to the state's own model, with the paper setting still
    // honoured.
    if (auto m = cmyk_model_by_name(proof.cmyk)) return cmyk_to_srgb_by_model(*m, cmyk, proof.simulate_paper);
  }
  return cmyk_to_srgb_with(state, cmyk, proof.simulate_paper);
}

Rgb3 cmyk_to_rgb(const CmsState& state, const Cmyk4& cmyk) {
  return rgb_output(state, cmyk_to_srgb_with(state, clamp_inks(cmyk), false));
}

// Expects sRGB, not working RGB; color_to_cmyk converts before calling. Intent and bpc have an
// effect only with the generic model.
Cmyk4 rgb_to_cmyk_by_model(const CmykModel& model, const Rgb3& srgb, RenderingIntent intent, bool bpc) {
  if (model.kind == CmykModel::Kind::Device || !model.generic) return naive_rgb_to_cmyk(srgb[0], srgb[1], srgb[2]);
  return generic_separate(model, srgb_to_lab(srgb[0], srgb[1], srgb[2]), intent, bpc);
}

Cmyk4 rgb_to_cmyk_with(const CmsState& state, const Rgb3& srgb, RenderingIntent intent) {
  return rgb_to_cmyk_by_model(state.cmyk, srgb, intent, state.settings.bpc);
}

Cmyk4 convert_for_pdf(const CmsState& state, const Lab3& lab, RenderingIntent intent) {
  // Going straight from Lab avoids the clipping to sRGB that the fallback below goes through.
  if (state.cmyk.kind == CmykModel::Kind::Generic && state.cmyk.generic)
    return generic_separate(state.cmyk, lab, intent, state.settings.bpc);
  Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
  return naive_rgb_to_cmyk(rgb[0], rgb[1], rgb[2]);
}

Cmyk4 color_to_cmyk(const CmsState& state, const Color& color, RenderingIntent intent) {
  const auto& v = color.c;
  switch (color.model) {
    case ColorModel::Cmyk: return {v[0], v[1], v[2], v[3]};
    // Grey maps to black ink alone; a trip through Lab could spread it over all four inks.
    case ColorModel::Gray: return {0.0f, 0.0f, 0.0f, v[0]};
    case ColorModel::Lab: return convert_for_pdf(state, {v[0], v[1], v[2]}, intent);
    case ColorModel::Rgb:
      return rgb_to_cmyk_by_model(state.cmyk, color_to_rgb_with(state, color), intent, state.settings.bpc);
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

Lab3 to_lab_with(const CmsState& state, const Cmyk4& cmyk) {
  // The generic model gives Lab directly from the inks; the device model has no Lab of its own and
  // goes through sRGB.
  if (state.cmyk.kind == CmykModel::Kind::Generic && state.cmyk.generic) {
    Cmyk4 v = clamp_inks(cmyk);
    return generic::cmyk_to_lab(*state.cmyk.generic, v[0], v[1], v[2], v[3]);
  }
  Rgb3 rgb = cmyk_to_srgb_with(state, cmyk, false);
  return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
}

Lab3 color_to_lab(const CmsState& state, const Color& color) {
  const auto& v = color.c;
  switch (color.model) {
    case ColorModel::Cmyk: return to_lab_with(state, {v[0], v[1], v[2], v[3]});
    case ColorModel::Lab: return {v[0], v[1], v[2]};
    default: {
      Rgb3 rgb = color_to_rgb_with(state, color);
      return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
    }
  }
}

namespace {

// Keeps the lightness and drops a and b, then turns the neutral's green channel into an amount of
// ink. L = 50 encodes to about 0.466, so the ink is 0.534.
float grey_by_lightness(const CmsState& state, const Color& color) {
  float l = color_to_lab(state, color)[0];
  Xyz3 xyz = lab_to_xyz_d50(l, 0.0f, 0.0f);
  Rgb3 rgb = xyz_d50_to_srgb(xyz[0], xyz[1], xyz[2]);
  return clamp01(1.0f - rgb[1]);
}

Color from_rgb(const Rgb3& v) { return Color::rgb(v[0], v[1], v[2]); }
Color from_cmyk(const Cmyk4& v) { return Color::cmyk(v[0], v[1], v[2], v[3]); }
Color from_lab(const Lab3& v) { return Color::lab(v[0], v[1], v[2]); }

}  // namespace

Color convert_color(const CmsState& state, const Color& color, ColorModel target, RenderingIntent intent) {
  // A colour already in the target model keeps its exact values, even those out of range.
  if (color.model == target) return color;
  switch (target) {
    case ColorModel::Rgb:
      // cmyk_to_rgb already ends in rgb_output, so CMYK must not take the general path below, or
      // the profile would be applied twice if it did so on that result.
      if (color.model == ColorModel::Cmyk) {
        const auto& v = color.c;
        return from_rgb(cmyk_to_rgb(state, {v[0], v[1], v[2], v[3]}));
      }
      return from_rgb(rgb_output(state, color_to_rgb_with(state, color)));
    case ColorModel::Cmyk: return from_cmyk(color_to_cmyk(state, color, intent));
    case ColorModel::Gray: return Color::gray(grey_by_lightness(state, color));
    case ColorModel::Lab: return from_lab(color_to_lab(state, color));
  }
  return color;
}

}  // namespace tindrel_color::cms
