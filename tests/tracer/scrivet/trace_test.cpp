/*
 * Runs the tracer's two entry points on images made in code and judges the result by its error,
 * its SVG text, its notes or its rendered pixels. The generators return tightly packed RGBA bytes;
 * the two measuring helpers draw a returned SVG with librsvg on a Cairo surface and reduce it to
 * one number for a test to bound. Other tests compare SVG strings byte for byte between runs that
 * must agree. Progress handles and thread limits are state outside the call, so a test that sets
 * one also ends it before it goes on.
 */
#include "tracer/scrivet/trace.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "tracer/scrivet-core/progress.hpp"

namespace {

using scrivet::Options;
using scrivet::TraceErrorKind;

// White canvas with a red disc and a blue rectangle: curves, corners and three colours.
std::vector<std::uint8_t> sample(std::uint32_t w, std::uint32_t h) {
  // Every byte starts at 255, so the ground is opaque white and the loop writes only the colour
  // bytes that differ; alpha is never touched.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
  // The disc's right edge is at most 0.3w + 0.3w = 0.6w, where the rectangle starts, so the shapes
  // never overlap. At 96x64 the centre is (28.8, 32) and the radius 19.2: the disc ends at x = 48
  // and the rectangle's first column is 58.
  const double cx = w * 0.3, cy = h * 0.5, r = std::min(w, h) * 0.3;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // The test is made at the pixel's centre and gives a hard edge without blended rim pixels.
      // Clearing green and blue leaves the 255 in red.
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < r) {
        p[1] = 0;
        p[2] = 0;
      } else if (x >= w * 0.6 && x < w * 0.9 && y >= h * 0.2 && y < h * 0.8) {
        p[0] = 20;
        p[1] = 40;
        p[2] = 200;
      }
    }
  return px;
}

// Mean absolute difference per channel (0..255) between the rendered SVG and the image.
double render_difference(const std::string& svg, const std::vector<std::uint8_t>& px, int w, int h) {
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  // An SVG that librsvg cannot load returns a huge difference, so it fails whatever upper limit
  // the caller sets instead of crashing here.
  if (!handle) return 1e9;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // Painting white first makes anything the SVG leaves clear count as white. It also keeps the
  // surface opaque, so Cairo's premultiplied bytes are the plain colours and alpha can be ignored
  // below.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  RsvgRectangle viewport{0, 0, double(w), double(h)};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo chooses the row length in bytes, so rows are stepped by the stride and not by w * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* q = data + y * stride + x * 4;  // B, G, R, A (opaque)
      const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      // The surface holds blue first and the image red first, hence the crossed indices 2-0, 1-1
      // and 0-2. The bytes widen to int before subtracting, so a negative difference is kept for
      // abs.
      sum += std::abs(q[2] - p[0]) + std::abs(q[1] - p[1]) + std::abs(q[0] - p[2]);
    }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return sum / (3.0 * w * h);
}

// Pixels that the SVG, drawn on a clear canvas, leaves less than opaque.
std::size_t uncovered_pixels(const std::string& svg, int w, int h) {
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
  // An SVG that cannot be loaded counts as covering nothing, which fails a check for zero.
  if (!handle) return std::size_t(w) * h;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // No ground is painted here: a new image surface starts fully transparent, so the alpha read
  // back comes from the SVG alone.
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(w), double(h)};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::size_t n = 0;
  // Each comparison adds 0 or 1. Even alpha 254 counts, so a faint seam between two shapes is
  // caught as well as a real hole.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n += data[y * stride + x * 4 + 3] < 255;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return n;
}

