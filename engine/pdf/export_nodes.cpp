// The node writer: each node with its opacity, blending, mask and clip, groups as transparency
// forms (knockout groups flattened where they can be), images, meshes, symbols.
#include "engine/pdf/export_context.hpp"
#include "engine/pdf/layers.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <map>
#include <span>
#include <tuple>
#include "common/image.hpp"
#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/brush/brush.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/color/color.hpp"
#include "engine/color/freeform.hpp"
#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/convert.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/marks.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/effects/joined_outline.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/effects/stroke_export.hpp"
#include "engine/effects/stroke_gradient.hpp"
#include "engine/geom/path.hpp"
#include "engine/pathops/boolean.hpp"
#include "engine/pdf/edits.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/lab_spot.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_fonts.hpp"
#include "engine/pdf/export_images.hpp"
#include "engine/pdf/export_linearize.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/pdf/security.hpp"
#include "engine/text/layout/outline.hpp"

namespace tindrel_pdf::exporting {

namespace {

}  // namespace

// An image XObject of prepared samples or JPEG data, with its soft mask.
std::expected<std::string, PdfError> image_object(ExportContext& w, PreparedImage& p) {
  const std::string dims = "/Width " + tl::num::integer(std::uint64_t(p.width)) + "/Height " +
                           tl::num::integer(std::uint64_t(p.height));
  const std::string size = dims + "/BitsPerComponent 8";
  // No picture asks to be smoothed (the document keeps no such choice), so none is marked for
  // interpolation: readers draw the samples as they are, as the source files had them.
  const std::string interp;
  // Samples go in Flate-compressed behind PNG row filters (compressed already when passed through).
  auto predicted = [&](std::uint32_t num, ObjectBody dict, Bytes& samples, unsigned colors,
                       unsigned bits) -> std::expected<void, PdfError> {
    const bool ready = &samples == &p.data ? p.predicted : p.alpha_predicted;
    auto z = ready ? std::expected<Bytes, std::string>(std::move(samples))
                                                : deflate(png_predicted(samples, p.width, p.height, colors, bits));
    if (!z) return std::unexpected(PdfError::write(z.error()));
    dict.raw("/DecodeParms<</Predictor 15/Colors " + tl::num::integer(std::uint64_t(colors)) + "/BitsPerComponent " +
             tl::num::integer(std::uint64_t(bits)) + "/Columns " + tl::num::integer(std::uint64_t(p.width)) + ">>>>");
    w.file.set_stream_filtered(num, std::move(dict), std::move(*z), "/FlateDecode");
    return {};
  };
  std::string smask;
  if (p.alpha) {
    const auto m = w.file.reserve();
    if (auto r = predicted(m, ObjectBody{}.raw("<</Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceGray"), *p.alpha, 1, 8); !r)
      return std::unexpected(r.error());
    smask = "/SMask " + tl::num::integer(std::uint64_t(m)) + " 0 R";
  }
  ObjectBody dict;
  const std::string decode = p.inverted ? "/Decode[1 0 1 0 1 0 1 0]" : "";
  if (p.palette) {
    const std::size_t per = p.color_space == "/DeviceCMYK" ? 4 : 3;
    dict.raw("<</Type/XObject/Subtype/Image" + dims + "/BitsPerComponent " + tl::num::integer(std::uint64_t(p.bits)) +
             "/ColorSpace[/Indexed" + p.color_space + " " + tl::num::integer(std::uint64_t(p.palette->size() / per - 1)) + " ");
    dict.str(*p.palette).raw("]" + interp + smask);
  } else {
    dict.raw("<</Type/XObject/Subtype/Image" + size + "/ColorSpace" + p.color_space + decode + interp + smask);
  }
  std::uint32_t num = 0;
  num = w.file.reserve();
  if (p.jpeg) {
    dict.raw(">>");
    w.file.set_stream_filtered(num, std::move(dict), std::move(p.data), "/DCTDecode");
  } else {
    const unsigned colors = p.palette ? 1 : p.color_space == "/DeviceCMYK" ? 4 : p.color_space == "/DeviceGray" ? 1 : 3;
    if (auto r = predicted(num, std::move(dict), p.data, colors, p.palette ? p.bits : 8); !r) return std::unexpected(r.error());
  }
  const std::string name = w.fresh("Im");
  w.names[name] = num;
  return name;
}

namespace {

// A stencil: one bit a pixel, 1 where it paints in the fill colour.
std::expected<std::string, PdfError> stencil_object(ExportContext& w, std::uint32_t width, std::uint32_t height, const Bytes& bits) {
  auto z = deflate(bits);
  if (!z) return std::unexpected(PdfError::write(z.error()));
  const auto num = w.file.reserve();
  w.file.set_stream_filtered(num,
                             ObjectBody{}.raw("<</Type/XObject/Subtype/Image/Width " + tl::num::integer(std::uint64_t(width)) +
                                              "/Height " + tl::num::integer(std::uint64_t(height)) +
                                              "/ImageMask true/BitsPerComponent 1/Decode[1 0]>>"),
                             std::move(*z), "/FlateDecode");
  const std::string name = w.fresh("Im");
  w.names[name] = num;
  return name;
}

// Whether a symbol instance or text is in the subtree: their bounds can't bound a group's form. An
// instance's without the document are only its nominal box, not its art's; a text's are an estimate
// that knows neither its font's widths nor its alignment (right-aligned point text runs left of it).
bool holds_unbounded(const Node& node, int depth = 0) {
  if (std::holds_alternative<k::Symbol>(node.kind) || std::holds_alternative<k::Type>(node.kind)) return true;
  const auto* kids = tindrel_doc::node::children_of(node.kind);
  if (!kids || depth > kMaxDepth) return false;
  return std::any_of(kids->begin(), kids->end(), [&](const auto& c) { return c && holds_unbounded(*c, depth + 1); });
}

// A node written whatever its visibility, as symbol art is.
std::expected<void, PdfError> write_forced(ExportContext& w, std::string& out, const Node& node, int depth) {
  if (node.visible) return write_node(w, out, node, depth);
  Node shown = node;
  shown.visible = true;
  return write_node(w, out, shown, depth);
}

}  // namespace

// Whether the node draws with transparency: its own opacity, blending, mask or effects, those of
// its visible fill and stroke layers and their gradient stops, or those of its children.
bool uses_transparency(const Node& node) {
  if (!node.visible) return false;
  auto visible_effect = [](const std::vector<tindrel_doc::Effect>& fx) {
    return std::any_of(fx.begin(), fx.end(), [](const auto& e) { return e.visible; });
  };
  auto faded = [](const tindrel_color::Paint& p) {
    const auto* g = std::get_if<tindrel_color::GradientPaint>(&p);
    return g && std::any_of(g->gradient.stops.begin(), g->gradient.stops.end(), [](const auto& st) { return st.opacity < 1; });
  };
  const auto& ex = node.extras_or_default();
  if (node.opacity < 1 || node.blend != tindrel_doc::BlendMode::Normal || (ex.mask && !(*ex.mask)->disabled) ||
      visible_effect(node.appearance->effects))
    return true;
  for (const auto& item : node.appearance->items) {
    if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) {
      if (f->visible && (f->opacity < 1 || f->blend != tindrel_doc::BlendMode::Normal || visible_effect(f->effects) || faded(f->paint)))
        return true;
    } else if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      if (st->visible && (st->opacity < 1 || st->blend != tindrel_doc::BlendMode::Normal || visible_effect(st->effects) || faded(st->paint)))
        return true;
    }
  }
  const tindrel_doc::Children* kids = nullptr;
  if (const auto* l = std::get_if<k::Layer>(&node.kind)) kids = &l->children;
  else if (const auto* g = std::get_if<k::Group>(&node.kind)) kids = &g->children;
  else if (const auto* c = std::get_if<k::CompoundPath>(&node.kind)) kids = &c->children;
  else if (const auto* b = std::get_if<k::Blend>(&node.kind)) kids = &b->children;
  else if (const auto* e = std::get_if<k::Envelope>(&node.kind)) kids = &e->children;
  else if (const auto* r = std::get_if<k::Repeat>(&node.kind)) kids = &r->children;
  return kids && std::any_of(kids->begin(), kids->end(), [](const NodeRef& c) { return c && uses_transparency(*c); });
}

