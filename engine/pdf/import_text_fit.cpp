// Text fitting: a finished block of pending text made into one engine text object, its font name split
// into family and style and its trackings fitted until the words stand where the file put them; and the
// area text that merged lines become. Apart because it works on one text object at a time.
#include "engine/pdf/import_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "engine/geom/path.hpp"
#include "engine/pdf/clip_outline.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::import_text {

namespace fdb = tindrel_text::fontdb;
namespace lay = tindrel_text::layout;
using import::PendingText;
using import::RunStyle;
using tindrel_doc::CharStyle;
using tindrel_doc::TextObject;
using tindrel_doc::TextRun;
using tindrel_geom::Rect;

namespace {

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view s);

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }
double tracking_of(double v) { return std::round(std::clamp(v, -1000.0, 1000.0)); }


// Producers' suffixes: "PSMT" from a part longer than four characters, else "MT" or "PS" from one
// longer than two; "PSMT" and "MT" alone stay names.
std::string_view strip_suffix(std::string_view part) {
  if (part.ends_with("PSMT")) {
    if (part.size() > 4) part.remove_suffix(4);  // "PSMT" alone is a name
  } else if (part.size() > 2 && (part.ends_with("MT") || part.ends_with("PS"))) {
    part.remove_suffix(2);
  }
  return part;
}

// ASCII letters and digits, lower-cased: "Times New Roman" and "TimesNewRoman" meet.
std::string family_key(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    else if (c >= 'A' && c <= 'Z') out.push_back(char(c - 'A' + 'a'));
  return out;
}

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_letter(char c) { return ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

// The byte length of the character at `i`, without a call for ASCII.
std::size_t char_len(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : tindrel_text::utf8::at(s, i).second;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) i += char_len(s, i), ++n;
  return n;
}

double laid_width(const lay::TextLayout& l) {
  double w = 0;
  for (const auto& g : l.glyphs) w += g.advance;
  return w;
}

// A Catmull-Rom curve through the points.
tindrel_geom::CurvePath spline(const std::vector<Point>& p) {
  using E = tindrel_geom::CurveElement;
  tindrel_geom::CurvePath c;
  c.push_back(E::move_to(p[0]));
  const std::size_t m = p.size();
  for (std::size_t j = 0; j + 1 < m; ++j) {
    const Point prev = p[j == 0 ? 0 : j - 1], next2 = p[j + 2 < m ? j + 2 : m - 1];
    c.push_back(E::cubic_to(p[j] + (p[j + 1] - prev) / 6.0, p[j + 1] - (next2 - p[j]) / 6.0, p[j + 1]));
  }
  return c;
}

std::string joined(const TextObject& t) { return tindrel_doc::text::runs_plain_text(t); }

// The runs rebuilt with one tracking per character; equal neighbours share a run.
void set_char_trackings(TextObject& t, const std::vector<double>& tracking) {
  std::vector<TextRun> runs;
  std::size_t k = 0;
  for (const auto& run : t.runs) {
    // Within one source run the styles differ by their tracking alone: the whole style is copied
    // and compared only where a run starts (and once to see that it equals itself: NaN fields don't).
    bool same_source = false;
    CharStyle probe = run.style;
    probe.tracking = 0;
    const bool reflexive = probe == probe;
    for (std::size_t i = 0; i < run.text.size();) {
      const std::size_t len = tindrel_text::utf8::at(run.text, i).second;
      const double tr = k < tracking.size() ? tracking[k] : run.style.tracking;
      bool joins = false;
      if (!runs.empty()) {
        const CharStyle& last = runs.back().style;
        if (same_source) {
          joins = reflexive && last.tracking == tr;
        } else {
          CharStyle s = run.style;
          s.tracking = tr;
          joins = last == s;
        }
      }
      if (joins) {
        runs.back().text.append(run.text, i, len);
      } else {
        TextRun r;
        r.style = run.style;
        r.style.tracking = tr;
        r.text = run.text.substr(i, len);
        runs.push_back(std::move(r));
      }
      same_source = true;
      i += len, ++k;
    }
  }
  runs.shrink_to_fit();
  t.runs = std::move(runs);
}

// The installed face may join characters into one glyph (Courier's "fi") that the file drew as
// glyphs of their own: the runs holding such a join keep ligatures off, or their words come out
// narrower than the file set them. True when a run changed.
bool keep_file_glyphs_apart(TextObject& t, const PendingText& b, const lay::TextLayout& layout) {
  std::vector<std::size_t> starts;  // byte index of each run in the joined text
  std::size_t at = 0;
  for (const auto& r : t.runs) starts.push_back(at), at += r.text.size();
  bool changed = false;
  for (const auto& g : layout.glyphs) {
    if (g.cluster_len < 2) continue;
    const std::size_t end = g.text_offset + g.cluster_len;
    const auto o = std::upper_bound(b.origin_offsets.begin(), b.origin_offsets.end(), std::uint64_t(g.text_offset));
    if (o == b.origin_offsets.end() || *o >= end) continue;
    const auto run = std::size_t(std::upper_bound(starts.begin(), starts.end(), g.text_offset) - starts.begin());
    if (run == 0 || run > t.runs.size()) continue;
    auto& features = t.runs[run - 1].style.features;
    if (std::find(features.begin(), features.end(), "-liga") != features.end()) continue;
    features.emplace_back("-liga");
    changed = true;
  }
  return changed;
}

