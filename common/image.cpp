/*
 * Recognises six raster formats by their first bytes, reads their headers, decodes them to
 * four-byte pixels and writes PNG, TIFF and JPEG. The public calls pick one reader per format, and
 * check_size stands between the header and the allocation of the pixel buffer. Failures come back
 * as ImageError values: libjpeg's arrive through a longjmp, libtiff's are collected in a MemFile.
 * The TIFF, GIF and WebP libraries are called through tables filled on first use, so a table's
 * error must be tested before a call through it.
 */
#include "common/image.hpp"
#include "common/image_jpeg.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "common/numbers.hpp"
#include "common/opened_on_use.hpp"

extern "C" {
#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
}

namespace tl::image {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::unexpected<ImageError> fail(ErrorKind k, Format f, std::string what) {
  return std::unexpected(ImageError{k, std::string(format_name(f)) + ": " + what});
}

// Nothing back means the size is accepted. The byte limit counts four bytes a pixel whatever the
// file stores, since decoding yields four: 1000 by 500 pixels count as 2,000,000 bytes.
std::optional<ImageError> check_size(Format f, std::uint64_t w, std::uint64_t h, const Limits& lim) {
  if (w == 0 || h == 0) return ImageError{ErrorKind::Malformed, std::string(format_name(f)) + ": zero size"};
  // The side tests come first and end the expression, so the product is formed only from sides
  // already within max_side.
  if (w > lim.max_side || h > lim.max_side || w * h * 4 > lim.max_bytes)
    return ImageError{ErrorKind::TooLarge, std::string(format_name(f)) + ": " + std::to_string(w) + "x" +
                                               std::to_string(h) + " exceeds the limit"};
  return std::nullopt;
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would run
// into the sign bit. The caller must know that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Plain CMYK to RGB on ink amounts.
void cmyk_to_rgba(const std::uint8_t* cmyk, std::uint8_t* rgba) {
  // k is what the black ink leaves, and each channel is scaled by it, rounding down. Inks 0, 128,
  // 255 and 51 give k = 204, then red 204, green 127 * 204 / 255 = 101 and blue 0.
  const unsigned k = 255u - cmyk[3];
  for (int i = 0; i < 3; ++i) rgba[i] = static_cast<std::uint8_t>((255u - cmyk[i]) * k / 255u);
  rgba[3] = 255;
}

// ---------------------------------------------------------------- PNG

std::expected<Header, ImageError> png_header(Bytes b) {
  // Signature, IHDR length and tag, then width, height, depth, colour type.
  if (b.size() < 29 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return fail(ErrorKind::Malformed, Format::Png, "no header");
  // Eight signature bytes, four of length and four of tag put the width at 16, the height at 20,
  // the depth at 24 and the colour type at 25.
  Header h{Format::Png, be32(b.data() + 16), be32(b.data() + 20), 0, b[24], ColorType::Other};
  switch (b[25]) {
    case 0: h.channels = 1, h.color = ColorType::Gray; break;
    case 2: h.channels = 3, h.color = ColorType::Rgb; break;
    // Channels count the samples as stored, so a palette picture has one, though png_decode
    // expands it to four.
    case 3: h.channels = 1, h.color = ColorType::Indexed; break;
    case 4: h.channels = 2, h.color = ColorType::GrayAlpha; break;
    case 6: h.channels = 4, h.color = ColorType::Rgba; break;
    default: return fail(ErrorKind::Malformed, Format::Png, "bad colour type");
  }
  return h;
}

// Uses libpng's simplified API in two steps, begin for the header and finish for the samples; the
// library converts palettes, gray and 16-bit samples to 8-bit RGBA. h must come from png_header on
// the same bytes.
std::expected<Pixels, ImageError> png_decode(Bytes b, const Header& h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size()))
    return fail(ErrorKind::Malformed, Format::Png, img.message);
  // The limits were checked on h while the buffer is sized from img, so the two must agree before
  // anything is allocated.
  if (img.width != h.width || img.height != h.height) {
    // A read that has begun holds library memory; leaving before the finish step without this call
    // would leak it.
    png_image_free(&img);
    return fail(ErrorKind::Malformed, Format::Png, "inconsistent header");
  }
  img.format = PNG_FORMAT_RGBA;
  Pixels out{img.width, img.height, Layout::Rgba8, {}};
  out.data.resize(std::size_t(img.width) * img.height * 4);
  // A row stride of 0 means packed rows, which matches the size given to the buffer. No background
  // colour is needed because alpha is kept.
  if (!png_image_finish_read(&img, nullptr, out.data.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(ErrorKind::Malformed, Format::Png, msg);
  }
  return out;
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
  // Must stay the first member: libjpeg knows only a pointer to mgr, and jpeg_fail and jpeg_quiet
  // cast that pointer back to JpegErr.
  jpeg_error_mgr mgr;
  // Filled by setjmp in the run functions and valid only while the function that filled it is
  // still running.
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool ran_out = false;  // the scan data ended early and the library padded it
};

// libjpeg requires that error_exit does not return. This formats the message and jumps to the
// setjmp of the run function, which destroys the codec state and returns false.
extern "C" void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Takes the place of libjpeg's own handler, which would print. Negative levels are warnings; the
// one of interest is remembered in ran_out, which jpeg_run tests after the last row.
extern "C" void jpeg_quiet(j_common_ptr c, int level) {
  // The entropy decoder asks for bits the data no longer holds. A file that ends where only its end
  // marker is missing warns of the end too, but never wants more bits.
  if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) reinterpret_cast<JpegErr*>(c->err)->ran_out = true;
}

// Runs with no C++ object of its own between setjmp and the library calls: the output vector
// belongs to the caller.
bool jpeg_run(Bytes b, const Limits& lim, bool keep_cmyk, Header* head, Pixels* out, JpegErr* err,
              std::optional<ImageError>* refused) {
  // Three outcomes: false with the reason in err->message; true with refused set when the size is
  // over the limits; true with head filled, and out as well when it is given.
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  // The handlers must be in place before the decompressor is created, because creation can already
  // report an error.
  cinfo.err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = jpeg_fail;
  err->mgr.emit_message = jpeg_quiet;
  // setjmp gives 0 at first and 1 after jpeg_fail. The zeroed cinfo lets the destroy call run even
  // if creation itself failed, as it frees nothing while no memory manager is set.
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  head->format = Format::Jpeg;
  head->width = cinfo.image_width;
  head->height = cinfo.image_height;
  head->channels = static_cast<std::uint16_t>(cinfo.num_components);
  head->bits_per_sample = static_cast<std::uint16_t>(cinfo.data_precision);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  head->color = cmyk ? ColorType::Cmyk : cinfo.num_components == 1 ? ColorType::Gray : ColorType::Rgb;
  // A null out asks for the header alone, so neither the limits nor the scan data are looked at.
  if (out == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  *refused = check_size(Format::Jpeg, head->width, head->height, lim);
  if (*refused) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // The RGBA output of libjpeg-turbo sets alpha to 255 and takes four bytes a pixel, so both cases
  // share one stride. The library turns YCCK into CMYK but goes no further towards RGB, hence the
  // conversion in the loop.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->layout = cmyk && keep_cmyk ? Layout::Cmyk8 : Layout::Rgba8;
  const std::size_t stride = std::size_t(out->width) * 4;
  out->data.resize(stride * out->height);
  // Adobe's CMYK JPEGs store inverted samples.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline counts the rows read so far and moves with the read below, so the row's
    // address must be taken first.
    std::uint8_t* row = out->data.data() + stride * cinfo.output_scanline;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) {
      for (std::size_t x = 0; x < out->width; ++x) {
        std::uint8_t* p = row + x * 4;
        // Both Cmyk8 output and cmyk_to_rgba take 255 as full ink, so this comes before either: a
        // stored 255 becomes 0, no ink.
        if (inverted)
          for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
        if (!keep_cmyk) {
          std::uint8_t ink[4] = {p[0], p[1], p[2], p[3]};
          cmyk_to_rgba(ink, p);
        }
      }
    }
  }
  // Past the data the library pads the picture with grey. Only a missing end marker, met once every
  // row is read, is let pass.
  if (err->ran_out) {
    // No library error has filled the message here, so it is written by hand; jpeg_decode reports
    // it as "jpeg: truncated".
    std::snprintf(err->message, sizeof err->message, "truncated");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// With a null output jpeg_run returns before its limit check, so the default Limits and refused
// play no part; read_header_as checks the size afterwards.
std::expected<Header, ImageError> jpeg_header(Bytes b) {
  Header h;
  JpegErr err{};
  std::optional<ImageError> refused;
  if (!jpeg_run(b, {}, false, &h, nullptr, &err, &refused)) return fail(ErrorKind::Malformed, Format::Jpeg, err.message);
  return h;
}

std::expected<Pixels, ImageError> jpeg_decode(Bytes b, const DecodeOptions& o) {
  Header h;
  Pixels px;
  JpegErr err{};
  std::optional<ImageError> refused;
  if (!jpeg_run(b, o.limits, o.keep_cmyk, &h, &px, &err, &refused))
    return fail(ErrorKind::Malformed, Format::Jpeg, err.message);
  // jpeg_run reports a refusal as success, so this must be tested before px is returned, which is
  // still empty then.
  if (refused) return std::unexpected(*refused);
  return px;
}

// ---------------------------------------------------------------- TIFF

// libtiff (and the libraries it brings) is opened on the first TIFF: binding their symbols at
// start-up cost every process about 2 M instructions and 0.9 MB, and most never see a TIFF.
#define TL_TIFF_FUNCTIONS(X)                                                                 \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFIsTiled)  \
  X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetErrorHandlerExtR)       \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetWarningHandlerExtR)             \
  X(TIFFReadRGBAImageOriented) X(TIFFReadScanline) X(TIFFScanlineSize) X(TIFFSetField)       \
  X(TIFFWriteDirectory) X(TIFFWriteScanline)

