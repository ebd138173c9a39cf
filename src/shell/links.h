#pragma once
// What the shell reaches of other subsystems, through narrow links that the
// program binds at assembly: the island (whether it is the top surface,
// toggling and expanding it, starting it), the memory's eye-awake switch,
// and how a short-lived thread is started. Until bound, the island answers
// "not active" and the eye switch does nothing.

#include <functional>
#include <memory>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

class IslandLink {
 public:
  virtual ~IslandLink() = default;
  virtual bool active() const = 0;
  // Toggles the island's expansion and focuses it.
  virtual void toggle() = 0;
  // Expands or collapses it without focusing it.
  virtual void set_expanded(bool expanded) = 0;
  // Starts the island when the system supports it.
  virtual void start(runtime::App& app) = 0;
  // Whether this system can show the island, the top-surface switch, the
  // eyes switch and the saved eyes choice; unsupported by default.
  virtual bool supported() const { return false; }
  virtual void set_surface(runtime::App&, bool /*use_island*/) {}
  virtual void set_eyes(runtime::App&, bool /*on*/) {}
  virtual bool eyes_choice(runtime::App&) const { return false; }
  // The height the island takes at the top of the screen now, in points;
  // 0 when it shows nothing there.
  virtual double shown_height() const { return 0; }
};

class InactiveIsland final : public IslandLink {
 public:
  bool active() const override { return false; }
  void toggle() override {}
  void set_expanded(bool) override {}
  void start(runtime::App&) override {}
};

struct ShellLinks {
  std::shared_ptr<IslandLink> island;
  std::function<void(bool)> set_eye_awake;
  // Runs `work` on a new thread; fails when none can be started.
  std::function<Status(std::function<void()> work)> start_thread;
};

// Fills what `links` leaves empty and installs it; the first one wins.
void install_shell_links(runtime::App& app, ShellLinks links);
ShellLinks& shell_links(runtime::App& app);

}  // namespace talvex::shell
