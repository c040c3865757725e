/*
 * Checks what each raster effect must guarantee, instead of comparing against stored pictures. A
 * helper turns an effect id and a JSON string into parameters, applies them to a copy of a picture
 * and returns the result. One large table pairs effects with a fixture and a property, such as
 * unchanged pixels, kept alpha or a flat area that stays flat. Separate tests follow for behaviour
 * that needs its own picture or context, and for the small averaging, sorting and stroke functions
 * that can be called directly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"
#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/raster.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_effects;
using namespace tindrel_effects::pixel;
using raster_fixtures::Picture;

// The picture is taken by value, so the shared fixtures are never altered. Without a context, a
// unit context is made from the picture itself. The check on the kind makes a misspelt id fail
// here; otherwise a row that expects no change might pass for the wrong reason.
Picture run(std::string_view id, std::string_view params, Picture p, std::optional<RasterContext> ctx = {}) {
  const auto rp = read_raster_keyword_params(id, *tl::json::parse(params));
  EXPECT_NE(rp.kind, kNotRasterKeyword) << id;
  apply_raster_effect(rp, p.px, p.w, p.h, ctx ? *ctx : raster_fixtures::unit_context(p));
  return p;
}

// Every pixel at least `margin` from the border.
template <class F>
void interior(const Picture& p, std::uint32_t margin, F&& f) {
  // The margin is added on the left instead of being subtracted from the size, because the
  // unsigned difference would wrap on a small picture. For 48 × 40 and a margin of 14, x runs from
  // 14 to 33 and y from 14 to 25. If twice the margin reaches the size, f is not called at all.
  for (std::uint32_t y = margin; y + margin < p.h; ++y)
    for (std::uint32_t x = margin; x + margin < p.w; ++x) f(x, y);
}

bool all_zero(const Picture& p) {
  return std::all_of(p.px.begin(), p.px.end(), [](std::uint8_t b) { return b == 0; });
}

bool same_alpha(const Picture& a, const Picture& b) {
  for (std::size_t i = 3; i < a.px.size(); i += 4)
    if (a.px[i] != b.px[i]) return false;
  return true;
}

// Compares all four bytes, so colour written under an alpha of 0 is caught too, although it would
// not be visible.
bool transparent_untouched(const Picture& before, const Picture& after) {
  for (std::size_t i = 0; i < before.px.size(); i += 4)
    if (before.px[i + 3] == 0 && !std::equal(&before.px[i], &before.px[i] + 4, &after.px[i])) return false;
  return true;
}

// Three inputs serve most rows: fully clear, opaque flat grey, and a disc for the alpha checks.
// They are constant and shared, since run works on copies.
const Picture kClear = raster_fixtures::flat(24, 20, 0, 0, 0, 0);
const Picture kGrey = raster_fixtures::flat(48, 40, 128, 128, 128, 255);
const Picture kDisc = raster_fixtures::disc(48, 40);

// The fixture is held by pointer, so it must outlive the table. The property text is printed when
// a row fails and should say what the check means.
struct Case {
  std::string_view id, params;
  const Picture* fixture;
  std::function<void(const Picture& before, const Picture& after)> holds;
  std::string_view property;
};

TEST(RasterEffects, EachEffectKeepsItsDefiningProperty) {
  auto unchanged = [](const Picture& b, const Picture& a) { EXPECT_EQ(a.px, b.px); };
  auto stays_clear = [](const Picture&, const Picture& a) { EXPECT_TRUE(all_zero(a)); };
  auto keeps_alpha_and_clear = [](const Picture& b, const Picture& a) {
    EXPECT_TRUE(same_alpha(b, a));
    EXPECT_TRUE(transparent_untouched(b, a));
  };
  // Returns a check with the tolerance captured by value, because the parameter is gone by the
  // time the table calls it. The margin of 14 leaves out pixels influenced by the border.
  auto near_grey = [](int tol) {
    return [tol](const Picture&, const Picture& a) {
      interior(a, 14, [&](std::uint32_t x, std::uint32_t y) {
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a.at(x, y)[ch], 128, tol) << x << "," << y;
        EXPECT_EQ(a.at(x, y)[3], 255);
      });
    };
  };
  // Compares with the source pixel at the same place, alpha included. Each row picks its own
  // margin, because effects differ in how far the border influences the inside.
  auto flat_inside = [](std::uint32_t margin) {
    return [margin](const Picture& b, const Picture& a) {
      interior(a, margin, [&](std::uint32_t x, std::uint32_t y) {
        EXPECT_TRUE(std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y))) << x << "," << y;
      });
    };
  };
  // An empty object stands for the default parameters. Many rows set the strength to 0 and expect
  // the exact input back; the others keep the effect active and test something that must hold at
  // any strength. The same effect may appear in several rows with different fixtures.
  const Case cases[] = {
      {"artistic.filmGrain", R"({"grain":0})", &kDisc, unchanged, "grain 0 without highlights changes nothing"},
      {"artistic.filmGrain", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"brushStrokes.accentedEdges", "{}", &kGrey, flat_inside(12), "only the border of a flat picture is an edge"},
      {"brushStrokes.accentedEdges", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"brushStrokes.angledStrokes", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"brushStrokes.angledStrokes", R"({"sharpness":0})", &kGrey, near_grey(8), "strokes of one grey are that grey with a faint texture"},
      {"brushStrokes.crosshatch", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"brushStrokes.darkStrokes", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"brushStrokes.darkStrokes", R"({"blackIntensity":0,"whiteIntensity":0})", &kGrey, near_grey(1), "without intensities the strokes keep their colour"},
      {"brushStrokes.inkOutlines", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"brushStrokes.spatter", R"({"sprayRadius":0})", &kDisc, unchanged, "no spray radius, no change"},
      {"brushStrokes.spatter", R"({"sprayRadius":25})", &kGrey, flat_inside(11), "a flat area sampled anywhere inside stays flat"},
      {"brushStrokes.sprayedStrokes", "{}", &kGrey, near_grey(1), "strokes of one colour keep it"},
      {"brushStrokes.sprayedStrokes", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"brushStrokes.sumiE", "{}", &kDisc, keeps_alpha_and_clear, "the outline and alpha never change"},
      {"distort.diffuseGlow", R"({"glowAmount":0,"graininess":0})", &kDisc, unchanged, "no glow and no grain change nothing"},
      {"distort.diffuseGlow", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"distort.glass", R"({"distortion":0})", &kDisc, unchanged, "no distortion, no change"},
      {"distort.glass", R"({"distortion":20,"texture":"blocks"})", &kGrey, flat_inside(11), "a flat area stays flat"},
      {"distort.oceanRipple", R"({"rippleMagnitude":0})", &kDisc, unchanged, "no magnitude, no change"},
      {"distort.oceanRipple", R"({"rippleMagnitude":20})", &kGrey, flat_inside(11), "a flat area stays flat"},
      {"sharpen.unsharpMask", R"({"amount":500})", &kGrey, flat_inside(6), "a flat area far from edges stays"},
      {"sharpen.unsharpMask", R"({"amount":500})", &kDisc, keeps_alpha_and_clear, "alpha never changes"},
      {"stylize.glowingEdges", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"stylize.glowingEdges", R"({"edgeBrightness":0})", &kDisc,
       [](const Picture& b, const Picture& a) {
         EXPECT_TRUE(same_alpha(b, a));
         // Bytes are not negative, so a sum of 0 proves that all three channels are 0.
         for (std::size_t i = 0; i < a.px.size(); i += 4) EXPECT_EQ(a.px[i] + a.px[i + 1] + a.px[i + 2], 0);
       },
       "no brightness turns everything black at its own alpha"},
      {"stylize.glowingEdges", R"({"smoothness":1,"edgeWidth":1})", &kGrey,
       [](const Picture&, const Picture& a) {
         interior(a, 8, [&](std::uint32_t x, std::uint32_t y) {
           EXPECT_EQ(a.at(x, y)[0] + a.at(x, y)[1] + a.at(x, y)[2], 0);
           EXPECT_EQ(a.at(x, y)[3], 255);
         });
         // Row 20 is halfway down the left border, away from the corners.
         EXPECT_GT(a.at(0, 20)[0], 0);
       },
       "a flat picture is black inside and glows along its border"},
      {"brushStrokes.crosshatch", R"({"strength":3,"sharpness":20})", &kGrey,
       [](const Picture&, const Picture& a) {
         // Starts with the extremes swapped, so the first pixel sets both. If no pixel were
         // visited, the two checks below would fail instead of passing silently.
         int lo = 255, hi = 0;
         interior(a, 14, [&](std::uint32_t x, std::uint32_t y) {
           EXPECT_EQ(a.at(x, y)[3], 255);
           lo = std::min<int>(lo, a.at(x, y)[0]);
           hi = std::max<int>(hi, a.at(x, y)[0]);
         });
         // Strict on both sides of 128: the hatching must darken some pixels and lighten others.
         EXPECT_LT(lo, 128);
         EXPECT_GT(hi, 128);
       },
       "a flat grey turns into dark and light hatching"},
      {"pixelate.colorHalftone", R"({"maxRadius":4})", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"pixelate.crystallize", R"({"cellSize":6})", &kDisc,
       [](const Picture& b, const Picture& a) {
         for (std::size_t i = 0; i < a.px.size(); i += 4) {
           // A clear pixel passes without a search. Any other must match some source pixel in all
           // four bytes, so a blended colour fails. The search is quadratic, which is fine for a
           // fixture this small.
           bool found = a.px[i + 3] == 0 && a.px[i] == 0;
           for (std::size_t k = 0; !found && k < b.px.size(); k += 4) found = std::equal(&a.px[i], &a.px[i] + 4, &b.px[k]);
           EXPECT_TRUE(found) << i / 4;
         }
       },
       "every crystal is exactly one source colour"},
      {"pixelate.mezzotint", "{}", &kDisc,
       [](const Picture& b, const Picture& a) {
         EXPECT_TRUE(same_alpha(b, a));
         for (std::size_t i = 0; i < a.px.size(); i += 4)
           for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(a.px[i + ch] == 0 || a.px[i + ch] == a.px[i + 3]);
       },
       "every channel is fully on or off"},
      {"pixelate.pointillize", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"pixelate.pointillize", "{}", &kGrey,
       [](const Picture&, const Picture& a) {
         std::size_t white = 0;
         for (std::size_t i = 0; i < a.px.size(); i += 4) {
           EXPECT_EQ(a.px[i + 3], 255);
           // The condition counts as 1 when all three channels are 255 and as 0 otherwise.
           white += a.px[i] == 255 && a.px[i + 1] == 255 && a.px[i + 2] == 255;
         }
         EXPECT_GT(white, 0u);
       },
       "gaps between dots show the white canvas"},
      {"texture.craquelure", R"({"crackDepth":0})", &kGrey,
       [](const Picture&, const Picture& a) {
         // 128 × 0.95 is 121.6, which rounds to 122.
         for (std::size_t i = 0; i < a.px.size(); i += 4) EXPECT_EQ(a.px[i], 122);  // 128 × 0.95
       },
       "without depth only the brightness factor applies"},
      {"texture.grain", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"texture.mosaicTiles", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
      {"texture.patchwork", R"({"relief":0,"squareSize":8})", &kGrey, near_grey(0), "flat squares of the centre colour"},
      {"texture.stainedGlass", "{}", &kClear, stays_clear, "a clear picture stays clear"},
      {"texture.stainedGlass", "{}", &kGrey,
       [](const Picture&, const Picture& a) {
         for (std::size_t i = 0; i < a.px.size(); i += 4)
           EXPECT_TRUE(a.px[i] == a.px[i + 1] && a.px[i + 1] == a.px[i + 2]);
         // Cells whose point lies inside the picture are opaque; those outside it turn clear.
         interior(a, 15, [&](std::uint32_t x, std::uint32_t y) { EXPECT_EQ(a.at(x, y)[3], 255); });
         // Only asks that at least one of these three corners is not opaque. Which cells fall
         // outside depends on where their points land, so no single corner is named.
         EXPECT_EQ(a.at(0, 0)[3] == 255 && a.at(47, 39)[3] == 255 && a.at(0, 39)[3] == 255, false);
       },
       "cells of the grey, lightened, between black lead"},
      {"texture.texturizer", R"({"relief":0})", &kDisc, unchanged, "no relief, no change"},
      {"texture.texturizer", "{}", &kDisc, keeps_alpha_and_clear, "alpha and transparent pixels stay"},
  };
  for (const auto& c : cases) {
    // The table shares one test body, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.id) + " " + std::string(c.params) + ": " + std::string(c.property));
    const Picture out = run(c.id, c.params, *c.fixture);
    c.holds(*c.fixture, out);
  }
}

TEST(RasterEffects, GrainWithContrastZeroMovesColoursHalfwayToGrey) {
  const Picture out = run("texture.grain", R"({"intensity":0,"contrast":0})", kDisc);
  EXPECT_TRUE(same_alpha(kDisc, out));
  EXPECT_TRUE(transparent_untouched(kDisc, out));
  std::size_t checked = 0;
  for (std::size_t i = 0; i < out.px.size(); i += 4) {
    const std::uint8_t A = kDisc.px[i + 3];
    // Skips clear pixels, which would divide by zero below; they are covered by the check above.
    if (A == 0) continue;
    for (int ch = 0; ch < 3; ++ch) {
      // Turns the premultiplied byte back into a plain colour from 0 to 1. The minimum guards
      // against a byte larger than its alpha.
      const float c = std::min(kDisc.px[i + ch] / float(A), 1.0f);
      // Halves the distance to 0.5 and multiplies by alpha again. A byte of 200 at alpha 200 gives
      // c = 1, then 0.75, then 150; a byte of 0 at alpha 255 gives 0.25 and, rounded, 64.
      EXPECT_EQ(out.px[i + ch], std::round((0.5f * (c - 0.5f) + 0.5f) * A)) << i / 4;
    }
    ++checked;
  }
  // Makes sure that the loop really compared a good part of the disc and did not skip nearly
  // everything.
  EXPECT_GT(checked, 500u);
}

TEST(RasterEffects, GrainTypesKeepAlpha) {
  for (std::string_view t : {"regular", "soft", "sprinkles", "clumped", "contrasty", "enlarged", "stippled",
                             "horizontal", "vertical", "speckle"}) {
    const Picture out = run("texture.grain", std::string(R"({"grainType":")") + std::string(t) + "\"}", kDisc);
    EXPECT_TRUE(same_alpha(kDisc, out)) << t;
    EXPECT_TRUE(transparent_untouched(kDisc, out)) << t;
    // Also asks for a visible change, as a type name that did nothing would satisfy the two checks
    // above.
    EXPECT_NE(out.px, kDisc.px) << t;
  }
}

TEST(RasterEffects, HalftoneScreens) {
  auto white = raster_fixtures::flat(40, 40, 255, 255, 255, 255);
  // Full white and full black are the two ends of a screen: no ink and solid ink. Both must come
  // back exactly, with no stray dots or gaps.
  EXPECT_EQ(run("pixelate.colorHalftone", R"({"maxRadius":4})", white).px, white.px);
  auto black = raster_fixtures::flat(40, 40, 0, 0, 0, 255);
  EXPECT_EQ(run("pixelate.colorHalftone", R"({"maxRadius":4})", black).px, black.px);
  // Cells under three pixels leave the picture as it was.
  auto ctx = raster_fixtures::unit_context(kDisc, 2.0);
  EXPECT_EQ(run("pixelate.colorHalftone", R"({"maxRadius":4})", kDisc, ctx).px, kDisc.px);
  // One channel screens to grey only.
  ctx = raster_fixtures::unit_context(kDisc);
  ctx.color_mode = 3;
  const Picture grey = run("pixelate.colorHalftone", R"({"maxRadius":4})", kDisc, ctx);
  // Equal red, green and blue show that a single screen was used; separate screens per channel
  // would leave coloured dots.
  for (std::size_t i = 0; i < grey.px.size(); i += 4) EXPECT_TRUE(grey.px[i] == grey.px[i + 1] && grey.px[i] == grey.px[i + 2]);
}

TEST(RasterEffects, MezzotintInOneChannelIsBlackAndWhite) {
  auto ctx = raster_fixtures::unit_context(kDisc);
  ctx.color_mode = 3;
  const Picture out = run("pixelate.mezzotint", R"({"type":"longLines"})", kDisc, ctx);
  for (std::size_t i = 0; i < out.px.size(); i += 4) {
    // As in the table, fully on means equal to the alpha, so edge pixels of the disc are judged
    // correctly.
    EXPECT_TRUE(out.px[i] == 0 || out.px[i] == out.px[i + 3]);
    EXPECT_EQ(out.px[i], out.px[i + 2]);
  }
}

TEST(RasterEffects, DeinterlaceCopiesTheLineAbove) {
  Picture p = raster_fixtures::flat(3, 6, 0, 0, 0, 255);
  // The red byte encodes the position, so a copied pixel shows where it came from: 32 is row 3,
  // column 2.
  for (std::uint32_t y = 0; y < p.h; ++y)
    for (std::uint32_t x = 0; x < p.w; ++x) p.at(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
  auto ctx = raster_fixtures::unit_context(p);
  const Picture dup = run("video.deinterlace", "{}", p, ctx);
  for (std::uint32_t x = 0; x < p.w; ++x) {
    // By default the rows 0, 2 and 4 are replaced and the odd ones kept. Row 0 has no line above
    // it and takes row 1 instead.
    EXPECT_EQ(dup.at(x, 0)[0], p.at(x, 1)[0]);
    EXPECT_EQ(dup.at(x, 1)[0], p.at(x, 1)[0]);
    EXPECT_EQ(dup.at(x, 2)[0], p.at(x, 1)[0]);
    EXPECT_EQ(dup.at(x, 4)[0], p.at(x, 3)[0]);
  }
  // The upper-case keyword must be understood as well. Now the odd-numbered rows are the ones
  // replaced, so row 0 stays.
  const Picture even = run("video.deinterlace", R"({"eliminate":"EVEN","create":"interpolation"})", p, ctx);
  for (std::uint32_t x = 0; x < p.w; ++x) {
    EXPECT_EQ(even.at(x, 0)[0], p.at(x, 0)[0]);
    // The average rounds half up. In column 0 the neighbours are 0 and 20, so (0 + 20 + 1) / 2 =
    // 10 in whole numbers.
    EXPECT_EQ(even.at(x, 1)[0], (p.at(x, 0)[0] + p.at(x, 2)[0] + 1) / 2);
  }
  // With one row there is no neighbour to interpolate from, so the row must keep its own pixels.
  Picture one = raster_fixtures::flat(4, 1, 9, 9, 9, 255);
  EXPECT_EQ(run("video.deinterlace", R"({"create":"interpolation"})", one).px, one.px);
  // A line index past the signed 64-bit range saturates to the largest (odd) line: "odd" keeps
  // every row, "even" replaces every row by the row found one line above (row 0 at this scale).
  auto far = ctx;
  // Element 5 is the vertical offset of the transform, so each row lands on a huge line number.
  far.to_document[5] = 1e25;
  EXPECT_EQ(run("video.deinterlace", "{}", p, far).px, p.px);
  const Picture far_even = run("video.deinterlace", R"({"eliminate":"even"})", p, far);
  for (std::uint32_t y = 0; y < p.h; ++y)
    for (std::uint32_t x = 0; x < p.w; ++x) EXPECT_EQ(far_even.at(x, y)[0], p.at(x, 0)[0]) << x << "," << y;
}

TEST(RasterEffects, HalfUpAverageAndDepthOrder) {
  const std::uint8_t a[4] = {10, 0, 255, 1}, b[4] = {11, 255, 255, 2};
  // Each byte is (a + b + 1) / 2: 10 and 11 give 11, 0 and 255 give 128. For 255 and 255 the sum
  // is 511, which does not fit a byte, so it must be formed in a wider type.
  EXPECT_EQ(average_half_up(a, b), (std::array<std::uint8_t, 4>{11, 128, 255, 2}));
  // Equal depths keep the order of the offset table; one candidate is left as it is.
  DotCandidate c[4] = {{0.5, 1, 0, 0, 0, 0}, {0.25, 2, 0, 0, 0, 0}, {0.5, 3, 0, 0, 0, 0}, {-0.0, 4, 0, 0, 0, 0}};
  sort_by_depth(c, 4);
  // Ascending by depth: -0.0, 0.25, then the two entries of 0.5 in their first order, 1 before 3.
  // An unstable sort could swap those two.
  EXPECT_EQ((std::array<float, 4>{c[0].cov, c[1].cov, c[2].cov, c[3].cov}), (std::array<float, 4>{4, 2, 1, 3}));
  // A depth that is not a number has no place in an ordering, but a single entry needs no
  // comparison and must come back intact.
  DotCandidate one[1] = {{std::nan(""), 7, 0, 0, 0, 0}};
  sort_by_depth(one, 1);
  EXPECT_EQ(one[0].cov, 7.0f);
}

TEST(RasterEffects, NtscLowersOnlyColoursOutsideTheSignal) {
  Picture p = raster_fixtures::flat(3, 1, 0, 0, 0, 0);
  // The third pixel is left fully clear to show that it is passed over.
  const std::uint8_t red[4] = {255, 0, 0, 255}, grey[4] = {77, 77, 77, 255};
  std::copy(red, red + 4, p.at(0, 0));
  std::copy(grey, grey + 4, p.at(1, 0));
  const Picture out = run("video.ntscColors", "{}", p);
  // Pure red is too saturated and is pulled towards grey: red falls from 255 to about 217, while
  // green and blue rise from 0 to about 16.
  EXPECT_NEAR(out.at(0, 0)[0], 217, 1);
  EXPECT_NEAR(out.at(0, 0)[1], 16, 1);
  EXPECT_NEAR(out.at(0, 0)[2], 16, 1);
  // Grey has no saturation to reduce, so it must match to the byte.
  EXPECT_TRUE(std::equal(grey, grey + 4, out.at(1, 0)));
  EXPECT_TRUE(std::equal(p.at(2, 0), p.at(2, 0) + 4, out.at(2, 0)));
}

TEST(RasterEffects, FilmGrainSparesWhiteAndFollowsTheDocument) {
  Picture white = raster_fixtures::flat(16, 16, 255, 255, 255, 255);
  // Even with a high grain value, white has to stay exactly white.
  EXPECT_EQ(run("artistic.filmGrain", R"({"grain":20})", white).px, white.px);
  // The same document area rendered at another buffer offset gets the same grain.
  Picture grey = raster_fixtures::flat(32, 16, 60, 60, 60, 255);
  auto ctx = raster_fixtures::unit_context(grey);
  const Picture a = run("artistic.filmGrain", R"({"grain":20})", grey, ctx);
  Picture shifted = raster_fixtures::flat(24, 16, 60, 60, 60, 255);
  auto ctx2 = ctx;
  ctx2.to_document[4] = 8.0;  // the buffer starts 8 units to the right
  const Picture b = run("artistic.filmGrain", R"({"grain":20})", shifted, ctx2);
  // Column x of the shifted buffer lies at document position x + 8, so it is compared with column
  // x + 8 of the wide one. Its 24 columns match columns 8 to 31. Grain tied to buffer positions
  // would fail here.
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 24; ++x) EXPECT_TRUE(std::equal(b.at(x, y), b.at(x, y) + 4, a.at(x + 8, y)));
  // Without this, an effect that added no grain at all would pass the comparison above.
  EXPECT_NE(a.px, grey.px);
}

TEST(RasterEffects, UnsharpPushesAnEdgeApart) {
  Picture p = raster_fixtures::flat(20, 4, 100, 100, 100, 255);
  // Makes a step from 100 to 150 between columns 9 and 10.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 10; x < 20; ++x) p.at(x, y)[0] = p.at(x, y)[1] = p.at(x, y)[2] = 150;
  const Picture out = run("sharpen.unsharpMask", R"({"amount":500,"radius":2})", p);
  // The dark side must drop below its old value and the light side rise above it, which is how
  // sharpening exaggerates an edge.
  EXPECT_LT(out.at(9, 1)[0], 100);
  EXPECT_GT(out.at(10, 1)[0], 150);
  // The step is only 50, so a threshold of 255 can never be exceeded and nothing may change.
  const Picture none = run("sharpen.unsharpMask", R"({"amount":500,"threshold":255})", p);
  EXPECT_EQ(none.px, p.px);
}

TEST(RasterEffects, StrokeKernels) {
  const Picture p = kDisc;
  const auto frame = pixel_frame(raster_fixtures::unit_context(p), p.w, p.h);
  // The sample count follows the stroke length but never reaches zero: a length of 0 still takes
  // one sample, and a length of 100 takes 16.
  EXPECT_EQ(stroke_source(p.px, p.px.size() / 4, p.w, p.h, frame, 0.0).samples, 1u);
  EXPECT_EQ(stroke_source(p.px, p.px.size() / 4, p.w, p.h, frame, 100.0).samples, 16u);
  // A stroke of length 0 is the bilinear sample at the point itself.
  const auto s0 = stroke_source(p.px, p.px.size() / 4, p.w, p.h, frame, 0.0);
  // 20.5 and 17.5 are the centre of pixel (20, 17). There the bilinear weights fall on that pixel
  // alone, so its own alpha is expected, scaled to 0 to 1.
  const auto l = frame.local(20.5, 17.5);
  // The two equal factors form a diagonal direction of length 1. With a stroke length of 0 the
  // direction has no effect on the result.
  const Rgba32 c = stroke_average(s0, 5, l[0], l[1], kSqrtHalf, kSqrtHalf, 1.0);
  EXPECT_NEAR(c[3], p.at(20, 17)[3] / 255.0f, 1e-6);
  const auto luma = blurred_luma(kClear.px, kClear.px.size() / 4, kClear.w, kClear.h, 1.0);
  EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](float v) { return v == 0.0f; }));
  // A single pixel has no neighbour that differs from it, so its gradient is 0.
  EXPECT_EQ(sobel_magnitude({0.7f}, 1, 1), std::vector<float>{0.0f});
  // Two values for a 1 × 1 size do not match, and the answer is an empty vector instead of a
  // partial result.
  EXPECT_TRUE(sobel_magnitude({0.7f, 0.1f}, 1, 1).empty());
}

}  // namespace