// Soft blobs over two-dimensional ramps with +-6 levels of noise: many banded regions to merge.
std::vector<std::uint8_t> photo_like(std::uint32_t n) {
  std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 255);
  // The fixed seed gives the same picture on every run. One state runs through all pixels and
  // channels, so changing the loop order changes the noise.
  std::uint32_t seed = 777;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const double u = double(x) / n, v = double(y) / n;
      double c[3] = {0.25 + 0.5 * u, 0.35 + 0.4 * v, 0.75 - 0.2 * (u + v)};
      for (int b = 0; b < 5; ++b) {
        // The five blobs sit at u = 0.15, 0.32, 0.49, 0.66 and 0.83, with heights spread by the
        // sine.
        const double bx = 0.15 + 0.17 * b, by = 0.5 + 0.3 * std::sin(b * 1.7);
        const double w = std::exp(-(std::pow(u - bx, 2) + std::pow(v - by, 2)) / 0.02);
        // Each blob lifts one channel and lowers the next, wrapping round: b = 4 lifts channel 1
        // and lowers channel 2. Sums may leave 0..1, which is why they are clamped before scaling.
        c[b % 3] += 0.35 * w;
        c[(b + 1) % 3] -= 0.2 * w;
      }
      for (int i = 0; i < 3; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform.
        seed = seed * 1664525u + 1013904223u;
        // The top byte modulo 13 gives 0..12, shifted to -6..6; a top byte of 255 gives 8 - 6 = 2.
        const long noise = static_cast<long>((seed >> 24) % 13) - 6;
        // The second clamp is needed because noise is added after scaling: a full channel with +6
        // is 261 and must become 255, not wrap to 5.
        px[(std::size_t{y} * n + x) * 4 + i] =
            static_cast<std::uint8_t>(std::clamp(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0) + noise, 0L, 255L));
      }
    }
  return px;
}

// A size, the number of bytes handed over with it, and the exact refusal expected.
struct BadImage {
  std::uint32_t w, h;
  std::size_t bytes;
  TraceErrorKind kind;
  const char* message;
};

// The last two rows probe the size arithmetic: 65536 x 65536 x 4 is 2^34, which needs more than 32
// bits, and 2^31 x 2^31 x 4 is 2^64, one more than 64 bits can hold, so no byte count can be
// quoted.
TEST(TraceRgba, RefusesBadImagesBeforeTracing) {
  const BadImage cases[] = {
      {10, 0, 0, TraceErrorKind::InvalidImage, "an image needs a nonzero size, got 10x0"},
      {2, 2, 15, TraceErrorKind::InvalidImage, "2x2 RGBA8 is 16 bytes, got 15"},
      {65536, 65536, 4, TraceErrorKind::InvalidImage, "65536x65536 RGBA8 is 17179869184 bytes, got 4"},
      {2147483648u, 2147483648u, 4, TraceErrorKind::InvalidImage, "2147483648x2147483648 is too large"},
  };
  // Sixteen bytes are enough for every row, since a refused image is never read; the span is
  // capped to this buffer.
  std::vector<std::uint8_t> bytes(16, 255);
  for (const auto& c : cases) {
    auto r = scrivet::trace_rgba(std::span(bytes).first(std::min(c.bytes, bytes.size())), c.w, c.h,
                                 Options::defaults());
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // The displayed text puts the error's kind in front of the bare message checked above.
  auto r = scrivet::trace_rgba({}, 10, 0, Options::defaults());
  EXPECT_EQ(r.error().display(), "invalid image: an image needs a nonzero size, got 10x0");
}

// Both the options and the image are bad here, so the kind of the error tells which check came
// first.
TEST(TraceRgba, OptionsAreCheckedFirst) {
  Options o = Options::defaults();
  o.precision = -1;
  auto r = scrivet::trace_rgba({}, 0, 0, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TraceErrorKind::InvalidOptions);
}

TEST(TraceRgba, TracedSvgRendersCloseToTheImage) {
  const std::uint32_t w = 96, h = 64;
  const auto px = sample(w, h);
  auto r = scrivet::trace_rgba(px, w, h, Options::defaults());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->width, w);
  EXPECT_NE(r->svg.find("width=\"96\" height=\"64\""), std::string::npos) << r->svg;
  EXPECT_NE(r->svg.find("<!-- Generator: Scrivet ("), std::string::npos);
  // Losing a whole shape would be far over the limit: the disc covers about 19 % of the canvas and
  // differs from white by 170 per channel on average, which alone makes about 32.
  EXPECT_LT(render_difference(r->svg, px, w, h), 4.0);
}

