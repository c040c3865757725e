#pragma once
// A linear memory: its greatest size is reserved as address space once, and pages are committed
// by the system only when first touched, so a module pays for the memory it uses, never for what
// it merely declares. Growing moves nothing and zeroes nothing (untouched pages read as zero).
#include <cstddef>
#include <cstdint>

namespace tindrel_wasm {

class LinearMemory {
 public:
  LinearMemory() = default;
  ~LinearMemory();
  LinearMemory(const LinearMemory&) = delete;
  LinearMemory& operator=(const LinearMemory&) = delete;

  // Reserves `max_bytes` and makes the first `size` of them usable; false when the system refuses
  // even `size`.
  bool reserve(std::size_t max_bytes, std::size_t size);
  // Makes `size` bytes usable (the caller keeps within the greatest size); false when the system
  // refuses. Past the reservation the memory may move.
  bool resize(std::size_t size);

  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0, reserved_ = 0;
};

}  // namespace tindrel_wasm
