#include "commands/core/device_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::commands::core {
namespace {

constexpr std::string_view kTarget = "talvex_lib::features::core";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// Writes a sibling temporary file and renames it over `path`, so a crash
// leaves the old file or the new one, never half of one.
Status write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  const int fd = open_private_file(temp, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return fail(errno_text(errno));
  const auto abandon = [&](int error) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  // Best effort: make the rename itself durable.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::string> mint(platform::RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (auto s = random.fill(bytes); !s.ok()) return fail("could not mint a device identifier: " + s.error());
  return format_uuid_v4(bytes);
}

}  // namespace

std::string to_json(const DeviceIdentity& identity) {
  json::Writer w;
  w.begin_object();
  w.key("deviceId").string(identity.device_id);
  w.key("deviceName").string(identity.device_name);
  w.key("os").string(identity.os);
  w.key("appVersion").string(identity.app_version);
  w.key("appName").string(identity.app_name);
  w.end_object();
  return w.take();
}

std::optional<std::string> read_persisted_id(std::string_view bytes) {
  if (!unicode::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = json::parse(bytes);
  if (!doc.ok()) return std::nullopt;
  static constexpr std::string_view kFields[] = {"device_id"};
  std::string id;
  auto seen = json::read_record(*doc, {"struct PersistedDeviceId", kFields, true},
                                [&](std::size_t, const json::Value& v) -> Result<void, json::Error> {
                                  TALVEX_TRY_ASSIGN(id, json::read_string(v));
                                  return {};
                                });
  if (!seen.ok() || !(*seen)[0] || id.empty()) return std::nullopt;
  return id;
}

std::string persisted_bytes(std::string_view device_id) {
  return "{\n  \"device_id\": " + json::quoted(device_id) + "\n}";
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string device_name(std::string_view host_name) {
  std::string name = unicode::encode(unicode::decode_lossy(host_name));
  constexpr std::string_view kSuffix = ".local";
  while (std::string_view(name).ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

Result<DeviceIdentity> device_identity(const Result<std::filesystem::path>& data_dir, const PackageInfo& package,
                                       platform::HostInfo& host, platform::RandomSource& random) {
  if (!data_dir.ok()) return fail(data_dir.error());
  const std::filesystem::path file = *data_dir / kDeviceIdentityFile;

  std::optional<std::string> id;
  if (auto bytes = read_whole(file)) id = read_persisted_id(*bytes);
  if (!id) {
    TALVEX_TRY_ASSIGN(auto minted, mint(random));
    std::error_code ec;
    create_private_directories(*data_dir, ec);
    if (ec) return fail(ec.message());
    TALVEX_TRY(write_replacing(file, persisted_bytes(minted)));
    log::info(kTarget, "Minted device identity {}", minted);
    id = std::move(minted);
  }

  TALVEX_TRY_ASSIGN(auto raw_host, host.host_name());

  DeviceIdentity identity;
  identity.device_id = std::move(*id);
  identity.device_name = device_name(raw_host);
  identity.app_version = package.version;
  identity.app_name = package.name;
  return identity;
}

}  // namespace talvex::commands::core
