// The voice-activity settings pages send (`config`). Properties: settings
// read only from an object or an array; a failure has a message; what was
// read with finite numbers writes back and reads again to the same settings
// (a number too large for a float reads as infinite and writes as null); the
// tuning derived from any settings stays within its bounds.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/json_reader.h"
#include "fuzz/check.h"
#include "speech/vad.h"

namespace s = talvex::speech;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = talvex::json::parse(talvex::fuzz::as_text(data, size));
  if (!value.ok()) return 0;
  const auto settings = s::read_vad_settings(*value);
  if (!settings.ok()) {
    TALVEX_FUZZ_CHECK(!settings.error().message.empty());
    return 0;
  }
  TALVEX_FUZZ_CHECK(value->is_object() || value->is_array());
  const auto written = s::write_vad_settings(*settings);
  const auto again = talvex::json::parse(written);
  TALVEX_FUZZ_CHECK(again.ok(), written);
  if (std::isfinite(settings->sensitivity_rms) && std::isfinite(settings->peak_threshold) &&
      std::isfinite(settings->noise_gate_threshold)) {
    const auto reread = s::read_vad_settings(*again);
    TALVEX_FUZZ_CHECK(reread.ok(), written);
    TALVEX_FUZZ_CHECK(s::write_vad_settings(*reread) == written, written);
  }
  const auto t = s::vad_tuning_from_settings(*settings);
  TALVEX_FUZZ_CHECK(t.silence_limit_ms >= 200 && t.silence_limit_ms <= 6000);
  TALVEX_FUZZ_CHECK(t.min_speech_ms >= 120 && t.min_speech_ms <= 4000);
  TALVEX_FUZZ_CHECK(t.max_utterance_ms >= 5000 && t.max_utterance_ms <= 600000);
  TALVEX_FUZZ_CHECK(t.pre_roll_samples >= 640 && t.pre_roll_samples <= 19200);
  TALVEX_FUZZ_CHECK(t.start_frames >= 2 && t.start_frames <= 4);
  TALVEX_FUZZ_CHECK(t.detector_mode >= 0 && t.detector_mode <= 3);
  TALVEX_FUZZ_CHECK(t.rms_gate >= 0 && !std::isnan(t.rms_gate));
  return 0;
}
