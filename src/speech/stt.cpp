#include "speech/stt.h"

#include <sched.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/file_io.h"
#include "http/client.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::speech {

namespace {

constexpr const char* kSttTarget = "talvex_lib::features::platform_feature::stt";
constexpr std::array<std::string_view, 3> kTranscribeKeys{"samples", "sampleRate", "language"};

struct Engine {
  std::mutex mutex;
  std::shared_ptr<SttEngine> engine = default_stt_engine();
  SttSettings settings;
};
Engine& engine_slot() {
  static Engine e;
  return e;
}

// Lock order: path before context.
struct Loaded {
  std::mutex path_mutex;
  std::optional<std::filesystem::path> current_path;
  std::mutex context_mutex;
  std::shared_ptr<SttContext> context;
};
Loaded& loaded() {
  static Loaded l;
  return l;
}

// Downloads of one path share its temporary file, so they go one at a time.
std::shared_ptr<std::mutex> download_lock(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(mutex);
  auto& slot = locks[path];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::shared_ptr<SttEngine> current_engine() {
  auto& e = engine_slot();
  std::lock_guard lock(e.mutex);
  return e.engine;
}
SttSettings current_settings() {
  auto& e = engine_slot();
  std::lock_guard lock(e.mutex);
  return e.settings;
}

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return fmt::format("{:.2f}s", static_cast<double>(ms.count()) / 1000.0);
}

std::string resolve_name(const std::optional<std::string>& model) { return model ? *model : kDefaultWhisperModel; }

// Size of the file at `path`, or nullopt when its metadata cannot be read.
std::optional<std::uint64_t> model_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  if (!std::filesystem::is_regular_file(status)) return 0;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 4;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 4;
}

std::filesystem::path partial_path_of(const std::filesystem::path& model_path) {
  auto partial = model_path;
  partial.replace_extension("partial");
  // A model named "*.partial" must not be written in place.
  if (partial == model_path) partial += ".partial";
  return partial;
}

}  // namespace

std::string default_whisper_model_base_url() { return TALVEX_WHISPER_MODEL_BASE_URL; }

void use_stt_engine(std::shared_ptr<SttEngine> engine) {
  auto& e = engine_slot();
  std::lock_guard lock(e.mutex);
  e.engine = std::move(engine);
}

void use_stt_settings(SttSettings settings) {
  auto& e = engine_slot();
  std::lock_guard lock(e.mutex);
  e.settings = std::move(settings);
}

void reset_stt_model() {
  auto& l = loaded();
  std::lock_guard path_lock(l.path_mutex);
  std::lock_guard context_lock(l.context_mutex);
  l.current_path.reset();
  l.context.reset();
}

json::ReadResult<TranscribeArgs> read_transcribe_args(const json::Value& v) {
  TranscribeArgs args;
  const json::RecordShape shape{"struct TranscribeArgs", kTranscribeKeys, true};
  auto present = json::read_record(v, shape, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    if (i == 0) {
      if (!f.is_array()) return fail_with(json::invalid_type(f, "a sequence"));
      args.samples.reserve(f.items.size());
      for (const auto& item : f.items) {
        TALVEX_TRY_ASSIGN(auto x, json::read_f32(item));
        args.samples.push_back(x);
      }
      return {};
    }
    if (f.is_null()) return {};
    if (i == 1) {
      TALVEX_TRY_ASSIGN(args.sample_rate, json::read_u32(f));
      return {};
    }
    TALVEX_TRY_ASSIGN(args.language, json::read_string(f));
    return {};
  });
  if (!present) return fail_with(std::move(present).error());
  if (!(*present)[0]) {
    if (v.is_array()) return fail_with(json::invalid_length(v.items.size(), "struct TranscribeArgs with 3 elements", v.end));
    return fail_with(json::missing_field("samples", v.end));
  }
  return args;
}

std::string whisper_status_json(const WhisperStatus& s) {
  json::Writer w;
  w.begin_object().key("model_name").string(s.model_name).key("model_path").string(s.model_path);
  w.key("model_present").boolean(s.model_present).key("model_size_bytes").u64(s.model_size_bytes);
  w.key("model_loaded").boolean(s.model_loaded).end_object();
  return w.take();
}

std::string whisper_download_json(const WhisperDownload& d) {
  json::Writer w;
  w.begin_object().key("model_name").string(d.model_name).key("model_path").string(d.model_path);
  w.key("bytes").u64(d.bytes).key("already_present").boolean(d.already_present).end_object();
  return w.take();
}

int whisper_thread_count(unsigned cores) {
  if (cores < 2) return 1;
  if (cores < 16) return static_cast<int>(cores / 2);
  return 8;
}

Result<std::filesystem::path> whisper_model_path(const Result<std::filesystem::path>& data_dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return fail("invalid model name: " + name);
  }
  if (!data_dir.ok()) return fail("failed to resolve app_data_dir: " + data_dir.error());
  const auto folder = *data_dir / "whisper-models";
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return fail("failed to create whisper-models dir: " + ec.message());
  return folder / name;
}

Status stt_engine_present() {
  if (!current_engine()) return fail("failed to load whisper context: this build has no speech-to-text engine");
  return {};
}

