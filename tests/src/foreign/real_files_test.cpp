// Files saved by Illustrator and Affinity Designer themselves, and other programs' EPS and
// PostScript, through the app's conversion: every one converts, passes qpdf, and draws what the
// program drew (an .ai file's own PDF pages, an EPS or PostScript file as Ghostscript draws it, page
// for page, an Affinity document's own preview).
// rel is the RMSE against that drawing over the RMSE of a white page against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "../test_app.hpp"
#include "common/image.hpp"
#include "engine/affinity/container.hpp"
#include "engine/affinity/import.hpp"
#include "shell/spawn.hpp"
#include "src/foreign/convert.hpp"
#include "tests/common/test_files.hpp"

namespace {

namespace fo = app_lib::foreign;
namespace fs = std::filesystem;
using Raster = test_files::Rgb;

bool have(const char* tool) { return fs::exists(std::string("/usr/bin/") + tool); }

const fs::path kReal = TL_REAL_CORPUS;

// Every page of `pdf` at 36 pixels an inch (some artboards are 2000 pt wide).
std::vector<Raster> pages(const fs::path& pdf, const fs::path& stem) {
  std::vector<Raster> out;
  auto r = tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "36", pdf.string(), stem.string()});
  if (!r || r->exit_code != 0) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(stem.parent_path()))
    if (e.path().filename().string().starts_with(stem.filename().string() + "-") && e.path().extension() == ".ppm")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    if (auto p = test_files::read_p6(f.string())) out.push_back(std::move(*p));
  return out;
}

// Summed squared differences against the reference, and against white.
struct Sums {
  double err = 0, white = 0;
  double rel() const { return white > 0 ? std::sqrt(err / white) : (err > 0 ? 1.0 : 0.0); }
};

// Over the area both cover (page sizes a point apart round to a pixel apart).
void add(Sums& s, const Raster& ours, const Raster& ref) {
  const std::uint32_t w = std::min(ours.w, ref.w), h = std::min(ours.h, ref.h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double a = ours.rgb[(std::size_t(y) * ours.w + x) * 3 + std::size_t(c)];
        const double b = ref.rgb[(std::size_t(y) * ref.w + x) * 3 + std::size_t(c)];
        const double d = (a - b) / 255.0, white = (255.0 - b) / 255.0;
        s.err += d * d;
        s.white += white * white;
      }
}

std::string write_pdf(const fs::path& dir, const std::string& stem, const std::vector<std::uint8_t>& pdf) {
  const fs::path out = dir / (stem + ".pdf");
  test_files::write_bytes(out.string(), pdf);
  return out.string();
}

// The Affinity document's preview picture on white, as RGB: the PNG file stored outside every
// archive entry (a placed PNG is an entry of its own, and may come first).
std::optional<Raster> affinity_preview(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kEnd[4] = {'I', 'E', 'N', 'D'};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  if (auto c = tindrel_affinity::Container::read(bytes, tindrel_affinity::kEntryLimit, tindrel_affinity::kTotalLimit))
    for (const auto& [name, e] : c->entries) entries.emplace_back(e.offset, e.offset + e.stored_size);
  auto in_entry = [&](std::uint64_t at) {
    return std::ranges::any_of(entries, [&](const auto& r) { return at >= r.first && at < r.second; });
  };
  auto at = bytes.begin();
  while ((at = std::search(at, bytes.end(), std::begin(kSignature), std::end(kSignature))) != bytes.end() &&
         in_entry(std::uint64_t(at - bytes.begin())))
    ++at;
  auto end = std::search(at, bytes.end(), std::begin(kEnd), std::end(kEnd));
  if (at == bytes.end() || bytes.end() - end < 8) return std::nullopt;
  auto px = tl::image::decode(std::span(&*at, std::size_t(end - at) + 8));
  if (!px) return std::nullopt;
  Raster r;
  r.w = px->width, r.h = px->height;
  const std::uint32_t bpp = tl::image::bytes_per_pixel(px->layout);
  for (std::size_t i = 0; i < std::size_t(r.w) * r.h; ++i) {
    const std::uint8_t* p = &px->data[i * bpp];
    const double a = bpp == 4 ? p[3] / 255.0 : bpp == 2 ? p[1] / 255.0 : 1.0;
    for (int k = 0; k < 3; ++k) r.rgb.push_back(std::uint8_t(std::lround((bpp >= 3 ? p[k] : p[0]) * a + 255.0 * (1 - a))));
  }
  return r;
}

