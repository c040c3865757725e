/*
 * Passes events to listeners inside the process and queues channel messages for a reader.
 * Events::emit writes the payload as JSON once and calls the matching listeners on the caller's
 * thread. A Channel is fed through the handle from Channels::sender, and its reader can be woken
 * through watch. ChannelRegistry maps ids to channels, which refer back to it weakly. Where both
 * mutexes are held, the registry's is taken before the channel's, and callbacks run with neither
 * held.
 */
#include "shell/events.hpp"

#include <vector>

#include "common/numbers.hpp"

namespace tl::shell {

std::uint64_t Events::listen(std::string name, Listener fn) {
  std::lock_guard l(mutex_);
  auto id = next_id_++;
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  // The wrapper drops the event name, so both kinds of listener share one call shape; listen_any
  // leaves name unset, which emit_raw takes as a match for every event.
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
  // Called outside the lock, so a listener may itself listen, unlisten or emit. One removed after
  // the copy was made is still called for this event.
  for (const auto& e : targets) e->fn(n, payload_json);
}

bool MessageQueue::push(std::string message) {
  {
    std::lock_guard l(mutex_);
    // A full queue refuses the new message and keeps the older ones.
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

bool MessageQueue::empty() {
  std::lock_guard l(mutex_);
  return queue_.empty();
}

struct ChannelRegistry {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Channel>> channels;
  std::chrono::milliseconds grace{30000};

  // Finished channels whose messages waited longer than the grace time for a reader; the lock is held.
  void sweep() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = channels.begin(); it != channels.end();) {
      auto& c = *it->second;
      std::lock_guard l(c.mutex_);
      if (c.finished_ && !c.ready_ && now - c.finished_at_ >= grace) it = channels.erase(it);
      else ++it;
    }
  }
};

bool Channel::send(const json::Value& message) {
  bool ok = queue_.push(json::write(message));
  notify();
  return ok;
}

void Channel::notify() {
  std::function<void()> ready;
  {
    std::lock_guard l(mutex_);
    ready = ready_;
  }
  if (ready) ready();
}

void Channel::watch(std::function<void()> ready) {
  {
    std::lock_guard l(mutex_);
    ready_ = std::move(ready);
  }
  // Called at once so that messages queued before the watch are noticed; ready can therefore run
  // with an empty queue.
  notify();
}

void Channel::unwatch() {
  std::lock_guard l(mutex_);
  ready_ = nullptr;
}

bool Channel::finished() const {
  std::lock_guard l(mutex_);
  return finished_;
}

void Channel::finish() {
  bool watched;
  {
    std::lock_guard l(mutex_);
    finished_ = true;
    finished_at_ = std::chrono::steady_clock::now();
    watched = static_cast<bool>(ready_);
  }
  if (watched) return notify();  // the reader releases it once it has taken the rest
  auto reg = registry_.lock();
  if (!reg) return;
  std::lock_guard l(reg->mutex);
  auto it = reg->channels.find(id_);
  // The id may by now belong to a newer channel, so only this very one is removed; with messages
  // still unread it stays for the grace time.
  if (it != reg->channels.end() && it->second.get() == this && queue_.empty()) reg->channels.erase(it);
  reg->sweep();
}

Channels::Channels() : registry_(std::make_shared<ChannelRegistry>()) {}

std::shared_ptr<Channel> Channels::get(std::uint32_t id) {
  std::lock_guard l(registry_->mutex);
  registry_->sweep();
  auto& c = registry_->channels[id];
  if (!c) {
    c = std::make_shared<Channel>(id);
    c->registry_ = registry_;
  }
  return c;
}

std::shared_ptr<Channel> Channels::find(std::uint32_t id) {
  std::lock_guard l(registry_->mutex);
  registry_->sweep();
  auto it = registry_->channels.find(id);
  return it == registry_->channels.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> Channels::sender(std::uint32_t id) {
  auto ch = get(id);
  {
    std::lock_guard l(ch->mutex_);
    ch->had_sender_ = true;
  }
  // The handle owns the channel; its deleter marks the end of the sending side.
  struct Hold {
    std::shared_ptr<Channel> ch;
    ~Hold() { ch->finish(); }
  };
  std::shared_ptr<Hold> hold(new Hold{ch});
  // Shares ownership with hold but points at the channel: when the last copy goes, ~Hold calls
  // finish. The registry's own pointer does not count as a sender.
  return std::shared_ptr<Channel>(hold, hold->ch.get());
}

void Channels::forget(std::uint32_t id) {
  std::lock_guard l(registry_->mutex);
  registry_->channels.erase(id);
}

void Channels::release(const std::shared_ptr<Channel>& ch) {
  bool drop;
  {
    std::lock_guard l(ch->mutex_);
    // A live sender may still add messages, and unread ones must not be lost; a channel that never
    // had a sender can go as soon as it is empty.
    drop = (ch->finished_ || !ch->had_sender_) && ch->queue_.empty();
  }
  // ch->mutex_ is free again here: sweep locks the registry first and then a channel, so nesting
  // them the other way round could deadlock.
  if (!drop) return;
  std::lock_guard l(registry_->mutex);
  auto it = registry_->channels.find(ch->id());
  if (it != registry_->channels.end() && it->second == ch) registry_->channels.erase(it);
}

void Channels::set_grace(std::chrono::milliseconds grace) {
  std::lock_guard l(registry_->mutex);
  registry_->grace = grace;
}

void Channels::sweep() {
  std::lock_guard l(registry_->mutex);
  registry_->sweep();
}

std::size_t Channels::size() {
  std::lock_guard l(registry_->mutex);
  registry_->sweep();
  return registry_->channels.size();
}

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto v = num::parse_u64(text.substr(kPrefix.size()));
  // Ids have to fit 32 bits: "__CHANNEL__:7" gives 7, while "__CHANNEL__:4294967296" gives
  // nothing.
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace tl::shell