Result<WhisperDownload> download_whisper_model(const Result<std::filesystem::path>& data_dir,
                                               const std::optional<std::string>& model, const DownloadProgress& progress) {
  const std::string name = resolve_name(model);
  TALVEX_TRY_ASSIGN(auto path, whisper_model_path(data_dir, name));
  const std::string shown = path.string();

  auto lock_of_path = download_lock(path);
  std::lock_guard download_guard(*lock_of_path);
  if (auto size = model_file_size(path); size && *size > 0) {
    log::info(kSttTarget, "[whisper] model already present at {} ({} bytes)", shown, *size);
    return WhisperDownload{name, shown, *size, true};
  }

  const auto settings = current_settings();
  const std::string address = settings.model_base_url + name;
  log::info(kSttTarget, "[whisper] downloading model {} from {}", name, address);
  const auto start = std::chrono::steady_clock::now();
  const auto partial = partial_path_of(path);

  std::ofstream out;
  bool status_seen = false;
  long status = 0;
  std::uint64_t bytes = 0;
  std::string write_error;
  auto told = start;
  http::HttpRequest request;
  request.url = address;
  request.max_redirects = 10;
  request.low_speed_bytes = 1;
  request.low_speed_time = settings.download_stall_limit;
  http::HttpClient client;
  auto streamed = client.stream(
      request,
      [&](long s) {
        status_seen = true;
        status = s;
        if (s < 200 || s > 299) return false;
        (void)create_private_file(partial);  // the stream keeps its mode
        out.open(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
          write_error = std::strerror(errno);
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
          write_error = std::strerror(errno);
          return false;
        }
        bytes += chunk.size();
        if (progress) {
          const auto now = std::chrono::steady_clock::now();
          if (now - told >= kProgressEvery) {
            told = now;
            progress(bytes);
          }
        }
        return true;
      });
  auto discard = [&] {
    out.close();
    std::error_code ec;
    std::filesystem::remove(partial, ec);
  };
  if (!streamed.ok()) {
    discard();
    if (!status_seen) return fail("download request failed: " + streamed.error());
    return fail("failed to read response body: " + streamed.error());
  }
  if (status < 200 || status > 299) {
    discard();
    return fail(fmt::format("download failed: HTTP {} for {}", http::status_text(status), address));
  }
  if (!write_error.empty()) {
    discard();
    return fail("failed to write model to " + partial.string() + ": " + write_error);
  }
  out.close();
  if (!out) {
    discard();
    return fail("failed to write model to " + partial.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (ec) return fail("failed to rename model to " + shown + ": " + ec.message());
  if (progress) progress(bytes);
  log::info(kSttTarget, "[whisper] model downloaded ({} bytes) in {} -> {}", bytes, elapsed_since(start), shown);
  return WhisperDownload{name, shown, bytes, false};
}

Result<WhisperStatus> local_whisper_status(const Result<std::filesystem::path>& data_dir,
                                           const std::optional<std::string>& model) {
  WhisperStatus s;
  s.model_name = resolve_name(model);
  TALVEX_TRY_ASSIGN(auto path, whisper_model_path(data_dir, s.model_name));
  s.model_path = path.string();
  if (auto size = model_file_size(path)) {
    s.model_present = true;
    s.model_size_bytes = *size;
  }
  auto& l = loaded();
  std::lock_guard lock(l.path_mutex);
  s.model_loaded = l.current_path && *l.current_path == path;
  return s;
}

Status load_whisper_context(const std::filesystem::path& path) {
  auto& l = loaded();
  std::lock_guard path_lock(l.path_mutex);
  std::lock_guard context_lock(l.context_mutex);
  if (l.context && l.current_path && *l.current_path == path) return {};
  const std::string shown = path.string();
  auto size = model_file_size(path);
  if (!size) return fail("whisper model not found at " + shown + "; call download_local_whisper_model first");
  log::info(kSttTarget, "[whisper] loading model from {} ({} bytes)", shown, *size);
  if (!unicode::is_valid_utf8(shown)) return fail("model path is not valid UTF-8");
  // The engine takes the path as a C string.
  if (shown.find('\0') != std::string::npos) {
    return fail("failed to load whisper context: the model path contains a NUL character");
  }
  auto engine = current_engine();
  if (!engine) return stt_engine_present();
  const auto start = std::chrono::steady_clock::now();
  auto context = engine->load(shown);
  if (!context.ok()) return fail("failed to load whisper context: " + context.error());
  if (!*context) return fail("failed to load whisper context: the engine gave no context");
  log::info(kSttTarget, "[whisper] model loaded in {}", elapsed_since(start));
  l.context = std::move(*context);
  l.current_path = path;
  return {};
}

Result<std::string> whisper_transcribe(const std::filesystem::path& path, const std::vector<float>& samples,
                                       const std::optional<std::string>& language) {
  TALVEX_TRY(load_whisper_context(path));
  if (samples.empty()) {
    log::warn(kSttTarget, "[whisper] received 0 samples; nothing to transcribe");
    return std::string();
  }
  auto& l = loaded();
  std::lock_guard context_lock(l.context_mutex);
  if (!l.context) return fail("whisper context not loaded");
  auto decoding = l.context->new_decoding();
  if (!decoding.ok()) return fail("failed to create whisper state: " + decoding.error());
  const auto start = std::chrono::steady_clock::now();
  const int threads = whisper_thread_count(available_cores());
  if (auto s = (*decoding)->run(samples, language ? *language : "auto", threads); !s.ok()) {
    return fail("whisper inference failed: " + s.error());
  }
  log::info(kSttTarget, "[whisper] inference complete in {} for {} samples ({:.2f}s of audio)", elapsed_since(start),
            samples.size(), static_cast<double>(samples.size()) / 16000.0);
  std::string text;
  const int count = (*decoding)->segment_count();
  for (int i = 0; i < count; ++i) {
    auto segment = (*decoding)->segment_text(i);
    if (!segment) {
      log::warn(kSttTarget, "[whisper] failed to read segment {}: no text", i);
      continue;
    }
    if (!unicode::is_valid_utf8(*segment)) {
      log::warn(kSttTarget, "[whisper] failed to read segment {}: invalid utf-8", i);
      continue;
    }
    text += *segment;
  }
  return std::string(unicode::trim(text));
}

}  // namespace talvex::speech
