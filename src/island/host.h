#pragma once
// Puts the island's views into its panel: the presenter's surface is
// painted when the panel asks and repainted when it has a new look, laid out
// at the size the controller places the panel at; the panel's pointer
// reaches it (hover, press and release of the primary button, the wheel,
// the menu, tooltips and the cursor at a point), and so do its keys and its
// input method's text while it is key. Main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "island/view_model.h"
#include "platform/island_panel.h"
#include "platform/main_queue.h"
#include "viewkit/view.h"

namespace talvex::island {

struct IslandHostPorts {
  std::shared_ptr<platform::MainQueue> queue;
  // Seconds on a steady clock: what animations are timed by.
  std::function<double()> clock;
  // Wall-clock seconds since the Unix epoch (the dots' and bars' time).
  std::function<double()> wall_clock;
  // Clears the clipboard and puts the text on it (the copy buttons).
  std::function<void(const std::string&)> copy_text;
  // What the surface asks of the program (the clipboard, links, the
  // keyboard).
  viewkit::SurfaceServices services;
};

class IslandHost {
 public:
  // Fills `panel` with the views of `model`; both outlive the host.
  IslandHost(IslandViewModel& model, platform::IslandPanel& panel, IslandHostPorts ports);
  ~IslandHost();
  IslandHost(const IslandHost&) = delete;
  IslandHost& operator=(const IslandHost&) = delete;

  // Asks for a rebuild at the end of this main-queue turn; asking again
  // before it runs changes nothing.
  void invalidate();
  // The panel's size in points, as the controller places it.
  void set_size(Size size);
  // The frame timer runs.
  bool ticking() const;
  const viewkit::Surface& surface() const;
  // Trees built so far.
  std::size_t builds() const;
  // Draws made as the canvases over a kept picture of the rest (the eyes'
  // frames while nothing else changes).
  std::size_t frames_over_kept() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvex::island
