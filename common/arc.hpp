#pragma once
// A shared, atomically counted pointer with exact strong and weak counts and copy-on-write
// (`make_mut`): the document tree needs both, which std::shared_ptr does not expose.
#include <atomic>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>

namespace tl {

template <class T>
class Weak;

template <class T>
class Arc {
  struct Block {
    std::atomic<std::size_t> strong{1};
    // Weak holders, plus one held jointly by all strong holders.
    std::atomic<std::size_t> weak{1};
    union {
      T value;
    };
    template <class... A>
    explicit Block(A&&... a) : value(std::forward<A>(a)...) {}
    ~Block() {}
  };

 public:
  Arc() = default;
  template <class... A>
  static Arc make(A&&... a) {
    return Arc(new Block(std::forward<A>(a)...));
  }
  Arc(const Arc& o) : b_(o.b_) {
    if (b_) b_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  Arc(Arc&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Arc& operator=(Arc o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~Arc() { release(); }

  explicit operator bool() const { return b_ != nullptr; }
  const T& operator*() const { return b_->value; }
  const T* operator->() const { return &b_->value; }
  const T* get() const { return b_ ? &b_->value : nullptr; }

  std::size_t strong_count() const { return b_ ? b_->strong.load(std::memory_order_acquire) : 0; }
  std::size_t weak_count() const {
    if (!b_) return 0;
    const std::size_t w = b_->weak.load(std::memory_order_acquire);
    return w - 1;
  }
  bool ptr_eq(const Arc& o) const { return b_ == o.b_; }
  Weak<T> downgrade() const;

  // Makes this reference the only one and returns the value to change:
  // sole owner without weak holders - in place; sole owner with weak holders - the value moves to a
  // new allocation and the weak holders can no longer upgrade; shared - a copy.
  T& make_mut() {
    std::size_t one = 1;
    if (b_->strong.compare_exchange_strong(one, 0, std::memory_order_acquire)) {
      if (b_->weak.load(std::memory_order_acquire) == 1) {
        b_->strong.store(1, std::memory_order_release);
      } else {
        Block* fresh = new Block(std::move(b_->value));
        b_->value.~T();
        release_weak(b_);
        b_ = fresh;
      }
    } else {
      Block* fresh = new Block(static_cast<const T&>(b_->value));
      release();
      b_ = fresh;
    }
    return b_->value;
  }

  // Shared references compare by content.
  friend bool operator==(const Arc& x, const Arc& y) {
    if (!x.b_ || !y.b_) return x.b_ == y.b_;
    return *x == *y;
  }

 private:
  friend class Weak<T>;
  explicit Arc(Block* b) : b_(b) {}
  static void release_weak(Block* b) {
    if (b->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }
  void release() {
    if (!b_) return;
    if (b_->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b_->value.~T();
      release_weak(b_);
    }
    b_ = nullptr;
  }
  Block* b_ = nullptr;
};

template <class T>
class Weak {
  using Block = typename Arc<T>::Block;

 public:
  Weak() = default;
  Weak(const Weak& o) : b_(o.b_) {
    if (b_) b_->weak.fetch_add(1, std::memory_order_relaxed);
  }
  Weak& operator=(Weak o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~Weak() {
    if (b_) Arc<T>::release_weak(b_);
  }
  std::optional<Arc<T>> upgrade() const {
    if (!b_) return std::nullopt;
    std::size_t n = b_->strong.load(std::memory_order_relaxed);
    while (n != 0)
      if (b_->strong.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) return Arc<T>(b_);
    return std::nullopt;
  }
  std::size_t strong_count() const { return b_ ? b_->strong.load(std::memory_order_acquire) : 0; }

 private:
  friend class Arc<T>;
  explicit Weak(Block* b) : b_(b) { b_->weak.fetch_add(1, std::memory_order_relaxed); }
  Block* b_ = nullptr;
};

template <class T>
Weak<T> Arc<T>::downgrade() const {
  return b_ ? Weak<T>(b_) : Weak<T>();
}

}  // namespace tl
