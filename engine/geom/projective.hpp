#pragma once
// 3x3 projective matrices of perspective attachments, and the nine reference points of a rectangle.
#include <array>
#include <cstddef>
#include <optional>

#include "engine/geom/point.hpp"

namespace tindrel_geom {

// h0..h8 row by row: w = h6 x + h7 y + h8, X = (h0 x + h1 y + h2) / w, Y = (h3 x + h4 y + h5) / w.
// Never normalised.
struct Projective {
  std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

  // Present only when all entries are finite and |det| > 1e-15.
  static std::optional<Projective> checked(const std::array<double, 9>& entries);
  // A·H·A⁻¹; none when A is singular within 1e-15. The result is not validated.
  std::optional<Projective> transformed_by(const Affine& a) const;
  // Bounds of the four mapped corners; none when a corner reaches the horizon (w <= 1e-9) or a
  // numerator is not finite.
  std::optional<Rect> map_rect_bounds(const Rect& r) const;
  // First-order approximation of the map around (x, y).
  std::optional<Affine> local_affine_at(Point p) const;

  friend bool operator==(const Projective&, const Projective&) = default;
};

// 0..8: corners, edge middles and centre row by row from (x0, y0); 9 and up keep their column on row 2.
Point rect_reference_point(const Rect& r, std::size_t i);

}  // namespace tindrel_geom
