/*
 * Reads SVG path data into subpaths made of absolute lines and cubics. tokenize first splits the
 * text into one token per command, writing out repeated commands; parse_path_data then replays the
 * tokens with a current point, a subpath start and the last control points. Quadratics and arcs
 * become cubics on the way, so later code has two segment kinds to handle. A syntax error rejects
 * the whole string, and no partial path is returned.
 */
#include "tracer/scrivet-svgmin/path.hpp"

#include <cmath>
#include <numbers>

#include "common/numbers.hpp"

namespace scrivet_svgmin {

// The start point is dropped, since a Segment begins where the one before it ended.
Segment to_segment(const PathSeg& s) {
  if (s.kind == SegKind::Cubic) return scrivet_cli::pathdata::Cubic{s.p1, s.p2, s.p3};
  return scrivet_cli::pathdata::Line{s.p1};
}

}  // namespace scrivet_svgmin

namespace scrivet_svgmin::path {
namespace {

// Zero means the command takes no arguments, as for Z, and tokenize then looks for no repeated
// group after it.
std::size_t arg_count(char upper) {
  switch (upper) {
    case 'M': case 'L': case 'T': return 2;
    case 'H': case 'V': return 1;
    case 'C': return 6;
    case 'S': case 'Q': return 4;
    case 'A': return 7;
    default: return 0;
  }
}

bool is_command(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': case 'C': case 'c':
    case 'S': case 's': case 'Q': case 'q': case 'T': case 't': case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A cursor over the text. A failed number or flag leaves p where the attempt began, so error
// messages point at the start of the bad text.
struct Lexer {
  std::string_view s;
  std::size_t p = 0;

  bool ws(char c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_ws() {
    while (p < s.size() && ws(s[p])) ++p;
  }
  // Accepts at most one comma; a second one is left in place and makes the next read fail.
  void skip_sep() {
    skip_ws();
    if (p < s.size() && s[p] == ',') {
      ++p;
      skip_ws();
    }
  }
  // Looks at one character only, so a lone sign passes here and is rejected by number.
  bool starts_number() const {
    if (p >= s.size()) return false;
    const char c = s[p];
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
  }
  // Stops at the first character that cannot extend the number, which splits packed data: "10-5"
  // reads as 10 and -5, "1.5.5" as 1.5 and .5.
  bool number(double& out) {
    const std::size_t b = p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
    if (p < s.size() && s[p] == '.') {
      ++p;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
    }
    if (digits == 0) {
      p = b;
      return false;
    }
    // The e is consumed only if digits follow it; otherwise the number ends before it.
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
      if (q < s.size() && s[q] >= '0' && s[q] <= '9') {
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
        p = q;
      }
    }
    std::string_view t = s.substr(b, p - b);
    if (t.starts_with('+')) t.remove_prefix(1);
    const auto v = tl::num::parse_f64(t);
    if (!v) {
      p = b;
      return false;
    }
    out = *v;
    return true;
  }
  // Flags are a single digit and need no separator, so "01.5.5" reads as flags 0 and 1 and then
  // the numbers .5 and .5. Reading them with number would swallow "01.5" whole.
  bool flag(double& out) {
    if (p < s.size() && (s[p] == '0' || s[p] == '1')) {
      out = s[p] == '1' ? 1.0 : 0.0;
      ++p;
      return true;
    }
    return false;
  }
};

std::string at_text(std::size_t p) { return " at byte " + tl::num::integer(static_cast<std::uint64_t>(p)); }

}  // namespace

// On an error the tokens read so far stay in the result, so callers must check error first. Empty
// or blank text gives no tokens and no error.
Tokens tokenize(std::string_view d) {
  Tokens out;
  Lexer lx{d};
  lx.skip_ws();
  char cmd = 0;
  bool first = true;
  while (true) {
    lx.skip_ws();
    if (lx.p >= d.size()) break;
    char letter;
    if (is_command(d[lx.p])) {
      letter = d[lx.p++];
      if (first && upper(letter) != 'M') {
        out.error = "the first command is not a moveto";
        return out;
      }
      cmd = letter;
    } else if (cmd != 0 && upper(cmd) != 'Z' && lx.starts_number()) {
      // Arguments without a letter repeat the last command, except that pairs after a moveto are
      // linetos: "M0 0 10 0" gives M then L. Numbers after Z are an error, as it takes none.
      letter = cmd == 'M' ? 'L' : cmd == 'm' ? 'l' : cmd;
      cmd = letter;
    } else {
      out.error = (first ? std::string("the first command is not a moveto") : "unexpected character") + at_text(lx.p);
      return out;
    }
    first = false;
    PathToken t;
    t.letter = letter;
    const std::size_t n = arg_count(upper(letter));
    for (std::size_t i = 0; i < n; ++i) {
      lx.skip_sep();
      const bool is_flag = upper(letter) == 'A' && (i == 3 || i == 4);
      const bool ok = is_flag ? lx.flag(t.v[i]) : lx.number(t.v[i]);
      if (!ok) {
        out.error = std::string(is_flag ? "expected an arc flag" : "expected a number") + at_text(lx.p);
        return out;
      }
    }
    t.count = n;
    out.tokens.push_back(t);
    if (n > 0) {
      // A comma may separate repeated argument groups.
      const std::size_t save = lx.p;
      // The comma is consumed only if another number follows. In "M0 0,L1 1" the cursor goes back
      // to the comma, which is then reported as unexpected at byte 4.
      lx.skip_sep();
      if (!lx.starts_number()) lx.p = save;
    }
  }
  return out;
}

namespace {

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Endpoint arc to cubics, each piece short enough that the cubic stays within 0.1 units of the arc.
void arc_to_cubics(Point from, double rx, double ry, double phi_deg, bool large, bool sweep, Point to,
                   std::vector<std::array<Point, 3>>& out, bool& as_line) {
  // Appends control, control, end triples to out. When as_line is set nothing has been appended,
  // and the caller draws a straight line instead.
  as_line = false;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0.0 || ry == 0.0 || (from.x == to.x && from.y == to.y) || !std::isfinite(rx) || !std::isfinite(ry)) {
    as_line = true;
    return;
  }
  const double phi = phi_deg * std::numbers::pi / 180.0;
  const double cp = std::cos(phi), sp = std::sin(phi);
  // Works in a frame centred between the end points and turned by -phi, where the ellipse's axes
  // line up with the coordinate axes.
  const double dx = (from.x - to.x) / 2.0, dy = (from.y - to.y) / 2.0;
  const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Radii too small to span the end points are scaled up just enough: for a chord of 10 and radii
  // of 3, lambda is 25/9 and both radii become 5.
  if (lambda > 1.0) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Written as a negation so that NaN also falls back to a line.
  if (!(den > 0.0)) {
    as_line = true;
    return;
  }
  // When the radii only just reach, rounding can make num slightly negative; the clamp keeps the
  // square root real.
  double coef = std::sqrt(std::max(num / den, 0.0));
  // Two ellipses pass through both end points; the sign picks the centre that matches the two
  // flags.
  if (large == sweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = cp * cxp - sp * cyp + (from.x + to.x) / 2.0;
  const double cy = sp * cxp + cp * cyp + (from.y + to.y) / 2.0;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
  const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double theta1 = angle(1.0, 0.0, ux, uy);
  double dtheta = angle(ux, uy, vx, vy);
  // atan2 gives the shorter turn, so a full turn is added or removed when its direction disagrees
  // with sweep: -90 degrees with sweep set becomes 270.
  if (!sweep && dtheta > 0) dtheta -= 2.0 * std::numbers::pi;
  if (sweep && dtheta < 0) dtheta += 2.0 * std::numbers::pi;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(dtheta)) {
    as_line = true;
    return;
  }
  const double r = std::max(rx, ry);
  // Starts with one piece per quarter turn. The small subtraction stops rounding from turning an
  // exact quarter into two pieces.
  std::size_t pieces = static_cast<std::size_t>(std::ceil(std::fabs(dtheta) / (std::numbers::pi / 2.0) - 1e-12));
  pieces = std::max<std::size_t>(pieces, 1);
  // Estimates one piece's error for the larger radius. At radius 1000 a quarter turn gives about
  // 0.55, above the 0.1 limit, so the count doubles; at 45 degrees it is about 0.009. Doubling
  // stops once there are 1024 pieces or more.
  auto error = [&](double th) {
    const double s = std::sin(th / 4.0), c = std::cos(th / 4.0);
    return r * (4.0 / 27.0) * std::pow(s, 6) / (c * c);
  };
  while (pieces < 1024 && error(std::fabs(dtheta) / static_cast<double>(pieces)) > 0.1) pieces *= 2;
  const double step = dtheta / static_cast<double>(pieces);
  // Scales the derivative into a Bezier handle, about 0.552 for a quarter turn. It is negative for
  // a negative step, which makes the handles follow the direction of travel.
  const double k = 4.0 / 3.0 * std::tan(step / 4.0);
  auto pt = [&](double t) {
    const double ct = std::cos(t), st = std::sin(t);
    return Point{cx + rx * ct * cp - ry * st * sp, cy + rx * ct * sp + ry * st * cp};
  };
  auto deriv = [&](double t) {
    const double ct = std::cos(t), st = std::sin(t);
    return Point{-rx * st * cp - ry * ct * sp, -rx * st * sp + ry * ct * cp};
  };
  Point a = from;
  for (std::size_t i = 0; i < pieces; ++i) {
    const double t0 = theta1 + step * static_cast<double>(i);
    const double t1 = t0 + step;
    // The last piece ends on the given point itself, so rounding cannot leave a gap before the
    // next command.
    const Point b = (i + 1 == pieces) ? to : pt(t1);
    const Point d0 = deriv(t0), d1 = deriv(t1);
    out.push_back({Point{a.x + k * d0.x, a.y + k * d0.y}, Point{b.x - k * d1.x, b.y - k * d1.y}, b});
    a = b;
  }
}

}  // namespace

std::expected<std::vector<SvgSubpath>, std::string> parse_path_data(std::string_view d) {
  const Tokens toks = tokenize(d);
  if (!toks.error.empty()) return std::unexpected("bad path data: " + toks.error);
  std::vector<SvgSubpath> out;
  SvgSubpath cur;
  Point c{}, start{};
  Point last_cubic_ctrl{}, last_quad_ctrl{};
  char prev = 0;
  // Stores the subpath if it has segments and starts a fresh one. A moveto that draws nothing
  // therefore leaves no entry.
  auto finish = [&](bool closed) {
    if (!cur.segs.empty()) {
      cur.closed = closed;
      out.push_back(std::move(cur));
    }
    cur = SvgSubpath{};
  };
  auto line_to = [&](Point p) {
    // Lines of practically no length are dropped, but the current point still moves to the exact
    // target.
    if (dist(p, c) > 1e-12) cur.segs.push_back(PathSeg{SegKind::Line, c, p, {}, {}});
    c = p;
  };
  auto cubic_to = [&](Point c1, Point c2, Point p) {
    cur.segs.push_back(PathSeg{SegKind::Cubic, c, c1, c2, p});
    c = p;
  };
  for (const PathToken& t : toks.tokens) {
    const char u = upper(t.letter);
    const bool rel = t.letter != u;
    // The offset is fixed before the command moves c, so all points of a relative curve are
    // measured from the curve's start.
    const double ox = rel ? c.x : 0.0, oy = rel ? c.y : 0.0;
    auto P = [&](std::size_t i) { return Point{t.v[i] + ox, t.v[i + 1] + oy}; };
    const char prev_u = upper(prev);
    switch (u) {
      case 'M':
        finish(false);
        c = start = P(0);
        break;
      case 'L':
        line_to(P(0));
        break;
      case 'H':
        line_to({t.v[0] + ox, c.y});
        break;
      case 'V':
        line_to({c.x, t.v[0] + oy});
        break;
      case 'C':
        last_cubic_ctrl = P(2);
        cubic_to(P(0), P(2), P(4));
        break;
      case 'S': {
        // Mirrors the previous second control point through c: with c at (10, 0) and control (8,
        // 3) the new one is (12, -3). After any command other than C or S the control point is c
        // itself.
        const Point c1 = (prev_u == 'C' || prev_u == 'S') ? Point{2 * c.x - last_cubic_ctrl.x, 2 * c.y - last_cubic_ctrl.y}
                                                          : c;
        last_cubic_ctrl = P(0);
        cubic_to(c1, P(0), P(2));
        break;
      }
      case 'Q':
      case 'T': {
        // T mirrors the previous quadratic's control point, and its own is remembered below, so a
        // chain of T commands keeps reflecting.
        const Point q = u == 'Q' ? P(0)
                        : (prev_u == 'Q' || prev_u == 'T') ? Point{2 * c.x - last_quad_ctrl.x, 2 * c.y - last_quad_ctrl.y}
                                                           : c;
        const Point e = u == 'Q' ? P(2) : P(0);
        last_quad_ctrl = q;
        // Exact conversion to a cubic, with each control point two thirds of the way from an end
        // to q: from (0, 0) through (3, 3) to (6, 0) gives (2, 2) and (4, 2).
        cubic_to(lerp(c, q, 2.0 / 3.0), lerp(e, q, 2.0 / 3.0), e);
        break;
      }
      case 'A': {
        std::vector<std::array<Point, 3>> cubics;
        bool as_line = false;
        const Point e = P(5);
        arc_to_cubics(c, t.v[0], t.v[1], t.v[2], t.v[3] != 0.0, t.v[4] != 0.0, e, cubics, as_line);
        if (as_line) {
          line_to(e);
        } else {
          for (const auto& q : cubics) cubic_to(q[0], q[1], q[2]);
        }
        break;
      }
      case 'Z':
        if (!cur.segs.empty()) {
          // The closing edge is added as a real line unless the path is already back at its start,
          // so closed subpaths end where they begin to within 1e-9.
          if (dist(c, start) > 1e-9) cur.segs.push_back(PathSeg{SegKind::Line, c, start, {}, {}});
          finish(true);
        }
        // Drawing may go on after Z without a moveto; the next subpath then begins at the same
        // start.
        c = start;
        break;
      default:
        break;
    }
    // Updated after each command, so an S or T reflects only when the command directly before it
    // was of its own family.
    prev = t.letter;
  }
  // Stores a last subpath that no Z or moveto has ended, as an open one.
  finish(false);
  return out;
}

}  // namespace scrivet_svgmin::path
