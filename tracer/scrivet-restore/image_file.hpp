#pragma once
// PNG files of the pre-passes: the image handed to an external program and the one it writes back.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_trace {

// Decodes the file with the shared image codecs (format told by the content) to 8-bit RGBA and then
// to floats (byte / 255). Images above kMaxImagePixels are refused before decoding. Errors read
// "io error: ..." or "decode error: ...".
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;
std::expected<coverage::FloatImage, std::string> read_image_file(const std::filesystem::path& path);

}  // namespace scrivet_trace

namespace scrivet_restore {

// 8-bit RGB (channels 3) or RGBA (channels 4) bytes, row-major, written as PNG.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height, unsigned channels);

}  // namespace scrivet_restore