// A line's layout without its bounds, which the fitting below mostly replaces by the line's box:
// `set_bounds` completes it where it is kept.
lay::TextLayout layout_without_bounds(const TextObject& t) {
  lay::LayoutOptions o = lay::layout_options(t);
  o.bounds = false;
  return lay::layout_with_fit(fdb::shared(), t, o);
}

// The same through the memo: a line equal to the one kept but for its position takes its layout.
lay::TextLayout layout_without_bounds(const TextObject& t, LayoutMemo* memo) {
  if (!memo) return layout_without_bounds(t);
  std::size_t h = t.runs.size();
  // The trackings and features too: a line laid out again once fitted, or with its ligatures
  // off, differs from itself by them alone.
  for (const auto& r : t.runs)
    h = ((h * 1000003u ^ std::hash<std::string_view>{}(r.text)) * 1000003u ^ std::hash<double>{}(r.style.tracking)) *
            1000003u ^ r.style.features.size();
  if (memo->kept_text && memo->kept_hash == h) {
    memo->kept_text->xf = t.xf;
    if (*memo->kept_text == t) return *memo->kept_layout;
  }
  auto layout = layout_without_bounds(t);
  if (memo->any && memo->last_hash == h) {
    memo->kept_hash = h;
    memo->kept_text = t;
    memo->kept_layout = layout;
  }
  memo->last_hash = h, memo->any = true;
  return layout;
}

// Per-glyph tracking where the installed font has the file's widths; true when the runs changed.
// When they stay, `kept` receives the layout made on the way (the caller's next one, unchanged).
bool per_glyph_tracking(TextObject& t, const std::string& text, const PendingText& b, const tindrel_geom::CurvePath* curve,
                        std::optional<lay::TextLayout>& kept, LayoutMemo* memo) {
  if (b.column_anchor || t.para.direction) return false;
  const std::size_t n = char_count(text);
  if (n <= 2 || n != b.advances.size() || n != b.origins.size()) return false;
  if (text.find(' ') != std::string::npos) return false;
  auto& layout = kept.emplace(layout_without_bounds(t, memo));
  if (layout.glyphs.size() != b.origins.size()) return false;
  std::vector<double> laid;
  for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
    if (!(std::fabs(layout.glyphs[i].advance - b.advances[i]) <= 0.01 * b.size)) return false;
    laid.push_back(layout.glyphs[i].advance);
  }
  const auto measured = curve ? curve_segment_lengths(*curve, n - 1) : baseline_advances(b.origins, b.line_dir);
  if (measured.size() != n - 1) return false;
  auto d = advance_deltas(measured, laid);
  double mu = 0;
  for (double v : d) mu += v;
  mu /= double(d.size());
  if (std::all_of(d.begin(), d.end(), [&](double v) { return std::fabs(v - mu) <= 0.02 * b.size; })) return false;
  kept.reset();
  d.push_back(d.back());
  for (double& v : d) v = tracking_of(v / b.size * 1000.0);
  set_char_trackings(t, d);
  return true;
}

// The width fitting's plan: one tracking for every character, and trackings of their own for the
// inserted spaces at these byte indexes (ascending).
struct WidthFit {
  double all = 0;
  std::vector<std::pair<std::size_t, double>> own;
};

// Spreads the difference between the drawn width and the laid-out one over the gaps between
// characters; none when the line is left alone.
std::optional<WidthFit> plan_fit(const TextObject& t, const std::string& text, const PendingText& b, double w, double l,
                                 const lay::TextLayout& layout) {
  const std::size_t n = char_count(text);
  if (!std::isfinite(w) || n <= 1 || !(std::fabs(w - l) > 0.01 * b.size)) return std::nullopt;
  std::vector<import::GapRecord> candidates;
  if (!t.para.direction)
    for (const auto& g : b.gaps)
      if (g.text_offset < text.size()) candidates.push_back(g);
  const std::vector<GapExtra> extras = gap_extras(candidates, layout);
  double share = (w - l) / double(n - 1);
  std::vector<GapExtra> chosen;
  for (;;) {
    const auto fresh = outlying_gaps(extras, chosen, share, b.size);
    if (fresh.empty()) break;
    chosen.insert(chosen.end(), fresh.begin(), fresh.end());
    const double r = double(n - 1) - 2.0 * double(chosen.size());
    double sum = 0;
    for (const auto& c : chosen) sum += c.extra;
    share = r >= 1 ? (w - l - sum) / r : 0.0;
  }
  std::sort(chosen.begin(), chosen.end(), [](const GapExtra& a, const GapExtra& c) { return a.index < c.index; });
  return WidthFit{tracking_of(share / b.size * 1000.0), gap_trackings(chosen, share, b.size)};
}

