#pragma once
// Synthesised pointer and keyboard input. A factory makes instances: cursor
// control keeps one shared instance and makes short-lived ones for keys and
// pastes; each call answers nothing or the library's own message.
//
// The simulated input writes every call to a log tests read, can be made to
// fail, and acts on a simulated pointer and simulated session counters, as
// the real events would.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

class SimulatedPointerState;
class SimulatedWindowServer;

enum class SimButton { Left, Right, Middle };
enum class SimButtonAction { Press, Release, Click };
enum class SimAxis { Vertical, Horizontal };
enum class SimKey {
  UpArrow, DownArrow, LeftArrow, RightArrow, Return, Escape, Tab, Space, Backspace, Delete, Home, End, PageUp,
  PageDown, Shift, Control, Option, Command, V,
};

std::string_view sim_button_name(SimButton button);        // "left"
std::string_view sim_action_name(SimButtonAction action);  // "click"
std::string_view sim_axis_name(SimAxis axis);              // "vertical"
std::string_view sim_key_name(SimKey key);                 // "tab", "v"

class InputSimulator {
 public:
  virtual ~InputSimulator() = default;
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;  // global points, top-left origin
  virtual Status move_relative(std::int32_t dx, std::int32_t dy) = 0;
  virtual Status button(SimButton button, SimButtonAction action) = 0;
  // Lines; positive scrolls down or to the right.
  virtual Status scroll(std::int32_t amount, SimAxis axis) = 0;
  virtual Status text(std::string_view text) = 0;
  virtual Status key(SimKey key, SimButtonAction action) = 0;
};

class InputSimulatorFactory {
 public:
  virtual ~InputSimulatorFactory() = default;
  // A short lower-case name of the implementation.
  virtual std::string name() const = 0;
  virtual Result<std::unique_ptr<InputSimulator>> create() = 0;
};

// Log lines: "create", "drop", "move_to 10 20", "move_relative -1 2",
// "button left click", "scroll 3 vertical", "text abc", "key v press".
class SimulatedInputFactory final : public InputSimulatorFactory,
                                    public std::enable_shared_from_this<SimulatedInputFactory> {
 public:
  // Either may be null; the pointer moves in whole points.
  SimulatedInputFactory(std::shared_ptr<SimulatedPointerState> pointer,
                        std::shared_ptr<SimulatedWindowServer> counters);

  std::string name() const override { return "simulated"; }
  Result<std::unique_ptr<InputSimulator>> create() override;

  // The next `times` creations fail with `error`.
  void fail_create(std::string error, int times = 1);
  // Calls whose log line starts with `prefix` fail with `error` (nothing logged).
  void fail_call(std::string prefix, std::string error);
  void clear_failures();

  // Adds a line of the test's own (waits, for one) in order with the calls.
  void note(std::string line);
  std::vector<std::string> log() const;
  void clear_log();
  int live_instances() const;

 private:
  friend class SimulatedInputInstance;
  Status record(std::string line);

  std::shared_ptr<SimulatedPointerState> pointer_;
  std::shared_ptr<SimulatedWindowServer> counters_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> create_error_;
  int create_failures_ = 0;
  std::map<std::string, std::string> call_failures_;
  int live_ = 0;
};

// XTest on the display named by `display` (empty: $DISPLAY), named "xtest":
// one connection per instance, every call synced, X errors answered as texts.
std::shared_ptr<InputSimulatorFactory> make_xtest_factory(const std::string& display = {});

}  // namespace talvex::platform
