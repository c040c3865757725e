/*
 * Turns path geometry into SVG path data, appended to the caller's string. Numbers all pass
 * through put_coord, which tries exact integer formatting first and falls back to to_chars. Small
 * helpers spell out one command each, and the public writers choose between them and the
 * separators. The ring functions first fetch each piece's edge path in walking direction, then
 * chain the pieces in order. Only write_path and write_ring shorten a cubic to S, each by its own
 * test.
 */
#include "tracer/scrivet-cli/pathdata.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/numbers.hpp"


namespace scrivet_cli::pathdata {
namespace {

// Degrees per radian: Arc::phi is in radians, while SVG takes the arc's rotation in degrees.
constexpr double kDegrees = 57.29577951308232;

// The text below for a value whose scaled digits fit 64 bits and at most nine decimals: the exact
// binary value times 10^decimals in 128-bit integers, rounded half to even as to_chars rounds it, at
// a fraction of its cost. False leaves the value to to_chars.
bool put_fixed(double v, std::uint16_t decimals, std::string& out) {
  static constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  if (decimals >= std::size(kPow10)) return false;
  using u128 = unsigned __int128;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  // Infinity and NaN have no digits to scale.
  if (biased == 0x7FF) return false;
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? frac : frac | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;  // v = m 2^e
  u128 q;
  if (e >= 0) {
    // With m under 2^53, a shift of 40 and a factor under 2^30, the product stays under 2^123 and
    // cannot overflow 128 bits.
    if (e > 40) return false;
    q = (static_cast<u128>(m) << e) * kPow10[decimals];
  } else {
    const u128 n = static_cast<u128>(m) * kPow10[decimals];  // under 2^83
    const int k = -e;
    // Besides giving the right zero, this keeps the shifts below in range: k reaches 1074, and
    // shifting a 128-bit integer by its width or more is undefined.
    if (k > 100) {
      q = 0;  // under a hundredth of the half
    } else {
      q = n >> k;
      const u128 rest = n - (q << k), half = static_cast<u128>(1) << (k - 1);
      // An exact half goes to the even digit: at two decimals 0.125 scales to 12.5 and stays 12,
      // while 0.375 scales to 37.5 and becomes 38.
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
  }
  if (q >> 64 != 0) return false;
  // The digits with zeros before them to one before the point.
  char text[32] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
  // The digits go in after decimals + 1 zeros, and each digit written then drops one leading zero,
  // so at least one stays before the point. For q = 5 at two decimals the buffer holds 0005, skip
  // is 1, and 005 splits into 0.05.
  const std::size_t zeros = decimals + 1u;
  const auto r = std::to_chars(text + zeros, text + sizeof text, static_cast<std::uint64_t>(q));
  const auto len = static_cast<std::size_t>(r.ptr - (text + zeros));
  const std::size_t skip = std::min(zeros, len);  // all the padding before a long number
  const char* first = text + skip;
  const std::size_t total = static_cast<std::size_t>(r.ptr - first), whole = total - decimals;
  // Read from the sign bit because q holds only the magnitude; -0.001 at two decimals thus gives
  // -0.00.
  if (bits >> 63) out += '-';
  out.append(first, whole);
  if (decimals > 0) {
    out += '.';
    out.append(first + whole, decimals);
  }
  return true;
}

void put_coord(double v, std::uint16_t decimals, std::string& out) {
  // Non-finite values never come out of a consistent run; write them as 0 so the document stays valid.
  if (!std::isfinite(v)) v = 0.0;
  if (put_fixed(v, decimals, out)) return;
  // tl::num::fixed's text, written straight into the path: a document holds tens of thousands of them,
  // and each string made and copied cost more than the digits. Too long for the buffer, it takes the
  // string.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(decimals));
  if (r.ec == std::errc{}) out.append(buf, r.ptr);
  else out += tl::num::fixed(v, decimals);
}

void put_point(Point p, std::uint16_t decimals, std::string& out) {
  put_coord(p.x, decimals, out);
  out += ',';
  put_coord(p.y, decimals, out);
}

void put_line(const Line& l, std::uint16_t decimals, std::string& out) {
  out += 'L';
  put_point(l.end, decimals, out);
}

void put_cubic(const Cubic& c, std::uint16_t decimals, std::string& out) {
  out += 'C';
  put_point(c.c1, decimals, out);
  out += ' ';
  put_point(c.c2, decimals, out);
  out += ' ';
  put_point(c.end, decimals, out);
}

// Leaves out c1, which an SVG reader rebuilds by mirroring the previous cubic's c2 about its end;
// callers must have checked that it matches.
void put_smooth(const Cubic& c, std::uint16_t decimals, std::string& out) {
  out += 'S';
  put_point(c.c2, decimals, out);
  out += ' ';
  put_point(c.end, decimals, out);
}

// `flag_sep` is the text between the two arc flags: a blank in write_path, a comma elsewhere.
void put_arc(const Arc& a, char flag_sep, std::uint16_t decimals, std::string& out) {
  out += 'A';
  put_coord(a.rx, decimals, out);
  out += ',';
  put_coord(a.ry, decimals, out);
  out += ' ';
  put_coord(a.phi * kDegrees, decimals, out);
  out += ' ';
  out += a.large_arc ? '1' : '0';
  out += flag_sep;
  out += a.sweep ? '1' : '0';
  out += ' ';
  put_point(a.end, decimals, out);
}

void put_move(Point p, std::uint16_t decimals, std::string& out) {
  out += 'M';
  put_point(p, decimals, out);
}

// Returns a path of its own, so the shared edge stays untouched; an edge index out of range throws
// from at().
TracedPath resolve(const RingPiece& piece, const std::vector<TracedPath>& edge_paths) {
  const TracedPath& p = edge_paths.at(piece.edge);
  return piece.reversed ? p.reversed() : p;
}

}  // namespace

std::string coord(double v, std::uint16_t decimals) {
  std::string s;
  put_coord(v, decimals, s);
  return s;
}

void write_path(const TracedPath& path, bool close, std::uint16_t decimals, std::string& out) {
  put_move(path.start, decimals, out);
  const Cubic* prev_cubic = nullptr;
  for (const Segment& seg : path.segments) {
    if (const auto* l = std::get_if<Line>(&seg)) {
      put_line(*l, decimals, out);
      // S mirrors a control point only after another cubic, so a line or arc must end the chain.
      prev_cubic = nullptr;
    } else if (const auto* a = std::get_if<Arc>(&seg)) {
      put_arc(*a, ' ', decimals, out);
      prev_cubic = nullptr;
    } else {
      const auto& c = std::get<Cubic>(seg);
      bool smooth = false;
      if (prev_cubic) {
        const double dx = 2.0 * prev_cubic->end.x - prev_cubic->c2.x - c.c1.x;
        const double dy = 2.0 * prev_cubic->end.y - prev_cubic->c2.y - c.c1.y;
        // Compares unrounded coordinates, whatever the decimals. After an end at (10,0) with c2 at
        // (8,0) the mirror is (12,0), so a c1 at (12.0003,0) is written as S.
        smooth = std::hypot(dx, dy) < 0.0005;
      }
      if (smooth)
        put_smooth(c, decimals, out);
      else
        put_cubic(c, decimals, out);
      prev_cubic = &c;
    }
  }
  // Closing follows the argument alone, not path.closed.
  if (close) out += 'Z';
}

void write_closed_segments(Point start, const std::vector<Segment>& segments, std::uint16_t decimals,
                           std::string& out) {
  // Nothing at all is written here, whereas write_path still emits its move for an empty path.
  if (segments.empty()) return;
  put_move(start, decimals, out);
  for (const Segment& seg : segments) {
    if (const auto* l = std::get_if<Line>(&seg))
      put_line(*l, decimals, out);
    else if (const auto* a = std::get_if<Arc>(&seg))
      put_arc(*a, ',', decimals, out);
    else
      put_cubic(std::get<Cubic>(seg), decimals, out);
  }
  out += 'Z';
}

void write_ring(const Ring& ring, const std::vector<TracedPath>& edge_paths, const EdgeOverride& over,
                std::uint16_t decimals, std::string& out) {
  const double m = std::pow(10.0, static_cast<double>(decimals));
  const double t = std::pow(10.0, -static_cast<double>(decimals));
  auto grid = [m](double v) { return std::round(v * m) / m; };
  // Text is held back until the segment count is known, so a rejected ring leaves `out` unchanged.
  std::string scratch;
  std::size_t count = 0;
  bool move_pending = true;
  bool prev_was_cubic = false;
  Cubic prev{};
  for (const RingPiece& piece : ring) {
    // A replacement is used as it comes, without applying piece.reversed; an empty function means
    // no replacements.
    std::optional<TracedPath> replaced = over ? over(piece.edge) : std::nullopt;
    TracedPath path = replaced ? std::move(*replaced) : resolve(piece, edge_paths);
    if (path.segments.empty()) continue;
    if (move_pending) {
      // Only the first piece with segments writes its start; later ones rely on beginning where
      // the last ended.
      put_move(path.start, decimals, scratch);
      move_pending = false;
    }
    for (const Segment& seg : path.segments) {
      if (const auto* l = std::get_if<Line>(&seg)) {
        put_line(*l, decimals, scratch);
        prev_was_cubic = false;
      } else if (const auto* a = std::get_if<Arc>(&seg)) {
        put_arc(*a, ',', decimals, scratch);
        prev_was_cubic = false;
      } else {
        const auto& c = std::get<Cubic>(seg);
        bool smooth = false;
        if (prev_was_cubic) {
          // Mirrors the rounded points, as a reader of the text will. At two decimals an end x of
          // 10.004 and c2 x of 8.006 give 20.00 - 8.01 = 11.99, and a c1 x of 11.995 lies within
          // the 0.01 allowed.
          const double rx = 2.0 * grid(prev.end.x) - grid(prev.c2.x);
          const double ry = 2.0 * grid(prev.end.y) - grid(prev.c2.y);
          smooth = std::abs(c.c1.x - rx) < t && std::abs(c.c1.y - ry) < t;
        }
        if (smooth)
          put_smooth(c, decimals, scratch);
        else
          put_cubic(c, decimals, scratch);
        // Kept by value because `path` dies with each piece, while a cubic may continue smoothly
        // into the next one.
        prev = c;
        prev_was_cubic = true;
      }
      ++count;
    }
  }
  // A ring with fewer than two segments in total is dropped whole.
  if (count > 1) {
    scratch += 'Z';
    out += scratch;
  }
}

// Unlike write_ring, keeps even a single segment and takes no overrides; a ring without segments
// returns an empty list.
JoinedPath ring_path(const Ring& ring, const std::vector<TracedPath>& edge_paths) {
  JoinedPath joined;
  bool have_start = false;
  for (const RingPiece& piece : ring) {
    TracedPath path = resolve(piece, edge_paths);
    if (path.segments.empty()) continue;
    if (!have_start) {
      joined.start = path.start;
      have_start = true;
    }
    joined.segments.insert(joined.segments.end(), path.segments.begin(), path.segments.end());
  }
  return joined;
}

void write_polyline(const std::vector<Point>& points, std::uint16_t decimals, std::string& out) {
  // Fewer than three points enclose no area.
  if (points.size() < 3) return;
  out += 'M';
  put_point(points[0], decimals, out);
  for (std::size_t i = 1; i < points.size(); ++i) {
    out += 'L';
    put_point(points[i], decimals, out);
  }
  out += 'Z';
}

}  // namespace scrivet_cli::pathdata
