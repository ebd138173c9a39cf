#include "overlay/cursor_control.h"

#include <array>
#include <fmt/format.h>
#include <stdexcept>
#include <utility>

#include "overlay/takeback.h"

namespace talvex::overlay {

using platform::SimAxis;
using platform::SimButton;
using platform::SimButtonAction;
using platform::SimKey;

std::atomic<std::uint64_t>& agent_input_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::optional<SimKey> key_by_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::pair<std::string_view, SimKey>, 26> kTable{{
      {"up", SimKey::UpArrow},       {"arrowup", SimKey::UpArrow},
      {"down", SimKey::DownArrow},   {"arrowdown", SimKey::DownArrow},
      {"left", SimKey::LeftArrow},   {"arrowleft", SimKey::LeftArrow},
      {"right", SimKey::RightArrow}, {"arrowright", SimKey::RightArrow},
      {"enter", SimKey::Return},     {"return", SimKey::Return},
      {"esc", SimKey::Escape},       {"escape", SimKey::Escape},
      {"tab", SimKey::Tab},          {"space", SimKey::Space},
      {"backspace", SimKey::Backspace}, {"delete", SimKey::Delete},
      {"home", SimKey::Home},        {"end", SimKey::End},
      {"pageup", SimKey::PageUp},    {"pagedown", SimKey::PageDown},
      {"shift", SimKey::Shift},      {"ctrl", SimKey::Control},
      {"control", SimKey::Control},  {"alt", SimKey::Option},
      {"option", SimKey::Option},    {"cmd", SimKey::Command},
  }};
  for (const auto& [key_name, key] : kTable) {
    if (key_name == folded) return key;
  }
  if (folded == "command" || folded == "meta" || folded == "super") return SimKey::Command;
  return std::nullopt;
}

CursorControl::CursorControl(CursorPorts ports) : ports_(std::move(ports)) {}

bool CursorControl::guard_passes() const {
  return (ports_.eye_awake && ports_.eye_awake()) || (ports_.agent_fill_depth && ports_.agent_fill_depth() > 0) ||
         (ports_.island_active && ports_.island_active());
}

std::string CursorControl::call_failed(std::string_view call, const std::string& message) const {
  return fmt::format("{} {}) failed: {}", ports_.factory->name(), call, message);
}

Status CursorControl::ensure_backend() {
  return with_backend([](platform::InputSimulator&) -> Status { return {}; });
}

Status CursorControl::with_backend(const std::function<Status(platform::InputSimulator&)>& call) {
  auto guard = backend_.lock();
  if (!guard) return fail("cursor backend mutex poisoned");
  Backend& backend = **guard;
  if (!backend) {
    auto created = ports_.factory->create();
    if (!created.ok()) {
      return fail(fmt::format("could not initialise {}: {} (on macOS the Accessibility permission is required)",
                              ports_.factory->name(), created.error()));
    }
    backend = std::move(*created);
  }
  return call(*backend);
}

Result<CursorControl::Backend> CursorControl::separate_instance() {
  auto created = ports_.factory->create();
  if (!created.ok()) return fail(fmt::format("{} init failed: {}", ports_.factory->name(), created.error()));
  return std::move(*created);
}

void CursorControl::poison_backend_for_test() {
  try {
    auto guard = backend_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

Status CursorControl::frame(bool counted, const std::function<Status()>& steps) {
  if (!guard_passes()) return fail(kSleepingRefusal);
  if (ports_.takeback) TALVEX_TRY(ports_.takeback->check());
  if (counted) agent_input_count().fetch_add(1);
  Status outcome;
  try {
    outcome = steps();
  } catch (...) {
    if (ports_.takeback) ports_.takeback->action_done();
    throw;
  }
  if (ports_.takeback) ports_.takeback->action_done();
  return outcome;
}

Result<std::string> CursorControl::backend_name() {
  TALVEX_TRY(ensure_backend());
  return ports_.factory->name();
}

Status CursorControl::move_to(std::int32_t x, std::int32_t y) {
  return frame(false, [&]() -> Status {
    if (ports_.look_at) ports_.look_at(x, y);
    return with_backend([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.move_to(x, y); !s.ok()) return fail(call_failed(fmt::format("move_to({}, {}", x, y), s.error()));
      return {};
    });
  });
}

Status CursorControl::move_relative(std::int32_t dx, std::int32_t dy) {
  return frame(false, [&]() -> Status {
    return with_backend([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.move_relative(dx, dy); !s.ok()) {
        return fail(call_failed(fmt::format("move_relative({}, {}", dx, dy), s.error()));
      }
      return {};
    });
  });
}

namespace {

std::string button_call(SimButton button, SimButtonAction action) {
  return fmt::format("button({}, {}", platform::sim_button_name(button), platform::sim_action_name(action));
}

}  // namespace

