#include "shell/http.hpp"

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "common/hex.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/threads.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/deep_link.hpp"
#include "shell/runtime.hpp"
#include "shell/single_instance.hpp"

namespace tl::shell {

// 32 random bytes become 64 hex digits, and the 65th char of the buffer is for the terminating
// NUL. An empty result means libsodium could not start; serve_loopback then gives up, and
// same_secret never matches an empty secret.
std::string make_token() {
  if (sodium_init() < 0) return {};
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// The page's cookie opens the embedded assets only: every port of 127.0.0.1 receives it, so it must
// not be the token.
constexpr std::string_view kCookie = "ostrel_assets=";
// The command name is what follows this prefix; on_header wants at least one character there, so a
// POST to the bare prefix is answered as not found.
constexpr std::string_view kIpc = "/ipc/";
constexpr std::size_t kMaxQueuedEvents = 65536;
// 16384 bytes for the request line and fields together; on_header answers a longer header with
// status 431 and closes.
constexpr std::size_t kHeaderLimit = 16 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // step through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An answer header field a command adds goes out only when it can't split or end the header block:
// an `x-` token name and a value of visible ASCII, spaces and tabs.
bool header_safe(std::string_view name, std::string_view value) {
  // A bare "x-" is too short to be a name. The prefix test is case-sensitive while the rest of the
  // name may use either case: "x-Note" passes, "X-Note" does not.
  if (name.size() < 3 || !name.starts_with("x-")) return false;
  for (unsigned char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  // 9 is the tab and 32 to 126 are the printable ASCII characters, so CR (13) and LF (10), which
  // would end the field, are refused. An empty value passes.
  for (unsigned char c : value)
    if (!(c == 9 || (c >= 32 && c <= 126))) return false;
  return true;
}

// The lengths are compared first because sodium_memcmp needs equal ones; it then takes the same
// time wherever the bytes differ. An empty secret matches nothing, not even an empty value.
bool same_secret(std::string_view given, const std::string& secret) {
  if (given.size() != secret.size() || secret.empty()) return false;
  return sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// Finds the asset cookie in a Cookie field. For "a=1; ostrel_assets=ff" the first part is "a=1",
// the second loses its leading space and yields "ff". The first match wins. The result is a view
// into the request header, empty when the cookie is absent, which same_secret refuses.
std::string_view cookie_value(std::string_view cookies) {
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    auto end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    auto part = cookies.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(kCookie)) return part.substr(kCookie.size());
    pos = end + 1;
  }
  return {};
}

// The value comes back as written, without percent-decoding; the token is plain hex and needs
// none. The first match wins: "a=1&token=ab" gives "ab". A name without "=" is skipped, as is
// "tokens=ab", whose sixth character is not "=".
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    auto part = query.substr(pos, end - pos);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

// %XX becomes its byte; a malformed escape stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign: for "a%4" the test is 1 + 2 < 3, so
    // the text stays. "%41" gives 4 * 16 + 1 = 65, the letter A. Decoding is done once, so "%2541"
    // ends as "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = tl::hex_digit(s[i + 1]), lo = tl::hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

struct Server;

// One accepted socket and the request or stream on it. It must be owned by a shared_ptr, since its
// methods call shared_from_this, and its methods run on the I/O thread. Timers and listeners hold
// it weakly; socket operations and a running command hold it strongly.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server> server, tcp::socket socket);
  void start();
  void close();
  // Called on the I/O thread.
  void push_event(std::string frame);
  void pump_channel();

  // Its place in Server::unproven, meaningful only while unproven is true; erasing through it at
  // another time would be undefined.
  std::list<std::weak_ptr<Connection>>::iterator unproven_at;
  bool unproven = false;

 private:
  enum class Route { Ipc, Events, Channel, Asset, NotFound };

  void read_header(std::chrono::milliseconds deadline);
  void on_header(error_code ec);
  void read_body();
  void on_body(error_code ec, std::size_t n);
  void answer_call(std::vector<std::uint8_t> body);
  void on_answer(Response r);
  void serve_asset_request(std::string_view path, std::string_view query);
  void start_events();
  void start_channel(std::uint32_t id);
  void stream_head();
  void stream_write(std::string data);
  void stream_next();
  void watch_close();
  void keep_alive_tick();
  void end_stream();
  template <class Body>
  void send(http::response<Body> res, bool keep_open);
  void simple(http::status status, bool keep_open, std::string body = {}, std::string type = {});
  void prove();
  bool own_host(const http::request_header<>& req) const;

  std::shared_ptr<Server> server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  // At most one of header_ and body_ is in use: read_body moves the first into the second when a
  // body follows. answer_call therefore looks at body_ first and falls back to header_.
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::vector_body<std::uint8_t>>> body_;
  Clock::time_point body_started_{};
  std::uint64_t body_bytes_ = 0;
  bool closed_ = false;
  // Copied from the request because the parsers are reset before the answer is written.
  bool keep_alive_ = false;
  std::string command_;
  // Streams
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<std::string> out_;
  // The bytes of the write in progress. They must stay unchanged until its handler runs, so
  // stream_next refills this only while writing_ is false.
  std::string writing_now_;
  std::optional<std::uint64_t> listener_;
  std::shared_ptr<Channel> channel_;
  // Set once the channel is finished and its queue is drained; the stream closes after the last
  // batch has been written.
  bool channel_done_ = false;
  // Whatever a client sends on an open stream lands here and is ignored; the read exists to notice
  // the other side closing.
  char sink_byte_[64];
};

// State shared by the connections. It must be owned by a shared_ptr, and each connection, the
// serving thread and the exit hook hold one, so io outlives the handlers that refer to it.
struct Server : std::enable_shared_from_this<Server> {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string token;
  // The value of the asset cookie, made separately from token; on_header accepts it for the asset
  // route alone.
  std::string asset_key;
  std::string own_origin;
  std::string port;
  LoopbackLimits limits;
  // Weak because the App's exit hook holds the Server: a strong pointer here would make a cycle.
  // Handlers lock it at each use and answer with an error status when the App is gone.
  std::weak_ptr<App> app;
  // Connections that have not shown the token yet, oldest first. Entries are weak, so the list
  // does not keep a connection alive.
  std::list<std::weak_ptr<Connection>> unproven;
  std::thread thread;

