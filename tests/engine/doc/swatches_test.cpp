/*
 * Tests the swatch library and the document code that turns swatches into inks. The first tests
 * check default_swatches in RGB and CMYK and the one shared registration swatch. The later ones
 * add a spot swatch to a document, ask it for ink amounts and export colours, and then run
 * overprint, opacity and colour walks over small node trees. Those trees are shared by reference,
 * so several checks compare pointers or an earlier copy to see that nothing shared was changed.
 */
#include "engine/doc/swatches.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/doc/document.hpp"
#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using tindrel_color::Color;
using tindrel_color::SolidPaint;
namespace gp = tindrel_geom::path;

namespace {

// Gives null for an unknown name, and the callers dereference at once, so they must ask for names
// that exist. The pointer leads into list and is valid only as long as list is.
const Swatch* in(const std::vector<Swatch>& list, const std::string& name) {
  for (const auto& s : list)
    if (s.name == name) return &s;
  return nullptr;
}
// Works for solid swatches; std::get throws for [None] and for gradients.
Color color_of(const Swatch& s) { return std::get<SolidPaint>(s.paint).color; }

void expect_cmyk(const Color& c, float cc, float m, float y, float k) {
  EXPECT_EQ(c.model, tindrel_color::ColorModel::Cmyk);
  EXPECT_FLOAT_EQ(c.c[0], cc);
  EXPECT_FLOAT_EQ(c.c[1], m);
  EXPECT_FLOAT_EQ(c.c[2], y);
  EXPECT_FLOAT_EQ(c.c[3], k);
}

NodeRef filled(std::uint64_t id, Paint fill, bool overprint, BlendMode blend = BlendMode::Normal) {
  Appearance a;
  FillLayer f = appearance::new_fill_layer(std::move(fill));
  f.overprint = overprint;
  f.blend = blend;
  a.items.push_back(f);
  return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({0, 0}, {1, 1}), a));
}

}  // namespace

TEST(DefaultSwatches, LibraryInRgb) {
  const auto [list, groups] = default_swatches(false);
  ASSERT_EQ(list.size(), 37u);
  EXPECT_EQ(list[0].name, "[None]");
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(list[0].paint));
  EXPECT_EQ(list[1].name, "White");
  EXPECT_EQ(list[2].name, "Black");
  EXPECT_EQ(list[3].name, "Red");
  // Compared with ==, so each channel has to come from the same float division by 255.
  EXPECT_EQ(color_of(list[3]), Color::rgb(237 / 255.0f, 28 / 255.0f, 36 / 255.0f));
  EXPECT_EQ(list[32].name, "Espresso");
  EXPECT_EQ(list[36].name, "Ocean");
  const auto& sunset = std::get<tindrel_color::GradientPaint>(in(list, "Sunset")->paint);
  EXPECT_EQ(sunset.gradient.kind, tindrel_color::GradientKind::Linear);
  ASSERT_EQ(sunset.gradient.stops.size(), 2u);
  EXPECT_EQ(sunset.gradient.stops[1].offset, 1.0f);
  // A gradient swatch carries no geometry of its own.
  EXPECT_FALSE(sunset.geom);
  EXPECT_EQ(std::get<tindrel_color::GradientPaint>(in(list, "Radial White, Black")->paint).gradient.kind,
            tindrel_color::GradientKind::Radial);
  for (const auto& s : list) EXPECT_FALSE(s.global || s.spot) << s.name;

  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Grays");
  ASSERT_EQ(groups[0].swatches.size(), 9u);
  const char* grays[] = {"K=90", "K=80", "K=70", "K=60", "K=50", "K=40", "K=30", "K=20", "K=10"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(groups[0].swatches[i].name, grays[i]);
  EXPECT_EQ(color_of(*in(groups[0].swatches, "K=50")), Color::gray(0.5f));
  EXPECT_EQ(groups[1].name, "Brights");
  EXPECT_EQ(groups[1].swatches.size(), 5u);
  EXPECT_EQ(groups[1].swatches[4].name, "Bright Violet");
}

TEST(DefaultSwatches, LibraryInCmyk) {
  const auto [list, groups] = default_swatches(true);
  expect_cmyk(color_of(*in(list, "White")), 0, 0, 0, 0);
  expect_cmyk(color_of(*in(list, "Black")), 0, 0, 0, 1);
  // These match plain black extraction rounded to two places: for 237, 28, 36, K = 1 - 237/255 =
  // 0.07 and M = 1 - 28/237 = 0.88.
  expect_cmyk(color_of(*in(list, "Red")), 0, 0.88f, 0.85f, 0.07f);
  expect_cmyk(color_of(*in(list, "Blue")), 0.68f, 0.66f, 0, 0.43f);
  // Grays keep the gray model in the CMYK library too, while the solid colours above and the
  // gradient stops below are converted.
  EXPECT_EQ(color_of(*in(groups[0].swatches, "K=50")), Color::gray(0.5f));
  for (const auto& stop : std::get<tindrel_color::GradientPaint>(in(list, "Sunset")->paint).gradient.stops)
    EXPECT_EQ(stop.color.model, tindrel_color::ColorModel::Cmyk);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(list[0].paint));
}

