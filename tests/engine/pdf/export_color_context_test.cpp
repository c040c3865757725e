// The export's colour set-up: the destination, the context's fields, the output-intent plan, and the
// colour and picture conversions, against the colour module's own conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/color/cms.hpp"
#include "engine/color/profiles.hpp"
#include "engine/pdf/export_colors.hpp"

namespace {

namespace cms = tindrel_color::cms;
namespace ec = tindrel_pdf::export_color;
using tindrel_color::Color;
using tindrel_color::ColorModel;
using tindrel_pdf::OutputIntentPlan;
using tindrel_pdf::exporting::ExportSettings;

// The tables need two CMYK profiles that differ: this one is what rows naming no CMYK profile are
// expected to end up with, and the other, always named explicitly, shows that a choice was
// followed.
constexpr const char* kGeneric = cms::kGenericCmykName;
constexpr const char* kDevice = cms::kDeviceCmykName;

// An empty destination or intent means that none was named. The fields not set here keep their
// defaults, and rows that need others pass the result through a lambda such as tagged or with.
ExportSettings settings(std::uint8_t level, bool convert, const char* destination, const char* intent = "") {
  ExportSettings s;
  s.standard = level;
  s.output.convert_colors = convert;
  s.output.destination = destination;
  s.output.output_intent = intent;
  return s;
}

// Only the RGB profile departs from the default colour settings. The result is dereferenced
// without a check, so the name must be one that state_for_settings accepts.
cms::StateRef state_with_rgb(const char* rgb) {
  cms::ColorSettings c;
  c.rgb = rgb;
  return *cms::state_for_settings(c);
}

TEST(ExportColorContext, ResolvesTheDestination) {
  struct Case {
    const char* name;
    ExportSettings s;
    bool cmyk_document;
    const char* resolved;  // null: none
    // In these rows 0 marks an RGB destination and 1 a CMYK one.
    std::uint8_t kind;
    const char* error;  // the whole text, or null
  };
  // At level 0 with conversion off, even a named destination resolves to none. Level 2 needs a
  // CMYK destination although conversion is off: it takes the intent's profile when that is CMYK,
  // falls back to the generic one when the intent is RGB, and refuses a destination that is RGB.
  // Names are trimmed and aliases replaced by the profile they stand for before they are returned.
  const Case cases[] = {
      {"convert_off_level_0", settings(0, false, "Display P3"), false, nullptr, 0, nullptr},
      {"rgb_document_default", settings(0, true, ""), false, cms::kSrgbName, 0, nullptr},
      {"cmyk_document_default", settings(0, true, ""), true, kGeneric, 1, nullptr},
      {"x1a_intent_is_cmyk", settings(2, false, "", " Device CMYK (uncalibrated) "), false, kDevice, 1, nullptr},
      {"x1a_intent_is_rgb", settings(2, false, "", "Display P3"), false, kGeneric, 1, nullptr},
      {"x1a_rgb_destination", settings(2, false, "Display P3"), false, nullptr, 0,
       "output.destination: PDF/X-1a:2001 files are CMYK, and \u201CDisplay P3\u201D is an RGB profile"},
      {"srgb_alone", settings(0, true, "sRGB"), false, nullptr, 0,
       "output.destination: no RGB or CMYK profile is called \u201CsRGB\u201D"},
      {"grey_profile", settings(0, true, cms::kGrayName), false, nullptr, 0,
       "output.destination: no RGB or CMYK profile is called \u201CGray (sRGB tone curve)\u201D"},
      {"trimmed", settings(0, true, " \tDisplay P3\n"), false, "Display P3", 0, nullptr},
      {"alias", settings(0, true, cms::kAdobeAliasName), false, cms::kWideGamutName, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ec::resolve_destination(c.s, c.cmyk_document, cms::current()->settings);
    // Rows that expect an error stop at the continue below, so their resolved and kind entries are
    // placeholders that nothing compares.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().kind, tindrel_pdf::ErrorKind::BadSetting);
      // The settings check gives the same text for a named destination.
      if (!c.s.output.destination.empty()) {
        // This check gets neither the document's kind nor the colour settings, so its message has
        // to follow from the export settings alone.
        const auto checked = ec::check_destination(c.s);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.error);
      }
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    // Success has two forms, a destination or an empty optional meaning no conversion. The
    // assertion has to be fatal, because the next lines dereference the inner optional.
    ASSERT_EQ(r->has_value(), c.resolved != nullptr);
    if (c.resolved) {
      EXPECT_EQ((*r)->first, c.resolved);
      // The casts make a failure print numbers; gtest would show a std::uint8_t as a character.
      EXPECT_EQ(int((*r)->second), int(c.kind));
    }
  }
}

TEST(ExportColorContext, FieldsOfTheContext) {
  struct Case {
    const char* name;
    ExportSettings s;
    cms::StateRef state;
    bool cmyk_document;
    // Numbers are kept when level 2 supplies a destination with conversion off, or when a CMYK
    // document already uses the destination's profile. Going from the generic profile to the
    // device one clears the flag.
    bool keep_numbers, is_srgb;  // when there is a destination
    const char* cmyk_profile_name;
    const char* note;  // null: none
    bool rgb_tagging;
  };
  // The settings come in by value, so each row changes its own copy. Tag value 2 turns tagging on
  // at level 0, while the rows at levels 2 and 4 expect it without any tag value being set.
  auto tagged = [](ExportSettings s, std::uint8_t tag) {
    s.output.tag_rgb = tag;
    return s;
  };
  // A note is expected only when RGB is tagged and the RGB being written is not sRGB already. It
  // names the destination if there is an RGB one, otherwise the document's profile: a Display P3
  // document converted to sRGB gets no note, the same document at level 4 gets one, and at level 0
  // without tagging it gets none.
  const Case cases[] = {
      {"srgb_destination", tagged(settings(0, true, cms::kSrgbName), 2), state_with_rgb("Display P3"), false, false, true,
       kGeneric, nullptr, true},
      {"wide_destination", tagged(settings(0, true, cms::kWideGamutName), 2), nullptr, false, false, false, kGeneric,
       "RGB colours are tagged with the sRGB profile: those of Wide Gamut RGB (1998 primaries) are written as their sRGB "
       "equivalents",
       true},
      {"x1a_convert_off_keeps", settings(2, false, kDevice), nullptr, false, true, false, kDevice, nullptr, true},
      {"same_cmyk_keeps", settings(0, true, kGeneric), nullptr, true, true, false, kGeneric, nullptr, false},
      {"other_cmyk_converts", settings(0, true, kDevice), nullptr, true, false, false, kDevice, nullptr, false},
      {"srgb_document_pdfx4", settings(4, false, ""), nullptr, false, false, false, kGeneric, nullptr, true},
      {"p3_document_pdfx4", settings(4, false, ""), state_with_rgb("Display P3"), false, false, false, kGeneric,
       "RGB colours are tagged with the sRGB profile: those of Display P3 are written as their sRGB equivalents", true},
      {"p3_document_untagged", settings(0, false, ""), state_with_rgb("Display P3"), false, false, false, kGeneric,
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ctx = ec::build_context(c.state, c.s, c.cmyk_document);
    ASSERT_TRUE(ctx) << ctx.error().text();
    if (ctx->destination) {
      EXPECT_EQ(ctx->destination->keep_numbers, c.keep_numbers);
      EXPECT_EQ(ctx->destination->is_srgb, c.is_srgb);
      // The kind decides which of the two name fields must repeat the destination's name: the RGB
      // one for 0, the CMYK one otherwise.
      EXPECT_EQ(ctx->destination->kind == 0 ? ctx->destination->rgb_name : ctx->destination->cmyk_name,
                ctx->destination->name);
    }
    EXPECT_EQ(ctx->cmyk_profile_name, c.cmyk_profile_name);
    EXPECT_EQ(ctx->srgb_note.has_value(), c.note != nullptr);
    if (c.note && ctx->srgb_note) {
      EXPECT_EQ(*ctx->srgb_note, c.note);
    }
    EXPECT_EQ(ctx->rgb_tagging, c.rgb_tagging);
    EXPECT_EQ(ctx->bpc, 1);
    EXPECT_EQ(ctx->level, c.s.standard);
  }
}

TEST(ExportColorContext, OutputIntentPlan) {
  using Mode = OutputIntentPlan::Mode;
  struct Case {
    const char* name;
    ExportSettings s;
    Mode mode;
    const char* identifier;
    const char* info;
    const char* profile;  // null: none
    // Trapped is 1 for a trapped file and 0 for an untrapped one, but 2 whenever the plan is
    // skipped, even if the setting was on, as in the first row. Components is compared only in
    // rows with a profile.
    std::uint8_t components, trapped;
  };
  auto with = [](ExportSettings s, const char* id, bool trapped) {
    s.output.output_condition_id = id;
    s.output.trapped = trapped;
    return s;
  };
  // An intent keeps the trimmed name as typed in its identifier and info, while the profile is the
  // one it resolves to: the alias row shows the alias twice but embeds the wide-gamut profile with
  // 3 components. A name that is unknown or grey still makes an intent, only without a profile.
  // With no intent named, level 4 takes the CMYK destination's profile, or the generic one. The
  // no_intent mode carries the trapped flag alone.
  const Case cases[] = {
      {"pdfa_skips", with(settings(1, false, "", "Display P3"), "FOGRA39", true), Mode::skip, "", "", nullptr, 0, 2},
      {"nothing_untrapped", settings(0, false, ""), Mode::skip, "", "", nullptr, 0, 2},
      {"nothing_trapped", with(settings(0, false, ""), "", true), Mode::no_intent, "", "", nullptr, 0, 1},
      {"identifier_alone", with(settings(0, false, ""), " FOGRA39 ", false), Mode::intent, "FOGRA39", "", nullptr, 0, 0},
      {"pdfx4_default", settings(4, false, ""), Mode::intent, kGeneric, kGeneric, kGeneric, 4, 0},
      {"alias_intent", with(settings(3, false, "", " Adobe RGB (1998) compatible "), "", true), Mode::intent,
       cms::kAdobeAliasName, cms::kAdobeAliasName, cms::kWideGamutName, 3, 1},
      {"unknown_intent", settings(3, false, "", "Coated FOGRA39"), Mode::intent, "Coated FOGRA39", "Coated FOGRA39",
       nullptr, 0, 0},
      {"grey_intent", settings(0, false, "", cms::kGrayName), Mode::intent, cms::kGrayName, cms::kGrayName, nullptr, 0, 0},
      {"cmyk_destination_default", settings(4, true, kDevice), Mode::intent, kDevice, kDevice, kDevice, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ctx = ec::build_context(nullptr, c.s, false);
    ASSERT_TRUE(ctx) << ctx.error().text();
    const OutputIntentPlan& p = ctx->output_intent;
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.condition_identifier, c.identifier);
    EXPECT_EQ(p.info, c.info);
    ASSERT_EQ(p.profile.has_value(), c.profile != nullptr);
    if (c.profile) {
      EXPECT_EQ(p.profile->name, c.profile);
      EXPECT_EQ(int(p.profile->components), int(c.components));
    }
    EXPECT_EQ(int(p.trapped), int(c.trapped));
    EXPECT_EQ(int(p.level), int(c.s.standard));
  }
}

TEST(ExportColorContext, ColoursByTheirBranch) {
  // The contexts below are built from a null state, yet the expected colours come from the current
  // one, so the rows hold only if a null state behaves like the current state.
  const auto state = cms::current();
  const auto intent = state->settings.intent;
  const Color rgb = Color::rgb(0.9f, 0.2f, 0.1f), cmyk = Color::cmyk(0.1f, 0.7f, 0.2f, 0.1f), lab = Color::lab(50, -30, 40),
              grey = Color::gray(0.3f);
  // The conversions return bare arrays; wrapping them in a Color lets the loop compare the model
  // as well as the components.
  auto as_cmyk = [](const tindrel_color::Cmyk4& k) { return Color::cmyk(k[0], k[1], k[2], k[3]); };
  auto as_rgb = [](const tindrel_color::Rgb3& v) { return Color::rgb(v[0], v[1], v[2]); };
  const auto plain = *ec::build_context(nullptr, settings(0, false, ""), true);
  const auto to_device = *ec::build_context(nullptr, settings(0, true, kDevice), false);
  const auto to_p3 = *ec::build_context(nullptr, settings(0, true, "Display P3"), false);
  // These references point into states held by the contexts above, which therefore have to outlive
  // the table.
  const auto& device = *to_device.destination->state;
  const auto& p3 = *to_p3.destination->state;
  struct Case {
    const char* name;
    const ec::ExportColorContext* ctx;
    Color in;
    bool cmyk_document, use_destination;
    Color out;
  };
  // The route depends on the source model. Into a CMYK destination, Lab and foreign CMYK go
  // through Lab, but RGB goes through the document's RGB and rgb_to_cmyk_with. Into an RGB
  // destination, CMYK is converted directly by the destination's state. Without a destination, a
  // CMYK document still turns RGB and Lab into its own CMYK. Grey passes unchanged.
  const Case cases[] = {
      {"cmyk_document_rgb", &plain, rgb, true, true, as_cmyk(cms::color_to_cmyk(*state, rgb, intent))},
      {"cmyk_document_lab", &plain, lab, true, true, as_cmyk(cms::color_to_cmyk(*state, lab, intent))},
      {"rgb_document_rgb_kept", &plain, rgb, false, true, rgb},
      {"cmyk_into_other_cmyk", &to_device, cmyk, false, true,
       as_cmyk(cms::convert_for_pdf(device, cms::color_to_lab(*state, cmyk), intent))},
      {"rgb_into_cmyk", &to_device, rgb, false, true,
       as_cmyk(cms::rgb_to_cmyk_with(device, cms::color_to_rgb_with(*state, rgb), intent))},
      {"lab_into_cmyk", &to_device, lab, false, true,
       as_cmyk(cms::convert_for_pdf(device, cms::color_to_lab(*state, lab), intent))},
      {"cmyk_into_rgb", &to_p3, cmyk, false, true, as_rgb(cms::cmyk_to_rgb(p3, {0.1f, 0.7f, 0.2f, 0.1f}))},
      {"lab_into_rgb", &to_p3, lab, false, true, as_rgb(cms::rgb_output(p3, cms::color_to_rgb_with(*state, lab)))},
      {"rgb_into_rgb", &to_p3, rgb, false, true, as_rgb(cms::rgb_output(p3, cms::color_to_rgb_with(*state, rgb)))},
      {"grey_unchanged", &to_device, grey, false, true, grey},
      {"destination_unused", &to_device, rgb, false, false, rgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Color got = ec::convert_color(*c.ctx, c.in, c.cmyk_document, c.use_destination);
    EXPECT_EQ(got.model, c.out.model);
    // Equality is exact, with no tolerance, so convert_color has to produce the same floats as the
    // calls in the table, including the fourth component that RGB does not use.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.c[std::size_t(i)], c.out.c[std::size_t(i)]) << i;
  }
}

TEST(ExportColorContext, PicturePixels) {
  const auto ctx = *ec::build_context(nullptr, settings(0, true, kDevice), false);
  const auto t = *ec::image_conversion(ctx, false);
  ASSERT_EQ(t.kind, 1);
  // Two equal pixels, a third with another alpha, and three bytes short of a fourth.
  const std::vector<std::uint8_t> rgba = {200, 30, 10, 255, 200, 30, 10, 255, 200, 30, 10, 0, 0, 255, 0};
  // The input is 15 bytes: three whole RGBA pixels and 3 bytes left over. The leftover is dropped,
  // giving 3 x 4 = 12 bytes of CMYK.
  const auto out = ec::convert_image(t, rgba.data(), rgba.size());
  ASSERT_EQ(out.size(), 12u);
  // One expected colour serves all three pixels, because alpha must not affect the inks: the pixel
  // with alpha 0 converts like the opaque ones. Each component is clamped and rounded to the
  // nearest byte, so 0.5 gives 127.5 and then 128.
  const auto k = ec::convert_color(ctx, Color::rgb(200 / 255.0f, 30 / 255.0f, 10 / 255.0f), false);
  for (std::size_t p = 0; p < 3; ++p)
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(out[p * 4 + i], std::lround(std::clamp(k.c[i], 0.0f, 1.0f) * 255.0f)) << p << " " << i;
}

}  // namespace