  // Accepted by hand so that a connection is close-on-exec from its first moment: a program started
  // meanwhile must not hold it (nor the listening socket).
  void accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) {
        // After the exit hook has closed the acceptor the loop must end here; retrying would only
        // arm the timer again.
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        self->retry_accept();
        return;
      }
      // The acceptor is non-blocking, so if the waiting client has already gone this returns
      // EAGAIN instead of stalling the I/O thread, and the loop simply waits again.
      int fd = ::accept4(self->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) self->accept();
        else self->retry_accept();
        return;
      }
      tcp::socket socket(self->io);
      error_code assigned;
      socket.assign(tcp::v4(), fd, assigned);
      if (assigned) {
        ::close(fd);
        self->accept();
        return;
      }
      // The local shared_ptr is dropped at the end of this statement; from then on the pending
      // header read keeps the connection alive.
      std::make_shared<Connection>(self, std::move(socket))->start();
      self->accept();
    });
  }
  // Out of descriptors and the like: try again shortly rather than spin.
  void retry_accept() {
    auto t = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(50));
    // The handler captures the timer itself, which would otherwise be destroyed on return and
    // cancel the wait.
    t->async_wait([self = shared_from_this(), t](error_code) { self->accept(); });
  }

  // Unread messages of finished channels leave after their grace time even when nothing else
  // touches the channels.
  void sweep_channels(std::shared_ptr<asio::steady_timer> timer) {
    // One timer is reused for each round and is kept alive by its own handler. The rounds stop
    // when the App is gone.
    timer->expires_after(std::chrono::seconds(5));
    timer->async_wait([self = shared_from_this(), timer](error_code ec) {
      if (ec) return;
      auto a = self->app.lock();
      if (!a) return;
      a->channels().sweep();
      self->sweep_channels(timer);
    });
  }

  void add_unproven(const std::shared_ptr<Connection>& c) {
    // The oldest connection that still has not shown the token makes room for the new one.
    while (unproven.size() >= limits.max_unproven && !unproven.empty()) {
      auto oldest = unproven.front().lock();
      unproven.pop_front();
      if (oldest) {
        // The entry has just been popped, so the flag is cleared before close(); otherwise
        // remove_unproven would erase through an iterator that is no longer valid.
        oldest->unproven = false;
        oldest->close();
      }
    }
    // With max_unproven at 2 and two entries waiting, the front one is closed and the new one
    // takes the second place. Even a limit of 0 leaves the newcomer in, since the loop stops at an
    // empty list.
    c->unproven_at = unproven.insert(unproven.end(), c);
    c->unproven = true;
  }
  void remove_unproven(Connection& c) {
    if (!c.unproven) return;
    unproven.erase(c.unproven_at);
    c.unproven = false;
  }
};

