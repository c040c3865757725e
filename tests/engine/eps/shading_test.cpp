// Functions, shadings, patterns and masked images.
#include <gtest/gtest.h>

#include <string>

#include "common/numbers.hpp"
#include "engine/eps/import/files.hpp"
#include "engine/eps/import/functions.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/import.hpp"
#include "tests/engine/eps/documents.hpp"

namespace {

using namespace tindrel_eps::import;
using tindrel_doc::NodeRef;
namespace nk = tindrel_doc::node::kind;

using eps_test::import_text;
using eps_test::layer_children;

// Expects the first appearance item to be a fill: an empty list or another kind of layer throws
// and fails the test. The result refers into the node, so the document has to outlive it.
const tindrel_color::Paint& fill_paint(const NodeRef& n) {
  return std::get<tindrel_doc::FillLayer>(n->appearance->items.at(0)).paint;
}

// Evaluates the function a program leaves on the stack; the outputs or the error's name and detail.
std::string evaluate(const std::string& program, std::vector<double> inputs) {
  // The options hold a pointer to this table, so it must live as long as the interpreter does;
  // being static, it is also built just once.
  static const OperatorTable table = graphics::graphics_operators();
  InterpOptions opt;
  opt.operators = &table;
  opt.hash_seed = 1;
  const std::string text = "%!PS\n" + program;  // the interpreter reads it in place
  auto in = new_interpreter(text, graphics::default_graphics_state(), PsImportState{}, opt);
  std::string out;
  // A program that fails and one that leaves nothing on the stack give the same text, so neither
  // can pass for a function error.
  if (!run_program(*in) || in->ostack.empty()) {
    out = "no function";
  } else {
    // The function is the topmost object, the last one the program pushed.
    auto r = eval_function(*in, in->ostack.back(), inputs);
    if (!r) {
      out = std::string(r.error().name) + " " + r.error().detail;
    } else {
      for (double v : *r) out += (out.empty() ? "" : " ") + tl::num::shortest(v);
    }
  }
  // Reached on success and on failure alike; by then the result is plain text that needs nothing
  // from the interpreter.
  teardown(*in);
  return out;
}

TEST(EpsFunctions, Evaluate) {
  const std::string lin = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>";
  // The second piece runs from 5 to 6, so an output shows which piece was chosen. Input 0.25 is
  // encoded to 0.5 in the first piece; 0.5 starts the second and gives 5; 2 is clamped to the
  // domain end 1 and gives 6.
  const std::string stitch = "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [" + lin +
                             " << /FunctionType 2 /C0 [5] /C1 [6] >>] >>";
  // In sampled functions the first input varies fastest. With size 2 by 3, input (0.5, 0.75) lies
  // midway between rows 1 and 2 and between both columns, so ff 00 ff 00 averages to 0.5. Samples
  // past the end of the data count as 0, which Range [0.5 1] maps to 0.5. A size of 4096 by 4097
  // asks for 16,781,312 samples and is refused. Type 4 yields the middle of each Range pair: 0 1
  // gives 0.5, 2 4 gives 3, and the lone 6 counts with 0 and gives 3.
  struct Row {
    std::string fn;
    std::vector<double> in;
    std::string out;
  } rows[] = {
      {stitch, {0.25}, "0.5"},
      {stitch, {0.5}, "5.0"},  // a bound selects the piece above it
      {stitch, {2}, "6.0"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.2 0.4 0.6] /Functions [" + lin + "] >>", {0.9}, "1.0"},
      {"<< /FunctionType 2 /C0 [0 0 0] /N 2 >>", {0.5}, "0.25"},
      {"<< /FunctionType 2 /C0 [1] /C1 [2] >>", {-3}, "1.0"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 /DataSource <00ff00> >>", {0.25},
       "0.5"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 /DataSource <00ff00> >>", {0.5}, "1.0"},
      // Two inputs are read between the four samples around the point (64 * 0.72 + 128 * 0.02 of 255).
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 /DataSource <00408000> >>",
       {0.9, 0.2}, "0.1907450980392157"},
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 /DataSource <00408000> >>",
       {1, 0}, "0.25098039215686274"},
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 3] /BitsPerSample 8 /DataSource <0000ff00ff00> >>",
       {0.5, 0.75}, "0.5"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0.5 1] /Size [4] /BitsPerSample 8 /DataSource <ff> >>", {1}, "0.5"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3 /DataSource <00> >>", {0},
       "rangecheck BitsPerSample"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 0] /BitsPerSample 8 /DataSource <00> >>", {0},
       "rangecheck a sampled function"},
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [4096 4097] /BitsPerSample 8 /DataSource <00> >>", {0},
       "limitcheck Size"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1 2 4 6] >>", {0}, "0.5 3.0 3.0"},
      {"[" + lin + lin + "]", {0.25}, "0.25 0.25"},
      {"[ 256 { " + lin + " } repeat ]", {0.5}, std::string(255 * 4, ' ')},
      {"[ 257 { " + lin + " } repeat ]", {0.5}, "limitcheck Function"},
      {"5", {0}, "typecheck Function"},
  };
  // 256 outputs of 0.5.
  std::string many;
  for (int k = 0; k < 256; ++k) many += (k ? " " : "") + std::string("0.5");
  // The index is the position of the row with 256 functions, whose spaces are a placeholder. A row
  // added or removed before it means changing this number.
  rows[17].out = many;
  for (const auto& r : rows) EXPECT_EQ(evaluate(r.fn, r.in), r.out) << r.fn;
  // Nine levels of stitching are evaluated, a tenth is refused.
  std::string deep = lin;
  // The innermost function counts as a level: eight wraps around it make nine, and the extra wrap
  // in the last check makes ten.
  for (int k = 0; k < 8; ++k) deep = "<< /FunctionType 3 /Domain [0 1] /Functions [" + deep + "] >>";
  EXPECT_EQ(evaluate(deep, {0.5}), "0.5");
  EXPECT_EQ(evaluate("<< /FunctionType 3 /Domain [0 1] /Functions [" + deep + "] >>", {0.5}), "limitcheck Function");
}

