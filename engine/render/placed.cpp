// The placed-document raster cache, the in-flight set, the raster jobs and their workers.
#include "engine/render/placed.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "common/image.hpp"
#include "common/numbers.hpp"

namespace tindrel_render::placed {
namespace {

using tindrel_doc::placed_document::SharedContent;

// `use` is the cache counter at the last store or exact hit; the smallest value is evicted first.
struct RasterEntry {
  ImageRef image;
  std::uint64_t use = 0;
};
// `m` guards all fields, and `bytes` is the sum of the stored images' pixel bytes. The map is
// ordered so that all scales of one key lie next to each other, which lookup_raster relies on.
struct RasterCache {
  std::mutex m;
  std::map<std::pair<std::string, double>, RasterEntry> entries;
  std::uint64_t counter = 0;
  std::uint64_t bytes = 0;
};
// Allocated once and not deleted, so a thread that still runs during process exit does not meet a
// destroyed mutex. The in-flight set and the pool holder are kept the same way.
RasterCache& raster_cache() {
  static RasterCache* c = new RasterCache;
  return *c;
}

struct InFlight {
  std::mutex m;
  std::set<std::pair<std::string, double>> keys;
};
InFlight& in_flight() {
  static InFlight* f = new InFlight;
  return *f;
}

std::uint64_t image_bytes(const ImageRef& im) { return std::uint64_t{im->width} * im->height * 4; }

thread_local std::uint64_t t_nesting = 0;

// Straight RGBA resampled to exactly w × h with a triangle filter whose support widens with the
// reduction, one axis at a time.
std::vector<std::uint8_t> resize_triangle(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                                          std::uint32_t dw, std::uint32_t dh) {
  // Resamples one axis. Going across, pixels of a line are adjacent; going down, `other` is the
  // row length in pixels and a step along the axis skips a whole row.
  auto pass = [](const std::vector<float>& in, std::uint32_t n_in, std::uint32_t lines, std::uint32_t n_out,
                 bool horizontal, std::uint32_t other) {
    // `in` holds `lines` lines of n_in pixels along the resampled axis.
    std::vector<float> out(std::size_t{n_out} * lines * 4, 0.0f);
    const double ratio = double(n_in) / n_out;
    const double support = std::max(1.0, ratio);
    for (std::uint32_t o = 0; o < n_out; ++o) {
      // Source position of the output pixel's centre. From 4 pixels to 2, pixel 0 has centre 1 and
      // support 2: sources 0, 1 and 2 get 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7 after
      // division by the sum.
      const double centre = (o + 0.5) * ratio;
      const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
      const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
      std::vector<std::pair<std::uint32_t, float>> w;
      double sum = 0.0;
      // Positions outside the source are left out instead of read as zero; as the weights are
      // normalised afterwards, the edges do not darken.
      for (std::int64_t i = std::max<std::int64_t>(lo, 0); i < std::min<std::int64_t>(hi, n_in); ++i) {
        const double d = std::abs((i + 0.5 - centre) / support);
        if (d >= 1.0) continue;
        w.emplace_back(static_cast<std::uint32_t>(i), float(1.0 - d));
        sum += 1.0 - d;
      }
      // Falls back to the nearest source pixel, so the division by the sum below cannot be by
      // zero.
      if (w.empty()) {
        w.emplace_back(std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), n_in - 1), 1.0f);
        sum = 1.0;
      }
      for (auto& [i, f] : w) f = float(f / sum);
      for (std::uint32_t l = 0; l < lines; ++l)
        for (const auto& [i, f] : w) {
          const std::size_t si = horizontal ? (std::size_t{l} * n_in + i) * 4 : (std::size_t{i} * other + l) * 4;
          const std::size_t di = horizontal ? (std::size_t{l} * n_out + o) * 4 : (std::size_t{o} * other + l) * 4;
          for (int c = 0; c < 4; ++c) out[di + c] += in[si + c] * f;
        }
    }
    return out;
  };
  std::vector<float> f(src.begin(), src.end());
  f = pass(f, sw, sh, dw, true, 0);        // rows: sh lines of sw → dw
  f = pass(f, sh, dw, dh, false, dw);      // columns: dw lines of sh → dh
  std::vector<std::uint8_t> out(f.size());
  for (std::size_t i = 0; i < f.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f[i]), 0l, 255l));
  return out;
}

