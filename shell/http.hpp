#pragma once
// The loopback transport that stands in for the web view. It binds 127.0.0.1 only and requires the
// per-run token on every request (else 401 with one line of text that says how to open the page):
//   Authorization: Bearer TOKEN   (or x-ostrel-token: TOKEN) on every request; ?token=TOKEN only where
//                                 a browser cannot send a header: a page load (GET of an asset), which
//                                 sets an HttpOnly cookie that opens the assets only (never commands),
//                                 and the event streams (EventSource)
//   GET  /<path>           the embedded assets, with the entry-page fall-backs
//   POST /ipc/<command>    Content-Type application/json: the named arguments; any other type: a raw
//                          body; x- headers pass through. 200 with JSON or bytes, or 400 with the
//                          rejection text as a JSON string
//   GET  /events           every application event as a server-sent event "event: NAME / data: JSON"
//   GET  /channel/<id>     the messages of the per-call channel passed as "__CHANNEL__:<id>"; the
//                          stream ends once the command has finished with it and its last message is sent
// A present Origin other than http://127.0.0.1:PORT is a remote origin for the permission test.
//
// The server is event-driven (one I/O thread): an open stream, a call waiting for its answer or a slow
// client holds no thread. Request headers must arrive within a deadline, bodies at a minimum rate,
// connections that have not shown the token are capped (the oldest one makes room), and a body
// declared larger than the cap is answered 413 before any of it is read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace tl::shell {

class App;

struct LoopbackLimits {
  std::chrono::milliseconds header_deadline{10'000};
  // A body must average this many bytes a second once `body_grace` has passed; a body that sends
  // nothing for `body_grace` is dropped too.
  std::uint64_t body_rate = 64 * 1024;
  std::chrono::milliseconds body_grace{5'000};
  std::size_t max_unproven = 256;  // open connections that have not shown the token yet
  // The largest raw body a command accepts is 1 GiB (file writes); a little more passes, so that the
  // command itself answers a body just over its cap with its own text.
  std::uint64_t max_body = (std::uint64_t{1} << 30) + (std::uint64_t{1} << 16);
  std::chrono::milliseconds idle_deadline{60'000};  // between requests on a kept-alive connection
  std::chrono::milliseconds keep_alive{15'000};     // comment lines on quiet streams
};

struct LoopbackEndpoint {
  std::string origin;  // http://127.0.0.1:PORT
  std::string token;
};

// Starts the transport on a free port and prints "OSTREL_IPC http://127.0.0.1:PORT TOKEN" on stdout (and
// keeps it in the instance's channel file, see single_instance.hpp); a start with one return link alone
// (by the URL handler) only keeps it in the file.
std::expected<void, std::string> start_loopback_transport(App& app);
// The same without the printed line; it ends with the application.
std::expected<LoopbackEndpoint, std::string> serve_loopback(App& app, const LoopbackLimits& limits);

// A fresh random token (64 hexadecimal digits).
std::string make_token();

}  // namespace tl::shell
