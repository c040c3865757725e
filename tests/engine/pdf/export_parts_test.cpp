// Export rules checked on the written files: dates, the editing data's attachment, PDF/A-2b.
#include <gtest/gtest.h>

#include <string>

#include "common/image_jpeg.hpp"
#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/text.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/import.hpp"
#include "export_checks.hpp"
#include "tests/engine/pdf/fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::exporting;
using namespace export_checks;

// Dates out of range are limited in seconds before they are turned into a calendar date.
TEST(PdfExportParts, DatesLimitedBeforeConversion) {
  struct Case {
    std::int64_t seconds;
    const char* date;
  };
  const Case cases[] = {
      {0, "D:19700101000000Z"},
      {-1, "D:19691231235959Z"},
      {1709629679, "D:20240305090759Z"},
      {253402300799, "D:99991231235959Z"},
      {253402300800, "D:99991231235959Z"},  // one second past the last
      {1000000000000, "D:99991231235959Z"},
      {-62167219200, "D:00000101000000Z"},
      {-62167219201, "D:00000101000000Z"},
      {-100000000000, "D:00000101000000Z"},
      {INT64_MIN, "D:00000101000000Z"},
      {INT64_MAX, "D:99991231235959Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_date(c.seconds), c.date) << c.seconds;
  // The XMP dates follow.
  Document doc = Document::make(100, 100);
  for (const auto& [seconds, text] : {std::pair<std::int64_t, std::string>{-100000000000, "0000-01-01T00:00:00Z"},
                                      {253402300800, "9999-12-31T23:59:59Z"}}) {
    ExportSettings s;
    s.creation_date = seconds;
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    const std::string body(r->bytes.begin(), r->bytes.end());
    EXPECT_NE(body.find("<xmp:CreateDate>" + text + "</xmp:CreateDate>"), std::string::npos) << text;
  }
}

ExportSettings with_editing(const Document& doc) {
  ExportSettings s = fixed_date();
  s.preserve_editing = true;
  const std::string json = tl::json::write(tindrel_doc::document_to_json(doc));
  s.native_document = Bytes(json.begin(), json.end());
  return s;
}

// The editing data is found by the catalog's embedded files, as any program may have rewritten
// the file: after qpdf rewrote it (objects in object streams, new numbers) it is still found and
// current; an encrypted export gives the data in the clear or nothing, never its ciphertext.
TEST(PdfExportParts, EditingDataFoundThroughTheCatalog) {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 10, 10, 60, 60, tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), {}, 1.0f}));
  const ExportSettings s = with_editing(doc);
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  const auto found = import::find_editing_data(r->bytes);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, *s.native_document);
  EXPECT_TRUE(found->pages_match);

  for (const std::string flags : {"", "--object-streams=generate --compress-streams=y", "--qdf --object-streams=disable"}) {
    SCOPED_TRACE(flags);
    const auto in = write_temp(r->bytes, "editing_in");
    const std::string out = testing::TempDir() + "/export_editing_qpdf.pdf";
    ASSERT_TRUE(run("qpdf " + flags + " '" + in + "' '" + out + "'"));
    const auto rewritten = pdf_test::read_file(out);
    const auto again = import::find_editing_data(rewritten);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, *s.native_document);
    EXPECT_TRUE(again->pages_match);
    const auto imported = import::import_pages(rewritten, {});
    ASSERT_TRUE(imported) << imported.error().text();
    ASSERT_TRUE(imported->editing);
    EXPECT_EQ(imported->editing->data, *s.native_document);
  }

  ExportSettings locked = s;
  locked.security.open_password = "secret";
  const auto enc = export_document(doc, locked);
  ASSERT_TRUE(enc) << enc.error().text();
  EXPECT_FALSE(import::find_editing_data(enc->bytes));  // can't be opened without the password
  const auto opened = import::find_editing_data(enc->bytes, "secret");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, *s.native_document);
  EXPECT_TRUE(opened->pages_match);
  ExportSettings copy_guarded = s;
  copy_guarded.security.permissions_password = "owner";
  const auto guarded = export_document(doc, copy_guarded);
  ASSERT_TRUE(guarded) << guarded.error().text();
  const auto clear = import::find_editing_data(guarded->bytes);  // opens with no password: decrypted
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->data, *s.native_document);
}

