/*
 * Turns packed RGB bytes into float cells and supplies the raster steps that work on them and on
 * byte label maps: connected components, bounds, crops, morphology, blur and colour geometry.
 * Label maps and masks are flat arrays indexed y × width + x, and callers pass the dimensions
 * separately. The component search keeps its state in a ComponentScratch, which can carry over
 * from one call to the next. The blur runs a row pass into an intermediate grid, then a column
 * pass over that grid, both spread over threads by row.
 */
#include "trace-regions/src/grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <tbb/parallel_for.h>

namespace trace_regions::grid {

std::vector<Cell> pixels_to_rgb_f32(const std::vector<std::uint8_t>& bytes, std::size_t stride) {
  std::vector<Cell> out;
  // This guard also keeps a stride of 0 from reaching the division below.
  if (stride < 3) return out;
  const std::size_t n = bytes.size() / stride;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = bytes.data() + i * stride;
    out[i] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  }
  return out;
}

// The dimensions are stored as given while the cell count follows from the byte length, so the
// bytes must hold width × height × 3 values for later row indexing to stay in range.
RgbGrid RgbGrid::from_rgb_bytes(std::uint64_t width, std::uint64_t height, const std::vector<std::uint8_t>& bytes) {
  RgbGrid g;
  g.cells = pixels_to_rgb_f32(bytes, 3);
  g.width = width;
  g.height = height;
  g.scale = 1.0f;
  return g;
}

ComponentScratch ComponentScratch::for_pixels(std::uint64_t n) {
  ComponentScratch s;
  s.ids.assign(n, -1);
  return s;
}

// Scans for an unlabelled pixel, then flood-fills its component run by run with an explicit stack,
// so large areas don't deepen the call stack. With seek, only components of seek_value are
// started; without it, every pixel ends up in one.
void find_components_into(std::vector<Component>& out, ComponentScratch& s, std::span<const std::uint8_t> values,
                          std::uint64_t width, std::uint64_t height, bool eight, bool seek, std::uint8_t seek_value,
                          bool record) {
  // Undoes just the pixels the previous call recorded, which costs less than clearing the whole
  // map. A call with record off leaves its ids in place, and a later call on the same scratch
  // would skip those pixels.
  for (auto p : s.touched) s.ids[p] = -1;
  s.touched.clear();
  out.clear();
  const std::uint64_t n = width * height;
  if (n == 0) return;
  auto& ids = s.ids;
  const std::uint8_t* v = values.data();
  std::uint64_t pos = 0;
  while (true) {
    if (seek) {
      const auto* hit = static_cast<const std::uint8_t*>(std::find(v + pos, v + n, seek_value));
      pos = static_cast<std::uint64_t>(hit - v);
      while (pos < n && ids[pos] != -1) {
        ++pos;
        pos = static_cast<std::uint64_t>(std::find(v + pos, v + n, seek_value) - v);
      }
    } else {
      while (pos < n && ids[pos] != -1) ++pos;
    }
    if (pos >= n) return;
    // The id equals the index the component will get in out, since it is pushed once its fill
    // ends.
    const auto number = static_cast<std::int32_t>(out.size());
    const std::uint8_t value = v[pos];
    Component c;
    c.min_x = c.max_x = pos % width;
    c.min_y = c.max_y = pos / width;
    c.value = value;
    s.stack.clear();
    s.stack.emplace_back(static_cast<std::uint32_t>(pos % width), static_cast<std::uint32_t>(pos / width));
    while (!s.stack.empty()) {
      const auto [sx, sy] = s.stack.back();
      s.stack.pop_back();
      const std::uint64_t row = std::uint64_t{sy} * width;
      // A run can be seeded from several neighbouring runs before it is filled; later seeds stop
      // here, so its area is counted once.
      if (ids[row + sx] != -1) continue;
      std::uint64_t l = sx, r = sx;
      while (l > 0 && v[row + l - 1] == value && ids[row + l - 1] == -1) --l;
      while (r + 1 < width && v[row + r + 1] == value && ids[row + r + 1] == -1) ++r;
      for (std::uint64_t x = l; x <= r; ++x) {
        ids[row + x] = number;
        if (record) s.touched.push_back(static_cast<std::uint32_t>(row + x));
      }
      c.min_x = std::min(c.min_x, l);
      c.max_x = std::max(c.max_x, r);
      c.min_y = std::min<std::uint64_t>(c.min_y, sy);
      c.max_y = std::max<std::uint64_t>(c.max_y, sy);
      c.area += r - l + 1;
      // Eight-connectivity widens the search in the adjacent rows by one column per side to reach
      // diagonals: a run 3 … 5 looks at 2 … 6, clipped to the row.
      const std::uint64_t a = (eight && l > 0) ? l - 1 : l;
      const std::uint64_t b = eight ? std::min(r + 1, width - 1) : r;
      for (int side = 0; side < 2; ++side) {
        if (side == 0 && sy == 0) continue;
        if (side == 1 && sy + 1 >= height) continue;
        const std::uint64_t ny = side == 0 ? sy - 1 : sy + 1;
        const std::uint64_t nrow = ny * width;
        std::uint64_t x = a;
        while (x <= b) {
          if (v[nrow + x] == value && ids[nrow + x] == -1) {
            // One seed per matching stretch is enough, because the fill extends it both ways when
            // popped.
            s.stack.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(ny));
            while (x <= b && v[nrow + x] == value && ids[nrow + x] == -1) ++x;
          } else {
            ++x;
          }
        }
      }
    }
    out.push_back(c);
    ++pos;
  }
}

