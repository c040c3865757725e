/*
 * Pins the effect catalogue as data and checks the functions that read it. One group of tests
 * fixes order, titles, menu paths, default values and their number kinds. Another follows
 * resolve_params, which starts from an id's defaults, lays the caller's own parameters over them
 * and, for plugin ids, asks an installed hook for the defaults. The rest covers the id tests and
 * the process-wide index. Positions matter as well as ids, because the warp test maps entries 54
 * to 68 onto style numbers.
 */
#include "engine/effects/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "engine/doc/warp.hpp"
#include "engine/effects/plugin_seam.hpp"

namespace te = tindrel_effects;
using tl::json::Value;

namespace {

// Returns member names in stored order, so tests can compare order as well as content. The value
// must be an object, since the pointer from as_object() is used without a check.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : *v.as_object()) out.push_back(m.key);
  return out;
}

const std::string kEllipsis = "\u2026";

}  // namespace

TEST(Catalogue, EightyUniqueIdsInOrder) {
  const auto defs = te::catalogue();
  // An assertion that stops the test, because the lines below index up to entry 79.
  ASSERT_EQ(defs.size(), 80u);
  std::set<std::string_view> ids;
  for (const auto& d : defs) ids.insert(d.id);
  EXPECT_EQ(ids.size(), 80u);
  // The indices mark where groups begin or end, so an entry inserted in the middle of the list
  // shows up here even when the total is corrected.
  EXPECT_EQ(defs[0].id, "threeD.revolve");
  EXPECT_EQ(defs[10].id, "distort.zigZag");
  EXPECT_EQ(defs[20].id, "artistic.filmGrain");
  EXPECT_EQ(defs[34].id, "sharpen.unsharpMask");
  EXPECT_EQ(defs[47].id, "video.ntscColors");
  EXPECT_EQ(defs[48].id, "adjust.brightnessContrast");
  EXPECT_EQ(defs[53].id, "adjust.temperatureTint");
  EXPECT_EQ(defs[54].id, "warp.arc");
  EXPECT_EQ(defs[68].id, "warp.twist");
  EXPECT_EQ(defs[69].id, "pathfinder.add");
  EXPECT_EQ(defs[78].id, "pathfinder.outline");
  EXPECT_EQ(defs[79].id, "cropMarks");
  EXPECT_EQ(te::catalogue_by_id().size(), 80u);
}

TEST(Catalogue, TitlesEllipsisExactlyWithDefaults) {
  int with = 0;
  for (const auto& d : te::catalogue()) {
    const bool has = d.defaults.size() > 0;
    // The title is compared byte by byte with the UTF-8 ellipsis, so three full stops would not
    // count.
    const bool ell = std::string(d.title).ends_with(kEllipsis);
    // Outline Stroke has an optional parameter only and no ellipsis; every titled "…" has defaults.
    EXPECT_EQ(ell, has) << d.id;
    with += has;
  }
  // The other 13 of the 80 entries have neither defaults nor ellipsis; path.outlineStroke,
  // video.ntscColors and cropMarks are among them.
  EXPECT_EQ(with, 67);
}

TEST(Catalogue, RasterFlagAgreesWithIdTest) {
  int raster = 0;
  for (const auto& d : te::catalogue()) {
    // The flag stored in the entry and the answer worked out from the id are two sources for one
    // fact, and a new effect has to satisfy both.
    EXPECT_EQ(d.raster, te::is_raster_effect(d.id)) << d.id;
    raster += d.raster;
  }
  EXPECT_EQ(raster, 33);
}

TEST(Catalogue, MenuPaths) {
  const auto& idx = te::catalogue_by_id();
  // Crop Marks sits directly under the Effect menu, so its path has one element where the others
  // checked here have two.
  EXPECT_EQ(idx.at("cropMarks").menu_path, (std::vector<std::string_view>{"Effect"}));
  EXPECT_EQ(idx.at("distort.zigZag").menu_path, (std::vector<std::string_view>{"Effect", "Distort & Transform"}));
  EXPECT_EQ(idx.at("warp.fish").menu_path, (std::vector<std::string_view>{"Effect", "Warp"}));
  EXPECT_EQ(idx.at("threeD.revolve").menu_path[1], "3D and Materials");
}

