// Pictures in exported files: one object per picture, palette pictures kept indexed, checked
// with pdfimages and pdftoppm.
#include <gtest/gtest.h>
#include <zlib.h>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"
#include "engine/pdf/export_images.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_pdf::exporting::export_document;
using tindrel_geom::Affine;

// pdfimages rows as (object number, colour, bpc, interp) strings, one per drawing.
struct ImageRow {
  // The values stay as text, exactly as pdfimages prints them. A picture with a soft mask gives
  // two rows, the second of type "smask".
  std::string type, color, bpc, interp, object;
};
// Returns no rows when pdfimages can't be run, so callers check the number of rows before they
// index into them.
std::vector<ImageRow> image_rows(const Bytes& pdf, const std::string& name) {
  const auto out = run("pdfimages -list '" + write_temp(pdf, name) + "'");
  std::vector<ImageRow> rows;
  if (!out) return rows;
  std::size_t line = 0;
  for (std::size_t at = 0; at < out->size();) {
    std::size_t end = out->find('\n', at);
    if (end == std::string::npos) end = out->size();
    std::vector<std::string> f;
    for (std::size_t p = at; p < end;) {
      while (p < end && (*out)[p] == ' ') ++p;
      // The next space may lie on a later line or not exist at all. Taking the smaller of it and
      // end cuts the last field at the end of its own line.
      const std::size_t q = std::min(out->find(' ', p), end);
      if (q > p) f.push_back(out->substr(p, q - p));
      p = q;
    }
    // The first two lines are the column titles and a rule of dashes. Field 10 is read, so a row
    // needs at least 11 fields; shorter lines are passed over but still counted.
    if (line++ >= 2 && f.size() > 10) rows.push_back({f[2], f[5], f[7], f[9], f[10]});
    at = end + 1;
  }
  return rows;
}

// Adds an image node that refers to its picture by key alone. The key isn't looked up here, which
// lets a test place a picture the document doesn't hold. Width and height are the record's own and
// may differ from those of the file.
void place(Document& doc, std::uint64_t id, const std::string& key, std::uint32_t w, std::uint32_t h, const Affine& xf) {
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = w;
  rec.height = h;
  rec.xf = xf;
  add(doc, Node::make(id, tindrel_doc::node::kind::Image{rec}));
}

// A palette PNG of its own making: 8-bit indices, a PLTE of `colors` and optional tRNS.
Bytes palette_png(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint8_t, 3>>& colors,
                  const std::vector<std::uint8_t>& index, const std::vector<std::uint8_t>& trns = {}) {
  // The eight signature bytes come first, then the chunks in the order PNG demands: IHDR, PLTE,
  // tRNS if there is one, IDAT and IEND. The index list must hold w x h entries, since the rows
  // are cut from it without a check.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Writes one chunk: length, type, data and checksum, with both numbers big-endian. The length
  // counts the data alone, so the 13 bytes of IHDR give 0 0 0 13, while the checksum also covers
  // the type.
  auto chunk = [&](const char* type, const Bytes& data) {
    const std::uint32_t n = std::uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const auto crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(crc >> s));
  };
  Bytes ihdr;
  for (auto v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
  // After the width and height come bit depth 8, colour type 3 for a palette, and zeros for the
  // standard compression and filtering and for no interlacing.
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  chunk("IHDR", ihdr);
  Bytes plte;
  for (const auto& c : colors) plte.insert(plte.end(), c.begin(), c.end());
  chunk("PLTE", plte);
  // tRNS gives one alpha value per palette entry and has to stand between PLTE and IDAT.
  if (!trns.empty()) chunk("tRNS", trns);
  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each PNG row starts with the number of its filter; 0 means that the indices follow
    // unchanged.
    raw.push_back(0);
    raw.insert(raw.end(), index.begin() + std::ptrdiff_t(y * w), index.begin() + std::ptrdiff_t((y + 1) * w));
  }
  // len goes into compress as the room available and comes back as the bytes used, so the buffer
  // is cut to it afterwards. Otherwise the unused tail would end up in the IDAT chunk.
  uLongf len = compressBound(uLong(raw.size()));
  Bytes z(len);
  compress(z.data(), &len, raw.data(), uLong(raw.size()));
  z.resize(len);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// Five drawings use one key and the sixth another key with the same bytes, so a store that only