// The scratch lives for this one call, so recording is off and its id map is moved into the
// result.
Components find_components(std::span<const std::uint8_t> values, std::uint64_t width, std::uint64_t height,
                           bool eight, bool seek, std::uint8_t seek_value) {
  auto s = ComponentScratch::for_pixels(width * height);
  Components c;
  find_components_into(c.list, s, values, width, height, eight, seek, seek_value, false);
  c.ids = std::move(s.ids);
  return c;
}

std::vector<LabelBounds> label_bounds(std::span<const std::uint8_t> labels, std::uint64_t width, std::uint64_t count) {
  std::vector<LabelBounds> out(count);
  if (width == 0) return out;
  for (std::uint64_t i = 0; i < labels.size(); ++i) {
    // at() throws std::out_of_range for a label of count or more.
    auto& b = out.at(labels[i]);
    const std::uint64_t x = i % width, y = i / width;
    if (!b.present) {
      b = {true, x, y, x, y};
    } else {
      b.min_x = std::min(b.min_x, x);
      b.max_x = std::max(b.max_x, x);
      b.min_y = std::min(b.min_y, y);
      b.max_y = std::max(b.max_y, y);
    }
  }
  return out;
}

// Needs a non-empty image. Clamping repeats edge pixels: at (0, 0) without the centre, the pixel's
// own label still appears three times.
void neighbour_labels(std::span<const std::uint8_t> labels, std::uint64_t width, std::uint64_t height, std::uint64_t x,
                      std::uint64_t y, bool centre, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::uint64_t ys[3] = {y == 0 ? 0 : y - 1, y, std::min(y + 1, height - 1)};
  const std::uint64_t xs[3] = {x == 0 ? 0 : x - 1, x, std::min(x + 1, width - 1)};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      if (!centre && r == 1 && c == 1) continue;
      out.push_back(labels[ys[r] * width + xs[c]]);
    }
}

// A square window splits into a row pass and a column pass over its result. Pixels outside the
// crop don't count as clear, so erosion leaves a shape intact where it meets the crop edge: the
// row 0 1 1 1 at radius 1 becomes 0 0 1 1.
std::vector<std::uint8_t> morph(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                std::uint64_t radius, bool dilate) {
  std::vector<std::uint8_t> out(mask.size(), 0);
  if (width == 0 || height == 0) return out;
  std::vector<std::uint8_t> tmp(width * height);
  // A window decides as soon as it meets a set byte (dilation) or a clear one (erosion).
  for (std::uint64_t y = 0; y < height; ++y) {
    const auto* row = mask.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t a = x >= radius ? x - radius : 0, b = std::min(x + radius, width - 1);
      bool r = !dilate;
      for (std::uint64_t i = a; i <= b; ++i)
        if ((row[i] != 0) == dilate) {
          r = dilate;
          break;
        }
      tmp[y * width + x] = r ? 1 : 0;
    }
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t a = y >= radius ? y - radius : 0, b = std::min(y + radius, height - 1);
    for (std::uint64_t x = 0; x < width; ++x) {
      bool r = !dilate;
      for (std::uint64_t i = a; i <= b; ++i)
        if ((tmp[i * width + x] != 0) == dilate) {
          r = dilate;
          break;
        }
      out[y * width + x] = r ? 1 : 0;
    }
  }
  return out;
}

// The box must lie inside the image. Labels compare as 64-bit values, so a label above 255 yields
// an empty mask instead of wrapping.
std::vector<std::uint8_t> crop_mask(std::span<const std::uint8_t> labels, std::uint64_t image_width, const CropBox& box,
                                    std::uint64_t label) {
  std::vector<std::uint8_t> m(box.width * box.height);
  for (std::uint64_t r = 0; r < box.height; ++r) {
    const auto* row = labels.data() + (box.y0 + r) * image_width + box.x0;
    for (std::uint64_t c = 0; c < box.width; ++c) m[r * box.width + c] = std::uint64_t{row[c]} == label ? 1 : 0;
  }
  return m;
}

