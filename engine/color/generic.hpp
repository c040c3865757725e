#pragma once
// The computed SWOP-like printing model behind "Tindrel Generic CMYK (SWOP-like)": ink mixes from
// nine measured patches, dot gain and a black density model; separation by an iterative solve with
// black generation and an ink limit (separation.cpp); gamut mapping per rendering intent.
#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/color/color.hpp"

namespace tindrel_color::cms::generic {

struct GenericCmykParams {
  std::string name = "Tindrel Generic CMYK (SWOP-like)";
  std::array<float, 4> dot_gain{0.2f, 0.2f, 0.2f, 0.22f};
  // CMY patches indexed by the bits c (1), m (2), y (4): paper, C, M, CM, Y, CY, MY, CMY.
  std::array<Lab3, 8> patches{{{93.0f, -0.5f, 2.5f},
                               {55.0f, -37.0f, -50.0f},
                               {48.0f, 74.0f, -3.0f},
                               {24.0f, 22.0f, -46.0f},
                               {89.0f, -5.0f, 93.0f},
                               {50.0f, -65.0f, 27.0f},
                               {47.0f, 68.0f, 48.0f},
                               {24.0f, 1.0f, 0.0f}}};
  Lab3 black{19.0f, 0.5f, 0.5f};
  float ink_limit = 3.0f;
  float black_start = 0.1f;
  float black_max = 0.95f;
  float black_exponent = 1.25f;
};

inline constexpr int kChromaRows = 51;
inline constexpr int kHueColumns = 72;

class GenericCmykModel {
 public:
  explicit GenericCmykModel(GenericCmykParams params);

  const GenericCmykParams& params() const { return params_; }
  const std::array<Xyz3, 8>& primaries() const { return primaries_; }
  const std::array<Xyz3, 8>& primaries_k() const { return primaries_k_; }
  const Xyz3& paper() const { return paper_; }
  const Xyz3& black_point() const { return black_point_; }

  // Gamut tables, built on first use by one caller while the others wait: the boundary chroma by
  // lightness row (L / 2) and hue column (5 degrees), and each hue column's cusp lightness.
  struct GamutTables {
    std::array<std::array<float, kHueColumns>, kChromaRows> chroma_table{};
    std::array<float, kHueColumns> cusp_lightness{};
  };
  const GamutTables& gamut() const;


 private:
  GenericCmykParams params_;
  std::array<Xyz3, 8> primaries_{};
  std::array<Xyz3, 8> primaries_k_{};
  Xyz3 paper_{};
  Xyz3 black_point_{};
  mutable std::once_flag gamut_once_;
  mutable std::unique_ptr<GamutTables> gamut_;
};

// The process-wide model with the built-in parameters.
std::shared_ptr<const GenericCmykModel> model();

Xyz3 forward_xyz(const GenericCmykModel& m, float c, float mg, float y, float k);
// Paper-relative Lab: paper gives (100, 0, 0).
Lab3 cmyk_to_lab(const GenericCmykModel& m, float c, float mg, float y, float k);
std::array<float, 3> solve_cmy(const GenericCmykModel& m, const Lab3& target, float k, std::array<float, 3> start);
Cmyk4 lab_to_cmyk(const GenericCmykModel& m, const Lab3& lab);

// Many solves at once, eight colours to a vector: each result is bit for bit what `solve_cmy`
// gives for the same job. `portable` keeps to the baseline instruction set even where AVX2 runs.
struct SolveJob {
  Lab3 target;
  float k = 0.0f;
  std::array<float, 3> start;
};
void solve_cmy_lanes(const GenericCmykModel& m, std::span<const SolveJob> jobs, std::span<std::array<float, 3>> out,
                     bool portable = false);
// `lab_to_cmyk` of every colour of `labs` into `out` (sizes equal), its solves through the lanes.
void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out,
                      bool portable = false);
// Intent numbers: 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute colorimetric.
Lab3 gamut_map(const GenericCmykModel& m, const Lab3& lab, int intent, bool bpc);
float max_chroma(const GenericCmykModel& m, float l, float hue_degrees);

}  // namespace tindrel_color::cms::generic

namespace tindrel_color::cms {
// (1 - r, 1 - g, 1 - b, 1 - x), each clamped to 0..1.
Cmyk4 inverted_channels(float r, float g, float b, float x);
}  // namespace tindrel_color::cms
