#pragma once
// How the server reads a request off the wire, apart from the socket: the parser's limits, the
// status of what the parser refused, and the parsed message as the service's Request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "account/service.hpp"

namespace tl_account {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 64 * 1024;

void set_limits(RequestParser& parser);
// 413, 431 or 400.
int refusal_status(const boost::beast::error_code& ec);
// Header names in lower case; the body is moved out of the message.
Request to_request(boost::beast::http::request<boost::beast::http::string_body>& msg);

// The names a request may give as its Host: the address the service listens on, with its port, and
// "localhost" beside a loopback address. A page that a rebound DNS name brought here names its own host.
std::vector<std::string> host_names(const std::string& address, std::uint16_t port);
// The refusal of a request whose Host is not one of `names`, or whose Origin (when given) is not
// "http://" and one of them; none when it may be served.
std::optional<Response> refuse_foreign_host(const Request& r, const std::vector<std::string>& names);

}  // namespace tl_account
