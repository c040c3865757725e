#pragma once
// The raster shapes every region stage shares: the float image, label maps, crop masks, connected
// components, and the blur passes over the image.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace trace_regions::grid {

// One colour cell: red, green, blue as floats on the 0 … 255 scale (a byte value keeps its value).
using Cell = std::array<float, 3>;

struct RgbGrid {
  std::vector<Cell> cells;  // width × height, row by row
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  float scale = 1.0f;  // the enlargement factor when the image was enlarged before labelling

  static RgbGrid from_rgb_bytes(std::uint64_t width, std::uint64_t height, const std::vector<std::uint8_t>& bytes);
};

// Consecutive chunks of `stride` (≥ 3) bytes, the first three of each as floats; a short tail is ignored.
std::vector<Cell> pixels_to_rgb_f32(const std::vector<std::uint8_t>& bytes, std::size_t stride);

struct CropBox {
  std::uint64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

struct LabelBounds {
  bool present = false;
  std::uint64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct Component {
  std::uint64_t area = 0;
  std::uint64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::uint8_t value = 0;
};

// Owned by one caller across many recording calls on one image.
struct ComponentScratch {
  std::vector<std::int32_t> ids;  // component index per pixel, or −1
  std::vector<std::uint32_t> touched;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;

  static ComponentScratch for_pixels(std::uint64_t n);
};

void find_components_into(std::vector<Component>& out, ComponentScratch& scratch, std::span<const std::uint8_t> values,
                          std::uint64_t width, std::uint64_t height, bool eight_connected, bool seek,
                          std::uint8_t seek_value, bool record);

struct Components {
  std::vector<std::int32_t> ids;
  std::vector<Component> list;
};
Components find_components(std::span<const std::uint8_t> values, std::uint64_t width, std::uint64_t height,
                           bool eight_connected, bool seek, std::uint8_t seek_value);

std::vector<LabelBounds> label_bounds(std::span<const std::uint8_t> labels, std::uint64_t width, std::uint64_t count);

// The 3 × 3 neighbourhood, rows then columns, clamped at the edges; 8 labels without the centre.
void neighbour_labels(std::span<const std::uint8_t> labels, std::uint64_t width, std::uint64_t height, std::uint64_t x,
                      std::uint64_t y, bool centre, std::vector<std::uint8_t>& out);

// Square dilation or erosion with windows clipped to the crop; any non-zero byte counts as set.
std::vector<std::uint8_t> morph(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                std::uint64_t radius, bool dilate);

std::vector<std::uint8_t> crop_mask(std::span<const std::uint8_t> labels, std::uint64_t image_width, const CropBox& box,
                                    std::uint64_t label);

// A box grown by g and clamped to the image.
CropBox grown_box(std::uint64_t min_x, std::uint64_t min_y, std::uint64_t max_x, std::uint64_t max_y, std::uint64_t g,
                  std::uint64_t image_width, std::uint64_t image_height);
inline CropBox grown_box(const LabelBounds& b, std::uint64_t g, std::uint64_t w, std::uint64_t h) {
  return grown_box(b.min_x, b.min_y, b.max_x, b.max_y, g, w, h);
}
inline CropBox grown_box(const Component& c, std::uint64_t g, std::uint64_t w, std::uint64_t h) {
  return grown_box(c.min_x, c.min_y, c.max_x, c.max_y, g, w, h);
}

// Nine taps of a Gaussian of sigma 1 normalised over the taps (offsets −4 … 4).
inline constexpr std::array<float, 9> kBlurKernel = {0.00013383062f, 0.0044318615f, 0.053991124f,
                                                     0.24197143f,    0.39894345f,   0.24197143f,
                                                     0.053991124f,   0.0044318615f, 0.00013383062f};

// Mirrored index without repeating the edge cell (a line of one cell always reads that cell).
std::uint64_t mirror(std::int64_t i, std::uint64_t n);

void blur_row_pass(std::span<const float> kernel, const RgbGrid& source, std::uint64_t y, std::span<Cell> out_row);
void blur_column_pass(std::span<const float> kernel, const RgbGrid& source, std::uint64_t y, std::span<Cell> out_row);
std::vector<Cell> gaussian_blur(const RgbGrid& grid);

// Shared numeric rules of the stages.
float distance(const Cell& a, const Cell& b);
float dot(const Cell& a, const Cell& b);
Cell sub(const Cell& a, const Cell& b);
// The median of the values: rank n div 2 in total order; for even n the mean with the largest value below.
// 0 for an empty list. Reorders the values.
float median(std::vector<float>& values);
// Distance of x from the segment a … b (position clamped to 0 … 1), and the clamped position.
float segment_distance(const Cell& x, const Cell& a, const Cell& b);
float segment_position(const Cell& x, const Cell& a, const Cell& b);
// The scale taken to the nearest whole number (halves away from zero), at least 1.
std::uint64_t whole_scale(float scale);

}  // namespace trace_regions::grid
