#pragma once
// Keeps every log record written while it is installed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace talvex::speech::test {

class RecordingSink : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<std::string> messages(log::Level level) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<log::Record> records_;
};

struct ScopedSink {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<log::Sink> previous = log::set_sink(sink);
  ~ScopedSink() { log::set_sink(previous); }
};

}  // namespace talvex::speech::test
