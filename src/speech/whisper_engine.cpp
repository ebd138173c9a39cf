// The speech-to-text engine over whisper.cpp.

#include <whisper.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "speech/stt.h"
#include "speech/whisper_model_file.h"

namespace talvex::speech {

namespace {

constexpr const char* kWhisperEngineTarget = "talvex_lib::features::platform_feature::stt";

// The engine writes its log in pieces (a level, then continuations) from
// whichever thread works; each thread joins its own into lines.
struct EngineLogLine {
  std::string text;
  ggml_log_level level = GGML_LOG_LEVEL_INFO;
};
thread_local EngineLogLine t_log_line;
// While this thread loads or decodes: the first error line, the engine's
// only account of why a call failed.
thread_local std::string* t_first_error = nullptr;

// "whisper_model_load: invalid model data" -> "invalid model data".
std::string reason_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (i > 0 && i + 1 < line.size() && line[i] == ':' && line[i + 1] == ' ') line.remove_prefix(i + 2);
  return std::string(unicode::trim(line));
}

void on_engine_log(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  auto& line = t_log_line;
  if (level != GGML_LOG_LEVEL_CONT) line.level = level;
  line.text += text;
  for (auto end = line.text.find('\n'); end != std::string::npos; end = line.text.find('\n')) {
    const std::string_view whole(line.text.data(), end);
    if (!unicode::trim(whole).empty()) {
      if (line.level == GGML_LOG_LEVEL_ERROR && t_first_error && t_first_error->empty()) {
        *t_first_error = reason_of(whole);
      }
      log::debug(kWhisperEngineTarget, "[whisper] engine: {}", whole);
    }
    line.text.erase(0, end + 1);
  }
}

// Keeps the first error line the engine logs on this thread while alive.
class FirstError {
 public:
  FirstError() : previous_(t_first_error) { t_first_error = &text_; }
  ~FirstError() { t_first_error = previous_; }
  FirstError(const FirstError&) = delete;
  FirstError& operator=(const FirstError&) = delete;
  std::string or_else(std::string fallback) const { return text_.empty() ? std::move(fallback) : text_; }

 private:
  std::string text_;
  std::string* previous_;
};

bool weight_type_known(std::int32_t code) {
  // The weight types ggml_ftype_to_ggml_type maps; any other aborts it.
  switch (static_cast<ggml_ftype>(code)) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q1_0:
    case GGML_FTYPE_MOSTLY_Q2_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
      return true;
    default:
      return false;
  }
}

const ModelFileRules& engine_rules() {
  static const ModelFileRules rules{
      [](std::int32_t code) -> std::optional<TensorTypeSize> {
        // Retired codes stay in ggml's table with a block size of 0.
        if (code < 0 || code >= GGML_TYPE_COUNT) return std::nullopt;
        const auto type = static_cast<ggml_type>(code);
        const auto values = ggml_blck_size(type);
        const auto bytes = ggml_type_size(type);
        if (values <= 0 || bytes == 0) return std::nullopt;
        return TensorTypeSize{bytes, static_cast<std::uint64_t>(values)};
      },
      weight_type_known, 1 + WHISPER_N_FFT / 2};
  return rules;
}

struct Context final : SttContext, std::enable_shared_from_this<Context> {
  whisper_context* ctx = nullptr;
  ~Context() override { whisper_free(ctx); }
  Result<std::unique_ptr<SttDecoding>> new_decoding() override;
};

struct Decoding final : SttDecoding {
  std::shared_ptr<Context> owner;
  whisper_state* state = nullptr;
  ~Decoding() override { whisper_free_state(state); }

  Status run(const std::vector<float>& samples, const std::string& language, int threads) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    params.language = language.c_str();
    FirstError error;
    // The engine logs a code it does not know and decodes with a prompt
    // that names no language.
    if (!language.empty() && language != "auto" && whisper_lang_id(language.c_str()) < 0) {
      return fail(error.or_else("unknown language '" + language + "'"));
    }
    int code = 0;
    try {
      code = whisper_full_with_state(owner->ctx, state, params, samples.data(), static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
      return fail(error.or_else(e.what()));
    }
    if (code != 0) return fail(fmt::format("{} (error {})", error.or_else("the engine gave no reason"), code));
    return {};
  }
  int segment_count() override { return whisper_full_n_segments_from_state(state); }
  std::optional<std::string> segment_text(int index) override {
    const char* text = whisper_full_get_segment_text_from_state(state, index);
    if (!text) return std::nullopt;
    return std::string(text);
  }
};

Result<std::unique_ptr<SttDecoding>> Context::new_decoding() {
  FirstError error;
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(ctx);
  } catch (const std::exception& e) {
    return fail(error.or_else(e.what()));
  }
  if (!state) return fail(error.or_else("the engine gave no reason"));
  auto d = std::make_unique<Decoding>();
  d->owner = shared_from_this();
  d->state = state;
  return std::unique_ptr<SttDecoding>(std::move(d));
}

// ggml's CPU code is built for the instruction sets ggml picks when not
// built for the build machine (cmake/Whisper.cmake); on a processor without
// them its first call would end the process.
Status processor_supported() {
#if defined(__x86_64__)
  // AVX2 through the compiler, which also asks whether the system saves the
  // wide registers; the rest straight from the processor's feature bits.
  __builtin_cpu_init();
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool leaf1 = __get_cpuid(1, &a, &b, &c, &d) != 0;
  const bool fma_f16c_sse42 = leaf1 && (c & bit_FMA) && (c & bit_F16C) && (c & bit_SSE4_2);
  const bool leaf7 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0;
  const bool bmi2 = leaf7 && (b & bit_BMI2);
  if (!__builtin_cpu_supports("avx2") || !fma_f16c_sse42 || !bmi2) {
    return fail("this processor lacks AVX2, FMA or F16C, which the speech-to-text engine needs");
  }
#endif
  return {};
}

struct Engine final : SttEngine {
  Result<std::shared_ptr<SttContext>> load(const std::string& path) override {
    TALVEX_TRY(processor_supported());
    auto layout = check_whisper_model_file(path, engine_rules());
    if (!layout.ok()) return fail(layout.error());
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    FirstError error;
    whisper_context* ctx = nullptr;
    try {
      ctx = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    } catch (const std::exception& e) {
      return fail(error.or_else(e.what()));
    }
    if (!ctx) return fail(error.or_else("the engine gave no reason"));
    auto c = std::make_shared<Context>();
    c->ctx = ctx;
    return std::shared_ptr<SttContext>(std::move(c));
  }
};

}  // namespace

std::shared_ptr<SttEngine> default_stt_engine() {
  static std::once_flag log_routed;
  std::call_once(log_routed, [] { whisper_log_set(on_engine_log, nullptr); });
  return std::make_shared<Engine>();
}

}  // namespace talvex::speech
