#pragma once
// Structured log events: a target (the subsystem, e.g. "ostrel_auth") and an event name
// (e.g. "login_start") with key=value fields. Events go to stderr; stdout belongs to the program's
// own output. Never pass a secret (token, code, key) as a field.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tl::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view key;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

void emit(Level level, std::string_view target, std::string_view event, std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view event, std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, event, fields);
}
inline void warn(std::string_view target, std::string_view event, std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, event, fields);
}
inline void error(std::string_view target, std::string_view event, std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, event, fields);
}
inline void debug(std::string_view target, std::string_view event, std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, event, fields);
}

// Events below this level are dropped (default Info; OSTREL_LOG=trace|debug|info|warn|error|off).
void set_level(Level level);

// Every event is also handed to the capture while it lives (tests read what was logged).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Event> events() const;
  // All events as one text, one line each, as they would be printed.
  std::string text() const;
};

// The printed line of one event: "LEVEL target event key=value ...".
std::string format(const Event& e);

}  // namespace tl::log
