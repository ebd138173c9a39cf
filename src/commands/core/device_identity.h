#pragma once
// A stable, anonymous identifier of this installation, minted once and kept
// in "device-identity.json" in the application data folder, answered with
// the host name and the application's name and version.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/host_info.h"
#include "platform/random.h"

namespace talvex::commands::core {

inline constexpr std::string_view kDeviceIdentityFile = "device-identity.json";
inline constexpr std::string_view kDeviceOs = "macOS";

struct DeviceIdentity {
  std::string device_id;
  std::string device_name;
  std::string os{kDeviceOs};
  std::string app_version;
  std::string app_name;
};

// Compact JSON: deviceId, deviceName, os, appVersion, appName in that order.
std::string to_json(const DeviceIdentity& identity);

// The identifier a file holds when it is valid: one object (or an array of
// one string) whose single `device_id` member is a non-empty string.
std::optional<std::string> read_persisted_id(std::string_view bytes);
// The file's bytes for an identifier: two-space indented, no final newline.
std::string persisted_bytes(std::string_view device_id);

// A lower-case hyphenated version-4 UUID from 16 random bytes.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// The host name's bytes as text (invalid UTF-8 replaced) with every trailing
// ".local" removed.
std::string device_name(std::string_view host_name);

struct PackageInfo {
  std::string name;
  std::string version;
};

// Reads the identifier from `data_dir`, minting and writing a new one when
// the file holds none. Failures are the path's, the file system's, the
// random source's or the host-name query's description.
Result<DeviceIdentity> device_identity(const Result<std::filesystem::path>& data_dir, const PackageInfo& package,
                                       platform::HostInfo& host, platform::RandomSource& random);

}  // namespace talvex::commands::core
