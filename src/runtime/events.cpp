#include "runtime/events.h"

#include "common/log.h"

namespace talvex::runtime {
namespace {

template <typename J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void EventBus::set_page_sink(PageSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::move(sink);
}

Status EventBus::emit(const std::string& name, const nlohmann::json& payload) {
  return emit_raw(Event{name, compact(payload), std::nullopt});
}
Status EventBus::emit(const std::string& name, const nlohmann::ordered_json& payload) {
  return emit_raw(Event{name, compact(payload), std::nullopt});
}
Status EventBus::emit_to(const std::string& label, const std::string& name, const nlohmann::json& payload) {
  return emit_raw(Event{name, compact(payload), label});
}
Status EventBus::emit_to(const std::string& label, const std::string& name, const nlohmann::ordered_json& payload) {
  return emit_raw(Event{name, compact(payload), label});
}

Status EventBus::emit_raw(Event event) {
  PageSink sink;
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    sink = page_sink_;
    for (const auto& entry : listeners_) {
      if (!entry.name || *entry.name == event.name) targets.push_back(entry.listener);
    }
  }
  // Listeners run outside the lock so they may emit or unlisten themselves;
  // one that throws is logged and keeps neither the others nor the pages
  // from hearing the event.
  for (const auto& listener : targets) {
    try {
      (*listener)(event);
    } catch (const std::exception& e) {
      log::error("talvex_lib::runtime", "a listener of {} failed: {}", event.name, e.what());
    } catch (...) {
      log::error("talvex_lib::runtime", "a listener of {} failed", event.name);
    }
  }
  if (sink) return sink(event);
  return {};
}

ListenerId EventBus::listen(const std::string& name, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back(Entry{id, name, std::make_shared<Listener>(std::move(listener))});
  return id;
}

ListenerId EventBus::listen_all(Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back(Entry{id, std::nullopt, std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

}  // namespace talvex::runtime