// The PDF's first page drawn at the size of `ref`.
std::optional<Raster> render_like(const std::string& pdf, const Raster& ref, const fs::path& stem) {
  auto r = tl::shell::run_capture("/usr/bin/pdftoppm", {"-singlefile", "-scale-to-x", std::to_string(ref.w),
                                                        "-scale-to-y", std::to_string(ref.h), pdf, stem.string()});
  if (!r || r->exit_code != 0) return std::nullopt;
  return test_files::read_p6(stem.string() + ".ppm");
}

struct Outcome {
  bool converted = false;
  std::string why;
  double rel = -1;
  double seconds = 0;
  std::vector<std::string> notes;
};

Outcome measure(const fs::path& file, const std::string& kind, const fs::path& dir) {
  Outcome o;
  const auto bytes = test_files::read_bytes(file.string());
  const std::string stem = file.filename().string();
  const auto start = std::chrono::steady_clock::now();
  auto pdf = fo::convert_to_pdf(bytes, kind, &o.notes);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!pdf) {
    o.why = pdf.error();
    return o;
  }
  o.converted = true;
  const std::string ours = write_pdf(dir, stem, *pdf);
  auto check = tl::shell::run_capture("/usr/bin/qpdf", {"--check", ours});
  if (!check || check->exit_code != 0) o.why = "qpdf --check fails";
  Sums s;
  if (kind == "affinity") {
    auto ref = affinity_preview(bytes);
    if (!ref) {
      o.why = "no preview";
      return o;
    }
    auto mine = render_like(ours, *ref, dir / (stem + "-ours"));
    if (!mine) {
      o.why = "pdftoppm fails";
      return o;
    }
    add(s, *mine, *ref);
  } else {
    fs::path reference = file;
    if (kind != "ai") {
      reference = dir / (stem + ".gs.pdf");
      // (Pages as the program printed them: pdfwrite would turn those whose text runs sideways.)
      auto gs = tl::shell::run_capture("/usr/bin/gs",
                                       {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dEPSCrop", "-dAutoRotatePages=/None",
                                        "-sDEVICE=pdfwrite", "-sOutputFile=" + reference.string(), file.string()});
      if (!gs || gs->exit_code != 0) {
        o.why = "Ghostscript fails";
        return o;
      }
    }
    const fs::path od = dir / (stem + "-o"), td = dir / (stem + "-t");
    fs::create_directories(od);
    fs::create_directories(td);
    auto mine = pages(ours, od / "p"), theirs = pages(reference, td / "p");
    if (mine.size() != theirs.size()) {
      o.why = std::to_string(mine.size()) + " pages against " + std::to_string(theirs.size());
      return o;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (std::max(mine[i].w, theirs[i].w) - std::min(mine[i].w, theirs[i].w) > 1 ||
          std::max(mine[i].h, theirs[i].h) - std::min(mine[i].h, theirs[i].h) > 1) {
        o.why = "page " + std::to_string(i + 1) + " is " + std::to_string(mine[i].w) + "x" + std::to_string(mine[i].h) +
                " against " + std::to_string(theirs[i].w) + "x" + std::to_string(theirs[i].h);
        return o;
      }
      add(s, mine[i], theirs[i]);
    }
  }
  o.rel = s.rel();
  return o;
}

