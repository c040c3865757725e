/*
 * Turns pixel layers, pixel masks and cached bitmaps into PixelImage records. The three convert
 * functions find the bitmap object and choose its area and placement; a pixel layer may instead
 * pass on its embedded file's bytes as they are. Otherwise the bitmap decoder puts RGBA pixels
 * together from tiles, each holding one channel's bytes, drawing on the container for the data.
 * Content that can't be represented gives an empty image, mostly with a warning, while damaged
 * data and exceeded limits are returned as errors. The container's running total of unpacked bytes
 * is shared state: entries are reserved one by one before the parallel unpacking, and the total is
 * put back when tile reading fails.
 */
#include "engine/affinity/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/image.hpp"

namespace tindrel_affinity::raster {

namespace {

// A tile is 256 bytes wide and 256 rows high, whatever the sample size: with 16-bit samples it
// spans only 128 pixels across.
constexpr std::uint32_t kTile = 256;
constexpr std::size_t kTileBytes = kTile * kTile;

// Builds a field tag from three letters and one digit, first letter in the highest byte: "Sta" and
// 1 give Sta1. `n` must be a single digit, or the last byte is no longer a digit.
std::uint32_t numbered(const char (&prefix)[4], unsigned n) {
  return (std::uint32_t(std::uint8_t(prefix[0])) << 24) | (std::uint32_t(std::uint8_t(prefix[1])) << 16) |
         (std::uint32_t(std::uint8_t(prefix[2])) << 8) | std::uint32_t('0' + n);
}

// The view points into the graph's own text, so it must not outlive the graph.
std::optional<std::string_view> text_of(const ObjectGraph& g, std::size_t obj, std::uint32_t tag) {
  const auto* v = g.first_field(obj, tag);
  if (!v) return std::nullopt;
  if (const auto* s = v->get<StreamValue::Str>()) return std::string_view(s->text);
  if (const auto* s = v->get<StreamValue::PrefixedStr>()) return std::string_view(s->text);
  return std::nullopt;
}

// BmpW and BmpH from 1 to 2^32 − 1.
std::optional<std::pair<std::uint32_t, std::uint32_t>> bitmap_size(const ObjectGraph& g, std::size_t bitmap) {
  auto w = g.int_field(bitmap, fourcc("BmpW")), h = g.int_field(bitmap, fourcc("BmpH"));
  if (!w || !h || *w < 1 || *h < 1 || *w > 0xFFFFFFFFll || *h > 0xFFFFFFFFll) return std::nullopt;
  return std::pair{std::uint32_t(*w), std::uint32_t(*h)};
}

// Sample layout of a bitmap. A default-built one has no channels, which is how the decoder
// recognises a format it doesn't convert.
struct Format {
  unsigned channels = 0;  // 0: not converted
  unsigned bytes = 1;     // per sample
  bool cmyk = false;
};

// `value` receives the raw format number even when the format isn't converted. Callers need it to
// tell apart formats that the returned layout alone doesn't name, and it is empty when the field
// is missing or not an enum.
Format format_of(const ObjectGraph& g, std::size_t bitmap, std::optional<std::uint16_t>& value) {
  const auto* v = g.first_field(bitmap, fourcc("Frmt"));
  const auto* e = v ? v->get<StreamValue::Enum>() : nullptr;
  value = e ? std::optional<std::uint16_t>(e->value) : std::nullopt;
  if (!e) return {};
  switch (e->value) {
    case 0: return {4, 1};
    case 1: return {4, 2};
    // Four inks and then the alpha, hence five channels.
    case 4: return {5, 1, true};
    case 6: return {1, 1};
    case 7: return {1, 2};
    default: return {};
  }
}

// A tile entry's 65,536 bytes: stored bare, or after a 21-byte header starting 00 FF 4B 53.
std::expected<std::vector<std::uint8_t>, AffinityError> tile_bytes(std::vector<std::uint8_t> entry) {
  if (entry.size() == kTileBytes) return entry;
  // 22 more bytes than a bare tile: 21 in front of the pixels and one after them, which is left
  // out of the copy.
  if (entry.size() == kTileBytes + 22 && entry[0] == 0x00 && entry[1] == 0xFF && entry[2] == 0x4B && entry[3] == 0x53)
    return std::vector<std::uint8_t>(entry.begin() + 21, entry.begin() + 21 + kTileBytes);
  return std::unexpected(damaged("pixel tile size"));
}

// Rounds to the nearest byte: 0.5 becomes 127.5 and then 128. Values outside 0..1 are clamped
// first.
std::uint8_t to_byte(double x) { return std::uint8_t(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); }

}  // namespace

// The archive entry is an object stream of its own, and the image file's bytes are the `Data`
// field of its root. A missing or empty field counts as damage, so a successful result is never
// empty.
std::expected<std::vector<std::uint8_t>, AffinityError> read_embedded_file(Container& container, std::string_view name) {
  auto entry = container.read_entry(name);
  if (!entry) return std::unexpected(entry.error());
  auto g = parse_stream(*entry);
  if (!g) return std::unexpected(g.error());
  if (g->root >= g->objects.size()) return std::unexpected(damaged("embedded image"));
  const auto* v = g->first_field(g->root, fourcc("Data"));
  const auto* b = v ? v->get<StreamValue::LongBytes>() : nullptr;
  if (!b || b->bytes.empty()) return std::unexpected(damaged("embedded image without data"));
  return b->bytes;
}

// Returns `width * height * 4` bytes of RGBA. The stated size is compared with the file's header
// before decoding, because the tile code later indexes these pixels by the bitmap's own width and
// height.
std::expected<std::vector<std::uint8_t>, AffinityError> decode_embedded_image(std::uint32_t width, std::uint32_t height,
                                                                              std::span<const std::uint8_t> bytes) {
  // Multiplied in 64 bits, since two 32-bit sides can overflow 32 bits.
  if (std::uint64_t(width) * height > kMaxPixels) return std::unexpected(safety_limit("embedded image pixels"));
  auto format = tl::image::guess_format(bytes);
  if (!format || (*format != tl::image::Format::Png && *format != tl::image::Format::Jpeg))
    return std::unexpected(unsupported("embedded source pixel format"));
  tl::image::Limits limits;
  limits.max_bytes = 536'870'912;
  limits.max_side = std::max<std::uint32_t>({width, height, 1});
  // The header is read whatever size it states; the limits are the decoding's.
  const tl::image::Limits header_only{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()};
  auto header = tl::image::read_header_as(*format, bytes, header_only);
  if (!header) return std::unexpected(damaged("embedded image dimensions"));
  if (header->width != width || header->height != height || width == 0 || height == 0)
    return std::unexpected(damaged("embedded source and bitmap dimensions differ"));
  tl::image::DecodeOptions options;
  options.limits = limits;
  auto pixels = tl::image::decode_as(*format, bytes, options);
  if (!pixels) {
    // Kept apart from ordinary damage, because the caller gives up on a safety limit but goes on
    // without the image for other errors.
    if (pixels.error().kind == tl::image::ErrorKind::TooLarge)
      return std::unexpected(safety_limit("embedded image decoding"));
    return std::unexpected(damaged("embedded image decoding"));
  }
  if (pixels->layout == tl::image::Layout::Rgba8) return std::move(pixels->data);
  // Any other layout the decoder gives, as RGBA.
  const std::uint32_t bpp = tl::image::bytes_per_pixel(pixels->layout);
  const std::size_t n = std::size_t(pixels->width) * pixels->height;
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &pixels->data[i * bpp];
    std::uint8_t* o = &out[i * 4];
    switch (pixels->layout) {
      case tl::image::Layout::Gray8: o[0] = o[1] = o[2] = p[0], o[3] = 255; break;
      case tl::image::Layout::Rgb8: o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255; break;
      // The remaining layouts are read as four ink bytes, where 255 is full ink. For example 51 in
      // both the first ink and black gives 0.8 * 0.8 = 0.64, which is byte 163.
      default: {
        const double k = 1 - p[3] / 255.0;
        o[0] = to_byte((1 - p[0] / 255.0) * k), o[1] = to_byte((1 - p[1] / 255.0) * k);
        o[2] = to_byte((1 - p[2] / 255.0) * k), o[3] = 255;
      }
    }
  }
  return out;
}

