#pragma once
// A byte-budgeted cache keyed by the identity of a shared object. Entries used in the current frame
// are never evicted; one eviction run frees down to seven eighths of the budget.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tindrel_render {

// The address of a shared object combined with a small number of the user.
struct CacheKey {
  std::uintptr_t address = 0;
  std::uint64_t extra = 0;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    return static_cast<std::size_t>((k.address ^ (k.extra << 48) ^ (k.extra >> 16)) * 0x9E3779B97F4A7C15ull);
  }
};

// `Obj` is the keyed object's shared handle (held so its address cannot be reused meanwhile); it
// needs `get()`. `V` is the cached value, shared.
template <class Obj, class V>
class BoundedCache {
 public:
  BoundedCache(std::uint64_t budget, std::uint64_t entry_max) : budget_(budget), entry_max_(entry_max) {}

  std::shared_ptr<const V> lookup(const CacheKey& key, const Obj& obj, std::uint64_t frame) {
    ++tick_;
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.frame = frame;
    it->second.tick = tick_;
    if (it->second.obj.get() != obj.get()) return nullptr;
    return it->second.value;
  }

  bool insert(const CacheKey& key, const Obj& obj, std::shared_ptr<const V> value, std::uint64_t size,
              std::uint64_t frame) {
    ++tick_;
    if (auto it = entries_.find(key); it != entries_.end()) {
      used_ -= it->second.size;
      entries_.erase(it);
    }
    if (used_ + size > budget_) {
      if (size > budget_) return false;
      if (full_ && full_frame_ == frame) return false;
      std::vector<std::pair<std::uint64_t, CacheKey>> old;
      for (const auto& [k, e] : entries_)
        if (e.frame < frame) old.emplace_back(e.tick, k);
      std::sort(old.begin(), old.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::uint64_t target = budget_ - budget_ / 8;
      for (const auto& [t, k] : old) {
        if (used_ + size <= target) break;
        auto it = entries_.find(k);
        used_ -= it->second.size;
        entries_.erase(it);
      }
      if (used_ + size > budget_) {
        full_ = true;
        full_frame_ = frame;
        return false;
      }
    }
    used_ += size;
    entries_[key] = Entry{obj, std::move(value), size, frame, tick_};
    return true;
  }

  void clear() {
    entries_.clear();
    used_ = 0;
    full_ = false;
  }

  // The end-of-render trim: over the entry maximum, entries not used in the last three frames go.
  void trim(std::uint64_t frame) {
    if (entries_.size() <= entry_max_) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
      const std::uint64_t age = it->second.frame > frame ? 0 : frame - it->second.frame;
      if (age >= 4) {
        used_ -= it->second.size;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::size_t size() const { return entries_.size(); }
  std::uint64_t used_bytes() const { return used_; }
  std::uint64_t budget() const { return budget_; }
  std::uint64_t entry_max() const { return entry_max_; }
  bool full() const { return full_; }

 private:
  struct Entry {
    Obj obj;
    std::shared_ptr<const V> value;
    std::uint64_t size = 0;
    std::uint64_t frame = 0;
    std::uint64_t tick = 0;
  };
  bool full_ = false;
  std::uint64_t full_frame_ = 0;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  std::uint64_t used_ = 0;
  std::uint64_t budget_;
  std::uint64_t entry_max_;
  std::uint64_t tick_ = 0;
};

// A per-node lookup table stamped with frame numbers, trimmed by age past a threshold.
template <class V>
struct StampedTable {
  struct Entry {
    V value;
    std::uint64_t frame = 0;
  };
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries;
  void trim(std::uint64_t frame, std::size_t threshold) {
    if (entries.size() <= threshold) return;
    std::erase_if(entries, [&](const auto& kv) { return frame - kv.second.frame > 3 && frame >= kv.second.frame; });
  }
};

}  // namespace tindrel_render