Connection::Connection(std::shared_ptr<Server> server, tcp::socket socket)
    : server_(std::move(server)), socket_(std::move(socket)), timer_(server_->io) {}

void Connection::start() {
  server_->add_unproven(shared_from_this());
  read_header(server_->limits.header_deadline);
}

// May be called repeatedly: handlers of operations cancelled here call it again and return at the
// flag. The flag is set before the rest so that handlers already queued see a closed connection.
void Connection::close() {
  if (closed_) return;
  closed_ = true;
  server_->remove_unproven(*this);
  timer_.cancel();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (listener_) {
    if (auto app = server_->app.lock()) app->events().unlisten(*listener_);
    listener_.reset();
  }
  if (channel_) {
    // The watcher is removed before the channel is released. Release lets a finished, empty
    // channel leave the registry, while unread messages of a finished one wait out their grace
    // time.
    channel_->unwatch();
    if (auto app = server_->app.lock()) app->channels().release(channel_);
    channel_.reset();
  }
}

// Starts one request: a fresh parser and a deadline covering the whole header. buffer_ is kept, as
// it may already hold the start of the next request on a kept-alive connection. The first call
// uses header_deadline, later ones idle_deadline.
void Connection::read_header(std::chrono::milliseconds deadline) {
  header_.emplace();
  header_->header_limit(kHeaderLimit);
  // The declared length is judged after the token (401 before 413), by read_body's own cap.
  // (Not boost::none: Beast 1.74 compares a length with an empty limit as larger.)
  header_->body_limit(std::numeric_limits<std::uint64_t>::max());
  body_.reset();
  timer_.expires_after(deadline);
  // The timer holds the connection weakly, so waiting for the deadline does not prolong its life.
  timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->close();
  });
  http::async_read_header(socket_, buffer_, *header_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
}

// Takes the connection out of the list add_unproven evicts from. It grants nothing further:
// on_header checks the token again for each request on the same connection.
void Connection::prove() { server_->remove_unproven(*this); }

