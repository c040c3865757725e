#pragma once
// Raster images for the PDF export: downsampling by the image settings of each class (colour,
// grey, monochrome), source JPEG files embedded as they are, the compressed rows of opaque RGB PNG
// files passed through, opaque pictures JPEG-encoded where the settings ask for it, everything
// else as Deflate-compressed samples with a soft mask for alpha, and the notes for what the
// settings asked for in vain.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/image.hpp"
#include "engine/doc/document.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_settings.hpp"
#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf::exporting {

// The pixel size a picture of `width` × `height` placed at `placed_width` × `placed_height` points
// is written at: unchanged unless downsampling is on and either resolution passes `above_ppi`, then
// each side brought to `ppi` (never below 1 pixel nor above the source).
std::pair<std::uint32_t, std::uint32_t> downsampled_size(const ImageClassSettings& c, std::uint32_t width,
                                                         std::uint32_t height, double placed_width,
                                                         double placed_height);

// A picture ready to be written as an image XObject.
struct PreparedImage {
  std::uint32_t width = 0, height = 0;
  std::string color_space;  // "/DeviceRGB", "/DeviceGray" or "/DeviceCMYK"
  Bytes data;               // samples, or the JPEG file when `jpeg`
  bool jpeg = false;
  // 8-bit coverage, a byte a pixel, for the soft mask; none when opaque.
  std::optional<Bytes> alpha;
  bool inverted = false;    // a CMYK JPEG with Adobe's inverted samples
  // Palette pictures: `data` holds packed indices of `bits` each (rows start on a byte), the
  // palette its entries in `color_space`.
  std::optional<Bytes> palette = std::nullopt;
  std::uint8_t bits = 8;
  // `data` is a zlib stream of the rows behind PNG row filters, as it goes into the file with
  // /Predictor 15 (an opaque RGB PNG file's compressed rows, passed through).
  bool predicted = false;
  // The same for `alpha` (a picture's split rows, passed through).
  bool alpha_predicted = false;
};

// What came of one picture: the image and the notes for what the settings asked for in vain.
struct ImageOutcome {
  std::optional<std::string> note;
  std::optional<std::string> decode_note;  // a CMYK picture that couldn't be read in CMYK
  std::optional<PreparedImage> image;  // none: the picture can't be read
};

// A picture of one colour that each pixel paints wholly or not at all (a bitmap glyph's stencil):
// its coverage one bit a pixel, 1 where it paints, rows starting on a byte, and the colour's
// samples in the picture's colour space. Readers draw it as a stencil at any resolution, where a
// soft-masked picture is averaged.
struct Stencil {
  Bytes bits;
  std::vector<std::uint8_t> color;
};
// None unless every pixel is either clear or opaque in one colour, with at least one painted.
std::optional<Stencil> stencil_of(const PreparedImage& p);

// Samples with a PNG filter byte before every row, the filter chosen per row (the least sum of
// the filtered bytes taken as signed), for Flate with /Predictor 15.
// Empty when `samples` is shorter than `height` rows.
Bytes png_predicted(ByteView samples, std::uint32_t width, std::uint32_t height, unsigned colors, unsigned bits);
// The same for `colors` 8-bit samples from the `first` on of pixels of `stride` samples each (the
// colour or the alpha of RGBA pixels): the very bytes `png_predicted` gives for those samples alone.
// Empty when the pixels are too few or the samples fall outside a pixel.
Bytes png_predicted_of(ByteView pixels, std::uint32_t width, std::uint32_t height, unsigned stride, unsigned first,
                       unsigned colors);
// Of those bytes only the `out.size()` from `offset` on, made alone (so that pieces of them can be
// made side by side, none held whole). False, and nothing written, where `png_predicted_of` gives
// nothing or the bytes run past its end.
bool png_predicted_part(ByteView pixels, std::uint32_t width, std::uint32_t height, unsigned stride, unsigned first,
                        unsigned colors, std::size_t offset, std::span<std::uint8_t> out);

// A decoded CMYK picture (4 bytes a pixel, inks) by the colour settings: the source JPEG file as
// it is when nothing would change it, else its samples resized, converted by `conversion` where
// that changes CMYK, and JPEG-encoded where the settings ask for it.
ImageOutcome write_cmyk_image(ByteView bytes, const tl::image::Header& header, tl::image::Pixels px, double pw, double ph,
                              const ImageSettings& settings, const ImageConversion* conversion);
// Every other decoded picture by the settings of its class (monochrome, grey or colour): the source
// JPEG file as it is where it suits, palette pictures indexed, else samples with a soft mask for
// alpha, JPEG-encoded where the settings ask for it and the picture is opaque.
ImageOutcome write_image(ByteView bytes, const tl::image::Header& header, tl::image::Pixels px, double pw, double ph,
                         const ImageSettings& settings, bool cmyk_output, const ImageConversion* conversion);

// The picture's bytes by the settings: undecodable files and the passed-through PNG rows here,
// then write_cmyk_image or write_image.
// `cmyk_output`: pictures are written in CMYK (PDF/X-1a) by the plain formula, unless `conversion`
// (the export's colour conversion) is given, which then makes the samples of every colour picture.
// `split`: the picture's rows apart, written as they are when nothing would change them.
ImageOutcome prepare_image(ByteView bytes, double placed_width, double placed_height, const ImageSettings& settings,
                           bool cmyk_output, const ImageConversion* conversion = nullptr,
                           const tindrel_doc::SplitRows* split = nullptr);

}  // namespace tindrel_pdf::exporting
