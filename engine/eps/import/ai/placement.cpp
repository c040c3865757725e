/*
 * Decides what stands in each text placeholder: an object built from its story, type the page
 * painted, or nothing. place_text first puts the stories' composed line origins into page
 * coordinates and scores the page's type groups against them, each visible group going to its best
 * placeholder. It then builds objects from the stories and lets the groups confirm them, or take
 * places that are still empty. Groups left over are spread over the free places in page order, or
 * join the nearest result. The results array runs parallel to the placeholders, and later steps
 * depend on which entries earlier ones left Empty, so their order matters.
 */
#include "engine/eps/import/ai/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/eps/import/ai/type_nodes.hpp"

namespace tindrel_eps::import::ai {
namespace {

using tindrel_doc::TextObject;
namespace kind = tindrel_doc::node::kind;

// Null for a node that isn't type; callers use this as the test for type as well as the way to its
// text.
const TextObject* text_of(const Node& n) {
  const auto* t = std::get_if<kind::Type>(&n.kind);
  return t ? &*t->text : nullptr;
}

// IEEE total order of doubles.
std::int64_t total_key(double v) {
  std::int64_t i;
  std::memcpy(&i, &v, sizeof i);
  // A negative value has every bit but the sign flipped, so larger magnitudes sort lower. This
  // puts -0 before +0 and gives NaN a fixed place, which keeps the sort in place_text a valid
  // ordering whatever the scores are.
  return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}
bool less_total(double a, double b) { return total_key(a) < total_key(b); }

void grow(std::optional<Rect>& acc, const std::optional<Rect>& r) {
  // A missing rectangle leaves the union alone, so a union is empty only when no member had
  // bounds.
  if (!r) return;
  if (!acc) {
    acc = r;
    return;
  }
  acc->x0 = tindrel_geom::nan_min(acc->x0, r->x0);
  acc->y0 = tindrel_geom::nan_min(acc->y0, r->y0);
  acc->x1 = tindrel_geom::nan_max(acc->x1, r->x1);
  acc->y1 = tindrel_geom::nan_max(acc->y1, r->y1);
}

std::optional<Rect> union_visual(const Children& nodes) {
  std::optional<Rect> u;
  for (const auto& n : nodes) grow(u, n->visual_bounds());
  return u;
}

double overlap_area(const Rect& a, const Rect& b) {
  // Clamping each side at zero keeps two rectangles that are apart on both axes from giving a
  // positive product of two negatives.
  const double w = std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
  const double h = std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  return w * h;
}

// Splits at 0x0D and 0x03 and drops the separator. There is at least one line, even for empty
// text, and text that ends in a separator gets an empty last line.
std::vector<std::u32string> story_lines(const std::u32string& text) {
  std::vector<std::u32string> out(1);
  for (char32_t c : text) {
    if (c == 0x0D || c == 0x03) out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// Only the first frame counts; a story that doesn't start with a point frame gets the identity.
std::array<double, 6> point_matrix(const Story& s) {
  if (!s.frames.empty())
    if (const auto* p = std::get_if<frame::Point>(&s.frames.front())) return p->matrix;
  return {1, 0, 0, 1, 0, 0};
}

// Applies the matrix, recentres on (cx, cy) and turns y over. With the identity and a centre of
// (100, 100), the point (8200, 8200) becomes (108.5, 91.5): a larger Y comes out higher on a page
// whose y runs down.
std::pair<double, double> legacy_point(const std::array<double, 6>& m, double X, double Y, double cx, double cy) {
  return {m[0] * X + m[2] * Y + m[4] - 8191.5 + cx, cy + 8191.5 - (m[1] * X + m[3] * Y + m[5])};
}

double max_style_size(const Story& s) {
  double f = 0;
  for (const auto& r : s.char_runs) f = std::max(f, r.size);
  return s.char_runs.empty() ? 0 : f;
}

// The spread of k of w groups over n free slots, keeping page order.
std::size_t spread_slot(std::size_t k, std::size_t w, std::size_t n) {
  // Takes the middle of the k-th of w equal shares, scaled to n slots and rounded down. Two groups
  // over five slots go to 1 (5/4) and 3 (15/4); four groups over two slots go to 0, 0, 1, 1. The
  // product is taken in 128 bits so that it can't overflow. Both w and n must be above zero.
  const unsigned __int128 v = (static_cast<unsigned __int128>(2 * k + 1) * n) / (2 * static_cast<unsigned __int128>(w));
  return std::min<std::size_t>(n - 1, static_cast<std::size_t>(v));
}

std::optional<std::pair<double, double>> centre_of(const std::optional<Rect>& r) {
  if (!r) return std::nullopt;
  return std::pair{(r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2};
}

// The offset of the baseline through the origin, along the normal of the x axis.
std::optional<double> baseline_offset(const TextObject& t) {
  const double h = std::hypot(t.xf.a, t.xf.b);
  // Written as a negated comparison so that a NaN length is refused along with a degenerate axis.
  if (!(h > 1e-9)) return std::nullopt;
  // The cross product of the unit x axis with the origin: moving along the baseline doesn't change
  // it. With a = 2, b = 0 and the origin at (10, 50) it is 100 / 2 = 50, whatever e is.
  return (t.xf.a * t.xf.f - t.xf.b * t.xf.e) / h;
}

// Rebuilds the spaces of a line that the page painted as separate pieces.
void join_split_type(Children& nodes, const std::vector<LineItem>& items) {
  std::vector<std::size_t> types;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (text_of(*nodes[i])) types.push_back(i);
  // Grouping by baseline and the check for shared origins both compare pairs, so the cost grows
  // with the square of the count; beyond this size the pieces stay as painted.
  if (types.size() > 2000) return;
  std::vector<bool> used(types.size(), false), removed(nodes.size(), false);
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    if (used[ti]) continue;
    auto k = baseline_offset(*text_of(*nodes[types[ti]]));
    if (!k) continue;
    std::vector<std::size_t> line;
    for (std::size_t tj = ti; tj < types.size(); ++tj) {
      if (used[tj]) continue;
      auto kj = baseline_offset(*text_of(*nodes[types[tj]]));
      // Pieces are compared with the first one of the line, not with their neighbour, so small
      // differences can't add up. A piece taken here is not tried again, even if its line is then
      // left unjoined.
      if (kj && std::fabs(*kj - *k) <= 0.5) {
        line.push_back(types[tj]);
        used[tj] = true;
      }
    }
    if (line.size() < 2) continue;
    // Pieces that start at the same point lie on top of each other rather than follow one another,
    // so joining them would repeat text.
    bool apart = true;
    for (std::size_t a = 0; a < line.size() && apart; ++a)
      for (std::size_t b = a + 1; b < line.size() && apart; ++b) {
        const auto& xa = text_of(*nodes[line[a]])->xf;
        const auto& xb = text_of(*nodes[line[b]])->xf;
        if (std::hypot(xa.e - xb.e, xa.f - xb.f) <= 0.01) apart = false;
      }
    if (!apart) continue;
    std::string key;
    // The keys are joined in page order, so a line is recognised only if its pieces were painted
    // in reading order. "Hello" and "world" give "Helloworld", which equals the key of the item
    // "Hello world".
    for (auto n : line) key += alnum_key(tindrel_doc::text::runs_plain_text(*text_of(*nodes[n])));
    if (key.empty()) continue;
    const LineItem* item = nullptr;
    for (const auto& it : items)
      if (alnum_key(it.text) == key) {
        item = &it;
        break;
      }
    if (!item) continue;
    const std::u32string chars = chars_of(item->text);
    std::size_t l = 0;
    bool past_end = false;
    std::vector<std::u32string> gaps;
    std::vector<std::u32string> pieces;
    for (auto n : line) pieces.push_back(chars_of(tindrel_doc::text::runs_plain_text(*text_of(*nodes[n]))));
    for (const auto& piece : pieces) {
      for (char32_t c : piece) {
        // Walks the item by counting characters that aren't white space, without comparing them.
        // For "Hello world", the piece "Hello" brings l to 5 and the gap is the one space there;
        // "world" then brings l to 11, the end, with no gap.
        if (is_white_space(c)) continue;
        while (l < chars.size() && is_white_space(chars[l])) ++l;
        if (l < chars.size()) ++l;
        else past_end = true;
      }
      std::size_t g = l;
      while (g < chars.size() && is_white_space(chars[g])) ++g;
      gaps.push_back(l < chars.size() ? chars.substr(l, g - l) : std::u32string());
    }
    // The keys ignore punctuation, so equal keys don't mean equal lengths. If the pieces hold more
    // characters than the item, the positions can't be relied on and the line stays split.
    if (past_end) continue;
    std::vector<tindrel_doc::TextRun> runs;
    for (std::size_t p = 0; p < line.size(); ++p) {
      const bool last = p + 1 == line.size();
      const bool ends_white = !pieces[p].empty() && is_white_space(pieces[p].back());
      const bool next_starts_white = !last && !pieces[p + 1].empty() && is_white_space(pieces[p + 1].front());
      // A gap goes in only where neither neighbour brings white space of its own, or the space
      // would be doubled.
      const std::u32string gap = last || ends_white || next_starts_white ? std::u32string() : gaps[p];
      auto piece_runs = text_of(*nodes[line[p]])->runs;
      // The gap joins the last run of its piece and so takes that run's style.
      if (!piece_runs.empty()) piece_runs.back().text += chars_to_string(gap);
      runs.insert(runs.end(), piece_runs.begin(), piece_runs.end());
    }
    Node& first = nodes[line.front()].make_mut();
    auto& t = *std::get<kind::Type>(first.kind).text;
    t.runs = std::move(runs);
    // The layout kept with the first piece was for its own text, not for the joined runs.
    t.layout_rect.reset();
    t.layout_cache.clear();
    // Pieces are only marked here, since the index lists still point into nodes; the removal waits
    // until all lines are done.
    for (std::size_t p = 1; p < line.size(); ++p) removed[line[p]] = true;
  }
  Children kept;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(nodes[i]));
  nodes = std::move(kept);
}


// Illustrator puts an area's first baseline where its own first-baseline rule lands, which font
// metrics alone don't give (for "ascent" it is the height of the font's letters, not its ascent);
// its composed lines, each given by its offset from the frame's top left, say where. The first
// frame takes that offset, and its bottom edge, when it is a plain rectangle, comes low enough for
// the composed lines to keep their descents inside: Illustrator shows a line whose baseline is in
// the frame, the layout one whose descent is.
void take_composed_baselines(const Story& story, const Affine& T, TextObject& t) {
  auto* area = std::get_if<tindrel_doc::text_kind::Area>(&t.kind);
  if (!area || t.vertical || story.line_origins.empty()) return;
  // The composed offsets are used as page lengths without conversion, which holds only if the
  // transform neither turns nor scales. Flips are let through.
  if (T.b != 0 || T.c != 0 || std::fabs(T.a) != 1 || std::fabs(T.d) != 1) return;
  const auto frame = tindrel_geom::path::path_data_bounds(area->frame);
  if (!frame || !(frame->y1 > frame->y0)) return;
  const double height = frame->y1 - frame->y0;
  const double offset = story.line_origins.front().second;
  // Half a unit of slack lets a first line that sits right at the bottom edge count as inside the
  // frame.
  if (!std::isfinite(offset) || offset < 0 || offset > height + 0.5) return;
  t.area.firstBaseline = 4;  // fixed
  t.area.firstBaselineMin = offset;
  double last = offset;
  // Looks for the deepest composed line within the frame; lines further down don't stretch it.
  for (const auto& [x, y] : story.line_origins)
    if (std::isfinite(y) && y <= height + 0.5) last = std::max(last, y);
  // Half an em: deeper than a text face's descent, less than a line, so no line past the composed
  // ones comes in.
  const double bottom = frame->y0 + last + 0.5 * max_style_size(story);
  // The frame is only ever made deeper. The first baseline set above stays even when the bottom
  // edge is left as it is.
  if (!(bottom > frame->y1) || area->frame.subpaths.size() != 1) return;
  auto& anchors = area->frame.subpaths.front().anchors;
  if (anchors.size() < 4 || anchors.size() > 5) return;
  // Every anchor must sit on a corner with both handles on the point itself. All are checked
  // before one is moved, so a shape that fails is left whole.
  for (const auto& a : anchors) {
    const bool side = std::fabs(a.point.y - frame->y0) < 1e-6 || std::fabs(a.point.y - frame->y1) < 1e-6;
    const bool corner = std::fabs(a.point.x - frame->x0) < 1e-6 || std::fabs(a.point.x - frame->x1) < 1e-6;
    if (!side || !corner || !(a.in == a.point) || !(a.out == a.point)) return;
  }
  for (auto& a : anchors)
    if (std::fabs(a.point.y - frame->y1) < 1e-6) a.point.y = a.in.y = a.out.y = bottom;
}
}  // namespace

// Keeps ASCII letters and digits, with their case, so spacing and punctuation don't affect
// matching: "Hello, world!" gives "Helloworld". Text without such characters gives an empty key,
// which callers must treat as no key.
std::string alnum_key(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

// Gives one item per line origin. An origin past the last line of text gets empty text, and lines
// of text without an origin are dropped. The positions haven't been through the page transform;
// callers apply it.
std::vector<LineItem> story_line_items(const Story& story, double cx, double cy) {
  const auto lines = story_lines(chars_of(story.text));
  const auto m = point_matrix(story);
  std::vector<LineItem> out;
  out.reserve(story.line_origins.size());
  for (std::size_t i = 0; i < story.line_origins.size(); ++i) {
    const auto [px, py] = story.line_origins[i];
    const auto [x, y] = legacy_point(m, px + story.origin.first, py + story.origin.second, cx, cy);
    out.push_back({i < lines.size() ? chars_to_string(lines[i]) : std::string(), x, y});
  }
  return out;
}

// Estimates where the story's type should show, from its first frame alone. An area uses its
// outline, a path its outline widened by 1.5 times the largest type size, and point type a box
// around its line origins.
std::optional<Rect> story_expected_bounds(const Story& story, double cx, double cy, const Affine& T) {
  if (story.frames.empty()) return std::nullopt;
  const double f = max_style_size(story);
  std::optional<Rect> r;
  const TextFrame& first = story.frames.front();
  if (const auto* a = std::get_if<frame::Area>(&first)) {
    r = tindrel_geom::path::path_data_bounds(points_to_path_data(a->segments, cx, cy, T));
  } else if (const auto* o = std::get_if<frame::OnPath>(&first)) {
    r = tindrel_geom::path::path_data_bounds(points_to_path_data(o->segments, cx, cy, T));
    if (r) *r = {r->x0 - 1.5 * f, r->y0 - 1.5 * f, r->x1 + 1.5 * f, r->y1 + 1.5 * f};
  } else {
    std::vector<tindrel_geom::Point> pts;
    for (const auto& it : story_line_items(story, cx, cy)) pts.push_back(T.apply({it.x, it.y}));
    // Without line origins the story's own origin stands in, which also makes sure that pts[0]
    // below exists.
    if (story.line_origins.empty()) {
      const auto [x, y] = legacy_point(point_matrix(story), story.origin.first, story.origin.second, cx, cy);
      pts.push_back(T.apply({x, y}));
    }
    Rect b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const auto& p : pts) b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
    std::size_t V = 0;
    for (const auto& l : story_lines(chars_of(story.text))) V = std::max(V, l.size());
    // Allows one type size per character of the longest line, plus one, to both sides. With 9
    // characters at size 10 the box reaches 100 left and right, and 15 up and down.
    const double dx = (static_cast<double>(V) + 1) * f, dy = 1.5 * f;
    r = Rect{b.x0 - dx, b.y0 - dy, b.x1 + dx, b.y1 + dy};
  }
  if (!r || !std::isfinite(r->x0) || !std::isfinite(r->y0) || !std::isfinite(r->x1) || !std::isfinite(r->y1))
    return std::nullopt;
  return r;
}

// Tells whether a piece with key T, origin (ox, oy) and unit direction (ux, uy) can belong to the
// line, and how well it fits, lower being better. T must not be empty: an empty key would be found
// at the start of any line.
std::pair<bool, double> score_line_item(const std::string& T, double ux, double uy, double ox, double oy, double s,
                                        const LineItem& item) {
  const std::string I = alnum_key(item.text);
  const std::size_t d = I.find(T);
  if (d == std::string::npos) return {false, 0};
  // A piece that begins the line has to start where the line does, so plain distance decides.
  if (d == 0) {
    const double dist = std::hypot(item.x - ox, item.y - oy);
    return {dist <= 0.75, dist};
  }
  const double along = (ox - item.x) * ux + (oy - item.y) * uy;
  const double across = std::fabs((ox - item.x) * uy - (oy - item.y) * ux);
  // A later piece must lie on the baseline and ahead of the line's start, but not too far: for a
  // 10-character key at 5 units per character, at most 2 * 10 * 5 + 4 = 104 units along.
  bool ok = along >= -0.75 && across <= 0.75 && along <= 2.0 * static_cast<double>(I.size()) * s + 4;
  // A single character turns up in too many lines to say much, so past the start it counts only if
  // its first occurrence is the last character of the line.
  if (T.size() <= 1) ok = ok && d + 1 == I.size();
  // Distance from the baseline dominates; 0.1 across and 50 along score 0.15. The small share for
  // the distance along prefers the nearer line start between lines on one baseline.
  return {ok, across + 0.001 * along};
}

namespace {

// What matching needs of a page node, worked out once per node.
struct NodeKey {
  bool usable = false;
  std::string key;
  double ux = 0, uy = 0, ox = 0, oy = 0, size = 0;
};

NodeKey node_key(const Node& node) {
  NodeKey k;
  const TextObject* t = text_of(node);
  if (!t) return k;
  k.key = alnum_key(tindrel_doc::text::runs_plain_text(*t));
  const double h = std::hypot(t->xf.a, t->xf.b);
  // Leaves usable false for type without a key or direction, which keeps both the empty key and
  // the division by a zero length out of the scoring.
  if (k.key.empty() || h < 1e-9) return k;
  k.usable = true;
  k.ux = t->xf.a / h;
  k.uy = t->xf.b / h;
  k.ox = t->xf.e;
  k.oy = t->xf.f;
  // Average extent per key character, taken from the longer side so that it also works for upright
  // lines. Without bounds it stays 0 and the reach along a line shrinks to 4 units.
  if (auto vb = node.visual_bounds()) k.size = std::max(vb->x1 - vb->x0, vb->y1 - vb->y0) / static_cast<double>(k.key.size());
  return k;
}

std::pair<bool, double> match_key(const std::vector<LineItem>& items, const NodeKey& k) {
  if (!k.usable) return {false, 0};
  bool any = false;
  double best = 0;
  for (const auto& item : items) {
    auto [ok, score] = score_line_item(k.key, k.ux, k.uy, k.ox, k.oy, k.size, item);
    if (ok && (!any || less_total(score, best))) {
      best = score;
      any = true;
    }
  }
  return {any, best};
}

}  // namespace

std::pair<bool, double> match_type_node(const std::vector<LineItem>& items, const Node& node) {
  return match_key(items, node_key(node));
}

// True when built objects overlap at least half of the group's box. Overlaps are summed, so two
// objects over the same spot both count. A group without bounds, or with a box of no area, is
// never covered.
bool group_covered(const TypeGroup& group, const std::vector<PlacedText>& results) {
  const auto U = union_visual(group);
  if (!U) return false;
  double covered = 0;
  for (const auto& r : results)
    if (const auto* b = std::get_if<placed::Built>(&r); b && b->bounds) covered += overlap_area(*b->bounds, *U);
  return covered >= 0.5 * std::max((U->x1 - U->x0) * (U->y1 - U->y0), 1e-9);
}

std::vector<PlacedText> place_text(const std::vector<TextPlaceholder>& ph, const std::vector<SharedStory>& stories,
                                   std::optional<std::pair<double, double>> centre, const Affine& T,
                                   const PageTypeGroups& page_type, std::vector<std::string>& warnings) {
  const std::size_t n = ph.size();
  std::vector<std::vector<LineItem>> items(n);
  if (centre)
    for (std::size_t i = 0; i < n; ++i)
      if (i < stories.size() && stories[i]) {
        items[i] = story_line_items(*stories[i], centre->first, centre->second);
        // Type nodes carry page coordinates, so the line origins have to be brought there before
        // any distances are taken.
        for (auto& it : items[i]) {
          const auto p = T.apply({it.x, it.y});
          it.x = p.x;
          it.y = p.y;
        }
      }

  // Candidates: the best score of each visible group for each placeholder.
  struct Candidate {
    double score;
    std::size_t i, j;
  };
  const auto& groups = page_type.visible;
  std::vector<std::vector<NodeKey>> keys(groups.size());
  for (std::size_t j = 0; j < groups.size(); ++j)
    for (const auto& node : groups[j]) keys[j].push_back(node_key(*node));
  std::vector<Candidate> cands;
  for (std::size_t i = 0; i < n; ++i) {
    // A hidden placeholder can't claim type that the page shows.
    if (items[i].empty() || !ph[i].visible) continue;
    for (std::size_t j = 0; j < groups.size(); ++j) {
      bool any = false;
      double best = 0;
      for (const auto& key : keys[j]) {
        auto [ok, score] = match_key(items[i], key);
        if (ok && (!any || less_total(score, best))) {
          best = score;
          any = true;
        }
      }
      if (any) cands.push_back({best, i, j});
    }
  }
  // Being stable, the sort leaves equal scores in placeholder order and then group order, so ties
  // come out the same each time.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return less_total(a.score, b.score); });
  std::vector<std::optional<std::size_t>> assigned(groups.size());
  bool any_assigned = false;
  // Going from the best score up, the first candidate for a group wins it. One placeholder may win
  // several groups, as when a story was painted in pieces.
  for (const auto& c : cands)
    if (!assigned[c.j]) {
      assigned[c.j] = c.i;
      any_assigned = true;
    }

  std::vector<PlacedText> results(n, placed::Empty{});
  if (centre)
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= stories.size() || !stories[i]) continue;
      auto node = story_frame_node(*stories[i], 0, ph[i].frame_index, centre->first, centre->second, T);
      if (!node) continue;
      auto bounds = story_expected_bounds(*stories[i], centre->first, centre->second, T);
      // The placeholder's own path replaces the frame made from the story, and the expected bounds
      // must follow it.
      if (ph[i].path)
        if (auto* ty = std::get_if<kind::Type>(&node->kind)) {
          auto& t = *ty->text;
          if (auto* area = std::get_if<tindrel_doc::text_kind::Area>(&t.kind)) {
            area->frame = *ph[i].path;
            bounds = tindrel_geom::path::path_data_bounds(*ph[i].path);
          } else if (auto* on = std::get_if<tindrel_doc::text_kind::OnPath>(&t.kind)) {
            on->path = *ph[i].path;
            double f = 0;
            for (const auto& r : t.runs) f = std::max(f, r.style.size);
            bounds = tindrel_geom::path::path_data_bounds(*ph[i].path);
            if (bounds) *bounds = {bounds->x0 - 1.5 * f, bounds->y0 - 1.5 * f, bounds->x1 + 1.5 * f, bounds->y1 + 1.5 * f};
          }
        }
      // Has to come after the path is replaced, since it measures and may deepen that very frame.
      // Only the first frame holds the line that the offset describes.
      if (auto* ty = std::get_if<kind::Type>(&node->kind); ty && ph[i].frame_index == 0) {
        take_composed_baselines(*stories[i], T, *ty->text);
      }
      // Hidden objects get no bounds, which keeps them from covering visible groups and from being
      // chosen as nearest below.
      results[i] = placed::Built{ph[i].visible ? bounds : std::nullopt, {}, std::move(*node), false};
    }

