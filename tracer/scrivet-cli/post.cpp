/*
 * Finishes traced SVG text by searching and splicing strings, without building a document tree.
 * finish_svg drives it: it removes the background if asked, then either stamps the generator
 * comment and metadata or cleans and minifies, and applies the margin last. The background must go
 * before the numbers are trimmed, because a path background is recognised by corner coordinates
 * with a fixed number of decimals. The size and margin edits look for the emitter's attribute
 * order and hand the text back unchanged when they don't find it.
 */
#include "tracer/scrivet-cli/post.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/switches.hpp"
#include "tracer/scrivet-svgmin/minify.hpp"

namespace scrivet_cli::post {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal float text as a whole: optional sign, digits, fraction, exponent (also "inf"/"NaN").
std::optional<double> parse_number(std::string_view s) {
  // One leading plus is dropped, and a second sign after it is refused, so "+-5" gives no value
  // instead of -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  return tl::num::parse_f64(s);
}

// Must give the same text as the emitter's path coordinates, hence the decimals passed in: with
// two, the top left corner is "-0.50,-0.50".
std::string corner(double x, double y, unsigned d) {
  return tl::num::fixed(x, static_cast<int>(d)) + "," + tl::num::fixed(y, static_cast<int>(d));
}

std::string quoted_fixed2(double v) { return "\"" + tl::num::fixed(v, 2) + "\""; }

}  // namespace

std::string generator_comment() {
  return "<!-- Generator: Scrivet (" + std::string(kOrganisationUrl) + ") | " + std::string(kProjectUrl) + " -->";
}

std::string metadata_element() {
  return "<metadata><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Description rdf:about=\"\"><dc:creator>Scrivet (" +
         std::string(kOrganisationUrl) + ")</dc:creator><dc:source>" + std::string(kProjectUrl) +
         "</dc:source></rdf:Description></rdf:RDF></metadata>";
}

std::optional<double> attr_f64(std::string_view tag, std::string_view name) {
  // The leading space makes this match a whole attribute name, so asking for "width" does not find
  // "stroke-width".
  std::string key = " " + std::string(name) + "=\"";
  auto at = tag.find(key);
  if (at == npos) return std::nullopt;
  auto begin = at + key.size();
  auto end = tag.find('"', begin);
  if (end == npos) return std::nullopt;
  return parse_number(tag.substr(begin, end - begin));
}

// Removes at most one element, the first that covers the whole canvas. Pixel centres lie on whole
// numbers, so an image 100 wide runs from -0.5 to 99.5.
std::string remove_background(std::string svg, std::uint64_t width, std::uint64_t height, unsigned d) {
  const double x1 = static_cast<double>(width) - 0.5, y1 = static_cast<double>(height) - 0.5;
  const std::string corners[] = {corner(-0.5, -0.5, d), corner(x1, -0.5, d), corner(x1, y1, d), corner(-0.5, y1, d)};
  std::string_view text = svg;
  std::size_t pos = 0;
  for (;;) {
    auto lt = text.find('<', pos);
    if (lt == npos) return svg;
    auto close = text.find("/>", lt);
    if (close == npos) return svg;
    std::string_view element = text.substr(lt, close + 2 - lt);
    bool background = false;
    if (element.starts_with("<rect")) {
      auto x = attr_f64(element, "x"), y = attr_f64(element, "y");
      auto w = attr_f64(element, "width"), h = attr_f64(element, "height");
      // All four attributes must be present, and each edge may be off by a quarter pixel. The far
      // edges are compared as position plus size: x -0.5 and width 100 give 99.5.
      background = x && y && w && h && std::fabs(*x + 0.5) <= 0.25 && std::fabs(*y + 0.5) <= 0.25 &&
                   std::fabs(*x + *w - x1) <= 0.25 && std::fabs(*y + *h - y1) <= 0.25;
    } else if (element.starts_with("<path")) {
      // A path counts once all four corner texts occur somewhere in it, in whatever order.
      background = std::all_of(std::begin(corners), std::end(corners),
                               [&](const std::string& c) { return element.find(c) != npos; });
    }
    if (background) {
      svg.erase(lt, element.size());
      return svg;
    }
    // Advances past this one bracket, not past the element. For an opening tag such as the svg
    // root, the slice up to the next "/>" also takes in the first child, and skipping it would
    // miss a background standing there.
    pos = lt + 1;
  }
}

