// Live nodes (cached expansions invalidated by their definitions, meshes), brush strokes, and
// placed documents: raster scales, stand-by rasters, the source of a raster, and the workers.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/image.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/render/brush.hpp"
#include "engine/render/live.hpp"
#include "engine/render/placed.hpp"
#include "envelope_fixture.hpp"
#include "fixtures.hpp"

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;

// Everything one draw call needs, kept together. ctx records drawing operations for a 100 x 100
// target, so tests can count and inspect them without looking at pixels.
struct Canvas {
  Document doc;
  RenderOptions options = area_options(false);
  RenderState rs = new_renderer();
  RenderContext ctx{100, 100, 0};
  // The visible rectangle shrinks as the scale grows: at scale 2 the 100 pixels show 50 document
  // units, and one pixel is 0.5 units. The result points at this Canvas's doc and options, so it
  // must not outlive the Canvas.
  DrawState ds(double scale = 1.0) const {
    return DrawState{{0, 0, 100 / scale, 100 / scale}, Affine::scale(scale, scale), 1.0 / scale, &doc, &options, 0,
                     false};
  }
  std::size_t fills() const { return ctx.count(raster::OpKind::Fill); }
};

// Holds the symbol's name only; the artwork is looked up in the document's symbols, so an
// expansion depends on more than the node.
NodeRef symbol_instance(std::uint64_t id, const std::string& name) {
  return NodeRef::make(Node::make(id, k::Symbol{Affine{}, name}));
}

// With a gap of 1, copies of a 10-unit square start 11 units apart: the second covers 11 to 21.
NodeRef grid_repeat(std::uint64_t id, NodeRef content, std::uint32_t rows, std::uint32_t cols) {
  tindrel_doc::node::repeat_kind::Grid g;
  g.rows = rows;
  g.cols = cols;
  g.hSpacing = g.vSpacing = 1;
  return NodeRef::make(Node::make(id, k::Repeat{{std::move(content)}, g}));
}

// The cache must notice two kinds of change: another node object, and a new definition behind an
// unchanged node. Comparing pointers tells a reused expansion from an equal one that was built
// again.
TEST(LiveNodes, ExpansionIsCachedAndFollowsTheSymbolItNames) {
  Canvas c;
  c.doc.symbols.push_back(SymbolDef{"dot", rect(40, 0, 0, 5, 5, solid(1, 0, 0))});
  NodeRef rep = grid_repeat(3, symbol_instance(4, "dot"), 2, 3);
  const auto a = expanded_children(c.rs, c.doc, rep, true);
  EXPECT_EQ(a->size(), 6u);
  EXPECT_EQ(expanded_children(c.rs, c.doc, rep, true).get(), a.get());
  EXPECT_EQ(c.rs.expansion_cache.size(), 1u);
  // Drawing uses the same entry.
  draw_shared_node(c.rs, c.ctx, c.ds(), rep);
  EXPECT_EQ(expanded_children(c.rs, c.doc, rep, true).get(), a.get());
  // A new definition of the symbol gives a new expansion.
  c.doc.symbols[0].art = rect(41, 0, 0, 6, 6, solid(0, 1, 0));
  const auto b = expanded_children(c.rs, c.doc, rep, true);
  EXPECT_NE(b.get(), a.get());
  // The new expansion takes the place of the stale one, so edits to a symbol don't pile up
  // entries.
  EXPECT_EQ(c.rs.expansion_cache.size(), 1u);
  // An edited node is another shared object: it misses.
  NodeRef edited = grid_repeat(3, symbol_instance(4, "dot"), 1, 2);
  EXPECT_EQ(expanded_children(c.rs, c.doc, edited, true)->size(), 2u);
  // Without caching nothing is stored.
  RenderState fresh = new_renderer();
  expanded_children(fresh, c.doc, rep, false);
  EXPECT_EQ(fresh.expansion_cache.size(), 0u);
}

