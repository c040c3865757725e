// The device's soft masks, transparency groups, tiling cells and clip pops, and the run processor's
// operators we wrap for them (the soft mask in force, its transfer function) and for marked content.
#include "engine/pdf/pdfi_device.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/hash.hpp"

namespace tindrel_pdf::pdfi::dev {

void d_pop_clip(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  if (r->swallowed_pops > 0) {
    --r->swallowed_pops;
    return;
  }
  emit_pop(r);
}

namespace {

// The mask's key: its form's object and the area it covers (which follows the transform it was
// set under), so one mask set once and used many times is captured once.
MaskKey mask_key(std::uint64_t object, fz_rect area) noexcept {
  if (object == 0) return {};
  tl::hash::Fnv1a64 f;
  f.add_value(area);
  return {object, f.h};
}

void call_begin_mask(Run* r, bool lum, const PlainColor& bc, fz_rect area) noexcept {
  guarded(r, [&] {
    if (r->sink->begin_mask(lum, engine_color(bc), mask_key(r->smask_key, area), r->smask_inverted)) r->skip = 1;
    else r->mask_kinds.push_back(!lum), r->mask_group_next = true;
  });
}

}  // namespace

void d_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                  fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) {
    ++r->skip;
    return;
  }
  const PlainColor c = plain_color(ctx, cs, bc, cp);
  call_begin_mask(r, luminosity != 0, c, area);
}

void d_end_mask(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip > 1) {
    --r->skip;
    return;
  }
  const bool captured = r->skip == 0;
  r->skip = 0;
  r->mask_group_next = false;
  if (captured && !r->mask_kinds.empty()) r->mask_kinds.pop_back();
  guarded(r, [&] { r->sink->end_mask(); });
}

void d_begin_group(fz_context*, fz_device* dev, fz_rect, fz_colorspace*, int isolated, int knockout, int blend,
                   float alpha) {
  Run* r = run_of(dev);
  if (r->skip) return;
  static constexpr Blend kMap[16] = {0, 2, 5, 7, 1, 4, 6, 3, 9, 8, 10, 11, 12, 13, 14, 15};
  Blend b = kMap[blend & FZ_BLEND_MODEMASK];
  if (r->mask_group_next) b = 0, alpha = 1.0f, r->mask_group_next = false;
  guarded(r, [&] { r->sink->begin_group(isolated != 0, knockout != 0, b, alpha); });
}

void d_end_group(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  guarded(r, [&] { r->sink->end_group(); });
}

int d_begin_tile(fz_context*, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm, int) {
  Run* r = run_of(dev);
  if (r->skip) return 0;
  r->mask_group_next = false;
  bool skip_content = false;
  guarded(r, [&] {
    skip_content = r->sink->begin_tile(Rect{area.x0, area.y0, area.x1, area.y1}, Rect{view.x0, view.y0, view.x1, view.y1},
                                       xstep, ystep, affine(ctm));
  });
  // Non-zero tells the interpreter the cell is had already: its content is not run (a pattern that
  // paints with itself would otherwise recurse until the interpreter's own stack gives out).
  return skip_content ? 1 : 0;
}

void d_end_tile(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  guarded(r, [&] { r->sink->end_tile(); });
}

namespace {

// ---- the run processor's operators that we wrap: the soft mask in force, for the mask cache ----
void push_key(Run* r) noexcept {
  try {
    r->smask_stack.emplace_back(r->smask_key, r->smask_inverted);
  } catch (...) {
    r->failed = true;
  }
}

void pop_key(Run* r) noexcept {
  if (r->smask_stack.empty()) return;
  std::tie(r->smask_key, r->smask_inverted) = r->smask_stack.back();
  r->smask_stack.pop_back();
}

// The first value of a one-input function at `in`, clamped to 0..1; 0 when it can't be had.
float end_value(fz_context* ctx, pdf_function* fn, float in) {
  float out[32] = {0};
  fz_try(ctx) pdf_eval_function(ctx, fn, &in, 1, out, 1);
  fz_catch(ctx) out[0] = 0.0f;
  return std::isnan(out[0]) ? 0.0f : std::clamp(out[0], 0.0f, 1.0f);
}

// C-style: whether the mask's transfer function /TR turns it upside down: its value at 0 above its
// value at 1 (as `{1 exch sub}` has it). The interpreter leaves it to us.
int inverting_transfer(fz_context* ctx, pdf_obj* smask) {
  pdf_obj* tr = pdf_dict_gets(ctx, smask, "TR");
  if (!tr || pdf_is_name(ctx, tr)) return 0;
  pdf_function* fn = nullptr;
  int out = 0;
  fz_var(fn);
  fz_var(out);
  fz_try(ctx) {
    fn = pdf_load_function(ctx, tr, 1, 1);
    out = end_value(ctx, fn, 0.0f) > end_value(ctx, fn, 1.0f);
  }
  fz_always(ctx) pdf_drop_function(ctx, fn);
  fz_catch(ctx) out = 0;
  return out;
}

}  // namespace

