#pragma once
// The live-run registries: one `Runs<K>` per run kind, mapping a run id to the shared record of a run
// whose worker thread steps it. Commands only touch the record's input slots and flags; the worker
// takes them at the start of each frame.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/locks.hpp"
#include "physics/burst.hpp"
#include "physics/jelly.hpp"
#include "physics/marble.hpp"
#include "physics/pack.hpp"
#include "physics/particles.hpp"
#include "physics/pose.hpp"
#include "physics/rigid.hpp"
#include "physics/rope.hpp"
#include "physics/shatter.hpp"
#include "src/live/obstacle_move.hpp"
#include "src/live/physics_state.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::live {

// Sends one event of a run; false when the channel is gone (the worker then ends).
using EventSink = std::function<bool(const tl::json::Value&)>;

struct WorkerTiming {
  std::chrono::nanoseconds period{33'333'000};
  std::chrono::nanoseconds poll{15'000'000};
};

// The shared record of one live run of kind K.
template <class K>
struct RunRecord {
  using Pointer = typename K::pointer_type;

  explicit RunRecord(K w) : run(std::move(w)) {}

  tl::Mutex<K> run;                                 // the world; only the worker steps it
  tl::Mutex<std::vector<ObstacleMove>> moves;       // queued since the worker last took them
  tl::Mutex<std::optional<Pointer>> pointer;        // the pending pointer input
  std::atomic<bool> playing{true};
  std::atomic<bool> stopped{false};
  // Set by the worker when a frame failed: the world may be half-updated, so nothing touches it again.
  std::atomic<bool> failed{false};
};

template <class K>
class Runs {
 public:
  using Record = RunRecord<K>;
  using Pointer = typename K::pointer_type;

  std::shared_ptr<Record> get(std::uint32_t id) {
    auto g = map_.lock();
    auto it = g->find(id);
    if (it == g->end()) return nullptr;
    return it->second;
  }

  // References to every registered run (the registry lock is released before they are used).
  std::vector<std::shared_ptr<Record>> all() {
    std::vector<std::shared_ptr<Record>> out;
    auto g = map_.lock();
    out.reserve(g->size());
    for (auto& [id, rec] : *g) out.push_back(rec);
    return out;
  }

  // Stops the run `id`. A set-up in progress has no id its caller could know yet, and only one run of
  // a kind lives at a time, so a stop also ends every set-up of the kind in progress.
  void stop(std::uint32_t id) {
    auto g = map_.lock();
    end_setups();
    auto it = g->find(id);
    if (it == g->end()) return;
    it->second->stopped.store(true);
    g->erase(it);
  }

  // Stops every run of the kind and every set-up in progress (a new start replaces both).
  void stop_all() {
    auto g = map_.lock();
    end_setups();
    for (auto& [id, rec] : *g) rec->stopped.store(true);
    g->clear();
  }

