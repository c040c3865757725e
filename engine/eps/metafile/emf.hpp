#pragma once
// Readers of EMF record contents.
#include <optional>
#include <vector>

#include "engine/eps/metafile/bytes.hpp"
#include "engine/eps/metafile/dib.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_eps::metafile::emf {

// `count` points from the start of `at`: 32-bit pairs when `wide`, else 16-bit; none when the
// count passes 4,194,304 or the bytes are too few.
std::optional<std::vector<tindrel_geom::Point>> read_points(Bytes at, std::uint64_t count, bool wide);
// The lists of a poly-polyline or poly-polygon record.
std::optional<std::vector<std::vector<tindrel_geom::Point>>> read_poly_lists(Bytes record, bool wide);
// The bitmap of a record from its info and bits ranges, "damaged" when one passes `size`.
DibResult read_record_bitmap(Bytes record, std::uint64_t size, std::uint64_t off_bmi, std::uint64_t cb_bmi,
                             std::uint64_t off_bits, std::uint64_t cb_bits, bool premultiplied);

}  // namespace tindrel_eps::metafile::emf
