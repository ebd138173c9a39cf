#pragma once
// Cursor control and take-back over the simulated pointer, session counters
// and input, on a clock the test moves. Waits and look-ats go into the
// input's log, in order with the calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

#include "overlay/cursor_control.h"
#include "overlay/takeback.h"
#include "overlay/windows.h"
#include "platform/input_simulation.h"
#include "platform/pointer_state.h"
#include "platform/window_list.h"

namespace talvex::overlay::test {

struct AgentRig {
  std::shared_ptr<platform::SimulatedPointerState> pointer = std::make_shared<platform::SimulatedPointerState>();
  std::shared_ptr<platform::SimulatedWindowServer> server = std::make_shared<platform::SimulatedWindowServer>();
  std::shared_ptr<platform::SimulatedInputFactory> input =
      std::make_shared<platform::SimulatedInputFactory>(pointer, server);
  std::atomic<std::uint64_t> now{1'700'000'000'000};
  bool eye = true;
  bool island = false;
  std::int32_t fill = 0;
  std::vector<std::string> clipboard;
  Status clipboard_result;

  Takeback takeback{Takeback::Ports{[this] { return snapshot(); }, [this] { return now.load(); }}};
  CursorControl cursor{CursorPorts{
      [this] { return eye; },
      [this] { return fill; },
      [this] { return island; },
      [this](double x, double y) { input->note("look_at " + std::to_string(int(x)) + " " + std::to_string(int(y))); },
      input,
      [this](const std::string& text) {
        clipboard.push_back(text);
        return clipboard_result;
      },
      [this](std::chrono::milliseconds d) { input->note("wait " + std::to_string(d.count())); },
      &takeback,
  }};

  InputSnapshot snapshot() {
    InputSnapshot s;
    if (auto p = pointer->event_location()) s.pointer = Point{p->x, p->y};
    s.counters = read_input_counters(*server);
    return s;
  }
  void advance(std::uint64_t ms) { now += ms; }
};

// Records what the take-back hooks receive, in order.
struct HookLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<TakebackEvent> events;

  void install(Takeback& t) {
    t.install_hooks(
        [this](const TakebackEvent& e) {
          std::lock_guard lock(mutex);
          lines.push_back("emit " + e.state);
          events.push_back(e);
        },
        [this](bool active) {
          std::lock_guard lock(mutex);
          lines.push_back(active ? "hold" : "drop");
        });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

}  // namespace talvex::overlay::test
