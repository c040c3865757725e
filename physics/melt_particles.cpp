// The particles: their per-frame state, colour changes and obstacle queries, and the passes the step
// runs over them (advance, colour diffusion, push-out). Apart so the step reads as its stages.
#include "physics/melt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "physics/melt_helpers.hpp"
#include "physics/melt_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rigid.hpp"
#include "physics/rings.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {

using namespace detail;

// ---- Per-particle state ----

void MeltRun::update_particle_state() {
  // Firmness is 1 until a particle's start frame and then falls as a square. With start 10 and 20
  // melt frames, frame 20 gives d = 0.5 and a firmness of 0.25. Particles of kind 0 stay at 1.
  const float f = static_cast<float>(frame);
  const std::size_t n = firmness.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = melt_event[i];
    if (e.kind == 0 || frame < e.start) firmness[i] = 1.0f;
    else {
      const float d = (f - static_cast<float>(e.start)) / std::max(melt_frames[i], 1.0f);
      const float t = 1 - std::min(d, 1.0f);
      firmness[i] = t * t;
    }
  }
  // While any obstacle is moving, all hardening is dropped, so set liquid can flow again.
  if (std::any_of(moving.begin(), moving.end(), [](const MovingObstacle& m) { return m.moving; }))
    std::fill(hardening.begin(), hardening.end(), 0.0f);
  const float a = 0.04f * speed_limit;
  if (solids) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!(hardening[i] > 0)) continue;
      const auto& p = liquid->positions[i];
      for (const auto& sd : solids->solids) {
        // An upper bound for the speed of the solid's rim: its travel plus its spin at the outer
        // radius. A slow solid leaves the hardened particles around it alone.
        const float sp = hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius;
        if (!(sp >= a)) continue;
        const Point q{p[0] - sd.position[0], p[1] - sd.position[1]};
        const float c = std::cos(sd.angle), sn = std::sin(sd.angle);
        // Turns the offset back by the solid's angle, because its bounds are kept in its own
        // unrotated frame.
        const float x = c * q[0] + sn * q[1], y = c * q[1] - sn * q[0];
        // The margin is the way covered in a thirtieth of a second plus 6 units: at speed 60 it is
        // 8. Liquid ahead of the solid thus softens before contact.
        const float e = sp / 30 + 6;
        if (sd.bounds[0] - e < x && x < sd.bounds[2] + e && sd.bounds[1] - e < y && y < sd.bounds[3] + e) {
          hardening[i] = 0;
          break;
        }
      }
    }
  }
  // The velocity gravity adds in one thirtieth of a second, the yardstick for the support test
  // below.
  const Point g1{gravity[0] / 30, gravity[1] / 30};
  const float g1l = hyp(g1);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec uv = liquid->velocity(i);
    const Point u{uv[0], uv[1]};
    const auto& e = melt_event[i];
    // Hardening needs a particle that finished melting over 60 frames ago, is slow, and is being
    // held up. In free fall the velocity change equals g1 and the difference is 0; at rest the
    // change is 0 and the difference is the full g1, which passes. At 1/90 a call, full hardness
    // takes 90 such calls.
    if (e.kind == 1 && f - static_cast<float>(e.start) - melt_frames[i] > 60 && hyp(u) < a &&
        hyp({u[0] - previous_velocity[i][0] - g1[0], u[1] - previous_velocity[i][1] - g1[1]}) >= 0.5f * g1l)
      hardening[i] = std::min(hardening[i] + 1.0f / 90.0f, 1.0f);
    // Stored after the test above, which needs the value of the preceding call.
    previous_velocity[i] = u;
    // Hardening can raise the firmness but not lower it. A hardening of 0.5 gives at least 0.25
    // here and 5.5 as the second material value.
    firmness[i] = std::max(firmness[i], hardening[i] * hardening[i]);
    material[i] = {firmness[i], 1 + 9 * hardening[i]};
  }
}

