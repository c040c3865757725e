#pragma once
// How the server reads a request off the wire, apart from the socket: the parser's limits, the
// status of what the parser refused, and the parsed message as the service's Request.
#include <cstddef>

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

}  // namespace tl_account
