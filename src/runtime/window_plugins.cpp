#include "runtime/window_plugins.h"

#include <cmath>

namespace talvex::runtime {

namespace {

using json::Value;

const Value* args_of(const Invocation& inv) {
  const auto* payload = std::get_if<Value>(&inv.payload);
  return payload && payload->is_object() ? payload : nullptr;
}

// The member of an object, or nullptr (also when there is no object).
const Value* member(const Value* object, const char* key) {
  return object && object->is_object() ? object->find(key) : nullptr;
}

Result<std::string> text_member(const Value* object, const char* key) {
  const Value* v = member(object, key);
  if (!v || !v->is_string()) return fail(std::string("missing or invalid argument `") + key + "`");
  return v->text;
}

// A size of at least one point and at most a large screen.
bool sane_length(const Value* v) {
  return v && v->is_number() && std::isfinite(v->f64()) && v->f64() >= 1 && v->f64() <= 16384;
}

Result<Size> logical_size(const Value* args) {
  const Value* size = member(member(args, "value"), "Logical");
  if (!size) {
    return fail("missing or invalid argument `value`: expected {\"Logical\": {\"width\", \"height\"}}");
  }
  const Value* width = member(size, "width");
  const Value* height = member(size, "height");
  if (!sane_length(width) || !sane_length(height)) {
    return fail("invalid size: width and height must be numbers from 1 to 16384");
  }
  return Size{width->f64(), height->f64()};
}

void answer(Invocation& inv, const Status& status) {
  if (status.ok()) {
    inv.resolver.resolve_json("null");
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
  const Value* args = args_of(inv);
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
  const Value* options = member(args_of(inv), "options");
  if (options && !options->is_object()) options = nullptr;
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
      const Value* v = member(options, key);
      return sane_length(v) ? v->f64() : fallback;
    };
    const Value* given_title = member(options, "title");
    const std::string title = given_title && given_title->is_string() ? given_title->text : std::string("Talvex");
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
  int code = 0;
  if (const Value* c = member(args_of(inv), "code")) {
    const auto n = c->i64();
    if (!n || *n < 0 || *n > 255) {
      inv.resolver.reject("invalid exit code: expected an integer from 0 to 255");
      return true;
    }
    code = static_cast<int>(*n);
  }
  inv.resolver.resolve_json("null");
  inv.app->exit(code);
  return true;
}

}  // namespace talvex::runtime