// Host, when given (a browser always gives it), must be 127.0.0.1 or localhost (any case) with this
// server's port or none; given twice, it is refused.
bool Connection::own_host(const http::request_header<>& req) const {
  auto given = req.count(http::field::host);
  if (given == 0) return true;
  if (given > 1) return false;
  auto at = req.find(http::field::host);
  std::string host = lower(std::string_view(at->value().data(), at->value().size()));
  auto colon = host.rfind(':');
  if (colon != std::string::npos) {
    if (host.substr(colon + 1) != server_->port) return false;
    host.resize(colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

// The checks run in a fixed order: host, transfer coding, token, then the route's own conditions.
// A caller without the token thus gets 401 whether or not the path, channel id or body length is
// acceptable.
void Connection::on_header(error_code ec) {
  if (closed_) return;
  timer_.cancel();
  if (ec) {
    if (ec == http::error::header_limit) return simple(http::status::request_header_fields_too_large, false);
    // A client that hangs up, for instance between two kept-alive requests, is not owed an answer;
    // other parse errors get a 400.
    if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::operation_aborted &&
        ec != asio::error::connection_reset)
      return simple(http::status::bad_request, false);
    return close();
  }
  const auto& req = header_->get();
  keep_alive_ = req.keep_alive();
  std::string_view target(req.target().data(), req.target().size());
  auto qmark = target.find('?');
  std::string_view raw_path = target.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  // path is a decoded copy, while query remains a view into header_, which must not be reset
  // before serve_asset_request has used it.
  std::string path = percent_decode(raw_path);

  Route route = Route::NotFound;
  std::optional<std::uint32_t> channel_id;
  bool get = req.method() == http::verb::get;
  if (req.method() == http::verb::post && path.size() > kIpc.size() && path.starts_with(kIpc)) {
    route = Route::Ipc;
  } else if (get && path == "/events") {
    route = Route::Events;
  } else if (get && path.starts_with("/channel/")) {
    // An id that does not parse or exceeds 32 bits, such as 4294967296, keeps the Channel route
    // but leaves channel_id empty; it becomes a 404 after the token check.
    auto id = num::parse_u64(path.substr(9));
    route = Route::Channel;
    if (id && *id <= 0xFFFFFFFFull) channel_id = static_cast<std::uint32_t>(*id);
  } else if (get) {
    route = Route::Asset;
  }

  // A page that rebinds a name of its own to 127.0.0.1 still sends that name: only our own names pass.
  if (!own_host(req)) return simple(http::status::bad_request, false);
  // A transfer coding other than chunked last leaves the body's end unknown: the bytes after the
  // headers would be read as the next request.
  if (req.count(http::field::transfer_encoding) != 0 && !req.chunked()) return simple(http::status::bad_request, false);

  // The token: a header everywhere; the query form where a browser cannot send a header; the asset
  // cookie for assets only.
  bool shown = false;
  // The first form present decides. A request with an Authorization field that is wrong or not
  // Bearer is refused even if its query or cookie would match.
  if (auto a = req.find(http::field::authorization); a != req.end()) {
    std::string_view v(a->value().data(), a->value().size());
    if (v.starts_with("Bearer ")) shown = same_secret(v.substr(7), server_->token);
  } else if (auto x = req.find("x-ostrel-token"); x != req.end()) {
    shown = same_secret(std::string_view(x->value().data(), x->value().size()), server_->token);
  } else if (auto q = query_param(query, "token");
             q && (route == Route::Asset || route == Route::Events || route == Route::Channel)) {
    shown = same_secret(*q, server_->token);
  } else if (auto c = req.find(http::field::cookie); c != req.end() && route == Route::Asset) {
    shown = same_secret(cookie_value(std::string_view(c->value().data(), c->value().size())), server_->asset_key);
  }
  // One line for a person who opened the address by hand; it names the token's places, never the token.
  if (!shown)
    return simple(http::status::unauthorized, false,
                  "This channel needs its token: open " + server_->own_origin +
                      "/?token=TOKEN with the TOKEN of the OSTREL_IPC line that tessaloom printed at start "
                      "(also kept in its channel file).\n",
                  "text/plain; charset=utf-8");
  prove();

  switch (route) {
    case Route::Ipc: {
      command_ = path.substr(kIpc.size());
      // No body follows, so answer_call reads the fields from header_. body_ was emptied by
      // read_header.
      if (header_->is_done()) return answer_call({});
      // A declared length over the cap is refused before any of the body is asked for. A chunked
      // body declares none and is stopped by the parser's limit in read_body.
      if (auto len = header_->content_length(); len && *len > server_->limits.max_body)
        return simple(http::status::payload_too_large, false);
      if (auto e = req.find(http::field::expect); e != req.end() && lower(std::string_view(e->value().data(), e->value().size())) == "100-continue") {
        // The text is shared with the handler because asio reads it until the write completes. The
        // body is read only afterwards, since the client may be waiting for this line.
        auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        asio::async_write(socket_, asio::buffer(*cont), [self = shared_from_this(), cont](error_code ec, std::size_t) {
          if (ec) return self->close();
          self->read_body();
        });
        return;
      }
      return read_body();
    }
    case Route::Events:
      return start_events();
    case Route::Channel:
      if (!channel_id) return simple(http::status::not_found, false);
      return start_channel(*channel_id);
    case Route::Asset:
      // A body on this GET is never read, so its bytes would be taken for the next request;
      // closing after the answer avoids that. The not-found route does the same.
      if (!header_->is_done()) keep_alive_ = false;
      return serve_asset_request(path, query);
    case Route::NotFound:
      return simple(http::status::not_found, header_->is_done() && keep_alive_);
  }
}

void Connection::read_body() {
  // Beast can turn a header parser into one with another body type as long as no body has been
  // parsed, and the fields move along with it.
  body_.emplace(std::move(*header_));
  header_.reset();
  body_->body_limit(server_->limits.max_body);
  body_started_ = Clock::now();
  body_bytes_ = 0;
  timer_.expires_after(server_->limits.body_grace);
  timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->close();
  });
  http::async_read_some(socket_, buffer_, *body_,
                        [self = shared_from_this()](error_code ec, std::size_t n) { self->on_body(ec, n); });
}

