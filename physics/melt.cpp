// The melt's entry on the liquid pool: the start lives in melt_seed.cpp, the step in melt_step.cpp,
// the particles in melt_particles.cpp and the frame outlines in melt_outlines.cpp.
#include "physics/melt.hpp"

#include <optional>
#include <utility>

#include "physics/sph.hpp"

namespace ostrel_physics::melt {

namespace {

template <class F>
auto on_pool(F f) -> std::expected<decltype(f()), std::string> {
  std::optional<decltype(f())> result;
  auto r = sph::run_on_liquid_pool([&] { result = f(); });
  if (!r) return std::unexpected(r.error());
  return std::move(*result);
}

}  // namespace

std::expected<std::vector<MeltOutline>, std::string> run_frame_on_pool(const MeltRun& run, std::uint64_t i) {
  return on_pool([&] { return run.frame_outlines(i, FramePart::All); });
}

std::expected<std::pair<std::vector<MeltOutline>, std::vector<MeltOutline>>, std::string> run_frame_parts_on_pool(
    const MeltRun& run, std::uint64_t i) {
  return on_pool([&] {
    std::vector<MeltOutline> a, b;
    sph::parallel_for(2, [&](std::size_t k) {
      if (k == 0) a = run.frame_outlines(i, FramePart::Melting);
      else b = run.frame_outlines(i, FramePart::Solid);
    });
    return std::pair{std::move(a), std::move(b)};
  });
}

std::expected<bool, std::string> step_on_pool(MeltRun& run) {
  return on_pool([&] { return run.step(); });
}

}  // namespace ostrel_physics::melt
