/*
 * Puts a prefix chosen by the error's kind before its message; a value outside the three named
 * kinds gives the bare message.
 */
#include "engine/affinity/error.hpp"

namespace tindrel_affinity {

std::string AffinityError::fmt() const {
  switch (kind) {
    case AffinityErrorKind::Damaged: return std::string("damaged Affinity file: ") + message;
    case AffinityErrorKind::Unsupported: return std::string("unsupported Affinity file: ") + message;
    case AffinityErrorKind::SafetyLimit: return std::string("Affinity file exceeds a safety limit: ") + message;
  }
  return message;
}

}  // namespace tindrel_affinity