// Turns the placed file's own picture into a premultiplied raster, or none if it does not decode
// to RGBA of a usable size. The data length is checked as well, because the loops below index by
// width and height.
std::optional<ImageRef> decode_stored(const tindrel_doc::Bytes& bytes, std::uint16_t w, std::uint16_t h) {
  tl::image::Limits limits;
  limits.max_bytes = 512ull << 20;
  limits.max_side = 65535;
  auto px = tl::image::decode(bytes, tl::image::DecodeOptions{limits, false});
  if (!px || px->layout != tl::image::Layout::Rgba8 || px->width == 0 || px->height == 0 || px->width > 65535 ||
      px->height > 65535 || px->data.size() < std::size_t{px->width} * px->height * 4)
    return std::nullopt;
  std::vector<std::uint8_t> rgba = std::move(px->data);
  std::uint32_t iw = px->width, ih = px->height;
  // A picture that fits within w by h keeps its own size, so the raster can be smaller than asked.
  // If either side is too large, both are brought to exactly w and h.
  if (iw > w || ih > h) {
    rgba = resize_triangle(rgba, iw, ih, w, h);
    iw = w;
    ih = h;
  }
  rgba.resize(std::size_t{iw} * ih * 4);
  // Multiplies colour by alpha with rounding and leaves the alpha byte alone: 128 at alpha 128
  // gives 16511 / 255 = 64.
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);
  auto p = std::make_shared<raster::Pixmap>();
  p->width = static_cast<std::uint16_t>(iw);
  p->height = static_cast<std::uint16_t>(ih);
  p->rgba = std::move(rgba);
  return p;
}

// Uses the content filed with the job if it is of the imported kind; otherwise the content is
// prepared and resolved again from the record and its entry.
std::optional<ImageRef> render_content(RenderState& rs, const PlacedRasterJob& job, std::uint16_t w, std::uint16_t h) {
  SharedContent content = job.content;
  if (!content || content->kind != tindrel_doc::placed_document::kImported) {
    auto bytes = tindrel_doc::placed_document::prepare(job.record, job.entry);
    content = bytes ? tindrel_doc::placed_document::resolve(job.record, bytes) : nullptr;
  }
  if (!content || !content->root || !content->document) return std::nullopt;
  const Rect& b = content->bounds;
  // Written as negated comparisons so that NaN bounds are refused along with empty ones, before
  // the divisions.
  if (!(b.x1 > b.x0) || !(b.y1 > b.y0)) return std::nullopt;
  const double sx = w / (b.x1 - b.x0), sy = h / (b.y1 - b.y0);
  // Stretches the content's bounds over the whole raster: for x from 10 to 60 and w = 100, sx is 2
  // and the offset -20, so 10 lands on 0 and 60 on 100.
  const Affine m{sx, 0, 0, sy, -b.x0 * sx, -b.y0 * sy};
  // Must live across the render call, so that code running inside it on this thread sees the
  // raised nesting_depth.
  NestingGuard depth;
  auto px = render_node_pixels(rs, *content->document, content->root, w, h, m);
  if (!px) return std::nullopt;
  auto p = std::make_shared<raster::Pixmap>();
  p->width = w;
  p->height = h;
  p->rgba = std::move(px->pixels);
  return p;
}

// `pool` is null before the first request and again after stop_workers. The mutex guards the
// pointer.
struct Global {
  std::mutex m;
  std::unique_ptr<WorkerPool> pool;
};
Global& global() {
  static Global* g = new Global;
  return *g;
}

}  // namespace

Lookup lookup_raster(const std::string& key, double scale) {
  RasterCache& c = raster_cache();
  std::lock_guard lock(c.m);
  ++c.counter;
  Lookup out;
  if (auto it = c.entries.find({key, scale}); it != c.entries.end()) {
    // An exact hit renews the entry's age; serving as a stand-by further down does not.
    it->second.use = c.counter;
    out.exact = it->second.image;
    return out;
  }
  double best = std::numeric_limits<double>::infinity();
  // Minus infinity sorts before the key's real scales, so the walk starts at its first entry.
  // Asked for 2 with 1 and 8 stored, the distances are 1 and 2 and scale 1 is taken. On a tie, as
  // with 1 and 4, the smaller scale stays because the comparison is strict.
  for (auto it = c.entries.lower_bound({key, -std::numeric_limits<double>::infinity()});
       it != c.entries.end() && it->first.first == key; ++it) {
    const double d = std::abs(std::log2(it->first.second / scale));
    if (d < best) {
      best = d;
      out.stand_by = it->second.image;
    }
  }
  return out;
}

