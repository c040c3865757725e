// The trace driver: a colour-region result becomes SVG text. Every shared edge is fitted (curve or
// primitive), crossing rings are repaired, mirror symmetry is imposed on the fits, the fills are
// finished and the emitter writes the document; six summary notes describe the run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>

#include <tbb/task_group.h>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/alpha_faces.hpp"
#include "tracer/scrivet-cli/editable.hpp"
#include "tracer/scrivet-cli/emit.hpp"
#include "tracer/scrivet-cli/fast_note.hpp"
#include "tracer/scrivet-cli/mono.hpp"
#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-cli/rings_repair.hpp"
#include "tracer/scrivet-cli/shadow_paint.hpp"
#include "tracer/scrivet-cli/uncertainty.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/gradient/svg.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"
#include "tracer/scrivet-trace/stage_timer.hpp"
#include "tracer/scrivet-trace/symmetry/symmetry.hpp"

namespace scrivet_cli::pipeline {

namespace grad = scrivet_trace::gradient;
namespace planar = scrivet_trace::planar;
using tl::num::fixed;
using tl::num::integer;

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_f32(std::string& out, float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}
// The operating system's error text when the file could not be written whole.
std::optional<std::string> write_text_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (f) f.close();
  if (!f) return std::string(std::strerror(errno));
  return std::nullopt;
}
std::string count(std::size_t v) { return integer(static_cast<std::uint64_t>(v)); }

emit::FaceFill face_fill(const grad::RegionFill& fill) {
  if (const auto* flat = fill.as_flat()) return emit::FaceFill::flat_colour(flat->colour);
  const auto colours = fill.colour_list();
  emit::FaceFill out;
  out.flat = false;
  out.start = colours.front();
  out.end = colours.back();
  out.colour = {(out.start[0] + out.end[0]) / 2.0f, (out.start[1] + out.end[1]) / 2.0f,
                (out.start[2] + out.end[2]) / 2.0f};
  out.paint = [fill](const std::string& id) {
    auto g = grad::svg::fill_svg(fill, id);
    return std::pair<std::string, std::string>{std::move(g.defs), std::move(g.paint)};
  };
  return out;
}

std::optional<emit::Primitive> to_primitive(const PrimitiveShape& s) {
  switch (s.kind) {
    case 0: return emit::Circle{s.params[0], s.params[1], s.params[2]};
    case 1: return emit::Ellipse{s.params[0], s.params[1], s.params[2], s.params[3], s.params[4]};
    case 2: return emit::RoundRect{s.params[0], s.params[1], s.params[2], s.params[3], s.params[4]};
    default: return std::nullopt;
  }
}

// The primitive centred on its own mirror axis; true when it changed anything to change.
bool centre_on_axis(PrimitiveShape& s, std::uint8_t kind, double position) {
  const double axis = position / 2.0;
  switch (s.kind) {
    case 0: s.params[kind == 0 ? 1 : 2] = axis; return true;
    case 1:
      s.params[2] = std::round(s.params[2] / (std::numbers::pi / 2)) * (std::numbers::pi / 2);
      s.params[kind == 0 ? 3 : 4] = axis;
      return true;
    case 2:
      if (kind == 0) s.params[0] = (position - s.params[2]) / 2.0;
      else s.params[1] = (position - s.params[3]) / 2.0;
      return true;
    default: return false;
  }
}

PrimitiveShape reflect_primitive(PrimitiveShape s, std::uint8_t kind, double position) {
  switch (s.kind) {
    case 0: s.params[kind == 0 ? 1 : 2] = position - s.params[kind == 0 ? 1 : 2]; break;
    case 1:
      if (kind == 0) {
        s.params[3] = position - s.params[3];
        s.params[2] = std::numbers::pi - s.params[2];
      } else {
        s.params[4] = position - s.params[4];
        s.params[2] = -s.params[2];
      }
      break;
    case 2:
      if (kind == 0) s.params[0] = position - (s.params[0] + s.params[2]);
      else s.params[1] = position - (s.params[1] + s.params[3]);
      break;
    default: break;
  }
  return s;
}

}  // namespace

std::vector<std::optional<emit::AlphaPaint>> prepare_fades(const std::vector<std::optional<grad::FadePair>>& fades,
                                                           std::size_t regions) {
  const auto per_face = face_paints(fades, 0, regions);
  std::vector<std::optional<emit::AlphaPaint>> out(regions);
  for (std::size_t k = 0; k < regions; ++k) {
    if (!per_face[k]) continue;
    const grad::FadePair fade = *per_face[k];
    emit::AlphaPaint p;
    if (const auto* flat = fade.opacity.as_flat()) p.flat_opacity = flat->colour[0];
    p.paint = [fade](const std::string& id) {
      auto g = grad::svg::fade_svg(fade, id);
      return std::pair<std::string, std::string>{std::move(g.defs), std::move(g.paint)};
    };
    out[k] = std::move(p);
  }
  return out;
}

