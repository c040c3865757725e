/*
 * Converts raw path bytes to front-end text and back through the shared UTF-8 helpers, and makes a
 * separate readable name that is for display only.
 */
#include "src/files/path_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "common/utf8.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

std::string path_to_text(std::string_view raw) { return tl::utf8::text_from_bytes(raw); }

std::string path_from_text(std::string_view text) { return tl::utf8::bytes_from_text(text); }

std::string display_name(std::string_view raw_name) {
  if (utf8::valid(raw_name)) return std::string(raw_name);
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::string in(raw_name), out(raw_name.size() * 3 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    // Success also requires that no input is left over. Afterwards ol counts the unused output
    // bytes, so the size minus ol is the length of the converted name.
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
    iconv_close(cd);
    if (ok) {
      out.resize(out.size() - ol);
      if (utf8::valid(out)) return out;
    }
  }
  return utf8::lossy(raw_name);
}

}  // namespace app_lib::files
