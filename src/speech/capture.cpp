#include "speech/capture.h"

#include <algorithm>
#include <cctype>

#include "common/log.h"
#include "common/unicode.h"
#include "island/levels.h"
#include "runtime/services.h"
#include "speech/vad.h"

namespace talvex::speech {

namespace {

constexpr const char* kCaptureTarget = "talvex_lib::features::platform_feature::speaker::capture";
constexpr const char* kService = "mic-capture";

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// One message ends the capture thread that holds it.
struct StopChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
  // False once stopped.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return !cv.wait_for(lock, timeout, [this] { return stopped; });
  }
};

struct Globals {
  std::mutex mutex;
  std::shared_ptr<StopChannel> stop;
  runtime::Services* services = nullptr;
  std::shared_ptr<platform::AudioDevices> devices;
};

Globals& globals() {
  static auto* g = new Globals;
  return *g;
}

}  // namespace

CaptureShared& capture_state() {
  static auto* state = new CaptureShared;
  return *state;
}

std::uint64_t monotonic_now_ms() {
  static const auto origin = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count()) +
         1;
}

std::optional<platform::AudioDevice> pick_input_device(platform::AudioDevices& devices, CaptureShared& state) {
  std::optional<std::string> selection;
  {
    std::lock_guard lock(state.choice_mutex);
    selection = state.selected_input;
  }
  auto fallback = devices.default_input();
  auto set_notice = [&](std::optional<std::string> notice) {
    std::lock_guard lock(state.choice_mutex);
    state.fallback_notice = std::move(notice);
  };
  if (!selection) {
    set_notice(std::nullopt);
    return fallback;
  }
  const auto listed = devices.inputs();
  const std::optional<std::string> default_name = fallback ? fallback->name : std::nullopt;
  const std::string wanted = std::string(unicode::trim(*selection));
  if (!wanted.empty()) {
    for (const auto& d : listed) {
      if (d.name.value_or("") == wanted) {
        set_notice(std::nullopt);
        return d;
      }
    }
  }
  const platform::AudioDevice* listed_default = nullptr;
  if (default_name) {
    for (const auto& d : listed) {
      if (d.name.value_or("") == *default_name) {
        listed_default = &d;
        break;
      }
    }
  }
  if (listed_default) {
    if (!wanted.empty()) {
      set_notice("The microphone \"" + *selection + "\" is not available, using \"" + *default_name + "\" instead.");
    } else {
      set_notice(std::nullopt);
    }
    return *listed_default;
  }
  return fallback;
}

bool capture_is_alive(const CaptureStatus& status, std::uint64_t now) {
  const auto opened = status.opened_at_ms.load();
  if (opened == 0) return false;
  const auto last = status.last_data_ms.load();
  if (last < opened) return since(now, opened) <= 3000;
  return since(now, last) <= 2000;
}

void feed_cleaned_block(const float* block, std::size_t count) {
  island_eyes::feed_level(island_eyes::listening_level, block, count);
  auto& state = capture_state();
  {
    std::lock_guard lock(state.buffer_mutex);
    state.buffer.append(block, count);
  }
  vad_process_block(block, count);
}

struct MicSupervisor::Open {
  std::string name;
  std::uint64_t opened_at = 0;
  std::uint64_t last_check = 0;
  std::atomic<bool> error{false};
  platform::SampleFormat format = platform::SampleFormat::F32;
  std::vector<float> scratch;
  std::unique_ptr<EchoStage> echo;
  std::unique_ptr<platform::InputStream> stream;  // last: goes first
};

MicSupervisor::MicSupervisor(Ports ports, CaptureShared& state) : ports_(std::move(ports)), state_(state) {}
MicSupervisor::~MicSupervisor() { end(); }

void MicSupervisor::close() {
  if (!open_) return;
  const auto opened = open_->opened_at;
  open_->stream.reset();
  auto expected = opened;
  state_.status.opened_at_ms.compare_exchange_strong(expected, 0);
  open_.reset();
}

void MicSupervisor::end() { close(); }

std::chrono::milliseconds MicSupervisor::back_off(const std::string& error) {
  log::write(log::Level::Warn, kCaptureTarget, "mic: stream lost, reopening", {{"error", error}});
  {
    std::lock_guard lock(state_.status.mutex);
    state_.status.capture_error = error;
  }
  static constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                         std::chrono::milliseconds(1000),
                                                         std::chrono::milliseconds(2000)};
  const auto wait = kWaits[std::min<std::uint32_t>(attempts_, 3)];
  if (attempts_ != UINT32_MAX) ++attempts_;
  return wait;
}

