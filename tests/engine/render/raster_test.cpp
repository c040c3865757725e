// The rasteriser: blend modes against their formulas, pixels independent of the worker count,
// targets past cairo's size limit, our drop shadow, the pixel budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "fixtures.hpp"

namespace {

using namespace render_test;
using tindrel_render::raster::RenderContext;
namespace raster = tindrel_render::raster;

using C3 = std::array<double, 3>;

// The weights add up to 1, so adding the same amount to the three channels changes the luminosity
// by exactly that amount. set_lum depends on this.
double lum(const C3& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
C3 clip_color(C3 c) {
  const double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (auto& v : c) {
    if (n < 0) v = l + (v - l) * l / (l - n);
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
  }
  return c;
}
// The shift gives the wanted luminosity but can push a channel out of range, so the result goes
// through clip_color.
C3 set_lum(C3 c, double l) {
  const double d = l - lum(c);
  for (auto& v : c) v += d;
  return clip_color(c);
}
double sat(const C3& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
// Stretches the channels so that the least is 0 and the greatest is s, with the middle one kept in
// proportion. {0.2, 0.8, 0.5} with s = 0.3 becomes {0, 0.3, 0.15}.
C3 set_sat(C3 c, double s) {
  int imax = 0, imin = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[imax]) imax = i;
    if (c[i] < c[imin]) imin = i;
  }
  // The comparisons above are strict, so both indices stay at 0 just when the three channels are
  // equal. Such a grey has no hue to stretch and would divide by zero.
  if (imax == imin) return {0, 0, 0};
  // The indices 0, 1 and 2 add up to 3, so taking away the other two leaves the middle one.
  const int imid = 3 - imax - imin;
  C3 o{};
  o[imid] = (c[imid] - c[imin]) * s / (c[imax] - c[imin]);
  o[imax] = s;
  o[imin] = 0;
  return o;
}

// The reference formula for one channel, with b the backdrop and s the source, both in 0..1 and
// opaque. The four modes that mix channels are handled in blend and do not get here.
double separable(BlendMode m, double b, double s) {
  switch (m) {
    case BlendMode::Normal: return s;
    case BlendMode::Multiply: return b * s;
    case BlendMode::Screen: return b + s - b * s;
    case BlendMode::Overlay: return b <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    case BlendMode::Darken: return std::min(b, s);
    case BlendMode::Lighten: return std::max(b, s);
    // The test of b comes first, so a black backdrop stays black even under a full source, where
    // the quotient would be 0 / 0. ColorBurn treats a white backdrop the same way.
    case BlendMode::ColorDodge: return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
    case BlendMode::ColorBurn: return b == 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    // This is Overlay with backdrop and source changing places.
    case BlendMode::HardLight: return s <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    case BlendMode::SoftLight: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      // The two branches meet at b = 0.25, where the polynomial and the square root both give 0.5.
      const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case BlendMode::Difference: return std::abs(b - s);
    case BlendMode::Exclusion: return b + s - 2 * b * s;
    default: return 0;
  }
}

// Hue, Saturation and Color keep the backdrop's luminosity and differ in which side gives hue and
// saturation. Luminosity is Color with the two sides exchanged.
C3 blend(BlendMode m, const C3& b, const C3& s) {
  switch (m) {
    case BlendMode::Hue: return set_lum(set_sat(s, sat(b)), lum(b));
    case BlendMode::Saturation: return set_lum(set_sat(b, sat(s)), lum(b));
    case BlendMode::Color: return set_lum(s, lum(b));
    case BlendMode::Luminosity: return set_lum(b, lum(s));
    default: return {separable(m, b[0], s[0]), separable(m, b[1], s[1]), separable(m, b[2], s[2])};
  }
}

TEST(BlendModes, SixteenModesOnColourPairs) {
  // Backdrop first, source second, as 8-bit values. The grey backdrop of the last pair has no
  // saturation, so with Saturation it takes the early return in set_sat and must stay grey.
  const std::array<std::array<int, 3>, 2> pairs[] = {
      {{{51, 153, 230}, {204, 77, 26}}}, {{{230, 230, 26}, {102, 179, 153}}}, {{{26, 51, 77}, {153, 128, 230}}},
      {{{128, 128, 128}, {64, 200, 32}}}};
  // The loop casts 0 to 15 to BlendMode, so it relies on the sixteen modes having those values.
  for (int mode = 0; mode < 16; ++mode) {
    for (const auto& pr : pairs) {
      const auto m = static_cast<BlendMode>(mode);
      const C3 b{pr[0][0] / 255.0, pr[0][1] / 255.0, pr[0][2] / 255.0};
      const C3 s{pr[1][0] / 255.0, pr[1][1] / 255.0, pr[1][2] / 255.0};
      NodeRef top = rect(3, 0, 0, 10, 10, solid(float(s[0]), float(s[1]), float(s[2])));
      // The mode is set on the fill layer inside the node's appearance, not on the node. The
      // backdrop node beneath keeps its normal fill.
      std::get<FillLayer>(top.make_mut().appearance.make_mut().items[0]).blend = m;
      const Document d = doc_with({rect(2, 0, 0, 10, 10, solid(float(b[0]), float(b[1]), float(b[2]))), top});
      const auto im = area(d, 0, 0, 10, 10, 1, false);
      ASSERT_EQ(im.width, 10u);
      const auto p = px(im, 5, 5);
      const C3 want = blend(m, b, s);
      // Multiply on the first pair gives 51 * 204 / 255 = 40.8 for red, so 41 is expected, give or
      // take 2 levels for rounding on the way through 8-bit colour.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[static_cast<std::size_t>(c)], std::lround(std::clamp(want[static_cast<std::size_t>(c)], 0.0, 1.0) * 255), 2)
            << "mode " << mode << " channel " << c << " pair " << pr[0][0] << "/" << pr[1][0];
      EXPECT_EQ(p[3], 255);
    }
  }
}

// A display list with every kind of operation.
void busy_drawing(RenderContext& ctx) {
  using tindrel_geom::CurveElement;
  ctx.set_paint(raster::LinearGradient{{0, 0}, {300, 170}, {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5f}}}, raster::Extend::Pad});
  ctx.fill_rect({10, 10, 290, 160});
  // This transform applies to the star and its shadowed layer; it is reset further down, so the
  // later clip and stroke use the same path in plain pixels.
  ctx.set_transform(tindrel_geom::Affine{0.9, 0.2, -0.3, 1.1, 40, 5});
  tindrel_geom::CurvePath star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees visit every second corner of a pentagon. The outline crosses itself,
    // and the even-odd rule leaves the middle of the star empty.
    const double a = i * 4 * M_PI / 5;
    const Point p{100 + 80 * std::cos(a), 90 + 80 * std::sin(a)};
    star.push_back(i == 0 ? CurveElement::move_to(p) : CurveElement::line_to(p));
  }
  star.push_back(CurveElement::close_path());
  ctx.set_fill_rule(raster::FillRule::EvenOdd);
  ctx.push_layer(raster::LayerSpec{std::nullopt, {raster::Compose::SrcOver, raster::Mix::Multiply}, 0.7f, nullptr,
                                   raster::DropShadow{4, 6, 3, {0, 0, 0, 0.8f}}});
  ctx.set_paint(raster::RadialGradient{{100, 90}, 0, {100, 90}, 80, {{0, {0, 1, 0, 1}}, {1, {1, 1, 0, 1}}}, raster::Extend::Pad});
  ctx.fill_path(star);
  ctx.pop_layer();
  ctx.set_transform({});
  std::vector<std::uint8_t> m(300 * 170);
  // The mask rises with the column and starts again where the byte wraps: column 255 holds 255,
  // column 256 holds 0 and column 299 holds 43.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i % 300);
  ctx.push_layer(raster::LayerSpec{star, {}, 1.0f, raster::make_mask(300, 170, m), std::nullopt});
  ctx.set_paint(raster::SolidPaint{{0.2f, 0.4f, 0.9f, 1}});
  ctx.fill_rect({0, 60, 300, 120});
  ctx.pop_layer();
  // The dashes, 5 on and 3 off, bring in state that runs along the whole path, which has to come
  // out the same wherever the canvas is cut into tiles.
  ctx.set_stroke(raster::StrokeStyle{3, 4, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {5, 3}, 0});
  ctx.stroke_path(star);
}