// A form of the content with the file's transparency group, its box the content's bounds.
std::expected<std::string, PdfError> group_form(ExportContext& w, const std::string& content, bool isolated, bool knockout,
                                               const std::optional<Rect>& bounds) {
  const std::string name = w.fresh("Fm");
  ObjectBody dict;
  dict.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(bounds) + "/Group<</S/Transparency" +
           std::string(w.cmyk_blend ? "/CS/DeviceCMYK" : "") + (isolated ? "/I true" : "") + (knockout ? "/K true" : "") +
           ">>/Resources " +
           tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>");
  auto num = w.file.add_stream(std::move(dict), as_bytes(content), w.settings.compress);
  if (!num) return std::unexpected(num.error());
  w.names[name] = *num;
  return name;
}

namespace {

// What tells a picture's copies apart: the MD5 digest of its parts in order. A large picture's
// parts are digested a piece at a time side by side, then those digests with the parts' sizes (a
// key that never leaves the export, off the export's one thread).
std::array<std::uint8_t, 16> content_digest(std::initializer_list<ByteView> parts) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  if (total <= 8 * kPiece) return md5_of(parts);
  std::vector<ByteView> pieces;
  const ByteView tag = as_bytes("pieces");
  Bytes summary(tag.begin(), tag.end());
  for (const auto& p : parts) {
    for (int k = 0; k < 8; ++k) summary.push_back(std::uint8_t(std::uint64_t(p.size()) >> (8 * k)));
    for (std::size_t at = 0; at < p.size(); at += kPiece) pieces.push_back(p.subspan(at, std::min(kPiece, p.size() - at)));
  }
  std::vector<std::array<std::uint8_t, 16>> digests(pieces.size());
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t i) { digests[i] = md5_of({pieces[i]}); });
  for (const auto& d : digests) summary.insert(summary.end(), d.begin(), d.end());
  return md5_of({summary});
}

