/*
 * Turns subpaths into compact SVG path data and recognised shapes into attribute text.
 * write_path_data builds candidate commands for each segment, append_shortest_form appends the
 * shortest and hands back its numbers as written, and those numbers update the current point in
 * the PathWriter. Working from written rather than exact values keeps rounding errors from adding
 * up along a path. The PathWriter carries separator state, last command and current point from
 * call to call, so subpaths must be written in output order.
 */
#include "tracer/scrivet-svgmin/write.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/numbers.hpp"

namespace scrivet_svgmin::write {
namespace {

constexpr double kDegrees = 57.29577951308232;

double read_back(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  return tl::num::parse_f64(t).value_or(0.0);
}

std::string fmt(const PathWriter& w, double v) { return format_number(v, w.tolerance, w.decimals); }

}  // namespace

std::string format_number(double value, double tolerance, std::uint64_t decimals) {
  decimals = std::min(decimals, kMaxDecimals);
  const int dec = static_cast<int>(decimals);
  std::string text;
  bool chosen = false;
  // Tries 0 decimals, then 1, and so on, and stops at the first text that reads back within the
  // tolerance. With value 12.3456 and tolerance 0.01, "12" and "12.3" are too far off and "12.35"
  // is taken. If none fits, the full number of decimals is used.
  for (int k = 0; k < dec; ++k) {
    std::string t = tl::num::fixed(value, k);
    const auto back = tl::num::parse_f64(t);
    if (back && std::fabs(*back - value) <= tolerance) {
      text = std::move(t);
      chosen = true;
      break;
    }
  }
  if (!chosen) text = tl::num::fixed(value, dec);
  // Trailing zeros may go only after a point, or "100" would shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty()) text = "0";
  if (text.starts_with("0.")) text.erase(0, 1);
  else if (text.starts_with("-0.")) text.erase(1, 1);
  if (text == "-0") text = "0";
  return text;
}

PointTokens point_tokens(const PathWriter& w, double x, double y) {
  return {{fmt(w, x), fmt(w, y)}, {fmt(w, x - w.current.x), fmt(w, y - w.current.y)}};
}

std::vector<double> append_shortest_form(PathWriter& w, const std::vector<CommandForm>& forms) {
  if (forms.empty()) throw std::logic_error("at least one form");
  std::size_t best = 0;
  std::string best_text;
  std::uint8_t best_state = 0;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    const CommandForm& form = forms[f];
    std::string t;
    std::uint8_t state = w.sep;
    // The letter may be left out when the command repeats, and a pair after M or m is read as L or
    // l.
    const bool continues = form.letter == w.last_command || (w.last_command == 'M' && form.letter == 'L') ||
                           (w.last_command == 'm' && form.letter == 'l');
    if (!continues) {
      t += form.letter;
      state = 3;
    }
    for (std::size_t i = 0; i < form.tokens.size(); ++i) {
      const std::string& tok = form.tokens[i];
      // A minus sign starts a new number by itself, and so does a point once the previous number
      // has one: 1.5 then .5 can be written "1.5.5". After a plain 1, ".5" needs the space, or the
      // two would read as 1.5.
      if ((state == 0 || state == 1) && !tok.starts_with('-') && !(tok.starts_with('.') && state == 1)) t += ' ';
      t += tok;
      // An arc flag is a single digit, so what follows it needs no separator: flags 0 and 1 before
      // 25 give "0125".
      const bool is_flag = form.first_flag && (i == *form.first_flag || i == *form.first_flag + 1);
      state = is_flag ? 3 : (tok.find('.') != std::string::npos ? 1 : 0);
    }
    // At equal length a form that repeats the last command wins; otherwise the earlier one stays,
    // so the order of the list matters.
    if (f == 0 || t.size() < best_text.size() ||
        (t.size() == best_text.size() && form.letter == w.last_command)) {
      best = f;
      best_text = std::move(t);
      best_state = state;
    }
  }
  w.out += best_text;
  w.last_command = forms[best].letter;
  w.sep = best_state;
  std::vector<double> nums;
  nums.reserve(forms[best].tokens.size());
  for (const std::string& tok : forms[best].tokens) nums.push_back(read_back(tok));
  return nums;
}

