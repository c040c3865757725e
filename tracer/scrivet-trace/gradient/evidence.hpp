#pragma once
// Evidence for region fits: which pixels mix two palette colours (blend partners), and gathering a
// region's strict-interior samples for the candidate fitting, with its fallbacks and diagnostics.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tracer/scrivet-trace/gradient.hpp"

namespace scrivet_trace::gradient {

// A test of one pixel index; an empty test is allowed where noted.
using PixelTest = std::function<bool(std::size_t)>;

// A pixel of the region's strict interior: off the image border, its four edge neighbours (left,
// right, up, down) in the region.
bool is_strict_interior(std::size_t i, std::size_t width, std::size_t height, const PixelTest& same_region);

// `select` may be empty (admits every pixel).
// The region's pixels that `select` admits (and, with `strict_interior`, that are strict interior), in
// the order given. An image shorter than width × height throws std::logic_error, a pixel outside it
// std::out_of_range.
RegionSamples gather_samples(std::span<const Rgb> image, std::size_t width, std::size_t height,
                             std::span<const std::size_t> pixels, const PixelTest& same_region,
                             const PixelTest& select, bool strict_interior);

// The candidate fills of strict sample sets already fitted, for one image, sigma and lambda: a merge
// that leaves a union's thinned samples as they were asks for the same fit again. Safe to share
// between threads.
class FitMemo {
 public:
  // None when this sample set was not fitted with these flags.
  std::optional<std::vector<ScoredFill>> find(const RegionSamples& samples, bool rough, bool grain) const;
  // Records the fits of a sample set (by its pixels) under these flags.
  void keep(const RegionSamples& samples, bool rough, bool grain, const std::vector<ScoredFill>& fits);

 private:
  struct Entry {
    std::vector<std::size_t> pixels;
    bool rough = false, grain = false;
    std::vector<ScoredFill> fits;
  };
  static std::uint64_t key(const RegionSamples& samples, bool rough, bool grain);
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries_;
};

// Candidate fills of a pixel set from its strict evidence, else from looser samples (flat only). With
// a memo, a strict sample set fitted before takes the fills found then (the same, as the fit reads
// nothing else). `sigma` is the noise, `lambda` the cost of a parameter; no pixels give one flat
// black candidate.
std::vector<ScoredFill> fit_region(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                   std::span<const std::size_t> pixels, const PixelTest& same_region,
                                   const PixelTest& select, double sigma, double lambda, bool rough = false,
                                   bool grain = false, FitMemo* memo = nullptr);
// fit_region's first candidate, the flat one, without fitting the ramps.
ScoredFill fit_region_flat(std::span<const Rgb> image, std::size_t width, std::size_t height,
                           std::span<const std::size_t> pixels, const PixelTest& same_region, const PixelTest& select,
                           double sigma, double lambda);
// The samples at these pixels, ascending: what gather_samples gives for the pixels it keeps. Without
// `with_linear` their `linear` list is left empty: fill_candidates decodes it only if it fits that space.
RegionSamples samples_at(std::span<const Rgb> image, std::size_t width, std::vector<std::size_t> ascending,
                         bool with_linear = true);
// The linear-light colours build_samples decodes from these.
std::vector<std::array<double, 3>> linear_colours(std::span<const Rgb> srgb);

// fit_region of every pixel of one label, with no selection; a label map shorter than the image throws
// std::logic_error.
std::vector<ScoredFill> fit_label(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                  std::span<const std::uint16_t> labels, std::uint16_t target, double sigma,
                                  double lambda);

}  // namespace scrivet_trace::gradient

namespace scrivet_trace::gradient::evidence {

// An empty partner slot, and the mark of a pixel explained by more than three neighbours.
inline constexpr std::uint32_t NO_PARTNER = 4294967295u;
inline constexpr std::uint32_t AMBIGUOUS_BLEND = 4294967294u;

// A pixel's partners (pixel indices), slot 0 first; the rest stay empty unless the search was `multi`.
struct BlendPartners {
  std::array<std::uint32_t, 3> slots{NO_PARTNER, NO_PARTNER, NO_PARTNER};
};

// One record per pixel: the first pixel (in 5 x 5 window order) of each neighbouring label whose
// palette colour, mixed with the pixel's own, explains the pixel's colour.
std::vector<BlendPartners> blend_partners(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                          double sigma, bool multi);
// The same, with pure_bytes of the table made in the same pass.
std::vector<BlendPartners> blend_partners(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                          double sigma, bool multi, std::vector<std::uint8_t>& pure);

// 1 where slot 0 is NO_PARTNER (ambiguous pixels are not pure).
std::vector<std::uint8_t> pure_bytes(const std::vector<BlendPartners>& table);

// pure_bytes(blend_partners(..., false)) without the table: each pixel's search ends at its first partner.
std::vector<std::uint8_t> pure_pixels(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                      std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                      double sigma);
// pure_pixels' values where `where` is nonzero (a byte per pixel), 0 elsewhere.
std::vector<std::uint8_t> pure_pixels_at(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                         std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                         double sigma, std::span<const std::uint8_t> where);

}  // namespace scrivet_trace::gradient::evidence
