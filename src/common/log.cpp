#include "common/log.h"

#include <atomic>
#include <cstdio>

namespace talvex::log {
namespace {

class StderrSink final : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override { return level >= Level::Info; }
  void write(const Record& record) override {
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string line = fmt::format("{:>5} {}: {}", kNames[static_cast<int>(record.level)], record.target, record.message);
    for (const auto& field : record.fields) line += fmt::format(" {}={}", field.key, field.value);
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }
};

// Threads left running at exit may still log while statics are destroyed,
// so the sink and its lock are never destroyed.
std::mutex& sink_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Sink>& sink_slot() {
  static auto* sink = new std::shared_ptr<Sink>(std::make_shared<StderrSink>());
  return *sink;
}
std::shared_ptr<Sink> current() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

std::mutex& diag_capture_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::vector<std::string>*>& diag_captures() {
  static auto* captures = new std::vector<std::vector<std::string>*>;
  return *captures;
}

}  // namespace

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(sink_slot(), std::move(sink));
}

bool enabled(Level level, std::string_view target) {
  const auto sink = current();
  return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  const auto sink = current();
  if (!sink || !sink->enabled(level, target)) return;
  sink->write(Record{level, std::string(target), std::move(message), std::move(fields)});
}

class Capture::Recorder final : public Sink {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> diagnostics_;
};

void diag(std::string_view line) {
  {
    std::lock_guard lock(diag_capture_mutex());
    for (auto* capture : diag_captures()) capture->emplace_back(line);
  }
  std::string out(line);
  out += '\n';
  std::fputs(out.c_str(), stderr);
}

Capture::Capture() : recorder_(std::make_shared<Recorder>()) {
  previous_ = set_sink(recorder_);
  std::lock_guard lock(diag_capture_mutex());
  diag_captures().push_back(&recorder_->diagnostics_);
}

Capture::~Capture() {
  {
    std::lock_guard lock(diag_capture_mutex());
    std::erase(diag_captures(), &recorder_->diagnostics_);
  }
  set_sink(previous_);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(recorder_->mutex_);
  return recorder_->records_;
}

std::vector<std::string> Capture::messages() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.message);
  return out;
}

std::vector<std::string> Capture::diagnostics() const {
  std::lock_guard lock(diag_capture_mutex());
  return recorder_->diagnostics_;
}

bool Capture::contains(std::string_view part) const {
  for (const auto& r : records()) {
    if (r.message.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace talvex::log