TEST(TraceRgba, SpentTimeBudgetStillGivesTheWholePicture) {
  // A budget of a nanosecond has run out before the first stage that looks at it: every slow stage
  // takes its cheap road.
  const std::uint32_t n = 96;
  const auto px = photo_like(n);
  Options o = Options::defaults();
  const auto full = scrivet::trace_rgba(px, n, n, o);
  ASSERT_TRUE(full) << full.error().display();
  o.time_budget = 1e-9;
  const auto spent = scrivet::trace_rgba(px, n, n, o);
  ASSERT_TRUE(spent) << spent.error().display();
  // The traces must differ, or the budget had no effect and the checks below would prove nothing.
  EXPECT_NE(spent->svg, full->svg);
  EXPECT_EQ(uncovered_pixels(spent->svg, n, n), 0u);
  const double err = render_difference(spent->svg, px, n, n);
  EXPECT_LT(err, 5.0);  // the noise alone is about 3.2
  // The cheap roads may cost at most one level of mean error over the full run.
  EXPECT_LT(err, render_difference(full->svg, px, n, n) + 1.0);
}

// The budget bounds gradient-band merging and the boundary solve only: flat art, which has no bands
// to merge and a quick solve, traces the same whether the budget runs out or not (the edge fits, the
// ring repair and the redrawing of repeated marks never look at it).
TEST(TraceRgba, TimeBudgetOnFlatArtChangesNothing) {
  const auto px = sample(80, 60);
  Options o = Options::defaults();
  const std::string none = scrivet::trace_rgba(px, 80, 60, o).value().svg;
  // One budget is never reached and the other is gone at once; both must match the run with no
  // budget set.
  for (const double budget : {1e6, 1e-9}) {
    o.time_budget = budget;
    EXPECT_EQ(scrivet::trace_rgba(px, 80, 60, o).value().svg, none) << budget;
  }
}

TEST(TraceRgba, LargeImageIsTracedSmallAndWrittenAtItsSize) {
  const std::uint32_t w = 4000, h = 1000;
  const auto px = sample(w, h);
  Options o = Options::defaults();
  o.mode = "fast";
  auto r = scrivet::trace_rgba(px, w, h, o);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->svg.find("width=\"4000\" height=\"1000\""), std::string::npos);
  // The longer side is reduced from 4000 to 2048, a factor of 0.512, so 1000 becomes 512. The
  // viewBox is in traced pixels and starts half a pixel early, while width and height keep the
  // input's size, so the renderer scales the drawing up.
  EXPECT_NE(r->svg.find("viewBox=\"-0.5 -0.5 2048 512\""), std::string::npos);
}

TEST(TraceRgba, CancelledRunIsAnInternalError) {
  auto progress = scrivet_core::progress::Progress::create();
  // The cancel is set before the run starts, so the first look at the handle ends it.
  progress->cancel();
  scrivet_core::progress::install(progress);
  const auto px = sample(40, 30);
  auto r = scrivet::trace_rgba(px, 40, 30, Options::defaults());
  // The handle is taken out before any assertion: a failed ASSERT returns at once and would leave
  // a cancelled handle installed for the next test.
  scrivet_core::progress::take_installed();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TraceErrorKind::Internal);
  EXPECT_EQ(r.error().message, "panic inside the tracer: unknown panic payload");
}

