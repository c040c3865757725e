#pragma once
// The interpreter alone, as `mutool draw -F stext` runs it: open, then pages `first` to `last`
// (one-based) each run into a structured-text page. The page count, or -1 on an error.
extern "C" {
#include <mupdf/fitz.h>
}

#include <climits>
#include <cstdint>
#include <vector>

inline int run_stext(fz_context* ctx, const std::vector<std::uint8_t>& data, int first = 1, int last = INT_MAX) {
  fz_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  volatile int pages = 0;
  fz_var(doc);
  fz_var(buf);
  fz_var(stm);
  fz_try(ctx) {
    buf = fz_new_buffer_from_shared_data(ctx, data.data(), data.size());
    stm = fz_open_buffer(ctx, buf);
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    const int n = fz_count_pages(ctx, doc);
    for (int i = first - 1; i < last && i < n; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      fz_stext_page* text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
      fz_device* dev = fz_new_stext_device(ctx, text, nullptr);
      fz_run_page(ctx, page, dev, fz_identity, nullptr);
      fz_close_device(ctx, dev);
      fz_drop_device(ctx, dev);
      fz_drop_stext_page(ctx, text);
      fz_drop_page(ctx, page);
      pages = pages + 1;
    }
  }
  fz_always(ctx) {
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) pages = -1;
  return pages;
}
