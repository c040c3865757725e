// The export's pages: which artboards become pages and their boxes, the dates and the page
// information line, the printer marks, and the page writer that puts one page into the file.
#include <cmath>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "engine/doc/marks.hpp"
#include "engine/pdf/export_context.hpp"

namespace tindrel_pdf::exporting {

// Turns artboards into finished PDF page objects. page_list resolves the bleed once and has
// page_boxes compute trim, bleed and media boxes in document coordinates; page_plan then moves the
// boxes so that the media corner is the origin. write_page flips the y axis, draws the layers and
// then the plan's overlay, and leaves an open page dictionary in the ExportDocument. While drawing
// it changes shared state in the ExportContext (cull, knockout, text and colour switches), so the
// order of its steps matters. Both date formats and the information line rest on calendar_utc.
BleedInUse bleed_in_use(const Document& doc, const ExportSettings& s) {
  if (s.bleed.use_document) {
    // What isn't a number is no bleed; the rest within 0 to 72 points.
    auto sane = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 72.0) : 0.0; };
    // The order is top, bottom, left, right, the same as in the settings' branch below.
    return {sane(doc.bleed[0]), sane(doc.bleed[1]), sane(doc.bleed[2]), sane(doc.bleed[3])};
  }
  return {s.bleed.top, s.bleed.bottom, s.bleed.left, s.bleed.right};
}

// Distances from the trim box outwards, as top, bottom, left, right. With bleeds of 9, an offset
// of 6 and a weight of 0.25, d is 9 and each side gets 27.25; the information line makes the
// bottom 38.45.
std::array<double, 4> mark_extents(const MarkSettings& m, const BleedInUse& b) {
  if (!m.any()) return {0, 0, 0, 0};
  const double B = std::max({0.0, b.top, b.bottom, b.left, b.right});
  // The largest bleed counts for all four sides. A fixed offset smaller than it is raised to it,
  // so the marks start outside the bleed; an offset taken from the bleed falls back to three
  // millimetres when there is no bleed.
  const double d = m.offset_from_bleed ? (B > 0 ? B : tindrel_doc::kThreeMillimetres) : std::max(m.offset, B);
  // page_marks subtracts the same 18 and weight to get d back, so the two must change together.
  const double e = d + 18 + m.weight;
  return {e, e + (m.page_info ? 11.2 : 0.0), e, e};
}

ExportPage page_boxes(const Rect& a, const BleedInUse& b, const MarkSettings& m) {
  ExportPage p;
  p.trim = a;
  p.bleed = {a.x0 - b.left, a.y0 - b.top, a.x1 + b.right, a.y1 + b.bottom};
  const auto e = mark_extents(m, b);
  // Side by side the larger of bleed and mark extent wins, so the media box holds both. An
  // artboard from 0 to 100 with extents of 27.25 gets a media box from -27.25 to 127.25 across.
  p.media = {a.x0 - std::max(b.left, e[2]), a.y0 - std::max(b.top, e[0]), a.x1 + std::max(b.right, e[3]),
             a.y1 + std::max(b.bottom, e[1])};
  return p;
}

std::expected<std::vector<ExportPage>, PdfError> page_list(const Document& doc, const ExportSettings& s) {
  std::vector<std::uint64_t> indices;
  // A given list keeps its order and its repeats: 2, 0, 2 makes three pages. A list that is given
  // but empty doesn't mean all artboards; it fails below with NoArtboards.
  if (s.artboards) indices = *s.artboards;
  else
    for (std::uint64_t i = 0; i < doc.artboards.size(); ++i) indices.push_back(i);
  if (doc.artboards.empty() || indices.empty()) return std::unexpected(PdfError::of(ErrorKind::NoArtboards));
  const auto bleed = bleed_in_use(doc, s);
  std::vector<ExportPage> pages;
  for (const auto i : indices) {
    // One index out of range fails the whole list, and the error carries that index.
    if (i >= doc.artboards.size()) {
      PdfError e = PdfError::of(ErrorKind::BadArtboard);
      e.index = i;
      return std::unexpected(e);
    }
    const auto& ab = doc.artboards[i];
    auto p = page_boxes({ab.x, ab.y, ab.x + ab.width, ab.y + ab.height}, bleed, s.marks);
    p.artboard = i;
    pages.push_back(p);
  }
  return pages;
}