void apply_fit(TextObject& t, const WidthFit& fit) {
  std::vector<TextRun> runs;
  std::size_t base = 0;
  auto add = [&](const TextRun& src, std::string part, double tracking) {
    if (part.empty()) return;
    TextRun r = src;
    r.text = std::move(part);
    r.style.tracking = tracking;
    runs.push_back(std::move(r));
  };
  for (const auto& run : t.runs) {
    std::size_t from = 0;
    for (const auto& [index, tracking] : fit.own) {
      if (index < base + from || index >= base + run.text.size()) continue;
      const std::size_t at = index - base;
      if (static_cast<unsigned char>(run.text[at]) >= 0x80) continue;
      add(run, run.text.substr(from, at - from), fit.all);
      add(run, run.text.substr(at, 1), tracking);
      from = at + 1;
    }
    add(run, run.text.substr(from), fit.all);
    base += run.text.size();
  }
  runs.shrink_to_fit();
  t.runs = std::move(runs);
}

// A word of a line (a byte range between spaces) and where the file put it along the baseline: its
// first glyph's origin and its last glyph's end, from the line's start.
struct PlacedWord {
  std::size_t from = 0, to = 0;
  double start = 0, end = 0;
};

std::vector<PlacedWord> placed_words(const std::string& text, const PendingText& b) {
  std::vector<PlacedWord> out;
  if (b.origin_offsets.size() != b.origins.size() || b.advances.size() != b.origins.size()) return {};
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    PlacedWord wd;
    wd.from = i;
    while (i < text.size() && text[i] != ' ') ++i;
    wd.to = i;
    while (k < b.origin_offsets.size() && b.origin_offsets[k] < wd.from) ++k;
    if (k >= b.origin_offsets.size() || b.origin_offsets[k] >= wd.to) return {};
    wd.start = dot(b.origins[k] - b.line_start, b.line_dir);
    while (k + 1 < b.origin_offsets.size() && b.origin_offsets[k + 1] < wd.to) ++k;
    wd.end = dot(b.origins[k] - b.line_start, b.line_dir) + b.advances[k];
    out.push_back(wd);
  }
  return out;
}

// Each character's tracking, in the order of the text's characters.
std::vector<double> char_trackings(const TextObject& t) {
  // Room for a byte each, written in place and cut to the characters: no call per character.
  std::size_t bytes = 0;
  for (const auto& run : t.runs) bytes += run.text.size();
  std::vector<double> out(bytes);
  std::size_t k = 0;
  for (const auto& run : t.runs)
    for (std::size_t i = 0; i < run.text.size(); i += char_len(run.text, i)) out[k++] = run.style.tracking;
  out.resize(k);
  return out;
}


// A one-line layout by characters: each byte's character, each character's size, and per cluster
// (in glyph order) its first character and where it starts and ends.
struct LaidText {
  std::vector<std::size_t> char_at;   // character index of each byte
  std::vector<double> char_size;      // size of each character's run
  std::vector<std::size_t> cluster_char;  // per cluster (in glyph order): its character index
  std::vector<double> cluster_x, cluster_end;
};

LaidText laid_text(const TextObject& t, const std::string& text, const lay::TextLayout& layout) {
  // The lists are sized for the most they can hold, written in place and cut to what they hold.
  LaidText out;
  out.char_at.assign(text.size() + 1, 0);
  std::size_t bytes = 0;
  for (const auto& run : t.runs) bytes += run.text.size();
  out.char_size.resize(bytes);
  std::size_t chars = 0;
  for (const auto& run : t.runs)
    for (std::size_t i = 0; i < run.text.size(); i += char_len(run.text, i)) out.char_size[chars++] = run.style.size;
  out.char_size.resize(chars);
  for (std::size_t i = 0, k = 0; i < text.size(); ++k) {
    const std::size_t len = char_len(text, i);
    for (std::size_t j = 0; j < len && i + j < text.size(); ++j) out.char_at[i + j] = k;
    i += len;
  }
  out.char_at[text.size()] = out.char_size.size();
  const std::size_t most = layout.glyphs.size();
  out.cluster_char.resize(most);
  out.cluster_x.resize(most);
  out.cluster_end.resize(most);
  std::size_t n = 0;
  for (std::size_t g = 0; g < layout.glyphs.size(); ++g) {
    const auto& pg = layout.glyphs[g];
    if (pg.line != 0 || pg.text_offset >= text.size()) continue;
    const bool same = n > 0 && out.cluster_char[n - 1] == out.char_at[pg.text_offset];
    if (same) {
      out.cluster_end[n - 1] = std::max(out.cluster_end[n - 1], pg.x + pg.advance);
    } else {
      out.cluster_char[n] = out.char_at[pg.text_offset];
      out.cluster_x[n] = pg.x;
      out.cluster_end[n] = pg.x + pg.advance;
      ++n;
    }
  }
  out.cluster_char.resize(n);
  out.cluster_x.resize(n);
  out.cluster_end.resize(n);
  return out;
}

// The layout's LaidText, made on first use: while a line is fitted only its trackings change, not
// its characters or their sizes, so one serves until the line is laid out again.
using LaidCache = std::optional<LaidText>;
const LaidText& laid_of(LaidCache& cache, const TextObject& t, const std::string& text, const lay::TextLayout& layout) {
  if (!cache) cache = laid_text(t, text, layout);
  return *cache;
}

