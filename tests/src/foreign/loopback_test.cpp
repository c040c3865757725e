// Foreign files through the built program's loopback channel, as the front end sends them: EPS,
// PostScript and PDF written by cairo and Ghostscript, an EPS a Debian package ships, and Affinity
// files of our own writer; the PDF that comes back is checked with qpdf and pdfinfo and rendered
// beside Ghostscript's render of the source.
#include <gtest/gtest.h>

#include <fstream>

#include "../child_process.hpp"
#include "../stored_sign_in.hpp"
#include "../test_app.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tl_test_process;

bool have(const char* tool) { return fs::exists(std::string("/usr/bin/") + tool); }

struct Program {
  fs::path home;
  Child child;
  std::string url, token;
  Program(const std::string& name, bool signed_in) : home(app_test::fresh_dir(name)) {
    fs::create_directories(home / "run");
    if (signed_in) app_test::store_sign_in(home);
    child = start(TL_TESSALOOM_PATH, {}, home);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~Program() {
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    fs::remove_all(home);
  }
  // Sends the file as the front end does; the answer's status, its body in `out` (its header block
  // in `head` when given).
  std::string convert(const fs::path& file, const std::string& kind, const fs::path& out, const fs::path& head = {}) const {
    const std::string dump = head.empty() ? std::string() : "-D '" + head.string() + "' ";
    return sh("curl -s --max-time 60 " + dump + "-o '" + out.string() + "' -w '%{http_code}' -H 'Authorization: Bearer " + token +
              "' -H 'Content-Type: application/octet-stream' -H 'x-kind: " + kind + "' --data-binary @'" +
              file.string() + "' '" + url + "/ipc/convert_foreign_to_pdf'");
  }
};

// A binary PPM's size and pixels.
std::vector<std::uint8_t> ppm(const fs::path& p, int& w, int& h) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int max = 0;
  w = h = 0;
  in >> magic;
  while (in >> std::ws && in.peek() == '#') {
    std::string comment;
    std::getline(in, comment);
  }
  in >> w >> h >> max;
  in.get();
  std::vector<std::uint8_t> px(std::size_t(std::max(w, 0)) * std::max(h, 0) * 3);
  in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  return px;
}

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The warnings of an answer's header block: every `x-warning` field, percent-decoded.
std::vector<std::string> warnings_in(const std::string& head) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 2;
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name != "x-warning") continue;
    std::string value = line.substr(line.find(':') + 1), text;
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (value[k] == '%' && k + 2 < value.size()) {
        text += char(std::stoi(value.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else {
        text += value[k];
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

const char* kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'>"
    "<rect x='10' y='10' width='60' height='40' fill='#d02020'/><circle cx='85' cy='50' r='22' fill='#2040c0'/></svg>";
const char* kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 120 80\n%%EndComments\n"
    "0.1 0.6 0.2 setrgbcolor 10 10 70 40 rectfill 0.9 0.7 0 setrgbcolor newpath 90 40 25 0 360 arc fill showpage\n%%EOF\n";

}  // namespace

TEST(ForeignLoopback, FilesOfOtherProgramsComeBackAsPdf) {
  if (!have("gs") || !have("qpdf") || !have("pdfinfo") || !have("pdftoppm")) GTEST_SKIP() << "gs, qpdf or poppler missing";
  Program prog("foreign-loopback", true);
  const fs::path dir = prog.home / "files";
  fs::create_directories(dir);
  write(dir / "in.svg", kSvg);
  write(dir / "plain.eps", kEps);
  struct Case {
    std::string name, kind;
    bool eps;      // rendered by Ghostscript cropped to its bounding box
    bool compare;  // the page sizes agree with Ghostscript's
  };
  std::vector<Case> cases;
  if (have("rsvg-convert")) {
    sh("rsvg-convert -f eps -o '" + (dir / "cairo.eps").string() + "' '" + (dir / "in.svg").string() + "'");
    sh("rsvg-convert -f ps -o '" + (dir / "cairo.ps").string() + "' '" + (dir / "in.svg").string() + "'");
    cases.push_back({"cairo.eps", "postscript", true, true});
    cases.push_back({"cairo.ps", "postscript", false, false});
  }
  sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -sOutputFile='" + (dir / "gs.eps").string() + "' '" +
     (dir / "plain.eps").string() + "'");
  sh("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ps2write -sOutputFile='" + (dir / "gs.ps").string() + "' '" +
     (dir / "plain.eps").string() + "'");
  cases.push_back({"gs.eps", "postscript", true, true});
  cases.push_back({"gs.ps", "postscript", false, true});
  if (fs::exists("/usr/share/tcltk/tk8.6/images/pwrdLogo.eps")) {
    fs::copy_file("/usr/share/tcltk/tk8.6/images/pwrdLogo.eps", dir / "debian.eps");
    cases.push_back({"debian.eps", "postscript", true, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir / c.name, out = dir / (c.name + ".out.pdf");
    ASSERT_TRUE(fs::exists(src));
    ASSERT_EQ(prog.convert(src, c.kind, out), "200") << app_test::slurp(out);
    auto check = sh("qpdf --check '" + out.string() + "' >/dev/null 2>&1; echo $?");
    EXPECT_EQ(check, "0\n");
    EXPECT_NE(sh("pdfinfo '" + out.string() + "'").find("Pages:"), std::string::npos);
    // A PostScript page with a bounding box comes back cut to that box, Ghostscript draws the page;
    // Tk's logo comes back a pixel wider than Ghostscript's crop.
    if (!c.compare) continue;
    sh("pdftoppm -r 72 -singlefile '" + out.string() + "' '" + (dir / "ours").string() + "'");
    sh("gs -q -dSAFER -dBATCH -dNOPAUSE " + std::string(c.eps ? "-dEPSCrop " : "") +
       "-sDEVICE=ppmraw -r72 -sOutputFile='" + (dir / "gs.ppm").string() + "' '" + src.string() + "'");
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    auto a = ppm(dir / "ours.ppm", w1, h1);
    auto b = ppm(dir / "gs.ppm", w2, h2);
    ASSERT_GT(w1, 0);
    // A fractional bounding box may round to one pixel more on either side.
    ASSERT_LE(std::abs(w1 - w2), 1);
    ASSERT_LE(std::abs(h1 - h2), 1);
    const int w = std::min(w1, w2), h = std::min(h1, h2);
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x)
        sum += std::abs(int(a[std::size_t(y) * w1 * 3 + x]) - int(b[std::size_t(y) * w2 * 3 + x]));
    EXPECT_LT(sum / (double(w) * h * 3), 8.0);
  }

  // A PDF is no PostScript file: the PostScript road refuses it.
  sh("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pdfwrite -sOutputFile='" + (dir / "gs.pdf").string() + "' '" +
     (dir / "plain.eps").string() + "'");
  EXPECT_EQ(prog.convert(dir / "gs.pdf", "postscript", dir / "refused"), "400");
  EXPECT_EQ(app_test::slurp(dir / "refused"), "\"이 파일을 읽지 못했습니다. (this is not a PostScript file)\"");

  // Affinity files of our own writer: a red ellipse on a 200 × 100 page.
  using namespace af_test;
  Enc colour;
  colour.field(38, "_col").f64(1).f64(0).f64(0).f64(1);
  Enc fill;
  fill.field(50, "Colr").raw(embedded("RGBA", colour).b);
  Enc shape;
  shape.field(50, "Shpe").raw(embedded("ShpE", Enc{}).b).raw(rect4("ShpB", 50, 25, 150, 75).b);
  shape.field(50, "BFil").raw(embedded("FilS", fill).b);
  Enc spread = rect4("SprB", 0, 0, 200, 100);
  objects(spread, "Chld", {{"ShpN", shape}});
  auto file = file_with(doc_with({{"Sprd", spread}}));
  std::ofstream(dir / "ours.afdesign", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const fs::path out = dir / "affinity.pdf";
  ASSERT_EQ(prog.convert(dir / "ours.afdesign", "affinity", out), "200");
  EXPECT_EQ(sh("qpdf --check '" + out.string() + "' >/dev/null 2>&1; echo $?"), "0\n");
  EXPECT_NE(sh("pdfinfo '" + out.string() + "'").find(" 200 x 100 pts"), std::string::npos);
  write(dir / "short.afdesign", "abc");
  prog.convert(dir / "short.afdesign", "affinity", out);
  EXPECT_EQ(app_test::slurp(out), "\"foreign-preview-only\"");
}

// The warnings reach the front end beside the PDF bytes, their UTF-8 intact, and every field is
// plain ASCII on the wire.
TEST(ForeignLoopback, WarningsTravelInTheAnswerHeader) {
  if (!have("qpdf")) GTEST_SKIP() << "qpdf missing";
  Program prog("foreign-loopback-warnings", true);
  const std::string page1 = "0 0 1 setrgbcolor 10 10 50 30 rectfill showpage\n";
  const std::string page2 = "%%Page: 2 2\n1 0 0 setrgbcolor 20 20 40 40 rectfill showpage\n%%EOF\n";
  struct Case {
    std::string name, file;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"announced",
       "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%Pages: 3\n%%EndComments\n%%Page: 1 1\n" + page1 + page2,
       {"only 2 of the file's 3 pages were read"}},
      {"unannounced", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n" + page1 + page2,
       {"only the first page of the file was read: its program goes on after that page's showpage"}},
      {"utf-8", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n0 0 1 setrgbcolor 10 10 50 30 rectfill "
                "/Caf\xC3\xA9 findfont 12 scalefont setfont 10 60 moveto (\xC3\xA9t\xC3\xA9) show d\xC3\xA9j\xC3\xA0 showpage\n",
       {"the file was read up to an error (it uses `d\xC3\xA9j\xC3\xA0`, which Tindrel's PostScript reader doesn't know): "
        "what follows it was left out"}},
      {"none", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n" + page1 + "%%EOF\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = prog.home / (c.name + ".ps"), out = prog.home / "out.pdf", head = prog.home / "head";
    write(src, c.file);
    ASSERT_EQ(prog.convert(src, "postscript", out, head), "200") << app_test::slurp(out);
    EXPECT_EQ(sh("qpdf --check '" + out.string() + "' >/dev/null 2>&1; echo $?"), "0\n");
    const std::string block = app_test::slurp(head);
    for (unsigned char b : block) EXPECT_TRUE(b == '\r' || b == '\n' || b == '\t' || (b >= 32 && b <= 126)) << int(b);
    std::vector<std::string> got = warnings_in(block);
    // The font note of the UTF-8 case comes and goes with the installed fonts: only ours are compared.
    std::erase_if(got, [](const std::string& w) { return w.find("font") != std::string::npos; });
    EXPECT_EQ(got, c.warnings) << block;
  }
}

TEST(ForeignLoopback, SignedOutGetsTheGate) {
  Program prog("foreign-loopback-out", false);
  write(prog.home / "in.eps", kEps);
  const fs::path out = prog.home / "out";
  prog.convert(prog.home / "in.eps", "postscript", out);
  // Failures come back as JSON strings.
  EXPECT_EQ(app_test::slurp(out), "\"로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.\"");
}
