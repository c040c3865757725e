// The EMF reader: header, page and the record loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "engine/eps/metafile/bytes.hpp"
#include "engine/eps/metafile/emf.hpp"
#include "engine/eps/metafile/playback.hpp"

namespace tindrel_eps::metafile::emf {

namespace {

// Caps the counts read from records before they are multiplied or used to size a vector.
constexpr std::uint64_t kMaxPoints = 4'194'304;
constexpr double kPointsPerMm = 2.834645669291339;
// Millimetres per pixel at 96 dpi (25.4 / 96), used when the header gives no usable device size.
constexpr double kDefaultMm = 0.26458333333333334;

std::array<double, 4> rect_at(Bytes r, std::uint64_t at) {
  return {double(i32_at(r, at)), double(i32_at(r, at + 4)), double(i32_at(r, at + 8)), double(i32_at(r, at + 12))};
}
Point point_at(Bytes r, std::uint64_t at) { return {double(i32_at(r, at)), double(i32_at(r, at + 4))}; }
Rgb color_at(Bytes r, std::uint64_t at) {
  return {at < r.size() ? r[at] : std::uint8_t{0}, at + 1 < r.size() ? r[at + 1] : std::uint8_t{0},
          at + 2 < r.size() ? r[at + 2] : std::uint8_t{0}};
}

// Bits per pixel of the bitmap-info header at `off` (0 when it is not there).
unsigned bit_count_at(Bytes r, std::uint64_t off) {
  const std::uint32_t header = u32_at(r, off);
  return header == 12 ? u16_at(r, off + 10) : header >= 40 ? u16_at(r, off + 14) : 0;
}

// Plays one record; false when it counts as skipped.
bool play(PlaybackState& s, std::uint32_t type, Bytes r) {
  // Offsets into `r` count from the record's start, so need(20) means bytes up to offset 28 exist.
  // The subtraction relies on read_emf rejecting sizes below 8.
  const std::uint64_t size = r.size(), payload = size - 8;
  auto need = [&](std::uint64_t n) { return payload >= n; };
  switch (type) {
    case 2: case 3: case 4: case 5: case 6:
    case 85: case 86: case 87: case 88: case 89: {
      if (!need(20)) return false;
      const bool wide = type <= 6;
      const std::uint32_t count = u32_at(r, 24);
      auto pts = read_points(r.subspan(28), count, wide);
      if (!pts) return false;
      // The 16-bit forms 85 to 89 mirror 2 to 6, so 86 - 83 = 3 is a polygon in both; 5 and 6
      // continue from the current position, as curves and lines.
      const std::uint32_t kind = wide ? type : type - 83;
      if (kind == 2) s.draw_poly(*pts, false, true);
      else if (kind == 3) s.draw_poly(*pts, true, false);
      else if (kind == 4) s.draw_poly(*pts, false, false);
      else s.line_to(*pts, kind == 5);
      return true;
    }
    case 7: case 90: case 8: case 91: {
      if (!need(24)) return false;
      auto lists = read_poly_lists(r, type == 7 || type == 8);
      if (!lists) return false;
      s.draw_poly_polygon(*lists, type == 8 || type == 91);
      return true;
    }
    case 9: case 10: case 11: case 12: {
      if (!need(8)) return false;
      const Point p = point_at(r, 8);
      (type == 9 ? s.dc.window_ext : type == 10 ? s.dc.window_org : type == 11 ? s.dc.viewport_ext : s.dc.viewport_org) = p;
      return true;
    }
    case 17: case 19: case 22: case 57: case 58: case 67: {
      if (!need(4)) return false;
      const std::uint32_t v = u32_at(r, 8);
      if (type == 17) s.dc.map_mode = v;
      else if (type == 19) s.dc.even_odd = v == 1;
      else if (type == 22) s.dc.text_align = v;
      else if (type == 57) s.dc.counter_clockwise = v != 2;
      else if (type == 58) {
        if (v != 0) s.dc.miter_limit = v;
      } else s.select_clip_path(v);
      return true;
    }
    case 24:
      if (!need(4)) return false;
      s.dc.text_color = color_at(r, 8);
      return true;
    case 27:
      if (!need(8)) return false;
      s.current_position = point_at(r, 8);
      // Moving doesn't close the figure; the next line_to starts a new one here.
      s.figure_open = false;
      return true;
    case 29: s.warn(kCutClips); return true;
    case 30: {
      if (!need(16)) return false;
      const auto b = rect_at(r, 8);
      s.intersect_clip_rect(b[0], b[1], b[2], b[3]);
      return true;
    }
    case 31: case 32: {
      if (!need(16)) return false;
      const double xn = i32_at(r, 8), xd = i32_at(r, 12), yn = i32_at(r, 16), yd = i32_at(r, 20);
      // A zero divisor leaves the extent unchanged, yet the record counts as played.
      if (xd == 0 || yd == 0) return true;
      Point& e = type == 31 ? s.dc.viewport_ext : s.dc.window_ext;
      e = {xn * e.x / xd, yn * e.y / yd};
      return true;
    }
    case 33: s.save_dc(); return true;
    case 34:
      if (!need(4)) return false;
      s.restore_dc(i32_at(r, 8));
      return true;
    case 35: case 36: {
      if (!need(type == 35 ? 24 : 28)) return false;
      std::array<double, 6> m;
      for (int k = 0; k < 6; ++k) m[k] = std::bit_cast<float>(u32_at(r, 8 + 4 * std::uint64_t(k)));
      // The set form has no mode field and is passed as mode 4; the modify form reads its mode at
      // offset 32.
      s.modify_world_transform(m, type == 35 ? 4 : u32_at(r, 32));
      return true;
    }
    case 37:
      if (!need(4)) return false;
      s.select_object(u32_at(r, 8));
      return true;
    case 38:
      if (!need(20)) return false;
      s.store_object(u32_at(r, 8), GdiObject{GdiObject::Pen{{}, double(i32_at(r, 16)), u32_at(r, 12), color_at(r, 24)}});
      return true;
    case 39: {
      if (!need(12)) return false;
      const std::uint32_t style = u32_at(r, 12);
      // Maps the record's style to the kinds draw_path switches on: 0 becomes solid (1), 1 becomes
      // no fill (0), 2 stays hatched, and others count as patterns, painted grey.
      const std::uint8_t kind = style == 0 ? 1 : style == 1 ? 0 : style == 2 ? 2 : 3;
      s.store_object(u32_at(r, 8), GdiObject{GdiObject::Brush{kind, color_at(r, 16)}});
      return true;
    }
    case 40:
      if (!need(4)) return false;
      s.delete_object(u32_at(r, 8));
      return true;
    case 42: case 43:
      if (!need(16)) return false;
      if (type == 42) s.draw_ellipse(rect_at(r, 8));
      else s.draw_rectangle(rect_at(r, 8));
      return true;
    case 44:
      if (!need(24)) return false;
      s.draw_round_rect(rect_at(r, 8), i32_at(r, 24), i32_at(r, 28));
      return true;
    case 45: case 46: case 47:
      if (!need(32)) return false;
      s.draw_arc(rect_at(r, 8), point_at(r, 24), point_at(r, 32), type == 45 ? 0 : type == 46 ? 1 : 2);
      return true;
    case 49: case 99: case 122:
      if (!need(4)) return false;
      s.store_object(u32_at(r, 8), GdiObject{GdiObject::Placeholder{}});
      return true;
    case 54:
      if (!need(8)) return false;
      s.line_to({point_at(r, 8)}, false);
      return true;
    case 59: s.begin_path(); return true;
    // The finished path stays in `path` until a paint, clip or abort record takes it.
    case 60: return true;
    case 61: s.close_figure(); return true;
    case 62: s.paint_path(true, false); return true;
    case 63: s.paint_path(true, true); return true;
    case 64: s.paint_path(false, true); return true;
    case 68: s.path.reset(); return true;
    case 70:
      if (!need(8)) return false;
      if (u32_at(r, 12) == 0x2B464D45) s.emf_plus_seen = true;
      return true;
    case 75: {
      if (!need(8)) return false;
      const std::uint64_t cb = u32_at(r, 8);
      const std::uint32_t mode = u32_at(r, 12);
      // cb is 64-bit, so the sum can't wrap. The region data starts at offset 16: a 32-byte header
      // with its count at 24, then 16-byte rectangles from 48.
      if (cb + 8 > payload) return false;
      std::vector<std::array<double, 4>> rects;
      // Shorter data leaves `rects` empty, which with mode 5 clears the clips.
      if (cb >= 32) {
        const std::uint64_t n = u32_at(r, 24);
        if (n > kMaxPoints || cb - 32 < 16 * n) return false;
        rects.reserve(n);
        for (std::uint64_t k = 0; k < n; ++k) rects.push_back(rect_at(r, 48 + 16 * k));
      }
      s.select_clip_region(rects, mode);
      return true;
    }
    case 76: case 77: {
      if (!need(type == 76 ? 92 : 100)) return false;
      const double dx = i32_at(r, 24), dy = i32_at(r, 28), dcx = i32_at(r, 32), dcy = i32_at(r, 36);
      const std::uint32_t rop = u32_at(r, 40);
      const std::array<double, 4> dst{dx, dy, dx + dcx, dy + dcy};
      // No bitmap header means a fill without a source, so the brush or a fixed colour is used.
      if (u32_at(r, 88) == 0) {
        s.pattern_blit(dst, rop);
        return true;
      }
      const auto bmp = read_record_bitmap(r, size, u32_at(r, 84), u32_at(r, 88), u32_at(r, 92), u32_at(r, 96), false);
      const double sx = i32_at(r, 44), sy = i32_at(r, 48);
      // Type 76 has no source size of its own; using the destination's means no stretching.
      const double scx = type == 76 ? dcx : i32_at(r, 100), scy = type == 76 ? dcy : i32_at(r, 104);
      s.draw_bitmap(bmp, bit_count_at(r, u32_at(r, 84)), {sx, sy, sx + scx, sy + scy}, dst, rop);
      return true;
    }
    case 81: {
      if (!need(72)) return false;
      const double dx = i32_at(r, 24), dy = i32_at(r, 28);
      double sx = i32_at(r, 32), sy = i32_at(r, 36);
      const double scx = i32_at(r, 40), scy = i32_at(r, 44);
      const std::uint64_t off_bmi = u32_at(r, 48);
      const auto bmp = read_record_bitmap(r, size, off_bmi, u32_at(r, 52), u32_at(r, 56), u32_at(r, 60), false);
      // For a bottom-up bitmap this record counts the source y from the bottom, while decoded rows
      // run from the top: height 100, sy 10 and scy 30 give 100 - 10 - 30 = 60. A failed decode
      // counts as height 0 and goes on to draw_bitmap with its error.
      if (off_bmi + 12 <= size && u32_at(r, off_bmi) >= 40 && i32_at(r, off_bmi + 8) > 0)
        sy = (bmp ? double(bmp->height) : 0.0) - sy - scy;
      const double dcx = i32_at(r, 72), dcy = i32_at(r, 76);
      s.draw_bitmap(bmp, bit_count_at(r, off_bmi), {sx, sy, sx + scx, sy + scy}, {dx, dy, dx + dcx, dy + dcy},
                    u32_at(r, 68));
      return true;
    }
    case 82: {
      if (!need(32)) return false;
      GdiObject::Font f;
      f.height = i32_at(r, 12);
      f.escapement = i32_at(r, 20);
      f.weight = static_cast<std::int32_t>(u32_at(r, 28));
      f.italic = r[32] != 0;
      f.charset = r[35];
      // The face name ends at a zero unit, after 32 units or at the record's end, whichever comes
      // first.
      std::size_t units = 0;
      while (units < 32 && 40 + 2 * units + 2 <= size && u16_at(r, 40 + 2 * units) != 0) ++units;
      f.face = utf16le(r.subspan(40), units);
      s.store_object(u32_at(r, 8), GdiObject{std::move(f)});
      return true;
    }
    case 83: case 84: {
      if (!need(44)) return false;
      const Point ref = point_at(r, 36);
      const std::uint64_t off = u32_at(r, 48);
      std::string text;
      std::uint64_t count = 0;
      if (type == 83) {
        count = u32_at(r, 44);
        // The count is one byte per character here and two per unit in type 84; both sums are
        // 64-bit, so a large offset can't wrap past the test.
        if (off + count > size) return false;
        text = is_symbol_face(s.dc.font.face) ? symbol_bytes(r.subspan(off, count))
                                              : charset_text(r.subspan(off, count), s.dc.font.charset);
      } else {
        const std::int32_t n = i32_at(r, 44);
        if (n < 0 || off + 2 * std::uint64_t(n) > size) return false;
        count = std::uint64_t(n);
        const Bytes units = r.subspan(off, 2 * count);
        text = is_symbol_face(s.dc.font.face) ? symbol_utf16le(units, std::size_t(n)) : utf16le(units, std::size_t(n));
      }
      // The character advances, one per character or code unit (two numbers each with ETO_PDY);
      // draw_text uses them only when they pair off with the laid-out glyphs.
      const std::uint64_t off_dx = u32_at(r, 72), step = (u32_at(r, 52) & 0x2000) ? 8 : 4;
      const bool advanced = u32_at(r, 24) == 2;
      // Offset 76 is where the fixed part of the record ends, so a smaller one, such as 0, means
      // no advances. Dividing the space left avoids multiplying by the count, and an ill-fitting
      // table is ignored while the text is still drawn.
      if (off_dx >= 76 && off_dx <= size && (size - off_dx) / step >= count) {
        std::vector<double> dx(static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < dx.size(); ++k) dx[k] = i32_at(r, off_dx + step * k);
        s.draw_text(ref.x, ref.y, text, dx, advanced);
        return true;
      }
      s.draw_text(ref.x, ref.y, text, {}, advanced);
      return true;
    }
    case 93: case 94:
      if (!need(4)) return false;
      s.store_object(u32_at(r, 8), GdiObject{GdiObject::Brush{3, {128, 128, 128}}});
      return true;
    case 95: {
      if (!need(44)) return false;
      GdiObject::Pen p;
      p.style = u32_at(r, 36) == 1 ? kNullPen : u32_at(r, 28);
      p.width = u32_at(r, 32);
      p.color = color_at(r, 40);
      // At most 64 dash lengths are read, and the loop also stops at the record's end.
      const std::uint64_t n = std::min<std::uint64_t>(u32_at(r, 48), 64);
      for (std::uint64_t k = 0; k < n && 52 + 4 * k + 4 <= size; ++k) p.dashes.push_back(u32_at(r, 52 + 4 * k));
      s.store_object(u32_at(r, 8), GdiObject{std::move(p)});
      return true;
    }
    case 114: {
      if (!need(100)) return false;
      const double dx = i32_at(r, 24), dy = i32_at(r, 28), dcx = i32_at(r, 32), dcy = i32_at(r, 36);
      const std::uint8_t alpha = r[42], format = r[43];
      const double sx = i32_at(r, 44), sy = i32_at(r, 48), scx = i32_at(r, 100), scy = i32_at(r, 104);
      // Bit 0 of the format byte says the pixels carry premultiplied alpha; the byte at 42 is a
      // separate overall opacity, 128 giving about 0.5.
      const auto bmp = read_record_bitmap(r, size, u32_at(r, 84), u32_at(r, 88), u32_at(r, 92), u32_at(r, 96), format & 1);
      s.draw_image(bmp, {sx, sy, sx + scx, sy + scy}, {dx, dy, dx + dcx, dy + dcy}, kSrcCopy, alpha / 255.0);
      return true;
    }
    // Records that change nothing drawn here.
    case 1: case 13: case 15: case 16: case 18: case 20: case 21: case 23: case 25: case 28: case 48: case 50:
    case 51: case 52: case 65: case 66: case 98: case 100: case 101: case 104: case 110: case 111: case 112:
    case 113: case 115: case 119: case 120: case 121:
      return true;
    // An unknown type is counted in `skipped` and playback goes on with the next record.
    default: return false;
  }
}

}  // namespace

std::optional<std::vector<Point>> read_points(Bytes at, std::uint64_t count, bool wide) {
  // Testing the whole length once means the reads below can't fall back to 0. An empty optional is
  // failure; zero points is a valid empty list.
  if (count > kMaxPoints || at.size() < count * (wide ? 8 : 4)) return std::nullopt;
  std::vector<Point> out;
  out.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    if (wide) out.push_back({double(i32_at(at, 8 * k)), double(i32_at(at, 8 * k + 4))});
    else out.push_back({double(i16_at(at, 4 * k)), double(i16_at(at, 4 * k + 2))});
  }
  return out;
}

