// Graphics operators at their edges: rectangle lists, line style, dashes, gstates, colour spaces,
// zero-length reads, and the memory budget that runs share.
#include <gtest/gtest.h>

#include "common/image_jpeg.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/eps/import/path.hpp"
#include "fixtures.hpp"
#include "engine/text/fontdb.hpp"

namespace {

using namespace eps_test;
using tindrel_color::Color;

std::unique_ptr<Run> run_graphics(std::string_view program) {
  static const OperatorTable table = graphics::graphics_operators();
  return run_ps(program, &table);
}

struct Row {
  const char* program;
  const char* stack;
  const char* error;
};

void check(const Row& r) {
  auto run = run_graphics(r.program);
  EXPECT_EQ(run->error(), r.error) << r.program;
  EXPECT_EQ(run->stack(), r.stack) << r.program;
}

TEST(GraphicsOperators, RectangleLists) {
  auto one = run_graphics("[0 0 10 10 99 99] rectfill");
  ASSERT_EQ(one->error(), "ok");
  ASSERT_EQ(one->in->import.output.size(), 1u);
  const auto& path = std::get<tindrel_doc::node::kind::Path>(one->in->import.output[0].node.kind);
  ASSERT_EQ(path.data.subpaths.size(), 1u);
  EXPECT_EQ(path.data.subpaths[0].anchors.size(), 4u);
  const Row rows[] = {
      {"[0 0 (x) 1] rectfill", "", "typecheck rectfill"},
      {"838863 array rectstroke", "", "typecheck rectstroke"},
      // Every element is read before the count is held against the path limit.
      {"838864 array rectfill", "", "typecheck rectfill"},
      {"/a 838864 array def 0 1 838863 { a exch 0 put } for a rectfill", "", "a path has too many points"},
      {"/a 838864 array def 0 1 838863 { a exch 0 put } for a rectclip", "", "a path has too many points"},
      {"[1 2 3] rectfill", "", "ok"},
      {"0 0 1 1 [1 0 0 1 0 (x)] rectstroke", "0 0 1 1", "typecheck a matrix"},
  };
  for (const auto& r : rows) check(r);
  // rectstroke's matrix transforms the rectangle, not the line: a 10 x 10 square scaled twice
  // along x, its line still 4 wide.
  auto scaled = run_graphics("4 setlinewidth 10 10 10 10 [2 0 0 1 0 0] rectstroke");
  ASSERT_EQ(scaled->error(), "ok");
  EXPECT_EQ(scaled->stack(), "");
  ASSERT_EQ(scaled->in->import.output.size(), 1u);
  const auto& node = scaled->in->import.output[0].node;
  const auto b = node.geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x0, 20);
  EXPECT_DOUBLE_EQ(b->x1, 40);
  EXPECT_DOUBLE_EQ(b->y1 - b->y0, 10);
  ASSERT_EQ(node.appearance->items.size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<tindrel_doc::StrokeLayer>(node.appearance->items[0]).width, 4);
}

TEST(GraphicsOperators, LineStyleDashesAndGstates) {
  const Row rows[] = {
      {"7 setlinecap currentlinecap -1 setlinecap currentlinecap 2 setlinecap currentlinecap", "0 0 2", "ok"},
      {"7 setlinejoin currentlinejoin 1 setlinejoin currentlinejoin", "0 1", "ok"},
      {"0.5 setmiterlimit currentmiterlimit", "0.5", "ok"},
      {"[0 0] 0 setdash currentdash", "[0.0 0.0] 0.0", "ok"},
      {"[3 2] 1 setdash [3 -1] 0 setdash", "", "typecheck setdash"},
      {"[3 (x)] 0 setdash", "", "typecheck setdash"},
      {"65536 array 0 setdash", "", "limitcheck setdash"},
      {"65535 array 0 setdash", "", "typecheck setdash"},
      {"5 currentgstate count", "-gstate- 1", "ok"},
  };
  for (const auto& r : rows) check(r);
  // Dashes that are all zero stroke solid; the miter limit is bounded where the stroke is built.
  auto st = run_graphics("[0 0] 0 setdash 0.5 setmiterlimit 0 0 moveto 10 0 lineto stroke");
  ASSERT_EQ(st->error(), "ok");
  ASSERT_EQ(st->in->import.output.size(), 1u);
  const auto& items = st->in->import.output[0].node.appearance->items;
  ASSERT_EQ(items.size(), 1u);
  const auto& stroke = std::get<tindrel_doc::StrokeLayer>(items[0]);
  EXPECT_FALSE(stroke.dash);
  EXPECT_EQ(stroke.miter_limit, 1.0);
}

