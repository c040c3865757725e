// The WMF reader: the placeable and standard headers, the picture frame and the record loop.
#include "engine/eps/metafile/wmf.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/bounds.hpp"

namespace tindrel_eps::metafile::wmf {

namespace {

// Parameter bytes of one record, without its 6-byte header. s and u count in 16-bit words while at
// and color count in bytes, so s(3) and at(6) read the same value.
struct Params {
  Bytes p;
  std::size_t size() const { return p.size(); }
  double s(std::size_t word) const { return i16_at(p, 2 * word); }
  std::uint16_t u(std::size_t word) const { return u16_at(p, 2 * word); }
  double at(std::size_t byte) const { return i16_at(p, byte); }
  Rgb color(std::size_t byte) const {
    auto b = [&](std::size_t k) { return k < p.size() ? p[k] : std::uint8_t{0}; };
    return {b(byte), b(byte + 1), b(byte + 2)};
  }
};

// Origin is in logical units, size in points and scale in points per logical unit; the default
// scale is 72 / 1440 = 0.05. While known is false, read_wmf fits the artboard to the drawing after
// playback.
struct Frame {
  double scale = 0.05, upi = 1440;
  Point origin{0, 0}, size{1, 1};
  bool known = false;
};

// Plays one record; false when it counts as skipped.
bool play(PlaybackState& s, std::uint16_t fn, std::uint32_t words, const Params& P) {
  const std::size_t n = P.size();
  switch (fn) {
    case 0x001E: s.save_dc(); return true;
    // Accepted without effect, so these records do not add to the skipped count. 0x020B and 0x020C
    // are among them because the base mapping is fixed before playback starts.
    case 0x0035: case 0x0037: case 0x0102: case 0x0103: case 0x0104: case 0x0105: case 0x0107: case 0x0108:
    case 0x0139: case 0x0201: case 0x020A: case 0x020B: case 0x020C: case 0x020D: case 0x020E: case 0x020F:
    case 0x0211: case 0x0231: case 0x0234: case 0x0410: case 0x0412: case 0x0436: case 0x0626:
      return true;
    // The placeholder takes part in the object numbering, since later records select and delete
    // objects by number.
    case 0x00F7: case 0x06FF: s.create_object(GdiObject{GdiObject::Placeholder{}}); return true;
    case 0x0106:
      if (n < 2) return false;
      s.dc.even_odd = P.u(0) == 1;
      return true;
    case 0x0127:
      if (n < 2) return false;
      s.restore_dc(static_cast<std::int64_t>(P.s(0)));
      return true;
    case 0x012D:
      if (n < 2) return false;
      s.select_object(P.u(0));
      return true;
    case 0x012E:
      if (n < 2) return false;
      s.dc.text_align = P.u(0);
      return true;
    case 0x0142: case 0x01F9: s.create_object(GdiObject{GdiObject::Brush{3, {128, 128, 128}}}); return true;
    case 0x01F0:
      if (n < 2) return false;
      s.delete_object(P.u(0));
      return true;
    case 0x0209:
      if (words < 5) return false;
      s.dc.text_color = P.color(0);
      return true;
    case 0x0213:
      if (words < 5) return false;
      // Parameters are stored last argument first, so word 0 is y and word 1 is x. Rectangles
      // follow the same order, bottom first and left last, while point lists hold x first.
      s.line_to({{P.s(1), P.s(0)}}, false);
      return true;
    case 0x0214:
      if (n < 4) return false;
      s.current_position = {P.s(1), P.s(0)};
      s.figure_open = false;
      return true;
    case 0x0324: case 0x0325: {
      if (n < 2) return false;
      const double count = P.s(0);
      // The count is signed, so a negative one is refused before it becomes a size. Each point
      // takes 4 bytes: 3 points need 2 + 12 = 14 bytes.
      if (count < 0 || double(n - 2) < 4 * count) return false;
      std::vector<Point> pts;
      for (std::size_t k = 0; k < std::size_t(count); ++k) pts.push_back({P.s(1 + 2 * k), P.s(2 + 2 * k)});
      s.draw_poly(pts, fn == 0x0324, false);
      return true;
    }
    case 0x0415: s.warn(kCutClips); return true;
    case 0x0416:
      if (words < 7) return false;
      s.intersect_clip_rect(P.s(3), P.s(2), P.s(1), P.s(0));
      return true;
    case 0x0418: case 0x041B:
      if (words < 7) return false;
      if (fn == 0x0418) s.draw_ellipse({P.s(3), P.s(2), P.s(1), P.s(0)});
      else s.draw_rectangle({P.s(3), P.s(2), P.s(1), P.s(0)});
      return true;
    case 0x0521: {
      if (n < 2) return false;
      const double len = P.s(0);
      if (len < 0 || len + 2 > double(n)) return false;
      // The string is padded to an even length and the position follows it. With 5 characters pos
      // is 2 + 5 + 1 = 8, so y is at byte 8, x at byte 10 and the record needs 12 bytes.
      const std::size_t l = std::size_t(len), pos = 2 + l + (l & 1);
      if (pos + 4 > n) return false;
      s.draw_text(P.at(pos + 2), P.at(pos), charset_text(P.p.subspan(2, l), s.dc.font.charset));
      return true;
    }
    case 0x0A32: {
      if (n < 4 || words < 7) return false;
      const double len = P.s(2);
      if (len < 0) return false;
      // Either of these two option bits means that an 8-byte rectangle stands between the options
      // and the string, which moves the string from byte 8 to byte 16.
      const bool rect = (P.u(3) & 0x06) != 0;
      if (rect && words < 11) return false;
      const std::size_t start = rect ? 16 : 8, l = std::size_t(len);
      if (start + l > n) return false;
      s.draw_text(P.s(1), P.s(0), charset_text(P.p.subspan(start, l), s.dc.font.charset));
      return true;
    }
    case 0x0538: {
      if (n < 2) return false;
      const std::size_t polys = P.u(0);
      if (n - 2 < 2 * polys) return false;
      std::vector<std::vector<Point>> lists(polys);
      // The points start after all the counts: with 2 polygons the counts are at bytes 2 and 4 and
      // the points begin at byte 6. The size checks here and in the loop keep pos at or below n,
      // so n - pos cannot wrap.
      std::size_t pos = 2 + 2 * polys;
      for (std::size_t k = 0; k < polys; ++k) {
        const std::size_t c = P.u(1 + k);
        if (n - pos < 4 * c) return false;
        for (std::size_t j = 0; j < c; ++j, pos += 4) lists[k].push_back({P.at(pos), P.at(pos + 2)});
      }
      s.draw_poly_polygon(lists, true);
      return true;
    }
    case 0x061C:
      if (n < 12) return false;
      s.draw_round_rect({P.s(5), P.s(4), P.s(3), P.s(2)}, P.s(1), P.s(0));
      return true;
    case 0x061D: {
      if (words < 9) return false;
      const double x = P.s(5), y = P.s(4);
      s.pattern_blit({x, y, x + P.s(3), y + P.s(2)}, u32_at(P.p, 0));
      return true;
    }
    case 0x0817: case 0x081A: case 0x0830:
      if (words < 11) return false;
      s.draw_arc({P.s(7), P.s(6), P.s(5), P.s(4)}, {P.s(3), P.s(2)}, {P.s(1), P.s(0)},
                 fn == 0x0817 ? 0 : fn == 0x081A ? 2 : 1);
      return true;
    case 0x0940: {
      if (words < 7) return false;
      const std::uint32_t rop = u32_at(P.p, 0);
      const double sy = P.s(2), sx = P.s(3);
      if (words >= 14) {
        const double h = P.at(8), w = P.at(10), dy = P.at(12), dx = P.at(14);
        draw_bitmap_record(s, rop, {sx, sy, w, h}, {dx, dy, w, h}, P.p.subspan(16));
      } else {
        // Without a bitmap an extra word sits at byte 8, so height, width and position each lie 2
        // bytes later than in the form above. The stretch record below shifts in the same way.
        if (n < 18) return false;
        const double h = P.at(10), w = P.at(12), dy = P.at(14), dx = P.at(16);
        draw_bitmap_record(s, rop, {sx, sy, w, h}, {dx, dy, w, h}, std::nullopt);
      }
      return true;
    }
    case 0x0B41: {
      if (words < 9) return false;
      const std::uint32_t rop = u32_at(P.p, 0);
      const std::array<double, 4> src{P.s(5), P.s(4), P.s(3), P.s(2)};
      if (words >= 15) {
        draw_bitmap_record(s, rop, src, {P.at(18), P.at(16), P.at(14), P.at(12)}, P.p.subspan(20));
      } else {
        if (n < 22) return false;
        draw_bitmap_record(s, rop, src, {P.at(20), P.at(18), P.at(16), P.at(14)}, std::nullopt);
      }
      return true;
    }
    case 0x0F43: {
      // This record has one more word after the raster operation, so the source rectangle starts
      // at byte 6 and the bitmap at byte 22.
      if (words < 10 || n < 22) return false;
      draw_bitmap_record(s, u32_at(P.p, 0), {P.at(12), P.at(10), P.at(8), P.at(6)},
                         {P.at(20), P.at(18), P.at(16), P.at(14)}, P.p.subspan(22));
      return true;
    }
    case 0x02FA:
      if (words < 8) return false;
      s.create_object(GdiObject{GdiObject::Pen{{}, P.s(1), P.u(0), P.color(6)}});
      return true;
    case 0x02FB: {
      if (words < 12) return false;
      GdiObject::Font f;
      f.height = P.s(0);
      f.escapement = P.s(2);
      f.weight = static_cast<std::int32_t>(P.s(4));
      f.italic = (P.u(5) & 0xFF) != 0;
      f.charset = static_cast<std::uint8_t>(P.u(6) >> 8);
      // 12 words leave exactly 18 parameter bytes, so this span may be empty but cannot start past
      // the end. The name ends at the first zero byte or after 32 bytes.
      Bytes face = P.p.subspan(18);
      face = face.first(std::min<std::size_t>(face.size(), 32));
      const auto nul = std::find(face.begin(), face.end(), std::uint8_t{0});
      f.face = latin1(face.first(static_cast<std::size_t>(nul - face.begin())));
      s.create_object(GdiObject{std::move(f)});
      return true;
    }
    case 0x02FC: {
      if (words < 6) return false;
      const std::uint16_t style = P.u(0);
      // Styles 0 and 1 swap places in the brush kind, 2 stays 2, and every other style becomes 3,
      // the kind also used for the grey brushes above.
      const std::uint8_t kind = style == 0 ? 1 : style == 1 ? 0 : style == 2 ? 2 : 3;
      s.create_object(GdiObject{GdiObject::Brush{kind, P.color(2)}});
      return true;
    }
    default: return false;
  }
}

// Scans the records ahead of playback for the first window origin and the first window extent, and
// stops once it has both. pos must not exceed data.size(), or the unsigned subtraction wraps. A
// missing origin counts as 0, 0, but without an extent there is no frame.
std::optional<Frame> window_frame(Bytes data, std::size_t pos) {
  std::optional<Point> org, ext;
  while (!(org && ext) && data.size() - pos >= 6) {
    const std::uint64_t words = u32_at(data, pos);
    const std::uint16_t fn = u16_at(data, pos + 4);
    if (words < 3 || fn == 0) break;
    const std::uint64_t next = pos + 2 * words;
    if (next > data.size()) break;
    if ((fn == 0x020B || fn == 0x020C) && 2 * words - 6 >= 4) {
      const Point p{double(i16_at(data, pos + 8)), double(i16_at(data, pos + 6))};
      if (fn == 0x020B && !org) org = p;
      if (fn == 0x020C && !ext) ext = p;
    }
    pos = static_cast<std::size_t>(next);
  }
  if (!ext) return std::nullopt;
  const Point o = org.value_or(Point{0, 0});
  // Extents may be negative, so the edges are sorted. Origin x 100 with extent -200 spans -100 to
  // 100, which gives a width of 0.05 * 200 = 10 points.
  const double x0 = std::min(o.x, o.x + ext->x), x1 = std::max(o.x, o.x + ext->x);
  const double y0 = std::min(o.y, o.y + ext->y), y1 = std::max(o.y, o.y + ext->y);
  if (!(x1 - x0 > 0 && y1 - y0 > 0)) return std::nullopt;
  Frame f;
  f.origin = {x0, y0};
  f.size = {0.05 * (x1 - x0), 0.05 * (y1 - y0)};
  f.known = true;
  return f;
}

}  // namespace

// Splits a packed bitmap into its header with colour table and its pixel bytes, decodes it and
// draws it. Without a bitmap the record is a pattern fill of the destination.
void draw_bitmap_record(PlaybackState& s, std::uint32_t rop, const std::array<double, 4>& source,
                        const std::array<double, 4>& destination, std::optional<Bytes> bitmap) {
  const std::array<double, 4> dst{destination[0], destination[1], destination[0] + destination[2],
                                  destination[1] + destination[3]};
  if (!bitmap) {
    s.pattern_blit(dst, rop);
    return;
  }
  const Bytes b = *bitmap;
  // Starts as a failure, so a header that is too short or a colour table running past the end
  // still reaches draw_image, as an error result.
  DibResult decoded = std::unexpected("damaged");
  const std::uint32_t hsize = u32_at(b, 0);
  // The colour count is read from bytes 32 to 35, so any header other than the 12-byte one needs
  // at least 36 bytes.
  if (b.size() >= 4 && (hsize == 12 ? b.size() >= 12 : b.size() > 35)) {
    const std::uint64_t entry = hsize == 12 ? 3 : 4;
    const std::uint32_t bits = hsize == 12 ? u16_at(b, 10) : u16_at(b, 14);
    const std::uint32_t used = hsize == 12 ? 0 : u32_at(b, 32);
    const std::uint64_t masks = hsize == 40 && u32_at(b, 16) == 3 ? 12 : 0;
    // A bit count of 0 (a JPEG or PNG picture) has no palette.
    const std::uint64_t palette = used != 0                ? std::min<std::uint64_t>(used, 256)
                                  : bits >= 1 && bits <= 8 ? std::uint64_t{1} << bits
                                                           : 0;
    // Pixels follow the header, the masks and the colour table. A 40-byte header with 8 bits, no
    // masks and a colour count of 0 gives 40 + 256 * 4 = 1064. The 64-bit sum cannot overflow for
    // any header size.
    const std::uint64_t start = std::uint64_t{hsize} + masks + palette * entry;
    if (start <= b.size()) decoded = decode_dib(b.first(start), b.subspan(start), false);
  }
  double sy = source[1];
  // Bottom-up bitmaps count the source y from the bottom row, so it is turned into a distance from
  // the top: height 100, y 10 and source height 30 give 100 - 10 - 30 = 60.
  if (hsize == 12 || i32_at(b, 8) > 0) sy = (decoded ? double(decoded->height) : 0.0) - sy - source[3];
  s.draw_image(decoded, {source[0], sy, source[0] + source[2], sy + source[3]}, dst, rop, 1.0);
}

}  // namespace tindrel_eps::metafile::wmf

