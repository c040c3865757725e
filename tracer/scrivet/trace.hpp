#pragma once
// The tracing library's entry for a decoded image: 8-bit RGBA in, finished SVG out. It never unwinds
// into its caller; progress and cancellation reach the run through the calling thread's progress slot.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet/error.hpp"
#include "tracer/scrivet/options.hpp"

namespace scrivet {

struct TraceResult {
  std::string svg;
  std::uint32_t width = 0;   // as passed; the SVG is written at this size
  std::uint32_t height = 0;
  std::vector<std::string> notes;  // the run's notes and warnings: filled by trace_rgba_with_settings only
};

// Row-major R, G, B, A bytes without row padding.
std::expected<TraceResult, TraceError> trace_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const Options& options);

// `restored` overrides the run setting of that name; 255 means no override.
std::expected<TraceResult, TraceError> trace_rgba_checked(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height, const Options& options,
                                                          std::uint8_t restored);

// For the command line: the options are checked as above, but the run uses `settings` (built from
// them with Options::to_run_settings, then adjusted by the run-settings flags).
std::expected<TraceResult, TraceError> trace_rgba_with_settings(std::span<const std::uint8_t> rgba,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const Options& options,
                                                                const scrivet_cli::args::RunSettings& settings);
// The same, taking the pixels over: they are released once the run has its float copy of them, so
// the bytes do not stay alive beside the run's planes through the whole trace.
std::expected<TraceResult, TraceError> trace_rgba_with_settings(std::vector<std::uint8_t>&& rgba,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const Options& options,
                                                                const scrivet_cli::args::RunSettings& settings);

}  // namespace scrivet
