#pragma once
// The open document as the interpreter holds it, shared by the two halves of the interpreter side:
// the drawing device (pdfi.cpp and its parts, through pdfi_device.hpp) runs page content, and
// pdfi_objects.cpp opens files and reads their objects. Internal to engine/pdf.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::pdfi {

// What a Type 3 glyph drew into the sink, with the glyph's origin taken off, so the same glyph in
// the same size, colour and opacity is replayed instead of run again.
struct GlyphOp {
  enum class Kind : std::uint8_t { Fill, Stroke, Clip, ClipMask, Pop, Image, Warning } kind = Kind::Fill;
  CurvePath path;
  bool even_odd = false, text = false, overprint = false;
  Color color;
  std::optional<InkColor> inks;
  float alpha = 1.0f;
  Stroke stroke;
  Image image;
  Affine xf;
  std::string message;
};
using GlyphKey = std::array<std::uint64_t, 8>;

// Owns its context, the document, the held fonts and images, all dropped by the destructor; held
// through DocumentRef only, never copied.
class Document {
 public:
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  // The interpreter's warnings not yet taken, each once.
  std::vector<std::string> warnings;
  // Above 0 while a picture is decoded: the interpreter's warnings then tell that picture's damage.
  int decoding_images = 0;
  // Images met so far (held, so their addresses stay theirs) and what they became.
  std::vector<std::pair<fz_image*, Image>> images;
  // Image masks used as clips: the index in `images` of each one's coverage picture.
  std::vector<std::pair<fz_image*, std::size_t>> coverages;
  // Where in `images` each image's picture is, and each stencil's in one colour.
  std::map<fz_image*, std::size_t> image_index;
  std::map<std::pair<fz_image*, std::uint64_t>, std::size_t> stencil_index;
  // Stencils by their encoded bytes and colour: a Type 3 bitmap glyph's inline image is a new image
  // every time the glyph is drawn.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> stencil_content_index;
  // The next `Image::key` handed out.
  std::uint64_t next_image_key = 1;
  // Glyph outlines in glyph space by (font, glyph), with their control boxes (met once per glyph
  // drawn); the fonts are held so their addresses stay theirs.
  struct GlyphOutline {
    CurvePath path;
    Rect box;
  };
  struct GlyphHash {
    std::size_t operator()(const std::pair<fz_font*, int>& k) const noexcept {
      return std::size_t((std::uintptr_t(k.first) >> 4) * 0x9E3779B97F4A7C15ull) ^ std::size_t(std::uint32_t(k.second));
    }
  };
  // Looked up twice for every glyph drawn (its outline and its box): hashed, not ordered.
  std::unordered_map<std::pair<fz_font*, int>, GlyphOutline, GlyphHash> glyphs;
  std::vector<fz_font*> held_fonts;
  struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
      std::uint64_t h = 0xCBF29CE484222325ull;
      for (const auto w : k) h = (h ^ w) * 0x9E3779B97F4A7C15ull ^ (h >> 29);
      return std::size_t(h);
    }
  };
  std::unordered_map<GlyphKey, std::vector<GlyphOp>, GlyphKeyHash> type3_glyphs;  // looked up for every glyph drawn
  std::uint64_t mask_settings = 0;  // soft masks set so far
  ~Document() {
    // Emptied first: each image dropped while the store still holds keys of it sweeps the whole
    // store, which with thousands of images (Type 3 bitmap glyphs) took minutes.
    if (ctx) {
      fz_try(ctx) fz_empty_store(ctx);
      fz_catch(ctx) {}
    }
    for (auto* f : held_fonts) fz_drop_font(ctx, f);
    for (auto& im : images) fz_drop_image(ctx, im.first);
    if (doc) pdf_drop_document(ctx, doc);
    if (ctx) fz_drop_context(ctx);
  }
};

}  // namespace tindrel_pdf::pdfi
