#include "src/files/path_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "common/utf8.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

namespace {

constexpr char32_t kEscapeBase = 0xF700;  // byte b (0x80..0xFF) is U+F700 + b

bool is_escape(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

using tl::utf8::sequence_at;

bool has_escape(std::string_view valid_text) {
  for (std::size_t i = 0; i < valid_text.size();)
    if (is_escape(utf8::next(valid_text, i))) return true;
  return false;
}

}  // namespace

std::string path_to_text(std::string_view raw) {
  if (utf8::valid(raw) && !has_escape(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 3);
  for (std::size_t i = 0; i < raw.size();) {
    auto n = sequence_at(raw, i);
    bool escape_all = n == 0;
    if (n > 1) {
      std::size_t j = 0;
      escape_all = is_escape(utf8::next(raw.substr(i, n), j));
    }
    if (!escape_all) {
      out.append(raw.substr(i, n));
      i += n;
      continue;
    }
    // One byte at a time: the ill-formed byte, or each byte of a character of the escape range.
    std::size_t count = n == 0 ? 1 : n;
    for (std::size_t k = 0; k < count; ++k) tl::utf8::append(out, kEscapeBase + static_cast<unsigned char>(raw[i + k]));
    i += count;
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  if (!utf8::valid(text) || !has_escape(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = utf8::next(text, i);
    if (is_escape(c))
      out.push_back(static_cast<char>(c - kEscapeBase));
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

std::string display_name(std::string_view raw_name) {
  if (utf8::valid(raw_name)) return std::string(raw_name);
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::string in(raw_name), out(raw_name.size() * 3 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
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
