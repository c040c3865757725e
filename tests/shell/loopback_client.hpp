// A bare HTTP/1.1 client on raw sockets for the loopback server tests: it can stop half-way through a
// header, trickle bytes, declare a body it never sends and hold many connections at once.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace loopback_client {

// The port of "http://127.0.0.1:PORT".
inline int port_of(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

class Socket {
 public:
  Socket() = default;
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `done(text)` holds, the peer closes, or `wait` has passed.
  template <class Done>
  std::string read_until(std::chrono::milliseconds wait, Done done) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (done(got_)) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  // One whole response (head and Content-Length body).
  std::string response(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    return read_until(wait, [](const std::string& s) {
      auto end = s.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      auto at = s.find("Content-Length: ");
      if (at == std::string::npos || at > end) return true;
      return s.size() >= end + 4 + std::stoul(s.substr(at + 16));
    });
  }
  // True when the server closes the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    read_until(wait, [](const std::string&) { return false; });
    return closed_;
  }
  const std::string& received() const { return got_; }
  void clear() { got_.clear(); }

 private:
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

inline std::string post(const std::string& command, const std::string& token, const std::string& json = "{}") {
  return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

inline std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace loopback_client