// Runs after each piece of the body. A body ends the connection in two ways besides a read error:
// no piece arrives within body_grace, or the average rate is too low.
void Connection::on_body(error_code ec, std::size_t n) {
  if (closed_) return;
  if (ec) {
    if (ec == http::error::body_limit) return simple(http::status::payload_too_large, false);
    return close();
  }
  body_bytes_ += n;
  if (body_->is_done()) {
    timer_.cancel();
    auto body = std::move(body_->get().body());
    return answer_call(std::move(body));
  }
  // The average rate since the body began, after the grace time.
  auto elapsed = Clock::now() - body_started_;
  auto grace = server_->limits.body_grace;
  if (elapsed > grace) {
    auto over = std::chrono::duration<double>(elapsed - grace).count();
    // The grace time is free. With a grace of 10 s and a rate of 1000 bytes per second, a body
    // still incomplete after 15 s must have brought at least 5 * 1000 = 5000 bytes.
    if (static_cast<double>(body_bytes_) < over * static_cast<double>(server_->limits.body_rate)) return close();
  }
  timer_.expires_after(grace);
  timer_.async_wait([weak = weak_from_this()](error_code e) {
    if (e) return;
    if (auto self = weak.lock()) self->close();
  });
  http::async_read_some(socket_, buffer_, *body_,
                        [self = shared_from_this()](error_code e, std::size_t k) { self->on_body(e, k); });
}

void Connection::answer_call(std::vector<std::uint8_t> body) {
  auto app = server_->app.lock();
  if (!app) return simple(http::status::service_unavailable, false);
  // This reference points into a parser that is reset below, so origin, fields and content type
  // are copied out first.
  const auto& req = body_ ? body_->get().base() : header_->get().base();
  CallRequest call;
  call.command = std::move(command_);
  std::string origin;
  if (auto o = req.find(http::field::origin); o != req.end()) origin.assign(o->value().data(), o->value().size());
  // A request without an Origin field counts as local; one with it must match own_origin exactly,
  // scheme and port included.
  call.local_origin = origin.empty() || origin == server_->own_origin;
  call.origin = std::move(origin);
  for (const auto& f : req) {
    auto name = lower(std::string_view(f.name_string().data(), f.name_string().size()));
    // Commands see the request's x- fields under lower-case names. The token field is held back
    // from them.
    if (name.rfind("x-", 0) == 0 && name != "x-ostrel-token")
      call.headers.emplace_back(std::move(name), std::string(f.value().data(), f.value().size()));
  }
  std::string ctype;
  if (auto c = req.find(http::field::content_type); c != req.end()) ctype.assign(c->value().data(), c->value().size());
  // A missing content type means JSON only when the body is empty too, and the payload is then an
  // empty object. Three bytes without a type are passed on as raw bytes.
  bool json_body = ctype.rfind("application/json", 0) == 0 || (ctype.empty() && body.empty());
  header_.reset();
  body_.reset();
  auto& io = server_->io;
  auto self = shared_from_this();
  auto send_on = [self, &io](std::shared_ptr<App> app, CallRequest call) {
    app->invoke(std::move(call), [self, &io](Response r) {
      // invoke may answer on another thread, so the answer is posted to the I/O thread, where
      // closed_ and the socket belong. The captured self also keeps io alive through server_.
      asio::post(io, [self, r = std::move(r)]() mutable { self->on_answer(std::move(r)); });
    });
  };
  if (!json_body) {
    call.payload.value = std::move(body);
    return send_on(std::move(app), std::move(call));
  }
  if (body.empty()) {
    call.payload.value = json::Value::object();
    return send_on(std::move(app), std::move(call));
  }
  // A large JSON body is read apart from the I/O thread, which serves every other connection.
  auto parse_and_send = [self, &io, send_on, app, call = std::move(call), body = std::move(body)]() mutable {
    auto v = json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!v) {
      // The message is sent as a JSON string, the same form on_answer gives to a command's error.
      auto text = json::write(json::Value("invalid JSON body: " + v.error().message));
      return asio::post(io, [self, text = std::move(text)]() mutable {
        if (!self->closed_) self->simple(http::status::bad_request, self->keep_alive_, std::move(text), "application/json");
      });
    }
    call.payload.value = std::move(*v);
    send_on(std::move(app), std::move(call));
  };
  if (body.size() <= (64u << 10)) return parse_and_send();
  Runtime::global().spawn_long(std::move(parse_and_send));
}

