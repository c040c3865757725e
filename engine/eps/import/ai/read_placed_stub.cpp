// Stand-in for the placed-art reader: the data of a ForeignObject record is dropped.
#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai::read {

Status import_placed_pdf(Reader& reader, std::span<const ObjectEntry>) {
  reader.foreign_data.reset();
  return {};
}

}  // namespace tindrel_eps::import::ai::read
