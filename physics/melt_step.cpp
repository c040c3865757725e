// One step of the melt: the obstacle poses, the liquid's substeps, the particle passes, the colours
// and the phase timings. Apart from the start and the outlines, which read its state but never advance it.
#include "physics/melt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>

#include "physics/melt_helpers.hpp"
#include "physics/melt_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rigid.hpp"
#include "physics/rings.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {

using namespace detail;

// ---- The step ----

std::vector<PoseChange> changed_obstacle_poses(const ObstaclePoses& poses) {
  // An obstacle with no applied pose yet is compared with a default pose, so its first request
  // counts as a change only if it differs from that default.
  std::vector<PoseChange> out;
  for (std::size_t i = 0; i < poses.requested.size(); ++i) {
    const moving::Pose A = i < poses.applied.size() ? poses.applied[i] : moving::Pose{};
    if (differs(A, poses.requested[i])) out.push_back({i, A, poses.requested[i]});
  }
  return out;
}

std::vector<std::size_t> mostly_liquid_particles(const std::vector<float>& firmness) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < firmness.size(); ++i)
    if (firmness[i] < 0.5f) out.push_back(i);
  return out;
}

// Leaves out each obstacle that has a moving record, because such an obstacle is sampled through
// its own field; kept here, it would also go on blocking liquid at its old place.
std::vector<Rings> still_obstacle_loops(const std::vector<Rings>& obstacle_loops,
                                        const std::vector<MovingObstacle>& moving) {
  std::vector<Rings> still;
  for (std::size_t k = 0; k < obstacle_loops.size(); ++k)
    if (std::none_of(moving.begin(), moving.end(), [&](const MovingObstacle& e) { return e.index == k; }))
      still.push_back(obstacle_loops[k]);
  return still;
}

