#include "shell/tray_state.h"

namespace talvex::shell {

bool read_managed_state_flag(runtime::App& app) {
  auto tray = app.try_state<TrayState>();
  if (!tray) return false;
  auto flags = tray->flags.lock();
  return flags && (*flags)->pinned;
}

std::optional<Status> set_tray_check(runtime::App& app, std::shared_ptr<TrayCheckItem> TrayState::Flags::*item,
                                     bool checked) {
  auto tray = app.try_state<TrayState>();
  if (!tray) return std::nullopt;
  std::shared_ptr<TrayCheckItem> handle;
  {
    auto flags = tray->flags.lock();
    if (!flags) return std::nullopt;
    handle = (**flags).*item;
  }
  if (!handle) return std::nullopt;
  return handle->set_checked(checked);
}

}  // namespace talvex::shell
