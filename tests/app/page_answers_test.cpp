// One real answer of each command the pages read, and one payload of each
// event those calls send, from the assembled program: the pages type-check
// the recording (web/src/bridge/recorded/answers.ts) against the answer and
// event types they use, and their fake bridge answers from it. This test
// fails when what the native side answers has changed shape since the
// recording; TALVEX_RECORD_ANSWERS=1 writes it again.

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/app_memory.h"
#include "app/assembly.h"
#include "app/deep_link.h"
#include "app/setup.h"
#include "common/log.h"
#include "memory/voice_memory_store.h"
#include "runtime/test_support.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct RecordedCall {
  const char* command;
  const char* args;
};

// In order: the calls that put something in place come first, so the
// readers after them answer with a member of each kind. "@ROOT@" in the
// arguments is the scratch data folder, "@ANSWER name@" the recorded answer
// of an earlier call. Left out: what acts on the real
// desktop or a device (pointer, keyboard, screen captures, the microphone),
// what opens windows or programs outside the test (settings panes, the
// browser, a restart), what needs the network (downloads, the outside voice,
// the marketplace) and the agent tool's and the voice program's streams.
constexpr RecordedCall kRecordedCalls[] = {
    {"secure_storage_save", R"({"key": "talvex.recorded", "value": "kept"})"},
    {"secure_storage_exists", R"({"key": "talvex.recorded"})"},
    {"secure_storage_get", R"({"key": "talvex.recorded"})"},
    {"secure_storage_keys_with_prefix", R"({"prefix": "talvex."})"},
    {"secure_storage_save", R"({"key": "talvex.recorded.gone", "value": "brief"})"},
    {"secure_storage_remove", R"({"key": "talvex.recorded.gone"})"},
    {"set_privacy_mode", R"({"on": true})"},
    {"get_privacy_mode", "{}"},
    {"set_privacy_mode", R"({"on": false})"},
    {"set_content_protection_stealth", R"({"enabled": false})"},
    {"get_content_protection_stealth", "{}"},
    {"get_app_info", "{}"},
    {"get_app_version", "{}"},
    {"get_device_identity", "{}"},
    {"get_notch_layout", "{}"},
    {"set_bar_popover_expanded", R"({"expanded": false})"},
    {"set_bar_eye_view_tall", R"({"tall": false})"},
    {"set_bar_moveable", R"({"moveable": false})"},
    {"set_hide_dock_icon", R"({"hide": false})"},
    {"set_bar_first_run_modal", R"({"active": false})"},
    {"set_bar_notch_style", R"({"notchStyle": true})"},
    {"inspect_dropped_path", R"({"path": "@ROOT@/dropped.txt"})"},
    {"resolve_dropped_file", R"({"path": "@ROOT@/dropped.txt"})"},
    {"island_mode", "{}"},
    {"island_set_mode", R"({"island": false})"},
    {"island_eyes", "{}"},
    {"island_set_eyes", R"({"eyes": true})"},
    {"island_update", R"({"state": {"status": "idle"}})"},
    {"island_relay_status", "{}"},
    {"check_microphone_permission", "{}"},
    {"list_audio_input_devices", "{}"},
    {"list_audio_output_devices", "{}"},
    {"get_selected_audio_input_device", "{}"},
    {"select_audio_input_device", R"({"deviceId": null})"},
    {"get_audio_rms_level", "{}"},
    {"clear_audio_buffer_cmd", "{}"},
    {"get_vad_config", "{}"},
    {"configure_vad", R"({"config": {"enabled": true, "hopSize": 1024, "sensitivityRms": 0.012, "peakThreshold": 0.035, "silenceChunks": 45, "minSpeechChunks": 7, "preSpeechChunks": 12, "noiseGateThreshold": 0.003, "maxRecordingDurationSecs": 180}})"},
    {"poll_voice_segment", "{}"},
    {"split_voice_utterance", "{}"},
    {"peek_voice_utterance", R"({"id": 0, "offset": 0})"},
    {"peek_captured_audio", R"({"offset": 0})"},
    {"stop_voice_segment_capture", "{}"},
    {"stop_system_audio_capture", "{}"},
    {"dictation_configure", R"({"enabled": false, "chord": "", "vocabulary": "", "blocklist": ""})"},
    {"hold_to_talk_set_enabled", R"({"enabled": false})"},
    {"dictation_cancel", R"({"session": 0})"},
    {"dictation_insert", R"({"session": 0, "text": "hello"})"},
    {"get_local_whisper_status", "{}"},
    {"get_voice_hygiene_state", "{}"},
    {"set_quiet_mode", R"({"manual": false, "autoDetect": true})"},
    {"set_speech_escape_armed", R"({"armed": false})"},
    {"voice_out_status", "{}"},
    {"voice_out_set_volume", R"({"level": 0.5})"},
    {"voice_out_configure_barge_in", R"({"enabled": false, "minSpeechMs": 300})"},
    {"voice_out_speak", R"({"job": {"id": 1, "text": "Hello.", "provider": "system"}})"},
    {"voice_out_drop_pending", "{}"},
    {"voice_out_stop", "{}"},
    {"voice_out_resume", "{}"},
    {"talvex_voice_status", "{}"},
    {"talvex_voice_stop", "{}"},
    {"character_create", R"({"dto": {"name": "Mira", "description": "A patient guide", "personality": "calm", "first_mes": "Hello"}})"},
    {"character_list", R"({"shallow": true})"},
    {"character_get", R"({"fileName": "Mira"})"},
    {"character_get_avatar", R"({"fileName": "Mira"})"},
    {"character_default_expressions", "{}"},
    {"character_list_expressions", R"({"fileName": "Mira"})"},
    {"character_get_expression", R"({"fileName": "Mira", "label": "joy"})"},
    {"character_export_json", R"({"fileName": "Mira", "targetPath": "@ROOT@/mira.json"})"},
    {"character_export_png", R"({"fileName": "Mira", "targetPath": "@ROOT@/mira.png"})"},
    {"character_import_sprite", R"({"dto": {"file_name": "Mira", "label": "joy", "source_path": "@ROOT@/mira.png"}})"},
    {"character_import_sprite_folder", R"({"dto": {"file_name": "Mira", "source_dir": "@ROOT@"}})"},
    {"character_save", R"({"character": "@ANSWER character_get@"})"},
    {"character_import_json", R"({"sourcePath": "@ROOT@/mira.json"})"},
    {"character_import_png", R"({"sourcePath": "@ROOT@/mira.png"})"},
    {"character_refresh", "{}"},
    {"set_active_character_id", R"({"characterId": "Mira"})"},
    {"character_rename", R"({"oldName": "Mira", "newName": "Mirabel"})"},
    {"background_list", "{}"},
    {"background_refresh", "{}"},
    {"marketplace_extension_uninstall", R"({"slug": "absent"})"},
    {"activity_tracker_is_running", "{}"},
    {"activity_tracker_stop", "{}"},
    {"activity_tracker_live_state", "{}"},
    {"activity_live_state_sqlite", "{}"},
    {"activity_tracker_snapshot", "{}"},
    {"activity_tracker_today_summary", "{}"},
    {"activity_tracker_available_dates", "{}"},
    {"activity_tracker_last_n_hours", R"({"hours": 1})"},
    {"activity_tracker_last_n_minutes", R"({"minutes": 5})"},
    {"activity_sessions_sqlite", "{}"},
    {"activity_search_frames", R"({"query": "editor"})"},
    {"activity_standup", "{}"},
    {"get_active_app_context", "{}"},
    {"screenshot_timer_status", "{}"},
    {"stop_screenshot_timer", "{}"},
    {"get_ambient_capture_settings", "{}"},
    {"set_ambient_capture_settings", R"({"screenshotEnabled": false})"},
    {"get_ambient_capture_status", "{}"},
    {"voice_memory_store_exchange", R"({"userText": "What changed in the Editor today?", "aiSummary": "The review notes in the Editor.", "labels": ["plan"], "importance": 0.5, "sessionId": "recorded"})"},
    {"voice_memory_recall", R"({"queryText": "review notes", "limit": 3})"},
    {"voice_memory_recall_for_app", R"({"appName": "Editor"})"},
    {"recall_unified_context", R"({"queryText": "review"})"},
    {"marketplace_extension_list_installed", "{}"},
    {"get_extension_host_status", "{}"},
    {"get_inngest_connection_status", "{}"},
    {"cursor_takeback_status", "{}"},
    {"cursor_takeback_stop", "{}"},
    {"cursor_takeback_resume", "{}"},
    {"hexarn_local_status", "{}"},
    {"hexarn_local_port", "{}"},
    {"hexarn_jobs_list", "{}"},
    {"hexarn_local_cancel_turn", "{}"},
    {"hexarn_local_relay_pairing", "{}"},
    {"hexarn_local_stop", "{}"},
    {"visual_overlay_drawings", "{}"},
    {"visual_overlay_clear", "{}"},
    {"visual_overlay_forget_drawings", "{}"},
    {"character_delete", R"({"fileName": "Mirabel"})"},
};

