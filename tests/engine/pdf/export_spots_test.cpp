// Spot colours in exported files: their alternate colour spaces, checked by pdftoppm's render.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/color/color.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/lab_spot.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_pdf::exporting::export_document;

// Exports small documents painted with a spot swatch, searches the bytes for exact PDF syntax, and
// for some compares rendered pixels with the expected colour. The base is a 200 by 100 page whose
// swatch list gains "Lab Spot", in a colour of any model, and a rectangle over the whole page that
// uses the swatch by name. Gradient and tint tests draw a second shape over it. The searches
// depend on the writer's spacing and number format, so a harmless change there fails them too. Two
// tests call the Lab text functions directly, with no document.
Document spot_doc(const Color& c, bool keep_lab = true) {
  Document doc = Document::make(200, 100);
  doc.keep_lab = keep_lab;
  // The list is copied, extended and put back in a new Arc, which keeps the swatches the document
  // starts with.
  auto list = *doc.swatches;
  // The last flag makes the swatch a spot; without it the name would be exported in process
  // colour.
  list.push_back({"Lab Spot", tindrel_color::SolidPaint{c, {}, 1.0f}, true, true});
  doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
  add(doc, rect(10, 0, 0, 200, 100, tindrel_color::SolidPaint{c, std::string("Lab Spot"), 1.0f}));
  return doc;
}

// Straight-line distance in Lab between an eight-bit sRGB pixel and the wanted colour: 0 is an
// exact match, and a difference of 3 in a and 4 in b gives 5.
double delta_e(const std::array<int, 3>& rgb, float l, float a, float b) {
  const auto lab = tindrel_color::srgb_to_lab(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f);
  return std::hypot(lab[0] - l, lab[1] - a, lab[2] - b);
}

TEST(PdfExportSpots, LabSpotHasALabAlternateOfItsColour) {
  const auto r = export_document(spot_doc(Color::lab(60, 40, 20)), fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "spot_lab");
  const std::string text(r->bytes.begin(), r->bytes.end());
  // Tint 0 is white (L 100, a and b 0), tint 1 is the swatch's colour, and N 1 makes the way
  // between them linear: tint 0.5 gives 80 20 10.
  EXPECT_NE(text.find("[/Separation/Lab#20Spot[/Lab<</WhitePoint[0.9642 1 0.8252]/Range[-128 127 -128 127]>>]"
                      "<</FunctionType 2/Domain[0 1]/Range[0 100 -128 127 -128 127]/C0[100 0 0]/C1[60 40 20]/N 1>>]"),
            std::string::npos);
  const auto page = page_pixels(r->bytes, "spot_lab");
  ASSERT_TRUE(page);
  EXPECT_LT(delta_e(page->at(100, 50), 60, 40, 20), 2.0);
}

