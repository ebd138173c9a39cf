// The sound server's devices through its threaded main loop. Every request
// runs under the loop's lock and waits for its answer; stream callbacks run
// on the loop's thread.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio_devices.h"

namespace talvex::platform {

namespace {

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::optional<std::string> text_or_none(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

class PulseAudio;

// What record and playback streams share: the stream, its connection and
// its failure report. Everything runs under the loop's lock.
class PulseStream {
 public:
  PulseStream(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device,
              std::function<void(const std::string&)> on_error, std::size_t sample_bytes, std::uint32_t rate,
              std::uint16_t channels);
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

 protected:
  // Connects with `connect(stream, device, attr, flags)` and waits until ready.
  Status connect(int (*connect)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t),
                 const pa_buffer_attr& attr);
  std::size_t bytes_for(std::uint32_t divisor) const { return rate_ / divisor * channels_ * sample_bytes_; }

  std::shared_ptr<PulseAudio> owner_;
  pa_stream* stream_;
  std::string device_;
  std::function<void(const std::string&)> on_error_;
  std::size_t sample_bytes_;
  std::uint32_t rate_;
  std::uint16_t channels_;

 private:
  static void on_state(pa_stream* s, void* self);
  bool ready_ = false;
};

class PulseInput : public InputStream, PulseStream {
 public:
  PulseInput(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device, InputCallbacks callbacks,
             std::size_t sample_bytes, std::uint32_t rate, std::uint16_t channels);
  Status start() override;

 private:
  static void on_read(pa_stream* s, std::size_t, void* self);
  std::function<void(const void*, std::size_t)> on_data_;
};

class PulseOutput : public OutputStream, PulseStream {
 public:
  PulseOutput(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device, OutputCallbacks callbacks,
              std::size_t sample_bytes, std::uint32_t rate, std::uint16_t channels);
  Status start() override;

 private:
  static void on_write(pa_stream* s, std::size_t bytes, void* self);
  std::function<void(void*, std::size_t)> on_data_;
};

class PulseAudio : public AudioDevices, public std::enable_shared_from_this<PulseAudio> {
 public:
  PulseAudio() = default;
  ~PulseAudio() override {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  Status connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("could not make the sound server's main loop");
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("could not start the sound server's main loop");
    LoopLock lock(loop_);
    return connect_locked();
  }

  std::string library_name() const override { return "PulseAudio"; }

