#pragma once
// Soft proofing of sRGB colours, the 17-point proof tables (cached for the process) and the
// interpolated lookups in three- and four-dimensional grid tables.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/color/cms.hpp"

namespace tindrel_color::cms {

inline constexpr std::size_t kProofTableSize = 4913;   // 17^3, index 289 r + 17 g + b
inline constexpr std::size_t kGrid4TableSize = 83521;  // 17^4, index 4913 i0 + 289 i1 + 17 i2 + i3

using ProofTable = std::vector<std::array<float, 3>>;
using Grid4Table = std::vector<std::array<float, 4>>;

Rgb3 proof_rgb(const CmsState& state, const Rgb3& srgb, const ProofSettings& proof);
std::shared_ptr<const ProofTable> proof_table(const CmsState& state, const ProofSettings& proof);
Rgb3 grid3_lookup(const ProofTable& table, const Rgb3& v);
// Top byte of the result is 0; the caller puts its alpha back.
std::uint32_t proof_rgba8(const ProofTable& table, std::uint32_t rgba);
std::array<float, 4> grid4_lookup(const Grid4Table& table, const std::array<float, 4>& v);
std::uint32_t transform_rgba8(const Grid4Table& table, std::uint32_t value);

// The cache key of a proof table (equal settings give equal keys).
std::string proof_key(const CmsState& state, const ProofSettings& proof);

}  // namespace tindrel_color::cms
