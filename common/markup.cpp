/*
 * Copies a text in one pass, swapping markup characters for entities; an ampersand is escaped
 * wherever it stands, so already escaped text gets escaped a second time.
 */
#include "common/markup.hpp"

namespace tl::markup {

std::string escape(std::string_view s, bool apostrophe) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (apostrophe) out += "&#39;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tl::markup
