// The renderer state's creation and its worker count.
#include <algorithm>
#include <sched.h>

#include <thread>

#include "common/env.hpp"
#include "engine/render/state.hpp"

namespace tindrel_render {

std::uint16_t thread_count_from(const std::optional<std::string>& value, std::optional<unsigned> processors) {
  if (value) {
    std::string_view s = *value;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint32_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      if (v > 65535) return 0;
    }
    return static_cast<std::uint16_t>(v);
  }
  if (!processors || *processors == 0) return 0;
  return static_cast<std::uint16_t>(std::min(*processors - 1, 8u));
}

std::optional<unsigned> available_processors() {
  // The processors this process may run on, as the affinity mask says.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? std::nullopt : std::optional<unsigned>(n);
}

std::uint16_t render_thread_count() {
  // Read at every renderer creation, not once per process.
  return thread_count_from(tl::env::read_now("TINDREL_RENDER_THREADS"), available_processors());
}

RenderState new_renderer() {
  RenderState rs;
  rs.thread_count = render_thread_count();
  return rs;
}

}  // namespace tindrel_render