TEST(Catalogue, DefaultKeyCountsAndIntegerKinds) {
  const std::vector<std::pair<std::string_view, std::size_t>> counts{
      {"threeD.revolve", 14}, {"convertToShape.rectangle", 5}, {"convertToShape.roundedRectangle", 6},
      {"convertToShape.ellipse", 5}, {"distort.freeDistort", 1}, {"distort.puckerBloat", 1}, {"distort.roughen", 5},
      {"distort.transform", 10}, {"distort.tweak", 7}, {"distort.twist", 1}, {"distort.zigZag", 4},
      {"path.offsetPath", 3}, {"path.outlineStroke", 0}, {"stylize.roundCorners", 1}, {"stylize.scribble", 7},
      {"stylize.dropShadow", 6}, {"stylize.innerGlow", 5}, {"stylize.outerGlow", 4}, {"stylize.feather", 1},
      {"blur.gaussian", 1}, {"adjust.levels", 6}, {"video.ntscColors", 0}, {"cropMarks", 0}};
  // The definition pointer is used unchecked, so each id in the table has to exist in the
  // catalogue.
  for (const auto& [id, n] : counts) EXPECT_EQ(te::find_definition(id)->defaults.size(), n) << id;
  // Counts and seeds are held as unsigned integers and measures as floats. The kind is checked
  // apart from the value because a whole number such as an angle could otherwise be stored as an
  // integer unnoticed.
  auto kind = [](std::string_view id, std::string_view key) { return te::find_definition(id)->defaults.find(key)->kind(); };
  EXPECT_EQ(kind("threeD.revolve", "segments"), tl::json::Kind::UInt);
  EXPECT_EQ(kind("threeD.revolve", "angle"), tl::json::Kind::Float);
  EXPECT_EQ(kind("distort.transform", "copies"), tl::json::Kind::UInt);
  EXPECT_EQ(kind("distort.transform", "reference"), tl::json::Kind::UInt);
  EXPECT_EQ(kind("stylize.scribble", "seed"), tl::json::Kind::UInt);
  EXPECT_EQ(kind("stylize.scribble", "variation"), tl::json::Kind::Float);
  EXPECT_EQ(kind("brushStrokes.accentedEdges", "edgeBrightness"), tl::json::Kind::Float);
  EXPECT_EQ(kind("distort.glass", "invert"), tl::json::Kind::Bool);
  const auto& corners = *te::find_definition("distort.freeDistort")->defaults.find("corners");
  ASSERT_TRUE(corners.is_array());
  ASSERT_EQ(corners.size(), 4u);
  // Corners are pairs of floats; the third of the four is (1, 1).
  EXPECT_EQ((*corners.as_array())[2], Value::array({Value(1.0), Value(1.0)}));
}

TEST(Catalogue, SpecTextsAndLengthLists) {
  const auto* fg = te::find_definition("artistic.filmGrain");
  EXPECT_TRUE(std::string(fg->spec).starts_with("{grain: 0..20 (4; monochrome noise"));
  EXPECT_TRUE(std::string(te::find_definition("blur.smart")->spec).ends_with("} (Normal mode)"));
  EXPECT_TRUE(std::string(te::find_definition("video.ntscColors")->spec).starts_with("{} makes"));
  EXPECT_EQ(te::find_definition("warp.arc")->spec,
            "{bend: % (-100..100, 50), horizontal: % distortion (0), vertical: % distortion (0), orientation: "
            "\"horizontal\"|\"vertical\"}");
  // The two escaped bytes are the UTF-8 form of the Greek letter sigma. The space after them ends
  // the second escape, which would otherwise take in any hex digits that followed.
  EXPECT_EQ(te::find_definition("sharpen.unsharpMask")->spec,
            "{amount: % 1..500 (50), radius: pt 0.1..250 (1; \xcf\x83 of the blur edges are found against), threshold: "
            "levels 0..255 (0; smaller differences are left alone)}");
  EXPECT_EQ(te::find_definition("brushStrokes.sprayedStrokes")->length_params,
            (std::vector<std::string_view>{"strokeLength", "sprayRadius"}));
  EXPECT_EQ(te::find_definition("distort.tweak")->relative_length_params, (std::vector<std::string_view>{"h", "v"}));
  EXPECT_EQ(te::find_definition("convertToShape.roundedRectangle")->length_params.back(), "radius");
  EXPECT_EQ(te::find_definition("cropMarks")->title, "Crop Marks");
}

