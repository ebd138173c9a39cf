#include "runtime/app.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <stdexcept>

#include <fmt/format.h>

#include "common/log.h"

namespace talvex::runtime {
namespace {

constexpr const char* kAppTarget = "talvex_lib::runtime";

}  // namespace

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

void Builder::duplicate_state(const char* type_name) {
  throw std::logic_error(fmt::format("state type {} is already managed", type_name));
}

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  parts_.window_listeners.push_back(std::move(listener));
  return *this;
}
Builder& Builder::on_webview_event(WindowEventListener listener) {
  parts_.webview_listeners.push_back(std::move(listener));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_.handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> setup) {
  parts_.setup = std::move(setup);
  return *this;
}
Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  parts_.backend = std::move(backend);
  return *this;
}
Builder& Builder::tasks_options(Tasks::Options options) {
  parts_.tasks_options = options;
  return *this;
}
Builder& Builder::services_stop_deadline(std::chrono::milliseconds deadline) {
  parts_.services_stop_deadline = deadline;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context) {
  if (context.identifier.empty()) return fail("the application context has no identifier");
  std::map<std::string, int> seen;
  for (const auto& w : context.windows) {
    if (w.label.empty()) return fail("a declared window has no label");
    if (seen[w.label]++) return fail("window label `" + w.label + "` is declared twice");
  }
  if (!parts_.backend) parts_.backend = make_headless_backend();
  return std::unique_ptr<App>(new App(std::move(*this), std::move(context)));
}

App::App(Builder&& builder, Context context)
    : context_(std::move(context)),
      paths_(context_.identifier, context_.data_root, context_.resource_dir),
      parts_(std::move(builder.parts_)),
      tasks_(std::make_unique<Tasks>(parts_.tasks_options)),
      services_(std::make_unique<Services>()),
      main_thread_(std::this_thread::get_id()) {
  events_.set_page_sink([this](const Event& e) { return parts_.backend->deliver(e); });
  parts_.backend->attach(*this);
}

App::~App() {
  shut_down_threads();
  events_.set_page_sink({});
}

void App::shut_down_threads() {
  const auto late = services_->stop_all(parts_.services_stop_deadline);
  for (const auto& name : late) log::warn(kAppTarget, "service {} was still running at exit", name);
  tasks_->shutdown();
}

std::shared_ptr<Plugin> App::plugin(const std::string& name) const {
  for (const auto& p : parts_.plugins) {
    if (p->name() == name) return p;
  }
  return nullptr;
}

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

void App::assert_main_thread(const char* where) const {
  if (on_main_thread()) return;
#ifdef TALVEX_DEBUG_CHECKS
  log::error(kAppTarget, "{} called off the main thread", where);
  std::abort();
#else
  log::error(kAppTarget, "{} called off the main thread", where);
#endif
}

Status App::run_on_main_thread(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!loop_open_) return fail("the event loop is closed");
    queue_.push_back(std::move(work));
  }
  parts_.backend->wake();
  return {};
}

namespace {

// Why a piece of work failed, from whatever it threw.
std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The waiter's side of one synchronous main-thread call. The posted closure
// owns a Completion; whether the work ran, threw, or was dropped with the
// queue, its destructor wakes the waiter.
struct SyncCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Status status;

  void finish(Status s) {
    std::lock_guard lock(mutex);
    if (done) return;
    status = std::move(s);
    done = true;
    cv.notify_all();
  }
};

struct Completion {
  std::shared_ptr<SyncCall> call;
  explicit Completion(std::shared_ptr<SyncCall> c) : call(std::move(c)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { call->finish(fail("the event loop is closed")); }
};

}  // namespace

Status App::run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!loop_open_) return fail("the event loop is closed");
  }
  std::function<void()> timed = [this, work = std::move(work)] {
    {
      std::lock_guard lock(queue_mutex_);
      if (!loop_open_) return;
    }
    try {
      work();
    } catch (...) {
      log::error(kAppTarget, "main-thread task failed: {}", describe_current_exception());
    }
  };
  if (parts_.backend->run_after(delay, timed)) return {};
  tasks().after(delay, [this, timed = std::move(timed)] { (void)run_on_main_thread(timed); });
  return {};
}

Status App::run_on_main_thread_sync(const std::function<void()>& work) {
  if (on_main_thread()) {
    try {
      work();
    } catch (...) {
      return fail(describe_current_exception());
    }
    return {};
  }
  auto call = std::make_shared<SyncCall>();
  auto completion = std::make_shared<Completion>(call);
  auto status = run_on_main_thread([completion, &work] {
    try {
      work();
      completion->call->finish({});
    } catch (...) {
      completion->call->finish(fail(describe_current_exception()));
    }
  });
  completion.reset();  // the queue holds the only other reference
  if (!status.ok()) return status;
  std::unique_lock lock(call->mutex);
  call->cv.wait(lock, [&] { return call->done; });
  return call->status;
}