// Events only native listeners hear: no page type to hold them to.
const std::set<std::string> kNativeOnlyEvents = {"deep-link://new-url"};

nlohmann::json arguments_of(const RecordedCall& call, const std::string& root, const ordered_json& answers) {
  std::string args = call.args;
  for (auto at = args.find("@ROOT@"); at != std::string::npos; at = args.find("@ROOT@", at + root.size())) {
    args.replace(at, 6, root);
  }
  constexpr std::string_view kAnswer = "\"@ANSWER ";
  if (const auto at = args.find(kAnswer); at != std::string::npos) {
    const auto end = args.find("@\"", at);
    const std::string name = args.substr(at + kAnswer.size(), end - at - kAnswer.size());
    args.replace(at, end + 2 - at, answers.value(name, ordered_json()).dump());
  }
  return nlohmann::json::parse(args);
}

// What the type check sees of a value: the kinds of its members, not their
// values (an identifier or a time differs from run to run).
ordered_json shape_of(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return "boolean";
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::array: {
      std::set<std::string> kinds;
      for (const auto& e : v) kinds.insert(shape_of(e).dump());
      ordered_json out = ordered_json::array();
      for (const auto& k : kinds) out.push_back(ordered_json::parse(k));
      return out;
    }
    case ordered_json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (const auto& [k, e] : v.items()) out[k] = shape_of(e);
      return out;
    }
    default: return "number";
  }
}

