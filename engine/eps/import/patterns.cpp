// Patterns as colours: a tiling pattern's PaintProc is captured once, in its own space, as a
// pattern definition of the document; a shading pattern becomes a gradient, or a mesh shading
// that fills paint clipped to their path.
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "common/numbers.hpp"
#include "engine/eps/import/functions.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/lookups.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/eps/import/shading.hpp"
#include "engine/eps/import/try.hpp"
#include "engine/render/hash.hpp"

namespace tindrel_eps::import {

std::uint64_t pattern_cell_hash(const PatternCellKey& key) {
  tindrel_render::SipHasher13 h;
  // The procedure is identified by its address and range, not its contents, so the hash is
  // meaningful only within one run and equal procedures built separately do not share a cell.
  h.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.proc)));
  h.write_u64(key.proc_off);
  h.write_u64(key.proc_len);
  h.write_u64(4);
  // Adding 0.0 turns -0.0 into 0.0. The two compare equal, so they must also hash alike or the
  // cache lookup would miss.
  for (double v : key.cell) h.write_u64(std::bit_cast<std::uint64_t>(v + 0.0));
  auto write_f32 = [&](float f) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    // The bytes are written out low first, so the hash input does not depend on the byte order of
    // the machine.
    const unsigned char bytes[4] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b >> 8),
                                    static_cast<unsigned char>(b >> 16), static_cast<unsigned char>(b >> 24)};
    h.write(bytes, 4);
  };
  // An absent or non-solid colour adds nothing to the hash. Such keys may share a bucket, which is
  // harmless because tiling_paint compares the keys themselves.
  if (const auto* s = key.colour ? std::get_if<tindrel_color::SolidPaint>(&*key.colour) : nullptr) {
    const auto& c = s->color;
    // Components the colour model does not use are hashed as zero, so leftover values in them have
    // no effect.
    std::array<float, 4> comps{c.c[0], 0.0f, 0.0f, 0.0f};
    if (c.model == tindrel_color::ColorModel::Rgb || c.model == tindrel_color::ColorModel::Lab)
      comps = {c.c[0], c.c[1], c.c[2], 0.0f};
    else if (c.model == tindrel_color::ColorModel::Cmyk)
      comps = {c.c[0], c.c[1], c.c[2], c.c[3]};
    h.write_u64(4);
    for (int k = 0; k < 4; ++k) write_f32(k < 3 ? comps[k] + 0.0f : comps[k]);
    // The leading 1 or 0 keeps a colour without a swatch distinct from one with an empty name, and
    // the end byte separates the name from the tint.
    if (s->swatch) {
      h.write_u64(1);
      h.write_str(*s->swatch);
      const unsigned char end = 0xFF;
      h.write(&end, 1);
    } else {
      h.write_u64(0);
    }
    write_f32(s->tint + 0.0f);
  }
  return h.finish();
}

}  // namespace tindrel_eps::import

