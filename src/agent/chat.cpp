#include "agent/chat.h"

#include <algorithm>
#include <chrono>

#include "agent/agent_env.h"
#include "agent/event_stream.h"
#include "http/client.h"
#include "agent/jobs.h"
#include "agent/stdio_protocol.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/channel.h"
#include "runtime/tasks.h"

namespace talvex::agent {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kChatTarget = "talvex_lib::features::hexarn_local_feature";
constexpr auto kTurnPoll = 250ms;
constexpr const char* kStopLine = "{\"type\":\"cancel\"}\n";

// Counts the turn as streaming for as long as it runs, however it ends.
class ActiveTurn {
 public:
  explicit ActiveTurn(HexarnLocalState& state) : state_(state) {
    state_.active_turn_count->fetch_add(1);
    stamp_agent_activity(*state_.last_activity_ms);
  }
  ~ActiveTurn() { state_.active_turn_count->fetch_sub(1); }
  ActiveTurn(const ActiveTurn&) = delete;
  ActiveTurn& operator=(const ActiveTurn&) = delete;

 private:
  HexarnLocalState& state_;
};

nlohmann::ordered_json plain_event(std::string_view event, std::string data) {
  return {{"event", event}, {"data", std::move(data)}};
}

Status stdio_turn(HexarnLocalState& state, const std::string& message, const std::vector<std::string>& images,
                  const EventSink& sink) {
  std::lock_guard turn_lock(*state.turn_lock);
  const std::uint64_t generation = state.turn_generation->fetch_add(1) + 1;
  auto [sender, events] = runtime::channel<AgentStreamEvent>();
  state.active_turn->with([&s = sender](std::optional<TurnSender>& slot) { slot = std::move(s); });
  struct ClearSlot {
    HexarnLocalState& state;
    ~ClearSlot() {
      state.active_turn->with([](std::optional<TurnSender>& slot) { slot.reset(); });
    }
  } clear_slot{state};

  nlohmann::json line = {{"type", "message"}, {"content", message}};
  if (!images.empty()) line["images"] = images;
  TALVEX_TRY_ASSIGN(auto written, write_agent_stdin_line(state, json_line(line)));
  if (!written) return fail("hexarn stdio process is not running");

  std::optional<Clock::time_point> deadline;
  while (true) {
    if (!deadline && state.stop_requested_generation->load() == generation) {
      deadline = Clock::now() + state.turn_stop_grace;
    }
    auto wait = kTurnPoll;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        log::warn(kChatTarget, "[hexarn-local/stdio] a stopped turn did not end in time; releasing the stream");
        (void)sink(plain_event("error", compact_json({{"message", "The agent did not stop the turn in time"}})));
        return {};
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    std::optional<AgentStreamEvent> event;
    const auto got = events.recv_for(wait, event);
    if (got == runtime::RecvStatus::Timeout) continue;
    if (got == runtime::RecvStatus::Closed) return {};
    stamp_agent_activity(*state.last_activity_ms);
    const bool sent = sink(stream_event_json(*event));
    const bool last = event->event == "error" || event->event == "done";
    if (!sent && !deadline) {
      log::warn(kChatTarget, "[hexarn-local/stdio] the bar stopped listening to this turn; stopping it");
      (void)cancel_stdio_turn(state, generation);
    }
    if (last) return {};
  }
}

// What the blocking transfer hands the turn: the status, body pieces, and
// the end (with the transport's error when it failed).
struct Piece {
  enum class Kind { Status, Chunk, End } kind;
  long status = 0;
  std::string bytes;
  std::optional<std::string> error;
};

Status http_turn(HexarnLocalState& state, runtime::Tasks& tasks, const std::string& session_id,
                 const std::string& message, const std::vector<std::string>& images, const EventSink& sink) {
  const std::uint16_t port = state.http_port->get();
  if (port == 0) return fail("Local AI agent is not running");
  nlohmann::ordered_json body = {{"session_id", session_id}, {"message", message}, {"stream", true}};
  if (!images.empty()) {
    auto media = nlohmann::ordered_json::array();
    for (const auto& image : images) media.push_back({{"type", "IMAGE"}, {"url", image}});
    body["media"] = std::move(media);
  }
  http::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/agent/chat";
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers = {"Content-Type: application/json"};
  // Once the turn has ended (at "done") the transfer stops too, even when
  // the server keeps the connection open without sending more.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  struct MarkEnded {
    std::shared_ptr<std::atomic<bool>> flag;
    ~MarkEnded() { flag->store(true); }
  } mark_ended{ended};
  request.abandoned = [ended] { return ended->load(); };

  auto [pieces_in, pieces] = runtime::channel<Piece>();
  tasks.post_blocking([client = state.http_client, request, tx = std::move(pieces_in)]() mutable {
    auto done = client->stream(
        request, [&](long status) { return tx.send({Piece::Kind::Status, status, {}, {}}); },
        [&](std::string_view chunk) { return tx.send({Piece::Kind::Chunk, 0, std::string(chunk), {}}); });
    tx.send({Piece::Kind::End, 0, {}, done.ok() ? std::nullopt : std::optional<std::string>(done.error())});
  });

