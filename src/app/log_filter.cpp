#include "app/log_filter.h"

#include <algorithm>
#include <cctype>

#include "common/unicode.h"

namespace talvex::app {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.' || u >= 0x80;
  });
}

bool allows(LevelFilter filter, log::Level level) {
  // Level runs Trace..Error, LevelFilter runs Off..Trace.
  static constexpr LevelFilter kNeeded[] = {LevelFilter::Trace, LevelFilter::Debug, LevelFilter::Info,
                                            LevelFilter::Warn, LevelFilter::Error};
  return static_cast<int>(filter) >= static_cast<int>(kNeeded[static_cast<int>(level)]);
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
      {"0", LevelFilter::Off},       {"1", LevelFilter::Error},     {"2", LevelFilter::Warn},
      {"3", LevelFilter::Info},      {"4", LevelFilter::Debug},     {"5", LevelFilter::Trace}};
  for (const auto& [name, level] : kNames) {
    if (iequals(text, name)) return level;
  }
  return std::nullopt;
}

Result<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  auto add = [&filter](std::optional<std::string> target, LevelFilter level) {
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == target; });
    if (same != filter.directives_.end()) {
      same->level = level;
    } else {
      filter.directives_.push_back(Directive{std::move(target), level});
    }
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view directive = text.substr(start, comma - start);
    start = comma + 1;
    if (directive.empty()) continue;
    if (const auto level = parse_level_filter(directive)) {
      add(std::nullopt, *level);
      continue;
    }
    const std::size_t eq = directive.find('=');
    const std::string_view target = directive.substr(0, eq);
    if (!valid_target(target)) return fail("invalid log directive `" + std::string(directive) + "`");
    if (eq == std::string_view::npos) {
      add(std::string(target), LevelFilter::Trace);
      continue;
    }
    const std::string_view level_text = directive.substr(eq + 1);
    if (level_text.empty()) {
      add(std::string(target), LevelFilter::Trace);
      continue;
    }
    const auto level = parse_level_filter(level_text);
    if (!level) return fail("invalid log level in directive `" + std::string(directive) + "`");
    add(std::string(target), *level);
  }
  return filter;
}

LogFilter LogFilter::info() {
  LogFilter filter;
  filter.directives_.push_back(Directive{std::nullopt, LevelFilter::Info});
  return filter;
}

LogFilter LogFilter::from_env_value(const char* value) {
  if (value == nullptr || !unicode::is_valid_utf8(value)) return info();
  auto parsed = parse(value);
  return parsed.ok() ? std::move(parsed).value() : info();
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  for (const auto& d : directives_) {
    if (!d.target) {
      fallback = &d;
    } else if (covers(*d.target, target) && (!best || d.target->size() > best->target->size())) {
      best = &d;
    }
  }
  if (best) return allows(best->level, level);
  if (fallback) return allows(fallback->level, level);
  // A filter without any directive still lets errors through.
  return directives_.empty() && level == log::Level::Error;
}

}  // namespace talvex::app
