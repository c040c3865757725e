/*
 * Opens PDF data with and without passwords and checks what comes back: a document, or an error
 * whose kind and text the callers rely on. Encrypted fixtures go through one helper that reduces
 * either outcome to a string, while bytes made in place cover PostScript, garbage and a false page
 * count. A last table fixes the two printed forms of the error kinds, since a changed word there
 * would reach the user.
 */
#include "engine/pdf/open.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;

std::string open_text(const std::string& file, const char* password, bool borrow = false) {
  const auto data = pdf_test::fixture(file);
  std::optional<ByteView> pw;
  // A null password stays an empty optional, which is a different input from an empty string,
  // though both end in the same request for a password below.
  if (password) pw = as_bytes(password);
  // With borrow set the document reads from data in place. data is declared before r and so is
  // destroyed after it, an order that has to stay.
  const auto r = open_document(data, pw, borrow);
  if (r) return "opened " + std::to_string(pdfi::page_count(**r));
  return r.error().text();
}

TEST(PdfOpen, Passwords) {
  struct Case {
    const char* file;
    const char* password;
    const char* result;
  };
  // An empty password counts as none given, so the answer asks for one instead of calling it
  // wrong. The file with just an owner password opens without any, and giving the owner password
  // does no harm.
  const Case cases[] = {
      {"rc4.pdf", nullptr, "the PDF is password-protected: give its password"},
      {"rc4.pdf", "", "the PDF is password-protected: give its password"},
      {"rc4.pdf", "nope", "the PDF password is wrong"},
      {"rc4.pdf", "user", "opened 3"},
      {"rc4.pdf", "owner", "opened 3"},
      {"aes256.pdf", nullptr, "the PDF is password-protected: give its password"},
      {"aes256.pdf", "nope", "the PDF password is wrong"},
      {"aes256.pdf", "user", "opened 3"},
      {"aes256.pdf", "owner", "opened 3"},
      {"rc4_owner_only.pdf", nullptr, "opened 3"},
      {"rc4_owner_only.pdf", "owner", "opened 3"},
      {"three_pages.pdf", nullptr, "opened 3"},
  };
  // Reading the bytes in place (as the import does) or from a copy opens alike.
  for (bool borrow : {false, true})
    for (const auto& c : cases)
      EXPECT_EQ(open_text(c.file, c.password, borrow), c.result) << c.file << " " << (c.password ? c.password : "(none)") << borrow;
}

TEST(PdfOpen, RefusesPostScriptAndGarbage) {
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n";
  EXPECT_EQ(open_document(as_bytes(ps), std::nullopt).error().kind, ErrorKind::PostScript);
  // PostScript is recognized from the first bytes alone: these six are the whole input, and the
  // error is still PostScript and not Parse.
  const std::uint8_t eps[] = {0xC5, 0xD0, 0xD3, 0xC6, 0, 0};
  EXPECT_EQ(open_document(eps, std::nullopt).error().kind, ErrorKind::PostScript);
  const auto garbage = open_document(as_bytes("not a pdf at all"), std::nullopt);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ErrorKind::Parse);
  // Finding the prefix at position 0 checks how the message starts and leaves open the detail that
  // follows it.
  EXPECT_EQ(garbage.error().text().rfind("cannot read PDF: ", 0), 0u);
}

// A page tree that claims far more pages than the file has objects (a fuzzed 1 KB file claimed
// two thousand million): the count is bounded by the object table, so nothing walks the claim.
TEST(PdfOpen, PageCountBoundedByTheObjectTable) {
  // The data has no cross-reference table, so opening it also depends on the objects being found
  // without one.
  const std::string pdf =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 2147483647 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n";
  const auto r = open_document(as_bytes(pdf), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  // Three objects are defined, so 4 is an upper limit and not the exact count expected.
  EXPECT_LE(pdfi::page_count(**r), 4u);
}

}  // namespace

namespace {

// Every kind's display text and variant form, byte for byte.
TEST(PdfError, DisplayTextsAndVariantForms) {
  struct Case {
    EngineError error;
    const char* text;
    const char* variant;
  };
  // The numbers after the text belong to the kind. An artboard is printed as stored, 2 staying 2,
  // whereas a page is stored from 0 and printed one higher in both forms.
  const Case cases[] = {
      {EngineError::of(ErrorKind::NoArtboards), "the document has no artboards", "NoArtboards"},
      {{ErrorKind::BadArtboard, "", 2}, "artboard 2 does not exist", "BadArtboard(2)"},
      {{ErrorKind::Unsupported, "PDF/X without a creation date"},
       "unsupported: PDF/X without a creation date",
       "Unsupported(\"PDF/X without a creation date\")"},
      {EngineError::write("no room"), "PDF writer error: no room", "Write(\"no room\")"},
      {EngineError::parse(""), "cannot read PDF: ", "Parse(\"\")"},
      {EngineError::of(ErrorKind::NoPages), "the PDF has no pages", "NoPages"},
      {{ErrorKind::BadSetting, "marks.weight: 9"},
       "invalid PDF setting: marks.weight: 9",
       "BadSetting(\"marks.weight: 9\")"},
      {EngineError::of(ErrorKind::NeedsPassword), "the PDF is password-protected: give its password", "NeedsPassword"},
      {EngineError::of(ErrorKind::WrongPassword), "the PDF password is wrong", "WrongPassword"},
      // The fifth page of a three-page file: the page is counted from 1.
      {{ErrorKind::BadPage, "", 4, 3}, "page 5 does not exist (the PDF has 3)", "BadPage(5, 3)"},
      {EngineError::of(ErrorKind::PostScript),
       "this is a PostScript file (an .ai saved in an older format or without PDF compatibility, or an EPS file), "
       "which "
       "can't be opened yet: save it as PDF, PDF-compatible .ai or SVG",
       "PostScript"},
      {EngineError::of(ErrorKind::PlaceholderOnly),
       "the file holds only a placeholder page, not its art (it was saved without PDF compatibility): save it again "
       "with PDF compatibility on, or as PDF or SVG",
       "PlaceholderOnly"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.variant);
  }
}

}  // namespace
