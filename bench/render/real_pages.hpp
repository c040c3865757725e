// Real pages imported from PDF files made by other programs, shared by the render benchmark and the
// one-page program that profilers run.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "bench/common/private_dir.hpp"
#include "engine/pdf/import.hpp"

namespace tl_bench::real {

// Pixels per point: a letter page 612 points wide becomes 2550 pixels.
inline constexpr double kScale = 300.0 / 72.0;

// Read at the file's size in one call: byte by byte through a stream iterator, the read of a
// manual's PDF cost 12 M instructions, which the import against pdftoppm counted as ours.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  // Opening at the end makes tellg give the file's size. The seek back to 0 must come before the
  // read, which would otherwise start at the end and fail.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  // A short read gives an empty vector, never a partly filled one, so callers need to test only
  // for emptiness.
  if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) return {};
  return out;
}

// A page in the manner of the TikZ manual: a paragraph, a grid with axes and function plots, nodes
// with text, a shaded disc, arrows.
inline constexpr const char* kTikz = R"(\documentclass{article}
\usepackage[margin=2cm]{geometry}
\usepackage{tikz}
\usetikzlibrary{arrows.meta,shapes.geometric,positioning,shadows}
\pagestyle{empty}
\begin{document}
\section*{Coordinate systems}
The picture below shows a grid with two axes, some function plots and a few nodes connected by
arrows. Each node carries a short label set in the document's font; the disc is shaded by a radial
shading and the boxes cast a shadow, as the examples of the manual do on nearly every page.
\begin{center}
\begin{tikzpicture}[scale=1.6,>=Stealth]
  \draw[help lines,step=0.25] (-3,-2) grid (3,2);
  \draw[->,thick] (-3.2,0) -- (3.3,0) node[right] {$x$};
  \draw[->,thick] (0,-2.2) -- (0,2.3) node[above] {$y$};
  \foreach \x in {-3,-2,-1,1,2,3} \draw (\x,1pt) -- (\x,-1pt) node[below] {\small $\x$};
  \foreach \y in {-2,-1,1,2} \draw (1pt,\y) -- (-1pt,\y) node[left] {\small $\y$};
  \draw[blue,thick,domain=-3:3,samples=120] plot (\x,{sin(\x r)});
  \draw[red,thick,domain=-1.4:1.4,samples=80] plot (\x,{\x*\x*\x/1.5});
  \draw[orange!80!black,dashed,domain=-3:3,samples=60] plot (\x,{0.5*cos(2*\x r)});
  \shade[ball color=green!60!black,opacity=0.8] (-2,1.2) circle (0.5);
  \node[draw,fill=yellow!20,drop shadow,rounded corners] (a) at (1.8,1.4) {first node};
  \node[draw,fill=cyan!20,drop shadow,ellipse] (b) at (1.6,-1.4) {second node};
  \node[draw,fill=red!15,regular polygon,regular polygon sides=6] (c) at (-1.8,-1.3) {six};
  \draw[->,very thick] (a) to[bend left] (b);
  \draw[->,very thick] (b) to[bend left] (c);
  \draw[->,very thick] (c) to[bend left] (-2,0.7);
\end{tikzpicture}
\end{center}
\foreach \i in {1,...,6} {This paragraph repeats to fill the page with text set in Computer Modern, as
the manual's running text between its examples, with \emph{emphasis}, \texttt{typewriter words} and
$\int_0^1 x^2\,dx = \frac13$ in it. }
\end{document}
)";

// Why the TikZ page is not there, when it is not.
inline std::string& tikz_missing() {
  // Filled by tikz_pdf when it fails, so it says something only after that has been called; empty
  // means no failure was recorded.
  static std::string why;
  return why;
}

// The static initialiser runs once per process. Its result is kept either way: after a failure,
// later calls return the empty path without trying pdflatex again.
inline std::filesystem::path tikz_pdf() {
  static const std::filesystem::path pdf = [] {
    if (std::system("command -v pdflatex >/dev/null 2>&1") != 0) {
      tikz_missing() = "pdflatex is missing: the TikZ page is made by it (Debian's texlive-latex-base and texlive-pictures)";
      return std::filesystem::path{};
    }
    const auto dir = tl_bench::private_dir() / "tikz";
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "page.tex") << kTikz; }
    // The stream above is a temporary that is already destroyed here, so page.tex is written out
    // and closed before pdflatex opens it. Changing directory first puts page.pdf and page.log
    // beside it, and batchmode keeps an error from waiting for input on the terminal.
    const std::string cmd = "cd '" + dir.string() + "' && pdflatex -interaction=batchmode page.tex >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      tikz_missing() = "pdflatex failed on the TikZ page (is texlive-pictures installed?), see " + (dir / "page.log").string();
      return std::filesystem::path{};
    }
    return dir / "page.pdf";
  }();
  return pdf;
}

