#pragma once
// The window services the pages use through the page-side window modules:
// resizing their own window, creating the character stage, and quitting.
// Each does only what the pages need; everything else is refused as not
// found.

#include <string>

#include "runtime/app.h"

namespace talvex::runtime {

// The only window a page may create: the character stage, which the tray
// then shows, hides and places.
inline constexpr const char* kStageLabel = "stage";

// "set_size" {label, value: {"Logical"|"Physical": {width, height}}},
// "show" and "hide" {label}: of an existing window.
class WindowPlugin final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(const std::string& command, Invocation&& invocation, const PluginScopes& scopes) override;
};

// "create_webview_window" {options: {label, url, title?, width?, height?}}:
// the stage window only, hidden, at an app route; a second call finds it
// made and answers null.
class WebviewPlugin final : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  bool handle(const std::string& command, Invocation&& invocation, const PluginScopes& scopes) override;
};

// "exit" {code}: the orderly exit.
class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string& command, Invocation&& invocation, const PluginScopes& scopes) override;
};

}  // namespace talvex::runtime
