#pragma once
// Colour conversions of the renderer: paints and packed colours for the composite and plate views,
// the per-thread CMYK memo, the CMYK-to-XYZ grid table, the display rebuilt from two plate renders,
// soft proofing of finished pixels and the colour of the ink view.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/color/paint.hpp"
#include "engine/color/proof.hpp"

namespace tindrel_color {

// 0 composite; 1 the C, M, Y plates as RGB (1 - c, 1 - m, 1 - y); 2 the black plate as grey.
// Any other non-zero value acts as 1.
using PlateMode = std::uint8_t;

// r, g, b, a quantised to multiples of 1/255.
std::array<float, 4> paint_rgba_for_render(PlateMode plate, const Color& color, float opacity);
std::uint32_t rgba8_transform(PlateMode plate, std::uint32_t rgba);
Cmyk4 color_to_cmyk_cached(const Color& color);

// Rgb and Lab colours to CMYK under one state, emptied when the state changes or 4096 entries fill it.
class CmykMemo {
 public:
  Cmyk4 get(const cms::StateRef& state, const Color& color, const std::function<Cmyk4()>& convert);
  std::size_t size() const { return map_.size(); }

 private:
  struct Key {
    std::uint32_t tag, c0, c1, c2;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  cms::StateRef state_;
  std::unordered_map<Key, Cmyk4, KeyHash> map_;
};

}  // namespace tindrel_color

namespace tindrel_render {
// The colour handed to the rasteriser in a plate mode, before quantising.
tindrel_color::Rgb3 plate_rgb(tindrel_color::PlateMode plate, const tindrel_color::Color& color);
namespace ink {
// The calling thread's memo.
tindrel_color::CmykMemo& cmyk_memo();
}  // namespace ink
}  // namespace tindrel_render

namespace tindrel_color::cms {

struct XyzTable {
  std::shared_ptr<const Grid4Table> table;
  std::uint64_t generation = 0;
};

// 17^4 entries (X, Y, Z, 0) relative to D50 for the process-wide state; built once per state.
XyzTable cmyk_to_xyz_table();
// One counter for every grid table built for rendering; returns the new generation.
std::uint64_t next_table_generation();

// A packed paper colour: red in bits 0-7, alpha in bits 24-31.
std::vector<std::uint8_t> recombine_separations(const std::vector<std::uint8_t>& plate1,
                                                const std::vector<std::uint8_t>& plate2,
                                                std::optional<std::uint32_t> paper);

// The render options this module reads.
struct RenderColorOptions {
  std::optional<ProofSettings> proof;
  std::optional<std::vector<std::string>> inks;  // with proof settings: the ink view
  std::optional<std::uint32_t> paper;
  bool force_overprint = false;
};

void proof_rendered_pixels(std::vector<std::uint8_t>& pixels, const RenderColorOptions& options);

// The inks a colour resolves to.
struct Inks {
  std::optional<std::string> spot;
  float spot_tint = 0.0f;
  float c = 0.0f, m = 0.0f, y = 0.0f, k = 0.0f;
  bool registration = false;
};

// What the ink view asks of the document.
class InkDocument {
 public:
  virtual ~InkDocument() = default;
  virtual Inks paint_inks(const CmsState& state, const Color& color, const std::optional<SwatchRef>& swatch,
                          RenderingIntent intent) const = 0;
  virtual std::optional<Color> spot_swatch_color(const std::string& name) const = 0;
};

Color ink_view_color(const InkDocument& doc, const CmsState& state, const ProofSettings& proof,
                     const std::vector<std::string>& inks, const Color& color, const std::optional<SwatchRef>& swatch);

}  // namespace tindrel_color::cms
