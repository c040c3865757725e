#include "tracer/scrivet-restore/image_file.hpp"

#include <png.h>

#include <cstring>
#include <vector>

namespace scrivet_trace {

std::expected<coverage::FloatImage, std::string> read_image_file(const std::filesystem::path& path) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, path.c_str()) == 0) {
    std::string msg = img.message;
    png_image_free(&img);
    return std::unexpected("could not read " + path.string() + ": " + msg);
  }
  const std::uint64_t pixels = std::uint64_t{img.width} * img.height;
  if (pixels > kMaxImagePixels) {
    png_image_free(&img);
    return std::unexpected("could not read " + path.string() + ": the image is too large");
  }
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(img));
  if (png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr) == 0) {
    std::string msg = img.message;
    png_image_free(&img);
    return std::unexpected("could not read " + path.string() + ": " + msg);
  }
  coverage::FloatImage out;
  out.width = img.width;
  out.height = img.height;
  out.data.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out.data[i] = static_cast<float>(bytes[i]) / 255.0f;
  return out;
}

}  // namespace scrivet_trace

namespace scrivet_restore {

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height, unsigned channels) {
  if (width == 0 || height == 0) return std::unexpected(std::string("could not write an empty PNG image"));
  if (bytes.size() < std::uint64_t{width} * height * channels)
    return std::unexpected(std::string("could not build the PNG buffer"));
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (png_image_write_to_file(&img, path.c_str(), 0, bytes.data(), 0, nullptr) == 0) {
    std::string msg = img.message;
    png_image_free(&img);
    return std::unexpected("could not write " + path.string() + ": " + msg);
  }
  return {};
}

}  // namespace scrivet_restore
