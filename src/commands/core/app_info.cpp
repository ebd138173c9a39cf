#include "commands/core/app_info.h"

#include "common/json_write.h"

namespace talvex::commands::core {

std::string to_json(const AppInfo& info) {
  json::Writer w;
  w.begin_object();
  w.key("name").string(info.name);
  w.key("version").string(info.version);
  w.key("authors").string(info.authors);
  w.end_object();
  return w.take();
}

std::string greeting(std::string_view name) {
  return "Hello, " + std::string(name) + "! You've been greeted from C++!";
}

}  // namespace talvex::commands::core