void write_path_data(PathWriter& w, Point start, const std::vector<Segment>& segments, bool closed, bool first) {
  using scrivet_cli::pathdata::Arc;
  using scrivet_cli::pathdata::Cubic;
  using scrivet_cli::pathdata::Line;
  std::size_t count = segments.size();
  // Z draws the line back to the start, so a last line that ends there is dropped.
  if (closed && count > 0) {
    if (const auto* l = std::get_if<Line>(&segments[count - 1]);
        l && std::hypot(l->end.x - start.x, l->end.y - start.y) <= w.tolerance)
      --count;
  }
  {
    const PointTokens t = point_tokens(w, start.x, start.y);
    std::vector<CommandForm> forms{{'M', t.absolute, {}}};
    if (!first) forms.push_back({'m', t.relative, {}});
    const auto n = append_shortest_form(w, forms);
    const Point p = w.last_command == 'M' ? Point{n[0], n[1]} : Point{w.current.x + n[0], w.current.y + n[1]};
    w.current = w.subpath_start = p;
    w.has_last_cubic = false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Segment& seg = segments[i];
    const Point c = w.current;
    if (const auto* l = std::get_if<Line>(&seg)) {
      const PointTokens t = point_tokens(w, l->end.x, l->end.y);
      std::vector<CommandForm> forms{{'L', t.absolute, {}}, {'l', t.relative, {}}};
      // Tests the offset as it would be written: with tolerance 0.01, current y 10 and end y
      // 10.004, it is written "0", so H and h become candidates and y stays 10 if one is chosen.
      if (read_back(t.relative[1]) == 0.0) {
        forms.push_back({'H', {t.absolute[0]}, {}});
        forms.push_back({'h', {t.relative[0]}, {}});
      }
      if (read_back(t.relative[0]) == 0.0) {
        forms.push_back({'V', {t.absolute[1]}, {}});
        forms.push_back({'v', {t.relative[1]}, {}});
      }
      const auto n = append_shortest_form(w, forms);
      switch (w.last_command) {
        case 'L': w.current = {n[0], n[1]}; break;
        case 'l': w.current = {c.x + n[0], c.y + n[1]}; break;
        case 'H': w.current = {n[0], c.y}; break;
        case 'h': w.current = {c.x + n[0], c.y}; break;
        case 'V': w.current = {c.x, n[0]}; break;
        default: w.current = {c.x, c.y + n[0]}; break;
      }
      w.has_last_cubic = false;
    } else if (const auto* cu = std::get_if<Cubic>(&seg)) {
      const PointTokens a = point_tokens(w, cu->c1.x, cu->c1.y);
      const PointTokens b = point_tokens(w, cu->c2.x, cu->c2.y);
      const PointTokens e = point_tokens(w, cu->end.x, cu->end.y);
      auto join = [](std::initializer_list<const std::vector<std::string>*> lists) {
        std::vector<std::string> r;
        for (const auto* l : lists) r.insert(r.end(), l->begin(), l->end());
        return r;
      };
      std::vector<CommandForm> forms{{'C', join({&a.absolute, &b.absolute, &e.absolute}), {}},
                                     {'c', join({&a.relative, &b.relative, &e.relative}), {}}};
      // S and s leave out the first control point, which a reader takes as the previous second
      // control point mirrored in the current point. With current point (10, 10) and previous
      // control point (8, 10) that is (12, 10), and c1 must lie within the tolerance of it.
      if (w.has_last_cubic && std::hypot(2 * c.x - w.last_cubic_c2.x - cu->c1.x, 2 * c.y - w.last_cubic_c2.y - cu->c1.y) <=
                                  w.tolerance) {
        forms.push_back({'S', join({&b.absolute, &e.absolute}), {}});
        forms.push_back({'s', join({&b.relative, &e.relative}), {}});
      }
      const auto n = append_shortest_form(w, forms);
      // last_command now holds the chosen letter and tells how to read n. S and s carry no c1, so
      // c2 sits at indices 0 and 1 instead of 2 and 3.
      switch (w.last_command) {
        case 'C': w.last_cubic_c2 = {n[2], n[3]}; w.current = {n[4], n[5]}; break;
        case 'S': w.last_cubic_c2 = {n[0], n[1]}; w.current = {n[2], n[3]}; break;
        case 'c': w.last_cubic_c2 = {c.x + n[2], c.y + n[3]}; w.current = {c.x + n[4], c.y + n[5]}; break;
        default: w.last_cubic_c2 = {c.x + n[0], c.y + n[1]}; w.current = {c.x + n[2], c.y + n[3]}; break;
      }
      w.has_last_cubic = true;
    } else {
      const auto& arc = std::get<Arc>(seg);
      const PointTokens e = point_tokens(w, arc.end.x, arc.end.y);
      std::vector<std::string> head{fmt(w, arc.rx), fmt(w, arc.ry), fmt(w, arc.phi * kDegrees),
                                    arc.large_arc ? "1" : "0", arc.sweep ? "1" : "0"};
      std::vector<std::string> abs = head, rel = head;
      abs.insert(abs.end(), e.absolute.begin(), e.absolute.end());
      rel.insert(rel.end(), e.relative.begin(), e.relative.end());
      // The 3 is the index of the large-arc flag; the sweep flag follows at 4 and the end point at
      // 5 and 6.
      const auto n = append_shortest_form(w, {{'A', abs, 3}, {'a', rel, 3}});
      w.current = w.last_command == 'A' ? Point{n[5], n[6]} : Point{c.x + n[5], c.y + n[6]};
      w.has_last_cubic = false;
    }
  }
  if (closed) {
    w.out += 'Z';
    w.sep = 3;
    w.last_command = 'Z';
    w.current = w.subpath_start;
    w.has_last_cubic = false;
  }
}