// The gradient of the first object a shading program paints.
tindrel_color::GradientPaint gradient_of(const std::string& shading, const std::string& paint = "shfill") {
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 100 100\n" + shading + " " + paint + "\n");
  EXPECT_TRUE(r) << r.error();
  // Returned by value because the imported document, which owns the paint, ends with this
  // function.
  return std::get<tindrel_color::GradientPaint>(fill_paint(layer_children(*r).at(0)));
}

std::vector<float> offsets(const tindrel_color::GradientPaint& g) {
  std::vector<float> out;
  for (const auto& s : g.gradient.stops) out.push_back(s.offset);
  return out;
}

TEST(EpsShadings, GradientStops) {
  const std::string lin = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>";
  auto axial = [&](const std::string& fn, const std::string& extra = "") {
    return "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function " + fn + " " + extra + " >>";
  };
  // A linear ramp needs no stops between its ends.
  EXPECT_EQ(offsets(gradient_of(axial(lin))), (std::vector<float>{0, 1}));
  // Four pieces with three bounds, of which 2 lies outside the domain. The bounds 0.25 and 0.5
  // become stops, the one at 2 does not.
  const std::string three = "<< /FunctionType 3 /Domain [0 1] /Bounds [0.25 0.5 2] /Encode [0 1 0 1 0 1 0 1] /Functions [" +
                            lin + lin + lin + lin + "] >>";
  EXPECT_EQ(offsets(gradient_of(axial(three))), (std::vector<float>{0, 0.25f, 0.5f, 1}));
  const auto sampled = gradient_of(axial(
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /DataSource <00ff> >>"));
  // The function is sampled into 33 stops, even though its own table has two entries.
  EXPECT_EQ(sampled.gradient.stops.size(), 33u);
  // Domain 1 0 runs backwards: offset 0 has the colour at 1 (black, gray ink 0).
  const auto back = gradient_of(axial(lin, "/Domain [1 0]"));
  EXPECT_EQ(back.gradient.stops.front().color, tindrel_color::Color::gray(0));
  // Radial offsets run from the inner radius; an inner centre outside the outer circle is pulled in.
  const auto radial = gradient_of(
      "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [80 50 5 50 50 10] /Function " + lin + " >>");
  EXPECT_EQ(radial.gradient.kind, tindrel_color::GradientKind::Radial);
  // The radii are 5 and 10, so the first stop lies at 5 / 10 = 0.5 of the outer radius.
  EXPECT_EQ(offsets(radial), (std::vector<float>{0.5f, 1}));
  ASSERT_TRUE(radial.geom && radial.geom->focal);
  // The inner centre is 30 from the outer one, beyond the radius of 10, and is moved to 99 percent
  // of that radius: 50 + 0.99 * 10 = 59.9.
  EXPECT_NEAR(radial.geom->focal->x, 59.9, 1e-9);
  EXPECT_NEAR(radial.geom->focal->y, 50, 1e-9);  // the page is 100 high: y = 50 stays
  // A pattern colour space's shading gets black stops.
  const auto black = gradient_of(
      "<< /ShadingType 2 /ColorSpace /Pattern /Coords [0 0 1 0] /Function " + lin + " >>");
  EXPECT_EQ(black.gradient.stops.at(0).color, tindrel_color::Color::rgb(0, 0, 0));
}

TEST(EpsShadings, ClippedShadingBecomesOnePath) {
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 100 100\n"
      "gsave 50 50 20 0 360 arc eoclip << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 0 70 0] "
      "/Function << /FunctionType 2 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill grestore "
      "<< /ShadingType 8 >> shfill\n");
  ASSERT_TRUE(r) << r.error();
  const auto& k = layer_children(*r);
  // The clip and the shading merge into one object, and the second shfill, of type 8, adds a
  // warning but no object.
  ASSERT_EQ(k.size(), 1u);
  const auto& p = std::get<nk::Path>(k[0]->kind);
  EXPECT_FALSE(p.clipping);
  // The rule comes from eoclip, so it has to survive the change from clip to filled path.
  EXPECT_EQ(p.rule, tindrel_doc::node::FillRule::EvenOdd);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::GradientPaint>(fill_paint(k[0])));
  auto b = k[0]->geometric_bounds();
  ASSERT_TRUE(b);
  // The width is that of the clip circle, twice its radius of 20.
  EXPECT_NEAR(b->x1 - b->x0, 40, 1e-6);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"shadings of an unknown type were left out"});
}