std::uint32_t packed_colour_job(const std::vector<colour::PaintRecord>& previous_records,
                                const std::vector<std::uint32_t>* previous_words, std::size_t i,
                                const colour::PaintRecord& record) {
  // An unchanged record reuses its old word and skips the colour conversion. The size checks cover
  // particles added since the last call, which have no old word.
  if (previous_words && i < previous_words->size() && i < previous_records.size() && record == previous_records[i])
    return (*previous_words)[i];
  const auto rgb = colour::paint_to_display(record);
  const auto bytes = colour::to_bytes({clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])});
  // Packed as red, green, blue from the high byte down: 255, 128, 0 becomes 0xFF8000.
  return (std::uint32_t(bytes[0]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[2];
}

// Adds one entry to the history, which frame_outlines indexes by frame number. It therefore has to
// run once for each recorded frame to keep the two lists aligned.
void MeltRun::record_colour_changes() {
  if (!colours) return;
  const auto* last = colour_history.empty() ? nullptr : &colour_history.back();
  const std::size_t n = colours->size();
  std::vector<std::uint32_t> entry(n);
  // Batches of 256, with the count rounded up: 600 particles make 3 batches, the last covering 512
  // to 599.
  sph::parallel_for((n + 255) / 256, [&](std::size_t c) {
    for (std::size_t i = c * 256; i < std::min(n, (c + 1) * 256); ++i)
      entry[i] = packed_colour_job(previous_colours, last, i, (*colours)[i]);
  });
  // Both updates wait until the jobs are done: the jobs compare with the old records, and the push
  // may move the entry that last points to.
  previous_colours = *colours;
  colour_history.push_back(std::move(entry));
}

// Carries the pose of moving obstacle e over to the solids and to its boundary group in the
// liquid. The pose and its rates must be set first, as set_obstacle_poses_at does. An obstacle
// without boundary samples still moves for the solids.
void MeltRun::sync_obstacle_boundary(std::size_t e) {
  auto& m = moving.at(e);
  if (solids) solids::move_obstacle(*solids, m.index, m.centre, m.position, m.angle);
  if (m.index >= obstacle_boundaries.size() || !obstacle_boundaries[m.index].present) return;
  const auto& rec = obstacle_boundaries[m.index];
  if (rec.index >= liquid->solids.size() || liquid->solids[rec.index].has_body()) return;
  auto& g = liquid->solids[rec.index];
  // The boundary points are relative to the record's centre, while the obstacle turns about its
  // own; mc bridges the two.
  const Point mc{rec.centre[0] - m.centre[0], rec.centre[1] - m.centre[1]};
  // Without scaling the points stay as built and a rigid motion is enough. Once boundary_samples
  // exists, the other branch is taken even at scale 1, because the points are then relative to the
  // obstacle's centre.
  if (same(m.scale, {1, 1}) && !m.boundary_samples) {
    const Point r = rot(m.angle, mc);
    g.translation = {m.position[0] + r[0], m.position[1] + r[1]};
  } else {
    if (!m.boundary_samples) {
      std::vector<Point> c;
      for (const auto& p : g.points) c.push_back({p[0] + mc[0], p[1] + mc[1]});
      m.boundary_samples = std::move(c);
      m.boundary_scale = {1, 1};
    }
    g.points.clear();
    const bool as_made = same(m.scale, m.boundary_scale);
    for (const auto& p : *m.boundary_samples) {
      // Scales from the stored samples and not from the last points, so rounding does not build up
      // over many frames. Samples made at scale 1 and shown at scale 2 are doubled.
      const Point q = as_made ? p : Point{p[0] * (m.scale[0] / m.boundary_scale[0]), p[1] * (m.scale[1] / m.boundary_scale[1])};
      g.points.push_back({q[0], q[1]});
    }
    g.translation = {m.position[0], m.position[1]};
  }
  g.rotation = {std::cos(m.angle), std::sin(m.angle)};
  const Point r{g.translation[0] - m.position[0], g.translation[1] - m.position[1]};
  // The velocity of the group's origin: the obstacle's own plus the part from its spin. A spin of
  // 2 at offset (3, 0) adds (0, 6).
  Point v{m.velocity[0] - m.angular_velocity * r[1], m.velocity[1] + m.angular_velocity * r[0]};
  if (!same(m.scale_rate, {0, 0})) {
    // The scale rates belong to the obstacle's own axes, so the offset is turned into that frame,
    // multiplied and turned back.
    const Point l = rot(-m.angle, r);
    const Point w = rot(m.angle, {m.scale_rate[0] * l[0], m.scale_rate[1] * l[1]});
    v = {v[0] + w[0], v[1] + w[1]};
  }
  g.linear_velocity = {v[0], v[1]};
}

// t is the fraction of the way from from_pose to to_pose. From 1 on the target pose is used as it
// is, without rounding from the blend.
void MeltRun::set_obstacle_poses_at(float t) {
  for (std::size_t e = 0; e < moving.size(); ++e) {
    auto& m = moving[e];
    if (!m.moving) continue;
    const auto& A = m.from_pose;
    const auto& B = m.to_pose;
    float x = B.x, y = B.y, an = B.angle, sx = B.sx, sy = B.sy;
    if (t < 1) {
      x = A.x + t * (B.x - A.x);
      y = A.y + t * (B.y - A.y);
      an = A.angle + t * (B.angle - A.angle);
      sx = bounded_scale(A.sx + t * (B.sx - A.sx));
      sy = bounded_scale(A.sy + t * (B.sy - A.sy));
    }
    // The old pose is saved before it is overwritten; advance_particle_job needs it to place a
    // particle's starting point relative to the obstacle.
    m.previous_position = m.position;
    m.previous_scale = m.scale;
    m.previous_angle = m.angle;
    // Poses are shifts in world units. With spacing 2 and centre 5, a shift of 10 lands at 10 in
    // lattice units.
    m.position = {x / spacing + m.centre[0], y / spacing + m.centre[1]};
    m.scale = {sx, sy};
    m.angle = an;
    // The rates come from the whole frame's change and 30 frames a second, whatever t is. A shift
    // of 2 world units at spacing 0.5 gives 120.
    m.velocity = {(B.x - A.x) * 30 / spacing, (B.y - A.y) * 30 / spacing};
    m.angular_velocity = (B.angle - A.angle) * 30;
    // Taken relative to the present scale, because it is later multiplied with offsets that are
    // already scaled.
    m.scale_rate = (A.sx == B.sx && A.sy == B.sy) ? Point{0, 0} : Point{(B.sx - A.sx) / sx * 30, (B.sy - A.sy) / sy * 30};
    sync_obstacle_boundary(e);
  }
}

std::vector<std::string> MeltRun::solid_owners() const {
  std::vector<std::string> out;
  if (solids)
    for (const auto& o : solids->origins) out.push_back(o.owner);
  return out;
}

std::vector<solids::SolidOrigin> MeltRun::solid_bodies() const {
  return solids ? solids->origins : std::vector<solids::SolidOrigin>{};
}

std::optional<std::vector<moving::Pose>> MeltRun::frame_at(std::uint64_t i) const {
  if (!obstacle_poses || frames.empty()) return std::nullopt;
  const std::uint64_t j = std::min<std::uint64_t>(i, frames.size() - 1);
  const auto& op = *obstacle_poses;
  // Poses exist from first_pose_frame on. With 5 pose frames starting at 40, frames 40 to 44 have
  // one and the rest yield nothing.
  if (j < op.first_pose_frame || j >= op.first_pose_frame + op.pose_frames.size()) return std::nullopt;
  return op.pose_frames[j - op.first_pose_frame];
}

std::optional<std::vector<solids::Pose3>> MeltRun::solid_frame_at(std::uint64_t i) const {
  if (!solids) return std::nullopt;
  return solids->frame_at(i);
}

// The point is in world units. The board counts as solid beyond its sides and below its floor, but
// stays open at the top.
bool MeltRun::point_in_obstacle(Point p, const std::vector<moving::Pose>* poses) const {
  if (board) {
    const auto [w, h] = *board;
    if (p[0] < 0 || p[0] > w || p[1] > h) return true;
  }
  // Unless there is a pose for every obstacle, all of them are tested where they were given.
  const bool posed = poses && poses->size() >= obstacles.size();
  for (std::size_t k = 0; k < obstacles.size(); ++k) {
    const auto& ob = obstacles[k];
    Point q = p;
    if (posed) {
      const auto& ps = (*poses)[k];
      const Point c = box_centre(ob.bbox);
      if (ps.sx == 1 && ps.sy == 1 && ps.angle == 0) q = {p[0] - ps.x, p[1] - ps.y};
      else {
        // Undoes the pose in reverse order: shift, rotation about the box centre, then scale, so
        // the point can be tested against the unmoved loops.
        const Point d{p[0] - ps.x - c[0], p[1] - ps.y - c[1]};
        const float ca = std::cos(ps.angle), sa = std::sin(ps.angle);
        q = {ca * d[0] + sa * d[1], ca * d[1] - sa * d[0]};
        if (!(ps.sx == 1 && ps.sy == 1)) q = {q[0] / ps.sx, q[1] / ps.sy};
        q = {q[0] + c[0], q[1] + c[1]};
      }
    }
    if (!(ob.bbox.min_x <= q[0] && q[0] <= ob.bbox.max_x && ob.bbox.min_y <= q[1] && q[1] <= ob.bbox.max_y)) continue;
    // Nonzero winding: a loop running the other way inside an outer one cancels it to 0 and acts
    // as a hole. The half-open height test counts a shared corner once.
    int wn = 0;
    for (const auto& r : ob.loops)
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point& a = r[i];
        const Point& b = r[(i + 1) % r.size()];
        const float cr = (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]);
        if (a[1] <= q[1] && q[1] < b[1] && cr > 0) ++wn;
        else if (b[1] <= q[1] && q[1] < a[1] && cr < 0) --wn;
      }
    if (wn != 0) return true;
  }
  return false;
}

