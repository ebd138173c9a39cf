#pragma once
// An island on a manual queue: simulated panel and screens, recording eyes,
// a measured size the test sets, and the actions the island sent.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "island/controller.h"
#include "platform/input.h"
#include "platform/island_panel.h"
#include "platform/main_queue.h"
#include "platform/notifications.h"
#include "platform/screens.h"

namespace talvex::island {

// A screen of width x height points with a menu bar of `menu_bar`.
inline platform::Screen plain_screen(double width, double height, double menu_bar = 24) {
  return platform::plain_screen(width, height, menu_bar);
}

// A notched screen: the inset, and two side areas that leave `notch_width`.
inline platform::Screen notched_screen(double width, double height, double inset, double notch_width) {
  platform::Screen s = platform::plain_screen(width, height, inset);
  s.safe_area.top = inset;
  s.auxiliary_top_left_width = (width - notch_width) / 2;
  s.auxiliary_top_right_width = (width - notch_width) / 2;
  return s;
}

}  // namespace talvex::island

namespace talvex::island::test {

inline std::vector<std::string>& sent_actions() {
  static std::vector<std::string> sent;
  return sent;
}

inline void record_action(const char* text) { sent_actions().push_back(text ? text : "(null)"); }

struct Rig {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::SimulatedIslandPlatform> platform = std::make_shared<platform::SimulatedIslandPlatform>();
  std::shared_ptr<platform::SimulatedScreens> screens =
      std::make_shared<platform::SimulatedScreens>(std::vector<platform::Screen>{plain_screen(1440, 900)});
  std::shared_ptr<platform::SimulatedNotifications> notifications =
      std::make_shared<platform::SimulatedNotifications>();
  std::shared_ptr<platform::SimulatedInput> input = std::make_shared<platform::SimulatedInput>();
  std::shared_ptr<RecordingEyes> eyes = std::make_shared<RecordingEyes>();
  Size collapsed{104, 24};
  Size expanded{428, 300};
  int measures = 0;
  std::string notch;
  std::shared_ptr<IslandController> controller;

  Rig() {
    sent_actions().clear();
    // As the system posts its screen-parameters notification.
    screens->on_change([n = notifications] { n->post(platform::Notification::ScreenParametersChanged); });
  }

  IslandPorts ports() {
    IslandPorts p;
    p.queue = queue;
    p.platform = platform;
    p.screens = screens;
    p.notifications = notifications;
    p.input = input;
    p.wall_clock = [q = queue] { return 1000.0 + q->now(); };
    p.measure = [this](const IslandViewModel& m) {
      ++measures;
      return m.expanded() ? expanded : collapsed;
    };
    p.notch_override = [this] { return notch; };
    p.make_eyes = [e = eyes] { return e; };
    return p;
  }

  IslandController& start() {
    controller = IslandController::create(ports());
    controller->start(&record_action);
    return *controller;
  }

  IslandViewModel& model() { return controller->model(); }
  platform::SimulatedIslandPanel& panel() { return *platform->panel(); }
  void update(const nlohmann::json& state) { controller->update(state.dump()); }
  void enter() { platform->move_pointer({720, 890}); }
  void leave() { platform->move_pointer({10, 10}); }
  // Sent actions since the last take.
  std::vector<std::string> take_actions() {
    auto out = sent_actions();
    sent_actions().clear();
    return out;
  }
};

}  // namespace talvex::island::test
