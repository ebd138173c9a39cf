#include "commands/table.h"

#include <string>
#include <unordered_map>

namespace talvex::commands {
namespace {

using T = ArgType;

std::vector<Row> make_table() {
  return {
    {"secure_storage_save", Owner::AppCore, Mode::Sync, {{"key", T::Text}, {"value", T::Text}}},
    {"secure_storage_get", Owner::AppCore, Mode::Sync, {{"key", T::Text}}},
    {"secure_storage_remove", Owner::AppCore, Mode::Sync, {{"key", T::Text}}},
    {"secure_storage_exists", Owner::AppCore, Mode::Sync, {{"key", T::Text}}},
    {"secure_storage_keys_with_prefix", Owner::AppCore, Mode::Sync, {{"prefix", T::Text}}},
    {"restart_app", Owner::AppCore, Mode::Sync, {}},
    {"get_app_info", Owner::AppCore, Mode::Sync, {}},
    {"get_app_version", Owner::AppCore, Mode::Sync, {}},
    {"get_device_identity", Owner::AppCore, Mode::Sync, {}},
    {"greet", Owner::AppCore, Mode::Sync, {{"name", T::Text}}},
    {"get_notch_layout", Owner::Shell, Mode::Sync, {}},
    {"open_dashboard", Owner::Shell, Mode::Sync, {{"path", T::Text, true}}},
    {"start_auth_loopback", Owner::Shell, Mode::Sync, {{"state", T::Text}}},
    {"open_connect_window", Owner::Shell, Mode::Sync, {{"path", T::Text}}},
    {"toggle_dashboard", Owner::Shell, Mode::Sync, {{"path", T::Text, true}}},
    {"show_main_bar", Owner::Shell, Mode::Sync, {}},
    {"hide_main_bar", Owner::Shell, Mode::Sync, {}},
    {"set_bar_popover_expanded", Owner::Shell, Mode::Sync, {{"expanded", T::Bool}}},
    {"set_bar_eye_view_tall", Owner::Shell, Mode::Sync, {{"tall", T::Bool}}},
    {"set_privacy_mode", Owner::Shell, Mode::Sync, {{"on", T::Bool}}},
    {"get_privacy_mode", Owner::Shell, Mode::Sync, {}},
    {"set_bar_moveable", Owner::Shell, Mode::Sync, {{"moveable", T::Bool}}},
    {"move_window", Owner::Shell, Mode::Sync, {{"direction", T::Text}, {"step", T::I32}}},
    {"set_bar_always_on_top", Owner::Shell, Mode::Sync, {{"enabled", T::Bool}}},
    {"set_hide_dock_icon", Owner::Shell, Mode::Sync, {{"hide", T::Bool}}},
    {"set_content_protection_stealth", Owner::Shell, Mode::Sync, {{"enabled", T::Bool}}},
    {"get_content_protection_stealth", Owner::Shell, Mode::Sync, {}},
    {"inspect_dropped_path", Owner::Shell, Mode::Sync, {{"path", T::Text}}},
    {"position_main_window_top_center", Owner::Shell, Mode::Sync, {{"overlay", T::Bool, true}}},
    {"read_dropped_file", Owner::Shell, Mode::Sync, {{"path", T::Text}}},
    {"resolve_dropped_file", Owner::Shell, Mode::Sync, {{"path", T::Text}}},
    {"set_bar_first_run_modal", Owner::Shell, Mode::Sync, {{"active", T::Bool}}},
    {"set_bar_first_run_overlay", Owner::Shell, Mode::Sync, {{"active", T::Bool}}},
    {"set_bar_notch_style", Owner::Shell, Mode::Sync, {{"notchStyle", T::Bool}}},
    {"set_bar_window_position", Owner::Shell, Mode::Sync, {{"x", T::I32}, {"y", T::I32}}},
    {"sync_bar_notch_show", Owner::Shell, Mode::Sync, {{"force", T::Bool, true}}},
    {"toggle_main_bar", Owner::Shell, Mode::Sync, {}},
    {"island_mode", Owner::Island, Mode::Sync, {}},
    {"island_set_mode", Owner::Island, Mode::Sync, {{"island", T::Bool}}},
    {"island_eyes", Owner::Island, Mode::Sync, {}},
    {"island_set_eyes", Owner::Island, Mode::Sync, {{"eyes", T::Bool}}},
    {"island_update", Owner::Island, Mode::Sync, {{"state", T::Json}}},
    {"check_microphone_permission", Owner::Speech, Mode::Sync, {}},
    {"request_microphone_permission", Owner::Speech, Mode::Async, {}},
    {"open_microphone_settings", Owner::Speech, Mode::Sync, {}},
    {"open_activity_permission_settings", Owner::Speech, Mode::Sync, {{"capability", T::Text}}},
    {"start_system_audio_capture", Owner::Speech, Mode::Sync, {}},
    {"stop_system_audio_capture", Owner::Speech, Mode::Sync, {}},
    {"get_audio_capture_status", Owner::Speech, Mode::Sync, {}},
    {"get_captured_audio", Owner::Speech, Mode::Sync, {}},
    {"clear_audio_buffer_cmd", Owner::Speech, Mode::Sync, {}},
    {"get_audio_rms_level", Owner::Speech, Mode::Sync, {}},
    {"start_voice_segment_capture", Owner::Speech, Mode::Sync, {}},
    {"stop_voice_segment_capture", Owner::Speech, Mode::Sync, {}},
    {"poll_voice_segment", Owner::Speech, Mode::Sync, {}},
    {"peek_captured_audio", Owner::Speech, Mode::Sync, {{"offset", T::U64}}},
    {"peek_voice_utterance", Owner::Speech, Mode::Sync, {{"id", T::U64}, {"offset", T::U64}}},
    {"split_voice_utterance", Owner::Speech, Mode::Sync, {}},
    {"voice_out_speak", Owner::Speech, Mode::Sync, {{"job", T::Record, false, "SpeakJob"}}},
    {"voice_out_stop", Owner::Speech, Mode::Sync, {}},
    {"voice_out_drop_pending", Owner::Speech, Mode::Sync, {}},
    {"voice_out_pause", Owner::Speech, Mode::Sync, {}},
    {"voice_out_resume", Owner::Speech, Mode::Sync, {}},
    {"voice_out_set_volume", Owner::Speech, Mode::Sync, {{"level", T::F32}}},
    {"voice_out_configure_barge_in", Owner::Speech, Mode::Sync, {{"enabled", T::Bool}, {"minSpeechMs", T::U64}}},
    {"voice_out_status", Owner::Speech, Mode::Sync, {}},
    {"configure_vad", Owner::Speech, Mode::Sync, {{"config", T::Record, false, "VadSettingsPayload"}}},
    {"get_vad_config", Owner::Speech, Mode::Sync, {}},
    {"list_audio_input_devices", Owner::Speech, Mode::Async, {}},
    {"list_audio_output_devices", Owner::Speech, Mode::Async, {}},
    {"select_audio_input_device", Owner::Speech, Mode::Sync, {{"deviceId", T::Text, true}}},
    {"get_selected_audio_input_device", Owner::Speech, Mode::Sync, {}},
    {"download_local_whisper_model", Owner::Speech, Mode::Async, {{"model", T::Text, true}}},
    {"get_local_whisper_status", Owner::Speech, Mode::Async, {{"model", T::Text, true}}},
    {"preload_local_whisper", Owner::Speech, Mode::Async, {{"model", T::Text, true}}},
    {"transcribe_audio_local", Owner::Speech, Mode::Async, {{"args", T::Record, false, "TranscribeArgs"}, {"model", T::Text, true}}},
    {"tts_elevenlabs_speak", Owner::Speech, Mode::Async, {{"args", T::Record, false, "ElevenLabsTtsArgs"}}},
    {"hexarn_local_start", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_stop", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_set_api_key", Owner::Agent, Mode::Async, {{"key", T::Text, true}}},
    {"hexarn_local_set_agent_login", Owner::Agent, Mode::Async, {{"endpoint", T::Text}, {"token", T::Text, true}}},
    {"hexarn_local_status", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_port", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_relay_pairing", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_create_session", Owner::Agent, Mode::Async, {{"systemPrompt", T::Text, true}}},
    {"hexarn_local_chat_stream", Owner::Agent, Mode::Async, {{"sessionId", T::Text}, {"message", T::Text}, {"images", T::TextList, true}, {"onEvent", T::Channel}}},
    {"hexarn_local_cancel_turn", Owner::Agent, Mode::Async, {}},
    {"hexarn_local_send_control", Owner::Agent, Mode::Async, {{"line", T::Json}}},
    {"island_relay_status", Owner::Agent, Mode::Async, {}},
    {"island_chrome_link", Owner::Agent, Mode::Async, {{"step", T::Text}}},
    {"hexarn_jobs_watch", Owner::Agent, Mode::Async, {{"onEvent", T::Channel}}},
    {"hexarn_jobs_list", Owner::Agent, Mode::Async, {}},
    {"hexarn_job_stop", Owner::Agent, Mode::Async, {{"runId", T::Text}}},
    {"hexarn_job_answer", Owner::Agent, Mode::Async, {{"runId", T::Text}, {"text", T::Text}}},
    {"hexarn_job_reveal", Owner::Agent, Mode::Async, {{"path", T::Text}}},
    {"hexarn_connector_exec", Owner::Agent, Mode::Async, {{"connector", T::Text}, {"action", T::Text}, {"params", T::Json}, {"auth", T::Json}}},
    {"hexarn_local_sync_connectors", Owner::Agent, Mode::Async, {{"connectors", T::TextList, true}}},
    {"hexarn_auth_login", Owner::Agent, Mode::Async, {}},
    {"capture_to_base64", Owner::Activity, Mode::Async, {}},
    {"capture_all_screens", Owner::Activity, Mode::Async, {}},
    {"start_screen_capture", Owner::Activity, Mode::Async, {}},
    {"capture_selected_area", Owner::Activity, Mode::Async, {{"x", T::I32}, {"y", T::I32}, {"width", T::U32}, {"height", T::U32}}},
    {"close_overlay_window", Owner::Activity, Mode::Async, {}},
    {"get_monitors_info", Owner::Activity, Mode::Async, {}},
    {"capture_screenshot_to_file", Owner::Activity, Mode::Async, {{"options", T::Record, true, "CaptureOptions"}}},
    {"capture_window_screenshot", Owner::Activity, Mode::Async, {{"matcher", T::Record, false, "WindowMatcher"}, {"options", T::Record, true, "CaptureOptions"}}},
    {"list_windows", Owner::Activity, Mode::Async, {}},
    {"reset_capture_turn", Owner::Activity, Mode::Async, {}},
    {"ocr_image_path", Owner::Activity, Mode::Async, {{"path", T::Text}}},
    {"ocr_screen", Owner::Activity, Mode::Async, {}},
    {"get_ambient_capture_settings", Owner::Activity, Mode::Sync, {}},
    {"set_ambient_capture_settings", Owner::Activity, Mode::Sync, {{"screenshotEnabled", T::Bool, true}, {"ocrEnabled", T::Bool, true}, {"maxOcrChars", T::U64, true}}},
    {"get_ambient_capture_status", Owner::Activity, Mode::Sync, {}},
    {"start_screenshot_timer", Owner::Activity, Mode::Async, {{"intervalSecs", T::U64}, {"jitter", T::Bool}}},
    {"stop_screenshot_timer", Owner::Activity, Mode::Async, {}},
    {"screenshot_timer_status", Owner::Activity, Mode::Sync, {}},
    {"get_active_app_context", Owner::Activity, Mode::Sync, {}},
    {"activity_standup", Owner::Activity, Mode::Async, {{"hoursBack", T::U32, true}, {"characterId", T::Text, true}}},
    {"activity_tracker_start", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_stop", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_snapshot", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_live_state", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_today_summary", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_last_n_hours", Owner::Activity, Mode::Async, {{"hours", T::U64}}},
    {"activity_tracker_last_n_minutes", Owner::Activity, Mode::Async, {{"minutes", T::U64}}},
    {"activity_tracker_is_running", Owner::Activity, Mode::Async, {}},
    {"activity_tracker_available_dates", Owner::Activity, Mode::Async, {}},
    {"activity_live_state_sqlite", Owner::Activity, Mode::Async, {}},
    {"activity_sessions_sqlite", Owner::Activity, Mode::Async, {{"fromMs", T::I64, true}, {"toMs", T::I64, true}, {"limit", T::U64, true}}},
    {"activity_search_frames", Owner::Activity, Mode::Async, {{"query", T::Text}, {"fromMs", T::I64, true}, {"toMs", T::I64, true}, {"limit", T::U64, true}}},
    {"voice_memory_store_exchange", Owner::Memory, Mode::Async, {{"userText", T::Text}, {"aiSummary", T::Text}, {"labels", T::TextList}, {"importance", T::F32}, {"sessionId", T::Text}, {"namespace", T::Text, true}, {"characterId", T::Text, true}}},
    {"voice_memory_recall", Owner::Memory, Mode::Async, {{"queryText", T::Text}, {"limit", T::U64}, {"namespace", T::Text, true}, {"characterId", T::Text, true}}},
    {"set_active_character_id", Owner::Memory, Mode::Sync, {{"characterId", T::Text, true}}},
    {"voice_memory_recall_for_app", Owner::Memory, Mode::Async, {{"appName", T::Text}, {"url", T::Text, true}, {"characterId", T::Text, true}, {"limit", T::U64, true}}},
    {"recall_unified_context", Owner::Memory, Mode::Async, {{"queryText", T::Text}, {"characterId", T::Text, true}, {"voiceLimit", T::U64, true}, {"activityLimit", T::U64, true}, {"alertLimit", T::U64, true}}},
    {"get_voice_hygiene_state", Owner::Voice, Mode::Async, {}},
    {"set_quiet_mode", Owner::Voice, Mode::Sync, {{"manual", T::Bool}, {"autoDetect", T::Bool}}},
    {"set_speech_escape_armed", Owner::Voice, Mode::Sync, {{"armed", T::Bool}}},
    {"dictation_configure", Owner::Voice, Mode::Sync, {{"enabled", T::Bool}, {"chord", T::Text}, {"vocabulary", T::Text}, {"blocklist", T::Text}}},
    {"dictation_insert", Owner::Voice, Mode::Async, {{"session", T::U64}, {"text", T::Text}, {"language", T::Text, true}}},
    {"dictation_cancel", Owner::Voice, Mode::Sync, {{"session", T::U64}, {"message", T::Text, true}}},
    {"talvex_voice_start", Owner::Voice, Mode::Async, {}},
    {"talvex_voice_stop", Owner::Voice, Mode::Async, {}},
    {"talvex_voice_status", Owner::Voice, Mode::Async, {}},
    {"talvex_voice_send", Owner::Voice, Mode::Async, {{"method", T::Text}, {"params", T::Json, true}}},
    {"talvex_voice_install", Owner::Voice, Mode::Async, {}},
    {"talvex_voice_uninstall", Owner::Voice, Mode::Async, {}},
    {"cursor_backend_name", Owner::Overlay, Mode::Sync, {}},
    {"cursor_move_to", Owner::Overlay, Mode::Sync, {{"x", T::I32}, {"y", T::I32}}},
    {"cursor_move_relative", Owner::Overlay, Mode::Sync, {{"dx", T::I32}, {"dy", T::I32}}},
    {"cursor_click", Owner::Overlay, Mode::Sync, {{"button", T::Enum, true}}},
    {"cursor_drag", Owner::Overlay, Mode::Sync, {{"fromX", T::I32}, {"fromY", T::I32}, {"toX", T::I32}, {"toY", T::I32}, {"button", T::Enum, true}}},
    {"cursor_scroll", Owner::Overlay, Mode::Sync, {{"amount", T::I32}, {"axis", T::Enum, true}}},
    {"keyboard_type", Owner::Overlay, Mode::Sync, {{"text", T::Text}}},
    {"keyboard_type_fields", Owner::Overlay, Mode::Sync, {{"fields", T::TextList}}},
    {"keyboard_paste", Owner::Overlay, Mode::Sync, {{"text", T::Text}}},
    {"keyboard_key", Owner::Overlay, Mode::Sync, {{"name", T::Text}}},
    {"begin_agent_fill", Owner::Overlay, Mode::Sync, {}},
    {"end_agent_fill", Owner::Overlay, Mode::Sync, {}},
    {"cursor_takeback_status", Owner::Overlay, Mode::Sync, {}},
    {"cursor_takeback_resume", Owner::Overlay, Mode::Sync, {}},
    {"cursor_takeback_stop", Owner::Overlay, Mode::Sync, {}},
    {"visual_overlay_capture", Owner::Overlay, Mode::Async, {{"maxEdge", T::U32, true}}},
    {"visual_overlay_draw", Owner::Overlay, Mode::Async, {{"batch", T::Json}}},
    {"visual_overlay_clear", Owner::Overlay, Mode::Async, {}},
    {"visual_overlay_command", Owner::Overlay, Mode::Async, {{"command", T::Json}}},
    {"visual_overlay_ready", Owner::Overlay, Mode::Async, {}},
    {"visual_overlay_idle", Owner::Overlay, Mode::Async, {{"seq", T::U64}}},
    {"visual_overlay_set_interactive", Owner::Overlay, Mode::Async, {{"rects", T::RecordList, false, "Rect"}}},
    {"visual_overlay_notify", Owner::Overlay, Mode::Async, {{"notice", T::Json}}},
    {"visual_overlay_replay", Owner::Overlay, Mode::Async, {{"request", T::Record, false, "ReplayRequest"}}},
    {"visual_overlay_drawings", Owner::Overlay, Mode::Async, {}},
    {"visual_overlay_forget_drawings", Owner::Overlay, Mode::Async, {}},
    {"hold_to_talk_set_enabled", Owner::Overlay, Mode::Sync, {{"enabled", T::Bool}}},
    {"character_list", Owner::Characters, Mode::Async, {{"shallow", T::Bool, true}}},
    {"character_refresh", Owner::Characters, Mode::Async, {}},
    {"character_get", Owner::Characters, Mode::Async, {{"fileName", T::Text}}},
    {"character_create", Owner::Characters, Mode::Async, {{"dto", T::Record, false, "CreateCharacterDto"}}},
    {"character_save", Owner::Characters, Mode::Async, {{"character", T::Record, false, "Character"}}},
    {"character_delete", Owner::Characters, Mode::Async, {{"fileName", T::Text}}},
    {"character_rename", Owner::Characters, Mode::Async, {{"oldName", T::Text}, {"newName", T::Text}}},
    {"character_import_png", Owner::Characters, Mode::Async, {{"sourcePath", T::Text}}},
    {"character_import_json", Owner::Characters, Mode::Async, {{"sourcePath", T::Text}}},
    {"character_export_json", Owner::Characters, Mode::Async, {{"fileName", T::Text}, {"targetPath", T::Text}}},
    {"character_export_png", Owner::Characters, Mode::Async, {{"fileName", T::Text}, {"targetPath", T::Text}}},
    {"character_get_avatar", Owner::Characters, Mode::Async, {{"fileName", T::Text}}},
    {"character_default_expressions", Owner::Characters, Mode::Async, {}},
    {"character_list_expressions", Owner::Characters, Mode::Async, {{"fileName", T::Text}}},
    {"character_get_expression", Owner::Characters, Mode::Async, {{"fileName", T::Text}, {"label", T::Text}}},
    {"character_import_sprite", Owner::Characters, Mode::Async, {{"dto", T::Record, false, "ImportSpriteDto"}}},
    {"character_import_sprite_folder", Owner::Characters, Mode::Async, {{"dto", T::Record, false, "ImportSpriteFolderDto"}}},
    {"execute_extension_command", Owner::Extensions, Mode::Async, {{"extensionSlug", T::Text}, {"command", T::Text}, {"args", T::Json}}},
    {"list_extensions", Owner::Extensions, Mode::Async, {}},
    {"get_extension_info", Owner::Extensions, Mode::Async, {{"extensionSlug", T::Text}}},
    {"install_extension", Owner::Extensions, Mode::Async, {{"extensionSlug", T::Text}, {"version", T::Text, true}, {"sourceUrl", T::Text, true}}},
    {"uninstall_extension", Owner::Extensions, Mode::Async, {{"extensionSlug", T::Text}}},
    {"start_extension_host", Owner::Extensions, Mode::Async, {}},
    {"stop_extension_host", Owner::Extensions, Mode::Async, {}},
    {"get_extension_host_status", Owner::Extensions, Mode::Async, {}},
    {"get_inngest_connection_status", Owner::Extensions, Mode::Async, {}},
    {"background_list", Owner::Extensions, Mode::Async, {}},
    {"background_get", Owner::Extensions, Mode::Async, {{"id", T::Text}}},
    {"background_refresh", Owner::Extensions, Mode::Async, {}},
    {"marketplace_extension_install_from_zip", Owner::Extensions, Mode::Async, {{"slug", T::Text}, {"zipBase64", T::Text}}},
    {"marketplace_extension_list_installed", Owner::Extensions, Mode::Async, {}},
    {"marketplace_extension_uninstall", Owner::Extensions, Mode::Async, {{"slug", T::Text}}},
  };
}

}  // namespace

const std::vector<Row>& command_table() {
  static const std::vector<Row> table = make_table();
  return table;
}

const Row* find_row(std::string_view name) {
  // Keyed by the exact bytes: no folding, trimming or prefix matching.
  static const std::unordered_map<std::string_view, const Row*> index = [] {
    std::unordered_map<std::string_view, const Row*> map;
    for (const Row& row : command_table()) map.emplace(row.name, &row);
    return map;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string_view owner_name(Owner owner) {
  switch (owner) {
    case Owner::AppCore: return "app core";
    case Owner::Shell: return "shell";
    case Owner::Island: return "island";
    case Owner::Speech: return "speech";
    case Owner::Agent: return "agent";
    case Owner::Activity: return "activity";
    case Owner::Memory: return "memory";
    case Owner::Voice: return "voice";
    case Owner::Overlay: return "overlay";
    case Owner::Characters: return "characters";
    case Owner::Extensions: return "extensions";
  }
  return "?";
}

std::string_view mode_name(Mode mode) { return mode == Mode::Sync ? "sync" : "async"; }

std::string describe_arg(const ArgSpec& spec) {
  std::string out;
  switch (spec.type) {
    case T::Text: out = "text"; break;
    case T::Bool: out = "bool"; break;
    case T::I32: out = "i32"; break;
    case T::U32: out = "u32"; break;
    case T::U64: out = "u64"; break;
    case T::I64: out = "i64"; break;
    case T::F32: out = "f32"; break;
    case T::Json: out = "json"; break;
    case T::TextList: out = "list of text"; break;
    case T::Enum: out = "enum"; break;
    case T::Record: out = "record " + std::string(spec.record); break;
    case T::RecordList: out = "list of record " + std::string(spec.record); break;
    case T::Channel: out = "channel"; break;
  }
  if (spec.optional) out += '?';
  return out;
}

}  // namespace talvex::commands