// The saved-state steps called by name: a copy is independent of what it was copied from; grestore
// with nothing saved changes nothing; the 1001st gsave stops the run.
TEST(GraphicsOperators, SavedStatesByName) {
  auto run = run_graphics("0 0 moveto 10 0 lineto 0.5 setgray");
  ASSERT_EQ(run->error(), "ok");
  PsInterp& in = *run->in;
  PsGraphicsState copy = graphics::clone_graphics_state(in.gs);
  copy.path.edit().push_back(CurveElement::close_path());
  copy.line_width = 3;
  EXPECT_EQ(in.gs.path.size(), 2u);
  EXPECT_EQ(copy.path.size(), 3u);
  EXPECT_EQ(in.gs.line_width, 1);
  graphics::grestore(in);
  EXPECT_EQ(in.gs.path.size(), 2u);
  EXPECT_TRUE(in.gstack.empty());
  for (int k = 0; k < 1000; ++k) ASSERT_TRUE(graphics::gsave(in)) << k;
  auto full = graphics::gsave(in);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().name, "too many saved graphics states");
  EXPECT_EQ(in.gstack.size(), 1000u);
  in.gs.line_width = 7;
  graphics::grestore(in);
  EXPECT_EQ(in.gs.line_width, 1);
  EXPECT_EQ(in.gstack.size(), 999u);
}

const tindrel_color::SolidPaint& solid(const Run& r) { return std::get<tindrel_color::SolidPaint>(r.in->gs.paint); }

TEST(GraphicsOperators, ColourQueriesReadThePlainColour) {
  const Row rows[] = {
      // The hue wraps round; saturation and brightness are clamped.
      {"1.25 1 1 sethsbcolor currentrgbcolor", "0.5 1.0 0.0", "ok"},
      {"-0.25 1 1 sethsbcolor currentrgbcolor", "0.5 0.0 1.0", "ok"},
      {"-2 0.5 0.5 sethsbcolor currentrgbcolor", "0.5 0.25 0.25", "ok"},
      // CMYK read back as (1 - c)(1 - k), and grey weighed from that, in single precision.
      {"0.5 0 0 0.5 setcmykcolor currentrgbcolor currentgray", "0.25 0.5 0.5 0.42500001192092896", "ok"},
      {"0.2 0.4 0.6 setrgbcolor currentcmykcolor", "0.6666666865348816 0.33333340287208557 0.0 0.3999999761581421", "ok"},
      {"0 0 1 setrgbcolor currenthsbcolor", "0.6666666865348816 1.0 1.0", "ok"},
      // A colour the space refuses leaves the components as they were.
      {"[/Indexed /DeviceRGB 1 <000000ffffff>] setcolorspace 1 setcolor { 5 setcolor } stopped currentcolor", "true 1.0",
       "ok"},
  };
  for (const auto& r : rows) check(r);
}

TEST(GraphicsOperators, MatricesNearlySingularAreNotInverted) {
  const Row rows[] = {
      {"[1e-7 0 0 1e-6 0 0] matrix invertmatrix", "", "undefinedresult invertmatrix"},
      {"[1e-6 0 0 1e-6 0 0] matrix invertmatrix", "[1000000.0 -0.0 -0.0 1000000.0 -0.0 -0.0]", "ok"},
      {"1e-7 1e-6 scale 1 1 itransform", "", "undefinedresult itransform"},
      {"1e-7 1e-6 scale 1 1 idtransform", "", "undefinedresult idtransform"},
      {"1e-6 1e-6 scale 1 1 idtransform", "1000000.0 1000000.0", "ok"},
      // Degrees to radians by the constant 0.017453292519943295, not pi / 180.
      {"3 matrix rotate 1 get", "0.052335956242943835", "ok"},
  };
  for (const auto& r : rows) check(r);
}

