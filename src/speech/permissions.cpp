#include "speech/permissions.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/unicode.h"
#include "platform/child_process.h"

namespace talvex::speech {

namespace {

constexpr const char* kPermissionsTarget = "talvex_lib::features::platform_feature::speaker::permissions";

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Detached: what it opens outlives the call; a thread of its own reaps it.
Status launch_detached(const std::string& program, const std::vector<std::string>& args) {
  platform::Command command(program, args);
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Null;
  command.die_with_parent = false;
  command.kill_on_drop = false;
  command.new_session = true;
  TALVEX_TRY_ASSIGN(auto child, platform::ChildProcess::spawn(command));
  std::thread([c = std::move(child)]() mutable { (void)c->wait(); }).detach();
  return {};
}

struct Ports {
  std::mutex mutex;
  PermissionPorts ports;
};

Ports& ports_slot() {
  static auto* p = [] {
    auto* slot = new Ports;
    slot->ports.launch = launch_detached;
    slot->ports.find_program = find_on_path;
    return slot;
  }();
  return *p;
}

PermissionPorts ports() {
  std::lock_guard lock(ports_slot().mutex);
  return ports_slot().ports;
}

platform::MicConsent consent_status(platform::MicConsentSource& consent) {
  auto s = consent.status();
  return s.ok() ? s.value() : platform::MicConsent::NotDetermined;
}

const char* pane_for(const std::string& capability) {
  if (capability == "microphone") return "Privacy_Microphone";
  if (capability == "screen_recording") return "Privacy_ScreenCapture";
  if (capability == "accessibility") return "Privacy_Accessibility";
  if (capability == "input_monitoring") return "Privacy_ListenEvent";
  return nullptr;
}

// The microphone pane is the desktop's sound settings here; the other panes
// go to the opener.
Status open_pane(const std::string& pane) {
  const auto p = ports();
  if (pane == "Privacy_Microphone") {
    std::string names;
    for (const auto& program : p.sound_settings) {
      if (program.empty()) continue;
      if (auto found = p.find_program(program[0])) {
        return p.launch(*found, std::vector<std::string>(program.begin() + 1, program.end()));
      }
      names += (names.empty() ? "" : ", ") + program[0];
    }
    return fail("no sound settings program found (" + names + ")");
  }
  return p.launch(p.opener, {privacy_pane_address(pane)});
}

}  // namespace

void use_permission_ports(PermissionPorts next) {
  std::lock_guard lock(ports_slot().mutex);
  if (!next.launch) next.launch = launch_detached;
  if (!next.find_program) next.find_program = find_on_path;
  if (!next.consent) next.consent = platform::system_mic_consent();
  ports_slot().ports = std::move(next);
}

const char* mic_permission_name(platform::MicConsent state) {
  switch (state) {
    case platform::MicConsent::NotDetermined: return "not_determined";
    case platform::MicConsent::Restricted: return "restricted";
    case platform::MicConsent::Denied: return "denied";
    case platform::MicConsent::Authorized: return "authorized";
    case platform::MicConsent::Unsupported: break;
  }
  return "unsupported";
}

platform::MicConsent read_microphone_permission() {
  const auto state = consent_status(*ports().consent);
  log::info(kPermissionsTarget, "mic permission: check_status={}", mic_permission_name(state));
  return state;
}

std::optional<std::string> mic_permission_code() {
  switch (read_microphone_permission()) {
    case platform::MicConsent::NotDetermined: return "MIC_PERMISSION_NOT_DETERMINED";
    case platform::MicConsent::Denied: return "MIC_PERMISSION_DENIED";
    case platform::MicConsent::Restricted: return "MIC_PERMISSION_RESTRICTED";
    default: return std::nullopt;
  }
}

platform::MicConsent request_microphone_access() {
  const auto p = ports();
  struct Reply {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> granted;
  };
  auto reply = std::make_shared<Reply>();
  auto requested = p.consent->request([reply](bool granted) {
    {
      std::lock_guard lock(reply->mutex);
      reply->granted = granted;
    }
    reply->cv.notify_all();
  });
  platform::MicConsent state;
  if (!requested.ok()) {
    state = consent_status(*p.consent);
  } else {
    std::unique_lock lock(reply->mutex);
    reply->cv.wait_for(lock, p.request_limit, [&] { return reply->granted.has_value(); });
    const bool granted = reply->granted.value_or(false);
    lock.unlock();
    state = granted ? platform::MicConsent::Authorized : consent_status(*p.consent);
  }
  log::info(kPermissionsTarget, "mic permission: post-request status={}", mic_permission_name(state));
  return state;
}

std::string privacy_pane_address(const std::string& pane) {
  const auto p = ports();
  bool modern = false;
  auto out = platform::run_and_collect(platform::Command(p.sw_vers, {"-productVersion"}), {},
                                       std::chrono::milliseconds(5000));
  if (out.ok() && unicode::is_valid_utf8(out.value().stdout_bytes)) {
    const std::string version(unicode::trim(out.value().stdout_bytes));
    const std::string major = version.substr(0, version.find('.'));
    const bool digits = !major.empty() && major.size() < 10 &&
                        major.find_first_not_of("0123456789") == std::string::npos;
    modern = digits && std::stoul(major) >= 13;
  }
  return (modern ? "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                 : "x-apple.systempreferences:com.apple.preference.security?") +
         pane;
}

Status open_microphone_settings() {
  log::info(kPermissionsTarget, "mic permission: opening system settings");
  if (auto s = open_pane("Privacy_Microphone"); !s.ok()) {
    log::warn(kPermissionsTarget, "mic permission: open settings failed: {}", s.error());
    return fail("Failed to open System Settings: " + s.error());
  }
  return {};
}

Status open_activity_permission_settings(const std::string& capability) {
  const char* pane = pane_for(capability);
  if (!pane) return fail("unknown privacy capability: " + capability);
  log::info(kPermissionsTarget, "activity permission: opening privacy pane {} for {}", pane, capability);
  if (auto s = open_pane(pane); !s.ok()) return fail("Failed to open System Settings: " + s.error());
  return {};
}

}  // namespace talvex::speech
