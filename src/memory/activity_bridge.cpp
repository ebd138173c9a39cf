#include "memory/activity_bridge.h"

#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "memory/text_keys.h"
#include "memory/voice_memory.h"

namespace talvex::memory {

namespace {

constexpr const char* kActivityBridgeTarget = "talvex_lib::features::unified_memory::activity_bridge";
constexpr std::size_t kOcrInContent = 500;

std::string first(std::string_view text, std::size_t n) { return std::string(unicode::first_scalars(text, n)); }

std::string_view kind_text(activity::ActivityAlertKind kind) {
  return kind == activity::ActivityAlertKind::DocumentOpenUnused ? "DocumentOpenUnused"
                                                                 : "LongRunningBackgroundProcess";
}

std::uint64_t unix_ms(activity::SystemTime at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void debug(std::string message, std::vector<log::Field> fields) {
  if (log::enabled(log::Level::Debug, kActivityBridgeTarget)) log::write(log::Level::Debug, kActivityBridgeTarget, std::move(message), std::move(fields));
}
void warn(std::string message, std::vector<log::Field> fields) {
  log::write(log::Level::Warn, kActivityBridgeTarget, std::move(message), std::move(fields));
}

MemoryRecord bridge_record(std::string id, MemoryScope scope, std::string content, std::string summary,
                           MetadataMap metadata, std::uint64_t captured_ms, float importance) {
  MemoryRecord record;
  record.id = std::move(id);
  record.scope = std::move(scope);
  record.kind = MemoryRecordKind::kEpisodic;
  record.content = std::move(content);
  record.summary = std::move(summary);
  record.source_id = "activity_tracker";
  record.metadata = std::move(metadata);
  record.quality_state = MemoryQualityState::kActive;
  record.created_at_unix_ms = captured_ms;
  record.updated_at_unix_ms = captured_ms;
  record.importance_score = importance;
  record.historical_state = MemoryHistoricalState::kCurrent;
  return record;
}

}  // namespace

MemoryRecord activity_record(const ActivityRecordInput& input) {
  const std::uint64_t minute_bucket = input.captured_ms / 60000;
  std::vector<std::string> labels{slugify(input.app)};
  if (input.category) labels.push_back(slugify(*input.category));

  std::string content = "App: " + input.app + "\nTitle: " + input.title;
  if (input.category) content += "\nCategory: " + *input.category;
  if (input.screenshot_path) content += "\nScreenshot: " + *input.screenshot_path;
  if (input.ocr_text) {
    const std::string_view head = unicode::first_scalars(*input.ocr_text, kOcrInContent);
    if (!unicode::is_blank(head)) content += "\nOCR:\n" + std::string(head);
  }
  const std::string summary =
      input.title.empty() ? "Active in " + input.app : "In " + input.app + ": " + input.title;

  MetadataMap metadata;
  metadata_map_insert(metadata, "app", input.app);
  metadata_map_insert(metadata, "title", first(input.title, 200));
  if (input.screenshot_path) metadata_map_insert(metadata, "screenshot_path", *input.screenshot_path);
  if (input.ocr_text) {
    metadata_map_insert(metadata, "ocr_text_len", std::to_string(unicode::scalar_count(*input.ocr_text)));
  }
  metadata_map_insert(metadata, "minute_bucket", std::to_string(minute_bucket));

  return bridge_record(
      fmt::format("activity-{}-{}-{}", slugify(input.app), text_hash_hex(input.title), minute_bucket),
      memory_scope_for("activity", "activity_tracker", std::move(labels), MemoryTrustLevel::kDerived),
      std::move(content), first(summary, 120), std::move(metadata), input.captured_ms, 0.3f);
}

MemoryRecord alert_record(const activity::ActivityAlert& alert, std::uint64_t captured_ms) {
  const std::string kind(kind_text(alert.kind));
  std::vector<std::string> labels{slugify(kind)};
  if (alert.process_name) labels.push_back(slugify(*alert.process_name));
  MetadataMap metadata;
  metadata_map_insert(metadata, "kind", kind);
  if (alert.process_name) metadata_map_insert(metadata, "process", *alert.process_name);
  if (alert.cpu_percent) metadata_map_insert(metadata, "cpu_percent", fmt::format("{:.1f}", *alert.cpu_percent));
  if (alert.memory_mb) metadata_map_insert(metadata, "memory_mb", std::to_string(*alert.memory_mb));
  return bridge_record("alert-" + slugify(kind) + "-" + text_hash_hex(alert.message),
                       memory_scope_for("alert", "activity_alert", std::move(labels), MemoryTrustLevel::kVerified),
                       alert.message, first(alert.message, 120), std::move(metadata), captured_ms, 0.7f);
}

void remove_other_captures(const std::filesystem::path& folder, const std::optional<std::string>& kept) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (kept && path == std::filesystem::path(*kept)) continue;
    if (!path.filename().string().starts_with("window-")) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

BridgeOps default_bridge_ops() {
  BridgeOps ops;
  ops.capture = &ambient_capture();
  ops.privacy_mode = [] { return false; };
  ops.save_window_capture = [](const std::string&, const std::string&, const std::string&) -> Result<std::string> {
    return fail("window capture is not available");
  };
  ops.ocr_image_file = [](const std::string&) -> Result<std::string> {
    return fail("text recognition is not available");
  };
  return ops;
}

void bridge_activity_to_memory(VoiceMemoryState& state, const BridgeOps& ops,
                               const activity::ActivitySnapshot& snapshot,
                               const std::vector<activity::ActivityAlert>& alerts) {
  // Privacy mode closes the gate too: nothing of the screen is kept while
  // the user asked for privacy.
  if (!ops.capture->live() || (ops.privacy_mode && ops.privacy_mode())) {
    debug("bridge: eye is asleep, skipping tick", {});
    return;
  }
  const std::uint64_t captured_ms = unix_ms(snapshot.captured_at);
  const std::uint64_t minute_bucket = captured_ms / 60000;

  if (snapshot.active_window) {
    const auto& window = *snapshot.active_window;
    const AmbientCaptureSettings settings = ops.capture->settings();
    std::optional<std::string> capture_file;
    ActivityRecordInput input{window.app_name, window.title, window.document_hint, std::nullopt, std::nullopt,
                              captured_ms};
    if (settings.screenshotEnabled) {
      auto saved = ops.save_window_capture(window.app_name, window.title, fmt::format("activity-{}", minute_bucket));
      if (!saved.ok()) {
        debug("bridge: window capture skipped", {{"error", saved.error()}});
      } else {
        capture_file = *saved;
        input.screenshot_path = unicode::to_utf8_lossy(*saved);
        if (settings.ocrEnabled) {
          if (auto text = ops.ocr_image_file(*saved); text.ok()) {
            input.ocr_text = first(*text, settings.maxOcrChars);
          }
        }
      }
    }
    MemoryRecord record = activity_record(input);
    const std::string key = record.id;
    auto stored = state.with([&](MemoryStore& store) { return store.upsert(UpsertRequest{std::move(record), key}); });
    if (stored.ok()) {
      debug("activity snapshot stored", {{"key", key}, {"ns", "activity"}});
    } else {
      warn("activity snapshot upsert failed", {{"error", stored.error().display()}});
      warn("bridge_activity_to_memory: snapshot upsert failed", {{"error", stored.error().display()}});
    }
    if (ops.tidy_captures) ops.tidy_captures(capture_file);
  }

  for (const auto& alert : alerts) {
    MemoryRecord record = alert_record(alert, captured_ms);
    const std::string key = record.id;
    auto stored = state.with([&](MemoryStore& store) { return store.upsert(UpsertRequest{std::move(record), key}); });
    if (stored.ok()) {
      debug("alert stored", {{"key", key}, {"ns", "alert"}});
    } else {
      warn("bridge_activity_to_memory: alert upsert failed", {{"error", stored.error().display()}});
    }
  }
}

activity::MemoryHook activity_memory_hook(std::shared_ptr<VoiceMemoryState> state, BridgeOps ops) {
  return [state = std::move(state), ops = std::make_shared<const BridgeOps>(std::move(ops))](
             std::shared_ptr<const activity::ActivitySnapshot> snapshot,
             std::shared_ptr<const std::vector<activity::ActivityAlert>> alerts) {
    return activity::MemoryTask([state, ops, snapshot = std::move(snapshot), alerts = std::move(alerts)] {
      if (snapshot && alerts) bridge_activity_to_memory(*state, *ops, *snapshot, *alerts);
    });
  };
}

}  // namespace talvex::memory
