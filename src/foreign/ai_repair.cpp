/*
 * Repairs what the Illustrator reader gets and what it returns. When a first import fails,
 * convert_to_pdf expands the private data, strips the number-and-Ar lines from the result and
 * imports again, provided that a line was dropped. After a successful import, the font note and
 * then the artboards are amended in place. The functions share no state and work on their
 * arguments alone.
 */
#include "src/foreign/ai_repair.hpp"

#include <algorithm>
#include <string_view>

#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/ai/container.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/pdf/illustrator.hpp"

namespace app_lib::foreign {
namespace {

// Vertical tab (11) is not in the set, so it stays part of a word.
bool ascii_space(char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Takes an optional sign, then inf, infinity or nan in any letter case, or a decimal number.
// "-.5e3" passes with one digit and one exponent digit; "5." passes, while "." and "1e" fail.
bool float_word(std::string_view w) {
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
  std::string lower;
  for (char c : w) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  }
  // Turns away an empty word, a bare sign and a lone point.
  if (!digits) return false;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++e;
    if (!e) return false;
  }
  // Anything left over, as in "12pt", makes the word no number.
  return i == w.size();
}

// True for "0 Ar" and " 1.5  Ar ", false for "Ar", "0 0 Ar" and "x Ar". A line that utf8_repair
// would change does not match, so strip_ar_lines keeps it.
bool is_ar_line(std::string_view line) {
  if (tindrel_eps::import::utf8_repair(line) != line) return false;
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && ascii_space(line[i])) ++i;
    const std::size_t s = i;
    while (i < line.size() && !ascii_space(line[i])) ++i;
    // Trailing white space ends the scan with i equal to s; without this test it would add an
    // empty third token.
    if (i > s) tokens.push_back(line.substr(s, i - s));
  }
  return tokens.size() == 2 && tokens[1] == "Ar" && float_word(tokens[0]);
}

// The comparisons are strict: rectangles that share just an edge do not overlap, but one without
// width lying inside the other does.
bool overlaps(const tindrel_geom::Rect& a, const tindrel_geom::Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> expand_private_data(std::span<const std::uint8_t> data) {
  namespace ai = tindrel_eps::import::ai;
  const auto marker = ai::find_compression_marker(data);
  if (!marker) return std::vector<std::uint8_t>(data.begin(), data.end());
  // Stops at 0 because the unsigned subtraction would otherwise wrap to a huge limit. A marker at
  // offset 1000 leaves 536,869,912 bytes for the body.
  const std::size_t limit = kMaxExpandedText > marker->offset ? kMaxExpandedText - marker->offset : 0;
  auto body = ai::inflate_private_data(marker->kind, data.subspan(marker->offset + 20), limit, 4095);
  if (!body) return std::nullopt;
  // The bytes before the marker stay as they are, and the inflated body takes the place of the
  // marker and everything after it.
  std::vector<std::uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(marker->offset));
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

std::pair<std::vector<std::uint8_t>, bool> strip_ar_lines(std::span<const std::uint8_t> text) {
  // The view covers the same bytes as the span, so one offset serves both.
  const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  bool dropped = false;
  for (std::size_t p = 0; p < t.size();) {
    std::size_t e = t.find_first_of("\r\n", p);
    const std::size_t content_end = e == std::string_view::npos ? t.size() : e;
    std::size_t next = content_end;
    // CR LF counts as one ending. In "1 Ar\r\nx", e is 4 and next is 6; a lone CR or LF moves next
    // by one.
    if (e != std::string_view::npos) next = t[e] == '\r' && e + 1 < t.size() && t[e + 1] == '\n' ? e + 2 : e + 1;
    if (is_ar_line(t.substr(p, content_end - p))) {
      dropped = true;
    } else {
      // Copies the line together with its own ending, so mixed line endings survive unchanged.
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(p), text.begin() + static_cast<std::ptrdiff_t>(next));
    }
    p = next;
  }
  return {std::move(out), dropped};
}

void fit_artboard_to_art(tindrel_doc::Document& doc) {
  if (doc.artboards.empty()) return;
  // Width and height may be negative, so each board is put in order first; overlaps needs x0 and
  // y0 to be the smaller corner.
  std::vector<tindrel_geom::Rect> boards;
  for (const auto& a : doc.artboards)
    boards.push_back({std::min(a.x, a.x + a.width), std::min(a.y, a.y + a.height), std::max(a.x, a.x + a.width),
                      std::max(a.y, a.y + a.height)});
  std::optional<tindrel_geom::Rect> art;
  for (const auto& top : doc.layers)
    if (const auto* kids = tindrel_doc::node::children_of(top->kind))
      for (const auto& child : *kids) {
        auto b = child->visual_bounds();
        if (!b) continue;
        // A single child that overlaps a board leaves the document untouched, whatever has been
        // gathered in art so far.
        for (const auto& board : boards)
          if (overlaps(*b, board)) return;
        art = art ? tindrel_geom::Rect{std::min(art->x0, b->x0), std::min(art->y0, b->y0), std::max(art->x1, b->x1),
                                       std::max(art->y1, b->y1)}
                  : *b;
      }
  // Written as negated comparisons so that NaN is refused along with empty extents.
  if (!art || !(art->x1 - art->x0 > 0) || !(art->y1 - art->y0 > 0)) return;
  // A copy keeps the first board's other fields. Art from (200, 300) to (250, 320) gives it x 200,
  // y 300, width 50 and height 20; the other boards are dropped.
  auto first = doc.artboards.front();
  first.x = art->x0;
  first.y = art->y0;
  first.width = art->x1 - art->x0;
  first.height = art->y1 - art->y0;
  doc.artboards.assign(1, first);
}

void note_carried_fonts(std::span<const std::uint8_t> file, std::vector<std::string>& warnings) {
  using tindrel_eps::import::ai::kMissingFontsNote;
  auto note = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) { return w.starts_with(kMissingFontsNote); });
  if (note == warnings.end()) return;
  const auto embedded = tindrel_pdf::illustrator_embedded_fonts(file);
  if (embedded.empty()) return;
  // Families as the note spells them ("Myriad Pro") against the PostScript names ("MyriadPro-Bold").
  auto squeezed = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  };
  std::string carried;
  // This view points into the note's own text, so the note may be extended only after the loop:
  // appending can move the string.
  std::string_view rest = std::string_view(*note).substr(kMissingFontsNote.size());
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    const std::string_view family = rest.substr(0, comma);
    const bool in_file = std::any_of(embedded.begin(), embedded.end(), [&](const std::string& ps) {
      // Cuts the name at its first hyphen, or keeps it whole if there is none; both sides then
      // read "myriadpro".
      return squeezed(std::string_view(ps).substr(0, ps.find('-'))) == squeezed(family);
    });
    if (in_file) carried += (carried.empty() ? "" : ", ") + std::string(family);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  if (!carried.empty()) *note += " (the file's PDF page embeds the letters it draws of " + carried + ")";
}

}  // namespace app_lib::foreign
