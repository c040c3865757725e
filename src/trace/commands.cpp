/*
 * Runs the trace commands: trace_image traces a whole picture, trace_prepare splits one into inks,
 * and trace_layer traces one ink by its palette index. Each checks its input, hands a job to the
 * blocking pool and waits; the job installs its progress handle through ProgressScope. trace_image
 * and trace_prepare shut each other out through running_progress. trace_layer does not claim that
 * slot, but needs the analysis and the layer progress handle that a successful trace_prepare
 * leaves in the state.
 */
#include "src/trace/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "common/log.hpp"
#include "common/numbers.hpp"
#include "shell/runtime.hpp"
#include "tracer/scrivet/trace.hpp"

namespace app_lib::trace {

namespace progress = scrivet_core::progress;

namespace {

constexpr std::string_view kLog = "ostrel_trace";

std::string_view kind_text(scrivet::TraceErrorKind k) {
  switch (k) {
    case scrivet::TraceErrorKind::InvalidImage: return "invalid_image";
    case scrivet::TraceErrorKind::InvalidOptions: return "invalid_options";
    default: return "internal";
  }
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Runs `job` on the blocking pool and waits; an exception escaping it comes back as nothing.
template <class R, class F>
std::optional<R> run_blocking(F job) {
  // get() rethrows what the job threw. Since callers pass an expected as R, they see two levels:
  // nothing means an exception, an error inside means that the job reported a failure.
  auto fut = tl::shell::Runtime::global().spawn_blocking(std::move(job));
  try {
    return fut.get();
  } catch (...) {
    return std::nullopt;
  }
}

// Stores `p` in `running_progress` unless something already runs there.
bool claim_running(TraceState& state, const ProgressHandle& p) {
  // The test and the store share one lock, so two commands cannot both find the slot free. Whoever
  // gets true must call clear_running afterwards.
  auto running = state.running_progress.lock();
  if (*running) return false;
  *running = p;
  return true;
}

progress::ProgressObserver observer_of(TraceState& state) {
  auto g = state.observer.lock();
  return *g;
}

void clear_running(TraceState& state) {
  // Declared before the lock, so the handle it takes over is released after the lock.
  ProgressHandle dropped;
  auto running = state.running_progress.lock();
  dropped = std::move(*running);
  running->reset();
}

// {255, 128, 0} gives "#ff8000".
std::string hex_colour(const colours::Rgb8& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "#";
  for (std::uint8_t v : c) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

}  // namespace

// Takes out what was installed before putting in its own; the destructor puts that back, also when
// the job throws.
ProgressScope::ProgressScope(ProgressHandle p, progress::ProgressObserver observer)
    : saved_(progress::take_installed()) {
  progress::install(std::move(p), std::move(observer));
}

ProgressScope::~ProgressScope() {
  progress::install(std::move(saved_.first), std::move(saved_.second));
}

// Call it inside a ProgressScope: a cancel is recognised through progress::current(), and without
// a handle there a cancelled run would be logged and answered as a failure.
std::expected<TracedImage, std::string> run_trace(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const scrivet::Options& options) {
  auto r = scrivet::trace_rgba(rgba, width, height, options);
  if (r) return TracedImage{std::move(r->svg), r->width, r->height};
  // A cancelled run leaves the tracer as an internal failure; it is no fault.
  if (auto p = progress::current(); p && p->is_cancelled()) {
    tl::log::info(kLog, "trace_cancelled");
    return std::unexpected(kTraceCancelled);
  }
  tl::log::warn(kLog, "trace failed: " + std::string(kind_text(r.error().kind)));
  switch (r.error().kind) {
    case scrivet::TraceErrorKind::InvalidImage: return std::unexpected("이미지를 읽을 수 없습니다.");
    case scrivet::TraceErrorKind::InvalidOptions: return std::unexpected("추적 설정을 확인해주세요.");
    default: return std::unexpected(kTraceFailed);
  }
}

std::expected<TracedImage, std::string> trace_blocking(TraceJob job) {
  ProgressScope scope(std::move(job.progress), std::move(job.observer));
  auto r = run_trace(job.rgba, job.width, job.height, job.options);
  std::vector<std::uint8_t>().swap(job.rgba);  // the bytes go as soon as the tracer is done
  return r;
}

std::expected<colours::PaletteAnalysis, std::string> prepare_blocking(PrepareJob job) {
  ProgressScope scope(std::move(job.progress), std::move(job.observer));
  progress::stage("palette");
  auto analysis = colours::analyse_palette(job.rgba, job.width, job.height, job.colour_count);
  if (!analysis) return std::unexpected(kNoColours);
  colours::limit_pieces(*analysis, job.piece_limit);
  std::vector<std::uint8_t>().swap(job.rgba);
  return std::move(*analysis);
}

// Half the scale, rounded up: 1 gives 1 and 3 gives 2.
std::uint64_t layer_radius(double scale) {
  const double half = std::ceil(scale * 0.5);
  // Written as a negation so that NaN ends here too; a test for half <= 0 would let it through.
  if (!(half > 0)) return 0;
  // As a double this literal is 2 to the power 64, which no longer fits. Converting it would be
  // undefined, so the result stops at the maximum.
  if (half >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(half);
}

std::expected<TracedImage, std::string> layer_blocking(LayerJob job) {
  ProgressScope scope(std::move(job.progress), std::move(job.observer));
  // The job shares ownership of the prepared trace, so the analysis stays valid even if
  // trace_prepare empties the state's slot meanwhile.
  auto image = colours::layer_image(job.prepared->analysis, job.index, layer_radius(job.scale));
  auto r = run_trace(image.rgba, image.width, image.height, job.options);
  std::vector<std::uint8_t>().swap(image.rgba);
  return r;
}

Answer trace_image(TraceState& state, const tl::shell::Invocation& inv) {
  auto request = read_image_body(inv);
  if (!request) return std::unexpected(std::move(request.error()));
  auto options = validate_options(std::move(request->settings));
  if (!options) return std::unexpected(std::move(options.error()));
  const auto start = std::chrono::steady_clock::now();
  ProgressHandle p = progress::Progress::create();
  // Claimed after the input has passed its checks, so a refused request does not occupy the slot.
  if (!claim_running(state, p)) return std::unexpected(kBusy);
  const std::uint32_t width = request->width, height = request->height;
  using Result = std::expected<TracedImage, std::string>;
  auto result = run_blocking<Result>(
      [job = TraceJob{std::move(request->rgba), width, height, std::move(*options), p, observer_of(state)}]() mutable {
        return trace_blocking(std::move(job));
      });
  clear_running(state);
  // Tested before the result: a cancelled job may come back as an exception, an error or even a
  // finished image, and each is answered as cancelled.
  if (p->is_cancelled()) return std::unexpected(kTraceCancelled);
  if (!result) return std::unexpected(kTraceFailed);
  if (!*result) return std::unexpected(std::move(result->error()));
  tl::log::info(kLog, "traced " + tl::num::integer(std::uint64_t{width}) + "x" + tl::num::integer(std::uint64_t{height}) +
                          " in " + tl::num::fixed(ms_since(start), 0) + " ms");
  return trace_result((*result)->svg, width, height);
}

Answer trace_prepare(TraceState& state, const tl::shell::Invocation& inv) {
  auto request = read_image_body(inv);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto& s = request->settings;
  // 0 becomes 1 and 100 becomes 64; without a value 32 colours are used. Pieces work alike, with
  // 300 as both limit and default.
  const std::uint64_t colour_count = s.colors ? std::clamp<std::uint32_t>(*s.colors, 1, 64) : 32;
  const std::uint64_t piece_limit = s.pieces ? std::clamp<std::uint32_t>(*s.pieces, 1, 300) : 300;
  {
    // From here trace_layer answers kNotPrepared until a new analysis is stored, also when this
    // call ends early. `dropped` is declared before the lock, so the old analysis is let go after
    // unlocking.
    std::shared_ptr<PreparedTrace> dropped;
    auto prepared = state.prepared.lock();
    dropped = std::move(*prepared);
    prepared->reset();
  }
  ProgressHandle p = progress::Progress::create();
  if (!claim_running(state, p)) return std::unexpected(kBusy);
  const std::uint32_t width = request->width, height = request->height;
  using Result = std::expected<colours::PaletteAnalysis, std::string>;
  auto result = run_blocking<Result>([job = PrepareJob{std::move(request->rgba), width, height, colour_count,
                                                       piece_limit, p, observer_of(state)}]() mutable {
    return prepare_blocking(std::move(job));
  });
  clear_running(state);
  if (p->is_cancelled()) return std::unexpected(kTraceCancelled);
  if (!result) return std::unexpected(kTraceFailed);
  if (!*result) return std::unexpected(std::move(result->error()));
  auto prepared = std::make_shared<PreparedTrace>(PreparedTrace{std::move(**result)});
  const auto& an = prepared->analysis;

  std::uint64_t total = 0;
  for (std::uint64_t c : an.counts) total += c;
  if (total == 0) total = 1;
  // Counts of 300, 100 and 0 give shares of 0.75 and 0.25 and no layer for the third ink. Each
  // layer keeps its palette index, which trace_layer expects, so neither the skipping nor the
  // sorting by rank changes what an index means.
  std::vector<LayerInfo> layers;
  for (std::size_t i = 0; i < an.palette.size(); ++i) {
    if (an.counts[i] == 0) continue;
    layers.push_back({i, hex_colour(an.palette[i]), static_cast<double>(an.counts[i]) / static_cast<double>(total),
                      an.background && *an.background == i});
  }
  std::stable_sort(layers.begin(), layers.end(),
                   [&](const LayerInfo& a, const LayerInfo& b) { return an.rank[a.index] < an.rank[b.index]; });
  tl::log::info(kLog, "prepared " + tl::num::integer(std::uint64_t{width}) + "x" +
                          tl::num::integer(std::uint64_t{height}) + " at x" + tl::num::fixed(an.scale, 2) + ": " +
                          tl::num::integer(static_cast<std::uint64_t>(an.palette.size())) + " inks");
  auto answer = prepare_result(an.width, an.height, an.scale, layers);
  {
    auto slot = state.prepared.lock();
    *slot = prepared;
  }
  // The layers of one prepared image share this handle. A new one keeps a cancel aimed at the
  // earlier image from reaching these layers, while jobs still running hold the old one.
  ProgressHandle fresh = progress::Progress::create();
  {
    ProgressHandle dropped;
    auto slot = state.layer_progress.lock();
    dropped = std::move(*slot);
    *slot = std::move(fresh);
  }
  return answer;
}

Answer trace_layer(TraceState& state, std::uint64_t index, std::optional<std::string> mode,
                   std::optional<double> min_area) {
  std::shared_ptr<PreparedTrace> prepared;
  {
    auto slot = state.prepared.lock();
    prepared = *slot;
  }
  if (!prepared) return std::unexpected(kNotPrepared);
  const auto& an = prepared->analysis;
  if (index >= an.palette.size()) return std::unexpected(kNoSuchInk);
  // The caller chooses only the mode and the smallest area; the other values set here are fixed
  // for a single ink.
  Settings s;
  s.mode = std::move(mode);
  s.min_area = min_area;
  s.colors = 2;
  s.monochrome = true;
  s.no_background = true;
  auto options = validate_options(std::move(s));
  if (!options) return std::unexpected(std::move(options.error()));
  const double side = static_cast<double>(std::max(an.width, an.height)) + 4.0;
  // With 12 inks, scale 4 and an analysis of 2000 × 1500, side is 2004 and k is 2: max_dim becomes
  // 1002 and min_area a quarter, since areas shrink with the square of lengths. With fewer than
  // nine inks, or a scale of 2 or less, max_dim is instead raised to at least side and min_area
  // stays.
  const double k = std::max(an.scale * 0.5, 1.0);
  if (an.palette.size() >= 9 && k > 1.0) {
    options->max_dim = static_cast<std::uint32_t>(std::clamp(std::round(side / k), 0.0, 4294967295.0));
    options->min_area /= k * k;
  } else {
    options->max_dim = static_cast<std::uint32_t>(std::max(static_cast<double>(options->max_dim), side));
  }
  ProgressHandle p;
  {
    auto slot = state.layer_progress.lock();
    p = *slot;
  }
  // trace_prepare stores the analysis before the handle, so on the first image a call can land
  // between the two and find no handle yet.
  if (!p) return std::unexpected(kNotPrepared);
  const auto start = std::chrono::steady_clock::now();
  using Result = std::expected<TracedImage, std::string>;
  auto result = run_blocking<Result>(
      [job = LayerJob{std::move(*options), p, prepared, index, an.scale, observer_of(state)}]() mutable {
        return layer_blocking(std::move(job));
      });
  if (p->is_cancelled()) return std::unexpected(kTraceCancelled);
  if (!result) return std::unexpected(kTraceFailed);
  if (!*result) return std::unexpected(std::move(result->error()));
  tl::log::info(kLog, "traced ink " + tl::num::integer(index) + " in " + tl::num::fixed(ms_since(start), 0) + " ms");
  return trace_result((*result)->svg, (*result)->width, (*result)->height);
}

}  // namespace app_lib::trace
