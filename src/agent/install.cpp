#include "agent/install.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sodium.h>

#include "http/client.h"
#include "agent/local_agent.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/url.h"
#include "platform/child_process.h"

#ifndef TALVEX_AGENT_DOWNLOAD_BASE
#define TALVEX_AGENT_DOWNLOAD_BASE "https://downloads.hexarn.invalid/_connectors/cli"
#endif

namespace talvex::agent {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInstallTarget = "talvex_lib::features::hexarn_local_feature";
constexpr std::chrono::milliseconds kShellLookupLimit{5000};

void set_status(HexarnLocalState& state, AgentRunState value) {
  state.status->with([&](AgentRunState& s) { s = value; });
}

std::string error_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

Result<std::string> download(HexarnLocalState& state, const std::string& url) {
  const auto& settings = state.host->settings;
  http::HttpRequest request;
  request.url = url;
  request.connect_timeout = settings.download_connect_limit;
  request.max_redirects = 10;
  request.low_speed_bytes = settings.download_low_speed_bytes;
  request.low_speed_time = settings.download_low_speed_time;
  auto response = state.http_client->send(request);
  if (!response.ok()) return fail(url + ": " + response.error());
  if (response->status < 200 || response->status > 299) return fail(url + ": HTTP " + http::status_text(response->status));
  return std::move(response->body);
}

// One download, check and install; the failure text on failure.
Status install(HexarnLocalState& state, const fs::path& exe) {
  const auto& settings = state.host->settings;
  TALVEX_TRY(check_download_base(settings.download_base));
  std::string base = settings.download_base;
  while (base.ends_with('/')) base.pop_back();
  const std::string folder = base + "/versions/" + std::string(kPinnedAgentVersion);
  const std::string name = agent_download_name(settings);

  TALVEX_TRY_ASSIGN(auto list, download(state, folder + "/checksums.txt"));
  const auto expected = find_checksum(unicode::to_utf8_lossy(list), name);
  if (!expected) return fail(name + " is not listed in checksums.txt");

  log::info(kInstallTarget, "[hexarn-local] downloading hexarn v{} ({})", kPinnedAgentVersion, name);
  TALVEX_TRY_ASSIGN(auto bytes, download(state, folder + "/" + name));
  const std::string got = sha256_hex(bytes);
  if (got != *expected) return fail(name + " checksum mismatch (expected " + *expected + ", got " + got + ")");

  const fs::path temp = exe.parent_path() / ".hexarn.download";
  {
    (void)create_private_file(temp);  // the stream keeps its mode
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
      return fail("write binary: " + error_text(std::error_code(errno, std::generic_category())));
    }
  }
  std::error_code ec;
  fs::permissions(temp, static_cast<fs::perms>(0700), fs::perm_options::replace, ec);
  if (ec) return fail("chmod: " + error_text(ec));
  fs::rename(temp, exe, ec);
  if (ec) return fail("install binary: " + error_text(ec));
  auto version = replace_private_file(exe.parent_path() / ".hexarn_version", kPinnedAgentVersion);
  if (!version.ok()) return fail("write version file: " + error_text(version.error()));
  return {};
}

bool present(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string default_download_base() {
  // A run of the program may point it elsewhere (a mirror, a test's host).
  if (const char* set = std::getenv("TALVEX_AGENT_DOWNLOAD_BASE"); set && *set) return set;
  return TALVEX_AGENT_DOWNLOAD_BASE;
}

std::string default_platform_tag() {
  utsname names{};
  std::string machine = ::uname(&names) == 0 ? names.machine : "x86_64";
  if (machine == "x86_64") machine = "amd64";
  if (machine == "aarch64") machine = "arm64";
  return "linux_" + machine;
}

std::string agent_download_name(const AgentSettings& settings) { return "cli_" + settings.platform_tag; }

std::optional<std::string> find_checksum(std::string_view list, std::string_view file_name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view line = list.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t from = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > from) words.push_back(line.substr(from, i - from));
    }
    if (words.size() < 2) continue;
    std::string_view listed = words[1];
    while (listed.starts_with('*')) listed.remove_prefix(1);
    const std::string_view digest = words[0];
    if (listed != file_name || digest.size() != 64 ||
        !std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    std::string lower(digest);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
  }
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  static const int ready = sodium_init();
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Status check_download_base(const std::string& base) {
  auto url = Url::parse(base);
  // The build's placeholder host never resolves: say what is missing
  // instead of a lookup failure.
  if (url.ok() && (url->host == "invalid" || url->host.ends_with(".invalid"))) {
    return fail("no download address is set for the agent tool");
  }
  if (url.ok() && (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host)))) return {};
  return fail("the download address must be https: " + base);
}