std::expected<void, PdfError> write_image(ExportContext& w, std::string& out, const tindrel_doc::node::ImageRecord& rec) {
  const auto* img = w.doc.find_image(rec.key);
  if (!img) {
    add_note(w.notes, "image '" + rec.key + "' could not be decoded and was skipped");
    return {};
  }
  const double W = rec.width, H = rec.height;
  const double placed_w = std::hypot(rec.xf.a, rec.xf.b) * W, placed_h = std::hypot(rec.xf.c, rec.xf.d) * H;
  const std::string cache_key = rec.key + "@" + pdf_number(placed_w) + "x" + pdf_number(placed_h);
  std::string name;
  if (auto it = w.image_names.find(cache_key); it != w.image_names.end()) {
    name = it->second;
  } else {
    auto prepared = prepare_image(*img->data, placed_w, placed_h, w.settings.compression, w.settings.standard == 2,
                                  w.image_colors ? &*w.image_colors : nullptr,
                                  img->split && img->split->of == img->data ? img->split.get() : nullptr);
    if (prepared.note) add_note(w.notes, *prepared.note);
    if (prepared.decode_note) add_note(w.notes, *prepared.decode_note);
    if (!prepared.image) {
      add_note(w.notes, "image '" + rec.key + "' could not be decoded and was skipped");
      return {};
    }
    // Pictures are stored once by what goes into the file, however often and wherever drawn; a
    // stencil once by its coverage, whatever its colour.
    const auto& pi = *prepared.image;
    auto stencil = stencil_of(pi);
    const std::string shape = tl::num::integer(std::uint64_t(pi.width)) + "x" + tl::num::integer(std::uint64_t(pi.height)) +
                              pi.color_space + (pi.jpeg ? "j" : "") + (pi.inverted ? "i" : "") + (pi.predicted ? "z" : "") + (pi.alpha_predicted ? "Z" : "") +
                              tl::num::integer(std::uint64_t(pi.bits));
    const Bytes none;
    const auto digest =
        stencil ? content_digest({as_bytes("stencil " + shape), stencil->bits})
                : content_digest({as_bytes(shape), pi.data, pi.alpha ? ByteView(*pi.alpha) : ByteView(none),
                                  pi.palette ? ByteView(*pi.palette) : ByteView(none)});
    const std::string content_key(digest.begin(), digest.end());
    if (auto it = w.image_contents.find(content_key); it != w.image_contents.end()) {
      name = it->second;
    } else {
      auto made = stencil ? stencil_object(w, pi.width, pi.height, stencil->bits) : image_object(w, *prepared.image);
      if (!made) return std::unexpected(made.error());
      name = *made;
      w.image_contents[content_key] = name;
    }
    if (stencil) {
      // The stencil paints its colour as the picture's samples had it.
      std::string fill;
      for (const auto v : stencil->color) fill += n(double(v) / 255.0) + " ";
      w.stencil_fills[cache_key] = fill + (stencil->color.size() == 1 ? "g\n" : stencil->color.size() == 4 ? "k\n" : "rg\n");
    }
    w.image_names[cache_key] = name;
  }
  const auto fill = w.stencil_fills.find(cache_key);
  // A zero dimension is drawn as one pixel: a singular matrix would leave readers nothing to draw.
  const double draw_w = W > 0 ? W : 1, draw_h = H > 0 ? H : 1;
  out += "q\n" + (fill != w.stencil_fills.end() ? fill->second : std::string()) +
         matrix(rec.xf.after(Affine{draw_w, 0, 0, -draw_h, 0, draw_h})) + "/" + name + " Do\nQ\n";
  return {};
}

// The luminosity soft mask of an opacity mask, as the graphics state that sets it ("/Gn gs").
std::expected<void, PdfError> opacity_mask(ExportContext& w, const tindrel_doc::node::OpacityMask& mask, int depth,
                                           std::string& state) {
  std::string content;
  // The art is drawn whatever its own visibility, as on screen, and never overprints: a mask is
  // only its luminosity.
  const bool overprint = std::exchange(w.overprint_kept, false), knockout = std::exchange(w.knockout, false);
  auto drawn = write_forced(w, content, *mask.art, depth + 1);
  w.overprint_kept = overprint;
  w.knockout = knockout;
  if (!drawn) return drawn;
  const std::string name = w.fresh("Mk");
  // An inverted mask hides what lies outside its art: a box round the art would leave readers to
  // take the outside as uncovered and show it, so the group keeps the whole area.
  const std::optional<Rect> box = mask.invert ? std::nullopt : mask.art->visual_bounds();
  auto num = w.file.add_stream(ObjectBody{}.raw("<</Type/XObject/Subtype/Form/BBox" + form_box(box) +
                                                "/Group<</S/Transparency/CS/DeviceRGB>>/Resources " +
                                                tl::num::integer(std::uint64_t(w.resources)) + " 0 R>>"),
                               as_bytes(content), w.settings.compress);
  if (!num) return std::unexpected(num.error());
  std::string dict = "/SMask<</S/Luminosity/G " + tl::num::integer(std::uint64_t(*num)) + " 0 R";
  if (!mask.clip) dict += "/BC[1 1 1]";
  if (mask.invert) dict += "/TR<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>";
  dict += ">>";
  state = "/" + w.gstate(dict) + " gs\n";
  return {};
}

// A mesh of many patches (a function shading's sampled grid is up to 200 x 200) passes the
// expansion's budget at 8 x 8 quads a patch. Rather than leave it out, it is split less, and a
// grid of straight edges past the quad limit keeps every k-th point: readers slow down past some
// ten thousand paths a page.
constexpr std::uint64_t kMaxCoarseMeshQuads = 10'000;

bool mesh_edges_straight(const tindrel_doc::node::kind::Mesh& m) {
  const auto at = [&](std::uint32_t r, std::uint32_t c) -> const tindrel_doc::node::MeshPoint& {
    return m.points[std::size_t(r) * (m.cols + 1) + c];
  };
  // A handle is an offset from its point.
  const auto on_line = [](tindrel_geom::Point p, tindrel_geom::Point h, tindrel_geom::Point n) {
    const double ax = h.x, ay = h.y, bx = n.x - p.x, by = n.y - p.y;
    return std::abs(ax * by - ay * bx) <= 1e-6 * (bx * bx + by * by) + 1e-9;
  };
  for (std::uint32_t r = 0; r <= m.rows; ++r)
    for (std::uint32_t c = 0; c <= m.cols; ++c) {
      const auto& p = at(r, c);
      if (c < m.cols && !on_line(p.pos, p.handles[0], at(r, c + 1).pos)) return false;
      if (c > 0 && !on_line(p.pos, p.handles[1], at(r, c - 1).pos)) return false;
      if (r < m.rows && !on_line(p.pos, p.handles[2], at(r + 1, c).pos)) return false;
      if (r > 0 && !on_line(p.pos, p.handles[3], at(r - 1, c).pos)) return false;
    }
  return true;
}

