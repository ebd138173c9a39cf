// What each native command answers. Arguments come from the generated table
// (generated/command-args.ts); the two together are every command a page can
// call, and a name outside them is a type error.

import type { CommandArgs } from './generated/command-args';
import type * as R from './records';

export interface CommandAnswers {
  // application core
  secure_storage_save: null;
  secure_storage_get: string | null;
  secure_storage_remove: null;
  secure_storage_exists: boolean;
  secure_storage_keys_with_prefix: string[];
  restart_app: null;
  get_app_info: R.AppInfo;
  get_app_version: string;
  get_device_identity: R.DeviceIdentity;
  greet: string;
  // desktop shell
  get_notch_layout: R.NotchLayout;
  open_dashboard: null;
  start_auth_loopback: string;
  open_connect_window: null;
  toggle_dashboard: null;
  show_main_bar: null;
  hide_main_bar: null;
  set_bar_popover_expanded: null;
  set_bar_eye_view_tall: null;
  set_privacy_mode: null;
  get_privacy_mode: boolean;
  set_bar_moveable: null;
  move_window: null;
  set_bar_always_on_top: null;
  set_hide_dock_icon: null;
  set_content_protection_stealth: null;
  get_content_protection_stealth: boolean;
  inspect_dropped_path: R.DroppedPathInfo;
  position_main_window_top_center: null;
  read_dropped_file: string;
  resolve_dropped_file: string;
  set_bar_first_run_modal: null;
  set_bar_first_run_overlay: null;
  set_bar_notch_style: null;
  set_bar_window_position: null;
  sync_bar_notch_show: null;
  toggle_main_bar: null;
  // island
  island_mode: R.IslandModeStatus;
  island_set_mode: R.IslandModeStatus;
  island_eyes: R.IslandEyesStatus;
  island_set_eyes: R.IslandEyesStatus;
  island_update: null;
  // speech
  check_microphone_permission: R.MicrophonePermission;
  request_microphone_permission: R.MicrophonePermission;
  open_microphone_settings: null;
  open_activity_permission_settings: null;
  start_system_audio_capture: null;
  stop_system_audio_capture: null;
  get_audio_capture_status: { is_running: boolean; platform: string; buffer_size: number };
  get_captured_audio: R.AudioSamples;
  clear_audio_buffer_cmd: null;
  get_audio_rms_level: number | null;
  start_voice_segment_capture: null;
  stop_voice_segment_capture: null;
  poll_voice_segment: R.VoiceSegmentPoll;
  peek_captured_audio: R.AudioPeek;
  peek_voice_utterance: R.AudioPeek;
  split_voice_utterance: boolean;
  voice_out_speak: null;
  voice_out_stop: null;
  voice_out_drop_pending: null;
  voice_out_pause: boolean;
  voice_out_resume: boolean;
  voice_out_set_volume: null;
  voice_out_configure_barge_in: null;
  voice_out_status: R.VoiceOutStatus;
  configure_vad: null;
  get_vad_config: R.VadSettingsPayload;
  list_audio_input_devices: R.AudioDevice[];
  list_audio_output_devices: R.AudioDevice[];
  select_audio_input_device: null;
  get_selected_audio_input_device: string | null;
  download_local_whisper_model: R.WhisperDownload;
  get_local_whisper_status: R.WhisperStatus;
  preload_local_whisper: R.WhisperStatus;
  transcribe_audio_local: string;
  tts_elevenlabs_speak: { audio_base64: string; mime_type: string };
  // local agent
  hexarn_local_start: R.AgentStatus;
  hexarn_local_stop: null;
  hexarn_local_set_api_key: null;
  hexarn_local_set_agent_login: number;
  hexarn_local_status: R.AgentStatus;
  hexarn_local_port: number;
  hexarn_local_relay_pairing: R.RelayPairing;
  hexarn_local_create_session: string;
  hexarn_local_chat_stream: null;
  hexarn_local_cancel_turn: boolean;
  hexarn_local_send_control: boolean;
  island_relay_status: R.RelayStatus;
  island_chrome_link: null;
  hexarn_jobs_watch: R.AgentJob[];
  hexarn_jobs_list: R.AgentJob[];
  hexarn_job_stop: boolean;
  hexarn_job_answer: boolean;
  hexarn_job_reveal: null;
  hexarn_connector_exec: R.ConnectorResult;
  hexarn_local_sync_connectors: null;
  hexarn_auth_login: R.AuthLoginResult;
  // activity tracking and screen capture
  capture_to_base64: string;
  capture_all_screens: R.ScreenCapture[];
  start_screen_capture: null;
  capture_selected_area: string;
  close_overlay_window: null;
  get_monitors_info: R.MonitorInfo[];
  capture_screenshot_to_file: R.CaptureFile;
  capture_window_screenshot: R.CaptureFile;
  list_windows: R.WindowInfo[];
  reset_capture_turn: null;
  ocr_image_path: string;
  ocr_screen: R.OcrLine[];
  get_ambient_capture_settings: R.AmbientCaptureSettings;
  set_ambient_capture_settings: R.AmbientCaptureSettings;
  get_ambient_capture_status: R.AmbientCaptureStatus;
  start_screenshot_timer: R.ScreenshotTimerStatus;
  stop_screenshot_timer: R.ScreenshotTimerStatus;
  screenshot_timer_status: R.ScreenshotTimerStatus;
  get_active_app_context: R.ActiveAppInfo | null;
  activity_standup: R.Standup;
  activity_tracker_start: null;
  activity_tracker_stop: null;
  activity_tracker_snapshot: R.ActivitySnapshot;
  activity_tracker_live_state: string;
  activity_tracker_today_summary: string;
  activity_tracker_last_n_hours: string;
  activity_tracker_last_n_minutes: string;
  activity_tracker_is_running: boolean;
  activity_tracker_available_dates: string[];
  activity_live_state_sqlite: R.LiveState | null;
  activity_sessions_sqlite: R.ActivitySession[];
  activity_search_frames: R.FrameHit[];
  // memory
  voice_memory_store_exchange: string;
  // The hits as JSON text, which the page parses.
  voice_memory_recall: string;
  set_active_character_id: null;
  voice_memory_recall_for_app: R.MemoryHit[];
  recall_unified_context: R.UnifiedContext;
  // dictation and voice companion
  get_voice_hygiene_state: R.VoiceHygiene;
  set_quiet_mode: null;
  set_speech_escape_armed: null;
  dictation_configure: null;
  dictation_insert: R.DictationInsertResult;
  dictation_cancel: null;
  talvex_voice_start: R.VoiceProgramStatus;
  talvex_voice_stop: null;
  talvex_voice_status: R.VoiceProgramStatus;
  talvex_voice_send: R.Json;
  talvex_voice_install: R.VoiceProgramStatus;
  talvex_voice_uninstall: R.VoiceProgramStatus;
  // visual overlay and cursor control
  cursor_backend_name: string;
  cursor_move_to: null;
  cursor_move_relative: null;
  cursor_click: null;
  cursor_drag: null;
  cursor_scroll: null;
  keyboard_type: null;
  keyboard_type_fields: null;
  keyboard_paste: null;
  keyboard_key: null;
  begin_agent_fill: null;
  end_agent_fill: null;
  cursor_takeback_status: R.TakebackStatus;
  cursor_takeback_resume: null;
  cursor_takeback_stop: null;
  visual_overlay_capture: R.OverlayScreenCapture[];
  visual_overlay_draw: R.OverlayDrawAnswer;
  visual_overlay_clear: null;
  visual_overlay_command: null;
  visual_overlay_ready: null;
  visual_overlay_idle: null;
  visual_overlay_set_interactive: null;
  visual_overlay_notify: null;
  visual_overlay_replay: R.ReplayAnswer;
  visual_overlay_drawings: R.SavedDrawing[];
  visual_overlay_forget_drawings: null;
  hold_to_talk_set_enabled: null;
  // characters
  character_list: R.Character[];
  character_refresh: number;
  character_get: R.Character;
  character_create: R.Character;
  character_save: R.Character;
  character_delete: null;
  character_rename: R.Character;
  character_import_png: R.Character;
  character_import_json: R.Character;
  character_export_json: null;
  character_export_png: null;
  character_get_avatar: R.CharacterImage;
  character_default_expressions: string[];
  character_list_expressions: string[];
  character_get_expression: R.CharacterExpression;
  character_import_sprite: string;
  character_import_sprite_folder: number;
  // extensions
  execute_extension_command: R.Json;
  list_extensions: R.ExtensionInfo[];
  get_extension_info: R.ExtensionInfo;
  install_extension: R.ExtensionInstallResult;
  uninstall_extension: R.ExtensionUninstallResult;
  start_extension_host: string;
  stop_extension_host: string;
  get_extension_host_status: R.HostStatus;
  get_inngest_connection_status: R.InngestStatus;
  background_list: R.BackgroundInfo[];
  background_get: R.BackgroundImage;
  background_refresh: number;
  marketplace_extension_install_from_zip: R.MarketplaceInstall;
  marketplace_extension_list_installed: R.InstalledExtension[];
  marketplace_extension_uninstall: R.MarketplaceUninstall;
}

