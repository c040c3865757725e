#pragma once
// Lab alternates of spot colours: a Separation space whose alternate is Lab (D50 white) with a
// Type 2 function from paper white to the spot's Lab value. The writer writes them in place of the
// CMYK alternate, for spots the document keeps in Lab (not at PDF/X-1a).
#include <string>
#include <string_view>

namespace tindrel_pdf::lab_spot {

struct LabSpot {
  std::string name;  // UTF-8, as the writer received it
  float l = 0, a = 0, b = 0;
};

// "/" and each byte of the name; bytes outside "!".."~", "#" and the delimiters ( ) < > [ ] { } / %
// as "#" and two upper-case hexadecimal digits.
std::string pdf_name(std::string_view name);
// Four decimals at most, trailing zeros and point dropped, "-0" as "0": 0.96422 gives 0.9642.
std::string format_number(float v);
// The whole colour space: "[/Separation" + name + "[/Lab<<...>>]<<...>>]", L clamped to 0..100,
// a and b to -128..127.
std::string lab_separation(const LabSpot& spot);

}  // namespace tindrel_pdf::lab_spot