// Every k-th row and column of points (and the last), with straight handles: offsets a third of
// the way to each neighbour.
tindrel_doc::node::kind::Mesh coarser_mesh(const tindrel_doc::node::kind::Mesh& m, std::uint32_t k) {
  tindrel_doc::node::kind::Mesh out;
  out.rows = (m.rows + k - 1) / k;
  out.cols = (m.cols + k - 1) / k;
  const auto src = [&](std::uint32_t r, std::uint32_t c) -> const tindrel_doc::node::MeshPoint& {
    return m.points[std::size_t(std::min(r * k, m.rows)) * (m.cols + 1) + std::min(c * k, m.cols)];
  };
  out.points.reserve(std::size_t(out.rows + 1) * (out.cols + 1));
  for (std::uint32_t r = 0; r <= out.rows; ++r)
    for (std::uint32_t c = 0; c <= out.cols; ++c) {
      auto p = src(r, c);
      const auto third = [&](const tindrel_doc::node::MeshPoint& n) {
        return tindrel_geom::Point{(n.pos.x - p.pos.x) / 3, (n.pos.y - p.pos.y) / 3};
      };
      const tindrel_geom::Point none{};
      p.handles = {c < out.cols ? third(src(r, c + 1)) : none, c > 0 ? third(src(r, c - 1)) : none,
                   r < out.rows ? third(src(r + 1, c)) : none, r > 0 ? third(src(r - 1, c)) : none};
      out.points.push_back(std::move(p));
    }
  return out;
}

std::optional<Node> coarse_mesh_group(const Node& node) {
  const auto* live = std::get_if<tindrel_doc::node::kind::Mesh>(&node.kind);
  if (!live || !tindrel_doc::live::mesh_is_valid(*live)) return std::nullopt;
  const tindrel_doc::node::kind::Mesh* m = live;
  std::optional<tindrel_doc::node::kind::Mesh> coarse;
  std::uint64_t patches = std::uint64_t(m->rows) * m->cols;
  if (patches > kMaxCoarseMeshQuads && mesh_edges_straight(*m)) {
    std::uint32_t k = 2;
    while (std::uint64_t((m->rows + k - 1) / k) * ((m->cols + k - 1) / k) > kMaxCoarseMeshQuads) ++k;
    coarse = coarser_mesh(*m, k);
    m = &*coarse;
    patches = std::uint64_t(m->rows) * m->cols;
  }
  std::uint32_t split = tindrel_doc::live::kExpandMeshSubdivisions;
  while (split > 1 && patches * split * split > kMaxCoarseMeshQuads) --split;
  // A curved mesh past the limit is still drawn, one quad a patch, up to a function grid's size.
  if (patches * split * split > 4 * kMaxCoarseMeshQuads) return std::nullopt;
  // Neighbours in a row that share an edge and a colour (within half a step of 8 bits) are one
  // polygon: a sampled grid of a gradient along one axis becomes a strip per sample.
  const auto quads = tindrel_doc::live::mesh_patches(*m, split);
  std::vector<tindrel_doc::live::MeshQuad> merged;
  std::vector<std::vector<tindrel_geom::Point>> outlines;
  for (std::size_t i = 0; i < quads.size();) {
    const auto& q = quads[i];
    const auto rgb = tindrel_color::color_to_rgb(q.color);
    std::vector<tindrel_geom::Point> top{q.corners[0], q.corners[1]}, bottom{q.corners[3], q.corners[2]};
    std::size_t j = i + 1;
    for (; j < quads.size(); ++j) {
      const auto& n = quads[j];
      const auto& prev = quads[j - 1];
      if (n.opacity != q.opacity || n.corners[0] != prev.corners[1] || n.corners[3] != prev.corners[2]) break;
      const auto nrgb = tindrel_color::color_to_rgb(n.color);
      bool same = true;
      for (std::size_t k = 0; k < 3; ++k) same = same && std::abs(nrgb[k] - rgb[k]) < 0.5f / 255.0f;
      if (!same) break;
      top.push_back(n.corners[1]);
      bottom.push_back(n.corners[2]);
    }
    top.insert(top.end(), bottom.rbegin(), bottom.rend());
    merged.push_back(q);
    outlines.push_back(std::move(top));
    i = j;
  }
  tindrel_doc::Children children;
  auto nodes = tindrel_doc::live::mesh_quad_nodes(merged);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto sp = tindrel_geom::path::sub_path_from_points(outlines[i], true);
    std::get<tindrel_doc::node::kind::Path>(nodes[i].kind).data = tindrel_geom::path::path_data_from_sub_path(std::move(sp));
    children.push_back(tindrel_doc::node::NodeRef::make(std::move(nodes[i])));
  }
  Node g = Node::group(node.id, std::move(children));
  tindrel_doc::node::copy_look(g, node);
  tindrel_doc::node::NodeExtras extras;
  if (const auto& mask = node.extras_or_default().mask) extras.mask = *mask;
  tindrel_doc::node::set_extras(g.extras, extras);
  return g;
}

