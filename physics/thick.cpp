/*
 * Solves for velocities smoothed by viscosity and turns the difference from the predicted ones
 * into acceleration. The order is begin for the sizes, fill for each chunk's rows, links and
 * starting guess, then solve. Each sweep reads only iterate and writes only its own chunk's part
 * of next_iterate, so chunks can run on several threads; the two lists are swapped once all chunks
 * are done.
 */
#include "physics/thick.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "physics/sph.hpp"

namespace ostrel_physics::thick {

namespace {

bool finite(float v) { return std::isfinite(v); }

// Rows and links of the particles of chunk c.
void fill_chunk(ThickField& f, const ViscosityInputs& in, const std::vector<Vec>& acc, std::size_t c,
                std::size_t count) {
  ThickLinks& out = f.chunk_links.at(c);
  out.offsets.clear();
  out.links.clear();
  // Without a neighbour chunk the particles still get rows, only with no links.
  const NeighbourChunk* nb = in.chunks && c < in.chunks->size() ? &(*in.chunks)[c] : nullptr;
  const std::size_t first = c * kChunk, end = std::min(count, first + kChunk);
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t local = i - first;
    // Taken before the particle's links are added; with the total pushed at the end, links of
    // particle k lie between offsets k and k + 1.
    out.offsets.push_back(static_cast<std::uint32_t>(out.links.size()));
    ThickRow& row = f.cells.at(i);
    row = ThickRow{};
    float fluid_sum = 0.0f;
    const float rho_i = in.densities->at(i);
    if (nb && local + 1 < nb->fluid_offsets.size()) {
      for (std::uint32_t e = nb->fluid_offsets.at(local); e < nb->fluid_offsets.at(local + 1); ++e) {
        const Neighbour& n = nb->fluid.at(e);
        if (n.index == i) continue;
        // The sweeps read the iterate of every linked particle unchecked.
        if (n.index >= count) throw std::out_of_range("viscosity: neighbour past the particles");
        const float r = n.kernel * in.masses->at(n.index) * in.weight_scale / in.densities->at(n.index);
        // A zero density, for one, gives an infinite or NaN weight; the link is dropped before it
        // can spread through the sweeps.
        if (!finite(r)) continue;
        out.links.emplace_back(n.index, r);
        fluid_sum += r;
      }
    }
    if (nb && local + 1 < nb->boundary_offsets.size()) {
      for (std::uint32_t e = nb->boundary_offsets.at(local); e < nb->boundary_offsets.at(local + 1); ++e) {
        const Neighbour& n = nb->boundary.at(e);
        // A wall link divides by the particle's own density, a fluid link by the neighbour's.
        const float r = n.kernel * in.boundary_weights->at(n.index) * in.weight_scale / rho_i;
        if (!finite(r)) continue;
        const Vec& u = in.boundary_velocities->at(n.index);
        row.wall_velocity_sum[0] += r * u[0];
        row.wall_velocity_sum[1] += r * u[1];
        row.wall_weight += r;
      }
    }
    Vec ds{0.0f, 1.0f};
    if (i < in.damping->size()) ds = (*in.damping)[i];
    const float d = ds[0], s = ds[1];
    // Damping is scaled to the step length: d = 0.5 with dt = 1/30 has exponent 1 and keeps 0.5,
    // while half that step keeps about 0.71.
    if (d == 0.0f) row.retention = 1.0f;
    else if (d >= 1.0f) row.retention = 0.0f;
    else row.retention = std::pow(std::max(1.0f - d, 0.0f), 30.0f * in.dt);
    const Vec& v = in.velocities->at(i);
    const Vec& a = acc.at(i);
    row.predicted = {v[0] + a[0] * in.dt, v[1] + a[1] * in.dt};
    row.fluid_coupling = f.viscosity_coefficient * in.dt * s;
    row.wall_coupling = f.wall_coefficient * in.dt * s;
    // Wall weight 2 at coupling 0.1 and fluid sum 3 at coupling 0.2 give 0.2 + 0.6 + 1 = 1.8. With
    // no links it is 1, and a sweep just returns the damped prediction.
    row.diagonal = row.wall_weight * row.wall_coupling + fluid_sum * row.fluid_coupling + 1.0f;
  }
  out.offsets.push_back(static_cast<std::uint32_t>(out.links.size()));
}

// Indexes without checks: it relies on fill having built the rows and refused neighbours past
// count.
void sweep_chunk(ThickField& f, std::size_t c, std::size_t count) {
  const ThickLinks& l = f.chunk_links[c];
  const std::size_t first = c * kChunk, end = std::min(count, first + kChunk);
  const Vec* it = f.iterate.data();
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t local = i - first;
    float sx = 0.0f, sy = 0.0f;
    for (std::uint32_t e = l.offsets[local]; e < l.offsets[local + 1]; ++e) {
      const auto& [j, r] = l.links[e];
      const Vec& u = it[j];
      sx += r * u[0];
      sy += r * u[1];
    }
    const ThickRow& row = f.cells[i];
    f.next_iterate[i] = {
        row.retention * (row.wall_coupling * row.wall_velocity_sum[0] + row.fluid_coupling * sx + row.predicted[0]) /
            row.diagonal,
        row.retention * (row.wall_coupling * row.wall_velocity_sum[1] + row.fluid_coupling * sy + row.predicted[1]) /
            row.diagonal};
  }
}

}  // namespace

