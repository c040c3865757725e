/*
 * Takes a label map and palette through the settle phases in a fixed order and returns both, with
 * an optional ink list for another attempt. The phases edit labels in place, so each works on what
 * the previous one left. Inks are measured again after the labels have shifted, since later phases
 * compare against them.
 */
#include "trace-regions/src/settle.hpp"
#include "trace-regions/src/stage_trace.hpp"

namespace trace_regions::settle {

SettleResult run(const RgbGrid& grid, Labels labels, Palette palette, bool missing) {
  StageTrace trace("settle");
  const std::uint64_t K = palette.size();
  remove_specks(grid, labels, K, 3);
  trace.step("specks");
  solid_colours(grid, labels, palette);
  trace.step("solid colours");
  tidy(grid, labels, palette);
  trace.step("tidy");
  borders(grid, labels, palette);
  trace.step("borders");
  remove_slivers(grid, labels, palette);
  trace.step("slivers");
  lines(grid, labels, palette);
  trace.step("lines");
  split_bands(grid, labels, palette);
  trace.step("bands");
  absorb_faint_specks(grid, labels, palette, 3, faint_speck_limit(grid.width * grid.height));
  trace.step("faint specks");
  solid_colours(grid, labels, palette);
  trace.step("solid colours");
  std::optional<std::vector<Ink>> ask_again;
  if (missing) {
    auto found = missing_inks(grid, labels, palette);
    trace.step("missing inks");
    if (!found.empty()) {
      // At most six new inks are added, the earliest found first. The list starts with the inks
      // still in use, while palette itself is left unchanged here.
      if (found.size() > 6) found.resize(6);
      std::vector<Ink> list;
      for (auto l : used_labels(labels, K)) list.push_back(palette[l]);
      list.insert(list.end(), found.begin(), found.end());
      ask_again = std::move(list);
    }
  }
  reassign_touching_inks(grid, labels, palette);
  trace.step("touching inks");
  if (needs_shades(grid, labels, palette)) {
    merge_shades(grid, labels, palette);
    trace.step("shades");
  }
  solid_colours(grid, labels, palette);
  trace.step("solid colours");
  return {std::move(labels), std::move(palette), std::move(ask_again)};
}

}  // namespace trace_regions::settle
