#include "memory/ambient_capture.h"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::memory {
namespace {

constexpr std::string_view kLogTarget = "talvex_lib::features::unified_memory::settings";

void emit(log::Level level, std::string message, std::vector<log::Field> fields = {}) {
  log::write(level, kLogTarget, std::move(message), std::move(fields));
}

constexpr std::array<std::string_view, 3> kFields = {"screenshotEnabled", "ocrEnabled", "maxOcrChars"};
constexpr std::string_view kRecordName = "struct AmbientCaptureSettings";

}  // namespace

Result<AmbientCaptureSettings> parse_ambient_capture_settings(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().to_string());

  AmbientCaptureSettings out;
  const json::RecordShape shape{kRecordName, kFields, true};
  auto seen = json::read_record(*doc, shape, [&](std::size_t index, const json::Value& v) -> Result<void, json::Error> {
    if (index == 2) {
      TALVEX_TRY_ASSIGN(out.maxOcrChars, json::read_u64(v));
      return {};
    }
    TALVEX_TRY_ASSIGN(auto b, json::read_bool(v));
    (index == 0 ? out.screenshotEnabled : out.ocrEnabled) = b;
    return {};
  });
  if (!seen.ok()) return fail(seen.error().to_string());

  if (doc->is_array()) {
    if (doc->items.size() != kFields.size()) {
      return fail(json::invalid_length(doc->items.size(), "struct AmbientCaptureSettings with 3 elements", doc->end)
                      .to_string());
    }
  } else {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!(*seen)[i]) return fail(json::missing_field(kFields[i], doc->end).to_string());
    }
  }
  return out;
}

std::string format_ambient_capture_settings(const AmbientCaptureSettings& s) {
  std::string out = "{\n";
  out += "  \"screenshotEnabled\": ";
  out += s.screenshotEnabled ? "true" : "false";
  out += ",\n  \"ocrEnabled\": ";
  out += s.ocrEnabled ? "true" : "false";
  out += ",\n  \"maxOcrChars\": " + std::to_string(s.maxOcrChars) + "\n}";
  return out;
}

AmbientCaptureSettings AmbientCapture::settings() const {
  auto guard = settings_.read();
  if (!guard) return AmbientCaptureSettings{};
  return **guard;
}

void AmbientCapture::replace_settings(const AmbientCaptureSettings& settings) {
  if (auto guard = settings_.write()) **guard = settings;
}

std::optional<std::filesystem::path> AmbientCapture::settings_path() const {
  auto guard = path_.read();
  if (!guard) return std::nullopt;
  return **guard;
}

void AmbientCapture::load(const Result<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir.ok()) {
    emit(log::Level::Warn, "ambient-capture: app_data_dir unavailable", {{"error", app_data_dir.error()}});
    return;
  }
  const std::filesystem::path path = *app_data_dir / kAmbientCaptureFileName;
  if (auto guard = path_.write()) **guard = path;

  auto bytes = read_file(path);
  if (!bytes.ok()) {
    // Missing, or a path component is not a folder: there is no file to lose.
    if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory) {
      persist(settings());
      return;
    }
    // The file is there but unreadable: writing the defaults over it would
    // lose the user's settings.
    emit(log::Level::Warn, "ambient-capture: read settings failed, using defaults",
         {{"error", bytes.error().message()}});
    return;
  }
  if (!unicode::is_valid_utf8(*bytes)) {
    emit(log::Level::Warn, "ambient-capture: read settings failed, using defaults",
         {{"error", "stream did not contain valid UTF-8"}});
    return;
  }
  auto parsed = parse_ambient_capture_settings(*bytes);
  if (!parsed.ok()) {
    emit(log::Level::Warn, "ambient-capture: parse failed, using defaults", {{"error", parsed.error()}});
    return;
  }
  replace_settings(*parsed);
  emit(log::Level::Debug, "ambient-capture: settings loaded", {{"path", path.string()}});
}

void AmbientCapture::persist(const AmbientCaptureSettings& settings) const {
  const auto path = settings_path();
  if (!path) {
    emit(log::Level::Debug, "ambient-capture: persist skipped, no settings path resolved");
    return;
  }
  std::error_code ignored;
  create_private_directories(path->parent_path(), ignored);
  if (auto written = write_private_file_atomic(*path, format_ambient_capture_settings(settings)); !written.ok()) {
    emit(log::Level::Warn, "ambient-capture: write settings failed", {{"error", written.error()}});
  }
}

void AmbientCapture::set_eye_awake(bool awake) {
  if (eye_awake_.exchange(awake) == awake) return;
  emit(log::Level::Info,
       awake ? "eye: awake state changed \u2192 ambient capture resumed"
             : "eye: awake state changed \u2192 ambient capture paused",
       {{"awake", awake ? "true" : "false"}});
}

void AmbientCapture::begin_agent_fill() {
  const std::int32_t depth = agent_fill_depth_.fetch_add(1) + 1;
  emit(log::Level::Debug, "agent-fill: begin", {{"depth", std::to_string(depth)}});
}

void AmbientCapture::end_agent_fill() {
  // One compare-and-swap step, so a concurrent begin is never lost to the clamp.
  std::int32_t current = agent_fill_depth_.load();
  for (;;) {
    const std::int32_t next = current > 0 ? current - 1 : 0;
    if (agent_fill_depth_.compare_exchange_weak(current, next)) {
      if (current <= 0) {
        emit(log::Level::Warn, "agent-fill: end called without matching begin \u2014 clamped at 0");
      } else {
        emit(log::Level::Debug, "agent-fill: end", {{"depth", std::to_string(next)}});
      }
      return;
    }
  }
}

AmbientCapture& ambient_capture() {
  // Never destroyed: readers on other threads may outlive the exit.
  static auto* instance = new AmbientCapture;
  return *instance;
}

AmbientCaptureSettings capture_settings_get() { return ambient_capture().settings(); }
void replace_ambient_capture_settings(const AmbientCaptureSettings& settings) {
  ambient_capture().replace_settings(settings);
}
void load_ambient_capture_settings(const Result<std::filesystem::path>& app_data_dir) {
  ambient_capture().load(app_data_dir);
}
void persist_ambient_capture_settings(const AmbientCaptureSettings& settings) { ambient_capture().persist(settings); }
void set_eye_awake(bool awake) { ambient_capture().set_eye_awake(awake); }
bool eye_awake_flag() { return ambient_capture().eye_awake(); }
void begin_agent_fill() { ambient_capture().begin_agent_fill(); }
void end_agent_fill() { ambient_capture().end_agent_fill(); }
std::int32_t agent_fill_depth() { return ambient_capture().agent_fill_depth(); }
bool ambient_capture_live() { return ambient_capture().live(); }

}  // namespace talvex::memory
