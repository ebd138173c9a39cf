// The speech-to-text engine over whisper.cpp (built with TALVEX_WHISPER).

#include <whisper.h>

#include <memory>

#include "speech/stt.h"

namespace talvex::speech {

namespace {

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
    const int code = whisper_full_with_state(owner->ctx, state, params, samples.data(), static_cast<int>(samples.size()));
    if (code != 0) return fail("whisper_full_with_state returned error code " + std::to_string(code));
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
  whisper_state* state = whisper_init_state(ctx);
  if (!state) return fail("whisper_init_state returned null");
  auto d = std::make_unique<Decoding>();
  d->owner = shared_from_this();
  d->state = state;
  return std::unique_ptr<SttDecoding>(std::move(d));
}

struct Engine final : SttEngine {
  Result<std::shared_ptr<SttContext>> load(const std::string& path) override {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (!ctx) return fail("whisper_init_from_file_with_params_no_state returned null");
    auto c = std::make_shared<Context>();
    c->ctx = ctx;
    return std::shared_ptr<SttContext>(std::move(c));
  }
};

}  // namespace

std::shared_ptr<SttEngine> default_stt_engine() { return std::make_shared<Engine>(); }

}  // namespace talvex::speech
