#pragma once
// Raster image codecs for the whole program: PNG, JPEG, TIFF, GIF, WebP and BMP in memory.
// Every decoder reads the header first and checks the declared size against the caller's limit
// before a pixel buffer is allocated, so a tiny file that declares a huge picture is refused.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tl::image {

enum class Format : std::uint8_t { Png, Jpeg, Tiff, Gif, Webp, Bmp };

// "png", "jpeg", ... and "image/png", "image/jpeg", ...
const char* format_name(Format f);
const char* media_type(Format f);

// The format told by the first bytes, or none.
std::optional<Format> guess_format(std::span<const std::uint8_t> bytes);

enum class ColorType : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba, Cmyk, Indexed, Other };

struct Header {
  Format format = Format::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t channels = 0;         // samples per pixel as stored
  std::uint16_t bits_per_sample = 0;  // as stored
  ColorType color = ColorType::Other;
};

struct Limits {
  // Largest decoded buffer allowed (the 4-byte-per-pixel output counts).
  std::uint64_t max_bytes = 512ull << 20;
  // Largest side allowed, whatever the byte limit says.
  std::uint32_t max_side = 1u << 20;
};

enum class ErrorKind : std::uint8_t { Unrecognised, Malformed, TooLarge, Unsupported, Encode };

struct ImageError {
  ErrorKind kind = ErrorKind::Malformed;
  std::string detail;
  // "unrecognised image format", "malformed png image: ...", ...
  std::string message() const;
};

enum class Layout : std::uint8_t { Gray8 = 1, Rgb8 = 3, Rgba8 = 4, Cmyk8 = 5 };
std::uint32_t bytes_per_pixel(Layout l);

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  std::vector<std::uint8_t> data;  // rows top to bottom, no padding
};

struct DecodeOptions {
  Limits limits;
  // CMYK JPEG and TIFF pictures come out as Cmyk8 (ink amounts, 255 = full ink) instead of
  // being converted to RGBA by the plain formula.
  bool keep_cmyk = false;
};

// Reads only the header (the format guessed from the content).
std::expected<Header, ImageError> read_header(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// Decodes to Rgba8 (straight alpha), or Cmyk8 for CMYK sources under `keep_cmyk`. GIF gives its
// first frame.
std::expected<Pixels, ImageError> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// The same with the format chosen by the caller instead of guessed from the content.
std::expected<Header, ImageError> read_header_as(Format format, std::span<const std::uint8_t> bytes,
                                                 const Limits& limits = {});
std::expected<Pixels, ImageError> decode_as(Format format, std::span<const std::uint8_t> bytes,
                                            const DecodeOptions& options = {});

// Encoders of Gray8, Rgb8, Rgba8 (and Cmyk8 for TIFF). TIFF is little-endian, uncompressed.
// `fast` trades a few per cent of size for about half the time (no row filters, a light zlib level):
// for the many small masks of bitmap fonts.
std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Pixels& pixels, bool fast = false);
std::expected<std::vector<std::uint8_t>, ImageError> encode_tiff(const Pixels& pixels);
// An opaque Rgba8 picture of at most 256 colours as an 8-bit palette PNG (colours in the order they
// first appear); nothing when it has more colours, any transparency, or another layout.
std::optional<std::vector<std::uint8_t>> encode_palette_png(const Pixels& pixels);

// Undoes one PNG row filter (types 1 sub, 2 up, 3 average, 4 Paeth) in place: `row` holds the
// filtered bytes, `prior` the row above already undone (zeros above the first), `bpp` the bytes of
// a pixel (1 or more). Type 0 and unknown types leave the row as it is.
void unfilter_png_row(std::uint8_t type, std::span<std::uint8_t> row, std::span<const std::uint8_t> prior,
                      std::size_t bpp);

// The filter libpng's default writer picks for a row: the least sum of the filtered bytes taken as
// signed over none, sub, up, average and Paeth (0 to 4), the earlier on a tie. `row` (n bytes) and
// `prior` (the row above, zeros above the first) are each preceded by `bpp` bytes of zeros.
int choose_png_filter(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp);
// The row under filter `type`, its type byte first (n + 1 bytes at `out`); padding as above.
void filter_png_row(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                    std::uint8_t* out);

}  // namespace tl::image
