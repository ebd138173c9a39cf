#include "platform/audio_devices.h"

#include <algorithm>

namespace talvex::platform {

namespace {

// No server here: no devices, and every open fails.
class NoAudio : public AudioDevices {
 public:
  std::string library_name() const override { return "no sound server"; }
  std::optional<AudioDevice> default_input() override { return std::nullopt; }
  std::vector<AudioDevice> inputs() override { return {}; }
  std::vector<AudioDevice> outputs() override { return {}; }
  Result<StreamConfig> default_input_config(const AudioDevice&) override { return fail("no sound server"); }
  Result<std::unique_ptr<InputStream>> open_input(const AudioDevice&, const StreamConfig&, InputCallbacks) override {
    return fail("no sound server");
  }
};

}  // namespace

std::shared_ptr<AudioDevices> system_audio_devices() {
  static const std::shared_ptr<AudioDevices> devices = [] {
    std::string error;
    if (auto pulse = connect_pulse_audio(&error)) return pulse;
    return std::shared_ptr<AudioDevices>(std::make_shared<NoAudio>());
  }();
  return devices;
}

class SimulatedAudio::Stream : public InputStream {
 public:
  Stream(SimulatedAudio& owner, std::string id, InputCallbacks callbacks, std::optional<std::string> start_error)
      : owner_(owner), id_(std::move(id)), callbacks_(std::move(callbacks)), start_error_(std::move(start_error)) {}
  ~Stream() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.open_ == this) owner_.open_ = nullptr;
  }
  Status start() override {
    if (start_error_) return fail(*start_error_);
    std::lock_guard lock(owner_.mutex_);
    owner_.open_ = this;
    return {};
  }
  SimulatedAudio& owner_;
  std::string id_;
  InputCallbacks callbacks_;
  std::optional<std::string> start_error_;
};

class SimulatedAudio::Output : public OutputStream {
 public:
  Output(SimulatedAudio& owner, StreamConfig config, OutputCallbacks callbacks, std::optional<std::string> start_error)
      : owner_(owner), config_(config), callbacks_(std::move(callbacks)), start_error_(std::move(start_error)) {}
  ~Output() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.playing_ == this) owner_.playing_ = nullptr;
  }
  Status start() override {
    if (start_error_) return fail(*start_error_);
    std::lock_guard lock(owner_.mutex_);
    owner_.playing_ = this;
    return {};
  }
  SimulatedAudio& owner_;
  StreamConfig config_;
  OutputCallbacks callbacks_;
  std::optional<std::string> start_error_;
};

std::optional<AudioDevice> SimulatedAudio::default_output() {
  std::lock_guard lock(mutex_);
  if (!default_output_device_) return std::nullopt;
  return default_output_device_->device;
}

Result<StreamConfig> SimulatedAudio::default_output_config(const AudioDevice&) {
  std::lock_guard lock(mutex_);
  if (!default_output_device_) return fail("no output device");
  if (default_output_device_->config_error) return fail(*default_output_device_->config_error);
  return default_output_device_->config;
}

Result<std::unique_ptr<OutputStream>> SimulatedAudio::open_output(const AudioDevice&, const StreamConfig& config,
                                                                  OutputCallbacks callbacks) {
  std::optional<std::string> start_error;
  {
    std::lock_guard lock(mutex_);
    if (!default_output_device_) return fail("no output device");
    if (default_output_device_->open_error) return fail(*default_output_device_->open_error);
    start_error = default_output_device_->start_error;
  }
  return std::unique_ptr<OutputStream>(std::make_unique<Output>(*this, config, std::move(callbacks), start_error));
}

void SimulatedAudio::set_default_output(std::optional<Device> device) {
  std::lock_guard lock(mutex_);
  default_output_device_ = std::move(device);
}

std::optional<std::vector<float>> SimulatedAudio::pull(std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!playing_ || !playing_->callbacks_.data) return std::nullopt;
  const auto& c = playing_->config_;
  const std::size_t count = frames * std::max<std::size_t>(c.channels, 1);
  std::vector<float> out(count);
  if (c.format == SampleFormat::I16) {
    std::vector<std::int16_t> raw(count);
    playing_->callbacks_.data(raw.data(), count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(raw[i]) / 32767.0f;
  } else {
    playing_->callbacks_.data(out.data(), count);
  }
  return out;
}