// Gradient meshes drawn by the reader itself, as one shading: flat quads leave seams between them
// that anti-aliasing lightens into grain. Meshes that are all triangles (a free-form shading's, as
// the PDF import keeps it) make a free-form triangle shading, others a Coons patch shading. None
// when a mesh can't be written so: a point that isn't opaque, colours that would reach the file in
// different models, or more patches than the quad limit.
std::optional<std::string> mesh_shading(ExportContext& w,
                                        std::span<const tindrel_doc::node::kind::Mesh* const> meshes) {
  using tindrel_color::ColorModel;
  using tindrel_doc::node::MeshPoint;
  std::uint64_t patches = 0;
  bool triangles = true;
  for (const auto* m : meshes) {
    if (!tindrel_doc::live::mesh_is_valid(*m)) return std::nullopt;
    patches += std::uint64_t(m->rows) * m->cols;
    if (patches > kMaxCoarseMeshQuads) return std::nullopt;
    for (const auto& p : m->points)
      if (p.opacity < 1.0f) return std::nullopt;
    // As the import makes a triangle: corners a, c, b, c, and handles (offsets from their points)
    // along straight edges.
    const auto straight = [](const MeshPoint& p, tindrel_geom::Point h, const MeshPoint& to) {
      const double bx = to.pos.x - p.pos.x, by = to.pos.y - p.pos.y;
      return std::abs(h.x * by - h.y * bx) <= 1e-6 * (bx * bx + by * by) + 1e-9;
    };
    const auto& q = m->points;
    triangles = triangles && m->rows == 1 && m->cols == 1 && q[1].pos == q[3].pos && q[1].color == q[3].color &&
                straight(q[0], q[0].handles[0], q[1]) && straight(q[0], q[0].handles[2], q[2]) &&
                straight(q[1], q[1].handles[1], q[0]) && straight(q[2], q[2].handles[0], q[3]) &&
                straight(q[2], q[2].handles[3], q[0]) && straight(q[3], q[3].handles[1], q[2]);
  }
  if (patches == 0) return std::nullopt;
  // Each colour as a solid fill of the quad's colour would reach the file.
  std::optional<ColorModel> model;
  auto components = [&](const MeshPoint& p) -> std::optional<std::vector<double>> {
    const auto rgb = tindrel_color::color_to_rgb(p.color);
    const auto quad = tindrel_color::Color::rgb(rgb[0], rgb[1], rgb[2]);
    tindrel_color::Color col = w.colors && w.color_managed ? convert_color(*w.colors, quad, w.doc.cmyk) : quad;
    if (w.settings.standard == 2 && col.model != ColorModel::Cmyk && col.model != ColorModel::Gray)
      col = tindrel_color::to_model(col, ColorModel::Cmyk);
    if (col.model == ColorModel::Lab || (model && *model != col.model)) return std::nullopt;
    model = col.model;
    if (col.model == ColorModel::Gray) return std::vector<double>{1.0 - double(col.c[0])};
    const std::size_t n = col.model == ColorModel::Cmyk ? 4 : 3;
    return std::vector<double>(col.c.begin(), col.c.begin() + std::ptrdiff_t(n));
  };
  // Per patch (or triangle) its points in the shading's order and its corner colours.
  std::vector<tindrel_geom::Point> points;
  std::vector<std::vector<double>> colors;
  for (const auto* m : meshes) {
    const auto at = [&](std::uint32_t r, std::uint32_t c) -> const MeshPoint& {
      return m->points[std::size_t(r) * (m->cols + 1) + c];
    };
    for (std::uint32_t r = 0; r < m->rows; ++r)
      for (std::uint32_t c = 0; c < m->cols; ++c) {
        const MeshPoint &p00 = at(r, c), &p01 = at(r, c + 1), &p10 = at(r + 1, c), &p11 = at(r + 1, c + 1);
        const std::array<const MeshPoint*, 4> corners = triangles
                                                            ? std::array<const MeshPoint*, 4>{&p00, &p10, &p01, nullptr}
                                                            : std::array<const MeshPoint*, 4>{&p00, &p10, &p11, &p01};
        for (const auto* corner : corners) {
          if (!corner) continue;
          auto col = components(*corner);
          if (!col) return std::nullopt;
          colors.push_back(std::move(*col));
        }
        if (triangles) {
          points.insert(points.end(), {p00.pos, p10.pos, p01.pos});
        } else {
          points.insert(points.end(),
                        {p00.pos, p00.pos + p00.handles[2], p10.pos + p10.handles[3], p10.pos, p10.pos + p10.handles[0],
                         p11.pos + p11.handles[1], p11.pos, p11.pos + p11.handles[3], p01.pos + p01.handles[2], p01.pos,
                         p01.pos + p01.handles[1], p00.pos + p00.handles[0]});
        }
      }
  }
  Rect box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    box = Rect{std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x), std::max(box.y1, p.y)};
  }
  if (box.x1 <= box.x0) box.x1 = box.x0 + 1;
  if (box.y1 <= box.y0) box.y1 = box.y0 + 1;
  // 32-bit coordinates over the box, 16-bit colour components, an 8-bit flag (0: a patch or
  // triangle of its own) before each patch or vertex.
  Bytes data;
  auto put = [&](std::uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) data.push_back(std::uint8_t(v >> (8 * k)));
  };
  auto coordinate = [&](double v, double lo, double hi) {
    put(std::uint64_t(std::llround(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 4294967295.0)), 4);
  };
  auto color = [&](const std::vector<double>& c) {
    for (double v : c) put(std::uint64_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 65535.0)), 2);
  };
  const std::size_t per = triangles ? 3 : 12;
  for (std::size_t i = 0, ci = 0; i < points.size(); i += per) {
    if (!triangles) put(0, 1);
    for (std::size_t k = 0; k < per; ++k) {
      if (triangles) put(0, 1);
      coordinate(points[i + k].x, box.x0, box.x1);
      coordinate(points[i + k].y, box.y0, box.y1);
      if (triangles) color(colors[ci++]);
    }
    if (!triangles)
      for (int k = 0; k < 4; ++k) color(colors[ci++]);
  }
  const std::size_t channels = colors.front().size();
  std::string decode = n(box.x0) + " " + n(box.x1) + " " + n(box.y0) + " " + n(box.y1);
  for (std::size_t k = 0; k < channels; ++k) decode += " 0 1";
  const char* space = *model == ColorModel::Gray   ? "/DeviceGray"
                      : *model == ColorModel::Cmyk ? "/DeviceCMYK"
                                                   : "/DeviceRGB";
  auto num = w.file.add_stream(
      ObjectBody{}.raw(std::string("<</ShadingType ") + (triangles ? "4" : "6") + "/ColorSpace" + space +
                       "/BitsPerCoordinate 32/BitsPerComponent 16/BitsPerFlag 8/Decode[" + decode + "]>>"),
      data, w.settings.compress);
  if (!num) return std::nullopt;
  const std::string name = w.fresh("Sh");
  w.names[name] = *num;
  return name;
}

