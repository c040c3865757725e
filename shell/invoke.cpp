/*
 * Carries a call's answer back to whoever made it. Copies of a Reply share one State, so the first
 * copy to answer wins, and when the last copy goes without an answer the State's destructor sends
 * the rejection. The answering methods differ only in the Response they build; all pass through
 * send().
 */
#include "shell/invoke.hpp"

#include <cctype>

namespace tl::shell {

struct Reply::State {
  std::mutex mutex;
  Sink sink;
  bool answered = false;
  ~State() {
    if (!answered && sink) {
      Response r;
      r.kind = Response::Kind::Error;
      r.text = "the command ended without an answer";
      sink(std::move(r));
    }
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::send(Response r) {
  if (!state_) return;
  // The sink is moved out under the lock but called after it is released, so a sink may use this
  // Reply again without deadlock.
  Sink sink;
  {
    std::lock_guard l(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  if (sink) sink(std::move(r));
}

void Reply::resolve(const json::Value& value) {
  Response r;
  r.text = json::write(value);
  send(std::move(r));
}

void Reply::bytes(Bytes data, Headers headers) {
  Response r;
  r.kind = Response::Kind::Bytes;
  r.bytes = std::move(data);
  r.headers = std::move(headers);
  send(std::move(r));
}

void Reply::reject(std::string text, Headers headers) {
  Response r;
  r.kind = Response::Kind::Error;
  r.text = std::move(text);
  r.headers = std::move(headers);
  send(std::move(r));
}

bool Reply::answered() const {
  // A default-made or moved-from Reply has no state and counts as answered.
  if (!state_) return true;
  std::lock_guard l(state_->mutex);
  return state_->answered;
}

std::optional<std::string_view> Invocation::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Names of unequal length are skipped before the case-blind comparison; the first match wins.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace tl::shell