TEST(LiveNodes, RepeatDrawsEveryCopy) {
  Canvas c;
  c.doc = doc_with({grid_repeat(3, rect(4, 0, 0, 10, 10, solid(0, 0, 1)), 2, 2)});
  const RgbaImage im = area(c.doc, 0, 0, 40, 40, 1, true);
  EXPECT_EQ(px(im, 5, 5), (std::array<int, 4>{0, 0, 255, 255}));
  // (16, 16) lies in the copy diagonal to the first; (30, 30) is past the last copy, where the
  // white paper shows.
  EXPECT_EQ(px(im, 16, 16), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 30, 30), (std::array<int, 4>{255, 255, 255, 255}));
}

// Steps are one per five device pixels, held between 2 and 32: 1000 / 5 = 200 is cut to 32, 5 / 5
// = 1 is raised to 2, and NaN falls back to 2. The third argument divides the length, so 100 / 2 /
// 5 = 10.
TEST(LiveNodes, MeshSubdivisionAndQuads) {
  EXPECT_EQ(mesh_subdivisions(1000, 1, 1, 1), 32u);
  EXPECT_EQ(mesh_subdivisions(5, 1, 1, 1), 2u);
  EXPECT_EQ(mesh_subdivisions(std::nan(""), 1, 1, 1), 2u);
  EXPECT_EQ(mesh_subdivisions(100, 1, 2, 1), 10u);
  // Each corner moves outwards by half the amount along both of its sides, so neighbouring quads
  // overlap a little.
  const auto g = grown_quad({Point{0, 0}, Point{10, 0}, Point{10, 10}, Point{0, 10}}, 1.0);
  EXPECT_EQ(g[0], (Point{-0.5, -0.5}));
  EXPECT_EQ(g[2], (Point{10.5, 10.5}));
  // Corners 0 and 1 coincide, so the side between them has no direction. Corner 1 moves 0.5 back
  // along the diagonal to corner 2, which is 0.5 * sqrt(0.5) on each axis.
  const auto d = grown_quad({Point{0, 0}, Point{0, 0}, Point{10, 10}, Point{0, 10}}, 1.0);
  // The zero-length side adds nothing: the corner moves along the other side only.
  EXPECT_NEAR(d[1].x, -0.5 * std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(d[1].y, -0.5 * std::sqrt(0.5), 1e-12);

  auto mesh = tindrel_doc::live::mesh_from_function(
      1, 1, [](double u, double v) { return Point{u * 40, v * 40}; },
      [](double, double) { return Color::rgb(1, 0, 0); });
  Canvas c;
  // The opacity handed down to leaves has to end up in the alpha of each quad's paint, as the
  // check on the first operation shows.
  c.rs.leaf_opacity = 0.5f;
  NodeRef m = NodeRef::make(Node::make(5, mesh));
  draw_live_node(c.rs, c.ctx, c.ds(), m, true);
  EXPECT_EQ(c.fills(), 8u * 8u);  // 40 device pixels: one step per five
  EXPECT_NEAR(std::get<raster::SolidPaint>(c.ctx.ops().front().paint->paint).rgba[3], 0.5f, 2e-3);
  EXPECT_EQ(c.rs.mesh_cache.size(), 1u);

  // Points that do not make the grid: nothing.
  auto bad = mesh;
  // The points still describe a 1 x 1 mesh, so the claimed 2 x 3 grid would index past them if it
  // were drawn.
  bad.rows = 2;
  bad.cols = 3;
  Canvas e;
  draw_live_node(e.rs, e.ctx, e.ds(), NodeRef::make(Node::make(6, bad)), true);
  EXPECT_EQ(e.fills(), 0u);
  // Transparent quads are skipped.
  for (auto& p : mesh.points) p.opacity = 0.0f;
  Canvas z;
  draw_live_node(z.rs, z.ctx, z.ds(), NodeRef::make(Node::make(7, mesh)), true);
  EXPECT_EQ(z.fills(), 0u);
}

// The brush is named, not held; the name is resolved against the "brushes" list in the document's
// metadata.
StrokeLayer brushed(double width, const std::string& brush) {
  StrokeLayer s = appearance::new_stroke_layer(solid(0, 0, 0), width);
  s.brush = brush;
  return s;
}

// One open horizontal line, 80 units long, carrying the strokes in the order given.
NodeRef stroked_line(std::uint64_t id, std::vector<StrokeLayer> strokes) {
  Appearance a;
  for (auto& s : strokes) a.items.push_back(s);
  return path_node(id, tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(
                           {Point{10, 50}, Point{90, 50}}, false)),
                   a);
}