// compared keys would write the picture twice. The scale grows from 0.5 to 1.75 and must not lead
// to separate copies either.
TEST(PdfExportImages, APictureDrawnSixTimesIsStoredOnce) {
  Document doc = Document::make(300, 200);
  std::vector<std::uint8_t> rgb(64 * 48 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 13 % 251);
  const auto jpeg = *tl::image::encode_jpeg({64, 48, tl::image::Layout::Rgb8, rgb}, 85);
  doc.images.insert_or_assign("photo", tindrel_doc::EmbeddedImage::make("image/jpeg", jpeg));
  // The same file under a second key too.
  doc.images.insert_or_assign("copy", tindrel_doc::EmbeddedImage::make("image/jpeg", jpeg));
  for (int i = 0; i < 6; ++i)
    place(doc, 40 + std::uint64_t(i), i == 5 ? "copy" : "photo", 64, 48, Affine{0.5 + i * 0.25, 0, 0, 0.5 + i * 0.25, 10.0 + i * 40, 10});
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "six_jpegs");
  const auto rows = image_rows(r->bytes, "six_jpegs");
  ASSERT_EQ(rows.size(), 6u);
  // pdfimages lists a row per drawing, so six rows with one object number mean one stored picture
  // drawn six times.
  for (const auto& row : rows) EXPECT_EQ(row.object, rows[0].object);
  const std::string text(r->bytes.begin(), r->bytes.end());
  std::size_t copies = 0;
  // JPEG data can go into a PDF unchanged, so the complete file is searched for in the output.
  // Finding it exactly once shows both that it wasn't encoded again and that no second copy
  // exists.
  for (auto at = text.find(std::string(jpeg.begin(), jpeg.end())); at != std::string::npos;
       at = text.find(std::string(jpeg.begin(), jpeg.end()), at + 1))
    ++copies;
  EXPECT_EQ(copies, 1u);
  // Allows 6000 bytes for everything in the file other than the picture.
  EXPECT_LT(r->bytes.size(), jpeg.size() + 6000);
}

// A picture whose stream passes 8 MiB is told apart by its pieces' digests: the same file under two
// keys is stored once, a file one sample apart on its own.
TEST(PdfExportImages, ALargePictureUnderTwoKeysIsStoredOnce) {
  Document doc = Document::make(300, 200);
  // The samples take 2000 x 1500 x 3 = 9,000,000 bytes, a little above the 8,388,608 of 8 MiB.
  std::vector<std::uint8_t> rgb(std::size_t(2000) * 1500 * 3);
  std::uint32_t seed = 7;
  // Noise hardly compresses, so the stream stays above the limit after compression, where a
  // regular pattern would shrink far below it. The unsigned multiplication wraps by definition, so
  // the noise is the same on each run.
  for (auto& v : rgb) v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  const auto png = *tl::image::encode_png({2000, 1500, tl::image::Layout::Rgb8, rgb});
  // Flips the lowest bit of one sample in the middle. The first PNG is already encoded, so only
  // the second one gets the change, and it lies well away from both ends of the data.
  rgb[rgb.size() / 2] ^= 1;
  const auto other = *tl::image::encode_png({2000, 1500, tl::image::Layout::Rgb8, rgb});
  doc.images.insert_or_assign("photo", tindrel_doc::EmbeddedImage::make("image/png", png));
  doc.images.insert_or_assign("copy", tindrel_doc::EmbeddedImage::make("image/png", png));
  doc.images.insert_or_assign("other", tindrel_doc::EmbeddedImage::make("image/png", other));
  for (int i = 0; i < 3; ++i)
    place(doc, 40 + std::uint64_t(i), i == 0 ? "photo" : i == 1 ? "copy" : "other", 2000, 1500, Affine{0.05, 0, 0, 0.05, 10.0 + i * 100, 10});
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  const auto rows = image_rows(r->bytes, "large_pictures");
  ASSERT_EQ(rows.size(), 3u);
  // Rows follow the order of drawing: photo, copy, other. The first two must share an object and
  // the third must have its own.
  EXPECT_EQ(rows[1].object, rows[0].object);
  EXPECT_NE(rows[2].object, rows[0].object);
}

