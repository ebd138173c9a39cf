#include "app/logging.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "common/unicode.h"

namespace talvex::app {
namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";
constexpr const char* kReset = "\x1b[0m";

spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::Trace: return spdlog::level::trace;
    case log::Level::Debug: return spdlog::level::debug;
    case log::Level::Info: return spdlog::level::info;
    case log::Level::Warn: return spdlog::level::warn;
    case log::Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Upper-case level names, right-aligned to five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = "ERROR";
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      default: break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

class OutputSink final : public log::Sink {
 public:
  OutputSink(LogFilter filter, bool colour, std::FILE* out) : filter_(std::move(filter)), colour_(colour) {
    using Console = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink = std::make_shared<Console>(out, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    sink->set_color(spdlog::level::trace, sink->magenta);
    sink->set_color(spdlog::level::debug, sink->blue);
    sink->set_color(spdlog::level::info, sink->green);
    sink->set_color(spdlog::level::warn, sink->yellow);
    sink->set_color(spdlog::level::err, sink->red);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
    sink->set_formatter(std::move(formatter));
    logger_ = std::make_shared<spdlog::logger>("talvex", std::move(sink));
    logger_->set_level(spdlog::level::trace);
    logger_->flush_on(spdlog::level::trace);
  }

  bool enabled(log::Level level, std::string_view target) const override { return filter_.enabled(level, target); }

  void write(const log::Record& record) override {
    std::string line;
    if (colour_) line += kDim;
    line += record.target;
    line += ':';
    if (colour_) line += kReset;
    line += ' ';
    line += record.message;
    for (const auto& field : record.fields) {
      line += ' ';
      if (colour_) line += kItalic;
      line += field.key;
      if (colour_) line += kReset;
      if (colour_) line += kDim;
      line += '=';
      if (colour_) line += kReset;
      line += field.value;
    }
    logger_->log(to_spdlog(record.level), spdlog::string_view_t(line.data(), line.size()));
  }

 private:
  LogFilter filter_;
  bool colour_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

bool colour_from_env_value(const char* no_color) {
  if (no_color == nullptr || !unicode::is_valid_utf8(no_color)) return true;
  return *no_color == '\0';
}

std::shared_ptr<log::Sink> make_output_sink(LogFilter filter, bool colour, std::FILE* out) {
  return std::make_shared<OutputSink>(std::move(filter), colour, out);
}

Status install_logging() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return fail("Unable to install global subscriber");
  const bool colour = colour_from_env_value(std::getenv("NO_COLOR"));
  log::set_sink(make_output_sink(LogFilter::from_env_value(std::getenv("TALVEX_LOG")), colour));
  return {};
}

}  // namespace talvex::app