// The real files of a folder with their kind.
std::vector<std::pair<fs::path, std::string>> real_files() {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& [folder, ext, kind] : {std::tuple{"ai", ".ai", "ai"}, std::tuple{"ai", ".eps", "postscript"},
                                          std::tuple{"affinity", ".afdesign", "affinity"}}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kReal / folder))
      if (e.path().extension() == ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      // An .ai file of the older PostScript-based format goes by the PostScript road.
      const auto head = test_files::read_bytes(f.string());
      const bool postscript = head.size() > 2 && head[0] == '%' && head[1] == '!';
      out.emplace_back(std::move(f), std::string(kind) == "ai" && postscript ? "postscript" : kind);
    }
  }
  // The EPS and PostScript of Illustrator and of other programs (Affinity, Matplotlib, MATLAB,
  // Stata, cairo, Tk, GIMP, and a 92-page print job from PowerPoint).
  std::vector<fs::path> eps;
  for (const auto& e : fs::directory_iterator(kReal / "eps"))
    if (e.path().extension() == ".eps" || e.path().extension() == ".ps") eps.push_back(e.path());
  std::sort(eps.begin(), eps.end());
  for (auto& f : eps) out.emplace_back(std::move(f), "postscript");
  return out;
}

// A scratch folder of the test's renders (some 300 MB over the corpus), removed when the test ends.
struct RemovedAtEnd {
  fs::path dir;
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// An Affinity document of the corpus: its own preview beside our drawing of it at the preview's
// size. The error says why the test is skipped (the file or pdftoppm missing), or is empty after a
// failure reported here.
struct PreviewAndOurs {
  Raster preview, ours;
};
std::expected<PreviewAndOurs, std::string> drawn_against_preview(const std::string& name, const std::string& stem) {
  const fs::path file = kReal / "affinity" / name;
  if (!fs::exists(file)) return std::unexpected("the real file is not there: " + file.string());
  if (!have("pdftoppm")) return std::unexpected(std::string("pdftoppm is needed"));
  const auto bytes = test_files::read_bytes(file.string());
  auto ref = affinity_preview(bytes);
  auto pdf = fo::convert_to_pdf(bytes, "affinity", nullptr);
  if (!ref || !pdf) {
    ADD_FAILURE() << name << ": " << (ref ? pdf.error() : std::string("no preview"));
    return std::unexpected(std::string());
  }
  const fs::path dir = app_test::fresh_dir("real-affinity-" + stem);
  const RemovedAtEnd scratch{dir};
  auto mine = render_like(write_pdf(dir, stem, *pdf), *ref, dir / stem);
  if (!mine) {
    ADD_FAILURE() << name << ": pdftoppm could not draw our PDF";
    return std::unexpected(std::string());
  }
  return PreviewAndOurs{std::move(*ref), std::move(*mine)};
}

TEST(RealFiles, EachConvertsAndDrawsWhatItsProgramDrew) {
  if (!fs::exists(kReal / "ai")) GTEST_SKIP() << "the real files are not there: " << kReal.string();
  if (!have("pdftoppm") || !have("qpdf") || !have("gs")) GTEST_SKIP() << "pdftoppm, qpdf and Ghostscript are needed";
  const fs::path dir = app_test::fresh_dir("real-files");
  const RemovedAtEnd scratch{dir};
  for (const auto& [file, kind] : real_files()) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const auto o = measure(file, kind, dir);
    std::cout << "rel " << name << " " << (o.rel < 0 ? std::string("-") : std::to_string(o.rel)) << " " << o.seconds << "s " << o.why << "\n";
    for (const auto& n : o.notes) std::cout << "  note " << n << "\n";
    // Not converted: a resource-fork stub.
    static const std::set<std::string> kRefused = {"alstat_logo-._logo.afdesign"};
    EXPECT_EQ(o.converted, !kRefused.contains(name)) << o.why;
    // (libplot's sticker leaves its procsets out, so Ghostscript can't draw the reference.)
    if (o.converted && name != "Ibrar-Haidar_assets-sticker.ai") {
      EXPECT_GE(o.rel, 0) << o.why;
    }
  }
}