std::string planar_map_dump(const planar::PlanarMap& map, std::uint32_t width, std::uint32_t height) {
  std::string out;
  put_u32(out, width);
  put_u32(out, height);
  put_u32(out, static_cast<std::uint32_t>(map.face_count));
  put_u32(out, static_cast<std::uint32_t>(map.edges.size()));
  for (const auto& e : map.edges) {
    put_u32(out, e.left);
    put_u32(out, e.right);
    out.push_back(static_cast<char>(e.closed ? 1 : 0));
    put_u32(out, static_cast<std::uint32_t>(e.points.size()));
    for (std::size_t i = 0; i < e.points.size(); ++i) {
      put_f32(out, static_cast<float>(e.points[i].x));
      put_f32(out, static_cast<float>(e.points[i].y));
      put_f32(out, i < e.sigmas.size() ? static_cast<float>(e.sigmas[i]) : 0.1f);
    }
  }
  return out;
}

TraceAnswer trace_from_labels(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair,
                              const std::optional<alpha::AlphaInput>& layers, scrivet_trace::PlanarTrace colour) {
  namespace progress = scrivet_core::progress;
  // 1. Map dump instead of a trace.
  if (const auto dump = scrivet_core::env_string("SCRIVET_DUMP_MAP")) {
    const std::string bytes = planar_map_dump(colour.map, static_cast<std::uint32_t>(image.width),
                                              static_cast<std::uint32_t>(image.height));
    std::ofstream f(*dump, std::ios::binary | std::ios::trunc);
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (f) f.close();
    if (!f) return std::unexpected(TraceStop::map_dump_failed(std::strerror(errno)));
    return std::unexpected(TraceStop::map_dumped(*dump));
  }
  // 2. Flat input.
  if (colour.palette.size() < 2) {
    // Written whatever `quiet` says: the caller is told its picture holds nothing to trace.
    std::fputs("warning: nothing to trace -- the image is a single flat colour\n", stderr);
    if (settings.strict) return std::unexpected(TraceStop::flat_input());
  }
  // 3. Fit inputs.
  scrivet_trace::StageTimer timer;
  progress::stage("fit_dp");
  const std::vector<std::uint16_t> labels = colour.labels;
  const double scale = detail_scale(image, settings).first;
  const auto& edges = colour.map.edges;
  const std::vector<scrivet_core::SigmaPoints> inputs = edge_fit_inputs(edges, scale);
  std::vector<double> multiplier(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) multiplier[i] = edges[i].weight * settings.lambda;
  const scrivet_fit::FitParams repair_pair{pair.tau, settings.lambda * pair.size_penalty};
  // The region fills need no boundary, nor does the soft-shadow search over them (a few tenths of a
  // second at 2048 px): it runs beside the edge fits, which leave threads idle behind their longest ring.
  std::vector<grad::RegionFill> fills;
  fills.reserve(colour.fits.size());
  for (std::size_t k = 0; k < colour.fits.size(); ++k)
    fills.push_back(finalize_fill(colour.fits[k].fill, k, settings, colour.region_ink, colour.palette));
  const bool find_shadows = !settings.monochrome && !settings.flat_fills &&
                            !scrivet_trace::colour_cap_reached(colour_config(settings), colour.palette.size());
  std::vector<scrivet_trace::alpha::SoftShadow> found_shadows;
  tbb::task_group shadow_search;
  const bool timing = scrivet_core::env_flag("SCRIVET_TIMING");
  if (find_shadows)
    shadow_search.run([&] {
      const scrivet_core::Instant started = std::chrono::steady_clock::now();
      found_shadows = scrivet_trace::alpha::find_soft_shadows(image, labels, fills);
      // Its own line, as it runs beside the fits and its time shows in no lap of its own.
      if (timing)
        std::fputs(scrivet_trace::StageTimer::timing_line("soft_shadows", scrivet_core::elapsed_ms(started)).c_str(),
                   stderr);
    });
  // The faces' areas and outline lengths, which the hairlines and the thin-face repairs below all
  // read: as the planar stages counted them, else counted once, at the first that asks.
  std::optional<scrivet_trace::FaceSizes> face_sizes;
  auto sizes = [&]() -> const scrivet_trace::FaceSizes* {
    const std::uint64_t faces = colour.map.face_count;
    if (colour.face_sizes.area.size() == faces && colour.face_sizes.cracks.size() == faces) return &colour.face_sizes;
    if (!face_sizes)
      face_sizes = scrivet_trace::face_area_and_cracks(labels, image.width, image.height, colour.map.face_count);
    return &*face_sizes;
  };
  // 4-5. Fit every edge.
  progress::set_work("boundaries fitted", 0, edges.size());
  tl::Mutex<std::vector<FitTime>> ring_work;
  std::vector<BoundaryFit> fits;
  if (settings.fast) {
    // Where the hairlines took their coverage's width, their sides are fitted closer (see below).
    std::vector<std::uint8_t> hairline;
    if (colour.line_widths)
      hairline = hairline_edges(edges, labels, image.width, image.height, colour.map.face_count, sizes());
    scrivet_trace::fast::FastFitSettings fast_fit = kFastFitSettings;
    // Flat art in grain: its boundaries step a pixel out and back all along (smooth::smooth_ring).
    fast_fit.grain = colour.grain && !colour.grain_lines;
    fits = fit_boundaries_fast(edges, colour.fits, fast_fit, hairline);
  } else {
    const FitContext ctx{progress::current(), pair, timing, &ring_work, colour.line_widths, image.width, image.height};
    // On clean art only: in noise a thin face is grain, not a line. A block-coded copy's hairlines
    // took their widths (its noise is the blocks').
    std::vector<std::uint8_t> hairline;
    if (colour.line_widths || colour.noise_sigma <= scrivet_trace::regions::kCleanNoise)
      hairline = hairline_edges(edges, labels, image.width, image.height, colour.map.face_count, sizes());
    fits = fit_boundaries(ctx, edges, inputs, multiplier, colour.fits, std::nullopt, hairline);
  }
  // In grain a line's pieces cut off by its noise are fitted as thin rings, which the fit may close up.
  if (colour.grain) keep_line_pieces(edges, colour.fits, fits);
  std::vector<TracedPath> paths;
  std::vector<PrimitiveShape> shapes;
  std::vector<std::optional<scrivet_fit::tangents::PointTangents>> tangents;
  paths.reserve(fits.size());
  shapes.reserve(fits.size());
  tangents.reserve(fits.size());
  for (auto& f : fits) {
    paths.push_back(std::move(f.path));
    shapes.push_back(f.shape);
    tangents.push_back(std::move(f.tangents));
  }
  fits.clear();
  timer.lap("fit_dp");
  // Fast mode repairs no ring, but the thin faces below are part of this stage in both modes.
  progress::stage("repair");
  // 6. Timing line.
  if (timing) {
    auto guard = ring_work.lock_or_panic("ring-work list");
    std::fputs(fit_timing_line(*guard).c_str(), stderr);
  }
  // 7-8. Face rings and repair.
  const planar::FaceRings face_rings = planar::face_rings(colour.map);
  const std::vector<std::vector<Ring>> rings = path_rings(face_rings);
  std::uint64_t refits = 0;
  if (!settings.no_repair && !settings.fast)
    refits = rings::repair_rings(rings, paths, inputs, repair_pair, std::move(tangents));
  // On clean art only: in noise a thin face is grain, and drawing it whole would show the grain. Where
  // the hairlines took their coverage's width, a fit is measured against that ink, not the pixels. In
  // quality mode the pixel corners replace a fit only where they lie closer to the picture; fast
  // mode's fits keep to the pixels less closely, and it redraws as before.
  if (colour.image_noise.value_or(colour.noise_sigma) <= scrivet_trace::regions::kCleanNoise) {
    const InkImage ink_image{&image, fills};
    // Only the thin faces' ink areas are read, as keep_thin_face_areas tells them by these sizes.
    std::vector<std::uint8_t> thin_faces;
    if (const scrivet_trace::FaceSizes* s = sizes();
        colour.line_widths && s->area.size() == rings.size() && s->cracks.size() == rings.size()) {
      thin_faces.resize(rings.size());
      for (std::size_t f = 0; f < rings.size(); ++f)
        thin_faces[f] = s->area[f] != 0 && 4 * s->area[f] < 5 * s->cracks[f];
    }
    keep_thin_face_areas(
        edges, rings, labels, image.width, image.height, colour.region_ink, whole_pixels(image, labels, fills, 0.08f, true),
        colour.line_widths ? face_ink_areas(image, labels, fills, rings.size(), thin_faces) : std::vector<double>{},
        settings.fast ? nullptr : &ink_image, paths, sizes());
  }
  // In grain a line's sides are fitted each within the noise, and where one strays into the line the
  // line breaks: its pixels short of their ink are covered again. So too a JPEG copy's one-pixel necks.
  if (colour.grain)
    widen_grain_lines(rings, image, labels, colour.region_ink, fills, paths,
                      settings.fast ? kFastGrainLineShares : GrainLineShares{}, sizes());
  else if (colour.block_coded)
    widen_grain_lines(rings, image, labels, colour.region_ink, fills, paths, kBlockLineShares, sizes());
  timer.lap("repair");
  // 9. Segment census.
  std::uint64_t cubics = 0, lines = 0;
  for (const auto& p : paths)
    for (const auto& s : p.segments) {
      if (std::holds_alternative<pathdata::Cubic>(s)) ++cubics;
      else if (std::holds_alternative<pathdata::Line>(s)) ++lines;
    }
  // 10. Symmetry.
  std::uint64_t reflected = 0;
  const auto& mirrors = colour.mirror_set;
  if (!mirrors.mirrors.empty()) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      for (const auto& m : scrivet_trace::symmetry::self_mirrors(mirrors, i)) {
        if (centre_on_axis(shapes[i], static_cast<std::uint8_t>(m.axis), static_cast<double>(m.span))) ++reflected;
      }
      const auto src = scrivet_trace::symmetry::mirror_source(mirrors, i);
      if (src && src->partner < i) {
        const auto kind = static_cast<std::uint8_t>(src->mirror.axis);
        TracedPath r = reflect_path(paths[src->partner], kind, src->mirror.span);
        paths[i] = src->reversed ? r.reversed() : std::move(r);
        shapes[i] = reflect_primitive(shapes[src->partner], kind, static_cast<double>(src->mirror.span));
        ++reflected;
      }
    }
  }
  // 11. Fills (made before the fits).
  std::uint64_t gradients = 0;
  for (const auto& f : fills) gradients += f.is_flat() ? 0 : 1;
  timer.lap("fills");
  progress::stage("emit");
  // 12. Opacity and layers.
  const std::size_t faces = static_cast<std::size_t>(colour.map.face_count);
  alpha::FaceAlpha fa = alpha::face_alpha(image, settings, layers, faces, labels, image.width, image.height);
  if (layers && settings.native_alpha) {
    for (std::size_t k = 0; k < colour.region_ink.size(); ++k) {
      const std::uint64_t ink = colour.region_ink[k];
      const float v = ink < colour.palette.size() ? colour.palette.alpha_of(ink) : 1.0f;
      if (k < fa.clear.size()) fa.clear[k] = v < 0.05f;
      if (k < fa.opacity.size()) fa.opacity[k] = (v < 0.05f || v > 0.98f) ? 1.0f : v;
    }
    for (std::size_t k = 0; k < colour.extra.size(); ++k) {
      if (!colour.extra[k]) continue;
      if (k < fa.clear.size()) fa.clear[k] = false;
      if (k < fa.opacity.size()) fa.opacity[k] = 0.5f;
    }
  }
  std::vector<emit::Rgb> palette_rgb(colour.palette.srgb.begin(), colour.palette.srgb.end());
  std::optional<alpha::TranslucentLayers> found_layers;
  if (settings.find_layers)
    found_layers = alpha::translucent_layers(settings, colour.map, colour.region_ink, fills, palette_rgb, labels);
  // 13. Fades as opacity paints.
  std::vector<std::optional<emit::AlphaPaint>> alpha_paints = prepare_fades(colour.extra, faces);
  // 14. Editability.
  emit::Primitives primitives;
  primitives.reserve(shapes.size());
  for (const auto& s : shapes) primitives.push_back(to_primitive(s));
  if (settings.editability) {
    const auto stats = editable::make_editable(paths, inputs, primitives);
    if (!settings.quiet) std::fputs(editable::summary_line(stats).c_str(), stderr);
  }
  // 15. Emission.
  emit::EmitInput in;
  in.region_rings = rings;
  in.edge_paths = paths;
  in.primitives = primitives;
  in.fills.reserve(fills.size());
  for (const auto& f : fills) in.fills.push_back(face_fill(f));
  in.palette = palette_rgb;
  in.labels = colour.region_ink;
  in.clear = fa.clear;
  in.cutout = settings.cutout;
  in.native_alpha = settings.native_alpha;
  in.no_background = settings.no_background;
  in.opacities = fa.opacity;
  in.alpha_ramps = fa.ramps;
  in.alpha_paints = std::move(alpha_paints);
  in.matte = fa.matte;
  in.width = static_cast<std::uint32_t>(image.width);
  in.height = static_cast<std::uint32_t>(image.height);
  in.harmonize = settings.harmonize && !settings.fast;
  in.harmonize_threshold = settings.harmonize_threshold;
  in.use_symbols = settings.use_symbols;
  std::vector<scrivet_trace::alpha::SoftShadow> shadows;
  shadow_search.wait();
  if (find_shadows) shadows = draw_soft_shadows(std::move(found_shadows), colour.map, in);
  std::string svg;
  std::optional<std::string> mono_note;
  if (settings.monochrome) {
    mono::MonoInput mi;
    mi.map = &colour.map;
    mi.face_rings = rings;
    mi.edge_paths = paths;
    mi.labels = labels;
    mi.fills = fills;
    mi.palette_index = colour.region_ink;
    mi.palette = palette_rgb;
    mi.clear.assign(fa.clear.begin(), fa.clear.end());
    mi.opacity = fa.opacity;
    auto m = mono::monochrome_svg(mi, primitives, settings.no_background);
    svg = std::move(m.svg);
    mono_note = std::move(m.note);
  } else {
    svg = emit::emit_svg(in);
  }
  if (!settings.monochrome && found_layers && !found_layers->layers.empty()) {
    // The ground as it is with the layers taken away: each member face joins the face of its ground
    // colour, so the layered variant draws fewer ground shapes beneath the layers.
    emit::EmitInput layered = in;
    const auto table = layer_relabel(*found_layers, alpha::face_colours(fills, colour.region_ink, palette_rgb, 0, faces),
                                     faces);
    const auto merged = shadow_relabel(shadows, faces);
    const planar::PlanarMap ground = relabelled_edges(colour.map, colour.map.face_count, [&](planar::FaceId f) {
      const planar::FaceId g = f < table.size() ? table[f] : f;
      return g < merged.size() ? merged[g] : g;
    });
    layered.region_rings = path_rings(planar::face_rings(ground));
    layered.layer_set = emit::LayerSet{*found_layers, layer_rings(found_layers->layers, colour.map)};
    std::string b = emit::emit_svg(layered);
    if (keep_layered(b, svg, settings.quiet)) svg = std::move(b);
  }
  timer.lap("emit");
  // 16. Confidence bands beside the trace; a failed write never stops it.
  if (settings.bands_path) {
    const std::string bands =
        uncertainty::confidence_bands_svg(svg, edges, image.width, image.height, settings.bands_scale);
    if (const auto err = write_text_file(*settings.bands_path, bands))
      std::fputs(("could not write the confidence bands to " + *settings.bands_path + ": " + *err + "\n").c_str(),
                 stderr);
  }
  // 17. Notes.
  std::vector<std::string> notes;
  if (settings.fast) notes.push_back(fast_mode_note(settings));
  if (mono_note) notes.push_back(std::move(*mono_note));
  std::uint64_t primitive_count = 0;
  for (const auto& s : shapes) primitive_count += s.kind != -1 ? 1 : 0;
  notes.push_back("palette       " + count(colour.palette.size()) + " colours, " + count(faces) + " faces (" +
                  integer(gradients) + " gradient)");
  notes.push_back("planar map    " + count(edges.size()) + " shared edges (" + integer(primitive_count) +
                  " primitive)");
  if (colour.bopt) {
    const auto& b = *colour.bopt;
    std::string line = "boundary solve  E " + fixed(b.initial_energy, 1) + " -> " + fixed(b.final_energy, 1) + " in " +
                       integer(b.iterations) + " iteration(s), " + integer(b.moved_points) + " point(s) moved";
    if (b.scale < 1.0) line += ", scaled to " + fixed(b.scale * 100.0, 0) + "% to stay simple";
    notes.push_back(std::move(line));
  } else {
    notes.push_back("boundary solve  no gain");
  }
  if (!mirrors.mirrors.empty())
    notes.push_back("symmetry      " + count(mirrors.mirrors.size()) + " mirror(s), " + integer(colour.symmetry) +
                    " point(s) averaged, " + integer(reflected) + " fit(s) reflected");
  else
    notes.push_back("symmetry      none in the label map");
  notes.push_back("repair        " + integer(refits) + " boundary refit(s) to stop rings crossing");
  std::uint64_t measured = 0;
  for (const auto& e : edges) measured += e.points.size();
  const std::uint64_t segs = lines + cubics;
  notes.push_back("segments      " + integer(segs) + "  (" + integer(lines) + " line, " + integer(cubics) +
                  " cubic) from " + integer(measured) + " measured points, " +
                  fixed(static_cast<double>(measured) / static_cast<double>(std::max<std::uint64_t>(segs, 1)), 1) +
                  "x reduction");
  return TracedSvg{std::move(svg), std::move(notes)};
}

}  // namespace scrivet_cli::pipeline