// Zero workers leaves the calling thread to draw alone. The same recording must give identical
// bytes however the tiles are shared out.
TEST(Raster, SamePixelsOnOneAndEightThreads) {
  RenderContext one(300, 170, 0), eight(300, 170, 8);
  busy_drawing(one);
  busy_drawing(eight);
  raster::Scratch s;
  auto a = one.render_new(s), b = eight.render_new(s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rgba, b->rgba);
  std::size_t painted = 0;
  // Two blank pictures would be equal as well, so this counts pixels with some alpha. The bound is
  // an eighth of the byte count, which is half of the 51000 pixels.
  for (std::size_t i = 3; i < a->rgba.size(); i += 4) painted += a->rgba[i] != 0;
  EXPECT_GT(painted, a->rgba.size() / 8);
}

// Mask art: a radial ramp disc, a ring and a shadowed square, on a canvas of several tiles.
std::shared_ptr<RenderContext> mask_art(std::uint16_t w, std::uint16_t h) {
  // The art is recorded here but not drawn. It is held by a shared pointer so that one recording
  // can serve the reference render and the masks made from it.
  auto art = std::make_shared<RenderContext>(w, h, 0);
  art->set_paint(raster::RadialGradient{{200, 150}, 0, {200, 150}, 120, {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 0.3f}}},
                                        raster::Extend::None});
  // The disc has its centre at (200, 150) and radius 120, the same as the gradient, so the ramp
  // ends exactly at its edge.
  art->fill_path(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({80, 30}, {320, 270})));
  art->set_paint(raster::SolidPaint{{0.6f, 0.9f, 0.3f, 0.8f}});
  art->set_stroke(raster::StrokeStyle{9, 4, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {}, 0});
  art->stroke_path(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({420, 120}, {640, 290})));
  art->push_layer(raster::LayerSpec{std::nullopt, {}, 1.0f, nullptr, raster::DropShadow{3, 5, 4, {1, 1, 1, 1}}});
  art->set_paint(raster::SolidPaint{{0.3f, 0.3f, 0.3f, 1}});
  art->fill_rect({500, 20, 560, 80});
  art->pop_layer();
  return art;
}