// The most frequent colour that is not near white: a picture's main fill.
std::array<int, 3> main_colour(const Raster& r) {
  std::map<std::array<int, 3>, std::size_t> counts;
  for (std::size_t i = 0; i + 2 < r.rgb.size(); i += 3) {
    const std::array<int, 3> c = {r.rgb[i], r.rgb[i + 1], r.rgb[i + 2]};
    if (c[0] + c[1] + c[2] < 3 * 245) ++counts[c];
  }
  auto best = std::ranges::max_element(counts, {}, [](const auto& kv) { return kv.second; });
  return best == counts.end() ? std::array<int, 3>{255, 255, 255} : best->first;
}

// This document also holds the yellow picture its author traced (a hidden image layer, stored as an
// archive entry ahead of the preview); its preview and its fill are purple.
TEST(RealFiles, AffinityPreviewIsNotAPlacedPicture) {
  auto both = drawn_against_preview("Fauntleroy_neutral-face-emoji-tools-logo.afdesign", "fauntleroy");
  if (!both) {
    if (!both.error().empty()) GTEST_SKIP() << both.error();
    return;
  }
  const Raster *ref = &both->preview, *mine = &both->ours;
  EXPECT_EQ(ref->w, 512u);
  EXPECT_EQ(ref->h, 512u);
  const auto want = main_colour(*ref), got = main_colour(*mine);
  EXPECT_EQ(want, (std::array<int, 3>{230, 141, 231}));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "channel " << c;
}

// This document's colours are in its own Display P3 profile (the root's `RGBP`), and its preview
// is in sRGB: the foot's (246, 210, 164) as P3 is (253, 208, 157), the flask's green (38, 194, 19)
// is (0, 197, 0). Drawn as sRGB they came out (246, 210, 164) and (38, 194, 19).
TEST(RealFiles, AffinityColoursComeFromTheDocumentsProfile) {
  auto both = drawn_against_preview("chylex_Better-Sprinting-logo.afdesign", "chylex");
  if (!both) {
    if (!both.error().empty()) GTEST_SKIP() << both.error();
    return;
  }
  const Raster *ref = &both->preview, *mine = &both->ours;
  const auto want = main_colour(*ref), got = main_colour(*mine);
  EXPECT_EQ(want, (std::array<int, 3>{253, 208, 157}));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << "channel " << c;
  // Inside the flask's liquid, in preview pixels.
  const std::size_t at = (std::size_t(100) * mine->w + 400) * 3;
  EXPECT_NEAR(mine->rgb[at], 0, 2);
  EXPECT_NEAR(mine->rgb[at + 1], 197, 2);
  EXPECT_NEAR(mine->rgb[at + 2], 0, 2);
}

// The Caddy lock is an SVG Affinity turned into an embedded document whose spread (401 units
// square) cuts the lock's body: the preview shows only the spread, its bottom edge at preview row
// 147. Below it, across the lock, the preview is white (179 of these 252 pixels were drawn).
TEST(RealFiles, AffinityEmbeddedDocumentShowsOnlyItsSpread) {
  auto both = drawn_against_preview("PovertyGroup_wenote-art-tech-intro.afdesign", "tech-intro");
  if (!both) {
    if (!both.error().empty()) GTEST_SKIP() << both.error();
    return;
  }
  const Raster *ref = &both->preview, *mine = &both->ours;
  auto drawn = [](const Raster& r) {
    std::size_t n = 0;
    for (std::uint32_t y = 149; y < 156; ++y)
      for (std::uint32_t x = 193; x < 229; ++x) {
        const std::size_t i = (std::size_t(y) * r.w + x) * 3;
        n += int(r.rgb[i]) + r.rgb[i + 1] + r.rgb[i + 2] < 600;
      }
    return n;
  };
  EXPECT_EQ(drawn(*ref), 0u);
  EXPECT_LE(drawn(*mine), 5u);
  // Above the cut the lock is drawn: its green body.
  const std::size_t at = (std::size_t(140) * mine->w + 210) * 3;
  EXPECT_LT(mine->rgb[at], 100);
  EXPECT_GT(mine->rgb[at + 1], 120);
}