TEST(PdfExportSpots, OtherAlternatesAreEightBitCmyk) {
  // A tolerance of 0 leaves out the render check, and l, a and b are then unused.
  struct Case {
    const char* name;
    Color color;
    bool keep_lab;
    std::uint8_t level;
    float l, a, b;  // the colour the render should show, near enough
    double tolerance;
  };
  const Case cases[] = {
      // An RGB swatch: the alternate is its CMYK conversion, close to the colour in print terms.
      {"rgb", Color::rgb(0.2f, 0.4f, 0.8f), true, 0, 0, 0, 0, 0},
      // Lab converted at export when the document doesn't keep Lab colours.
      {"lab_converted", Color::lab(60, 40, 20), false, 0, 60, 40, 20, 12},
      // PDF/X-1a keeps CMYK alternates for Lab spots too.
      {"lab_x1a", Color::lab(60, 40, 20), true, 2, 60, 40, 20, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fixed_date();
    s.standard = c.level;
    if (c.level == 2) s.pdf_version = 1;
    const auto r = export_document(spot_doc(c.color, c.keep_lab), s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("spot_") + c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    const auto at = text.find("[/Separation/Lab#20Spot/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[");
    ASSERT_NE(at, std::string::npos);
    // The search includes the dictionary's opening brackets, because "/Lab" alone would also match
    // the spot's own name, /Lab#20Spot.
    EXPECT_EQ(text.find("/Lab<<"), std::string::npos);
    // Each ink a multiple of 1/255.
    const auto end = text.find(']', at + 80);
    const std::string inks = text.substr(at + 80, end - at - 80);
    std::size_t p = 0;
    int count = 0;
    while (p < inks.size()) {
      // After the last number find returns npos; taking the smaller value ends the piece at the
      // string's end, and q + 1 then stops the loop.
      const auto q = std::min(inks.find(' ', p), inks.size());
      const double v = tl::num::parse_f64(inks.substr(p, q - p)).value_or(-1);
      // Five decimals are enough for this margin: 128/255 is written 0.50196, and 0.50196 × 255 =
      // 127.9998.
      EXPECT_NEAR(v * 255, std::round(v * 255), 0.002) << inks;
      ++count, p = q + 1;
    }
    EXPECT_EQ(count, 4) << inks;
    if (c.tolerance > 0) {
      const auto page = page_pixels(r->bytes, std::string("spot_") + c.name);
      ASSERT_TRUE(page);
      EXPECT_LT(delta_e(page->at(100, 50), c.l, c.a, c.b), c.tolerance);
    }
  }
}

TEST(PdfExportSpots, GradientsOfOneSpotRunInItsTints) {
  using tindrel_color::GradientStop;
  // The axis runs from x 20 to x 180 inside a rectangle from 10 to 190, and the base document
  // supplies the spot swatch that the stops name.
  auto doc_with = [](std::vector<GradientStop> stops) {
    Document doc = spot_doc(Color::cmyk(0, 0.5f, 1, 0));
    tindrel_color::GradientPaint g;
    g.gradient.kind = tindrel_color::GradientKind::Linear;
    g.gradient.stops = std::move(stops);
    g.geom = tindrel_color::GradientGeom{{20, 0}, {180, 0}, 1.0, std::nullopt};
    add(doc, rect(11, 10, 10, 190, 90, g));
    return doc;
  };
  auto stop = [](float offset, Color c, std::optional<std::string> swatch, float tint) {
    GradientStop st;
    st.offset = offset, st.color = c, st.swatch = std::move(swatch), st.tint = tint;
    return st;
  };
  // White to the spot: a shading in the separation, tints 0 to 0.6.
  const auto pure = export_document(doc_with({stop(0, Color::rgb(1, 1, 1), {}, 1), stop(1, Color::cmyk(0, 0.5f, 1, 0), "Lab Spot", 0.6f)}),
                                    fixed_date());
  ASSERT_TRUE(pure) << pure.error().text();
  qpdf_check(pure->bytes, "spot_gradient");
  // An empty list shows that the export didn't fall back to process colours, which would add the
  // note checked at the end.
  EXPECT_TRUE(pure->notes.empty());
  const std::string text(pure->bytes.begin(), pure->bytes.end());
  EXPECT_NE(text.find("/ShadingType 2/ColorSpace "), std::string::npos);
  // A separation has one component, so each end is a single number: white without a swatch counts
  // as tint 0, and the spot's stop gives its own tint, 0.6.
  EXPECT_NE(text.find("/C0[0]/C1[0.6]"), std::string::npos);
  const auto page = page_pixels(pure->bytes, "spot_gradient");
  ASSERT_TRUE(page);
  // Paper white at the start, orange ink towards the end.
  EXPECT_GT(page->at(22, 50)[2], 240);
  // Index 2 is blue, the channel that the spot's full yellow takes away. With a pixel to a unit, x
  // 178 lies at (178 − 20) / 160 = 0.9875 of the axis, a tint of about 0.59, while x 22 has less
  // than 0.01.
  EXPECT_LT(page->at(178, 50)[2], 180);
  // A second colour: process colours and the note.
  const auto mixed = export_document(doc_with({stop(0, Color::rgb(0, 0, 1), {}, 1), stop(1, Color::cmyk(0, 0.5f, 1, 0), "Lab Spot", 1)}),
                                     fixed_date());
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->notes, std::vector<std::string>{"gradients mixing a spot color with other colors are exported in process colors"});
}

// Numbers are rounded to four decimals and lose trailing zeros, and a negative value that rounds
// to zero is written without its sign.
TEST(PdfExportSpots, LabNumbers) {
  using tindrel_pdf::lab_spot::format_number;
  EXPECT_EQ(format_number(100), "100");
  EXPECT_EQ(format_number(0.96422f), "0.9642");
  EXPECT_EQ(format_number(0.82521f), "0.8252");
  EXPECT_EQ(format_number(-0.00001f), "0");
  EXPECT_EQ(format_number(12.34567f), "12.3457");
}

}  // namespace