TEST(PdfExportImages, PalettePicturesStayIndexed) {
  const std::vector<std::array<std::uint8_t, 3>> colors = {{200, 30, 30}, {30, 160, 60}, {20, 40, 220}, {250, 240, 10}, {0, 0, 0}};
  std::vector<std::uint8_t> index(40 * 20);
  // Makes bands 8 pixels wide and 5 high whose index rises by one to the right and downwards. The
  // pixel at x 16, y 10 gets 2 + 2 = 4, and the one at x 39, y 19 gets 4 + 3 = 7, which wraps to
  // 2. All five colours occur.
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = std::uint8_t((i % 40 / 8 + i / 40 / 5) % colors.size());
  struct Case {
    const char* name;
    std::uint8_t level;
    // One alpha value for each palette colour: in the second case index 1 is half transparent and
    // index 4 fully.
    std::vector<std::uint8_t> trns;
    std::string color, bpc;  // pdfimages' colour and bits of the picture
    bool smask;
  };
  const Case cases[] = {
      {"plain", 0, {}, "index", "4", false},
      {"alpha", 0, {255, 128, 255, 255, 0}, "index", "4", true},
      // PDF/X-1a: the palette goes to CMYK, the picture stays indexed.
      {"x1a", 2, {}, "index", "4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(200, 100);
    doc.images.insert_or_assign("map", tindrel_doc::EmbeddedImage::png(palette_png(40, 20, colors, index, c.trns)));
    place(doc, 40, "map", 40, 20, Affine{4, 0, 0, 4, 20, 10});
    auto s = fixed_date();
    s.standard = c.level;
    if (c.level == 2) s.pdf_version = 1;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("palette_") + c.name);
    const auto rows = image_rows(r->bytes, std::string("palette_") + c.name);
    // The soft mask is listed as a picture of its own, right after the one it belongs to.
    ASSERT_EQ(rows.size(), c.smask ? 2u : 1u);
    EXPECT_EQ(rows[0].color, c.color);
    // Five colours need three bits, and PDF allows 1, 2, 4, 8 or 16 per component, so the indices
    // are packed into four.
    EXPECT_EQ(rows[0].bpc, c.bpc);
    if (c.smask) {
      EXPECT_EQ(rows[1].type, "smask");
    }
    const std::string text(r->bytes.begin(), r->bytes.end());
    // The 4 in this text is the highest index, one less than the five colours, and not the number
    // of bits.
    EXPECT_NE(text.find(c.level == 2 ? "[/Indexed/DeviceCMYK 4 " : "[/Indexed/DeviceRGB 4 "), std::string::npos);
    if (c.level == 0) {
      // Drawn like the same picture written as RGB samples, by the same renderer.
      std::vector<std::uint8_t> rgba(40 * 20 * 4);
      for (std::size_t i = 0; i < index.size(); ++i) {
        std::copy_n(colors[index[i]].begin(), 3, &rgba[i * 4]);
        // Looks up colour and alpha by the same index, so in the alpha case index 1 becomes 30,
        // 160, 60, 128. Without tRNS every pixel is opaque.
        rgba[i * 4 + 3] = c.trns.empty() ? 255 : c.trns[index[i]];
      }
      Document rgb = Document::make(200, 100);
      rgb.images.insert_or_assign(
          "map", tindrel_doc::EmbeddedImage::png(*tl::image::encode_png({40, 20, tl::image::Layout::Rgba8, rgba})));
      place(rgb, 40, "map", 40, 20, Affine{4, 0, 0, 4, 20, 10});
      const auto plain = export_document(rgb, s);
      ASSERT_TRUE(plain);
      // The reference must really be stored as RGB samples; had it become indexed too, the
      // comparison below would prove nothing.
      EXPECT_EQ(image_rows(plain->bytes, "palette_rgb")[0].color, "rgb");
      const auto a = page_pixels(r->bytes, std::string("palette_") + c.name), b = page_pixels(plain->bytes, "palette_rgb");
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->rgb, b->rgb);
    }
  }
}