struct TiffApi {
  TL_TIFF_FUNCTIONS(TL_ON_USE_FIELD)
  std::string error;  // why the library could not be used; empty when every function was found
};

// The local static is initialised once, even when threads race for the first use. A failed load is
// kept too: error stays set and the library is not tried again.
const TiffApi& tiff_api() {
  static const TiffApi api = [] {
    TiffApi a;
    void* h = tl::on_use::open(TL_LIBTIFF_SONAME, a.error);
#define TL_TIFF_LOAD(f) TL_ON_USE_LOAD(a, h, TL_LIBTIFF_SONAME, f)
    TL_TIFF_FUNCTIONS(TL_TIFF_LOAD)
#undef TL_TIFF_LOAD
    return a;
  }();
  return api;
}


// Memory posing as a file for libtiff's callbacks. Reading sets ro and size; writing sets rw,
// which wins over ro. Both buffers are borrowed, and they and this object must outlive the TIFF
// handle, whose closing may still call back here.
struct MemFile {
  const std::uint8_t* ro = nullptr;
  std::vector<std::uint8_t>* rw = nullptr;
  std::uint64_t size = 0;
  // May lie past size after a seek: a read then gives 0 bytes, and a write fills the gap with
  // zeros.
  std::uint64_t pos = 0;
  std::string error;
};

// Gives fewer bytes than asked near the end and 0 past it: with size 100 and pos 90, a request for
// 20 returns 10.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  const std::uint8_t* base = m->rw ? m->rw->data() : m->ro;
  if (n <= 0 || m->pos >= m->size) return 0;
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, base + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
// Overwrites from pos and grows the vector only where the write passes its end, as libtiff goes
// back to patch offsets it wrote earlier. A file opened for reading has no rw and gets -1.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->rw || n < 0) return -1;
  const std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
  if (end > m->rw->size()) m->rw->resize(end);
  std::memcpy(m->rw->data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos = end;
  m->size = std::max<std::uint64_t>(m->size, end);
  return n;
}
// off is unsigned, so a step backwards arrives as a huge number and the signed cast turns it back:
// from pos 100 with SEEK_CUR, 2^64 - 20 leads to 80. A target before 0 returns -1 and leaves pos
// alone.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  std::int64_t base = whence == SEEK_CUR ? std::int64_t(m->pos) : whence == SEEK_END ? std::int64_t(m->size) : 0;
  const std::int64_t p = base + static_cast<std::int64_t>(off);
  if (p < 0) return static_cast<toff_t>(-1);
  m->pos = static_cast<std::uint64_t>(p);
  return m->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// 0 tells libtiff that mapping is not available, so it reads through mem_read. The "m" in the
// readers' open mode switches mapping off as well.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message only, as later ones tend to follow from it. Returning 1 marks the error
// as handled, so libtiff does not pass it to its global handler.
int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<MemFile*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (m->error.empty()) m->error = std::string(module ? module : "tiff") + ": " + buf;
  return 1;
}
// Warnings are dropped and must not reach MemFile::error, which encode_tiff takes as failure.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the TIFF on each way out. Declare it after its MemFile, so that it is destroyed first and
// the callbacks still have something to work on.
struct TiffHandle {
  TIFF* t = nullptr;
  ~TiffHandle() {
    if (t) tiff_api().TIFFClose(t);
  }
};