namespace {

// A solid paint's tint: a spot or the registration colour carries it in eight bits; a process
// colour holds it already (the paint's colour is the tinted one) and goes out as it is, as the
// screen draws it.
TEST(PdfExportSpots, TintsOfSolidPaints) {
  // A tint of 0.5 becomes the byte 128 (127.5 rounded up), written as 128/255 = 0.50196. The
  // process cases show the same number because their colour components are 0.5, not because the
  // tint is applied to them.
  struct Case {
    const char* name;
    tindrel_color::SolidPaint paint;
    const char* op;  // the fill operator as written
    bool registration;  // the all-colourants separation is written
  };
  const Case cases[] = {
      {"process", {Color::rgb(1, 0.5f, 0.5f), {}, 0.5f}, "\n1 0.50196 0.50196 rg\n", false},
      {"unknown_swatch", {Color::rgb(1, 0.5f, 0.5f), std::string("No Such"), 0.5f}, "\n1 0.50196 0.50196 rg\n", false},
      {"spot", {Color::cmyk(0, 0.5f, 0.5f, 0), std::string("Lab Spot"), 0.5f}, " cs 0.50196 scn\n", false},
      {"registration", {Color::cmyk(0.5f, 0.5f, 0.5f, 0.5f), std::string("[Registration]"), 0.5f}, " cs 0.50196 scn\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = spot_doc(Color::cmyk(0, 1, 1, 0));
    add(doc, rect(11, 20, 20, 80, 80, c.paint));
    ExportSettings s = fixed_date();
    // The fill operators are in the page's content stream, which can be searched as text only when
    // it isn't compressed.
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("tint_") + c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    // This is the start of the added rectangle's path; the base rectangle starts at another
    // corner.
    const auto at = text.find("20 20 m");
    ASSERT_NE(at, std::string::npos);
    // Searches backwards from the path for the nearest such operator. The distance limit below
    // rejects one that belongs to something drawn much earlier.
    const auto op = text.rfind(c.op, at);
    EXPECT_TRUE(op != std::string::npos && at - op < 60) << text.substr(at > 200 ? at - 200 : 0, 200);
    // Checked both ways: the registration case must write this colour space, and the other cases
    // must not.
    EXPECT_EQ(text.find("[/Separation/All/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[1 1 1 1]/N 1>>]") != std::string::npos,
              c.registration);
  }
}

// L is clamped to 0 to 100 and a and b to −128 to 127 before formatting, so 120, −200 becomes 100,
// −128. In names, spaces and parentheses would end the name in PDF syntax, so they are written as
// # and two hex digits, and é becomes two escapes, one for each UTF-8 byte.
TEST(PdfExportSpots, LabSeparationText) {
  using tindrel_pdf::lab_spot::lab_separation;
  struct Case {
    const char* name;
    tindrel_pdf::lab_spot::LabSpot spot;
    const char* c1;
    const char* escaped;
  };
  const Case cases[] = {
      {"clamped", {"Spot", 120, -200, 12.34567f}, "100 -128 12.3457", "/Spot"},
      {"upper_bounds", {"a(b)", -5, 300, 127}, "0 127 127", "/a#28b#29"},
      {"space_and_e_acute", {"Caf\xC3\xA9 Blue", 60, 40, 20}, "60 40 20", "/Caf#C3#A9#20Blue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lab_separation(c.spot), std::string("[/Separation") + c.escaped +
                                          "[/Lab<</WhitePoint[0.9642 1 0.8252]/Range[-128 127 -128 127]>>]<</FunctionType 2"
                                          "/Domain[0 1]/Range[0 100 -128 127 -128 127]/C0[100 0 0]/C1[" + c.c1 + "]/N 1>>]");
  }
  // Every byte is escaped as the writer escapes the names of its other colour spaces.
  for (int b = 0; b < 256; ++b) {
    // The count-and-character constructor keeps byte 0 as a string of length one, where a C string
    // would be empty.
    const std::string one(1, char(b));
    EXPECT_EQ(tindrel_pdf::lab_spot::pdf_name(one), tindrel_pdf::exporting::pdf_name(one)) << b;
  }
}

}  // namespace