std::chrono::milliseconds MicSupervisor::open_or_back_off() {
  auto failed = [&](const std::string& error) {
    log::write(log::Level::Warn, kCaptureTarget, "mic: could not open the input, retrying", {{"error", error}});
    state_.status.restarts.fetch_add(1);
    return back_off(error);
  };
  auto device = pick_input_device(*ports_.devices, state_);
  if (!device) return failed("no input device");
  auto open = std::make_unique<Open>();
  open->name = device->name.value_or("");
  auto config = ports_.devices->default_input_config(*device);
  if (!config.ok()) return failed("input config: " + config.error());
  auto cfg = config.value();
  open->echo = std::make_unique<EchoStage>(cfg.sample_rate, cfg.channels, ports_.processor(), feed_cleaned_block);
  if (cfg.format == platform::SampleFormat::Other) return failed("unsupported sample format " + cfg.format_name);
  open->format = cfg.format;
  open->scratch.reserve(1 << 16);
  Open* raw = open.get();
  auto* status = &state_.status;
  auto now_ms = ports_.now_ms;
  platform::InputCallbacks callbacks;
  callbacks.data = [raw, status, now_ms](const void* data, std::size_t count) {
    status->last_data_ms.store(now_ms());
    auto& s = raw->scratch;
    s.resize(count);
    switch (raw->format) {
      case platform::SampleFormat::I16: {
        const auto* p = static_cast<const std::int16_t*>(data);
        for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<float>(p[i]) / 32767.0f;
        break;
      }
      case platform::SampleFormat::U16: {
        const auto* p = static_cast<const std::uint16_t*>(data);
        for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<float>(p[i]) / 65535.0f * 2.0f - 1.0f;
        break;
      }
      default: {
        const auto* p = static_cast<const float*>(data);
        std::copy(p, p + count, s.begin());
      }
    }
    raw->echo->process(s.data(), count);
  };
  callbacks.error = [raw](const std::string& error) {
    log::warn(kCaptureTarget, "mic stream error: {}", error);
    raw->error.store(true);
  };
  auto stream = ports_.devices->open_input(*device, cfg, std::move(callbacks));
  if (!stream.ok()) return failed("open stream: " + stream.error());
  open->stream = std::move(stream).value();
  if (auto s = open->stream->start(); !s.ok()) return failed("start stream: " + s.error());
  open->opened_at = ports_.now_ms();
  open->last_check = open->opened_at;
  state_.status.opened_at_ms.store(open->opened_at);
  {
    std::lock_guard lock(state_.status.mutex);
    state_.status.capture_device = open->name;
  }
  log::write(log::Level::Info, kCaptureTarget, "mic: capturing", {{"device", open->name}});
  open_ = std::move(open);
  return std::chrono::milliseconds(250);
}

std::chrono::milliseconds MicSupervisor::tick() {
  if (!open_) return open_or_back_off();
  const auto now = ports_.now_ms();
  const auto last = state_.status.last_data_ms.load();
  std::optional<std::string> failure;
  if (open_->error.load()) {
    failure = open_->name + ": stream error";
  } else if (last >= open_->opened_at) {
    if (since(now, last) > 2000) {
      failure = open_->name + ": no audio";
    } else {
      std::lock_guard lock(state_.status.mutex);
      state_.status.capture_error.reset();
      attempts_ = 0;
    }
  } else if (since(now, open_->opened_at) > 3000) {
    failure = open_->name + ": no audio";
  }
  if (failure) {
    close();
    state_.status.restarts.fetch_add(1);
    return back_off(*failure);
  }
  if (since(now, open_->last_check) >= 1000) {
    auto picked = pick_input_device(*ports_.devices, state_);
    if (picked && picked->name.value_or("") != open_->name) {
      close();
      state_.status.restarts.fetch_add(1);
      log::write(log::Level::Info, kCaptureTarget, "mic: the input changed, switching", {{"device", picked->name.value_or("")}});
      return open_or_back_off();
    }
    open_->last_check = now;
  }
  return std::chrono::milliseconds(250);
}

void use_services(runtime::Services* services) {
  std::lock_guard lock(globals().mutex);
  globals().services = services;
}

void use_audio_devices(std::shared_ptr<platform::AudioDevices> devices) {
  std::lock_guard lock(globals().mutex);
  globals().devices = std::move(devices);
}

runtime::Services& speech_services() {
  std::lock_guard lock(globals().mutex);
  if (!globals().services) globals().services = new runtime::Services();  // never freed
  return *globals().services;
}

std::shared_ptr<platform::AudioDevices> audio_devices() {
  std::lock_guard lock(globals().mutex);
  if (!globals().devices) globals().devices = platform::system_audio_devices();
  return globals().devices;
}

Status start_mic_capture_thread() {
  auto& state = capture_state();
  if (state.running.load()) return {};
  auto devices = audio_devices();
  log::info(kCaptureTarget, "Starting audio capture using {}...", devices->library_name());
  {
    std::lock_guard lock(state.buffer_mutex);
    state.buffer.clear();
  }
  auto channel = std::make_shared<StopChannel>();
  runtime::Services* services = nullptr;
  {
    std::lock_guard lock(globals().mutex);
    if (globals().stop) globals().stop->stop();
    globals().stop = channel;
  }
  services = &speech_services();
  state.status.last_data_ms = 0;
  state.status.opened_at_ms = 0;
  state.status.restarts = 0;
  {
    std::lock_guard lock(state.status.mutex);
    state.status.capture_error.reset();
    state.status.capture_device.reset();
  }
  // An earlier thread was told to stop above and ends within one wait.
  if (services->running(kService)) services->stop(kService, std::chrono::milliseconds(3000));
  auto started = services->start(kService, [channel, devices](runtime::ServiceContext& ctx) {
    ctx.on_stop([channel] { channel->stop(); });
    MicSupervisor supervisor({devices}, capture_state());
    while (channel->wait(supervisor.tick())) {
    }
    supervisor.end();
  });
  if (!started.ok()) return fail("could not start the mic capture thread: " + started.error());
  state.running.store(true);
  log::info(kCaptureTarget, "Audio capture started successfully");
  return {};
}

void stop_audio_capture() {
  capture_state().running.store(false);
  std::shared_ptr<StopChannel> channel;
  {
    std::lock_guard lock(globals().mutex);
    channel = std::move(globals().stop);
  }
  if (channel) channel->stop();
  // Joined here, so no ended thread is left behind until the next start.
  runtime::Services* services = nullptr;
  {
    std::lock_guard lock(globals().mutex);
    services = globals().services;
  }
  if (services) services->stop(kService, std::chrono::milliseconds(3000));
  log::info(kCaptureTarget, "Audio capture stopped");
}

}  // namespace talvex::speech