// Draws three masked layers over an opaque gradient. The same mask serves them all, so it is read
// with different layer bounds, opacities and blends in a single render.
void masked_drawing(RenderContext& ctx, const raster::MaskRef& mask, bool clip) {
  using tindrel_geom::CurveElement;
  ctx.set_paint(raster::LinearGradient{{0, 0}, {700, 300}, {{0, {0.9f, 0.8f, 0.1f, 1}}, {1, {0.1f, 0.2f, 0.9f, 1}}}, raster::Extend::Pad});
  ctx.fill_rect({0, 0, 700, 300});
  // A masked layer over the whole canvas, one over a small part, and one whose content is off the
  // canvas's lower tiles.
  const std::optional<tindrel_geom::CurvePath> star =
      clip ? std::optional(tindrel_geom::CurvePath{CurveElement::move_to({10, 10}), CurveElement::line_to({690, 40}),
                                                   CurveElement::line_to({350, 290}), CurveElement::close_path()})
           : std::nullopt;
  ctx.push_layer(raster::LayerSpec{star, {raster::Compose::SrcOver, raster::Mix::Multiply}, 0.8f, mask, std::nullopt});
  ctx.set_paint(raster::SolidPaint{{0.8f, 0.1f, 0.4f, 1}});
  ctx.fill_rect({0, 0, 700, 300});
  ctx.pop_layer();
  ctx.push_layer(raster::LayerSpec{std::nullopt, {}, 0.55f, mask, std::nullopt});
  ctx.set_paint(raster::SolidPaint{{0.1f, 0.7f, 0.2f, 1}});
  // The fractional edges leave partly covered pixels, where coverage, mask value and layer opacity
  // are multiplied together.
  ctx.fill_rect({150.3, 100.7, 470.2, 211.5});
  ctx.pop_layer();
  ctx.push_layer(raster::LayerSpec{std::nullopt, {}, 1.0f, mask, std::nullopt});
  ctx.set_paint(raster::SolidPaint{{0, 0, 0, 1}});
  ctx.fill_rect({600, 5, 690, 60});
  ctx.pop_layer();
}

// Compares two ways to mask: one turns the finished art into a full-size array of values, the
// other hands over the recorded art for the renderer to draw itself. The first, drawn without
// workers, is the reference.
TEST(Raster, MaskArtDrawnPerTileEqualsTheWholeMaskOnAnyThreadCount) {
  const std::uint16_t w = 700, h = 300;
  const auto art = mask_art(w, h);
  raster::Scratch s;
  const auto art_pixels = art->render_new(s);
  ASSERT_TRUE(art_pixels);
  for (int k = 0; k < 4; ++k) {
    // The two low bits of k give the four combinations: 0 neither, 1 clip, 2 invert, 3 both. The
    // star-shaped layer clip is added for k = 1 alone.
    const bool clip = k & 1, invert = k & 2;
    std::vector<std::uint8_t> values(std::size_t{w} * h);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint8_t* p = art_pixels->rgba.data() + i * 4;
      // The reference takes its values from the same function that defines a luminosity mask, so a
      // difference points at how the art was drawn or placed and not at the formula.
      values[i] = raster::luminosity_mask_value(p[0], p[1], p[2], p[3], clip, invert);
    }
    RenderContext whole(w, h, 0);
    masked_drawing(whole, raster::make_mask(w, h, values), k == 1);
    const auto want = whole.render_new(s);
    ASSERT_TRUE(want);
    // Zero workers is tried here too, because drawing the art tile by tile has to match the whole
    // mask even on one thread.
    for (std::uint16_t workers : {0, 1, 3, 7}) {
      RenderContext tiled(w, h, workers);
      masked_drawing(tiled, raster::make_art_mask(w, h, art, clip, invert), k == 1);
      const auto got = tiled.render_new(s);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->rgba, want->rgba) << "clip " << clip << " invert " << invert << " workers " << workers;
    }
  }
}

TEST(Raster, DocumentRenderSameOnOneAndEightThreads) {
  Children kids;
  for (int i = 0; i < 60; ++i) {
    // Each rectangle is moved by (1.5, 0.7) from the last, so the 20 x 30 shapes overlap heavily.
    // With partial opacity and some Multiply, a change in painting order would show in the pixels.
    NodeRef n = rect(static_cast<std::uint64_t>(10 + i), i * 1.5, i * 0.7, i * 1.5 + 20, i * 0.7 + 30,
                     solid(float(i % 7) / 7.0f, float(i % 5) / 5.0f, 0.5f));
    n.make_mut().opacity = 0.6f;
    if (i % 3 == 0) n.make_mut().blend = BlendMode::Multiply;
    kids.push_back(n);
  }
  const Document d = doc_with(kids);
  auto r1 = tindrel_render::new_renderer(), r8 = tindrel_render::new_renderer();
  r1.thread_count = 1;
  r8.thread_count = 8;
  const auto a = area(d, 0, 0, 100, 80, 3.3, true, &r1), b = area(d, 0, 0, 100, 80, 3.3, true, &r8);
  // 100 units at scale 3.3 are 330 pixels.
  ASSERT_EQ(a.width, 330u);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Raster, SoftMaskedDocumentSameOnOneToEightThreads) {
  Children kids;
  for (int i = 0; i < 24; ++i) {
    // Six columns and four rows, set 16 and 19 apart. The rectangles are 22 x 25, so neighbours
    // overlap by 6 both ways and masked shapes blend with what lies beneath.
    const double x = (i % 6) * 16.0, y = (i / 6) * 19.0;
    NodeRef n = rect(static_cast<std::uint64_t>(10 + i), x, y, x + 22, y + 25, solid(float(i % 5) / 5.0f, 0.3f, 0.6f));
    node::OpacityMask m;
    m.art = rect(static_cast<std::uint64_t>(100 + i), x + 3, y + 2, x + 18, y + 20, solid(1, 1, float(i % 3) / 3.0f));
    // Even nodes clip, and of the odd ones every second inverts, so clipping, inverting and plain
    // masks lie side by side.
    m.clip = i % 2 == 0;
    m.invert = i % 4 == 1;
    node::ExtrasEdit(n.make_mut())->mask = Box<node::OpacityMask>(m);
    if (i % 3 == 0) n.make_mut().blend = BlendMode::Screen;
    kids.push_back(n);
  }
  const Document d = doc_with(kids);
  std::vector<std::uint8_t> first;
  for (std::uint16_t threads : {1, 2, 4, 8}) {
    auto rs = tindrel_render::new_renderer();
    // The calling thread counts as one, so the renderer is given one less: 8 threads means a count
    // of 7.
    rs.thread_count = static_cast<std::uint16_t>(threads - 1);
    const auto im = area(d, 0, 0, 100, 80, 4.7, true, &rs);
    ASSERT_EQ(im.height, 376u);  // three tiles and more
    // The render on one thread runs first and becomes the reference for the others.
    if (first.empty()) first = im.pixels;
    else EXPECT_EQ(im.pixels, first) << threads << " threads";
  }
}

