/*
 * Checks a decoded RGBA image and its options, runs the pipeline on a float copy and returns the
 * finished SVG, with each failure as a TraceError. The public functions are thin fronts over
 * checked_entry, differing in where the run settings come from, whether a restored override
 * applies, and who owns the pixels. checked_entry validates, makes the float copy and catches
 * exceptions, and run_trace calls the pipeline and finishes its SVG. The size checks must come
 * before the float copy, which relies on the byte count matching the size.
 */
#include "tracer/scrivet/trace.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-cli/post.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet {
namespace {

using tl::num::integer;

// Four bytes a pixel must fit in 64 bits.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 62;

// For a picture whose size or byte count is wrong, which the caller can correct. The internal kind
// below covers a run that fails after those checks.
TraceError invalid_image(std::string m) { return {TraceErrorKind::InvalidImage, std::move(m)}; }
TraceError internal(std::string m) { return {TraceErrorKind::Internal, std::move(m)}; }

std::expected<TraceResult, TraceError> run_trace(scrivet_trace::coverage::FloatImage&& image,
                                                 scrivet_cli::args::RunSettings settings, std::uint32_t width,
                                                 std::uint32_t height, std::uint8_t restored) {
  // 255 means no override, and then a setting of 0 is turned into 2. An explicit override is taken
  // as it is, so a caller's 0 stays 0.
  if (restored != 255) settings.restored = restored;
  else if (settings.restored == 0) settings.restored = 2;
  // The image may have been reduced to max_dim, so the caller's original size travels beside it.
  auto run = scrivet_cli::run_pipeline(std::move(image), settings, std::pair<std::uint64_t, std::uint64_t>{width, height});
  if (!run) return std::unexpected(internal(run.error()));
  // Finishing uses the size the pipeline reports, while the result returned below carries the size
  // the caller passed.
  std::string svg = scrivet_cli::post::finish_svg(settings, std::move(run->svg), run->width, run->height);
  return TraceResult{std::move(svg), width, height, std::move(run->warnings)};
}

// given may be null, and the settings then come from the options. owned, when set, is the vector
// that rgba views: it is emptied after the float copy, so rgba must not be read from that point
// on.
std::expected<TraceResult, TraceError> checked_entry(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height, const Options& options,
                                                     const scrivet_cli::args::RunSettings* given, std::uint8_t restored,
                                                     std::vector<std::uint8_t>* owned = nullptr) {
  if (auto ok = options::validate(options); !ok) return std::unexpected(ok.error());
  const std::string size = integer(std::uint64_t{width}) + "x" + integer(std::uint64_t{height});
  if (width == 0 || height == 0) return std::unexpected(invalid_image("an image needs a nonzero size, got " + size));
  // Both sides are widened before multiplying: 70000x70000 is 4,900,000,000 pixels, more than 32
  // bits hold. Two 32-bit factors cannot overflow 64 bits, and the limit below keeps the
  // multiplication by 4 in range too.
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
  if (pixels >= kMaxPixels)
    return std::unexpected(invalid_image(size + " is too large"));
  const std::uint64_t expected = pixels * 4;
  // The match must be exact, so a buffer that is too long is refused like a short one: 2x2 takes
  // 16 bytes, neither 12 nor 20.
  if (rgba.size() != expected)
    return std::unexpected(invalid_image(size + " RGBA8 is " + integer(expected) + " bytes, got " +
                                         integer(static_cast<std::uint64_t>(rgba.size()))));
  // Nothing of a failed run escapes: every unwinding, cancellation included, becomes an internal error.
  try {
    const auto settings = given ? *given : options.to_run_settings();
    // Moved into the run: a copy of a large picture's float planes is costly.
    auto image = scrivet_trace::coverage::float_image_from_rgba(rgba, width, height, settings.max_dim);
    // Nothing reads the bytes past their float copy.
    if (owned) *owned = std::vector<std::uint8_t>();
    // Composed before the image is moved into the run, while its reduced size can still be read.
    // It stays empty when the picture was traced at full size.
    std::optional<std::string> reduced;
    if (image.width != width || image.height != height)
      reduced = "max-dim       " + size + " -> " + integer(std::uint64_t{image.width}) + "x" +
                integer(std::uint64_t{image.height}) + " for tracing; output keeps " + size;
    auto traced = run_trace(std::move(image), settings, width, height, restored);
    // Put first, ahead of the pipeline's warnings. A failed run has no notes to add it to, so the
    // line is dropped then.
    if (traced && reduced) traced->notes.insert(traced->notes.begin(), std::move(*reduced));
    return traced;
  } catch (const std::exception& e) {
    return std::unexpected(internal(std::string("panic inside the tracer: ") + e.what()));
  } catch (...) {
    // Catches thrown values that do not derive from std::exception and so carry no message to pass
    // on.
    return std::unexpected(internal("panic inside the tracer: unknown panic payload"));
  }
}

}  // namespace

std::expected<TraceResult, TraceError> trace_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const Options& options) {
  return trace_rgba_checked(rgba, width, height, options, 255);
}

std::expected<TraceResult, TraceError> trace_rgba_checked(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height, const Options& options,
                                                          std::uint8_t restored) {
  // The null pointer makes checked_entry derive the run settings from the options.
  auto r = checked_entry(rgba, width, height, options, nullptr, restored);
  // A library caller gets the picture only; the notes are the command line's to print.
  if (r) r->notes.clear();
  return r;
}

std::expected<TraceResult, TraceError> trace_rgba_with_settings(std::span<const std::uint8_t> rgba,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const Options& options,
                                                                const scrivet_cli::args::RunSettings& settings) {
  return checked_entry(rgba, width, height, options, &settings, 255);
}

std::expected<TraceResult, TraceError> trace_rgba_with_settings(std::vector<std::uint8_t>&& rgba,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const Options& options,
                                                                const scrivet_cli::args::RunSettings& settings) {
  // Takes the buffer from the caller at once, so the caller's vector is given up even if a check
  // then fails. The call below passes this vector twice, as the bytes to read and as the storage
  // to release.
  std::vector<std::uint8_t> owned = std::move(rgba);
  return checked_entry(owned, width, height, options, &settings, 255, &owned);
}

}  // namespace scrivet