// The driver's stages are the same in both modes; fast mode passes through "repair" with nothing to do.
TEST(TraceRgba, DriverStagesAreTheSameInBothModes) {
  namespace progress = scrivet_core::progress;
  const auto px = sample(80, 60);
  for (const char* mode : {"quality", "fast"}) {
    Options o = Options::defaults();
    o.mode = mode;
    auto p = progress::Progress::create();
    progress::install(p);
    ASSERT_TRUE(scrivet::trace_rgba(px, 80, 60, o)) << mode;
    progress::take_installed();
    std::vector<std::string> names;
    // The history holds several kinds of entry, and other stages too; only these three names are
    // kept. Comparing the whole list then checks their order and that each was entered exactly
    // once.
    for (const auto& e : p->take_snapshot().history)
      if (const auto* s = std::get_if<progress::StageEntry>(&e); s && (s->name == "fit_dp" || s->name == "repair" || s->name == "emit"))
        names.emplace_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"fit_dp", "repair", "emit"})) << mode;
  }
}

TEST(TraceRgba, OutputDoesNotDependOnThreadCount) {
  const auto px = sample(80, 60);
  for (const char* mode : {"quality", "fast"}) {
    Options o = Options::defaults();
    o.mode = mode;
    std::string one;
    {
      // The limit lasts as long as this object, so the inner braces lift it before the second run.
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
      one = scrivet::trace_rgba(px, 80, 60, o).value().svg;
    }
    const std::string all = scrivet::trace_rgba(px, 80, 60, o).value().svg;
    EXPECT_EQ(one, all) << mode;
  }
}

TEST(TraceRgba, MonochromePaintsEveryColourBlackOnWhite) {
  const std::uint32_t w = 96, h = 64;
  const auto px = sample(w, h);
  std::vector<std::uint8_t> ink = px;  // what the monochrome trace should look like
  // Anything not pure white becomes black. The same reference serves both rounds, because the
  // renderer's white ground stands in for the background when it is left out.
  for (std::size_t i = 0; i < ink.size(); i += 4) {
    const bool white = px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255;
    for (int c = 0; c < 3; ++c) ink[i + c] = white ? 255 : 0;
  }
  for (const bool no_background : {false, true}) {
    Options o = Options::defaults();
    o.monochrome = true;
    o.no_background = no_background;
    auto r = scrivet::trace_rgba(px, w, h, o);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_LT(render_difference(r->svg, ink, w, h), 6.0) << r->svg;
    EXPECT_NE(r->svg.find("fill-rule=\"evenodd\""), std::string::npos) << r->svg;
    // The white fill must be there exactly when the background is kept.
    EXPECT_EQ(r->svg.find("#ffffff") != std::string::npos, !no_background) << r->svg;
  }
}

TEST(TraceRgba, ConfidenceBandsGoBesideTheTrace) {
  const std::uint32_t w = 48, h = 32;
  const auto px = sample(w, h);
  const Options o = Options::defaults();
  const auto plain = scrivet::trace_rgba(px, w, h, o).value().svg;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("scrivet_bands_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  auto settings = o.to_run_settings();
  settings.bands_path = (dir / "bands.svg").string();
  auto r = scrivet::trace_rgba_with_settings(px, w, h, o, settings);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->svg, plain);  // the overlay never changes the trace
  std::ifstream f(*settings.bands_path, std::ios::binary);
  const std::string bands{std::istreambuf_iterator<char>(f), {}};
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bands.rfind("<svg", 0), 0u) << bands;
  EXPECT_NE(bands.find("data-sigma-mean="), std::string::npos) << bands;

  // The folder "missing" is never created, so the write fails. That must cost only a warning on
  // stderr: the run still succeeds with the same trace.
  settings.bands_path = (dir / "missing" / "bands.svg").string();
  ::testing::internal::CaptureStderr();
  r = scrivet::trace_rgba_with_settings(px, w, h, o, settings);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->svg, plain);
  EXPECT_NE(err.find("could not write the confidence bands to " + *settings.bands_path + ": "), std::string::npos)
      << err;
  std::filesystem::remove_all(dir);
}