bool ensure_agent_binary(HexarnLocalState& state) {
  const fs::path exe = state.executable_path->get();
  if (exe.empty()) {
    log::error(kInstallTarget, "[hexarn-local] data dir not set yet");
    return false;
  }
  // Two installations at once would share the temporary file.
  std::lock_guard serial(*state.install_lock);
  const auto version_text = read_file(exe.parent_path() / ".hexarn_version");
  const std::string installed = version_text.ok() ? std::string(unicode::trim(unicode::to_utf8_lossy(*version_text))) : "";
  std::error_code ec;
  const bool older_copy = fs::exists(exe, ec);
  if (!older_copy) {
    log::info(kInstallTarget, "[hexarn-local] no binary on disk; downloading v{}", kPinnedAgentVersion);
  } else if (installed == kPinnedAgentVersion) {
    log::info(kInstallTarget, "[hexarn-local] binary v{} already present: {}", installed, exe.string());
    return true;
  } else {
    log::info(kInstallTarget, "[hexarn-local] upgrading hexarn {} -> v{}", installed, kPinnedAgentVersion);
  }
  create_private_directories(exe.parent_path(), ec);
  if (ec) {
    log::error(kInstallTarget, "[hexarn-local] failed to create bin dir: {}", error_text(ec));
    return older_copy;
  }
  set_status(state, AgentRunState::Downloading);
  const auto outcome = install(state, exe);
  if (outcome.ok()) {
    log::info(kInstallTarget, "[hexarn-local] binary v{} installed at {}", kPinnedAgentVersion, exe.string());
    set_status(state, AgentRunState::Stopped);
    return true;
  }
  if (older_copy) {
    log::warn(kInstallTarget, "[hexarn-local] upgrade to v{} failed ({}); keeping installed {}", kPinnedAgentVersion,
              outcome.error(), installed);
    set_status(state, AgentRunState::Stopped);
    return true;
  }
  log::error(kInstallTarget, "[hexarn-local] download failed: {}", outcome.error());
  set_status(state, AgentRunState::Error);
  state.last_error->with([&](std::optional<std::string>& e) { e = "Download failed: " + outcome.error(); });
  return false;
}

std::optional<fs::path> find_agent_binary(HexarnLocalState* state, const std::optional<fs::path>& data_dir,
                                          const EnvReader& env) {
  if (state) {
    const fs::path held = state->executable_path->get();
    if (present(held)) return held;
  }
  if (data_dir && present(*data_dir / "bin" / "hexarn")) return *data_dir / "bin" / "hexarn";
  if (const auto home = env("HOME")) {
    const fs::path candidate = fs::path(*home) / ".hexarn" / "bin" / "hexarn";
    if (present(candidate)) return candidate;
  }
  platform::Command shell("sh", {"-c", "command -v hexarn"});
  shell.stdin_mode = platform::Stdio::Null;
  auto ran = platform::run_and_collect(shell, "", kShellLookupLimit);
  if (!ran.ok() || !ran->status.success()) return std::nullopt;
  const std::string found(unicode::trim(unicode::to_utf8_lossy(ran->stdout_bytes)));
  if (found.empty() || !present(found)) return std::nullopt;
  return fs::path(found);
}

}  // namespace talvex::agent