// A mesh drawn plainly: no look of its own beyond its points.
const tindrel_doc::node::kind::Mesh* plain_mesh(const Node& node) {
  const auto* m = std::get_if<k::Mesh>(&node.kind);
  if (!m || !node.visible || node.opacity < 1 || node.blend != tindrel_doc::BlendMode::Normal || node.isolate ||
      node.knockout == tindrel_doc::node::KnockoutMode::on || !node.appearance->items.empty() ||
      !node.appearance->effects.empty())
    return nullptr;
  const auto& ex = node.extras_or_default();
  return ex.mask && !(*ex.mask)->disabled ? nullptr : m;
}

// The children as one mesh shading when they are all plain meshes; false when they aren't, or the
// shading can't hold them.
bool write_meshes(ExportContext& w, std::string& out, const tindrel_doc::Children& children) {
  std::vector<const tindrel_doc::node::kind::Mesh*> meshes;
  for (const auto& c : children) {
    const auto* m = c ? plain_mesh(*c) : nullptr;
    if (!m) return false;
    meshes.push_back(m);
  }
  if (meshes.empty()) return false;
  const auto name = mesh_shading(w, meshes);
  if (!name) return false;
  out += "q\n/" + *name + " sh\nQ\n";
  return true;
}

std::expected<void, PdfError> write_content(ExportContext& w, std::string& out, const Node& node, int depth) {
  if (const auto* layer = std::get_if<k::Layer>(&node.kind)) {
    if (layer->template_) return {};
    if (!layer->printable && !w.include_non_printing) return {};
    if (auto it = w.layer_numbers.find(&node); w.layers_on && it != w.layer_numbers.end()) {
      // A PDF layer: the content marked with its optional-content group.
      out += "/OC/" + layer_property_name(it->second) + " BDC\n";
      const bool saved = w.layers_on;
      Node inner = node;
      std::get<k::Layer>(inner.kind).printable = true;
      w.layer_numbers.erase(&inner);
      auto r = write_content(w, out, inner, depth);
      w.layers_on = saved;
      out += "EMC\n";
      return r;
    }
    if (layer->clip && !layer->children.empty()) {
      k::Group g;
      g.clip = true;
      g.children = layer->children;
      Node copy = Node::make(node.id, g);
      return write_content(w, out, copy, depth);
    }
    return write_children(w, out, layer->children, depth);
  }
  if (const auto* g = std::get_if<k::Group>(&node.kind)) {
    if (g->clip && !g->children.empty()) {
      // The renderer's clip shape: text clips through its glyphs, and several clip paths clip to
      // their union whatever their directions.
      const auto& first = *g->children.front();
      const auto joined = tindrel_effects::node_paths_joined(first);
      if (!joined || joined->path.empty()) return {};
      const bool eo = joined->rule == tindrel_doc::node::FillRule::EvenOdd;
      out += "q\n" + curve_text(joined->path) + (eo ? "W* n\n" : "W n\n");
      // The clipping node's own paint, split as the renderer splits it: its fill inside the clip
      // under the content, its stroke unclipped over it.
      const auto [fill, stroke] = tindrel_doc::node::split_fill_stroke(first);
      if (fill)
        if (auto r = write_node(w, out, *fill, depth + 1); !r) return r;
      const tindrel_doc::Children rest(g->children.begin() + 1, g->children.end());
      if (auto r = write_children(w, out, rest, depth); !r) return r;
      out += "Q\n";
      if (stroke) return write_node(w, out, *stroke, depth + 1);
      return {};
    }
    if (write_meshes(w, out, g->children)) return {};
    return write_children(w, out, g->children, depth);
  }
  if (const auto* p = std::get_if<k::Path>(&node.kind)) {
    if (p->guide) return {};
    write_path_appearance(w, out, p->data, p->rule == tindrel_doc::node::FillRule::EvenOdd, *node.appearance, Layers::All);
    return {};
  }
  if (const auto* cp = std::get_if<k::CompoundPath>(&node.kind)) {
    // Painted with its own appearance only, as on screen: the members' appearances are not drawn.
    tindrel_geom::path::PathData data;
    for (const auto& c : cp->children)
      if (const auto* cpath = std::get_if<k::Path>(&c->kind))
        data.subpaths.insert(data.subpaths.end(), cpath->data.subpaths.begin(), cpath->data.subpaths.end());
    write_path_appearance(w, out, data, cp->rule == tindrel_doc::node::FillRule::EvenOdd, *node.appearance, Layers::All);
    return {};
  }
  if (const auto* type = std::get_if<k::Type>(&node.kind)) return write_text(w, out, node, *type->text, depth);
  if (const auto* im = std::get_if<k::Image>(&node.kind)) return write_image(w, out, *im->image);
  if (const auto* sym = std::get_if<k::Symbol>(&node.kind)) {
    const auto it = std::find_if(w.doc.symbols.begin(), w.doc.symbols.end(),
                                 [&](const auto& s) { return s.name == sym->symbol; });
    if (it == w.doc.symbols.end() || !it->art) return {};
    // As the engine draws it: a copy tinted by the instance's fill and moved into place, so that
    // its stroke widths are not scaled with it.
    Node copy = tindrel_brush::tinted_symbol_copy(*it->art, node);
    copy.transform(sym->xf, tindrel_doc::node::TransformOptions{});
    // Written whatever the page area and its visibility, as the symbol's own art.
    const auto cull = std::exchange(w.cull, std::nullopt);
    auto r = write_forced(w, out, copy, depth + 1);
    w.cull = cull;
    return r;
  }
  if (const auto* m = std::get_if<k::Mesh>(&node.kind);
      m && node.appearance->items.empty() && node.appearance->effects.empty()) {
    const tindrel_doc::node::kind::Mesh* one[] = {m};
    if (const auto name = mesh_shading(w, one)) {
      out += "q\n/" + *name + " sh\nQ\n";
      return {};
    }
  }
  // Live kinds: their expansion.
  // Through the engine's hooks, so symbols and text inside the live content and distorted pattern
  // fills come out as on screen.
  auto expanded = tindrel_doc::live::expand_to_group(node, tindrel_effects::live_expand_context(&w.doc));
  if (!expanded) {
    if (auto coarse = coarse_mesh_group(node)) return write_content(w, out, *coarse, depth + 1);
    add_note(w.notes, std::string("a ") + tindrel_doc::node::kind_name(node) + " that can't be expanded was left out");
    return {};
  }
  if (std::holds_alternative<k::Group>(expanded->kind) || std::holds_alternative<k::Path>(expanded->kind) ||
      std::holds_alternative<k::CompoundPath>(expanded->kind) || std::holds_alternative<k::Image>(expanded->kind))
    return write_content(w, out, *expanded, depth + 1);
  return {};
}

