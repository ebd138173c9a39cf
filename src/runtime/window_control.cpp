#include "runtime/window_control.h"

#include <cmath>
#include <exception>
#include <future>
#include <memory>

#include "common/numeric.h"

namespace talvex::runtime {
namespace {

std::uint32_t extent(double v) {
  const std::int64_t n = numeric::round_to_i64(v);
  if (n < 0) return 0;
  if (n > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

WindowControl& window_control(App& app) {
  if (auto existing = app.try_state<WindowControl>()) return *existing;
  app.manage(std::make_shared<WindowControl>(app));
  return *app.try_state<WindowControl>();
}

template <typename R>
R WindowControl::on_main(const std::function<R()>& work) {
  if (app_.on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  auto posted = app_.run_on_main_thread([promise, work] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(talvex::fail(e.what()));
    }
  });
  if (!posted.ok()) return talvex::fail(posted.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The work was dropped unrun: the loop closed first.
    return talvex::fail("the event loop is closed");
  }
}

std::optional<std::string> WindowControl::injected(WindowCall call, const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find({call, label}); it != failures_.end()) return it->second;
  if (auto it = failures_.find({call, std::string()}); it != failures_.end()) return it->second;
  return std::nullopt;
}

void WindowControl::fail(WindowCall call, std::optional<std::string> error, const std::string& label) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[{call, label}] = std::move(*error);
  } else {
    failures_.erase({call, label});
  }
}

void WindowControl::set_monitor_source(MonitorSource source) {
  std::lock_guard lock(mutex_);
  monitor_source_ = std::move(source);
}

Result<WindowRecord> WindowControl::record(const std::string& label) const {
  auto r = app_.window(label);
  if (!r) return talvex::fail("window not found: " + label);
  return *r;
}

Result<std::vector<Monitor>> WindowControl::monitors() {
  MonitorSource source;
  {
    std::lock_guard lock(mutex_);
    source = monitor_source_;
  }
  if (!source) return std::vector<Monitor>{};
  return source();
}

double WindowControl::scale_at(const Result<std::vector<Monitor>>& monitors, double x, double y) const {
  if (!monitors.ok() || monitors->empty()) return 1;
  for (const auto& m : *monitors) {
    const double s = m.scale_factor > 0 ? m.scale_factor : 1;
    const double left = m.position.x / s;
    const double top = m.position.y / s;
    if (x >= left && x < left + m.size.width / s && y >= top && y < top + m.size.height / s) return s;
  }
  const double s = monitors->front().scale_factor;
  return s > 0 ? s : 1;
}

#define TALVEX_WINDOW_CALL(call, label)                                    \
  if (auto injected_error = injected(call, label)) return talvex::fail(*injected_error)

Result<bool> WindowControl::is_visible(const std::string& label) {
  return on_main<Result<bool>>([&]() -> Result<bool> {
    TALVEX_WINDOW_CALL(WindowCall::IsVisible, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    return r->visible;
  });
}

Result<bool> WindowControl::is_focused(const std::string& label) {
  return on_main<Result<bool>>([&]() -> Result<bool> {
    TALVEX_WINDOW_CALL(WindowCall::IsFocused, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    return r->visible && r->focused;
  });
}

Result<bool> WindowControl::is_minimized(const std::string& label) {
  return on_main<Result<bool>>([&]() -> Result<bool> {
    TALVEX_WINDOW_CALL(WindowCall::IsMinimized, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    const auto it = r->properties.find("minimized");
    return it != r->properties.end() && it->second.is_boolean() && it->second.get<bool>();
  });
}

Result<double> WindowControl::scale_factor(const std::string& label) {
  return on_main<Result<double>>([&]() -> Result<double> {
    TALVEX_WINDOW_CALL(WindowCall::ScaleFactor, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    const Point p = r->position.value_or(Point{});
    return scale_at(monitors(), p.x, p.y);
  });
}

Result<PhysicalPosition> WindowControl::outer_position(const std::string& label) {
  return on_main<Result<PhysicalPosition>>([&]() -> Result<PhysicalPosition> {
    TALVEX_WINDOW_CALL(WindowCall::OuterPosition, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    const auto all = monitors();
    Point p;
    if (r->position) {
      p = *r->position;
    } else if (all.ok() && !all->empty()) {
      // Not placed yet: centred on the primary monitor.
      const Monitor& m = all->front();
      const double s = m.scale_factor > 0 ? m.scale_factor : 1;
      p = {(m.size.width / s - r->size.width) / 2, (m.size.height / s - r->size.height) / 2};
    }
    const double s = scale_at(all, p.x, p.y);
    return PhysicalPosition{numeric::round_to_i32(p.x * s), numeric::round_to_i32(p.y * s)};
  });
}

Result<PhysicalSize> WindowControl::outer_size(const std::string& label) {
  return on_main<Result<PhysicalSize>>([&]() -> Result<PhysicalSize> {
    TALVEX_WINDOW_CALL(WindowCall::OuterSize, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    const Point p = r->position.value_or(Point{});
    const double s = scale_at(monitors(), p.x, p.y);
    return PhysicalSize{extent(r->size.width * s), extent(r->size.height * s)};
  });
}

Result<std::optional<Monitor>> WindowControl::primary_monitor() {
  return on_main<Result<std::optional<Monitor>>>([&]() -> Result<std::optional<Monitor>> {
    TALVEX_WINDOW_CALL(WindowCall::PrimaryMonitor, std::string());
    auto all = monitors();
    if (!all.ok()) return talvex::fail(all.error());
    if (all->empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(all->front());
  });
}

Result<std::string> WindowControl::url(const std::string& label) {
  return on_main<Result<std::string>>([&]() -> Result<std::string> {
    TALVEX_WINDOW_CALL(WindowCall::Url, label);
    auto r = record(label);
    if (!r.ok()) return talvex::fail(r.error());
    if (r->url.find("://") != std::string::npos || r->url.starts_with("about:")) return r->url;
    const auto& origins = app_.context().local_origins;
    const std::string origin = origins.empty() ? "talvex://localhost" : origins.front();
    return origin + (r->url.starts_with("/") ? "" : "/") + r->url;
  });
}

Status WindowControl::navigate(const std::string& label, const std::string& url) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Navigate, label);
    return app_.navigate(label, url);
  });
}

Status WindowControl::show(const std::string& label) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Show, label);
    return app_.set_visible(label, true);
  });
}

