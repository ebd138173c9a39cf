#pragma once
// The level filter of the log output, read from TALVEX_LOG in directive
// syntax: "level" sets the default, "target=level" one module path and what
// lies below it, "target" alone lets everything of that target through;
// directives are separated by ",". A target matches an event's target when it
// equals it or is a prefix ending at a "::" boundary; the longest match wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/result.h"

namespace talvex::app {

// Off lets nothing through; the others let their level and above through.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

class LogFilter {
 public:
  struct Directive {
    std::optional<std::string> target;  // none: the default level
    LevelFilter level;
  };

  // The whole text or an error naming the first directive that does not parse.
  static Result<LogFilter> parse(std::string_view text);
  // The filter for the variable's raw bytes: absent, not valid UTF-8 or not
  // parsable gives "info"; an empty value is an empty filter.
  static LogFilter from_env_value(const char* value);
  static LogFilter info();

  bool enabled(log::Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

std::optional<LevelFilter> parse_level_filter(std::string_view text);

}  // namespace talvex::app
