// The body reader: the whole object stream read into layers, then the document finished.
#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai::read {

std::expected<IllustratorBody, Failure> read_document(std::span<const std::uint8_t>) {
  return std::unexpected(Failure("its layers can't be read yet"));
}

}  // namespace tindrel_eps::import::ai::read
