// Foreign documents into PDF: the kind header, the PostScript road checked with qpdf, pdfinfo and a
// render against Ghostscript's, the Illustrator road's first check, the export error's debug form,
// and the command's gate and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../test_app.hpp"
#include "engine/pdf/error.hpp"
#include "shell/spawn.hpp"
#include "engine/eps/import/budget.hpp"
#include "src/foreign/convert.hpp"
#include "tests/common/test_files.hpp"

namespace fs = std::filesystem;
namespace fo = app_lib::foreign;

namespace {

const std::string kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n%%EndComments\n"
    "1 0 0 setrgbcolor 10 20 50 50 rectfill 0 0 1 setrgbcolor 60 20 50 25 rectfill showpage\n%%EOF\n";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

bool have(const char* tool) { return fs::exists(std::string("/usr/bin/") + tool); }

}  // namespace

TEST(Foreign, KindHeader) {
  EXPECT_EQ(fo::kind_from_header(std::nullopt), "postscript");
  EXPECT_EQ(fo::kind_from_header("ai"), "ai");
  EXPECT_EQ(fo::kind_from_header("AI"), "AI");
  EXPECT_EQ(fo::kind_from_header("a\ti"), "a\ti");
  EXPECT_EQ(fo::kind_from_header("아이"), "postscript");
  EXPECT_EQ(fo::kind_from_header(""), "");
}

TEST(Foreign, ExportErrorDebugForm) {
  using tindrel_pdf::EngineError;
  using tindrel_pdf::ErrorKind;
  EXPECT_EQ(EngineError::of(ErrorKind::NoPages).debug(), "NoPages");
  EXPECT_EQ((EngineError{ErrorKind::BadArtboard, "", 3, 0}.debug()), "BadArtboard(3)");
  // A page that can't be written names why.
  EXPECT_EQ((EngineError{ErrorKind::BadArtboard, "page size 1e300 \u00D7 100.0", 3, 0}.debug()),
            "BadArtboard(3, \"page size 1e300 \u00D7 100.0\")");
  EXPECT_EQ((EngineError{ErrorKind::BadPage, "", 4, 2}.debug()), "BadPage(5, 2)");
  EXPECT_EQ((EngineError{ErrorKind::BadPage, "", 4, 2}.text()), "page 5 does not exist (the PDF has 2)");
  EXPECT_EQ(EngineError::write("a \"b\" \\ c\n").debug(), "Write(\"a \\\"b\\\" \\\\ c\\n\")");
}

TEST(Foreign, PostScriptRoad) {
  auto pdf = fo::convert_to_pdf(bytes(kEps), "postscript");
  ASSERT_TRUE(pdf) << pdf.error();
  auto dir = app_test::fresh_dir("foreign");
  std::ofstream(dir / "out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  std::ofstream(dir / "in.eps", std::ios::binary) << kEps;
  if (have("qpdf")) {
    auto check = tl::shell::run_capture("/usr/bin/qpdf", {"--check", (dir / "out.pdf").string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 0) << check->out;
  }
  if (have("pdfinfo")) {
    auto info = tl::shell::run_capture("/usr/bin/pdfinfo", {(dir / "out.pdf").string()});
    ASSERT_TRUE(info);
    EXPECT_NE(info->out.find(" 100 x 50 pts\n"), std::string::npos) << info->out;
  }
  if (have("pdftoppm") && have("gs")) {
    tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "72", "-singlefile", (dir / "out.pdf").string(), (dir / "ours").string()});
    tl::shell::run_capture("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=ppmraw", "-r72",
                                           "-sOutputFile=" + (dir / "gs.ppm").string(), (dir / "in.eps").string()});
    const auto a = test_files::read_p6((dir / "ours.ppm").string());
    const auto b = test_files::read_p6((dir / "gs.ppm").string());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->w, b->w);
    ASSERT_EQ(a->h, b->h);
    double sum = 0;
    for (std::size_t i = 0; i < a->rgb.size(); ++i) sum += std::abs(int(a->rgb[i]) - int(b->rgb[i]));
    EXPECT_LT(sum / a->rgb.size(), 4.0);
  }
  fs::remove_all(dir);

  auto nothing = fo::convert_to_pdf(bytes("%!PS\nfoo\n"), "");
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().starts_with("이 파일을 읽지 못했습니다. (")) << nothing.error();
}

