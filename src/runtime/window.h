#pragma once
// Windows as records: what the application declared or created, and what it
// later changed. The backend mirrors them on screen (or only records them,
// headless). Every window call belongs on the main thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/geometry.h"
#include "common/result.h"

namespace talvex::runtime {

struct WindowRecord {
  std::string label;
  std::string url;  // an app route ("/desktop-bar"), a stored page, or an absolute address
  std::string title;
  bool visible = true;
  bool focused = false;
  std::optional<Point> position;  // logical points; none: centred or left to the backend
  Size size{800, 600};
  std::vector<std::string> init_scripts;  // run before any page script
  // Further declared or set properties by name ("decorations", "transparent",
  // "alwaysOnTop", "skipTaskbar", "resizable", "shadow", "contentProtected",
  // "level", ...), kept even where the backend cannot apply them.
  std::map<std::string, nlohmann::json> properties;
};

class WindowBuilder {
 public:
  explicit WindowBuilder(std::string label, std::string url = {}) {
    record_.label = std::move(label);
    record_.url = std::move(url);
  }
  WindowBuilder& title(std::string t) { record_.title = std::move(t); return *this; }
  WindowBuilder& visible(bool v) { record_.visible = v; return *this; }
  WindowBuilder& position(double x, double y) { record_.position = Point{x, y}; return *this; }
  WindowBuilder& size(double w, double h) { record_.size = Size{w, h}; return *this; }
  WindowBuilder& init_script(std::string script) { record_.init_scripts.push_back(std::move(script)); return *this; }
  // The smallest inner size the user can resize to, in points.
  WindowBuilder& min_inner_size(double w, double h) {
    record_.properties["minWidth"] = w;
    record_.properties["minHeight"] = h;
    return *this;
  }
  // Left out of screen captures by other programs (recorded on this desktop).
  WindowBuilder& content_protected(bool on) {
    record_.properties["contentProtected"] = on;
    return *this;
  }
  WindowBuilder& property(const std::string& name, nlohmann::json value) {
    record_.properties[name] = std::move(value);
    return *this;
  }
  const WindowRecord& record() const { return record_; }
  WindowRecord take() { return std::move(record_); }

 private:
  WindowRecord record_;
};

enum class WindowChange { Created, Url, Title, Visibility, Focus, Position, Size, Property, Destroyed };

}  // namespace talvex::runtime