// Turns the command's result into a reply. Json text goes out as it stands and must already be
// JSON; an Error text is encoded here, so the text no such file arrives in double quotes. Header
// fields that header_safe refuses are dropped without failing the reply.
void Connection::on_answer(Response r) {
  if (closed_) return;
  switch (r.kind) {
    case Response::Kind::Json:
      return simple(http::status::ok, keep_alive_, std::move(r.text), "application/json");
    case Response::Kind::Bytes: {
      http::response<http::vector_body<std::uint8_t>> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/octet-stream");
      for (const auto& [name, value] : r.headers)
        if (header_safe(name, value)) res.insert(name, value);
      res.body() = std::move(r.bytes);
      return send(std::move(res), keep_alive_);
    }
    case Response::Kind::Error: {
      if (r.headers.empty())
        return simple(http::status::bad_request, keep_alive_, json::write(json::Value(r.text)), "application/json");
      // A refusal may carry notes beside its text, as header fields.
      http::response<http::string_body> res{http::status::bad_request, 11};
      res.set(http::field::content_type, "application/json");
      for (const auto& [name, value] : r.headers)
        if (header_safe(name, value)) res.insert(name, value);
      res.body() = json::write(json::Value(r.text));
      return send(std::move(res), keep_alive_);
    }
  }
}

void Connection::serve_asset_request(std::string_view path, std::string_view query) {
  auto app = server_->app.lock();
  if (!app || !app->context().assets) return simple(http::status::not_found, false);
  std::string entry = "index.html";
  // The first configured window's url serves as the entry page; without windows it is index.html.
  if (!app->context().config.windows.empty()) entry = app->context().config.windows.front().url;
  auto a = serve_asset(*app->context().assets, path, entry);
  if (!a)
    return simple(a.error() == AssetError::NotFound ? http::status::not_found : http::status::internal_server_error,
                  keep_alive_, std::string(asset_error_text(a.error())), "text/plain");
  http::response<http::vector_body<std::uint8_t>> res{http::status::ok, 11};
  res.set(http::field::content_type, a->content_type);
  // Opening the page with the token in its address hands out the asset cookie, so that the scripts
  // and images it then loads, which carry no token, pass on_header.
  if (auto q = query_param(query, "token"); q && same_secret(*q, server_->token))
    res.set(http::field::set_cookie,
            std::string(kCookie) + server_->asset_key + "; Path=/; HttpOnly; SameSite=Strict");
  res.body() = std::move(a->bytes);
  send(std::move(res), keep_alive_);
}

