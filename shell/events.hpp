#pragma once
// Application-wide events (emit to every listener, listen by name) and per-call channels: message
// streams that a command keeps for as long as it sends, read by the page in order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tl::shell {

class Events {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;
  using AnyListener = std::function<void(const std::string& name, const std::string& payload_json)>;

  std::uint64_t listen(std::string name, Listener fn);
  std::uint64_t listen_any(AnyListener fn);
  void unlisten(std::uint64_t id);
  // Calls the listeners on this thread, outside the bus's lock.
  void emit(std::string_view name, const json::Value& payload);
  void emit_raw(std::string_view name, const std::string& payload_json);

 private:
  struct Entry {
    std::optional<std::string> name;  // none: every event
    AnyListener fn;
  };
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Entry>> listeners_;
};

// A queue of JSON texts with a blocking read; used by the event stream and channels.
class MessageQueue {
 public:
  // Messages beyond this many unread ones are refused (the sender sees false).
  static constexpr std::size_t kMaxPending = 65536;
  bool push(std::string message);
  std::optional<std::string> pop(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
};

class Channel {
 public:
  explicit Channel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const { return id_; }
  // False when the page has fallen too far behind to take more.
  bool send(const json::Value& message) { return queue_.push(json::write(message)); }
  std::optional<std::string> next(std::chrono::milliseconds wait) { return queue_.pop(wait); }

 private:
  std::uint32_t id_;
  MessageQueue queue_;
};

class Channels {
 public:
  // The channel with this id; made on first use by either side.
  std::shared_ptr<Channel> get(std::uint32_t id);
  void forget(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Channel>> channels_;
};

// The wire form of a channel argument: "__CHANNEL__:<id>".
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

}  // namespace tl::shell