CropBox grown_box(std::uint64_t min_x, std::uint64_t min_y, std::uint64_t max_x, std::uint64_t max_y, std::uint64_t g,
                  std::uint64_t w, std::uint64_t h) {
  // Comparing before subtracting avoids unsigned wrap-around. With min 2, max 8, g 3 and w 10 the
  // box spans 0 … 9, a width of 10.
  const std::uint64_t x0 = min_x < g ? 0 : min_x - g, y0 = min_y < g ? 0 : min_y - g;
  const std::uint64_t x1 = std::min(max_x + g, w - 1), y1 = std::min(max_y + g, h - 1);
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::uint64_t mirror(std::int64_t i, std::uint64_t n) {
  // A single cell would bounce between −1 and 1 forever in the loop below.
  if (n <= 1) return 0;
  // Short lines can need several reflections: for n = 5, −1 gives 1 and 5 gives 3, but for n = 2,
  // −3 goes to 3, then −1, then 1.
  const auto m = static_cast<std::int64_t>(n);
  while (i < 0 || i >= m) i = i < 0 ? -i : 2 * m - i - 2;
  return static_cast<std::uint64_t>(i);
}

void blur_row_pass(std::span<const float> kernel, const RgbGrid& g, std::uint64_t y, std::span<Cell> out) {
  const auto* row = g.cells.data() + y * g.width;
  for (std::uint64_t x = 0; x < g.width; ++x) {
    Cell s{0.0f, 0.0f, 0.0f};
    for (std::size_t t = 0; t < kernel.size(); ++t) {
      // The 4 centres a nine-tap kernel; another length would shift the image.
      const auto& c = row[mirror(static_cast<std::int64_t>(x + t) - 4, g.width)];
      for (int k = 0; k < 3; ++k) s[k] += kernel[t] * c[k];
    }
    out[x] = s;
  }
}

void blur_column_pass(std::span<const float> kernel, const RgbGrid& g, std::uint64_t y, std::span<Cell> out) {
  for (std::uint64_t x = 0; x < g.width; ++x) {
    Cell s{0.0f, 0.0f, 0.0f};
    for (std::size_t t = 0; t < kernel.size(); ++t) {
      const auto& c = g.cells[mirror(static_cast<std::int64_t>(y + t) - 4, g.height) * g.width + x];
      for (int k = 0; k < 3; ++k) s[k] += kernel[t] * c[k];
    }
    out[x] = s;
  }
}

std::vector<Cell> gaussian_blur(const RgbGrid& grid) {
  RgbGrid mid;
  mid.width = grid.width;
  mid.height = grid.height;
  mid.cells.resize(grid.cells.size());
  const std::span<const float> k(kBlurKernel);
  // Each task writes its own row. parallel_for returns when all rows are done, which the column
  // pass relies on because it reads rows written by other tasks.
  tbb::parallel_for(std::uint64_t{0}, grid.height, [&](std::uint64_t y) {
    blur_row_pass(k, grid, y, std::span<Cell>(mid.cells.data() + y * grid.width, grid.width));
  });
  std::vector<Cell> out(grid.cells.size());
  tbb::parallel_for(std::uint64_t{0}, grid.height, [&](std::uint64_t y) {
    blur_column_pass(k, mid, y, std::span<Cell>(out.data() + y * grid.width, grid.width));
  });
  return out;
}

float dot(const Cell& a, const Cell& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Cell sub(const Cell& a, const Cell& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float distance(const Cell& a, const Cell& b) {
  const auto d = sub(a, b);
  return std::sqrt(dot(d, d));
}

namespace {
// Maps float bits to integers that sort in numeric order by flipping the lower bits of negatives.
// −0 lands just below +0, and NaNs get a fixed place, so the comparison stays a valid ordering for
// nth_element.
std::int32_t total_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  return i ^ ((i >> 31) & 0x7fffffff);
}
}  // namespace

float median(std::vector<float>& v) {
  if (v.empty()) return 0.0f;
  const auto less = [](float a, float b) { return total_key(a) < total_key(b); };
  const std::size_t k = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end(), less);
  const float upper = v[k];
  if (v.size() % 2 == 1) return upper;
  // nth_element has left the k smallest values in front, so their maximum is the other middle
  // value: 4, 1, 3, 2 gives upper 3, lower 2 and median 2.5.
  const float lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), less);
  return (upper + lower) * 0.5f;
}

float segment_position(const Cell& x, const Cell& a, const Cell& b) {
  const auto d = sub(b, a);
  // The floor on the squared length avoids dividing by zero; when a equals b the position is 0,
  // and segment_distance measures to a.
  const float t = dot(sub(x, a), d) / std::max(dot(d, d), 0.000001f);
  return std::clamp(t, 0.0f, 1.0f);
}

float segment_distance(const Cell& x, const Cell& a, const Cell& b) {
  const auto d = sub(b, a);
  const float t = segment_position(x, a, b);
  const Cell p{a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
  return distance(x, p);
}

std::uint64_t whole_scale(float scale) {
  const float r = std::round(scale);
  // The negated test also sends NaN to 1. A scale of 0.4 gives 1, and 2.5 gives 3.
  if (!(r >= 1.0f)) return 1;
  return static_cast<std::uint64_t>(r);
}

}  // namespace trace_regions::grid
