#pragma once
// Numbers of the Lab alternates of spot colours.
#include <string>

namespace tindrel_pdf::lab_spot {

// Four decimals at most, trailing zeros and point dropped, "-0" as "0": 0.96422 gives 0.9642.
std::string format_number(float v);

}  // namespace tindrel_pdf::lab_spot