// The file is given as a function, not a path, so that building the table runs nothing: pdflatex
// starts only when the TikZ entry's path is asked for. Lambdas used here must capture nothing, or
// they would not convert to the plain function pointer.
struct RealPage {
  const char* name;
  std::filesystem::path (*file)();
  // Page 20 here is the 21st page of the file; tools that count from one need page + 1.
  std::uint64_t page;  // zero-based
  const char* source;  // where the file comes from, for the skip that says it is missing
};

inline std::filesystem::path corpus(const char* f) { return std::filesystem::path(TL_SOURCE_DIR) / "tests/corpora/pdf" / f; }
// The shared corpus is looked for beside the source tree, not within it.
inline std::filesystem::path shared_corpus(const char* f) {
  return std::filesystem::path(TL_SOURCE_DIR) / "../shared/corpora/real/pdf" / f;
}
inline constexpr const char* kOwnCorpus = "the project's corpus, remade by tests/corpora/pdf/make.sh";
inline constexpr const char* kSharedCorpus = "the shared corpus of real files, ../shared/corpora/real, is not on this machine";

// Whole letter and A4 pages.
inline const RealPage kPages[] = {
    {"text_bashref", [] { return std::filesystem::path("/usr/share/doc/bash/bashref.pdf"); }, 20, "Debian's bash-doc package"},
    {"tikz", tikz_pdf, 0, "pdflatex with TikZ (texlive-latex-base, texlive-pictures) making the page on first use"},
    {"figure_asymptote", [] { return std::filesystem::path("/usr/share/doc/asymptote/asymptote.pdf"); }, 44,
     "Debian's asymptote-doc package"},
    {"a4_lo_writer", [] { return corpus("lo_writer.pdf"); }, 0, kOwnCorpus},
    {"a4_groff", [] { return corpus("groff.pdf"); }, 0, kOwnCorpus},
    {"a4_dvips_type3", [] { return corpus("dvips_type3.pdf"); }, 0, kOwnCorpus},
    {"letter_word", [] { return shared_corpus("ABW-ONLINE_AbwonlineMaster-ONE_NOTE_DOCUMENT_USB_PRINT_SHARE_CLOUD_LINK____MODIFIED_FORMS.pdf"); },
     0, kSharedCorpus},
    {"letter_print_to_pdf", [] { return shared_corpus("ABW-ONLINE_AbwonlineMaster-ABWONLINE_COMPILATION_8.pdf"); }, 0,
     kSharedCorpus},
    {"letter_chrome_skia", [] { return shared_corpus("KrizTahimic_dlsu-thesis-brochure-brochure_html.pdf"); }, 0,
     kSharedCorpus},
    {"a4_quartz", [] { return shared_corpus("FranciscoSerranoBaptista_studio-Executive_Case_Study_-_Manufacturing.pdf"); },
     0, kSharedCorpus},
    {"text_r_intro", [] { return std::filesystem::path("/usr/share/R/doc/manual/R-intro.pdf"); }, 4, "Debian's r-doc-pdf package"},
};

// An empty error means that doc holds the imported page; otherwise doc is still the default one
// and must not be drawn.
struct Loaded {
  tindrel_doc::Document doc;
  std::string error;
};

// k must be a valid index into kPages, as it is not checked. Failures are returned in the error
// text, so a caller can skip one page and go on with the others.
inline Loaded import_page(std::size_t k) {
  Loaded l;
  const auto path = kPages[k].file();
  const auto bytes = path.empty() ? std::vector<std::uint8_t>{} : read_bytes(path);
  // Three cases meet here: no path, a file that could not be read and a file of no bytes. The
  // message below tells only the first from the other two.
  if (bytes.empty()) {
    // The reason is read after file() has run above, since that call is what sets it. An empty
    // path with no recorded reason falls back to the entry's source text.
    l.error = path.empty() ? (tikz_missing().empty() ? std::string("not made: ") + kPages[k].source : tikz_missing())
                           : "missing " + path.string() + " (" + kPages[k].source + ")";
  } else {
    tindrel_pdf::import::ImportOptions o;
    // Just the one page is asked for, so a long manual is not imported whole for its entry.
    o.pages = std::vector<std::uint64_t>{kPages[k].page};
    if (auto r = tindrel_pdf::import::import_pages(bytes, o)) l.doc = std::move(r->document);
    else l.error = r.error().text();
  }
  return l;
}

// Each page is imported at most once per process, and a failed import is kept as well. The
// returned reference stays valid as more pages are added, because a std::map does not move its
// elements. Nothing locks the map, so calls must not overlap.
inline const Loaded& loaded(std::size_t k) {
  static std::map<std::size_t, Loaded> cache;
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  // The import finishes before anything is inserted, so an exception from it leaves no entry
  // behind and the next call tries again.
  return cache.emplace(k, import_page(k)).first->second;
}

inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& b) { return tl::hash::fnv1a64(b); }

}  // namespace tl_bench::real
