#pragma once
// Local speech-to-text: one model file per name in the data folder's
// "whisper-models", fetched on first need, and one loaded engine context
// kept for the process and reused while the same model is asked for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::speech {

// One decoding run over a loaded model.
class SttDecoding {
 public:
  virtual ~SttDecoding() = default;
  // Greedy decoding (best of 1) with the given language code and threads;
  // fails with the engine's text.
  virtual Status run(const std::vector<float>& samples, const std::string& language, int threads) = 0;
  virtual int segment_count() = 0;
  // nullopt when the engine has no text for the segment; the bytes may not be UTF-8.
  virtual std::optional<std::string> segment_text(int index) = 0;
};

class SttContext {
 public:
  virtual ~SttContext() = default;
  virtual Result<std::unique_ptr<SttDecoding>> new_decoding() = 0;
};

class SttEngine {
 public:
  virtual ~SttEngine() = default;
  // Fails with the engine's text.
  virtual Result<std::shared_ptr<SttContext>> load(const std::string& path) = 0;
};

// The engine this build has, or nullptr.
std::shared_ptr<SttEngine> default_stt_engine();

// The build's setting.
std::string default_whisper_model_base_url();

struct SttSettings {
  std::string model_base_url = default_whisper_model_base_url();
  // A download that receives nothing for this long fails.
  std::chrono::seconds download_stall_limit{30};
};

// Process-wide; set before the commands run (tests replace them).
void use_stt_engine(std::shared_ptr<SttEngine> engine);
void use_stt_settings(SttSettings settings);
// Forgets the loaded model (tests).
void reset_stt_model();

inline constexpr const char* kDefaultWhisperModel = "ggml-base.en.bin";

struct TranscribeArgs {
  std::vector<float> samples;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::string> language;
};
json::ReadResult<TranscribeArgs> read_transcribe_args(const json::Value& v);

struct WhisperStatus {
  std::string model_name;
  std::string model_path;
  bool model_present = false;
  std::uint64_t model_size_bytes = 0;
  bool model_loaded = false;
};
std::string whisper_status_json(const WhisperStatus& s);

struct WhisperDownload {
  std::string model_name;
  std::string model_path;
  std::uint64_t bytes = 0;
  bool already_present = false;
};
std::string whisper_download_json(const WhisperDownload& d);

// 1 below 2 cores, half of them below 16, else 8.
int whisper_thread_count(unsigned cores);

// The model's path in `data_dir`'s model folder (created), or why not.
Result<std::filesystem::path> whisper_model_path(const Result<std::filesystem::path>& data_dir, const std::string& name);

// Told the bytes received so far while a download runs (at most every
// quarter second, and once at its end).
using DownloadProgress = std::function<void(std::uint64_t bytes)>;

// Blocking; `data_dir` is the application data folder or why it has none.
Result<WhisperDownload> download_whisper_model(const Result<std::filesystem::path>& data_dir,
                                               const std::optional<std::string>& model,
                                               const DownloadProgress& progress = {});
Result<WhisperStatus> local_whisper_status(const Result<std::filesystem::path>& data_dir,
                                           const std::optional<std::string>& model);
Status load_whisper_context(const std::filesystem::path& path);
Result<std::string> whisper_transcribe(const std::filesystem::path& path, const std::vector<float>& samples,
                                       const std::optional<std::string>& language);
// The four speech-to-text commands and the one-shot speech command.
Status register_stt_commands(commands::Registry& registry);

// The engine check every load makes, for callers that must fail before a download.
Status stt_engine_present();

}  // namespace talvex::speech