// Secrets an answer carries (a pairing token) are not written to the
// recording: their members keep their kind, not their value.
void hide_secrets(ordered_json& v) {
  if (v.is_array()) {
    for (auto& e : v) hide_secrets(e);
  } else if (v.is_object()) {
    for (auto& [k, e] : v.items()) {
      std::string key = k;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool secret = key.find("token") != std::string::npos || key.find("pairing") != std::string::npos;
      if (secret && e.is_string()) e = "(secret, not recorded)";
      else hide_secrets(e);
    }
  }
}

constexpr const char* kRecordingOpen = "// recorded:\n";
constexpr const char* kRecordingClose = "// :recorded\n";

std::string render_recording(const ordered_json& recording) {
  std::ostringstream out;
  out << "// Written by tests/app/page_answers_test.cpp (TALVEX_RECORD_ANSWERS=1 ctest -R '^app$'):\n"
         "// real answers of the native side and the events they sent. The type check\n"
         "// holds them to the pages' answer and event types; do not edit by hand.\n\n"
         "import type { Recorded } from './types';\n\n"
         "export const RECORDED = (\n"
      << kRecordingOpen << recording.dump(2) << "\n"
      << kRecordingClose << ") satisfies Recorded;\n";
  return out.str();
}

// The recording inside the file, or null when there is none.
ordered_json recorded_in(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const auto open = s.find(kRecordingOpen);
  const auto close = s.find(kRecordingClose);
  if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
  const auto from = open + std::string(kRecordingOpen).size();
  return ordered_json::parse(s.substr(from, close - from), nullptr, false);
}

