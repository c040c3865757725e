#pragma once
// The trace commands: whole-image tracing, layer preparation and layer tracing, each with its heavy
// work on the blocking pool under a progress scope; failures are the texts the front end shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/invoke.hpp"
#include "src/colours/palette.hpp"
#include "src/trace/request.hpp"
#include "src/trace/state.hpp"

namespace app_lib::trace {

inline constexpr const char* kTraceCancelled = "trace-cancelled";
inline constexpr const char* kBusy = "이미 추적 중입니다.";
inline constexpr const char* kTraceFailed = "이미지를 추적하지 못했습니다.";
inline constexpr const char* kNoColours = "추적할 색을 찾지 못했습니다.";
inline constexpr const char* kNotPrepared = "추적할 이미지를 먼저 준비해주세요.";
inline constexpr const char* kNoSuchInk = "추적할 색을 찾을 수 없습니다.";

struct PreparedTrace {
  colours::PaletteAnalysis analysis;
};

// The command's progress and the state's observer installed on this thread; the previous ones come
// back when the scope ends, also on unwinding.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressHandle progress, scrivet_core::progress::ProgressObserver observer = {});
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  std::pair<ProgressHandle, scrivet_core::progress::ProgressObserver> saved_;
};

struct TracedImage {
  std::string svg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The one call of the tracer shared by trace_image and trace_layer.
std::expected<TracedImage, std::string> run_trace(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const scrivet::Options& options);

// The values each blocking job owns; the observer is the state's (empty unless a test watches).
struct TraceJob {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  scrivet::Options options;
  ProgressHandle progress;
  scrivet_core::progress::ProgressObserver observer;
};

struct PrepareJob {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t colour_count = 32;
  std::uint64_t piece_limit = 300;
  ProgressHandle progress;
  scrivet_core::progress::ProgressObserver observer;
};

struct LayerJob {
  scrivet::Options options;
  ProgressHandle progress;
  std::shared_ptr<const PreparedTrace> prepared;
  std::uint64_t index = 0;
  double scale = 1.0;
  scrivet_core::progress::ProgressObserver observer;
};

// The blocking jobs of trace_image, trace_prepare and trace_layer: each runs under a progress scope
// for its own progress.
std::expected<TracedImage, std::string> trace_blocking(TraceJob job);
std::expected<colours::PaletteAnalysis, std::string> prepare_blocking(PrepareJob job);
std::expected<TracedImage, std::string> layer_blocking(LayerJob job);

// The ink image's dilation radius: ceil(scale / 2), 0 for a negative or NaN scale, saturated above.
std::uint64_t layer_radius(double scale);

using Answer = std::expected<tl::json::Value, std::string>;

Answer trace_image(TraceState& state, const tl::shell::Invocation& inv);
Answer trace_prepare(TraceState& state, const tl::shell::Invocation& inv);
Answer trace_layer(TraceState& state, std::uint64_t index, std::optional<std::string> mode,
                   std::optional<double> min_area);

}  // namespace app_lib::trace
