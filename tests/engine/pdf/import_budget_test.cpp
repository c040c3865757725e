// What one page may draw: a small file whose forms draw one another over and over, or whose stream
// inflates to a billion operators, stops at the page's bound with a note instead of taking all the
// memory and time there is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/pdf/import.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

std::string page_object(const std::string& resources) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + resources + " >> /Contents 4 0 R >>";
}

std::string repeated(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Compressed as one zlib stream: `piece` repeated `count` times.
std::string deflated(const std::string& piece, std::size_t count) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (std::size_t i = 0; i < count; ++i) pump(piece, Z_NO_FLUSH);
  pump({}, Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::size_t count_paths(const nd::Node& n) {
  if (std::holds_alternative<nd::kind::Path>(n.kind)) return 1;
  std::size_t total = 0;
  if (const auto* children = nd::children_of(n.kind))
    for (const auto& c : *children) total += count_paths(*c);
  return total;
}

struct Imported {
  std::size_t paths = 0;
  std::vector<std::string> notes;
};

Imported import_with(const Bytes& pdf, std::uint64_t draw_limit, std::chrono::milliseconds time_limit = {}) {
  ImportOptions o;
  o.draw_limit = draw_limit;
  o.time_limit = time_limit;
  const auto r = import_pages(pdf, o);
  EXPECT_TRUE(r) << r.error().text();
  Imported out;
  if (!r) return out;
  for (const auto& layer : r->document.layers) out.paths += count_paths(*layer);
  out.notes = r->notes;
  return out;
}

bool has_note(const Imported& r, const std::string& text) {
  return std::find(r.notes.begin(), r.notes.end(), text) != r.notes.end();
}

}  // namespace

TEST(PdfImportBudget, APageDrawsUpToItsBound) {
  struct Case {
    std::size_t fills;
    std::size_t paths;
    bool noted;
  } cases[] = {{49, 49, false}, {50, 50, false}, {51, 50, true}};
  for (const auto& c : cases) {
    const auto pdf = pdf_test::pdf_of_objects(
        {kCatalog, kPages, page_object(""), pdf_test::stream_object("", repeated("10 10 5 5 re f\n", c.fills))});
    const auto r = import_with(pdf, 50);
    EXPECT_EQ(r.paths, c.paths) << c.fills;
    EXPECT_EQ(has_note(r, "what a page draws past its first 50 objects was left out"), c.noted) << c.fills;
  }
}

TEST(PdfImportBudget, FormsDrawingEachOtherStopAtTheBound) {
  // Thirty forms, each drawing the next four times: 4^29 squares from a file of 3 KB.
  std::vector<std::string> objects{kCatalog, kPages, page_object("/XObject << /A 5 0 R >>"),
                                   pdf_test::stream_object("", "/A Do")};
  constexpr int kDepth = 30;
  for (int i = 0; i < kDepth; ++i) {
    const bool last = i == kDepth - 1;
    const std::string res = last ? "" : "/Resources << /XObject << /A " + std::to_string(6 + i) + " 0 R >> >>";
    objects.push_back(pdf_test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + res,
                                              last ? "10 10 5 5 re f" : "/A Do /A Do /A Do /A Do"));
  }
  const auto r = import_with(pdf_test::pdf_of_objects(objects), 5000);
  EXPECT_GT(r.paths, 0u);
  EXPECT_LE(r.paths, 5000u);
  EXPECT_TRUE(has_note(r, "what a page draws past its first 5000 objects was left out"));
}

TEST(PdfImportBudget, AStreamThatInflatesWithoutEndIsCutShort) {
  // 256 MiB of q Q behind two Flate filters, 60 KB in the file: the run ends once the page has
  // saved its state as often as it may draw.
  const std::string inner = deflated(repeated("q Q ", 1 << 16), 1024);
  const std::string outer = deflated(inner, 1);
  const auto pdf =
      pdf_test::pdf_of_objects({kCatalog, kPages, page_object(""),
                                "<< /Length " + std::to_string(outer.size()) +
                                    " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" + outer + "\nendstream"});
  ASSERT_LT(pdf.size(), 100'000u);
  const auto r = import_with(pdf, 1000);
  EXPECT_TRUE(has_note(r, "part of page 1 couldn't be read: it draws too much"));
  EXPECT_TRUE(has_note(r, "what a page draws past its first 1000 objects was left out"));
}

TEST(PdfImportBudget, APageThatRunsPastItsClockKeepsWhatItDrew) {
  // A square, then eight million `1 w` (which never reach the device), then another square; the
  // clock at 50 ms of the run's time, where the `1 w` take about a second. Once the clock has
  // run out nothing more is drawn: the first square stays, the second is left out.
  const std::string filler = deflated(repeated("1 w ", 1 << 16), 128);
  const std::string flate = "/Filter /FlateDecode /Length ";
  auto stream = [&](const std::string& dict, const std::string& body) {
    return "<< " + dict + flate + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
  };
  const std::string first = deflated("10 10 5 5 re f\n", 1), second = deflated("\n20 20 5 5 re f\n", 1);
  const std::string form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 200 200] ";
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::chrono::milliseconds limit;
    std::size_t paths;
    bool noted;
  } cases[] = {
      // The page's own content, in three streams.
      {"content",
       {kCatalog, kPages,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents [4 0 R 5 0 R 6 0 R] >>",
        stream("", first), stream("", filler), stream("", second)},
       std::chrono::milliseconds(50),
       1,
       true},
      // A form of them drawn twice between the squares.
      {"form",
       {kCatalog, kPages, page_object("/XObject << /A 5 0 R >>"),
        pdf_test::stream_object("", "10 10 5 5 re f /A Do /A Do 20 20 5 5 re f"), stream(form_dict, filler)},
       std::chrono::milliseconds(50),
       1,
       true},
      // A page well inside its clock keeps both squares.
      {"short",
       {kCatalog, kPages, page_object("/XObject << /A 5 0 R >>"),
        pdf_test::stream_object("", "10 10 5 5 re f /A Do 20 20 5 5 re f"),
        pdf_test::stream_object(form_dict, repeated("1 w ", 1000))},
       std::chrono::milliseconds(50),
       2,
       false},
  };
  for (const auto& c : cases) {
    const auto pdf = pdf_test::pdf_of_objects(c.objects);
    ASSERT_LT(pdf.size(), 100'000u) << c.name;
    const auto r = import_with(pdf, 0, c.limit);
    EXPECT_EQ(r.paths, c.paths) << c.name;
    EXPECT_EQ(has_note(r, "part of page 1 couldn't be read: it runs too long (more than 0.05 seconds)"), c.noted)
        << c.name;
    EXPECT_EQ(r.notes.size(), c.noted ? 1u : 0u) << c.name;
  }
}