void store_raster(const std::string& key, double scale, ImageRef image) {
  RasterCache& c = raster_cache();
  std::lock_guard lock(c.m);
  ++c.counter;
  c.bytes += image_bytes(image);
  auto& e = c.entries[{key, scale}];
  // Storing the same key and scale again replaces the image, so the old one's bytes are taken off.
  if (e.image) c.bytes -= std::min(c.bytes, image_bytes(e.image));
  e = RasterEntry{std::move(image), c.counter};
  // The entry just stored has the highest use and is not the one evicted; a single raster may stay
  // even when it exceeds the budget. Eight rasters of 4096 by 4096 fill the budget exactly, and a
  // ninth pushes out the oldest.
  while (c.bytes > kRasterBudget && c.entries.size() >= 2) {
    auto oldest = std::min_element(c.entries.begin(), c.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.use < b.second.use; });
    c.bytes -= std::min(c.bytes, image_bytes(oldest->second.image));
    c.entries.erase(oldest);
  }
}

RasterCacheStats raster_cache_stats() {
  RasterCache& c = raster_cache();
  std::lock_guard lock(c.m);
  return {c.entries.size(), c.bytes};
}

void clear_raster_cache() {
  RasterCache& c = raster_cache();
  std::lock_guard lock(c.m);
  c.entries.clear();
  c.bytes = 0;
}

// Inserting and testing happen under one lock, so of several threads asking for the same raster
// one gets true. That caller has to see that end_job is reached.
bool begin_job(const std::string& key, double scale) {
  InFlight& f = in_flight();
  std::lock_guard lock(f.m);
  return f.keys.insert({key, scale}).second;
}

void end_job(const std::string& key, double scale) {
  InFlight& f = in_flight();
  std::lock_guard lock(f.m);
  f.keys.erase({key, scale});
}

bool job_in_flight(const std::string& key, double scale) {
  InFlight& f = in_flight();
  std::lock_guard lock(f.m);
  return f.keys.count({key, scale}) != 0;
}

std::uint16_t raster_side(double scale, double extent) {
  const double v = std::round(scale * extent);
  // The negated test also sends NaN to 1. The upper clamp comes before the cast, so the value fits
  // 16 bits.
  if (!(v >= 1.0)) return 1;
  return static_cast<std::uint16_t>(std::min(v, double(kMaxRasterSide)));
}

std::optional<ImageRef> make_raster(RenderState& rs, const PlacedRasterJob& job) {
  const std::uint16_t w = raster_side(job.scale, job.record.width), h = raster_side(job.scale, job.record.height);
  const auto& content = job.content;
  // The content was read from the very data of this entry, so the stored picture can serve
  // directly.
  if (content && content->source && content->source == job.entry.data) {
    // The highest scale at which the stored picture is sharp enough, with 1% tolerance. A picture
    // 1000 pixels wide in a record 500 wide gives 2.02, so scale 2 decodes it, while scale 4
    // renders the content if it can be prepared. Unknown dimensions leave 0, which sends positive
    // scales to that second route.
    double g = 0.0;
    if (auto dims = tindrel_doc::placed_document::image_dimensions(*content->source))
      g = dims->first / std::max(job.record.width, 0.000000001) * 1.01;
    if (job.scale <= g) return decode_stored(*content->source, w, h);
    if (tindrel_doc::placed_document::prepare(job.record, job.entry)) return render_content(rs, job, w, h);
    return decode_stored(*content->source, w, h);
  }
  return render_content(rs, job, w, h);
}

void render_job(RenderState& rs, const PlacedRasterJob& job) {
  // Runs after the store below and also when making the raster throws. The key therefore stays in
  // flight until its raster is in the cache, and a failed job can be asked for again.
  struct Leave {
    const PlacedRasterJob& j;
    ~Leave() { end_job(j.record.key, j.scale); }
  } leave{job};
  if (auto raster = make_raster(rs, job)) store_raster(job.record.key, job.scale, std::move(*raster));
}

// Halving a single processor gives 0, which is raised to 1; 6 processors give 3 and 16 give 4.
unsigned worker_count(std::optional<unsigned> processors) {
  if (!processors || *processors == 0) return 2;
  return std::max(1u, std::min(4u, *processors / 2));
}

