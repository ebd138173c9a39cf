#pragma once
// The tray's state, as far as the bar reads it: whether the bar is pinned
// (auto-hide and the hide command leave it shown) and whether the Dock icon
// is hidden; and the handles of the pin item and the island's two check
// items. The tray
// registers it as a managed state.

#include <memory>
#include <optional>

#include "common/poison_lock.h"
#include "common/result.h"
#include "platform/tray.h"
#include "runtime/app.h"

namespace talvex::shell {

inline constexpr const char* kTrayStatePoisoned = "TrayState mutex poisoned";

// A check item of the tray menu; setting its mark can fail.
class TrayCheckItem {
 public:
  virtual ~TrayCheckItem() = default;
  virtual Status set_checked(bool checked) = 0;
};

struct TrayState {
  struct Flags {
    std::shared_ptr<platform::MenuItem> pin_item;
    bool pinned = false;
    bool dock_hidden = true;
    // Absent until the tray builds them.
    std::shared_ptr<TrayCheckItem> use_island;
    std::shared_ptr<TrayCheckItem> island_eyes;
    // Moved by set_hide_dock_icon too, so the menu and Settings agree.
    std::shared_ptr<TrayCheckItem> hide_dock;
  };
  PoisonLock<Flags> flags;
};

// Sets the mark of one of the island's check items, with the handle copied
// out and the lock released first. None when the state is absent or
// poisoned, or the item is not there.
std::optional<Status> set_tray_check(runtime::App& app, std::shared_ptr<TrayCheckItem> TrayState::Flags::*item,
                                     bool checked);

// The pin flag; false when the state is not registered or its lock is
// poisoned.
bool read_managed_state_flag(runtime::App& app);

}  // namespace talvex::shell