TEST(DefaultSwatches, IndependentLibrariesAndOneRegistrationSwatch) {
  auto a = default_swatches(false);
  auto b = default_swatches(false);
  EXPECT_EQ(a.first, b.first);
  a.first[3].name = "Changed";
  EXPECT_EQ(b.first[3].name, "Red");
  const Swatch* seen = nullptr;
  std::thread t([&] { seen = &registration_swatch(); });
  t.join();
  // join makes the write to seen visible here. Equal addresses mean that both threads get one
  // object, unlike the lists above, which are separate for each call.
  EXPECT_EQ(seen, &registration_swatch());
  const Swatch& r = registration_swatch();
  EXPECT_EQ(r.name, "[Registration]");
  EXPECT_EQ(color_of(r), Color::cmyk(1, 1, 1, 1));
  EXPECT_FALSE(std::get<SolidPaint>(r.paint).swatch);
  EXPECT_TRUE(r.global);
  EXPECT_FALSE(r.spot);
}

TEST(Swatches, FindAndInks) {
  Document d = Document::make(10, 10);
  // Comparing addresses shows that the lookup hands out the shared swatch and not a copy. Names
  // match by exact case.
  EXPECT_EQ(d.find_swatch("[Registration]"), &registration_swatch());
  EXPECT_FALSE(d.find_swatch("[registration]"));
  // K=50 sits in a group, so the lookup has to search groups as well as the main list.
  EXPECT_EQ(d.find_swatch("K=50")->name, "K=50");
  d.swatches.make_mut().push_back(Swatch{"Pantone 1", SolidPaint{Color::lab(50, 20, 10), std::nullopt, 1.0f}, true, true});
  EXPECT_EQ(d.spot_swatch_names(), (std::vector<std::string>{"Pantone 1"}));

  const auto state = tindrel_color::cms::current();
  const auto intent = state->settings.intent;
  struct Row {
    const char* name;
    float tint;
    bool registration;
    std::array<float, 4> cmyk;
    std::optional<float> spot;
  };
  // Registration puts its tint on all four process inks, clamped to 0..1: 1.7 becomes 1 and -0.2
  // becomes 0. A spot swatch leaves the process inks at 0 and reports its tint in spot_ink.
  const Row rows[] = {{"[Registration]", 1.7f, true, {1, 1, 1, 1}, {}},
                      {"[Registration]", -0.2f, true, {0, 0, 0, 0}, {}},
                      {"Pantone 1", 0.4f, false, {0, 0, 0, 0}, 0.4f}};
  for (const auto& r : rows) {
    const PaintInks inks = d.paint_inks(*state, Color::rgb(1, 0, 0), tindrel_color::SwatchRef{r.name, r.tint}, intent);
    EXPECT_EQ(inks.registration, r.registration) << r.name;
    EXPECT_EQ(inks.cmyk, r.cmyk) << r.name << " " << r.tint;
    EXPECT_EQ(inks.spot_ink.has_value(), r.spot.has_value());
    if (r.spot) {
      EXPECT_EQ(inks.spot_ink->tint, *r.spot);
    }
  }
  // A process swatch converts the colour given, not the swatch's own.
  const PaintInks red = d.paint_inks(*state, Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f), tindrel_color::SwatchRef{"Red", 1}, intent);
  EXPECT_EQ(red.cmyk, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));

  PaintInks reg;
  reg.registration = true;
  reg.cmyk = {0.6f, 0.6f, 0.6f, 0.6f};
  // Registration gives its amount for a process ink and for a spot name alike. The spot paint
  // further down has an amount for its own name and 0 for the others asked.
  EXPECT_EQ(reg.ink_amount("Cyan"), 0.6f);
  EXPECT_EQ(reg.ink_amount("Pantone 1"), 0.6f);
  PaintInks spot;
  spot.spot_ink = SpotInk{"Pantone 1", 0.4f};
  EXPECT_EQ(spot.ink_amount("Black"), 0.0f);
  EXPECT_EQ(spot.ink_amount("Pantone 1"), 0.4f);
  EXPECT_EQ(spot.ink_amount("cyan"), 0.0f);

  EXPECT_EQ(d.spot_swatch_color("Pantone 1")->model, tindrel_color::ColorModel::Lab);
  EXPECT_EQ(d.swatch_color_if_flagged("Pantone 1")->model, tindrel_color::ColorModel::Lab);
  // With keep_lab off, the Lab swatch comes out as CMYK. In lab_to_cmyk_for_export the last
  // argument still matters: false leaves the colour in Lab even now.
  d.keep_lab = false;
  EXPECT_EQ(d.spot_swatch_color("Pantone 1")->model, tindrel_color::ColorModel::Cmyk);
  EXPECT_EQ(d.lab_to_cmyk_for_export(Color::lab(50, 0, 0), true).model, tindrel_color::ColorModel::Cmyk);
  EXPECT_EQ(d.lab_to_cmyk_for_export(Color::lab(50, 0, 0), false).model, tindrel_color::ColorModel::Lab);
  // Red is neither global nor spot, so both lookups come back empty.
  EXPECT_FALSE(d.spot_swatch_color("Red"));
  EXPECT_FALSE(d.swatch_color_if_flagged("Red"));
}