// Plugin commands the pages call, by their full key.
export interface PluginCommands {
  // No plugin of that name is registered: the bar tries it and falls back.
  'plugin:talvex-character|character_list': { args: R.NoArgs; answer: R.Character[] };
  'plugin:window|set_size': {
    args: { label: string; value: { Logical: { width: number; height: number } } };
    answer: null;
  };
  'plugin:process|exit': { args: { code: number }; answer: null };
  // Opens a web or mail address in the desktop's browser.
  'plugin:opener|open_url': { args: { url: string }; answer: null };
  // Opens a document or a folder (in the file manager); programs are refused.
  'plugin:opener|open_path': { args: { path: string }; answer: null };
  // Creates the character stage window, hidden; the tray shows it.
  'plugin:webview|create_webview_window': {
    args: { options: { label: string; url: string; title?: string; width?: number; height?: number; visible?: boolean } };
    answer: null;
  };
}

type Exact<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
// Every native command has an answer type and nothing else does.
export const commandsComplete: Exact<keyof CommandArgs, keyof CommandAnswers> = true;

export type CommandName = keyof CommandArgs;
export type Commands = {
  [K in CommandName]: { args: CommandArgs[K]; answer: CommandAnswers[K] };
} & PluginCommands;
export type CallName = keyof Commands;
export type ArgsOf<C extends CallName> = Commands[C]['args'];
export type AnswerOf<C extends CallName> = Commands[C]['answer'];

// Channel commands: the channel argument is the bridge's, not the caller's.
export interface ChannelMessages {
  hexarn_local_chat_stream: R.ChatStreamMessage;
  hexarn_jobs_watch: R.JobWatchMessage;
}
export type ChannelCommand = keyof ChannelMessages;
