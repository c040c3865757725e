#include "tracer/scrivet-cli/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>
#include <tbb/global_control.h>

#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-trace/centerline.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"

namespace {

using scrivet_cli::args::RunSettings;
using scrivet_cli::pipeline::TraceStop;
using scrivet_trace::coverage::FloatImage;
namespace pd = scrivet_cli::pathdata;

FloatImage white(std::size_t w, std::size_t h) {
  FloatImage img;
  img.width = w;
  img.height = h;
  img.data.assign(w * h * 4, 1.0f);
  return img;
}

TEST(CostOverrides, ClampedOrDefault) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Row {
    std::optional<double> bezier, corner;
    double cubic, angle;
  } rows[] = {{1, 0.5, 2, 1}, {20, 90, 12, 60}, {inf, nan, 6, 10}, {std::nullopt, std::nullopt, 6, 10}, {7, 15, 7, 15}};
  for (const auto& r : rows) {
    RunSettings s = RunSettings::defaults();
    s.bezier_cost = r.bezier;
    s.corner_angle = r.corner;
    EXPECT_EQ(scrivet_cli::cost_overrides(s), std::make_pair(r.cubic, r.angle));
  }
}

TEST(PenaltyPair, SizePenaltyFormula) {
  RunSettings s = RunSettings::defaults();
  auto p = scrivet_cli::pipeline::penalty_pair(s, 512, 1.0);
  EXPECT_EQ(p.tau, 2.0);
  EXPECT_NEAR(p.size_penalty, std::log(5120.0), 1e-12);
  s.precision = 1000;
  EXPECT_EQ(scrivet_cli::pipeline::penalty_pair(s, 100, 1.0).size_penalty, 1.0);
  EXPECT_EQ(scrivet_cli::pipeline::detail_scale(white(4, 4), s).first, 1.0);
}