void App::exit(int code) {
  auto status = run_on_main_thread([this, code] {
    bool prevented = false;
    RunEvent event{RunEventKind::ExitRequested, code, [&prevented] { prevented = true; }};
    if (on_event_) on_event_(*this, event);
    if (prevented) {
      restart_requested_ = false;
      return;
    }
    exit_pending_ = true;
    exit_code_ = code;
  });
  if (!status.ok()) log::debug(kAppTarget, "exit({}) after the loop closed", code);
}

void App::request_restart() {
  restart_requested_ = true;
  bool loop_open;
  {
    std::lock_guard lock(queue_mutex_);
    loop_open = loop_open_;
  }
  if (loop_open) {
    exit(kRestartExitCode);
    return;
  }
  if (auto s = restart_process(); !s.ok()) log::error(kAppTarget, "restart failed: {}", s.error());
}

App& keep_until_exit(std::unique_ptr<App> app) {
  static auto* kept = new std::vector<std::unique_ptr<App>>;
  kept->push_back(std::move(app));
  return *kept->back();
}

namespace {
std::mutex& restart_program_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& restart_program() {
  static std::optional<std::filesystem::path> program;
  return program;
}
}  // namespace

void set_restart_program(std::filesystem::path program) {
  std::lock_guard lock(restart_program_mutex());
  restart_program() = std::move(program);
}

Status restart_process() {
  std::string program = "/proc/self/exe";
  {
    std::lock_guard lock(restart_program_mutex());
    if (restart_program()) program = restart_program()->string();
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program starts with no signal blocked, as from a launcher; the
  // main loop blocks the termination signals it reads itself.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(program.c_str(), argv.data());
  return fail("exec " + program + " failed: " + std::strerror(errno));
}

void App::drain() {
  while (true) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(queue_);
    }
    if (batch.empty()) break;
    for (auto& work : batch) {
      try {
        work();
      } catch (...) {
        log::error(kAppTarget, "main-thread task failed: {}", describe_current_exception());
      }
    }
  }
  if (exit_pending_ && !stopped_) {
    stopped_ = true;
    // The loop has ended: nothing more is queued, and what is still queued
    // is dropped, which wakes anyone waiting for it.
    std::vector<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_mutex_);
      loop_open_ = false;
      dropped.swap(queue_);
    }
    dropped.clear();
    RunEvent event{RunEventKind::Exit, exit_code_, {}};
    try {
      if (on_event_) on_event_(*this, event);
    } catch (...) {
      log::error(kAppTarget, "the exit handler failed: {}", describe_current_exception());
    }
  }
}

void App::ready() {
  struct StartUp {
    Backend& backend;
    explicit StartUp(Backend& b) : backend(b) { backend.starting(true); }
    ~StartUp() { backend.starting(false); }
  } start_up(*parts_.backend);
  for (const auto& record : context_.windows) {
    if (auto s = create_window(record); !s.ok()) log::error(kAppTarget, "creating window {} failed: {}", record.label, s.error());
  }
  if (context_.asset_hook) context_.asset_hook(*this);
  for (const auto& p : parts_.plugins) p->setup(*this);
  if (parts_.setup) {
    if (auto s = parts_.setup(*this); !s.ok()) {
      log::error(kAppTarget, "set-up failed: {}", s.error());
      exit(101);
      return;
    }
  }
  RunEvent event{RunEventKind::Ready, 0, {}};
  if (on_event_) on_event_(*this, event);
}

int App::run(std::function<void(App&, RunEvent&)> on_event) {
  on_event_ = std::move(on_event);
  main_thread_.store(std::this_thread::get_id());
  (void)run_on_main_thread([this] { ready(); });
  parts_.backend->run([this] { drain(); }, [this] { return stopped_; });
  shut_down_threads();
  return exit_code_;
}

bool App::is_local_origin(const std::string& origin) const {
  // Calls made inside the program carry no origin.
  if (origin.empty()) return true;
  for (const auto& local : context_.local_origins) {
    if (origin == local) return true;
  }
  return false;
}

