/*
 * Builds the document node for one frame of a story. story_frame_node takes the text kind and the
 * placement from the frame, cuts the story's characters into styled runs and then walks the
 * paragraph runs to style each paragraph. For point text the scale of the matrix is taken out as
 * the factor L, which is applied to the style lengths instead, so the transform keeps only what
 * remains. Only frame 0 carries the story's text; later frames give a node with their shape alone.
 */
#include "engine/eps/import/ai/type_nodes.hpp"

#include <cmath>

#include "engine/doc/enums.hpp"
#include "engine/text/fontdb/lookup.hpp"

namespace tindrel_eps::import::ai {
namespace {

using tindrel_doc::ParaStyle;
using tindrel_geom::Affine;

// Run lengths add up to positions, so a run of length zero is never chosen. A position past the
// last run gets the last run.
const ParaRun* run_at(const std::vector<ParaRun>& runs, std::uint64_t pos) {
  std::uint64_t start = 0;
  for (const auto& r : runs) {
    // A sum that wraps around is held at the largest value, so an oversized run covers all that
    // follows.
    const std::uint64_t end = start + r.length < start ? UINT64_MAX : start + r.length;
    if (pos < end) return &r;
    start = end;
  }
  return runs.empty() ? nullptr : &runs.back();
}

std::uint8_t justify_of(std::uint8_t j) {
  using J = tindrel_doc::Justify;
  // The order is that of the stored numbers: 2 is centred and 6 justifies all lines. Values from 7
  // up fall back to left.
  constexpr J kMap[] = {J::Left, J::Right, J::Center, J::JustifyLeft, J::JustifyRight, J::JustifyCenter, J::JustifyAll};
  return static_cast<std::uint8_t>(j < 7 ? kMap[j] : J::Left);
}

ParaStyle para_style(const ParaStyle& base, const ParaRun* r, double L) {
  ParaStyle p = base;
  // Without a run hyphenation is off, although a ParaRun has it on by default.
  if (!r) {
    p.left_indent = p.right_indent = p.first_line_indent = p.space_before = p.space_after = 0;
    p.hyphenate = false;
    p.justify = static_cast<std::uint8_t>(tindrel_doc::Justify::Left);
    return p;
  }
  p.left_indent = r->start_indent * L;
  p.right_indent = r->end_indent * L;
  p.first_line_indent = r->first_line_indent * L;
  p.space_before = r->space_before * L;
  p.space_after = r->space_after * L;
  p.hyphenate = r->hyphenate;
  p.justify = justify_of(r->justification);
  return p;
}

tindrel_doc::CharStyle char_style(const CharRun& r, double L, std::optional<double> leading) {
  auto cs = run_char_style(r, L, leading);
  cs.all_caps = r.caps == 2;
  if (r.caps == 1) cs.small_caps = 70.0;  // Illustrator's small-capital size
  return cs;
}

}  // namespace

// Measures the leading from the first pair of neighbouring line origins with a positive, finite
// gap, scaled by L. Empty when there is no such pair.
std::optional<double> default_leading(const Story& story, double L) {
  const std::u32string chars = chars_of(story.text);
  std::vector<std::uint64_t> breaks;
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (chars[i] == 0x0D || chars[i] == 0x03) breaks.push_back(i);
  const auto& lines = story.line_origins;
  // Two breaks make three lines, so a fourth origin means that some line was wrapped. Line `i`
  // then no longer ends at break `i`, and paragraph spacing can't be assigned to a gap.
  const bool wrapped = lines.size() > breaks.size() + 1 || story.para_runs.empty();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    double F = 0;
    if (!wrapped && i < breaks.size() && breaks[i] < chars.size() && chars[breaks[i]] == 0x0D) {
      const ParaRun* here = run_at(story.para_runs, breaks[i]);
      const ParaRun* next = run_at(story.para_runs, breaks[i] + 1);
      // The gap across a paragraph end includes the spacing of both paragraphs. With origins 20
      // apart, 4 after and 2 before, the leading is 14.
      F = (here ? here->space_after : 0) + (next ? next->space_before : 0);
    }
    const double G = (lines[i + 1].second - lines[i].second - F) * L;
    if (G > 0 && std::isfinite(G)) return G;
  }
  return std::nullopt;
}