TEST(TraceStop, DisplayAndDebug) {
  EXPECT_EQ(TraceStop::map_dumped("map.bin").display(), "planar map written to map.bin");
  EXPECT_EQ(TraceStop::flat_input().display(), "nothing to trace: the image is a single flat colour (--strict)");
  EXPECT_EQ(TraceStop::map_dump_failed("denied").display(), "could not write the planar map dump: denied");
  EXPECT_EQ(TraceStop::flat_input().debug(), "FlatInput");
  // The payload's debug form: quoted, with its quotes, backslashes and control characters escaped.
  struct Case {
    TraceStop stop;
    const char* debug;
  } cases[] = {
      {TraceStop::map_dumped("map.bin"), R"(MapDumped("map.bin"))"},
      {TraceStop::map_dumped("C:\\maps\\a \"b\".bin"), R"(MapDumped("C:\\maps\\a \"b\".bin"))"},
      {TraceStop::map_dump_failed("no\tspace\n\x01"), R"(MapDumpFailed("no\tspace\n\u{1}"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stop.debug(), c.debug);
}

TEST(ReflectPath, ArcAcrossVerticalAxis) {
  pd::TracedPath p{{1, 2}, {pd::Arc{3, 2, 0.3, false, true, {4, 5}}, pd::Line{{6, 1}}}, true};
  auto r = scrivet_cli::reflect_path(p, 0, 20);
  EXPECT_EQ(r.start, (pd::Point{19, 2}));
  const auto& a = std::get<pd::Arc>(r.segments[0]);
  EXPECT_EQ(a.phi, -0.3);
  EXPECT_FALSE(a.sweep);
  EXPECT_EQ(a.rx, 3);
  EXPECT_EQ(a.end, (pd::Point{16, 5}));
  EXPECT_EQ(std::get<pd::Line>(r.segments[1]).end, (pd::Point{14, 1}));
  EXPECT_EQ(scrivet_cli::reflect_path(p, 1, 10).start, (pd::Point{1, 8}));
}

TEST(Fills, NearFlatGradientBecomesItsMean) {
  scrivet_trace::gradient::LinearFill lin;
  lin.c0 = {0.5f, 0.5f, 0.5f};
  lin.c1 = {0.51f, 0.5f, 0.5f};
  auto f = scrivet_cli::pipeline::flatten_near_flat_gradient(scrivet_trace::gradient::RegionFill(lin));
  ASSERT_TRUE(f.is_flat());
  EXPECT_FLOAT_EQ(f.as_flat()->colour[0], 0.505f);
  // Only the two end colours are compared: a middle stop far from equal ends does not keep the ramp.
  lin.mids = {{0.5, {0.1f, 0.6f, 0.3f}}};
  EXPECT_TRUE(scrivet_cli::pipeline::flatten_near_flat_gradient(scrivet_trace::gradient::RegionFill(lin)).is_flat());
  lin.mids = {{0.5, {0.505f, 0.5f, 0.5f}}};
  EXPECT_TRUE(scrivet_cli::pipeline::flatten_near_flat_gradient(scrivet_trace::gradient::RegionFill(lin)).is_flat());
  lin.mids.clear();
  lin.c1 = {0.9f, 0.1f, 0.1f};
  EXPECT_FALSE(scrivet_cli::pipeline::flatten_near_flat_gradient(scrivet_trace::gradient::RegionFill(lin)).is_flat());
  // flat_fills: the palette colour, black out of range.
  RunSettings s = RunSettings::defaults();
  s.flat_fills = true;
  scrivet_trace::InkPalette pal;
  pal.srgb = {{0.1f, 0.2f, 0.3f}};
  const std::vector<std::uint64_t> index = {0, 5};
  const auto g = scrivet_trace::gradient::RegionFill(lin);
  EXPECT_EQ(scrivet_cli::pipeline::finalize_fill(g, 0, s, index, pal).as_flat()->colour, pal.srgb[0]);
  EXPECT_EQ(scrivet_cli::pipeline::finalize_fill(g, 1, s, index, pal).as_flat()->colour,
            (scrivet_trace::gradient::Rgb{0, 0, 0}));
}

TEST(PrepareInput, SizeLimitKeepsTheOutputSize) {
  struct Row {
    std::size_t w, h, tw, th;
  } rows[] = {{4096, 1000, 2048, 500}, {10, 5000, 8, 2048}};
  for (const auto& r : rows) {
    RunSettings s = RunSettings::defaults();
    s.no_unblock = true;
    s.fast = true;
    auto in = scrivet_cli::prepare_input(white(r.w, r.h), s, std::nullopt);
    EXPECT_EQ(in.image.width, r.tw);
    EXPECT_EQ(in.image.height, r.th);
    EXPECT_EQ(in.output_width, r.w);
    EXPECT_EQ(in.output_height, r.h);
    EXPECT_TRUE(in.resampled);
  }
  RunSettings s = RunSettings::defaults();
  s.max_dim = 0;
  EXPECT_FALSE(scrivet_cli::prepare_input(white(300, 20), s, std::nullopt).resampled);
}

// The intake's reads are those the colour path would make of the picture it prepared: the hairline
// read of an enlarged one, the picture over white (and its luma with the read). A fast trace has none.
TEST(PrepareInput, ReadsOfTheTracedPicture) {
  // A soft disc, drawn at four times its detail's size; hairline rings every few pixels.
  auto picture = [](std::size_t size, bool rings) {
    FloatImage img = white(size, size);
    for (std::size_t y = 0; y < size; ++y)
      for (std::size_t x = 0; x < size; ++x) {
        const double r = std::hypot(double(x) - size / 2.0, double(y) - size / 2.0);
        const float v = rings ? (static_cast<int>(r) % 4 == 0 ? 0.0f : 1.0f)
                              : static_cast<float>(std::clamp((r - 80.0) / 12.0, 0.0, 1.0));
        for (int c = 0; c < 3; ++c) img.data[4 * (y * size + x) + c] = c == 0 ? 1.0f : v;
        img.data[4 * (y * size + x) + 3] = x < 8 ? 0.5f : 1.0f;
      }
    return img;
  };
  RunSettings s = RunSettings::defaults();
  s.quiet = true;
  for (const bool rings : {false, true}) {
    const auto in = scrivet_cli::prepare_input(picture(320, rings), s, std::nullopt);
    const auto over_white = scrivet_trace::coverage::composite_over(in.image, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(in.reads.over_white.colour, over_white);
    // Only the enlarged disc is read for hairlines.
    ASSERT_EQ(in.reads.hairline.has_value(), !rings);
    if (rings) {
      EXPECT_TRUE(in.reads.over_white.luma.empty());
      EXPECT_TRUE(in.reads.over_white.grey.empty());
      continue;
    }
    EXPECT_EQ(in.reads.over_white.luma, scrivet_trace::coverage::luma_plane(over_white));
    std::vector<float> grey(over_white.size());
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (over_white[i][0] + over_white[i][1] + over_white[i][2]) / 3.0f;
    EXPECT_EQ(in.reads.over_white.grey, grey);
    const auto fresh = scrivet_cli::pipeline::hairline_read(in.image);
    EXPECT_EQ(in.reads.hairline->share, fresh.share);
    EXPECT_EQ(in.reads.hairline->block_coded, fresh.block_coded);
  }
  s.fast = true;
  const auto fast = scrivet_cli::prepare_input(picture(320, false), s, std::nullopt);
  EXPECT_FALSE(fast.reads.hairline.has_value());
  EXPECT_TRUE(fast.reads.over_white.colour.empty());
}

TEST(PlanarMapDump, LayoutAndMissingSigma) {
  scrivet_trace::planar::PlanarMap map;
  map.face_count = 2;
  scrivet_trace::planar::PlanarEdge e;
  e.points = {{1, 2}, {3, 4}};
  e.sigmas = {0.5};
  e.left = 0;
  e.right = 1;
  map.edges.push_back(e);
  const std::string d = scrivet_cli::pipeline::planar_map_dump(map, 10, 20);
  ASSERT_EQ(d.size(), 16u + 13u + 2u * 12u);
  float last = 0;
  std::memcpy(&last, d.data() + d.size() - 4, 4);
  EXPECT_EQ(last, 0.1f);
}

TEST(Pipeline, FlatImageWarnsAlsoWhenQuiet) {
  for (const bool strict : {false, true}) {
    RunSettings s = RunSettings::defaults();
    s.quiet = true;
    s.strict = strict;
    testing::internal::CaptureStderr();
    auto r = scrivet_cli::run_pipeline(white(16, 16), s, std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<bool>(r), !strict);
    EXPECT_NE(err.find("warning: nothing to trace -- the image is a single flat colour\n"), std::string::npos) << err;
  }
}

TEST(Pipeline, FlatStrictImageStops) {
  RunSettings s = RunSettings::defaults();
  s.strict = true;
  auto r = scrivet_cli::run_pipeline(white(16, 16), s, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nothing to trace: the image is a single flat colour (--strict)");
}

// White with a dark disc of radius r in the middle: two-ink line art.
FloatImage disc(std::size_t w, std::size_t h, double r) {
  FloatImage img = white(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) < r)
        for (int c = 0; c < 3; ++c) img.data[(y * w + x) * 4 + c] = 0.1f;
  return img;
}

TEST(Pipeline, CoverageModeTracesContoursInBothEntries) {
  RunSettings s = RunSettings::defaults();
  s.coverage = true;
  auto r = scrivet_cli::run_pipeline(disc(40, 30, 9), s, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->warnings.size(), 3u);
  EXPECT_EQ(r->warnings[0].rfind("coverage      sigma_alpha ", 0), 0u) << r->warnings[0];
  EXPECT_EQ(r->warnings[1], "contours      1");
  EXPECT_EQ(r->warnings[2].rfind("anchors       ", 0), 0u) << r->warnings[2];
  EXPECT_NE(r->svg.find("fill-rule=\"evenodd\""), std::string::npos) << r->svg;

  // The first trace drops the lines and works with monochrome off, so the white ground stays.
  s.monochrome = true;
  s.no_background = true;
  const auto once = scrivet_cli::pipeline::trace_once(disc(40, 30, 9), s);
  ASSERT_TRUE(once);
  EXPECT_NE(once->find("fill=\"#ffffff\""), std::string::npos) << *once;
  EXPECT_NE(once->find("fill-rule=\"evenodd\""), std::string::npos) << *once;
}

// The first trace takes its detail scale and size penalty from the picture it was given, before the
// layer search: a white mark on a clear ground, flattened over a dark matte, measures otherwise.
TEST(Pipeline, FirstTraceTakesItsPenaltyFromThePictureGiven) {
  FloatImage img = white(96, 96);
  for (std::size_t y = 0; y < 96; ++y)
    for (std::size_t x = 0; x < 96; ++x) {
      const double dx = double(x / 3) + 0.5 - 16.0, dy = double(y / 3) + 0.5 - 16.0, a = std::atan2(dy, dx);
      const bool ink = std::hypot(dx, dy) < 9.0 + 1.5 * std::sin(7 * a) + 0.8 * std::cos(3 * a);
      img.data[(y * 96 + x) * 4 + 3] = ink ? 1.0f : 0.0f;
    }
  RunSettings s = RunSettings::defaults();
  s.quiet = true;
  s.content_units = true;
  s.native_alpha = false;
  const auto layers = scrivet_cli::alpha::flatten_transparency(img, true, s.cutout, s.native_alpha);
  ASSERT_TRUE(layers);
  const double given = scrivet_cli::pipeline::detail_scale(img, s).first;
  ASSERT_NE(given, scrivet_cli::pipeline::detail_scale(layers->image, s).first);
  const RunSettings effective = scrivet_cli::pipeline::settings_for_input(s, layers).value_or(s);
  const auto pair = scrivet_cli::pipeline::penalty_pair(s, 96.0, given);
  const auto expected = scrivet_cli::pipeline::trace_colour(layers->image, effective, pair, layers, nullptr);
  ASSERT_TRUE(expected);
  const auto once = scrivet_cli::pipeline::trace_once(img, s);
  ASSERT_TRUE(once);
  EXPECT_EQ(*once, expected->svg);
}

// After a restore the rest of the run traces the picture as restored, the super-resolution stage's
// first trace too: where that trace is the result, it is the one a run without the upscaler makes. On
// bands of nearly one colour the restored flag (a lossy source) decides which of them are one ink.
TEST(Pipeline, FirstTraceAfterARestoreTracesItAsRestored) {
  FloatImage img = white(64, 48);
  for (std::size_t y = 0; y < 48; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      float* p = &img.data[(y * 64 + x) * 4];
      p[0] = 0.5f + float(x / 8) * 0.012f;
      p[1] = 0.4f;
      p[2] = y < 24 ? 0.3f : 0.32f;
    }
  RunSettings plain = RunSettings::defaults();
  plain.restored = 2;  // as the library entry settles it
  ASSERT_NE(*scrivet_cli::pipeline::trace_once(img, plain), [&] {
    RunSettings r = plain;
    r.restored = 1;
    return *scrivet_cli::pipeline::trace_once(img, r);
  }());
  RunSettings s = plain;
  s.restore = 1;
  s.restore_command = std::string(FAKE_PROGRAM) + " copy {in} {out}";
  const auto final_trace = scrivet_cli::run_pipeline(img, s, std::nullopt);
  ASSERT_TRUE(final_trace) << final_trace.error();
  s.sr = 0;
  s.sr_threshold = 1e9;  // never needed: the first trace is the result
  const auto reused = scrivet_cli::run_pipeline(img, s, std::nullopt);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_FALSE(reused->penalty.has_value());
  ASSERT_EQ(reused->warnings.size(), 2u);
  EXPECT_TRUE(reused->warnings[1].starts_with("sr            residual ")) << reused->warnings[1];
  EXPECT_EQ(reused->svg, final_trace->svg);
}

TEST(NoiseEstimate, SmallImagesAndSoftEdges) {
  using scrivet_trace::coverage::noise_estimate;
  const std::vector<scrivet_trace::coverage::Rgb> tiny(4, {0.5f, 0.5f, 0.5f});
  EXPECT_EQ(noise_estimate(tiny, 2, 2), (std::pair<double, double>{1.0, 0.0}));
  EXPECT_EQ(noise_estimate(tiny, 100, 2), (std::pair<double, double>{1.0, 0.0}));
  EXPECT_EQ(noise_estimate(tiny, 10, 10), (std::pair<double, double>{1.0, 0.0}));  // buffer too short
  // Hard step: one pixel per edge; the same step blurred over several pixels: wider than the intake limit.
  for (const auto& [ramp, wide] : {std::pair{0.0, false}, std::pair{6.0, true}}) {
    const std::size_t w = 40, h = 40;
    std::vector<scrivet_trace::coverage::Rgb> rgb(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const double t = ramp == 0.0 ? (x < 20 ? 0.0 : 1.0) : std::clamp((x + 0.5 - 20.0) / ramp + 0.5, 0.0, 1.0);
        const float v = static_cast<float>(t * t);  // curved, so the inside of the ramp is measured too
        rgb[y * w + x] = {v, v, v};
      }
    const auto [first, second] = noise_estimate(rgb, w, h);
    EXPECT_EQ(first >= 1.5, wide) << first;
    EXPECT_GE(second, 0.0);
  }
}

TEST(PrepareFades, OneEntryPerRegion) {
  namespace grad = scrivet_trace::gradient;
  const grad::FadePair fade{grad::RegionFill::flat({1, 0, 0}), grad::RegionFill::flat({0.25f, 0.25f, 0.25f})};
  const std::vector<std::optional<grad::FadePair>> records = {std::nullopt, fade, fade};
  const auto paints = scrivet_cli::pipeline::prepare_fades(records, 4);
  ASSERT_EQ(paints.size(), 4u);
  EXPECT_FALSE(paints[0]);
  ASSERT_TRUE(paints[1]);
  EXPECT_EQ(paints[1]->flat_opacity, 0.25f);
  ASSERT_TRUE(paints[1]->paint);
  EXPECT_FALSE(paints[1]->paint("f1").second.empty());
  EXPECT_TRUE(paints[2]);
  EXPECT_FALSE(paints[3]);
  EXPECT_EQ(scrivet_cli::pipeline::prepare_fades(records, 1).size(), 1u);
}

TEST(FastFitEdge, ShapesAndContrast) {
  namespace planar = scrivet_trace::planar;
  using scrivet_trace::RegionFit;
  const std::vector<RegionFit> sharp = {RegionFit::flat({1, 1, 1}), RegionFit::flat({0, 0, 0})};
  const std::vector<RegionFit> faint = {RegionFit::flat({0.5f, 0.5f, 0.5f}), RegionFit::flat({0.52f, 0.5f, 0.5f})};
  planar::PlanarEdge ring;
  ring.closed = true;
  ring.right = 1;
  for (int k = 0; k < 64; ++k)
    ring.points.push_back({20 + 10 * std::cos(k * M_PI / 32), 20 + 10 * std::sin(k * M_PI / 32)});
  const auto circle = scrivet_trace::fast::fit_edge(ring, scrivet_cli::pipeline::kFastFitSettings, sharp);
  ASSERT_EQ(circle.shape.kind, 0);
  EXPECT_NEAR(circle.shape.params[0], 10.0, 0.1);

  // A ripple of one pixel is kept between black and white but smoothed away between two close greys.
  planar::PlanarEdge ripple;
  ripple.right = 1;
  for (int x = 0; x <= 40; ++x) ripple.points.push_back({double(x), (x / 4) % 2 == 0 ? 0.0 : 1.0});
  const auto kept = scrivet_trace::fast::fit_edge(ripple, scrivet_cli::pipeline::kFastFitSettings, sharp);
  const auto smooth = scrivet_trace::fast::fit_edge(ripple, scrivet_cli::pipeline::kFastFitSettings, faint);
  EXPECT_EQ(kept.shape.kind, -1);
  EXPECT_EQ(kept.path.start, ripple.points.front());
  EXPECT_GT(kept.path.segments.size(), smooth.path.segments.size());
}

// A closed piece of a line in grain, eight pixels by one, whose fit ran both sides onto one chord: it
// keeps its measured outline between a line's ink and its ground, not between two close shades, nor
// when it is no stroke (a blob of grain) or the fit enclosed its area.
TEST(LinePieces, AClosedUpStrokeKeepsItsOutline) {
  namespace pl = scrivet_cli::pipeline;
  using scrivet_trace::RegionFit;
  const std::vector<RegionFit> line = {RegionFit::flat({1, 1, 1}), RegionFit::flat({0.38f, 0.38f, 0.38f})};
  const std::vector<RegionFit> shades = {RegionFit::flat({0.5f, 0.5f, 0.5f}), RegionFit::flat({0.55f, 0.55f, 0.55f})};
  auto ring = [](double len, double wide) {
    scrivet_trace::planar::PlanarEdge e;
    e.closed = true;
    e.right = 1;
    for (double x = 0; x < len; x += 1) e.points.push_back({x, 0});
    for (double x = len; x > 0; x -= 1) e.points.push_back({x, wide});
    e.sigmas.assign(e.points.size(), 0.3);
    return e;
  };
  auto chord = [](const scrivet_trace::planar::PlanarEdge& e) {
    pd::TracedPath p{e.points.front(), {pd::Line{e.points[e.points.size() / 2]}, pd::Line{e.points.front()}}, true};
    return pl::BoundaryFit{p, {}, {}};
  };
  const struct {
    const char* what;
    scrivet_trace::planar::PlanarEdge edge;
    std::vector<RegionFit> fills;
    bool keeps;
  } cases[] = {
      {"a line piece", ring(8, 1), line, true},
      {"between two shades", ring(8, 1), shades, false},
      {"a blob, no stroke", ring(4, 4), line, false},
  };
  for (const auto& c : cases) {
    std::vector<scrivet_trace::planar::PlanarEdge> edges{c.edge};
    std::vector<pl::BoundaryFit> fits{chord(c.edge)};
    EXPECT_EQ(pl::keep_line_pieces(edges, c.fills, fits), c.keeps ? 1u : 0u) << c.what;
    const double area = std::abs(scrivet_fit::signed_area(pd::flatten_ring(pd::Ring{{0, false}}, {fits[0].path})));
    EXPECT_NEAR(area, c.keeps ? std::abs(scrivet_fit::signed_area(c.edge.points)) : 0.0, 1e-9) << c.what;
  }
  // A fit that encloses the piece's area stays as it is.
  const auto e = ring(8, 1);
  pd::TracedPath box{{0, 0}, {pd::Line{{8, 0}}, pd::Line{{8, 1}}, pd::Line{{0, 1}}, pd::Line{{0, 0}}}, true};
  std::vector<pl::BoundaryFit> fits{{box, {}, {}}};
  EXPECT_EQ(pl::keep_line_pieces({e}, line, fits), 0u);
  EXPECT_EQ(fits[0].path, box);
}

TEST(FitBoundaries, EdgesPastTheDeadlineTakeTheFastFitter) {
  namespace pl = scrivet_cli::pipeline;
  // A dark disc and a red bar on white: curved and straight edges.
  FloatImage img = white(48, 40);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 48; ++x) {
      float* p = &img.data[(y * 48 + x) * 4];
      if (std::hypot(x + 0.5 - 16, y + 0.5 - 20) < 11) p[0] = p[1] = p[2] = 0.1f;
      else if (x >= 32 && x < 44 && y >= 6 && y < 34) p[1] = p[2] = 0.1f;
    }
  const auto trace = scrivet_trace::coverage::trace_colour_regions(img, {}, std::nullopt);
  const auto& edges = trace.map.edges;
  ASSERT_GE(edges.size(), 2u);
  const auto inputs = pl::edge_fit_inputs(edges, 1.0);
  const std::vector<double> m(edges.size(), 1.0);
  const pl::FitContext ctx{{}, {2.0, std::log(480.0)}};
  const auto now = std::chrono::steady_clock::now();
  const auto plain = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, std::nullopt);
  const auto early = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, now + std::chrono::hours(1));
  const auto late = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, now - std::chrono::seconds(1));
  ASSERT_EQ(late.size(), edges.size());
  bool differs = false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(early[i].path, plain[i].path) << i;
    EXPECT_EQ(early[i].shape, plain[i].shape) << i;
    const auto fast = scrivet_trace::fast::fit_edge(edges[i], pl::kFastFitSettings, trace.fits);
    EXPECT_EQ(late[i].path, fast.path) << i;
    EXPECT_EQ(late[i].shape, fast.shape) << i;
    differs = differs || !(fast.path == plain[i].path);
  }
  EXPECT_TRUE(differs);  // the two fitters are told apart
  // A thread still inside another trace's passed deadline runs an unbudgeted fit to the end.
  const scrivet_fit::multimodel::FitDeadline other(now - std::chrono::seconds(1));
  const auto inside = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, std::nullopt);
  for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(inside[i].path, plain[i].path) << i;
}