Document brush_doc(Children kids) {
  Document d = doc_with(std::move(kids));
  auto t = tl::json::parse(R"([{"name": "Cal", "type": "calligraphic", "angle": 0, "roundness": 10}])");
  d.metadata.make_mut().set("brushes", *t);
  return d;
}

// The two strokes are identical on purpose: they share node and brush, so only the layer's
// position in the appearance can keep their entries apart.
TEST(BrushStrokes, DrawnThroughTheBrushAndCachedPerLayer) {
  NodeRef line = stroked_line(3, {brushed(4, "Cal"), brushed(4, "Cal")});
  Canvas c;
  c.doc = brush_doc({line});
  draw_shared_node(c.rs, c.ctx, c.ds(), line);
  EXPECT_EQ(c.rs.brush_cache.size(), 2u);  // one entry per stroke layer
  EXPECT_EQ(c.ctx.count(raster::OpKind::PushLayer), 0u);
  const std::size_t fills = c.fills();
  EXPECT_GE(fills, 2u);
  // The brush's marks differ from the plain outline of the same stroke.
  NodeRef plain = stroked_line(3, {brushed(4, "Missing"), brushed(4, "Missing")});
  Canvas p;
  p.doc = brush_doc({plain});
  draw_shared_node(p.rs, p.ctx, p.ds(), plain);
  EXPECT_EQ(p.rs.brush_cache.size(), 0u);
  ASSERT_EQ(p.fills(), 2u);
  EXPECT_NE(*p.ctx.ops()[0].path, *c.ctx.ops()[0].path);

  // Redrawing reuses the output; a new width rebuilds it.
  const auto before = c.rs.brush_cache.used_bytes();
  draw_shared_node(c.rs, c.ctx, c.ds(), line);
  // Unchanged byte use means the second draw added no output of its own.
  EXPECT_EQ(c.rs.brush_cache.used_bytes(), before);
  const RgbaImage thin = area(c.doc, 0, 0, 100, 100, 1, true, &c.rs);
  // The node id is still 3, so the wider strokes replace the two old entries instead of adding two
  // more.
  NodeRef wider = stroked_line(3, {brushed(12, "Cal"), brushed(12, "Cal")});
  Document wd = brush_doc({wider});
  const RgbaImage wide = area(wd, 0, 0, 100, 100, 1, true, &c.rs);
  EXPECT_EQ(c.rs.brush_cache.size(), 2u);
  // Counts dark pixels by their red channel on white paper. The width goes from 4 to 12, so more
  // than twice the ink leaves a margin for edge pixels and the nib's shape.
  std::size_t ink_thin = 0, ink_wide = 0;
  for (std::size_t i = 0; i < thin.pixels.size(); i += 4) {
    ink_thin += thin.pixels[i] < 128;
    ink_wide += wide.pixels[i] < 128;
  }
  EXPECT_GT(ink_wide, ink_thin * 2);
}

// The brush output found again in later frames while the document's brushes stay as they are; a
// changed "brushes" entry reads the brushes anew.
TEST(BrushStrokes, DrawBrushStrokeReusesItsOutputAcrossFrames) {
  NodeRef line = stroked_line(3, {brushed(4, "Cal")});
  Canvas c;
  c.doc = brush_doc({line});
  // Looks for the output of node 3, stroke layer 0. The brush found now takes part in the lookup,
  // so an entry made with another brush doesn't count; null means that the brush or the entry is
  // absent.
  auto output = [&c] {
    const auto brush = find_brush(c.rs, c.doc, "Cal");
    const auto entry = brush ? c.rs.brush_cache.lookup(CacheKey{3, 0}, brush, c.rs.frame) : nullptr;
    return entry ? entry->nodes.get() : nullptr;
  };
  (void)area(c.doc, 0, 0, 100, 100, 1, true, &c.rs);
  const auto* first = output();
  ASSERT_NE(first, nullptr);
  const std::uint64_t frame = c.rs.frame;
  (void)area(c.doc, 0, 0, 100, 100, 1, true, &c.rs);
  // A higher frame number shows that a second render really ran, so the equal pointer below speaks
  // for reuse across frames.
  EXPECT_GT(c.rs.frame, frame);
  EXPECT_EQ(output(), first);
  const auto brush = find_brush(c.rs, c.doc, "Cal");
  auto t = tl::json::parse(R"([{"name": "Cal", "type": "calligraphic", "angle": 30, "roundness": 10}])");
  c.doc.metadata.make_mut().set("brushes", *t);
  // Advanced by hand, because no render runs between the change and the lookup.
  ++c.rs.frame;
  EXPECT_NE(find_brush(c.rs, c.doc, "Cal"), brush);
}