namespace {

// Adds the time since the last lap to one phase.
struct PhaseClock {
  using Clock = std::chrono::steady_clock;
  // begin stays fixed for the total, while last moves on with each lap.
  Clock::time_point begin = Clock::now(), last = begin;
  // Phases add up over the substeps, and each lap starts where the one before ended, so the time
  // between two laps lands in exactly one phase.
  void lap(std::uint64_t& phase) {
    const auto now = Clock::now();
    phase += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
    last = now;
  }
};

Duration as_duration(std::uint64_t ns) {
  return {ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
}

}  // namespace

namespace detail {

// Handles one block of up to 256 particles. The spans start at the block, so k indexes them, while
// firmness and step_positions cover the whole run and need i: chunk 2, k 5 is particle 517.
std::vector<solids::LiquidImpulse> chunk_pass(const ContactContext& c, std::size_t chunk, std::span<Vec> positions,
                                             std::span<Vec> velocities, std::span<const float> masses) {
  std::vector<solids::LiquidImpulse> forces(c.solid_count);
  const std::size_t n = std::min({positions.size(), velocities.size(), masses.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = chunk * 256 + k;
    // Fully firm particles are skipped; the negated test skips a NaN firmness too.
    if (!((*c.firmness)[i] < 1)) continue;
    Point p{positions[k][0], positions[k][1]}, v{velocities[k][0], velocities[k][1]};
    advance_particle(*c.solids, (*c.step_positions)[i], p, v, 1000.0f * masses[k], forces);
    positions[k] = {p[0], p[1]};
    velocities[k] = {v[0], v[1]};
  }
  return forces;
}

// Runs chunk_pass over blocks of 256 in parallel. Each block writes only its own particles and its
// own out entry, so no locking is needed, and the caller can add the forces in block order
// whatever the thread timing was.
std::vector<std::vector<solids::LiquidImpulse>> solid_contact_chunks(const ContactContext& c, std::vector<Vec>& positions,
                                                                     std::vector<Vec>& velocities,
                                                                     const std::vector<float>& masses) {
  const auto chunks_of = [](std::size_t n) { return (n + 255) / 256; };
  const std::size_t chunks = std::min({chunks_of(positions.size()), chunks_of(velocities.size()), chunks_of(masses.size())});
  std::vector<std::vector<solids::LiquidImpulse>> out(chunks);
  sph::parallel_for(chunks, [&](std::size_t ch) {
    const auto part = [&](auto& list) {
      const std::size_t a = ch * 256;
      // The last block is cut at the list's end: with 600 particles, block 2 covers 512 to 599,
      // which is 88 entries.
      return std::span(list.data() + a, std::min(list.size(), a + 256) - a);
    };
    out[ch] = chunk_pass(c, ch, part(positions), part(velocities), part(masses));
  });
  return out;
}

}  // namespace detail

// Advances the run by one frame and stores it. Returns false, with the frame number unchanged, at
// the frame limit or when no liquid, solid or obstacle has anything left to do.
bool MeltRun::step() {
  const std::uint32_t f = frame + 1;
  if (f >= frame_limit) return false;
  // The busy test below compares melt events with the new frame number, so frame is raised first
  // and put back from here if the step turns out to be idle.
  const std::uint32_t previous = frame;
  frame = f;
  PhaseClock clock;
  std::uint64_t t_prep = 0, t_liquid = 0, t_passes = 0, t_colour = 0, t_finish = 0;
  // Largest obstacle motion of this frame in liquid units (world length divided by spacing), at
  // most 72.
  float M = 0.0f;
  if (obstacle_poses) {
    for (const auto& change : changed_obstacle_poses(*obstacle_poses)) {
      const std::size_t i = change.index;
      const auto A = change.applied;
      auto B = change.requested;
      auto it = std::find_if(moving.begin(), moving.end(), [&](const MovingObstacle& m) { return m.index == i; });
      // The first change of an obstacle creates its record. Its loops are kept relative to the box
      // centre, so later poses only move, turn and scale the sample point instead of rebuilding
      // the field.
      if (it == moving.end()) {
        MovingObstacle m;
        m.index = i;
        const Point bc = box_centre(obstacles.at(i).bbox);
        m.centre = {(bc[0] - origin[0]) / spacing, (bc[1] - origin[1]) / spacing};
        m.local_loops = shift_rings(obstacle_loops.at(i), m.centre);
        m.local_sources = shift_rings(source_loops, m.centre);
        constexpr float inf = std::numeric_limits<float>::infinity();
        m.field = shape_fields({m.local_loops}, m.local_sources, {-inf, -inf, inf, inf});
        for (const auto& r : m.local_loops)
          for (const auto& p : r) m.radius = nan_max(m.radius, hyp(p));
        m.bbox = rings_bounds(m.local_loops);
        m.previous_position = m.position = m.centre;
        moving.push_back(std::move(m));
        // Must follow the push_back: the shared field is rebuilt from the obstacles that are not
        // in the moving list.
        obstacle_field = shape_fields(still_obstacle_loops(obstacle_loops, moving), source_loops, field_bounds);
        // The push_back may have reallocated the list, so the iterator is taken anew.
        it = moving.end() - 1;
      }
      auto& m = *it;
      const float smax = std::max({std::fabs(A.sx), std::fabs(A.sy), std::fabs(B.sx), std::fabs(B.sy)});
      const float ex = std::max(std::fabs(m.bbox.min_x), std::fabs(m.bbox.max_x));
      const float ey = std::max(std::fabs(m.bbox.min_y), std::fabs(m.bbox.max_y));
      // Estimates from above how far a point of the obstacle travels: the shift in liquid units,
      // plus the arc at the farthest radius under the largest scale, plus the growth of the box's
      // half sides.
      const float d = std::hypot(B.x - A.x, B.y - A.y) / spacing + std::fabs(B.angle - A.angle) * m.radius * smax +
                      std::hypot(std::fabs(B.sx - A.sx) * ex, std::fabs(B.sy - A.sy) * ey);
      // A longer motion is shortened to 72 units: d = 144 gives t = 0.5, half the way. The
      // shortened pose is what gets stored as applied, so the rest shows up as a change in the
      // next step. Blended scales are bounded because they can pass through zero, and sampling
      // divides by them.
      if (d > 72 && 72 / d < 1) {
        const float t = 72 / d;
        B = {A.x + (B.x - A.x) * t, A.y + (B.y - A.y) * t, A.angle + (B.angle - A.angle) * t,
             bounded_scale(A.sx + (B.sx - A.sx) * t), bounded_scale(A.sy + (B.sy - A.sy) * t)};
      }
      m.moving = true;
      m.from_pose = A;
      m.to_pose = B;
      m.motion = std::min(d, 72.0f);
      M = std::max(M, m.motion);
    }
  }
  update_particle_state();
  bool busy = false;
  // An event of kind 1 that starts later keeps the run going even while every particle is firm.
  for (std::size_t i = 0; i < firmness.size() && !busy; ++i)
    busy = firmness[i] < 1 || (melt_event[i].kind == 1 && melt_event[i].start > frame);
  bool obstacles_only = false;
  // With no liquid left, a run without solids ends unless an obstacle moved, and then it only
  // stores the new poses. A run with solids ends once no obstacle moves and every solid has rested
  // for at least 10 frames.
  if (!busy) {
    if (!solids) {
      if (M == 0) {
        frame = previous;
        return false;
      }
      obstacles_only = true;
    } else if (M > 0) {
      busy = true;
    } else if (std::any_of(solid_rest.begin(), solid_rest.end(), [](std::uint32_t r) { return r <= 9; })) {
      busy = true;
    } else {
      frame = previous;
      return false;
    }
  }

  // Inflow.
  if (inflated < inflate_budget || !fresh_particles.empty()) {
    // Eases the inflow out over 30 frames: at frame 15, q is 0.5 and the target is 1.5 * 0.5 = 75%
    // of the budget; from frame 30 on it is the whole budget.
    const float q = std::min(static_cast<float>(frame) / 30, 1.0f);
    const std::uint64_t target =
        std::min<std::uint64_t>(sat_u64(std::round((2 - q) * static_cast<float>(inflate_budget) * q)), inflate_budget);
    // The counts are unsigned, so the subtraction is guarded against wrapping.
    const std::uint64_t want = target > inflated ? target - inflated : 0;
    if (want > 0) {
      const std::vector<std::size_t> cand = mostly_liquid_particles(firmness);
      std::vector<Vec> np, nv;
      std::vector<std::size_t> from;
      // Tries are limited to three per wanted particle, so a crowded scene cannot stall the step.
      // A shortfall is not counted in inflated and is asked for again in the next frame.
      for (std::uint64_t tries = 0; !cand.empty() && tries < 3 * want && np.size() < want; ++tries) {
        const float u = next_draw(rng2);
        // The product can round up to the list's size, hence the limit to the last index.
        const std::size_t c = cand[std::min(static_cast<std::size_t>(u * static_cast<float>(cand.size())), cand.size() - 1)];
        const float th = next_draw(rng2) * kTwoPi;
        const Point p{liquid->positions[c][0] + 0.35f * std::cos(th), liquid->positions[c][1] + 0.35f * std::sin(th)};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        if (obstacle_field && obstacle_field->sample_at(p) < 0.1f) continue;
        bool blocked = false;
        for (const auto& m : moving) {
          if (!m.field) continue;
          // Takes the point into the obstacle's own frame: shift, turn back, then convert from the
          // current scale to the one the field was built at. With scale 2 and field scale 1, a
          // local x of 4 is sampled at 2.
          Point l{p[0] - m.position[0], p[1] - m.position[1]};
          if (m.angle != 0) l = rot(-m.angle, l);
          if (!same(m.scale, m.field_scale)) l = mul(l, div(m.field_scale, m.scale));
          if (m.field->sample_at(l) < 0.1f) blocked = true;
        }
        if (solids)
          for (const auto& sd : solids->solids)
            if (sd.field && sd.field->sample_at(rot(-sd.angle, {p[0] - sd.position[0], p[1] - sd.position[1]})) < 0.1f)
              blocked = true;
        if (board_box) {
          const auto [left, right, floor] = *board_box;
          // y grows downwards here, so a point above the floor has the smaller y; the box has no
          // upper limit.
          if (!(left < p[0] && p[0] < right && p[1] < floor)) blocked = true;
        }
        if (blocked) continue;
        np.push_back({p[0], p[1]});
        nv.push_back(liquid->velocity(c));
        from.push_back(c);
      }
      // Read before the liquid grows, so that base + k is the index of the k-th new particle.
      const std::size_t base = liquid->positions.size();
      liquid->add_particles(np, nv);
      // Every per-particle list must grow in the same order as the liquid's, since they share one
      // index. The new particle inherits its parent's values, and liquid_input grows too because a
      // restart builds the liquid from it.
      for (std::size_t k = 0; k < from.size(); ++k) {
        const std::size_t c = from[k];
        group.push_back(group[c]);
        melt_event.push_back(melt_event[c]);
        melt_frames.push_back(melt_frames[c]);
        firmness.push_back(firmness[c]);
        hardening.push_back(hardening[c]);
        previous_velocity.push_back(previous_velocity[c]);
        if (colours) colours->push_back((*colours)[c]);
        material.push_back(material[c]);
        liquid_input.positions.push_back({np[k][0], np[k][1]});
        fresh_particles.push_back({base + k, frame});
      }
      inflated += from.size();
    }
    apply_fresh_masses(*this, true);
  }

  // Sub-steps.
  float basev = burst_speed_limit;
  // M is motion per frame, so at 30 frames a second 30 * M is the obstacle's speed; the extra
  // quarter lets pushed liquid keep ahead of it.
  if (M > 0) basev = std::max(basev, 1.25f * 30 * M);
  float vl = 0.0f;
  for (std::size_t i = 0; i < liquid->positions.size(); ++i) {
    const Vec u = liquid->velocity(i);
    const float sp = std::hypot(u[0], u[1]);
    if (std::isfinite(sp)) vl = std::max(vl, sp);
  }
  float cap = basev, vf = vl;
  if (solids) {
    float S = 0.0f;
    for (const auto& sd : solids->solids) S = nan_max(S, hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius);
    cap = std::max(basev, 1.25f * S);
    vf = std::max(vl, S);
  }
  // Expected top speed: the fastest mover plus one frame of gravity, held at the cap. A NaN falls
  // back to the cap.
  float vv = std::min(vf + hyp(gravity) / 30, cap);
  if (vv != vv) vv = cap;
  // Picks enough substeps for the expected speed to cover at most 1.5 units in each: 900 units a
  // second is 30 a frame, so 20 substeps. The count stays between 4 and 48.
  std::uint32_t n = std::clamp<std::uint32_t>(sat_u32(std::ceil(vv / 30 / 1.5f)), 4, 48);
  // The same 1.5 units apply to obstacles; the longest allowed motion of 72 needs exactly the
  // upper limit of 48.
  if (M > 0) n = std::max(n, std::min<std::uint32_t>(sat_u32(std::ceil(M / 1.5f)), 48));
  if (obstacles_only) n = 0;
  const float dt = (1.0f / 30.0f) / static_cast<float>(std::max<std::uint32_t>(n, 1));
  const Vec grav{gravity[0], gravity[1]};
  for (std::uint32_t sidx = 1; sidx <= n; ++sidx) {
    if (M > 0) set_obstacle_poses_at(static_cast<float>(sidx) / static_cast<float>(n));
    // Where each particle starts the substep. The contact passes work from these positions, and a
    // restart puts the particles back on them.
    step_positions.assign(liquid->positions.size(), Point{0, 0});
    for (std::size_t i = 0; i < step_positions.size(); ++i) step_positions[i] = {liquid->positions[i][0], liquid->positions[i][1]};
    clock.lap(t_prep);
    const auto kept_v = liquid->velocities;
    const auto kept_dv = liquid->pending_dv;
    bool ok = false;
    // Tries the substep whole, then in 2 and then in 4 equal parts. After a failure the liquid is
    // rebuilt and set back to the substep's start, so no half-done part carries over.
    for (int k : {1, 2, 4}) {
      bool failed = false;
      std::vector<Vec> pairs(material.begin(), material.end());
      for (int j = 0; j < k && !failed; ++j) failed = liquid->step(grav, dt / static_cast<float>(k), pairs);
      if (!failed) {
        ok = true;
        break;
      }
      ++liquid_restarts;
      // The rebuilt liquid knows only its input, so positions, velocities, fresh masses, obstacle
      // boundaries and solid groups all have to be put back before the next try.
      auto rebuilt = build_liquid(liquid_input);
      liquid = std::move(rebuilt.first);
      obstacle_boundaries = std::move(rebuilt.second);
      for (std::size_t i = 0; i < step_positions.size(); ++i) liquid->positions[i] = {step_positions[i][0], step_positions[i][1]};
      liquid->velocities = kept_v;
      liquid->pending_dv = kept_dv;
      apply_fresh_masses(*this, false);
      for (std::size_t e = 0; e < moving.size(); ++e) sync_obstacle_boundary(e);
      refresh_solid_groups(*this);
    }
    // When all three tries fail, the last rebuild has already restored the positions; clearing the
    // velocities leaves the particles at rest there.
    if (!ok) {
      std::fill(liquid->velocities.begin(), liquid->velocities.end(), Vec{0, 0});
      std::fill(liquid->pending_dv.begin(), liquid->pending_dv.end(), Vec{0, 0});
    }
    if (solids) {
      std::vector<solids::ExchangeRecord> recs;
      for (const auto& b : liquid->body_impulses) recs.push_back({b[0], b[1], {b[2], b[3]}, b[4], {b[5], b[6]}, b[7]});
      // Cleared once copied, so that the next substep does not hand the same impulses to the
      // solids again.
      liquid->body_impulses.clear();
      solids::exchange_and_step(*solids, recs, dt);
    }
    clock.lap(t_liquid);
    // The liquid's pending change is part of each particle's velocity; the passes see and set the sum.
    auto& pos = liquid->positions;
    const std::size_t np = pos.size();
    std::vector<Vec> vel(np);
    for (std::size_t i = 0; i < np; ++i) vel[i] = liquid->velocity(i);
    const AdvanceContext ac{&step_positions, &firmness, cap, dt, &obstacle_field, &board_box, 0.5f, &moving};
    sph::parallel_for((np + 255) / 256, [&](std::size_t ch) {
      for (std::size_t i = ch * 256; i < std::min(np, (ch + 1) * 256); ++i) advance_particle_job(ac, i, pos[i], vel[i]);
    });
    if (solids) {
      const ContactContext cc{solids->solids.size(), &firmness, &*solids, &step_positions};
      // Solids come after the obstacle and board pass and work on its results.
      const auto parts = solid_contact_chunks(cc, pos, vel, liquid->rest_volumes);
      std::vector<solids::LiquidImpulse> sum(solids->solids.size());
      for (const auto& part : parts)
        for (std::size_t j = 0; j < sum.size(); ++j) {
          sum[j].fx += part[j].fx;
          sum[j].fy += part[j].fy;
          sum[j].torque += part[j].torque;
          sum[j].mass += part[j].mass;
        }
      solids::apply_liquid_forces(*solids, sum);
      refresh_solid_groups(*this);
    }
    // Takes the pending change out again so that it is not counted twice: a velocity of 5 with 1
    // pending is stored as 4, and reads back as 5.
    for (std::size_t i = 0; i < np; ++i) {
      const Vec dv = i < liquid->pending_dv.size() ? liquid->pending_dv[i] : Vec{0, 0};
      liquid->velocities[i] = {vel[i][0] - dv[0], vel[i][1] - dv[1]};
    }
    clock.lap(t_passes);
  }
  // With no substeps no lap has run yet, so this one books the whole preparation.
  clock.lap(t_prep);

  // Obstacle wrap-up.
  if (obstacles_only) set_obstacle_poses_at(1);
  for (std::size_t e = 0; e < moving.size(); ++e) {
    auto& m = moving[e];
    if (!m.moving) continue;
    m.moving = false;
    m.previous_position = m.position;
    m.previous_scale = m.scale;
    m.previous_angle = m.angle;
    m.angular_velocity = 0;
    m.velocity = {0, 0};
    m.scale_rate = {0, 0};
    // The pose actually reached, which may fall short of the requested one.
    if (obstacle_poses) obstacle_poses->applied[m.index] = m.to_pose;
    // During the substeps the field keeps its old scale and samples are converted. Only here, once
    // the scale is final, is it rebuilt, and particles the new shape covers are pushed out.
    if (!(m.scale[0] == m.field_scale[0]) || !(m.scale[1] == m.field_scale[1])) {
      const Rings Ls = scale_rings(m.local_loops, m.scale), Ss = scale_rings(m.local_sources, m.scale);
      constexpr float inf = std::numeric_limits<float>::infinity();
      m.field = shape_fields({Ls}, Ss, {-inf, -inf, inf, inf});
      m.field_scale = m.scale;
      if (m.field) push_out(*this, m);
      if (m.index < obstacle_boundaries.size() && obstacle_boundaries[m.index].present) {
        m.boundary_samples = ring_boundary_samples(region::rings_with_three_or_more_points(Ls), 1.0f, 2.0f);
        m.boundary_scale = m.scale;
      }
    }
    sync_obstacle_boundary(e);
  }

  // Stored frame.
  std::vector<Point> world(liquid->positions.size());
  for (std::size_t i = 0; i < world.size(); ++i)
    world[i] = {liquid->positions[i][0] * spacing + origin[0], liquid->positions[i][1] * spacing + origin[1]};
  frames.push_back(std::move(world));
  if (obstacle_poses) obstacle_poses->pose_frames.push_back(obstacle_poses->applied);
  if (solids) {
    solids->frames.push_back(solids::frame_poses(*solids));
    for (std::size_t j = 0; j < solids->solids.size(); ++j) {
      const auto& sd = solids->solids[j];
      // Counts frames in a row below 4% of the speed limit; a faster frame, or a NaN speed, starts
      // the count again.
      if (0.04f * speed_limit > hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius) ++solid_rest[j];
      else solid_rest[j] = 0;
    }
  }
  clock.lap(t_finish);
  if (colours) {
    if (mix_rate > 0) {
      const std::size_t k = std::min(colours->size(), liquid->positions.size());
      auto mixed = diffuse_colours(*this, k);
      std::copy(mixed.begin(), mixed.end(), colours->begin());
    }
    record_colour_changes();
  }
  clock.lap(t_colour);
  const auto total = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(PhaseClock::Clock::now() - clock.begin).count());
  timings = {as_duration(t_prep), as_duration(t_liquid), as_duration(t_passes), as_duration(t_colour),
             as_duration(t_finish), as_duration(total)};
  last_substeps = n;
  return true;
}

}  // namespace ostrel_physics::melt