TEST(FitBoundaries, LongEdgeWhosePrimitiveRunsBesideItsCurve) {
  namespace pl = scrivet_cli::pipeline;
  // A soft-edged ellipse, long enough that its primitive fit runs beside the curve fit.
  FloatImage img = white(180, 150);
  for (std::size_t y = 0; y < 150; ++y)
    for (std::size_t x = 0; x < 180; ++x) {
      const double r = std::hypot((x + 0.5 - 90) / 80.0, (y + 0.5 - 75) / 62.0);
      const float v = static_cast<float>(std::clamp((r - 1.0) * 40.0 + 0.5, 0.0, 1.0));
      float* p = &img.data[(y * 180 + x) * 4];
      p[0] = p[1] = p[2] = 0.15f + 0.85f * v;
    }
  const auto trace = scrivet_trace::coverage::trace_colour_regions(img, {}, std::nullopt);
  const auto& edges = trace.map.edges;
  const auto longest = std::max_element(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
    return a.points.size() < b.points.size();
  });
  ASSERT_NE(longest, edges.end());
  ASSERT_GE(longest->points.size(), 256u);
  const auto inputs = pl::edge_fit_inputs(edges, 1.0);
  const std::vector<double> m(edges.size(), 1.0);
  const pl::FitContext ctx{{}, {2.0, std::log(1800.0)}};
  const auto now = std::chrono::steady_clock::now();
  const auto plain = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, std::nullopt);
  const auto again = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, now + std::chrono::hours(1));
  const auto late = pl::fit_boundaries(ctx, edges, inputs, m, trace.fits, now - std::chrono::seconds(1));
  const std::size_t k = static_cast<std::size_t>(longest - edges.begin());
  EXPECT_GE(plain[k].shape.kind, 0);  // a primitive shape won
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(again[i].path, plain[i].path) << i;
    EXPECT_EQ(again[i].shape, plain[i].shape) << i;
    const auto fast = scrivet_trace::fast::fit_edge(edges[i], pl::kFastFitSettings, trace.fits);
    EXPECT_EQ(late[i].path, fast.path) << i;
  }
}