TEST(GraphicsOperators, StrokepathDashesAndCurrentPoint) {
  struct Case {
    const char* program;
    const char* stack;
    std::size_t max_elements;  // the outline's size
  };
  const Case cases[] = {
      // 100,000 dash periods or more outline solid; one fewer keeps the dash.
      {"0 0 moveto 100 0 lineto [0.001] 0 setdash strokepath pathbbox", "0.0 -0.5 100.0 0.5", 5},
      {"0 0 moveto 100 0 lineto [0.0010001] 0 setdash strokepath", "", 400'000},
      // The current point is the end of the outline's last drawn element.
      {"0 0 moveto 100 0 lineto 4 setlinewidth strokepath currentpoint", "0.0 2.0", 5},
  };
  for (const auto& c : cases) {
    auto run = run_graphics(c.program);
    EXPECT_EQ(run->error(), "ok") << c.program;
    EXPECT_EQ(run->stack(), c.stack) << c.program;
    EXPECT_LE(run->in->gs.path.size(), c.max_elements) << c.program;
    EXPECT_GT(run->in->gs.path.size(), c.max_elements / 2) << c.program;
  }
}

// clip, eoclip and pathforall charge one operation per element of the current path, a stroke one
// per dash entry.
TEST(GraphicsOperators, PathWalksAreCharged) {
  const std::string path = "0 0 moveto 0 1 999 { 0 lineto } for";
  const auto steps = [](const std::string& p) { return run_graphics(p)->in->steps; };
  const std::uint64_t base = steps(path);
  for (const char* op : {" clip", " eoclip"}) EXPECT_GE(steps(path + op), base + 1001) << op;
  // Each element also runs its procedure once.
  EXPECT_GE(steps(path + " {} {} {} {} pathforall"), base + 2 * 1001);
  // A stroke builds its style from the dash: one operation per dash entry, each time.
  const std::string dashed = "[ 0 1 999 { pop 1 } for ] 0 setdash 0 0 moveto 10 0 lineto";
  const std::uint64_t unstroked = steps(dashed + " newpath");
  EXPECT_GE(steps(dashed + " stroke"), unstroked + 1000);
}

TEST(GraphicsOperators, UserPathOperands) {
  const Row rows[] = {
      {"(x) 1 2 3 setbbox", "", "typecheck a number"},
      {"1 2 3 setbbox", "", "stackunderflow setbbox"},
      // A six-element literal array on top is ustroke's matrix, whatever lies below it.
      {"{ 0 0 moveto 10 10 lineto } [2 0 0 2 0 (x)] ustroke", "{0 0 moveto 10 10 lineto}", "typecheck a matrix"},
      {"5 [1 0 0 1 0 0] ustroke", "", "typecheck a user path"},
      // upath's boolean is popped and not used: no ucache either way.
      {"0 0 moveto 10 10 lineto true upath", "{0.0 0.0 10.0 10.0 --setbbox-- 0.0 0.0 --moveto-- 10.0 10.0 --lineto--}", "ok"},
      {"0 0 moveto 10 10 lineto false upath", "{0.0 0.0 10.0 10.0 --setbbox-- 0.0 0.0 --moveto-- 10.0 10.0 --lineto--}", "ok"},
      {"0 0 moveto 5 upath", "", "typecheck a boolean"},
      // Its box is pathbbox's: a rotated path's, without the trailing move.
      {"45 rotate 0 0 moveto 1 0 lineto 20 20 moveto /a [ pathbbox ] def /b false upath cvlit 0 4 getinterval def "
       "true 0 1 3 { dup a exch get exch b exch get sub abs 1e-12 lt and } for",
       "true", "ok"},
  };
  for (const auto& r : rows) check(r);
}

// The named steps of building, reading back and painting paths, each at one of its edges.
TEST(GraphicsOperators, NamedPathAndPaintSteps) {
  using tindrel_geom::ElemKind;
  using tindrel_geom::Point;
  auto run = run_graphics("2 3 scale 5 7 translate");
  ASSERT_EQ(run->error(), "ok");
  PsInterp& in = *run->in;
  in.import.base_matrix = {1, 0, 0, -1, 0, 100};
  EXPECT_EQ(graphics::effective_ctm(in).apply({0, 0}), (Point{10, 79}));
  // A negative width is not normalised: the rectangle runs the other way round.
  const auto rect = graphics::rectangle_path(in, 0, 0, -1, 1);
  ASSERT_EQ(rect.size(), 5u);
  EXPECT_EQ(rect[1].p[0], (Point{8, 79}));
  EXPECT_EQ(rect[4].kind, ElemKind::ClosePath);
  EXPECT_TRUE(in.gs.path.empty());
  // A line needs a current point; consecutive moves collapse into the last one.
  auto no_point = graphics::line_to_device(in, {1, 1});
  ASSERT_FALSE(no_point);
  EXPECT_EQ(no_point.error().name, "nocurrentpoint");
  ASSERT_TRUE(graphics::move_to_device(in, {1, 1}));
  ASSERT_TRUE(graphics::move_to_device(in, {2, 2}));
  ASSERT_TRUE(graphics::line_to_device(in, {3, 2}));
  ASSERT_EQ(in.gs.path.size(), 2u);
  EXPECT_EQ(in.gs.path.elements()[0].p[0], (Point{2, 2}));

  // A quadratic reads back as the curveto with its control points two thirds along.
  in.import.base_matrix = Affine::identity();
  in.gs.ctm = Affine::identity();
  in.gs.path.clear();
  in.gs.path.edit() = {CurveElement::move_to({0, 0}), CurveElement::quad_to({3, 3}, {6, 0})};
  auto user = graphics::path_in_user_space(in);
  ASSERT_TRUE(user);
  ASSERT_EQ(user->size(), 2u);
  EXPECT_EQ((*user)[1].points, (std::vector<Point>{{2, 2}, {4, 2}, {6, 0}}));
  in.gs.ctm = Affine::scale(0, 0);
  ASSERT_FALSE(graphics::path_in_user_space(in));
  EXPECT_EQ(graphics::path_in_user_space(in).error().name, "undefinedresult");
  in.gs.ctm = Affine::identity();

  // Six numbers are one rectangle; rectstroke's matrix moves it in user space.
  auto six = run_graphics("[0 0 10 10 99 99] 10 10 10 10");
  ASSERT_EQ(six->error(), "ok");
  six->in->import.base_matrix = Affine::identity();
  auto scaled = graphics::pop_rectangles(*six->in, Matrix6{2, 0, 0, 1, 0, 0});
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->size(), 5u);
  EXPECT_EQ((*scaled)[2].p[0], (Point{40, 20}));
  auto one = graphics::pop_rectangles(*six->in);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 5u);
  EXPECT_EQ(six->stack(), "");

  // A zero width strokes 0.25 wide; a miter limit of 1000 is held at 500.
  auto style_run = run_graphics("0 setlinewidth 1000 setmiterlimit");
  const auto style = graphics::stroke_style(*style_run->in);
  EXPECT_EQ(style.width, 0.25);
  EXPECT_EQ(style.miter_limit, 500);

  // Nothing is painted for an empty path, or anything after nulldevice.
  auto null_run = run_graphics("");
  ASSERT_TRUE(graphics::fill_path(*null_run->in, {}, false));
  ASSERT_TRUE(graphics::stroke_path(*null_run->in, {}));
  EXPECT_TRUE(null_run->in->import.output.empty());
  const std::vector<CurveElement> line{CurveElement::move_to({0, 0}), CurveElement::line_to({10, 0})};
  ASSERT_TRUE(graphics::stroke_path(*null_run->in, line));
  EXPECT_EQ(null_run->in->import.output.size(), 1u);
  null_run->in->gs.painting_suppressed = true;
  ASSERT_TRUE(graphics::stroke_path(*null_run->in, line));
  ASSERT_TRUE(graphics::fill_path(*null_run->in, line, true));
  EXPECT_EQ(null_run->in->import.output.size(), 1u);
}

