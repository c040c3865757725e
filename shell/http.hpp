#pragma once
// The loopback transport that stands in for the web view: it serves the embedded assets, carries
// commands (POST /ipc/<command>), events (GET /events) and per-call channels (GET /channel/<id>) as
// server-sent event streams. It binds 127.0.0.1 only and requires the per-run token on every request.
#include <expected>
#include <string>

namespace tl::shell {

class App;

// Starts the transport on a free port and prints "OSTREL_IPC http://127.0.0.1:PORT TOKEN" on stdout.
std::expected<void, std::string> start_loopback_transport(App& app);

// A fresh random token (64 hexadecimal digits).
std::string make_token();

}  // namespace tl::shell
