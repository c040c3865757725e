// The outlines of a recorded frame: the loops around the melting particles and the solids, snapped
// to the settled neighbourhood. Apart because it only reads a run.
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

// ---- Frame outlines ----

std::vector<std::array<std::int32_t, 3>> point_cell_keys(const std::vector<std::uint64_t>& indices,
                                                         const std::vector<Point>& points, float c) {
  // The third entry of a key is the particle's own index, not its place in the list, so a grid
  // lookup leads straight back to the frame's positions. The floor keeps cells even across zero:
  // with a cell of 2, x = -1 falls in cell -1 and x = 1 in cell 0.
  std::vector<std::array<std::int32_t, 3>> out;
  out.reserve(indices.size());
  for (auto k : indices) {
    const auto& p = points.at(k);
    out.push_back({sat_i32(std::floor(p[0] / c)), sat_i32(std::floor(p[1] / c)), static_cast<std::int32_t>(k)});
  }
  return out;
}

// A frame number past the end means the last frame, and the run must hold at least one. The result
// points into the run's frames, so it must not outlive them or be kept across a change to that
// list.
FrameNeighbourhood MeltRun::frame_neighbourhood(std::uint64_t i, const std::vector<std::uint64_t>& indices) const {
  const MeltRun& run = *this;
  const std::uint64_t j = std::min<std::uint64_t>(i, run.frames.size() - 1);
  FrameNeighbourhood nb;
  nb.cell = 0.9f * run.spacing;
  nb.radius = 0.35f * run.spacing;
  nb.positions = &run.frames[j];
  // Frame 0 stands in as its own predecessor, so comparing the two position lists shows no
  // movement there.
  nb.previous = &run.frames[j == 0 ? 0 : j - 1];
  nb.index = field::build_point_grid(point_cell_keys(indices, run.frames[j], nb.cell), 4'194'304);
  return nb;
}