// A picture of one colour that each pixel paints wholly or not at all (a bitmap glyph as the import
// keeps it) is written as a stencil in that colour, which readers draw as crisply at any size;
// any other coverage or a second colour keeps the soft mask.
TEST(PdfExportImages, OneColourPicturesOfWholeCoverageAreStencils) {
  // second_alpha is what the pixels between the painted ones get, and two_colours gives the last
  // column another red. Either of them, when set, must rule out a stencil.
  struct Case {
    const char* name;
    std::uint8_t level;
    std::uint8_t second_alpha;  // of the pixels that don't paint
    bool two_colours;
    bool stencil;
  };
  const Case cases[] = {
      {"stencil", 0, 0, false, true},
      {"x1a", 2, 0, false, true},
      {"half", 0, 128, false, false},
      {"two", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 9 x 4 checker (rows of 9 pixels end mid-byte) in dark red.
    std::vector<std::uint8_t> rgba(9 * 4 * 4);
    for (std::size_t i = 0; i < 36; ++i) {
      // Column plus row decides: even sums are painted, odd ones not. At nine pixels a row takes
      // two bytes in a one-bit mask, so code that ran the rows together without padding would
      // shift the pattern.
      const bool on = (i % 9 + i / 9) % 2 == 0;
      const std::uint8_t red = c.two_colours && i % 9 == 8 ? 90 : 160;
      rgba[i * 4] = red, rgba[i * 4 + 1] = 20, rgba[i * 4 + 2] = 20, rgba[i * 4 + 3] = on ? 255 : c.second_alpha;
    }
    Document doc = Document::make(100, 80);
    doc.images.insert_or_assign(
        "glyph", tindrel_doc::EmbeddedImage::png(*tl::image::encode_png({9, 4, tl::image::Layout::Rgba8, rgba})));
    // The same picture at two sizes, 90 x 40 and 45 x 20 points, must still share one stored
    // object.
    place(doc, 40, "glyph", 9, 4, Affine{10, 0, 0, 10, 5, 10});
    place(doc, 41, "glyph", 9, 4, Affine{5, 0, 0, 5, 5, 50});
    auto s = fixed_date();
    // The colour operators searched for below stand in the page's content stream, which can only
    // be read as text when it isn't compressed.
    s.compress = false;
    s.standard = c.level;
    if (c.level == 2) s.pdf_version = 1;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("stencil_") + c.name);
    const auto rows = image_rows(r->bytes, std::string("stencil_") + c.name);
    // Two drawings give two rows for a stencil, but four with a soft mask, since each drawing then
    // lists the picture and its mask.
    ASSERT_EQ(rows.size(), c.stencil ? 2u : 4u);
    EXPECT_EQ(rows[0].type, c.stencil ? "stencil" : "image");
    EXPECT_EQ(rows[1].object, rows[0].object);  // stored once
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_EQ(text.find("/ImageMask true") != std::string::npos, c.stencil);
    if (!c.stencil) continue;
    // A stencil has no colour of its own and takes the current fill colour, so that must be set on
    // the page. 160 / 255 is 0.62745 and 20 / 255 is 0.07843; at level 2 the colour is set with
    // the CMYK operator k instead.
    EXPECT_NE(text.find(c.level == 2 ? " k\n" : "0.62745 0.07843 0.07843 rg\n"), std::string::npos);
    // The exact RGB values below hold only where the colour was written as RGB, so the CMYK file
    // isn't compared.
    if (c.level != 0) continue;
    // The first cell of the large copy paints the colour; the one beside it the page.
    const auto page = page_pixels(r->bytes, std::string("stencil_") + c.name, 144);
    ASSERT_TRUE(page);
    // At 144 dpi a point is two pixels. The large copy starts at 5, 10 with cells of 10 points, so
    // the middle of its first row is at y 15, pixel 30, and its first two cells have their middles
    // at x 10 and 20, pixels 20 and 40.
    const std::uint64_t y = (10 + 5) * 2;
    EXPECT_EQ(page->at((5 + 5) * 2, y), (std::array<int, 3>{160, 20, 20}));
    EXPECT_EQ(page->at((5 + 15) * 2, y), (std::array<int, 3>{255, 255, 255}));
  }
}

