#pragma once
// Outlines of curve, shape and compound objects, and the short English names of object classes that
// the importer's warnings use.
#include <cstdint>

namespace tindrel_affinity {

// "curve", "shape", "slice", … ; "unknown" for a class without a name of its own.
const char* kind_name(std::uint32_t klass);

}  // namespace tindrel_affinity
