#include "speech/vad.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_write.h"
#include "common/log.h"

namespace talvex::speech {

namespace {

constexpr const char* kVadTarget = "talvex_lib::features::platform_feature::speaker::vad";
constexpr std::size_t kFrameSamples = 320;  // 20 ms at 16 kHz
constexpr std::uint64_t kFrameMs = 20;

constexpr std::array<std::string_view, 9> kKeys{"enabled",         "hopSize",         "sensitivityRms",
                                                "peakThreshold",   "silenceChunks",   "minSpeechChunks",
                                                "preSpeechChunks", "noiseGateThreshold", "maxRecordingDurationSecs"};

// chunks × unit × 1000 / 44100, clamped; a product past 64 bits is the upper bound.
std::uint64_t chunk_ms(std::uint32_t chunks, std::uint64_t unit, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(chunks), unit, &product) ||
      __builtin_mul_overflow(product, std::uint64_t{1000}, &product)) {
    return hi;
  }
  return std::clamp<std::uint64_t>(product / 44100, lo, hi);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::int16_t to_i16(double v) {
  v = std::clamp(v, -1.0, 1.0) * 32767.0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

struct Stored {
  std::mutex mutex;
  VadSettings settings;
};

Stored& stored() {
  static auto* s = new Stored;
  return *s;
}

}  // namespace

json::ReadResult<VadSettings> read_vad_settings(const json::Value& v) {
  VadSettings s;
  const json::RecordShape shape{"struct VadSettingsPayload", kKeys, true};
  auto read_float = [](const json::Value& f, float& out) -> Result<void, json::Error> {
    TALVEX_TRY_ASSIGN(out, json::read_f32(f));
    return {};
  };
  auto read_u32 = [](const json::Value& f, std::uint32_t& out) -> Result<void, json::Error> {
    TALVEX_TRY_ASSIGN(out, json::read_u32(f));
    return {};
  };
  auto present = json::read_record(v, shape, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    switch (i) {
      case 0: {
        TALVEX_TRY_ASSIGN(s.enabled, json::read_bool(f));
        return {};
      }
      case 1: return read_u32(f, s.hop_size);
      case 2: return read_float(f, s.sensitivity_rms);
      case 3: return read_float(f, s.peak_threshold);
      case 4: return read_u32(f, s.silence_chunks);
      case 5: return read_u32(f, s.min_speech_chunks);
      case 6: return read_u32(f, s.pre_speech_chunks);
      case 7: return read_float(f, s.noise_gate_threshold);
      default: return read_u32(f, s.max_recording_duration_secs);
    }
  });
  if (!present) return fail_with(std::move(present).error());
  if (v.is_array() && v.items.size() < kKeys.size()) {
    return fail_with(json::invalid_length(v.items.size(), "struct VadSettingsPayload with 9 elements", v.end));
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (!(*present)[i]) return fail_with(json::missing_field(kKeys[i], v.end));
  }
  return s;
}

std::string write_vad_settings(const VadSettings& s) {
  json::Writer w;
  w.begin_object().key("enabled").boolean(s.enabled).key("hopSize").u64(s.hop_size);
  w.key("sensitivityRms").f32(s.sensitivity_rms).key("peakThreshold").f32(s.peak_threshold);
  w.key("silenceChunks").u64(s.silence_chunks).key("minSpeechChunks").u64(s.min_speech_chunks);
  w.key("preSpeechChunks").u64(s.pre_speech_chunks).key("noiseGateThreshold").f32(s.noise_gate_threshold);
  w.key("maxRecordingDurationSecs").u64(s.max_recording_duration_secs).end_object();
  return w.take();
}

std::string describe_vad_settings(const VadSettings& s) {
  return fmt::format(
      "VadSettingsPayload {{ enabled: {}, hop_size: {}, sensitivity_rms: {}, peak_threshold: {}, silence_chunks: {}, "
      "min_speech_chunks: {}, pre_speech_chunks: {}, noise_gate_threshold: {}, max_recording_duration_secs: {} }}",
      s.enabled, s.hop_size, s.sensitivity_rms, s.peak_threshold, s.silence_chunks, s.min_speech_chunks,
      s.pre_speech_chunks, s.noise_gate_threshold, s.max_recording_duration_secs);
}

