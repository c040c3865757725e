#pragma once
// One call from a page: its name, payload (JSON arguments or a raw body), x- headers and the reply
// channel that answers it exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace tl::shell {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;  // names in lower case

struct Payload {
  std::variant<json::Value, Bytes> value = json::Value::object();
  bool is_raw() const { return std::holds_alternative<Bytes>(value); }
  const json::Value* json() const { return std::get_if<json::Value>(&value); }
  const Bytes* raw() const { return std::get_if<Bytes>(&value); }
};

struct Response {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text;  // JSON text, or the rejection text
  Bytes bytes;
  // Extra header fields of a byte answer or a refusal; the transport sends only header-safe ones.
  Headers headers;
};

// Answers a call once; later answers are dropped. A reply dropped without an answer rejects the call,
// so no caller waits for ever.
class Reply {
 public:
  using Sink = std::function<void(Response)>;
  Reply() = default;
  explicit Reply(Sink sink);

  void resolve(const json::Value& value);
  void resolve_null() { resolve(json::Value()); }
  void bytes(Bytes data, Headers headers = {});
  // `headers`: header fields sent beside the text (a refusal's notes), as for a byte answer.
  void reject(std::string text, Headers headers = {});
  bool answered() const;

 private:
  struct State;
  void send(Response r);
  std::shared_ptr<State> state_;
};

class App;

struct Invocation {
  std::shared_ptr<App> app_ptr;  // the application handle of the call
  std::string command;
  Payload payload;
  Headers headers;
  Reply reply;
  std::string window = "main";

  App& app() const { return *app_ptr; }
  std::optional<std::string_view> header(std::string_view name) const;
};

// The program's invoke handler: true when it took the call over (replied, or a task will reply).
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace tl::shell