// A page whose size isn't a whole number of float steps (A4, or an artboard grown by bleed and marks)
// still reads back as current: the reader reports its media box in single precision.
TEST(PdfExportParts, EditingDataCurrentForEveryPageSize) {
  struct Case {
    double width, height, bleed;
    bool marks;
  };
  const Case cases[] = {
      {200, 100, 0, false}, {595.28, 841.89, 0, false}, {200, 200, 9, true}, {612.3, 792.1, 3.3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Document doc = Document::make(c.width, c.height);
    add(doc, rect(10, 10, 10, 60, 60, tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), {}, 1.0f}));
    ExportSettings s = with_editing(doc);
    s.bleed.top = s.bleed.bottom = s.bleed.left = s.bleed.right = c.bleed;
    s.marks.trim_marks = s.marks.page_info = c.marks;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    const auto found = import::find_editing_data(r->bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, *s.native_document);
    EXPECT_TRUE(found->pages_match);
  }
}

}  // namespace

namespace {

// The written objects of a PDF/A-2b export held against the clauses of ISO 19005-2 it can break:
// colour spaces and the output intent (6.2.4), embedded fonts (6.2.11.4), no encryption (6.1.3),
// the XMP identification (6.6.4), transparency groups (6.4).
TEST(PdfExportParts, PdfA2bObjectsConform) {
  export_checks::PinnedFonts pinned;
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 10, 10, 40, 40, tindrel_color::SolidPaint{tindrel_color::Color::gray(0.4f), {}, 1.0f}));
  add(doc, rect(11, 50, 10, 80, 40, tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), {}, 1.0f}));
  add(doc, rect(12, 90, 10, 120, 40, tindrel_color::SolidPaint{tindrel_color::Color::cmyk(0, 1, 0, 0), {}, 1.0f}));
  Node half = rect(13, 100, 20, 150, 60, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 1), {}, 1.0f});
  half.opacity = 0.5f;
  half.blend = tindrel_doc::BlendMode::Multiply;
  add(doc, std::move(half));
  tindrel_doc::CharStyle cs;
  cs.font_family = "Nimbus Sans";
  cs.font_style = "Regular";
  cs.size = 18;
  cs.fill = tindrel_color::SolidPaint{tindrel_color::Color::gray(0), {}, 1.0f};
  add(doc, Node::make(14, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 80, "Archive", cs)}));
  ExportSettings s = fixed_date();
  s.standard = 1;
  s.pdf_version = 4;
  s.compress = false;
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "pdfa");
  const std::string body(r->bytes.begin(), r->bytes.end());
  const auto path = write_temp(r->bytes, "pdfa");

  // 6.2.4.3: device grey and RGB only under a PDF/A output intent (or a default space), CMYK only
  // with DefaultCMYK: the file has one output intent, GTS_PDFA1, with a three-component profile.
  EXPECT_NE(body.find(" g\n"), std::string::npos);  // the grey is painted as device grey
  const auto intent = body.find("/Type/OutputIntent/S/GTS_PDFA1");
  ASSERT_NE(intent, std::string::npos);
  EXPECT_EQ(body.find("/S/GTS_PDFA1", intent + 30), std::string::npos);
  EXPECT_EQ(body.find("/S/GTS_PDFX"), std::string::npos);
  const auto dest = body.find("/DestOutputProfile ", intent);
  ASSERT_NE(dest, std::string::npos);
  const auto profile_num = body.substr(dest + 19, body.find(' ', dest + 19) - dest - 19);
  const auto profile_at = body.find("\n" + profile_num + " 0 obj\n");
  ASSERT_NE(profile_at, std::string::npos);
  EXPECT_EQ(body.compare(profile_at + profile_num.size() + 8, 6, "<</N 3"), 0) << body.substr(profile_at, 60);
  EXPECT_NE(body.find("/OutputIntents["), std::string::npos);
  if (body.find(" k\n") != std::string::npos || body.find("/DeviceCMYK") != std::string::npos) {
    EXPECT_NE(body.find("/DefaultCMYK[/ICCBased "), std::string::npos);
  }
  // pdfinfo reads the intent's profile and every colour of the page as valid.
  ASSERT_TRUE(run("pdfinfo '" + path + "'"));

  // 6.2.11.4: every font embedded.
  const auto fonts = run("pdffonts '" + path + "'");
  ASSERT_TRUE(fonts);
  std::size_t listed = 0;
  for (std::size_t at = 0, line = 0; at < fonts->size(); ++line) {
    const auto end = std::min(fonts->find('\n', at), fonts->size());
    const std::string row = fonts->substr(at, end - at);
    if (line >= 2 && !row.empty()) {
      ++listed;
      EXPECT_NE(row.find(" yes "), std::string::npos) << row;  // emb
    }
    at = end + 1;
  }
  EXPECT_GE(listed, 1u);

  // 6.1.3: no encryption, and none can be asked for.
  EXPECT_EQ(body.find("/Encrypt"), std::string::npos);
  ExportSettings locked = s;
  locked.security.permissions_password = "x";
  EXPECT_FALSE(export_document(doc, locked));

  // ISO 19005-2 6.6.4: the XMP packet identifies PDF/A-2, conformance B, and is the catalog's metadata.
  EXPECT_NE(body.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(body.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(body.find("/Metadata "), std::string::npos);

  // 6.4: with the output intent present, a page that holds transparency needs no group space of
  // its own; any group space named is not a device space other than the intent's.
  EXPECT_NE(body.find("/BM/Multiply"), std::string::npos);
  EXPECT_EQ(body.find("/CS/DeviceCMYK"), std::string::npos);
}

}  // namespace