// The record holds the list count at 24, the total of points at 28, one length per list from 32,
// then the points of the lists end to end.
std::optional<std::vector<std::vector<Point>>> read_poly_lists(Bytes record, bool wide) {
  const std::uint64_t size = record.size();
  const std::uint64_t n = u32_at(record, 24), total = u32_at(record, 28);
  if (n > kMaxPoints || size < 32 || size - 32 < 4 * n) return std::nullopt;
  auto pts = read_points(record.subspan(32 + 4 * n), total, wide);
  if (!pts) return std::nullopt;
  std::vector<std::vector<Point>> lists(n);
  std::size_t next = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Lengths that add up to more than the total are cut: 5 points with lengths 3 and 4 give lists
    // of 3 and 2.
    const std::size_t take = std::min<std::size_t>(u32_at(record, 32 + 4 * k), pts->size() - next);
    lists[k].assign(pts->begin() + std::ptrdiff_t(next), pts->begin() + std::ptrdiff_t(next + take));
    next += take;
  }
  return lists;
}

// Cuts the header and pixel spans out of the record for decode_dib. Callers pass 32-bit values, so
// the 64-bit sums can't wrap, and a range past the record returns an error instead of a short
// span.
DibResult read_record_bitmap(Bytes record, std::uint64_t size, std::uint64_t off_bmi, std::uint64_t cb_bmi,
                             std::uint64_t off_bits, std::uint64_t cb_bits, bool premultiplied) {
  size = std::min<std::uint64_t>(size, record.size());
  if (off_bmi + cb_bmi > size || off_bits + cb_bits > size) return std::unexpected("damaged");
  return decode_dib(record.subspan(off_bmi, cb_bmi), record.subspan(off_bits, cb_bits), premultiplied);
}

}  // namespace tindrel_eps::metafile::emf