// A program that runs to its end and draws nothing exports its blank page, with the note that says so.
TEST(Foreign, ProgramsThatDrawNothingExportABlankPage) {
  for (const char* p : {"%!", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n", "%!PS\nnewpath 1 1 moveto showpage\n"}) {
    std::vector<std::string> notes;
    auto r = fo::convert_to_pdf(bytes(p), "postscript", &notes);
    ASSERT_TRUE(r) << p << ": " << r.error();
    EXPECT_EQ(std::string(r->begin(), r->begin() + 5), "%PDF-");
    EXPECT_EQ(notes, std::vector<std::string>{"the file draws nothing"}) << p;
  }
  // Everything it drew was left out: the notes say why.
  std::vector<std::string> notes;
  auto far = fo::convert_to_pdf(
      bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n10 setlinewidth 0 0 moveto 1e7 1e7 lineto stroke\n"),
      "postscript", &notes);
  ASSERT_TRUE(far) << far.error();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "objects far outside the page were left out"), notes.end());

  // Ghostscript's road: without Ghostscript the code, whatever the body; with it, a program of
  // nothing but comments (or no PostScript at all) is refused before it runs.
  app_test::TestApp t("foreign-draws-nothing");
  t.sign_in();
  auto eps = [&](std::string_view body) {
    tl::shell::CallRequest r;
    r.command = "convert_eps_to_pdf";
    r.payload.value = tl::shell::Bytes(body.begin(), body.end());
    return t.app->invoke(std::move(r)).get();
  };
  {
    tl::env::ScopedOverride gs("OSTREL_GHOSTSCRIPT", std::nullopt);
    tl::env::ScopedOverride path("PATH", "/nonexistent");
    for (const char* p : {"", "%!", "GIF89a", "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 10 10\r\n%%EOF\r\n"})
      EXPECT_EQ(eps(p).text, "ghostscript-missing") << p;
  }
  if (fs::exists("/usr/bin/gs")) {
    for (const char* p : {"%!", "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 10 10\r\n%%EOF\r\n"}) {
      auto r = eps(p);
      EXPECT_EQ(r.kind, tl::shell::Response::Kind::Error) << p;
      EXPECT_EQ(r.text, "EPS 변환기가 이 EPS를 변환하지 못했습니다. the file draws nothing") << p;
    }
    EXPECT_NE(eps("%!PS\nshowpage\n").text, "EPS 변환기가 이 EPS를 변환하지 못했습니다. the file draws nothing");
  }
}

// The code alone, as the front end matches it; its cause is the first note, which the command
// sends beside it in an `x-warning` field.
TEST(Foreign, PreviewOnlyRefusalIsTheCodeWithItsCauseInTheNotes) {
  // The program fails before it draws; only its EPSI preview is left.
  const std::string file = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 1\n%%BeginPreview: 8 1 1 1\n%FF\n"
                           "%%EndPreview\n%%EndComments\nnosuchop\n";
  const std::string cause =
      "this file's PostScript couldn't be read (it uses `nosuchop`, which Tindrel's PostScript reader doesn't know): its "
      "preview was placed instead, at screen resolution";
  std::vector<std::string> notes;
  auto r = fo::convert_to_pdf(bytes(file), "postscript", &notes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "foreign-preview-only");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), cause);

  app_test::TestApp t("foreign-preview-only");
  t.sign_in();
  tl::shell::CallRequest call;
  call.command = "convert_foreign_to_pdf";
  call.payload.value = tl::shell::Bytes(file.begin(), file.end());
  auto answer = t.app->invoke(std::move(call)).get();
  EXPECT_EQ(answer.kind, tl::shell::Response::Kind::Error);
  EXPECT_EQ(answer.text, "foreign-preview-only");
  ASSERT_FALSE(answer.headers.empty());
  EXPECT_EQ(answer.headers.front(), fo::warning_headers({cause}).front());
}