TEST(GraphicsOperators, ImageDictionarySides) {
  const Row rows[] = {
      {"<< /Width 65535.5 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image", "", "rangecheck Width"},
      {"<< /Width 65535 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image", "", "ok"},
      {"<< /Width 100.7 /Height 0.5 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image", "", "rangecheck Height"},
  };
  for (const auto& r : rows) check(r);
}

TEST(GraphicsOperators, PatternCellKeysHashSignedZerosAlike) {
  const PatternCellKey a{reinterpret_cast<const void*>(std::uintptr_t{0x1000}), 2, 3, {0.0, 0.0, 10, 10}, std::nullopt};
  auto b = a;
  b.cell[0] = -0.0;
  EXPECT_EQ(pattern_cell_hash(a), pattern_cell_hash(b));
  auto wider = a;
  wider.cell[2] = 11;
  EXPECT_NE(pattern_cell_hash(a), pattern_cell_hash(wider));
  auto grey = a, grey_neg = a;
  grey.colour = tindrel_color::SolidPaint{Color::gray(0.0f), std::nullopt, 1.0f};
  grey_neg.colour = tindrel_color::SolidPaint{Color::gray(-0.0f), std::nullopt, 1.0f};
  EXPECT_EQ(pattern_cell_hash(grey), pattern_cell_hash(grey_neg));
  EXPECT_NE(pattern_cell_hash(a), pattern_cell_hash(grey));
  // The colour's kind is not fed: black RGB and grey ink 0 share a hash, the cache tells them apart.
  auto rgb = a;
  rgb.colour = tindrel_color::SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  EXPECT_EQ(pattern_cell_hash(grey), pattern_cell_hash(rgb));
}

