#include "shell/global_shortcut.h"

#include "common/log.h"

namespace talvex::shell {
namespace {
constexpr const char* kGlobalShortcutTarget = "talvex_lib::runtime::global_shortcut";
}  // namespace

GlobalShortcut::GlobalShortcut(ShortcutHandler handler, std::shared_ptr<platform::ShortcutBackend> backend)
    : handler_(std::move(handler)), backend_(std::move(backend)) {}

GlobalShortcut::~GlobalShortcut() {
  if (backend_) backend_->set_listener({});
}

void GlobalShortcut::setup(runtime::App& app) {
  {
    std::lock_guard lock(mutex_);
    app_ = &app;
  }
  std::weak_ptr<GlobalShortcut> weak = weak_from_this();
  backend_->set_listener([weak](const Shortcut& shortcut, ShortcutState state) {
    if (auto self = weak.lock()) self->deliver(shortcut, state);
  });
  if (auto s = backend_->start(app.services()); !s.ok()) log::warn(kGlobalShortcutTarget, "global shortcuts: {}", s.error());
}

void GlobalShortcut::deliver(const Shortcut& shortcut, ShortcutState state) {
  runtime::App* app;
  std::shared_ptr<ChordHandler> own;
  {
    std::lock_guard lock(mutex_);
    if (!registered_.count(shortcut)) return;
    app = app_;
    if (auto it = own_.find(shortcut); it != own_.end()) own = it->second;
  }
  if (!app || (!handler_ && !own)) return;
  // The backend reports on its own thread; the handlers touch windows.
  std::weak_ptr<GlobalShortcut> weak = weak_from_this();
  auto status = app->run_on_main_thread([weak, app, shortcut, state, own] {
    auto self = weak.lock();
    if (!self) return;
    if (self->handler_) self->handler_(*app, shortcut, state);
    if (own && *own) (*own)(*app, state);
  });
  if (!status.ok()) log::debug(kGlobalShortcutTarget, "dropped {}: {}", shortcut.to_string(), status.error());
}

Status GlobalShortcut::register_shortcut(const Shortcut& shortcut) { return register_shortcut(shortcut, {}); }

Status GlobalShortcut::register_shortcut(const Shortcut& shortcut, ChordHandler own) {
  std::lock_guard lock(mutex_);
  if (registered_.count(shortcut)) return fail(shortcut.to_string() + " is already registered");
  TALVEX_TRY(backend_->register_chord(shortcut));
  registered_.insert(shortcut);
  if (own) own_[shortcut] = std::make_shared<ChordHandler>(std::move(own));
  return {};
}

Status GlobalShortcut::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (!registered_.count(shortcut)) return fail(shortcut.to_string() + " is not registered");
  TALVEX_TRY(backend_->unregister_chord(shortcut));
  registered_.erase(shortcut);
  own_.erase(shortcut);
  return {};
}

bool GlobalShortcut::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return registered_.count(shortcut) != 0;
}

std::shared_ptr<GlobalShortcut> global_shortcut(const runtime::App& app) {
  return std::dynamic_pointer_cast<GlobalShortcut>(app.plugin(kGlobalShortcutPlugin));
}

}  // namespace talvex::shell
