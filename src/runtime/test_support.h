#pragma once
// Helpers for tests that drive an application without a page: call a command
// and wait for its answer.

#include <future>
#include <mutex>
#include <vector>
#include <string>

#include "common/json_reader.h"
#include "runtime/app.h"

namespace talvex::runtime::test {

// Arguments written as a generic JSON value, read as a page's would be.
inline json::Value args_value(const nlohmann::json& args) {
  json::Value v = json::parse(args.dump()).value();
  v.clear_positions();
  return v;
}

// A call's arguments as a generic JSON value (null for a bytes payload).
inline nlohmann::json args_json(const Invocation& inv) {
  const auto* args = std::get_if<json::Value>(&inv.payload);
  return args ? args->to_nlohmann() : nlohmann::json();
}

// The argument under `key` as the page sent it (null when there is none).
inline json::Value arg(const Invocation& inv, std::string_view key) {
  const auto* args = std::get_if<json::Value>(&inv.payload);
  const json::Value* found = args && args->is_object() ? args->find(key) : nullptr;
  return found ? *found : json::Value();
}

// Keeps every event emitted on a bus while it lives.
class EventRecorder {
 public:
  explicit EventRecorder(EventBus& bus) : bus_(bus) {
    id_ = bus_.listen_all([this](const Event& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  ~EventRecorder() { bus_.unlisten(id_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  EventBus& bus_;
  ListenerId id_ = 0;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Invokes a command as a page in window "main" would; the answer comes
// through the future.
inline std::future<Answer> invoke_async(App& app, const std::string& command,
                                        nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.window_label = "main";
  inv.webview_label = "main";
  inv.origin = "talvex://localhost";
  inv.payload = args_value(args);
  inv.resolver = Resolver([promise](Answer a) { promise->set_value(std::move(a)); });
  app.invoke(std::move(inv));
  return future;
}

// The same, waiting for the answer. Safe to call from a test thread while
// the app is not running: the dispatch then runs on the calling thread.
inline Answer invoke(App& app, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
  return invoke_async(app, command, std::move(args)).get();
}

}  // namespace talvex::runtime::test