// Records the same steps twice, once straight through and once with the later steps split between
// two forks that are appended in order. Both the list of operations and the pixels have to agree.
TEST(Raster, PartsForkedAndAppendedRecordAsOneContext) {
  using tindrel_geom::CurveElement;
  const tindrel_geom::CurvePath tri{CurveElement::move_to({12, 8}), CurveElement::line_to({190, 40}),
                                    CurveElement::line_to({60, 170}), CurveElement::close_path()};
  // Each step sets the state it draws with, as the children recorded in parts do.
  using Step = std::function<void(RenderContext&)>;
  const std::vector<Step> steps{
      [](RenderContext& c) {
        c.set_transform(tindrel_geom::Affine{1.5, 0, 0, 1.5, 3, 2});
        c.set_paint(raster::SolidPaint{{0.2f, 0.5f, 0.9f, 1}});
        c.fill_rect({4, 4, 70, 50});
      },
      [&](RenderContext& c) {
        c.set_transform({});
        c.set_fill_rule(raster::FillRule::EvenOdd);
        c.push_layer(raster::LayerSpec{tri, {raster::Compose::SrcOver, raster::Mix::Screen}, 0.6f, nullptr, std::nullopt});
        c.set_paint(raster::SolidPaint{{0.9f, 0.3f, 0.1f, 1}});
        c.fill_rect({30, 20, 160, 120});
        c.set_stroke(raster::StrokeStyle{5, 4, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {}, 0});
        c.stroke_path(tri);
        c.pop_layer();
      },
      [&](RenderContext& c) {
        c.set_transform({});
        c.set_fill_rule(raster::FillRule::NonZero);
        c.push_clip_layer(tri);
        c.set_paint(raster::LinearGradient{{0, 0}, {200, 180}, {{0, {1, 1, 0, 1}}, {1, {0, 0.4f, 1, 1}}}, raster::Extend::Pad});
        c.set_paint_transform({});
        c.fill_rect({0, 60, 200, 180});
        c.pop_layer();
      },
      [](RenderContext& c) {
        c.set_transform({});
        c.set_blend({raster::Compose::SrcOver, raster::Mix::Multiply});
        c.set_paint(raster::SolidPaint{{0.4f, 0.9f, 0.4f, 0.8f}});
        c.fill_rect({120, 100, 200, 175});
        // The blend is context state and would carry over into the next step when recorded
        // straight through, so it is put back here.
        c.set_blend({});
      },
      [](RenderContext& c) {
        c.set_transform({});
        c.push_layer(raster::LayerSpec{std::nullopt, {}, 1.0f, nullptr, raster::DropShadow{3, 5, 4, {0, 0, 0, 1}}});
        c.set_paint(raster::SolidPaint{{0.7f, 0.1f, 0.6f, 1}});
        c.fill_rect({20, 130, 70, 170});
        c.pop_layer();
      }};
  // The layer opened here stays open while the remaining steps are recorded, so the forks are
  // taken from and joined back into a context with an open layer.
  auto outer = [](RenderContext& c) {
    c.set_transform({});
    c.push_layer(raster::LayerSpec{std::nullopt, {}, 0.9f, nullptr, std::nullopt});
  };
  RenderContext whole(200, 180, 3);
  steps[0](whole);
  outer(whole);
  for (std::size_t i = 1; i < steps.size(); ++i) steps[i](whole);
  whole.pop_layer();

  RenderContext joined(200, 180, 3);
  steps[0](joined);
  outer(joined);
  // Both forks are taken before either is filled, so b starts without knowing what a records. This
  // is how parts recorded at the same time would stand.
  RenderContext a = joined.fork(), b = joined.fork();
  steps[1](a);
  steps[2](a);
  steps[3](b);
  steps[4](b);
  // Appending in step order keeps the painting order: steps 1 and 2 from a, then 3 and 4 from b.
  joined.append(std::move(a));
  joined.append(std::move(b));
  joined.pop_layer();

  // A difference in length has to stop the test here, since the loop below uses one index for both
  // lists.
  ASSERT_EQ(joined.ops().size(), whole.ops().size());
  // As an array of four numbers a rectangle can be compared directly, and a failure prints its
  // values.
  auto box = [](const tindrel_geom::Rect& r) { return std::array<double, 4>{r.x0, r.y0, r.x1, r.y1}; };
  for (std::size_t i = 0; i < whole.ops().size(); ++i) {
    const raster::Op &w = whole.ops()[i], &j = joined.ops()[i];
    EXPECT_EQ(j.kind, w.kind) << i;
    EXPECT_EQ(j.end, w.end) << i;
    EXPECT_EQ(box(j.device_bounds), box(w.device_bounds)) << i;
    EXPECT_EQ(j.blend, w.blend) << i;
  }
  // Bounds and tile margin are gathered while recording, so append has to merge them as well as
  // the operations.
  EXPECT_EQ(box(joined.paint_bounds()), box(whole.paint_bounds()));
  EXPECT_EQ(joined.tile_margin(), whole.tile_margin());
  raster::Scratch s;
  const auto pw = whole.render_new(s), pj = joined.render_new(s);
  ASSERT_TRUE(pw && pj);
  EXPECT_EQ(pj->rgba, pw->rgba);
  RenderContext open(10, 10, 1), part = open.fork();
  part.push_layer({});
  // A part must close the layers it opens before it is appended. Here the push has no matching
  // pop, and append throws.
  EXPECT_THROW(open.append(std::move(part)), std::logic_error);
}

