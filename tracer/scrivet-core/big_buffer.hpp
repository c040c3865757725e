#pragma once
// Picture-sized buffers on transparent huge pages where the system hands them out on request. The
// first write to each 4 KiB page of a fresh buffer costs a page fault, and some virtual machines charge
// tens of microseconds for one: at 2048 x 2048 the float planes alone are tens of thousands of pages.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace scrivet_core {

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes); a hint, without effect where
// it is not offered or the buffer is small.
void advise_huge_pages(void* p, std::size_t bytes);

// Keeps freed blocks of any size in the process heap for later ones. A trace asks for and frees many
// picture-sized buffers; glibc maps each one past 32 MB afresh, so all its pages fault again. A
// process-wide setting, for a tool's main to choose; the heap then does not shrink back.
void keep_freed_memory();

// Gives an empty vector room for `n` values, on huge pages where offered, before anything is written.
template <class T>
void reserve_big(std::vector<T>& v, std::size_t n) {
  if (!v.empty() || v.capacity() >= n) return;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

// `n` copies of `value` in a buffer reserved as above.
template <class T>
std::vector<T> big_vector(std::size_t n, const T& value = T{}) {
  std::vector<T> v;
  reserve_big(v, n);
  v.assign(n, value);
  return v;
}

// An allocator whose construction without a value leaves the element unset: a vector resized with
// it is not zero-filled, for arrays whose every entry is written before it is read.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 0) ::new (static_cast<void*>(p)) U;
    else ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

}  // namespace scrivet_core