  // When no group matches a story and none is covered, the built objects don't agree with the page
  // at all. They are all dropped, so the page's own type fills the places instead.
  if (!any_assigned && !groups.empty()) {
    bool covered = false;
    for (const auto& g : groups) covered = covered || group_covered(g, results);
    if (!covered) std::fill(results.begin(), results.end(), PlacedText{placed::Empty{}});
  }

  std::vector<const TypeGroup*> unmatched;
  for (std::size_t j = 0; j < groups.size(); ++j) {
    // A matched group confirms a built object without being added to it; only a place with no
    // built object takes the nodes themselves.
    if (assigned[j]) {
      auto& r = results[*assigned[j]];
      if (auto* b = std::get_if<placed::Built>(&r)) {
        b->seen_on_page = true;
      } else if (auto* p = std::get_if<placed::PageType>(&r)) {
        p->nodes.insert(p->nodes.end(), groups[j].begin(), groups[j].end());
      } else {
        r = placed::PageType{groups[j]};
      }
    } else if (group_covered(groups[j], results)) {
      // Has a value here, because group_covered is false for a group without bounds.
      const auto U = union_visual(groups[j]);
      for (auto& r : results)
        if (auto* b = std::get_if<placed::Built>(&r); b && b->bounds) {
          const double a = overlap_area(*b->bounds, *U);
          if (a != 0 || std::isnan(a)) b->seen_on_page = true;
        }
    } else {
      unmatched.push_back(&groups[j]);
    }
  }