namespace {

// Painting nested this deep is a pattern that paints with itself (captures stop at eight): from here
// it paints a flat grey, before the interpreter's own stack gives out and the rest of the page with it.
constexpr int kMaxPaintNesting = 16;

template <int K, bool Fill, bool Stroke>
void p_paint(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  // Past the page's share the path is ended unpainted; a clip set with it still applies.
  if (!spend_draw(r)) return proc->op_n(ctx, proc);
  if (r->paint_depth >= kMaxPaintNesting) {
    if (Fill) r->orig_rg(ctx, proc, 0.5f, 0.5f, 0.5f);
    if (Stroke) r->orig_RG(ctx, proc, 0.5f, 0.5f, 0.5f);
    note(r, "tiling patterns nested too deeply are imported as a flat grey");
  }
  ++r->paint_depth;
  fz_try(ctx) r->orig_paint[K](ctx, proc);
  fz_always(ctx) --r->paint_depth;
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

void wrap_painting(Run* run, pdf_processor* proc) {
  run->orig_rg = proc->op_rg, run->orig_RG = proc->op_RG;
  auto wrap = [&]<int K, bool Fill, bool Stroke>(void (*&op)(fz_context*, pdf_processor*)) {
    run->orig_paint[K] = op;
    op = p_paint<K, Fill, Stroke>;
  };
  wrap.operator()<0, false, true>(proc->op_S);
  wrap.operator()<1, false, true>(proc->op_s);
  wrap.operator()<2, true, false>(proc->op_F);
  wrap.operator()<3, true, false>(proc->op_f);
  wrap.operator()<4, true, false>(proc->op_fstar);
  wrap.operator()<5, true, true>(proc->op_B);
  wrap.operator()<6, true, true>(proc->op_Bstar);
  wrap.operator()<7, true, true>(proc->op_b);
  wrap.operator()<8, true, true>(proc->op_bstar);
}

void p_q(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  // Saving the state costs no drawing but still time: once the page has drawn its share, its run
  // ends here (a stream of a few kilobytes can inflate to a billion of them).
  if (!spend_draw(r)) fz_throw(ctx, FZ_ERROR_GENERIC, "it draws too much");
  push_key(r);
  r->orig_q(ctx, proc);
}

void p_Q(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  pop_key(r);
  r->orig_Q(ctx, proc);
}

void p_smask(fz_context* ctx, pdf_processor* proc, pdf_obj* smask, pdf_obj* res, float* bc, int lum) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  // Each setting of a mask places it by the transform of that moment, which the interpreter keeps
  // to itself (the mask's area comes as the whole plane): the key names the setting, so the
  // drawings under one setting share its capture and another setting of the same mask elsewhere
  // captures its own.
  r->smask_key = smask ? (++r->d->mask_settings << 32) | std::uint32_t(pdf_to_num(ctx, smask)) : 0;
  // The interpreter hands over the mask's group; its transfer function is in the mask dictionary.
  r->smask_inverted = smask && r->extgstate && inverting_transfer(ctx, pdf_dict_gets(ctx, r->extgstate, "SMask"));
  r->orig_smask(ctx, proc, smask, res, bc, lum);
}

void p_gs_begin(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* extgstate) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  r->extgstate = extgstate;
  if (r->orig_gs_begin) r->orig_gs_begin(ctx, proc, name, extgstate);
}

void p_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (!spend_draw(r)) return;
  push_key(r);
  fz_try(ctx) r->orig_form(ctx, proc, name, form, res);
  fz_always(ctx) pop_key(r);
  fz_catch(ctx) fz_rethrow(ctx);
}

void p_bdc(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->begin_marked(tag ? tag : ""); });
  r->orig_bdc(ctx, proc, tag, raw, cooked);
}

void p_bmc(fz_context* ctx, pdf_processor* proc, const char* tag) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->begin_marked(tag ? tag : ""); });
  r->orig_bmc(ctx, proc, tag);
}

void p_emc(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->end_marked(); });
  r->orig_emc(ctx, proc);
}

}  // namespace tindrel_pdf::pdfi::dev