// Over two thousand children: plain paths are recorded in parts on the workers; the others (a group,
// a half-opaque fill and stroke, a gradient, a mask, a blend mode) sit at and around part boundaries.
TEST(Raster, LongChildListSameOnOneToEightThreads) {
  Children kids;
  std::uint32_t r = 11;
  // A fixed seed and wrapping 32-bit arithmetic give the same sequence in each run. The top 24
  // bits divided by 2^24 give a value from 0 up to but not including 1.
  auto rnd = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<double>(r >> 8) / 16777216.0;
  };
  std::uint64_t id = 10;
  // Several indices sit right at multiples of 256 or next to them, such as 255, 256, 257, 511,
  // 1024 and 2047.
  const std::vector<std::size_t> odd{0, 5, 255, 256, 257, 511, 700, 701, 1024, 1500, 2047, 2100};
  for (std::size_t i = 0; i < 2110; ++i) {
    const double x = rnd() * 190 - 5, y = rnd() * 150 - 5, w = 2 + rnd() * 14, h = 2 + rnd() * 14;
    const float c = static_cast<float>(i % 11) / 11.0f;
    auto fill = solid(c, 1 - c, 0.5f);
    NodeRef n = path_node(id++, tindrel_geom::path::rect_path({x, y}, {x + w, y + h}),
                          appearance::fill_and_stroke(std::get<tindrel_color::SolidPaint>(fill),
                                                      tindrel_color::SolidPaint{Color::rgb(0.1f, 0.1f, c), {}, 1.0f},
                                                      0.3 + rnd()));
    // This hits 17, 317 and so on up to 1817, seven nodes. The random numbers for the index are
    // already drawn, so the replacement leaves the later shapes as they were.
    if (i % 300 == 17) n = rect(id++, 400, 400, 420, 420, solid(1, 0, 0));  // off the area: culled
    if (std::find(odd.begin(), odd.end(), i) != odd.end()) {
      // The index picks the kind: 256 leaves 1 and becomes half opaque, 257 leaves 2 and becomes a
      // gradient, 1024 leaves 4 and multiplies.
      switch (i % 5) {
        case 0: n = group(id++, {n, rect(id++, x, y + 5, x + 9, y + 12, solid(0.2f, 0.2f, 0.9f))}); break;
        case 1: n.make_mut().opacity = 0.5f; break;
        case 2: {
          tindrel_color::GradientPaint g;
          g.gradient.kind = tindrel_color::GradientKind::Linear;
          g.gradient.stops = {tindrel_color::GradientStop{0, Color::rgb(1, 1, 0), 1, 0.5f, {}, 1.0f},
                              tindrel_color::GradientStop{1, Color::rgb(0, 0, 1), 1, 0.5f, {}, 1.0f}};
          n = rect(id++, x, y, x + 30, y + 20, g);
          break;
        }
        case 3: {
          node::OpacityMask m;
          m.art = rect(id++, x, y, x + w / 2, y + h, solid(1, 1, 1));
          node::ExtrasEdit(n.make_mut())->mask = Box<node::OpacityMask>(m);
          break;
        }
        default: n.make_mut().blend = BlendMode::Multiply; break;
      }
    }
    kids.push_back(n);
  }
  const Document d = doc_with(kids, 200, 160);
  std::vector<std::uint8_t> first;
  std::uint64_t drawn = 0, culled = 0;
  for (std::uint16_t threads : {1, 2, 4, 8}) {
    auto rs = tindrel_render::new_renderer();
    rs.thread_count = static_cast<std::uint16_t>(threads - 1);
    for (int frame = 0; frame < 2; ++frame) {  // the second with the parts' caches filled
      const auto im = area(d, 0, 0, 200, 160, 2.9, true, &rs);
      ASSERT_EQ(im.height, 464u);
      // The first frame on one thread supplies the pixels and both counts that later frames are
      // held against.
      if (first.empty()) {
        first = im.pixels;
        drawn = rs.drawn;
        culled = rs.culled;
        continue;
      }
      EXPECT_EQ(im.pixels, first) << threads << " threads, frame " << frame;
      // The same renderer draws two frames and must show the same counts after each, so drawn and
      // culled are per frame and not running totals. They also must not depend on how the list was
      // split.
      EXPECT_EQ(rs.drawn, drawn) << threads << " threads";
      EXPECT_EQ(rs.culled, culled) << threads << " threads";
    }
  }
  // Without this, equal counts of zero would pass and the nodes off the area would have tested
  // nothing.
  EXPECT_GT(culled, 0u);
}