  auto first = pieces.recv();
  if (!first) return fail("the HTTP transfer ended before an answer");
  if (first->kind == Piece::Kind::End) return fail(first->error.value_or("no answer"));
  const long status = first->status;
  if (status < 200 || status > 299) {
    std::string text;
    while (auto piece = pieces.recv()) {
      if (piece->kind == Piece::Kind::Chunk) text += piece->bytes;
      if (piece->kind == Piece::Kind::End && piece->error) text.clear();
    }
    const std::string error = "HTTP " + std::to_string(status) + ": " + unicode::to_utf8_lossy(text);
    (void)sink(plain_event("error", error));
    return fail(error);
  }
  EventStreamDecoder decoder;
  while (auto piece = pieces.recv()) {
    if (piece->kind == Piece::Kind::End) {
      if (piece->error) {
        (void)sink(plain_event("error", *piece->error));
        return fail(*piece->error);
      }
      break;
    }
    if (piece->kind != Piece::Kind::Chunk) continue;
    stamp_agent_activity(*state.last_activity_ms);
    for (auto& block : decoder.feed(piece->bytes)) {
      (void)sink(plain_event(block.event, block.data));
      if (block.event == "done") return {};  // dropping the receiver ends the transfer
    }
  }
  (void)sink(plain_event("done", ""));
  return {};
}

bool is_approval_id(std::string_view id) {
  return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::ordered_json stream_event_json(const AgentStreamEvent& event) {
  nlohmann::ordered_json out = {{"event", event.event}, {"data", event.data}};
  if (event.run_id) out["runId"] = *event.run_id;
  return out;
}

void stamp_agent_activity(std::atomic<std::uint64_t>& last_activity_ms) { last_activity_ms.store(now_unix_millis()); }

Result<std::string> create_session(HexarnLocalState& state, const std::optional<std::string>& system_prompt) {
  if (choose_transport(state.host->env) != Transport::Http) return std::string("stdio-session");
  const std::uint16_t port = state.http_port->get();
  if (port == 0) return fail("Local AI agent is not running");
  http::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/agent/session";
  request.headers = {"Content-Type: application/json"};
  request.body = system_prompt && !system_prompt->empty()
                     ? nlohmann::json({{"system_prompt", *system_prompt}})
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                     : "{}";
  auto response = state.http_client->send(request);
  if (!response.ok()) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Session create failed: HTTP " + http::status_text(response->status));
  }
  auto parsed = json::parse(unicode::to_utf8_lossy(response->body));
  if (!parsed.ok()) return fail("error decoding response body: " + parsed.error().to_string());
  const auto value = parsed->to_nlohmann();
  if (value.is_object() && value.contains("session_id") && value["session_id"].is_string()) {
    return value["session_id"].get<std::string>();
  }
  return fail("no session_id in response");
}

Status stream_agent_chat(HexarnLocalState& state, runtime::Tasks& tasks, const std::string& session_id,
                         const std::string& message, const std::vector<std::string>& images, const EventSink& sink) {
  ActiveTurn active(state);
  if (choose_transport(state.host->env) == Transport::Http) {
    return http_turn(state, tasks, session_id, message, images, sink);
  }
  return stdio_turn(state, message, images, sink);
}

Result<bool> cancel_stdio_turn(HexarnLocalState& state, std::uint64_t generation) {
  // One stop line per turn, however many ask.
  if (state.stop_requested_generation->exchange(generation) == generation) return true;
  TALVEX_TRY_ASSIGN(auto written, write_agent_stdin_line(state, kStopLine));
  if (!written) return false;
  log::info(kChatTarget, "[hexarn-local/stdio] asked the agent to stop turn {}", generation);
  return true;
}

Result<bool> cancel_turn(HexarnLocalState& state) {
  if (choose_transport(state.host->env) == Transport::Http) return false;
  const bool streaming = state.active_turn->with([](std::optional<TurnSender>& slot) { return slot.has_value(); });
  if (!streaming) return false;
  return cancel_stdio_turn(state, state.turn_generation->load());
}

Result<bool> send_control(HexarnLocalState& state, const nlohmann::json& line) {
  if (!line.is_object() || text_member(line, "type") != "approval") return fail("only approval answers can be sent");
  if (choose_transport(state.host->env) == Transport::Http) return false;
  const std::string id = text_member(line, "id");
  const std::string decision = text_member(line, "decision");
  std::optional<std::string> run_id;
  if (const auto it = line.find("runId"); it != line.end() && it->is_string()) run_id = it->get<std::string>();
  if (!is_approval_id(id)) return fail("invalid approval id");
  if (decision != "once" && decision != "always" && decision != "deny") return fail("invalid approval decision");
  nlohmann::json answer = {{"type", "approval"}, {"id", id}, {"decision", decision}};
  if (run_id && *run_id != "main") {
    auto valid = validate_job_id(*run_id);
    if (!valid.ok()) return fail(valid.error());
    answer["runId"] = *run_id;
  }
  TALVEX_TRY_ASSIGN(auto written, write_agent_stdin_line(state, json_line(answer)));
  if (written) {
    log::info(kChatTarget, "[hexarn-local/stdio] approval {} ({}): {}", id, run_id.value_or("main"), decision);
  }
  return written;
}

}  // namespace talvex::agent
