// The region settle request over any input: its colour list read and checked as the command does, then
// the settle and payload stages on a small picture with labels taken from the input.
//
// Input: width and height bytes (1 … 16 each), a settings byte (bit 0 gradients, bit 1 missing, bit 2 a
// piece limit from the next byte), a simplify byte (0 … 255, halved), the x-palette text (a length byte,
// then the text), then per pixel three colour bytes and a label byte (past the end, zeros).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "fuzz/input.hpp"
#include "src/regions/request.hpp"
#include "trace-regions/src/payload.hpp"
#include "trace-regions/src/settle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  const std::uint64_t w = 1 + in.byte() % 16, h = 1 + in.byte() % 16;
  const auto settings_byte = in.byte();
  const bool gradients = settings_byte & 1, missing = settings_byte & 2;
  std::optional<std::uint64_t> pieces;
  if (settings_byte & 4) pieces = in.byte();
  const float simplify = static_cast<float>(in.byte()) * 0.5f;
  auto palette = app_lib::regions::read_palette(in.text());
  if (!palette) return 0;
  trace_regions::grid::RgbGrid grid;
  grid.width = w, grid.height = h;
  grid.cells.resize(w * h);
  std::vector<std::uint8_t> labels(w * h);
  for (std::uint64_t i = 0; i < w * h; ++i) {
    for (auto& c : grid.cells[i]) c = static_cast<float>(in.byte());
    labels[i] = static_cast<std::uint8_t>(in.byte() % palette->size());
  }
  const auto k = palette->size();
  auto settled = trace_regions::settle::run(grid, std::move(labels), std::move(*palette), missing);
  if (settled.palette.size() != k || settled.labels.size() != w * h) tl_fuzz::fail("settle changed the sizes");
  for (auto l : settled.labels)
    if (l >= k) tl_fuzz::fail("settle left a label past the palette");
  if (settled.ask_again && settled.ask_again->size() > k + 6) tl_fuzz::fail("too many colours to ask again");
  const auto doc = trace_regions::payload::run(grid, settled.labels, settled.palette,
                                               {.gradients = gradients, .simplify = simplify, .pieces = pieces});
  const auto* palette_out = doc.find("palette");
  if (!palette_out || palette_out->size() < k || palette_out->size() > 256) tl_fuzz::fail("payload palette size");
  const auto text = tl::json::write(doc);
  if (!tl::json::parse(text)) tl_fuzz::fail("payload does not read back");
  return 0;
}
