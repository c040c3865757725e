#include "engine/wasm/memory.hpp"

#include <sys/mman.h>

namespace tindrel_wasm {

LinearMemory::~LinearMemory() {
  if (base_) ::munmap(base_, reserved_);
}

bool LinearMemory::reserve(std::size_t max_bytes, std::size_t size) {
  if (base_ || size > max_bytes) return false;
  if (max_bytes > 0) {
    // No swap is set aside for the reservation: only touched pages are ever committed.
    void* p = ::mmap(nullptr, max_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
  }
  reserved_ = max_bytes;
  size_ = size;
  return true;
}

bool LinearMemory::resize(std::size_t size) {
  if (size > reserved_) return false;
  size_ = size;
  return true;
}

}  // namespace tindrel_wasm
