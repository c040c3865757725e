#include "tracer/scrivet-trace/symmetry/symmetry.hpp"

namespace scrivet_trace::symmetry {

MirrorSet detect_mirrors(const planar::PlanarMap&, std::span<const std::uint16_t>, std::span<const std::uint64_t>) {
  return {};
}

std::vector<Mirror> self_mirrors(const MirrorSet& set, std::uint64_t edge) {
  std::vector<Mirror> out;
  for (std::size_t m = 0; m < set.mirrors.size(); ++m) {
    const auto& e = set.pairings.at(m).at(edge);
    if (e && e->partner == edge) out.push_back(set.mirrors[m]);
  }
  return out;
}

std::optional<MirrorSource> mirror_source(const MirrorSet& set, std::uint64_t edge) {
  for (std::size_t m = 0; m < set.mirrors.size(); ++m) {
    const auto& e = set.pairings.at(m).at(edge);
    if (e && e->partner < edge) return MirrorSource{set.mirrors[m], e->partner, e->offset, e->reversed};
  }
  return std::nullopt;
}

std::uint64_t enforce_mirrors(planar::PlanarMap&, const MirrorSet&) { return 0; }

}  // namespace scrivet_trace::symmetry
