/*
 * Starts live runs and drives them frame by frame. Runs::start takes the opening positions from
 * the world, moves the world into a shared record, registers that record and launches the thread.
 * The loop in run_worker shares the record with the registry: pending input and the world sit
 * behind separate locks, while atomics carry the stopped, playing and failed states. The world is
 * locked just while it is changed and read; events are built and sent after the lock is released.
 */
#pragma once
// The worker of a live run: one detached thread per run that takes the pending input, steps the world
// under its lock and sends one event per frame period on the run's channel. Each kind supplies its
// hooks (Hooks<K>): apply_pointer, apply_move, step, frame, positions, at_rest, obstacles.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "src/live/runs.hpp"

namespace app_lib::live {

inline constexpr const char* kStepFailed = "시뮬레이션이 멈췄습니다. 값을 바꿔 다시 실행해 주세요.";

using NumberLists = std::vector<std::vector<float>>;

inline tl::json::Value number_lists(const NumberLists& lists) {
  tl::json::Value out = tl::json::Value::array();
  for (const auto& l : lists) {
    tl::json::Value row = tl::json::Value::array();
    for (float v : l) row.push(tl::json::Value(v));
    out.push(std::move(row));
  }
  return out;
}

// The obstacles key appears only when the optional holds a value; a present but empty list is
// still sent, as [].
inline tl::json::Value frame_event(std::uint32_t frame, const NumberLists& positions,
                                   const std::optional<NumberLists>& obstacles) {
  tl::json::Value e = tl::json::Value::object();
  e.set("type", "frame");
  e.set("frame", tl::json::Value(frame));
  e.set("positions", number_lists(positions));
  if (obstacles) e.set("obstacles", number_lists(*obstacles));
  return e;
}

// Has no general definition, so using a kind without its own specialisation fails to compile.
template <class K>
struct Hooks;

template <class K>
struct StartBundle {
  // The thread's share of the record keeps the world alive even after the registry lets go of the
  // run.
  std::shared_ptr<RunRecord<K>> record;
  EventSink sink;
  bool rest = false;
  NumberLists positions;
  std::optional<NumberLists> obstacles;
  WorkerTiming timing;
};

template <class K>
void run_worker(StartBundle<K> b) {
  using H = Hooks<K>;
  using Clock = std::chrono::steady_clock;
  auto& rec = *b.record;
  // Frame 0 uses the positions saved at the start, so it needs no world lock and is sent even
  // while the run is paused. A sink that returns false ends the worker, here and at the later
  // sends.
  if (!b.sink(frame_event(0, b.positions, b.obstacles))) return;
  std::uint32_t resting = 0;
  // Remembers the last pointer state between frames, since a pointer held still may leave nothing
  // pending.
  bool held = false;
  for (;;) {
    if (rec.stopped.load()) return;
    // A paused run keeps its thread and polls; this loop leaves pending input in the record until
    // play resumes.
    if (!rec.playing.load()) {
      resting = 0;
      std::this_thread::sleep_for(b.timing.poll);
      continue;
    }
    auto t0 = Clock::now();
    std::optional<typename RunRecord<K>::Pointer> pointer;
    {
      // Taking the value and leaving nullopt under one lock applies each input once, and the lock
      // is released before the step begins.
      auto g = rec.pointer.lock();
      pointer = std::exchange(*g, std::nullopt);
    }
    if (pointer) held = pointer->down;
    std::vector<ObstacleMove> moves;
    {
      auto g = rec.moves.lock();
      moves = std::exchange(*g, {});
    }
    bool failed = false, stepped = false, at_rest = false;
    std::uint32_t frame = 0;
    NumberLists positions;
    std::optional<NumberLists> obstacles;
    try {
      // Input goes in before the step so that it affects this frame, and the results are copied
      // under the same lock so that they describe one state.
      auto world = rec.run.lock();
      if (pointer) H::apply_pointer(*world, *pointer);
      for (const auto& m : moves) H::apply_move(*world, m);
      stepped = H::step(*world);
      if (stepped) {
        frame = H::frame(*world);
        positions = H::positions(*world);
        at_rest = H::at_rest(*world);
        obstacles = H::obstacles(*world);
      }
    } catch (...) {
      // The world may be half-updated: mark the run so that no later command touches it.
      rec.failed.store(true);
      failed = true;
    }
    tl::json::Value event = tl::json::Value::object();
    bool reached_rest = false;
    if (failed) {
      event.set("type", "error");
      event.set("message", kStepFailed);
    } else if (!stepped) {
      // A step that returns false ends the run: done is sent without positions and the thread
      // returns.
      event.set("type", "done");
    } else {
      event = frame_event(frame, positions, obstacles);
      // Counts quiet frames in a row. A move arriving after 29 of them sets the count to 0, so 30
      // more are needed; with b.rest false the run keeps stepping however long it is quiet.
      resting = (at_rest && moves.empty() && !held) ? resting + 1 : 0;
      reached_rest = resting >= 30 && b.rest;
    }
    if (!b.sink(event)) return;
    if (failed || !stepped) return;
    if (reached_rest) {
      // The settled run is paused, not ended: after the rest event the loop polls until playing is
      // set again.
      rec.playing.store(false);
      tl::json::Value r = tl::json::Value::object();
      r.set("type", "rest");
      r.set("frame", tl::json::Value(frame));
      resting = 0;
      if (!b.sink(r)) return;
      continue;
    }
    // With a period of 16 ms and 5 ms of work the sleep is 11 ms. Work longer than the period
    // gives no sleep, and later frames do not make up the lost time.
    auto elapsed = Clock::now() - t0;
    if (elapsed < b.timing.period) std::this_thread::sleep_for(b.timing.period - elapsed);
  }
}

// The worker of each kind by its name: the one loop above over the kind's hooks (workers.cpp).
void worker_rigid(StartBundle<ostrel_physics::rigid::RigidRun> b);
void worker_pack(StartBundle<ostrel_physics::pack::PackRun> b);
void worker_burst(StartBundle<ostrel_physics::burst::BurstRun> b);
void worker_jelly(StartBundle<ostrel_physics::jelly::JellyRun> b);
void worker_shatter(StartBundle<ostrel_physics::shatter::ShatterRun> b);
void worker_marble(StartBundle<ostrel_physics::marble::MarbleRun> b);
void worker_rope(StartBundle<ostrel_physics::rope::RopeRun> b);
void worker_particles(StartBundle<ostrel_physics::particles::ParticleRun> b);

// The thread a run of kind K starts on: the kind's named worker; the loop itself for a kind of the
// tests.
template <class K>
struct Worker {
  static void run(StartBundle<K> b) { run_worker<K>(std::move(b)); }
};
#define TL_NAMED_WORKER(Kind, name)                                \
  template <>                                                      \
  struct Worker<Kind> {                                            \
    static void run(StartBundle<Kind> b) { name(std::move(b)); }   \
  };
TL_NAMED_WORKER(ostrel_physics::rigid::RigidRun, worker_rigid)
TL_NAMED_WORKER(ostrel_physics::pack::PackRun, worker_pack)
TL_NAMED_WORKER(ostrel_physics::burst::BurstRun, worker_burst)
TL_NAMED_WORKER(ostrel_physics::jelly::JellyRun, worker_jelly)
TL_NAMED_WORKER(ostrel_physics::shatter::ShatterRun, worker_shatter)
TL_NAMED_WORKER(ostrel_physics::marble::MarbleRun, worker_marble)
TL_NAMED_WORKER(ostrel_physics::rope::RopeRun, worker_rope)
TL_NAMED_WORKER(ostrel_physics::particles::ParticleRun, worker_particles)
#undef TL_NAMED_WORKER

template <class K>
std::optional<std::uint32_t> Runs<K>::start(K world, EventSink sink, bool rest, WorkerTiming timing,
                                            const Setup* setup) {
  StartBundle<K> b;
  // The opening data must be read before world is moved into the record.
  b.positions = Hooks<K>::positions(world);
  b.obstacles = Hooks<K>::obstacles(world);
  b.record = std::make_shared<RunRecord<K>>(std::move(world));
  b.sink = std::move(sink);
  b.rest = rest;
  b.timing = timing;
  // A stop during the set-up ends the start here, before an id is taken; insert_unless_stopped
  // covers one that comes after this check.
  if (setup && setup->stopped()) return std::nullopt;
  std::uint32_t id = next_id();
  if (setup) {
    if (!insert_unless_stopped(id, b.record, *setup)) return std::nullopt;
  } else {
    // Without a Setup the earlier runs are stopped here; start_kind, which passes one, has already
    // done so.
    stop_all();
    insert(id, b.record);
  }
  // Launched after the record is registered, so the run's id is in the registry before the worker
  // sends its first event.
  std::thread(Worker<K>::run, std::move(b)).detach();
  return id;
}

// The spelling the callers used before the registry carried the start.
template <class K>
std::optional<std::uint32_t> start_run(Runs<K>& runs, K world, EventSink sink, bool rest, WorkerTiming timing,
                                       const typename Runs<K>::Setup* setup) {
  return runs.start(std::move(world), std::move(sink), rest, timing, setup);
}

template <class K>
std::uint32_t start_run(Runs<K>& runs, K world, EventSink sink, bool rest, WorkerTiming timing = {}) {
  // The dereference is valid because both nullopt returns in start need a non-null setup.
  return *runs.start(std::move(world), std::move(sink), rest, timing, nullptr);
}

}  // namespace app_lib::live
