#pragma once
// The voice program as a child process: start, stop, status and requests.
// Its two readers (standard output through the line protocol, standard
// error into the log) are services of their own.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/json_value.h"
#include "common/result.h"
#include "voice/talvex_voice_state.h"

namespace talvex::runtime {
class App;
class Services;
}  // namespace talvex::runtime

namespace talvex::voice {

using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvReader process_env_reader();

// What the voice program works through; `app_voice_host` binds the
// application's services, its events to every listener and the keep-awake
// lease.
struct VoiceHost {
  runtime::Services* services = nullptr;
  std::function<Status(const std::string& name, std::string payload)> emit;
  std::function<void()> touch_activity;
  std::function<void()> end_lease;
  EnvReader env;
};
VoiceHost app_voice_host(runtime::App& app);

const char* status_text(VoiceProgramStatus status);
// {"status":"error","error":"binary path not set"}
std::string voice_status_json(VoiceProgramStatus status, const std::optional<std::string>& error);
std::pair<VoiceProgramStatus, std::optional<std::string>> snapshot_voice_status(const TalvexVoiceRecord& record);
std::string voice_status_snapshot_json(const TalvexVoiceRecord& record);

// Sets the status, then the last error, each in its own lock hold.
void set_status_and_error(TalvexVoiceRecord& record, VoiceProgramStatus status, std::optional<std::string> error);

// Answers the snapshot after the attempt.
std::string talvex_voice_start(TalvexVoiceRecord& record, const VoiceHost& host);
void stop_voice_program(TalvexVoiceRecord& record, const VoiceHost& host);
// The result of the program's answer, or the request's error text.
Result<json::Value> talvex_voice_send(TalvexVoiceRecord& record, const VoiceHost& host, const std::string& method,
                                      const std::optional<json::Value>& params);

}  // namespace talvex::voice