TEST(Catalogue, LookupIsCaseSensitive) {
  EXPECT_NE(te::find_definition("distort.zigZag"), nullptr);
  // A miss gives a null pointer, and a difference in case is enough for one.
  EXPECT_EQ(te::find_definition("distort.zigzag"), nullptr);
  EXPECT_EQ(te::find_definition("Distort.zigZag"), nullptr);
}

TEST(ResolveParams, ZigZagDefaultsInOrder) {
  const Value r = te::resolve_params("distort.zigZag", Value::object());
  EXPECT_EQ(keys(r), (std::vector<std::string>{"size", "relative", "ridges", "points"}));
  EXPECT_EQ(*r.find("size"), Value(10.0));
  EXPECT_EQ(*r.find("relative"), Value(false));
  EXPECT_EQ(*r.find("ridges"), Value(std::uint64_t{4}));
  EXPECT_EQ(*r.find("points"), Value("smooth"));
}

TEST(ResolveParams, OverlayKeepsOrderAndAppends) {
  // The caller's record names extra before ridges. Replacing a value keeps the default's position,
  // so ridges stays third with 8, and only the unknown key goes to the end.
  const Value own = Value::object({{"extra", Value(1)}, {"ridges", Value(8)}});
  const Value r = te::resolve_params("distort.zigZag", own);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"size", "relative", "ridges", "points", "extra"}));
  EXPECT_EQ(*r.find("ridges"), Value(8));
  EXPECT_EQ(te::resolve_params("distort.roughen", Value::object()).find("relative")->as_bool(), true);
  // A value outside the stated range passes through.
  EXPECT_EQ(*te::resolve_params("artistic.filmGrain", Value::object({{"grain", Value(25)}})).find("grain"), Value(25));
}

TEST(ResolveParams, NonObjectParamsAndUncatalogued) {
  // Parameters that are not an object, here a number and a null, count as no overrides and leave
  // the plain defaults.
  EXPECT_EQ(te::resolve_params("blur.radial", Value(3)), te::find_definition("blur.radial")->defaults);
  EXPECT_EQ(te::resolve_params("blur.radial", Value()), te::find_definition("blur.radial")->defaults);
  EXPECT_EQ(te::resolve_params("path.outlineStroke", Value::object()).size(), 0u);
  const Value own = Value::object({{"b", Value(1)}, {"a", Value(2)}});
  // An id with no definition has no defaults to merge with, so the caller's record comes back as
  // it was, with b still before a.
  EXPECT_EQ(te::resolve_params("not.catalogued", own), own);
  EXPECT_EQ(te::resolve_params("cropMarks", Value::object({{"style", Value("japanese")}})),
            Value::object({{"style", Value("japanese")}}));
  // An override may have another shape than expected: the array is stored as given, and channel is
  // filled in from the defaults after it.
  const Value curves = te::resolve_params("adjust.curves", Value::object({{"points", Value::array({Value::array({Value(0), Value(0)})})}}));
  EXPECT_EQ(keys(curves), (std::vector<std::string>{"points", "channel"}));
  EXPECT_TRUE(curves.find("points")->is_array());
}

TEST(ResolveParams, ResolvedCopyLeavesCatalogueAlone) {
  Value r = te::resolve_params("warp.arc", Value::object());
  EXPECT_EQ(keys(r), (std::vector<std::string>{"bend", "horizontal", "vertical", "orientation"}));
  // Changing the resolved record must not reach the shared definition, whose bend is read again
  // afterwards and has to be 50 still.
  r.set("bend", Value(1.0));
  EXPECT_EQ(*te::find_definition("warp.arc")->defaults.find("bend"), Value(50.0));
}

