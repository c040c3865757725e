/*
 * Runs the payload phases in a fixed order and turns the result into JSON. Labels, palette and
 * paints are shared state that the phases change in turn, starting from the caller's values passed
 * by copy. Crack offsets come last because they depend on the final labels and paints.
 */
#include <array>

#include "trace-regions/src/payload.hpp"
#include "trace-regions/src/stage_trace.hpp"

namespace trace_regions::payload {

namespace {
// Drops paints whose label no pixel carries any more. A table of 256 covers any 8-bit label.
void remove_absent_paints(const Labels& labels, PaintMap& paints) {
  std::array<bool, 256> present{};
  for (auto l : labels) present[l] = true;
  std::erase_if(paints, [&](const auto& p) { return !present[p.first]; });
}
}  // namespace

tl::json::Value run(const RgbGrid& grid, Labels labels, Palette palette, const PayloadSettings& settings) {
  StageTrace trace("payload");
  PaintMap paints;
  if (settings.gradients) {
    paints = fit_gradients(grid, labels, palette);
    trace.step("gradients");
  }
  if (settings.simplify > 0.0f) {
    simplify_labels(grid, labels, palette, settings.simplify);
    trace.step("simplify");
    remove_absent_paints(labels, paints);
    // A label that already has a paint from the first phase keeps it; try_emplace adds just the
    // missing ones.
    for (auto& [label, paint] : label_gradients(grid, labels, palette.size())) paints.try_emplace(label, std::move(paint));
    trace.step("label gradients");
  }
  if (settings.gradients) {
    gradient_objects(grid, labels, palette, paints);
    trace.step("gradient objects");
    fill_shapes(grid, labels, palette, paints);
    trace.step("shape fills");
  }
  gradient_borders(grid, labels, palette, paints);
  trace.step("gradient borders");
  if (settings.pieces) {
    fit_pieces(grid, labels, *settings.pieces);
    remove_absent_paints(labels, paints);
    trace.step("fit pieces");
  }
  const auto offsets = crack_offsets(grid, labels, palette, paints);
  trace.step("crack offsets");
  return payload_json(grid, labels, palette, offsets, paints);
}

}  // namespace trace_regions::payload