// Null means failure, with the reason in m.error if one was reported. libtiff keeps the address of
// m for its callbacks and error handler, so m must not move while the TIFF is open.
TIFF* tiff_open(MemFile& m, const char* mode, std::uint64_t max_alloc) {
  if (!tiff_api().error.empty()) {
    m.error = tiff_api().error;
    return nullptr;
  }
  TIFFOpenOptions* opts = tiff_api().TIFFOpenOptionsAlloc();
  tiff_api().TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &m);
  tiff_api().TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &m);
  // The pixel limit is checked separately; this caps the library's own tables.
  const std::uint64_t cap = std::max<std::uint64_t>(max_alloc, 16ull << 20);
  // The cap is at least 16 MiB even under a tiny pixel limit. The upper clamp keeps a value such
  // as encode_tiff's 2^64 - 1 from turning negative in the signed tmsize_t.
  tiff_api().TIFFOpenOptionsSetMaxSingleMemAlloc(
      opts, static_cast<tmsize_t>(std::min<std::uint64_t>(cap, std::numeric_limits<tmsize_t>::max())));
  TIFF* t = tiff_api().TIFFClientOpenExt("memory", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                              mem_unmap, opts);
  tiff_api().TIFFOpenOptionsFree(opts);
  return t;
}

std::expected<Header, ImageError> tiff_header_of(TIFF* t) {
  // The sides stay 0 when their tags are absent, and check_size then refuses the picture as having
  // zero size.
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 1, photo = 0;
  tiff_api().TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  tiff_api().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  tiff_api().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  tiff_api().TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  if (!tiff_api().TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) photo = PHOTOMETRIC_MINISBLACK;
  Header hd{Format::Tiff, w, h, spp, bps, ColorType::Other};
  switch (photo) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: hd.color = spp >= 2 ? ColorType::GrayAlpha : ColorType::Gray; break;
    case PHOTOMETRIC_RGB: hd.color = spp >= 4 ? ColorType::Rgba : ColorType::Rgb; break;
    case PHOTOMETRIC_PALETTE: hd.color = ColorType::Indexed; break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkset = INKSET_CMYK;
      tiff_api().TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
      // Requires four samples because tiff_decode copies the first four of each pixel when it
      // keeps the inks.
      hd.color = inkset == INKSET_CMYK && spp >= 4 ? ColorType::Cmyk : ColorType::Other;
      break;
    }
    default: break;
  }
  return hd;
}

std::expected<Header, ImageError> tiff_header(Bytes b) {
  MemFile m{b.data(), nullptr, b.size(), 0, {}};
  // The caller's limits do not reach this function, so the default caps the library's tables;
  // read_header_as applies the caller's afterwards.
  TiffHandle th{tiff_open(m, "rm", Limits{}.max_bytes)};
  if (!th.t) return fail(ErrorKind::Malformed, Format::Tiff, m.error.empty() ? "cannot open" : m.error);
  return tiff_header_of(th.t);
}