// A record with a zero side is drawn one pixel wide (or high) there, never with a singular matrix.
TEST(PdfExportImages, AZeroSideIsDrawnAsOnePixel) {
  struct Case {
    std::uint32_t w, h;
    const char* placement;
  };
  // The matrix is width, 0, 0, minus height, x and y plus height: 64 x 48 at 10, 10 gives 64 0 0
  // -48 10 58. A zero width becomes 1, and a zero height becomes 1 as well, which moves the last
  // number to 11. The third case is the ordinary one to compare with.
  const Case cases[] = {{0, 48, "1 0 0 -48 10 58 cm\n/Im"}, {64, 0, "64 0 0 -1 10 11 cm\n/Im"}, {64, 48, "64 0 0 -48 10 58 cm\n/Im"}};
  std::vector<std::uint8_t> rgb(64 * 48 * 3, 100);
  const auto jpeg = *tl::image::encode_jpeg({64, 48, tl::image::Layout::Rgb8, rgb}, 85);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placement);
    Document doc = Document::make(300, 200);
    doc.images.insert_or_assign("photo", tindrel_doc::EmbeddedImage::make("image/jpeg", jpeg));
    // The JPEG is 64 x 48 in each case; only the record's size changes, and that size is what the
    // placement must follow.
    place(doc, 40, "photo", c.w, c.h, Affine{1, 0, 0, 1, 10, 10});
    ExportSettings s = fixed_date();
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_NE(text.find(c.placement), std::string::npos);
    EXPECT_TRUE(r->notes.empty());
  }
}

TEST(PdfExportImages, NotesForPicturesThatCantBeRead) {
  Document doc = Document::make(200, 100);
  // Two ways to fail: three bytes that are no PNG under an existing key, and further down a key
  // with no picture at all. Both end in the same note, and the export still succeeds.
  doc.images.insert_or_assign("broken", tindrel_doc::EmbeddedImage::make("image/png", Bytes{1, 2, 3}));
  place(doc, 40, "broken", 10, 10, Affine{1, 0, 0, 1, 0, 0});
  place(doc, 41, "gone", 10, 10, Affine{1, 0, 0, 1, 0, 0});
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->notes, (std::vector<std::string>{"image 'broken' could not be decoded and was skipped",
                                                "image 'gone' could not be decoded and was skipped"}));
  // Raster effects are left out, each kind of object noted once.
  Document fx = Document::make(200, 100);
  Node shadowed = rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 1), {}, 1.0f});
  // Works on a copy of the appearance and gives the node a new one afterwards, so whatever the
  // node shared before isn't altered.
  auto look = *shadowed.appearance;
  look.effects.push_back({"stylize.dropShadow"});
  std::get<tindrel_doc::FillLayer>(look.items[0]).effects.push_back({"blur.gaussian"});
  tindrel_doc::Effect hidden{"stylize.outerGlow"};
  hidden.visible = false;
  // The hidden glow goes to the front, so looking only at the first effect would miss the visible
  // shadow behind it.
  look.effects.insert(look.effects.begin(), hidden);
  shadowed.appearance = tl::Arc<tindrel_doc::Appearance>::make(look);
  add(fx, std::move(shadowed));
  const auto with = export_document(fx, fixed_date());
  ASSERT_TRUE(with) << with.error().text();
  // Only the presence of each note is checked here, not its place or what else is in the list.
  for (const char* note : {"raster effects (shadows, glows, blur, feather) on Path objects are left out of the PDF",
                           "raster effects (shadows, glows, blur, feather) on fills are left out of the PDF"})
    EXPECT_NE(std::find(with->notes.begin(), with->notes.end(), note), with->notes.end()) << note;
}

}  // namespace