// Of two brushes with one name the later one draws.
TEST(BrushStrokes, TheLaterOfTwoNamesakesWins) {
  // The two definitions have to draw different outlines; otherwise matching the later one would
  // prove nothing about the order.
  const char* flat = R"({"name": "Cal", "type": "calligraphic", "angle": 0, "roundness": 10})";
  const char* round = R"({"name": "Cal", "type": "calligraphic", "angle": 45, "roundness": 100, "size": 9})";
  auto drawn = [&](std::string list) {
    NodeRef line = stroked_line(3, {brushed(4, "Cal")});
    Canvas c;
    c.doc = doc_with({line});
    c.doc.metadata.make_mut().set("brushes", *tl::json::parse(list));
    draw_shared_node(c.rs, c.ctx, c.ds(), line);
    EXPECT_GE(c.fills(), 1u);
    // Returns a copy of the path, as the Canvas that recorded it ends with the lambda.
    return *c.ctx.ops()[0].path;
  };
  const auto both = drawn(std::string("[") + flat + "," + round + "]");
  EXPECT_EQ(both, drawn(std::string("[") + round + "]"));
  EXPECT_NE(both, drawn(std::string("[") + flat + "]"));
}

// Marks painted one by one at half opacity would darken where they overlap. They are drawn into a
// single layer, which takes the opacity once; the opaque strokes above need no layer.
TEST(BrushStrokes, BlendingStrokeDrawsItsMarksInOneLayer) {
  StrokeLayer s = brushed(4, "Cal");
  s.opacity = 0.5f;
  NodeRef line = stroked_line(3, {s});
  Canvas c;
  c.doc = brush_doc({line});
  draw_shared_node(c.rs, c.ctx, c.ds(), line);
  EXPECT_EQ(c.ctx.count(raster::OpKind::PushLayer), 1u);
}

// --- placed documents -----------------------------------------------------------------------------

std::shared_ptr<raster::Pixmap> pixmap(std::uint16_t w, std::uint16_t h, std::array<std::uint8_t, 4> rgba) {
  auto p = std::make_shared<raster::Pixmap>();
  p->width = w;
  p->height = h;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) p->rgba.insert(p->rgba.end(), rgba.begin(), rgba.end());
  return p;
}

// Width and height are the placed size in document units, before any transform.
tindrel_doc::node::PlacedDocument placed_record(const std::string& key, double w, double h) {
  tindrel_doc::node::PlacedDocument r;
  r.key = key;
  r.width = w;
  r.height = h;
  return r;
}

// The three bytes are not a readable picture. They only make the key exist, so whatever is drawn
// must come from the raster cache or be the placeholder.
Document placed_doc(const std::string& key) {
  Document d = doc_with({});
  d.images.insert_or_assign(key, EmbeddedImage::png({1, 2, 3}));
  return d;
}

// Returns the first image painted, or null if there is none. The bare pointer lets a test tell
// exactly which cached raster was used.
const raster::Pixmap* drawn_image(const RenderContext& ctx) {
  for (const auto& op : ctx.ops())
    if (op.paint)
      if (const auto* ip = std::get_if<raster::ImagePaint>(&op.paint->paint)) return ip->image.get();
  return nullptr;
}