// Decodes the area from (x0, y0) up to but not including (x1, y1). The work goes in stages: find
// the tiles and check them, reserve their entries, unpack and write them in parallel, fill the
// tiles that need no entry, then convert the planes to RGBA. An empty area or a format that isn't
// converted returns an empty image, not an error.
std::expected<PixelImage, AffinityError> decode_bitmap(ConvertContext& ctx, std::size_t bitmap, std::uint32_t x0,
                                                       std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                                                       const Affine& transform) {
  const auto& g = ctx.graph;
  PixelImage none;
  // Also guards the unsigned subtractions below, which would wrap around for a reversed area.
  if (x0 >= x1 || y0 >= y1) return none;
  const std::uint64_t cw = x1 - x0, ch = y1 - y0;
  if (cw * ch > kMaxPixels) {
    push_warning(ctx, "pixel layers larger than 64 megapixels");
    return none;
  }
  std::optional<std::uint16_t> fvalue;
  const Format fmt = format_of(g, bitmap, fvalue);
  if (fmt.channels == 0) {
    push_warning(ctx, "pixel layers in grey, Lab or 32-bit formats");
    return none;
  }
  if (fmt.cmyk) push_warning(ctx, "CMYK pixel layers (converted to RGB without the document's colour profile)");
  const auto size = bitmap_size(g, bitmap);
  const std::uint32_t bw = size ? size->first : 0, bh = size ? size->second : 0;

  // One state per tile: 0 and 1 leave it empty, 2 fills it with 255, 3 is only warned about, 4
  // takes stored bytes, and 5 copies from the embedded image. Anything that isn't an unsigned
  // number below 255 becomes 255, so a value such as 260 can't shrink to a valid 4.
  auto states_of = [&](unsigned n) {
    std::vector<std::uint8_t> out;
    const auto* v = g.first_field(bitmap, numbered("Sta", n));
    if (const auto* a = v ? v->get<StreamValue::Array>() : nullptr)
      for (const auto& s : a->items) {
        const auto* u = s.get<StreamValue::UInt>();
        out.push_back(u && u->v < 255 ? std::uint8_t(u->v) : 255);
      }
    return out;
  };

  // Tiles drawn from the embedded image need its pixels.
  std::vector<std::uint8_t> source;
  // Only 8-bit RGBA bitmaps can draw from the embedded image, as its decoded pixels have that same
  // layout.
  if (fvalue == 0) {
    bool from_source = false;
    for (unsigned n = 1; n <= fmt.channels; ++n)
      for (auto s : states_of(n)) from_source |= s == 5;
    auto name = text_of(g, bitmap, fourcc("Bckg"));
    if (from_source && g.int_field(bitmap, fourcc("LInf")) == 0 && g.int_field(bitmap, fourcc("TInf")) == 0 && name) {
      auto file = read_embedded_file(ctx.container, *name);
      // Errors other than a safety limit leave `source` empty; the tiles that wanted it are then
      // left empty with a warning.
      if (!file && file.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(file.error());
      if (file) {
        auto px = decode_embedded_image(bw, bh, *file);
        if (!px && px.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(px.error());
        if (px) source = std::move(*px);
      }
    }
  }

  // Bytes in one row of a single channel's plane, cropped to the area.
  const std::uint64_t stride = cw * fmt.bytes;
  // The tiles each channel draws from, in the order it meets them: first their entries are found
  // and counted against the limits, one after the other; then they are unpacked side by side (the
  // costly part, a large layer holds thousands); then the planes are filled from them.
  struct Channel {
    std::vector<std::uint8_t> states;
    std::uint64_t across = 1, count = 0;
    std::vector<std::size_t> slots;  // per state-4 tile met: its place in `names`, or npos
  };
  std::vector<Channel> channels(fmt.channels);
  // Tiles that share a data name share one slot, so their entry is reserved and unpacked once.
  // `names` holds views of this map's keys, which stay valid as it grows because map nodes don't
  // move.
  std::map<std::string, std::size_t, std::less<>> slot_of;
  std::vector<std::string_view> names;
  // The first broken tile in channel and tile order ends the walk; the tiles met before it are
  // still read, so that an earlier tile's read error is the one reported.
  std::optional<AffinityError> stop;
  std::vector<const char*> stop_notes;  // the notes of the tiles met before it
  for (unsigned n = 1; n <= fmt.channels && !stop; ++n) {
    Channel& ch_info = channels[n - 1];
    ch_info.states = states_of(n);
    auto across_v = g.int_field(bitmap, numbered("TWi", n)), down_v = g.int_field(bitmap, numbered("THi", n));
    // Without a stored tile count it is worked out from the row's bytes, rounded up: 300 pixels of
    // 2 bytes are 600 bytes, so 3 tiles.
    std::uint64_t across = across_v && *across_v >= 0 ? std::uint64_t(*across_v)
                                                       : (std::uint64_t(bw) * fmt.bytes + kTile - 1) / kTile;
    std::uint64_t down = down_v && *down_v >= 0 ? std::uint64_t(*down_v) : (std::uint64_t(bh) + kTile - 1) / kTile;
    // The tile's column and row come from dividing by this.
    if (across == 0) across = 1;
    ch_info.across = across;
    // The product is capped instead of overflowing; the loops also stop at the number of states,
    // so the huge value is harmless to them.
    ch_info.count =
        down != 0 && across > std::numeric_limits<std::uint64_t>::max() / down ? std::numeric_limits<std::uint64_t>::max()
                                                                             : across * down;
    std::vector<std::size_t> tile_objects;
    if (const auto* v = g.first_field(bitmap, numbered("Idx", n)); v && v->get<StreamValue::Array>())
      tile_objects = object_refs(v->get<StreamValue::Array>()->items);
    std::size_t next_tile = 0;
    for (std::uint64_t k = 0; k < ch_info.count && k < ch_info.states.size(); ++k) {
      if (ch_info.states[k] > 5) {
        stop = damaged("unknown pixel tile state");
        break;
      }
      if (ch_info.states[k] == 3) stop_notes.push_back("32-bit pixel layers");
      if (ch_info.states[k] == 5 && source.empty())
        stop_notes.push_back("pixel layers drawn from an embedded image (left empty)");
      // Only tiles of state 4 have an object in the `Idx` list.
      if (ch_info.states[k] != 4) continue;
      if (next_tile >= tile_objects.size()) {
        stop = damaged("missing pixel tile");
        break;
      }
      // The object is taken before the crop test, as a tile outside the area uses one up too;
      // otherwise every later tile would get its neighbour's data.
      const std::size_t obj = tile_objects[next_tile++];
      // Columns are counted in bytes and rows in pixels, so the crop's x values are multiplied by
      // the sample size below. With 3 tiles across, tile 4 is in column 1 and row 1, at (256,
      // 256).
      const std::uint64_t tx = (k % across) * kTile, ty = (k / across) * kTile;
      const bool meets = std::max<std::uint64_t>(tx, std::uint64_t(x0) * fmt.bytes) <
                             std::min<std::uint64_t>(tx + kTile, std::uint64_t(x1) * fmt.bytes) &&
                         std::max<std::uint64_t>(ty, y0) < std::min<std::uint64_t>(ty + kTile, y1);
      if (!meets) {
        // The placeholder keeps `slots` in step with the state-4 tiles, which the second walk
        // counts again.
        ch_info.slots.push_back(std::string_view::npos);
        continue;
      }
      auto name = text_of(g, obj, fourcc("Data"));
      if (!name) {
        stop = damaged("pixel tile without data");
        break;
      }
      auto [it, fresh] = slot_of.try_emplace(std::string(*name), names.size());
      if (fresh) names.push_back(it->first);
      ch_info.slots.push_back(it->second);
    }
  }
  // Remembered so that a failed decode can take back what its reservations added.
  const std::uint64_t counted = ctx.container.unpacked_total;
  std::vector<ArchiveEntry> entries;
  entries.reserve(names.size());
  // The tiles met before a failure are read first, one after the other: the first of them that
  // is broken is the failure told, as when every tile is read where the walk meets it.
  auto first_broken = [&]() -> std::optional<AffinityError> {
    for (const auto& e : entries) {
      auto entry = ctx.container.unpack_entry(e);
      auto t = entry ? tile_bytes(std::move(*entry)) : std::unexpected(entry.error());
      if (!t) return t.error();
    }
    return std::nullopt;
  };
  for (auto name : names) {
    auto e = ctx.container.reserve_entry(name);
    if (!e) {
      // A broken tile met earlier takes precedence over the failed reservation.
      const AffinityError failure = first_broken().value_or(e.error());
      ctx.container.unpacked_total = counted;
      return std::unexpected(failure);
    }
    entries.push_back(std::move(*e));
  }
  if (stop) {
    if (auto broken = first_broken()) {
      ctx.container.unpacked_total = counted;
      return std::unexpected(*broken);
    }
    ctx.container.unpacked_total = counted;
    // These warnings are given only when the walk's own error is the one returned; a broken
    // earlier tile returns without them.
    for (const char* note : stop_notes) push_warning(ctx, note);
    return std::unexpected(*stop);
  }
  // The tiles' notes and errors in order (the tiles' own first); the tiles are unpacked side by
  // side, each straight into its parts of the picture (or of the planes of samples that are
  // converted), so that only the pixels are held whole.
  struct Fill {
    // One tile still to be written: channel, tile index and state. `slot` has a meaning only for
    // state 4.
    unsigned n;
    std::uint64_t k;
    std::uint8_t state;
    std::size_t slot;
  };
  std::vector<Fill> fills;
  std::vector<const char*> notes;
  bool unknown_state = false;
  // Repeats the first walk over the same states, so `next_tile` meets the slots in the order in
  // which they were stored.
  for (unsigned n = 1; n <= fmt.channels && !unknown_state; ++n) {
    const Channel& ch_info = channels[n - 1];
    const auto& states = ch_info.states;
    std::size_t next_tile = 0;
    for (std::uint64_t k = 0; k < ch_info.count && k < states.size() && !unknown_state; ++k) {
      const std::uint8_t state = states[k];
      switch (state) {
        case 0:
        case 1: break;
        case 2: fills.push_back({n, k, state, 0}); break;
        case 3: notes.push_back("32-bit pixel layers"); break;
        case 4: fills.push_back({n, k, state, ch_info.slots.at(next_tile++)}); break;
        case 5:
          if (source.empty()) notes.push_back("pixel layers drawn from an embedded image (left empty)");
          else fills.push_back({n, k, state, 0});
          break;
        default: unknown_state = true;
      }
    }
  }
  PixelImage out;
  out.kind = PixelImage::Kind::Pixels;
  out.width = std::uint32_t(cw);
  out.height = std::uint32_t(ch);
  // Bytes of 8-bit RGB and grey pass as they are (their scaling to 0..1 and back gives the same
  // byte): four channels of them go straight into the pixels.
  const bool bytes_as_they_are = fmt.bytes == 1 && !fmt.cmyk;
  const bool straight = bytes_as_they_are && fmt.channels == 4;
  // One plane per channel, or none when bytes are written straight into the picture.
  std::vector<std::vector<std::uint8_t>> planes(straight ? 0 : fmt.channels);
  if (!unknown_state) {
    // The zero fill matters: empty tiles, 32-bit ones and parts that no tile covers are not
    // written later and so stay 0.
    if (straight) out.data.resize(cw * ch * 4);
    for (auto& plane : planes) plane.assign(stride * ch, 0);
  }
  // Where a channel's byte column `bx` of row `y` goes.
  auto at = [&](unsigned n, std::uint64_t bx, std::uint64_t y) -> std::uint8_t& {
    const std::uint64_t dx = bx - std::uint64_t(x0) * fmt.bytes, dy = y - y0;
    return straight ? out.data[(dy * cw + dx) * 4 + (n - 1)] : planes[n - 1][dy * stride + dx];
  };
  // The tile's byte columns and rows, met with the crop area's.
  struct Area {
    std::uint64_t tx, ty, bx0, bx1, ry0, ry1;
    bool empty() const { return !(bx0 < bx1 && ry0 < ry1); }
  };
  // Rebuilds the tile's place as the first walk did and cuts it to the area. A tile outside it
  // gives an empty Area, which the writers skip.
  auto area_of = [&](const Fill& f) {
    const std::uint64_t across = channels[f.n - 1].across;
    const std::uint64_t tx = (f.k % across) * kTile, ty = (f.k / across) * kTile;
    return Area{tx, ty, std::max<std::uint64_t>(tx, std::uint64_t(x0) * fmt.bytes),
                std::min<std::uint64_t>(tx + kTile, std::uint64_t(x1) * fmt.bytes), std::max<std::uint64_t>(ty, y0),
                std::min<std::uint64_t>(ty + kTile, y1)};
  };
  // For each entry, the fills that use it, so that one unpacking serves them all.
  std::vector<std::vector<std::size_t>> users(entries.size());
  if (!unknown_state)
    for (std::size_t j = 0; j < fills.size(); ++j)
      if (fills[j].state == 4 && fills[j].slot != std::string_view::npos) users.at(fills[j].slot).push_back(j);
  // The tiles taken place by place, every channel of a place together, so that threads side by
  // side write apart (the channels of a pixel share its cache line).
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts by tile index and then channel of the entry's first user. An entry without users sorts
  // to the front, and its place doesn't matter as it writes nothing.
  auto place_of = [&](std::size_t slot) {
    return users[slot].empty() ? std::pair{std::uint64_t(0), 0u} : std::pair{fills[users[slot][0]].k, fills[users[slot][0]].n};
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place_of(a) < place_of(b); });
  // Each task writes only its own entry's element, so no lock is needed. Scanning in entry order
  // afterwards makes the reported error independent of how the threads ran.
  std::vector<std::optional<AffinityError>> failed(entries.size());
  const Container& archive = ctx.container;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t o = r.begin(); o != r.end(); ++o) {
      const std::size_t i = order[o];
      auto entry = archive.unpack_entry(entries[i]);
      auto t = entry ? tile_bytes(std::move(*entry)) : std::unexpected(entry.error());
      if (!t) {
        failed[i] = t.error();
        continue;
      }
      for (std::size_t j : users[i]) {
        const Fill& f = fills[j];
        const Area a = area_of(f);
        if (a.empty()) continue;
        for (std::uint64_t y = a.ry0; y < a.ry1; ++y) {
          // The source offset starts at the part of the tile inside the area: whole rows of 256
          // bytes, then the columns cut off on the left.
          const std::uint8_t* from = &(*t)[(y - a.ty) * kTile + (a.bx0 - a.tx)];
          std::uint8_t* to = &at(f.n, a.bx0, y);
          // In the picture a channel's bytes are 4 apart, while in a plane they lie side by side
          // and can be copied as a run.
          if (straight)
            for (std::uint64_t x = 0; x < a.bx1 - a.bx0; ++x) to[x * 4] = from[x];
          else
            std::copy_n(from, a.bx1 - a.bx0, to);
        }
      }
    }
  });
  for (const auto& e : failed)
    if (e) {
      // The reserved bytes are given back before the error is returned.
      ctx.container.unpacked_total = counted;
      return std::unexpected(*e);
    }
  // Pushed only now, on one thread and after tile errors have been ruled out.
  for (const char* note : notes) push_warning(ctx, note);
  if (unknown_state) return std::unexpected(damaged("unknown pixel tile state"));
  // Handles states 2 and 5, which need no entry. Every fill is a different tile or channel, so the
  // tasks write to separate bytes.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fills.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      const Fill& f = fills[j];
      if (f.state == 4) continue;
      const Area a = area_of(f);
      if (a.empty()) continue;
      for (std::uint64_t y = a.ry0; y < a.ry1; ++y)
        for (std::uint64_t x = a.bx0; x < a.bx1; ++x)
          at(f.n, x, y) = f.state == 2 ? 255 : x < bw && y < bh ? source[(y * bw + x) * 4 + (f.n - 1)] : 0;
    }
  });
  // Moves the origin so that the first cropped pixel stays where it was in the whole bitmap: with
  // a scale of 2, x0 = 10 and e = 5, the new e is 25.
  out.transform = transform;
  out.transform.e = transform.e + x0 * transform.a + y0 * transform.c;
  out.transform.f = transform.f + x0 * transform.b + y0 * transform.d;
  if (straight) return out;
  out.data.resize(cw * ch * 4);
  // Rows side by side, each pixel written in its own place.
  auto convert_rows = [&](const tbb::blocked_range<std::uint64_t>& rows) {
    for (std::uint64_t i = rows.begin() * cw; i < rows.end() * cw; ++i) {
      std::uint8_t* o = &out.data[i * 4];
      if (bytes_as_they_are) {
        if (fmt.channels == 1) {
          o[0] = o[1] = o[2] = planes[0][i];
          o[3] = 255;
        } else {
          for (unsigned c = 0; c < 4; ++c) o[c] = planes[c][i];
        }
        continue;
      }
      double s[5] = {};
      for (unsigned c = 0; c < fmt.channels; ++c) {
        const std::uint8_t* p = &planes[c][i * fmt.bytes];
        // 16-bit samples have their low byte first: 00 80 is 32768, about 0.5, which ends as byte
        // 128.
        s[c] = fmt.bytes == 1 ? p[0] / 255.0 : (p[0] | (p[1] << 8)) / 65535.0;
      }
      // Each ink is weakened by black, the fourth channel: 0.2 cyan with 0.5 black gives 0.8 * 0.5
      // = 0.4, byte 102. The fifth channel is the alpha.
      if (fmt.cmyk) {
        o[0] = to_byte((1 - s[0]) * (1 - s[3]));
        o[1] = to_byte((1 - s[1]) * (1 - s[3]));
        o[2] = to_byte((1 - s[2]) * (1 - s[3]));
        o[3] = to_byte(s[4]);
      } else if (fmt.channels == 1) {
        // Grey has no alpha channel, so its pixels are opaque.
        o[0] = o[1] = o[2] = to_byte(s[0]);
        o[3] = 255;
      } else {
        for (int c = 0; c < 4; ++c) o[c] = to_byte(s[c]);
      }
    }
  };
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ch), convert_rows);
  return out;
}