TEST(EpsShadings, Meshes) {
  struct Row {
    std::string shading;
    std::size_t meshes;  // 0: nothing drawn
    std::string outcome;
  };
  // One patch for a gray space: flag 0, twelve boundary points as 24 numbers, then four corner
  // grays, 29 numbers in all. For type 7 eight more numbers follow: the values 0 0.3 0.6 1 are
  // then read as two of the four inner points, and the last four zeros are the grays.
  const std::string patch = "0  0 0 1 0 2 0 3 0 3 1 3 2 3 3 2 3 1 3 0 3 0 2 0 1  0 0.3 0.6 1 ";
  // At eight bits per field a patch takes 1 + 24 + 4 = 29 bytes, so the 4097 * 29 byte string
  // holds one patch over the limit. A first patch with flag 2 has no earlier edge to join. In the
  // type 4 list three vertices make a triangle, and flags 1 and 2 add one each, three in all. A 2
  // by 2 lattice makes two triangles. In the packed row a vertex has 2 + 3 * 8 = 26 bits, padded
  // to 32; its last vertex starts with 0x40, whose top two bits are flag 1, hence two triangles.
  const Row rows[] = {
      {"/ShadingType 1 /ColorSpace /DeviceGray /Function << /FunctionType 2 /C0 [0] /C1 [1] >>", 1, "ok"},
      {"/ShadingType 6 /ColorSpace /DeviceGray /DataSource [" + patch + patch + "]", 2, "ok"},
      {"/ShadingType 7 /ColorSpace /DeviceGray /DataSource [" + patch + "0 0 0 0 0 0 0 0]", 1, "ok"},
      {"/ShadingType 6 /ColorSpace /DeviceGray /DataSource [2 " + patch + "]", 0, "rangecheck in `shfill`: a patch flag"},
      {"/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
       "/DataSource 4097 29 mul string",
       0,
       "shadings of more than 4096 patches or triangles were left out"},
      {"/ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0 0 10 0 0 0 0 10 0 1 10 10 0 2 0 20 0]", 3, "ok"},
      {"/ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2 /DataSource [0 0 0 10 0 0 0 10 0 10 10 1]", 2, "ok"},
      {"/ShadingType 5 /ColorSpace /DeviceGray /DataSource [0 0 0 10 0 0 0 10 0 10 10 1]", 0, "ok"},
      {"/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /DataSource <00>", 0,
       "rangecheck in `shfill`: BitsPerFlag"},
      // Bit-packed with Decode: flag, x, y, gray per vertex, each vertex on a byte boundary.
      {"/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 2 "
       "/Decode [0 100 0 100 0 1] /DataSource <00000000 00ff0080 0000ffff 40ffffff>",
       2, "ok"},
  };
  for (const auto& row : rows) {
    // The rectangle after the shading gives the page an object even where the shading is left out,
    // and shows that the program ran on past shfill.
    auto r = import_text("%!PS\n%%BoundingBox: 0 0 100 100\n<< " + row.shading + " >> shfill 0 0 1 1 rectfill\n");
    // A rangecheck ends the import, so there is no document to look at; the text is searched for
    // as a part of a longer message.
    if (row.outcome.starts_with("rangecheck")) {
      ASSERT_FALSE(r) << row.shading;
      EXPECT_NE(r.error().find(row.outcome), std::string::npos) << r.error().substr(0, 200);
      continue;
    }
    ASSERT_TRUE(r) << r.error().substr(0, 200);
    const auto& k = layer_children(*r);
    if (row.outcome != "ok") {
      EXPECT_EQ(r->warnings, std::vector<std::string>{row.outcome});
    }
    // The rectangle is always there, so a drawn shading makes two objects and a dropped one leaves
    // one.
    ASSERT_EQ(k.size(), row.meshes ? 2u : 1u) << row.shading.substr(0, 200);
    if (!row.meshes) continue;
    if (row.meshes == 1) {
      EXPECT_TRUE(std::holds_alternative<nk::Mesh>(k[0]->kind)) << row.shading;
    } else {
      // Several meshes are wrapped in one group that does not clip, so the shading still counts as
      // a single object in the layer; a single mesh stands there without a group.
      const auto& g = std::get<nk::Group>(k[0]->kind);
      EXPECT_FALSE(g.clip);
      EXPECT_EQ(g.children.size(), row.meshes) << row.shading;
    }
  }
}

