#pragma once
// What the island module runs on, injected so that tests drive it on a
// manual queue and the program wires in the shell's real sources.

#include <functional>
#include <memory>
#include <string>

#include "island/eyes.h"
#include "platform/input.h"
#include "platform/island_panel.h"
#include "platform/main_queue.h"
#include "platform/notifications.h"
#include "platform/screens.h"

namespace talvex::island {

class IslandViewModel;

struct IslandPorts {
  std::shared_ptr<platform::MainQueue> queue;
  std::shared_ptr<platform::IslandPlatform> platform;
  std::shared_ptr<platform::Screens> screens;
  // Screen changes are observed on it.
  std::shared_ptr<platform::Notifications> notifications;
  // The mouse buttons (a collapse waits while one is held).
  std::shared_ptr<platform::Input> input;
  // Wall-clock seconds (peeks end on it).
  std::function<double()> wall_clock;
  // Seconds on a steady clock (the views' animations).
  std::function<double()> frame_clock;
  // The size the island's content asks for, in points.
  std::function<Size(const IslandViewModel&)> measure;
  // The simulated notch's text ("" for none).
  std::function<std::string()> notch_override;
  std::function<std::shared_ptr<IslandEyes>()> make_eyes;
  // Clears the clipboard and puts the text on it (the copy buttons).
  std::function<void(const std::string&)> copy_text;
  // Fetches the clipboard's text; the callback runs later on the main queue.
  std::function<void(std::function<void(std::string)>)> paste_text;
  // Hands a clicked link to the desktop's opener.
  std::function<void(const std::string&)> open_link;
  // Fills the panel with the views (the program; the controller's own
  // tests leave the panel empty).
  bool views = false;
};

// Fills what is missing: an unsupported platform, a manual queue, no
// screens, notifications or input of its own, the system's wall clock, an
// empty content, the environment's notch text and recording eyes.
IslandPorts complete(IslandPorts ports);

// What the module's single controller is created with; set before the first
// entry point is called (later calls replace the ports for a controller not
// yet created).
void configure_island(IslandPorts ports);
IslandPorts island_ports();

}  // namespace talvex::island
