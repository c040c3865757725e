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
  bool empty();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
};

class Channels;
struct ChannelRegistry;

// One per-call channel. The command side holds sender handles (Channels::sender); when the last one
// is gone the channel is finished, and once its last message has been taken it leaves the registry.
class Channel {
 public:
  explicit Channel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const { return id_; }
  // False when the page has fallen too far behind to take more.
  bool send(const json::Value& message);
  std::optional<std::string> next(std::chrono::milliseconds wait) { return queue_.pop(wait); }
  std::optional<std::string> try_next() { return queue_.pop(std::chrono::milliseconds(0)); }
  // `ready` runs on the sender's thread after each message and when the channel finishes; one
  // watcher at a time (a later one replaces it). Used by readers that must not block a thread.
  void watch(std::function<void()> ready);
  void unwatch();
  bool finished() const;
  bool empty() { return queue_.empty(); }

 private:
  friend class Channels;
  friend struct ChannelRegistry;
  void finish();
  void notify();
  std::uint32_t id_;
  MessageQueue queue_;
  mutable std::mutex mutex_;
  std::function<void()> ready_;
  bool finished_ = false;
  bool had_sender_ = false;
  std::chrono::steady_clock::time_point finished_at_{};
  std::weak_ptr<ChannelRegistry> registry_;
};

class Channels {
 public:
  Channels();
  // The channel with this id; made on first use by either side.
  std::shared_ptr<Channel> get(std::uint32_t id);
  // The channel if it is registered now (a finished, drained channel is not).
  std::shared_ptr<Channel> find(std::uint32_t id);
  // A sending handle: the channel finishes when the last copy of every sender of it is dropped.
  std::shared_ptr<Channel> sender(std::uint32_t id);
  void forget(std::uint32_t id);
  // A reader has taken what it wanted: a finished channel with nothing left, or a channel that never
  // had a sender and holds nothing, leaves the registry.
  void release(const std::shared_ptr<Channel>& ch);
  // How long the messages of a finished channel wait for a reader (default 30 s).
  void set_grace(std::chrono::milliseconds grace);
  // Drops finished channels whose grace time has passed (also done by every get, find and size).
  void sweep();
  std::size_t size();

 private:
  std::shared_ptr<ChannelRegistry> registry_;
};

// The wire form of a channel argument: "__CHANNEL__:<id>".
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

}  // namespace tl::shell
