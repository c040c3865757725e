/*
 * Turns events into text lines on stderr and, while a Capture lives, keeps copies of them in
 * memory too. emit settles the threshold, reading the environment if no level is set yet, then
 * either drops the event or builds it and, under the sink's mutex, stores and prints it. Captures
 * share one list in the process-wide sink, so overlapping ones see the same events.
 */
#include "common/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>

#include "common/env.hpp"

namespace tl::log {
namespace {

struct Sink {
  std::mutex mutex;
  std::vector<Event> captured;
  int captures = 0;
  std::shared_ptr<spdlog::logger> logger;
};

// Never destroyed: detached workers may still log while the process runs its exit handlers.
Sink& sink() {
  static Sink* s = new Sink();
  return *s;
}

// Negative until set_level runs or emit first reads the environment; then the lowest level that is
// printed.
std::atomic<int> g_level{-1};

int level_from_env() {
  auto v = env::get("OSTREL_LOG");
  if (!v) return static_cast<int>(Level::Info);
  if (*v == "trace") return static_cast<int>(Level::Trace);
  if (*v == "debug") return static_cast<int>(Level::Debug);
  if (*v == "warn") return static_cast<int>(Level::Warn);
  if (*v == "error") return static_cast<int>(Level::Error);
  // Higher than any Level, so nothing is printed; a live capture still gets the events.
  if (*v == "off") return 99;
  return static_cast<int>(Level::Info);
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void set_level(Level level) { g_level.store(static_cast<int>(level)); }

std::string format(const Event& e) {
  std::string line = level_name(e.level);
  line += ' ';
  line += e.target;
  line += ' ';
  line += e.name;
  for (const auto& [k, v] : e.fields) {
    line += ' ';
    line += k;
    line += '=';
    line += v;
  }
  return line;
}

void emit(Level level, std::string_view target, std::string_view event, std::initializer_list<Field> fields) {
  int threshold = g_level.load();
  if (threshold < 0) {
    threshold = level_from_env();
    g_level.store(threshold);
  }
  auto& s = sink();
  // Checked before the event is built, so a dropped one costs no string copies. The lock is
  // released in between, hence the second look at captures below.
  bool capturing;
  {
    std::lock_guard l(s.mutex);
    capturing = s.captures > 0;
  }
  if (static_cast<int>(level) < threshold && !capturing) return;
  Event e{level, std::string(target), std::string(event), {}};
  for (const auto& f : fields) e.fields.emplace_back(std::string(f.key), f.value);
  std::lock_guard l(s.mutex);
  if (s.captures > 0) s.captured.push_back(e);
  if (static_cast<int>(level) < threshold) return;
  if (!s.logger) {
    s.logger = spdlog::stderr_logger_mt("tessaloom");
    s.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %v", spdlog::pattern_time_type::utc);
  }
  // The line carries its own level name, so spdlog's level is fixed at info, which its default
  // threshold lets through.
  s.logger->log(spdlog::level::info, "{}", format(e));
}

Capture::Capture() {
  auto& s = sink();
  std::lock_guard l(s.mutex);
  // Only the first of overlapping captures empties the list; a nested one also sees earlier
  // events.
  if (s.captures++ == 0) s.captured.clear();
}
Capture::~Capture() {
  auto& s = sink();
  std::lock_guard l(s.mutex);
  --s.captures;
}
std::vector<Event> Capture::events() const {
  auto& s = sink();
  std::lock_guard l(s.mutex);
  return s.captured;
}
std::string Capture::text() const {
  std::string out;
  for (const auto& e : events()) {
    out += format(e);
    out += '\n';
  }
  return out;
}

}  // namespace tl::log