namespace {

// The outline stretches that lie along the obstacle outlines where the liquid rests, moved onto them.
field::FlaggedRing contact_marks(const Ring& ring, const FrameNeighbourhood& nb, float reach, std::size_t min_run,
                                 const MeltRun& run, const field::SegmentGrid& grid,
                                 const std::vector<moving::Pose>* poses) {
  // The obstacle test takes the frame's poses, as the grid does, so both see the obstacles where
  // they stood in that frame.
  const auto blocked = [&](Point p) { return run.point_in_obstacle(p, poses); };
  return field::snap_ring_to_outlines(
      ring, grid, reach, min_run,
      [&](float r) { return field::ring_point_neighbours_job(ring, 0, ring.size(), grid, r, blocked); },
      [&](Point e) { return nb.settled_near(e); });
}

// What the groups of one frame share. The pointers are borrowed from the run or from
// frame_outlines and read by parallel jobs, so their targets must stay put until those jobs end.
// poses is null when the frame has no recorded poses, words when it has no colours to read.
struct FrameContext {
  const MeltRun* run;
  std::uint64_t frame;
  const std::vector<Point>* positions;
  const field::SegmentGrid* grid;
  const std::vector<moving::Pose>* poses;
  const std::vector<std::uint32_t>* words;
  float loop_value, tolerance;
  bool fine;
};

// One outline ring of a group: resampled, then snapped onto the obstacles where the liquid rests and
// simplified around the snapped runs, or simplified plainly when the run does not snap.
std::pair<Ring, std::vector<std::array<std::uint32_t, 2>>> loop_ring_outline(const Ring& ring, const MeltRun& run,
                                                                             float factor, float tolerance,
                                                                             const FrameNeighbourhood& nb,
                                                                             const field::SegmentGrid& grid,
                                                                             const std::vector<moving::Pose>* poses) {
  const float s = run.spacing;
  const Ring q = field::resample_ring(ring, 0.5f * s, s, factor * s);
  if (!run.contact_enabled) return {field::simplify_ring(q, tolerance), {}};
  // The reach of 1.6 spacings equals the cell size both segment grids are built with; change them
  // together.
  const auto marked = contact_marks(q, nb, 1.6f * s, 4, run, grid, poses);
  // The flags travel through the simplification with their points, so the runs taken from them
  // below index the simplified ring and not the denser resampled one.
  auto simple = field::simplify_flagged_ring(marked.points, marked.flags, tolerance);
  return {std::move(simple.points), field::mark_runs(simple.flags)};
}

// Every outline ring of one group through the per-ring step, in order: the rings and their contact runs.
struct GroupRings {
  // Entry k of contact belongs to entry k of loops; an unsnapped ring still gets an empty entry to
  // keep the two aligned.
  Rings loops;
  std::vector<std::vector<std::array<std::uint32_t, 2>>> contact;
};
GroupRings group_ring_contours(const Rings& rings, const FrameNeighbourhood& nb, const FrameContext& c) {
  GroupRings out;
  for (const auto& ring : rings) {
    auto [loop, runs] = loop_ring_outline(ring, *c.run, c.loop_value, c.tolerance, nb, *c.grid, c.poses);
    out.loops.push_back(std::move(loop));
    out.contact.push_back(std::move(runs));
  }
  return out;
}

MeltOutline frame_loops(const FrameContext& c, std::size_t g, const std::vector<std::uint64_t>& indices,
                        const Rings& rings, const FrameNeighbourhood* shared) {
  const MeltRun& run = *c.run;
  const float s = run.spacing;
  MeltOutline out;
  out.owner = run.owners.at(g);
  const auto pts = gather_points(indices, *c.positions);
  std::optional<FrameNeighbourhood> own;
  // Without a shared neighbourhood the group builds its own, and the optional keeps it alive for
  // the reference below.
  if (!shared) own = run.frame_neighbourhood(c.frame, indices);
  const FrameNeighbourhood& nb = shared ? *shared : *own;
  auto processed = group_ring_contours(rings, nb, c);
  out.loops = std::move(processed.loops);
  out.contact = std::move(processed.contact);
  // Afterwards contact is either empty or has one entry per loop, so a reader can test it as a
  // whole before indexing it.
  if (std::all_of(out.contact.begin(), out.contact.end(), [](const auto& runs) { return runs.empty(); }))
    out.contact.clear();
  if (c.words && !out.loops.empty()) {
    const auto words = gather_colour_words(indices, *c.words);
    const bool coarse = !c.fine;
    auto bands = colour::analyse_bands(pts, words, s, coarse ? 1.2f : 0.8f, coarse ? 0.35f * s : 0.2f * s);
    if (bands) {
      out.colour = colour::hex_text(bands->base);
      loop_records_next(bands->bands, out.bands);
    }
  }
  return out;
}

// What one group's outline field reads: the frame's positions, the spacing, the blob radius (world
// units) and the outline settings (area limits, smallest hole, hole boxes in use).
struct FieldJobContext {
  const std::vector<Point>* positions;
  float spacing, radius;
  const field::OutlineSettings* settings;
};

Rings field_job(const FieldJobContext& c, const std::vector<std::uint64_t>& indices) {
  // The radius goes in as a multiple of the spacing. It and the 1.7 match the merged call in
  // frame_outlines, so separate and merged groups are traced alike.
  return field::point_region_contours(gather_points(indices, *c.positions), c.spacing, c.radius / c.spacing, 1.7f,
                                      *c.settings);
}

// The selections of all groups one after another, in group order.
std::vector<std::uint64_t> flatten_indices(const std::vector<std::vector<std::uint64_t>>& selections) {
  std::vector<std::uint64_t> flat;
  for (const auto& l : selections) flat.insert(flat.end(), l.begin(), l.end());
  return flat;
}

std::vector<Point> positions_of(const std::vector<std::uint64_t>& indices, const std::vector<Point>& positions) {
  std::vector<Point> out;
  out.reserve(indices.size());
  for (auto k : indices) out.push_back(positions[k]);
  return out;
}

// Runs parallel to positions_of for the same indices: entry n of both describes the same particle.
std::vector<std::uint32_t> groups_of(const std::vector<std::uint64_t>& indices, const std::vector<std::uint16_t>& group) {
  std::vector<std::uint32_t> out;
  out.reserve(indices.size());
  for (auto k : indices) out.push_back(group[k]);
  return out;
}

}  // namespace