VadTuning vad_tuning_from_settings(const VadSettings& s) {
  VadTuning t;
  const std::uint64_t unit = std::max<std::uint32_t>(s.hop_size, 256);
  t.silence_limit_ms = chunk_ms(s.silence_chunks, unit, 200, 6000);
  t.min_speech_ms = chunk_ms(s.min_speech_chunks, unit, 120, 4000);
  t.max_utterance_ms = s.max_recording_duration_secs < 6
                           ? 5000
                           : std::min<std::uint64_t>(std::uint64_t{s.max_recording_duration_secs} * 1000, 600000);
  t.pre_roll_samples = 16 * chunk_ms(s.pre_speech_chunks, unit, 40, 1200);
  t.rms_gate = std::isnan(s.noise_gate_threshold) ? 0.0f : std::max(s.noise_gate_threshold, 0.0f);
  const double scaled = std::floor(s.sensitivity_rms * 200.0f);  // in single precision: 0.01 gives 2
  const std::uint64_t steps = !(scaled > 0) ? 0 : scaled >= 1e18 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(scaled);
  t.start_frames = std::max<std::uint32_t>(steps < 5 ? static_cast<std::uint32_t>(4 - steps) : 0, 2);
  const float r = s.sensitivity_rms;
  t.detector_mode = r < 0.009f ? 0 : r < 0.011f ? 1 : r < 0.0135f ? 2 : 3;
  return t;
}

int detector_mode_for(int index) {
  static constexpr int kModes[] = {3, 2, 0, 1};
  return kModes[std::clamp(index, 0, 3)];
}

Vad::Vad(std::unique_ptr<FrameDetector> detector)
    : detector_(std::move(detector)), tuning_(vad_tuning_from_settings({})), pre_roll_(512) {
  detector_->set_sample_rate(8000);
  detector_->set_mode(0);
  detector_->set_mode(detector_mode_for(tuning_.detector_mode));
  detector_->set_sample_rate(16000);
  pending_.reserve(640);
  pre_roll_.grow(std::max<std::uint64_t>(tuning_.pre_roll_samples, 512));
  scratch_.reserve(1 << 14);
}

void Vad::reset_locked() {
  pending_.clear();
  pre_roll_.clear();
  utterance_.clear();
  segments_.clear();
  resample_pos_ = 0;
  last_input_ = 0;
  speech_run_ = silence_run_ = 0;
  speech_ms_ = silence_ms_ = 0;
  speech_active_ = false;
}

void Vad::reset() {
  std::lock_guard lock(mutex_);
  reset_locked();
}

void Vad::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void Vad::restart(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!enabled) enabled_ = false;
  reset_locked();
  if (enabled) enabled_ = true;
}

void Vad::process_block(const float* x, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || n == 0) return;
  // 48 kHz to 16 kHz by linear interpolation, the read position carried.
  constexpr double kStep = 48000.0 / 16000.0;
  double p = resample_pos_;
  const double end = static_cast<double>(n);
  while (std::floor(p) + 1 < end) {
    const double fi = std::floor(p);
    const auto i = static_cast<std::ptrdiff_t>(fi);
    const float a = i < 0 ? last_input_ : x[i];
    const float b = x[i + 1];
    pending_.push_back(to_i16(a + (b - a) * (p - fi)));
    p += kStep;
  }
  resample_pos_ = p - end;
  last_input_ = x[n - 1];
  std::size_t at = 0;
  for (; at + kFrameSamples <= pending_.size(); at += kFrameSamples) frame_step(pending_.data() + at);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Vad::frame_step(const std::int16_t* frame) {
  if (!speech_active_) {
    const std::size_t limit = std::max<std::uint64_t>(tuning_.pre_roll_samples, 1);
    pre_roll_.grow(limit);
    pre_roll_.append(frame, kFrameSamples);
    if (pre_roll_.size() > limit) pre_roll_.drop_front(pre_roll_.size() - limit);
  }
  double sum = 0;
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    const double v = frame[i] / 32768.0;
    sum += v * v;
  }
  const double rms = std::sqrt(sum / kFrameSamples);
  const bool voiced = detector_->process(frame, kFrameSamples) == 1;
  const bool speech = voiced && (tuning_.rms_gate <= 1.1920929e-7f || rms >= tuning_.rms_gate);
  if (speech) {
    if (speech_run_ != std::numeric_limits<std::uint32_t>::max()) ++speech_run_;
    silence_run_ = 0;
    bool started = false;
    if (speech_run_ >= std::max<std::uint32_t>(tuning_.start_frames, 2) && !speech_active_) {
      speech_active_ = true;
      ++utterance_id_;
      utterance_.clear();
      pre_roll_.copy_to(utterance_);
      const std::size_t moved = pre_roll_.size();
      pre_roll_.clear();
      started = true;
      log::write(log::Level::Info, kVadTarget, "VAD detected speech start", {{"pre_roll_samples", std::to_string(moved)}});
    }
    if (speech_active_) {
      if (!started) utterance_.insert(utterance_.end(), frame, frame + kFrameSamples);
      speech_ms_ = saturating_add(speech_ms_, kFrameMs);
      silence_ms_ = 0;
    }
  } else {
    speech_run_ = 0;
    if (silence_run_ != std::numeric_limits<std::uint32_t>::max()) ++silence_run_;
    if (speech_active_) {
      utterance_.insert(utterance_.end(), frame, frame + kFrameSamples);
      silence_ms_ = saturating_add(silence_ms_, kFrameMs);
      if (silence_ms_ >= tuning_.silence_limit_ms) finalize("silence-timeout");
    }
  }
  if (speech_active_ && speech_ms_ >= tuning_.max_utterance_ms) finalize("max-duration");
}