WorkerPool::WorkerPool(unsigned count, Runner run) : run_(std::move(run)) {
  // Held for the whole loop, so a worker that starts quickly cannot take a job or report its end
  // while the vectors are still growing.
  std::lock_guard lock(m_);
  done_.assign(count, false);
  for (unsigned n = 0; n < count; ++n) {
    ++live_;
    auto t = tl::Thread::spawn("tindrel-placed-" + tl::num::integer(std::uint64_t{n}), 0, [this, n] { worker_thread_main(n); });
    if (!t) {
      --live_;
      done_[n] = true;
      // An empty place holder keeps threads_ and done_ on the same index, which is the number a
      // worker reports in ended_.
      threads_.emplace_back();
      continue;
    }
    threads_.push_back(std::move(*t));
    ++started_;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::worker_thread_main(unsigned index) { worker_loop(index); }

void WorkerPool::worker_loop(unsigned index) {
  RenderState rs = new_renderer();
  rs.thread_count = 0;
  for (;;) {
    std::optional<PlacedRasterJob> job;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      // Stopping wins over waiting jobs: what is still queued is left to stop() to drop.
      if (stopped_ || queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so that other workers can take jobs and callers can submit meanwhile.
    try {
      run_(rs, *job);
    } catch (...) {
      // An unexpected failure ends this worker; the key may be asked for again.
      end_job(job->record.key, job->scale);
      break;
    }
  }
  std::lock_guard lock(m_);
  --live_;
  ended_.push_back(index);
  cv_.notify_all();
}

// Joins workers that have left their loop. The lock is held on entry and on return but released
// during the joins, so callers must look at the pool's state afterwards. Each worker is marked
// done before the release, which keeps a concurrent stop() from joining it too.
void WorkerPool::reap_locked(std::unique_lock<std::mutex>& lock) {
  std::vector<tl::Thread> finished;
  for (unsigned i : ended_)
    if (!done_[i]) {
      done_[i] = true;
      finished.push_back(std::move(threads_[i]));
    }
  ended_.clear();
  if (finished.empty()) return;
  lock.unlock();
  for (auto& t : finished) (void)t.join();
  lock.lock();
  joined_ += finished.size();
}

bool WorkerPool::submit(PlacedRasterJob job) {
  std::unique_lock lock(m_);
  reap_locked(lock);
  // Tested after reaping, because the pool may have been stopped while the lock was released.
  if (stopped_ || live_ == 0) return false;
  queue_.push_back(std::move(job));
  cv_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::unique_lock lock(m_);
  stopped_ = true;
  // The jobs are taken out under the lock, but their keys are released after unlocking, so the
  // pool's mutex and the in-flight mutex are not held together. A second call finds an empty queue
  // and all threads done, which lets the destructor follow an explicit stop.
  std::deque<PlacedRasterJob> dropped = std::move(queue_);
  queue_.clear();
  cv_.notify_all();
  std::vector<tl::Thread> all;
  for (unsigned i = 0; i < threads_.size(); ++i)
    if (!done_[i]) {
      done_[i] = true;
      all.push_back(std::move(threads_[i]));
    }
  ended_.clear();
  lock.unlock();
  for (const auto& j : dropped) end_job(j.record.key, j.scale);
  for (auto& t : all)
    if (t.joinable()) (void)t.join();
  lock.lock();
  joined_ += all.size();
}

unsigned WorkerPool::live() const {
  std::lock_guard lock(m_);
  return live_;
}

std::size_t WorkerPool::joined() const {
  std::lock_guard lock(m_);
  return joined_;
}

std::unique_ptr<WorkerPool> start_workers() {
  // The processors the process may use, as for the renderer's own worker count.
  return std::make_unique<WorkerPool>(worker_count(available_processors()),
                                      [](RenderState& rs, const PlacedRasterJob& j) { render_job(rs, j); });
}

void request_raster(PlacedRasterJob job) {
  if (!begin_job(job.record.key, job.scale)) return;
  {
    Global& g = global();
    std::lock_guard lock(g.m);
    if (!g.pool) g.pool = start_workers();
    // started() needs no lock because the constructor alone writes the count. The job is passed as
    // a copy, since a refusal means that this thread still has to render it.
    if (g.pool->started() > 0 && g.pool->submit(job)) return;
  }
  // Outside the pool lock, so a long render here does not hold up other requests. render_job
  // releases the key claimed above.
  RenderState rs = new_renderer();
  rs.thread_count = 0;
  render_job(rs, job);
}

void stop_workers() {
  std::unique_ptr<WorkerPool> pool;
  {
    Global& g = global();
    std::lock_guard lock(g.m);
    // Taken out under the lock and stopped after it, so a request arriving during the joins is not
    // blocked and starts a fresh pool.
    pool = std::move(g.pool);
  }
  if (pool) pool->stop();
}

std::uint64_t nesting_depth() { return t_nesting; }
NestingGuard::NestingGuard() { ++t_nesting; }
NestingGuard::~NestingGuard() {
  if (t_nesting > 0) --t_nesting;
}

}  // namespace tindrel_render::placed
