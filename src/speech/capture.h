#pragma once
// Microphone capture: the process-wide captured-audio ring, the capture
// status, the device choice and the "mic-capture" supervisor, which opens a
// stream on the chosen input, watches it and reopens it with a growing
// back-off. The supervisor is a state machine over an injected clock; its
// thread only waits between ticks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/audio_devices.h"
#include "speech/echo.h"
#include "speech/ring.h"

namespace talvex::runtime {
class Services;
}

namespace talvex::speech {

inline constexpr std::size_t kCapturedCap = 8'640'000;  // 180 s at 48 kHz

using SampleRing = Ring<float>;

struct CaptureStatus {
  std::atomic<std::uint64_t> last_data_ms{0};
  std::atomic<std::uint64_t> opened_at_ms{0};
  std::atomic<std::uint64_t> restarts{0};
  std::mutex mutex;
  std::optional<std::string> capture_error;   // under mutex
  std::optional<std::string> capture_device;  // under mutex
};

struct CaptureShared {
  std::atomic<bool> running{false};
  CaptureStatus status;
  std::mutex buffer_mutex;
  SampleRing buffer{kCapturedCap};  // under buffer_mutex
  std::mutex choice_mutex;
  std::optional<std::string> selected_input;   // under choice_mutex
  std::optional<std::string> fallback_notice;  // under choice_mutex
};

// Created on first use, never freed.
CaptureShared& capture_state();

// Whole milliseconds of the monotonic clock since a fixed instant, plus 1.
std::uint64_t monotonic_now_ms();

// The choice of input, keeping the fallback notice.
std::optional<platform::AudioDevice> pick_input_device(platform::AudioDevices& devices, CaptureShared& state);

bool capture_is_alive(const CaptureStatus& status, std::uint64_t now);

// Delivers each cleaned block: the island's listening level, the ring, then
// the voice-activity detector.
void feed_cleaned_block(const float* block, std::size_t count);

class MicSupervisor {
 public:
  struct Ports {
    std::shared_ptr<platform::AudioDevices> devices;
    std::function<std::unique_ptr<EchoProcessor>()> processor = make_default_echo_processor;
    std::function<std::uint64_t()> now_ms = monotonic_now_ms;
  };
  MicSupervisor(Ports ports, CaptureShared& state);
  ~MicSupervisor();
  // One step; returns how long to wait before the next.
  std::chrono::milliseconds tick();
  // Stops and drops the stream.
  void end();
  std::uint32_t attempts() const { return attempts_; }

 private:
  std::chrono::milliseconds open_or_back_off();
  std::chrono::milliseconds back_off(const std::string& error);
  void close();
  struct Open;
  Ports ports_;
  CaptureShared& state_;
  std::unique_ptr<Open> open_;
  std::uint32_t attempts_ = 0;
};

// Where the "mic-capture" loop and voice output's threads run; the
// program's services once set.
void use_services(runtime::Services* services);
runtime::Services& speech_services();
// Devices for the capture started by commands; the system's by default.
void use_audio_devices(std::shared_ptr<platform::AudioDevices> devices);
std::shared_ptr<platform::AudioDevices> audio_devices();

Status start_mic_capture_thread();
void stop_audio_capture();

}  // namespace talvex::speech