// Prefers the embedded file and falls back to the stored pixels. When the file is used its bytes
// are not decoded here, and width and height are those the bitmap states.
std::expected<PixelImage, AffinityError> convert_pixel_layer(ConvertContext& ctx, std::size_t obj,
                                                             const Affine& transform) {
  const auto& g = ctx.graph;
  PixelImage none;
  auto bitmap = g.object_field(obj, fourcc("Bitm"));
  if (!bitmap) {
    push_warning(ctx, "pixel layers without pixels");
    return none;
  }
  if (*bitmap >= g.objects.size() || g.objects[*bitmap].klass != fourcc("DyBm")) {
    push_warning(ctx, "pixel layers stored in an unknown way");
    return none;
  }
  const std::size_t b = *bitmap;
  const auto size = bitmap_size(g, b);
  if (!size) return none;
  const bool image = obj < g.objects.size() && g.objects[obj].klass == fourcc("ImgN");
  const bool edited = g.first_field(b, fourcc("Sta1")) != nullptr;
  // An image node uses its file even if it also has stored tiles; other layers use it only without
  // them, as the tiles may hold edits that the file lacks.
  if (auto name = text_of(g, b, fourcc("Bckg")); name && !name->empty() && (!edited || image)) {
    auto file = read_embedded_file(ctx.container, *name);
    if (file) {
      PixelImage out;
      out.kind = PixelImage::Kind::ImageFile;
      out.data = std::move(*file);
      out.transform = transform;
      out.width = size->first;
      out.height = size->second;
      return out;
    }
    // A safety limit ends the import of this layer with an error; any other failure goes on to the
    // stored pixels.
    if (file.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(file.error());
    push_warning(ctx, "an embedded image file that could not be read (its cached pixels were used)");
  }
  std::uint32_t x0 = 0, y0 = 0, x1 = size->first, y1 = size->second;
  if (const auto* v = g.first_field(b, fourcc("BitR")))
    if (const auto* r = v->get<StreamValue::IntVec>(); r && r->items.size() == 4 && r->items[0] > -2'147'483'647) {
      auto clampx = [&](std::int64_t x) { return std::uint32_t(std::clamp<std::int64_t>(x, 0, size->first)); };
      auto clampy = [&](std::int64_t y) { return std::uint32_t(std::clamp<std::int64_t>(y, 0, size->second)); };
      x0 = clampx(r->items[0]), y0 = clampy(r->items[1]), x1 = clampx(r->items[2]), y1 = clampy(r->items[3]);
    }
  // If all tiles of the first four channels are drawn from the embedded image, nothing in them
  // differs from the placed file and no warning is due. A channel with no states counts as edited.
  if (g.first_field(b, fourcc("Bckg")) && edited && !image) {
    bool plain = true;
    for (unsigned n = 1; n <= 4 && plain; ++n) {
      const auto* v = g.first_field(b, numbered("Sta", n));
      const auto* a = v ? v->get<StreamValue::Array>() : nullptr;
      plain = a && !a->items.empty() && std::ranges::all_of(a->items, [](const StreamValue& s) {
                const auto* u = s.get<StreamValue::UInt>();
                return u && u->v == 5;
              });
    }
    if (!plain) push_warning(ctx, "edited placed images use their stored pixels");
  }
  return decode_bitmap(ctx, b, x0, y0, x1, y1, transform);
}

// Accepts only the two single-channel formats, 8-bit and 16-bit, and decodes the whole bitmap. The
// mask values therefore come out equal in red, green and blue, with an alpha of 255. An object
// without a bitmap simply has no mask and gets no warning.
std::expected<PixelImage, AffinityError> convert_pixel_mask(ConvertContext& ctx, std::size_t obj,
                                                            const Affine& transform) {
  const auto& g = ctx.graph;
  PixelImage none;
  auto bitmap = g.object_field(obj, fourcc("Bitm"));
  if (!bitmap) return none;
  std::optional<std::uint16_t> fvalue;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  // A reference past the object list leaves both values empty, so it ends in the warning below.
  if (*bitmap < g.objects.size()) {
    size = bitmap_size(g, *bitmap);
    format_of(g, *bitmap, fvalue);
  }
  if (!size || (fvalue != 6 && fvalue != 7)) {
    push_warning(ctx, "pixel masks in an unknown format (imported without them)");
    return none;
  }
  return decode_bitmap(ctx, *bitmap, 0, 0, size->first, size->second, transform);
}

// Uses the bitmap's cached picture together with the bounds it covers. If either is missing the
// result is an empty image without a warning, so the caller has to check for that.
std::expected<PixelImage, AffinityError> convert_cached_bitmap(ConvertContext& ctx, std::size_t obj,
                                                               const Affine& transform) {
  const auto& g = ctx.graph;
  PixelImage none;
  auto b = g.object_field(obj, fourcc("Bitm"));
  if (!b || *b >= g.objects.size()) return none;
  auto c = g.object_field(*b, fourcc("Cach"));
  auto bounds = g.rect_field(*b, fourcc("ChBB"));
  if (!c || !bounds || *c >= g.objects.size()) return none;
  auto size = bitmap_size(g, *c);
  if (!size) return none;
  const auto& r = *bounds;
  // Stretches the pixels over the bounds and puts the bounds' centre at the origin. Bounds from 10
  // to 30 with 40 pixels give a scale of 0.5 and a shift of 10 - 20 = -10, so the picture runs
  // from -10 to 10. The size is at least 1, so the divisions are defined.
  const Affine place{(r.x1 - r.x0) / size->first, 0, 0, (r.y1 - r.y0) / size->second, r.x0 - (r.x0 + r.x1) / 2,
                     r.y0 - (r.y0 + r.y1) / 2};
  return decode_bitmap(ctx, *c, 0, 0, size->first, size->second, compose_affine(place, transform));
}

}  // namespace tindrel_affinity::raster
