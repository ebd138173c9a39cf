#pragma once
// Microphone consent and the settings panes: the consent's state and the
// codes capture starts fail with, a request with a time limit, and opening
// the desktop's settings for the microphone and the other capabilities.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/mic_consent.h"

namespace talvex::speech {

struct PermissionPorts {
  std::shared_ptr<platform::MicConsentSource> consent = platform::system_mic_consent();
  std::chrono::milliseconds request_limit{60000};
  std::string sw_vers = "sw_vers";
  std::string opener = "xdg-open";
  // The desktop's sound settings, the first found on the path.
  std::vector<std::vector<std::string>> sound_settings = {{"gnome-control-center", "sound"}, {"pavucontrol"}};
  // Starts a program without waiting for it.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> launch;
  // The program's full path when it is on the path.
  std::function<std::optional<std::string>(const std::string& program)> find_program;
};

void use_permission_ports(PermissionPorts ports);

const char* mic_permission_name(platform::MicConsent state);
platform::MicConsent read_microphone_permission();
std::optional<std::string> mic_permission_code();
platform::MicConsent request_microphone_access();

// The pane's address, by the system version `sw_vers` gives.
std::string privacy_pane_address(const std::string& pane);
Status open_microphone_settings();
Status open_activity_permission_settings(const std::string& capability);

}  // namespace talvex::speech
