#pragma once
// Small routines the gradient, colour and pre-pass stages borrow: a fill prepared for repeated
// evaluation, fit descriptions, sample measures, the alpha plane of an image and the image-read error.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::gradient::eval {

struct PreparedFill {
  std::vector<std::array<double, 3>> linear_colors;
  RegionFill fill;
  double rot_sin = 0;
  double rot_cos = 1;

  static PreparedFill make(const RegionFill& fill);
  Rgb color_at(double x, double y) const;
};

}  // namespace scrivet_trace::gradient::eval

namespace scrivet_trace::gradient {

std::vector<std::string> describe_fits(std::span<const RegionFit> fits);
std::vector<double> project_on_axis(std::span<const std::size_t> pixels, std::span<const Rgb> colours,
                                    const std::array<double, 3>& mean, const std::array<double, 3>& axis);
std::vector<std::size_t> pixels_of_label(std::span<const std::uint16_t> labels, std::uint16_t label, std::size_t from,
                                         std::size_t to);
std::vector<double> projection_params(std::span<const std::pair<double, double>> samples, std::size_t from,
                                      std::size_t to, double cx, double cy, double ux, double uy);
std::vector<double> elliptic_radii(std::span<const std::pair<double, double>> samples, std::size_t from, std::size_t to,
                                   double cx, double cy, double s, double c, double k);

}  // namespace scrivet_trace::gradient

namespace scrivet_trace {

std::vector<float> alpha_channel(const coverage::FloatImage& image, std::size_t from, std::size_t to);

struct ImageReadError {
  enum class Kind { Io, Decode } kind = Kind::Io;
  std::string message;
  // "io error: <message>" or "decode error: <message>".
  std::string display() const;
};

}  // namespace scrivet_trace
