#include "voice/voice_program.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "runtime/services.h"
#include "voice/keepawake.h"

namespace talvex::voice {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStdoutService = "talvex-voice-stdout";
constexpr const char* kStderrService = "talvex-voice-stderr";
constexpr auto kReaderStop = std::chrono::milliseconds(2000);

// Runs a line reader on its own service until its stream ends or the
// service is stopped.
Status start_reader(runtime::Services& services, const char* name, platform::Fd fd,
                    std::function<void(const std::string&)> on_line, std::function<void()> at_end) {
  auto reader = std::make_shared<platform::LineReader>(std::move(fd));
  return services.start(name, [reader, on_line = std::move(on_line), at_end = std::move(at_end)](
                                  runtime::ServiceContext& service) {
    service.on_stop([reader] { reader->cancel(); });
    while (auto line = reader->next()) on_line(*line);
    if (at_end) at_end();
  });
}

}  // namespace

EnvReader process_env_reader() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

VoiceHost app_voice_host(runtime::App& app) {
  VoiceHost host;
  host.services = &app.services();
  host.emit = [&app](const std::string& name, std::string payload) {
    return app.events().emit_raw(runtime::Event{name, std::move(payload), std::nullopt});
  };
  host.touch_activity = touch_keepawake_lease;
  host.end_lease = end_keepawake_lease;
  host.env = process_env_reader();
  return host;
}

const char* status_text(VoiceProgramStatus status) {
  switch (status) {
    case VoiceProgramStatus::Stopped: return "stopped";
    case VoiceProgramStatus::Downloading: return "downloading";
    case VoiceProgramStatus::Starting: return "starting";
    case VoiceProgramStatus::Running: return "running";
    case VoiceProgramStatus::Error: return "error";
  }
  return "stopped";
}

