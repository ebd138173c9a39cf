#include "app/updates.h"

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "platform/alert.h"
#include "platform/idle_time.h"
#include "voice/keepawake.h"

namespace talvex::app {
namespace {

std::mutex& section_mutex() {
  static std::mutex m;
  return m;
}
runtime::updater::Config& section() {
  static runtime::updater::Config config;
  return config;
}

class ProgramUpdater final : public shell::AppUpdater {
 public:
  ProgramUpdater(runtime::App& app, runtime::updater::Config config) : app_(app), config_(std::move(config)) {}

  Result<std::optional<shell::Update>> check() override {
    return runtime::updater::check(config_, runtime::updater::this_target(app_.context().version));
  }
  Result<std::string> download(const shell::Update& update) override {
    return runtime::updater::download(config_, update);
  }
  Status install(const std::string& package) override {
    TALVEX_TRY_ASSIGN(auto program, runtime::updater::running_program());
    TALVEX_TRY(runtime::updater::install(package, program));
    runtime::set_restart_program(program);
    return {};
  }
  void restart() override { app_.request_restart(); }

 private:
  runtime::App& app_;
  runtime::updater::Config config_;
};

}  // namespace

void remember_updater_section(const nlohmann::ordered_json& plugins) {
  runtime::updater::Config config;
  if (const auto it = plugins.find("updater"); it != plugins.end() && it->is_object()) {
    if (const auto e = it->find("endpoints"); e != it->end() && e->is_array() && !e->empty() && e->front().is_string()) {
      config.endpoint = e->front().get<std::string>();
    }
    if (const auto k = it->find("pubkey"); k != it->end() && k->is_string()) config.pubkey = k->get<std::string>();
  }
  std::lock_guard lock(section_mutex());
  section() = std::move(config);
}

runtime::updater::Config program_updater_config() {
  runtime::updater::Config config;
  {
    std::lock_guard lock(section_mutex());
    config = section();
  }
  if (const char* endpoint = std::getenv("TALVEX_UPDATE_ENDPOINT"); endpoint && *endpoint) config.endpoint = endpoint;
  if (const char* key = std::getenv("TALVEX_UPDATER_PUBKEY"); key && *key) config.pubkey = key;
  return config;
}

shell::UpdateLinks program_update_links(runtime::App& app) {
  // Which file runs is taken now, before anything can replace it.
  (void)runtime::updater::running_program();
  shell::UpdateLinks links;
  links.updater = std::make_shared<ProgramUpdater>(app, program_updater_config());
  if (auto gtk = platform::make_gtk_alerts()) links.alerts = std::shared_ptr<platform::Alerts>(std::move(gtk));
  links.idle = platform::make_x11_idle_time();
  // A chat turn streams from its start to its end.
  links.agent_streaming = [&app] {
    auto state = app.try_state<agent::HexarnLocalState>();
    return state && state->active_turn_count->load() != 0;
  };
  links.keepawake_deadline_ms = [] { return voice::keepawake_lease().deadline(); };
  return links;
}

}  // namespace talvex::app
