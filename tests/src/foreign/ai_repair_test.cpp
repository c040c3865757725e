/*
 * Checks the repair helpers on small byte strings and documents first, then whole conversions
 * through convert_to_pdf. The conversion tests build their input in memory with illustrator_pdf,
 * which wraps a string as the private data stream of a tiny PDF. They vary that stream or cut the
 * finished file, then check the PDF signature or the exact error text. A change to the wording of
 * an error therefore has to be made here too. The tests share no state and read no files.
 */
#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

#include "src/foreign/ai_repair.hpp"

namespace {

namespace fo = app_lib::foreign;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(IllustratorRepair, ArLinesAreDropped) {
  // One input mixes LF, CRLF, lone CR and a last line with no ending. A line goes, together with
  // its ending, when it holds exactly a number and "Ar", with blanks allowed around both. "nan"
  // counts as a number, while "x", the byte FF, a trailing word or "AR" keeps the line.
  const std::string in =
      "800 Ar\n1e3 Ar\r\n-2.5\tAr\r  800   Ar  \n800 Ar x\nAr\nx Ar\r\n800 AR\r\nnan Ar\n\xff Ar\n7 Ar";
  auto [out, dropped] = fo::strip_ar_lines(bytes(in));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(text(out), "800 Ar x\nAr\nx Ar\r\n800 AR\r\n\xff Ar\n");
  auto [same, none] = fo::strip_ar_lines(bytes("0 A\r\n1 Ap\n"));
  EXPECT_FALSE(none);
  EXPECT_EQ(text(same), "0 A\r\n1 Ap\n");
}

TEST(IllustratorRepair, ExpandingTheCompressedTail) {
  const std::string body = "1 A\n800 Ar\n";
  // zlib reads n as the buffer's capacity and overwrites it with the compressed length, so z must
  // be resized before use or padding would follow the stream.
  uLongf n = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> z(n);
  compress2(z.data(), &n, reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9);
  z.resize(n);
  auto data = bytes("%!PS\n%AI12_CompressedData");
  data.insert(data.end(), z.begin(), z.end());
  // The marker itself disappears: what precedes it is kept and the inflated text follows directly.
  // Without a complete marker the input comes back unchanged, and a marker followed by something
  // other than zlib data is an error.
  EXPECT_EQ(text(fo::expand_private_data(data).value()), "%!PS\n" + body);
  EXPECT_EQ(text(fo::expand_private_data(bytes("short %AI12_Compres")).value()), "short %AI12_Compres");
  EXPECT_FALSE(fo::expand_private_data(bytes("%AI12_CompressedData not zlib")));
}

// Puts a 10 by 10 square with one corner at (x, y) into a 100 by 100 document. The artboard's name
// and value_a are set so that a test can see whether they survive the refit.
tindrel_doc::Document with_square(double x, double y) {
  auto doc = tindrel_doc::Document::make(100, 100);
  doc.artboards.front().name = "Board";
  doc.artboards.front().value_a = 3;
  tindrel_doc::Appearance look;
  look.items.push_back(tindrel_doc::FillLayer{});
  auto path = tindrel_doc::Node::path_with_appearance(doc.next_id++, tindrel_geom::path::rect_path({x, y}, {x + 10, y + 10}), look);
  auto& layer = std::get<tindrel_doc::node::kind::Layer>(doc.layers.front().make_mut().kind);
  layer.children.push_back(tindrel_doc::NodeRef::make(std::move(path)));
  return doc;
}

TEST(IllustratorRepair, ArtOffEveryArtboardGetsOneAroundIt) {
  auto away = with_square(200, 300);
  fo::fit_artboard_to_art(away);
  ASSERT_EQ(away.artboards.size(), 1u);
  EXPECT_EQ(away.artboards[0].name, "Board");
  EXPECT_EQ(away.artboards[0].value_a, 3u);
  EXPECT_EQ(away.artboards[0].x, 200);
  EXPECT_EQ(away.artboards[0].width, 10);
  // Touching the edge is still away; overlapping keeps the artboards.
  auto touching = with_square(100, 0);
  fo::fit_artboard_to_art(touching);
  EXPECT_EQ(touching.artboards[0].x, 100);
  // The square spans x 95 to 105, so 5 units of it lie on the 0 to 100 artboard; the one at 100
  // shares only the edge line.
  auto on = with_square(95, 0);
  fo::fit_artboard_to_art(on);
  EXPECT_EQ(on.artboards[0].x, 0);
  EXPECT_EQ(on.artboards[0].width, 100);
}

}  // namespace

#include "common/numbers.hpp"
#include "src/foreign/convert.hpp"

