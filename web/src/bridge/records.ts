// The shapes the native side takes and answers: argument records of the
// command table and the records inside answers and events. Key spelling is
// the native side's (snake_case in most answers, camelCase in some).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// A command that reads no argument: passing any key is a type error.
export type NoArgs = { [key: string]: never };

// The page side of a per-call channel, as the page API's Channel is.
export interface PageChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  close(): void;
  toJSON(): string;
}

export type MouseButton = 'left' | 'right' | 'middle';
export type ScrollAxis = 'vertical' | 'horizontal';

export interface EnumArgs {
  'cursor_click.button': MouseButton;
  'cursor_drag.button': MouseButton;
  'cursor_scroll.axis': ScrollAxis;
}

// ---- argument records ----

export interface SpeakJob {
  id: number;
  text: string;
  provider: string;
  voiceId?: string | null;
  modelId?: string | null;
  apiKey?: string | null;
  speed?: number | null;
}

export interface VadSettingsPayload {
  enabled: boolean;
  hopSize: number;
  sensitivityRms: number;
  peakThreshold: number;
  silenceChunks: number;
  minSpeechChunks: number;
  preSpeechChunks: number;
  noiseGateThreshold: number;
  maxRecordingDurationSecs: number;
}

export interface TranscribeArgs {
  samples: number[];
  sampleRate?: number | null;
  language?: string | null;
}

export interface ElevenLabsTtsArgs {
  text: string;
  voice_id?: string | null;
  model_id?: string | null;
  api_key?: string | null;
  stability?: number | null;
  similarity_boost?: number | null;
  style?: number | null;
  use_speaker_boost?: boolean | null;
  speed?: number | null;
}

// A capture's crop, in the screen's pixels.
export type CropRect = Rect;

export interface CaptureOptions {
  format?: 'png' | 'jpeg' | null;
  save_to?: string | null;
  turn_key?: string | null;
  crop?: CropRect | null;
}

export interface WindowMatcher {
  id?: number | null;
  app_name?: string | null;
  title?: string | null;
}

export interface CreateCharacterDto {
  name: string;
  description?: string;
  personality?: string;
  first_mes?: string;
}

export interface ImportSpriteDto {
  file_name: string;
  label: string;
  source_path: string;
}