namespace {

std::string pdf_stream(const std::string& dict, const std::string& data) { return pdf_test::stream_object(dict, data); }
Bytes pdf_of(const std::vector<std::string>& objects) { return pdf_test::pdf_of_objects(objects); }


// An RGB JPEG with a soft mask, imported and exported: the JPEG's own bytes go into the export as
// a DCT stream (not decoded and written again as Flate), its mask beside it.
TEST(PdfExportParts, MaskedJpegKeepsItsStream) {
  const std::uint32_t w = 16, h = 16;
  std::vector<std::uint8_t> rgb(w * h * 3), alpha(w * h);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    rgb[i * 3] = std::uint8_t(i * 7), rgb[i * 3 + 1] = std::uint8_t(255 - i), rgb[i * 3 + 2] = 90;
    alpha[i] = std::uint8_t((i % w) * 16);
  }
  const auto jpeg = tl::image::encode_jpeg({w, h, tl::image::Layout::Rgb8, rgb}, 90);
  ASSERT_TRUE(jpeg);
  const std::string jpeg_text(jpeg->begin(), jpeg->end());
  const auto pdf = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >> "
                           "/Contents 4 0 R >>",
                           pdf_stream("", "q 80 0 0 80 10 10 cm /Im Do Q"),
                           pdf_stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                      "/BitsPerComponent 8 /Filter /DCTDecode /SMask 6 0 R",
                                      jpeg_text),
                           pdf_stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                      std::string(alpha.begin(), alpha.end()))});
  const auto r = import::import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  ExportSettings s = fixed_date();
  s.compress = false;
  const auto out = export_document(r->document, s);
  ASSERT_TRUE(out) << out.error().text();
  qpdf_check(out->bytes, "masked_jpeg");
  const std::string body(out->bytes.begin(), out->bytes.end());
  EXPECT_NE(body.find(jpeg_text), std::string::npos);
  EXPECT_NE(body.find("/DCTDecode"), std::string::npos);
  // Drawn as the original: the mask still fades the picture from left to right.
  const auto original = page_pixels(pdf, "masked_jpeg_original");
  const auto exported = page_pixels(out->bytes, "masked_jpeg_export");
  ASSERT_TRUE(original && exported);
  EXPECT_LT(mean_difference(*original, *exported), 3.0);
}

}  // namespace