TEST(PageAnswers, TheRecordingHasTheShapeOfWhatTheNativeSideAnswers) {
  const char* web = std::getenv("TALVEX_WEB_SOURCE");
  ASSERT_NE(web, nullptr) << "TALVEX_WEB_SOURCE names the pages' source folder";
  const fs::path file = fs::path(web) / "src/bridge/recorded/answers.ts";

  log::Capture quiet;
  const fs::path root = fs::temp_directory_path() / ("talvex-page-answers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto context = std::move(make_context()).value();
  context.data_root = root;
  auto built = assemble(std::make_shared<platform::SimulatedSecretStore>()).build(std::move(context));
  ASSERT_TRUE(built.ok());
  auto app = std::move(built).value();
  // The set-up step makes the tracker, the memory store and the screenshot
  // timer the activity and memory commands answer from.
  SetupServices services = default_setup_services();
  services.home = root.string();
  ASSERT_TRUE(app_setup(*app, services).ok());

  ordered_json answers = ordered_json::object();
  ordered_json events = ordered_json::object();
  {
    runtime::test::EventRecorder heard(app->events());
    const fs::path dropped = root / "dropped.txt";
    std::ofstream(dropped) << "dropped";
    const runtime::WindowEvent drop{"main", "drag-drop", {dropped.string()}};
    record_dropped_files(*app, drop);
    forward_dropped_files(*app, drop);
    for (const auto& step : kRecordedCalls) {
      const runtime::Answer a = runtime::test::invoke(*app, step.command, arguments_of(step, root.string(), answers));
      EXPECT_TRUE(a.ok) << step.command << ": " << a.json;
      if (a.ok && !answers.contains(step.command)) answers[step.command] = ordered_json::parse(a.json);
    }
    // Two events that come from outside a call: a sign-in link given to the
    // program, and a switch to an app the memory knows.
    ASSERT_TRUE(forward_command_line_links(*app, {"talvex://auth/callback?state=recorded"}, {"talvex"}).ok());
    const auto store = app->try_state<memory::VoiceMemoryState>();
    ASSERT_NE(store, nullptr);
    activity::record_app_switch(*app, {"Editor", "org.example.editor", std::nullopt}, std::nullopt, store);
    for (const auto& e : heard.all()) {
      if (kNativeOnlyEvents.count(e.name) == 0 && !events.contains(e.name)) events[e.name] = ordered_json::parse(e.payload, nullptr, false);
    }
  }
  app.reset();
  fs::remove_all(root);

  ordered_json fresh = {{"answers", answers}, {"events", events}};
  hide_secrets(fresh);
  if (const char* record = std::getenv("TALVEX_RECORD_ANSWERS"); record && std::string(record) == "1") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << render_recording(fresh);
    GTEST_SKIP() << "wrote " << file;
  }
  const ordered_json kept = recorded_in(file);
  ASSERT_FALSE(kept.is_null()) << file << " holds no recording";
  for (const char* part : {"answers", "events"}) {
    const ordered_json& now = fresh[part];
    const ordered_json& before = kept.value(part, ordered_json::object());
    for (const auto& [name, value] : now.items()) {
      ASSERT_TRUE(before.contains(name)) << part << " " << name << " is not in the recording (TALVEX_RECORD_ANSWERS=1)";
      EXPECT_EQ(shape_of(value).dump(), shape_of(before[name]).dump())
          << part << " " << name << " changed shape; TALVEX_RECORD_ANSWERS=1 writes the recording again, and the"
          << " pages' type check then says which of their types no longer fit";
    }
    for (const auto& [name, value] : before.items()) {
      EXPECT_TRUE(now.contains(name)) << part << " " << name << " is recorded but no longer answered";
    }
  }
}

}  // namespace
}  // namespace talvex::app