export interface ImportSpriteFolderDto {
  file_name: string;
  source_dir: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ReplayRequest {
  id?: string | null;
  step?: number | null;
  next?: boolean;
}

export interface CharacterData {
  name: string;
  description: string;
  personality: string;
  scenario: string;
  first_mes: string;
  mes_example: string;
  creator_notes: string;
  system_prompt: string;
  post_history_instructions: string;
  tags: string[];
  creator: string;
  character_version: string;
  alternate_greetings: string[];
  group_only_greetings?: string[];
  extensions: { talkativeness?: number; fav?: boolean; world?: string; [key: string]: Json | undefined };
  character_book?: Json;
}

// A character card; the repository adds the members after `data`.
export interface Character {
  spec: string;
  spec_version: string;
  name: string;
  description: string;
  personality: string;
  scenario: string;
  first_mes: string;
  mes_example: string;
  avatar: string;
  chat: string;
  creator: string;
  creator_notes: string;
  character_version: string;
  tags: string[];
  create_date: string;
  talkativeness: number;
  fav: boolean;
  data: CharacterData;
  file_name?: string | null;
  date_added?: number;
  shallow?: boolean;
  source?: 'user' | 'extension' | string;
  extension_slug?: string | null;
}

export interface Records {
  SpeakJob: SpeakJob;
  VadSettingsPayload: VadSettingsPayload;
  TranscribeArgs: TranscribeArgs;
  ElevenLabsTtsArgs: ElevenLabsTtsArgs;
  CaptureOptions: CaptureOptions;
  WindowMatcher: WindowMatcher;
  CreateCharacterDto: CreateCharacterDto;
  ImportSpriteDto: ImportSpriteDto;
  ImportSpriteFolderDto: ImportSpriteFolderDto;
  Character: Character;
  Rect: Rect;
  ReplayRequest: ReplayRequest;
}

// ---- answer records ----

export interface NotchLayout {
  hasNotch: boolean;
  safeTopPx: number;
  safeLeftPx: number;
  safeRightPx: number;
  notchWidthPx: number;
  barTopPx: number;
  barCollapsedHeightLogical: number | null;
  useOverlay: boolean;
  menuBarHeightPx: number;
  contentPaddingTopLogical: number | null;
  notchWidthLogical: number | null;
}

export interface AppInfo {
  name: string;
  version: string;
  authors: string;
}

export interface DeviceIdentity {
  deviceId: string;
  deviceName: string;
  os: string;
  appVersion: string;
  appName: string;
}

export interface DroppedPathInfo {
  path: string;
  name: string;
  is_dir: boolean;
  entry_count: number;
  entries: string[];
}

export interface IslandModeStatus {
  island: boolean;
  supported: boolean;
}

export interface IslandEyesStatus {
  eyes: boolean;
  supported: boolean;
}

export type MicrophonePermission = 'not_determined' | 'denied' | 'restricted' | 'authorized' | 'unsupported';

export interface AudioSamples {
  samples: number[];
  sample_rate: number;
  channels: number;
  duration_ms: number;
}

export interface VoiceSegmentStatus {
  enabled: boolean;
  speech_active: boolean;
  utterance_ms: number;
  silence_ms: number;
  pending_segments: number;
  capture_running: boolean;
  capture_alive: boolean;
  capture_error: string | null;
  capture_restarts: number;
  capture_device: string | null;
  input_fallback: string | null;
}

// A closed utterance: 16 kHz mono samples in -1..1.
export interface VoiceSegment {
  samples: number[];
  sample_rate: number;
  channels: number;
  duration_ms: number;
}

export interface VoiceSegmentPoll {
  status: VoiceSegmentStatus;
  segment: VoiceSegment | null;
}

export interface AudioPeek {
  id: number;
  samples: number[];
  sample_rate: number;
  next_offset: number;
  speech_active: boolean;
}

export interface VoiceOutStatus {
  echoCancellation: boolean;
  systemVoice: boolean;
  speaking: boolean;
  paused: boolean;
}

export interface AudioDevice {
  name: string;
  is_default: boolean;
  device_type: 'Input' | 'Output';
}

export interface WhisperStatus {
  model_name: string;
  model_path: string;
  model_present: boolean;
  model_size_bytes: number;
  model_loaded: boolean;
}

export interface WhisperDownload {
  model_name: string;
  model_path: string;
  bytes: number;
  already_present: boolean;
}

export type AgentRunState = 'stopped' | 'downloading' | 'starting' | 'running' | 'error';

export interface AgentStatus {
  status: AgentRunState;
  port: number;
  error: string | null;
  // Where the agent tool is looked for and installed; null before the data
  // folder is known.
  program?: string | null;
}

export type AgentJobState = 'queued' | 'running' | 'needs_you' | 'done' | 'failed' | 'stopped';

export interface AgentJob {
  runId: string;
  title: string;
  agent: string | null;
  folder: string | null;
  state: AgentJobState;
  activity: string | null;
  question: string | null;
  summary: string | null;
  text: string | null;
  outputs: string[];
  leftForYou: string[];
  todos: Json;
  startedAt: number;
  updatedAt: number;
  finishedAt: number | null;
}

// One message of a chat turn's channel: the agent's event name and its data
// (a JSON text for most events), with the job's run id for job events.
export interface ChatStreamMessage {
  event: string;
  data: string;
  runId?: string;
}

// One message of the job watch channel.
export interface JobWatchMessage {
  event: string;
  data: string;
  runId: string;
  job: AgentJob | null;
}

export interface RelayPairing {
  pairing_string: string | null;
  token: string | null;
  port: number | null;
  running: boolean;
  state: RelayStatus['state'];
  message: string | null;
  port_owner: { pid: number; command: string } | null;
}

export interface RelayStatus {
  state: 'not_started' | 'serving' | 'port_in_use' | 'exited' | 'starting';
  connected: boolean;
  tabCount: number;
  message: string | null;
}

export interface ConnectorResult {
  success: boolean;
  data: Json;
  error: string | null;
}

export interface AuthLoginResult {
  success: boolean;
  message: string;
  auth_path: string | null;
}

export interface ScreenCapture {
  monitor_index: number;
  is_primary: boolean;
  width: number;
  height: number;
  data: string;
}

export interface MonitorInfo {
  index: number;
  name: string;
  is_primary: boolean;
  width: number;
  height: number;
  x: number;
  y: number;
}

export interface CaptureFile {
  path: string;
  width: number;
  height: number;
  format: 'png' | 'jpeg';
  mime: string;
  from_cache: boolean;
}

export interface WindowInfo {
  app_name: string;
  title: string;
  width: number;
  height: number;
  is_minimized: boolean;
  is_maximized: boolean;
}

export interface OcrLine {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface AmbientCaptureSettings {
  screenshotEnabled: boolean;
  ocrEnabled: boolean;
  maxOcrChars: number;
}

export interface AmbientCaptureStatus {
  settings: AmbientCaptureSettings;
  eyeAwake: boolean;
}

export interface ScreenshotTimerStatus {
  running: boolean;
  interval_secs: number;
  jitter: boolean;
}

export interface ActiveAppInfo {
  name: string;
  bundle_id: string;
  url: string | null;
}

export interface StandupApp {
  app: string;
  bundle_id: string;
  visits: number;
  first_seen_unix_ms: number;
  last_seen_unix_ms: number;
  top_hosts: string[];
}

export interface Standup {
  from_unix_ms: number;
  to_unix_ms: number;
  total_switches: number;
  apps: StandupApp[];
}

export interface ActivitySnapshot {
  captured_at: Json;
  active_window: Json;
  visible_windows: Json;
  top_processes: Json;
  ocr_text: string | null;
}

export interface LiveState {
  active_app: string | null;
  active_document: string | null;
  window_title: string | null;
  session_started_ms: number | null;
  captured_ms: number | null;
  raw_text: string | null;
}

export interface ActivitySession {
  app_name: string;
  window_title: string | null;
  document: string | null;
  started_ms: number;
  ended_ms: number;
  duration_secs: number;
}

export interface FrameHit {
  id: number;
  app_name: string | null;
  window_name: string | null;
  captured_ms: number;
  full_text: string | null;
}

export interface MemoryHit {
  id: string;
  summary: string;
  content_preview: string;
  labels: string[];
  importance: number;
  created_at_unix_ms: number;
}

export interface ContextRecord extends MemoryHit {
  namespace: string;
}

export interface UnifiedContext {
  voice_exchanges: ContextRecord[];
  recent_activity: ContextRecord[];
  active_alerts: ContextRecord[];
}

// Why replies are held back in quiet mode.
export type QuietReason = 'manual' | 'call' | 'screen-share';

export interface VoiceHygiene {
  output: { supported: boolean; muted: boolean; volume: number | null; silent: boolean };
  quiet: { manual: boolean; auto: boolean; active: boolean; reasons: QuietReason[] };
  detection: { micInCall: boolean; screenSharing: boolean; micApps: string[]; micSupported: boolean };
  holdSpeech: boolean;
  inputFallback: string | null;
}

export interface DictationInsertResult {
  status: string;
  reason: string | null;
  notice: string | null;
  text: string | null;
}

export interface VoiceProgramStatus {
  status: 'stopped' | 'downloading' | 'starting' | 'running' | 'error';
  error: string | null;
}

export interface TakebackStatus {
  state: 'driving' | 'paused' | 'idle' | 'resumed';
}

export interface OverlayScreenCapture {
  screen: number;
  displayId: number;
  isPrimary: boolean;
  hasCursor: boolean;
  frame: Rect;
  scaleFactor: number;
  imageWidth: number;
  imageHeight: number;
  cursor: { x: number; y: number } | null;
  dataUrl: string;
  captureId: number;
}

export interface OverlayDrawAnswer {
  checked: boolean;
  because: string[];
  moved: { label: string; how: string }[];
  skipped: { id: string; label: string; reason: string; app: string | null; coveredBy: string | null }[];
}

export interface ReplayAnswer {
  id: string;
  kind: string;
  steps: number;
  shownSteps: number;
  moved: Json;
  skipped: Json;
  marks: Json;
}

export interface SavedDrawing {
  id: string;
  kind: string;
  steps: number;
  createdMs: number;
}

export interface CharacterImage {
  file_name: string;
  mime_type: string;
  base64: string;
}

export interface CharacterExpression extends CharacterImage {
  label: string;
  matched: boolean;
}

export interface ExtensionInfo {
  slug: string;
  name: string;
  version: string;
  description: string | null;
  publisher: string | null;
  commands: Json;
}

export interface ExtensionInstallResult {
  success: boolean;
  extension_slug: string;
  version: string | null;
  message: string;
}

export interface ExtensionUninstallResult {
  success: boolean;
  extension_slug: string;
  message: string;
}

export interface HostStatus {
  running: boolean;
  message: string | null;
}

export interface InngestStatus {
  connected: boolean;
  url: string | null;
  message: string | null;
}

export interface BackgroundInfo {
  id: string;
  slug: string;
  display_name: string;
  file_name: string;
  mime_type: string;
}

export interface BackgroundImage {
  id: string;
  mime_type: string;
  base64: string;
}

export interface InstalledExtension {
  slug: string;
  version: string | null;
  display_name: string | null;
  description: string | null;
  publisher: string | null;
  contributes: Json;
  install_dir: string;
}

export interface MarketplaceInstall {
  slug: string;
  install_dir: string;
  files_written: number;
}

export interface MarketplaceUninstall {
  slug: string;
  removed: boolean;
  install_dir: string;
}
