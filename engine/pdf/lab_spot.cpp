#include "engine/pdf/lab_spot.hpp"

#include <cmath>

#include "common/numbers.hpp"

namespace tindrel_pdf::lab_spot {

std::string format_number(float v) {
  if (!std::isfinite(v)) return "0";
  std::string s = tl::num::fixed(double(v), 4);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace tindrel_pdf::lab_spot