namespace {

// A PNG file's chunks, and the file made again from them with their checksums.
struct Chunk {
  // The four letters of the type and the data alone; length and checksum are left out because
  // png_of works them out again.
  std::string type;
  Bytes body;
};
// Starts after the 8-byte signature and moves on by 12 + n for each chunk, 12 being the length,
// type and checksum together. The stated length is used without a check, so the input must be a
// complete, well-formed PNG.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t n = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 | std::size_t(png[at + 2]) << 8 | png[at + 3];
    out.push_back({std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)),
                   Bytes(png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + n))});
    at += 12 + n;
  }
  return out;
}
// Computes length and checksum from the current body, so a chunk changed by a test still passes
// the PNG checks and the change itself is what the reader meets.
Bytes png_of(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& c : chunks) {
    const std::uint32_t n = std::uint32_t(c.body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
    Bytes body(c.type.begin(), c.type.end());
    body.insert(body.end(), c.body.begin(), c.body.end());
    out.insert(out.end(), body.begin(), body.end());
    const auto crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(crc >> s));
  }
  return out;
}
// A PNG may spread one zlib stream over several IDAT chunks, so the bodies are joined in file
// order before the stream is used or compared.
Bytes idat_of(const Bytes& png) {
  Bytes z;
  for (const auto& c : chunks_of(png))
    if (c.type == "IDAT") z.insert(z.end(), c.body.begin(), c.body.end());
  return z;
}

}  // namespace

// An opaque 8-bit RGB PNG file's compressed rows go into the file as they are, behind the
// predictor, when nothing is to change its samples; every doubt takes the decoding road.
// Samples taken out of wider pixels a row at a time are filtered as the same samples alone.
TEST(PdfExportImages, PredictedRowsOfSomeSamplesOfEachPixel) {
  namespace ex = tindrel_pdf::exporting;
  const std::uint32_t w = 37, h = 150;  // more rows than one task takes
  Bytes rgba(std::size_t(w) * h * 4);
  // A row has 37 x 4 = 148 bytes, so i / 148 is the row number and each row differs from the one
  // above it.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t((i * 31 + i / 148 * 7) % 253);
  struct Case {
    // The first sample taken from each four-sample pixel and how many follow on: 0 and 3 give the
    // colours without alpha, 3 and 1 the alpha alone.
    unsigned first, colors;
  } const cases[] = {{0, 3}, {3, 1}, {0, 1}, {1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.colors);
    Bytes alone;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
      alone.insert(alone.end(), rgba.begin() + std::ptrdiff_t(i * 4 + c.first),
                   rgba.begin() + std::ptrdiff_t(i * 4 + c.first + c.colors));
    // The expected bytes come from the chosen samples packed tightly beforehand, so the versions
    // that pick them out of wider pixels are measured against the plain one.
    const Bytes whole = ex::png_predicted(alone, w, h, c.colors, 8);
    EXPECT_EQ(ex::png_predicted_of(rgba, w, h, 4, c.first, c.colors), whole);
    // Any stretch of those bytes made alone: from a row's start or inside one, across rows, to the end.
    const std::size_t line = std::size_t(w) * c.colors + 1;
    // The pair line - 1 and 2 takes the last byte of one row and the filter byte of the next.
    // Empty stretches are allowed anywhere, even exactly at the end.
    const std::pair<std::size_t, std::size_t> stretches[] = {
        {0, whole.size()}, {0, 1}, {0, line}, {line, line}, {line - 1, 2}, {5, 3 * line}, {whole.size() - 1, 1},
        {whole.size() - line - 3, line + 3}, {7, 0}, {whole.size(), 0}};
    for (const auto& [offset, size] : stretches) {
      SCOPED_TRACE(testing::Message() << offset << " for " << size);
      // Filled with a marker first, so a byte the call leaves unwritten shows up in the
      // comparison.
      Bytes part(size, 0xEE);
      ASSERT_TRUE(ex::png_predicted_part(rgba, w, h, 4, c.first, c.colors, offset, part));
      EXPECT_EQ(part, Bytes(whole.begin() + std::ptrdiff_t(offset), whole.begin() + std::ptrdiff_t(offset + size)));
    }
    Bytes past(2);
    EXPECT_FALSE(ex::png_predicted_part(rgba, w, h, 4, c.first, c.colors, whole.size() - 1, past));
    // An empty stretch that starts beyond the end is refused, though one that starts exactly at
    // the end was accepted above.
    EXPECT_FALSE(ex::png_predicted_part(rgba, w, h, 4, c.first, c.colors, whole.size() + 1, std::span(past).first(0)));
  }
  // Too few pixels, or samples past the pixel: nothing.
  EXPECT_TRUE(ex::png_predicted_of(tindrel_pdf::ByteView(rgba).first(rgba.size() - 4), w, h, 4, 0, 3).empty());
  // Samples 2, 3 and 4 are asked for, but a four-sample pixel ends at 3.
  EXPECT_TRUE(ex::png_predicted_of(rgba, w, h, 4, 2, 3).empty());
  Bytes one(1);
  EXPECT_FALSE(ex::png_predicted_part(tindrel_pdf::ByteView(rgba).first(rgba.size() - 4), w, h, 4, 0, 3, 0, one));
  EXPECT_FALSE(ex::png_predicted_part(rgba, w, h, 4, 2, 3, 0, one));
}

