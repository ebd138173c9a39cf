#pragma once
// The sound devices speech captures from: the default input, inputs and
// outputs by name, a device's default configuration and a callback-driven
// input stream. Names are the devices' descriptions; monitors of outputs are
// never inputs. `SimulatedAudio` is scripted by tests: they feed frames to
// the open stream and raise its errors.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

enum class SampleFormat { I16, U16, F32, Other };

struct StreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  SampleFormat format = SampleFormat::F32;
  std::string format_name = "f32";  // what an unsupported format is called
};

struct AudioDevice {
  std::string id;
  std::optional<std::string> name;  // none: unreadable
};

// Called on the device's real-time thread: no allocation, no long locks.
struct InputCallbacks {
  // Interleaved samples of the stream's format; `count` counts samples.
  std::function<void(const void* data, std::size_t count)> data;
  std::function<void(const std::string& error)> error;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status start() = 0;
};

// Called on the device's real-time thread: fill `count` interleaved samples
// of the stream's format (f32 or i16) at `data`.
struct OutputCallbacks {
  std::function<void(void* data, std::size_t count)> data;
  std::function<void(const std::string& error)> error;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status start() = 0;
};

// An output's mute switch and its channels' volumes (0 to 1).
struct OutputLevels {
  bool mute = false;
  std::vector<float> volumes;
};

// A stream recording from an input: a program listening to a microphone.
struct RecordingStream {
  bool corked = false;
  std::optional<std::int32_t> pid;            // application.process.id
  std::optional<std::string> application_id;  // application.id
  std::optional<std::string> binary;          // application.process.binary
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual std::string library_name() const = 0;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::vector<AudioDevice> inputs() = 0;
  virtual std::vector<AudioDevice> outputs() = 0;
  virtual Result<StreamConfig> default_input_config(const AudioDevice& device) = 0;
  // Records in `config`'s rate, channels and format.
  virtual Result<std::unique_ptr<InputStream>> open_input(const AudioDevice& device, const StreamConfig& config,
                                                          InputCallbacks callbacks) = 0;
  virtual std::optional<AudioDevice> default_output() { return std::nullopt; }
  virtual Result<StreamConfig> default_output_config(const AudioDevice&) { return fail("no output device"); }
  // Plays in `config`'s rate, channels and format (f32 or i16).
  virtual Result<std::unique_ptr<OutputStream>> open_output(const AudioDevice&, const StreamConfig&, OutputCallbacks) {
    return fail("no output device");
  }
  // The default output's index, and an output's levels by index.
  virtual std::optional<std::uint32_t> default_output_index() { return std::nullopt; }
  virtual std::optional<OutputLevels> output_levels(std::uint32_t) { return std::nullopt; }
  // Every program's recording streams, ours included; nullopt when the
  // server cannot list them.
  virtual std::optional<std::vector<RecordingStream>> recording_streams() { return std::nullopt; }
};

// The sound server's devices, or nullptr with the reason when none answers.
std::shared_ptr<AudioDevices> connect_pulse_audio(std::string* error);

// The PulseAudio server's devices when one answers, else a layer with no devices.
std::shared_ptr<AudioDevices> system_audio_devices();

class SimulatedAudio : public AudioDevices {
 public:
  struct Device {
    AudioDevice device;
    StreamConfig config;
    std::optional<std::string> config_error;
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
  };

  std::string library_name() const override { return "simulated audio"; }
  std::optional<AudioDevice> default_input() override;
  std::vector<AudioDevice> inputs() override;
  std::vector<AudioDevice> outputs() override;
  Result<StreamConfig> default_input_config(const AudioDevice& device) override;
  Result<std::unique_ptr<InputStream>> open_input(const AudioDevice& device, const StreamConfig& config,
                                                  InputCallbacks callbacks) override;

  void add_input(Device device);
  void remove_input(const std::string& id);
  void set_default_input(std::optional<std::string> id);
  void add_output(AudioDevice device);
  std::optional<AudioDevice> default_output() override;
  Result<StreamConfig> default_output_config(const AudioDevice& device) override;
  Result<std::unique_ptr<OutputStream>> open_output(const AudioDevice& device, const StreamConfig& config,
                                                    OutputCallbacks callbacks) override;
  // The default output and how opening it goes; none: no default output.
  void set_default_output(std::optional<Device> device);
  // Pulls `frames` frames from the started output stream, as floats (an i16
  // stream's samples scaled by 1/32767); nullopt when none runs.
  std::optional<std::vector<float>> pull(std::size_t frames);
  bool raise_output_error(const std::string& error);
  std::optional<std::uint32_t> default_output_index() override;
  std::optional<OutputLevels> output_levels(std::uint32_t index) override;
  void set_output_levels(std::optional<std::uint32_t> default_index, std::vector<OutputLevels> by_index);
  std::optional<std::vector<RecordingStream>> recording_streams() override;
  void set_recording_streams(std::optional<std::vector<RecordingStream>> streams);

  // Delivers to the open, started stream; false when none is.
  bool deliver_f32(const std::vector<float>& samples);
  bool deliver_i16(const std::vector<std::int16_t>& samples);
  bool deliver_u16(const std::vector<std::uint16_t>& samples);
  bool raise_error(const std::string& error);
  int opens() const;
  std::optional<std::string> open_device() const;  // id of the open stream

 private:
  class Stream;
  friend class Stream;
  class Output;
  friend class Output;
  std::optional<Device> default_output_device_;
  Output* playing_ = nullptr;
  bool deliver(const void* data, std::size_t count);
  mutable std::mutex mutex_;
  std::vector<Device> inputs_;
  std::vector<AudioDevice> outputs_;
  std::optional<std::string> default_id_;
  std::optional<std::uint32_t> default_output_;
  std::vector<OutputLevels> levels_;
  Stream* open_ = nullptr;
  int opens_ = 0;
  std::optional<std::vector<RecordingStream>> recording_;
};

}  // namespace talvex::platform
