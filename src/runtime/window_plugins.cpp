#include "runtime/window_plugins.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace talvex::runtime {

namespace {

using nlohmann::json;

const json* args_of(const Invocation& inv) {
  const auto* payload = std::get_if<json>(&inv.payload);
  return payload && payload->is_object() ? payload : nullptr;
}

Result<std::string> text_member(const json* object, const char* key) {
  if (!object || !object->contains(key) || !(*object)[key].is_string()) {
    return fail(std::string("missing or invalid argument `") + key + "`");
  }
  return (*object)[key].get<std::string>();
}

// A size of at least one point and at most a large screen.
bool sane_length(const json& v) {
  return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 1 && v.get<double>() <= 16384;
}

Result<Size> logical_size(const json* args) {
  const json* value = args && args->contains("value") ? &(*args)["value"] : nullptr;
  if (!value || !value->is_object() || !value->contains("Logical")) {
    return fail("missing or invalid argument `value`: expected {\"Logical\": {\"width\", \"height\"}}");
  }
  const json& size = (*value)["Logical"];
  if (!size.is_object() || !size.contains("width") || !size.contains("height") || !sane_length(size["width"]) ||
      !sane_length(size["height"])) {
    return fail("invalid size: width and height must be numbers from 1 to 16384");
  }
  return Size{size["width"].get<double>(), size["height"].get<double>()};
}

void answer(Invocation& inv, const Status& status) {
  if (status.ok()) {
    inv.resolver.resolve(json(nullptr));
  } else {
    inv.resolver.reject(status.error());
  }
}

Status existing_window(App& app, const Result<std::string>& label) {
  if (!label.ok()) return fail(label.error());
  if (!app.has_window(*label)) return fail("window not found: " + *label);
  return {};
}

}  // namespace

bool WindowPlugin::handle(const std::string& command, Invocation&& inv, const PluginScopes&) {
  if (command != "set_size" && command != "show" && command != "hide") return false;
  const json* args = args_of(inv);
  const auto label = text_member(args, "label");
  Status status = existing_window(*inv.app, label);
  if (status.ok() && command == "set_size") {
    auto size = logical_size(args);
    status = size.ok() ? inv.app->set_size(*label, *size) : Status(fail(size.error()));
  } else if (status.ok()) {
    status = inv.app->set_visible(*label, command == "show");
  }
  answer(inv, status);
  return true;
}

bool WebviewPlugin::handle(const std::string& command, Invocation&& inv, const PluginScopes&) {
  if (command != "create_webview_window") return false;
  const json* args = args_of(inv);
  const json* options = args && args->contains("options") && (*args)["options"].is_object() ? &(*args)["options"] : nullptr;
  const auto label = text_member(options, "label");
  const auto url = text_member(options, "url");
  Status status;
  if (!label.ok() || !url.ok()) {
    status = fail(!label.ok() ? label.error() : url.error());
  } else if (*label != kStageLabel) {
    status = fail("only the character stage window can be created from a page");
  } else if (!url->starts_with('/') || url->starts_with("//")) {
    // A route of our own pages, never another site.
    status = fail("the stage window shows a route of the program's pages, not " + *url);
  } else if (!inv.app->has_window(*label)) {
    const auto number = [&](const char* key, double fallback) {
      return options->contains(key) && sane_length((*options)[key]) ? (*options)[key].get<double>() : fallback;
    };
    const std::string title = options->contains("title") && (*options)["title"].is_string()
                                  ? (*options)["title"].get<std::string>()
                                  : std::string("Talvex");
    status = inv.app->create_window(WindowBuilder(*label, *url)
                                        .title(title)
                                        .visible(false)
                                        .size(number("width", 280), number("height", 360))
                                        .property("decorations", false)
                                        .property("transparent", true)
                                        .property("alwaysOnTop", true)
                                        .property("skipTaskbar", true)
                                        .property("resizable", false)
                                        .property("loadWhenShown", true)
                                        .take());
  }
  answer(inv, status);
  return true;
}

bool ProcessPlugin::handle(const std::string& command, Invocation&& inv, const PluginScopes&) {
  if (command != "exit") return false;
  const json* args = args_of(inv);
  int code = 0;
  if (args && args->contains("code")) {
    const json& c = (*args)["code"];
    if (!c.is_number_integer() || c.get<std::int64_t>() < 0 || c.get<std::int64_t>() > 255) {
      inv.resolver.reject("invalid exit code: expected an integer from 0 to 255");
      return true;
    }
    code = c.get<int>();
  }
  inv.resolver.resolve(json(nullptr));
  inv.app->exit(code);
  return true;
}

}  // namespace talvex::runtime