// A knockout group of plain paths painted in solid colours needs no group: each paint shows only
// where no later one covers, so each is written as its area less the areas painted after it, at
// its own opacity times the group's, and the last one as it is. False when the group holds
// anything else, or its areas can't be cut; it is then written as a group.
bool write_knockout_flat(ExportContext& w, std::string& out, const Node& node) {
  namespace bo = tindrel_pathops::boolean;
  using tindrel_doc::BlendMode;
  if (node.blend != BlendMode::Normal || node.isolate) return false;
  const auto& ex = node.extras_or_default();
  if (ex.mask && !(*ex.mask)->disabled) return false;
  struct Paint {
    const tindrel_geom::path::PathData* data;
    bool even_odd;
    const tindrel_doc::FillLayer* fill;
    const tindrel_doc::StrokeLayer* stroke;
  };
  std::vector<Paint> paints;
  auto take = [&](const Node& n) {
    const auto* p = std::get_if<k::Path>(&n.kind);
    if (!p || p->guide || n.blend != BlendMode::Normal || n.opacity < 1 || n.isolate ||
        n.knockout == tindrel_doc::node::KnockoutMode::on || !n.appearance->effects.empty())
      return false;
    const auto& nx = n.extras_or_default();
    if (nx.mask && !(*nx.mask)->disabled) return false;
    const bool eo = p->rule == tindrel_doc::node::FillRule::EvenOdd;
    for (const auto& item : n.appearance->items) {
      if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item)) {
        if (!f->visible || std::holds_alternative<tindrel_color::NoPaint>(f->paint)) continue;
        if (!std::holds_alternative<tindrel_color::SolidPaint>(f->paint) || f->blend != BlendMode::Normal ||
            !f->effects.empty() || overprints(w, f->overprint, f->paint))
          return false;
        paints.push_back({&p->data, eo, f, nullptr});
      } else if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
        if (!st->visible || std::holds_alternative<tindrel_color::NoPaint>(st->paint) || !(st->width > 0)) continue;
        if (!std::holds_alternative<tindrel_color::SolidPaint>(st->paint) || st->blend != BlendMode::Normal ||
            !st->effects.empty() || st->brush || !tindrel_effects::stroke::stroke_is_plain(*st) ||
            overprints(w, st->overprint, st->paint))
          return false;
        paints.push_back({&p->data, eo, nullptr, st});
      } else {
        return false;
      }
    }
    return true;
  };
  if (const auto* g = std::get_if<k::Group>(&node.kind)) {
    if (g->clip) return false;
    for (const auto& c : g->children)
      if (c && c->visible && !take(*c)) return false;
  } else if (!take(node)) {
    return false;
  }
  if (paints.size() > 8) return false;
  const double group_alpha = std::clamp(double(node.opacity), 0.0, 1.0);
  // A fill and then a stroke of one path: the fill-and-stroke operator, which readers composite
  // as such a group by itself.
  if (paints.size() == 2 && paints[0].fill && paints[1].stroke && paints[0].data == paints[1].data &&
      paints[1].stroke->align == tindrel_doc::StrokeAlign::Center) {
    const auto& f = *paints[0].fill;
    const auto& st = *paints[1].stroke;
    out += "q\n" + opacity_state(w, f.opacity * group_alpha, st.opacity * group_alpha, BlendMode::Normal) +
           writer_paint(w, std::get<tindrel_color::SolidPaint>(f.paint), false) + stroke_state(w, st) +
           curve_text(tindrel_geom::path::path_data_to_curve_path(*paints[0].data)) + (paints[0].even_odd ? "B*\nQ\n" : "B\nQ\n");
    return true;
  }
  auto area = [](const Paint& p) {
    if (p.fill) return *p.data;
    return tindrel_effects::stroke::outline_with_arrowheads(
        *p.data, p.even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero, *p.stroke);
  };
  // What each paint keeps, from the last one back.
  std::vector<std::optional<tindrel_geom::path::PathData>> kept(paints.size());
  tindrel_geom::path::PathData later;
  auto rule = [](const Paint& p) { return p.fill && p.even_odd ? bo::FillRule::EvenOdd : bo::FillRule::NonZero; };
  for (std::size_t i = paints.size(); i-- > 0;) {
    const auto a = area(paints[i]);
    if (i + 1 == paints.size()) {
      later = a;
      continue;
    }
    auto cut = bo::boolean_op(a, rule(paints[i]), later, bo::FillRule::NonZero, bo::BooleanOp::Difference, 0.01);
    if (!cut) return false;
    kept[i] = std::move(*cut);
    if (i > 0) {
      auto joined = bo::boolean_op(later, bo::FillRule::NonZero, a, rule(paints[i]), bo::BooleanOp::Union, 0.01);
      if (!joined) return false;
      later = std::move(*joined);
    }
  }
  for (std::size_t i = 0; i < paints.size(); ++i) {
    const auto& p = paints[i];
    const double alpha = (p.fill ? p.fill->opacity : p.stroke->opacity) * group_alpha;
    if (kept[i]) {
      const auto& paint = p.fill ? p.fill->paint : p.stroke->paint;
      write_fill(w, out, tindrel_geom::path::path_data_to_curve_path(*kept[i]), false, paint, alpha, BlendMode::Normal);
    } else if (p.fill) {
      write_fill(w, out, tindrel_geom::path::path_data_to_curve_path(*p.data), p.even_odd, p.fill->paint, alpha,
                 BlendMode::Normal);
    } else {
      write_stroke(w, out, *p.data, p.even_odd, *p.stroke, alpha);
    }
  }
  return true;
}

