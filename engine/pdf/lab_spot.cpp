#include "engine/pdf/lab_spot.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "engine/pdf/export_writer.hpp"

namespace tindrel_pdf::lab_spot {

// The writer's own escaping: a spot's name is the same name wherever the file writes it.
std::string pdf_name(std::string_view name) { return exporting::pdf_name(name); }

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

std::string lab_separation(const LabSpot& spot) {
  // NaN goes out as 0, as format_number writes it.
  auto clamped = [](float v, float lo, float hi) { return format_number(std::clamp(std::isfinite(v) ? v : 0.0f, lo, hi)); };
  return "[/Separation" + pdf_name(spot.name) + "[/Lab<</WhitePoint[" + format_number(0.96422f) + " " + format_number(1.0f) +
         " " + format_number(0.82521f) +
         "]/Range[-128 127 -128 127]>>]<</FunctionType 2/Domain[0 1]/Range[0 100 -128 127 -128 127]/C0[100 0 0]/C1[" +
         clamped(spot.l, 0, 100) + " " + clamped(spot.a, -128, 127) + " " + clamped(spot.b, -128, 127) + "]/N 1>>]";
}

}  // namespace tindrel_pdf::lab_spot