std::expected<Pixels, ImageError> tiff_decode(Bytes b, const DecodeOptions& o) {
  MemFile m{b.data(), nullptr, b.size(), 0, {}};
  TiffHandle th{tiff_open(m, "rm", o.limits.max_bytes)};
  if (!th.t) return fail(ErrorKind::Malformed, Format::Tiff, m.error.empty() ? "cannot open" : m.error);
  auto h = tiff_header_of(th.t);
  if (!h) return std::unexpected(h.error());
  if (auto e = check_size(Format::Tiff, h->width, h->height, o.limits)) return std::unexpected(*e);
  Pixels px{h->width, h->height, Layout::Rgba8, {}};
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  tiff_api().TIFFGetFieldDefaulted(th.t, TIFFTAG_PLANARCONFIG, &planar);
  // Inks are kept only for 8-bit interleaved CMYK in strips. Planar, tiled or deeper files go to
  // the RGBA reader even when keep_cmyk is set, so a caller has to look at the layout it gets.
  if (o.keep_cmyk && h->color == ColorType::Cmyk && h->bits_per_sample == 8 && planar == PLANARCONFIG_CONTIG &&
      !tiff_api().TIFFIsTiled(th.t)) {
    px.layout = Layout::Cmyk8;
    px.data.resize(std::size_t(h->width) * h->height * 4);
    const tmsize_t line = tiff_api().TIFFScanlineSize(th.t);
    // The copy below steps through row by width * channels; 100 pixels of 5 channels need a line
    // of at least 500 bytes, and a shorter one would be read past its end.
    if (line < tmsize_t(h->width) * h->channels) return fail(ErrorKind::Malformed, Format::Tiff, "bad scanline size");
    std::vector<std::uint8_t> row(static_cast<std::size_t>(line));
    for (std::uint32_t y = 0; y < h->height; ++y) {
      if (tiff_api().TIFFReadScanline(th.t, row.data(), y, 0) < 0)
        return fail(ErrorKind::Malformed, Format::Tiff, m.error.empty() ? "cannot read" : m.error);
      // Steps by the file's channel count but copies four, so samples after the inks, such as
      // alpha or spot colours, are dropped.
      for (std::uint32_t x = 0; x < h->width; ++x)
        std::memcpy(&px.data[(std::size_t(y) * h->width + x) * 4], &row[std::size_t(x) * h->channels], 4);
    }
    return px;
  }
  std::vector<std::uint32_t> raster(std::size_t(h->width) * h->height);
  // ORIENTATION_TOPLEFT puts the top row first, where libtiff's plain RGBA reader would start at
  // the bottom. The final 0 lets the library go on past damaged data where it can.
  if (!tiff_api().TIFFReadRGBAImageOriented(th.t, h->width, h->height, raster.data(), ORIENTATION_TOPLEFT, 0))
    return fail(ErrorKind::Malformed, Format::Tiff, m.error.empty() ? "cannot read" : m.error);
  px.data.resize(raster.size() * 4);
  // libtiff packs a pixel into one 32-bit number, so the channels are taken out by macro; copying
  // the memory would depend on the machine's byte order.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t v = raster[i];
    px.data[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(v));
    px.data[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
    px.data[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
    px.data[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
  }
  return px;
}

// libgif and libwebp are opened on the first GIF or WebP image, as libtiff is below: most
// processes never see one, and binding them at start-up cost every process.
#define TL_GIF_FUNCTIONS(X)                                                                   \
  X(DGifCloseFile) X(DGifGetExtension) X(DGifGetExtensionNext) X(DGifGetImageDesc)          \
  X(DGifGetLine) X(DGifGetRecordType) X(DGifOpen) X(GifErrorString)
// WebPGetFeatures is an inline wrapper in the library's header with no symbol to load, so the
// function behind it is listed.
#define TL_WEBP_FUNCTIONS(X) X(WebPDecodeRGBAInto) X(WebPGetFeaturesInternal)

#define TL_GIF_LOAD(f) TL_ON_USE_LOAD(a, h, TL_LIBGIF_SONAME, f)
#define TL_WEBP_LOAD(f) TL_ON_USE_LOAD(a, h, TL_LIBWEBP_SONAME, f)

struct GifApi {
  TL_GIF_FUNCTIONS(TL_ON_USE_FIELD)
  std::string error;  // why the library could not be used; empty when every function was found
};

const GifApi& gif_api() {
  static const GifApi api = [] {
    GifApi a;
    void* h = tl::on_use::open(TL_LIBGIF_SONAME, a.error);
    TL_GIF_FUNCTIONS(TL_GIF_LOAD)
    return a;
  }();
  return api;
}

struct WebpApi {
  TL_WEBP_FUNCTIONS(TL_ON_USE_FIELD)
  std::string error;
};

const WebpApi& webp_api() {
  static const WebpApi api = [] {
    WebpApi a;
    void* h = tl::on_use::open(TL_LIBWEBP_SONAME, a.error);
    TL_WEBP_FUNCTIONS(TL_WEBP_LOAD)
    return a;
  }();
  return api;
}

// ---------------------------------------------------------------- GIF

struct GifSource {
  // Borrowed from the caller. pos is the next unread byte and stays within b.size(), which
  // gif_read relies on in its subtraction.
  Bytes b;
  std::size_t pos = 0;
};
// A count below n tells giflib that the data has ended. A negative n is taken as 0.
int gif_read(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), s->b.size() - s->pos);
  std::memcpy(buf, s->b.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

struct GifHandle {
  GifFileType* g = nullptr;
  ~GifHandle() {
    int e = 0;
    if (g) gif_api().DGifCloseFile(g, &e);
  }
};

// The library keeps a pointer to src for gif_read, so src must outlive h, which owns the open
// decoder. A library that cannot be loaded gives Unsupported, since the file is not to blame.
std::expected<GifHandle*, ImageError> gif_open(GifSource& src, GifHandle& h) {
  if (!gif_api().error.empty()) return fail(ErrorKind::Unsupported, Format::Gif, gif_api().error);
  int err = 0;
  h.g = gif_api().DGifOpen(&src, gif_read, &err);
  if (!h.g) return fail(ErrorKind::Malformed, Format::Gif, gif_api().GifErrorString(err) ? gif_api().GifErrorString(err) : "cannot open");
  return &h;
}

std::expected<Header, ImageError> gif_header(Bytes b) {
  GifSource src{b};
  GifHandle h;
  if (auto r = gif_open(src, h); !r) return std::unexpected(r.error());
  // Opening has already read the logical screen, so no record is parsed. The size is that of the
  // canvas gif_decode returns, not of the first frame.
  return Header{Format::Gif, std::uint32_t(h.g->SWidth), std::uint32_t(h.g->SHeight), 1, 8, ColorType::Indexed};
}

// Draws the first frame only, on a transparent canvas of the logical screen's size. It walks the
// records: an extension may set the transparent index for the image to come, the first image is
// drawn and returned, and a terminator before it is an error.
std::expected<Pixels, ImageError> gif_decode(Bytes b, const DecodeOptions& o) {
  GifSource src{b};
  GifHandle h;
  if (auto r = gif_open(src, h); !r) return std::unexpected(r.error());
  GifFileType* g = h.g;
  const std::uint32_t W = std::uint32_t(std::max(g->SWidth, 0)), H = std::uint32_t(std::max(g->SHeight, 0));
  if (auto e = check_size(Format::Gif, W, H, o.limits)) return std::unexpected(*e);
  auto gif_fail = [&](const char* what) { return fail(ErrorKind::Malformed, Format::Gif, gif_api().GifErrorString(g->Error) ? gif_api().GifErrorString(g->Error) : what); };
  int transparent = -1;
  for (;;) {
    GifRecordType rec;
    if (gif_api().DGifGetRecordType(g, &rec) == GIF_ERROR) return gif_fail("bad record");
    if (rec == TERMINATE_RECORD_TYPE) return fail(ErrorKind::Malformed, Format::Gif, "no image");
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (gif_api().DGifGetExtension(g, &code, &ext) == GIF_ERROR) return gif_fail("bad extension");
      // ext[0] is the block's length, then come the flags, two bytes of delay and the transparent
      // index. Bit 0 of the flags says whether that index is in use.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The blocks must be consumed up to the null that ends the extension, or the next record
      // type would be read from the middle of them.
      while (ext) {
        if (gif_api().DGifGetExtensionNext(g, &ext) == GIF_ERROR) return gif_fail("bad extension");
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (gif_api().DGifGetImageDesc(g) == GIF_ERROR) return gif_fail("bad image descriptor");
    const GifImageDesc d = g->Image;
    // The frame has a size of its own, and line and order are allocated from it, so passing the
    // canvas check is not enough.
    if (auto e = check_size(Format::Gif, std::uint32_t(std::max(d.Width, 0)), std::uint32_t(std::max(d.Height, 0)),
                            o.limits))
      return std::unexpected(*e);
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cmap) return fail(ErrorKind::Malformed, Format::Gif, "no colour map");
    Pixels px{W, H, Layout::Rgba8, {}};
    px.data.assign(std::size_t(W) * H * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
      // Interlaced rows are stored in four passes. For a height of 10 the order is 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < d.Height; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int row : order) {
      // A row off the canvas has to be read as well, because the rows come from one continuous
      // compressed stream.
      if (gif_api().DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return gif_fail("bad image data");
      const long long cy = (long long)d.Top + row;
      if (cy < 0 || cy >= H) continue;
      for (int x = 0; x < d.Width; ++x) {
        const long long cx = (long long)d.Left + x;
        const int idx = line[std::size_t(x)];
        // Pixels outside the canvas are clipped. A transparent index, or one beyond the colour
        // map, leaves the canvas as it was, which is transparent.
        if (cx < 0 || cx >= W || idx == transparent || idx >= cmap->ColorCount) continue;
        std::uint8_t* p = &px.data[(std::size_t(cy) * W + std::size_t(cx)) * 4];
        p[0] = cmap->Colors[idx].Red;
        p[1] = cmap->Colors[idx].Green;
        p[2] = cmap->Colors[idx].Blue;
        p[3] = 255;
      }
    }
    return px;
  }
}

// ---------------------------------------------------------------- WebP

std::expected<Header, ImageError> webp_header(Bytes b) {
  if (!webp_api().error.empty()) return fail(ErrorKind::Unsupported, Format::Webp, webp_api().error);
  WebPBitstreamFeatures f;
  // The version argument lets the library refuse a caller built against an incompatible header.
  if (webp_api().WebPGetFeaturesInternal(b.data(), b.size(), &f, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) return fail(ErrorKind::Malformed, Format::Webp, "bad header");
  return Header{Format::Webp, std::uint32_t(f.width), std::uint32_t(f.height), std::uint16_t(f.has_alpha ? 4 : 3), 8,
                f.has_alpha ? ColorType::Rgba : ColorType::Rgb};
}

// h must come from webp_header on the same bytes, since the buffer is sized from it. The library
// is told that size and fails if the picture needs more.
std::expected<Pixels, ImageError> webp_decode(Bytes b, const Header& h) {
  Pixels px{h.width, h.height, Layout::Rgba8, {}};
  px.data.resize(std::size_t(h.width) * h.height * 4);
  if (!webp_api().WebPDecodeRGBAInto(b.data(), b.size(), px.data.data(), px.data.size(), int(h.width * 4)))
    return fail(ErrorKind::Malformed, Format::Webp, "cannot decode");
  return px;
}

// ---------------------------------------------------------------- BMP

// Compression methods of the info header.
constexpr std::uint32_t kBmpRgb = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitfields = 3, kBmpAlphaBitfields = 6;

struct BmpInfo {
  Header h;
  std::uint32_t offset = 0;
  std::uint32_t info_size = 0;
  std::uint32_t compression = 0;
  // Entries in the palette; 0 stands for the full number the bit depth allows.
  std::uint32_t colors_used = 0;
  std::uint32_t bpp = 0;
  // Red, green, blue and alpha bit masks of a 16- or 32-bit pixel read as bit fields.
  std::array<std::uint32_t, 4> masks{};
  bool top_down = false;
};

int mask_bits(std::uint32_t m) { return std::popcount(m); }

// Checks the header's own fields only. The compression method and the extent of rows and palette
// are left to bmp_decode, so a header can be read from a run-length file whose pixels are then
// refused.
std::expected<BmpInfo, ImageError> bmp_info(Bytes b) {
  // 14 bytes of file header and 40 of info header, which puts the fixed fields read below in
  // range.
  if (b.size() < 54) return fail(ErrorKind::Malformed, Format::Bmp, "truncated header");
  BmpInfo i;
  i.offset = le32(b.data() + 10);
  i.info_size = le32(b.data() + 14);
  if (i.info_size < 40) return fail(ErrorKind::Unsupported, Format::Bmp, "old header");
  const auto w = static_cast<std::int32_t>(le32(b.data() + 18));
  const auto hh = static_cast<std::int32_t>(le32(b.data() + 22));
  i.bpp = le16(b.data() + 28);
  i.compression = le32(b.data() + 30);
  i.colors_used = le32(b.data() + 46);
  // The lowest 32-bit number has no positive counterpart, so -hh would overflow; it is refused
  // before the sign is dropped.
  if (w <= 0 || hh == 0 || hh == std::numeric_limits<std::int32_t>::min())
    return fail(ErrorKind::Malformed, Format::Bmp, "bad size");
  i.top_down = hh < 0;
  i.h = Header{Format::Bmp, std::uint32_t(w), std::uint32_t(hh < 0 ? -hh : hh), 0, 8, ColorType::Rgb};
  const bool bitfields = i.compression == kBmpBitfields || i.compression == kBmpAlphaBitfields;
  if (bitfields && i.bpp != 16 && i.bpp != 32)
    return fail(ErrorKind::Malformed, Format::Bmp, "bit fields on " + tl::num::integer(std::uint64_t{i.bpp}) + "-bit pixels");
  switch (i.bpp) {
    case 1: case 4: case 8: i.h.channels = 1, i.h.bits_per_sample = std::uint16_t(i.bpp), i.h.color = ColorType::Indexed; break;
    case 16: i.h.channels = 3, i.h.bits_per_sample = 5; break;
    case 24: i.h.channels = 3; break;
    // The fourth byte counts as a channel, but without bit masks the colour stays Rgb and
    // bmp_decode makes the pixel opaque.
    case 32: i.h.channels = 4; break;
    default: return fail(ErrorKind::Unsupported, Format::Bmp, "bit depth " + std::to_string(i.bpp));
  }
  if (!bitfields) {
    // 16-bit pixels without masks are 5-5-5; 24- and 32-bit ones are read byte by byte.
    if (i.bpp == 16) i.masks = {0x7C00, 0x03E0, 0x001F, 0};
    return i;
  }
  // The masks follow the 40-byte header, or are its first fields past it in the larger headers;
  // the alpha mask belongs to the headers of 56 bytes and more, or to the alpha method.
  const bool with_alpha = i.info_size >= 56 || i.compression == kBmpAlphaBitfields;
  const std::size_t count = with_alpha ? 4 : 3;
  // Three masks need 54 + 12 = 66 bytes and four need 70.
  if (b.size() < 54 + 4 * count) return fail(ErrorKind::Malformed, Format::Bmp, "truncated bit masks");
  for (std::size_t k = 0; k < count; ++k) i.masks[k] = le32(b.data() + 54 + 4 * k);
  // A 16-bit pixel has no upper half, so mask bits there could not be met and would only distort
  // the scale in bmp_field.
  if (i.bpp == 16)
    for (std::uint32_t& m : i.masks) m &= 0xFFFF;
  if (i.masks[0] == 0 && i.masks[1] == 0 && i.masks[2] == 0)
    return fail(ErrorKind::Malformed, Format::Bmp, "empty bit masks");
  // The widest colour field speaks for all three: 5-6-5 is reported as 6 bits.
  i.h.bits_per_sample = std::uint16_t(std::max({mask_bits(i.masks[0]), mask_bits(i.masks[1]), mask_bits(i.masks[2])}));
  i.h.channels = i.masks[3] ? 4 : 3;
  if (i.masks[3]) i.h.color = ColorType::Rgba;
  return i;
}

// The field of `px` under `mask`, scaled to 0..255 (rounded); `absent` when the mask is empty.
std::uint8_t bmp_field(std::uint32_t px, std::uint32_t mask, std::uint8_t absent) {
  // An empty mask must leave here: its shift would be 32, too wide for the type, and the division
  // below would be by 0.
  if (mask == 0) return absent;
  const int shift = std::countr_zero(mask);
  // Green of 5-6-5 has mask 0x07E0, shift 5 and most 63; a field of 32 gives (32 * 255 + 31) / 63
  // = 130. A wide mask needs the 64-bit type, as v * 255 would overflow 32 bits.
  const std::uint64_t most = mask >> shift, v = (px & mask) >> shift;
  return static_cast<std::uint8_t>((v * 255 + most / 2) / most);
}

// Expands palette, bit-field and plain pixels to RGBA with the top row first. The caller must have
// passed i.h through check_size, as the buffer is allocated from it here.
std::expected<Pixels, ImageError> bmp_decode(Bytes b, const BmpInfo& i) {
  if (i.compression == kBmpRle8 || i.compression == kBmpRle4)
    return fail(ErrorKind::Unsupported, Format::Bmp, "run-length compressed pictures are not supported");
  if (i.compression != kBmpRgb && i.compression != kBmpBitfields && i.compression != kBmpAlphaBitfields)
    return fail(ErrorKind::Unsupported, Format::Bmp, "compression method " + tl::num::integer(std::uint64_t{i.compression}));
  const std::uint32_t bpp = i.bpp;
  // 16-bit pixels go by mask in either case, as bmp_info fills in 5-5-5 when the file brings none.
  const bool fields = bpp == 16 || i.compression != kBmpRgb;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes of which 3 are padding.
  const std::uint64_t stride = (std::uint64_t(i.h.width) * bpp + 31) / 32 * 4;
  // Covers all rows at once, so the loop below reads them without a test of its own.
  if (std::uint64_t(i.offset) + stride * i.h.height > b.size()) return fail(ErrorKind::Malformed, Format::Bmp, "truncated");
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (i.h.color == ColorType::Indexed) {
    // A count beyond what the bits can index is cut: 300 colours at 8 bits become 256.
    const std::uint32_t n = i.colors_used ? std::min<std::uint32_t>(i.colors_used, 1u << bpp) : 1u << bpp;
    const std::uint64_t at = 14ull + i.info_size;
    if (at + 4ull * n > b.size()) return fail(ErrorKind::Malformed, Format::Bmp, "truncated palette");
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint8_t* q = b.data() + at + 4ull * k;
      palette.push_back({q[2], q[1], q[0]});
    }
  }
  Pixels px{i.h.width, i.h.height, Layout::Rgba8, {}};
  px.data.resize(std::size_t(i.h.width) * i.h.height * 4);
  for (std::uint32_t y = 0; y < i.h.height; ++y) {
    // Rows normally run from the bottom up: with a height of 4, output row 0 comes from stored row
    // 3.
    const std::uint32_t src_y = i.top_down ? y : i.h.height - 1 - y;
    const std::uint8_t* row = b.data() + i.offset + stride * src_y;
    std::uint8_t* out = px.data.data() + std::size_t(y) * i.h.width * 4;
    for (std::uint32_t x = 0; x < i.h.width; ++x, out += 4) {
      if (i.h.color == ColorType::Indexed) {
        const std::uint32_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12, so byte 1
        // and a shift of 8 - 4 - 4 = 0, the low half of that byte.
        const std::uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // The palette may be shorter than the indexes allow; a pixel without an entry becomes
        // opaque black.
        if (idx < palette.size()) std::memcpy(out, palette[idx].data(), 3);
        else out[0] = out[1] = out[2] = 0;
        out[3] = 255;
      } else if (fields) {
        const std::uint8_t* q = row + std::size_t(x) * (bpp / 8);
        const std::uint32_t v = bpp == 16 ? le16(q) : le32(q);
        for (int k = 0; k < 3; ++k) out[k] = bmp_field(v, i.masks[k], 0);
        out[3] = bmp_field(v, i.masks[3], 255);
      } else {
        const std::uint8_t* q = row + std::size_t(x) * (bpp / 8);
        out[0] = q[2], out[1] = q[1], out[2] = q[0];
        out[3] = 255;
      }
    }
  }
  return px;
}

}  // namespace

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "png";
    case Format::Jpeg: return "jpeg";
    case Format::Tiff: return "tiff";
    case Format::Gif: return "gif";
    case Format::Webp: return "webp";
    case Format::Bmp: return "bmp";
  }
  return "image";
}

