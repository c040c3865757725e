#pragma once
// The loopback transport that stands in for the web view. It binds 127.0.0.1 only and requires the
// per-run token on every request (else 401 and nothing else):
//   Authorization: Bearer TOKEN   (or x-ostrel-token: TOKEN; a page load may use ?token=TOKEN, which
//                                  sets an HttpOnly cookie for the page's later requests)
//   GET  /<path>           the embedded assets, with the entry-page fall-backs
//   POST /ipc/<command>    Content-Type application/json: the named arguments; any other type: a raw
//                          body; x- headers pass through. 200 with JSON or bytes, or 400 with the
//                          rejection text as a JSON string
//   GET  /events           every application event as a server-sent event "event: NAME / data: JSON"
//   GET  /channel/<id>     the messages of the per-call channel passed as "__CHANNEL__:<id>"
// A present Origin other than http://127.0.0.1:PORT is a remote origin for the permission test.
#include <expected>
#include <string>

namespace tl::shell {

class App;

// Starts the transport on a free port and prints "OSTREL_IPC http://127.0.0.1:PORT TOKEN" on stdout.
std::expected<void, std::string> start_loopback_transport(App& app);

// A fresh random token (64 hexadecimal digits).
std::string make_token();

}  // namespace tl::shell
