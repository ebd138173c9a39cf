#include "shell/links.h"

#include <system_error>
#include <thread>

namespace talvex::shell {
namespace {

struct ShellLinksState {
  ShellLinks links;
};

Status start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace

void install_shell_links(runtime::App& app, ShellLinks links) {
  if (!links.island) links.island = std::make_shared<InactiveIsland>();
  if (!links.set_eye_awake) links.set_eye_awake = [](bool) {};
  if (!links.start_thread) links.start_thread = start_detached;
  app.manage(std::make_shared<ShellLinksState>(ShellLinksState{std::move(links)}));
}

ShellLinks& shell_links(runtime::App& app) {
  if (auto state = app.try_state<ShellLinksState>()) return state->links;
  install_shell_links(app, {});
  return app.try_state<ShellLinksState>()->links;
}

}  // namespace talvex::shell