namespace {

std::string num(std::size_t v) { return tl::num::integer(std::uint64_t{v}); }

// A one-page PDF whose page keeps `data` as its Illustrator private data.
std::vector<std::uint8_t> illustrator_pdf(const std::string& data, bool deflated = false) {
  // The position in this list fixes the object number: index 0 becomes object 1, index 4 object 5.
  // The references inside the strings rely on that order. With `deflated`, data must already be
  // compressed, since only the filter name is added here.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
      " /PieceInfo << /Illustrator << /Private << /AIPrivateData1 5 0 R >> >> >> >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Length " + num(data.size()) + (deflated ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data +
          "\nendstream"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // Taken before the object is appended, so it is the offset of its first byte: 9 for object 1,
    // right after the header line.
    offsets.push_back(out.size());
    out += num(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + num(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    std::string n = num(o);
    // A cross-reference entry is exactly 20 bytes: ten offset digits, then these ten characters
    // including the space before the newline. Offset 9 is padded to 0000000009.
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + num(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + num(xref) +
         "\n%%EOF\n";
  return bytes(out);
}

TEST(IllustratorRoad, AiFilesConvertThroughTheReader) {
  // The closing LB is left off so that each case can add a line inside the layer.
  const std::string layer = "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n0 0 m 40 0 l 40 40 l f\n";
  auto pdf = fo::convert_to_pdf(illustrator_pdf(layer + "LB\n"), "ai");
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(text(*pdf).substr(0, 5), "%PDF-");
  // A reader failure is retried once without the "Ar" lines.
  auto retried = fo::convert_to_pdf(illustrator_pdf(layer + "800 Ar\nLB\n"), "ai");
  EXPECT_TRUE(retried) << retried.error();
  // This input has no "Ar" line to drop, so the retry can't help and the reader's error has to
  // reach the caller.
  auto failed = fo::convert_to_pdf(illustrator_pdf(layer + "1 Xz\nLB\n"), "ai");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "이 AI 파일의 그림 데이터를 읽지 못했습니다. (it has operators Tindrel doesn't know (Xz), which Tindrel doesn't read from it yet)");
}

// A copy whose compressed private data is damaged still holds that data: the failure says it is
// damaged, not that the file has none.
TEST(IllustratorRoad, DamagedCompressedDataIsNotMissingData) {
  const std::string layer = "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n0 0 m 40 0 l 40 40 l f\nLB\n";
  uLongf n = compressBound(static_cast<uLong>(layer.size()));
  std::string z(n, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(layer.data()),
                     static_cast<uLong>(layer.size())),
            Z_OK);
  z.resize(n);
  // Both copies are taken after the resize, so half of z is half of the real stream. The PDF
  // around them stays well formed, because /Length is computed from the damaged bytes.
  std::string flipped = z, cut = z.substr(0, z.size() / 2);
  // Flipping all eight bits guarantees a different byte, and index 3 lies past the two-byte zlib
  // header, so the compressed data is hit and not the header.
  flipped[3] = static_cast<char>(flipped[3] ^ 0xFF);
  const std::string damaged = "이 AI 파일의 그림 데이터를 읽지 못했습니다. (its zlib compression is damaged)";
  struct Row {
    const char* what;
    std::string stream;
    bool deflated;
    std::string error;  // empty: it converts
  };
  for (const auto& row : {Row{"intact", z, true, ""}, Row{"a byte flipped", flipped, true, damaged},
                          Row{"cut short", cut, true, damaged},
                          Row{"no compression, no data", "", false, "이 AI 파일에는 그림 데이터가 없습니다."}}) {
    SCOPED_TRACE(row.what);
    auto pdf = fo::convert_to_pdf(illustrator_pdf(row.stream, row.deflated), "ai");
    if (row.error.empty()) {
      EXPECT_TRUE(pdf) << pdf.error();
    } else {
      ASSERT_FALSE(pdf);
      EXPECT_EQ(pdf.error(), row.error);
    }
  }
}

// A download cut short before its private data: the file is said to be cut short, not to hold none.
TEST(IllustratorRoad, FileCutBeforeItsDataSaysSo) {
  const auto whole = illustrator_pdf("%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n0 0 m 40 0 l 40 40 l f\nLB\n");
  const std::string text_of(whole.begin(), whole.end());
  // The page refers to the data as "5 0 R", so this finds the object's own header. Cutting there
  // also removes the cross-reference table and trailer, while the page still names object 5.
  const auto at = text_of.find("5 0 obj");
  ASSERT_NE(at, std::string::npos);
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
  auto pdf = fo::convert_to_pdf(cut, "ai");
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), "이 AI 파일의 그림 데이터를 읽지 못했습니다. (the file is cut short or damaged)");
}

}  // namespace
