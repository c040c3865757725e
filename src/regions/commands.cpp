// g++ 12 reports the byte vectors that std::future's shared result holds as freed off the heap
// (-Wfree-nonheap-object inside <future>): a false report of that compiler, kept out of this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
#include "src/regions/commands.hpp"

#include <cmath>

#include "shell/runtime.hpp"
#include "src/regions/request.hpp"
#include "trace-regions/src/dml/enlarge.hpp"
#include "trace-regions/src/propose.hpp"
#include "trace-regions/src/settle.hpp"

namespace app_lib::regions {

namespace {
constexpr const char* kFailed = "이미지를 추적하지 못했습니다.";
constexpr const char* kNoImage = "추적할 이미지가 없습니다. 다시 추적해주세요.";
constexpr const char* kNoResult = "추적 결과가 아직 없습니다.";
constexpr const char* kCancelled = "추적이 취소되었습니다.";

// Runs a stage on the blocking pool and waits; nothing when it ended abnormally.
template <class F>
auto blocking(F fn) -> std::optional<std::invoke_result_t<F>> {
  // get() rethrows what fn threw and the catch turns it into nullopt. The calling thread waits
  // here until the stage ends.
  try {
    return tl::shell::Runtime::global().spawn_blocking(std::move(fn)).get();
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

// Prepares a new trace: reads the picture, enlarges it if wanted, proposes colours and stores the
// grid for settle and payload. A refusal on the way leaves the earlier trace in place.
void begin(RegionsState& state, tl::shell::Invocation& inv) {
  auto body = read_image_body(inv);
  if (!body) return inv.reply.reject(std::move(body.error()));
  const std::uint64_t n = colour_count(inv);
  // Enlarging is on unless the header reads exactly 0.
  const bool enlarge = header_text(inv.header("x-enlarge")) != std::optional<std::string_view>("0");
  auto shared = state.shared;
  shared->cancelled.store(false);
  shared->generation.fetch_add(1);
  start_warm_up(shared);
  {
    // Only tries the lock: while another thread holds it, the cache is left as it is and begin
    // goes on without waiting.
    std::unique_lock g(shared->lock, std::try_to_lock);
    if (g)
      if (auto* r = std::get_if<Ready>(&shared->model)) r->runtime->clear_cache();
  }
  // Shared, so that the stages on the pool can hold the grid without copying its pixels.
  auto grid = std::make_shared<trace_regions::grid::RgbGrid>(
      trace_regions::grid::RgbGrid::from_rgb_bytes(body->width, body->height, rgba_over_white(body->rgba)));
  body->rgba.clear();
  if (enlarge) {
    const auto factor = trace_regions::dml::enlarge::scale_for_target(grid->width, grid->height, 2048);
    if (factor > 1) {
      auto big = blocking([shared, grid, factor] { return enlarge_step(*shared, *grid, factor); });
      // An empty optional means the stage threw; an error inside it brings its own message.
      if (!big) return inv.reply.reject(kFailed);
      if (!*big) return inv.reply.reject(std::move(big->error()));
      grid = std::make_shared<trace_regions::grid::RgbGrid>(std::move(**big));
    }
  }
  auto colours = blocking([grid, n] { return trace_regions::propose::run(*grid, n); });
  if (!colours) return inv.reply.reject(kFailed);
  // Filled before it replaces the current trace under the lock. Being a new object, it does not
  // carry the old trace's settled result over to the new picture.
  auto trace = std::make_shared<RegionTrace>();
  trace->grid = grid;
  *state.current.lock() = std::move(trace);
  inv.reply.resolve(begin_answer(*colours, grid->width, grid->height, grid->scale));
}

// Checks one label per pixel against the palette, runs the settling stage and stores its result
// for payload. The labels come from the current trace or from the request body.
void settle(RegionsState& state, tl::shell::Invocation& inv) {
  auto palette = read_palette(header_text(inv.header("x-palette")));
  if (!palette) return inv.reply.reject(std::move(palette.error()));
  const bool missing = header_text(inv.header("x-missing")) == std::optional<std::string_view>("1");
  const bool native = header_text(inv.header("x-labels")) == std::optional<std::string_view>("native");
  std::shared_ptr<const trace_regions::grid::RgbGrid> grid;
  std::vector<std::uint8_t> labels;
  {
    // The inputs are collected under the lock, and the long work runs after its release.
    auto data = state.current.lock();
    if (!*data || !(*data)->grid) return inv.reply.reject(kNoImage);
    if (native) {
      if (!(*data)->labels) return inv.reply.reject(kNoResult);
      // Native labels are moved out, so a further native settle answers kNoResult until new ones
      // are stored.
      labels = std::move(*(*data)->labels);
      (*data)->labels.reset();
    } else {
      const auto* body = inv.payload.raw();
      if (!body) return inv.reply.reject("추적 결과 데이터가 없습니다.");
      labels = *body;
    }
    grid = (*data)->grid;
  }
  // A grid of 4 by 3 needs exactly 12 labels.
  if (labels.size() != grid->width * grid->height) return inv.reply.reject("추적 결과 크기가 맞지 않습니다.");
  // Labels are palette indices: with 5 colours, 0 to 4 pass and 5 is refused.
  for (auto l : labels)
    if (l >= palette->size()) return inv.reply.reject("추적 결과가 색 목록과 맞지 않습니다.");
  // mutable lets the captured vectors be moved onward instead of copied again.
  auto result = blocking([grid, labels = std::move(labels), colours = *palette, missing]() mutable {
    return trace_regions::settle::run(*grid, std::move(labels), std::move(colours), missing);
  });
  if (!result) return inv.reply.reject(kFailed);
  {
    // Comparing grid pointers tells traces apart even for the same picture, since each begin makes
    // a new grid.
    auto data = state.current.lock();
    // A trace released or replaced meanwhile keeps nothing of this one.
    if (!*data || (*data)->grid != grid) return inv.reply.reject(kCancelled);
    (*data)->settled.emplace(std::make_shared<const std::vector<std::uint8_t>>(std::move(result->labels)),
                             result->palette);
  }
  // Answered after the store, so a payload request sent on this reply can find the settled labels.
  inv.reply.resolve(settle_answer(result->palette, result->ask_again));
}

// Works on a snapshot of the settled trace and writes nothing back, so it needs no second look at
// the current trace as settle does.
void payload(RegionsState& state, tl::shell::Invocation& inv, const trace_regions::payload::PayloadSettings& settings) {
  // NaN would pass both comparisons, hence the isfinite test; 0 and 128 themselves are accepted.
  if (!std::isfinite(settings.simplify) || settings.simplify < 0.0f || settings.simplify > 128.0f)
    return inv.reply.reject("단순화 정도를 확인해주세요.");
  std::shared_ptr<const trace_regions::grid::RgbGrid> grid;
  std::shared_ptr<const std::vector<std::uint8_t>> labels;
  std::vector<Colour> palette;
  {
    auto data = state.current.lock();
    if (!*data || !(*data)->grid) return inv.reply.reject(kNoImage);
    if (!(*data)->settled) return inv.reply.reject(kNoResult);
    grid = (*data)->grid;
    // Shares the constant labels without copying them; a later settle stores a new vector and
    // leaves this one unchanged.
    labels = (*data)->settled->first;
    palette = (*data)->settled->second;
  }
  auto doc = blocking([grid, labels, palette = std::move(palette), settings]() mutable {
    return trace_regions::payload::run(*grid, *labels, std::move(palette), settings);
  });
  if (!doc) return inv.reply.reject(kFailed);
  inv.reply.resolve(*doc);
}

}  // namespace app_lib::regions