std::string drop_unreferenced_ids(std::string svg) {
  const std::string original = svg;
  std::string out;
  std::string_view text = original;
  std::size_t pos = 0;
  for (;;) {
    auto at = text.find(" id=\"", pos);
    if (at == npos) break;
    auto begin = at + 5;
    auto end = text.find('"', begin);
    if (end == npos) break;  // the rest stays as it is
    std::string ref = "#" + std::string(text.substr(begin, end - begin));
    // Searches the whole text, so a reference before the definition counts as well. It is a plain
    // substring test that leans towards keeping: id "a" also stays when only "#ab" occurs.
    bool keep = text.find(ref) != npos;
    out.append(text.substr(pos, at - pos));
    if (keep) out.append(text.substr(at, end + 1 - at));
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// Removes g tags without attributes and their matching end tags, leaving the content in place. The
// stack pairs each end tag with its own start, so in a bare group around one with attributes only
// the outer pair goes.
std::string drop_bare_groups(std::string_view text) {
  std::string out;
  std::vector<bool> dropped;  // stack: was this open group dropped?
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lt = text.find('<', pos);
    if (lt == npos) break;
    auto gt = text.find('>', lt);
    if (gt == npos) break;
    out.append(text.substr(pos, lt - pos));
    std::string_view tag = text.substr(lt, gt + 1 - lt);
    if (tag == "<g>") {
      dropped.push_back(true);
    } else if (tag.starts_with("<g ") && !tag.ends_with("/>")) {
      dropped.push_back(false);
      out.append(tag);
    } else if (tag == "</g>") {
      // An end tag with no open group on the stack is copied through.
      bool was_dropped = !dropped.empty() && dropped.back();
      if (!dropped.empty()) dropped.pop_back();
      if (!was_dropped) out.append(tag);
    } else {
      out.append(tag);
    }
    pos = gt + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string trim_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A minus belongs to the number only directly before a digit, and a digit right after '#' is
    // copied as plain text.
    bool starts = (is_digit(c) || (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) &&
                  !(i > 0 && text[i - 1] == '#');
    if (!starts) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i + (c == '-' ? 1 : 0);
    while (j < text.size() && is_digit(text[j])) ++j;
    // Only numbers with a fraction are shortened, so "100" keeps its zeros.
    if (j + 1 < text.size() && text[j] == '.' && is_digit(text[j + 1])) {
      std::size_t k = j + 1;
      while (k < text.size() && is_digit(text[k])) ++k;
      std::string num(text.substr(i, k - i));
      while (num.back() == '0') num.pop_back();
      // The point ends the zero stripping, which protects the integer part: "100.00" becomes
      // "100." and then "100", and "12.50" becomes "12.5". "-0.00" ends as "-0" and is written
      // "0".
      if (num.back() == '.') num.pop_back();
      if (num == "-0") num = "0";
      out += num;
      i = k;
    } else {
      out.append(text.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

std::string set_svg_size(std::string svg, std::uint64_t width, std::uint64_t height) {
  std::string_view text = svg;
  auto w = text.find("width=\"");
  if (w == npos) return svg;
  auto gt = text.find('>', w);
  if (gt == npos) return svg;
  // The height must follow the width inside the same tag. Everything from the width to the closing
  // quote of the height is replaced, including whatever stands between them.
  auto h = text.substr(0, gt).find("height=\"", w);
  if (h == npos) return svg;
  auto hend = text.find('"', h + 8);
  if (hend == npos) return svg;
  std::string repl = "width=\"" + tl::num::integer(width) + "\" height=\"" + tl::num::integer(height) + "\"";
  // A traced size of another shape (a side rounded, or held at one pixel) must still fill the whole
  // picture, not a letterbox in its middle.
  if (auto vb = text.substr(0, gt).find("viewBox=\""); vb != npos) {
    const auto vend = text.find('"', vb + 9);
    std::vector<double> v;
    for (std::string_view rest = text.substr(vb + 9, vend == npos ? 0 : vend - vb - 9); !rest.empty();) {
      const auto sp = rest.find(' ');
      if (auto n = parse_number(rest.substr(0, sp))) v.push_back(*n);
      rest = sp == npos ? std::string_view{} : rest.substr(sp + 1);
    }
    // Compares the two shapes by cross products with a relative tolerance, avoiding a division. A
    // 200 by 100 viewBox shown at 100 by 50 gives 10000 on both sides and needs nothing; at 100 by
    // 51 it gives 10200 against 10000 and gets the attribute, unless the tag already has one.
    if (v.size() == 4 && v[2] > 0 && v[3] > 0 &&
        std::abs(v[2] * static_cast<double>(height) - v[3] * static_cast<double>(width)) >
            1e-9 * v[2] * static_cast<double>(height) &&
        text.substr(0, gt).find("preserveAspectRatio") == npos)
      repl += " preserveAspectRatio=\"none\"";
  }
  svg.replace(w, hend + 1 - w, repl);
  return svg;
}

std::string apply_margin(std::string svg, std::uint64_t w, std::uint64_t h, double margin) {
  if (!(margin > 0)) return svg;
  std::string_view text = svg;
  // The viewBox must still be exactly the one for this width and height, directly followed by
  // width and height. Otherwise no margin is added.
  std::string key = "viewBox=\"-0.5 -0.5 " + tl::num::integer(w) + " " + tl::num::integer(h) + "\" width=\"";
  auto at = text.find(key);
  if (at == npos) return svg;
  auto wbegin = at + key.size();
  auto wend = text.find('"', wbegin);
  if (wend == npos) return svg;
  constexpr std::string_view kHeight = " height=\"";
  if (text.substr(wend + 1, kHeight.size()) != kHeight) return svg;
  auto hbegin = wend + 1 + kHeight.size();
  auto hend = text.find('"', hbegin);
  if (hend == npos) return svg;
  auto tw = parse_number(text.substr(wbegin, wend - wbegin));
  auto th = parse_number(text.substr(hbegin, hend - hbegin));
  if (!tw || !th) return svg;
  const double wd = static_cast<double>(w), hd = static_cast<double>(h);
  // The margin is a fraction of the longer side and equal on all four sides. For 200 by 100 and
  // 0.05 it is 10, giving the viewBox -10.50 -10.50 220.00 120.00.
  const double m = margin * std::max(wd, hd);
  const double x = -0.5 - m, bw = wd + 2 * m, bh = hd + 2 * m;
  // A display size that differs from the traced one grows by the same factor as the viewBox,
  // keeping the drawing's scale: 400 shown for 200 traced becomes 440.
  const double dw = (*tw == wd) ? bw : *tw * bw / wd;
  const double dh = (*th == hd) ? bh : *th * bh / hd;
  std::string repl = "viewBox=\"" + tl::num::fixed(x, 2) + " " + tl::num::fixed(x, 2) + " " + tl::num::fixed(bw, 2) +
                     " " + tl::num::fixed(bh, 2) + "\" width=" + quoted_fixed2(dw) + " height=" + quoted_fixed2(dh);
  svg.replace(at, hend + 1 - at, repl);
  return svg;
}

std::string finish_svg(const args::RunSettings& settings, std::string svg, std::uint64_t width, std::uint64_t height) {
  if (settings.no_background && !settings.monochrome)
    svg = remove_background(std::move(svg), width, height, switches::emit_decimals());
  if (!settings.minify) {
    // Goes in after the first closing bracket of the text, which puts the stamp inside the root
    // element when the text opens with the svg tag.
    if (auto gt = svg.find('>'); gt != std::string::npos)
      svg.insert(gt + 1, "\n" + generator_comment() + "\n" + metadata_element());
  } else {
    // The calls run from the inside out, and ids must go first: a group whose only attribute was
    // an unreferenced id becomes a bare one, which the next step can then drop.
    std::string cleaned = trim_numbers(drop_bare_groups(drop_unreferenced_ids(std::move(svg))));
    scrivet_svgmin::MinifyOptions options{std::nullopt, 0.1, 1024, 30, true};
    auto minified = scrivet_svgmin::minify(cleaned, options);
    // The minified text is taken only if there is one and it is strictly shorter; otherwise the
    // cleaned text stands.
    svg = (minified && minified->text.size() < cleaned.size()) ? std::move(minified->text) : std::move(cleaned);
  }
  return apply_margin(std::move(svg), width, height, settings.margin);
}

}  // namespace scrivet_cli::post