namespace {

// A damaged JPEG that the import kept is written as it came, not dropped.
TEST(PdfExportParts, DamagedJpegWrittenAsItCame) {
  const std::uint32_t w = 32, h = 32;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 13);
  auto jpeg = tl::image::encode_jpeg({w, h, tl::image::Layout::Rgb8, rgb}, 90);
  ASSERT_TRUE(jpeg);
  // Cut inside the scan, and a restart marker where none belongs.
  jpeg->resize(jpeg->size() * 2 / 3);
  jpeg->push_back(0xFF), jpeg->push_back(0xD3);
  const std::string jpeg_text(jpeg->begin(), jpeg->end());
  const auto pdf = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >> "
                           "/Contents 4 0 R >>",
                           pdf_stream("", "q 80 0 0 80 10 10 cm /Im Do Q"),
                           pdf_stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceRGB "
                                      "/BitsPerComponent 8 /Filter /DCTDecode",
                                      jpeg_text)});
  const auto r = import::import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->document.images.size(), 1u);
  ExportSettings s = fixed_date();
  s.compress = false;
  const auto out = export_document(r->document, s);
  ASSERT_TRUE(out) << out.error().text();
  // (qpdf --check decodes the JPEG and warns of its damage, as it does on the original.)
  const std::string body(out->bytes.begin(), out->bytes.end());
  EXPECT_NE(body.find(jpeg_text), std::string::npos);
  for (const auto& n : out->notes) EXPECT_EQ(n.find("skipped"), std::string::npos) << n;
}

}  // namespace

namespace {

// A one-page PDF (media box 0 0 612 792, no content) whose EmbeddedFiles tree holds one /Filespec
// dictionary `depth` levels of Kids below its root.
std::vector<std::uint8_t> attachment_pdf(int depth, const std::string& uf, const std::string& f, const std::string& desc) {
  std::vector<std::string> o;
  o.push_back("<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 6 0 R >> >>");
  o.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  o.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  o.push_back(pdf_test::stream_object("/Type /EmbeddedFile", "{\"x\":1}"));
  std::string spec = "<< /Type /Filespec";
  if (!uf.empty()) spec += " /UF (" + uf + ")";
  if (!f.empty()) spec += " /F (" + f + ")";
  o.push_back(spec + " /Desc (" + desc + ") /EF << /F 4 0 R >> >>");
  for (int d = 0; d < depth; ++d) o.push_back("<< /Kids [" + std::to_string(7 + d) + " 0 R] >>");
  o.push_back("<< /Names [(k) 5 0 R] >>");
  return pdf_test::pdf_of_objects(o);
}

TEST(PdfExportParts, EditingDataSearchByNameDepthAndHash) {
  const std::string desc = "Tindrel editing data; page hash ";
  const std::string blank_page = "e3448e6e29210cc0";  // FNV-1a of "[0 0 612 792]"
  struct Case {
    const char* name;
    int depth;
    std::string uf, f, desc;
    bool found, fresh;
  };
  const Case cases[] = {
      {"current", 0, "tindrel-editing.tindrel", "", desc + blank_page, true, true},
      {"stale", 0, "tindrel-editing.tindrel", "", desc + "0000000000000000", true, false},
      {"no recorded hash", 0, "tindrel-editing.tindrel", "", "notes", true, true},
      {"hash trimmed", 0, "tindrel-editing.tindrel", "", desc + "  " + blank_page + " ", true, true},
      {"other program's name", 0, "morvantil-editing.morvantil", "", desc + blank_page, true, true},
      {"F after another UF", 0, "other.json", "tindrel-editing.tindrel", "", true, true},
      {"foreign name", 0, "other.json", "other.json", "", false, false},
      {"16 levels down", 16, "tindrel-editing.tindrel", "", "", true, true},
      {"17 levels down", 17, "tindrel-editing.tindrel", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = import::find_editing_data(attachment_pdf(c.depth, c.uf, c.f, c.desc));
    ASSERT_EQ(r.has_value(), c.found);
    if (!r) continue;
    EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "{\"x\":1}");
    EXPECT_EQ(r->pages_match, c.fresh);
  }
}

}  // namespace