std::optional<tindrel_doc::Node> story_frame_node(const Story& story, std::uint64_t id, std::uint64_t frame_index,
                                                  double cx, double cy, const Affine& T) {
  if (frame_index >= story.frames.size() || story.char_runs.empty()) return std::nullopt;
  const TextFrame& frame = story.frames[frame_index];
  tindrel_doc::TextKind kind = tindrel_doc::text_kind::Point{};
  Affine xf = Affine::identity();
  double L = 1;
  if (const auto* a = std::get_if<frame::Area>(&frame)) {
    kind = tindrel_doc::text_kind::Area{points_to_path_data(a->segments, cx, cy, T)};
  } else if (const auto* o = std::get_if<frame::OnPath>(&frame)) {
    tindrel_doc::text_kind::OnPath k;
    k.path = points_to_path_data(o->segments, cx, cy, T);
    k.start = path_position_fraction(o->segments, o->start);
    const double n = static_cast<double>(o->segments.size());
    // An end within 0.02 of a segment from the path's end counts as the end, and `k.end` is left
    // unset.
    if (o->end < n - 0.02) k.end = path_position_fraction(o->segments, o->end);
    kind = std::move(k);
  } else {
    if (frame_index != 0) return std::nullopt;
    const auto& m = std::get<frame::Point>(frame).matrix;
    // A mirrored matrix (negative determinant) is mirrored type: it keeps its mirror.
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(det != 0)) return std::nullopt;
    // The square root of the area scale: the matrix 2, 0, 0, 2 has determinant 4, so L is 2 and
    // the transform below keeps a linear part of 1, 0, 0, 1.
    L = std::sqrt(std::fabs(det));
    // The negated comparison refuses NaN as well as a scale too small to divide by.
    if (!(L > 1e-6) || !std::isfinite(L)) return std::nullopt;
    const auto [R, S] = story.origin;
    const double X = cx + (m[0] * R + m[2] * S + m[4]) - 8191.5;
    // The mapped height is subtracted, which turns the vertical axis over; the horizontal one
    // keeps its direction.
    const double Y = cy + 8191.5 - (m[1] * R + m[3] * S + m[5]);
    const auto anchor = T.apply({X, Y});
    xf = Affine{m[0] / L, m[1] / L, m[2] / L, m[3] / L, anchor.x, anchor.y};
  }

  std::u32string text;
  if (frame_index == 0) {
    text = chars_of(story.text);
    while (!text.empty() && text.back() == 0x0D) text.pop_back();
    // Both breaks become a newline, one character for one, so the run lengths still fit. Trailing
    // paragraph ends were removed first and leave no empty last paragraph.
    for (auto& c : text)
      if (c == 0x0D || c == 0x03) c = 0x0A;
    // Starts as true, so empty text also gives no node.
    bool blank = true;
    for (char32_t c : text) blank = blank && is_white_space(c);
    if (blank) return std::nullopt;
  }

  const std::optional<double> leading = default_leading(story, L);
  std::vector<tindrel_doc::TextRun> runs;
  const std::uint64_t N = text.size();
  std::uint64_t p = 0;
  for (const auto& r : story.char_runs) {
    // Runs may count characters trimmed above, hence the limit N.
    const std::uint64_t end = std::min(N, p + r.length < p ? UINT64_MAX : p + r.length);
    if (end > p) {
      runs.push_back({chars_to_string(std::u32string_view(text).substr(p, end - p)), char_style(r, L, leading), std::nullopt});
      p = end;
    }
  }
  // Characters beyond the last run take its style: ten characters under runs of 4 and 3 leave
  // three for this piece.
  if (p < N) runs.push_back({chars_to_string(std::u32string_view(text).substr(p)), char_style(story.char_runs.back(), L, leading), std::nullopt});

  tindrel_doc::TextObject obj = tindrel_doc::text::new_point_text(0, 0, "", char_style(story.char_runs.front(), L, leading));
  if (!runs.empty()) obj.runs = std::move(runs);

  // Paragraphs take their styles from the runs they start in.
  const ParaStyle base = obj.para;
  std::vector<ParaStyle> paras;
  std::size_t k = 0;
  bool have = !story.para_runs.empty();
  // `t` is what remains of paragraph run `k`.
  std::uint64_t t = have ? story.para_runs[0].length : UINT64_MAX;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = text.find(U'\n', from);
    const std::uint64_t count = (nl == std::u32string::npos ? text.size() : nl) - from;
    paras.push_back(para_style(base, have ? &story.para_runs[k] : nullptr, L));
    // One more for the newline. With runs of 6 and 4, "Hello\nabc" uses up the first run exactly,
    // and "abc" starts in the second.
    std::uint64_t amount = count + 1;
    for (;;) {
      if (!have || t > amount) {
        if (have) t -= amount;
        break;
      }
      amount -= t;
      if (++k < story.para_runs.size()) {
        t = story.para_runs[k].length;
      } else {
        // Paragraphs after the last run get the plain style of a null run.
        have = false;
      }
      if (amount == 0) break;
    }
    if (nl == std::u32string::npos) break;
    from = nl + 1;
  }
  obj.para = paras.front();
  bool differ = false;
  for (const auto& ps : paras) differ = differ || !(ps == paras.front());
  // Separate paragraph styles are stored only when they differ; otherwise `obj.para` speaks for
  // them all.
  if (paras.size() >= 2 && differ) obj.paras = std::move(paras);

  obj.kind = std::move(kind);
  obj.xf = xf;
  return tindrel_doc::Node::make(id, tindrel_doc::node::kind::Type{std::move(obj)});
}

}  // namespace tindrel_eps::import::ai