// One edge through the boundary fit: an exact circle takes the primitive, starting at the first sample.
TEST(FitBoundary, ExactCircleTakesThePrimitive) {
  namespace pl = scrivet_cli::pipeline;
  std::vector<scrivet_core::Point> pts;
  for (int k = 0; k < 96; ++k) {
    const double a = 2.0 * 3.141592653589793 * k / 96.0 + 0.3;
    pts.push_back({40.0 + 12.0 * std::cos(a), 30.0 + 12.0 * std::sin(a)});
  }
  const scrivet_core::SigmaPoints input(pts, std::vector<double>(pts.size(), 0.05), true);
  tl::Mutex<std::vector<pl::FitTime>> work;
  const pl::FitContext ctx{{}, {2.0, std::log(480.0)}, false, &work};
  const auto fit = pl::fit_boundary(ctx, input, 1.0);
  EXPECT_EQ(fit.shape.kind, 0);
  EXPECT_EQ(fit.path.start, pts.front());
  EXPECT_TRUE(fit.path.closed);
  EXPECT_TRUE(work.lock_or_panic("ring-work list")->empty());  // timing off
}

// The boundary fit is the curve fit's (or the primitive's) answer as it comes: a staircase ring of
// sharp points whose fit runs its sides together is not swapped for its measured polygon.
TEST(FitBoundary, RingKeepsTheCurveFitsAnswer) {
  namespace pl = scrivet_cli::pipeline;
  const std::vector<scrivet_core::Point> pts = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2},
                                                {3, 3}, {2, 3}, {2, 2}, {1, 2}, {1, 1}, {0, 1}};
  const scrivet_core::SigmaPoints input(pts, std::vector<double>(pts.size(), 0.05), true);
  tl::Mutex<std::vector<pl::FitTime>> work;
  const double penalty = 2.0 * std::log(4800.0);
  const pl::FitContext ctx{{}, {2.0, penalty}, false, &work};
  const auto fit = pl::fit_boundary(ctx, input, 1.0);
  const auto curve = scrivet_fit::multimodel::fit_path(input, {2.0, penalty});
  EXPECT_EQ(fit.shape.kind, -1);
  EXPECT_EQ(fit.path.segments, curve.segments);
  EXPECT_LT(fit.path.segments.size(), pts.size());
}