// Every byte but the unreserved ones is escaped, so that `decodeURIComponent` gives the text back;
// the fields stop before 16 KiB of encoded text.
TEST(Foreign, WarningHeaderForm) {
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(fo::warning_headers({"a b,c%d", "d\xC3\xA9j\xC3\xA0 \r\n`x`_-.~"}),
            (H{{"x-warning", "a%20b%2Cc%25d"}, {"x-warning", "d%C3%A9j%C3%A0%20%0D%0A%60x%60_-.~"}}));
  EXPECT_TRUE(fo::warning_headers({}).empty());
  const std::vector<std::string> many(10, std::string(2000, 'q'));
  EXPECT_EQ(fo::warning_headers(many).size(), 8u);
}

// The export's picture work is held against the process-wide budget too: a flat 4096 × 4096 grey
// picture costs the interpreter about 84 MB and the export about 235 MB. `room` is what other
// conversions leave free.
TEST(Foreign, ExportSharesTheProcessBudget) {
  const auto file = bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n"
                          "100 100 scale 4096 4096 8 [4096 0 0 -4096 0 4096] <80> image showpage\n");
  auto& shared = tindrel_eps::import::shared_memory_budget();
  constexpr std::uint64_t MB = 1'000'000;
  for (const std::uint64_t room : {150 * MB, 400 * MB}) {
    SCOPED_TRACE(room);
    tindrel_eps::import::BudgetCharge others(&shared);
    ASSERT_TRUE(others.hold(shared.limit() - room));
    std::vector<std::string> warnings;
    auto pdf = fo::convert_to_pdf(file, "postscript", &warnings);
    if (room < 235 * MB) {
      ASSERT_FALSE(pdf);
      EXPECT_EQ(pdf.error(), "PDF로 바꾸지 못했습니다. (the program uses too much memory)");
    } else {
      ASSERT_TRUE(pdf) << pdf.error();
      EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
    }
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(shared.used(), shared.limit() - room);
  }
  EXPECT_EQ(shared.used(), 0u);
}

TEST(Foreign, IllustratorRoadNeedsItsData) {
  auto plain = fo::convert_to_pdf(bytes(kEps), "ai");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "이 AI 파일에는 그림 데이터가 없습니다.");
  auto pdf = fo::convert_to_pdf(bytes(kEps), "postscript");
  ASSERT_TRUE(pdf);
  auto as_ai = fo::convert_to_pdf(*pdf, "ai");
  ASSERT_FALSE(as_ai);
  EXPECT_EQ(as_ai.error(), "이 AI 파일에는 그림 데이터가 없습니다.");
}

TEST(Foreign, TheCommand) {
  app_test::TestApp t("foreign-command");
  auto raw = [&](std::string_view body, std::optional<std::string> kind = std::nullopt) {
    tl::shell::CallRequest r;
    r.command = "convert_foreign_to_pdf";
    r.payload.value = tl::shell::Bytes(body.begin(), body.end());
    if (kind) r.headers = {{"x-kind", *kind}};
    return t.app->invoke(std::move(r)).get();
  };
  const std::string gate = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";
  EXPECT_EQ(raw(kEps).text, gate);
  EXPECT_EQ(t.call("convert_foreign_to_pdf", "{}").text, gate);
  t.sign_in();
  EXPECT_EQ(t.call("convert_foreign_to_pdf", "{}").text, "파일 데이터가 없습니다.");
  auto r = raw(kEps, "AI");  // other case: PostScript
  ASSERT_EQ(r.kind, tl::shell::Response::Kind::Bytes) << r.text;
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 5), "%PDF-");
  EXPECT_EQ(raw(kEps, "ai").text, "이 AI 파일에는 그림 데이터가 없습니다.");
}