TEST(GraphicsOperators, SeparationPaintsCarryTheirSwatch) {
  auto all = run_graphics("/ran false def [/Separation /All /DeviceCMYK { /ran true def 0 0 0 0 }] setcolorspace 0.4 setcolor ran");
  ASSERT_EQ(all->error(), "ok");
  EXPECT_EQ(all->stack(), "false");
  EXPECT_EQ(solid(*all).color, Color::cmyk(0.4f, 0.4f, 0.4f, 0.4f));
  EXPECT_EQ(solid(*all).swatch, std::optional<std::string>("[Registration]"));
  EXPECT_FLOAT_EQ(solid(*all).tint, 0.4f);

  auto gold = run_graphics("/n 0 def [/Separation /Gold /DeviceCMYK { pop /n n 1 add def 0 0.2 1 0 }] setcolorspace "
                           "0.5 setcolor [/Separation (Gold) /DeviceRGB { pop 1 0 0 }] setcolorspace 0.5 setcolor n");
  ASSERT_EQ(gold->error(), "ok");
  EXPECT_EQ(gold->stack(), "1");  // once per colorant and import
  EXPECT_EQ(solid(*gold).color, Color::cmyk(0, 0.1f, 0.5f, 0));
  EXPECT_EQ(solid(*gold).swatch, std::optional<std::string>("Gold"));
  EXPECT_FLOAT_EQ(solid(*gold).tint, 0.5f);
  ASSERT_EQ(gold->in->import.spot_colors.size(), 1u);
  EXPECT_EQ(gold->in->import.spot_colors[0].second, Color::cmyk(0, 0.2f, 1, 0));

  auto two = run_graphics("[/DeviceN [/A /B] /DeviceGray { add 2 div }] setcolorspace 0.2 0.4 setcolor");
  ASSERT_EQ(two->error(), "ok");
  EXPECT_FALSE(solid(*two).swatch);
  EXPECT_EQ(run_graphics("[/Separation /Gold /DeviceCMYK { pop }] setcolorspace")->error(),
            "stackunderflow tint transform");
  EXPECT_EQ(run_graphics("[/DeviceN [/A /B] /DeviceGray { pop pop }] setcolorspace")->error(),
            "stackunderflow tint transform");
}

