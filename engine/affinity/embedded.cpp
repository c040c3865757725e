// Drawing an embedded Affinity document from its own layers, under the host's limits.
#include "engine/affinity/embedded.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/affinity/paint.hpp"
#include "engine/affinity/shapes.hpp"

namespace tindrel_affinity {

namespace {

bool finite(double v) { return std::fabs(v) < INFINITY; }

// A nested document keeps its artboards as clipping shapes: they are not pages of the host.
void demote_artboards(std::vector<ImportedLayer>& items) {
  for (auto& item : items) {
    if (auto* a = std::get_if<4>(&item.content.v)) {
      // The contents are moved into a local first, because emplace destroys the alternative that
      // `a` points into.
      LayerContent::Shape s{std::move(a->outlines), std::move(a->fills), std::move(a->strokes), a->fill_rule};
      item.content.v.emplace<5>(std::move(s));
    }
    demote_artboards(item.children);
  }
}

// Returns the first spread whose id equals wanted, else the first spread of all: with ids A and B,
// "B" gives the second and "C" the first. None only when the document has no spread.
std::optional<std::size_t> shown_spread(const ObjectGraph& g, std::size_t doc, std::string_view wanted) {
  std::optional<std::size_t> first;
  for (std::size_t s : g.object_list_field(doc, fourcc("Chld"))) {
    if (s >= g.objects.size() || g.objects[s].klass != fourcc("Sprd")) continue;
    if (!first) first = s;
    const auto* id = g.first_field(s, fourcc("MiID"));
    if (!wanted.empty() && id && id->get<StreamValue::Str>() && id->get<StreamValue::Str>()->text == wanted) return s;
  }
  return first;
}

}  // namespace

std::expected<std::optional<LayerList>, AffinityError> embedded_document_layers(ConvertContext& ctx, std::size_t obj,
                                                                                const Affine& transform,
                                                                                std::uint64_t depth) {
  const auto& g = ctx.graph;
  constexpr const char* kUnreadable = "an embedded document that could not be read";
  auto holder = g.object_field(obj, fourcc("Bitm"));
  if (!holder || *holder >= g.objects.size()) return std::nullopt;
  auto content = g.object_field(*holder, fourcc("EmCn"));
  // A missing link flag counts as embedded, since an empty optional does not equal true.
  if (!content || *content >= g.objects.size() || g.bool_field(*content, fourcc("Link")) == true) return std::nullopt;
  auto name = g.text_field(*content, fourcc("EmbC"));
  if (!name || name->empty() || !ctx.container.entries.contains(std::string(*name))) return std::nullopt;
  // The host is at depth 0 and each nested context adds one, so eight levels are read and a ninth
  // is refused.
  if (ctx.embed_depth >= kMaxEmbedDepth) {
    push_warning(ctx, "documents embedded deeper than 8 levels");
    return std::nullopt;
  }
  auto entry = ctx.container.read_entry(*name);
  if (!entry) {
    // A safety limit must end the whole import, so it is passed up; other failures cost only this
    // object and leave a warning. The later reading steps follow the same split.
    if (entry.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(entry.error());
    push_warning(ctx, kUnreadable);
    return std::nullopt;
  }
  // "EmDc" and four bytes ahead of the file; other embedded files (PDF, SVG kept as such) are not
  // Affinity documents.
  const auto& bytes = *entry;
  // The length test comes first: it keeps memcmp and the later subspan(8) within the entry.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "EmDc", 4) != 0) {
    push_warning(ctx, "embedded files other than Affinity documents");
    return std::nullopt;
  }
  Container& host = ctx.container;
  // The nested archive may unpack only what the host has left: of a total of 100 with 60 used, it
  // gets 40.
  auto nested = Container::read(std::span(bytes).subspan(8), host.entry_limit, host.total_limit - host.unpacked_total);
  if (!nested) {
    if (nested.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(nested.error());
    push_warning(ctx, kUnreadable);
    return std::nullopt;
  }
  // Whatever the nested document unpacks counts in the host's total, however its reading ends.
  struct Counted {
    Container& host;
    Container& nested;
    // Runs on every return below, errors included. The guard is declared after nested and so
    // destroyed before it, while the reference still holds. Deeper documents add to nested in the
    // same way, so their bytes climb to the outermost host.
    ~Counted() { host.unpacked_total += nested.unpacked_total; }
  } counted{host, *nested};
  auto stream = nested->read_entry("doc.dat");
  if (!stream) {
    if (stream.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(stream.error());
    push_warning(ctx, kUnreadable);
    return std::nullopt;
  }
  auto graph = parse_stream(*stream);
  if (!graph) {
    if (graph.error().kind == AffinityErrorKind::SafetyLimit) return std::unexpected(graph.error());
    push_warning(ctx, kUnreadable);
    return std::nullopt;
  }
  const ObjectGraph& ng = *graph;
  auto doc = ng.object_field(ng.root, fourcc("DocR"));
  const auto* wanted = g.first_field(*holder, fourcc("EmSp"));
  auto spread = doc ? shown_spread(ng, *doc,
                                   wanted && wanted->get<StreamValue::Str>()
                                       ? std::string_view(wanted->get<StreamValue::Str>()->text)
                                       : std::string_view())
                    : std::nullopt;
  if (!spread) {
    push_warning(ctx, kUnreadable);
    return std::nullopt;
  }
  // The object's origin is the centre of what it shows.
  double cx = 0, cy = 0;
  const auto bounds = ng.rect_field(*spread, fourcc("SprB"));
  // The sums are tested because the centre is computed from them: two finite edges near the
  // largest double can add up to infinity. Without usable bounds the centre stays at 0, 0 and
  // nothing is clipped.
  const bool bounded = bounds && finite(bounds->x0 + bounds->x1) && finite(bounds->y0 + bounds->y1);
  if (bounded) {
    cx = (bounds->x0 + bounds->x1) / 2;
    cy = (bounds->y0 + bounds->y1) / 2;
  }
  // Object indices have meaning only within one graph, so the nested document needs its own
  // context and visiting set; the shared counts are carried over by hand.
  ConvertContext inner(ng, *nested);
  // The host's resolution stands unless the nested document has a plausible one of its own.
  inner.dpi = ctx.dpi;
  if (auto units = ng.object_field(ng.root, fourcc("UVCn")); units && *units < ng.objects.size())
    if (auto ppi = ng.float_field(*units, fourcc("UPPI")); ppi && *ppi > 0 && *ppi < 100'000) inner.dpi = *ppi;
  read_document_profile(inner);
  inner.layer_count = ctx.layer_count;
  inner.embed_depth = ctx.embed_depth + 1;
  // The root of the determinant is the mean scale: 2 across and 8 down give 4. The absolute value
  // keeps a mirrored placement from giving the root of a negative number.
  inner.embed_scale = std::sqrt(std::fabs(transform.a * transform.d - transform.b * transform.c));
  // The shift to the centre comes first, then the placement: bounds from 100 to 300 put x = 200 on
  // the object's origin.
  const Affine placed = object_transform(transform, Affine{1, 0, 0, 1, -cx, -cy});
  auto layers = convert_layers(inner, *spread, placed, depth);
  // The layer count and the warnings go back to the host before the error check, so they survive a
  // failed conversion. The count started from the host's, so it is assigned, while the warnings
  // started empty and are added.
  ctx.layer_count = inner.layer_count;
  for (const auto& [text, n] : inner.warnings) ctx.warnings[text] += n;
  if (!layers) return std::unexpected(layers.error());
  demote_artboards(layers->items);
  // What lies outside the spread is not shown, as a placed page shows only the page.
  if (bounded && bounds->x1 > bounds->x0 && bounds->y1 > bounds->y0) {
    ImportedLayer clip;
    clip.klass = fourcc("Grup");
    clip.content.v.emplace<3>();
    clip.blend = LayerBlend::PassThrough;
    const Subpath box = rect_outline(bounds->x0, bounds->y0, bounds->x1, bounds->y1);
    // The children were converted under `placed`, so the clip box has to go through it as well.
    clip.clip_outlines = transform_subpaths(std::span(&box, 1), placed);
    clip.children = std::move(layers->items);
    // A moved-from vector has no guaranteed content, so it is cleared before the group becomes its
    // only item.
    layers->items.clear();
    layers->items.push_back(std::move(clip));
  }
  return std::optional<LayerList>(std::move(*layers));
}

}  // namespace tindrel_affinity
