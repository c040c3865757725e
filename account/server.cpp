#include "account/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "account/http_request.hpp"

namespace tl_account {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadLimit = std::chrono::seconds(15);

const char* reason(int status) {
  return http::obsolete_reason(static_cast<http::status>(status)).data();
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, Service& service) : stream_(std::move(s)), service_(service) {}
  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    set_limits(*parser_);
    stream_.expires_after(kReadLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof)
      return close();
    if (ec) {
      int status = refusal_status(ec);
      return answer(Response{status, {{"Content-Type", "application/json"}},
                             "{\"code\":" + std::to_string(status) + ",\"msg\":\"" + reason(status) + "\"}"},
                    false);
    }
    auto& msg = parser_->get();
    bool keep = msg.keep_alive();
    Request r = to_request(msg);
    Response resp;
    try {
      resp = service_.handle(r);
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
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Service& service_;
};

}  // namespace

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
  Service* service = nullptr;

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<Connection>(std::move(s), *service)->start();
      accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::bind(Service& service, const std::string& address,
                                                                 std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->service = &service;
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("not an IP address: " + address);
  tcp::endpoint ep(ip, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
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
    impl_->io.stop();
  });
}

}  // namespace tl_account
