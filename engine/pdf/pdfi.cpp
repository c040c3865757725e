// The interpreter side's drawing half: a page's content run through our device into the sink. The
// device's callbacks live by concept in the pdfi_*.cpp files (see pdfi_device.hpp); opening files and
// reading objects is pdfi_objects.cpp, and every MuPDF call lives in these files.
#include "engine/pdf/pdfi_device.hpp"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/numbers.hpp"
#include "common/threads.hpp"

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

// C-style: whether the interpreter can load the image XObject `xobj`. What it warns of while it
// tries belongs to a picture that is then left out, and is dropped with it.
bool image_loads(fz_context* ctx, Document* d, pdf_obj* xobj) noexcept {
  const std::size_t warned = d->warnings.size();
  volatile bool ok = true;
  ++d->decoding_images;
  fz_try(ctx) fz_drop_image(ctx, pdf_load_image(ctx, d->doc, xobj));
  fz_always(ctx) --d->decoding_images;
  fz_catch(ctx) ok = false;
  if (!ok && d->warnings.size() > warned) d->warnings.resize(warned);
  return ok;
}

// C-style: the interpreter passes over an XObject of a subtype it doesn't draw.
void set_aside(fz_context* ctx, pdf_obj* xobj) noexcept {
  fz_try(ctx) pdf_dict_put(ctx, xobj, PDF_NAME(Subtype), PDF_NAME(None));
  fz_catch(ctx) {}
}

// Whether an image's colour space is CMYK: the name DeviceCMYK or CMYK, a CalCMYK array, or an
// ICCBased stream of 4 components.
bool cmyk_space(Document& d, Obj image) {
  Obj cs = obj::get(d, image, "ColorSpace");
  if (!cs) cs = obj::get(d, image, "CS");
  cs = obj::resolve(d, cs);
  if (const auto n = obj::name(d, cs)) return *n == "DeviceCMYK" || *n == "CMYK";
  if (!obj::is_array(d, cs) || obj::size(d, cs) == 0) return false;
  const auto family = obj::name(d, obj::resolve(d, obj::item(d, cs, 0)));
  if (family == "CalCMYK") return true;
  if (family != "ICCBased" || obj::size(d, cs) < 2) return false;
  return obj::number(d, obj::resolve(d, obj::get(d, obj::resolve(d, obj::item(d, cs, 1)), "N"))) == 4.0;
}

// C-style: a CMYK image's Decode array that isn't 8 finite numbers counts as none at all. The
// interpreter would read the numbers that are missing as 0 (blanking those inks) and use the first
// 8 of a longer one.
void drop_unusable_cmyk_decode(fz_context* ctx, Document& d, pdf_obj* xobj, Obj image) noexcept {
  const bool long_key = bool(obj::get(d, image, "Decode"));
  const Obj decode = obj::resolve(d, obj::get(d, image, long_key ? "Decode" : "D"));
  if (!decode || !cmyk_space(d, image)) return;
  bool usable = obj::is_array(d, decode) && obj::size(d, decode) == 8;
  for (std::size_t i = 0; usable && i < 8; ++i) {
    const auto v = obj::number(d, obj::resolve(d, obj::item(d, decode, i)));
    usable = v && std::isfinite(*v);
  }
  if (usable) return;
  fz_try(ctx) {
    pdf_dict_del(ctx, xobj, PDF_NAME(Decode));
    pdf_dict_del(ctx, xobj, PDF_NAME(D));
  }
  fz_catch(ctx) {}
}