namespace {
// Returns nothing for other ids, which is how a hook says that it does not know the effect.
std::optional<Value> fake_plugin_defaults(std::string_view id) {
  if (id == "plugin.glow") return Value::object({{"radius", Value(3.0)}, {"tone", Value("warm")}});
  return std::nullopt;
}
}  // namespace

TEST(ResolveParams, PluginDefaultsThroughTheSeam) {
  te::plugin_seam::install_default_params(&fake_plugin_defaults);
  const Value r = te::resolve_params("plugin.glow", Value::object({{"tone", Value("cold")}, {"x", Value(1)}}));
  // The hook is process-wide state and would stay in place for later tests, so it is cleared here.
  // After that the same id has no defaults and an empty record resolves to an empty one.
  te::plugin_seam::install_default_params(nullptr);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"radius", "tone", "x"}));
  EXPECT_EQ(*r.find("tone"), Value("cold"));
  EXPECT_EQ(te::resolve_params("plugin.glow", Value::object()).size(), 0u);
}

TEST(EffectIds, VectorRasterAndAdjustments) {
  // The prefix alone does not decide: stylize.dropShadow is refused here while
  // stylize.roundCorners is accepted below. Pathfinder and 3D ids are not vector effects by this
  // test either.
  for (auto id : {"threeD.revolve", "cropMarks", "pathfinder.add", "pathfinder.", "adjust.levels", "blur.gaussian",
                  "texture.grain", "stylize.dropShadow", "unknown.effect", "plugin"})
    EXPECT_FALSE(te::is_vector_effect(id)) << id;
  for (auto id : {"warp.arc", "distort.zigZag", "stylize.roundCorners", "path.outlineStroke", "plugin.anything", "plugin."})
    EXPECT_TRUE(te::is_vector_effect(id)) << id;
  EXPECT_TRUE(te::is_color_adjustment("adjust.temperatureTint"));
  EXPECT_FALSE(te::is_color_adjustment("adjust.Levels"));
  EXPECT_FALSE(te::is_raster_effect("Blur.gaussian"));
  // The dot is what marks a plugin id. With it the name may be empty and is still returned;
  // without it there is no name at all.
  EXPECT_EQ(te::plugin_seam::plugin_effect_name("plugin."), std::optional<std::string_view>(""));
  EXPECT_EQ(te::plugin_seam::plugin_effect_name("plugin"), std::nullopt);
}

TEST(Catalogue, WarpIdsMatchStyleNumbers) {
  const auto defs = te::catalogue();
  for (std::size_t i = 0; i < 15; ++i) {
    // Entries 54 to 68 must follow the numbering of the warp styles. Dropping the five characters
    // of "warp." leaves the name, so the entry at 54 + i has to give i.
    const auto id = defs[54 + i].id;
    ASSERT_TRUE(id.starts_with("warp."));
    EXPECT_EQ(tindrel_doc::live::warp_style_from_name(id.substr(5)), i) << id;
  }
}

TEST(Catalogue, ConcurrentFirstReadersShareOneIndex) {
  const te::CatalogueIndex* seen[4] = {};
  std::vector<std::thread> ts;
  // Each thread writes only its own slot and is joined before the slots are read, so the array
  // needs no lock. Equal addresses show that the callers got one shared map.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = &te::catalogue_by_id(); });
  for (auto& t : ts) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Catalogue, IndexBuiltFromTheCatalogue) {
  const te::CatalogueIndex fresh = te::build_catalogue_by_id();
  ASSERT_EQ(fresh.size(), 80u);
  EXPECT_EQ(fresh.at("cropMarks").title, "Crop Marks");
  // Comparing the written text also catches a difference in member order between the fresh index
  // and the resolved defaults.
  EXPECT_EQ(tl::json::write(fresh.at("distort.zigZag").defaults),
            tl::json::write(te::resolve_params("distort.zigZag", Value::object())));
  // The process-wide index is one map under both of its names.
  EXPECT_EQ(&te::catalogue_index(), &te::catalogue_by_id());
  EXPECT_EQ(te::catalogue_index().size(), 80u);
}
