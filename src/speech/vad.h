#pragma once
// Voice-activity detection: cuts the cleaned 48 kHz microphone stream into
// utterances of 16 kHz signed 16-bit samples, one 20 ms frame at a time,
// with a frame detector plus an RMS gate, a pre-roll before speech, and an
// end after silence, after a maximum speech time or on request.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "speech/ring.h"

namespace talvex::speech {

// The toolbar's settings, in its own audio chunks.
struct VadSettings {
  bool enabled = true;
  std::uint32_t hop_size = 1024;
  float sensitivity_rms = 0.012f;
  float peak_threshold = 0.035f;
  std::uint32_t silence_chunks = 45;
  std::uint32_t min_speech_chunks = 7;
  std::uint32_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003f;
  std::uint32_t max_recording_duration_secs = 180;
};

// All nine camelCase keys required; the array of the nine values works too.
json::ReadResult<VadSettings> read_vad_settings(const json::Value& v);
std::string write_vad_settings(const VadSettings& s);
// "enabled: true, hop_size: 1024, ..." for the log.
std::string describe_vad_settings(const VadSettings& s);

struct VadTuning {
  std::uint64_t silence_limit_ms = 0;
  std::uint64_t min_speech_ms = 0;
  std::uint64_t max_utterance_ms = 0;
  std::uint64_t pre_roll_samples = 0;
  float rms_gate = 0;
  std::uint32_t start_frames = 0;
  int detector_mode = 0;  // index into the detector's mode table
  bool operator==(const VadTuning&) const = default;
};

VadTuning vad_tuning_from_settings(const VadSettings& s);
// The detector's own aggressiveness for a tuning's mode index.
int detector_mode_for(int index);

// A 20 ms, 16 kHz frame detector: 1 speech, 0 not, -1 invalid frame.
class FrameDetector {
 public:
  virtual ~FrameDetector() = default;
  virtual bool set_mode(int mode) = 0;
  virtual bool set_sample_rate(int rate) = 0;
  virtual int process(const std::int16_t* frame, std::size_t length) = 0;
};

// The audio-processing library's detector; nullptr when it cannot be made.
std::unique_ptr<FrameDetector> make_frame_detector();

struct VoiceSegment {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 16000;
  std::uint32_t duration_ms = 0;
};

struct UtterancePeek {
  std::uint64_t id = 0;
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 16000;
  std::uint64_t next_offset = 0;
  bool speech_active = false;
};

struct VadSnapshot {
  bool enabled = false;
  bool speech_active = false;
  std::uint64_t speech_ms = 0;
  std::uint64_t utterance_id = 0;
};

struct VadStatus {
  bool enabled = false;
  bool speech_active = false;
  std::uint32_t utterance_ms = 0;
  std::uint32_t silence_ms = 0;
  std::uint32_t pending_segments = 0;
};

// The detector's state; every call takes its one lock.
class Vad {
 public:
  explicit Vad(std::unique_ptr<FrameDetector> detector);

  // A block of cleaned 48 kHz mono samples; nothing while disabled.
  void process_block(const float* samples, std::size_t count);
  void reset();
  void set_enabled(bool enabled);
  // Resets and enables (start), or disables and resets (stop).
  void restart(bool enabled);
  std::optional<VoiceSegment> take_next_segment();
  UtterancePeek peek(std::uint64_t id, std::uint64_t offset);
  bool split();
  void apply_tuning(const VadTuning& tuning);
  VadSnapshot snapshot();
  VadStatus status();
  VadTuning tuning();

 private:
  void reset_locked();
  void frame_step(const std::int16_t* frame);
  void finalize(const char* reason);

  std::mutex mutex_;
  std::unique_ptr<FrameDetector> detector_;
  VadTuning tuning_;
  std::vector<std::int16_t> pending_;
  Ring<std::int16_t> pre_roll_;
  std::vector<std::int16_t> utterance_;
  std::deque<VoiceSegment> segments_;
  std::vector<float> scratch_;
  double resample_pos_ = 0;
  float last_input_ = 0;
  std::uint64_t speech_ms_ = 0;
  std::uint64_t silence_ms_ = 0;
  std::uint64_t utterance_id_ = 0;
  std::uint32_t speech_run_ = 0;
  std::uint32_t silence_run_ = 0;
  bool enabled_ = false;
  bool speech_active_ = false;
};

// The process-wide detector, made on first use and never freed.
Vad& vad_state();
void vad_process_block(const float* samples, std::size_t count);
VadSnapshot vad_speech_snapshot();

// Stores the settings and retunes the process-wide detector.
void apply_vad_settings(const VadSettings& s);
VadSettings stored_vad_settings();

}  // namespace talvex::speech