// The page's object only: loading the page (pdf_load_page) also builds its links and annotations,
// which the import never reads (a manual page's named destinations cost 14 M instructions).
// `content`, when given, is the page's content read whole already: the interpreter reads it from
// memory instead of decoding the page's streams a second time.
int run_c(fz_context* ctx, pdf_document* doc, int index, fz_matrix ctm, Run* run, const Bytes* content, char* err,
          std::size_t errlen) {
  pdf_obj* page = nullptr;
  fz_device* dev = nullptr;
  pdf_processor* proc = nullptr;
  fz_buffer* read = nullptr;
  int deferred = 0;
  int rc = 0;
  fz_var(page);
  fz_var(dev);
  fz_var(proc);
  fz_var(read);
  fz_var(deferred);
  fz_try(ctx) {
    page = pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, doc, index));
    dev = new_device(ctx, run);
    proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, &run->cookie);
    run->orig_q = proc->op_q, run->orig_Q = proc->op_Q;
    run->orig_smask = proc->op_gs_SMask, run->orig_form = proc->op_Do_form;
    proc->op_q = p_q, proc->op_Q = p_Q, proc->op_gs_SMask = p_smask, proc->op_Do_form = p_form;
    wrap_painting(run, proc);
    run->orig_bdc = proc->op_BDC, run->orig_bmc = proc->op_BMC, run->orig_emc = proc->op_EMC;
    proc->op_BDC = p_bdc, proc->op_BMC = p_bmc, proc->op_EMC = p_emc;
    run->orig_Tf = proc->op_Tf, proc->op_Tf = p_Tf;
    run->orig_image = proc->op_Do_image, proc->op_Do_image = p_image;
    run->orig_BI = proc->op_BI, proc->op_BI = p_BI;
    run->orig_gs_begin = proc->op_gs_begin, proc->op_gs_begin = p_gs_begin;
    pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    if (content) {
      read = fz_new_buffer_from_shared_data(ctx, content->data(), content->size());
      // The same reading of the same bytes as from the streams (reaping held off as it does), from
      // memory.
      fz_defer_reap_start(ctx);
      deferred = 1;
      pdf_process_glyph(ctx, proc, doc, resources, read);
      deferred = 0;
      fz_defer_reap_end(ctx);
    } else {
      pdf_process_contents(ctx, proc, doc, resources, pdf_dict_get(ctx, page, PDF_NAME(Contents)), &run->cookie);
    }
    pdf_close_processor(ctx, proc);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    if (deferred) fz_defer_reap_end(ctx);
    pdf_drop_processor(ctx, proc);
    fz_drop_device(ctx, dev);
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, read);
  }
  fz_catch(ctx) {
    std::snprintf(err, errlen, "%s", fz_caught_message(ctx));
    rc = 1;
  }
  return rc;
}

// Sets the cookie's `abort` once the thread that made the clock has spent `limit` of processor
// time on it: its own time, so a busy machine doesn't cut a real page short. A watcher thread
// sleeps for the time left (processor time never runs ahead of the wall clock) and looks again.
// Without a thread (none could be started) the page runs unbounded in time, as before.
class PageClock {
 public:
  PageClock(fz_cookie& cookie, std::chrono::nanoseconds limit) : cookie_(cookie), limit_(limit) {
    if (pthread_getcpuclockid(pthread_self(), &clock_) != 0) clock_ = CLOCK_MONOTONIC;
    start_ = now();
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (...) {
    }
  }
  ~PageClock() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (watcher_.joinable()) watcher_.join();
  }
  PageClock(const PageClock&) = delete;
  PageClock& operator=(const PageClock&) = delete;

 private:
  std::chrono::nanoseconds now() const { return tl::thread_time(clock_); }
  void watch() {
    std::unique_lock lock(mutex_);
    std::chrono::nanoseconds left = limit_;
    while (!wake_.wait_for(lock, left, [this] { return done_; })) {
      const auto spent = now() - start_;
      if (spent >= limit_) {
        std::atomic_ref<int>(cookie_.abort).store(1, std::memory_order_relaxed);
        return;
      }
      left = limit_ - spent;
    }
  }

  fz_cookie& cookie_;
  const std::chrono::nanoseconds limit_;
  clockid_t clock_ = CLOCK_MONOTONIC;
  std::chrono::nanoseconds start_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace

namespace {

// The resources of the page and of the forms, patterns, soft masks and Type 3 fonts it uses, before
// the page is drawn. An image XObject the interpreter can't load ends the page's content where it is
// drawn (the rest of the page would be lost): such images are set aside and told as skipped.
// Shadings with a function are loaded and kept with their dictionaries, whose functions give their
// colours.
void prepare_resources(Run* r, Obj resources, std::vector<Obj>& seen, int depth) {
  Document& d = *r->d;
  resources = obj::resolve(d, resources);
  if (!resources || depth > 16 || std::find(seen.begin(), seen.end(), resources) != seen.end()) return;
  seen.push_back(resources);
  // `f` takes each entry resolved and as written (the interpreter loads a stream by its reference).
  auto each = [&](std::string_view category, auto&& f) {
    const Obj cat = obj::resolve(d, obj::get(d, resources, category));
    for (std::size_t i = 0, n = obj::size(d, cat); i < n; ++i) {
      const Obj written = obj::value_at(d, cat, i);
      if (const Obj v = obj::resolve(d, written)) f(v, written);
    }
  };
  auto inner = [&](Obj o, Obj) { prepare_resources(r, obj::get(d, o, "Resources"), seen, depth + 1); };
  each("XObject", [&](Obj x, Obj written) {
    if (std::find(seen.begin(), seen.end(), x) != seen.end()) return;
    seen.push_back(x);
    const auto subtype = obj::name(d, obj::resolve(d, obj::get(d, x, "Subtype")));
    if (subtype == "Form") inner(x, written);
    if (subtype != "Image") return;
    pdf_obj* image = static_cast<pdf_obj*>(const_cast<void*>(written.p));
    drop_unusable_cmyk_decode(d.ctx, d, image, x);
    if (image_loads(d.ctx, &d, image)) return;
    set_aside(d.ctx, image);
    note(r, "an image could not be decoded and was skipped");
  });
  auto as_pdf = [](Obj o) { return static_cast<pdf_obj*>(const_cast<void*>(o.p)); };
  each("Shading", [&](Obj sh, Obj written) {
    if (std::find(seen.begin(), seen.end(), sh) != seen.end()) return;
    seen.push_back(sh);
    keep_function_shading(d.ctx, r, as_pdf(written), as_pdf(sh));
  });
  each("Pattern", [&](Obj pat, Obj written) {
    // A shading pattern names its shading; a tiling pattern has resources of its own.
    const Obj sh = obj::resolve(d, obj::get(d, pat, "Shading"));
    if (!sh) return inner(pat, written);
    if (std::find(seen.begin(), seen.end(), pat) != seen.end()) return;
    seen.push_back(pat);
    keep_function_shading(d.ctx, r, as_pdf(written), as_pdf(sh));
  });
  each("Font", inner);
  each("ExtGState", [&](Obj gs, Obj) {
    inner(obj::resolve(d, obj::get(d, obj::resolve(d, obj::get(d, gs, "SMask")), "G")), {});
  });
}

}  // namespace

RunResult run_page(Document& d, std::size_t index, const Affine& t, const Rect& area, Sink& sink, LayerSink* layers,
                   const std::vector<std::pair<Obj, FontKey>>* font_dicts, const Bytes* content,
                   std::uint64_t draw_limit, std::chrono::milliseconds time_limit) {
  Run run;
  if (draw_limit != 0) run.draw_limit = draw_limit;
  if (time_limit <= std::chrono::milliseconds::zero()) time_limit = kMaxPageTime;
  run.font_dicts = font_dicts;
  run.d = &d;
  run.sink = &sink;
  run.layers = layers;
  run.page = area;
  char err[512] = {0};
  int rc = 0;
  {
    const PageClock clock(run.cookie, time_limit);
    try {
      std::vector<Obj> seen;
      prepare_resources(&run, obj::page_resources(d, index), seen, 0);
    } catch (...) {
    }
    fz_set_user_context(d.ctx, &run);
    const fz_matrix ctm = {float(t.a), float(t.b), float(t.c), float(t.d), float(t.e), float(t.f)};
    rc = index > std::size_t(INT32_MAX) ? 1 : run_c(d.ctx, d.doc, int(index), ctm, &run, content, err, sizeof err);
    fz_set_user_context(d.ctx, nullptr);
  }
  drop_function_shadings(d.ctx, &run);
  RunResult out;
  if (rc != 0) out.ok = false, out.message = err;
  // The interpreter ends the streams quietly at the clock; what stopped it then is the clock.
  if (out_of_time(&run))
    out.ok = false,
    out.message = "it runs too long (more than " + tl::num::plain(double(time_limit.count()) / 1000.0) + " seconds)";
  if (run.failed) out.ok = false, out.message = out.message.empty() ? "out of memory" : out.message;
  return out;
}

std::vector<std::string> take_warnings(Document& d) { return std::exchange(d.warnings, {}); }

}  // namespace tindrel_pdf::pdfi
