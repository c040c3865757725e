// The import entry: the PostScript text of the file, its page box, the run, and the result.
#include "engine/eps/import/import.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "common/numbers.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/swatches.hpp"
#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/interp.hpp"
#include "engine/eps/import/preview.hpp"
#include "engine/eps/import/scan.hpp"
#include "engine/eps/import/shading.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_eps::import {

using tindrel_doc::Artboard;
using tindrel_doc::Document;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Node;

namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < s.size()) {
    while (k < s.size() && is_space(s[k])) ++k;
    std::size_t start = k;
    while (k < s.size() && !is_space(s[k])) ++k;
    if (k > start) out.push_back(s.substr(start, k - start));
  }
  return out;
}

struct Box4 {
  double x0, y0, x1, y1;
};

std::optional<Box4> parse_box(std::string_view text) {
  std::vector<double> v;
  for (auto w : words(text)) {
    auto d = tl::num::parse_f64(w);
    if (!d) break;
    v.push_back(*d);
  }
  if (v.size() != 4) return std::nullopt;
  for (double x : v)
    if (!std::isfinite(x) || std::fabs(x) > 100'000) return std::nullopt;
  if (!(v[0] < v[2] && v[1] < v[3])) return std::nullopt;
  return Box4{v[0], v[1], v[2], v[3]};
}

std::optional<std::uint32_t> parse_pages(std::string_view rest) {
  auto w = words(rest);
  if (w.empty()) return std::nullopt;
  std::string_view t = w[0];
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

struct Header {
  bool illustrator = false;
  std::optional<Box4> bbox, hires;
  std::optional<std::uint32_t> pages;
  // The first medium the header names, width and height.
  std::optional<std::pair<double, double>> media;
  // A %%BoundingBox that can't be a page (empty, inverted, past 100,000 pt), as the file gives it.
  std::string unusable_box;
};

// "%%DocumentMedia: A4 595 842 0 () ()": the medium's name, then its width and height.
std::optional<std::pair<double, double>> parse_media(std::string_view rest) {
  auto w = words(rest);
  if (w.size() < 3) return std::nullopt;
  auto x = tl::num::parse_f64(w[1]), y = tl::num::parse_f64(w[2]);
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || !(*x > 0 && *y > 0) || *x > 100'000 || *y > 100'000)
    return std::nullopt;
  return std::pair{*x, *y};
}

// "%%DocumentPaperSizes: a4": the first paper named, by its common name (Matplotlib names it so).
std::optional<std::pair<double, double>> paper_size(std::string_view rest) {
  auto w = words(rest);
  if (w.empty()) return std::nullopt;
  std::string name(w[0]);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::tuple<std::string_view, double, double> kPapers[] = {
      {"letter", 612, 792}, {"legal", 612, 1008}, {"ledger", 1224, 792}, {"tabloid", 792, 1224},
      {"executive", 522, 756}, {"a3", 842, 1191}, {"a4", 595, 842}, {"a5", 420, 595}, {"b5", 499, 709}};
  for (const auto& [n, pw, ph] : kPapers)
    if (n == name) return std::pair{pw, ph};
  return std::nullopt;
}

Header scan_comments(std::string_view text) {
  Header h;
  bool in_header = true, atend = false;
  // After the header a box "(atend)" names is the trailer's. A file without one has the first
  // page's box first: pstoedit writes each page's box after that page's showpage, and the last of
  // them would place the first page, the one read, off the page.
  bool trailer = false, body_box = false, body_hires = false;
  const auto takes = [&](bool& body_seen) { return in_header || (atend && (trailer || !body_seen)); };
  std::size_t k = 0;
  while (k < text.size()) {
    std::size_t end = k;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view raw = text.substr(k, end - k);
    k = end + 1;
    if (raw.empty()) continue;
    if (!in_header && !(raw.size() >= 2 && raw.starts_with("%%"))) continue;
    const std::string repaired = utf8_repair(raw);
    const std::string_view line = trim_end(repaired);
    if (in_header && (line.starts_with("%%EndComments") || line.empty() || !line.starts_with("%"))) {
      if (!atend) break;
      in_header = false;
    }
    auto rest = [&](std::string_view key) { return trim(line.substr(key.size())); };
    const bool creator = line.starts_with("%%Creator:") && rest("%%Creator:").find("Illustrator") != std::string_view::npos;
    if (in_header && (line.starts_with("%AI") || line.starts_with("%%AI") || creator)) h.illustrator = true;
    if (!in_header && line.starts_with("%%Trailer")) trailer = true;
    if (line.starts_with("%%HiResBoundingBox:")) {
      if (takes(body_hires))
        if (auto b = parse_box(rest("%%HiResBoundingBox:"))) h.hires = b, body_hires = !in_header;
    } else if (line.starts_with("%%BoundingBox:")) {
      auto r = rest("%%BoundingBox:");
      if (r.starts_with("(atend)")) atend = true;
      else if (takes(body_box)) {
        if (auto b = parse_box(r)) h.bbox = b, body_box = !in_header;
        else if (h.unusable_box.empty()) h.unusable_box = std::string(r.substr(0, 80));
      }
    } else if (line.starts_with("%%Pages:") && in_header) {
      h.pages = parse_pages(line.substr(8));
    } else if (line.starts_with("%%DocumentMedia:") && in_header && !h.media) {
      h.media = parse_media(rest("%%DocumentMedia:"));
    } else if (line.starts_with("%%DocumentPaperSizes:") && in_header && !h.media) {
      h.media = paper_size(rest("%%DocumentPaperSizes:"));
    }
  }
  return h;
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string reason_for(const Status& outcome, std::size_t drawn, const std::optional<ErrorContext>& ctx) {
  if (outcome) return drawn == 0 ? "it draws nothing Tindrel's PostScript reader can show" : std::string{};
  const PsError& e = outcome.error();
  switch (e.kind) {
    case PsError::Kind::Limit: return std::string(e.name);
    case PsError::Kind::Exit:
    case PsError::Kind::Stop: return "the program stopped with an error";
    case PsError::Kind::Quit: return {};
    case PsError::Kind::Error: break;
  }
  std::string text;
  if (e.name == "undefined") {
    text = "it uses " + quoted(e.detail) + ", which Tindrel's PostScript reader doesn't know";
  } else if (ctx && ctx->operator_name) {
    const std::string op(*ctx->operator_name);
    if (e.detail.empty() || e.detail == op) text = "a PostScript error (" + std::string(e.name) + " in " + quoted(op) + ")";
    else text = "a PostScript error (" + std::string(e.name) + " in " + quoted(op) + ": " + e.detail + ")";
  } else if (!e.detail.empty()) {
    text = "a PostScript error (" + std::string(e.name) + " in " + quoted(e.detail) + ")";
  } else {
    text = "a PostScript error (" + std::string(e.name) + ")";
  }
  if (ctx && !ctx->procedures.empty()) {
    std::string names;
    for (const auto& p : ctx->procedures) {
      if (!names.empty()) names += " in ";
      names += quoted(p ? *p : std::string{});
    }
    text += ", in " + names;
  }
  return text;
}

}  // namespace

tindrel_doc::node::Children nodes_from_clipped_objects(Document& doc, std::vector<OutputEntry> objects,
                                                       std::size_t depth) {
  return nodes_from_clipped_objects(doc.next_id, std::move(objects), depth);
}

tindrel_doc::node::Children nodes_from_clipped_objects(std::uint64_t& next_id, std::vector<OutputEntry> objects,
                                                       std::size_t depth) {
  tindrel_doc::node::Children out;
  std::optional<ClipRef> run;
  std::vector<OutputEntry> members;
  auto close = [&] {
    if (!run) return;
    const ClipEntry& e = **run;
    tindrel_doc::node::Children kids;
    if (e.path) {
      tindrel_doc::node::kind::Path p;
      p.data = tindrel_geom::path::path_data_from_curve_path(*e.path);
      p.rule = e.even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero;
      p.clipping = true;
      Node clip = Node::make(next_id++, std::move(p));
      clip.appearance = tl::Arc<tindrel_doc::Appearance>::make();
      kids.push_back(NodeRef::make(std::move(clip)));
    }
    for (auto& n : nodes_from_clipped_objects(next_id, std::move(members), depth + 1)) kids.push_back(std::move(n));
    members.clear();
    Node g = Node::group(0, std::move(kids));
    if (auto* k = std::get_if<tindrel_doc::node::kind::Group>(&g.kind)) k->clip = e.path.has_value();
    g.id = next_id++;
    out.push_back(NodeRef::make(std::move(g)));
    run.reset();
  };
  for (auto& o : objects) {
    if (o.clip_chain.size() > depth) {
      const ClipRef& e = o.clip_chain[depth];
      if (!run || (*run)->id != e->id) {
        close();
        run = e;
      }
      members.push_back(std::move(o));
    } else {
      close();
      out.push_back(NodeRef::make(std::move(o.node)));
    }
  }
  close();
  return out;
}

namespace {

// The printed pages of a print job side by side, as the PDF import lays pages out: each page's art
// in a group clipped to its page, so that what runs over its edge doesn't show on the next.
tindrel_doc::node::Children page_groups(Document& doc, PsImportState& output) {
  constexpr double kGap = 36.0;
  const Artboard first = doc.artboards.empty() ? Artboard{"Artboard 1", 0, 0, 612, 792} : doc.artboards.front();
  doc.artboards.clear();
  tindrel_doc::node::Children pages;
  std::size_t from = 0;
  for (std::size_t k = 0; k < output.page_breaks.size(); ++k) {
    const std::size_t to = std::min(output.page_breaks[k], output.output.size());
    std::vector<OutputEntry> entries(std::make_move_iterator(output.output.begin() + std::ptrdiff_t(from)),
                                     std::make_move_iterator(output.output.begin() + std::ptrdiff_t(to)));
    from = std::max(from, to);
    auto top = nodes_from_clipped_objects(doc, std::move(entries), 0);
    if (!output.shading_fill_ids.empty()) merge_shading_clips(top, output.shading_fill_ids);
    const double x = double(k) * (first.width + kGap);
    tindrel_doc::node::kind::Path edge;
    edge.data = tindrel_geom::path::rect_path({0, 0}, {first.width, first.height});
    edge.clipping = true;
    Node clip = Node::make(doc.next_id++, std::move(edge));
    clip.appearance = tl::Arc<tindrel_doc::Appearance>::make();
    top.insert(top.begin(), NodeRef::make(std::move(clip)));
    Node g = Node::group(doc.next_id++, std::move(top));
    if (auto* kg = std::get_if<tindrel_doc::node::kind::Group>(&g.kind)) kg->clip = true;
    g.name = "Page " + tl::num::integer(std::uint64_t(k + 1));
    if (x != 0) g.transform(tindrel_geom::Affine::translate(x, 0), tindrel_doc::node::TransformOptions{});
    pages.push_back(NodeRef::make(std::move(g)));
    doc.artboards.push_back(Artboard{"Artboard " + tl::num::integer(std::uint64_t(k + 1)), first.x + x, first.y,
                                     first.width, first.height});
  }
  return pages;
}

}  // namespace

ImportedDocument assemble_result(Document doc, PsImportState output) {
  // Objects were numbered from the output's own counter; the document's counter goes on from there.
  doc.next_id = std::max(doc.next_id, output.next_id);
  tindrel_doc::node::Children top;
  if (output.page_breaks.size() >= 2) {
    top = page_groups(doc, output);
  } else {
    top = nodes_from_clipped_objects(doc, std::move(output.output), 0);
    if (!output.shading_fill_ids.empty()) merge_shading_clips(top, output.shading_fill_ids);
  }
  for (auto& p : output.patterns) doc.patterns.push_back(std::move(p));
  Node layer = Node::layer(doc.next_id++, "Layer 1", tindrel_doc::node::LayerColor::preset(0));
  if (auto* l = std::get_if<tindrel_doc::node::kind::Layer>(&layer.kind)) l->children = std::move(top);
  doc.layers.clear();
  doc.layers.push_back(NodeRef::make(std::move(layer)));
  for (auto& [key, img] : output.images) doc.images.insert_or_assign(std::move(key), std::move(img));
  if (output.cmyk_paints > output.rgb_paints) {
    auto [list, groups] = tindrel_doc::default_swatches(true);
    doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
    doc.swatch_groups = tl::Arc<std::vector<tindrel_doc::SwatchGroup>>::make(std::move(groups));
  }
  std::vector<std::string> taken{tindrel_doc::kRegistrationName};
  for (const auto* s : doc.swatches_iter()) taken.push_back(s->name);
  auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
  for (const auto& [name, color] : output.spot_colors) {
    if (is_taken(name)) continue;
    taken.push_back(name);
    doc.swatches.make_mut().push_back(
        tindrel_doc::Swatch{name, tindrel_color::SolidPaint{color, std::nullopt, 1.0f}, true, true});
  }
  for (const auto& p : doc.patterns) {
    if (is_taken(p.name)) continue;
    taken.push_back(p.name);
    doc.swatches.make_mut().push_back(
        tindrel_doc::Swatch{p.name, tindrel_color::PatternPaint{p.name, tindrel_geom::Affine::identity()}, false, false});
  }
  return ImportedDocument{std::move(doc), std::move(output.warnings), false};
}

namespace {
// A print job saved to a file (Windows' "print to file") wraps its program: control-D bytes that
// end a job on a serial line, and a PJL header of a Universal Exit Language escape and @PJL lines.
// The program is what begins with "%!" after them; another file is left as it came.
std::span<const std::uint8_t> print_job_program(std::span<const std::uint8_t> ps) {
  const std::string_view text(reinterpret_cast<const char*>(ps.data()), ps.size());
  std::size_t at = 0;
  while (at < text.size() && text[at] == '\x04') ++at;
  constexpr std::string_view kUel = "\x1b%-12345X";
  if (text.substr(at).starts_with(kUel)) {
    at += kUel.size();
    // Up to the first line that begins the program; a header of more than 64 KiB is no header.
    while (at < text.size() && at < 65'536 && !text.substr(at).starts_with("%!")) {
      const std::size_t eol = text.find_first_of("\r\n", at);
      if (eol == std::string_view::npos) return ps;
      at = text.find_first_not_of("\r\n", eol);
      if (at == std::string_view::npos) return ps;
    }
  }
  if (!text.substr(at).starts_with("%!")) return ps;
  // The job's end after the program: control-D, and a closing escape with @PJL lines.
  std::size_t end = text.size();
  for (;;) {
    // Only a run that holds a control-D goes: bytes of data may end the text as they like.
    std::size_t k = end;
    while (k > at && (text[k - 1] == '\x04' || is_space(text[k - 1]))) --k;
    if (text.substr(k, end - k).find('\x04') != std::string_view::npos) end = k;
    const std::size_t uel = at > 0 ? text.substr(0, end).rfind(kUel) : std::string_view::npos;
    if (uel == std::string_view::npos || uel <= at) break;
    std::string_view tail = text.substr(uel + kUel.size(), end - uel - kUel.size());
    bool pjl = true;
    while (pjl && !tail.empty()) {
      const std::size_t eol = tail.find_first_of("\r\n");
      const std::string_view line = tail.substr(0, eol);
      pjl = line.empty() || line.starts_with("@PJL");
      tail = eol == std::string_view::npos ? std::string_view{} : tail.substr(eol + 1);
    }
    if (!pjl) break;
    end = uel;
  }
  return ps.subspan(at, end - at);
}

// Program text after the first page's `showpage` that makes another page: a page comment or a
// further `showpage` (a trailer's `end` or `restore` makes none).
bool has_later_page(std::string_view rest) {
  if (rest.find("%%Page:") != std::string_view::npos) return true;
  for (std::size_t at = rest.find("showpage"); at != std::string_view::npos; at = rest.find("showpage", at + 1)) {
    const bool starts = at == 0 || is_ps_space(static_cast<unsigned char>(rest[at - 1])) || rest[at - 1] == '}';
    const std::size_t e = at + 8;
    const bool ends = e == rest.size() || is_ps_space(static_cast<unsigned char>(rest[e])) || rest[e] == '{';
    if (starts && ends) return true;
  }
  return false;
}
}  // namespace

ImportResult import_eps(std::span<const std::uint8_t> file) { return import_postscript(file, true); }

ImportResult import_postscript(std::span<const std::uint8_t> file, bool read_illustrator_data,
                               std::uint64_t step_limit) {
  // Declared first, so it runs after the interpreter and its garbage are gone.
  const struct GiveBack {
    ~GiveBack() { give_back_freed_memory(); }
  } give_back;
  std::span<const std::uint8_t> ps = file;
  if (file.size() >= 4 && file[0] == 0xC5 && file[1] == 0xD0 && file[2] == 0xD3 && file[3] == 0xC6) {
    constexpr std::string_view kOutside = "the file's preview header points outside the file";
    if (file.size() < 12) return std::unexpected(std::string(kOutside));
    // Summed in 64 bits: two 32-bit fields can't wrap around.
    const std::uint64_t off = read_u32(file, 4), len = read_u32(file, 8);
    if (off + len > file.size()) return std::unexpected(std::string(kOutside));
    if (file.size() >= 28) {
      const std::uint64_t toff = read_u32(file, 20), tlen = read_u32(file, 24);
      if (tlen != 0 && toff + tlen > file.size()) return std::unexpected(std::string(kOutside));
    }
    ps = file.subspan(off, len);
  }
  ps = print_job_program(ps);
  if (ps.size() < 2 || ps[0] != '%' || ps[1] != '!') return std::unexpected(std::string("this is not a PostScript file"));
  const std::string_view text(reinterpret_cast<const char*>(ps.data()), ps.size());

  const Header h = scan_comments(text);
  // Without a box the page is the medium the file names, else Letter; the file's own PageSize may
  // still set it before it draws.
  // A PostScript document (its first line names no EPSF) is printed on the medium it asks for, as
  // every interpreter prints it: its box only tells where on that medium it draws.
  const bool document = text.substr(0, text.find_first_of("\r\n")).find("EPSF") == std::string_view::npos;
  const bool medium = document && h.media;
  const bool boxed = (h.hires || h.bbox) && !medium;
  const Box4 box = medium ? Box4{0, 0, h.media->first, h.media->second}
                   : h.hires ? *h.hires
                   : h.bbox  ? *h.bbox
                   : h.media ? Box4{0, 0, h.media->first, h.media->second}
                             : Box4{0, 0, 612, 792};
  const double w = box.x1 - box.x0, ht = box.y1 - box.y0;

  Document doc = Document::make(w, ht);
  doc.layers.clear();
  PsImportState im;
  im.base_matrix = Affine{1, 0, 0, -1, -box.x0, box.y1};
  im.page_width = w;
  im.page_height = ht;
  im.page_open = !boxed;
  im.page_is_medium = document;
  // A print job goes on past each page; an EPS file (and Illustrator's art) is one page.
  im.multi_page = document && !h.illustrator;
  im.next_id = doc.next_id;

  static const OperatorTable kTable = graphics::graphics_operators();
  InterpOptions opt;
  opt.operators = &kTable;
  if (step_limit != 0) opt.step_limit = step_limit;
  auto in = new_interpreter(text, graphics::default_graphics_state(), std::move(im), opt);
  in->group_tracking = h.illustrator;
  const Status outcome = run_program(*in);
  teardown(*in);
  // The conversions running at once took the memory: a partial drawing would only be a wrong one.
  if (in->import.budget_spent)
    return std::unexpected("this PostScript file can't be read (" + std::string(msg::kTooMuchMemory) +
                           "): save it as PDF or SVG in the app that made it");
  std::optional<ErrorContext> ctx = std::move(in->error_context);
  const std::size_t stopped_at = in->program.pos;
  PsImportState out = std::move(in->import);
  in.reset();
  Status result = outcome;
  if (!out.page_breaks.empty()) {
    // What a print job draws after its last showpage is never printed. A stop after a printed page
    // keeps the pages printed before it (a stop in the trailer loses nothing).
    const std::size_t printed = std::min(out.page_breaks.back(), out.output.size());
    const bool lost = out.output.size() > printed || has_later_page(text.substr(std::min(stopped_at, text.size())));
    const bool unprinted = out.output.size() > printed;
    out.output.erase(out.output.begin() + std::ptrdiff_t(printed), out.output.end());
    if (!outcome && lost)
      out.warnings.insert(out.warnings.begin(), "the file was read up to an error (" + reason_for(outcome, 1, ctx) +
                                                    "): what follows it was left out");
    else if (unprinted && !out.showpage_at)
      warn_once(out, "what the file draws after its last showpage was left out: no page prints it");
    result = Status{};
  }
  if (out.page_width != w || out.page_height != ht) {
    // The program settled the page at its own size (rounded box).
    doc = Document::make(out.page_width, out.page_height);
    doc.layers.clear();
  }

  // The page the file didn't ask for must not pass unnoticed.
  if (!boxed && !h.unusable_box.empty() && out.page_width == w && out.page_height == ht)
    warn_once(out, "the file's bounding box (" + h.unusable_box + ") can't be a page: the page is " + tl::num::plain(w) +
                       " x " + tl::num::plain(ht) + " pt");
  const std::size_t printed = std::max<std::size_t>(out.page_breaks.size(), 1);
  if (h.pages && *h.pages >= 2 && printed == 1)
    warn_once(out, "only the first of the file's " + tl::num::integer(std::uint64_t{*h.pages}) + " pages was read");
  else if (h.pages && printed < *h.pages)
    warn_once(out, "only " + tl::num::integer(std::uint64_t{printed}) + " of the file's " +
                       tl::num::integer(std::uint64_t{*h.pages}) + " pages were read");
  else if (out.page_breaks.size() >= PsImportState::kMaxPages && out.showpage_at)
    warn_once(out, "only the first " + tl::num::integer(std::uint64_t{PsImportState::kMaxPages}) +
                       " pages of the file were read");
  else if (out.showpage_at && has_later_page(text.substr(std::min(*out.showpage_at, text.size()))))
    warn_once(out, "only the first page of the file was read: its program goes on after that page's showpage");
  const std::size_t n = out.output.size();
  if (result && n > 0) {
    ImportedDocument drawn = assemble_result(std::move(doc), std::move(out));
    if (!read_illustrator_data) return drawn;
    return ai::import_from_eps(ps, std::move(drawn));
  }
  std::string reason = reason_for(result, n, ctx);
  // Illustrator layers written into the EPS body may still read where its PostScript doesn't.
  if (read_illustrator_data && text.find("%AI9_PrivateDataBegin") == std::string_view::npos &&
      text.find("%AI5_BeginLayer") != std::string_view::npos) {
    auto layers = ai::assemble_pages(ps, nullptr, false);
    if (layers) return layers;
    reason += "; its layers couldn't be read either (" + layers.error() + ")";
  }
  if (auto pv = preview::open_preview(file, ps, tindrel_geom::Rect{0, 0, w, ht}))
    return ImportedDocument{std::move(pv->first), {"this file's PostScript couldn't be read (" + reason + "): " + pv->second}, true};
  // No preview: what was drawn before the stop is kept.
  if (n > 0) {
    out.warnings.insert(out.warnings.begin(), "the file was read up to an error (" + reason + "): what follows it was left out");
    return assemble_result(std::move(doc), std::move(out));
  }
  if (result) {
    warn_once(out, "the file draws nothing");
    return assemble_result(std::move(doc), std::move(out));
  }
  return std::unexpected("this PostScript file can't be read (" + reason + "): save it as PDF or SVG in the app that made it");
}

}  // namespace tindrel_eps::import
