// Text records as point text and bitmap records as embedded PNG images.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/doc/enums.hpp"
#include "engine/doc/text.hpp"
#include "engine/eps/metafile/playback.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_eps::metafile {

using tindrel_doc::node::Node;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

void PlaybackState::draw_text(double x, double y, const std::string& raw, std::span<const double> advances,
                              bool advanced_mode) {
  std::string text;
  for (char c : raw)
    if (c != '\0') text.push_back(c);
  // Only ASCII white space counts as blank.
  if (std::all_of(text.begin(), text.end(), blank)) return;
  const Point ref = (dc.text_align & 1) ? current_position : Point{x, y};
  const Affine t = current_transform();

  const double h = dc.font.height;
  const double e = h < 0 ? -h : 0.85 * h;
  double size = 12;
  if (e > 0) {
    double root = std::sqrt(std::fabs(t.determinant()));
    if (!std::isfinite(root)) root = 0;
    const double v = e * root;
    size = std::isfinite(v) ? std::clamp(v, 0.5, 5000.0) : 12;
  }

  auto style = tindrel_doc::CharStyle::default_style();
  std::string_view face = dc.font.face;
  while (!face.empty() && blank(face.front())) face.remove_prefix(1);
  while (!face.empty() && blank(face.back())) face.remove_suffix(1);
  if (!face.empty()) style.font_family = std::string(face);
  const bool bold = dc.font.weight >= 600, italic = dc.font.italic;
  style.font_style = bold && italic ? "Bold Italic" : bold ? "Bold" : italic ? "Italic" : "Regular";
  style.size = size;
  const Rgb& c = dc.text_color;
  style.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f), std::nullopt, 1.0f};
  style.stroke = tindrel_color::NoPaint{};

  const std::uint32_t vertical = dc.text_align & 0x18, horizontal = dc.text_align & 0x06;
  const double o = vertical == 0x08 ? -0.2 * size : vertical == 0x18 ? 0.0 : 0.8 * size;
  double theta = -(dc.font.escapement / 10.0) * std::numbers::pi / 180.0;
  if (!std::isfinite(theta)) theta = 0;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const Point p = t.apply(ref);
  // In the advanced graphics mode the world transform turns (or slants, or mirrors) the text with
  // everything else; its scale is in the size already.
  Affine turn{cs, sn, -sn, cs, 0, 0};
  const Affine& w = dc.world;
  const double unit = std::sqrt(std::fabs(w.a * w.d - w.b * w.c));
  if (advanced_mode && std::isfinite(unit) && unit > 1e-12 && !(w.b == 0 && w.c == 0 && w.a == w.d && w.a > 0))
    turn = Affine{w.a / unit, w.b / unit, w.c / unit, w.d / unit, 0, 0}.after(turn);
  const Point up = turn.apply(Point{0, o});

  auto obj = tindrel_doc::text::new_point_text(0, 0, text, std::move(style));
  obj.xf = Affine{turn.a, turn.b, turn.c, turn.d, p.x + up.x, p.y + up.y};
  const auto justify = horizontal == 0x06 ? tindrel_doc::Justify::Center
                       : horizontal == 0x02 ? tindrel_doc::Justify::Right
                                            : tindrel_doc::Justify::Left;
  obj.para.justify = static_cast<std::uint8_t>(justify);
  for (auto& para : obj.paras) para.justify = static_cast<std::uint8_t>(justify);
  // A record's advances hold the font's kerning already: the stand-in's own would come on top.
  if (advances.size() > 1 && !obj.runs.empty()) obj.runs[0].style.kerning = 0.0;
  auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
  // GDI draws one glyph for each advance: a ligature of the stand-in font ("ff" in "offer") would
  // leave the advances unpaired and the text unspaced.
  if (advances.size() > 1 && laid.glyphs.size() != advances.size() && !obj.runs.empty()) {
    obj.runs[0].style.features.emplace_back("-liga");
    laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
  }
  // The producer placed every character itself; a stand-in font of other widths would run the
  // text into its neighbours, or leave gaps where a word goes on in the next record ("ca|ses").
  // Each word is spaced on its own: the characters before its last one evenly, so that the last
  // starts where the advances say, and the last (a blank, or the record's last letter) so that it
  // ends where the next word or record begins. Every word starts where GDI starts it, a stand-in
  // glyph's own width doesn't squeeze its word, right and centred text keep their ends, and the
  // text stays one editable object.
  const auto& g = laid.glyphs;
  if (advances.size() > 1 && g.size() == advances.size() && size > 0 && obj.runs.size() == 1) {
    const double scale = std::hypot(t.a, t.b);
    std::vector<double> want(g.size() + 1, 0.0);  // where each glyph starts, and where the last ends
    for (std::size_t k = 0; k < g.size(); ++k) want[k + 1] = want[k] + advances[k] * scale;
    auto per_mille = [&](double v) {
      v = v / size * 1000;
      return std::isfinite(v) && std::fabs(v) <= 1000 ? v : 0.0;
    };
    auto blank_at = [&](std::size_t k) { return g[k].text_offset < text.size() && blank(text[g[k].text_offset]); };
    const tindrel_doc::CharStyle base = obj.runs[0].style;
    std::vector<tindrel_doc::TextRun> runs;
    std::string joined;
    bool ordered = true;
    // Glyphs [a, b) as one run of `tracking` (per mille), joined to the run before when they match.
    auto add = [&](std::size_t a, std::size_t b, double tracking) {
      const std::size_t from = g[a].text_offset, to = b < g.size() ? g[b].text_offset : text.size();
      if (!ordered || from >= to || to > text.size()) {
        ordered = false;
        return;
      }
      const std::string part = text.substr(from, to - from);
      joined += part;
      if (!runs.empty() && std::fabs(runs.back().style.tracking - tracking) < 0.01) {
        runs.back().text += part;
        return;
      }
      runs.push_back(tindrel_doc::TextRun{part, base, std::nullopt});
      runs.back().style.tracking = tracking;
    };
    for (std::size_t a = 0; a < g.size();) {
      std::size_t b = a + 1;
      while (b < g.size() && !(blank_at(b - 1) && !blank_at(b))) ++b;
      const std::size_t last = b - 1;
      double body = 0;
      if (last > a) {
        body = per_mille(((want[last] - want[a]) - (g[last].x - g[a].x)) / double(last - a));
        add(a, last, body);
      }
      const double start = g[last].x - g[a].x + double(last - a) * body * size / 1000;
      add(last, b, per_mille(want[b] - want[a] - start - g[last].advance));
      a = b;
    }
    // Glyphs that don't follow the text in order (right-to-left text) are spaced as one run.
    if (ordered && joined == text) {
      obj.runs = std::move(runs);
    } else {
      double natural = 0;
      for (const auto& q : g) natural += q.advance;
      obj.runs[0].style.tracking = per_mille((want.back() - natural) / double(g.size()));
    }
    laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
  } else if (advances.size() > 1 && obj.runs.size() == 1 && obj.runs[0].style.kerning) {
    // Advances that don't pair off with the glyphs space nothing: the font kerns its text.
    obj.runs[0].style.kerning.reset();
    laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
  }
  obj.layout_rect = laid.bounds;
  emit_node(Node::make(0, tindrel_doc::node::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(obj))}));
}