void MeltRun::request_obstacle_pose(std::size_t index, const moving::Pose& pose) {
  if (index >= obstacles.size()) return;
  if (!obstacle_poses) {
    // Recording begins at the present frame count, so frame_at finds no pose for the frames
    // already made.
    obstacle_poses = ObstaclePoses{std::vector<moving::Pose>(obstacles.size()), std::vector<moving::Pose>(obstacles.size()),
                                   {}, frames.size()};
  }
  obstacle_poses->requested[index] = pose;
}


// ---- Particle passes ----

namespace {

// Samples the way from a to b in half-cell steps and returns the first point with a negative
// value. A distance of 3 with cell 1 takes 6 steps. The cap of 16 stretches the steps beyond 8
// cells. The start itself is not tested, the end is.
std::optional<Point> march(const Field& f, Point a, Point b) {
  const float d = hyp({b[0] - a[0], b[1] - a[1]});
  float mf = std::ceil(d / (0.5f * f.cell));
  mf = std::clamp(mf != mf ? 1.0f : mf, 1.0f, 16.0f);
  const int m = static_cast<int>(mf);
  for (int k = 1; k <= m; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(m);
    const Point q{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
    if (f.sample_at(q) < 0) return q;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

// On entry pv is the proposed position and p0 the one before the step. The limits come first, then
// the fixed field, the board and the moving obstacles, each working on the result of the one
// before.
void advance_particle_job(const AdvanceContext& c, std::size_t i, Vec& pv, Vec& vv) {
  Point p{pv[0], pv[1]}, v{vv[0], vv[1]};
  const Point p0 = c.p0->at(i);
  auto bad = [](float x) { return !std::isfinite(x) || std::fabs(x) > 100000.0f; };
  // A broken or far-off value, or a fully firm particle, goes back to its start and stops.
  if (bad(p[0]) || bad(p[1]) || bad(v[0]) || bad(v[1]) || c.firmness->at(i) >= 1) {
    pv = {p0[0], p0[1]};
    vv = {0, 0};
    return;
  }
  const float sp = hyp(v);
  if (sp > c.cap) {
    const float k = c.cap / sp;
    v = {v[0] * k, v[1] * k};
  }
  const float R = c.cap * c.dt;
  const Point dp{p[0] - p0[0], p[1] - p0[1]};
  const float dl = hyp(dp);
  // Shortens the step to what the speed cap allows: with R = 1 and a proposed move of 4, a quarter
  // of the move remains.
  if (dl > R) p = {p0[0] + dp[0] * R / dl, p0[1] + dp[1] * R / dl};
  if (*c.field) {
    const Field& f = **c.field;
    const float f1 = f.sample_at(p), f0 = f.sample_at(p0);
    if (f0 >= 0) {
      std::optional<Point> h;
      if (f1 < 0) h = p;
      else h = f.first_inside_on_segment(p0, p);
      if (h) {
        const Point n = f.normal_at(*h);
        const Point d{p[0] - p0[0], p[1] - p0[1]};
        // The part of the move that goes into the surface, zero or negative. Subtracting it lets
        // the particle slide along; if the slide ends inside or crosses the shape, the particle
        // stays at p0.
        const float into = std::min(d[0] * n[0] + d[1] * n[1], 0.0f);
        const Point cc{p0[0] + d[0] - into * n[0], p0[1] + d[1] - into * n[1]};
        p = (f.sample_at(cc) >= 0 && !f.first_inside_on_segment(p0, cc)) ? cc : p0;
        const float vn = v[0] * n[0] + v[1] * n[1];
        if (vn < 0) v = {v[0] - vn * n[0], v[1] - vn * n[1]};
      }
    } else if (f1 < 0) {
      const Point n = f.normal_at(p);
      // It began inside, so it is eased out along the normal by at most 1 unit. A depth of 0.3
      // moves it 0.35, a depth of 4 just 1.
      const float k = std::min(0.05f - f1, 1.0f);
      p = {p[0] + k * n[0], p[1] + k * n[1]};
      const float vn = v[0] * n[0] + v[1] * n[1];
      if (vn < 0) v = {v[0] - vn * n[0], v[1] - vn * n[1]};
    }
  }
  if (*c.board_box) {
    const auto [left, right, floor] = **c.board_box;
    if (p[1] > floor) {
      const float y = std::min(p0[1], floor - 0.1f * c.r);
      p[1] = y != y ? p0[1] : y;
      v[1] = std::min(v[1], 0.0f);
    }
    if (p[0] < left) {
      p[0] = std::max(p0[0], left + 0.1f * c.r);
      v[0] = std::max(v[0], 0.0f);
    } else if (p[0] > right) {
      p[0] = std::min(p0[0], right - 0.1f * c.r);
      v[0] = std::min(v[0], 0.0f);
    }
  }
  for (const auto& m : *c.moving) {
    if (!m.field) continue;
    const Field& f = *m.field;
    // Start and end are put into the obstacle's frame with its old and its new pose. The segment
    // between them is the motion relative to the obstacle, so a particle at rest is also caught
    // when the obstacle sweeps over it.
    Point q0{p0[0] - m.previous_position[0], p0[1] - m.previous_position[1]};
    if (m.previous_angle != 0) q0 = rot(-m.previous_angle, q0);
    if (!same(m.field_scale, m.previous_scale)) q0 = mul(q0, div(m.field_scale, m.previous_scale));
    Point q1{p[0] - m.position[0], p[1] - m.position[1]};
    if (m.angle != 0) q1 = rot(-m.angle, q1);
    if (!same(m.field_scale, m.scale)) q1 = mul(q1, div(m.field_scale, m.scale));
    const float f1 = f.sample_at(q1), f0 = f.sample_at(q0);
    Point local, nh;
    if (f0 >= 0) {
      std::optional<Point> hit = f1 < 0 ? std::optional<Point>(q1) : march(f, q0, q1);
      if (!hit) continue;
      nh = f.normal_at(*hit);
      const Point d{q1[0] - q0[0], q1[1] - q0[1]};
      const float into = std::min(d[0] * nh[0] + d[1] * nh[1], 0.0f);
      const Point cc{q0[0] + d[0] - into * nh[0], q0[1] + d[1] - into * nh[1]};
      local = (f.sample_at(cc) >= 0 && !march(f, q0, cc)) ? cc : q0;
    } else if (f1 < 0) {
      nh = f.normal_at(q1);
      // The push is limited to the depth gained in this step plus 1. From -2 to -3 the limit is 2,
      // although 3.05 would reach the outside.
      float k = std::min(0.05f - f1, std::max(f0 - f1, 0.0f) + 1);
      if (k != k) k = 0.05f - f1;
      local = {q1[0] + k * nh[0], q1[1] + k * nh[1]};
    } else {
      continue;
    }
    if (!same(m.field_scale, m.scale)) local = mul(local, div(m.scale, m.field_scale));
    local = rot(m.angle, local);
    p = {local[0] + m.position[0], local[1] + m.position[1]};
    // Normals scale inversely to points, so the factor is the reverse of the one for local, and
    // the length has to be restored afterwards.
    Point nw = same(m.field_scale, m.scale) ? rot(m.angle, nh) : rot(m.angle, mul(nh, div(m.field_scale, m.scale)));
    if (!same(m.field_scale, m.scale)) {
      const float l = hyp(nw);
      if (l > 1e-12f) nw = {nw[0] / l, nw[1] / l};
    }
    const Point e{p[0] - m.position[0], p[1] - m.position[1]};
    Point u{m.velocity[0] - m.angular_velocity * e[1], m.velocity[1] + m.angular_velocity * e[0]};
    if (!same(m.scale_rate, {0, 0})) {
      const Point w = rot(m.angle, mul(rot(-m.angle, e), m.scale_rate));
      u = {u[0] + w[0], u[1] + w[1]};
    }
    // Removes just the approach relative to the moving surface. A surface coming at 5 towards a
    // resting particle gives it a speed of 5 along the normal.
    const float rel = (v[0] - u[0]) * nw[0] + (v[1] - u[1]) * nw[1];
    if (rel < 0) v = {v[0] - rel * nw[0], v[1] - rel * nw[1]};
  }
  pv = {p[0], p[1]};
  vv = {v[0], v[1]};
}

std::vector<std::array<std::int32_t, 3>> liquid_particle_cells(const std::vector<float>& firmness,
                                                               const sph::Liquid& liquid, std::size_t k) {
  const auto& pos = liquid.positions;
  std::vector<std::array<std::int32_t, 3>> items;
  for (std::size_t i = 0; i < k; ++i) {
    if (!(firmness[i] < 1) || !std::isfinite(pos[i][0]) || !std::isfinite(pos[i][1])) continue;
    // The factor 0.5 makes cells 2 units wide, the reach of the colour kernel, so
    // colour_diffusion_job finds all neighbours in 3 by 3 cells.
    items.push_back({sat_i32(std::floor(pos[i][0] * 0.5f)), sat_i32(std::floor(pos[i][1] * 0.5f)), static_cast<std::int32_t>(i)});
  }
  return items;
}

// Reads the old colours and returns the new one, so the result does not depend on the order of the
// particles.
colour::PaintRecord colour_diffusion_job(const ColourDiffusionContext& c, std::size_t i) {
  const auto& cols = *c.colours;
  const auto& pos = c.liquid->positions;
  auto rec = cols[i];
  if (!((*c.firmness)[i] < 1) || !std::isfinite(pos[i][0]) || !std::isfinite(pos[i][1]) || !((*c.hardening)[i] < 1))
    return rec;
  // Widened to 64 bits so that stepping one cell beyond a saturated coordinate cannot overflow.
  const std::int64_t cx = sat_i32(std::floor(pos[i][0] * 0.5f)), cy = sat_i32(std::floor(pos[i][1] * 0.5f));
  float W = 0;
  std::array<float, 4> Acc{0, 0, 0, 0};
  float S = 0;
  Point V{0, 0};
  for (std::int64_t y = cy - 1; y <= cy + 1; ++y)
    for (std::int64_t x = cx - 1; x <= cx + 1; ++x)
      c.index->cell(x, y, [&](std::uint32_t j) {
        if (j == i) return;
        const float dx = pos[j][0] - pos[i][0], dy = pos[j][1] - pos[i][1];
        const float s = (dx * dx + dy * dy) / 4;
        if (!(s < 1)) return;
        // The weight falls smoothly to 0 at distance 2; at distance 1, s is 0.25 and the weight
        // 0.5625.
        const float w = (1 - s) * (1 - s);
        W += w;
        const auto& cj = cols[j];
        Acc[0] += w * cj.red;
        Acc[1] += w * cj.yellow;
        Acc[2] += w * cj.blue;
        Acc[3] += w * cj.value;
        S += w * cj.lightness;
        const Vec vj = c.liquid->velocity(j);
        V = {V[0] + w * vj[0], V[1] + w * vj[1]};
      });
  if (!(W > 0)) return rec;
  float F = 0.15f;
  const Vec vi = c.liquid->velocity(i);
  const float Hh = hyp({vi[0] - V[0] / W, vi[1] - V[1] / W});
  // Paint mixes faster where a particle moves against its neighbours' average. Half of speed_scale
  // gives 0.5; still liquid keeps the floor of 0.15.
  if (c.speed_scale > 0 && std::isfinite(Hh)) F = std::min(std::max(Hh / c.speed_scale, 0.15f), 1.0f);
  const float rate = (1 - (*c.hardening)[i]) * F * c.mix_rate;
  rec.red += rate * (Acc[0] / W - rec.red);
  rec.yellow += rate * (Acc[1] / W - rec.yellow);
  rec.blue += rate * (Acc[2] / W - rec.blue);
  rec.value += rate * (Acc[3] / W - rec.value);
  rec.lightness += rate * (S / W - rec.lightness);
  return rec;
}

// Requires run.colours to be set, and returns records for the first k particles.
std::vector<colour::PaintRecord> diffuse_colours(const MeltRun& run, std::size_t k) {
  const auto index = field::build_point_grid(liquid_particle_cells(run.firmness, *run.liquid, k), 4'194'304);
  const ColourDiffusionContext c{&*run.colours, &run.firmness, run.liquid.get(), &run.hardening, &index,
                                 0.05f * run.speed_limit, run.mix_rate};
  std::vector<colour::PaintRecord> out(k);
  sph::parallel_for((k + 255) / 256, [&](std::size_t ch) {
    for (std::size_t i = ch * 256; i < std::min(k, (ch + 1) * 256); ++i) out[i] = colour_diffusion_job(c, i);
  });
  return out;
}

void push_out_of_obstacle_job(const PushOutContext& c, std::size_t i, Vec& p) {
  const MovingObstacle& m = *c.obstacle;
  Point q{p[0] - m.position[0], p[1] - m.position[1]};
  if (m.angle != 0) q = rot(-m.angle, q);
  if (!same(m.field_scale, m.scale)) q = mul(q, div(m.field_scale, m.scale));
  const float v = c.field->sample_at(q);
  // Fully firm particles stay in place even inside the obstacle, as does a point whose sample is
  // not a number.
  if (!(v < 0) || (*c.firmness)[i] >= 1) return;
  const Point n = c.field->normal_at(q);
  // Goes out in one move to 0.05 beyond the surface, without the limit of advance_particle_job,
  // and leaves the velocity as it is.
  Point r{q[0] + (0.05f - v) * n[0], q[1] + (0.05f - v) * n[1]};
  if (!same(m.field_scale, m.scale)) r = mul(r, div(m.scale, m.field_scale));
  r = rot(m.angle, r);
  p = {r[0] + m.position[0], r[1] + m.position[1]};
}

// The obstacle must have a field, which is dereferenced here without a test.
void push_out(MeltRun& run, const MovingObstacle& m) {
  auto& pos = run.liquid->positions;
  const PushOutContext c{&m, &*m.field, &run.firmness};
  sph::parallel_for((pos.size() + 255) / 256, [&](std::size_t ch) {
    for (std::size_t i = ch * 256; i < std::min(pos.size(), (ch + 1) * 256); ++i) push_out_of_obstacle_job(c, i, pos[i]);
  });
}


}  // namespace detail

}  // namespace ostrel_physics::melt