  // At this point the only page type in the results is what was matched to a story. Groups spread
  // below have no such link, so they must not be joined against these lines.
  for (std::size_t i = 0; i < n; ++i)
    if (auto* p = std::get_if<placed::PageType>(&results[i]); p && !items[i].empty()) join_split_type(p->nodes, items[i]);

  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i)
    if (ph[i].visible && std::holds_alternative<placed::Empty>(results[i])) free.push_back(i);
  const std::size_t w = unmatched.size();
  if (!free.empty()) {
    std::vector<Children> got(free.size());
    std::vector<bool> has(free.size(), false);
    for (std::size_t k = 0; k < w; ++k) {
      const std::size_t s = spread_slot(k, w, free.size());
      got[s].insert(got[s].end(), unmatched[k]->begin(), unmatched[k]->end());
      has[s] = true;
    }
    for (std::size_t s = 0; s < free.size(); ++s) {
      // Vacant marks a place passed over while there were groups to hand out. With no groups left
      // at all, each free place becomes page type with no nodes instead.
      if (!has[s] && w > 0) results[free[s]] = placed::Vacant{};
      else results[free[s]] = placed::PageType{std::move(got[s])};
    }
    // With equal counts spread_slot gives each group its own slot in order; otherwise places are
    // shared or skipped and the grouping is a guess.
    if (w > 0 && w != free.size())
      warnings.push_back("the text is on the layers in the order the page paints it, so a text object may be in another group than it was");
  } else if (w > 0) {
    bool left_out = false;
    // No place is free, so each group goes to the result whose centre is nearest; on a tie the
    // earlier placeholder keeps it. Page type that takes a group grows, which shifts its centre
    // for the groups that follow.
    for (const TypeGroup* g : unmatched) {
      const auto c = centre_of(union_visual(*g));
      if (!c) {
        left_out = true;
        continue;
      }
      std::optional<std::size_t> best;
      double best_d = 0;
      for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::pair<double, double>> rc;
        if (const auto* b = std::get_if<placed::Built>(&results[i]); b && b->bounds) rc = centre_of(b->bounds);
        else if (const auto* p = std::get_if<placed::PageType>(&results[i])) rc = centre_of(union_visual(p->nodes));
        if (!rc) continue;
        const double d = std::hypot(rc->first - c->first, rc->second - c->second);
        if (!best || d < best_d) {
          best = i;
          best_d = d;
        }
      }
      if (!best) {
        left_out = true;
        continue;
      }
      if (auto* b = std::get_if<placed::Built>(&results[*best])) b->attached.insert(b->attached.end(), g->begin(), g->end());
      else if (auto* p = std::get_if<placed::PageType>(&results[*best])) p->nodes.insert(p->nodes.end(), g->begin(), g->end());
    }
    warnings.push_back(left_out ? "some of the page's type has no text object in the layers, so it is left out"
                                : "some of the page's type has no text object of its own in the layers, so it is with another's");
  }

  // Hidden type is spread in the same way, but only over hidden places that are still empty. Doing
  // this last keeps it out of the search for the nearest result above.
  std::vector<std::size_t> hidden_free;
  for (std::size_t i = 0; i < n; ++i)
    if (!ph[i].visible && std::holds_alternative<placed::Empty>(results[i])) hidden_free.push_back(i);
  if (!hidden_free.empty()) {
    std::vector<Children> got(hidden_free.size());
    const std::size_t hw = page_type.hidden.size();
    for (std::size_t k = 0; k < hw; ++k) {
      const std::size_t s = spread_slot(k, hw, hidden_free.size());
      got[s].insert(got[s].end(), page_type.hidden[k].begin(), page_type.hidden[k].end());
    }
    for (std::size_t s = 0; s < hidden_free.size(); ++s) results[hidden_free[s]] = placed::PageType{std::move(got[s])};
  }
  return results;
}

}  // namespace tindrel_eps::import::ai