TEST(Swatches, OverprintSimulation) {
  for (bool leave_white : {true, false}) {
    NodeRef white = filled(2, SolidPaint{Color::rgb(1, 1, 1), std::nullopt, 1}, true);
    NodeRef black = filled(3, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1}, true);
    NodeRef screen = filled(4, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1}, true, BlendMode::Screen);
    NodeRef g = NodeRef::make(Node::group(1, {white, black, screen}));
    // A second reference to the same tree, so that force_overprint has to copy the nodes it
    // changes.
    const NodeRef before = g;
    node::force_overprint(g, leave_white);
    const auto& ch = std::get<node::kind::Group>(g->kind).children;
    auto blend = [&](int i) { return std::get<FillLayer>(ch[i]->appearance->items[0]).blend; };
    // Overprint is imitated with Multiply. White under Multiply leaves the backdrop as it is and
    // so disappears, which leave_white prevents by keeping Normal. A layer that already has
    // another blend, Screen here, keeps it in both runs.
    EXPECT_EQ(blend(0), leave_white ? BlendMode::Normal : BlendMode::Multiply);
    EXPECT_EQ(blend(1), BlendMode::Multiply);
    EXPECT_EQ(blend(2), BlendMode::Screen);
    EXPECT_EQ(std::get<FillLayer>(std::get<node::kind::Group>(before->kind).children[1]->appearance->items[0]).blend,
              BlendMode::Normal);  // the shared tree is untouched
  }
  NodeRef plain = filled(5, SolidPaint{}, false);
  const NodeRef copy = plain;
  node::force_overprint(plain, false);
  // Without an overprint layer there is nothing to write, so the node is not even copied and the
  // pointer stays the same.
  EXPECT_TRUE(plain.ptr_eq(copy));
  // A subtree with no visible layer draws nothing: its hidden overprint layers stay Normal.
  NodeRef hidden = filled(6, SolidPaint{}, true);
  // Node and appearance are shared separately, so each needs its own make_mut before the write.
  std::visit([](auto& l) { l.visible = false; }, hidden.make_mut().appearance.make_mut().items[0]);
  NodeRef hg = NodeRef::make(Node::group(7, {hidden}));
  const NodeRef hidden_before = hg;
  node::force_overprint(hg, false);
  EXPECT_TRUE(hg.ptr_eq(hidden_before));
  EXPECT_EQ(std::get<FillLayer>(std::get<node::kind::Group>(hg->kind).children[0]->appearance->items[0]).blend,
            BlendMode::Normal);
}

TEST(Swatches, OpacityAndColourWalks) {
  NodeRef half = filled(2, SolidPaint{}, false);
  std::get<FillLayer>(half.make_mut().appearance.make_mut().items[0]).opacity = 0.5f;
  EXPECT_FALSE(node::is_fully_opaque(Node::group(1, {half})));
  EXPECT_TRUE(node::is_fully_opaque(Node::group(1, {filled(3, SolidPaint{}, true)})));
  EXPECT_TRUE(node::any_not_fully_opaque({filled(3, SolidPaint{}, false), half}));
  NodeRef pattern = filled(4, tindrel_color::PatternPaint{"p", {}}, false);
  // A pattern paint does not count as opaque, even in a layer at full opacity.
  EXPECT_FALSE(node::is_fully_opaque(*pattern));

  node::kind::Mesh mesh;
  mesh.points.resize(4);
  Node g = Node::group(1, {NodeRef::make(Node::make(2, std::move(mesh))), filled(3, SolidPaint{}, false)});
  int mesh_visits = 0, all = 0;
  node::map_colors(g, [&](Color& c, std::optional<std::string>& name, float& tint) {
    ++all;
    if (tint == 1.0f && !name) ++mesh_visits;
    name = "dropped";
    c = Color::gray(1);
  });
  // Four mesh points and one fill make five visits. The colour set through the reference then has
  // to be found in the stored mesh point.
  EXPECT_EQ(all, 5);
  EXPECT_EQ(std::get<node::kind::Mesh>(std::get<node::kind::Group>(g.kind).children[0]->kind).points[0].color,
            Color::gray(1));
}