template <class Body>
void Connection::send(http::response<Body> res, bool keep_open) {
  res.keep_alive(keep_open);
  res.prepare_payload();
  // async_write refers to the message until it completes, so the handler shares its ownership.
  // Another request is read only after the whole answer has gone out.
  auto msg = std::make_shared<http::response<Body>>(std::move(res));
  http::async_write(socket_, *msg, [self = shared_from_this(), msg, keep_open](error_code ec, std::size_t) {
    if (ec || !keep_open || self->closed_) return self->close();
    self->read_header(self->server_->limits.idle_deadline);
  });
}

void Connection::simple(http::status status, bool keep_open, std::string body, std::string type) {
  http::response<http::string_body> res{status, 11};
  if (!type.empty()) res.set(http::field::content_type, type);
  res.body() = std::move(body);
  send(std::move(res), keep_open);
}

// ---- streams: a head without a length, then frames until either side ends ----
void Connection::stream_head() {
  streaming_ = true;
  header_.reset();
  // The head gives no length; the answer ends when the connection closes. The ": open" line is a
  // comment that event-stream readers ignore.
  stream_write(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      ": open\n\n");
  watch_close();
  keep_alive_tick();
}

void Connection::watch_close() {
  socket_.async_read_some(asio::buffer(sink_byte_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->watch_close();
  });
}

void Connection::keep_alive_tick() {
  timer_.expires_after(server_->limits.keep_alive);
  timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self || self->closed_) return;
    // Sent only when nothing else is being written or queued, as real frames already keep the
    // connection busy.
    if (!self->writing_ && self->out_.empty()) self->stream_write(": keep-alive\n\n");
    self->keep_alive_tick();
  });
}

void Connection::stream_write(std::string data) {
  if (closed_) return;
  out_.push_back(std::move(data));
  stream_next();
}

// Keeps one write in flight at a time, since overlapping writes on a socket would mix their bytes.
// Its handler calls it again, so frames queued meanwhile follow in order, and a channel is asked
// for more once out_ is empty.
void Connection::stream_next() {
  if (writing_ || closed_) return;
  if (out_.empty()) {
    if (channel_) pump_channel();
    return;
  }
  writing_ = true;
  writing_now_.clear();
  // Frames that queued up meanwhile go out in one write.
  while (!out_.empty() && writing_now_.size() < (256u << 10)) {
    writing_now_ += out_.front();
    out_.pop_front();
  }
  asio::async_write(socket_, asio::buffer(writing_now_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->close();
    if (self->channel_done_ && self->out_.empty()) return self->end_stream();
    self->stream_next();
  });
}

void Connection::push_event(std::string frame) {
  if (closed_) return;
  if (out_.size() >= kMaxQueuedEvents) return;  // a reader that fell this far behind misses events
  stream_write(std::move(frame));
}

void Connection::start_events() {
  auto app = server_->app.lock();
  if (!app) return simple(http::status::service_unavailable, false);
  stream_head();
  auto& io = server_->io;
  std::weak_ptr<Connection> weak = weak_from_this();
  // The bus calls this on the emitting thread, so it only builds the frame and posts it. The weak
  // pointer keeps a registered listener from holding a connection that has ended.
  listener_ = app->events().listen_any([weak, &io](const std::string& name, const std::string& payload) {
    asio::post(io, [weak, frame = "event: " + name + "\ndata: " + payload + "\n\n"]() mutable {
      if (auto self = weak.lock()) self->push_event(std::move(frame));
    });
  });
}

void Connection::start_channel(std::uint32_t id) {
  auto app = server_->app.lock();
  if (!app) return simple(http::status::not_found, false);
  // Must precede stream_head: when the head has been written, stream_next finds channel_ and pumps
  // it. That also delivers messages queued before the watcher below was set.
  channel_ = app->channels().get(id);
  stream_head();
  auto& io = server_->io;
  std::weak_ptr<Connection> weak = weak_from_this();
  channel_->watch([weak, &io] {
    asio::post(io, [weak] {
      if (auto self = weak.lock()) self->pump_channel();
    });
  });
}