namespace tindrel_eps::import::graphics {
namespace {

using tindrel_color::Paint;

constexpr std::string_view kNestedPatterns = "patterns nested too deeply are filled with mid-grey";

bool same_colour(const std::optional<Paint>& a, const std::optional<Paint>& b) {
  // Two absent colours match. That is the usual case for patterns that bring their own colours,
  // since set_pattern_colour fills in a colour only for PaintType 2 with an underlying space.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  const auto* x = std::get_if<tindrel_color::SolidPaint>(&*a);
  const auto* y = std::get_if<tindrel_color::SolidPaint>(&*b);
  if (!x || !y) return a->index() == b->index();
  return x->color == y->color && x->swatch == y->swatch && x->tint == y->tint;
}

// The pattern matrix: the one makepattern stored, else the current matrix; then the base matrix.
Affine pattern_matrix(const PsInterp& in, const DictRef& d) {
  Affine p = in.gs.ctm;
  // The stored matrix freezes the user space of makepattern, so later changes to the current
  // matrix do not move the pattern. An array that cannot be read as a matrix leaves the current
  // one in use.
  if (const PsObject* m = d->find("TDQMatrix"))
    if (auto mm = matrix_from_array(*m)) p = to_affine(*mm);
  return in.import.base_matrix.after(p);
}

// What a PaintProc run sets aside and gets back.
struct SetAside {
  PsGraphicsState gs;
  std::vector<PsGraphicsState> gstack;
  Affine base_matrix;
  double page_x, page_y, page_width, page_height;
  std::vector<OutputEntry> output;
  std::vector<ClipRef> clips;
  std::vector<std::uint32_t> open_groups;
  std::uint64_t groups_beyond;
  std::optional<std::vector<CurveElement>> last_filled_path;
  bool multi_page = false;
};

SetAside set_aside(PsInterp& in, const std::array<double, 4>& box) {
  auto& im = in.import;
  // This initialises by position, so the order of the fields in SetAside matters. Most members are
  // moved out, which is why each of them is given a fresh value below before the procedure runs.
  SetAside s{std::move(in.gs), std::move(in.gstack), im.base_matrix, im.page_x, im.page_y, im.page_width,
             im.page_height, std::move(im.output), std::move(im.clips), std::move(im.open_groups), im.groups_beyond,
             std::move(im.last_filled_path)};
  // A showpage in a cell ends the run, as in a one-page file: a cell has no pages.
  s.multi_page = std::exchange(im.multi_page, false);
  in.gs = default_graphics_state();
  // The font is the one piece of graphics state the cell inherits; everything else starts from the
  // defaults.
  in.gs.font = s.gs.font;
  in.gstack.clear();
  // With an identity base matrix the cell is captured in pattern space, and placement is left to
  // the matrix in the PatternPaint. The page becomes the given box.
  im.base_matrix = Affine::identity();
  im.page_x = box[0], im.page_y = box[1], im.page_width = box[2] - box[0], im.page_height = box[3] - box[1];
  im.output.clear();
  im.clips.clear();
  im.open_groups.clear();
  im.groups_beyond = 0;
  im.last_filled_path.reset();
  return s;
}

std::vector<OutputEntry> put_back(PsInterp& in, SetAside s) {
  auto& im = in.import;
  // The captured output has to be taken before the saved output is moved back over it.
  std::vector<OutputEntry> made = std::move(im.output);
  in.gs = std::move(s.gs);
  in.gstack = std::move(s.gstack);
  im.base_matrix = s.base_matrix;
  im.page_x = s.page_x, im.page_y = s.page_y, im.page_width = s.page_width, im.page_height = s.page_height;
  im.output = std::move(s.output);
  im.clips = std::move(s.clips);
  im.open_groups = std::move(s.open_groups);
  im.groups_beyond = s.groups_beyond;
  im.last_filled_path = std::move(s.last_filled_path);
  im.multi_page = s.multi_page;
  return made;
}

Result<Paint> tiling_paint(PsInterp& in, const DictRef& d, const Affine& m, const std::optional<Paint>& colour) {
  const PsObject* bbox = d->find("BBox");
  // A missing BBox or one that is not an array becomes an empty list and fails the same length
  // test as a wrong count.
  const auto box = bbox && bbox->kind == Kind::Array ? obj::array_numbers(*bbox) : std::vector<double>{};
  if (box.size() != 4) return ps_error("rangecheck", "BBox");
  auto step = [&](std::string_view key) -> std::optional<double> {
    auto v = obj::dict_get_number(d, key);
    // The sign of a step is dropped, so -20 tiles like 20. The negated comparisons reject zero,
    // tiny and huge steps.
    if (!v || !std::isfinite(*v) || !(std::fabs(*v) > 1e-9) || !(std::fabs(*v) < 1'000'000)) return std::nullopt;
    return std::fabs(*v);
  };
  const auto xstep = step("XStep"), ystep = step("YStep");
  if (!xstep || !ystep) return ps_error("rangecheck", "XStep");
  const PsObject* proc = d->find("PaintProc");
  if (!proc) return ps_error("undefined", "PaintProc");
  if (proc->kind != Kind::Array) return ps_error("typecheck", "PaintProc");
  const double x0 = std::min(box[0], box[2]), y0 = std::min(box[1], box[3]);
  // The tile spans the steps, not the BBox: a box 10 wide with an XStep of 12 gives a cell 12
  // wide, leaving a gap of 2.
  const std::array<double, 4> cell{x0, y0, x0 + *xstep, y0 + *ystep};
  const Affine tile = m.after(Affine::translate(x0, y0));
  auto& im = in.import;
  // The matrix is not part of the key because it travels in the PatternPaint. One definition
  // therefore serves the same cell under different matrices.
  PatternCellKey key{proc->ref.get(), proc->off, proc->len, cell, colour};
  const std::uint64_t hash = pattern_cell_hash(key);
  std::optional<tindrel_color::PatternPaint> pattern;
  // The hash only selects a bucket; equality of the key decides, so a collision cannot return
  // another pattern's cell.
  if (auto it = im.pattern_cache.find(hash); it != im.pattern_cache.end())
    for (const auto& e : it->second)
      if (e.key.proc == key.proc && e.key.proc_off == key.proc_off && e.key.proc_len == key.proc_len &&
          e.key.cell == key.cell && same_colour(e.key.colour, key.colour)) {
        pattern = tindrel_color::PatternPaint{e.name, tile};
        break;
      }
  if (!pattern) {
    // A cell enters the cache only after its run, so a PaintProc that fills with its own pattern
    // would recurse without end. This limit stops it with a grey and a single warning.
    if (in.paint_depth >= limits::kPaintProcs) {
      warn_once(im, kNestedPatterns);
      return pattern_or_paint(std::nullopt, tindrel_color::SolidPaint{tindrel_color::Color::gray(0.5f), std::nullopt, 1.0f});
    }
    const std::array<double, 4> page{x0, y0, std::max(box[0], box[2]), std::max(box[1], box[3])};
    SetAside saved = set_aside(in, page);
    // The procedure is copied so that marking it executable does not alter the pattern dictionary.
    PsObject paint_proc = *proc;
    paint_proc.exec = true;
    ++in.paint_depth;
    Status run = run_paint_proc(in, PatternCell{colour, std::move(paint_proc), d});
    --in.paint_depth;
    // State is put back before the result is examined, so a failing PaintProc also leaves the
    // interpreter as it was.
    auto made = put_back(in, std::move(saved));
    if (!run) return std::unexpected(std::move(run.error()));
    auto nodes = nodes_from_clipped_objects(im.next_id, std::move(made), 0);
    if (!im.shading_fill_ids.empty()) merge_shading_clips(nodes, im.shading_fill_ids);
    // A cell that draws nothing paints nothing.
    if (!nodes.empty()) {
      tindrel_doc::PatternDef def;
      // The pattern list is not set aside during the run, so patterns nested in this one have
      // already been added and numbered. With two in the list this one becomes Pattern 3.
      def.name = "Pattern " + tl::num::integer(std::uint64_t(im.patterns.size() + 1));
      def.art = std::move(nodes);
      def.tile_min = {cell[0], cell[1]};
      def.tile_max = {cell[2], cell[3]};
      // NaN never equals itself, so a cell containing one could not be found again and is kept out
      // of the cache.
      if (std::all_of(cell.begin(), cell.end(), [](double v) { return !std::isnan(v); }))
        im.pattern_cache[hash].push_back({std::move(key), def.name});
      // The name is copied here because the next statement moves the definition away.
      pattern = tindrel_color::PatternPaint{def.name, tile};
      im.patterns.push_back(std::move(def));
    }
  }
  return pattern_or_paint(std::move(pattern), tindrel_color::NoPaint{});
}

}  // namespace

Status set_pattern_colour(PsInterp& in, const PsColorSpace* underlying) {
  // The pattern dictionary lies on top of the stack, above any colour components.
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::Dict) return ps_error("typecheck");
  const DictRef d = o.dict();
  std::optional<Paint> colour;
  if (obj::dict_get_number(d, "PaintType") == 2.0 && underlying) {
    const std::uint32_t n = component_count(underlying);
    std::vector<double> c(n);
    // Components come off the stack last first, so the array is filled from the end. The test
    // before the decrement lets the unsigned index stop after 0.
    for (std::uint32_t k = n; k-- > 0;) {
      PS_LET(v, pop_number(in));
      c[k] = v;
    }
    PS_LET(p, paint_from_components(in, underlying, c));
    colour = std::move(p);
  }
  // Clearing the slot first keeps an earlier mesh shading from surviving the choice of a different
  // pattern.
  in.gs.shading_pattern.reset();
  const Affine m = pattern_matrix(in, d);
  if (obj::dict_get_number(d, "PatternType") == 2.0) {
    const PsObject* sh = d->find("Shading");
    if (!sh || sh->kind != Kind::Dict) return ps_error("typecheck", "Shading");
    if (shading_is_mesh(sh->dict())) {
      // A mesh cannot be expressed as a paint, so the dictionary and its matrix are kept in the
      // slot and the ordinary paint is set to none.
      in.gs.shading_pattern = ShadingSlot{sh->dict(), m};
      in.gs.paint = tindrel_color::NoPaint{};
      return {};
    }
    PS_LET(g, shading::shading_gradient(in, sh->dict(), m));
    if (g) in.gs.paint = std::move(*g);
    else in.gs.paint = tindrel_color::NoPaint{};
    return {};
  }
  // Every PatternType other than 2, a missing one included, is handled as a tiling pattern.
  PS_LET(p, tiling_paint(in, d, m, colour));
  in.gs.paint = std::move(p);
  return {};
}

Status make_pattern(PsInterp& in) {
  PS_LET(m, pop_matrix(in));
  PS_LET(d, pop_dict(in));
  // The entries go into a new dictionary, so the program's own stays unchanged and can be turned
  // into several patterns with different matrices.
  DictRef copy = in.new_dict();
  for (const auto& [key, value] : d->map) PS_TRY(dict_put(in, copy, key, value));
  // The operand matrix applies first, then the current matrix as it stands at this moment.
  const Affine p = in.gs.ctm.after(to_affine(m));
  PS_TRY(charge_memory(in, 6 * sizeof(PsObject)));
  // Written after the copy loop, so when an existing pattern is passed in again its old matrix is
  // replaced. The memory for the six numbers is charged before the array is made.
  PS_TRY(dict_put(in, copy, name_key("TDQMatrix"),
                  make_array(matrix_reals({p.a, p.b, p.c, p.d, p.e, p.f}), &in.heap)));
  return push_operand(in, PsObject::dict(copy));
}

}  // namespace tindrel_eps::import::graphics
