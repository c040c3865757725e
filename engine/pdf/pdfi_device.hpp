#pragma once
// The drawing device's shared state and the calls its parts make of one another: a page's content
// runs through the device (pdfi.cpp) whose callbacks live by concept in pdfi_paths.cpp (paths,
// colours and the sink calls they share), pdfi_text.cpp (text and Type 3 glyphs), pdfi_images.cpp
// (pictures and image masks), pdfi_shadings.cpp and pdfi_groups.cpp (masks, groups, tiles, marked
// content). Internal to engine/pdf.
// Functions that call MuPDF are C-style frames (nothing on their stack with a destructor) because
// MuPDF errors unwind with longjmp; the C++ side (the sink, vectors) is reached only through small
// `noexcept` helpers, which catch everything, so no C++ exception crosses a MuPDF frame either.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/pdf/pdfi.hpp"
#include "engine/pdf/pdfi_document.hpp"

namespace tindrel_pdf::pdfi::dev {

// Pictures above this many pixels are not decoded; shadings drawn as pictures are sampled at most
// kMaxShadePixels in the sink's space.
constexpr std::uint64_t kMaxPixels = 64ull << 20;
constexpr double kMaxShadePixels = 4.0e6;

// A colour as the interpreter gives it, in plain fields that C-style frames can fill.
struct PlainColor {
  int model;  // 0 rgb, 1 cmyk, 2 gray
  float v[4];
  // An ink space's colour: its components, ink names and each ink's alternate colour.
  int inks;  // 0 for other spaces
  float tint[FZ_MAX_COLORS];
  const char* name[FZ_MAX_COLORS];
  int alt_model[FZ_MAX_COLORS];  // 0 rgb, 1 cmyk, 2 gray, 3 lab, -1 none
  float alt[FZ_MAX_COLORS][4];
  bool overprint = false;  // the graphics state's overprint for this kind of painting (/OP, /op)
};

struct GlyphRecorder;

// Drawing operations one page may run: forms, paintings, pictures, shadings, text shows, Type 3
// glyphs and saved states, each counted every time it runs. Forms (or glyphs) that draw one another
// several times over make the count grow exponentially with the file's size, past any memory or time.
inline constexpr std::uint64_t kMaxPageDraws = 1'000'000;
// Processor time one page's run may take. Operators that neither draw nor save the state (`1 w`,
// `cm`, unknown ones) never reach the device, so the draw bound can't see a stream of a billion of
// them, nor a form of them drawn over and over.
inline constexpr std::chrono::milliseconds kMaxPageTime{8000};

// One `run_page` call's state. `d`, `sink` and `layers` are borrowed for the call; `failed` set by any
// caught exception ends the run as failed.
struct Run {
  Document* d = nullptr;
  Sink* sink = nullptr;
  Rect page;
  int skip = 0;  // depth inside a mask capture the sink already holds
  bool failed = false;
  // A soft mask's capture began and nothing was drawn yet: the next group is the mask's own, which
  // paints the mask alone, so the opacity and blend mode set with the mask aren't its own.
  bool mask_group_next = false;
  CurvePath path;
  CurvePath* walk_out = &path;  // where the path walker appends
  CurvePath glyph;              // one glyph's outline in glyph space
  std::vector<float> widths;    // advance widths of a text span's items
  std::vector<struct PlainColor> stop_colors;  // a shading's samples in its own colour space
  std::vector<std::optional<InkColor>> stop_inks;
  // Shadings with a function as the interpreter loads them (held for the run), with the shading
  // dictionary each was loaded from: their functions are evaluated where stops and mesh colours
  // fall, not looked up in the interpreter's 256 samples.
  std::vector<std::pair<fz_shade*, pdf_obj*>> function_shadings;
  std::vector<Sink::MeshVertex> mesh_vertices;
  std::vector<Sink::Patch> patches;
  Affine walk_ctm;
  InkColor inks;
  // The text's colour while an uncoloured Type 3 glyph runs its content.
  const struct PlainColor* t3_color = nullptr;
  // While a Type 3 glyph of a text clip draws, what it paints adds to the clip's outlines.
  int t3_clip = 0;
  CurvePath clip_glyphs;
  std::vector<Rect> scissors;
  std::uint64_t smask_key = 0;
  bool smask_inverted = false;  // the mask's transfer function turns it upside down
  std::vector<std::pair<std::uint64_t, bool>> smask_stack;
  // The soft-mask captures open, innermost last: true for an alpha mask, whose content counts by
  // its coverage alone.
  std::vector<bool> mask_kinds;
  // The image a Do or inline image is showing: the interpreter clips by its soft mask before
  // drawing it, but the picture carries that mask as its own alpha already.
  fz_image* showing = nullptr;
  int swallowed_pops = 0;
  // The fill opacity of the text whose Type 3 glyph is running its content.
  float t3_alpha = 1.0f;
  // How many Type 3 glyphs are running their content, one inside another.
  int t3_depth = 0;
  // The Type 3 text whose characters went to the sink last: text filled and then stroked comes
  // twice, and its characters once.
  struct Offered {
    const fz_text* text = nullptr;
    fz_matrix ctm{};
    float x = 0, y = 0;
    int gid = 0, len = 0;
    bool operator==(const Offered& o) const {
      return text == o.text && std::memcmp(&ctm, &o.ctm, sizeof ctm) == 0 && x == o.x && y == o.y && gid == o.gid &&
             len == o.len;
    }
  } t3_offered;
  LayerSink* layers = nullptr;
  void (*orig_bdc)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*orig_bmc)(fz_context*, pdf_processor*, const char*) = nullptr;
  void (*orig_emc)(fz_context*, pdf_processor*) = nullptr;
  // The run processor's own operators that ours wrap.
  void (*orig_q)(fz_context*, pdf_processor*) = nullptr;
  void (*orig_Q)(fz_context*, pdf_processor*) = nullptr;
  // The path-painting operators (S s F f f* B B* b b*) and how deep painting is nested: the
  // interpreter runs a pattern that fits one tile inside the painting that uses it, without a tile.
  std::array<void (*)(fz_context*, pdf_processor*), 9> orig_paint{};
  void (*orig_rg)(fz_context*, pdf_processor*, float, float, float) = nullptr;
  void (*orig_RG)(fz_context*, pdf_processor*, float, float, float) = nullptr;
  int paint_depth = 0;
  // Drawing operations the page has run so far, and how many it may (see spend_draw).
  std::uint64_t draws = 0;
  std::uint64_t draw_limit = kMaxPageDraws;
  // Handed to the interpreter, which looks at `abort` before each operator, in forms too, and ends
  // the stream there; set from the page's clock (pdfi.cpp) when the run has taken its time.
  fz_cookie cookie{};
  void (*orig_smask)(fz_context*, pdf_processor*, pdf_obj*, pdf_obj*, float*, int) = nullptr;
  void (*orig_form)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*orig_image)(fz_context*, pdf_processor*, const char*, fz_image*) = nullptr;
  void (*orig_gs_begin)(fz_context*, pdf_processor*, const char*, pdf_obj*) = nullptr;
  pdf_obj* extgstate = nullptr;  // the graphics state dictionary being applied
  void (*orig_BI)(fz_context*, pdf_processor*, fz_image*, const char*) = nullptr;
  void (*orig_Tf)(fz_context*, pdf_processor*, const char*, pdf_font_desc*, float) = nullptr;
  // The page's font dictionaries with their keys, and the key found for each interpreter font
  // (none when it is none of them).
  const std::vector<std::pair<Obj, FontKey>>* font_dicts = nullptr;
  std::map<const fz_font*, FontKey> dict_keys;
  // Per font set by Tf: the advance of each glyph as the file's widths give it (em units, NaN where
  // the file gives none), which is what places the glyphs; a font program's own advances may differ.
  std::map<const fz_font*, std::vector<float>> file_widths;
  // The Type 3 glyphs being recorded, innermost last.
  std::vector<std::unique_ptr<struct GlyphRecorder>> recorders;
  // Made and dropped where the recorder is whole (pdfi_text.cpp).
  Run();
  ~Run();
};

