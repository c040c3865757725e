#include "shell/events.hpp"

#include <vector>

#include "common/numbers.hpp"

namespace tl::shell {

std::uint64_t Events::listen(std::string name, Listener fn) {
  std::lock_guard l(mutex_);
  auto id = next_id_++;
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  e->fn = [fn = std::move(fn)](const std::string&, const std::string& payload) { fn(payload); };
  listeners_.emplace(id, std::move(e));
  return id;
}

std::uint64_t Events::listen_any(AnyListener fn) {
  std::lock_guard l(mutex_);
  auto id = next_id_++;
  auto e = std::make_shared<Entry>();
  e->fn = std::move(fn);
  listeners_.emplace(id, std::move(e));
  return id;
}

void Events::unlisten(std::uint64_t id) {
  std::lock_guard l(mutex_);
  listeners_.erase(id);
}

void Events::emit(std::string_view name, const json::Value& payload) { emit_raw(name, json::write(payload)); }

void Events::emit_raw(std::string_view name, const std::string& payload_json) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard l(mutex_);
    for (const auto& [id, e] : listeners_)
      if (!e->name || *e->name == name) targets.push_back(e);
  }
  std::string n(name);
  for (const auto& e : targets) e->fn(n, payload_json);
}

bool MessageQueue::push(std::string message) {
  {
    std::lock_guard l(mutex_);
    if (queue_.size() >= kMaxPending) return false;
    queue_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> MessageQueue::pop(std::chrono::milliseconds wait) {
  std::unique_lock l(mutex_);
  if (!cv_.wait_for(l, wait, [&] { return !queue_.empty(); })) return std::nullopt;
  auto m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

std::shared_ptr<Channel> Channels::get(std::uint32_t id) {
  std::lock_guard l(mutex_);
  auto& c = channels_[id];
  if (!c) c = std::make_shared<Channel>(id);
  return c;
}

void Channels::forget(std::uint32_t id) {
  std::lock_guard l(mutex_);
  channels_.erase(id);
}

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto v = num::parse_u64(text.substr(kPrefix.size()));
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace tl::shell