Status WindowControl::hide(const std::string& label) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Hide, label);
    return app_.set_visible(label, false);
  });
}

Status WindowControl::set_focus(const std::string& label) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Focus, label);
    return app_.set_focus(label);
  });
}

Status WindowControl::unminimize(const std::string& label) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Unminimize, label);
    return app_.set_window_property(label, "minimized", false);
  });
}

Status WindowControl::unmaximize(const std::string& label) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::Unmaximize, label);
    return app_.set_window_property(label, "maximized", false);
  });
}

Status WindowControl::set_size(const std::string& label, Size logical) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetSize, label);
    return app_.set_size(label, logical);
  });
}

Status WindowControl::set_position(const std::string& label, Point logical) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetPosition, label);
    return moved(label, app_.set_position(label, logical));
  });
}

Status WindowControl::set_physical_position(const std::string& label, PhysicalPosition position) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetPosition, label);
    const auto all = monitors();
    // The scale of the monitor the pixel lies on.
    double s = 1;
    if (all.ok() && !all->empty()) {
      s = all->front().scale_factor;
      for (const auto& m : *all) {
        if (position.x >= m.position.x && position.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
            position.y >= m.position.y && position.y < m.position.y + static_cast<std::int64_t>(m.size.height)) {
          s = m.scale_factor;
          break;
        }
      }
      if (!(s > 0)) s = 1;
    }
    return moved(label, app_.set_position(label, Point{position.x / s, position.y / s}));
  });
}

Status WindowControl::set_background_color(const std::string& label, Rgba c) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetBackgroundColor, label);
    return app_.set_window_property(label, "backgroundColor", nlohmann::json::array({c.r, c.g, c.b, c.a}));
  });
}

Status WindowControl::set_webview_background_color(const std::string& label, Rgba c) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetWebviewBackgroundColor, label);
    return app_.set_window_property(label, "webviewBackgroundColor", nlohmann::json::array({c.r, c.g, c.b, c.a}));
  });
}

Status WindowControl::set_property(const std::string& label, const std::string& name, nlohmann::json value) {
  return on_main<Status>([&]() -> Status {
    TALVEX_WINDOW_CALL(WindowCall::SetProperty, label);
    return app_.set_window_property(label, name, std::move(value));
  });
}

Status WindowControl::moved(const std::string& label, Status status) {
  if (status.ok()) raise(WindowEvent{label, "moved", {}});
  return status;
}

void WindowControl::on_window_event(const std::string& label, Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(label, std::move(listener));
}

void WindowControl::raise(const WindowEvent& event) {
  // Delivered through the loop, as the desktop's own events are: never
  // inside the call that caused it, and only to the listeners there were
  // when it happened.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    const auto [from, to] = listeners_.equal_range(event.label);
    for (auto it = from; it != to; ++it) targets.push_back(it->second);
  }
  (void)app_.run_on_main_thread([this, event, targets = std::move(targets)] {
    for (const auto& l : targets) l(event);
    app_.window_event(event);
  });
}

void WindowControl::on_close_requested(const std::string& label, CloseListener listener) {
  std::lock_guard lock(mutex_);
  close_listeners_.emplace(label, std::move(listener));
}

bool WindowControl::close_prevented(const std::string& label) {
  std::vector<CloseListener> targets;
  {
    std::lock_guard lock(mutex_);
    const auto [from, to] = close_listeners_.equal_range(label);
    for (auto it = from; it != to; ++it) targets.push_back(it->second);
  }
  bool prevent = false;
  for (const auto& l : targets) l(label, prevent);
  return prevent;
}

bool WindowControl::request_close(const std::string& label) {
  if (close_prevented(label)) return true;
  (void)app_.close_window(label);
  return false;
}

#undef TALVEX_WINDOW_CALL

}  // namespace talvex::runtime
