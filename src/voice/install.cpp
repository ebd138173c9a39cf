#include "voice/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "http/client.h"
#include "common/fd.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/url.h"
#include "runtime/app.h"
#include "voice/startup.h"

#ifndef TALVEX_VOICE_DOWNLOAD_BASE
#define TALVEX_VOICE_DOWNLOAD_BASE "https://downloads.quentar.com/_connectors/talvex-voice"
#endif

namespace talvex::voice {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

fs::path version_file(const fs::path& program) { return program.parent_path() / ".talvex_voice_version"; }

std::string errno_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// A file in the program's folder that becomes the program by one rename, so
// a running program is never written over and a cut download never leaves
// a broken one.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".download-XXXXXX")).string();
    fd_.reset(::mkstemp(pattern.data()));
    if (fd_) path_ = pattern;
    else error_ = errno;
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  int error() const { return error_; }
  const fs::path& path() const { return path_; }
  int close() {
    const int result = ::close(fd_.release());
    return result == 0 ? 0 : errno;
  }
  void keep() { path_.clear(); }

 private:
  Fd fd_;
  int error_ = 0;
  fs::path path_;
};

std::string fetch_version(http::HttpClient& client, const VoiceInstallSettings& settings) {
  http::HttpRequest request;
  request.url = settings.base + "/latest.json";
  request.connect_timeout = settings.connect_timeout;
  request.timeout = settings.manifest_limit;
  auto response = client.send(request);
  if (!response.ok() || response->status < 200 || response->status > 299) return kFallbackVersion;
  return deserialize_latest_json(response->body).value_or(kFallbackVersion);
}

// Tells the pages the bytes received so far: at most every quarter second
// while it runs, and once at the end.
void tell_progress(const VoiceHost& host, std::uint64_t bytes) {
  if (host.emit) (void)host.emit(kInstallProgressEvent, "{\"bytes\":" + std::to_string(bytes) + ",\"total\":null}");
}

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Downloads `url` and puts it at `program` with mode 0700; empty on success,
// else the failure's text.
std::string download(http::HttpClient& client, const VoiceInstallSettings& settings, const VoiceHost& host,
                     const std::string& url, const fs::path& program) {
  TemporaryFile file(program);
  if (file.fd() < 0) return "write binary: " + errno_text(file.error());
  long status = 0;
  int write_error = 0;
  bool stalled = false;
  auto last = std::chrono::steady_clock::now();
  auto told = last;
  std::uint64_t bytes = 0;
  http::HttpRequest request;
  request.url = url;
  request.connect_timeout = settings.connect_timeout;
  request.abandoned = [&] {
    stalled = std::chrono::steady_clock::now() - last > settings.stall_limit;
    return stalled;
  };
  auto done = client.stream(
      request,
      [&](long s) {
        status = s;
        return s >= 200 && s <= 299;
      },
      [&](std::string_view chunk) {
        last = std::chrono::steady_clock::now();
        write_error = write_all(file.fd(), chunk);
        bytes += chunk.size();
        if (last - told >= kProgressEvery) {
          told = last;
          tell_progress(host, bytes);
        }
        return write_error == 0;
      });
  if (!done.ok()) return done.error();
  if (status < 200 || status > 299) return "HTTP " + http::status_text(status);
  if (stalled) return "the download stalled";
  if (write_error != 0) return "write binary: " + errno_text(write_error);
  if (::fsync(file.fd()) != 0) return "write binary: " + errno_text(errno);
  if (::fchmod(file.fd(), 0700) != 0) return "chmod: " + errno_text(errno);  // ours alone, like the data folder
  if (const int e = file.close(); e != 0) return "write binary: " + errno_text(e);
  if (::rename(file.path().c_str(), program.c_str()) != 0) return "write binary: " + errno_text(errno);
  file.keep();
  tell_progress(host, bytes);
  struct stat info;
  if (::stat(program.c_str(), &info) != 0) return "stat: " + errno_text(errno);
  return {};
}

}  // namespace

VoiceInstallSettings default_install_settings() {
  VoiceInstallSettings settings;
  settings.base = TALVEX_VOICE_DOWNLOAD_BASE;
#if defined(__aarch64__)
  settings.platform_tag = "linux_aarch64";
#else
  settings.platform_tag = "linux_x86_64";
#endif
  return settings;
}

std::optional<fs::path> voice_bin_override(const EnvReader& env) {
  auto value = env ? env(kVoiceBinVariable) : std::nullopt;
  if (!value || value->empty() || !unicode::is_valid_utf8(*value)) return std::nullopt;
  return fs::path(*value);
}