void push_number_attribute(std::string& text, std::string_view name, double value, double tolerance,
                           std::uint64_t decimals) {
  if (!text.empty()) text += ' ';
  text += name;
  text += "=\"";
  text += format_number(value, tolerance, decimals);
  text += '"';
}

std::optional<ShapeAttributes> form_attributes(const PrimitiveForm& form, double tol, std::uint64_t dec) {
  ShapeAttributes s;
  const auto& p = form.params;
  switch (form.kind) {
    case FormKind::Circle:
      push_number_attribute(s.text, "cx", p[1], tol, dec);
      push_number_attribute(s.text, "cy", p[2], tol, dec);
      push_number_attribute(s.text, "r", p[0], tol, dec);
      s.element = "circle";
      s.count = 3;
      return s;
    case FormKind::Ellipse: {
      // Half a turn leaves an ellipse unchanged, so the angle is reduced to between 0 and pi.
      // Within 0.001 of either end it counts as unrotated, and near pi / 2 the radii swap: rx 5,
      // ry 3 at 1.5708 become rx 3, ry 5. Other angles give no result, as these four attributes
      // cannot express a rotation.
      double a = std::fmod(p[2], std::numbers::pi);
      if (a < 0) a += std::numbers::pi;
      double rx = p[0], ry = p[1];
      if (a < 0.001 || a > 3.1405926535897932) {
      } else if (std::fabs(a - std::numbers::pi / 2.0) < 0.001) {
        std::swap(rx, ry);
      } else {
        return std::nullopt;
      }
      push_number_attribute(s.text, "cx", p[3], tol, dec);
      push_number_attribute(s.text, "cy", p[4], tol, dec);
      push_number_attribute(s.text, "rx", rx, tol, dec);
      push_number_attribute(s.text, "ry", ry, tol, dec);
      s.element = "ellipse";
      s.count = 4;
      return s;
    }
    case FormKind::Rect:
      push_number_attribute(s.text, "x", p[0], tol, dec);
      push_number_attribute(s.text, "y", p[1], tol, dec);
      push_number_attribute(s.text, "width", p[2], tol, dec);
      push_number_attribute(s.text, "height", p[3], tol, dec);
      s.count = 4;
      // ry is left out because SVG then takes it from rx.
      if (p[4] > 0) {
        push_number_attribute(s.text, "rx", p[4], tol, dec);
        s.count = 5;
      }
      s.element = "rect";
      return s;
  }
  return std::nullopt;
}

}  // namespace scrivet_svgmin::write