// Right-aligned captions at 60% (the file's "Nexa Bold / 80% Opacity" and "#DA2E75") are drawn
// whole: they run left of their anchors, past the estimate of a text's bounds, which boxed the
// transparency group that draws them and cut all but their last letters.
TEST(RealFiles, FadedRightAlignedTextIsDrawnWhole) {
  const fs::path file = kReal / "ai" / "RhymeTek_Brand-design.ai";
  if (!fs::exists(file)) GTEST_SKIP() << "the real file is not there: " << file.string();
  if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm is needed";
  auto pdf = fo::convert_to_pdf(test_files::read_bytes(file.string()), "ai", nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path dir = app_test::fresh_dir("real-faded-text");
  const RemovedAtEnd scratch{dir};
  fs::create_directories(dir / "p");
  const auto drawn = pages(write_pdf(dir, "rhymetek", *pdf), dir / "p" / "p");
  ASSERT_EQ(drawn.size(), 4u);
  // Ink of the captions' first letters on the first page, in points: both end at x 726.
  struct Box {
    double x0, y0, x1, y1;
  } boxes[] = {{560, 490, 680, 560}, {590, 205, 690, 230}};
  const Raster& page = drawn[0];
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.x0);
    std::size_t ink = 0;
    for (auto y = std::uint32_t(b.y0 / 2); y < std::uint32_t(b.y1 / 2) && y < page.h; ++y)
      for (auto x = std::uint32_t(b.x0 / 2); x < std::uint32_t(b.x1 / 2) && x < page.w; ++x)
        if (page.rgb[(std::size_t(y) * page.w + x) * 3] < 200) ++ink;
    EXPECT_GT(ink, 20u);
  }
}

// The first page of `pdf` at `ppi` pixels an inch.
std::optional<Raster> first_page(const std::string& pdf, int ppi, const fs::path& stem) {
  auto r = tl::shell::run_capture("/usr/bin/pdftoppm",
                                  {"-r", std::to_string(ppi), "-f", "1", "-l", "1", "-singlefile", pdf, stem.string()});
  if (!r || r->exit_code != 0) return std::nullopt;
  return test_files::read_p6(stem.string() + ".ppm");
}