// The raster cache is shared by the whole process, so it is emptied on entry and again at the end.
TEST(PlacedRaster, ScalesArePowersOfTwoWithAStandBy) {
  placed::clear_raster_cache();
  Canvas c;
  c.doc = placed_doc("p1");
  c.options.placed_raster = true;
  const auto rec = placed_record("p1", 100, 50);
  auto four = pixmap(400, 200, {255, 0, 0, 255});
  auto sixty_fourth = pixmap(2, 1, {0, 255, 0, 255});
  // Raster sizes follow from the 100 x 50 record: at scale 4 it is 400 x 200, and at 1/64 the
  // sides 1.56 and 0.78 round up to 2 x 1.
  placed::store_raster("p1", 4.0, four);
  placed::store_raster("p1", 1.0 / 64, sixty_fourth);
  {
    Canvas d;
    d.doc = c.doc;
    // A wanted scale of 3 is rounded up to the next power of two, 4, so the raster is shrunk on
    // drawing and not enlarged.
    EXPECT_TRUE(draw_placed_raster(d.ctx, d.ds(3), rec));
    EXPECT_EQ(drawn_image(d.ctx), four.get());
  }
  {
    Canvas d;
    d.doc = c.doc;
    // 1/128 is below 0.01, so the next power of two up is 1/64.
    EXPECT_TRUE(draw_placed_raster(d.ctx, d.ds(0.01), rec));
    EXPECT_EQ(drawn_image(d.ctx), sixty_fourth.get());
  }
  // Wanted 8: the nearest cached scale (4) stands by, stretched over the placed rectangle.
  {
    Canvas d;
    d.doc = c.doc;
    EXPECT_TRUE(draw_placed_raster(d.ctx, d.ds(8), rec));
    EXPECT_EQ(drawn_image(d.ctx), four.get());
    // The raster has 4 pixels to a unit, so 0.25 maps its 400 pixels back onto the placed width of
    // 100, whatever scale was wanted.
    EXPECT_EQ(d.ctx.ops().back().paint->paint_transform, (Affine::scale(0.25, 0.25)));
  }
  // Past 4096 pixels a side: drawn as vectors.
  {
    Canvas d;
    d.doc = c.doc;
    // 100 units at scale 64 would need 6400 pixels. False hands the drawing back to the caller,
    // while true means the placed document has been dealt with.
    EXPECT_FALSE(draw_placed_raster(d.ctx, d.ds(64), rec));
  }
  // No entry in the document: dealt with, nothing drawn.
  {
    Canvas d;
    EXPECT_TRUE(draw_placed_raster(d.ctx, d.ds(1), placed_record("nowhere", 10, 10)));
    EXPECT_EQ(d.fills(), 0u);
  }
  // Nothing cached and no content: the translucent grey placeholder.
  {
    Canvas d;
    d.doc = placed_doc("p2");
    EXPECT_TRUE(draw_placed_raster(d.ctx, d.ds(1), placed_record("p2", 10, 10)));
    ASSERT_EQ(d.fills(), 1u);
    const auto& s = std::get<raster::SolidPaint>(d.ctx.ops().front().paint->paint);
    EXPECT_NEAR(s.rgba[0], 128 / 255.0, 1e-6);
    EXPECT_NEAR(s.rgba[3], 40 / 255.0, 1e-6);
  }
  // Drawing may have queued jobs, so the workers are stopped first; that way none is still running
  // when the cache is cleared.
  placed::stop_workers();
  placed::clear_raster_cache();
}