const char* media_type(Format f) {
  switch (f) {
    case Format::Png: return "image/png";
    case Format::Jpeg: return "image/jpeg";
    case Format::Tiff: return "image/tiff";
    case Format::Gif: return "image/gif";
    case Format::Webp: return "image/webp";
    case Format::Bmp: return "image/bmp";
  }
  return "application/octet-stream";
}

// Details built by fail and check_size already start with the format's name, so none is added
// here.
std::string ImageError::message() const {
  switch (kind) {
    case ErrorKind::Unrecognised: return "unrecognised image format";
    case ErrorKind::Malformed: return "malformed image: " + detail;
    case ErrorKind::TooLarge: return "image too large: " + detail;
    case ErrorKind::Unsupported: return "unsupported image: " + detail;
    case ErrorKind::Encode: return "image encoding failed: " + detail;
  }
  return detail;
}

// check_pixels and the TIFF and JPEG writers derive sizes and strides from this, so it must match
// how Pixels::data is laid out.
std::uint32_t bytes_per_pixel(Layout l) {
  switch (l) {
    case Layout::Gray8: return 1;
    case Layout::Rgb8: return 3;
    case Layout::Rgba8: return 4;
    case Layout::Cmyk8: return 4;
  }
  return 4;
}

// Each test checks the length before comparing, so short or empty input simply matches nothing. A
// match speaks for the leading bytes only, not for the rest of the file.
std::optional<Format> guess_format(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> sig, std::size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  // II and MM are the two byte orders; 42 marks classic TIFF and 43 BigTIFF.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
    return Format::Tiff;
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) return Format::Gif;
  // Other kinds of file, such as WAV, also start with RIFF, so the tag at byte 8 has to decide.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return Format::Webp;
  if (starts({'B', 'M'}) && b.size() >= 18) return Format::Bmp;
  return std::nullopt;
}

