#pragma once
// Placed documents as rasters: the process-wide raster cache at power-of-two scales, the set of
// jobs queued or running, and the background workers that make the rasters (decoding the placed
// file's own picture when it is sharp enough, else rendering its content offscreen).
//
// The workers can be stopped: stopping drops what is queued and joins every worker; a worker whose
// job fails unexpectedly ends and is joined by the pool. With no worker left, jobs render on the
// thread that asks.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/threads.hpp"
#include "engine/doc/placed.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render::placed {

inline constexpr std::uint64_t kRasterBudget = 536870912;
inline constexpr std::uint32_t kMaxRasterSide = 4096;

struct PlacedRasterJob {
  tindrel_doc::node::PlacedDocument record;
  tindrel_doc::EmbeddedImage entry;  // the document's table entry of the placed file
  tindrel_doc::placed_document::SharedContent content;  // resolved when the job was filed, or none
  double scale = 1.0;
};

// --- the raster cache -----------------------------------------------------------------------
struct Lookup {
  ImageRef exact;     // the raster at the asked scale
  ImageRef stand_by;  // else the raster of the same key nearest in log2 scale
};
Lookup lookup_raster(const std::string& key, double scale);
void store_raster(const std::string& key, double scale, ImageRef image);
struct RasterCacheStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
};
RasterCacheStats raster_cache_stats();
void clear_raster_cache();

// --- jobs ---------------------------------------------------------------------------------------
// Adds the key to the in-flight set; false when it was there already.
bool begin_job(const std::string& key, double scale);
void end_job(const std::string& key, double scale);
bool job_in_flight(const std::string& key, double scale);

// Pixel size of a raster side: scale × extent rounded, clamped to 1..4096.
std::uint16_t raster_side(double scale, double extent);
// The raster of one job, or none (no content, undecodable data, a failed render).
std::optional<ImageRef> make_raster(RenderState& rs, const PlacedRasterJob& job);
// Makes and stores the raster, then lets the key leave the in-flight set.
void render_job(RenderState& rs, const PlacedRasterJob& job);

// Background workers: max(1, min(4, processors / 2)), 2 when the count is unknown.
unsigned worker_count(std::optional<unsigned> processors);

class WorkerPool {
 public:
  using Runner = std::function<void(RenderState&, const PlacedRasterJob&)>;
  // Starts `count` workers named "tindrel-placed-" and their index, each with its own renderer.
  WorkerPool(unsigned count, Runner run);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the pool is stopped or has no worker left: the caller renders the job itself.
  bool submit(PlacedRasterJob job);
  // Drops the queued jobs (their keys leave the in-flight set), lets running jobs finish, and joins
  // every worker.
  void stop();
  unsigned started() const { return started_; }
  unsigned live() const;
  std::size_t joined() const;

 private:
  // The start routine of worker `index`, and its body: its own renderer, then jobs until stopped.
  void worker_thread_main(unsigned index);
  void worker_loop(unsigned index);
  void reap_locked(std::unique_lock<std::mutex>& lock);
  Runner run_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<PlacedRasterJob> queue_;
  std::vector<tl::Thread> threads_;
  std::vector<unsigned> ended_;  // workers that left their loop and wait to be joined
  std::vector<bool> done_;
  unsigned started_ = 0;
  unsigned live_ = 0;
  std::size_t joined_ = 0;
  bool stopped_ = false;
};

// The process-wide pool of worker_count(processors) workers, made on the first request.
std::unique_ptr<WorkerPool> start_workers();
// Files a job for a missing raster: once per key and scale while it is queued or running; on the
// process-wide pool, else at once on this thread.
void request_raster(PlacedRasterJob job);
// Stops the process-wide pool (queued jobs dropped, workers joined); the next request starts a new one.
void stop_workers();

// The calling thread's placed-document nesting depth.
std::uint64_t nesting_depth();
struct NestingGuard {
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace tindrel_render::placed
