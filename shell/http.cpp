#include "shell/http.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace tl::shell {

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

// The largest raw body a command accepts is 1 GiB (file writes); a little more passes, so that the
// command itself answers an oversized body with its own text.
constexpr std::size_t kMaxBody = (std::size_t{1} << 30) + (std::size_t{1} << 16);

struct Transport {
  httplib::Server server;
  std::string token;
  std::string own_origin;
  std::thread thread;
};

constexpr std::string_view kCookie = "ostrel_token=";

std::string cookie_token(const std::string& cookies) {
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    auto end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    auto part = std::string_view(cookies).substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(kCookie)) return std::string(part.substr(kCookie.size()));
    pos = end + 1;
  }
  return {};
}

bool same_token(const std::string& given, const std::string& token) {
  if (given.size() != token.size() || token.empty()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The token comes as a bearer header (scripts), as ?token= on the first page load of a browser, or
// as the cookie that load set (every later request of that page).
bool token_ok(const httplib::Request& req, const std::string& token) {
  std::string given;
  if (auto a = req.get_header_value("Authorization"); a.rfind("Bearer ", 0) == 0) given = a.substr(7);
  else if (req.has_header("x-ostrel-token")) given = req.get_header_value("x-ostrel-token");
  else if (req.has_param("token")) given = req.get_param_value("token");
  else if (req.has_header("Cookie")) given = cookie_token(req.get_header_value("Cookie"));
  return same_token(given, token);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A request that sends content (POST, PUT, PATCH) with neither a length nor chunks has an empty body.
bool has_no_body(const httplib::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return false;
  if (req.has_header("Content-Length")) return false;
  return lower(req.get_header_value("Transfer-Encoding")).find("chunked") == std::string::npos;
}

constexpr std::string_view kIpc = "/ipc/";

// Streams queued messages as server-sent events until the client goes away.
template <class Next>
void stream_events(httplib::Response& res, Next next, std::function<void()> done = {}) {
  res.set_header("Cache-Control", "no-store");
  auto released = [done = std::move(done)](bool) {
    if (done) done();
  };
  res.set_chunked_content_provider("text/event-stream", [next](size_t, httplib::DataSink& sink) mutable {
    std::string first = ": open\n\n";
    if (!sink.write(first.data(), first.size())) return false;
    while (sink.is_writable()) {
      auto msg = next(std::chrono::milliseconds(500));
      std::string frame = msg ? *msg : std::string(": keep-alive\n\n");
      if (!sink.write(frame.data(), frame.size())) return false;
    }
    return false;
  }, std::move(released));
}

// One command call: the named arguments or the raw body, the x- headers, and the reply as JSON, bytes
// or the rejection text.
void answer_call(const Transport& t, const std::weak_ptr<App>& weak, std::string command,
                 const httplib::Request& req, httplib::Response& res) {
  auto app = weak.lock();
  if (!app) {
    res.status = 503;
    return;
  }
  CallRequest call;
  call.command = std::move(command);
  auto origin = req.get_header_value("Origin");
  call.origin = origin;
  call.local_origin = origin.empty() || origin == t.own_origin;
  for (const auto& [k, v] : req.headers) {
    auto name = lower(k);
    if (name.rfind("x-", 0) == 0 && name != "x-ostrel-token") call.headers.emplace_back(name, v);
  }
  auto ctype = req.get_header_value("Content-Type");
  if (ctype.rfind("application/json", 0) == 0 || (ctype.empty() && req.body.empty())) {
    if (req.body.empty()) {
      call.payload.value = json::Value::object();
    } else {
      auto v = json::parse(req.body);
      if (!v) {
        res.status = 400;
        res.set_content(json::write(json::Value("invalid JSON body: " + v.error().message)), "application/json");
        return;
      }
      call.payload.value = std::move(*v);
    }
  } else {
    call.payload.value = Bytes(req.body.begin(), req.body.end());
  }
  auto r = app->invoke(std::move(call)).get();
  switch (r.kind) {
    case Response::Kind::Json:
      res.set_content(r.text, "application/json");
      break;
    case Response::Kind::Bytes:
      res.set_content(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(), "application/octet-stream");
      break;
    case Response::Kind::Error:
      res.status = 400;
      res.set_content(json::write(json::Value(r.text)), "application/json");
      break;
  }
}

}  // namespace

std::expected<void, std::string> start_loopback_transport(App& app) {
  auto t = std::make_shared<Transport>();
  t->token = make_token();
  if (t->token.empty()) return std::unexpected(std::string("could not initialise the random source"));
  auto& srv = t->server;
  srv.set_payload_max_length(kMaxBody);
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  std::weak_ptr<App> weak = app.handle();

  srv.set_pre_routing_handler([t, weak](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req, t->token)) {
      res.status = 401;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!has_no_body(req)) return httplib::Server::HandlerResponse::Unhandled;
    // The server library would wait for a body until its read time-out; HTTP says there is none.
    if (req.path.size() > kIpc.size() && req.path.starts_with(kIpc))
      answer_call(*t, weak, req.path.substr(kIpc.size()), req, res);
    else
      res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });

  srv.Post(R"(/ipc/(.+))", [t, weak](const httplib::Request& req, httplib::Response& res) {
    answer_call(*t, weak, req.matches[1], req, res);
  });

  srv.Get("/events", [weak](const httplib::Request&, httplib::Response& res) {
    auto app = weak.lock();
    if (!app) return;
    auto queue = std::make_shared<MessageQueue>();
    auto id = app->events().listen_any([queue](const std::string& name, const std::string& payload) {
      queue->push("event: " + name + "\ndata: " + payload + "\n\n");
    });
    stream_events(
        res, [queue](std::chrono::milliseconds wait) { return queue->pop(wait); },
        [weak, id] {
          if (auto a = weak.lock()) a->events().unlisten(id);
        });
  });

  srv.Get(R"(/channel/(\d+))", [weak](const httplib::Request& req, httplib::Response& res) {
    auto app = weak.lock();
    auto id = num::parse_u64(req.matches[1].str());
    if (!app || !id || *id > 0xFFFFFFFFull) {
      res.status = 404;
      return;
    }
    auto ch = app->channels().get(static_cast<std::uint32_t>(*id));
    stream_events(res, [ch](std::chrono::milliseconds wait) -> std::optional<std::string> {
      auto m = ch->next(wait);
      if (!m) return std::nullopt;
      return "data: " + *m + "\n\n";
    });
  });

  auto serve = [weak](const httplib::Request& req, httplib::Response& res) {
    auto app = weak.lock();
    if (!app || !app->context().assets) {
      res.status = 404;
      return;
    }
    std::string entry = "index.html";
    if (!app->context().config.windows.empty()) entry = app->context().config.windows.front().url;
    auto a = serve_asset(*app->context().assets, req.path, entry);
    if (!a) {
      res.status = a.error() == AssetError::NotFound ? 404 : 500;
      res.set_content(std::string(asset_error_text(a.error())), "text/plain");
      return;
    }
    res.set_content(reinterpret_cast<const char*>(a->bytes.data()), a->bytes.size(), a->content_type);
    if (req.has_param("token"))
      res.set_header("Set-Cookie", std::string(kCookie) + req.get_param_value("token") +
                                       "; Path=/; HttpOnly; SameSite=Strict");
  };
  srv.Get(R"(/.*)", serve);

  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1"));
  t->own_origin = "http://127.0.0.1:" + num::integer(static_cast<std::int64_t>(port));
  t->thread = std::thread([t] { t->server.listen_after_bind(); });
  app.on_exit([t] {
    // stop() is lost when the listener has not begun yet; give it a moment to begin.
    for (int i = 0; i < 200 && !t->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t->server.stop();
    // The process ends right after the exit hooks; an SSE stream still being written must not hold it.
    if (t->thread.joinable()) t->thread.detach();
  });
  std::string line = "OSTREL_IPC " + t->own_origin + " " + t->token + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  log::info("shell_http", "listening", {{"port", num::integer(static_cast<std::int64_t>(port))}});
  return {};
}

}  // namespace tl::shell