// Where each character's cluster starts along the baseline once every character gets `room` points
// more after its cluster (NaN for a character without a cluster of its own).
std::vector<double> cluster_starts(const LaidText& laid, const std::vector<double>& room) {
  std::vector<double> at(laid.char_size.size() + 1, NAN);
  double added = 0;
  for (std::size_t k = 0; k < laid.cluster_char.size(); ++k) {
    const std::size_t c = laid.cluster_char[k];
    if (c < at.size() && std::isnan(at[c])) at[c] = laid.cluster_x[k] + added;
    if (c < room.size()) added += room[c];
  }
  return at;
}

// The layout's bounds once the characters' trackings changed from `before` to the text's own,
// without laying the text out again: a plain left-to-right line ends later by the room added after
// its clusters. None where a new layout could differ otherwise: ligatures that wide tracking breaks
// up, tabs, soft hyphens, scripts or small capitals, more than one line, inline art, turned or
// right-to-left text.
std::optional<Rect> retracked_bounds(const TextObject& t, const std::string& text, const lay::TextLayout& layout,
                                     const std::vector<double>& before,
                                     LaidCache& cache) {
  if (t.vertical || t.para.direction || layout.lines.size() != 1 || !layout.inlines.empty()) return std::nullopt;
  const auto& m = layout.transform;
  if (!(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0)) return std::nullopt;
  for (const auto& run : t.runs)
    if (!std::holds_alternative<tindrel_doc::char_position::Normal>(run.style.position) || run.style.small_caps ||
        run.text.find_first_of("\t\n\r") != std::string::npos || run.text.find("\u00AD") != std::string::npos)
      return std::nullopt;
  const std::vector<double> after = char_trackings(t);
  if (after.size() != before.size()) return std::nullopt;
  if (text.empty()) return std::nullopt;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  if (import::is_white_space(tindrel_text::utf8::at(text, last).first)) return std::nullopt;
  for (const auto& g : layout.glyphs)
    if (g.rtl) return std::nullopt;
  const LaidText& laid = laid_of(cache, t, text, layout);
  // Tracking outside -20 to 55 turns ligatures off: harmless where none had formed.
  auto unligated = [](double v) { return std::isfinite(v) && (v < -20 || v > 55); };
  for (std::size_t k = 0; k < laid.cluster_char.size(); ++k) {
    const std::size_t c0 = laid.cluster_char[k];
    const std::size_t c1 = k + 1 < laid.cluster_char.size() ? laid.cluster_char[k + 1] : after.size();
    for (std::size_t c = c0; c < std::min(c1, after.size()); ++c)
      if (unligated(before[c]) != unligated(after[c]) && (unligated(before[c]) || c1 > c0 + 1)) return std::nullopt;
  }
  double added = 0;
  for (const std::size_t c : laid.cluster_char)
    if (c < after.size()) added += (after[c] - before[c]) * laid.char_size[c] / 1000.0;
  const auto& ln = layout.lines.front();
  const double end = ln.x_end + added;
  return Rect{std::min(ln.x_start, end), ln.baseline - ln.ascent, std::max(ln.x_start, end), ln.baseline + ln.descent};
}

// Some word starts more than `tolerance` from where the file put it once the width fitting's plan
// (or nothing) is applied to the layout.
bool words_misplaced(const TextObject& t, const std::string& text, const std::vector<PlacedWord>& words, const lay::TextLayout& layout,
                     const std::optional<WidthFit>& fit, double tolerance, LaidCache& cache) {
  const LaidText& laid = laid_of(cache, t, text, layout);
  std::vector<double> room(laid.char_size.size(), 0.0);
  if (fit) {
    for (std::size_t c = 0; c < room.size(); ++c) room[c] = fit->all * laid.char_size[c] / 1000.0;
    for (const auto& [index, tracking] : fit->own)
      if (index < text.size()) room[laid.char_at[index]] = tracking * laid.char_size[laid.char_at[index]] / 1000.0;
  }
  const auto at = cluster_starts(laid, room);
  for (const auto& wd : words)
    if (wd.from >= text.size() || !(std::fabs(at[laid.char_at[wd.from]] - wd.start) <= tolerance)) return true;
  return false;
}

