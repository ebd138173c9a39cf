#pragma once
// The status-area icon with its menu, and launch at login. A menu is a list
// of entries; its check items can be read and set by code, which never
// reaches the menu handler (only the user's clicks do; a click flips the
// check mark before the handler runs). The simulated tray records what was
// built and lets tests click items and the icon; every operation can be
// made to fail.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

struct MenuEntry {
  enum class Kind { Item, Check, Separator, About, Services, Hide, HideOthers, ShowAll };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // as written, e.g. "CmdOrCtrl+Q"
  // About only.
  std::string about_name;
  std::string about_version;
};

// One item of a built menu.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual Result<bool> checked() = 0;
  virtual Status set_checked(bool checked) = 0;
  virtual Status set_text(const std::string& text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
};

struct TrayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
  TrayRect rect;
  // "Click { button: Left, button_state: Up, rect: ... }"
  std::string debug_text() const;
  std::string rect_text() const;
};

struct TrayIcon {
  std::string id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool template_image = false;
  std::string tooltip;
  bool left_click_opens_menu = false;
};

using MenuHandler = std::function<void(const std::string& id)>;
using IconHandler = std::function<void(const TrayIconEvent&)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the menu and shows the icon; answers the items by id (separators
  // and the standard items have none). Handlers run on the main thread.
  virtual Result<std::map<std::string, std::shared_ptr<MenuItem>>> show(const TrayIcon& icon,
                                                                        const std::vector<MenuEntry>& entries,
                                                                        MenuHandler on_menu, IconHandler on_icon) = 0;
};

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Status register_service() = 0;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// A key chord of a menu accelerator: "Cmd" is Super, "CmdOrCtrl" and "Ctrl"
// are Control, "Alt"/"Option", "Shift"; the key is a letter, digit, or a
// named key (",", ".", "Escape", F1..F12, ...). Case does not matter.
struct Accelerator {
  bool super = false;
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // GDK key name: "y", "comma", "period", "F5", ...
  bool operator==(const Accelerator&) const = default;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);
// "<Super><Shift>y", for the toolkit.
std::string gtk_accelerator(const Accelerator& accelerator);

class SimulatedTray final : public Tray {
 public:
  Result<std::map<std::string, std::shared_ptr<MenuItem>>> show(const TrayIcon& icon,
                                                                const std::vector<MenuEntry>& entries,
                                                                MenuHandler on_menu, IconHandler on_icon) override;

  // What was shown; none before `show`.
  std::optional<TrayIcon> icon() const;
  std::vector<MenuEntry> entries() const;
  // The entry as it stands now (text, enabled, check mark).
  std::optional<MenuEntry> entry(const std::string& id) const;

  // The user clicks an item: a check item flips first. False when the id is
  // not in the menu.
  bool click(const std::string& id);
  void icon_event(const TrayIconEvent& event);

  // Failures: the whole show, or reading one item's check mark.
  void fail_show(std::string reason);
  void fail_check_read(const std::string& id, std::string reason);

 private:
  class Item;
  mutable std::mutex mutex_;
  std::optional<TrayIcon> icon_;
  std::vector<MenuEntry> entries_;
  std::map<std::string, std::shared_ptr<Item>> items_;
  MenuHandler on_menu_;
  IconHandler on_icon_;
  std::optional<std::string> show_failure_;
  std::map<std::string, std::string> read_failures_;
};

class SimulatedLaunchAtLogin final : public LaunchAtLogin {
 public:
  Status register_service() override;
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  bool enabled() const;
  // Which operation fails: "register", "query", "enable" or "disable".
  void fail(const std::string& operation, std::string reason);

 private:
  Status failure(const std::string& operation) const;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::map<std::string, std::string> failures_;
};

// The XDG autostart entry "<config>/autostart/<identifier>.desktop", whose
// Exec line runs `program`.
class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  XdgLaunchAtLogin(std::string identifier, std::string name, std::string program);
  Status register_service() override;
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  Result<std::string> entry_path() const;
  std::string identifier_;
  std::string name_;
  std::string program_;
};

}  // namespace talvex::platform
