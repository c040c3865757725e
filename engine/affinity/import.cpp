/*
 * Reads an Affinity file from archive to finished pages. The container gives the document stream,
 * the stream gives the object graph, and one context over both collects settings and warnings
 * while each spread is converted into a page. Resolution and colour profile are read before the
 * first layer, since conversion works from the same context. Errors from reading or converting end
 * the import without a partial document; lesser problems become warnings, which are gathered last.
 */
#include "engine/affinity/import.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "engine/affinity/paint.hpp"

namespace tindrel_affinity {

namespace {

bool finite(double v) { return std::fabs(v) < INFINITY; }

// None without a version object. The number is added only when all three parts are present: 2, 1
// and 0 with no product name give "Affinity 2.1.0".
std::optional<std::string> producer_of(const ObjectGraph& g) {
  auto v = g.object_field(g.root, fourcc("NVer"));
  if (!v) return std::nullopt;
  if (*v >= g.objects.size()) return "Affinity";
  std::string prod = "Affinity";
  if (const auto* p = g.first_field(*v, fourcc("Prod")); p && p->get<StreamValue::Str>())
    prod = p->get<StreamValue::Str>()->text;
  auto major = g.int_field(*v, fourcc("Majr")), minor = g.int_field(*v, fourcc("Minr")),
       build = g.int_field(*v, fourcc("Bild"));
  if (!major || !minor || !build) return prod;
  return prod + " " + tl::num::integer(*major) + "." + tl::num::integer(*minor) + "." + tl::num::integer(*build);
}

std::optional<std::pair<double, double>> default_size(const ObjectGraph& g, std::size_t doc) {
  const auto* v = g.first_field(doc, fourcc("DfSz"));
  const auto* fv = v ? v->get<StreamValue::FloatVec>() : nullptr;
  if (!fv || fv->items.size() != 2) return std::nullopt;
  double w = fv->items[0], h = fv->items[1];
  if (!finite(w) || !finite(h) || !(w > 0) || !(h > 0)) return std::nullopt;
  return std::pair{w, h};
}

}  // namespace

std::expected<ImportedDocument, AffinityError> import_document(std::span<const std::uint8_t> data,
                                                               std::uint64_t max_entry_size,
                                                               std::uint64_t max_total_size) {
  auto container = Container::read(data, max_entry_size, max_total_size);
  if (!container) return std::unexpected(container.error());
  auto stream = container->read_entry("doc.dat");
  if (!stream) return std::unexpected(stream.error());
  auto parsed = parse_stream(*stream);
  if (!parsed) return std::unexpected(parsed.error());
  const ObjectGraph& g = *parsed;
  // The context keeps references to the graph and the container, so both must stay in place until
  // the last page is converted.
  ConvertContext ctx(g, *container);
  ImportedDocument doc;

  // A resolution that is zero, negative, NaN or 100,000 and above is ignored, and the context's
  // default of 72 stays.
  if (auto units = g.object_field(g.root, fourcc("UVCn")); units && *units < g.objects.size())
    if (auto ppi = g.float_field(*units, fourcc("UPPI")); ppi && *ppi > 0 && *ppi < 100'000) ctx.dpi = *ppi;
  doc.dpi = ctx.dpi;
  read_document_profile(ctx);
  doc.producer = producer_of(g);

  auto root = g.object_field(g.root, fourcc("DocR"));
  if (!root) return std::unexpected(damaged("document has no root node"));
  const std::size_t d = *root;

  for (std::size_t s : g.object_list_field(d, fourcc("Chld"))) {
    if (s >= g.objects.size() || g.objects[s].klass != fourcc("Sprd")) {
      push_warning(ctx, "an unknown kind of page");
      continue;
    }
    ImportedPage page;
    if (auto model = g.object_field(s, fourcc("SpMd")))
      page.page_rects = page_rects(g, g.object_list_field(*model, fourcc("PagR")));
    auto spread = g.rect_field(s, fourcc("SprB"));
    // Without page rectangles, the spread is cut into equal columns: a spread from 0 to 400 with a
    // count of 2 gives pages from 0 to 200 and 200 to 400. The range check keeps an absurd count
    // from producing endless slices.
    if (page.page_rects.empty() && spread) {
      auto count = g.int_field(s, fourcc("PagC"));
      if (count && *count >= 2 && *count <= 16)
        page.page_rects =
            slice_rects(0, *count, spread->x0, (spread->x1 - spread->x0) / double(*count), spread->y0, spread->y1);
    }
    // The bounds come from the first source available: the spread itself, the union of the page
    // rectangles, or the default size placed at the origin.
    if (spread) {
      page.bounds = *spread;
    } else if (!page.page_rects.empty()) {
      page.bounds = page.page_rects.front();
      for (const auto& r : page.page_rects)
        page.bounds = {std::min(page.bounds.x0, r.x0), std::min(page.bounds.y0, r.y0), std::max(page.bounds.x1, r.x1),
                       std::max(page.bounds.y1, r.y1)};
    } else if (auto size = default_size(g, d)) {
      page.bounds = {0, 0, size->first, size->second};
    }
    page.transparent_background = g.bool_field(s, fourcc("SprT")).value_or(false);
    auto layers = convert_layers(ctx, s, Affine{}, 0);
    if (!layers) return std::unexpected(layers.error());
    // A mask left over at the top level has no layer here to apply to, so it is reported and
    // dropped.
    if (layers->mask.kind != PixelImage::Kind::Nothing)
      push_warning(ctx, "mask layers directly on a page (imported without them)");
    page.layers = std::move(layers->items);
    doc.pages.push_back(std::move(page));
  }
  // Objects of another class were skipped above, so a document made up only of those ends here
  // too.
  if (doc.pages.empty()) return std::unexpected(damaged("document has no pages"));
  if (!g.object_list_field(d, fourcc("MpCh")).empty())
    push_warning(ctx, "master pages (their content is not placed on the pages that use them)");
  // Comes after everything that can still add a warning, because the lines are built from the
  // counts as they stand.
  doc.warnings = finish_warnings(ctx.warnings);
  return doc;
}

}  // namespace tindrel_affinity