// The interpreter's device with our run behind it; `run_of` gets it back in the callbacks.
struct ImportDev {
  fz_device super;
  Run* run;
};

inline Run* run_of(fz_device* dev) { return reinterpret_cast<ImportDev*>(dev)->run; }
inline Affine affine(fz_matrix m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

template <class Fn>
// Runs `fn`, turning any exception into `r->failed`: no exception crosses the C frames.
void guarded(Run* r, Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    r->failed = true;
  }
}

// A decoded pixmap's samples, borrowed from the pixmap: `n` components a pixel, `alpha` whether the last is alpha.
struct Raster {
  const unsigned char* samples;
  std::ptrdiff_t stride;
  int w, h, n, alpha;
};

// ---- paths, colours and the sink calls (pdfi_paths.cpp) ----
extern const fz_path_walker kWalker;
// The run's path emptied, to be walked with kWalker under `ctm`.
void begin_path(Run* r, fz_matrix ctm) noexcept;

// C-style: may throw a MuPDF error.
// What the import keeps of a colour space, by the type the interpreter loaded it as: grey (DeviceGray,
// one-component ICC, CalGray), RGB and CMYK stay in their model; an ink space (Separation and DeviceN
// load as one type) goes by its inks, with the interpreter's RGB beside them; any other comes as RGB.
enum class ColorClass : std::uint8_t { Gray, Rgb, Cmyk, Inks, Other };
ColorClass classify_color_space(fz_context* ctx, fz_colorspace* cs) noexcept;
PlainColor plain_color(fz_context* ctx, fz_colorspace* cs, const float* c, fz_color_params cp);
Color engine_color(const PlainColor& p) noexcept;

