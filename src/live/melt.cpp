/*
 * Runs a melt simulation on its own thread and streams it to a sink as JSON messages. start_melt
 * ends the earlier runs, builds the new one from a parsed request, registers its record and
 * detaches worker_melt. The worker sends frame 0, then repeats: take moves, step, send the newest
 * frame, until the run is done, stopped or failed, or the sink refuses a message. take_melt reads
 * a stored frame of a registered run, so it and the worker both hold the record's run_mutex while
 * they touch the run.
 */
#include "src/live/melt.hpp"

#include <thread>

#include "common/numbers.hpp"
#include "physics/moving.hpp"
#include "src/live/readers.hpp"

namespace app_lib::live {

using namespace ostrel_physics::melt;
using namespace readers;
using tl::json::Value;
using tl::shell::record_field;
using tl::shell::record_fields;
namespace colour = ostrel_physics::colour;

namespace {

// Declares `var` in the current scope and returns its error from the enclosing function. It
// expands to more than one statement, so under an `if` it needs braces.
#define TRY(var, expr)                                  \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(std::move(var.error()))

std::expected<colour::Stop, Detail> read_stop(const Value& v) {
  auto f = record_fields(v, "Stop", {"offset", "colour"});
  if (!f) return std::unexpected(std::move(f.error()));
  TRY(offset, f32_field((*f)[0], "offset"));
  TRY(text, required((*f)[1], "colour", [](const Value& x) { return record_field<std::string>(&x, "colour"); }));
  return colour::Stop{*offset, std::move(*text)};
}

std::expected<colour::GradientFill, Detail> read_gradient(const Value& v) {
  auto f = record_fields(v, "GradientFill", {"kind", "stops", "from", "to", "space", "side"});
  if (!f) return std::unexpected(std::move(f.error()));
  colour::GradientFill g;
  TRY(kind, field_or<std::string>((*f)[0], "linear"));
  if (*kind != "linear" && *kind != "radial")
    return std::unexpected("unknown variant `" + *kind + "`, expected `linear` or `radial`");
  g.radial = *kind == "radial";
  TRY(stops, required((*f)[1], "stops", [](const Value& x) { return read_list(x, read_stop); }));
  g.stops = std::move(*stops);
  TRY(from, required((*f)[2], "from", read_point));
  TRY(to, required((*f)[3], "to", read_point));
  g.from = *from;
  g.to = *to;
  if ((*f)[4] && !(*f)[4]->is_null()) {
    TRY(space, read_list(*(*f)[4], read_f32));
    // The length is checked before the copy because g.space holds exactly six floats; a longer
    // list would be written past its end.
    if (space->size() != 6) return std::unexpected("invalid length " + tl::num::integer(static_cast<std::uint64_t>(space->size())) + ", expected 6");
    g.space = std::array<float, 6>{};
    std::copy(space->begin(), space->end(), g.space->begin());
  }
  if ((*f)[5] && !(*f)[5]->is_null()) {
    TRY(side, read_point(*(*f)[5]));
    g.side = *side;
  }
  return g;
}

// The solid form is tried first, so a record with a string `colour` is a solid fill even if it
// also has gradient keys. Errors from both attempts are dropped: a gradient with one bad stop
// gives the general message below, not the reason.
std::expected<colour::Fill, Detail> read_fill(const Value& v) {
  if (auto f = record_fields(v, "SolidFill", {"colour"}); f && (*f)[0]) {
    if (auto text = record_field<std::string>((*f)[0], "colour")) return colour::SolidFill{std::move(*text)};
  }
  if (auto g = read_gradient(v)) return colour::Fill{std::move(*g)};
  return std::unexpected("data did not match any variant of untagged enum Fill");
}

std::expected<MeltSource, Detail> read_melt_source(const Value& v) {
  auto f = record_fields(v, "MeltSource", {"owner", "loops", "fill"});
  if (!f) return std::unexpected(std::move(f.error()));
  TRY(owner, required((*f)[0], "owner", [](const Value& x) { return record_field<std::string>(&x, "owner"); }));
  TRY(loops, required((*f)[1], "loops", read_rings));
  MeltSource s{std::move(*owner), std::move(*loops), std::nullopt};
  if ((*f)[2] && !(*f)[2]->is_null()) {
    TRY(fill, read_fill(*(*f)[2]));
    s.fill = std::move(*fill);
  }
  return s;
}

std::expected<ostrel_physics::solids::MeltSolid, Detail> read_solid(const Value& v) {
  auto f = record_fields(v, "MeltSolid", {"owner", "loops", "density", "bounce"});
  if (!f) return std::unexpected(std::move(f.error()));
  TRY(owner, required((*f)[0], "owner", [](const Value& x) { return record_field<std::string>(&x, "owner"); }));
  TRY(loops, required((*f)[1], "loops", read_rings));
  TRY(density, optional_f32((*f)[2]));
  TRY(bounce, optional_f32((*f)[3]));
  return ostrel_physics::solids::MeltSolid{std::move(*owner), std::move(*loops), *bounce, *density};
}

std::expected<Burst, Detail> read_burst(const Value& v) {
  auto f = record_fields(v, "Burst", {"origin", "strength"});
  if (!f) return std::unexpected(std::move(f.error()));
  TRY(origin, required((*f)[0], "origin", read_point));
  // A melt burst without a strength gets 0.6, where the jelly burst falls back to 0.
  TRY(strength, f32_or((*f)[1], 0.6f));
  return Burst{*origin, *strength};
}

std::expected<MeltSettings, Detail> read_settings(const Value& v) {
  auto f = record_fields(v, "MeltSettings",
                         {"amount", "viscosity", "seed", "frames", "water", "density", "burst", "inflate", "mix", "terminal"});
  if (!f) return std::unexpected(std::move(f.error()));
  MeltSettings s;
  TRY(amount, f32_field((*f)[0], "amount"));
  TRY(viscosity, f32_field((*f)[1], "viscosity"));
  TRY(seed, required((*f)[2], "seed", [](const Value& x) { return record_field<std::uint32_t>(&x, "seed"); }));
  TRY(frames, record_field<std::optional<std::uint32_t>>((*f)[3], "frames"));
  TRY(water, field_or<bool>((*f)[4], false));
  TRY(density, optional_f32((*f)[5]));
  // The values go in by position, so this list must follow the member order of MeltSettings. The
  // last four are placeholders for the reads below, and burst stays nullopt when its key is
  // missing or null.
  s = {*amount, *viscosity, *seed, *frames, *water, *density, std::nullopt, 0.0f, std::nullopt, std::nullopt};
  if ((*f)[6] && !(*f)[6]->is_null()) {
    TRY(burst, read_burst(*(*f)[6]));
    s.burst = *burst;
  }
  TRY(inflate, f32_or((*f)[7], 0.0f));
  TRY(mix, optional_f32((*f)[8]));
  TRY(terminal, optional_f32((*f)[9]));
  s.inflate = *inflate;
  s.mix = *mix;
  s.terminal = *terminal;
  return s;
}

#undef TRY

Value number_list(const std::vector<float>& l) {
  Value row = Value::array();
  for (float v : l) row.push(Value(v));
  return row;
}

Value ring_json(const ostrel_physics::Ring& r) {
  Value row = Value::array();
  for (const auto& p : r) {
    row.push(Value(p[0]));
    row.push(Value(p[1]));
  }
  return row;
}

Value outlines_json(const std::vector<MeltOutline>& list) {
  Value out = Value::array();
  for (const auto& o : list) out.push(outline_json(o));
  return out;
}

// The obstacle poses, solid poses and (when asked) bodies of frame i, written into `e`.
void frame_extras(const MeltRun& run, std::uint64_t i, Value& e, bool bodies) {
  if (auto poses = run.frame_at(i)) e.set("obstacles", number_lists(ostrel_physics::moving::encode_poses(*poses)));
  if (auto sp = run.solid_frame_at(i)) {
    Value list = Value::array();
    for (const auto& p : *sp) list.push(number_list({p.x, p.y, p.angle}));
    e.set("solids", std::move(list));
  }
  // The list is named in the `if` so that it lives through the loop. An empty one writes no key,
  // even when bodies were asked for.
  if (const auto solid_bodies = run.solid_bodies(); bodies && !solid_bodies.empty()) {
    Value list = Value::array();
    for (const auto& o : solid_bodies) {
      Value b = Value::object();
      b.set("owner", Value(o.owner));
      b.set("center", number_list({o.center[0], o.center[1]}));
      list.push(std::move(b));
    }
    e.set("bodies", std::move(list));
  }
}

Value frame_message(const MeltRun& run, std::uint64_t i, const std::vector<MeltOutline>& loops, bool bodies) {
  Value e = Value::object();
  e.set("type", "frame");
  e.set("frame", Value(i));
  e.set("loops", outlines_json(loops));
  frame_extras(run, i, e, bodies);
  return e;
}

Value bare(const char* type) {
  Value e = Value::object();
  e.set("type", type);
  return e;
}

void worker_melt(std::shared_ptr<physics::MeltRunRecord> rec, EventSink sink, MeltTiming timing) {
  {
    // The message is built under the lock and sent after the lock is released, so a slow sink does
    // not hold up take_melt. This is the one streamed frame that carries the bodies.
    Value first;
    try {
      std::lock_guard l(rec->run_mutex);
      auto loops = run_frame_on_pool(*rec->run, 0);
      if (!loops) throw std::runtime_error(loops.error());
      first = frame_message(*rec->run, 0, *loops, true);
    } catch (...) {
      // The sink's answer is ignored here because the worker ends either way.
      sink([] {
        Value e = bare("error");
        e.set("message", kStepFailed);
        return e;
      }());
      return;
    }
    if (!sink(first)) return;
  }
  std::uint64_t next = 1;
  bool rest_sent = false;
  for (;;) {
    // An empty result ends the worker with no closing message, unlike the done and error paths.
    auto taken = rec->take_moves(next, timing.hold, timing.slice);
    if (!taken) return;
    enum { Frame, Done, Rest } outcome = Done;
    Value message;
    try {
      std::lock_guard l(rec->run_mutex);
      auto& run = *rec->run;
      // A move whose pose is refused or whose index is out of range is skipped, and the others
      // still apply: with 3 obstacles, index 2 is accepted and 3 is not. The poses are requested
      // before the step so that it can take them into account.
      for (const auto& m : *taken) {
        auto pose = ostrel_physics::moving::checked_pose(m.pose);
        if (!pose || m.index >= run.obstacle_count()) continue;
        run.request_obstacle_pose(m.index, *pose);
      }
      auto stepped = step_on_pool(run);
      if (!stepped) throw std::runtime_error(stepped.error());
      if (*stepped) {
        // The newest frame is the last one stored: with frames 0 to 4 in the run, w is 4 and next
        // becomes 5.
        const std::uint64_t w = run.frames.size() - 1;
        auto loops = run_frame_on_pool(run, w);
        if (!loops) throw std::runtime_error(loops.error());
        message = frame_message(run, w, *loops, false);
        next = w + 1;
        outcome = Frame;
      } else {
        // A step without a new frame means the run hit its limit or came to rest. With a limit of
        // 100, frame 99 gives Done and frame 98 gives Rest. The cast makes the sum 64 bits wide,
        // so a large 32-bit frame number does not wrap.
        outcome = std::uint64_t(run.frame) + 1 >= run.frame_limit ? Done : Rest;
      }
    } catch (...) {
      Value e = bare("error");
      e.set("message", kStepFailed);
      sink(e);
      return;
    }
    if (outcome == Done) {
      sink(bare("done"));
      return;
    }
    if (outcome == Rest) {
      // Rest is announced once per pause: rest_sent stays true through repeated waits and is
      // cleared only after a frame has been sent. `next` stays as it was, since no frame was made.
      if (!rest_sent && !sink(bare("rest"))) return;
      if (!rec->wait_for_moves(timing.slice)) return;
      rest_sent = true;
      continue;
    }
    if (!sink(message)) return;
    rest_sent = false;
  }
}

}  // namespace

std::expected<MeltRequest, std::string> read_melt_request(const Value& v) {
  auto f = record_fields(v, "MeltRequest", {"sources", "obstacles", "board", "settings", "solids"});
  if (!f) return std::unexpected(std::move(f.error()));
  MeltRequest r;
  auto sources = required((*f)[0], "sources", [](const Value& x) { return read_list(x, read_melt_source); });
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  auto obstacles = read_obstacles((*f)[1]);
  if (!obstacles) return std::unexpected(std::move(obstacles.error()));
  r.obstacles = std::move(*obstacles);
  TL_TAKE(r.board, optional_point((*f)[2]));
  auto settings = required((*f)[3], "settings", read_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  if ((*f)[4]) {
    auto solids = read_list(*(*f)[4], read_solid);
    if (!solids) return std::unexpected(std::move(solids.error()));
    r.solids = std::move(*solids);
  }
  return r;
}

Value outline_json(const MeltOutline& o) {
  Value out = Value::object();
  out.set("owner", Value(o.owner));
  Value loops = Value::array();
  for (const auto& r : o.loops) loops.push(ring_json(r));
  out.set("loops", std::move(loops));
  // Contact, colour and bands are left out when there are none, so a client must read a missing
  // key as none.
  if (!o.contact.empty()) {
    Value contact = Value::array();
    for (const auto& runs : o.contact) {
      Value list = Value::array();
      for (const auto& [a, b] : runs) {
        Value pair = Value::array();
        pair.push(Value(a));
        pair.push(Value(b));
        list.push(std::move(pair));
      }
      contact.push(std::move(list));
    }
    out.set("contact", std::move(contact));
  }
  if (o.colour) out.set("colour", Value(*o.colour));
  if (!o.bands.empty()) {
    Value bands = Value::array();
    for (const auto& b : o.bands) {
      Value band = Value::object();
      band.set("colour", Value(b.colour));
      Value rings = Value::array();
      for (const auto& l : b.loops) rings.push(number_list(l));
      band.set("loops", std::move(rings));
      bands.push(std::move(band));
    }
    out.set("bands", std::move(bands));
  }
  return out;
}

// Stopping and clearing share one lock, so no run can be registered in between and be dropped
// without a stop. Clearing gives up only the map's share of a record; a worker that is still
// running keeps its own shared_ptr.
void stop_all_melt(physics::PhysicsState& state) {
  auto g = state.runs.lock();
  for (auto& [id, rec] : *g) rec->stop();
  g->clear();
}

std::expected<Value, std::string> start_melt(physics::PhysicsState& state, MeltRequest request, EventSink sink,
                                             MeltTiming timing) {
  // The earlier runs end before the build, so they are gone even when the new run fails to start.
  stop_all_melt(state);
  std::expected<MeltRun, std::string> built = std::unexpected(std::string(kStepFailed));
  try {
    built = start(request);
  } catch (...) {
    return std::unexpected(kStepFailed);
  }
  if (!built) return std::unexpected(std::move(built.error()));
  auto rec = std::make_shared<physics::MeltRunRecord>();
  rec->run = std::make_unique<MeltRun>(std::move(*built));
  // fetch_add returns the old value, so a counter at 6 gives id 7, and two starts at once get
  // different ids.
  const std::uint32_t id = state.next_id.fetch_add(1) + 1;
  {
    // The record is registered before the thread starts, so stop_all_melt can reach the worker
    // from its first frame on.
    auto g = state.runs.lock();
    (*g)[id] = rec;
  }
  // Nothing joins this thread. It owns a copy of rec, which keeps the run alive until worker_melt
  // returns.
  std::thread(worker_melt, rec, std::move(sink), timing).detach();
  return Value(id);
}

std::expected<Value, std::string> take_melt(physics::PhysicsState& state, std::uint32_t id, std::uint64_t frame) {
  auto rec = state.melt_run(id);
  if (!rec) return std::unexpected(kMeltEnded);
  try {
    // This waits for a step in progress and then keeps the run still while the frame is read. The
    // local rec keeps the record alive if the map is cleared meanwhile.
    std::lock_guard l(rec->run_mutex);
    const auto& run = *rec->run;
    // A frame past the end is clamped to the newest: with 10 stored, asking for 50 gives 9. The
    // subtraction relies on at least one stored frame.
    const std::uint64_t f = std::min<std::uint64_t>(frame, run.frames.size() - 1);
    auto parts = take_on_pool(run, f);
    if (!parts) return std::unexpected(kTakeFailed);
    Value out = Value::object();
    out.set("liquid", outlines_json(parts->first));
    out.set("solid", outlines_json(parts->second));
    // The bodies are asked for here because this answer has to stand alone, while streamed frames
    // after the first leave them out.
    frame_extras(run, f, out, true);
    return out;
  } catch (...) {
    return std::unexpected(kTakeFailed);
  }
}

}  // namespace app_lib::live
