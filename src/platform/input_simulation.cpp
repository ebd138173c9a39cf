#include "platform/input_simulation.h"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/pointer_state.h"
#include "platform/window_list.h"

namespace talvex::platform {

std::string_view sim_button_name(SimButton button) {
  switch (button) {
    case SimButton::Left: return "left";
    case SimButton::Right: return "right";
    case SimButton::Middle: return "middle";
  }
  return "left";
}

std::string_view sim_action_name(SimButtonAction action) {
  switch (action) {
    case SimButtonAction::Press: return "press";
    case SimButtonAction::Release: return "release";
    case SimButtonAction::Click: return "click";
  }
  return "click";
}

std::string_view sim_axis_name(SimAxis axis) { return axis == SimAxis::Horizontal ? "horizontal" : "vertical"; }

std::string_view sim_key_name(SimKey key) {
  switch (key) {
    case SimKey::UpArrow: return "up";
    case SimKey::DownArrow: return "down";
    case SimKey::LeftArrow: return "left";
    case SimKey::RightArrow: return "right";
    case SimKey::Return: return "return";
    case SimKey::Escape: return "escape";
    case SimKey::Tab: return "tab";
    case SimKey::Space: return "space";
    case SimKey::Backspace: return "backspace";
    case SimKey::Delete: return "delete";
    case SimKey::Home: return "home";
    case SimKey::End: return "end";
    case SimKey::PageUp: return "pageup";
    case SimKey::PageDown: return "pagedown";
    case SimKey::Shift: return "shift";
    case SimKey::Control: return "control";
    case SimKey::Option: return "option";
    case SimKey::Command: return "command";
    case SimKey::V: return "v";
  }
  return "?";
}

class SimulatedInputInstance final : public InputSimulator {
 public:
  explicit SimulatedInputInstance(std::shared_ptr<SimulatedInputFactory> factory) : factory_(std::move(factory)) {}
  ~SimulatedInputInstance() override {
    {
      std::lock_guard lock(factory_->mutex_);
      --factory_->live_;
    }
    factory_->note("drop");
  }

  Status move_to(std::int32_t x, std::int32_t y) override {
    TALVEX_TRY(factory_->record(fmt::format("move_to {} {}", x, y)));
    if (auto& p = factory_->pointer_) p->set_position({static_cast<double>(x), static_cast<double>(y)});
    return {};
  }

  Status move_relative(std::int32_t dx, std::int32_t dy) override {
    TALVEX_TRY(factory_->record(fmt::format("move_relative {} {}", dx, dy)));
    if (auto& p = factory_->pointer_) p->move_by(dx, dy);
    return {};
  }

  Status button(SimButton button, SimButtonAction action) override {
    TALVEX_TRY(factory_->record(fmt::format("button {} {}", sim_button_name(button), sim_action_name(action))));
    const std::uint32_t bit = button == SimButton::Left ? 1u : button == SimButton::Right ? 2u : 4u;
    if (auto& p = factory_->pointer_) p->press(bit, action == SimButtonAction::Press);
    if (action != SimButtonAction::Release) {
      count(button == SimButton::Left    ? InputEventType::LeftMouseDown
            : button == SimButton::Right ? InputEventType::RightMouseDown
                                         : InputEventType::OtherMouseDown,
            1);
    }
    return {};
  }

  Status scroll(std::int32_t amount, SimAxis axis) override {
    TALVEX_TRY(factory_->record(fmt::format("scroll {} {}", amount, sim_axis_name(axis))));
    count(InputEventType::ScrollWheel, static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(amount))));
    return {};
  }

  Status text(std::string_view text) override {
    TALVEX_TRY(factory_->record(fmt::format("text {}", text)));
    std::uint32_t scalars = 0;
    for (const char c : text) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
    }
    count(InputEventType::KeyDown, scalars);
    return {};
  }

  Status key(SimKey key, SimButtonAction action) override {
    TALVEX_TRY(factory_->record(fmt::format("key {} {}", sim_key_name(key), sim_action_name(action))));
    if (action != SimButtonAction::Release) count(InputEventType::KeyDown, 1);
    return {};
  }

 private:
  void count(InputEventType type, std::uint32_t times) {
    if (!factory_->counters_) return;
    for (std::uint32_t i = 0; i < times; ++i) factory_->counters_->record_input_event(type);
  }

  std::shared_ptr<SimulatedInputFactory> factory_;
};

SimulatedInputFactory::SimulatedInputFactory(std::shared_ptr<SimulatedPointerState> pointer,
                                             std::shared_ptr<SimulatedWindowServer> counters)
    : pointer_(std::move(pointer)), counters_(std::move(counters)) {}

Result<std::unique_ptr<InputSimulator>> SimulatedInputFactory::create() {
  {
    std::lock_guard lock(mutex_);
    if (create_failures_ > 0) {
      --create_failures_;
      return fail(create_error_.value_or("refused"));
    }
    ++live_;
    log_.push_back("create");
  }
  return std::unique_ptr<InputSimulator>(std::make_unique<SimulatedInputInstance>(shared_from_this()));
}

void SimulatedInputFactory::fail_create(std::string error, int times) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
  create_failures_ = times;
}

void SimulatedInputFactory::fail_call(std::string prefix, std::string error) {
  std::lock_guard lock(mutex_);
  call_failures_[std::move(prefix)] = std::move(error);
}

void SimulatedInputFactory::clear_failures() {
  std::lock_guard lock(mutex_);
  call_failures_.clear();
  create_failures_ = 0;
}

void SimulatedInputFactory::note(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

std::vector<std::string> SimulatedInputFactory::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void SimulatedInputFactory::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

int SimulatedInputFactory::live_instances() const {
  std::lock_guard lock(mutex_);
  return live_;
}

Status SimulatedInputFactory::record(std::string line) {
  std::lock_guard lock(mutex_);
  for (const auto& [prefix, error] : call_failures_) {
    if (line.starts_with(prefix)) return fail(error);
  }
  log_.push_back(std::move(line));
  return {};
}

}  // namespace talvex::platform