namespace tindrel_eps {

using namespace metafile;

// Takes the frame from the placeable header, else from the window records, else from the defaults,
// and then plays the records. A damaged header is an error, while a broken record list only adds a
// warning and keeps what was drawn so far.
MetafileResult read_wmf(std::span<const std::uint8_t> data) {
  constexpr const char* kDamaged = "the WMF header is damaged";
  if (data.size() < 4) return std::unexpected(kDamaged);
  std::size_t header = 0;
  double upi = 1440;
  std::optional<std::array<double, 4>> placed;
  if (u32_at(data, 0) == 0x9AC6CDD7) {
    if (data.size() < 16) return std::unexpected(kDamaged);
    // Zero units per inch would divide by zero in the scale below, so it falls back to 1440.
    upi = u16_at(data, 14) == 0 ? 1440 : u16_at(data, 14);
    if (data.size() < 22) return std::unexpected(kDamaged);
    const double l = i16_at(data, 6), t = i16_at(data, 8), r = i16_at(data, 10), b = i16_at(data, 12);
    placed = {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    header = 22;
  }
  if (data.size() - header < 4 || u16_at(data, header + 2) < 9) return std::unexpected(kDamaged);
  // The header states its own length in words, so the records start at 22 + 2 * 9 = 40 after a
  // placeable header and a 9-word standard one. The result may lie past the end of the data, which
  // the code below checks.
  const std::size_t records = header + 2 * std::size_t{u16_at(data, header + 2)};

  wmf::Frame frame;
  if (placed && (*placed)[2] > (*placed)[0] && (*placed)[3] > (*placed)[1]) {
    frame.upi = upi;
    // At 500 units per inch the scale is 72 / 500 = 0.144, so a box 1000 units wide becomes 144
    // points.
    frame.scale = 72 / upi;
    frame.origin = {(*placed)[0], (*placed)[1]};
    frame.size = {frame.scale * ((*placed)[2] - (*placed)[0]), frame.scale * ((*placed)[3] - (*placed)[1])};
    frame.known = true;
  } else if (records <= data.size()) {
    if (auto f = wmf::window_frame(data, records)) frame = *f;
  }
  // Moves the frame's origin to 0, 0 and turns logical units into points.
  const Affine base{frame.scale, 0, 0, frame.scale, -frame.scale * frame.origin.x, -frame.scale * frame.origin.y};
  PlaybackState s = PlaybackState::make(true, base, 25.4 / frame.upi, Rect{0, 0, frame.size.x, frame.size.y});

  std::size_t pos = records;
  while (true) {
    // Testing pos first keeps the subtraction from wrapping when the header length points past the
    // end.
    if (pos > data.size() || data.size() - pos < 6) {
      s.warn(kEndsEarly);
      break;
    }
    const std::uint64_t words = u32_at(data, pos);
    const std::uint16_t fn = u16_at(data, pos + 4);
    // A function number of 0 is the regular end of the records, so it gives no warning.
    if (fn == 0) break;
    // A record shorter than its own header would make the parameter size below wrap, and a length
    // of 0 would keep the loop on the same record.
    if (words < 3 || 2 * words > data.size() - pos) {
      s.warn(kEndsEarly);
      break;
    }
    // Line and move records build up one pending figure. Any other record flushes it first, before
    // that record can change the pen or other state.
    if (fn != 0x0213 && fn != 0x0214) s.flush_figure();
    const wmf::Params params{data.subspan(pos + 6, static_cast<std::size_t>(2 * words - 6))};
    if (!wmf::play(s, fn, static_cast<std::uint32_t>(std::min<std::uint64_t>(words, UINT32_MAX)), params)) ++s.skipped;
    pos += static_cast<std::size_t>(2 * words);
  }
  MetafileImport out = std::move(s).finish();
  // With no frame known, the first artboard is fitted to the joined bounds of the first layer's
  // children. Each side is at least 1, so a single horizontal line still gets an artboard with
  // some height.
  if (!frame.known && !out.document.layers.empty() && !out.document.artboards.empty()) {
    std::optional<Rect> box;
    if (const auto* kids = tindrel_doc::node::children_of(out.document.layers[0]->kind))
      for (const auto& k : *kids) tindrel_doc::node::union_into(box, k->geometric_bounds());
    if (box) {
      auto& a = out.document.artboards[0];
      a.x = box->x0;
      a.y = box->y0;
      a.width = std::max(box->x1 - box->x0, 1.0);
      a.height = std::max(box->y1 - box->y0, 1.0);
    }
  }
  return out;
}

}  // namespace tindrel_eps