void resize_chunk_links(std::vector<ThickLinks>& links, std::size_t chunks) { links.resize(chunks); }

bool ThickField::begin(const ViscosityInputs& in, const std::vector<Vec>& accelerations) {
  ready = false;
  const std::size_t count = in.velocities ? in.velocities->size() : 0;
  // Written as a negation so that a NaN dt is turned away too.
  if (!(in.dt > 0.0f) || count == 0) return false;
  // Rounds up: 300 particles make 3 chunks, the last with 44.
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  cells.resize(count);
  resize_chunk_links(chunk_links, std::max(chunks, in.chunks ? in.chunks->size() : std::size_t{0}));
  if (accelerations.size() < count) throw std::out_of_range("viscosity: fewer accelerations than particles");
  iterate.resize(count);
  next_iterate.resize(count);
  return true;
}

// Writes only chunk c's entries, but every chunk must be filled before solve, since a sweep reads
// neighbours from other chunks.
void ThickField::fill(const ViscosityInputs& in, const std::vector<Vec>& accelerations, std::size_t c) {
  const std::size_t count = in.velocities->size();
  fill_chunk(*this, in, accelerations, c, count);
  for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i)
    iterate[i] = {cells[i].retention * cells[i].predicted[0], cells[i].retention * cells[i].predicted[1]};
}

void ThickField::solve(const ViscosityInputs& in, std::vector<Vec>& accelerations,
                       const std::function<void(std::size_t)>& after) {
  const std::size_t count = in.velocities->size();
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  for (int s = 0; s + 1 < kSweeps; ++s) {
    sph::parallel_for(chunks, [&](std::size_t c) { sweep_chunk(*this, c, count); });
    std::swap(iterate, next_iterate);
  }
  // The last sweep adds each particle's change as soon as its chunk is swept: it reads only its own.
  sph::parallel_for(chunks, [&](std::size_t c) {
    sweep_chunk(*this, c, count);
    for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
      // The prediction already holds acceleration times dt, so only the difference is added:
      // predicted 2, solved 1.5 and inv_dt 60 give -30.
      const float cx = (next_iterate[i][0] - cells[i].predicted[0]) * in.inv_dt;
      const float cy = (next_iterate[i][1] - cells[i].predicted[1]) * in.inv_dt;
      // If either component is not finite, the particle keeps its acceleration whole.
      if (finite(cx) && finite(cy)) {
        accelerations[i][0] += cx;
        accelerations[i][1] += cy;
      }
    }
    // May run on several threads at once for different chunks, while other chunks are still being
    // swept.
    if (after) after(c);
  });
  std::swap(iterate, next_iterate);
  ready = true;
}

// A throw from begin or fill comes before accelerations are touched, as only solve writes them.
void ThickField::apply_viscosity(const ViscosityInputs& in, std::vector<Vec>& accelerations) {
  if (!begin(in, accelerations)) return;
  const std::size_t chunks = (in.velocities->size() + kChunk - 1) / kChunk;
  sph::parallel_for(chunks, [&](std::size_t c) { fill(in, accelerations, c); });
  solve(in, accelerations);
}

}  // namespace ostrel_physics::thick