void Vad::finalize(const char* reason) {
  if (speech_ms_ >= tuning_.min_speech_ms) {
    VoiceSegment segment;
    segment.samples = std::move(utterance_);
    utterance_ = {};
    segment.duration_ms = saturate_u32(static_cast<std::uint64_t>(segment.samples.size()) * 1000 / 16000);
    log::write(log::Level::Info, kVadTarget, "VAD finalized utterance",
               {{"reason", reason},
                {"sample_count", std::to_string(segment.samples.size())},
                {"duration_ms", std::to_string(segment.duration_ms)}});
    segments_.push_back(std::move(segment));
  }
  speech_active_ = false;
  speech_run_ = silence_run_ = 0;
  utterance_.clear();
  speech_ms_ = silence_ms_ = 0;
}

std::optional<VoiceSegment> Vad::take_next_segment() {
  std::lock_guard lock(mutex_);
  if (segments_.empty()) return std::nullopt;
  auto s = std::move(segments_.front());
  segments_.pop_front();
  return s;
}

UtterancePeek Vad::peek(std::uint64_t id, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  UtterancePeek out;
  out.id = utterance_id_;
  const std::uint64_t len = utterance_.size();
  const std::uint64_t from = id == utterance_id_ ? std::min(offset, len) : 0;
  out.samples.assign(utterance_.begin() + static_cast<std::ptrdiff_t>(from), utterance_.end());
  out.next_offset = len;
  out.speech_active = speech_active_;
  return out;
}

bool Vad::split() {
  std::lock_guard lock(mutex_);
  if (!speech_active_) return false;
  finalize("split");
  return true;
}

void Vad::apply_tuning(const VadTuning& tuning) {
  std::lock_guard lock(mutex_);
  tuning_ = tuning;
  detector_->set_mode(detector_mode_for(tuning.detector_mode));
}

VadSnapshot Vad::snapshot() {
  std::lock_guard lock(mutex_);
  return {enabled_, speech_active_, speech_ms_, utterance_id_};
}

VadStatus Vad::status() {
  std::lock_guard lock(mutex_);
  return {enabled_, speech_active_, saturate_u32(speech_ms_), saturate_u32(silence_ms_),
          saturate_u32(segments_.size())};
}

VadTuning Vad::tuning() {
  std::lock_guard lock(mutex_);
  return tuning_;
}

Vad& vad_state() {
  static Vad* state = [] {
    auto detector = make_frame_detector();
    if (!detector) {
      log::error(kVadTarget, "fvad_new() did not return a valid instance (memory allocation error)");
      std::abort();
    }
    return new Vad(std::move(detector));
  }();
  return *state;
}

void vad_process_block(const float* samples, std::size_t count) { vad_state().process_block(samples, count); }

VadSnapshot vad_speech_snapshot() { return vad_state().snapshot(); }

void apply_vad_settings(const VadSettings& s) {
  {
    std::lock_guard lock(stored().mutex);
    stored().settings = s;
  }
  vad_state().apply_tuning(vad_tuning_from_settings(s));
  log::info(kVadTarget, "Applied VAD tuning from toolbar settings");
}

VadSettings stored_vad_settings() {
  std::lock_guard lock(stored().mutex);
  return stored().settings;
}

}  // namespace talvex::speech
