#pragma once
// A sink that keeps a run's events as text, for the live-run tests.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {
inline namespace test_collector {

using namespace std::chrono_literals;

// Events of one run. A stopped worker may still send one event after its test ended, so the sink
// owns what it writes into.
struct Events {
  std::mutex m;
  std::vector<std::string> events;
};
struct Collector {
  std::shared_ptr<Events> box = std::make_shared<Events>();
  std::mutex& m = box->m;
  std::vector<std::string>& events = box->events;
  EventSink sink() {
    return [box = box](const tl::json::Value& v) {
      std::lock_guard l(box->m);
      box->events.push_back(tl::json::write(v));
      return true;
    };
  }
  // Waits until an event containing `text` arrived; the events so far.
  std::vector<std::string> wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) {
    for (auto i = limit / 5ms; i > 0; --i) {
      {
        std::lock_guard l(m);
        for (const auto& e : events)
          if (e.find(text) != std::string::npos) return events;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard l(m);
    return events;
  }
};

}  // namespace test_collector
}  // namespace app_lib::live
