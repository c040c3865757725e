/*
 * Creates RGB, grey and CMYK ICC profiles through Little CMS and turns them into bytes with a
 * fixed layout. CMYK profiles hold two sampled tables, inks to Lab and Lab to inks, taken from the
 * forward and inverse colour states passed in. rgb_profile_bytes adds the white point and texts to
 * a newly built profile before handing it to encode_profile, which copies the tags in a fixed
 * order and then overwrites header fields in the saved bytes. Curves, texts and pipelines are
 * freed right after being handed over, because the library stores its own copies.
 */
#include "engine/color/icc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/color/lcms_support.hpp"

namespace tindrel_color::cms {

namespace {

cmsToneCurve* srgb_curve() {
  const cmsFloat64Number p[5] = {2.4, 0.9478673, 0.0521327, 0.0773994, 0.04045};
  // Little CMS numbers the ICC parametric function type 3 as 4.
  return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// Takes ownership of the curve and frees it once the profile has its copies, so callers can build
// it right in the argument.
EngineProfile rgb_from_primaries(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return EngineProfile(h);
}

}  // namespace

std::optional<EngineProfile> builtin_rgb_profile(const std::string& name) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyY d50{0.3457, 0.3585, 1.0};
  EngineProfile p;
  if (name == kSrgbName) {
    p = rgb_from_primaries(d65, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, srgb_curve());
  } else if (name == kWideGamutName) {
    // 563/256 is 2.19921875, which the 8.8 fixed point of an ICC gamma curve holds exactly;
    // 461/256 further down is exact in the same way.
    p = rgb_from_primaries(d65, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}},
                           cmsBuildGamma(nullptr, 563.0 / 256.0));
  } else if (name == "Display P3") {
    p = rgb_from_primaries(d65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, srgb_curve());
  } else if (name == "ProPhoto RGB") {
    p = rgb_from_primaries(d50, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}},
                           cmsBuildGamma(nullptr, 461.0 / 256.0));
  } else {
    return std::nullopt;
  }
  // A profile that the library could not create is reported like an unknown name.
  if (!p) return std::nullopt;
  return p;
}

}  // namespace tindrel_color::cms

namespace tindrel_color::cms::icc {

namespace {

constexpr const char* kCopyright = "No copyright, use freely";

// Writing the tag duplicates the text object, so the one allocated here has to be freed.
void write_text_tag(cmsHPROFILE h, cmsTagSignature sig, const std::string& text) {
  auto* mlu = static_cast<cmsMLU*>(localized_text(text));
  cmsWriteTag(h, sig, mlu);
  cmsMLUfree(mlu);
}

void write_white_point(cmsHPROFILE h) {
  cmsCIEXYZ w{kWhiteX, kWhiteY, kWhiteZ};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &w);
}

// These curves change no values. They are there because a version 4 table tag is laid out as
// curves, grid, curves. The stage duplicates the curve for each channel, so the single original is
// freed once.
cmsStage* identity_curves(int n) {
  const cmsFloat64Number gamma[1] = {1.0};
  cmsToneCurve* c = cmsBuildParametricToneCurve(nullptr, 1, gamma);
  std::vector<cmsToneCurve*> curves(static_cast<std::size_t>(n), c);
  cmsStage* s = cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(n), curves.data());
  cmsFreeToneCurve(c);
  return s;
}

std::uint16_t encode16(float fraction) {
  float v = std::clamp(fraction, 0.0f, 1.0f);
  // The clamp lets NaN through because its comparisons are false, so NaN is turned into 0 here,
  // before the integer conversion.
  if (std::isnan(v)) v = 0.0f;
  return static_cast<std::uint16_t>(std::round(65535.0f * v));
}

// ICC files store numbers with the high byte first, whatever the machine's own order. The caller
// makes sure four bytes exist at the position.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// Signed 16.16 fixed point, rounded to nearest: 1.0 becomes 65536 and 0.9642 becomes 63190. Going
// through the signed type first gives negative values their two's complement bits.
std::uint32_t s15f16(double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(v * 65536.0 + 0.5))); }