// The notes tell what the run did: a picture reduced to max_dim says so with both sizes, and fast mode
// adds its own note before the six summary lines.
TEST(TraceRgba, NotesMatchTheRun) {
  const auto px = sample(300, 200);
  // Notes are matched by how they start, so the figures that follow are free to change.
  auto has = [](const std::vector<std::string>& notes, std::string_view start) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.starts_with(start); });
  };
  struct Case {
    const char* mode;
    std::uint32_t max_dim;
    bool reduced, stages;
  };
  // With a limit of 100, 300x200 shrinks by a third to 100 x 66.7, written as 100x67. A limit of
  // 300 equals the longer side, so nothing is reduced; 0 leaves this image at its size.
  for (const Case c : {Case{"quality", 100, true, true}, Case{"fast", 100, true, false}, Case{"fast", 0, false, false},
                       Case{"quality", 300, false, true}}) {
    Options o = Options::defaults();
    o.mode = c.mode;
    o.max_dim = c.max_dim;
    // The library entry drops the run's notes; the command line's entry keeps them.
    const auto bare = scrivet::trace_rgba(px, 300, 200, o);
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_TRUE(bare->notes.empty()) << c.mode;
    auto r = scrivet::trace_rgba_with_settings(px, 300, 200, o, o.to_run_settings());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->svg, bare->svg) << c.mode;
    std::string all;
    for (const auto& n : r->notes) all += n + "\n";
    // Comparing with the flag also checks that the note is absent when nothing was reduced.
    EXPECT_EQ(has(r->notes, "max-dim       300x200 -> 100x67 for tracing; output keeps 300x200"), c.reduced)
        << c.mode << " " << c.max_dim << "\n" << all;
    // The six summary lines are written in both modes; fast mode solves no boundary and repairs no ring.
    EXPECT_TRUE(has(r->notes, "boundary solve  ")) << c.mode << "\n" << all;
    EXPECT_TRUE(has(r->notes, "repair        ")) << c.mode << "\n" << all;
    if (!c.stages) {
      EXPECT_TRUE(has(r->notes, "boundary solve  no gain")) << all;
      EXPECT_TRUE(has(r->notes, "repair        0 boundary refit(s) to stop rings crossing")) << all;
    }
    EXPECT_EQ(has(r->notes, "fast mode     "), !c.stages) << c.mode << "\n" << all;
  }
}

// Handing the pixels over changes nothing of the run: the same trace and notes, or the same refusal.
TEST(TraceRgba, HandedOverPixelsTraceAsLent) {
  struct Case {
    std::uint32_t w, h, max_dim;
    std::size_t bytes;
  };
  // The last case is one byte short of the 16 that 2x2 needs, so both ways of passing pixels must
  // refuse it.
  for (const Case c : {Case{48, 32, 0, 48 * 32 * 4}, Case{300, 200, 100, 300 * 200 * 4}, Case{2, 2, 0, 15}}) {
    Options o = Options::defaults();
    o.max_dim = c.max_dim;
    const auto settings = o.to_run_settings();
    auto px = sample(c.w, c.h);
    px.resize(c.bytes);
    const auto lent = scrivet::trace_rgba_with_settings(px, c.w, c.h, o, settings);
    // The temporary vector hands over a copy, so px stays intact and both calls see the same
    // bytes.
    const auto given = scrivet::trace_rgba_with_settings(std::vector<std::uint8_t>(px), c.w, c.h, o, settings);
    // Both must succeed or both fail; after a shared refusal only the error texts can be compared,
    // as there is no trace to read.
    ASSERT_EQ(lent.has_value(), given.has_value()) << c.w << "x" << c.h;
    if (!lent) {
      EXPECT_EQ(given.error().display(), lent.error().display());
      continue;
    }
    EXPECT_EQ(given->svg, lent->svg) << c.w << "x" << c.h;
    EXPECT_EQ(given->notes, lent->notes) << c.w << "x" << c.h;
    EXPECT_EQ(given->width, lent->width);
    EXPECT_EQ(given->height, lent->height);
  }
}

}  // namespace