void PlaybackState::draw_image(const DibResult& decoded, const std::array<double, 4>& source,
                               const std::array<double, 4>& destination, std::uint32_t rop, double opacity) {
  constexpr const char* kUnread = "an image that couldn't be read was left out";
  if (rop != kSrcCopy) {
    warn(kRasterOps);
    return;
  }
  if (!decoded) {
    warn(kUnread);
    return;
  }
  DecodedBitmap pic = *decoded;
  const double W = pic.width, H = pic.height;
  auto edge = [](double v, double limit) {
    if (!std::isfinite(v)) return 0.0;
    return std::clamp(std::round(v), 0.0, limit);
  };
  const double sx0 = edge(std::min(source[0], source[2]), W), sx1 = edge(std::max(source[0], source[2]), W);
  const double sy0 = edge(std::min(source[1], source[3]), H), sy1 = edge(std::max(source[1], source[3]), H);
  if ((sx0 != 0 || sy0 != 0 || sx1 != W || sy1 != H) && sx0 < sx1 && sy0 < sy1) {
    const auto x0 = static_cast<std::size_t>(sx0), x1 = static_cast<std::size_t>(sx1);
    const auto y0 = static_cast<std::size_t>(sy0), y1 = static_cast<std::size_t>(sy1);
    DecodedBitmap cut;
    cut.width = static_cast<std::uint32_t>(x1 - x0);
    cut.height = static_cast<std::uint32_t>(y1 - y0);
    cut.pixels.reserve(std::size_t{cut.width} * cut.height * 4);
    for (std::size_t r = y0; r < y1; ++r) {
      const auto* row = pic.pixels.data() + (r * pic.width + x0) * 4;
      cut.pixels.insert(cut.pixels.end(), row, row + (x1 - x0) * 4);
    }
    pic = std::move(cut);
  }
  if (pic.width == 0 || pic.height == 0) return;
  auto png = encode_png(pic);
  if (!png) {
    warn(kUnread);
    return;
  }
  auto asset = tindrel_doc::EmbeddedImage::png(std::move(*png));
  const std::string key = tindrel_doc::image_key(asset);
  document.images.try_emplace(key, std::move(asset));

  const double w = pic.width, h = pic.height;
  const Affine m{(destination[2] - destination[0]) / w, 0, 0, (destination[3] - destination[1]) / h, destination[0], destination[1]};
  const Affine xf = current_transform().after(m);
  for (double v : {xf.a, xf.b, xf.c, xf.d, xf.e, xf.f})
    if (!std::isfinite(v)) return;
  if (!(std::fabs(xf.determinant()) >= 1e-12)) return;
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = pic.width;
  rec.height = pic.height;
  rec.xf = xf;
  Node n = Node::make(0, tindrel_doc::node::kind::Image{tindrel_doc::Box<tindrel_doc::node::ImageRecord>(std::move(rec))});
  n.opacity = static_cast<float>(std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0));
  emit_node(std::move(n));
}