// Selects the wanted particles per group, traces their regions, then turns the rings into finished
// outlines. The result has one entry per owner in owner order, so a group with no selected
// particle still holds its place.
std::vector<MeltOutline> MeltRun::frame_outlines(std::uint64_t i, FramePart part) const {
  const bool fine = part != FramePart::All;
  const float loop_value = part == FramePart::Solid ? 0.5f : 0.0f;
  const bool use_history = part != FramePart::Solid;
  const bool merge = part != FramePart::Solid;
  const float s = spacing;
  // With a spacing of 2, the fine setting gives a blob radius of 0.7 and a tolerance of 0.14, the
  // coarse one 1.6 and 0.72.
  const float r = fine ? 0.35f * s : 0.8f * s;
  const float r2 = fine ? 0.2f * r : 0.45f * r;
  const float a1 = fine ? 6 * s * s : 1.44f * s * s, a2 = (12 * s) * (12 * s);
  // Kept because the hole rule below goes by the frame asked for, not by the clamped one.
  const std::uint64_t requested = i;
  i = std::min<std::uint64_t>(i, frames.size() - 1);
  const auto& P = frames[i];
  const std::vector<std::uint32_t>* words =
      use_history && history_enabled && i < colour_history.size() ? &colour_history[i] : nullptr;
  std::optional<std::vector<moving::Pose>> poses = frame_at(i);
  std::optional<field::SegmentGrid> moved;
  // The stored grid holds the obstacles as given, so it serves until some pose differs from
  // identity; then a grid of the posed outlines replaces it for this call.
  if (poses && std::any_of(poses->begin(), poses->end(), [](const moving::Pose& p) { return !is_identity(p); })) {
    std::vector<PosedItem> items;
    items.reserve(obstacles.size());
    for (const auto& ob : obstacles) items.push_back({ob.loops, {ob.bbox.min_x, ob.bbox.min_y}, {ob.bbox.max_x, ob.bbox.max_y}});
    moved = field::build_segment_grid(outline_polylines_next(box_centres_and_rings(items, *poses), board_walls(board)),
                                      1.6f * s);
  }
  const field::SegmentGrid& grid = moved ? *moved : segment_index;
  const std::size_t groups = owners.size();
  std::vector<std::uint32_t> kind(melt_event.size());
  for (std::size_t k = 0; k < kind.size(); ++k) kind[k] = melt_event[k].kind;
  const MeltFilter filter = part == FramePart::Melting ? MeltFilter::Melting
                            : part == FramePart::Solid ? MeltFilter::Solid
                                                       : MeltFilter::All;
  // The frame may hold fewer particles than the run does now. Cutting the groups to its size keeps
  // each selected index valid in P.
  std::vector<std::uint16_t> grp(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(std::min(group.size(), P.size())));
  const std::vector<Point> Pg(P.begin(), P.begin() + static_cast<std::ptrdiff_t>(grp.size()));
  // clip_box is stored as min x, min y, max x, max y, but this call takes both x limits first,
  // hence the swapped middle entries.
  const auto sel = group_particles_in_box(Pg, grp, kind, groups, {clip_box[0], clip_box[2], clip_box[1], clip_box[3]}, filter);
  field::OutlineSettings os;
  os.simplify = 0;
  os.min_area = a1;
  os.hole_keep_area = a2;
  os.hole_test_area = smallest_hole;
  if (!(water && requested > 12)) os.boxes = kept_holes;
  std::size_t nonempty = 0;
  for (const auto& l : sel) nonempty += !l.empty();
  std::vector<Rings> rings(groups);
  std::optional<FrameNeighbourhood> shared;
  // Merging needs at least two groups with particles. The shared neighbourhood then covers all
  // selected particles, so a group's outline also sees the liquid of the groups beside it.
  if (merge && nonempty >= 2) {
    const auto flat = flatten_indices(sel);
    rings = field::group_region_contours(positions_of(flat, P), groups_of(flat, group), groups, s, r / s, 1.7f, os);
    shared = this->frame_neighbourhood(i, flat);
  } else {
    const FieldJobContext fc{&P, s, r, &os};
    // Each job writes its own slot of the presized list, so the jobs need no lock.
    sph::parallel_for(groups, [&](std::size_t g) { rings[g] = field_job(fc, sel[g]); });
  }
  const FrameContext ctx{this, i, &P, &grid, poses ? &*poses : nullptr, words, loop_value, r2, fine};
  std::vector<MeltOutline> out(groups);
  sph::parallel_for(groups, [&](std::size_t g) { out[g] = frame_loops(ctx, g, sel[g], rings[g], shared ? &*shared : nullptr); });
  return out;
}

}  // namespace ostrel_physics::melt
