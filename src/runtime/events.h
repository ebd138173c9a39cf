#pragma once
// Named events: emitted to every window or to one window label, heard by the
// pages (through the backend) and by native listeners. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::runtime {

struct Event {
  std::string name;
  std::string payload;  // compact JSON text
  std::optional<std::string> target;  // a window label, or every window
};

using ListenerId = std::uint64_t;
using Listener = std::function<void(const Event&)>;

class EventBus {
 public:
  // Delivered to pages; set by the application to its backend.
  using PageSink = std::function<Status(const Event&)>;

  void set_page_sink(PageSink sink);

  Status emit(const std::string& name, const nlohmann::json& payload);
  Status emit(const std::string& name, const nlohmann::ordered_json& payload);
  Status emit_to(const std::string& label, const std::string& name, const nlohmann::json& payload);
  Status emit_to(const std::string& label, const std::string& name, const nlohmann::ordered_json& payload);
  Status emit_raw(Event event);

  ListenerId listen(const std::string& name, Listener listener);
  // Hears every event, whatever its name (tests' recorders, diagnostics).
  ListenerId listen_all(Listener listener);
  void unlisten(ListenerId id);

 private:
  struct Entry {
    ListenerId id;
    std::optional<std::string> name;  // every event when absent
    std::shared_ptr<Listener> listener;
  };
  mutable std::mutex mutex_;
  PageSink page_sink_;
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace talvex::runtime
