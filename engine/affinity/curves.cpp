#include "engine/affinity/curves.hpp"

#include "engine/affinity/stream.hpp"

namespace tindrel_affinity {

const char* kind_name(std::uint32_t k) {
  if (k == fourcc("PCrv")) return "curve";
  if (k == fourcc("ShpN") || k == fourcc("ShRN") || k == fourcc("SNEN") || k == fourcc("SNRR")) return "shape";
  if (k == fourcc("Slic") || k == fourcc("SlcP")) return "slice";
  if (k == fourcc("Comp")) return "compound";
  if (k == fourcc("Rstr")) return "pixel";
  if (k == fourcc("ImgN")) return "image";
  if (k == fourcc("EmbN")) return "embedded document";
  if (k == fourcc("MPIN")) return "master page instance";
  if (k == fourcc("MRst")) return "mask";
  if (k == fourcc("FRst")) return "fill";
  if (k == fourcc("3DLA")) return "3D";
  if (((k >> 8) & 0xFF) == 'R' && (k & 0xFF) == 'A') return "adjustment";
  return "unknown";
}

}  // namespace tindrel_affinity