// Each word back to where the file put it, with as few trackings as that takes: neighbouring words
// share one tracking (their letters and the spaces between them) as long as it keeps each of their
// starts and ends within `tolerance` of the file's; the spaces before the next group take what
// brings it to its start. Works from the layout of the text as it is (its trackings included);
// true when the runs changed.
bool place_words(TextObject& t, const std::string& text, const std::vector<PlacedWord>& words, const lay::TextLayout& layout,
                 double tolerance,
                 LaidCache& cache) {
  const LaidText& laid = laid_of(cache, t, text, layout);
  const std::vector<double> now = char_trackings(t);
  if (now.size() != laid.char_size.size() || laid.cluster_char.empty() || words.empty()) return false;
  // Each word as laid out: its characters, where its clusters start and end, and how many clusters
  // come before its first one and up to its last one.
  struct Laid {
    std::size_t c0, c1, before, through;
    double x0, x1;
  };
  std::vector<Laid> lw;
  for (const auto& wd : words) {
    if (wd.to > text.size()) return false;
    Laid w{laid.char_at[wd.from], laid.char_at[wd.to], 0, 0, INFINITY, -INFINITY};
    bool any = false;
    for (std::size_t k = 0; k < laid.cluster_char.size(); ++k) {
      const std::size_t c = laid.cluster_char[k];
      if (c < w.c0) w.before = k + 1;
      if (c >= w.c0 && c < w.c1) {
        w.x0 = std::min(w.x0, laid.cluster_x[k]);
        w.x1 = std::max(w.x1, laid.cluster_end[k]);
        w.through = k + 1;
        any = true;
      }
    }
    if (!any) return false;
    lw.push_back(w);
  }
  std::vector<double> tracking = now;
  auto set = [&](std::size_t c0, std::size_t c1, double value, double lo, double hi) {
    for (std::size_t c = c0; c < c1; ++c) tracking[c] = std::round(std::clamp(now[c] + value, lo, hi));
  };
  double end = 0, laid_end = 0;  // where the group placed last ends, as placed and as laid out before
  std::size_t prev_char = 0, prev_through = 0;
  for (std::size_t i = 0; i < words.size();) {
    const double size = laid.char_size[lw[i].c0];
    if (!(size > 0)) return false;
    // The group's tracking T in whole thousandths of an em: every start and end of its words must
    // stay within the tolerance, each a bound on T.
    double lo = -1000, hi = 1000;
    auto bound = [&](double laid_from_start, double clusters, double file_from_start) {
      // |laid + T × size / 1000 × clusters − file| <= tolerance
      if (clusters <= 0) return std::fabs(laid_from_start - file_from_start) <= tolerance;
      const double k = size / 1000.0 * clusters;
      lo = std::max(lo, (file_from_start - tolerance - laid_from_start) / k);
      hi = std::min(hi, (file_from_start + tolerance - laid_from_start) / k);
      return std::ceil(lo) <= std::floor(hi);
    };
    std::size_t j = i;
    double glo = lo, ghi = hi;
    for (std::size_t k = i; k < words.size(); ++k) {
      bool same_size = true;
      for (std::size_t c = lw[i].c0; c < lw[k].c1; ++c) same_size = same_size && laid.char_size[c] == size;
      const double slo = lo, shi = hi;
      bool ok = same_size;
      if (ok && k > i)
        ok = bound(lw[k].x0 - lw[i].x0, double(lw[k].before - lw[i].before), words[k].start - words[i].start);
      if (ok) ok = bound(lw[k].x1 - lw[i].x0, double(lw[k].through - lw[i].before), words[k].end - words[i].start);
      if (!ok && k > i) {
        lo = slo, hi = shi;
        break;
      }
      j = k, glo = lo, ghi = hi;
    }
    const double T = std::clamp(std::round((glo + ghi) / 2), std::ceil(glo), std::max(std::ceil(glo), std::floor(ghi)));
    // The spaces before the group bring it to its start; they may take more than an em.
    const std::size_t gap = lw[i].before - prev_through;
    if (gap > 0) {
      const double room = (words[i].start - end) - (lw[i].x0 - laid_end);
      set(prev_char, lw[i].c0, room / double(gap) / size * 1000.0, -1000.0, 10000.0);
    }
    set(lw[i].c0, lw[j].c1, T, -1000.0, 1000.0);
    end = words[i].start + (lw[j].x1 - lw[i].x0) + T * size / 1000.0 * double(lw[j].through - lw[i].before);
    laid_end = lw[j].x1, prev_char = lw[j].c1, prev_through = lw[j].through;
    i = j + 1;
  }
  if (tracking == now) return false;
  set_char_trackings(t, tracking);
  return true;
}

// Logical order of a line drawn in visual order; the paragraph's direction when it holds
// right-to-left characters.
void logical_order(TextObject& t) {
  const std::string text = joined(t);
  const auto bidi = lay::analyse_paragraph(text, 2);
  if (!bidi) return;
  struct Char {
    std::size_t run, start, len;
    std::uint8_t level;
  };
  std::vector<Char> chars;
  std::size_t base = 0;
  for (std::size_t r = 0; r < t.runs.size(); ++r) {
    const auto& s = t.runs[r].text;
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t len = tindrel_text::utf8::at(s, i).second;
      chars.push_back({r, i, len, base + i < bidi->levels.size() ? bidi->levels[base + i] : bidi->base});
      i += len;
    }
    base += s.size();
  }
  // Reverse every run of characters at or above each level, from the highest down to the lowest odd one.
  std::vector<std::size_t> order(chars.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::uint8_t top = 0, low_odd = 255;
  for (const auto& c : chars) {
    top = std::max(top, c.level);
    if (c.level % 2) low_odd = std::min(low_odd, c.level);
  }
  for (int level = top; low_odd != 255 && level >= low_odd; --level)
    for (std::size_t i = 0; i < order.size();) {
      if (chars[order[i]].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < order.size() && chars[order[j]].level >= level) ++j;
      std::reverse(order.begin() + std::ptrdiff_t(i), order.begin() + std::ptrdiff_t(j));
      i = j;
    }
  std::vector<TextRun> runs;
  std::optional<std::size_t> last;
  for (std::size_t idx : order) {
    const Char& c = chars[idx];
    if (last && *last == c.run) {
      runs.back().text.append(t.runs[c.run].text, c.start, c.len);
    } else {
      TextRun r;
      r.style = t.runs[c.run].style;
      r.text = t.runs[c.run].text.substr(c.start, c.len);
      runs.push_back(std::move(r));
    }
    last = c.run;
  }
  t.runs = std::move(runs);
  t.para.direction = std::uint8_t(bidi->base % 2 ? 1 : 0);
}

}  // namespace