// The two sources have different colours, so a single pixel tells which one made the raster. The
// stored picture has 1000 / 500 = 2 pixels to a unit: enough for scales 1 and 2, too few for 4,
// where 2000 are needed.
TEST(PlacedRaster, SharpEnoughStoredPictureIsDecodedElseTheContentIsRendered) {
  // A 1000 × 10 green picture embedded as the placed file, placed 500 wide; its content a red page.
  tl::image::Pixels pic{1000, 10, tl::image::Layout::Rgba8, {}};
  for (int i = 0; i < 1000 * 10; ++i) pic.data.insert(pic.data.end(), {0, 255, 0, 255});
  const auto png = tl::image::encode_png(pic);
  ASSERT_TRUE(png);
  EmbeddedImage entry = EmbeddedImage::png(*png);
  auto content_doc = std::make_shared<Document>(doc_with({rect(2, 0, 0, 100, 2, solid(1, 0, 0))}, 100, 2));
  auto content = std::make_shared<const tindrel_doc::placed_document::PlacedContent>(
      tindrel_doc::placed_document::PlacedContent{"pf", entry.data, content_doc->layers.front(), content_doc,
                                                   Rect{0, 0, 100, 2}, tindrel_doc::placed_document::kImported});
  RenderState rs = new_renderer();
  const auto rec = placed_record("pf", 500, 5);
  const auto at2 = placed::make_raster(rs, placed::PlacedRasterJob{rec, entry, content, 2.0});
  ASSERT_TRUE(at2);
  EXPECT_EQ((*at2)->width, 1000);
  EXPECT_EQ((*at2)->rgba[1], 255);  // green: decoded
  const auto at4 = placed::make_raster(rs, placed::PlacedRasterJob{rec, entry, content, 4.0});
  ASSERT_TRUE(at4);
  EXPECT_EQ((*at4)->width, 2000);
  EXPECT_EQ((*at4)->height, 20);
  EXPECT_EQ((*at4)->rgba[0], 255);  // red: rendered
  EXPECT_EQ((*at4)->rgba[1], 0);
  // Smaller scales shrink the stored picture to the raster size.
  const auto at1 = placed::make_raster(rs, placed::PlacedRasterJob{rec, entry, content, 1.0});
  ASSERT_TRUE(at1);
  EXPECT_EQ((*at1)->width, 500);
  EXPECT_EQ((*at1)->rgba[1], 255);
  // Sides are kept between 1 and 4096 pixels, so a tiny 0.005 still gives one pixel.
  EXPECT_EQ(placed::raster_side(1, 5000), 4096);
  EXPECT_EQ(placed::raster_side(0.001, 5), 1);
}

// Half the processors, but at least 1 and at most 4; an unknown number gives 2.
TEST(PlacedWorkers, Counts) {
  EXPECT_EQ(placed::worker_count(8u), 4u);
  EXPECT_EQ(placed::worker_count(6u), 3u);
  EXPECT_EQ(placed::worker_count(1u), 1u);
  EXPECT_EQ(placed::worker_count(32u), 4u);
  EXPECT_EQ(placed::worker_count(std::nullopt), 2u);
  auto pool = placed::start_workers();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->started(), placed::worker_count(available_processors()));
  pool->stop();
}

// The pool counts the processors this process may use: restricted to one, it starts one worker.
TEST(PlacedWorkers, CountFollowsTheProcessorsThisProcessMayUse) {
  // The old mask is kept and put back at the end, since the restriction would otherwise carry over
  // to later tests in this thread and to threads it starts.
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  CPU_ZERO(&one);
  // The first processor in the saved mask is used, because processor 0 may be closed to this
  // process and setting it would then fail.
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(available_processors(), 1u);
  auto pool = placed::start_workers();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->started(), 1u);
  pool->stop();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Entry and content are empty, which is enough here: the pools below run the test's own function,
// which reads only the key and the scale.
placed::PlacedRasterJob job(const std::string& key) { return placed::PlacedRasterJob{placed_record(key, 10, 10), {}, nullptr, 1.0}; }

