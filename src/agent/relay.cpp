#include "agent/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <deque>
#include <mutex>

#include "agent/agent_env.h"
#include "http/client.h"
#include "agent/stdio_protocol.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/json_limited.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/child_process.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "runtime/app_platform.h"
#include "runtime/channel.h"

#ifndef TALVEX_EXTENSION_ID
#define TALVEX_EXTENSION_ID "talvexbrowserextension"
#endif
#ifndef TALVEX_EXTENSION_STORE_ADDRESS
#define TALVEX_EXTENSION_STORE_ADDRESS "https://chromewebstore.google.com/detail/"
#endif

namespace talvex::agent {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The relay child with what its readers and watcher share.
struct RelayProcess {
  std::unique_ptr<platform::ChildProcess> child;
  // The newest non-blank lines of its standard error, oldest first.
  std::mutex ring_mutex;
  std::deque<std::string> ring;
  // Raised when the program stops the watcher's service.
  std::shared_ptr<runtime::StopSignal> cancelled = std::make_shared<runtime::StopSignal>();
  // Raised when the reader has read its standard error to the end.
  std::shared_ptr<runtime::StopSignal> drained = std::make_shared<runtime::StopSignal>();
};

namespace {

constexpr const char* kRelayTarget = "talvex_lib::features::hexarn_local_feature";
constexpr std::size_t kRingLines = 8;
constexpr std::chrono::milliseconds kPortProbeLimit{500};
constexpr std::chrono::milliseconds kOwnerLookupLimit{3000};
constexpr std::chrono::milliseconds kStatusRequestLimit{1500};

void set_relay_status(Guarded<RelayStatus>& status, std::string name, std::optional<std::string> message = std::nullopt,
                      std::optional<PortOwner> owner = std::nullopt) {
  status.with([&](RelayStatus& s) { s = RelayStatus{std::move(name), std::move(message), std::move(owner)}; });
}

void set_relay_status(HexarnLocalState& state, std::string name, std::optional<std::string> message = std::nullopt,
                      std::optional<PortOwner> owner = std::nullopt) {
  set_relay_status(*state.relay_status, std::move(name), std::move(message), std::move(owner));
}

std::string port_in_use_message(std::uint16_t port, const std::optional<PortOwner>& owner) {
  std::string named;
  if (owner) named = " (" + owner->command + ", pid " + std::to_string(owner->pid) + ")";
  return "Another program is using port " + std::to_string(port) + named +
         ", so Talvex's browser relay could not start and the Talvex Chrome extension cannot link to Talvex. Quit "
         "that program, then open the browser pairing again.";
}

bool examinable(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec) && !ec;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// Two random version-4 UUIDs as 64 hexadecimal digits.
Result<std::string> new_relay_token() {
  std::uint8_t bytes[32];
  TALVEX_TRY(platform::system_random()->fill(bytes));
  for (int u = 0; u < 2; ++u) {
    bytes[u * 16 + 6] = static_cast<std::uint8_t>((bytes[u * 16 + 6] & 0x0f) | 0x40);
    bytes[u * 16 + 8] = static_cast<std::uint8_t>((bytes[u * 16 + 8] & 0x3f) | 0x80);
  }
  return hex(bytes, sizeof bytes);
}

std::optional<std::string> run_for_text(platform::Command command) {
  command.stdin_mode = platform::Stdio::Null;
  auto ran = platform::run_and_collect(std::move(command), "", kOwnerLookupLimit);
  if (!ran.ok()) return std::nullopt;
  std::string text(unicode::trim(unicode::to_utf8_lossy(ran->stdout_bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> process_command_line(std::uint32_t pid, const std::string& field) {
  return run_for_text(platform::Command("ps", {"-o", field, "-p", std::to_string(pid)}));
}

void start_reader(HexarnLocalState& state, const std::string& name, platform::Fd fd,
                  std::shared_ptr<RelayProcess> ring_owner) {
  auto reader = std::make_shared<platform::LineReader>(std::move(fd));
  launch_reader(
      state, name,
      [reader, ring_owner] {
        while (auto line = reader->next()) {
          log::info(kRelayTarget, "[hexarn-local/relay] {}", *line);
          if (!ring_owner || unicode::is_blank(*line)) continue;
          std::lock_guard lock(ring_owner->ring_mutex);
          if (ring_owner->ring.size() == kRingLines) ring_owner->ring.pop_front();
          ring_owner->ring.push_back(*line);
        }
        if (ring_owner) ring_owner->drained->raise();
      },
      [reader] { reader->cancel(); });
}

// Until its child ends or is no longer the one held: serving once the port
// answers, and why it stopped when it ends. It keeps the fields it uses, so
// it may outlast the command that started it.
void watch_relay(const Shared<std::shared_ptr<RelayProcess>>& child_slot, const Shared<RelayStatus>& status_slot,
                 const std::shared_ptr<AgentHost>& host, const std::shared_ptr<RelayProcess>& relay) {
  const auto& settings = host->settings;
  const auto started = Clock::now();
  bool probed = false;
  while (true) {
    if (relay->cancelled->wait_for(probed ? settings.relay_look_interval : settings.relay_first_look)) return;
    std::optional<platform::ExitStatus> ended;
    bool failed = false;
    const bool held = child_slot->with([&](std::shared_ptr<RelayProcess>& slot) {
      if (slot != relay) return false;
      auto status = relay->child->try_wait();
      if (!status.ok()) {
        failed = true;
      } else {
        ended = *status;
      }
      if (failed || ended) slot.reset();
      return true;
    });
    if (!held) return;
    if (!failed && !ended) {
      const bool look = probed ? status_slot->get().state == "starting"
                               : Clock::now() - started >= settings.relay_ready_after;
      if (!look) continue;
      probed = true;
      if (probe_local_port(settings.relay_port)) {
        log::info(kRelayTarget, "[hexarn-local] browser relay serving on 127.0.0.1:{}", settings.relay_port);
        set_relay_status(*status_slot, "serving");
      }
      continue;
    }
    // Its last words may still be on their way through the reader: wait
    // until it has read to the end (a child it left behind may hold the
    // stream open, hence the limit).
    (void)relay->drained->wait_for(settings.relay_last_lines_wait);
    std::string last;
    {
      std::lock_guard lock(relay->ring_mutex);
      if (!relay->ring.empty()) last = relay->ring.back();
    }
    std::string message;
    if (last.find("address already in use") != std::string::npos) {
      const auto owner = find_port_owner(settings.relay_port);
      message = port_in_use_message(settings.relay_port, owner);
      set_relay_status(*status_slot, "port_in_use", message, owner);
    } else {
      message = "Talvex's browser relay stopped";
      if (ended && ended->code) message += " (exit code " + std::to_string(*ended->code) + ")";
      const std::string trimmed(unicode::trim(last));
      if (!trimmed.empty()) message += ": " + trimmed;
      set_relay_status(*status_slot, "exited", message);
    }
    log::warn(kRelayTarget, "[hexarn-local] browser relay is not serving: {}", message);
    return;
  }
}

bool valid_pairing_string(const std::string& pairing) {
  return pairing.size() >= 15 && pairing.starts_with("ws://127.0.0.1:") &&
         pairing.find("/browser/extension#") != std::string::npos;
}

Status open_store_page(platform::Opener& opener, const AgentSettings& settings) {
  auto opened = opener.open_address(settings.extension_store_address + settings.extension_id);
  if (!opened.ok()) return fail("open: " + opened.error());
  if (!opened->success()) return fail("open exited with " + platform::describe_exit(*opened));
  return {};
}

}  // namespace

std::string default_extension_id() { return TALVEX_EXTENSION_ID; }
std::string default_extension_store_address() { return TALVEX_EXTENSION_STORE_ADDRESS; }

RelayStatus read_relay_status(HexarnLocalState& state) { return state.relay_status->get(); }

std::optional<std::string> read_relay_token(HexarnLocalState& state) {
  return state.relay_token->with([&](std::optional<std::string>& cache) -> std::optional<std::string> {
    if (cache) return cache;
    const auto home = agent_home(state.executable_path->get());
    if (!home) return std::nullopt;
    const fs::path file = *home / "relay-token";
    if (auto text = read_file(file); text.ok()) {
      const std::string token(unicode::trim(unicode::to_utf8_lossy(*text)));
      if (!token.empty()) {
        narrow_to_owner(file);
        cache = token;
        return cache;
      }
    }
    auto token = new_relay_token();
    if (!token.ok()) {
      log::warn(kRelayTarget, "[hexarn-local] no relay token: {}", token.error());
      return std::nullopt;
    }
    std::error_code ec;
    create_private_directories(file.parent_path(), ec);
    // Never in a file others can read; unwritable, the token still serves this run.
    (void)write_private_file_atomic(file, *token);
    cache = *token;
    return cache;
  });
}

bool probe_local_port(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    connected = ::poll(&p, 1, static_cast<int>(kPortProbeLimit.count())) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

std::optional<std::uint32_t> lsof_pid(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with('p')) continue;
    std::string_view digits = unicode::trim(line.substr(1));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (!digits.empty() && ec == std::errc{} && ptr == digits.data() + digits.size()) return pid;
  }
  return std::nullopt;
}

std::optional<PortOwner> find_port_owner(std::uint16_t port) {
  platform::Command lsof("lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-Fp"});
  lsof.stdin_mode = platform::Stdio::Null;
  auto ran = platform::run_and_collect(std::move(lsof), "", kOwnerLookupLimit);
  if (!ran.ok()) return std::nullopt;
  const auto pid = lsof_pid(unicode::to_utf8_lossy(ran->stdout_bytes));
  if (!pid) return std::nullopt;
  const auto comm = process_command_line(*pid, "comm=");
  const auto args = process_command_line(*pid, "args=");
  if (!comm && !args) return PortOwner{*pid, "unknown program"};
  return PortOwner{*pid, describe_port_owner(comm.value_or(""), args.value_or(""))};
}

std::string describe_port_owner(std::string_view comm, std::string_view args) {
  std::string_view exe;
  std::string_view rest;
  const std::size_t blank = args.find(' ');
  if (comm.empty()) {
    exe = args.substr(0, blank);
    if (blank != std::string_view::npos) rest = unicode::trim(args.substr(blank + 1));
  } else if (args.starts_with(comm)) {
    exe = comm;
    rest = unicode::trim(args.substr(comm.size()));
  } else {
    exe = comm;
    if (blank != std::string_view::npos) rest = unicode::trim(args.substr(blank + 1));
  }
  const std::size_t slash = exe.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
  std::string out(name);
  if (!rest.empty()) out += " " + std::string(rest);
  if (unicode::scalar_count(out) > 80) out = std::string(unicode::first_scalars(out, 80)) + "…";
  return out;
}

std::optional<std::string> relay_account(const std::string& token) {
  const std::string_view trimmed = unicode::trim(token);
  const std::size_t first = trimmed.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = trimmed.substr(first + 1);
  piece = piece.substr(0, piece.find('.'));
  std::string standard(piece);
  while (standard.ends_with('=')) standard.pop_back();
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  const auto bytes = base64::decode(standard);
  if (!bytes) return std::nullopt;
  const auto parsed = talvex::json::parse_limited(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& claims = *parsed;
  for (const char* key : {"sub", "userId", "user_id"}) {
    const auto it = claims.find(key);
    if (it == claims.end() || !it->is_string()) continue;
    const std::string value(unicode::trim(it->get<std::string>()));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

void start_browser_relay(HexarnLocalState& state) {
  std::lock_guard serial(*state.relay_lock);
  const bool running = state.relay_child->with([](std::shared_ptr<RelayProcess>& slot) {
    if (!slot) return false;
    auto status = slot->child->try_wait();
    if (status.ok() && !*status) return true;
    slot.reset();
    return false;
  });
  if (running) return;
  const fs::path exe = state.executable_path->get();
  if (!examinable(exe)) return;
  (void)read_relay_token(state);

  const std::uint16_t port = state.host->settings.relay_port;
  if (probe_local_port(port)) {
    const auto owner = find_port_owner(port);
    const std::string message = port_in_use_message(port, owner);
    log::warn(kRelayTarget, "[hexarn-local] browser relay not started: {}", message);
    set_relay_status(state, "port_in_use", message, owner);
    return;
  }
  platform::Command command(exe, {"relay", "serve", "--port", std::to_string(port), "--bind", "127.0.0.1"});
  command.stdin_mode = platform::Stdio::Null;
  apply_env_pairs(command, apply_agent_base_env(*state.host, exe));
  const auto login = state.agent_login->get();
  command.set_env("HEXARN_RELAY_ACCOUNT", login ? relay_account(login->token).value_or("") : "");
  auto started = platform::ChildProcess::spawn(command);
  if (!started.ok()) {
    log::warn(kRelayTarget, "[hexarn-local] failed to start browser relay: {}", started.error());
    set_relay_status(state, "exited", "Talvex's browser relay stopped: could not start: " + started.error());
    return;
  }
  auto relay = std::make_shared<RelayProcess>();
  relay->child = std::move(started).value();
  start_reader(state, "hexarn-relay-stdout", relay->child->take_stdout(), nullptr);
  start_reader(state, "hexarn-relay-stderr", relay->child->take_stderr(), relay);
  state.relay_child->with([&](std::shared_ptr<RelayProcess>& slot) { slot = relay; });
  set_relay_status(state, "starting");
  launch_reader(
      state, "hexarn-relay-watch",
      [slot = state.relay_child, status = state.relay_status, host = state.host, relay] {
        watch_relay(slot, status, host, relay);
      },
      [relay] { relay->cancelled->raise(); });
}

void stop_browser_relay(HexarnLocalState& state) {
  std::lock_guard serial(*state.relay_lock);
  auto relay = state.relay_child->with([](std::shared_ptr<RelayProcess>& slot) { return std::exchange(slot, {}); });
  if (relay) {
    relay->cancelled->raise();
    (void)relay->child->kill();
    (void)relay->child->wait();
  }
  set_relay_status(state, "not_started");
}

RelayProbe probe_browser_relay(HexarnLocalState& state) {
  const fs::path exe = state.executable_path->get();
  const std::string before = read_relay_status(state).state;
  if (before != "starting" && before != "serving" && examinable(exe)) start_browser_relay(state);
  RelayProbe probe;
  probe.token = read_relay_token(state).value_or("");
  probe.status = read_relay_status(state);
  probe.port = state.host->settings.relay_port;
  if (!probe.token.empty()) {
    probe.pairing_string = "ws://127.0.0.1:" + std::to_string(probe.port) + "/browser/extension#" + probe.token;
  }
  return probe;
}

nlohmann::ordered_json pairing_json(const RelayProbe& probe) {
  nlohmann::ordered_json owner = nullptr;
  if (probe.status.owner) owner = {{"pid", probe.status.owner->pid}, {"command", probe.status.owner->command}};
  return {{"pairing_string", probe.pairing_string},
          {"token", probe.token},
          {"port", probe.port},
          {"running", probe.status.state == "serving"},
          {"state", probe.status.state},
          {"message", probe.status.message ? nlohmann::ordered_json(*probe.status.message) : nullptr},
          {"port_owner", owner}};
}

nlohmann::ordered_json island_relay_status(HexarnLocalState& state) {
  const RelayStatus status = read_relay_status(state);
  bool connected = false;
  std::uint32_t tabs = 0;
  if (status.state == "serving") {
    http::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(state.host->settings.relay_port) + "/status";
    request.timeout = kStatusRequestLimit;
    auto response = state.http_client->send(request);
    if (response.ok() && response->status >= 200 && response->status <= 299) {
      const auto body = nlohmann::json::parse(unicode::to_utf8_lossy(response->body), nullptr, false);
      if (body.is_object()) {
        if (const auto it = body.find("connected"); it != body.end() && it->is_boolean()) connected = it->get<bool>();
        if (const auto it = body.find("tabCount"); it != body.end() && it->is_number_unsigned() &&
                                                   it->get<std::uint64_t>() <= UINT32_MAX) {
          tabs = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        }
      }
    }
  }
  return {{"state", status.state},
          {"connected", connected},
          {"tabCount", tabs},
          {"message", status.message ? nlohmann::ordered_json(*status.message) : nullptr}};
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

Status chrome_link(runtime::App& app, HexarnLocalState& state, const std::string& step) {
  platform::Opener& opener = *state.host->opener;
  const AgentSettings& settings = state.host->settings;
  if (step == "install") return open_store_page(opener, settings);
  if (step == "pair") {
    const auto probe = probe_browser_relay(state);
    if (valid_pairing_string(probe.pairing_string)) {
      const std::string address =
          "chrome-extension://" + settings.extension_id + "/options.html#pair=" + form_encode(probe.pairing_string);
      if (opener.open_in_chrome(address).ok()) return {};
    }
    return open_store_page(opener, settings);
  }
  if (step == "copy") {
    const auto probe = probe_browser_relay(state);
    if (probe.pairing_string.empty()) return fail("the browser relay has no pairing string yet");
    auto copied = runtime::app_clipboard(app)->set_text(probe.pairing_string);
    if (!copied.ok()) return fail("pbcopy: " + copied.error());
    return {};
  }
  return fail("unknown Chrome step: " + step);
}

}  // namespace talvex::agent