// Tiles that only solid fills reach are replayed on workers in half-height tiles: polygons and
// curves, both fill rules, translucent colours, edges on and beside the rows where tiles are cut;
// then the same beside a radial gradient, which would come out otherwise in cut tiles, so its tiles
// stay whole.
TEST(Raster, SolidFillsSameInHalfHeightTiles) {
  using tindrel_geom::CurveElement;
  std::uint32_t r = 5;
  auto rnd = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<double>(r >> 8) / 16777216.0;
  };
  auto draw = [&](RenderContext& c) {
    // The generator starts over for each recording. Otherwise the second context would get other
    // shapes than the first and the comparison would mean nothing.
    r = 5;
    c.set_transform(tindrel_geom::Affine{1.3, 0.2, -0.1, 1.1, 2.5, -3.25});
    for (int i = 0; i < 400; ++i) {
      // One shape in fifty may be up to 301 units in size and so reach over several tiles; the
      // rest stay at 41 or less.
      const double x = rnd() * 560, y = rnd() * 500, s = 1 + rnd() * (i % 50 == 0 ? 300 : 40);
      c.set_paint(raster::SolidPaint{{float(rnd()), float(rnd()), float(rnd()), i % 3 ? 1.0f : float(rnd())}});
      // Even-odd falls on multiples of 4, which are polygons below. Their random corners cross one
      // another, so the two fill rules give different pictures.
      c.set_fill_rule(i % 4 ? raster::FillRule::NonZero : raster::FillRule::EvenOdd);
      if (i % 2) {
        c.fill_path(tindrel_geom::path::path_data_to_curve_path(
            tindrel_geom::path::ellipse_path({x, y}, {x + s, y + s * (0.3 + rnd())})));
      } else {
        tindrel_geom::CurvePath p{CurveElement::move_to({x, y})};
        for (int k = 0; k < 7; ++k) p.push_back(CurveElement::line_to({x + rnd() * s, y + rnd() * s}));
        p.push_back(CurveElement::close_path());
        c.fill_path(p);
      }
    }
    // Back to plain pixels, so that the rows listed below are rows of the canvas.
    c.set_transform({});
    c.set_paint(raster::SolidPaint{{0.1f, 0.2f, 0.3f, 0.7f}});
    // Each bar is 0.75 high. For y = 64.0 it runs from 63.7 to 64.45, so row 63 and row 64 are
    // both partly covered, and a wrong cut between them would change their edge shades.
    for (double y : {63.0, 63.5, 63.98, 64.0, 64.02, 127.7, 128.0, 191.99, 320.5})
      c.fill_rect({10 + y, y - 0.3, 300 + y, y + 0.45});
  };
  auto shaded = [](RenderContext& c) {
    c.set_transform(tindrel_geom::Affine{300.0 / 72, 0, 0, 300.0 / 72, 0, 0});
    for (int i = 0; i < 6; ++i) {
      const double x = 30 + i * 25.3, y = 50 + i * 9.1, r = 10 + i * 3.7;
      // The gradient's centre is moved by a third of the radius up and to the left of the disc's.
      // The far side of the disc then lies outside the gradient circle and takes the last colour
      // through Extend::Pad.
      c.set_paint(raster::RadialGradient{{x - r / 3, y - r / 3}, 0, {x - r / 3, y - r / 3}, float(r),
                                         {{0, {1, 1, 1, 1}}, {1, {0.3f, 0.5f, 0.8f, 1}}}, raster::Extend::Pad});
      c.set_paint_transform({});
      c.fill_path(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({x - r, y - r}, {x + r, y + r})));
    }
  };
  raster::Scratch s;
  for (bool gradient : {false, true}) {
    // The reference is made anew for both rounds, without workers: first with the solid fills
    // alone, then with the shaded discs on top.
    RenderContext one(700, 600, 0);
    draw(one);
    if (gradient) shaded(one);
    const auto want = one.render_new(s);
    ASSERT_TRUE(want);
    for (std::uint16_t workers : {1, 3, 7}) {
      RenderContext many(700, 600, workers);
      draw(many);
      if (gradient) shaded(many);
      const auto got = many.render_new(s);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->rgba, want->rgba) << workers << " workers, gradient " << gradient;
    }
  }
}

// One thread draws only solid fills and strokes with red and blue swapped, straight into RGBA bytes,
// and white paper over the whole canvas by making the canvas white; workers draw them as they draw
// anything. Colours differ in red and blue, some translucent; cases without paper and with paper
// that is not white or not the whole canvas.
TEST(Raster, SolidColoursOnOneThreadSameAsOnWorkers) {
  using tindrel_geom::CurveElement;
  struct Case {
    const char* name;
    std::optional<std::array<float, 4>> paper;
    tindrel_geom::Rect paper_rect;
  };
  // The cases stand on both sides of the condition for white paper: one meets it, and the others
  // miss it by having no paper, by colour, by a single row of height, or by alpha.
  const Case cases[] = {
      {"white paper", std::array<float, 4>{1, 1, 1, 1}, {0, 0, 500, 400}},
      {"no paper", std::nullopt, {}},
      {"grey paper", std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}, {0, 0, 500, 400}},
      {"white paper short of the canvas", std::array<float, 4>{1, 1, 1, 1}, {0, 0, 500, 399}},
      {"translucent white paper", std::array<float, 4>{1, 1, 1, 0.5f}, {0, 0, 500, 400}},
  };
  auto draw = [](RenderContext& c, const Case& k) {
    // The paper is filled before the transform is set, so its rectangle is in canvas pixels and
    // 500 x 400 covers the canvas exactly.
    if (k.paper) {
      c.set_paint(raster::SolidPaint{*k.paper});
      c.fill_rect(k.paper_rect);
    }
    c.set_transform(tindrel_geom::Affine{1.1, 0.1, -0.2, 0.9, 3.5, 2.25});
    for (int i = 0; i < 40; ++i) {
      const double x = 11.0 * i, y = 9.0 * i;
      // Red falls while blue rises, from 0.9 and 0.05 at i = 0 to 0.12 and 0.83 at i = 39, so
      // exchanged channels would show nearly everywhere.
      c.set_paint(raster::SolidPaint{{0.9f - 0.02f * float(i), 0.4f, 0.05f + 0.02f * float(i), i % 3 ? 1.0f : 0.6f}});
      c.fill_path(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({x, y}, {x + 60, y + 35})));
    }
    c.set_paint(raster::SolidPaint{{0.1f, 0.3f, 0.8f, 0.7f}});
    c.set_stroke(raster::StrokeStyle{2.5, 4, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {}, 0});
    c.stroke_path(tindrel_geom::CurvePath{CurveElement::move_to({5, 380}), CurveElement::line_to({450, 20}),
                                          CurveElement::line_to({470, 390})});
  };
  raster::Scratch s;
  for (const Case& k : cases) {
    RenderContext one(500, 400, 0), many(500, 400, 3);
    draw(one, k);
    draw(many, k);
    const auto a = one.render_new(s), b = many.render_new(s);
    ASSERT_TRUE(a && b) << k.name;
    EXPECT_EQ(a->rgba, b->rgba) << k.name;
    // A pixel of the first ellipse, opaque and far more red than blue, is RGBA.
    const std::size_t at = (std::size_t{20} * 500 + 40) * 4;
    // Equality alone would also hold if both pictures had red and blue exchanged, so the order of
    // the channels is checked on its own.
    EXPECT_GT(a->rgba[at], 200) << k.name;
    EXPECT_LT(a->rgba[at + 2], 60) << k.name;
  }
}