// A primitive that costs less than any curve could is taken without the curve's scan (no ring time is
// recorded on one thread), and the answer is the one both fits give when weighed against each other;
// on several threads a long ring's curve, begun beside the primitive, is given up when the primitive
// wins, with the same answer. A ring no primitive fits is scanned.
TEST(FitBoundary, APrimitiveUnderAnyCurvesCostSkipsTheScan) {
  namespace pl = scrivet_cli::pipeline;
  namespace pr = scrivet_fit::primitives;
  using P = scrivet_core::Point;
  auto ring = [](std::size_t n, double rx, double ry, double spikes) {
    std::vector<P> pts;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = 2.0 * 3.141592653589793 * double(k) / double(n) + 0.3;
      const double r = 1.0 + spikes * std::cos(5.0 * a);
      pts.push_back({60.0 + r * rx * std::cos(a), 50.0 + r * ry * std::sin(a)});
    }
    return pts;
  };
  auto box = [](double w, double h) {
    std::vector<P> pts;
    for (double x = 0; x < w; x += 0.5) pts.push_back({10 + x, 10});
    for (double y = 0; y < h; y += 0.5) pts.push_back({10 + w, 10 + y});
    for (double x = w; x > 0; x -= 0.5) pts.push_back({10 + x, 10 + h});
    for (double y = h; y > 0; y -= 0.5) pts.push_back({10, 10 + y});
    return pts;
  };
  struct Case {
    const char* name;
    std::vector<P> pts;
    bool scanned;
  } cases[] = {
      {"short circle", ring(96, 12, 12, 0), false},
      {"long circle", ring(400, 40, 40, 0), false},
      {"long ellipse", ring(360, 45, 20, 0), false},
      {"rectangle", box(70, 40), false},
      {"star", ring(300, 40, 40, 0.3), true},
  };
  const pl::PenaltyPair pair{2.0, std::log(4800.0)};
  const scrivet_fit::FitParams params{pair.tau, pair.size_penalty};
  for (const auto& c : cases) {
    const scrivet_core::SigmaPoints input(c.pts, std::vector<double>(c.pts.size(), 0.05), true);
    // The choice made the long way: both fits, the curve kept unless it costs more.
    const auto curve = scrivet_fit::multimodel::fit_path(input, params);
    const auto prim = pr::fit_primitive(c.pts, c.pts.size(), input.sigmas, input.sigmas.size(), true, params);
    const double curve_cost = params.weight * scrivet_fit::subpath_cost(curve) +
                              0.5 * scrivet_fit::curves::path_chi2(c.pts, input.sigmas, curve.start, curve.segments);
    const bool prim_wins = prim && curve_cost > prim->cost;
    EXPECT_EQ(prim_wins, !c.scanned) << c.name;
    const pd::TracedPath expected = prim_wins ? pd::TracedPath{c.pts.front(), prim->segments, true} : curve;
    for (const int threads : {1, 4}) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      tl::Mutex<std::vector<pl::FitTime>> work;
      const pl::FitContext ctx{{}, pair, true, &work};
      const auto fit = pl::fit_boundary(ctx, input, 1.0);
      EXPECT_EQ(fit.path, expected) << c.name << " on " << threads;
      EXPECT_EQ(fit.shape.kind, prim_wins ? static_cast<std::int64_t>(prim->kind) : -1) << c.name << " on " << threads;
      if (threads == 1) {
        EXPECT_EQ(work.lock_or_panic("ring-work list")->size(), c.scanned ? 1u : 0u) << c.name;
      }
    }
  }
}

// Points a pixel corner apart along the canvas frame through `stops` (the ends may lie between pixel
// corners, where another edge meets the frame).
std::vector<scrivet_core::Point> frame_walk(const std::vector<scrivet_core::Point>& stops) {
  std::vector<scrivet_core::Point> out{stops.front()};
  for (std::size_t k = 1; k < stops.size(); ++k) {
    const scrivet_core::Point a = out.back(), b = stops[k];
    const bool vertical = a.x == b.x;
    const double from = vertical ? a.y : a.x, to = vertical ? b.y : b.x, dir = to > from ? 1.0 : -1.0;
    for (double v = dir > 0 ? std::floor(from + 0.5) + 0.5 : std::ceil(from + 0.5) - 1.5; (to - v) * dir > 0; v += dir)
      out.push_back(vertical ? scrivet_core::Point{a.x, v} : scrivet_core::Point{v, a.y});
    out.push_back(b);
  }
  return out;
}