void PlaybackState::drop_pending_mask() {
  if (!pending_mask) return;
  pending_mask.reset();
  warn(kRasterOps);
}

void PlaybackState::draw_bitmap(const DibResult& decoded, unsigned bit_count, const std::array<double, 4>& source,
                                const std::array<double, 4>& destination, std::uint32_t rop) {
  const Affine t = current_transform();
  if (pending_mask && (rop == kSrcPaint || rop == kSrcAnd) && rop != pending_mask->rop && decoded) {
    PendingMask m = std::move(*pending_mask);
    pending_mask.reset();
    const bool same_place = m.source == source && m.destination == destination && m.transform.a == t.a &&
                            m.transform.b == t.b && m.transform.c == t.c && m.transform.d == t.d &&
                            m.transform.e == t.e && m.transform.f == t.f;
    if (same_place && m.mask.width == decoded->width && m.mask.height == decoded->height) {
      // SRCPAINT's mask is white where the picture shows, SRCAND's black.
      const bool shows_white = m.rop == kSrcPaint;
      DecodedBitmap pic = *decoded;
      for (std::size_t k = 0; k + 3 < pic.pixels.size(); k += 4)
        pic.pixels[k + 3] = (m.mask.pixels[k] >= 128) == shows_white ? 255 : 0;
      draw_image(pic, source, destination, kSrcCopy, 1.0);
      return;
    }
    warn(kRasterOps);
  }
  drop_pending_mask();
  if ((rop == kSrcPaint || rop == kSrcAnd) && bit_count == 1 && decoded) {
    pending_mask = PendingMask{*decoded, rop, source, destination, t};
    return;
  }
  draw_image(decoded, source, destination, rop, 1.0);
}

}  // namespace tindrel_eps::metafile