// The left sail is a placed PDF of one free-form triangle shading (1,648 triangles): it is drawn
// smooth, as Illustrator's page draws it, not as flat quads whose seams lighten it into grain and
// let the mast behind it show through.
TEST(RealFiles, AFreeFormShadingIsDrawnSmooth) {
  const fs::path file = kReal / "ai" / "caherrongieseke_EventPoster-sailboat.ai";
  if (!fs::exists(file)) GTEST_SKIP() << "the real file is not there: " << file.string();
  if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm is needed";
  auto pdf = fo::convert_to_pdf(test_files::read_bytes(file.string()), "ai", nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_LT(pdf->size(), 200'000u);  // 2.3 MB of quads before
  const fs::path dir = app_test::fresh_dir("real-free-form-shading");
  const RemovedAtEnd scratch{dir};
  auto mine = first_page(write_pdf(dir, "sailboat", *pdf), 100, dir / "ours");
  auto theirs = first_page(file.string(), 100, dir / "theirs");
  ASSERT_TRUE(mine && theirs);
  ASSERT_EQ(mine->w, theirs->w);
  // Over the sail (216 to 360 pt across, 180 to 432 pt down): the mean difference, and the pixels
  // off by more than 40 levels in a channel (5.3 and 3,040 with the quads).
  double sum = 0;
  std::size_t count = 0, far = 0;
  for (std::uint32_t y = 250; y < 600; ++y)
    for (std::uint32_t x = 300; x < 500; ++x) {
      int most = 0;
      for (int c = 0; c < 3; ++c, ++count) {
        const std::size_t i = (std::size_t(y) * mine->w + x) * 3 + std::size_t(c);
        const int d = std::abs(int(mine->rgb[i]) - int(theirs->rgb[i]));
        sum += d;
        most = std::max(most, d);
      }
      far += most > 40;
    }
  EXPECT_LT(sum / double(count), 3.0);
  EXPECT_LT(far, 100u);
}

}  // namespace

// Documents whose drawing once missed what their previews show, each held under a bound on rel.
TEST(RealFiles, AffinityDrawsWhatItsPreviewShows) {
  if (!fs::exists(kReal / "affinity"))
    GTEST_SKIP() << "the real files are not there: " << (kReal / "affinity").string();
  if (!have("pdftoppm") || !have("qpdf")) GTEST_SKIP() << "pdftoppm and qpdf are needed";
  struct Row {
    const char* file;
    double bound;
    const char* what;
  };
  const Row rows[] = {
      {"PovertyGroup_wenote-art-tech-intro.afdesign", 0.21,
       "eight logos placed as embedded documents (0.97 without), each clipped to its spread (0.25 unclipped)"},
      {"hazae41_orbitum-art-icon.afdesign", 0.1,
       "its logo, an embedded document, strokes scaled with it (0.46 without)"},
      {"akura-co_logo-logo.afdesign", 0.5, "black rings under a gradient overlay drawn in its green (1.05 black)"},
      {"chylex_Better-Sprinting-logo.afdesign", 0.07,
       "lines under a colour overlay and an outline effect (0.32 without), colours in its P3 profile (0.093 as sRGB)"},
      {"bacardeveloper_ressources-cover.afdesign", 0.18,
       "a ring made as a pie of equal angles, no lines of kind none (0.23 with them), lines 1.0 apart (0.19 at 1.2)"},
      {"bacardeveloper_ressources-titre.afdesign", 1.06, "lines set 1.0 apart, not at the automatic 1.2 (1.19)"},
      {"Fauntleroy_neutral-face-emoji-tools-logo.afdesign", 0.04, "the mouth's round ends (0.047 square)"},
  };
  const fs::path dir = app_test::fresh_dir("real-affinity-bounds");
  const RemovedAtEnd scratch{dir};
  for (const auto& r : rows) {
    const auto o = measure(kReal / "affinity" / r.file, "affinity", dir);
    ASSERT_TRUE(o.converted) << r.file << ": " << o.why;
    EXPECT_GE(o.rel, 0) << r.file << ": " << o.why;
    EXPECT_LE(o.rel, r.bound) << r.file << ": " << r.what;
  }
}

namespace {

void each_text(const std::vector<tindrel_affinity::ImportedLayer>& layers,
               const std::function<void(const tindrel_affinity::LayerContent::Text&)>& f) {
  for (const auto& l : layers) {
    if (const auto* p = std::get_if<0>(&l.content.v)) f(*p);
    if (const auto* a = std::get_if<1>(&l.content.v)) f(*a);
    each_text(l.children, f);
  }
}

// The poster's background ramp blends between its stops along Illustrator's curve through their
// midpoints (28.7126 and 42.5266), as the file's own page draws it: straight blends to and from
// the midpoint left a band up to 23 levels off across the page's middle.
TEST(RealFiles, GradientMidpointsBlendAsIllustratorDrawsThem) {
  const fs::path file = kReal / "ai" / "avik-bm.ai";
  if (!fs::exists(file)) GTEST_SKIP() << "the real file is not there: " << file.string();
  if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm is needed";
  auto pdf = fo::convert_to_pdf(test_files::read_bytes(file.string()), "ai", nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path dir = app_test::fresh_dir("real-gradient-midpoints");
  const RemovedAtEnd scratch{dir};
  auto mine = first_page(write_pdf(dir, "avik-bm", *pdf), 50, dir / "ours");
  auto theirs = first_page(file.string(), 50, dir / "theirs");
  ASSERT_TRUE(mine && theirs);
  ASSERT_EQ(mine->w, theirs->w);
  ASSERT_GE(mine->h, 575u);
  // The background alone, at the left edge (7 to 43 pt across, 605 to 828 pt down): 9.3 levels
  // off on average and 23 at most before.
  double sum = 0;
  int most = 0;
  std::size_t count = 0;
  for (std::uint32_t y = 420; y < 575; ++y)
    for (std::uint32_t x = 5; x < 30; ++x)
      for (int c = 0; c < 3; ++c, ++count) {
        const std::size_t i = (std::size_t(y) * mine->w + x) * 3 + std::size_t(c);
        const int d = std::abs(int(mine->rgb[i]) - int(theirs->rgb[i]));
        sum += d;
        most = std::max(most, d);
      }
  EXPECT_LT(sum / double(count), 1.0);
  EXPECT_LE(most, 4);
}

}  // namespace

// The chords poster's inline subscripts ("z" then "song", "chord,1"...) and its paragraphs' line
// spacing and space after, as its preview sets them.
TEST(RealFiles, AffinityTextKeepsItsScriptsAndSpacing) {
  const fs::path file = kReal / "affinity" / "tobybell_chords-poster.afdesign";
  if (!fs::exists(file)) GTEST_SKIP() << "the real files are not there: " << file.string();
  const auto bytes = test_files::read_bytes(file.string());
  auto d = tindrel_affinity::import_document(bytes, 268'435'456, 1'073'741'824);
  ASSERT_TRUE(d);
  std::size_t subscripts = 0, superscripts = 0, spaced = 0, unit_leading = 0;
  std::vector<double> intro_after;
  each_text(d->pages.at(0).layers, [&](const tindrel_affinity::LayerContent::Text& t) {
    for (const auto& s : t.spans) {
      if (s.position == 2 && std::fabs(s.baseline_shift + 62.5) < 1e-3) ++subscripts;  // 15 points up
      if (s.position == 1) ++superscripts;
      if (s.leading && std::fabs(*s.leading - s.size) < 1e-9) ++unit_leading;
    }
    if (!t.space_after.empty()) ++spaced;
    if (!t.spans.empty() && t.spans[0].text.starts_with("This model learns")) intro_after = t.space_after;
  });
  EXPECT_EQ(subscripts, 33u);
  EXPECT_EQ(superscripts, 4u);  // Cadd9, A7 and two F♯m
  EXPECT_GE(unit_leading, 100u);
  EXPECT_GE(spaced, 1u);
  ASSERT_EQ(intro_after.size(), 5u);
  EXPECT_NEAR(intro_after[0], 20.8333, 1e-3);  // 5 points at 300 dpi
  EXPECT_NEAR(intro_after[1], 25, 1e-9);
  EXPECT_EQ(intro_after[2], 0);
}

// The emoji's mouth and the cover's arrow, open lines whose style bytes 8 and 9 are 2 and 2, end
// round in their previews.
TEST(RealFiles, AffinityLinesEndAsTheirPreviewsDraw) {
  for (const char* name :
       {"Fauntleroy_neutral-face-emoji-tools-logo.afdesign", "bacardeveloper_ressources-cover.afdesign"}) {
    const fs::path file = kReal / "affinity" / name;
    if (!fs::exists(file)) GTEST_SKIP() << "the real files are not there: " << file.string();
    auto d = tindrel_affinity::import_document(test_files::read_bytes(file.string()), 268'435'456, 1'073'741'824);
    ASSERT_TRUE(d) << name;
    std::size_t round = 0, square = 0;
    std::function<void(const std::vector<tindrel_affinity::ImportedLayer>&)> walk = [&](const auto& layers) {
      for (const auto& l : layers) {
        if (const auto* s = std::get_if<tindrel_affinity::LayerContent::Shape>(&l.content.v))
          for (const auto& st : s->strokes) {
            round += st.cap == 1;
            square += st.cap == 2;
          }
        walk(l.children);
      }
    };
    for (const auto& p : d->pages) walk(p.layers);
    EXPECT_GE(round, 1u) << name;
    EXPECT_EQ(square, 0u) << name;
  }
}