std::string split_camel_case(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) {
      const char a = text[i - 1], b = text[i];
      if ((ascii_lower(a) && b >= 'A' && b <= 'Z') || (ascii_letter(a) && b >= '0' && b <= '9')) out.push_back(' ');
    }
    out.push_back(text[i]);
  }
  return out;
}

FamilyKeyMap family_key_map(const std::vector<std::string>& families) {
  FamilyKeyMap out;
  for (const auto& f : families) out[family_key(f)] = f;
  return out;
}

ResolvedFontName resolve_font_name(const FamilyKeyMap& map, std::string_view name, bool bold_hint, std::uint32_t weight,
                                   bool italic) {
  ResolvedFontName out;
  std::string_view n = name;
  if (const auto plus = n.find('+');
      plus == 6 && std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    n.remove_prefix(7);
  if (auto known = fdb::lookup_font_name(fdb::shared(), n)) {
    out.family = known->first, out.style = known->second, out.installed = true;
    return out;
  }
  const auto cut = n.find_first_of(",-");
  const std::string_view family_part = n.substr(0, cut);
  const std::string_view style_part = cut == std::string_view::npos ? std::string_view() : n.substr(cut + 1);
  const std::string_view family = strip_suffix(family_part);
  auto find_family = [&](const std::string& key) -> const std::string* {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  const std::string* hit = find_family(family_key(family_part));
  if (!hit) hit = find_family(family_key(family));
  const std::string style = split_camel_case(strip_suffix(style_part));
  if (style.empty() || style == "Book" || style == "Roman" || style == "Plain" || style == "Normal") {
    const bool bold = bold_hint && weight >= 600;
    out.style = bold && italic ? "Bold Italic" : bold ? "Bold" : italic ? "Italic" : "Regular";
  } else {
    out.style = style;
  }
  if (hit) {
    out.family = *hit, out.installed = true;
  } else {
    out.family = std::string(trim_white(split_camel_case(family)));
  }
  return out;
}

CharStyle run_char_style(const RunStyle& style) {
  CharStyle s = CharStyle::default_style();
  s.font_family = style.font_family;
  s.font_style = style.font_style;
  s.font_version = style.font_version;
  s.size = round3(style.size);
  s.h_scale = round3(style.h_scale);
  s.fill = style.fill ? *style.fill : tindrel_doc::Paint(tindrel_color::NoPaint{});
  s.stroke = style.stroke ? style.stroke->paint : tindrel_doc::Paint(tindrel_color::NoPaint{});
  // A line width of 0 is the thinnest line the device draws, as on paths; the character style's 0
  // means no outline, so it takes the hairline the stroked-text clips take.
  if (style.stroke) s.stroke_width = style.stroke->width > 0 ? style.stroke->width : pdfi::kHairline;
  s.overprint_fill = style.fill && style.fill_overprint;
  s.overprint_stroke = style.stroke && style.stroke->overprint;
  return s;
}

std::vector<double> baseline_advances(const std::vector<Point>& points, Point baseline) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.push_back(dot(points[i + 1] - points[i], baseline));
  return out;
}

std::vector<double> advance_deltas(const std::vector<double>& measured, const std::vector<double>& laid_out) {
  std::vector<double> out;
  for (std::size_t i = 0; i < std::min(measured.size(), laid_out.size()); ++i) out.push_back(measured[i] - laid_out[i]);
  return out;
}

std::vector<double> curve_segment_lengths(const tindrel_geom::CurvePath& c, std::size_t count) {
  std::vector<double> out;
  Point cur;
  for (const auto& e : c) {
    if (e.kind == tindrel_geom::ElemKind::MoveTo) {
      cur = e.p[0];
      continue;
    }
    if (out.size() >= count) break;
    out.push_back(tindrel_geom::arclen(tindrel_geom::CubicBez{cur, e.p[0], e.p[1], e.p[2]}, 0.001));
    cur = e.p[2];
  }
  return out;
}

std::vector<GapExtra> gap_extras(const std::vector<import::GapRecord>& gaps, const lay::TextLayout& layout) {
  std::vector<GapExtra> out;
  for (const auto& g : gaps)
    for (const auto& pg : layout.glyphs)
      if (pg.text_offset == g.text_offset) {
        out.push_back({std::size_t(g.text_offset), g.distance - pg.advance});
        break;
      }
  return out;
}

std::vector<GapExtra> outlying_gaps(const std::vector<GapExtra>& extras, const std::vector<GapExtra>& chosen, double share,
                                    double size) {
  std::vector<GapExtra> out;
  for (const auto& e : extras) {
    if (std::any_of(chosen.begin(), chosen.end(), [&](const GapExtra& c) { return c.index == e.index; })) continue;
    if (std::fabs(e.extra - 2 * share) > 0.1 * size) out.push_back(e);
  }
  return out;
}

std::vector<std::pair<std::size_t, double>> gap_trackings(const std::vector<GapExtra>& chosen, double share, double size) {
  std::vector<std::pair<std::size_t, double>> out;
  for (const auto& c : chosen) out.emplace_back(c.index, tracking_of((c.extra - share) / size * 1000.0));
  return out;
}

std::optional<FinishedText> finish_text_block(PendingText&& b, LayoutMemo* memo) {
  FinishedText out;
  // Only the characters laid over glyphs that draw themselves (no fill, no stroke) repeat often
  // enough to be worth the memo's hashing.
  if (std::any_of(b.spans.begin(), b.spans.end(), [](const import::TextSpan& s) { return s.style.fill || s.style.stroke; }))
    memo = nullptr;
  out.line.glyph_boxes.assign(b.boxes.begin(), b.boxes.end());  // sized to fit: the line keeps them
  const bool vertical = b.column_anchor.has_value();
  // A baseline that turns more than about 3 degrees becomes a curve through the origins.
  std::optional<tindrel_geom::CurvePath> curve;
  if (!vertical && dot(b.last_dir, b.line_dir) < 0.9986 && !b.origins.empty()) {
    std::vector<Point> pts = b.origins;
    pts.push_back(b.pen);
    pts.push_back(b.pen + b.last_dir * b.size);
    if (std::all_of(pts.begin(), pts.end(), [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); })) curve = spline(pts);
  }
  if (b.spans.empty()) return std::nullopt;
  if (!vertical && !curve) out.line.ends_with_space = !b.spans.back().text.empty() && b.spans.back().text.back() == ' ';
  {
    std::string& last = b.spans.back().text;
    while (!last.empty()) {
      std::size_t start = last.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(last[start]) & 0xC0) == 0x80) --start;
      if (!import::is_white_space(tindrel_text::utf8::at(last, start).first)) break;
      last.resize(start);
    }
  }
  std::erase_if(b.spans, [](const import::TextSpan& s) { return s.text.empty(); });
  if (std::none_of(b.spans.begin(), b.spans.end(), [](const import::TextSpan& s) { return import::has_ink_char(s.text); }))
    return std::nullopt;

  TextObject t = tindrel_doc::text::new_point_text(0, 0, b.spans[0].text, run_char_style(b.spans[0].style));
  for (std::size_t i = 1; i < b.spans.size(); ++i) {
    TextRun r;
    r.style = run_char_style(b.spans[i].style);
    r.text = b.spans[i].text;
    t.runs.push_back(std::move(r));
  }
  if (!vertical) logical_order(t);
  // The fitting below changes trackings and features, never the characters: one joined text serves.
  const std::string text = joined(t);
  const double th = std::atan2(b.line_dir.y, b.line_dir.x), c = std::cos(th), s = std::sin(th);
  t.xf = tindrel_geom::Affine{c, s, -s - b.skew * c, c - b.skew * s, b.line_start.x, b.line_start.y};
  bool tracked = false;
  std::optional<lay::TextLayout> untracked_layout;
  if (!vertical && !t.para.direction) tracked = per_glyph_tracking(t, text, b, curve ? &*curve : nullptr, untracked_layout, memo);
  auto& db = fdb::shared();
  if (curve) {
    t.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::path_data_from_curve_path(*curve), 0.0, std::nullopt};
    t.xf = tindrel_geom::Affine{};
    t.layout_rect = lay::layout_text(db, t).bounds;
    out.line.width = 0;
  } else {
    if (vertical) {
      t.vertical = true;
      t.xf = tindrel_geom::Affine{c, s, -s, c, b.column_anchor->x, b.column_anchor->y};
    }
    const double w = vertical ? dot(b.pen - b.line_start, Point{-b.line_dir.y, b.line_dir.x})
                              : dot(b.last_ink_pen - b.line_start, b.line_dir);
    auto layout = untracked_layout && !vertical ? std::move(*untracked_layout) : layout_without_bounds(t, memo);
    bool bounds_set = false;  // the layout's bounds are filled in
    if (!vertical && !t.para.direction && keep_file_glyphs_apart(t, b, layout)) {
      std::optional<lay::TextLayout> apart;
      if (!tracked) tracked = per_glyph_tracking(t, text, b, nullptr, apart, memo);
      layout = apart ? std::move(*apart) : layout_without_bounds(t, memo);
    }
    if (!tracked) {
      const auto fit = plan_fit(t, text, b, w, laid_width(layout), layout);
      // Words the fitting would leave more than a point (a tenth of the size) away from where the
      // file put them are placed one by one; the evenly fitted line is kept for the paragraph merge.
      // A lone word after leading spaces counts: the even fit spreads the line's width over both.
      const double tolerance = std::min(0.1 * b.size, 1.0);
      std::vector<PlacedWord> words;
      if (!vertical && !t.para.direction) words = placed_words(text, b);
      // The trackings change only the advances, so the new bounds mostly follow without a new layout.
      const std::vector<double> before = char_trackings(t);
      LaidCache laid;  // of `layout`
      auto retracked = [&] {
        if (auto r = retracked_bounds(t, text, layout, before, laid)) {
          layout.bounds = *r;
          bounds_set = true;
          return true;
        }
        layout = layout_without_bounds(t, memo), laid.reset();
        bounds_set = false;
        return false;
      };
      const bool indented = !words.empty() && words.front().from > 0;
      if ((words.size() >= 2 || indented) && words_misplaced(t, text, words, layout, fit, tolerance, laid) &&
          place_words(t, text, words, layout, tolerance, laid)) {
        out.line.words_placed = true;
        if (!fit) out.line.even_tracking = 0.0;
        else if (fit->own.empty()) out.line.even_tracking = fit->all;
        // Wide tracking breaks ligatures up, which moves the words: once more from the new layout.
        if (!retracked() && words_misplaced(t, text, words, layout, std::nullopt, tolerance, laid) &&
            place_words(t, text, words, layout, tolerance, laid))
          layout = layout_without_bounds(t, memo), laid.reset(), bounds_set = false;
      } else if (fit) {
        apply_fit(t, *fit);
        retracked();
      }
    }
    if (!bounds_set) lay::set_bounds(db, t, layout);
    t.layout_rect = layout.bounds;
    out.line.width = vertical ? 0 : w;
  }
  out.text = std::move(t);
  out.opacity = b.opacity;
  return out;
}

