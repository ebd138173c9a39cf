#pragma once
// Structured logging: one event is a level, a target (the module path of the
// code that logs, such as "talvex_lib::features::core"), a message and named
// fields that travel beside it. Start-up installs the output and the filter;
// until then events at info and above go to standard error.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace talvex::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string key;
  std::string value;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// Where events go once they pass the filter.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Record& record) = 0;
};

// Replaces the process-wide sink; returns the previous one.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

// Plain diagnostic lines ("[window] ...", "island: ...") on standard error.
void diag(std::string_view line);

// Records every event (all levels) and every diagnostic line while alive, for
// tests; the previous sink is restored on destruction.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> diagnostics() const;
  bool contains(std::string_view message_part) const;

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace talvex::log