// Tags in the order the written profiles keep.
constexpr std::uint32_t kTagOrder[] = {
    0x7258595A /*rXYZ*/, 0x6758595A /*gXYZ*/, 0x6258595A /*bXYZ*/, 0x63686164 /*chad*/,
    0x72545243 /*rTRC*/, 0x67545243 /*gTRC*/, 0x62545243 /*bTRC*/, 0x6B545243 /*kTRC*/,
    0x77747074 /*wtpt*/, 0x63696370 /*cicp*/, 0x41324230 /*A2B0*/, 0x41324231 /*A2B1*/,
    0x41324232 /*A2B2*/, 0x42324130 /*B2A0*/, 0x42324131 /*B2A1*/, 0x42324132 /*B2A2*/,
    0x67616D74 /*gamt*/, 0x6C756D69 /*lumi*/, 0x64657363 /*desc*/, 0x63707274 /*cprt*/,
    0x76696577 /*view*/, 0x76756564 /*vued*/, 0x646D6464 /*dmdd*/, 0x646D6E64 /*dmnd*/,
};

bool is_colorant(std::uint32_t sig) { return sig == 0x7258595A || sig == 0x6758595A || sig == 0x6258595A; }

}  // namespace

// The caller owns the returned object and frees it with cmsMLUfree after casting it back to
// cmsMLU.
void* localized_text(const std::string& text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text.c_str());
  return mlu;
}

std::vector<std::uint16_t> sample_a2b(const CmsState& forward) {
  std::vector<std::uint16_t> out;
  out.reserve(6561 * 3);
  for (int n = 0; n < 6561; ++n) {
    // n counts through 9 to the power 4 nodes like a four-digit number in base 9, with black
    // changing fastest: n = 1 is k = 0.125 and n = 729 is c = 0.125. The library's grid expects
    // this order, the last input running fastest.
    float c = static_cast<float>((n / 729) % 9) / 8.0f, m = static_cast<float>((n / 81) % 9) / 8.0f,
          y = static_cast<float>((n / 9) % 9) / 8.0f, k = static_cast<float>(n % 9) / 8.0f;
    Lab3 lab;
    if (forward.cmyk.kind == CmykModel::Kind::Generic && forward.cmyk.generic) {
      auto cl = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
      lab = generic::cmyk_to_lab(*forward.cmyk.generic, cl(c), cl(m), cl(y), cl(k));
    } else {
      // Models other than the generic one have no direct Lab prediction here, so the value goes
      // through sRGB.
      Rgb3 rgb = cmyk_to_srgb_with(forward, {c, m, y, k}, false);
      lab = srgb_to_lab(rgb[0], rgb[1], rgb[2]);
    }
    out.push_back(encode16(lab[0] / 100.0f));
    // The version 4 Lab encoding: a and b run from -128 to 127 over the full range, so 0 is stored
    // as 32896. sample_b2a has to decode its nodes with the same scale.
    out.push_back(encode16((lab[1] + 128.0f) / 255.0f));
    out.push_back(encode16((lab[2] + 128.0f) / 255.0f));
  }
  return out;
}

std::vector<std::uint16_t> sample_b2a(const CmsState& inverse) {
  std::vector<std::uint16_t> out;
  out.reserve(4913 * 4);
  const bool generic = inverse.cmyk.kind == CmykModel::Kind::Generic && inverse.cmyk.generic;
  // Readers proof tagged RGB through this table: with black compressed here (the settings' bpc),
  // a dark slate came out a lighter neutral grey. The table inverts the forward one instead.
  const bool bpc = false;
  for (int n = 0; n < 4913; ++n) {
    const float g1 = static_cast<float>((n / 289) % 17) / 16.0f, g2 = static_cast<float>((n / 17) % 17) / 16.0f,
                g3 = static_cast<float>(n % 17) / 16.0f;
    // The middle node, n = 2456, is L 50 with a and b at -0.5. No node falls exactly on the
    // neutral axis, so greys are interpolated from the nodes around it.
    Lab3 lab{100.0f * g1, 255.0f * g2 - 128.0f, 255.0f * g3 - 128.0f};
    Cmyk4 cmyk;
    if (generic) {
      const auto& m = *inverse.cmyk.generic;
      // Intent 1 without black compression returns the Lab value unchanged, so the solver receives
      // the node itself.
      cmyk = generic::lab_to_cmyk(m, generic::gamut_map(m, lab, 1, bpc));
    } else {
      Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
      cmyk = rgb_to_cmyk_by_model(inverse.cmyk, rgb, RenderingIntent::RelativeColorimetric, bpc);
    }
    for (float v : cmyk) out.push_back(encode16(v));
  }
  return out;
}

