/*
 * Reads an image file into float RGBA and writes raw 8-bit pixels out as a PNG. Reading loads the
 * whole file first, hands the bytes to the shared decoder and scales the result, so file errors
 * and decode errors stay separate kinds. Writing checks the dimensions and the buffer before it
 * encodes, and opens the target only once the encoded bytes exist. Both report failure as text and
 * share no state.
 */
#include "tracer/scrivet-restore/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/image.hpp"
#include "tracer/scrivet-trace/lib/support.hpp"

namespace scrivet_trace {

std::expected<coverage::FloatImage, std::string> read_image_file(const std::filesystem::path& path) {
  auto io_error = [&](const char* reason) {
    return std::unexpected(ImageReadError{ImageReadError::Kind::Io, path.string() + ": " + reason}.display());
  };
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return io_error(ec.message().c_str());
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error(std::strerror(errno));
  // The size measured above fixes how much is read. A zero-byte file passes this step and is left
  // for the decoder to judge.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return io_error("the file ended early");
  // The pixel bound is checked on the declared size, before any pixel memory is taken.
  tl::image::DecodeOptions options;
  // Four bytes per RGBA pixel: 2^28 pixels give a limit of 2^30 bytes.
  options.limits.max_bytes = kMaxImagePixels * 4;
  auto pixels = tl::image::decode(bytes, options);
  if (!pixels) return std::unexpected(ImageReadError{ImageReadError::Kind::Decode, pixels.error().message()}.display());
  coverage::FloatImage out;
  out.width = pixels->width;
  out.height = pixels->height;
  out.data.resize(pixels->data.size());
  for (std::size_t i = 0; i < pixels->data.size(); ++i) out.data[i] = static_cast<float>(pixels->data[i]) / 255.0f;
  return out;
}

}  // namespace scrivet_trace

namespace scrivet_restore {

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height, unsigned channels) {
  if (width == 0 || height == 0) return std::unexpected(std::string("could not write an empty PNG image"));
  if (channels != 3 && channels != 4) return std::unexpected(std::string("could not build the PNG buffer"));
  // Widened before multiplying: 40000 x 40000 x 4 is 6.4e9, which would not fit in 32 bits.
  const std::uint64_t need = std::uint64_t{width} * height * channels;
  // A longer span is accepted; only its first `need` bytes are copied.
  if (bytes.size() < need) return std::unexpected(std::string("could not build the PNG buffer"));
  tl::image::Pixels pixels{width, height, channels == 4 ? tl::image::Layout::Rgba8 : tl::image::Layout::Rgb8,
                           std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(need))};
  auto png = tl::image::encode_png(pixels);
  if (!png) return std::unexpected("could not write " + path.string() + ": " + png.error().message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush brings a late error, such as a full disk, to light before success is returned.
  if (!out || !out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size())) ||
      !out.flush())
    return std::unexpected("could not write " + path.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace scrivet_restore
