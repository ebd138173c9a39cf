#include "platform/tray.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/file_io.h"

namespace talvex::platform {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const char* kind_name(TrayIconEvent::Kind kind) {
  switch (kind) {
    case TrayIconEvent::Kind::Click: return "Click";
    case TrayIconEvent::Kind::DoubleClick: return "DoubleClick";
    case TrayIconEvent::Kind::Enter: return "Enter";
    case TrayIconEvent::Kind::Move: return "Move";
    case TrayIconEvent::Kind::Leave: break;
  }
  return "Leave";
}

const char* button_name(TrayIconEvent::Button button) {
  switch (button) {
    case TrayIconEvent::Button::Left: return "Left";
    case TrayIconEvent::Button::Right: return "Right";
    case TrayIconEvent::Button::Middle: break;
  }
  return "Middle";
}

// Keys by the names accelerators use, as the toolkit names them.
std::optional<std::string> key_of(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return key;
    static const std::map<char, std::string> punctuation{{',', "comma"},      {'.', "period"},    {'/', "slash"},
                                                         {';', "semicolon"},  {'\'', "apostrophe"}, {'[', "bracketleft"},
                                                         {']', "bracketright"}, {'-', "minus"},  {'=', "equal"},
                                                         {'`', "grave"},      {'\\', "backslash"}};
    if (auto it = punctuation.find(c); it != punctuation.end()) return it->second;
    return std::nullopt;
  }
  static const std::map<std::string, std::string> named{
      {"escape", "Escape"}, {"esc", "Escape"},     {"enter", "Return"},    {"return", "Return"}, {"tab", "Tab"},
      {"space", "space"},   {"backspace", "BackSpace"}, {"delete", "Delete"}, {"up", "Up"},       {"down", "Down"},
      {"left", "Left"},     {"right", "Right"},    {"home", "Home"},       {"end", "End"},       {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"comma", "comma"}, {"period", "period"}, {"plus", "plus"}};
  if (auto it = named.find(key); it != named.end()) return it->second;
  if (key.size() >= 2 && key[0] == 'f') {
    const std::string digits = key.substr(1);
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 2) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return "F" + digits;
    }
  }
  return std::nullopt;
}

// A desktop-entry string value: backslashes and line breaks escaped.
std::string desktop_string(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string TrayIconEvent::rect_text() const {
  return fmt::format("Rect {{ position: ({}, {}), size: ({}, {}) }}", rect.x, rect.y, rect.width, rect.height);
}

std::string TrayIconEvent::debug_text() const {
  if (kind == Kind::Click || kind == Kind::DoubleClick) {
    return fmt::format("{} {{ button: {}, button_state: {}, rect: {} }}", kind_name(kind), button_name(button),
                       state == State::Up ? "Up" : "Down", rect_text());
  }
  return fmt::format("{} {{ rect: {} }}", kind_name(kind), rect_text());
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    // A trailing "+" names the plus key itself ("Ctrl++").
    auto plus = text.find('+', start);
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    parts.push_back(lower(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (m == "cmd" || m == "command" || m == "super" || m == "meta") {
      out.super = true;
    } else if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      out.control = true;
    } else if (m == "alt" || m == "option") {
      out.alt = true;
    } else if (m == "shift") {
      out.shift = true;
    } else {
      return std::nullopt;
    }
  }
  if (parts.back().empty()) return std::nullopt;  // "" or "Ctrl+": no key
  const std::string& key = parts.back();
  if (key == "+") {
    out.key = "plus";
    return out;
  }
  auto name = key_of(key);
  if (!name) return std::nullopt;
  out.key = *name;
  return out;
}

std::string gtk_accelerator(const Accelerator& a) {
  std::string out;
  if (a.control) out += "<Control>";
  if (a.super) out += "<Super>";
  if (a.alt) out += "<Alt>";
  if (a.shift) out += "<Shift>";
  return out + a.key;
}

// ---- simulated tray ----

class SimulatedTray::Item final : public MenuItem {
 public:
  Item(SimulatedTray& tray, std::string id) : tray_(tray), id_(std::move(id)) {}
  Result<bool> checked() override {
    std::lock_guard lock(tray_.mutex_);
    if (auto it = tray_.read_failures_.find(id_); it != tray_.read_failures_.end()) return fail(it->second);
    return find().checked;
  }
  Status set_checked(bool checked) override {
    std::lock_guard lock(tray_.mutex_);
    find().checked = checked;
    return {};
  }
  Status set_text(const std::string& text) override {
    std::lock_guard lock(tray_.mutex_);
    find().text = text;
    return {};
  }
  Status set_enabled(bool enabled) override {
    std::lock_guard lock(tray_.mutex_);
    find().enabled = enabled;
    return {};
  }

 private:
  MenuEntry& find() {
    for (auto& e : tray_.entries_) {
      if (e.id == id_) return e;
    }
    return tray_.entries_.front();  // items exist only for entries
  }
  SimulatedTray& tray_;
  std::string id_;
};

Result<std::map<std::string, std::shared_ptr<MenuItem>>> SimulatedTray::show(const TrayIcon& icon,
                                                                              const std::vector<MenuEntry>& entries,
                                                                              MenuHandler on_menu,
                                                                              IconHandler on_icon) {
  std::lock_guard lock(mutex_);
  if (show_failure_) return fail(*show_failure_);
  icon_ = icon;
  entries_ = entries;
  on_menu_ = std::move(on_menu);
  on_icon_ = std::move(on_icon);
  std::map<std::string, std::shared_ptr<MenuItem>> out;
  for (const auto& e : entries_) {
    if (e.id.empty()) continue;
    auto item = std::make_shared<Item>(*this, e.id);
    items_[e.id] = item;
    out[e.id] = item;
  }
  return out;
}

std::optional<TrayIcon> SimulatedTray::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::vector<MenuEntry> SimulatedTray::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<MenuEntry> SimulatedTray::entry(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

bool SimulatedTray::click(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const MenuEntry& e) { return e.id == id; });
    if (it == entries_.end()) return false;
    if (it->kind == MenuEntry::Kind::Check) it->checked = !it->checked;
    handler = on_menu_;
  }
  if (handler) handler(id);
  return true;
}