EngineProfile build_lut_profile(const std::string& name, const CmsState& forward, const CmsState& inverse) {
  const auto a2b = sample_a2b(forward);
  const auto b2a = sample_b2a(inverse);

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  // The version must be set before the tables are written, because the library picks the tag's
  // storage type from it at that moment: below 4 it would use the older table types.
  cmsSetProfileVersion(h, 4.4);
  cmsSetHeaderRenderingIntent(h, INTENT_RELATIVE_COLORIMETRIC);
  write_white_point(h);

  const cmsUInt32Number a2b_grid[4] = {9, 9, 9, 9};
  auto write_a2b = [&](cmsTagSignature sig, const std::vector<std::uint16_t>& table) {
    // The pipeline owns the stages inserted into it, and writing the tag duplicates it, so one
    // free at the end releases the whole chain. The grid stage likewise copies the samples.
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(a2b, cmsAT_END, identity_curves(4));
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocCLut16bitGranular(nullptr, a2b_grid, 4, 3, table.data()));
    cmsPipelineInsertStage(a2b, cmsAT_END, identity_curves(3));
    cmsWriteTag(h, sig, a2b);
    cmsPipelineFree(a2b);
  };
  const cmsUInt32Number b2a_grid[3] = {17, 17, 17};
  auto write_b2a = [&](cmsTagSignature sig, const std::vector<std::uint16_t>& table) {
    cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(b2a, cmsAT_END, identity_curves(3));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocCLut16bitGranular(nullptr, b2a_grid, 3, 4, table.data()));
    cmsPipelineInsertStage(b2a, cmsAT_END, identity_curves(4));
    cmsWriteTag(h, sig, b2a);
    cmsPipelineFree(b2a);
  };
  write_a2b(cmsSigAToB0Tag, a2b);
  // The forward table serves both intents: stored once.
  cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag);
  // Both intents have the one inverse table: stored once.
  write_b2a(cmsSigBToA0Tag, b2a);
  cmsLinkTag(h, cmsSigBToA1Tag, cmsSigBToA0Tag);
  write_text_tag(h, cmsSigProfileDescriptionTag, name);
  write_text_tag(h, cmsSigCopyrightTag, kCopyright);
  return EngineProfile(h);
}

EngineProfile gray_profile(const std::string& name) {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // The profile starts with a plain 2.2 gamma, which remains in place if the sRGB curve below
  // cannot be read.
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  auto srgb = builtin_rgb_profile(kSrgbName);
  if (srgb) {
    // The curve still belongs to the sRGB profile, so it is not freed here, and that profile must
    // stay alive until the write has copied it.
    auto* red = static_cast<cmsToneCurve*>(cmsReadTag(srgb->handle(), cmsSigRedTRCTag));
    if (red) cmsWriteTag(h, cmsSigGrayTRCTag, red);
  }
  write_white_point(h);
  write_text_tag(h, cmsSigProfileDescriptionTag, name);
  write_text_tag(h, cmsSigCopyrightTag, kCopyright);
  return EngineProfile(h);
}

std::expected<std::vector<std::uint8_t>, ColorProfileError> rgb_profile_bytes(const std::string& name) {
  auto p = builtin_rgb_profile(name);
  if (!p) return std::unexpected(ColorProfileError{ColorProfileError::Kind::UnknownProfile, name});
  write_white_point(p->handle());
  write_text_tag(p->handle(), cmsSigProfileDescriptionTag, name);
  write_text_tag(p->handle(), cmsSigCopyrightTag, kCopyright);
  return encode_profile(*p);
}