namespace {

std::string_view trim_white(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b) {
    const auto [c, len] = tindrel_text::utf8::at(s, a);
    if (!import::is_white_space(c)) break;
    a += len;
  }
  while (b > a) {
    std::size_t start = b - 1;
    while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!import::is_white_space(tindrel_text::utf8::at(s, start).first)) break;
    b = start;
  }
  return s.substr(a, b - a);
}

bool on_char_boundary(std::string_view s, std::size_t i) {
  return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

}  // namespace

std::optional<TextObject> build_paragraph_text(std::span<const LineRef> lines, std::size_t n, const ParagraphMetrics& m,
                                               tindrel_doc::Justify justify, double width, double tracking) {
  if (n == 0 || lines.size() < n || !lines[0].text || lines[0].text->runs.empty()) return std::nullopt;
  const double size = tindrel_doc::text::first_char_style(*lines[0].text).size;
  bool auto_leading = std::fabs(m.leading - 1.2 * size) <= 0.001 * size;
  for (std::size_t i = 0; i < n && auto_leading; ++i)
    for (const auto& r : lines[i].text->runs)
      if (!(std::fabs(r.style.size - size) <= 1e-9)) auto_leading = false;
  const std::optional<double> leading = auto_leading ? std::nullopt : std::optional<double>(round3(m.leading));

  std::vector<TextRun> runs;
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& r : lines[i].text->runs) {
      CharStyle st = r.style;
      st.leading = leading;
      st.tracking = tracking;
      if (!runs.empty() && runs.back().style == st && !runs.back().inline_art && !r.inline_art) {
        runs.back().text += r.text;
      } else {
        TextRun nr = r;
        nr.style = std::move(st);
        runs.push_back(std::move(nr));
      }
    }
    if (i + 1 < n && !runs.empty()) runs.back().text.push_back(lines[i].line->ends_with_space ? ' ' : '\n');
  }
  TextObject t = *lines[0].text;
  t.runs = std::move(runs);
  t.para.justify = static_cast<std::uint8_t>(justify);
  t.para.space_before = m.paragraph_spacing;
  for (auto& p : t.paras) p.justify = t.para.justify, p.space_before = m.paragraph_spacing;
  if (m.line_offsets.empty()) return std::nullopt;

  auto& db = fdb::shared();
  const double h = std::max(m.leading, size), last = m.line_offsets.back();
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {width, size + h + last})};
  t.layout_rect.reset();
  const auto first = layout_without_bounds(t);
  if (first.lines.empty()) return std::nullopt;
  const double y1 = first.lines[0].baseline;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, -y1}, {width, h + last})};
  auto layout = layout_without_bounds(t);
  if (layout.overflow || layout.lines.size() != n) return std::nullopt;
  const std::string joined = tindrel_doc::text::runs_plain_text(t);
  for (std::size_t i = 0; i < std::min(n, m.line_offsets.size()); ++i) {
    const auto& ll = layout.lines[i];
    std::string_view got;
    if (ll.text_start <= ll.text_end && on_char_boundary(joined, ll.text_start) && on_char_boundary(joined, ll.text_end))
      got = std::string_view(joined).substr(ll.text_start, ll.text_end - ll.text_start);
    const std::string want = tindrel_doc::text::runs_plain_text(*lines[i].text);
    if (trim_white(got) != trim_white(want)) return std::nullopt;
    if (!(std::fabs(ll.baseline - m.line_offsets[i]) <= 0.05 * size)) return std::nullopt;
    if (justify == tindrel_doc::Justify::JustifyLeft && lines[i].line->ends_with_space &&
        !(std::fabs((ll.x_end - ll.x_start) - lines[i].line->width) <= 0.05 * size))
      return std::nullopt;
  }
  lay::set_bounds(db, t, layout);
  t.layout_rect = layout.bounds;
  return t;
}

}  // namespace tindrel_pdf::import_text
