#include "account/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "account/http_request.hpp"

namespace tl_account {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A whole request must arrive within this, and so must the next one on a kept-alive connection.
constexpr auto kReadLimit = std::chrono::seconds(15);
// Descriptors kept back from the connections for the database, the log and the listener.
constexpr std::size_t kSpareDescriptors = 64;
constexpr std::size_t kMaxConnections = 4096;

const char* reason(int status) {
  return http::obsolete_reason(static_cast<http::status>(status)).data();
}

class Connection;

// What every connection shares: the service, the names it answers to, and the open connections, oldest
// first, so that the oldest one waiting for a request can make room for a new one.
struct Shared {
  Service* service = nullptr;
  std::vector<std::string> names;
  std::size_t cap = kMaxConnections;
  std::mutex mutex;
  std::list<std::weak_ptr<Connection>> live;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, Shared& shared) : stream_(std::move(s)), shared_(shared) {}
  ~Connection() {
    std::lock_guard l(shared_.mutex);
    if (listed_) shared_.live.erase(at_);
  }
  // Answers the count of open connections, this one included.
  std::size_t enlist() {
    std::lock_guard l(shared_.mutex);
    at_ = shared_.live.insert(shared_.live.end(), weak_from_this());
    listed_ = true;
    return shared_.live.size();
  }
  void start() { read(); }
  void drop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }
  // Closes the connection when it is waiting for a request; from any thread.
  bool evict() {
    bool was = true;
    if (!waiting_.compare_exchange_strong(was, false)) return false;
    drop();
    return true;
  }

 private:
  void read() {
    parser_.emplace();
    set_limits(*parser_);
    stream_.expires_after(kReadLimit);
    waiting_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    waiting_ = false;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
        !stream_.socket().is_open())
      return close();
    if (ec) {
      int status = refusal_status(ec);
      return answer(Response{status, {{"Content-Type", "application/json"}},
                             "{\"code\":" + std::to_string(status) + ",\"msg\":\"" + reason(status) + "\"}"},
                    false);
    }
    auto& msg = parser_->get();
    // A transfer coding other than chunked last leaves the body's end unknown: a proxy in front could
    // read the bytes after the headers as a body where this reads them as the next request.
    if (msg.count(http::field::transfer_encoding) != 0 && !msg.chunked())
      return answer(Response{400,
                             {{"Content-Type", "application/json"}},
                             "{\"code\":400,\"msg\":\"" + std::string(reason(400)) + "\"}"},
                    false);
    bool keep = msg.keep_alive();
    Request r = to_request(msg);
    if (auto refused = refuse_foreign_host(r, shared_.names)) return answer(std::move(*refused), false);
    Response resp;
    try {
      resp = shared_.service->handle(r);
    } catch (const std::exception&) {
      resp = Response{500, {{"Content-Type", "application/json"}}, "{\"code\":500,\"msg\":\"Internal error\"}"};
    }
    answer(std::move(resp), keep);
  }

  void answer(Response resp, bool keep) {
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(11);
    out->result(static_cast<unsigned>(resp.status));
    for (auto& [k, v] : resp.headers) out->insert(k, v);
    // A browser never reads an answer as another type than it says: a JSON answer holding a name typed
    // by someone is never run as a page.
    out->set("X-Content-Type-Options", "nosniff");
    out->body() = std::move(resp.body);
    out->keep_alive(keep);
    out->prepare_payload();
    stream_.expires_after(kReadLimit);
    http::async_write(stream_, *out, [self = shared_from_this(), out, keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) return self->close();
      self->read();
    });
  }

  void close() {
    waiting_ = false;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Shared& shared_;
  std::atomic<bool> waiting_{false};
  std::list<std::weak_ptr<Connection>>::iterator at_;
  bool listed_ = false;
};

