#pragma once
// Cursor control: the agent's pointer and keyboard actions. One shared
// input-simulation backend, created on first use; the guard that lets agent
// input through only while the assistant is visibly awake; and the frame
// that runs every action through the take-back gate.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_lock.h"
#include "common/result.h"
#include "platform/input_simulation.h"

namespace talvex::overlay {

class Takeback;

// Screen-changing agent inputs since launch (clicks, drags, scrolls, keys,
// typing, pastes; not moves).
std::atomic<std::uint64_t>& agent_input_count();

inline constexpr const char* kSleepingRefusal =
    "robo is sleeping: show the bar (eye) before issuing cursor commands";

// The key-name table; ASCII upper case is folded first.
std::optional<platform::SimKey> key_by_name(std::string_view name);

struct CursorPorts {
  std::function<bool()> eye_awake;
  std::function<std::int32_t()> agent_fill_depth;
  std::function<bool()> island_active;
  std::function<void(double x, double y)> look_at;
  std::shared_ptr<platform::InputSimulatorFactory> factory;
  // Puts the text on the clipboard; empty when there is no clipboard.
  std::function<Status(const std::string& text)> set_clipboard;
  std::function<void(std::chrono::milliseconds)> wait;
  Takeback* takeback = nullptr;
};

class CursorControl {
 public:
  explicit CursorControl(CursorPorts ports);

  Result<std::string> backend_name();
  Status move_to(std::int32_t x, std::int32_t y);
  Status move_relative(std::int32_t dx, std::int32_t dy);
  Status click_once(platform::SimButton button);
  Status drag(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x, std::int32_t to_y,
              platform::SimButton button);
  Status scroll(std::int32_t amount, bool horizontal);
  Status type_text(const std::string& text);
  Status type_fields(const std::vector<std::string>& fields);
  Status paste(const std::string& text);
  Status press_key(const std::string& name);

  // Test hook: the next backend holder fails while holding the lock.
  void poison_backend_for_test();

 private:
  using Backend = std::unique_ptr<platform::InputSimulator>;

  bool guard_passes() const;
  // Guard, gate, count, `steps`, end of action.
  Status frame(bool counted, const std::function<Status()>& steps);
  // One backend call under the backend lock, creating the backend if needed.
  Status with_backend(const std::function<Status(platform::InputSimulator&)>& call);
  Status ensure_backend();
  Result<Backend> separate_instance();
  std::string call_failed(std::string_view call, const std::string& message) const;

  CursorPorts ports_;
  PoisonLock<Backend> backend_;
};

}  // namespace talvex::overlay