// A solid fill across tiles is given to cairo in each tile with only the contours that reach its
// rows. Against the same fills painted by a gradient of one colour (which cairo draws as that
// colour, from the whole path): contours in one band, across band edges, a fill whose kept part has
// no curve, and translucent colours; on one thread and on workers.
TEST(Raster, FillAcrossTilesSameAsWholePath) {
  using tindrel_geom::CurveElement;
  // Builds one path of n closed contours, the next one step lower than the last. Triangles come
  // from the straight form and ellipses from the other, whose left edge also moves by 0.37 per
  // contour so that no two are alike.
  auto contours = [](double x, double y0, double step, int n, bool straight) {
    tindrel_geom::CurvePath p;
    for (int i = 0; i < n; ++i) {
      const double y = y0 + step * i;
      if (straight) {
        p.insert(p.end(), {CurveElement::move_to({x, y}), CurveElement::line_to({x + 17.3, y + 2.1}),
                           CurveElement::line_to({x + 9.7, y + 23.9}), CurveElement::close_path()});
      } else {
        const auto e = tindrel_geom::path::path_data_to_curve_path(
            tindrel_geom::path::ellipse_path({x + 0.37 * i, y}, {x + 21.2, y + 31.7}));
        p.insert(p.end(), e.begin(), e.end());
      }
    }
    return p;
  };
  struct Fill {
    tindrel_geom::CurvePath path;
    std::array<float, 4> rgba;
  };
  const std::vector<Fill> fills = {
      {contours(10.25, 3.5, 41.3, 9, false), {0.8f, 0.2f, 0.1f, 1}},
      {contours(60.5, 100.1, 13.7, 6, false), {0.1f, 0.5f, 0.9f, 0.6f}},
      // Curves in the top band only, straight contours below them.
      [&] {
        // The two ellipses end at 81.7 and the triangles begin at 140, so a tile further down
        // keeps straight contours from a path that also holds curves.
        auto p = contours(110.0, 20.0, 30.0, 2, false);
        const auto q = contours(112.0, 140.0, 37.0, 6, true);
        p.insert(p.end(), q.begin(), q.end());
        return Fill{p, {0.2f, 0.7f, 0.3f, 1}};
      }(),
      {contours(160.75, 120.6, 8.1, 4, false), {0.5f, 0.5f, 0.1f, 0.8f}},
  };
  raster::Scratch s;
  for (std::uint16_t workers : {0, 3}) {
    RenderContext culled(220, 420, workers), whole(220, 420, workers);
    culled.set_transform(tindrel_geom::Affine{1.01, 0.03, -0.02, 0.99, 0.4, 0.3});
    // The transform is copied from the other context, so the two differ in their paint and nothing
    // else.
    whole.set_transform(culled.transform());
    for (const Fill& f : fills) {
      culled.set_paint(raster::SolidPaint{f.rgba});
      culled.fill_path(f.path);
      // Both stops have the same colour, so the gradient looks solid but is not recorded as a
      // solid paint.
      whole.set_paint(raster::LinearGradient{{0, 0}, {100, 0}, {{0, f.rgba}, {1, f.rgba}}, raster::Extend::Pad});
      whole.fill_path(f.path);
    }
    const auto a = culled.render_new(s), b = whole.render_new(s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba) << workers << " workers";
    std::size_t painted = 0;
    for (std::size_t i = 3; i < a->rgba.size(); i += 4) painted += a->rgba[i] != 0;
    // Guards against two empty pictures being equal: a fortieth of the byte count is a tenth of
    // the 92400 pixels.
    EXPECT_GT(painted, a->rgba.size() / 40);
  }
}

