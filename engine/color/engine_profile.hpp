#pragma once
// An owned profile of the colour-management engine (a Little CMS handle, opaque outside this module).
#include <utility>

namespace tindrel_color::cms {

class EngineProfile {
 public:
  EngineProfile() = default;
  explicit EngineProfile(void* handle) noexcept : h_(handle) {}
  EngineProfile(EngineProfile&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  EngineProfile& operator=(EngineProfile&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  EngineProfile(const EngineProfile&) = delete;
  EngineProfile& operator=(const EngineProfile&) = delete;
  ~EngineProfile() { reset(); }

  void* handle() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset();

 private:
  void* h_ = nullptr;
};

}  // namespace tindrel_color::cms
