#pragma once
// The global-shortcut service: registers system-wide chords with a
// platform backend and hands every press and release of a registered chord
// to the one handler it was built with, on the main thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/result.h"
#include "platform/shortcut_backend.h"
#include "runtime/app.h"

namespace talvex::shell {

using platform::Shortcut;
using platform::ShortcutState;
using ShortcutHandler = std::function<void(runtime::App&, const Shortcut&, ShortcutState)>;
// A chord's own handler, called after the service's handler.
using ChordHandler = std::function<void(runtime::App&, ShortcutState)>;

inline constexpr const char* kGlobalShortcutPlugin = "global-shortcut";

class GlobalShortcut final : public runtime::Plugin, public std::enable_shared_from_this<GlobalShortcut> {
 public:
  explicit GlobalShortcut(ShortcutHandler handler,
                          std::shared_ptr<platform::ShortcutBackend> backend = platform::default_shortcut_backend());
  ~GlobalShortcut() override;

  std::string name() const override { return kGlobalShortcutPlugin; }
  void setup(runtime::App& app) override;

  // Callable from any thread. Registering a chord twice fails.
  Status register_shortcut(const Shortcut& shortcut);
  // The same, with a handler of the chord's own; it is dropped when the
  // chord is unregistered.
  Status register_shortcut(const Shortcut& shortcut, ChordHandler own);
  Status unregister_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;

 private:
  void deliver(const Shortcut& shortcut, ShortcutState state);

  ShortcutHandler handler_;
  std::shared_ptr<platform::ShortcutBackend> backend_;
  mutable std::mutex mutex_;
  std::set<Shortcut> registered_;
  std::map<Shortcut, std::shared_ptr<ChordHandler>> own_;
  runtime::App* app_ = nullptr;
};

// The service the application was built with, or nullptr.
std::shared_ptr<GlobalShortcut> global_shortcut(const runtime::App& app);

}  // namespace talvex::shell