TEST(PlacedWorkers, StoppingDropsQueuedJobsAndJoinsEveryWorker) {
  // Declared before the pool, so that they are destroyed after it; the workers use them by
  // reference.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, ran{0};
  placed::WorkerPool pool(2, [&](RenderState&, const placed::PlacedRasterJob& j) {
    // Raised before the wait, so the test can tell that both workers are busy. Stopping earlier
    // could drop w1 or w2 while still queued, and fewer than two jobs would run.
    ++running;
    std::unique_lock l(m);
    cv.wait(l, [&] { return release; });
    ++ran;
    placed::end_job(j.record.key, j.scale);
  });
  ASSERT_EQ(pool.started(), 2u);
  for (const char* key : {"w1", "w2", "w3", "w4"}) {
    // begin_job claims the key and scale before the job is queued; end_job, or dropping the job,
    // gives the claim back.
    ASSERT_TRUE(placed::begin_job(key, 1.0));
    ASSERT_TRUE(pool.submit(job(key)));
  }
  EXPECT_FALSE(placed::begin_job("w4", 1.0));  // a key is never queued twice
  while (running < 2) std::this_thread::yield();
  // stop blocks until the running jobs finish, and those wait for release, so it needs a thread of
  // its own.
  std::thread stopper([&] { pool.stop(); });
  // The stop waits for the running jobs; the queued ones are dropped at once.
  while (placed::job_in_flight("w4", 1.0)) std::this_thread::yield();
  EXPECT_FALSE(placed::job_in_flight("w3", 1.0));
  {
    // Set under the mutex the workers wait with, so none can check the flag, miss the change and
    // then sleep through the notification.
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(pool.live(), 0u);
  EXPECT_EQ(pool.joined(), 2u);
  EXPECT_FALSE(pool.submit(job("w5")));
}

TEST(PlacedWorkers, FailedJobEndsItsWorkerWhichIsJoined) {
  std::atomic<int> calls{0};
  placed::WorkerPool pool(2, [&](RenderState&, const placed::PlacedRasterJob& j) {
    ++calls;
    // Leaves without calling end_job, so the pool itself has to give back the claim on the key.
    if (j.record.key.starts_with("bad")) throw std::runtime_error("render failed");
    placed::end_job(j.record.key, j.scale);
  });
  ASSERT_TRUE(placed::begin_job("bad1", 1.0));
  ASSERT_TRUE(pool.submit(job("bad1")));
  while (pool.live() > 1) std::this_thread::yield();
  EXPECT_FALSE(placed::job_in_flight("bad1", 1.0));  // asked again later
  ASSERT_TRUE(placed::begin_job("good", 1.0));
  ASSERT_TRUE(pool.submit(job("good")));  // the ended worker is joined here
  // A finished thread still has to be joined; the pool does so on a later submit, even on one it
  // refuses, as the count of 2 below shows.
  EXPECT_EQ(pool.joined(), 1u);
  while (placed::job_in_flight("good", 1.0)) std::this_thread::yield();
  ASSERT_TRUE(placed::begin_job("bad2", 1.0));
  ASSERT_TRUE(pool.submit(job("bad2")));
  while (pool.live() > 0) std::this_thread::yield();
  // No worker left: the pool refuses, and the caller renders the job itself.
  EXPECT_FALSE(pool.submit(job("late")));
  EXPECT_EQ(pool.joined(), 2u);
  // bad1, good and bad2 ran; the refused job did not.
  EXPECT_EQ(calls, 3);
}

// Stopping must leave no claim behind, or the same raster could not be asked for again. The second
// draw uses scale 2, which is claimed separately from scale 1, and has to work after the first
// stop.
TEST(PlacedWorkers, ProcessPoolStopsAndStartsAgain) {
  placed::clear_raster_cache();
  Canvas c;
  c.doc = placed_doc("q1");
  c.options.placed_raster = true;
  EXPECT_TRUE(draw_placed_raster(c.ctx, c.ds(1), placed_record("q1", 10, 10)));
  placed::stop_workers();
  EXPECT_FALSE(placed::job_in_flight("q1", 1.0));
  EXPECT_TRUE(draw_placed_raster(c.ctx, c.ds(2), placed_record("q1", 10, 10)));
  placed::stop_workers();
  EXPECT_FALSE(placed::job_in_flight("q1", 2.0));
}

}  // namespace

