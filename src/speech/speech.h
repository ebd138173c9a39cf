#pragma once
// Speech's public face: its commands, the capture's start and stop, and the
// reads other subsystems make of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace talvex::commands {
class Registry;
}
namespace talvex::platform {
class AudioDevices;
}
namespace talvex::runtime {
class Services;
}

namespace talvex::speech {

Status register_speech_commands(commands::Registry& registry);

// The capture loop runs as a service of `services`; captures use `devices`.
void configure_capture(runtime::Services* services, std::shared_ptr<platform::AudioDevices> devices);

bool capture_running();
// Stops what voice output plays and everything queued (the stop-speech shortcut).
void stop_voice_output();
void stop_audio_capture();

std::optional<std::string> current_capture_device_name();
std::optional<std::string> input_fallback_notice();
// (ok, value) of a device property: "dOut" of the system object (1) is the
// default output's device id (its index + 1), "mute" an output's switch;
// nothing else is known. The volume is an output's "volm", 0 to 1, of its
// element (0 the whole device, n its n-th channel).
std::pair<bool, std::uint32_t> audio_object_read_u32(std::uint32_t object, std::uint32_t selector, std::uint32_t scope,
                                                     std::uint32_t element);
std::pair<bool, float> audio_device_output_volume(std::uint32_t device, std::uint32_t element);

}  // namespace talvex::speech
