// The interpreter side's drawing half: a page's content run through our device into the sink. The
// device's callbacks live by concept in the pdfi_*.cpp files (see pdfi_device.hpp); opening files and
// reading objects is pdfi_objects.cpp, and every MuPDF call lives in these files.
#include "engine/pdf/pdfi_device.hpp"

#include <cstdint>
#include <cstdio>

namespace tindrel_pdf::pdfi {

namespace {

using namespace dev;

fz_device* new_device(fz_context* ctx, Run* run) {
  ImportDev* dev = fz_new_derived_device(ctx, ImportDev);
  dev->run = run;
  dev->super.fill_path = d_fill_path;
  dev->super.stroke_path = d_stroke_path;
  dev->super.clip_path = d_clip_path;
  dev->super.clip_stroke_path = d_clip_stroke_path;
  dev->super.fill_text = d_fill_text;
  dev->super.stroke_text = d_stroke_text;
  dev->super.clip_text = d_clip_text;
  dev->super.clip_stroke_text = d_clip_stroke_text;
  dev->super.fill_shade = d_fill_shade;
  dev->super.fill_image = d_fill_image;
  dev->super.fill_image_mask = d_fill_image_mask;
  dev->super.clip_image_mask = d_clip_image_mask;
  dev->super.pop_clip = d_pop_clip;
  dev->super.begin_mask = d_begin_mask;
  dev->super.end_mask = d_end_mask;
  dev->super.begin_group = d_begin_group;
  dev->super.end_group = d_end_group;
  dev->super.begin_tile = d_begin_tile;
  dev->super.end_tile = d_end_tile;
  return &dev->super;
}

int run_c(fz_context* ctx, pdf_document* doc, int index, fz_matrix ctm, Run* run, char* err, std::size_t errlen) {
  pdf_page* page = nullptr;
  fz_device* dev = nullptr;
  pdf_processor* proc = nullptr;
  int rc = 0;
  fz_var(page);
  fz_var(dev);
  fz_var(proc);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    dev = new_device(ctx, run);
    proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, nullptr);
    run->orig_q = proc->op_q, run->orig_Q = proc->op_Q;
    run->orig_smask = proc->op_gs_SMask, run->orig_form = proc->op_Do_form;
    proc->op_q = p_q, proc->op_Q = p_Q, proc->op_gs_SMask = p_smask, proc->op_Do_form = p_form;
    run->orig_bdc = proc->op_BDC, run->orig_bmc = proc->op_BMC, run->orig_emc = proc->op_EMC;
    proc->op_BDC = p_bdc, proc->op_BMC = p_bmc, proc->op_EMC = p_emc;
    run->orig_Tf = proc->op_Tf, proc->op_Tf = p_Tf;
    run->orig_image = proc->op_Do_image, proc->op_Do_image = p_image;
    run->orig_BI = proc->op_BI, proc->op_BI = p_BI;
    run->orig_gs_begin = proc->op_gs_begin, proc->op_gs_begin = p_gs_begin;
    pdf_process_contents(ctx, proc, doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page), nullptr);
    pdf_close_processor(ctx, proc);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, proc);
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
  }
  fz_catch(ctx) {
    std::snprintf(err, errlen, "%s", fz_caught_message(ctx));
    rc = 1;
  }
  return rc;
}

}  // namespace

RunResult run_page(Document& d, std::size_t index, const Affine& t, const Rect& area, Sink& sink, LayerSink* layers,
                   const std::vector<std::pair<Obj, FontKey>>* font_dicts) {
  Run run;
  run.font_dicts = font_dicts;
  run.d = &d;
  run.sink = &sink;
  run.layers = layers;
  run.page = area;
  char err[512] = {0};
  fz_set_user_context(d.ctx, &run);
  const fz_matrix ctm = {float(t.a), float(t.b), float(t.c), float(t.d), float(t.e), float(t.f)};
  const int rc = index > std::size_t(INT32_MAX) ? 1 : run_c(d.ctx, d.doc, int(index), ctm, &run, err, sizeof err);
  fz_set_user_context(d.ctx, nullptr);
  RunResult out;
  if (rc != 0) out.ok = false, out.message = err;
  if (run.failed) out.ok = false, out.message = out.message.empty() ? "out of memory" : out.message;
  return out;
}

std::vector<std::string> take_warnings(Document& d) { return std::exchange(d.warnings, {}); }

}  // namespace tindrel_pdf::pdfi