TEST(EpsPatterns, TilingPatternsBecomeDefinitions) {
  // The steps differ from the 100 by 100 box, and one is negative, so the tile size checked below
  // shows that it follows the steps without their sign: 20 by 30.
  const std::string dots =
      "/dots << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep -20 /YStep 30 "
      "/PaintProc { pop 1 0 0 setrgbcolor 0 0 5 5 rectfill } >> def\n";
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 100 100\n" + dots +
                       "/p dots matrix makepattern def p setpattern 0 0 50 50 rectfill 10 10 translate p setpattern "
                       "0 0 50 50 rectfill dots setpattern 0 0 10 10 rectfill\n");
  ASSERT_TRUE(r) << r.error();
  // Three fills share one definition: where the pattern is placed belongs to the paint's matrix,
  // not to the definition.
  ASSERT_EQ(r->document.patterns.size(), 1u);
  const auto& def = r->document.patterns[0];
  EXPECT_EQ(def.name, "Pattern 1");
  EXPECT_EQ(def.tile_min, (tindrel_geom::Point{0, 0}));
  EXPECT_EQ(def.tile_max, (tindrel_geom::Point{20, 30}));
  const auto& k = layer_children(*r);
  ASSERT_EQ(k.size(), 3u);
  const auto& a = std::get<tindrel_color::PatternPaint>(fill_paint(k[0]));
  const auto& b = std::get<tindrel_color::PatternPaint>(fill_paint(k[1]));
  const auto& c = std::get<tindrel_color::PatternPaint>(fill_paint(k[2]));
  EXPECT_EQ(a.name, "Pattern 1");
  // makepattern fixed the matrix; the plain dictionary takes the matrix in force.
  EXPECT_EQ(a.matrix, b.matrix);
  EXPECT_NE(a.matrix, c.matrix);
  // Two colours of an uncoloured pattern make two definitions; a nested pattern comes first.
  auto u = import_text(
      "%!PS\n/in << /PatternType 1 /PaintType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /PaintProc { pop 0 0 1 1 rectfill } >> def\n"
      "/un << /PatternType 1 /PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
      "/PaintProc { pop 0 0 5 5 rectfill in setpattern 5 5 5 5 rectfill } >> def\n"
      "[/Pattern /DeviceRGB] setcolorspace 1 0 0 un setcolor 0 0 9 9 rectfill 0 1 0 un setcolor 0 0 9 9 rectfill\n");
  ASSERT_TRUE(u) << u.error();
  // One for the nested pattern, shared by both colours, and one each for red and green.
  ASSERT_EQ(u->document.patterns.size(), 3u);
  EXPECT_EQ(u->document.patterns[0].art.size(), 1u);
  EXPECT_EQ(u->document.patterns[1].name, "Pattern 2");
  // The second object is the green fill, and its definition follows the nested one and the red
  // one.
  EXPECT_EQ(std::get<tindrel_color::PatternPaint>(fill_paint(layer_children(*u).at(1))).name, "Pattern 3");
}