void locate_voice_program(TalvexVoiceRecord& record, const EnvReader& env, const fs::path& data_dir) {
  const fs::path path = voice_bin_override(env).value_or(data_dir / "bin" / "talvex-voice");
  record.binary_path->with([&](fs::path& slot) { slot = path; });
}

void locate_voice_program(runtime::App& app, fs::path base_data_dir) {
  auto state = app.try_state<TalvexVoiceState>();
  if (!state) return;
  locate_voice_program(*state->record, process_env_reader(), base_data_dir);
}

std::optional<std::string> deserialize_latest_json(const std::string& body) {
  auto value = json::parse(body);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const json::Value* version = value->find("version");
  if (!version || !version->is_string()) return std::nullopt;
  return version->text;
}

std::string voice_program_url(const VoiceInstallSettings& settings, const std::string& version) {
  // "." and ".." would not stay one segment of their own.
  std::string segment = percent_encode(version);
  if (segment == "." || segment == "..") segment = segment == "." ? "%2E" : "%2E%2E";
  return settings.base + "/versions/" + segment + "/talvex-voice_" + settings.platform_tag;
}

Result<std::string> talvex_voice_install(TalvexVoiceRecord& record, const VoiceHost& host,
                                         const VoiceInstallSettings& settings) {
  std::lock_guard one_install(record.install_mutex);
  if (auto override_path = voice_bin_override(host.env)) {
    if (entry_exists(*override_path)) return voice_status_snapshot_json(record);
    return fail("install failed");
  }
  const fs::path program = record.binary_path->get();
  if (program.empty()) {
    log::error(kVoiceTarget, "[talvex-voice] data dir not set yet");
    return fail("data dir not set yet");
  }
  http::HttpClient client;
  const std::string wanted = fetch_version(client, settings);
  std::string have;
  if (auto text = read_file(version_file(program)); text.ok()) have = std::string(unicode::trim(*text));
  const bool present = entry_exists(program);
  if (present && have == wanted) {
    // Nothing to strip or sign here: the file is ours as written.
    log::info(kVoiceTarget, "[talvex-voice] binary v{} already present: {}", wanted, program.string());
    return voice_status_snapshot_json(record);
  }
  if (present) {
    log::info(kVoiceTarget, "[talvex-voice] version mismatch (have {}, want {}); re-downloading", have, wanted);
  }
  std::error_code ec;
  create_private_directories(program.parent_path(), ec);
  if (ec) {
    log::error(kVoiceTarget, "[talvex-voice] failed to create bin dir: {}", ec.message());
    return fail("failed to create bin dir: " + ec.message());
  }
  const std::string url = voice_program_url(settings, wanted);
  log::info(kVoiceTarget, "[talvex-voice] downloading v{} from {}", wanted, url);
  record.status->with([](VoiceProgramStatus& s) { s = VoiceProgramStatus::Downloading; });

  std::string problem = download(client, settings, host, url, program);
  if (problem.empty()) {
    if (auto written = write_private_file_atomic(version_file(program), wanted); !written.ok()) {
      problem = "write version file: " + written.error();
    }
  }
  if (!problem.empty()) {
    log::error(kVoiceTarget, "[talvex-voice] download failed: {}", problem);
    set_status_and_error(record, VoiceProgramStatus::Error, "Download failed: " + problem);
    return fail("Download failed: " + problem);
  }
  log::info(kVoiceTarget, "[talvex-voice] binary v{} downloaded to {}", wanted, program.string());
  set_status_and_error(record, VoiceProgramStatus::Stopped, std::nullopt);
  return voice_status_snapshot_json(record);
}

Result<std::string> talvex_voice_uninstall(TalvexVoiceRecord& record, const VoiceHost& host) {
  stop_voice_program(record, host);
  if (voice_bin_override(host.env)) {
    log::info(kVoiceTarget, "[talvex-voice] dev override active, skipping uninstall");
    return voice_status_snapshot_json(record);
  }
  std::lock_guard one_install(record.install_mutex);
  const fs::path program = record.binary_path->get();
  if (program.empty()) return fail("binary path not set");
  if (entry_exists(program) && ::unlink(program.c_str()) != 0) return fail("remove binary: " + errno_text(errno));
  if (entry_exists(version_file(program))) ::unlink(version_file(program).c_str());
  log::info(kVoiceTarget, "[talvex-voice] uninstalled {}", program.string());
  return voice_status_snapshot_json(record);
}

}  // namespace talvex::voice
