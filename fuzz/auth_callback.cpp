// The sign-in callback's readers: the loopback request's head read with Beast's parser from bytes that
// arrive in pieces, the target judged by the callback rules, and the same query as a deep link.
//
// Input: a piece size byte (0: everything at once), then the bytes the browser sends; the deep link is
// "com.dunmere.ostrel://auth/callback" followed by the input's bytes after the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "fuzz/input.hpp"
#include "src/auth/account.hpp"
#include "src/files/utf8.hpp"

namespace {

using namespace app_lib::auth;
namespace utf8 = app_lib::files::utf8;

void check_message(const std::string& text) {
  if (!utf8::valid(text)) tl_fuzz::fail("callback: message is not UTF-8");
  std::size_t i = 0, n = 0;
  while (i < text.size()) {
    char32_t c = utf8::next(text, i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) tl_fuzz::fail("callback: control character in a message");
    ++n;
  }
  if (n > 200) tl_fuzz::fail("callback: message longer than its cut");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  const std::size_t piece = in.byte();
  const std::string bytes(in.rest_text());

  std::size_t at = 0;
  auto request = read_callback_request([&](char* into, std::size_t n) -> long {
    std::size_t take = std::min({n, bytes.size() - at, piece == 0 ? bytes.size() : piece});
    std::memcpy(into, bytes.data() + at, take);
    at += take;
    return static_cast<long>(take);
  });
  if (request.size() > 8192 || !bytes.starts_with(request)) tl_fuzz::fail("callback: request read out of shape");
  {
    auto outcome = parse_callback_request(utf8::lossy(request));
    if (const auto* cb = std::get_if<LoginCallback>(&outcome); cb && !well_formed(*cb))
      tl_fuzz::fail("callback: request gives a malformed code or state");
    if (const auto* text = std::get_if<std::string>(&outcome)) check_message(*text);
  }

  // A deep link that is accepted carries the same code and state as the loopback request with its query
  // (a space would end the request's target).
  const std::string& query = bytes;
  auto link = parse_callback_url("com.dunmere.ostrel://auth/callback" + query);
  if (link && query.find(' ') == std::string::npos) {
    if (!well_formed(*link)) tl_fuzz::fail("callback: link gives a malformed code or state");
    auto request = parse_callback_request("GET /auth/callback" + query + " HTTP/1.1\r\n");
    const auto* cb = std::get_if<LoginCallback>(&request);
    if (!cb || cb->code != link->code || cb->state != link->state)
      tl_fuzz::fail("callback: link and loopback request disagree");
  }
  return 0;
}