namespace tindrel_eps {

using namespace metafile;

// Works out the page from the header, then replays records until type 14, a malformed size or the
// end of the data. A short header is an error; trouble in later records adds a warning or a
// skipped count instead.
MetafileResult read_emf(std::span<const std::uint8_t> data) {
  constexpr const char* kDamaged = "the EMF header is damaged";
  if (data.size() < 88) return std::unexpected(kDamaged);
  const std::uint32_t nsize = u32_at(data, 4);
  if (nsize >= 108 && data.size() < 108) return std::unexpected(kDamaged);
  const std::int32_t device_cx = i32_at(data, 72), mm_cx = i32_at(data, 80);
  const std::uint32_t um_cx = nsize >= 108 ? u32_at(data, 100) : 0;
  double S;
  // S is millimetres per device pixel. The longer header's micrometres come first as the finer
  // measure: 320000 over 1280 pixels is 320 / 1280 = 0.25.
  if (nsize >= 108 && um_cx != 0 && device_cx > 0) S = um_cx / 1000.0 / device_cx;
  else if (mm_cx > 0 && device_cx > 0) S = double(mm_cx) / device_cx;
  else S = emf::kDefaultMm;
  if (!std::isfinite(S) || !(S > 1e-9)) S = emf::kDefaultMm;
  const double P = emf::kPointsPerMm * S;

  const auto frame = emf::rect_at(data, 24), bounds = emf::rect_at(data, 8);
  const double fw = std::max(frame[0], frame[2]) - std::min(frame[0], frame[2]);
  const double fh = std::max(frame[1], frame[3]) - std::min(frame[1], frame[3]);
  double w, h;
  Point origin;
  if (fw > 0 && fh > 0) {
    // The frame is in hundredths of a millimetre: a width of 10000 is 100 mm, or about 283.5
    // points. The origin goes to device pixels: 1000 at S 0.25 is 10 mm, or 40 pixels.
    w = fw / 100 * emf::kPointsPerMm, h = fh / 100 * emf::kPointsPerMm;
    origin = {std::min(frame[0], frame[2]) / 100 / S, std::min(frame[1], frame[3]) / 100 / S};
  } else {
    origin = {std::min(bounds[0], bounds[2]), std::min(bounds[1], bounds[3])};
    // Bounds include their last pixel, hence + 1: 0 to 99 is 100 pixels.
    w = P * (std::max(bounds[0], bounds[2]) - origin.x + 1);
    h = P * (std::max(bounds[1], bounds[3]) - origin.y + 1);
  }
  // Keeps the page between 1 and 1,000,000 points a side, and makes a non-finite size 1.
  auto extent = [](double v) { return std::isfinite(v) ? std::clamp(v, 1.0, 1'000'000.0) : 1.0; };
  w = extent(w), h = extent(h);
  const Affine base{P, 0, 0, P, -P * origin.x, -P * origin.y};
  PlaybackState s = PlaybackState::make(false, base, S, Rect{0, 0, w, h});

  std::uint64_t off = 0;
  bool eof = false;
  while (true) {
    // `off` never passes the data's size, as a record must fit in what is left, so the subtraction
    // can't wrap.
    if (data.size() - off < 8) break;
    const std::uint32_t type = u32_at(data, off), size = u32_at(data, off + 4);
    // A size of 0 would stall the loop, and one below 8 would break play's size - 8.
    if (size < 8 || size > data.size() - off) break;
    if (type == 14) {
      eof = true;
      break;
    }
    // Line and move records may continue the gathered line; before others it is stroked, while the
    // pen and clips it was drawn with still hold.
    if (type != 5 && type != 6 && type != 27 && type != 54 && type != 88 && type != 89) s.flush_figure();
    if (!emf::play(s, type, data.subspan(off, size))) ++s.skipped;
    off += size;
  }
  if (!eof) s.warn(kEndsEarly);
  return std::move(s).finish();
}

}  // namespace tindrel_eps