void App::invoke_plugin(Invocation&& invocation) {
  const std::string key = invocation.command;
  const std::size_t bar = key.find('|');
  if (bar == std::string::npos) {
    invocation.resolver.reject(fmt::format("Command {} not found", key));
    return;
  }
  const std::string name = key.substr(7, bar - 7);
  const std::string command = key.substr(bar + 1);
  if (!context_.plugin_access) {
    invocation.resolver.reject(fmt::format("{} not allowed", key));
    return;
  }
  PluginAccessRequest request{key, invocation.window_label, invocation.webview_label, invocation.origin,
                              is_local_origin(invocation.origin)};
  auto scopes = context_.plugin_access(request);
  if (!scopes.ok()) {
    invocation.resolver.reject(scopes.error());
    return;
  }
  const auto target = plugin(name);
  if (!target) {
    invocation.resolver.reject(fmt::format("plugin {} not found", name));
    return;
  }
  bool handled = false;
  try {
    handled = target->handle(command, std::move(invocation), *scopes);
  } catch (...) {
    const std::string why = describe_current_exception();
    log::error(kAppTarget, "plugin {} failed on {}: {}", name, command, why);
    if (!invocation.resolver.answered()) invocation.resolver.reject(why);
    return;
  }
  if (!handled) invocation.resolver.reject(fmt::format("command {} not found on plugin {}", command, name));
}

void App::invoke(Invocation&& invocation) {
  invocation.app = this;
  if (invocation.command.starts_with("plugin:")) {
    invoke_plugin(std::move(invocation));
    return;
  }
  const std::string name = invocation.command;
  // Our commands reach the file system, the keychain and child processes:
  // only our own pages may call them, never a page from elsewhere that a
  // window happened to load.
  if (!is_local_origin(invocation.origin)) {
    invocation.resolver.reject(fmt::format("Command {} is not allowed from {}", name, invocation.origin));
    return;
  }
  bool handled = false;
  if (parts_.handler) {
    try {
      handled = parts_.handler(std::move(invocation));
    } catch (...) {
      // The handler owns the invocation once it says so; a throw before that
      // leaves it here to answer.
      if (!invocation.resolver.answered()) invocation.resolver.reject(describe_current_exception());
      return;
    }
  }
  if (!handled) invocation.resolver.reject(fmt::format("Command {} not found", name));
}

namespace {

void notify_listeners(App& app, const std::vector<WindowEventListener>& listeners, const WindowEvent& event) {
  for (const auto& listener : listeners) {
    try {
      listener(app, event);
    } catch (...) {
      log::error(kAppTarget, "a {} listener failed: {}", event.kind, describe_current_exception());
    }
  }
}

}  // namespace

void App::window_event(const WindowEvent& event) { notify_listeners(*this, parts_.window_listeners, event); }

void App::webview_event(const WindowEvent& event) { notify_listeners(*this, parts_.webview_listeners, event); }

Status App::on_main(const std::function<Status()>& call) {
  if (!parts_.backend->needs_main_thread() || on_main_thread()) return call();
  Status result;
  auto ran = run_on_main_thread_sync([&] { result = call(); });
  if (!ran.ok()) return ran;
  return result;
}

Status App::create_window(WindowRecord record) {
  return on_main([&]() -> Status {
    const std::string label = record.label;
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(label)) return fail("a window with the label `" + label + "` already exists");
      windows_.emplace(label, record);
    }
    return parts_.backend->window_changed(record, WindowChange::Created);
  });
}

bool App::has_window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.count(label) != 0;
}

std::optional<WindowRecord> App::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Status App::change(const std::string& label, WindowChange what, const std::function<void(WindowRecord&)>& edit) {
  return on_main([&]() -> Status {
    WindowRecord copy;
    {
      std::lock_guard lock(windows_mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) return fail("window not found: " + label);
      edit(it->second);
      copy = it->second;
    }
    return parts_.backend->window_changed(copy, what);
  });
}

Status App::navigate(const std::string& label, const std::string& url) {
  return change(label, WindowChange::Url, [&](WindowRecord& r) { r.url = url; });
}
Status App::set_visible(const std::string& label, bool visible) {
  return change(label, WindowChange::Visibility, [&](WindowRecord& r) {
    r.visible = visible;
    if (!visible) r.focused = false;
  });
}
Status App::set_focus(const std::string& label) {
  return change(label, WindowChange::Focus, [&](WindowRecord& r) { r.focused = true; });
}
Status App::set_title(const std::string& label, const std::string& title) {
  return change(label, WindowChange::Title, [&](WindowRecord& r) { r.title = title; });
}
Status App::set_position(const std::string& label, Point position) {
  return change(label, WindowChange::Position, [&](WindowRecord& r) { r.position = position; });
}
Status App::set_size(const std::string& label, Size size) {
  return change(label, WindowChange::Size, [&](WindowRecord& r) { r.size = size; });
}
Status App::set_window_property(const std::string& label, const std::string& name, nlohmann::json value) {
  return change(label, WindowChange::Property, [&](WindowRecord& r) { r.properties[name] = std::move(value); });
}

Status App::close_window(const std::string& label) {
  return on_main([&]() -> Status {
    WindowRecord record;
    {
      std::lock_guard lock(windows_mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) return fail("window not found: " + label);
      record = std::move(it->second);
      windows_.erase(it);
    }
    return parts_.backend->window_changed(record, WindowChange::Destroyed);
  });
}

}  // namespace talvex::runtime