std::expected<Header, ImageError> read_header(std::span<const std::uint8_t> bytes, const Limits& limits) {
  const auto f = guess_format(bytes);
  if (!f) return std::unexpected(ImageError{ErrorKind::Unrecognised, {}});
  return read_header_as(*f, bytes, limits);
}

std::expected<Header, ImageError> read_header_as(Format format, std::span<const std::uint8_t> bytes,
                                                 const Limits& limits) {
  const std::optional<Format> f = format;
  // Starts as an error because there is no header yet; each case below replaces it or returns.
  std::expected<Header, ImageError> h = std::unexpected(ImageError{});
  switch (*f) {
    case Format::Png: h = png_header(bytes); break;
    case Format::Jpeg: h = jpeg_header(bytes); break;
    case Format::Tiff: h = tiff_header(bytes); break;
    case Format::Gif: h = gif_header(bytes); break;
    case Format::Webp: h = webp_header(bytes); break;
    case Format::Bmp: {
      auto i = bmp_info(bytes);
      if (!i) return std::unexpected(i.error());
      h = i->h;
      break;
    }
  }
  if (!h) return h;
  if (auto e = check_size(*f, h->width, h->height, limits)) return std::unexpected(*e);
  return h;
}

std::expected<Pixels, ImageError> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& o) {
  const auto f = guess_format(bytes);
  if (!f) return std::unexpected(ImageError{ErrorKind::Unrecognised, {}});
  return decode_as(*f, bytes, o);
}

