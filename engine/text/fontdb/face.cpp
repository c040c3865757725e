/*
 * Turns font bytes into a Face that threads can share. Face::make checks the table directory,
 * wraps the bytes in HarfBuzz objects, and sets scale and variation position before freezing them
 * and reading the metrics, which depend on both. Missing line, cap and x-height metrics get
 * fallbacks worked out from other values, and the FaceInfo passed in is merged with the font's own
 * OS/2 and head tables.
 */
#include "engine/text/fontdb/face.hpp"

#include <hb-ot.h>
#include <unistd.h>

#include <cmath>

namespace tindrel_text::fontdb {
namespace {

// Caches key glyph outlines by face id, so an id must not be handed out twice.
std::atomic<std::uint32_t> g_next_face_id{1};

// Drops the one reference that Face::make gave the blob; the bytes stay while others hold them.
void release_owner(void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }

std::optional<double> metric(hb_font_t* font, hb_ot_metrics_tag_t tag) {
  hb_position_t v = 0;
  if (!hb_ot_metrics_get_position(font, tag, &v)) return std::nullopt;
  return static_cast<double>(v);
}

// An underline metric of the post table as the shaping library gives it (metric() above), read
// from the table itself: the library's reading first indexes every glyph name the table holds,
// which a font of thousands of glyphs pays on each face it opens. A table the library would
// refuse, or a variation delta on the value, is left to the library.
std::optional<double> underline_metric(hb_font_t* font, hb_ot_metrics_tag_t tag) {
  hb_blob_t* blob = hb_face_reference_table(hb_font_get_face(font), HB_TAG('p', 'o', 's', 't'));
  unsigned length = 0;
  const auto* d = reinterpret_cast<const std::uint8_t*>(hb_blob_get_data(blob, &length));
  auto be16 = [&](unsigned at) { return std::uint16_t((d[at] << 8) | d[at + 1]); };
  // What the library checks of the table: its 32-byte header, a version of 1, 2 or 3 (and for 2
  // the glyph-name index whole inside the table).
  bool whole = false;
  std::int16_t raw = 0;
  if (d && length >= 32) {
    const std::uint32_t version = std::uint32_t(be16(0)) << 16 | be16(2);
    // Version 2 has a count at byte 32 and two bytes a glyph after it: 100 glyphs need 34 + 200 =
    // 234 bytes.
    whole = version == 0x00010000u || version == 0x00030000u ||
            (version == 0x00020000u && length >= 34 && 34u + 2u * be16(32) <= length);
    raw = static_cast<std::int16_t>(be16(tag == HB_OT_METRICS_TAG_UNDERLINE_OFFSET ? 8 : 10));
  }
  hb_blob_destroy(blob);
  // The library scales the value by the font's scale over its em: 1 as Face::make sets them.
  int x_scale = 0, y_scale = 0;
  hb_font_get_scale(font, &x_scale, &y_scale);
  if (!whole || y_scale != int(hb_face_get_upem(hb_font_get_face(font))) || hb_ot_metrics_get_variation(font, tag) != 0.0f)
    return metric(font, tag);
  return static_cast<double>(raw);
}

// Both values must be usable, so a font's position is never paired with a default size. The
// position may be negative; a zero or subnormal size is refused.
bool usable_line(std::optional<double> pos, std::optional<double> size) {
  return pos && size && std::isfinite(*pos) && std::isfinite(*size) && std::isnormal(*size) && *size > 0;
}

}  // namespace

std::optional<FontData> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const int fd = open_regular_file(path);
  if (fd < 0) return std::nullopt;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::optional<FontData> out;
  // The size is tested before the buffer is made, so an oversized file allocates nothing; a failed
  // lseek gives -1.
  if (size >= 0 && static_cast<std::uint64_t>(size) <= max_bytes) {
    std::uint8_t* bytes = nullptr;
    FontData data = FontData::for_overwrite(static_cast<std::size_t>(size), bytes);
    if (read_into(fd, 0, bytes, static_cast<std::size_t>(size))) out = std::move(data);
  }
  ::close(fd);
  return out;
}

std::string face_version(std::span<const std::uint8_t> data, std::uint32_t index) {
  auto name = sfnt::find_table(data, index, sfnt::make_tag("name"));
  if (!name) return {};
  constexpr std::uint16_t kVersion[] = {5};
  return first_name(sfnt::name_records(*name, kVersion), {5}).value_or("");
}