TEST(EpsPatterns, PatternEdgeCases) {
  struct Row {
    std::string program;
    std::string outcome;  // an error text part, a warning, or "ok"
    std::size_t objects;
  };
  const std::string cell = "/PatternType 1 /PaintType 1 /BBox [0 0 10 10] /PaintProc { pop 0 0 5 5 rectfill }";
  std::string nest = "/p0 << " + cell + " /XStep 10 /YStep 10 >> def\n";
  // Each pattern paints its cell with the one before it, so filling with p9 opens a chain of ten
  // patterns down to p0.
  for (int k = 1; k <= 9; ++k)
    nest += "/p" + std::to_string(k) + " << /PatternType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop p" +
            std::to_string(k - 1) + " setpattern 0 0 5 5 rectfill } >> def\n";
  // The steps must be neither zero nor as large as 2000000; both are refused with the same text,
  // which names XStep even when YStep is the bad one.
  const Row rows[] = {
      {"<< " + cell + " /XStep 0 /YStep 10 >> setpattern", "rangecheck in `setpattern`: XStep", 0},
      {"<< " + cell + " /XStep 10 /YStep 2000000 >> setpattern", "rangecheck in `setpattern`: XStep", 0},
      {"<< /PatternType 1 /BBox [0 0 10] /XStep 10 /YStep 10 /PaintProc {} >> setpattern",
       "rangecheck in `setpattern`: BBox", 0},
      {"<< /PatternType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >> setpattern", "`PaintProc`", 0},
      {"<< /PatternType 3 /BBox [0 /x 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop } >> setpattern 0 0 9 9 rectfill",
       "the file draws nothing", 0},
      {nest + "p9 setpattern 0 0 9 9 rectfill", "patterns nested too deeply are filled with mid-grey", 1},
      {"<< /PatternType 2 /Shading << /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0 0 9 0 0 0 0 9 0] >> >>"
       " setpattern 0 0 5 5 rectfill 0 0 moveto 9 9 lineto stroke",
       "ok", 1},
      {"<< /PatternType 2 /Shading << /ShadingType 9 >> >> setpattern 0 0 5 5 rectfill",
       "shadings of an unknown type were left out", 0},
  };
  for (const auto& row : rows) {
    auto r = import_text("%!PS\n%%BoundingBox: 0 0 100 100\n" + row.program + "\n");
    // Outcomes are matched in two ways: a failed import has to contain the text in its error,
    // while one that succeeds has to list it as a complete warning, unless the row says ok.
    if (!r) {
      EXPECT_NE(r.error().find(row.outcome), std::string::npos) << row.program << ": " << r.error();
      continue;
    }
    if (row.outcome != "ok") {
      EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), row.outcome), r->warnings.end()) << row.program;
    }
    // A count of 0 means that the number of objects is not checked, not that the layer must be
    // empty.
    if (row.objects) {
      ASSERT_EQ(layer_children(*r).size(), row.objects) << row.program;
    }
  }
}

