#pragma once
// What ends an Affinity import: a damaged file, an unsupported one, or one past a safety limit.
#include <cstdint>
#include <string>

namespace tindrel_affinity {

enum class AffinityErrorKind : std::uint64_t { Damaged = 0, Unsupported = 1, SafetyLimit = 2 };

struct AffinityError {
  AffinityErrorKind kind = AffinityErrorKind::Damaged;
  const char* message = "";

  // "damaged Affinity file: …", "unsupported Affinity file: …", "Affinity file exceeds a safety limit: …".
  std::string fmt() const;
  friend bool operator==(const AffinityError& a, const AffinityError& b) {
    return a.kind == b.kind && std::string(a.message) == b.message;
  }
};

inline AffinityError damaged(const char* m) { return {AffinityErrorKind::Damaged, m}; }
inline AffinityError unsupported(const char* m) { return {AffinityErrorKind::Unsupported, m}; }
inline AffinityError safety_limit(const char* m) { return {AffinityErrorKind::SafetyLimit, m}; }

}  // namespace tindrel_affinity
