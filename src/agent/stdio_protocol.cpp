#include "agent/stdio_protocol.h"

#include <chrono>
#include <thread>

#include "agent/jobs.h"
#include "agent/local_agent.h"
#include "agent/relay.h"
#include "common/json_limited.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/services.h"

namespace talvex::agent {
namespace {

constexpr const char* kStdioProtocolTarget = "talvex_lib::features::hexarn_local_feature";
void send_to_turn(const StdioReaderFields& fields, AgentStreamEvent event, std::string_view line) {
  fields.active_turn->with([&](std::optional<TurnSender>& sender) {
    if (sender) {
      (void)sender->send(std::move(event));  // a turn no longer listening drops it
    } else {
      log::info(kStdioProtocolTarget, "[hexarn-local/stdio] {}", line);
    }
  });
}

}  // namespace

StdioReaderFields stdio_reader_fields(const HexarnLocalState& state) {
  return {state.last_activity_ms, state.job_registry, state.active_turn, state.status};
}

std::optional<nlohmann::json> parse_agent_line(std::string_view text) {
  auto value = talvex::json::parse_limited(text);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_line(const nlohmann::json& value) { return compact_json(value) + "\n"; }

std::string event_run_id(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto it = value.find("runId");
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "main";
}

void route_stdio_line(const StdioReaderFields& fields, std::string_view raw) {
  const std::string_view line = unicode::trim(raw);
  if (line.empty()) return;
  const auto parsed = parse_agent_line(line);
  if (!parsed) {
    send_to_turn(fields, {"output", compact_json({{"text", line}}), std::nullopt}, line);
    return;
  }
  std::string run_id = event_run_id(*parsed);
  if (run_id.starts_with("j-")) {
    fields.last_activity_ms->store(now_unix_millis());
    if (fields.job_registry) apply_job_event(*fields.job_registry, *parsed, run_id);
    return;
  }
  AgentStreamEvent event;
  event.event = "unknown";
  if (parsed->is_object()) {
    if (const auto type = parsed->find("type"); type != parsed->end() && type->is_string()) {
      event.event = type->get<std::string>();
    }
    if (const auto data = parsed->find("data"); data != parsed->end()) event.data = compact_json(*data);
  }
  event.run_id = std::move(run_id);
  send_to_turn(fields, std::move(event), line);
}

void finish_stdio_stream(const StdioReaderFields& fields) {
  log::info(kStdioProtocolTarget, "[hexarn-local/stdio] stdout closed");
  fields.status->with([](AgentRunState& s) { s = AgentRunState::Stopped; });
  if (fields.job_registry) finish_open_jobs(*fields.job_registry, kJobsStoppedMessage);
  fields.active_turn->with([](std::optional<TurnSender>& sender) {
    if (sender) (void)sender->send({"error", compact_json({{"message", kAgentStoppedUnexpectedly}}), std::nullopt});
  });
}

void read_stdio_agent_events(platform::LineReader& reader, const StdioReaderFields& fields) {
  while (auto line = reader.next()) route_stdio_line(fields, *line);
  finish_stdio_stream(fields);
}

void forward_stdio_agent_stderr(platform::LineReader& reader) {
  while (auto line = reader.next()) log::info(kStdioProtocolTarget, "[hexarn-local/stdio] stderr: {}", *line);
}

void forward_agent_stdout_log(platform::LineReader& reader) {
  while (auto line = reader.next()) log::info(kStdioProtocolTarget, "[hexarn-local] {}", *line);
}

void forward_agent_stderr(platform::LineReader& reader) {
  while (auto line = reader.next()) {
    if (line->find("ERROR") != std::string::npos || line->find("error") != std::string::npos) {
      log::warn(kStdioProtocolTarget, "[hexarn-local] stderr: {}", *line);
    } else {
      log::info(kStdioProtocolTarget, "[hexarn-local] stderr: {}", *line);
    }
  }
}

Result<bool> write_agent_stdin_line(HexarnLocalState& state, std::string_view line) {
  return state.stdin_slot->with([&](std::shared_ptr<platform::PipeWriter>& writer) -> Result<bool> {
    if (!writer) return false;
    if (auto written = writer->write_all(line); !written.ok()) return fail("stdin write: " + written.error());
    return true;
  });
}

void stop_local_agent(HexarnLocalState& state) {
  state.process->with([&](std::shared_ptr<AgentProcess>& slot) {
    std::shared_ptr<AgentProcess> process = std::move(slot);
    slot.reset();
    // The streaming turn is taken out before the kill and so ends by its
    // channel closing, never by the killed reader's "stopped unexpectedly".
    auto turn = state.active_turn->with([](std::optional<TurnSender>& sender) { return std::exchange(sender, {}); });
    if (process && process->child) {
      log::info(kStdioProtocolTarget, "[hexarn-local] stopping process");
      auto exited = process->child->try_wait();
      if (exited.ok() && !exited->has_value()) {
        (void)process->child->kill();
        (void)process->child->wait();
      }
      process->child.reset();
    }
    state.stdin_slot->with([](std::shared_ptr<platform::PipeWriter>& writer) { writer.reset(); });
    turn.reset();
    state.active_turn->with([](std::optional<TurnSender>& sender) { sender.reset(); });
    if (state.job_registry) finish_open_jobs(*state.job_registry, kJobsStoppedMessage);
    state.status->with([](AgentRunState& s) { s = AgentRunState::Stopped; });
    state.http_port->with([](std::uint16_t& port) { port = 0; });
    stop_browser_relay(state);
    // The killed child's reader runs its end-of-stream steps; waiting for
    // them here keeps it from marking a restarted child "stopped" or ending
    // that child's first turn.
    if (process && process->reader_done &&
        !process->reader_done->wait_for(state.host->settings.reader_finish_limit)) {
      log::warn(kStdioProtocolTarget, "[hexarn-local] stdout reader did not finish");
    }
  });
}

}  // namespace talvex::agent

namespace talvex::agent {

void launch_reader(HexarnLocalState& state, const std::string& name, std::function<void()> run,
                   std::function<void()> cancel) {
  if (auto launcher = state.host->launch_reader->get()) {
    launcher(name, std::move(run), std::move(cancel));
    return;
  }
  std::thread([run = std::move(run)] { run(); }).detach();
}

ReaderRun::ReaderRun(std::function<void()> run, std::function<void()> cancel)
    : run_(std::move(run)), cancel_(std::move(cancel)) {}

ReaderRun::~ReaderRun() {
  if (started_) return;
  try {
    cancel_();
    run_();
  } catch (const std::exception& e) {
    log::error(kStdioProtocolTarget, "[hexarn-local] reader failed: {}", e.what());
  } catch (...) {
    log::error(kStdioProtocolTarget, "[hexarn-local] reader failed");
  }
}

void ReaderRun::operator()(runtime::ServiceContext& context) {
  started_ = true;
  context.on_stop(cancel_);
  run_();
}

void ReaderRun::run_alone() {
  started_ = true;
  run_();
}

ReaderLauncher services_reader_launcher(runtime::Services& services) {
  return [&services](const std::string& name, std::function<void()> run, std::function<void()> cancel) {
    auto reader = std::make_shared<ReaderRun>(std::move(run), std::move(cancel));
    const auto loop = [reader](runtime::ServiceContext& context) { (*reader)(context); };
    // The name of an ended reader is taken again; one still finishing
    // gets a numbered name beside it.
    static std::atomic<std::uint64_t> sequence{0};
    if (services.start(name, loop).ok()) return;
    auto started = services.start(name + "-" + std::to_string(++sequence), loop);
    if (started.ok()) return;
    // Past the services' stop at exit: the stream still has to be drained.
    log::warn(kStdioProtocolTarget, "[hexarn-local] {}", started.error());
    std::thread([reader] { reader->run_alone(); }).detach();
  };
}

}  // namespace talvex::agent