Status CursorControl::click_once(SimButton button) {
  return frame(true, [&]() -> Status {
    return with_backend([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.button(button, SimButtonAction::Click); !s.ok()) {
        return fail(call_failed(button_call(button, SimButtonAction::Click), s.error()));
      }
      return {};
    });
  });
}

Status CursorControl::drag(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x, std::int32_t to_y,
                           SimButton button) {
  return frame(true, [&]() -> Status {
    if (ports_.look_at) ports_.look_at(to_x, to_y);
    TALVEX_TRY(ensure_backend());
    const auto step = [&](const std::function<Status(platform::InputSimulator&)>& call) {
      return with_backend(call);
    };
    TALVEX_TRY(step([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.move_to(from_x, from_y); !s.ok()) {
        return fail(call_failed(fmt::format("move_to({}, {}", from_x, from_y), s.error()));
      }
      return {};
    }));
    TALVEX_TRY(step([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.button(button, SimButtonAction::Press); !s.ok()) {
        return fail(call_failed(button_call(button, SimButtonAction::Press), s.error()));
      }
      return {};
    }));
    const Status moved = step([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.move_to(to_x, to_y); !s.ok()) {
        return fail(call_failed(fmt::format("move_to({}, {}", to_x, to_y), s.error()));
      }
      return {};
    });
    // The button goes up even when the move failed, so no button stays held.
    const Status released = step([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.button(button, SimButtonAction::Release); !s.ok()) {
        return fail(call_failed(button_call(button, SimButtonAction::Release), s.error()));
      }
      return {};
    });
    return moved.ok() ? released : moved;
  });
}

Status CursorControl::scroll(std::int32_t amount, bool horizontal) {
  const SimAxis axis = horizontal ? SimAxis::Horizontal : SimAxis::Vertical;
  return frame(true, [&]() -> Status {
    return with_backend([&](platform::InputSimulator& b) -> Status {
      if (auto s = b.scroll(amount, axis); !s.ok()) {
        return fail(call_failed(fmt::format("scroll({}, {}", amount, platform::sim_axis_name(axis)), s.error()));
      }
      return {};
    });
  });
}

namespace {

Status typed(platform::InputSimulator& b, const std::string& text, const std::function<std::string(std::string)>& wrap) {
  if (auto s = b.text(text); !s.ok()) return fail(wrap(s.error()));
  return {};
}

}  // namespace

Status CursorControl::type_text(const std::string& text) {
  return frame(true, [&]() -> Status {
    return with_backend([&](platform::InputSimulator& b) {
      return typed(b, text, [&](std::string e) { return call_failed(fmt::format("text({} bytes", text.size()), e); });
    });
  });
}

Status CursorControl::type_fields(const std::vector<std::string>& fields) {
  return frame(true, [&]() -> Status {
    TALVEX_TRY(ensure_backend());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) {
        auto tab = separate_instance();
        if (!tab.ok()) return fail(tab.error());
        if (auto s = (*tab)->key(SimKey::Tab, SimButtonAction::Click); !s.ok()) {
          return fail("tab key failed: " + s.error());
        }
        tab->reset();
        if (ports_.wait) ports_.wait(std::chrono::milliseconds(80));
      }
      const std::string& field = fields[i];
      TALVEX_TRY(with_backend([&](platform::InputSimulator& b) {
        return typed(b, field,
                     [&](std::string e) { return call_failed(fmt::format("text({} bytes", field.size()), e); });
      }));
      if (ports_.wait) ports_.wait(std::chrono::milliseconds(120));
    }
    return {};
  });
}

Status CursorControl::paste(const std::string& text) {
  return frame(true, [&]() -> Status {
    if (!ports_.set_clipboard) return fail("pbcopy spawn failed: no clipboard is available");
    if (auto s = ports_.set_clipboard(text); !s.ok()) return fail("pbcopy write failed: " + s.error());
    TALVEX_TRY_ASSIGN(auto keys, separate_instance());
    platform::InputSimulator& k = *keys;
    if (auto s = k.key(SimKey::Control, SimButtonAction::Press); !s.ok()) return fail("meta press: " + s.error());
    Status clicked = k.key(SimKey::V, SimButtonAction::Click);
    // The modifier goes up even when the v failed, so it does not stay held.
    Status released = k.key(SimKey::Control, SimButtonAction::Release);
    if (!clicked.ok()) return fail("v click: " + clicked.error());
    if (!released.ok()) return fail("meta release: " + released.error());
    return {};
  });
}

Status CursorControl::press_key(const std::string& name) {
  return frame(true, [&]() -> Status {
    const std::optional<SimKey> key = key_by_name(name);
    if (!key) return fail(fmt::format("unsupported key name: '{}'", name));
    TALVEX_TRY_ASSIGN(auto instance, separate_instance());
    if (auto s = instance->key(*key, SimButtonAction::Click); !s.ok()) {
      return fail(call_failed(fmt::format("key({}", name), s.error()));
    }
    return {};
  });
}

}  // namespace talvex::overlay
