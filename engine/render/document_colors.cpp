// The document prepared for the ink view and forced overprint, and the ink questions of the ink
// view answered by the document's swatches.
#include "engine/doc/walk.hpp"
#include "engine/render/render.hpp"

namespace tindrel_color::cms {

Inks DocumentInks::paint_inks(const CmsState& state, const Color& color, const std::optional<SwatchRef>& swatch,
                              RenderingIntent intent) const {
  const tindrel_doc::PaintInks p = doc_.paint_inks(state, color, swatch, intent);
  Inks out;
  // Without a spot ink the spot fields keep their defaults and only the process inks and the
  // registration flag are filled in.
  if (p.spot_ink) {
    out.spot = p.spot_ink->spot_name;
    out.spot_tint = p.spot_ink->tint;
  }
  out.c = p.cmyk[0];
  out.m = p.cmyk[1];
  out.y = p.cmyk[2];
  out.k = p.cmyk[3];
  out.registration = p.registration;
  return out;
}

std::optional<Color> DocumentInks::spot_swatch_color(const std::string& name) const { return doc_.spot_swatch_color(name); }

std::shared_ptr<const tindrel_doc::Document> prepare_document_colors(
    const std::shared_ptr<const tindrel_doc::Document>& doc, const tindrel_render::RenderOptions& options) {
  const bool ink_view = options.ink_view();
  // With neither option set the caller gets the same shared document back, so nothing is copied.
  if (!ink_view && !options.overprint_all) return doc;
  bool visible = false;
  for (const auto& l : doc->layers) visible = visible || tindrel_doc::appearance::has_visible_stroke(*l);
  for (const auto& s : doc->symbols) visible = visible || (s.art && tindrel_doc::appearance::has_visible_stroke(*s.art));
  // Forced overprint concerns visible strokes only; with none in the layers or symbol art, and no
  // ink view, the original is returned as well.
  if (!visible && !ink_view) return doc;
  auto copy = std::make_shared<tindrel_doc::Document>(*doc);
  if (visible) {
    const bool leave_white = doc->white_knockout != 0;
    for (auto& l : copy->layers) tindrel_doc::node::force_overprint(l, leave_white);
    for (auto& s : copy->symbols)
      if (s.art) tindrel_doc::node::force_overprint(s.art, leave_white);
  }
  if (!ink_view) return copy;
  // The lookup is built on the source document, not the copy, so colours already rewritten by
  // map_colors do not feed into later swatch questions.
  const DocumentInks lookup(*doc);
  const StateRef state = current();
  // Both options are dereferenced untested, so ink_view() has to imply that proof and inks are
  // set.
  const ProofSettings& proof = *options.proof;
  const std::vector<std::string>& inks = *options.inks;
  copy->map_colors([&](Color& c, std::optional<std::string>& swatch, float& tint) {
    std::optional<SwatchRef> ref;
    // The tint counts only together with a swatch name; a plain colour passes an empty reference.
    if (swatch) ref = SwatchRef{*swatch, tint};
    c = ink_view_color(lookup, *state, proof, inks, c, ref);
  });
  return copy;
}

}  // namespace tindrel_color::cms