// The JPEG, TIFF and GIF readers check the limits themselves once their library has read the size.
// For the other formats the header is read and checked here, before a decoder that allocates
// without a check of its own.
std::expected<Pixels, ImageError> decode_as(Format format, std::span<const std::uint8_t> bytes,
                                            const DecodeOptions& o) {
  const std::optional<Format> f = format;
  switch (*f) {
    case Format::Jpeg: return jpeg_decode(bytes, o);
    case Format::Tiff: return tiff_decode(bytes, o);
    case Format::Gif: return gif_decode(bytes, o);
    case Format::Bmp: {
      auto i = bmp_info(bytes);
      if (!i) return std::unexpected(i.error());
      if (auto e = check_size(*f, i->h.width, i->h.height, o.limits)) return std::unexpected(*e);
      return bmp_decode(bytes, *i);
    }
    case Format::Png:
    case Format::Webp: {
      auto h = *f == Format::Png ? png_header(bytes) : webp_header(bytes);
      if (!h) return std::unexpected(h.error());
      if (auto e = check_size(*f, h->width, h->height, o.limits)) return std::unexpected(*e);
      return *f == Format::Png ? png_decode(bytes, *h) : webp_decode(bytes, *h);
    }
  }
  return std::unexpected(ImageError{ErrorKind::Unrecognised, {}});
}

namespace {
// Guards the encoders, which hand raw pointers to C libraries that would read past a short buffer.
// The match must be exact: 10 by 10 pixels of Rgb8 need 300 bytes, and 301 are refused too.
std::optional<ImageError> check_pixels(const Pixels& p, Format f) {
  if (p.width == 0 || p.height == 0)
    return ImageError{ErrorKind::Encode, std::string(format_name(f)) + ": zero size"};
  if (std::uint64_t(p.width) * p.height * bytes_per_pixel(p.layout) != p.data.size())
    return ImageError{ErrorKind::Encode, std::string(format_name(f)) + ": sample count does not match the size"};
  return std::nullopt;
}
}  // namespace

namespace {
// Compresses once into a buffer that is large enough for nearly every picture; libpng's size query
// would compress the whole picture a second time. A small picture gets the worst-case size, a large
// one a quarter of it, and only a picture that compresses worse than that is written again. The
// buffer is left unset (libpng writes what is kept) and the bytes written are copied out.
std::optional<std::vector<std::uint8_t>> write_png(png_image& img, const void* samples, const void* colormap) {
  const png_alloc_size_t bound = PNG_IMAGE_PNG_SIZE_MAX(img);
  // A bound of up to 8 MiB is taken whole; one of 40 MiB starts with room for 10.
  png_alloc_size_t room = bound <= (png_alloc_size_t(8) << 20) ? bound : bound / 4;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  png_alloc_size_t size = room;
  if (!png_image_write_to_memory(&img, buffer.get(), &size, 0, samples, 0, colormap)) {
    // size comes back as the bytes needed. If it still fits the room, the failure had another
    // cause and a second try would not help; otherwise it is the room the second try needs.
    if (size <= room) return std::nullopt;
    room = size;
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    // Cleared so that a message from the first try is not reported for the second.
    img.warning_or_error = 0;
    img.message[0] = '\0';
    if (!png_image_write_to_memory(&img, buffer.get(), &size, 0, samples, 0, colormap)) return std::nullopt;
  }
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}
}  // namespace

std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Pixels& p, bool fast) {
  if (auto e = check_pixels(p, Format::Png)) return std::unexpected(*e);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  switch (p.layout) {
    case Layout::Gray8: img.format = PNG_FORMAT_GRAY; break;
    case Layout::Rgb8: img.format = PNG_FORMAT_RGB; break;
    case Layout::Rgba8: img.format = PNG_FORMAT_RGBA; break;
    case Layout::Cmyk8: return fail(ErrorKind::Encode, Format::Png, "CMYK samples");
  }
  // Asks libpng for speed at the price of a larger file; the pixels stay the same.
  if (fast) img.flags |= PNG_IMAGE_FLAG_FAST;
  auto out = write_png(img, p.data.data(), nullptr);
  if (!out) return fail(ErrorKind::Encode, Format::Png, img.message);
  return std::move(*out);
}

// Gives nothing when the picture does not fit a palette (another layout, a pixel that is not
// opaque, a 257th colour) or cannot be written, so the caller needs another encoder to fall back
// on. Slots are numbered by first appearance.
std::optional<std::vector<std::uint8_t>> encode_palette_png(const Pixels& p) {
  if (p.layout != Layout::Rgba8 || check_pixels(p, Format::Png)) return std::nullopt;
  std::map<std::uint32_t, std::uint8_t> slots;
  std::vector<std::uint8_t> index(p.data.size() / 4), colormap;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::uint8_t* s = &p.data[i * 4];
    if (s[3] != 255) return std::nullopt;
    const std::uint32_t key = std::uint32_t(s[0]) << 16 | std::uint32_t(s[1]) << 8 | s[2];
    auto it = slots.find(key);
    if (it == slots.end()) {
      if (slots.size() == 256) return std::nullopt;
      // The size is read before the insertion, so the first colour gets slot 0. colormap grows in
      // step, which keeps slot n at bytes 3n to 3n + 2.
      it = slots.emplace(key, std::uint8_t(slots.size())).first;
      colormap.insert(colormap.end(), {s[0], s[1], s[2]});
    }
    index[i] = it->second;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  img.format = PNG_FORMAT_RGB_COLORMAP;
  img.colormap_entries = static_cast<png_uint_32>(slots.size());
  return write_png(img, index.data(), colormap.data());
}

