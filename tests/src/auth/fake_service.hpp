/*
 * Runs a small HTTP/1.1 server on its own thread, so a test can script what the client gets and
 * read back what it sent. Each accepted connection carries one exchange: the raw request is
 * recorded in seen, handler picks the Answer, and the socket is closed. The test thread reads seen
 * under mutex, while handler runs on the server thread with mutex released.
 */
#pragma once
// A fake HTTP service on loopback: one request at a time, answered by a handler of the request line.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_listener.hpp"

namespace app_test {

struct Answer {
  int status = 200;
  std::string body;
  // Slept after the handler returns and before a byte is sent, so a delay past the client's limit
  // plays a server that does not answer. Later connections wait behind it.
  std::chrono::milliseconds delay{0};
};

class FakeService {
 public:
  std::function<Answer(const std::string& line)> handler;
  int port = 0;
  std::vector<std::string> seen;
  std::mutex mutex;

  FakeService() {
    fd_ = listen_on_loopback(port);
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the close because the loop still polls fd_. An idle loop sees stop_
  // within one 50 ms poll; a running delay is waited out.
  ~FakeService() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, n);
      }
      // The body, when the request announces one.
      if (auto head = req.find("\r\n\r\n"); head != std::string::npos) {
        auto lower = req.substr(0, head);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (auto cl = lower.find("content-length:"); cl != std::string::npos) {
          // 15 is the length of "content-length:"; stoul skips the space after it.
          std::size_t want = std::stoul(lower.substr(cl + 15));
          while (req.size() < head + 4 + want) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, n);
          }
        }
      }
      auto line = req.substr(0, req.find("\r\n"));
      {
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // seen.
        std::lock_guard l(mutex);
        seen.push_back(req);
      }
      Answer a = handler ? handler(line) : Answer{404, ""};
      std::this_thread::sleep_for(a.delay);
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The body of a recorded request.
inline std::string request_body(const std::string& request) {
  auto head = request.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : request.substr(head + 4);
}

}  // namespace app_test