// The node's own compositing (opacity, blend, isolation, mask, knockout) around its content.
std::expected<void, PdfError> write_composited(ExportContext& w, std::string& out, const Node& node, int depth,
                                               bool masked, bool knockout_on, bool knockout);

}  // namespace

std::expected<void, PdfError> write_node(ExportContext& w, std::string& out, const Node& node, int depth) {
  if (depth > kMaxDepth) {
    add_note(w.notes, "artwork nested too deeply was left out");
    return {};
  }
  if (!node.visible && !(w.layers_on && w.layer_numbers.contains(&node))) return {};
  // Artwork wholly off the page is left out (layers are always entered).
  if (w.cull && !std::holds_alternative<k::Layer>(node.kind)) {
    const auto b = node.visual_bounds();
    const Rect& a = *w.cull;
    if (b && (b->x1 < a.x0 || b->x0 > a.x1 || b->y1 < a.y0 || b->y0 > a.y1)) return {};
  }
  for (const auto& e : node.appearance->effects)
    if (e.visible && tindrel_effects::is_raster_effect(e.id)) {
      add_note(w.notes, std::string("raster effects (shadows, glows, blur, feather) on ") + tindrel_doc::node::kind_name(node) +
                            " objects are left out of the PDF");
      break;
    }
  const auto& ex = node.extras_or_default();
  const bool masked = ex.mask && !(*ex.mask)->disabled && (*ex.mask)->art;
  const bool knockout = node.knockout == tindrel_doc::node::KnockoutMode::on;
  // Effective knockout: a layer or group left neutral inherits it from the group it is in, so that
  // its own children knock each other out when it is composited as a form of its own.
  const bool group_kind = std::holds_alternative<k::Layer>(node.kind) || std::holds_alternative<k::Group>(node.kind);
  const bool effective = group_kind && (knockout || (node.knockout == tindrel_doc::node::KnockoutMode::neutral && w.knockout));
  const bool inherited = std::exchange(w.knockout, effective);
  auto r = write_composited(w, out, node, depth, masked, knockout, effective || knockout);
  w.knockout = inherited;
  return r;
}

namespace {

std::expected<void, PdfError> write_composited(ExportContext& w, std::string& out, const Node& node, int depth,
                                               bool masked, bool knockout_on, bool knockout) {
  const auto& ex = node.extras_or_default();
  const bool composite = node.opacity < 1 || node.blend != tindrel_doc::BlendMode::Normal || node.isolate || masked ||
                         knockout_on;
  if (!composite) return write_content(w, out, node, depth);
  if (knockout && write_knockout_flat(w, out, node)) return {};
  std::string inner;
  if (auto r = write_content(w, inner, node, depth); !r) return r;
  if (inner.empty()) return {};
  std::string mask_state;
  if (masked)
    if (auto r = opacity_mask(w, **ex.mask, depth, mask_state); !r) return r;
  auto form = group_form(w, inner, node.isolate || masked, knockout,
                         holds_unbounded(node) ? std::nullopt : node.visual_bounds());
  if (!form) return std::unexpected(form.error());
  out += "q\n" + opacity_state(w, std::clamp(double(node.opacity), 0.0, 1.0), 1, node.blend) + mask_state + "/" +
         *form + " Do\nQ\n";
  return {};
}

}  // namespace

std::expected<void, PdfError> write_children(ExportContext& w, std::string& out, const tindrel_doc::Children& children,
                                             int depth) {
  for (const auto& c : children)
    if (c)
      if (auto r = write_node(w, out, *c, depth + 1); !r) return r;
  return {};
}

}  // namespace tindrel_pdf::exporting