std::expected<std::vector<std::uint8_t>, ColorProfileError> encode_profile(const EngineProfile& profile) {
  detail::install_error_handler();
  // Clears messages left by earlier work, so a failure below does not report an unrelated error.
  detail::clear_last_error();
  auto fail = [] {
    std::string text = detail::take_last_error();
    if (text.empty()) text = "the profile could not be written";
    return std::unexpected(ColorProfileError{ColorProfileError::Kind::InvalidProfile, text});
  };
  cmsHPROFILE src = profile.handle();
  if (!src) return fail();

  // The engine writes tags in the order they were added: copy them over in the fixed order.
  EngineProfile copy(cmsCreateProfilePlaceholder(nullptr));
  cmsHPROFILE dst = copy.handle();
  if (!dst) return fail();
  cmsSetDeviceClass(dst, cmsGetDeviceClass(src));
  cmsSetColorSpace(dst, cmsGetColorSpace(src));
  cmsSetPCS(dst, cmsGetPCS(src));
  cmsSetEncodedICCversion(dst, cmsGetEncodedICCversion(src));
  cmsSetHeaderRenderingIntent(dst, cmsGetHeaderRenderingIntent(src));
  cmsSetHeaderFlags(dst, 0);
  cmsSetHeaderManufacturer(dst, 0);
  cmsSetHeaderModel(dst, 0);
  cmsSetHeaderAttributes(dst, 0);
  // Remembers which data pointer was read for which tag. Linked tags return the same pointer when
  // read, which is how the loop recognises them.
  std::vector<std::pair<void*, cmsTagSignature>> written;
  for (std::uint32_t raw : kTagOrder) {
    auto sig = static_cast<cmsTagSignature>(raw);
    // Tags outside the fixed list are not copied, and a listed tag that is absent or unreadable is
    // skipped without an error.
    if (!cmsIsTag(src, sig)) continue;
    void* data = cmsReadTag(src, sig);
    if (!data) continue;
    // A tag linked to another one in the source stays a link: its data is stored once.
    const auto same = std::find_if(written.begin(), written.end(), [&](const auto& w) { return w.first == data; });
    if (same != written.end()) {
      if (!cmsLinkTag(dst, sig, same->second)) return fail();
      continue;
    }
    written.emplace_back(data, sig);
    if (is_colorant(raw)) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(data);
      // A colorant is dropped when X, Y and Z are all below 0.0001 in size. The negated test
      // treats NaN components the same way.
      if (!(std::fabs(xyz->X) >= 1e-4 || std::fabs(xyz->Y) >= 1e-4 || std::fabs(xyz->Z) >= 1e-4)) continue;
    }
    if (!cmsWriteTag(dst, sig, data)) return fail();
  }

  cmsUInt32Number size = 0;
  // The first save just measures. The header alone takes 128 bytes, so a result no larger than
  // that holds no tags, and the header edits below rely on that length.
  if (!cmsSaveProfileToMem(dst, nullptr, &size) || size <= 128) return fail();
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(dst, bytes.data(), &size) || size != bytes.size()) return fail();

  // Header fields the engine fills with its own values.
  std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);
  // The 12 date bytes come from a constant instead of the clock, so the same profile does not
  // encode differently from one moment to the next.
  std::memcpy(bytes.data() + 24, kCreationDate, 12);
  // Clears platform, flags, manufacturer, model and attributes. The rendering intent that follows
  // at byte 64 is kept.
  std::fill(bytes.begin() + 40, bytes.begin() + 64, 0);
  cmsCIEXYZ white{kWhiteX, kWhiteY, kWhiteZ};
  // The illuminant field follows the white point tag that was copied; the constants apply when
  // there is none.
  if (const auto* w = static_cast<const cmsCIEXYZ*>(cmsReadTag(dst, cmsSigMediaWhitePointTag))) white = *w;
  put32(bytes, 68, s15f16(white.X));
  put32(bytes, 72, s15f16(white.Y));
  put32(bytes, 76, s15f16(white.Z));
  // Clears the creator, the profile ID and the reserved bytes. A zero ID means that none was
  // computed, so no checksum is left to disagree with the edited header.
  std::fill(bytes.begin() + 80, bytes.begin() + 128, 0);
  return bytes;
}

}  // namespace tindrel_color::cms::icc