// A TrueType glyph's quadratic curves come back from pathforall and upath as the cubics of the
// same curves: the path they rebuild is the glyph's own.
TEST(GraphicsOperators, QuadraticCurvesWalkAsTheirCubics) {
  if (!tindrel_text::fontdb::face_by_name(tindrel_text::fontdb::shared(), "DejaVuSans")) GTEST_SKIP() << "no DejaVu Sans";
  auto run = run_graphics(
      "/DejaVuSans findfont 100 scalefont setfont 20 20 moveto (o) true charpath gsave fill grestore\n"
      "mark {/moveto cvx} {/lineto cvx} {/curveto cvx} {/closepath cvx} pathforall ] cvx\n"
      "false upath newpath uappend fill newpath exec fill");
  ASSERT_EQ(run->error(), "ok");
  const auto& out = run->in->import.output;
  ASSERT_EQ(out.size(), 3u);
  const auto& glyph = std::get<tindrel_doc::node::kind::Path>(out[0].node.kind).data;
  for (std::size_t k = 1; k < 3; ++k) {
    const auto& again = std::get<tindrel_doc::node::kind::Path>(out[k].node.kind).data;
    ASSERT_EQ(again.subpaths.size(), glyph.subpaths.size()) << k;
    for (std::size_t s = 0; s < glyph.subpaths.size(); ++s) {
      const auto& a = glyph.subpaths[s].anchors;
      const auto& b = again.subpaths[s].anchors;
      ASSERT_EQ(a.size(), b.size()) << k;
      for (std::size_t i = 0; i < a.size(); ++i)
        for (auto [p, q] : {std::pair{a[i].in, b[i].in}, std::pair{a[i].out, b[i].out}, std::pair{a[i].point, b[i].point}}) {
          EXPECT_NEAR(p.x, q.x, 1e-9) << k << " " << s << " " << i;
          EXPECT_NEAR(p.y, q.y, 1e-9) << k << " " << s << " " << i;
        }
    }
  }
}

TEST(GraphicsOperators, IndexedAndIccSpaces) {
  const Row rows[] = {
      // 255.9 reads as 255: the lookup runs 256 times.
      {"/n 0 def [/Indexed /DeviceGray 255.9 { pop /n n 1 add def 0 }] setcolorspace n", "256", "ok"},
      {"[/Indexed /DeviceGray 4095.5 <00>] setcolorspace", "", "rangecheck Indexed"},
      {"[/Indexed /DeviceGray (x) <00>] setcolorspace", "", "rangecheck Indexed"},
      {"[/Indexed /DeviceGray 0 5] setcolorspace", "", "typecheck Indexed"},
      {"[/Indexed /DeviceRGB 1 <ff0000 00ff00>] setcolorspace 2 setcolor", "", "rangecheck setcolor"},
      {"[/Indexed /DeviceRGB 1 { pop 1 0 0 }] setcolorspace 2 setcolor", "", "rangecheck setcolor"},
      {"/ICCBased setcolorspace", "", "rangecheck setcolorspace"},
      {"[/ICCBased] setcolorspace", "", "rangecheck setcolorspace"},
  };
  for (const auto& r : rows) check(r);
  // Indices past the high value within a longer table keep their own colours.
  auto longer = run_graphics("[/Indexed /DeviceGray 0 <00 80 ff>] setcolorspace 2 setcolor");
  ASSERT_EQ(longer->error(), "ok");
  EXPECT_EQ(solid(*longer).color, Color::gray(0.0f));
  auto rgb = run_graphics("[/Indexed /DeviceRGB 1 <ff0000 00ff00>] setcolorspace 0.6 setcolor");
  ASSERT_EQ(rgb->error(), "ok");
  EXPECT_EQ(solid(*rgb).color, Color::rgb(0, 1, 0));
  auto icc = run_graphics("[/ICCBased << /N 1 >>] setcolorspace 0.25 setcolor");
  EXPECT_EQ(solid(*icc).color, Color::gray(0.75f));
}

TEST(FileOperators, ZeroByteReads) {
  // Reads that give nothing: an empty line, an empty string, the end of the data.
  const Row rows[] = {
      {"currentfile 9 string readline\n\n", "() true", "ok"},
      {"currentfile 0 string readstring", "() true", "ok"},
      {"currentfile 4 string readhexstring", "() false", "ok"},
      // Where a file is wanted, another kind is a typecheck without a detail.
      {"(abc) 1 string readstring", "", "typecheck readstring"},
      {"5 read", "", "typecheck read"},
  };
  for (const auto& r : rows) check(r);
}

