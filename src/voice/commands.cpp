#include "voice/commands.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/json_write.h"
#include "runtime/app.h"
#include "voice/dictation.h"
#include "voice/hygiene.h"
#include "voice/install.h"
#include "voice/talvex_voice_state.h"
#include "voice/voice_program.h"

namespace talvex::voice {
namespace {

using StatePtr = std::shared_ptr<TalvexVoiceState>;

Result<commands::Reply> raw(Result<std::string> text) {
  if (!text.ok()) return fail(std::move(text).error());
  return commands::Reply::raw(std::move(text).value());
}

}  // namespace

// The program's commands wait on children, pipes and downloads: their
// bodies run on the blocking pool.
Status register_voice_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  const auto state = arg::state<TalvexVoiceState>("state");

  TALVEX_TRY(commands::register_blocking(
      registry, "talvex_voice_start",
      [](StatePtr s, runtime::App& app) {
        return commands::Reply::raw(talvex_voice_start(*s->record, app_voice_host(app)));
      },
      state, arg::app()));

  TALVEX_TRY(commands::register_blocking(
      registry, "talvex_voice_stop",
      [](StatePtr s, runtime::App& app) { stop_voice_program(*s->record, app_voice_host(app)); },
      state, arg::app()));

  TALVEX_TRY(registry.async(
      "talvex_voice_status", [](StatePtr s) { return commands::Reply::raw(voice_status_snapshot_json(*s->record)); },
      state));

  TALVEX_TRY(commands::register_blocking(
      registry, "talvex_voice_send",
      [](StatePtr s, runtime::App& app, std::string method,
         std::optional<json::Value> params) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto answer, talvex_voice_send(*s->record, app_voice_host(app), method, params));
        return commands::Reply::raw(json::Writer().lossless(answer).take());
      },
      state, arg::app(), arg::text("method"), arg::opt_json_value("params")));

  TALVEX_TRY(commands::register_blocking(
      registry, "talvex_voice_install",
      [](StatePtr s, runtime::App& app) {
        return raw(talvex_voice_install(*s->record, app_voice_host(app), default_install_settings()));
      },
      state, arg::app()));

  TALVEX_TRY(commands::register_blocking(
      registry, "talvex_voice_uninstall",
      [](StatePtr s, runtime::App& app) { return raw(talvex_voice_uninstall(*s->record, app_voice_host(app))); },
      state, arg::app()));
  const auto dictation = arg::state<DictationState>("state");
  TALVEX_TRY(registry.sync(
      "dictation_configure",
      [](std::shared_ptr<DictationState> s, runtime::App& app, bool enabled, std::string chord, std::string vocabulary,
         std::string blocklist) {
        // The watcher keeps the state it watches.
        static std::mutex kept_mutex;
        static std::vector<std::shared_ptr<DictationState>> kept;
        {
          std::lock_guard lock(kept_mutex);
          if (std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(s);
        }
        configure_dictation(*s, app_dictation_desktop(app), enabled, chord, vocabulary, blocklist);
      },
      dictation, arg::app(), arg::boolean("enabled"), arg::text("chord"), arg::text("vocabulary"),
      arg::text("blocklist")));

  TALVEX_TRY(commands::register_blocking(
      registry, "dictation_insert",
      [](std::shared_ptr<DictationState> s, runtime::App& app, std::uint64_t session, std::string text,
         std::optional<std::string> language) -> Result<commands::Reply> {
        try {
          const auto result = dictation_insert_text(*s, app_dictation_desktop(app), session, text, language);
          return commands::Reply::raw(result.to_json());
        } catch (const std::exception& e) {
          return fail(std::string(e.what()));
        }
      },
      dictation, arg::app(), arg::u64("session"), arg::text("text"), arg::opt_text("language")));

  TALVEX_TRY(registry.sync(
      "dictation_cancel",
      [](std::shared_ptr<DictationState> s, runtime::App& app, std::uint64_t session,
         std::optional<std::string> message) { dictation_cancel(*s, app_dictation_desktop(app), session, message); },
      dictation, arg::app(), arg::u64("session"), arg::opt_text("message")));

  TALVEX_TRY(commands::register_blocking(registry, "get_voice_hygiene_state", []() -> Result<commands::Reply> {
    try {
      return commands::Reply::raw(voice_hygiene_state_json(hygiene_state(), default_hygiene_deps()));
    } catch (const std::exception& e) {
      return fail(std::string("voice hygiene read failed: ") + e.what());
    }
  }));

  TALVEX_TRY(registry.sync(
      "set_quiet_mode",
      [](bool manual, bool automatic) {
        hygiene_state().quiet_manual.store(manual, std::memory_order_release);
        hygiene_state().quiet_auto.store(automatic, std::memory_order_release);
      },
      arg::boolean("manual"), arg::boolean("autoDetect")));

  TALVEX_TRY(registry.sync(
      "set_speech_escape_armed",
      [](runtime::App& app, bool armed) { set_speech_escape_armed(hygiene_state(), app_escape_key(app), armed); },
      arg::app(), arg::boolean("armed")));
  return {};
}

}  // namespace talvex::voice
