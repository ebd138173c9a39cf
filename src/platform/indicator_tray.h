#pragma once
// The tray as a status-area indicator whose menu is a GtkMenu, built and
// driven on the GTK loop (the main queue's thread). Item changes from other
// threads are carried there; a check set by code never reaches the menu
// handler. The About item opens the toolkit's about dialog; the standard
// items with no counterpart here (Services, Hide, Hide Others, Show All)
// are left out, and so are the separators that would then stand doubled.
// Indicator hosts report no clicks on the icon itself, so the icon handler
// is never called. Without a host the icon sits in the desktop's system
// tray, where either button pops the menu.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/tray.h"

namespace talvex::platform {

class IndicatorTray : public Tray {
 public:
  // What the GtkMenu holds, in order; main thread.
  struct Row {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::string id;  // empty for separators and About
    std::string label;
    bool sensitive = true;
    bool active = false;      // check items
    std::string accelerator;  // "<Primary>q", as the toolkit names it; empty for none
    bool operator==(const Row&) const = default;
  };
  virtual std::vector<Row> rows() const = 0;
  // Activates the GtkMenuItem of the row `label` as a click on it does;
  // false when there is none. Main thread.
  virtual bool activate(const std::string& label) = 0;
};

// Null without a GDK display. The icon is written as a PNG into
// `icon_folder`, where the indicator host reads it.
std::shared_ptr<IndicatorTray> make_indicator_tray(std::shared_ptr<MainQueue> main, std::filesystem::path icon_folder);

}  // namespace talvex::platform