TEST(MemoryBudget, RunsShareOneBudget) {
  MemoryBudget budget(1'000'000);
  InterpOptions opt;
  opt.hash_seed = 1;
  opt.budget = &budget;
  auto a = new_interpreter("", {}, {}, opt);
  auto b = new_interpreter("", {}, {}, opt);
  const std::uint64_t base = budget.used();
  ASSERT_TRUE(charge_memory(*a, 600'000));
  auto over = charge_memory(*b, 600'000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().name, "the program uses too much memory");
  EXPECT_TRUE(charge_memory(*b, 300'000));
  a.reset();
  EXPECT_TRUE(charge_memory(*b, 600'000));
  b.reset();
  EXPECT_EQ(budget.used(), 0u);
  (void)base;
  // An import gives its share back when it ends.
  const std::string ps = "%!PS\n1 1 100 { pop 100000 string pop } for 0 0 1 1 rectfill\n";
  ASSERT_TRUE(import_eps({reinterpret_cast<const std::uint8_t*>(ps.data()), ps.size()}));
  EXPECT_EQ(shared_memory_budget().used(), 0u);
  EXPECT_EQ(shared_memory_budget().limit(), 1'073'741'824u);
}

// Picture work is held against the process-wide budget before it is done: a JPEG's decoded
// pixels (a small stream can declare a large picture) and an image's samples, beside the pixels
// the run charges. `room` is what other conversions leave free.
TEST(MemoryBudget, PictureWorkIsHeldBeforeItIsDone) {
  tl::image::Pixels px{4096, 4096, tl::image::Layout::Rgb8, std::vector<std::uint8_t>(std::size_t(4096) * 4096 * 3, 90)};
  auto jpeg = tl::image::encode_jpeg(px, 50);
  ASSERT_TRUE(jpeg);
  px.data = {};
  std::string hexed;
  for (auto b : *jpeg) {
    constexpr char kHex[] = "0123456789abcdef";
    hexed += kHex[b >> 4];
    hexed += kHex[b & 15];
  }
  const std::string head = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n0 0 10 10 rectfill\n";
  // 4096 × 4096 RGB: 117 MB held while it is decoded, 50 MB of samples after.
  const std::string dct = head + "currentfile /ASCIIHexDecode filter /DCTDecode filter dup read\n" + hexed +
                          ">\npop pop pop 20 20 10 10 rectfill showpage\n";
  // 16-bit RGB samples of 100 MB from a two-byte string, beside 67 MB of pixels.
  const std::string samples = head + "100 100 scale 4096 4096 16 [4096 0 0 -4096 0 4096] <8000> false 3 colorimage showpage\n";
  struct Case {
    const char* name;
    const std::string* program;
    std::uint64_t room;
    bool refused;
  };
  constexpr std::uint64_t MB = 1'000'000;
  const Case cases[] = {
      {"jpeg, room 100 MB", &dct, 100 * MB, true},
      {"jpeg, room 200 MB", &dct, 200 * MB, false},
      {"samples, room 140 MB", &samples, 140 * MB, true},
      {"samples, room 250 MB", &samples, 250 * MB, false},
  };
  auto& shared = shared_memory_budget();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetCharge others(&shared);
    ASSERT_TRUE(others.hold(shared.limit() - c.room));
    auto r = import_eps({reinterpret_cast<const std::uint8_t*>(c.program->data()), c.program->size()});
    ASSERT_TRUE(r) << r.error();
    const std::string stop = "the file was read up to an error (the program uses too much memory): what follows it was left out";
    if (c.refused) {
      ASSERT_FALSE(r->warnings.empty());
      EXPECT_EQ(r->warnings.front(), stop);
    } else {
      for (const auto& w : r->warnings) EXPECT_NE(w, stop);
    }
    r = {};
    others.give_back();
    EXPECT_EQ(shared.used(), 0u);
  }
}

}  // namespace
