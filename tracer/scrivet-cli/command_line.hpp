#pragma once
// Splitting a command line given in the run settings into program and arguments, without a shell.
// Header-only so that the pre-pass modules can use it without linking the pipeline.
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-core/env.hpp"

namespace scrivet_cli {

// Unicode white space separates words; a single or double quote starts a run that ends at the same
// quote and joins the current word (white space included); the quotes are dropped; an empty quoted run
// still makes a word. No escapes. Never fails: an unclosed quote runs to the end.
inline std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      else cur += c;
      ++i;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
      ++i;
    } else if (const std::size_t n = scrivet_core::white_space_length(text, i); n != 0) {
      if (in_word) {
        words.push_back(std::move(cur));
        cur.clear();
        in_word = false;
      }
      i += n;
    } else {
      cur += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

}  // namespace scrivet_cli