std::expected<std::vector<std::uint8_t>, ImageError> encode_tiff(const Pixels& p) {
  if (auto e = check_pixels(p, Format::Tiff)) return std::unexpected(*e);
  std::vector<std::uint8_t> buf;
  MemFile m{nullptr, &buf, 0, 0, {}};
  {
    // The "l" in the mode fixes little-endian order, so the result does not depend on the machine.
    // No allocation limit is set, as the pixels are the caller's own.
    TiffHandle th{tiff_open(m, "wl", std::numeric_limits<std::uint64_t>::max())};
    if (!th.t) return fail(ErrorKind::Encode, Format::Tiff, m.error.empty() ? "cannot open" : m.error);
    const std::uint16_t spp = static_cast<std::uint16_t>(bytes_per_pixel(p.layout));
    tiff_api().TIFFSetField(th.t, TIFFTAG_IMAGEWIDTH, p.width);
    tiff_api().TIFFSetField(th.t, TIFFTAG_IMAGELENGTH, p.height);
    tiff_api().TIFFSetField(th.t, TIFFTAG_SAMPLESPERPIXEL, spp);
    tiff_api().TIFFSetField(th.t, TIFFTAG_BITSPERSAMPLE, 8);
    tiff_api().TIFFSetField(th.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff_api().TIFFSetField(th.t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    tiff_api().TIFFSetField(th.t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tiff_api().TIFFSetField(th.t, TIFFTAG_ROWSPERSTRIP, p.height);
    switch (p.layout) {
      case Layout::Gray8: tiff_api().TIFFSetField(th.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); break;
      case Layout::Rgb8: tiff_api().TIFFSetField(th.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB); break;
      case Layout::Rgba8: {
        tiff_api().TIFFSetField(th.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        // Declares the fourth sample as alpha that is not multiplied into the colours; RGB alone
        // accounts for three.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        tiff_api().TIFFSetField(th.t, TIFFTAG_EXTRASAMPLES, 1, extra);
        break;
      }
      case Layout::Cmyk8:
        tiff_api().TIFFSetField(th.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        tiff_api().TIFFSetField(th.t, TIFFTAG_INKSET, INKSET_CMYK);
        break;
    }
    const std::size_t stride = std::size_t(p.width) * spp;
    for (std::uint32_t y = 0; y < p.height; ++y) {
      if (tiff_api().TIFFWriteScanline(th.t, const_cast<std::uint8_t*>(p.data.data() + stride * y), y, 0) < 0)
        return fail(ErrorKind::Encode, Format::Tiff, m.error.empty() ? "cannot write" : m.error);
    }
    // Written explicitly because closing the file returns no result that could be tested.
    if (!tiff_api().TIFFWriteDirectory(th.t)) return fail(ErrorKind::Encode, Format::Tiff, m.error.empty() ? "cannot write" : m.error);
  }
  // Tested after the block has destroyed the handle, since closing can still write and report an
  // error.
  if (!m.error.empty()) return fail(ErrorKind::Encode, Format::Tiff, m.error);
  buf.resize(static_cast<std::size_t>(m.size));
  return buf;
}

namespace {
// As with the decoder, nothing of C++ lives between setjmp and the library calls; the encoded
// buffer is the library's until the caller copies it.
bool jpeg_encode_run(const Pixels& p, int quality, JpegErr* err, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = jpeg_fail;
  err->mgr.emit_message = jpeg_quiet;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buf, size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  switch (p.layout) {
    case Layout::Gray8: cinfo.input_components = 1, cinfo.in_color_space = JCS_GRAYSCALE; break;
    case Layout::Rgb8: cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB; break;
    // RGBX skips the fourth byte, so alpha is ignored rather than blended.
    case Layout::Rgba8: cinfo.input_components = 4, cinfo.in_color_space = JCS_EXT_RGBX; break;
    case Layout::Cmyk8: cinfo.input_components = 4, cinfo.in_color_space = JCS_CMYK; break;
  }
  // Derives the file's settings from in_color_space, so it must come after the switch and before
  // the adjustments below, which it would reset.
  jpeg_set_defaults(&cinfo);
  if (p.layout == Layout::Cmyk8) {
    // Plain inks: an Adobe marker would make readers take them as inverted.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    // Has to follow jpeg_set_colorspace, which turns the marker on for CMYK.
    cinfo.write_Adobe_marker = FALSE;
  }
  // TRUE holds the quantisation tables to 8-bit entries, so low qualities still give a baseline
  // file.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(p.width) * bytes_per_pixel(p.layout);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<std::uint8_t*>(p.data.data() + stride * cinfo.next_scanline)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}
}  // namespace

std::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Pixels& p, int quality) {
  if (auto e = check_pixels(p, Format::Jpeg)) return std::unexpected(*e);
  if (p.width > JPEG_MAX_DIMENSION || p.height > JPEG_MAX_DIMENSION)
    return fail(ErrorKind::Encode, Format::Jpeg, "a side above 65,500 pixels");
  JpegErr err{};
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_encode_run(p, std::clamp(quality, 1, 100), &err, &buf, &size);
  std::vector<std::uint8_t> out;
  if (ok && buf) out.assign(buf, buf + size);
  // The library allocates with malloc, so free releases the buffer; it also accepts the null left
  // when nothing was allocated.
  std::free(buf);
  if (!ok) return fail(ErrorKind::Encode, Format::Jpeg, err.message);
  return out;
}

// Undoes one row's filter in place, from left to right, because a is taken from bytes already
// restored. prior is the restored row above, at least as long as row and all zeros for the first
// one; bpp is the distance in bytes to the pixel on the left. Types other than 1 to 4 leave the
// row unchanged.
void unfilter_png_row(std::uint8_t type, std::span<std::uint8_t> row, std::span<const std::uint8_t> prior,
                      std::size_t bpp) {
  for (std::size_t k = 0; k < row.size(); ++k) {
    const int a = k >= bpp ? row[k - bpp] : 0, b = prior[k], c = k >= bpp ? prior[k - bpp] : 0;
    int add = 0;
    switch (type) {
      case 1: add = a; break;
      case 2: add = b; break;
      case 3: add = (a + b) / 2; break;
      case 4: {
        // The neighbour nearest to a + b - c wins, ties going to a, then b. With a = 10, b = 20
        // and c = 12, p is 18 and the distances are 8, 2 and 6, so b is added.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default: break;
    }
    // The cast keeps the low 8 bits, as PNG filters count modulo 256: 200 + 100 gives 44.
    row[k] = std::uint8_t(row[k] + add);
  }
}

}  // namespace tl::image