// Edges along the canvas frame skip the curve scan (no ring time is recorded for them) and come out as
// their straight runs: a closed one around the canvas as its rectangle, an open one between two
// junctions as its runs, to the bit as the scan made them, also where a junction's rounding puts it a
// unit in the last place off the frame. Only where a leg of a few points meets a canvas corner does the
// path differ: the scan cut that corner. An edge off the frame is scanned.
TEST(FitBoundary, FrameEdgesAreTheirStraightRunsWithoutTheScan) {
  namespace pl = scrivet_cli::pipeline;
  using P = scrivet_core::Point;
  struct Case {
    const char* name;
    std::uint64_t w, h;
    std::vector<P> stops;
    bool closed, scanned, cut = false;  // cut: the scan cuts a corner (legs of 3 and 2 points, no junction sigmas)
    bool rounded = false;               // the last point a unit in the last place off the frame
  } cases[] = {
      {"frame", 120, 80, {{-0.5, -0.5}, {-0.5, 79.5}, {119.5, 79.5}, {119.5, -0.5}, {-0.5, -0.5}}, true, false},
      {"square frame", 24, 24, {{-0.5, -0.5}, {23.5, -0.5}, {23.5, 23.5}, {-0.5, 23.5}, {-0.5, -0.5}}, true, false},
      {"three sides", 120, 80, {{-0.5, 30.37}, {-0.5, -0.5}, {119.5, -0.5}, {119.5, 52.81}}, false, false},
      {"rounded junction", 120, 80, {{-0.5, 30.37}, {-0.5, -0.5}, {119.5, -0.5}, {119.5, 52.81}}, false, false, false,
       true},
      {"one side", 120, 80, {{31.2, -0.5}, {77.9, -0.5}}, false, false},
      {"thinned", 500, 300, {{-0.5, 99.25}, {-0.5, -0.5}, {499.5, -0.5}, {499.5, 180.75}}, false, false},
      {"short legs", 120, 80, {{116.5, -0.5}, {119.5, -0.5}, {119.5, 1.5}}, false, false, true},
      {"inside", 120, 80, {{10.5, 30.37}, {10.5, 10.5}, {60.5, 10.5}}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<P> pts = frame_walk(c.stops);
    if (c.closed) pts.pop_back();
    if (c.rounded) pts.back().x = std::nextafter(pts.back().x, 1e9);
    std::vector<double> sig(pts.size(), 0.5);
    if (!c.closed && !c.cut) sig.front() = sig.back() = 0.06;
    const scrivet_core::SigmaPoints input(pts, sig, c.closed);
    tl::Mutex<std::vector<pl::FitTime>> work, scan_work;
    const pl::PenaltyPair pair{2.0, std::log(480.0)};
    const pl::FitContext ctx{{}, pair, true, &work, false, c.w, c.h};
    // No canvas: every edge is scanned but a closed one, whose rectangle costs less than any curve.
    const pl::FitContext scan{{}, pair, true, &scan_work};
    const auto fit = pl::fit_boundary(ctx, input, 1.0);
    const auto before = pl::fit_boundary(scan, input, 1.0);
    if (c.cut) EXPECT_EQ(before.path.segments.size(), c.stops.size() - 2) << c.name;
    else EXPECT_EQ(fit.path, before.path) << c.name;
    EXPECT_EQ(fit.shape, before.shape) << c.name;
    EXPECT_EQ(work.lock_or_panic("ring-work list")->size(), c.scanned ? 1u : 0u) << c.name;
    EXPECT_EQ(scan_work.lock_or_panic("ring-work list")->size(), c.closed ? 0u : 1u) << c.name;
    if (c.scanned) continue;
    EXPECT_EQ(fit.shape.kind, c.closed ? 2 : -1) << c.name;
    ASSERT_EQ(fit.path.segments.size() + 1, c.stops.size()) << c.name;
    EXPECT_NEAR(fit.path.start.x, c.stops[0].x, 1e-9) << c.name;
    EXPECT_NEAR(fit.path.start.y, c.stops[0].y, 1e-9) << c.name;
    for (std::size_t k = 0; k < fit.path.segments.size(); ++k) {
      ASSERT_TRUE(std::holds_alternative<pd::Line>(fit.path.segments[k])) << c.name << " " << k;
      EXPECT_NEAR(fit.path.segments[k].end().x, c.stops[k + 1].x, 1e-9) << c.name << " " << k;
      EXPECT_NEAR(fit.path.segments[k].end().y, c.stops[k + 1].y, 1e-9) << c.name << " " << k;
    }
  }
}

// The path residual counts a sigma below 0.001 as 0.001 (the fit input keeps sigmas down to 1e-6, but
// the residual's floor is its own): a point 0.01 off a line costs (0.01 / max(sigma, 0.001))^2.
TEST(FitBoundary, ChiSquareFloorsSigmasAtAThousandth) {
  std::vector<scrivet_core::Point> pts;
  for (int x = 0; x <= 10; ++x) pts.push_back({double(x), 0.01});
  const std::vector<pd::Segment> line{pd::Line{{10, 0}}};
  struct Case {
    double sigma, chi2;
  } cases[] = {{1e-5, 1100.0}, {1e-6, 1100.0}, {0.001, 1100.0}, {0.002, 275.0}, {0.01, 11.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(scrivet_fit::curves::path_chi2(pts, std::vector<double>(pts.size(), c.sigma), {0, 0}, line), c.chi2,
                c.chi2 * 1e-9)
        << c.sigma;
}

// A crisp diagonal of four black pixels, each its own face, meeting at corners. The pixel corners
// replace a fit only where they lie closer to the picture: a fit that cuts each pixel's corners is
// redrawn, one that already runs on the corners is left as fitted (before, every such face was).
TEST(ThinFaceHold, CornersReplaceOnlyAFitFurtherFromThePicture) {
  namespace planar = scrivet_trace::planar;
  namespace grad = scrivet_trace::gradient;
  const std::size_t W = 8, H = 8;
  FloatImage img = white(W, H);
  std::vector<std::uint16_t> labels(W * H, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = (2 + k) * W + 2 + k;
    labels[i] = static_cast<std::uint16_t>(1 + k);
    for (int c = 0; c < 3; ++c) img.data[4 * i + c] = 0.0f;
  }
  const std::vector<grad::RegionFill> fills = {grad::RegionFill::flat({1, 1, 1}), grad::RegionFill::flat({0, 0, 0}),
                                               grad::RegionFill::flat({0, 0, 0}), grad::RegionFill::flat({0, 0, 0}),
                                               grad::RegionFill::flat({0, 0, 0})};
  const std::vector<std::uint64_t> ink = {0, 1, 1, 1, 1};
  const planar::PlanarMap map = planar::build_map(labels, W, H, 5);
  const auto rings = scrivet_cli::pipeline::path_rings(planar::face_rings(map));
  const auto whole = scrivet_cli::pipeline::whole_pixels(img, labels, fills, 0.08f);
  // Each pixel is one closed ring of its four corners; cut, it runs through the sides' middles.
  auto drawn = [&](bool cut) {
    std::vector<pd::TracedPath> paths;
    for (const auto& e : map.edges) {
      std::vector<scrivet_trace::planar::Point> pts = e.points;
      if (cut && e.left != planar::OUTSIDE_FACE && e.right != planar::OUTSIDE_FACE)
        for (std::size_t k = 0; k < pts.size(); ++k) {
          const auto& a = e.points[k];
          const auto& b = e.points[(k + 1) % pts.size()];
          pts[k] = {(a.x + b.x) / 2, (a.y + b.y) / 2};
        }
      pd::TracedPath p{pts.front(), {}, e.closed};
      for (std::size_t k = 1; k < pts.size(); ++k) p.segments.push_back(pd::Line{pts[k]});
      p.segments.push_back(pd::Line{pts.front()});
      paths.push_back(std::move(p));
    }
    return paths;
  };
  const scrivet_cli::pipeline::InkImage measured{&img, fills};
  struct Row {
    const char* name;
    bool chords, measure;
    bool redrawn;
  } rows[] = {{"corners cut, measured", true, true, true},
              {"on the corners, measured", false, true, false},
              {"on the corners, unmeasured", false, false, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto paths = drawn(r.chords);
    const std::uint64_t n = scrivet_cli::pipeline::keep_thin_face_areas(
        map.edges, rings, labels, W, H, ink, whole, {}, r.measure ? &measured : nullptr, paths);
    EXPECT_EQ(n > 0, r.redrawn) << n;
  }
}

// The thin-face pass asks for whole-pixel flags only at blocks of four whose diagonals are not each one
// face, and for the ink areas of some faces only: those come out as the full measures give them, bit
// for bit, and the rest are left 0.
TEST(ThinFaceHold, RestrictedMeasuresAgreeWithTheFullOnes) {
  namespace grad = scrivet_trace::gradient;
  const std::size_t W = 12, H = 10;
  FloatImage img = white(W, H);
  std::vector<std::uint16_t> labels(W * H, 0);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      labels[i] = x == y ? 1 : (x + y == 9 ? 2 : (x > 7 ? 3 : 0));
      const float v = labels[i] == 0 ? 1.0f : 0.1f * float(labels[i]);
      for (int c = 0; c < 3; ++c) img.data[4 * i + c] = v + 0.01f * float((i * 7 + c) % 11);
    }
  const std::vector<grad::RegionFill> fills = {grad::RegionFill::flat({1, 1, 1}), grad::RegionFill::flat({0.1, 0.1, 0.1}),
                                               grad::RegionFill::flat({0.2, 0.2, 0.2}),
                                               grad::RegionFill::flat({0.3, 0.3, 0.3})};
  const auto all = scrivet_cli::pipeline::whole_pixels(img, labels, fills, 0.08f);
  const auto crossed = scrivet_cli::pipeline::whole_pixels(img, labels, fills, 0.08f, true);
  std::vector<std::uint8_t> at(W * H, 0);
  for (std::size_t y = 0; y + 1 < H; ++y)
    for (std::size_t x = 0; x + 1 < W; ++x) {
      const std::size_t i = y * W + x;
      if (labels[i] != labels[i + W + 1] || labels[i + 1] != labels[i + W]) at[i] = at[i + 1] = at[i + W] = at[i + W + 1] = 1;
    }
  ASSERT_EQ(crossed.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(crossed[i], at[i] ? all[i] : 0) << i;
  const auto areas = scrivet_cli::pipeline::face_ink_areas(img, labels, fills, 4);
  const std::vector<std::uint8_t> wanted = {0, 1, 0, 1};
  const auto some = scrivet_cli::pipeline::face_ink_areas(img, labels, fills, 4, wanted);
  ASSERT_EQ(some.size(), areas.size());
  for (std::size_t f = 0; f < areas.size(); ++f) EXPECT_EQ(some[f], wanted[f] ? areas[f] : 0.0) << f;
}

}  // namespace

namespace {

namespace planar = scrivet_trace::planar;
namespace grad = scrivet_trace::gradient;

// A grey line one pixel high across a white field, its upper side drawn `stray` into it over four
// pixels (a fit wandering within the noise), and the picture's line there whole, a gap or some share of
// its ink. Only a strayed side over pixels that hold the ink is pulled back out; the line's ends stay
// where they were. A JPEG copy's blocks spread a line's step over two pixels of about 0.6 and 0.4.
// Where a field below in the line's ink makes it the paper's, the line is one still (a flag's lettering
// in the field's green on a white band), but not a white one on grey: that is a gap between two inks.
TEST(GrainLines, AStrayedSideIsPulledBackWhereThePictureHasTheInk) {
  const std::size_t W = 24;
  constexpr auto kBlock = scrivet_cli::pipeline::kBlockLineShares;
  struct Row {
    const char* name;
    double stray;
    float ink;  // the share of the line's ink the picture holds under the strayed part (0: a gap)
    scrivet_cli::pipeline::GrainLineShares shares;
    bool moved;
    bool on_paper = false;  // a field of the line's ink, the picture's commonest, below the white
    bool light = false;     // the line white, its ground and the field grey
  } rows[] = {{"strayed into the line", 0.7, 1, {}, true},
              {"drawn to within a twentieth of half", 0.52, 1, {}, false},
              {"over a gap of the picture", 0.7, 0, {}, false},
              {"under fast mode's half", 0.52, 1, scrivet_cli::pipeline::kFastGrainLineShares, true},
              {"over a gap, fast mode", 0.7, 0, scrivet_cli::pipeline::kFastGrainLineShares, false},
              {"a JPEG copy's line of 0.6 of its ink", 0.7, 0.6f, kBlock, true},
              {"a JPEG copy's ringing, 0.3 of the ink", 0.7, 0.3f, kBlock, false},
              {"in the paper's ink", 0.7, 1, {}, true, true},
              {"in the paper's ink, fast mode", 0.7, 1, scrivet_cli::pipeline::kFastGrainLineShares, true, true},
              {"lighter than its ground, in the paper's ink", 0.7, 1, {}, false, true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t H = r.on_paper ? 20 : 9;
    const float line = r.light ? 1.0f : 0.5f, ground = r.light ? 0.5f : 1.0f;
    FloatImage img = white(W, H);
    std::vector<std::uint16_t> labels(W * H, 0);
    for (std::size_t y = 0; y < H; ++y)
      for (std::size_t x = 0; x < W; ++x) {
        labels[y * W + x] = y < 4 ? 0 : y == 4 ? 1 : y < 9 ? 2 : 3;
        const float share = y == 4 && x >= 10 && x <= 13 ? r.ink : 1.0f;
        for (int c = 0; c < 3; ++c)
          img.data[4 * (y * W + x) + c] = y == 4 ? ground + (line - ground) * share : y >= 9 ? line : ground;
      }
    const std::vector<grad::RegionFill> fills = {
        grad::RegionFill::flat({ground, ground, ground}), grad::RegionFill::flat({line, line, line}),
        grad::RegionFill::flat({ground, ground, ground}), grad::RegionFill::flat({line, line, line})};
    const std::vector<std::uint64_t> ink = {0, 1, 0, 1};
    const std::size_t faces = r.on_paper ? 4 : 3;
    const planar::PlanarMap map = planar::build_map(labels, W, H, faces);
    const auto rings = scrivet_cli::pipeline::path_rings(planar::face_rings(map));
    std::vector<pd::TracedPath> paths;
    std::size_t upper = map.edges.size();
    for (std::size_t e = 0; e < map.edges.size(); ++e) {
      std::vector<planar::Point> pts = map.edges[e].points;
      const bool top = (map.edges[e].left == 0 && map.edges[e].right == 1) || (map.edges[e].left == 1 && map.edges[e].right == 0);
      if (top) {
        upper = e;
        for (auto& p : pts)
          if (p.x >= 9.5 && p.x <= 13.5) p.y += r.stray;
      }
      pd::TracedPath p{pts.front(), {}, map.edges[e].closed};
      for (std::size_t k = 1; k < pts.size(); ++k) p.segments.push_back(pd::Line{pts[k]});
      paths.push_back(std::move(p));
    }
    ASSERT_LT(upper, paths.size());
    const pd::TracedPath before = paths[upper];
    const std::uint64_t moves = scrivet_cli::pipeline::widen_grain_lines(rings, img, labels, ink, fills, paths, r.shares);
    EXPECT_EQ(moves > 0, r.moved) << moves;
    const pd::TracedPath& after = paths[upper];
    EXPECT_EQ(after.start, before.start);
    EXPECT_EQ(after.segments.back().end(), before.segments.back().end());
    if (!r.moved) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Each pixel of the strayed part is drawn to within a twentieth of half covered again, or of fast
    // mode's half (the side is a polyline; it was 0.3).
    std::vector<pd::Point> side{after.start};
    for (const auto& seg : after.segments) side.push_back(seg.end());
    auto y_at = [&](double x) {
      for (std::size_t k = 0; k + 1 < side.size(); ++k) {
        const pd::Point a = side[k], b = side[k + 1];
        if (std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && a.x != b.x)
          return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
      }
      return 3.5;
    };
    for (int x = 10; x <= 13; ++x) {
      double cover = 0;
      for (int k = 0; k < 20; ++k) cover += std::clamp(4.5 - y_at(x - 0.475 + k * 0.05), 0.0, 1.0) / 20;
      EXPECT_GE(cover, r.shares.half - 0.05) << x;
    }
  }
}

// Two black lines one pixel high, a pixel apart, as two faces of one ink, the row between them a
// quarter of their ink in the picture and drawn white. Only fast mode's shares take that row for the
// line's: the faint pixels between two close sides join them.
TEST(GrainLines, AFaintRowBetweenTwoSidesJoinsThemByFastModesShares) {
  const std::size_t W = 24, H = 9;
  FloatImage img = white(W, H);
  std::vector<std::uint16_t> labels(W * H, 0);
  for (std::size_t x = 0; x < W; ++x) {
    labels[3 * W + x] = 1;
    labels[4 * W + x] = 2;
    labels[5 * W + x] = 3;
    for (std::size_t y = 6; y < H; ++y) labels[y * W + x] = 4;
    for (int c = 0; c < 3; ++c) {
      img.data[4 * (3 * W + x) + c] = 0.0f;
      img.data[4 * (5 * W + x) + c] = 0.0f;
      if (x >= 8 && x <= 15) img.data[4 * (4 * W + x) + c] = 0.75f;
    }
  }
  const std::vector<grad::RegionFill> fills = {grad::RegionFill::flat({1, 1, 1}), grad::RegionFill::flat({0, 0, 0}),
                                               grad::RegionFill::flat({1, 1, 1}), grad::RegionFill::flat({0, 0, 0}),
                                               grad::RegionFill::flat({1, 1, 1})};
  const std::vector<std::uint64_t> ink = {0, 1, 0, 1, 0};
  const planar::PlanarMap map = planar::build_map(labels, W, H, 5);
  const auto rings = scrivet_cli::pipeline::path_rings(planar::face_rings(map));
  std::vector<pd::TracedPath> drawn;
  for (const auto& e : map.edges) {
    pd::TracedPath p{e.points.front(), {}, e.closed};
    for (std::size_t k = 1; k < e.points.size(); ++k) p.segments.push_back(pd::Line{e.points[k]});
    drawn.push_back(std::move(p));
  }
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "quality");
    auto paths = drawn;
    const std::uint64_t moves = scrivet_cli::pipeline::widen_grain_lines(
        rings, img, labels, ink, fills, paths,
        fast ? scrivet_cli::pipeline::kFastGrainLineShares : scrivet_cli::pipeline::GrainLineShares{});
    EXPECT_EQ(moves > 0, fast) << moves;
    if (!fast) {
      EXPECT_EQ(paths, drawn);
    }
  }
}

// A face one pixel wide marks the edges along it; sizes already counted for as many faces are read as
// they are, and sizes for another face count are counted again.
TEST(HairlineEdges, ThinFaceMarksItsEdgesFromTheSizesGiven) {
  namespace pl = scrivet_cli::pipeline;
  // 12 x 6: face 0 on the left, face 1 a column one pixel wide, face 2 on the right.
  std::vector<std::uint16_t> labels(72);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = i % 12 < 5 ? 0 : i % 12 == 5 ? 1 : 2;
  std::vector<scrivet_trace::planar::PlanarEdge> edges(2);
  edges[0].left = 0, edges[0].right = 1;
  edges[1].left = 0, edges[1].right = 2;
  const scrivet_trace::FaceSizes counted = scrivet_trace::face_area_and_cracks(labels, 12, 6, 3);
  scrivet_trace::FaceSizes none{std::vector<std::uint64_t>(3, 0), std::vector<std::uint64_t>(3, 0)};
  scrivet_trace::FaceSizes other_count{std::vector<std::uint64_t>(2, 0), std::vector<std::uint64_t>(2, 0)};
  const std::vector<std::uint8_t> thin{1, 0}, neither{0, 0};
  EXPECT_EQ(pl::hairline_edges(edges, labels, 12, 6, 3), thin);
  EXPECT_EQ(pl::hairline_edges(edges, labels, 12, 6, 3, &counted), thin);
  EXPECT_EQ(pl::hairline_edges(edges, labels, 12, 6, 3, &none), neither);
  EXPECT_EQ(pl::hairline_edges(edges, labels, 12, 6, 3, &other_count), thin);
}

}  // namespace

namespace {

// Two separate ink lines, 2 px and 6 px wide, on white.
FloatImage two_lines() {
  FloatImage img = white(120, 60);
  auto seg = [](double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - ax - t * dx, y - ay - t * dy);
  };
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      const double px = static_cast<double>(x), py = static_cast<double>(y);
      if (seg(px, py, 10, 15, 110, 15) < 1.0 || seg(px, py, 10, 42, 110, 42) < 3.0)
        for (int c = 0; c < 3; ++c) img.data[(y * img.width + x) * 4 + c] = 0.05f;
    }
  return img;
}

std::size_t occurrences(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A stroke over the misfit limit is refused in the counts only: every fitted stroke stays drawn with
// its own width, and the widths (2 and 6) are judged over all strokes, so they are not shared.
TEST(TraceStrokes, RefusedStrokesStayDrawn) {
  namespace cl = scrivet_trace::centerline;
  const FloatImage img = two_lines();
  const auto cov = scrivet_trace::coverage::ink_coverage(img);
  const auto labels = cl::label_components(cov);
  const auto traced = cl::trace_strokes(cov, labels, img.width, img.height);
  ASSERT_EQ(traced.strokes.size(), 2u);
  const auto misfit = cl::stroke_residuals(traced.strokes, cov, labels);
  ASSERT_NE(misfit[0], misfit[1]);
  struct Case {
    double limit;
    const char* counts;
  };
  // At the smaller misfit one stroke is refused; at the larger both are kept.
  for (const Case c : {Case{std::min(misfit[0], misfit[1]), "1 kept"}, Case{std::max(misfit[0], misfit[1]), "2 kept"}}) {
    RunSettings s;
    s.stroke_misfit = c.limit;
    s.stroke_accept = 0.0;
    s.quiet = true;
    const auto out = scrivet_cli::pipeline::trace_strokes(img, s, {2.0, std::log(120.0)});
    ASSERT_TRUE(out) << c.counts;
    EXPECT_EQ(occurrences(out->svg, "fill=\"none\" stroke-width=\""), 2u) << c.counts << "\n" << out->svg;
    EXPECT_EQ(occurrences(out->svg, "<path"), 2u) << c.counts << "\n" << out->svg;
    ASSERT_EQ(out->notes.size(), 3u);
    EXPECT_TRUE(out->notes[0].starts_with(std::string("strokes       ") + c.counts)) << out->notes[0];
    EXPECT_TRUE(out->notes[0].ends_with(" (per stroke)")) << out->notes[0];
  }
}

// Ink and paper are written as "#rrggbb" with the colour module's rounding (in f32): paper at
// 0.503921568 is 128.5 levels there, "#818181" (rounded in f64 it read 128.49999, "#808080").
TEST(TraceStrokes, ColoursAreWrittenAsTheColourModuleWritesThem) {
  FloatImage img = two_lines();
  for (std::size_t i = 0; i < img.width * img.height; ++i)
    if (img.data[4 * i] == 1.0f)
      for (int c = 0; c < 3; ++c) img.data[4 * i + c] = 0.503921568f;
  RunSettings s;
  s.stroke_misfit = 1.0;
  s.stroke_accept = 0.0;
  s.quiet = true;
  const auto cov = scrivet_trace::coverage::ink_coverage(img);
  const auto out = scrivet_cli::pipeline::trace_strokes(img, s, {2.0, std::log(120.0)});
  ASSERT_TRUE(out);
  const std::string paper = scrivet_trace::color::hex_string(cov.paper);
  const std::string ink = scrivet_trace::color::hex_string(cov.ink);
  EXPECT_NE(out->svg.find("fill=\"" + paper + "\"/>"), std::string::npos) << paper << "\n" << out->svg;
  EXPECT_NE(out->svg.find("stroke=\"" + ink + "\""), std::string::npos) << ink << "\n" << out->svg;
  EXPECT_EQ(paper, "#818181");
}

namespace {

// Grey level (0..255) of pixel (x, y) of the SVG drawn at its own size on white.
std::vector<int> grey_render(const std::string& svg, int w, int h) {
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (handle == nullptr) {
    if (err != nullptr) g_error_free(err);
    return {};
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  RsvgRectangle vp{0, 0, static_cast<double>(w), static_cast<double>(h)};
  rsvg_handle_render_document(handle, cr, &vp, nullptr);
  cairo_surface_flush(surface);
  const unsigned char* d = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<int> grey(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey[static_cast<std::size_t>(y) * w + x] = d[y * stride + x * 4 + 1];
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return grey;
}

}  // namespace

// Beside the stroked lines, a thick ring of uneven width is no stroke and is filled: its hole stays
// paper (a fill per contour painted the hole with ink too).
TEST(TraceStrokes, FilledLeftoversKeepTheirHoles) {
  FloatImage img = white(160, 90);
  const FloatImage lines = two_lines();
  for (std::size_t y = 0; y < lines.height; ++y)
    for (std::size_t x = 0; x < lines.width; ++x)
      for (int c = 0; c < 3; ++c) img.data[(y * img.width + x) * 4 + c] = lines.data[(y * lines.width + x) * 4 + c];
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      const double px = static_cast<double>(x), py = static_cast<double>(y);
      if (std::hypot(px - 134, py - 60) < 22 && std::hypot(px - 138, py - 60) >= 9)
        for (int c = 0; c < 3; ++c) img.data[(y * img.width + x) * 4 + c] = 0.05f;
    }
  RunSettings s;
  s.stroke_misfit = 1.0;
  s.stroke_accept = 0.0;
  s.quiet = true;
  const auto out = scrivet_cli::pipeline::trace_strokes(img, s, {2.0, std::log(160.0)});
  ASSERT_TRUE(out);
  ASSERT_NE(out->svg.find("stroke-linecap"), std::string::npos) << out->svg;
  const std::vector<int> grey = grey_render(out->svg, 160, 90);
  ASSERT_FALSE(grey.empty());
  EXPECT_GT(grey[60 * 160 + 138], 200) << "the hole\n" << out->svg;
  EXPECT_LT(grey[60 * 160 + 118], 60) << "the ring\n" << out->svg;
  EXPECT_LT(grey[15 * 160 + 60], 128) << "a stroked line\n" << out->svg;
}