std::string voice_status_json(VoiceProgramStatus status, const std::optional<std::string>& error) {
  json::Writer w;
  w.begin_object().key("status").string(status_text(status)).key("error");
  if (error) {
    w.string(*error);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::pair<VoiceProgramStatus, std::optional<std::string>> snapshot_voice_status(const TalvexVoiceRecord& record) {
  return record.status->with([&](VoiceProgramStatus& status) {
    return std::pair{status, record.last_error->get()};
  });
}

std::string voice_status_snapshot_json(const TalvexVoiceRecord& record) {
  const auto [status, error] = snapshot_voice_status(record);
  return voice_status_json(status, error);
}

void set_status_and_error(TalvexVoiceRecord& record, VoiceProgramStatus status, std::optional<std::string> error) {
  record.status->with([&](VoiceProgramStatus& s) { s = status; });
  record.last_error->with([&](std::optional<std::string>& e) { e = std::move(error); });
}

std::string talvex_voice_start(TalvexVoiceRecord& record, const VoiceHost& host) {
  std::lock_guard one_start(record.start_mutex);
  const VoiceProgramStatus now = record.status->get();
  if (now == VoiceProgramStatus::Starting || now == VoiceProgramStatus::Running) {
    log::debug(kVoiceTarget, "[talvex-voice] already running/starting");
    return voice_status_snapshot_json(record);
  }
  const fs::path path = record.binary_path->get();
  if (path.empty()) {
    log::error(kVoiceTarget, "[talvex-voice] binary path not set");
    set_status_and_error(record, VoiceProgramStatus::Error, "binary path not set");
    return voice_status_snapshot_json(record);
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    log::warn(kVoiceTarget, "[talvex-voice] binary missing at {} \u2014 voice features disabled", path.string());
    set_status_and_error(record, VoiceProgramStatus::Error, "binary missing at " + path.string());
    return voice_status_snapshot_json(record);
  }
  set_status_and_error(record, VoiceProgramStatus::Starting, std::nullopt);
  log::info(kVoiceTarget, "[talvex-voice] spawning {}", path.string());

  platform::Command command(path);
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned.ok()) {
    log::error(kVoiceTarget, "[talvex-voice] spawn failed: {}", spawned.error());
    set_status_and_error(record, VoiceProgramStatus::Error, "spawn failed: " + spawned.error());
    return voice_status_snapshot_json(record);
  }
  auto child = std::make_shared<VoiceChild>(VoiceChild{std::move(spawned).value()});

  // Readers of an earlier program (one still running after an install, say)
  // end here, and from now on change nothing.
  const std::uint64_t generation = record.generation->fetch_add(1) + 1;
  if (host.services) {
    host.services->stop(kStdoutService, kReaderStop);
    host.services->stop(kStderrService, kReaderStop);
  }

  if (host.services) {
    auto started = start_reader(
        *host.services, kStderrService, child->process->take_stderr(),
        [](const std::string& line) { log::info(kVoiceTarget, "[talvex-voice/stderr] {}", line); }, nullptr);
    if (!started.ok()) log::warn(kVoiceTarget, "[talvex-voice] stderr reader: {}", started.error());
  }
  record.stdin_writer->with([&](std::shared_ptr<VoiceStdin>& writer) {
    writer = std::make_shared<VoiceStdin>(child->process->take_stdin());
  });
  if (host.services) {
    auto current = record.generation;
    auto status = record.status;
    auto pending = record.pending;
    VoiceLineContext context;
    context.pending = pending;
    context.mark_ready = [current, generation, status] {
      if (current->load() != generation) return;
      status->with([](VoiceProgramStatus& s) { s = VoiceProgramStatus::Running; });
    };
    context.touch_activity = host.touch_activity;
    context.emit = host.emit;
    auto started = start_reader(
        *host.services, kStdoutService, child->process->take_stdout(),
        [context](const std::string& line) { handle_voice_line(line, context); },
        [current, generation, status, pending] {
          log::info(kVoiceTarget, "[talvex-voice] stdout closed");
          if (current->load() != generation) return;
          status->with([](VoiceProgramStatus& s) { s = VoiceProgramStatus::Stopped; });
          pending->with([](PendingTable& table) { fail_all_pending(table, kProcessExited); });
        });
    if (!started.ok()) log::warn(kVoiceTarget, "[talvex-voice] stdout reader: {}", started.error());
  }
  record.child->with([&](std::shared_ptr<VoiceChild>& slot) { slot = child; });

  for (int i = 0; i < record.settings.ready_polls; ++i) {
    if (record.settings.sleep) {
      record.settings.sleep(record.settings.ready_poll);
    } else {
      std::this_thread::sleep_for(record.settings.ready_poll);
    }
    if (record.status->get() == VoiceProgramStatus::Running) break;
  }
  return voice_status_snapshot_json(record);
}

void stop_voice_program(TalvexVoiceRecord& record, const VoiceHost& host) {
  record.child->with([&](std::shared_ptr<VoiceChild>& slot) {
    std::shared_ptr<VoiceChild> child = std::exchange(slot, nullptr);
    // Its reader sees the end of the output next; the stop answers for it.
    record.generation->fetch_add(1);
    if (child) {
      log::info(kVoiceTarget, "[talvex-voice] stopping");
      if (child->process->kill().ok()) (void)child->process->wait();
      child.reset();
    }
    record.stdin_writer->with([](std::shared_ptr<VoiceStdin>& writer) { writer.reset(); });
    record.pending->with([&](PendingTable& table) {
      fail_all_pending(table, kProgramStopped);
      set_status_and_error(record, VoiceProgramStatus::Stopped, std::nullopt);
      if (host.end_lease) host.end_lease();
    });
  });
}

Result<json::Value> talvex_voice_send(TalvexVoiceRecord& record, const VoiceHost& host, const std::string& method,
                                      const std::optional<json::Value>& params) {
  if (record.status->get() != VoiceProgramStatus::Running) return fail("talvex-voice not running");
  if (host.touch_activity) host.touch_activity();
  const std::string id = next_request_id(record.next_id);
  auto slot = record.pending->with([&](PendingTable& table) { return insert_pending(table, id); });
  const std::string line = request_line(id, method, params);
  auto forget = [&] { record.pending->with([&](PendingTable& table) { take_pending_request(table, id); }); };

  Status written = record.stdin_writer->with([&](std::shared_ptr<VoiceStdin>& writer) -> Status {
    if (!writer) {
      forget();
      return fail("stdin closed");
    }
    if (auto s = writer->writer.write_all(line); !s.ok()) {
      forget();
      return fail("stdin write: " + s.error());
    }
    return {};
  });
  if (!written.ok()) return fail(written.error());

  VoiceReply reply;
  switch (slot->wait(record.settings.request_limit, reply)) {
    case ReplySlot::Outcome::TimedOut:
      forget();
      return fail("voice request timed out");
    case ReplySlot::Outcome::Dropped:
      return fail("response channel dropped");
    case ReplySlot::Outcome::Answered:
      break;
  }
  if (auto* error = std::get_if<ProtoError>(&reply)) return fail(voice_error_text(*error));
  return std::get<json::Value>(std::move(reply));
}

}  // namespace talvex::voice