namespace {

// The imported page holds a red bar and a half-size placement of the same key, so each level draws
// one bar and opens the next. Only a depth limit can end this.
TEST(PlacedContent, ASelfPlacingDocumentNestsEightLevelsThenShowsItsPreview) {
  tl::image::Pixels pic{2, 2, tl::image::Layout::Rgba8, std::vector<std::uint8_t>(16, 200)};
  EmbeddedImage entry = EmbeddedImage::make("application/pdf", {'%', 'P', 'D', 'F'});
  entry.preview = std::make_shared<const tindrel_doc::Bytes>(*tl::image::encode_png(pic));
  auto rec = placed_record("self", 100, 100);
  auto inner = std::make_shared<Document>(doc_with({}));
  // The inner document needs its own entry under the key, as a nested placement looks its file up
  // in the document that contains it.
  inner->images.insert_or_assign("self", entry);
  tindrel_doc::node::PlacedDocument half = rec;
  half.xf = Affine::scale(0.5, 0.5);
  Node& layer = inner->layers.front().make_mut();
  std::get<k::Layer>(layer.kind).children = {
      rect(2, 0, 0, 100, 10, solid(1, 0, 0)),
      NodeRef::make(Node::make(3, k::Placed{tindrel_doc::Box<tindrel_doc::node::PlacedDocument>(half)}))};
  // The importer ignores the file's bytes and hands out the same shared document each time, so the
  // four-byte entry is sufficient.
  ASSERT_TRUE(tindrel_doc::placed_document::set_placed_file_importer(
      [inner](const tindrel_doc::node::PlacedDocument& r, const tindrel_doc::SharedBytes&)
          -> std::optional<tindrel_doc::placed_document::ImportedDocument> {
        if (r.key != "self") return std::nullopt;
        return tindrel_doc::placed_document::ImportedDocument{inner, inner->layers.front(), Rect{0, 0, 100, 100}};
      }));
  Canvas c;
  c.doc = doc_with({NodeRef::make(Node::make(4, k::Placed{tindrel_doc::Box<tindrel_doc::node::PlacedDocument>(rec)}))});
  c.doc.images.insert_or_assign("self", entry);
  draw_document_content(c.rs, c.ctx, c.ds());
  std::size_t rects = 0, images = 0;
  for (const auto& op : c.ctx.ops())
    if (op.kind == raster::OpKind::Fill && op.paint) {
      // Solid fills are the bars and image fills the preview: eight bars for eight levels, then
      // one preview where the ninth would open.
      rects += std::holds_alternative<raster::SolidPaint>(op.paint->paint);
      images += std::holds_alternative<raster::ImagePaint>(op.paint->paint);
    }
  EXPECT_EQ(rects, 8u);
  EXPECT_EQ(images, 1u);
  // The depth has to be back at zero, or the next drawing would start with part of its allowance
  // used up.
  EXPECT_EQ(placed::nesting_depth(), 0u);
}

}  // namespace

namespace {

// An envelope that distorts its pattern fill draws bent tiles, not the flat pattern inside a bent
// outline: the renderer expands live content through the engine's hooks.
TEST(LiveNodes, EnvelopeBendsItsPatternFill) {
  const auto bent = render_test::area(envelope_fixture::dotted_envelope(true), 0, 0, 100, 100, 2, true);
  const auto flat = render_test::area(envelope_fixture::dotted_envelope(false), 0, 0, 100, 100, 2, true);
  // Both loops below use one index for two images, so equal sizes are asserted first; an empty
  // pair would compare as equal and prove nothing.
  ASSERT_EQ(bent.pixels.size(), flat.pixels.size());
  ASSERT_FALSE(bent.pixels.empty());
  std::size_t differ = 0;
  // The art is black on white paper, so one channel per pixel is enough to see a difference.
  for (std::size_t i = 0; i < bent.pixels.size(); i += 4) differ += bent.pixels[i] != flat.pixels[i];
  EXPECT_GT(differ, 200u);  // of 40,000 pixels; the tiles move by up to several pixels
  // What is drawn is the hooked expansion: the same document holding that expansion as plain nodes
  // draws the same pixels.
  auto plain = envelope_fixture::dotted_envelope(true);
  auto& layer = std::get<tindrel_doc::node::kind::Layer>(plain.layers.front().make_mut().kind);
  // Expanded while the envelope is still the layer's child, since the assignment below replaces
  // it. The document is passed along because the pattern's definition lives there.
  auto nodes = tindrel_effects::expand_live_node(&plain, *layer.children.front());
  ASSERT_TRUE(nodes && !nodes->empty());
  tindrel_doc::Children kids;
  for (auto& x : *nodes) kids.push_back(tindrel_doc::NodeRef::make(std::move(x)));
  layer.children = {tindrel_doc::NodeRef::make(tindrel_doc::Node::group(9, std::move(kids)))};
  const auto expanded = render_test::area(plain, 0, 0, 100, 100, 2, true);
  ASSERT_EQ(expanded.pixels.size(), bent.pixels.size());
  std::size_t off = 0;
  // Every byte is compared, alpha included, with no tolerance: both routes must lead to the same
  // drawing.
  for (std::size_t i = 0; i < bent.pixels.size(); ++i) off += bent.pixels[i] != expanded.pixels[i];
  EXPECT_EQ(off, 0u);
}

}  // namespace

