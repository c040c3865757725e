#pragma once
// Soft drop shadows: a shape's copy, moved, blurred and laid translucent under it. The palette cuts
// such a shadow into flat bands whose edges show; this finds the bands, the shape that casts them and
// the blur, so the output can draw one blurred shape in their place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::alpha {

struct SoftShadow {
  std::uint64_t ground = 0;            // the face the shadow lies on
  bool clear_ground = false;           // a transparent ground: the shadow is translucent over nothing
  std::vector<std::uint64_t> bands;    // the faces the shadow was cut into, ascending
  std::vector<std::uint64_t> casters;  // the faces of the shape that casts it, ascending
  gradient::Rgb ground_colour{};
  gradient::Rgb shade{};  // the shadow's colour at full strength
  double opacity = 0;     // the strength of the shadow under the middle of the shape
  double sigma = 0;       // blur standard deviation in pixels
  double dx = 0, dy = 0;  // the casting shape moved by this
  double misfit = 0;      // RMS error over the bands in 8-bit levels
};

// One Gaussian blur of a mask (w x h, row-major) with standard deviation `sigma`; zero beyond the edge.
std::vector<float> blur_mask(std::span<const float> mask, std::size_t w, std::size_t h, double sigma);

// The same blur of `mask`, worked the way the search works it from the blur of another mask of the
// same size (`before`): only the rows that differ and the columns their blur reaches are summed again.
// Bit for bit blur_mask's.
std::vector<float> blur_patched(std::span<const float> before, std::span<const float> mask, std::size_t w,
                                std::size_t h, double sigma);

// The most a blur_mask of zeros and ones by `sigma` changes from one cell to the next along a row or a
// column, where the mask's edge is beyond the blur's reach.
double blur_step(double sigma);
// A floor under the squared miss, sum (alphas[i] - o * b_i)^2, of every opacity o in [0, 1] and every
// blur read b_i at the places (xs[i], ys[i]) moved alike: a read whose cells change by at most `step`
// a cell along rows and columns, and come within `slack` of values in [0, 1] that do. The search
// judges blurs by it before making them, asking only whether it reaches `enough`: work stops once it
// does, or once it cannot, and then less may be returned.
double miss_floor(std::span<const long> xs, std::span<const long> ys, std::span<const double> alphas, double step,
                  double slack, double enough);
// Shadows on an opaque or a transparent ground, judged on the colours over white: `labels` gives each
// pixel's face, `fills` each face's fill as drawn over white. A shadow is kept only where the blurred
// shape matches the pixels far better than its bands do.
// Faces are indices into `fills`. Empty when none is found, and for an image under 8 × 8, fewer than 3
// faces, or labels and pixels that don't match in number.
std::vector<SoftShadow> find_soft_shadows(const coverage::FloatImage& image, std::span<const std::uint16_t> labels,
                                          std::span<const gradient::RegionFill> fills);

}  // namespace scrivet_trace::alpha
