#pragma once
// Caller-duty checks of the gradient passes: a map or image shorter than the image size, or an index
// outside it, is a programming error that stops the run (a logic error, never a stray read).
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace scrivet_trace::gradient::checks {

inline void require_len(std::size_t have, std::size_t need, const char* what) {
  if (have < need)
    throw std::logic_error(std::string(what) + ": " + std::to_string(have) + " entries, need " + std::to_string(need));
}

template <class T>
const T& at(std::span<const T> s, std::size_t i) {
  if (i >= s.size()) throw std::out_of_range("index " + std::to_string(i) + " outside " + std::to_string(s.size()));
  return s[i];
}

}  // namespace scrivet_trace::gradient::checks
