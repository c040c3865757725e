#pragma once
// Text drawn by cairo as the road tests draw it: unhinted outlines, grey anti-aliasing, so a
// picture doesn't change with the machine's font settings.
#include <cairo.h>

namespace road {

inline void unhinted_grey_text(cairo_t* cr) {
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
}

}  // namespace road
