// The image codecs under small limits: the header read and the decode, by guessed format or by the
// format the first byte names, must refuse or give a buffer of exactly the declared size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/image.hpp"
#include "fuzz/input.hpp"

namespace {

void check(const std::expected<tl::image::Pixels, tl::image::ImageError>& px, const tl::image::Limits& limits) {
  if (!px) {
    (void)px.error().message();
    return;
  }
  const std::uint64_t bytes = std::uint64_t{px->width} * px->height * tl::image::bytes_per_pixel(px->layout);
  if (px->data.size() != bytes) tl_fuzz::fail("image: pixel buffer size differs from width x height");
  if (px->width > limits.max_side || px->height > limits.max_side) tl_fuzz::fail("image: side over the limit");
  if (px->width == 0 || px->height == 0) tl_fuzz::fail("image: empty picture decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  tl::image::DecodeOptions options;
  options.limits.max_bytes = 1u << 20;
  options.limits.max_side = 512;
  options.keep_cmyk = (choice & 0x80) != 0;
  const unsigned pick = choice & 0x7F;
  if (pick < 6) {
    const auto format = static_cast<tl::image::Format>(pick);
    (void)tl::image::read_header_as(format, bytes, options.limits);
    check(tl::image::decode_as(format, bytes, options), options.limits);
  } else {
    (void)tl::image::guess_format(bytes);
    (void)tl::image::read_header(bytes, options.limits);
    check(tl::image::decode(bytes, options), options.limits);
  }
  return 0;
}