std::optional<FaceRef> Face::make(FontData data, std::uint32_t index, FaceInfo info,
                                  std::optional<std::filesystem::path> path) {
  auto bytes = data.bytes();
  // HarfBuzz takes the length as an unsigned int, which would cut a longer one short.
  if (bytes.size() > 0xFFFFFFFFu) return std::nullopt;
  auto dir = sfnt::face_offset(bytes, index);
  if (!dir || !sfnt::has_table_directory(bytes, *dir)) return std::nullopt;

  hb_blob_t* blob;
  // The blob holds a shared_ptr of its own, so owned bytes live as long as HarfBuzz needs them.
  // Bytes with no owner must outlast the face.
  if (data.owner_) {
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                          HB_MEMORY_MODE_READONLY, new std::shared_ptr<const void>(data.owner_),
                          release_owner);
  } else {
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  }
  hb_face_t* hb_face = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  // hb_face_create does not return null for bad data, so a face without glyphs is the sign of
  // failure.
  if (hb_face_get_glyph_count(hb_face) == 0) {
    hb_face_destroy(hb_face);
    return std::nullopt;
  }

  std::shared_ptr<Face> f(new Face(std::move(data)));
  f->hb_face_ = hb_face;
  f->hb_font_ = hb_font_create(hb_face);
  // One unit of scale per font unit, so metrics come out in font units; underline_metric relies on
  // this to use raw values.
  hb_font_set_scale(f->hb_font_, static_cast<int>(hb_face_get_upem(hb_face)), static_cast<int>(hb_face_get_upem(hb_face)));
  f->version = face_version(f->data.bytes(), index);
  if (!info.coords.empty()) {
    std::vector<hb_variation_t> vars;
    for (auto [tag, value] : info.coords) vars.push_back({tag, value});
    unsigned axes = hb_ot_var_get_axis_count(hb_face);
    f->location.assign(axes, 0);
    // Normalised coordinates put an axis's default at 0 and its ends at -16384 and 16384: on an
    // axis 100, 400, 900 a value of 650 gives 8192, before any avar mapping.
    if (axes > 0)
      hb_ot_var_normalize_variations(hb_face, vars.data(), static_cast<unsigned>(vars.size()), f->location.data(), axes);
    hb_font_set_var_coords_normalized(f->hb_font_, f->location.data(), axes);
  }
  // Shared by every thread from here on.
  hb_face_make_immutable(hb_face);
  // Setters have no effect after this, so scale and coordinates must already be in place.
  hb_font_make_immutable(f->hb_font_);

  auto head = sfnt::find_table(f->data.bytes(), index, sfnt::make_tag("head"));
  std::uint16_t raw_upem = head ? sfnt::u16(*head, 18).value_or(0) : 0;
  f->upem = raw_upem == 0 ? 1.0 : static_cast<double>(raw_upem);
  f->ascender = metric(f->hb_font_, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER).value_or(0);
  f->descender = -metric(f->hb_font_, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER).value_or(0);
  auto cap = metric(f->hb_font_, HB_OT_METRICS_TAG_CAP_HEIGHT);
  f->cap_height = cap && *cap > 0 ? *cap : 0.72 * f->ascender;
  auto xh = metric(f->hb_font_, HB_OT_METRICS_TAG_X_HEIGHT);
  f->x_height = xh && *xh > 0 ? *xh : 0.5 * f->ascender;
  auto ul_pos = underline_metric(f->hb_font_, HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
  auto ul_size = underline_metric(f->hb_font_, HB_OT_METRICS_TAG_UNDERLINE_SIZE);
  f->underline = usable_line(ul_pos, ul_size) ? std::pair{*ul_pos, *ul_size}
                                              : std::pair{-0.075 * f->upem, 0.05 * f->upem};
  auto so_pos = metric(f->hb_font_, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
  auto so_size = metric(f->hb_font_, HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
  // With x_height 400 and upem 1000 the fallback is 200 + 25 = 225 and 50 thick, which centres a
  // stroke hung from that height on half the x-height.
  f->strikeout = usable_line(so_pos, so_size) ? std::pair{*so_pos, *so_size}
                                              : std::pair{0.5 * f->x_height + 0.025 * f->upem, 0.05 * f->upem};

  f->id = g_next_face_id.fetch_add(1);
  auto os2 = sfnt::find_table(f->data.bytes(), index, sfnt::make_tag("OS/2"));
  auto os2_fields = os2 ? sfnt::read_os2(*os2) : sfnt::Os2{};
  float own_weight = os2 && os2_fields.length >= 6 ? static_cast<float>(os2_fields.weight_class) : 400.0f;
  // fsSelection ITALIC or OBLIQUE; without OS/2, the head table's macStyle italic bit.
  bool own_italic = os2 ? (os2_fields.fs_selection & 0x0201) != 0 : head && (sfnt::u16(*head, 44).value_or(0) & 0x0002);
  f->weight = info.weight.value_or(own_weight);
  // A caller can make a face italic but not upright, as the font's own flag is kept. A weight
  // given by the caller, in contrast, replaces the font's.
  f->italic = info.italic || own_italic;
  f->family = std::move(info.family);
  f->style = std::move(info.style);
  f->names = std::move(info.names);
  f->coords = std::move(info.coords);
  f->path = std::move(path);
  f->index = index;
  return FaceRef(std::move(f));
}

// The font holds its own reference to the face; when the last one goes, the blob is released too
// and release_owner runs for owned bytes.
Face::~Face() {
  hb_font_destroy(hb_font_);
  hb_face_destroy(hb_face_);
}

}  // namespace tindrel_text::fontdb