// The ink description of a colour of an ink space (the run keeps the one buffer).
const InkColor* ink_color(InkColor& out, const PlainColor& p) noexcept;
// The stroke state under `ctm`: width and dashes scaled by its area factor, caps and joins as PDF codes.
Stroke stroke_of(const fz_stroke_state* s, fz_matrix ctm) noexcept;
// The box of the path's points (control points included); inverted (+inf..-inf) when empty.
Rect bbox_of(const CurvePath& p) noexcept;

// The run's path joins the outlines of the text clip whose Type 3 glyph is drawing.
void add_to_clip_glyphs(Run* r) noexcept;
// Nesting of Type 3 glyphs inside a text clip: the outlines gathered so far set aside, and given back
// when the outermost glyph ends.
void hold_clip_glyphs(Run* r) noexcept;
void release_clip_glyphs(Run* r) noexcept;
// The run's path to the sink (or into the clip glyphs while a clip's Type 3 glyph draws); an exception
// from the sink marks the run failed.
void emit_fill(Run* r, bool eo, const PlainColor& c, float alpha, bool text) noexcept;
void emit_stroke(Run* r, const fz_stroke_state* s, fz_matrix ctm, const PlainColor& c, float alpha, bool text) noexcept;
void emit_clip(Run* r, bool eo) noexcept;
void emit_clip_rect(Run* r, const Rect& b) noexcept;

// The run's path (in the stroke's own space) clips by the area its stroke covers.
void emit_stroke_clip(Run* r, const fz_stroke_state* s, fz_matrix ctm) noexcept;
void emit_pop(Run* r) noexcept;
// A warning to the sink.
void note(Run* r, const char* text) noexcept;

