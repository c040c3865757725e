#pragma once
// The HTTP side of the service over Boost.Beast: a few threads serving many connections at once, the
// parser's limits on headers and bodies, and a time limit on each read so silent peers are dropped.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "account/service.hpp"

namespace tl_account {

class Server {
 public:
  // Binds address:port (port 0: the system picks one).
  static std::expected<std::unique_ptr<Server>, std::string> bind(Service& service, const std::string& address,
                                                                   std::uint16_t port);
  ~Server();
  std::uint16_t port() const;
  // Serves on `threads` threads until SIGINT or SIGTERM (or stop()).
  void run(int threads);
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl_account