bool SimulatedAudio::raise_output_error(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!playing_ || !playing_->callbacks_.error) return false;
  playing_->callbacks_.error(error);
  return true;
}

std::optional<AudioDevice> SimulatedAudio::default_input() {
  std::lock_guard lock(mutex_);
  if (!default_id_) return std::nullopt;
  for (const auto& d : inputs_) {
    if (d.device.id == *default_id_) return d.device;
  }
  return AudioDevice{*default_id_, std::nullopt};
}

std::vector<AudioDevice> SimulatedAudio::inputs() {
  std::lock_guard lock(mutex_);
  std::vector<AudioDevice> out;
  for (const auto& d : inputs_) out.push_back(d.device);
  return out;
}

std::vector<AudioDevice> SimulatedAudio::outputs() {
  std::lock_guard lock(mutex_);
  return outputs_;
}

Result<StreamConfig> SimulatedAudio::default_input_config(const AudioDevice& device) {
  std::lock_guard lock(mutex_);
  for (const auto& d : inputs_) {
    if (d.device.id != device.id) continue;
    if (d.config_error) return fail(*d.config_error);
    return d.config;
  }
  return fail("device not found");
}

Result<std::unique_ptr<InputStream>> SimulatedAudio::open_input(const AudioDevice& device, const StreamConfig&,
                                                                InputCallbacks callbacks) {
  std::optional<std::string> start_error;
  {
    std::lock_guard lock(mutex_);
    ++opens_;
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const Device& d) { return d.device.id == device.id; });
    if (it == inputs_.end()) return fail("device not found");
    if (it->open_error) return fail(*it->open_error);
    start_error = it->start_error;
  }
  return std::unique_ptr<InputStream>(std::make_unique<Stream>(*this, device.id, std::move(callbacks), start_error));
}

void SimulatedAudio::add_input(Device device) {
  std::lock_guard lock(mutex_);
  inputs_.push_back(std::move(device));
}

void SimulatedAudio::remove_input(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(inputs_, [&](const Device& d) { return d.device.id == id; });
}

void SimulatedAudio::set_default_input(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_id_ = std::move(id);
}

void SimulatedAudio::add_output(AudioDevice device) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(std::move(device));
}

std::optional<std::uint32_t> SimulatedAudio::default_output_index() {
  std::lock_guard lock(mutex_);
  return default_output_;
}

std::optional<OutputLevels> SimulatedAudio::output_levels(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  if (index >= levels_.size()) return std::nullopt;
  return levels_[index];
}

void SimulatedAudio::set_output_levels(std::optional<std::uint32_t> default_index, std::vector<OutputLevels> by_index) {
  std::lock_guard lock(mutex_);
  default_output_ = default_index;
  levels_ = std::move(by_index);
}

bool SimulatedAudio::deliver(const void* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (!open_ || !open_->callbacks_.data) return false;
  open_->callbacks_.data(data, count);
  return true;
}

bool SimulatedAudio::deliver_f32(const std::vector<float>& s) { return deliver(s.data(), s.size()); }
bool SimulatedAudio::deliver_i16(const std::vector<std::int16_t>& s) { return deliver(s.data(), s.size()); }
bool SimulatedAudio::deliver_u16(const std::vector<std::uint16_t>& s) { return deliver(s.data(), s.size()); }

bool SimulatedAudio::raise_error(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!open_ || !open_->callbacks_.error) return false;
  open_->callbacks_.error(error);
  return true;
}

int SimulatedAudio::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::optional<std::string> SimulatedAudio::open_device() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  return open_->id_;
}

std::optional<std::vector<RecordingStream>> SimulatedAudio::recording_streams() {
  std::lock_guard lock(mutex_);
  return recording_;
}

void SimulatedAudio::set_recording_streams(std::optional<std::vector<RecordingStream>> streams) {
  std::lock_guard lock(mutex_);
  recording_ = std::move(streams);
}

}  // namespace talvex::platform