TEST(PdfExportImages, OpaqueRgbPngRowsPassThrough) {
  using tindrel_pdf::exporting::Downsample;
  using tindrel_pdf::exporting::ImageFormat;
  using tindrel_pdf::exporting::ImageSettings;
  const std::uint32_t w = 40, h = 30;
  Bytes rgb(std::size_t(w) * h * 3), grey(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 29 + i / 120 * 7) % 256);
  // i / 3 is the same for the three samples of a pixel, so this RGB picture holds nothing but
  // greys.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i / 3 % 200);
  const Bytes colour = *tl::image::encode_png({w, h, tl::image::Layout::Rgb8, rgb});
  // Puts the extra chunk right after IHDR, since gAMA and tRNS have to come before the picture
  // data.
  auto with = [&](const Chunk& extra) {
    auto c = chunks_of(colour);
    c.insert(c.begin() + 1, extra);
    return png_of(c);
  };
  auto damaged = chunks_of(colour);
  for (auto& c : damaged)
    if (c.type == "IDAT") c.body[c.body.size() / 2] ^= 0x55;
  // The same rows stored without compression.
  auto stored = chunks_of(colour);
  {
    const Bytes z = idat_of(colour);
    // Each of the 30 rows has 40 x 3 samples and a filter byte, 121 bytes, so 3630 in all.
    // uncompress needs the room stated beforehand and fails if it is too small.
    Bytes rows(std::size_t(w * 3 + 1) * h);
    uLongf n = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &n, z.data(), uLong(z.size())), Z_OK);
    uLongf m = compressBound(n);
    Bytes plain(m);
    // Level 0 wraps the rows in a valid zlib stream without shrinking them, so only the missing
    // compression sets this file apart.
    ASSERT_EQ(compress2(plain.data(), &m, rows.data(), n, 0), Z_OK);
    plain.resize(m);
    std::erase_if(stored, [](const Chunk& c) { return c.type == "IDAT"; });
    // The old IDAT chunks are gone by now, so the place before the last chunk puts the new one
    // directly ahead of IEND.
    stored.insert(stored.end() - 1, Chunk{"IDAT", plain});
  }
  ImageSettings as_jpeg;
  as_jpeg.color.format = ImageFormat::Jpeg;
  ImageSettings smaller;
  smaller.color.downsample = Downsample::Average;
  smaller.color.ppi = 36;
  smaller.color.above_ppi = 40;
  struct Case {
    const char* name;
    Bytes png;
    ImageSettings settings;
    bool cmyk;
    bool passed;
  };
  // Only the untouched file and the one with a text chunk, which doesn't affect the samples, may
  // pass. The others each give one reason to decode: samples that are all grey, chunks that change
  // how samples are read, damaged or uncompressed rows, or settings that ask for other data.
  const Case cases[] = {
      {"colour", colour, {}, false, true},
      {"text chunk", with({"tEXt", Bytes{'a', 0, 'b'}}), {}, false, true},
      {"all grey", *tl::image::encode_png({w, h, tl::image::Layout::Rgb8, grey}), {}, false, false},
      {"gamma", with({"gAMA", Bytes{0, 1, 0x86, 0xA0}}), {}, false, false},
      {"colour key", with({"tRNS", Bytes{0, 1, 0, 2, 0, 3}}), {}, false, false},
      {"damaged rows", png_of(damaged), {}, false, false},
      {"rows stored uncompressed", png_of(stored), {}, false, false},
      {"JPEG asked for", colour, as_jpeg, false, false},
      {"downsampled", colour, smaller, false, false},
      {"CMYK output", colour, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = tindrel_pdf::exporting::prepare_image(c.png, w, h, c.settings, c.cmyk);
    if (!c.passed) {
      // No picture at all is accepted too, since for the refused cases it only matters that the
      // rows weren't passed on.
      EXPECT_TRUE(!out.image || !out.image->predicted);
      continue;
    }
    ASSERT_TRUE(out.image);
    EXPECT_TRUE(out.image->predicted);
    EXPECT_EQ(out.image->color_space, "/DeviceRGB");
    EXPECT_FALSE(out.image->alpha);
    // Passing through means byte for byte: the data must be the joined IDAT stream itself, not an
    // equal picture compressed again.
    EXPECT_EQ(out.image->data, idat_of(c.png));
  }

  // In a file: drawn as the same pixels decoded and compressed again are (an RGBA file of them).
  Bytes rgba;
  // Alpha 255 throughout keeps the look the same, but the file is no longer plain RGB, so its rows
  // can't be passed on as they are.
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  auto exported = [&](const Bytes& png, const std::string& name) {
    Document doc = Document::make(w, h);
    doc.images.insert_or_assign("p", tindrel_doc::EmbeddedImage::png(png));
    place(doc, 40, "p", w, h, Affine{1, 0, 0, 1, 0, 0});
    const auto r = export_document(doc, fixed_date());
    // The ASSERT macros return without a value, which a function returning Bytes can't do, so a
    // failure is recorded here and an empty result returned.
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return Bytes{};
    qpdf_check(r->bytes, name);
    return r->bytes;
  };
  const Bytes passed = exported(colour, "passed_rows");
  const Bytes decoded = exported(*tl::image::encode_png({w, h, tl::image::Layout::Rgba8, rgba}), "decoded_rows");
  const Bytes z = idat_of(colour);
  EXPECT_NE(std::string(passed.begin(), passed.end()).find(std::string(z.begin(), z.end())), std::string::npos);
  // Makes sure that the second file took the other road; otherwise the pictures compared below
  // would come from the same bytes.
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()).find(std::string(z.begin(), z.end())), std::string::npos);
  const auto a = page_pixels(passed, "passed_rows"), b = page_pixels(decoded, "decoded_rows");
  // The skip stands after the checks on the bytes, so those still count where the pages can't be
  // drawn.
  if (!a || !b) GTEST_SKIP() << "pdftoppm is needed";
  // The page is as many points wide as the picture has pixels, so one pixel is drawn per point and
  // no scaling blurs the comparison.
  EXPECT_EQ(a->width, w);
  EXPECT_EQ(a->rgb, b->rgb);
}
