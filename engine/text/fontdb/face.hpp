#pragma once
// A loaded face (or one named instance of a variable font) with its font bytes in memory: shared
// and immutable. Metrics are in font units at the face's variation location.
#include <hb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/text/fontdb/face_info.hpp"

namespace tindrel_text::fontdb {

// The bytes of one font file: a built-in range compiled into the program, or a shared buffer
// that lives as long as the last face made from it.
class FontData {
 public:
  static FontData builtin(std::span<const std::uint8_t> bytes) { return FontData(bytes, nullptr); }
  static FontData shared(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return FontData(*owned, owned);
  }
  // A shared buffer of `size` bytes left unset, for the caller to fill through `out` before the
  // data is read (a file read into it: zeroing it first would be wasted).
  static FontData for_overwrite(std::size_t size, std::uint8_t*& out) {
    std::shared_ptr<std::uint8_t[]> owned = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    out = owned.get();
    const std::span<const std::uint8_t> bytes(out, size);
    return FontData(bytes, std::move(owned));
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  bool is_builtin() const { return owner_ == nullptr; }

 private:
  friend struct Face;
  FontData(std::span<const std::uint8_t> b, std::shared_ptr<const void> o) : bytes_(b), owner_(std::move(o)) {}
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
};

// The whole of a regular file of at most `max_bytes`, read straight into its buffer; none
// otherwise.
std::optional<FontData> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

struct Face {
  std::string family;
  std::string style;
  std::string version;  // name ID 5, empty when absent
  FaceNames names;
  AxisCoords coords;
  std::optional<std::filesystem::path> path;
  FontData data;
  std::uint32_t index = 0;
  std::vector<int> location;  // normalized variation coordinates; empty for a default face
  double upem = 1;
  double ascender = 0;
  double descender = 0;  // positive below the baseline
  double cap_height = 0;
  double x_height = 0;
  std::pair<double, double> underline{};  // (position, thickness)
  std::pair<double, double> strikeout{};
  std::uint32_t id = 0;
  float weight = 400;
  bool italic = false;

  // The shaping library's face, and a font at the face's location in font units (shared, read
  // only after construction).
  hb_face_t* shaper_data() const { return hb_face_; }
  hb_font_t* shaper_instance() const { return hb_font_; }

  // Height of the ideographic em-box centre above the baseline, in em; and the insets of the
  // ideographic character face (horizontal top, bottom, vertical right, left), in em. Computed
  // on first read (metrics.cpp).
  double ideo_centre() const;
  std::array<double, 4> icf_insets() const;

  // The glyph of an ASCII character, asked of the font once (glyphs.cpp); 0 for none.
  std::uint32_t ascii_glyph(char32_t c) const;

  // None when face `index` of `data` does not parse.
  static std::optional<std::shared_ptr<const Face>> make(FontData data, std::uint32_t index, FaceInfo info,
                                                         std::optional<std::filesystem::path> path);

  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

 private:
  static constexpr std::uint32_t kGlyphUnknown = 0xFFFFFFFFu;
  Face(FontData d) : data(std::move(d)) {
    for (auto& g : ascii_glyphs_) g.store(kGlyphUnknown, std::memory_order_relaxed);
  }
  hb_face_t* hb_face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  mutable std::once_flag ideo_once_, icf_once_;
  mutable std::atomic<bool> ideo_known_{false};  // ideo_centre_ is set: call_once not needed
  mutable double ideo_centre_ = 0.38;
  // Racing threads store the same answer.
  mutable std::array<std::atomic<std::uint32_t>, 128> ascii_glyphs_;
  mutable std::array<double, 4> icf_insets_{};
};

using FaceRef = std::shared_ptr<const Face>;

// The version string (name ID 5) of face `index`, empty when there is none.
std::string face_version(std::span<const std::uint8_t> data, std::uint32_t index);

}  // namespace tindrel_text::fontdb