// Called by the channel's watcher and by stream_next after a write. While a write runs it takes
// nothing, so messages wait in the channel's own bounded queue and a slow reader eventually makes
// send() return false.
void Connection::pump_channel() {
  if (closed_ || !channel_ || writing_ || channel_done_) return;
  std::string batch;
  bool finished = channel_->finished();
  while (batch.size() < (256u << 10)) {
    auto m = channel_->try_next();
    if (!m) break;
    batch += "data: ";
    batch += *m;
    batch += "\n\n";
  }
  // Finished was read before the queue: anything sent before the end is in the batch.
  if (finished && channel_->empty()) channel_done_ = true;
  if (!batch.empty()) return stream_write(std::move(batch));
  if (channel_done_) end_stream();
}

void Connection::end_stream() {
  if (channel_) {
    channel_->unwatch();
    if (auto app = server_->app.lock()) app->channels().release(channel_);
    channel_.reset();
  }
  close();
}

}  // namespace

// Sets up token, limits, port and origin before the thread starts, because the handlers read them
// without a lock. Returns an error text, with no thread started, when the secrets or the socket
// cannot be had.
std::expected<LoopbackEndpoint, std::string> serve_loopback(App& app, const LoopbackLimits& limits) {
  auto s = std::make_shared<Server>();
  s->token = make_token();
  s->asset_key = make_token();
  if (s->token.empty() || s->asset_key.empty())
    return std::unexpected(std::string("could not initialise the random source"));
  s->limits = limits;
  s->app = app.handle();
  error_code ec;
  // Port 0 lets the system choose a free port; the real one is read back after the bind.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  // The socket is made by hand to be close-on-exec from its creation. Until assign succeeds the
  // descriptor is not the acceptor's, so a failure closes it here.
  if (int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP); fd >= 0) {
    s->acceptor.assign(at.protocol(), fd, ec);
    if (ec) ::close(fd);
  } else {
    ec = error_code(errno, asio::error::get_system_category());
  }
  if (!ec) s->acceptor.native_non_blocking(true, ec);
  if (!ec) s->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s->acceptor.bind(at, ec);
  if (!ec) s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::string("could not bind 127.0.0.1"));
  auto port = s->acceptor.local_endpoint().port();
  s->port = num::integer(static_cast<std::int64_t>(port));
  s->own_origin = "http://127.0.0.1:" + s->port;
  // Queued before the thread starts: run() returns at once when the context has no work.
  s->accept();
  s->sweep_channels(std::make_shared<asio::steady_timer>(s->io));
  s->thread = std::thread([s] {
    set_current_thread_name("loopback-http");
    for (;;) {
      try {
        // After an exception run() may be called again without a restart, and the remaining
        // handlers go on. A normal return means the context was stopped or ran out of work.
        s->io.run();
        return;
      } catch (const std::exception& e) {
        // A handler that throws has a bug; the server goes on.
        log::error("shell_http", "handler_failed", {{"what", e.what()}});
      }
    }
  });
  app.on_exit([s] {
    // The acceptor belongs to the I/O thread, so closing is posted there instead of being done on
    // the thread that runs the hook.
    asio::post(s->io, [s] {
      error_code ignored;
      s->acceptor.close(ignored);
      s->io.stop();
    });
    // The process ends right after the exit hooks; a stream still being written must not hold it.
    if (s->thread.joinable()) s->thread.detach();
  });
  log::info("shell_http", "listening", {{"port", num::integer(static_cast<std::int64_t>(port))}});
  return LoopbackEndpoint{s->own_origin, s->token};
}

std::expected<void, std::string> start_loopback_transport(App& app) {
  auto at = serve_loopback(app, {});
  if (!at) return std::unexpected(std::move(at.error()));
  std::string line = "OSTREL_IPC " + at->origin + " " + at->token + "\n";
  // A start by the system's URL handler (the browser handing back a sign-in while no instance runs)
  // prints nothing: its output is the browser's, kept in a session log or the journal. The channel
  // file still holds the line for this user.
  if (!is_deep_link_start(process_args(), deep_link_schemes(app))) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output to a pipe is buffered in full, so without the flush a program waiting for this line
    // might not see it.
    std::fflush(stdout);
  }
  publish_channel_line(app, line);
  return {};
}

}  // namespace tl::shell