  std::optional<AudioDevice> default_input() override {
    LoopLock lock(loop_);
    if (!ready_locked()) return std::nullopt;
    auto name = default_name(true);
    if (!name) return std::nullopt;
    std::optional<AudioDevice> found;
    bool monitor = false;
    struct Out {
      std::optional<AudioDevice>* found;
      bool* monitor;
      pa_threaded_mainloop* loop;
    } out{&found, &monitor, loop_};
    run(pa_context_get_source_info_by_name(
        context_, name->c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol == 0 && i) {
            *o->found = AudioDevice{i->name, text_or_none(i->description)};
            *o->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          }
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    if (monitor) return std::nullopt;  // an output's monitor is no microphone
    return found;
  }

  std::vector<AudioDevice> inputs() override {
    // An output's monitor is no microphone.
    return list<pa_source_info>(pa_context_get_source_info_list,
                                [](const pa_source_info& i) { return i.monitor_of_sink == PA_INVALID_INDEX; });
  }

  std::vector<AudioDevice> outputs() override {
    return list<pa_sink_info>(pa_context_get_sink_info_list, [](const pa_sink_info&) { return true; });
  }

  Result<StreamConfig> default_input_config(const AudioDevice& device) override {
    LoopLock lock(loop_);
    if (!ready_locked()) return fail(error_text());
    std::optional<pa_sample_spec> spec;
    struct Out {
      std::optional<pa_sample_spec>* spec;
      pa_threaded_mainloop* loop;
    } out{&spec, loop_};
    run(pa_context_get_source_info_by_name(
        context_, device.id.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol == 0 && i) *o->spec = i->sample_spec;
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    if (!spec) return fail("no such source: " + device.id);
    return config_of(*spec);
  }

  Result<std::unique_ptr<InputStream>> open_input(const AudioDevice& device, const StreamConfig& config,
                                                  InputCallbacks callbacks) override {
    LoopLock lock(loop_);
    if (!ready_locked()) return fail(error_text());
    auto spec = spec_of(config);
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample format");
    pa_stream* stream = pa_stream_new(context_, "Talvex microphone", &spec, nullptr);
    if (!stream) return fail(error_text());
    return std::unique_ptr<InputStream>(std::make_unique<PulseInput>(
        shared_from_this(), stream, device.id, std::move(callbacks), pa_sample_size(&spec), config.sample_rate,
        config.channels));
  }

  std::optional<AudioDevice> default_output() override {
    LoopLock lock(loop_);
    if (!ready_locked()) return std::nullopt;
    auto name = default_name(false);
    if (!name) return std::nullopt;
    std::optional<AudioDevice> found;
    sink_by_name(*name, [&](const pa_sink_info& i) { found = AudioDevice{i.name, text_or_none(i.description)}; });
    return found;
  }

  Result<StreamConfig> default_output_config(const AudioDevice& device) override {
    LoopLock lock(loop_);
    if (!ready_locked()) return fail(error_text());
    std::optional<pa_sample_spec> spec;
    sink_by_name(device.id, [&](const pa_sink_info& i) { spec = i.sample_spec; });
    if (!spec) return fail("no such sink: " + device.id);
    return config_of(*spec);
  }

  Result<std::unique_ptr<OutputStream>> open_output(const AudioDevice& device, const StreamConfig& config,
                                                    OutputCallbacks callbacks) override {
    LoopLock lock(loop_);
    if (!ready_locked()) return fail(error_text());
    auto spec = spec_of(config);
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample format");
    pa_stream* stream = pa_stream_new(context_, "Talvex voice", &spec, nullptr);
    if (!stream) return fail(error_text());
    return std::unique_ptr<OutputStream>(std::make_unique<PulseOutput>(
        shared_from_this(), stream, device.id, std::move(callbacks), pa_sample_size(&spec), config.sample_rate,
        config.channels));
  }

  std::optional<std::uint32_t> default_output_index() override {
    LoopLock lock(loop_);
    if (!ready_locked()) return std::nullopt;
    auto name = default_name(false);
    if (!name) return std::nullopt;
    std::optional<std::uint32_t> index;
    sink_by_name(*name, [&](const pa_sink_info& i) { index = i.index; });
    return index;
  }

  std::optional<OutputLevels> output_levels(std::uint32_t index) override {
    LoopLock lock(loop_);
    if (!ready_locked()) return std::nullopt;
    std::optional<OutputLevels> levels;
    struct Out {
      std::optional<OutputLevels>* levels;
      pa_threaded_mainloop* loop;
    } out{&levels, loop_};
    run(pa_context_get_sink_info_by_index(
        context_, index,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol == 0 && i) {
            OutputLevels l;
            l.mute = i->mute != 0;
            for (std::uint8_t c = 0; c < i->volume.channels; ++c) {
              const double v = static_cast<double>(i->volume.values[c]) / PA_VOLUME_NORM;
              l.volumes.push_back(static_cast<float>(v > 1 ? 1 : v));
            }
            *o->levels = std::move(l);
          }
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    return levels;
  }

  std::optional<std::vector<RecordingStream>> recording_streams() override {
    LoopLock lock(loop_);
    if (!ready_locked()) return std::nullopt;
    std::vector<RecordingStream> streams;
    bool failed = false;
    struct Out {
      std::vector<RecordingStream>* streams;
      bool* failed;
      pa_threaded_mainloop* loop;
    } out{&streams, &failed, loop_};
    pa_operation* op = pa_context_get_source_output_info_list(
        context_,
        [](pa_context*, const pa_source_output_info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol < 0) {
            *o->failed = true;
          } else if (eol == 0 && i) {
            RecordingStream s;
            s.corked = i->corked != 0;
            if (const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
              char* end = nullptr;
              const long value = std::strtol(pid, &end, 10);
              if (*pid != '\0' && *end == '\0' && value > 0 && value <= INT32_MAX) {
                s.pid = static_cast<std::int32_t>(value);
              }
            }
            s.application_id = text_or_none(pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_ID));
            s.binary = text_or_none(pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY));
            o->streams->push_back(std::move(s));
          }
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out);
    if (!op) return std::nullopt;
    run(op);
    // A server that went away mid-list cancels it: a part is no answer.
    if (failed || pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;
    return streams;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string error_text() const { return context_ ? pa_strerror(pa_context_errno(context_)) : "not connected"; }

 private:
  static pa_sample_spec spec_of(const StreamConfig& config) {
    pa_sample_spec spec{};
    spec.format = config.format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    return spec;
  }

  static StreamConfig config_of(const pa_sample_spec& spec) {
    StreamConfig c;
    c.sample_rate = spec.rate;
    c.channels = spec.channels;
    // Recorded in the source's own format when it is one we take, else as floats.
    c.format = spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
    c.format_name = c.format == SampleFormat::I16 ? "i16" : "f32";
    return c;
  }

  Status connect_locked() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvex");
    if (!context_) return fail("could not make a sound server context");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(error_text());
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(error_text());
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // A server that went away is asked again once per request.
  bool ready_locked() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    return connect_locked().ok();
  }

  void run(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  std::optional<std::string> default_name(bool source) {
    std::optional<std::string> name;
    struct Out {
      std::optional<std::string>* name;
      bool source;
      pa_threaded_mainloop* loop;
    } out{&name, source, loop_};
    run(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* o = static_cast<Out*>(u);
          if (i) *o->name = text_or_none(o->source ? i->default_source_name : i->default_sink_name);
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    return name;
  }

  template <typename Info>
  using InfoCallback = void (*)(pa_context*, const Info*, int, void*);

  template <typename Info>
  std::vector<AudioDevice> list(pa_operation* (*start)(pa_context*, InfoCallback<Info>, void*),
                                bool (*keep)(const Info&)) {
    LoopLock lock(loop_);
    std::vector<AudioDevice> devices;
    if (!ready_locked()) return devices;
    struct Out {
      std::vector<AudioDevice>* devices;
      bool (*keep)(const Info&);
      pa_threaded_mainloop* loop;
    } out{&devices, keep, loop_};
    run(start(
        context_,
        [](pa_context*, const Info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol == 0 && i && o->keep(*i)) o->devices->push_back({i->name, text_or_none(i->description)});
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    return devices;
  }

  template <typename F>
  void sink_by_name(const std::string& name, F on_sink) {
    struct Out {
      F* on_sink;
      pa_threaded_mainloop* loop;
    } out{&on_sink, loop_};
    run(pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* o = static_cast<Out*>(u);
          if (eol == 0 && i) (*o->on_sink)(*i);
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

PulseStream::PulseStream(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device,
                         std::function<void(const std::string&)> on_error, std::size_t sample_bytes,
                         std::uint32_t rate, std::uint16_t channels)
    : owner_(std::move(owner)),
      stream_(stream),
      device_(std::move(device)),
      on_error_(std::move(on_error)),
      sample_bytes_(sample_bytes),
      rate_(rate),
      channels_(channels) {
  pa_stream_set_state_callback(stream_, on_state, this);
}

PulseStream::~PulseStream() {
  LoopLock lock(owner_->loop());
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

Status PulseStream::connect(int (*connect)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t),
                            const pa_buffer_attr& attr) {
  LoopLock lock(owner_->loop());
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (connect(stream_, device_.c_str(), &attr, flags) < 0) return fail(owner_->error_text());
  for (;;) {
    const auto state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) {
      ready_ = true;
      return {};
    }
    if (!PA_STREAM_IS_GOOD(state)) return fail(owner_->error_text());
    pa_threaded_mainloop_wait(owner_->loop());
  }
}

void PulseStream::on_state(pa_stream* s, void* self) {
  auto* p = static_cast<PulseStream*>(self);
  if (p->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && p->on_error_) p->on_error_(p->owner_->error_text());
  pa_threaded_mainloop_signal(p->owner_->loop(), 0);
}

pa_buffer_attr server_defaults() {
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  return attr;
}

PulseInput::PulseInput(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device,
                       InputCallbacks callbacks, std::size_t sample_bytes, std::uint32_t rate, std::uint16_t channels)
    : PulseStream(std::move(owner), stream, std::move(device), std::move(callbacks.error), sample_bytes, rate, channels),
      on_data_(std::move(callbacks.data)) {
  pa_stream_set_read_callback(stream_, on_read, this);
}

Status PulseInput::start() {
  auto attr = server_defaults();
  attr.fragsize = static_cast<std::uint32_t>(bytes_for(100));  // 10 ms fragments
  return connect(pa_stream_connect_record, attr);
}

void PulseInput::on_read(pa_stream* s, std::size_t, void* self) {
  auto* in = static_cast<PulseInput*>(self);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) return;
    if (bytes == 0) return;
    if (data && in->on_data_) in->on_data_(data, bytes / in->sample_bytes_);
    pa_stream_drop(s);
  }
}

// The playback connect, shaped like the record one.
int connect_playback(pa_stream* s, const char* device, const pa_buffer_attr* attr, pa_stream_flags_t flags) {
  return pa_stream_connect_playback(s, device, attr, flags, nullptr, nullptr);
}

PulseOutput::PulseOutput(std::shared_ptr<PulseAudio> owner, pa_stream* stream, std::string device,
                         OutputCallbacks callbacks, std::size_t sample_bytes, std::uint32_t rate,
                         std::uint16_t channels)
    : PulseStream(std::move(owner), stream, std::move(device), std::move(callbacks.error), sample_bytes, rate, channels),
      on_data_(std::move(callbacks.data)) {
  pa_stream_set_write_callback(stream_, on_write, this);
}

Status PulseOutput::start() {
  auto attr = server_defaults();
  attr.tlength = static_cast<std::uint32_t>(bytes_for(25));  // 40 ms ahead
  return connect(connect_playback, attr);
}

void PulseOutput::on_write(pa_stream* s, std::size_t bytes, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  const std::size_t frame = out->sample_bytes_ * out->channels_;
  bytes -= bytes % frame;
  if (bytes == 0) return;
  void* data = nullptr;
  if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
  bytes -= bytes % frame;
  if (out->on_data_) {
    out->on_data_(data, bytes / out->sample_bytes_);
  } else {
    std::memset(data, 0, bytes);
  }
  pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace

std::shared_ptr<AudioDevices> connect_pulse_audio(std::string* error) {
  auto pulse = std::make_shared<PulseAudio>();
  if (auto s = pulse->connect(); !s.ok()) {
    if (error) *error = s.error();
    return nullptr;
  }
  return pulse;
}

}  // namespace talvex::platform
