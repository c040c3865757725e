#pragma once
// The inks of a copy whose colour planes were halved and coarsely coded (a JPEG's 4:2:0 chroma): there a
// pixel's chroma is a blur of the inks round it, and a line thinner than the blur has no pixel of its own
// colour; its pixels carry the fill beside it, and their mean is not its ink (a black outline on red read
// as dark red, a navy one between sky and grass as dark green). Read back by least squares against that
// blur.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/fast/front.hpp"

namespace scrivet_trace::fast::unmix {

// The chroma blur of a 4:2:0 copy at the qualities that smear it, as its standard deviation in pixels
// (a quality-30 copy's planes match a Gaussian of 1.5 to 2 pixels best).
constexpr double kChromaSigma = 2.0;

// The inks with the chroma (YCbCr, as JPEG codes it) that the label map painted in them and blurred by
// `sigma` comes nearest the picture with, each keeping its own luma, which is coded at full size. Only an
// ink without an inside under the blur (no pixel whose blurred neighbourhood is almost all its own) takes
// its new chroma: the others show their own, and near white or black the clipped ringing would tint them.
// A light pull (a twentieth of each ink's pixels) towards the mean of its own pixels keeps a line of a pixel
// or less from swinging past its colour.
std::vector<Rgb> unmixed_inks(std::span<const std::uint16_t> labels, std::span<const Rgb> pixels,
                              std::span<const Rgb> inks, std::size_t width, std::size_t height,
                              double sigma = kChromaSigma);

// `luma`'s luma with `chroma`'s chroma (YCbCr, as JPEG codes them).
Rgb luma_with_chroma(const Rgb& luma, const Rgb& chroma);

}  // namespace scrivet_trace::fast::unmix
