#pragma once
// The winding numbers of every shape on one side of a sweep segment or around one region.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tindrel_pathops::boolean {

// (shape, winding) pairs, the first two in place: nearly every side of a segment has one or two
// shapes, and the sweep copies these for every segment.
class WindingPairs {
 public:
  using value_type = std::pair<std::uint64_t, std::int32_t>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  WindingPairs() = default;
  WindingPairs(std::initializer_list<value_type> l) {
    for (const auto& v : l) insert(end(), v);
  }
  WindingPairs(const WindingPairs& o) { *this = o; }
  WindingPairs(WindingPairs&& o) noexcept { *this = std::move(o); }
  WindingPairs& operator=(const WindingPairs& o) {
    if (this == &o) return *this;
    if (o.size_ <= kInline) {
      std::copy(o.begin(), o.end(), local_);
      heap_.clear();
      big_ = false;
    } else {
      heap_.assign(o.begin(), o.end());
      big_ = true;
    }
    size_ = o.size_;
    return *this;
  }
  WindingPairs& operator=(WindingPairs&& o) noexcept {
    if (this == &o) return *this;
    // Out of the heap, the vector is empty; the two slots copy whole.
    if (o.big_) {
      heap_ = std::move(o.heap_);
      o.heap_.clear();
      big_ = true;
    } else {
      static_assert(kInline == 2);
      local_[0] = o.local_[0], local_[1] = o.local_[1];
      if (big_) heap_.clear();
      big_ = false;
    }
    size_ = o.size_;
    o.big_ = false;
    o.size_ = 0;
    return *this;
  }

  iterator begin() { return big_ ? heap_.data() : local_; }
  iterator end() { return begin() + size_; }
  const_iterator begin() const { return big_ ? heap_.data() : local_; }
  const_iterator end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator insert(const_iterator pos, value_type v) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    if (!big_ && size_ == kInline) {
      heap_.assign(local_, local_ + size_);
      big_ = true;
    }
    if (big_) {
      heap_.insert(heap_.begin() + static_cast<std::ptrdiff_t>(at), v);
    } else {
      std::move_backward(local_ + at, local_ + size_, local_ + size_ + 1);
      local_[at] = v;
    }
    ++size_;
    return begin() + at;
  }
  iterator erase(const_iterator pos) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    if (big_) heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(at));
    else std::move(local_ + at + 1, local_ + size_, local_ + at);
    --size_;
    return begin() + at;
  }

  friend bool operator==(const WindingPairs& a, const WindingPairs& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::size_t kInline = 2;
  value_type local_[kInline]{};
  std::vector<value_type> heap_;
  std::uint32_t size_ = 0;
  bool big_ = false;
};

// Sorted by shape index, each shape at most once, no pair with winding 0 (an absent shape has 0).
struct ShapeWindings {
  WindingPairs pairs;

  // The contribution of one segment of `shape`: +1 when positive, -1 otherwise.
  static ShapeWindings single(std::uint64_t shape, bool positive);
  // Adds `addend` into `acc`, dropping pairs whose sum is 0 (sums saturate at the int32 range).
  static void add(ShapeWindings& acc, ShapeWindings addend);
  // acc - sub, the same way.
  static void subtract(ShapeWindings& acc, const ShapeWindings& sub);

  std::int32_t of(std::uint64_t shape) const;
  bool empty() const { return pairs.empty(); }
  friend bool operator==(const ShapeWindings&, const ShapeWindings&) = default;
};

}  // namespace tindrel_pathops::boolean