TEST(EpsImages, InterleavedSplitters) {
  using Bytes = std::vector<std::uint8_t>;
  // One bit, three components: each pixel is four bits, the first the mask's.
  auto [m1, p1] = data::split_interleaved_samples(Bytes{0b1011'0110}, 2, 1, 3, 1);
  // The pixels are 1011 and 0110. Their first bits, 1 and 0, form the mask; the remaining 011 and
  // 110 are packed together as 011110. Both results are filled up with zero bits to a whole byte.
  EXPECT_EQ(m1, Bytes{0b1000'0000});
  EXPECT_EQ(p1, Bytes{0b0111'1000});
  auto [m8, p8] = data::split_interleaved_samples(Bytes{1, 2, 3, 4}, 2, 1, 1, 8);
  EXPECT_EQ(m8, (Bytes{1, 3}));
  EXPECT_EQ(p8, (Bytes{2, 4}));
  // Each byte holds its own index, so the expected lists show directly which input rows went
  // where.
  Bytes rows;
  for (std::uint8_t k = 0; k < 12; ++k) rows.push_back(k);
  auto [ma, pa] = data::split_interleaved_rows(rows, 1, 4, 1, 8);
  // Four mask rows and eight picture rows, one byte each: every mask row is followed by 8 / 4 = 2
  // picture rows.
  EXPECT_EQ(ma, (Bytes{0, 3, 6, 9}));
  EXPECT_EQ(pa, (Bytes{1, 2, 4, 5, 7, 8, 10, 11}));
  auto [mb, pb] = data::split_interleaved_rows(rows, 1, 8, 1, 4);
  // With eight mask rows to four picture rows the blocks turn round: two mask rows, then one
  // picture row.
  EXPECT_EQ(mb, (Bytes{0, 1, 3, 4, 6, 7, 9, 10}));
  EXPECT_EQ(pb, (Bytes{2, 5, 8, 11}));
  auto [mc, pc] = data::split_interleaved_rows(rows, 1, 3, 1, 8);
  // Eight picture rows do not divide by three mask rows. The whole quotient, 2, is used, so three
  // blocks of three bytes are read and the last three bytes are left.
  EXPECT_EQ(mc, (Bytes{0, 3, 6}));
  EXPECT_EQ(pc, (Bytes{1, 2, 4, 5, 7, 8}));
  // One byte short of the last row: that row is missing.
  auto [md, pd] = data::split_interleaved_rows(Bytes(rows.begin(), rows.end() - 1), 1, 4, 1, 8);
  EXPECT_EQ(pd.size(), 7u);
}

// RGBA of the only image the program draws.
std::vector<std::uint8_t> pixels_of(const std::string& program) {
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 10 10\n" + program + "\n");
  EXPECT_TRUE(r) << r.error();
  // Any other number of images gives an empty list, which the comparisons with expected pixels
  // then report, so no caller has to handle a missing image.
  if (!r || r->document.images.size() != 1) return {};
  auto px = r->document.images.begin()->second.decode();
  return px ? px->data : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> alphas(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out;
  // Alpha is the fourth byte of each pixel, so the walk starts at index 3.
  for (std::size_t k = 3; k < rgba.size(); k += 4) out.push_back(rgba[k]);
  return out;
}

TEST(EpsImages, MaskedImagesAndSources) {
  using Bytes = std::vector<std::uint8_t>;
  // A 2 x 2 mask over a 4 x 4 picture masks 2 x 2 blocks.
  const auto blocks = pixels_of(
      "<< /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 8 "
      "/ImageMatrix [4 0 0 4 0 0] /DataSource <80> >> /MaskDict << /ImageType 1 /Width 2 /Height 2 "
      "/BitsPerComponent 1 /ImageMatrix [2 0 0 2 0 0] /DataSource <00 40> >> >> image");
  // The second mask row is 0x40, bits 0 and 1, so just the lower right mask pixel is set. A set
  // bit hides, which clears the last two pixels in rows three and four.
  EXPECT_EQ(alphas(blocks), (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0}));
  // Interleaved by sample: mask bytes 00 ff 00 ff, picture bytes 10 20 30 40.
  const auto samples = pixels_of(
      "<< /ImageType 3 /InterleaveType 1 /DataDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 "
      "/ImageMatrix [2 0 0 2 0 0] /DataSource <00 10 ff 20 00 30 ff 40> >> /MaskDict << /ImageType 1 /Width 9 "
      "/Height 9 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] >> >> image");
  // Four pixels of four bytes: the size comes from the data dictionary's 2 by 2, and the 9 by 9 at
  // one bit in the mask dictionary has no effect on it.
  ASSERT_EQ(samples.size(), 16u);
  EXPECT_EQ(alphas(samples), (Bytes{255, 0, 255, 0}));
  // Index 8 is the red byte of the third pixel; reading 0x30 there shows that the mask bytes were
  // taken out of the picture data.
  EXPECT_EQ(samples[8], 0x30);
  // Colour keys, exact and as ranges.
  const std::string keyed = "/DeviceRGB setcolorspace << /ImageType 4 /Width 3 /Height 1 /BitsPerComponent 8 "
                            "/ImageMatrix [3 0 0 1 0 0] /DataSource <000000 0f140f 141414> ";
  EXPECT_EQ(alphas(pixels_of(keyed + "/MaskColor [0 0 0] >> image")), (Bytes{0, 255, 255}));
  // The pixels are 0 0 0, 15 20 15 and 20 20 20. Range ends are included, so 20 still matches 10
  // to 20 and the last two are hidden.
  EXPECT_EQ(alphas(pixels_of(keyed + "/MaskColor [10 20 10 20 10 20] >> image")), (Bytes{255, 0, 0}));
  EXPECT_EQ(alphas(pixels_of("<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
                             "/DataSource <00> /MaskColor [0] >> image")),
            (Bytes{255}));
  // Separate sources are read in turn, here at four bits from the program text.
  const auto planes = pixels_of(
      "/r 1 string def /g 1 string def /b 1 string def 2 1 4 [2 0 0 1 0 0] "
      "{ currentfile r readhexstring pop } { currentfile g readhexstring pop } { currentfile b readhexstring pop } "
      "true 3 colorimage\nf0 0f ff\n");
  // Each procedure reads one byte, a full row of two four-bit samples. Red is f 0, green 0 f and
  // blue f f, so the pixels are (255, 0, 255) and (0, 255, 255), with f scaled to 255.
  EXPECT_EQ(planes, (Bytes{255, 0, 255, 255, 0, 255, 255, 255}));
  // A short string source repeats.
  EXPECT_EQ(pixels_of("4 1 8 [4 0 0 1 0 0] <10 20 30> image"),
            (Bytes{0x10, 0x10, 0x10, 255, 0x20, 0x20, 0x20, 255, 0x30, 0x30, 0x30, 255, 0x10, 0x10, 0x10, 255}));
}

TEST(EpsImport, FontProgramsEncodingsAndEncodedPaths) {
  auto r = import_text(
      "%!PS\n/F << /FontName /Secret /FontType 1 >> currentfile eexec\n"
      "\xd9\xd6\x6f\x63 binary bytes\n0000000000\ncleartomark\n"
      "/Secret findfont /FontName get /Secret eq\n"
      "/StandardEncoding findencoding dup length 256 eq exch 65 get /A eq and and\n"
      "{ 0 0 1 1 rectfill } if\n");
  ASSERT_TRUE(r) << r.error();
  // The rectangle is painted if all three tests in the program hold: the font is found under its
  // FontName, the encoding has 256 entries, and entry 65 is A. One object therefore proves them
  // together, and also that reading resumed after the binary section.
  EXPECT_EQ(layer_children(*r).size(), 1u);
  // The encoded section has no closing mark here, so skipping it runs into the end of the file.
  auto bad = import_text("%!PS\n/F << /FontName /X >> currentfile eexec no end here");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("ioerror in `eexec`"), std::string::npos) << bad.error();
  auto packed = import_text("%!PS\n[(\\000\\000) <01 03>] ufill");
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().find("an encoded user path"), std::string::npos) << packed.error();
  // Data with a name among its numbers reads as if the name were absent.
  auto tri = import_text("%!PS\n[[10 10 /x 90 10 90 90] <01 22 03 0a>] ufill");
  ASSERT_TRUE(tri) << tri.error();
  // The operator bytes are 01 moveto, 22 repeat (0x22 - 32 = 2 times), 03 lineto and 0a closepath.
  // They need three points, and with the name skipped these are (10, 10), (90, 10) and (90, 90),
  // so the right edge is at 90.
  EXPECT_NEAR(layer_children(*tri).at(0)->geometric_bounds()->x1, 90, 1e-9);
}

}  // namespace