// Counts one drawing operation; false once the page has run its share, with a note the first time:
// the operation is then left out, and so is everything it would have drawn.
bool spend_draw(Run* r) noexcept;
// Whether the page's clock has run out: nothing more is drawn.
inline bool out_of_time(Run* r) noexcept {
  return std::atomic_ref<int>(r->cookie.abort).load(std::memory_order_relaxed) != 0;
}

// Device callbacks (C-style frames).
void d_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int eo, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp);
void d_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp);
void d_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int eo, fz_matrix ctm, fz_rect);
void d_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                        fz_rect);

// ---- shadings (pdfi_shadings.cpp) ----
// C-style: the shading with a function (axial, radial or mesh) that `key` (a shading dictionary,
// or a shading pattern's) loads as, recorded in the run with `dict` (the shading dictionary) and
// held until `drop_function_shadings`; other shadings and failures record nothing.
void keep_function_shading(fz_context* ctx, Run* r, pdf_obj* key, pdf_obj* dict) noexcept;
void drop_function_shadings(fz_context* ctx, Run* r) noexcept;

// ---- text and Type 3 glyphs (pdfi_text.cpp) ----
// Text outlines keep the glyphs' positions; the path is built in a scratch buffer so a Type 3
// glyph run in between cannot mix into it.
void d_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp);
void d_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp);
void d_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect);
void d_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                        fz_rect);
void p_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size);

// ---- pictures and image masks (pdfi_images.cpp) ----
// RGB (or grey) samples, with an optional separate coverage raster, or a stencil in one colour;
// `white`: the picture's coverage alone, white where it paints (not indexed as the picture).
// `palette`: the source picture is indexed, and stays a palette picture when it can.
// The picture kept in the document's images (owned there, valid while it is open); null when it
// can't be encoded.
const Image* store_raster(fz_context* ctx, Document* d, fz_image* im, const Raster& px, const Raster* mask,
                          const PlainColor* stencil, bool white = false, bool palette = false) noexcept;
Raster raster_of(fz_pixmap* p);
void d_fill_image(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, float alpha, fz_color_params cp);
void d_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_colorspace* cs,
                       const float* color, float alpha, fz_color_params cp);

// An image mask used as a clip: what is drawn inside shows through the mask's coverage. A mask
// that can't be decoded clips to the image's box.
void d_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_rect);
void p_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image);
void p_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* cs);

// ---- shadings (pdfi_shadings.cpp) ----
void d_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp);

// ---- masks, groups, tiles and marked content (pdfi_groups.cpp) ----
void d_pop_clip(fz_context*, fz_device* dev);
void d_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                  fz_color_params cp);
void d_end_mask(fz_context*, fz_device* dev);
void d_begin_group(fz_context*, fz_device* dev, fz_rect, fz_colorspace*, int isolated, int knockout, int blend,
                   float alpha);
void d_end_group(fz_context*, fz_device* dev);
int d_begin_tile(fz_context*, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm, int);
void d_end_tile(fz_context*, fz_device* dev);
void p_q(fz_context* ctx, pdf_processor* proc);
// Wraps the run processor's path-painting operators (pdfi_groups.cpp).
void wrap_painting(Run* run, pdf_processor* proc);
void p_Q(fz_context* ctx, pdf_processor* proc);
void p_smask(fz_context* ctx, pdf_processor* proc, pdf_obj* smask, pdf_obj* res, float* bc, int lum);
void p_gs_begin(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* extgstate);
void p_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res);
void p_bdc(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked);
void p_bmc(fz_context* ctx, pdf_processor* proc, const char* tag);
void p_emc(fz_context* ctx, pdf_processor* proc);

}  // namespace tindrel_pdf::pdfi::dev

namespace tindrel_pdf::pdfi {
// The ink of `font`'s glyph (an fz_font the document holds), to be worked out when asked for.
GlyphInk glyph_ink(Document& doc, const void* font, int gid) noexcept;
}  // namespace tindrel_pdf::pdfi
