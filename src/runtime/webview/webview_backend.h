#pragma once
// The backend that shows the program: GTK windows holding WebKit web views,
// the asset scheme "talvex://localhost/...", the page API, and the GTK main
// loop as the application's main loop. Toolkit types stay out of this header.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/app.h"
#include "runtime/backend.h"

namespace talvex::runtime::webview {

struct BackendSettings {
  // Forces the headless backend even with a display.
  bool headless = false;
  // A development run: app paths load from this server instead of the
  // asset scheme, with the same page API.
  std::optional<std::string> dev_url;
  // Keeps the web views' storage in memory only (tests).
  bool ephemeral = false;
};

// TALVEX_HEADLESS=1 forces headless. A development run is asked for with
// TALVEX_DEV_URL=<address>, or TALVEX_DEV=1 for the build's own address.
BackendSettings settings_from_environment(const std::optional<std::string>& build_dev_url);

// True when a display is named (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

// The web-view backend when a display is present and headless is not asked
// for; the headless backend otherwise.
std::unique_ptr<Backend> make_backend(const BackendSettings& settings);

// During a development run the server's pages are the program's own: adds
// its origin to the context's local origins.
void add_local_origins(const BackendSettings& settings, Context& context);

// What the toolkit shows of a window, for tests and diagnostics.
struct ShownWindow {
  std::string title;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool skip_taskbar = false;
  bool accept_focus = true;
  int width = 0;
  int height = 0;
  std::string url;  // the page last committed
  std::string requested_url;  // the page asked for, committed or not; empty before any
  unsigned long x_window = 0;  // the X window id; 0 off X11 or before it is realised
};

class WebViewBackend final : public Backend {
 public:
  // Fails when GTK cannot open the display.
  static Result<std::unique_ptr<WebViewBackend>> create(BackendSettings settings);
  ~WebViewBackend() override;

  void attach(App& app) override;
  void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) override;
  void wake() override;
  bool run_after(std::chrono::milliseconds delay, std::function<void()>& work) override;
  void watch_termination_signals(std::function<void(int)> on_signal) override;
  bool needs_main_thread() const override { return true; }
  Status window_changed(const WindowRecord& record, WindowChange change) override;
  Status deliver(const Event& event) override;
  // The pages of the windows made during start-up open after its first paint.
  void starting(bool begun) override;

  // Writes a PNG of what the window's web view shows (main thread); `done`
  // is called on the main thread when it is written or has failed.
  void save_snapshot(const std::string& label, const std::string& path, std::function<void(Status)> done);

  // The address the window's web view last committed to (main thread).
  std::optional<std::string> page_url(const std::string& label) const;
  std::optional<ShownWindow> shown(const std::string& label) const;

  struct Impl;

 private:
  explicit WebViewBackend(std::unique_ptr<Impl> impl);
  void check_thread(const char* where) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::runtime::webview