CalendarTime calendar_utc(std::int64_t t) {
  // Limited first to 0000-01-01T00:00:00 .. 9999-12-31T23:59:59, so that every field is in range.
  t = std::clamp<std::int64_t>(t, -62167219200, 253402300799);
  std::int64_t days = t / 86400, rem = t % 86400;
  // Division truncates towards zero, so times before 1970 need a step back: -1 gives day 0 and
  // remainder -1, which become day -1 and 86399, the last second of 1969.
  if (rem < 0) rem += 86400, --days;
  // Civil date from a day count (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, counted from 1 March so that a leap day comes last in its
  // year. The subtraction for negative z makes the division round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, giving a year of the era from 0 to 399. For t
  // = 0, doe is 135080, yoe 369, doy 306 and mp 10, which ends as 1 January 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarTime c;
  c.day = int(doy - (153 * mp + 2) / 5 + 1);
  c.month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = int(rem / 3600);
  c.minute = int(rem % 3600 / 60);
  c.second = int(rem % 60);
  return c;
}

namespace {

// The zeros go in before the sign, so -5 at width 2 is "-05". Longer numbers aren't cut.
std::string padded(std::int64_t v, std::size_t width) {
  std::string s = tl::num::integer(v < 0 ? -v : v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace

// Time 0 gives "1970-01-01T00:00:00Z".
std::string xmp_date(std::int64_t t) {
  const auto c = calendar_utc(t);
  return padded(std::min<std::int64_t>(c.year, 9999), 4) + "-" + padded(c.month, 2) + "-" + padded(c.day, 2) + "T" +
         padded(c.hour, 2) + ":" + padded(c.minute, 2) + ":" + padded(c.second, 2) + "Z";
}


// Time 0 gives "D:19700101000000Z".
std::string pdf_date(std::int64_t t) {
  const auto c = calendar_utc(t);
  return "D:" + padded(std::clamp<std::int64_t>(c.year, 0, 9999), 4) + padded(c.month, 2) + padded(c.day, 2) +
         padded(c.hour, 2) + padded(c.minute, 2) + padded(c.second, 2) + "Z";
}

std::string page_info_text(const Document& doc, const std::string& title, std::uint64_t artboard,
                           std::optional<std::int64_t> date) {
  std::string out = trim_unicode(title);
  if (out.empty()) out = "Untitled";
  // An index past the end gives an empty name instead of reading outside the list.
  const std::string name = artboard < doc.artboards.size() ? doc.artboards[artboard].name : std::string();
  // The artboard is counted from 1 and against the whole document, not the exported pages: index 1
  // of 5 reads "(2 of 5)".
  out += "  \u00B7  " + name + " (" + tl::num::integer(artboard + 1) + " of " +
         tl::num::integer(std::uint64_t(doc.artboards.size())) + ")";
  if (date) {
    const auto c = calendar_utc(*date);
    out += "  \u00B7  " + padded(c.year, 4) + "-" + padded(c.month, 2) + "-" + padded(c.day, 2) + " " +
           padded(c.hour, 2) + ":" + padded(c.minute, 2) + " UTC";
  }
  return out;
}

PagePlan page_plan(const ExportPage& p) {
  PagePlan plan;
  plan.width = p.media.x1 - p.media.x0;
  plan.height = p.media.y1 - p.media.y0;
  plan.page_transform = Affine::translate(-p.media.x0, -p.media.y0);
  auto moved = [&](const Rect& r) { return Rect{r.x0 - p.media.x0, r.y0 - p.media.y0, r.x1 - p.media.x0, r.y1 - p.media.y0}; };
  plan.trim_box = moved(p.trim);
  plan.bleed_box = moved(p.bleed);
  // Unlike the boxes above, the area stays in document coordinates, because write_page clips and
  // culls with it under page_transform.
  plan.area = p.bleed;
  // Without marks both boxes come from the same sums and match exactly, so no clip is needed.
  // Marks widen the media box, and the art must then be cut at the bleed.
  plan.clip_to_area = !(p.media.x0 == p.bleed.x0 && p.media.y0 == p.bleed.y0 && p.media.x1 == p.bleed.x1 &&
                        p.media.y1 == p.bleed.y1);
  return plan;
}

namespace {

// With a height of 100, a box from y 10 to 30 is written from 70 to 90, lower edge first.
std::string box(const Rect& r, double height) {
  // Page boxes are written in the file's y-up space.
  return "[" + n(r.x0) + " " + n(height - r.y1) + " " + n(r.x1) + " " + n(height - r.y0) + "]";
}

}  // namespace

std::vector<tindrel_color::Paint> spot_swatch_paints(const Document& doc, std::vector<std::string> names) {
  std::vector<tindrel_color::Paint> spots;
  for (auto& name : names)
    if (auto c = doc.spot_swatch_color(name)) spots.push_back(tindrel_color::SolidPaint{*c, std::move(name), 1.0f});
  return spots;
}

std::optional<NodeRef> page_marks(const Document& doc, const ExportSettings& s, const ExportPage& page,
                                  const std::string& info) {
  if (!s.marks.any()) return std::nullopt;
  tindrel_doc::MarkSettings m;
  m.weight = s.marks.weight;
  // Undoes the sum in mark_extents to recover its distance: 27.25 - 18 - 0.25 = 9.
  m.offset =
      s.marks.offset_from_bleed ? mark_extents(s.marks, bleed_in_use(doc, s))[2] - 18 - s.marks.weight : s.marks.offset;
  m.trim_marks = s.marks.trim_marks;
  m.registration_marks = s.marks.registration_marks;
  m.color_bars = s.marks.color_bars;
  m.page_info = s.marks.page_info;
  const auto b = bleed_in_use(doc, s);
  const auto spots = spot_swatch_paints(doc, doc.spot_swatch_names());
  std::uint64_t next = 1;
  return NodeRef::make(
      tindrel_doc::printer_marks_group(m, page.trim, {b.top, b.bottom, b.left, b.right}, spots, info, [&] { return next++; }));
}

std::expected<void, PdfError> write_page(ExportDocument& out, ExportContext& w, const ExportPage& page, PagePlan plan) {
  const ExportSettings& s = w.settings;
  const Document& doc = w.doc;
  // Pages are at least a point a side; a size that isn't a number fails the page.
  if (!std::isfinite(float(plan.width)) || !std::isfinite(float(plan.height))) {
    PdfError e = PdfError::of(ErrorKind::BadArtboard);
    e.index = page.artboard;
    e.message = "page size " + tl::num::shortest(plan.width) + " \u00D7 " + tl::num::shortest(plan.height);
    return std::unexpected(e);
  }
  // This must follow the finite check, since std::max would hand a NaN width straight back. The
  // flip, the boxes and the read-back size below all use the raised values.
  plan.width = std::max(plan.width, 1.0);
  plan.height = std::max(plan.height, 1.0);
  // The flip and the page transform come first, so everything after them can be written in
  // document coordinates.
  std::string content = "1 0 0 -1 0 " + n(plan.height) + " cm\n" + matrix(plan.page_transform);
  std::string art;
  if (plan.clip_to_area)
    art += n(plan.area.x0) + " " + n(plan.area.y0) + " " + n(plan.area.x1 - plan.area.x0) + " " +
           n(plan.area.y1 - plan.area.y0) + " re W n\n";
  // Art is culled against the area the page shows (the bleed box), with a unit to spare.
  const double margin = 1;
  w.cull = Rect{plan.area.x0 - margin, plan.area.y0 - margin, plan.area.x1 + margin, plan.area.y1 + margin};
  w.knockout = doc.page_knockout;
  for (const auto& layer : doc.layers)
    if (layer)
      if (auto r = write_node(w, art, *layer, 0); !r) {
        PdfError e = PdfError::of(ErrorKind::BadArtboard);
        e.index = page.artboard;
        e.message = r.error().text();
        return std::unexpected(e);
      }
  w.knockout = false;
  if (doc.page_knockout) {
    auto form = group_form(w, art, true, true, page.media);
    if (!form) return std::unexpected(form.error());
    content += "/" + *form + " Do\n";
  } else {
    // The q and Q keep the art's clip from reaching the overlay, whose marks lie outside the
    // bleed.
    content += "q\n" + art + "Q\n";
  }
  // The cull box must go before the overlay is written, or marks beyond the bleed could be
  // dropped.
  w.cull.reset();
  if (plan.overlay) {
    // The marks' text as outlines, their colours as the marks give them.
    w.text_as_outlines = true;
    w.color_managed = false;
    auto r = write_node(w, content, **plan.overlay, 0);
    w.text_as_outlines = s.advanced.text_as_outlines;
    w.color_managed = true;
    if (!r) return std::unexpected(r.error());
  }
  if (out.editing) {
    // The page as a reader reports it: its media box numbers as written, read in single precision
    // as the import's reader keeps them (595.28 reads back as 595.280029296875), and its content.
    auto read_back = [](double v) { return double(float(tl::num::parse_f64(pdf_number(v)).value_or(0))); };
    out.hashed_pages.push_back({{0, 0, read_back(plan.width), read_back(plan.height)}, Bytes(content.begin(), content.end())});
  }
  auto stream = out.file.add_stream(ObjectBody{}.raw("<<>>"), as_bytes(content), s.compress);
  if (!stream) return std::unexpected(stream.error());
  // The number is reserved now, so that the page can be listed before its dictionary is complete.
  const std::uint32_t pobj = out.file.reserve();
  out.page_objects.push_back(pobj);
  const double H = plan.height;
  const Rect media{0, 0, plan.width, plan.height};
  std::string dict = "<</Type/Page/Parent " + tl::num::integer(std::uint64_t(out.pages)) + " 0 R/MediaBox" +
                     box(media, H) + "/TrimBox" + box(plan.trim_box, H) + "/BleedBox" + box(plan.bleed_box, H) +
                     "/Resources " + tl::num::integer(std::uint64_t(out.resources)) + " 0 R/Contents " +
                     tl::num::integer(std::uint64_t(*stream)) + " 0 R";
  // Pictures are matched by the page's position in the export, not by its artboard index.
  const std::size_t index = out.page_objects.size() - 1;
  if (s.page_thumbnails && index < s.page_pictures.size()) {
    auto thumb = write_thumbnail(out.file, s, s.page_pictures[index]);
    if (!thumb) return std::unexpected(thumb.error());
    dict += "/Thumb " + tl::num::integer(std::uint64_t(*thumb)) + " 0 R";
  }
  // The dictionary is closed when the document is finished: its page group depends on every page.
  out.page_dicts.emplace_back(pobj, std::move(dict));
  return {};
}

std::expected<std::uint32_t, PdfError> write_thumbnail(PdfFileWriter& file, const ExportSettings& s,
                                                       const PagePicture& pic) {
  constexpr std::uint32_t kSide = 106;
  // The exact sample count also keeps the grey loop's indexing within the picture.
  if (pic.width < 1 || pic.height < 1 || pic.width > kSide || pic.height > kSide ||
      pic.rgb.size() != std::size_t(pic.width) * pic.height * 3)
    return std::unexpected(PdfError{ErrorKind::BadSetting, "a page thumbnail must be RGB pixels, 1 to " +
                                                               tl::num::integer(std::uint64_t(kSide)) + " a side (got " +
                                                               tl::num::integer(std::uint64_t(pic.width)) + " \u00D7 " +
                                                               tl::num::integer(std::uint64_t(pic.height)) + ")"});
  // PDF/X files get grey thumbnails: no RGB outside a tagged space.
  const bool grey = is_pdfx(s.standard);
  Bytes samples;
  // The weights sum to 1000 and the 500 rounds to nearest, so pure red, 255, becomes 76.
  if (grey) {
    samples.resize(std::size_t(pic.width) * pic.height);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = std::uint8_t((299u * pic.rgb[i * 3] + 587u * pic.rgb[i * 3 + 1] + 114u * pic.rgb[i * 3 + 2] + 500u) / 1000u);
  }
  return file.add_stream(ObjectBody{}.raw("<</Width " + tl::num::integer(std::uint64_t(pic.width)) + "/Height " +
                                          tl::num::integer(std::uint64_t(pic.height)) + "/ColorSpace/" +
                                          (grey ? "DeviceGray" : "DeviceRGB") + "/BitsPerComponent 8>>"),
                         grey ? ByteView(samples) : ByteView(pic.rgb), true);
}

}  // namespace tindrel_pdf::exporting