// Closes the oldest connection that waits for a request; false when every one is busy.
bool evict_oldest(Shared& shared) {
  std::vector<std::shared_ptr<Connection>> held;  // released after the lock
  std::lock_guard l(shared.mutex);
  for (auto& w : shared.live) {
    auto c = w.lock();
    if (!c) continue;
    bool gone = c->evict();
    held.push_back(std::move(c));
    if (gone) return true;
  }
  return false;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Response refusal(int status, const char* code, const char* msg) {
  return Response{status,
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                  std::string("{\"code\":") + std::to_string(status) + ",\"error_code\":\"" + code + "\",\"msg\":\"" + msg +
                      "\"}"};
}

}  // namespace

std::vector<std::string> host_names(const std::string& address, std::uint16_t port) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  std::string literal = !ec && ip.is_v6() ? "[" + ip.to_string() + "]" : ec ? address : ip.to_string();
  std::vector<std::string> hosts = {literal};
  if (!ec && ip.is_loopback() && (ip.is_v6() || ip.to_string() == "127.0.0.1")) hosts.push_back("localhost");
  std::vector<std::string> names;
  for (const auto& h : hosts) {
    names.push_back(lower(h) + ":" + std::to_string(port));
    if (port == 80) names.push_back(lower(h));
  }
  return names;
}

std::optional<Response> refuse_foreign_host(const Request& r, const std::vector<std::string>& names) {
  auto known = [&](const std::string& host) {
    auto h = lower(host);
    for (const auto& n : names)
      if (h == n) return true;
    return false;
  };
  const auto* host = r.header("host");
  if (!host || !known(*host)) return refusal(421, "unknown_host", "This service answers only to its own address");
  if (const auto* origin = r.header("origin")) {
    auto o = lower(*origin);
    if (!o.starts_with("http://") || !known(o.substr(7)))
      return refusal(403, "foreign_origin", "Requests from other sites are refused");
  }
  return std::nullopt;
}

void set_limits(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
}

// What the parser refused: too large, or not HTTP at all.
int refusal_status(const beast::error_code& ec) {
  return ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400;
}

Request to_request(http::request<http::string_body>& msg) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  for (const auto& f : msg) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  r.body = std::move(msg.body());
  return r;
}

struct Server::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
  asio::steady_timer backoff{io};
  Shared shared;

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (!acceptor.is_open()) return;
      if (ec) return accept_failed(ec);
      auto c = std::make_shared<Connection>(std::move(s), shared);
      // Past the cap the oldest idle connection makes room; when none is idle the new one is closed.
      if (c->enlist() > shared.cap && !evict_oldest(shared)) c->drop();
      else c->start();
      accept();
    });
  }

  // Out of descriptors: an idle connection gives its own back, and the next accept waits a moment
  // rather than spinning on the same error.
  void accept_failed(const beast::error_code& ec) {
    int e = ec.value();
    bool short_of_files = ec.category() == boost::system::system_category() &&
                          (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
    if (short_of_files) evict_oldest(shared);
    backoff.expires_after(short_of_files ? std::chrono::milliseconds(20) : std::chrono::milliseconds(5));
    backoff.async_wait([this](beast::error_code wait) {
      if (!wait && acceptor.is_open()) accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::bind(Service& service, const std::string& address,
                                                                 std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->shared.service = &service;
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    auto files = static_cast<std::size_t>(lim.rlim_cur);
    impl->shared.cap = std::clamp<std::size_t>(files > kSpareDescriptors ? files - kSpareDescriptors : 1, 8,
                                               kMaxConnections);
  }
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("not an IP address: " + address);
  tcp::endpoint ep(ip, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  impl->shared.names = host_names(address, impl->acceptor.local_endpoint().port());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run(int threads) {
  impl_->signals.async_wait([this](beast::error_code, int) { stop(); });
  impl_->accept();
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : pool) t.join();
}

void Server::stop() {
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->backoff.cancel();
    impl_->io.stop();
  });
}

}  // namespace tl_account