// The fill of parts of a shared path is the fill of those parts copied out and joined in order:
// the same bounds and pixels, on one thread and on workers. Ranges past the end are cut to it;
// empty parts draw nothing.
TEST(Raster, FillOfPathPartsSameAsTheirCopy) {
  tindrel_geom::CurvePath whole;
  std::vector<std::uint32_t> starts;
  for (int i = 0; i < 5; ++i) {
    // starts holds the index where each contour begins. The path's length is added after the loop,
    // so contour i runs from starts[i] to starts[i + 1], the last one included.
    starts.push_back(static_cast<std::uint32_t>(whole.size()));
    const double x = 7.5 + 37.0 * i, y = 20.25 + 61.0 * i;
    const auto e = tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({x, y}, {x + 90, y + 70}));
    whole.insert(whole.end(), e.begin(), e.end());
  }
  starts.push_back(static_cast<std::uint32_t>(whole.size()));
  const auto shared = std::make_shared<const tindrel_geom::CurvePath>(whole);
  const std::uint32_t n = starts.back();
  // In order: the whole path, contours taken out of order, one contour twice, ranges that run past
  // the end, and an empty range.
  const raster::PathParts cases[] = {
      {{0, n}},
      {{starts[3], starts[5]}, {starts[0], starts[2]}},
      {{starts[1], starts[2]}, {starts[1], starts[2]}},
      {{starts[4], n + 40}, {n + 3, n + 9}},
      {{starts[2], starts[2]}},
  };
  raster::Scratch s;
  for (const auto& parts : cases) {
    tindrel_geom::CurvePath copy;
    for (auto [first, last] : parts) {
      // first is cut before last, because std::clamp needs its lower bound not to exceed the
      // upper. {n + 3, n + 9} becomes {n, n} and adds nothing. The pair is a copy, so the parts
      // given to the renderer keep their original ranges.
      first = std::min(first, n);
      last = std::clamp(last, first, n);
      copy.insert(copy.end(), whole.begin() + first, whole.begin() + last);
    }
    for (std::uint16_t workers : {0, 3}) {
      RenderContext a(300, 400, workers), b(300, 400, workers);
      for (RenderContext* c : {&a, &b}) {
        c->set_transform(tindrel_geom::Affine{0.98, 0.05, -0.04, 1.02, 1.3, 0.7});
        c->set_paint(raster::SolidPaint{{0.7f, 0.2f, 0.4f, 0.9f}});
      }
      a.fill_path_parts(shared, parts);
      b.fill_path(copy);
      // The empty range must leave both lists at the same length, and the bounds are read only
      // where there is an operation to read.
      ASSERT_EQ(a.ops().size(), b.ops().size()) << parts.size() << " parts";
      if (!a.ops().empty()) { EXPECT_EQ(a.ops()[0].device_bounds, b.ops()[0].device_bounds); }
      const auto pa = a.render_new(s), pb = b.render_new(s);
      ASSERT_TRUE(pa && pb);
      EXPECT_EQ(pa->rgba, pb->rgba) << parts.size() << " parts, " << workers << " workers";
    }
  }
}

TEST(Raster, TargetWiderThanCairosLimit) {
  // cairo image surfaces go up to 32767 pixels a side, so a target of 40000 has to be drawn in
  // pieces narrower than itself.
  RenderContext ctx(40000, 2, 2);
  ctx.set_paint(raster::SolidPaint{{0, 1, 0, 1}});
  // The fill starts below the limit and runs past it, so a seam or a shift at the limit would show
  // in the pixels probed below.
  ctx.fill_rect({32000, 0, 40000, 2});
  raster::Scratch s;
  auto p = ctx.render_new(s);
  ASSERT_TRUE(p);
  // Reads green and alpha from the first row. Pixel 31999 is the last one before the fill and must
  // be empty.
  auto at = [&](std::size_t x) { return std::array<int, 2>{p->rgba[x * 4 + 1], p->rgba[x * 4 + 3]}; };
  EXPECT_EQ(at(39999), (std::array<int, 2>{255, 255}));
  EXPECT_EQ(at(32767), (std::array<int, 2>{255, 255}));
  EXPECT_EQ(at(31999), (std::array<int, 2>{0, 0}));
}

TEST(Raster, DropShadowBeneathContent) {
  RenderContext ctx(60, 60, 0);
  // With no blur the shadow is the content moved by (10, 10), from 20 to 40 both ways. (35, 35)
  // lies in it but outside the red square, so exact values can be expected.
  ctx.push_layer(raster::LayerSpec{std::nullopt, {}, 1.0f, nullptr, raster::DropShadow{10, 10, 0, {0, 0, 1, 1}}});
  ctx.set_paint(raster::SolidPaint{{1, 0, 0, 1}});
  ctx.fill_rect({10, 10, 30, 30});
  ctx.pop_layer();
  raster::Scratch s;
  auto p = ctx.render_new(s);
  ASSERT_TRUE(p);
  auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 60 + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 4>{p->rgba[i], p->rgba[i + 1], p->rgba[i + 2], p->rgba[i + 3]};
  };
  EXPECT_EQ(at(15, 15), (std::array<int, 4>{255, 0, 0, 255}));  // content
  EXPECT_EQ(at(35, 35), (std::array<int, 4>{0, 0, 255, 255}));  // shadow only
  EXPECT_EQ(at(5, 5), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(Raster, PixelBudgetRefusesHugeTargets) {
  EXPECT_FALSE(raster::Pixmap::make(65535, 65535));
  EXPECT_TRUE(raster::Pixmap::make(16, 16));
  // The budget is 2^28 pixels: at it a target is allowed, one row more is refused.
  EXPECT_TRUE(raster::check_size(16384, 16384));
  EXPECT_FALSE(raster::check_size(16384, 16385));
  // Both sides fit the limit of 65535, yet the product is 268496895, which is 61439 over the
  // budget. The check has to look at the area as well as the sides.
  EXPECT_FALSE(raster::check_size(65535, 4097));
  auto rs = tindrel_render::new_renderer();
  const Document d = doc_with({});
  auto r = tindrel_render::draw_document_area(rs, d, 0, 0, 1e6, 1e6, 1, false);
  ASSERT_FALSE(r);
  // The request for 1e6 x 1e6 is reported as 65535 x 65535, so the sides are cut to that limit
  // before the budget is checked.
  EXPECT_NE(r.error().message().find("65535 x 65535"), std::string::npos);
}

// A layer that is pushed and not popped leaves the recording unfinished. render_new throws for it,
// unlike a target that is too large, which comes back as an empty or error result.
TEST(Raster, RenderingWithALayerOpenIsAProgrammingError) {
  RenderContext ctx(4, 4, 0);
  ctx.push_layer({});
  raster::Scratch s;
  EXPECT_THROW((void)ctx.render_new(s), std::logic_error);
}

}  // namespace
