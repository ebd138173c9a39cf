#pragma once
// Where the voice program lives, and fetching it from the maker's download
// host into <app data>/bin with its version file beside it.

#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "voice/voice_program.h"

namespace talvex::voice {

inline constexpr const char* kVoiceBinVariable = "TALVEX_VOICE_BIN";
inline constexpr const char* kFallbackVersion = "0.3.0";
// Sent while the program downloads: {"bytes": received so far, "total": null}.
inline constexpr const char* kInstallProgressEvent = "voice:program-download";

struct VoiceInstallSettings {
  // ".../_connectors/talvex-voice"; a setting of the build.
  std::string base;
  // This build's download name: "linux_x86_64" or "linux_aarch64".
  std::string platform_tag;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds manifest_limit{30000};
  // A download that receives nothing this long fails.
  std::chrono::milliseconds stall_limit{30000};
};
VoiceInstallSettings default_install_settings();

// The override when TALVEX_VOICE_BIN is set, valid UTF-8 and not empty.
std::optional<std::filesystem::path> voice_bin_override(const EnvReader& env);
void locate_voice_program(TalvexVoiceRecord& record, const EnvReader& env, const std::filesystem::path& data_dir);

// The manifest's "version" (a string); nullopt for anything else.
std::optional<std::string> deserialize_latest_json(const std::string& body);
// base + "/versions/" + version as one segment + "/talvex-voice_" + tag.
std::string voice_program_url(const VoiceInstallSettings& settings, const std::string& version);

// Both answer the status snapshot, or the failure's text.
Result<std::string> talvex_voice_install(TalvexVoiceRecord& record, const VoiceHost& host,
                                         const VoiceInstallSettings& settings);
Result<std::string> talvex_voice_uninstall(TalvexVoiceRecord& record, const VoiceHost& host);

}  // namespace talvex::voice