void SimulatedTray::icon_event(const TrayIconEvent& event) {
  IconHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_icon_;
  }
  if (handler) handler(event);
}

void SimulatedTray::fail_show(std::string reason) {
  std::lock_guard lock(mutex_);
  show_failure_ = std::move(reason);
}

void SimulatedTray::fail_check_read(const std::string& id, std::string reason) {
  std::lock_guard lock(mutex_);
  read_failures_[id] = std::move(reason);
}

// ---- simulated launch at login ----

Status SimulatedLaunchAtLogin::failure(const std::string& operation) const {
  if (auto it = failures_.find(operation); it != failures_.end()) return talvex::fail(it->second);
  return {};
}

Status SimulatedLaunchAtLogin::register_service() {
  std::lock_guard lock(mutex_);
  return failure("register");
}

Result<bool> SimulatedLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  TALVEX_TRY(failure("query"));
  return enabled_;
}

Status SimulatedLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  TALVEX_TRY(failure("enable"));
  enabled_ = true;
  return {};
}

Status SimulatedLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  TALVEX_TRY(failure("disable"));
  enabled_ = false;
  return {};
}

bool SimulatedLaunchAtLogin::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void SimulatedLaunchAtLogin::fail(const std::string& operation, std::string reason) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(reason);
}

// ---- XDG autostart ----

XdgLaunchAtLogin::XdgLaunchAtLogin(std::string identifier, std::string name, std::string program)
    : identifier_(std::move(identifier)), name_(std::move(name)), program_(std::move(program)) {}

Result<std::string> XdgLaunchAtLogin::entry_path() const {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return fail("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  }
  return (config / "autostart" / (identifier_ + ".desktop")).string();
}

Status XdgLaunchAtLogin::register_service() {
  TALVEX_TRY(entry_path());
  return {};
}

Result<bool> XdgLaunchAtLogin::is_enabled() {
  TALVEX_TRY_ASSIGN(auto path, entry_path());
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return fail(ec.message());
  return exists;
}

Status XdgLaunchAtLogin::enable() {
  TALVEX_TRY_ASSIGN(auto path, entry_path());
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fail(ec.message());
  // The desktop-entry format quotes the program (", `, $ and \ take a
  // backslash, % is doubled), then escapes the whole value as a string.
  std::string quoted = "\"";
  for (char c : program_) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  const std::string entry =
      fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n",
                  desktop_string(name_), desktop_string(quoted));
  return write_file_atomic(path, entry);
}

Status XdgLaunchAtLogin::disable() {
  TALVEX_TRY_ASSIGN(auto path, entry_path());
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace talvex::platform