  // A set-up of a run of this kind, ended by a stop or a newer start through its flag.
  class Setup {
   public:
    explicit Setup(Runs& runs) : runs_(runs), flag_(std::make_shared<std::atomic<bool>>(false)) {
      auto g = runs_.setups_.lock();
      g->push_back(flag_);
    }
    ~Setup() {
      auto g = runs_.setups_.lock();
      std::erase(*g, flag_);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
    const std::atomic<bool>* flag() const { return flag_.get(); }
    bool stopped() const { return flag_->load(); }

   private:
    Runs& runs_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // Builds the record around a new world, registers it under a new id and starts its worker (the
  // worker loop, worker.hpp): the kind's earlier runs are stopped first. With `setup`, nothing is
  // registered once that set-up was stopped: the answer is then none.
  std::optional<std::uint32_t> start(K world, EventSink sink, bool rest, WorkerTiming timing = {},
                                     const Setup* setup = nullptr);

  // Registers a run whose set-up `setup` was not stopped, stopping the kind's earlier runs; the check
  // and the registration hold the registry lock, so no stop or newer start slips between them. False
  // (and nothing registered) once the set-up was stopped.
  bool insert_unless_stopped(std::uint32_t id, std::shared_ptr<Record> rec, const Setup& setup) {
    auto g = map_.lock();
    if (setup.stopped()) return false;
    for (auto& [other, r] : *g) r->stopped.store(true);
    g->clear();
    (*g)[id] = std::move(rec);
    return true;
  }

  // The pointer hand-over: only the newest sample waits for the worker, but a pending sample whose
  // `down` differs from the new one is applied at once so that no press or release is lost.
  void set_pointer(std::uint32_t id, const Pointer& p) {
    auto rec = get(id);
    if (!rec) return;
    std::optional<Pointer> waiting;
    {
      auto pending = rec->pointer.lock();
      if (*pending && (*pending)->down != p.down) waiting = **pending;
      else *pending = p;
    }
    if (!waiting) return;
    if (!rec->failed.load()) {
      auto world = rec->run.lock();
      world->set_pointer(*waiting);
    }
    auto pending = rec->pointer.lock();
    *pending = p;
  }
  void queue_pointer(std::uint32_t id, const Pointer& p) { set_pointer(id, p); }

  // Queues an obstacle move on one run (when registered) or on every registered run; a later move of
  // the same obstacle replaces the queued one in place. True when at least one run took it.
  bool queue_obstacle_move(std::optional<std::uint32_t> run, const ObstacleMove& move) {
    std::vector<std::shared_ptr<Record>> targets;
    if (run) {
      if (auto rec = get(*run)) targets.push_back(std::move(rec));
    } else {
      targets = all();
    }
    for (auto& rec : targets) {
      auto moves = rec->moves.lock();
      bool replaced = false;
      for (auto& m : *moves) {
        if (m.index == move.index) {
          m.pose = move.pose;
          replaced = true;
          break;
        }
      }
      if (!replaced) moves->push_back(move);
    }
    return !targets.empty();
  }

  // Run ids are the counter after a wrapping increment: the first run of a kind is 1.
  std::uint32_t next_id() { return counter_.fetch_add(1) + 1; }

  void insert(std::uint32_t id, std::shared_ptr<Record> rec) {
    auto g = map_.lock();
    (*g)[id] = std::move(rec);
  }

  std::size_t size() {
    auto g = map_.lock();
    return g->size();
  }

  // Set-ups of the kind in progress.
  std::size_t setups() {
    auto g = setups_.lock();
    return g->size();
  }

 private:
  // Called with the registry lock held.
  void end_setups() {
    auto g = setups_.lock();
    for (auto& f : *g) f->store(true);
  }

  tl::Mutex<std::unordered_map<std::uint32_t, std::shared_ptr<Record>>> map_;
  tl::Mutex<std::vector<std::shared_ptr<std::atomic<bool>>>> setups_;  // locked after map_, never before
  std::atomic<std::uint32_t> counter_{0};
};

// The body of `physics_live_obstacle`: the registry of `kind` ("rigid", "pack", "burst", "jelly" or
// "shatter"; any other text answers false), then set_live_obstacle on it.
bool queue_obstacle_move(tl::shell::App& app, std::string_view kind, std::optional<std::uint32_t> run,
                         std::size_t index, float dx, float dy, float angle, std::optional<float> sx,
                         std::optional<float> sy);

// The body of `physics_live_obstacle` for one registry (the caller picks it by kind; kinds without
// moving obstacles answer false without one). Absent scales are 1.
template <class K>
bool set_live_obstacle(Runs<K>& runs, std::optional<std::uint32_t> run, std::size_t index, float dx, float dy,
                       float angle, std::optional<float> sx, std::optional<float> sy) {
  ObstacleMove m{index, Pose{dx, dy, angle, sx.value_or(1.0f), sy.value_or(1.0f)}};
  return runs.queue_obstacle_move(run, m);
}

}  // namespace app_lib::live
