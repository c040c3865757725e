#include "engine/wasm/memory.hpp"

#include <sys/mman.h>

namespace tindrel_wasm {

LinearMemory::~LinearMemory() {
  if (base_) ::munmap(base_, reserved_);
}

namespace {
void* map(std::size_t bytes) {
  // No swap is set aside: only touched pages are ever committed.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

bool LinearMemory::reserve(std::size_t max_bytes, std::size_t size) {
  if (base_ || size > max_bytes) return false;
  if (max_bytes > 0) {
    // Where the system will not reserve the greatest size (strict overcommit), the memory starts at
    // its current size and is remapped as it grows.
    void* p = map(max_bytes);
    std::size_t got = max_bytes;
    if (!p && size > 0) {
      p = map(size);
      got = size;
    }
    if (!p && size > 0) return false;
    base_ = static_cast<std::uint8_t*>(p);
    reserved_ = p ? got : 0;
  }
  size_ = size;
  return true;
}

bool LinearMemory::resize(std::size_t size) {
  if (size > reserved_) {
    void* p = base_ ? ::mremap(base_, reserved_, size, MREMAP_MAYMOVE) : map(size);
    if (!p || p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
    reserved_ = size;
  }
  size_ = size;
  return true;
}

}  // namespace tindrel_wasm
