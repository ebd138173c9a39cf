#pragma once
// The updater: asks the configured endpoint for a manifest newer than the
// running version, downloads its package (refused unless the minisign
// signature verifies with the configured key) and installs it by replacing
// the program file atomically. Every call blocks: run it on the blocking
// pool or a service thread.
//
// The endpoint answers 204 when there is nothing new, or 200 with
// {"version", "notes" (optional), "url" (https), "signature"}.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvex::runtime::updater {

struct Target {
  std::string current_version;  // the package version
  std::string target;           // operating-system target, e.g. "linux"
  std::string arch;             // processor architecture, e.g. "x86_64"
};

// The target of the machine this program was built for.
Target this_target(std::string current_version);

// Replaces "{{current_version}}", "{{target}}" and "{{arch}}" (and their
// percent-encoded forms) and accepts only https endpoints.
Result<std::string> endpoint_url(std::string_view endpoint, const Target& target);

// Verifies `data` against a signature with the public key, both given as the
// updater configuration carries them: base64 of the minisign key text and
// base64 of the minisign signature text. Only prehashed (BLAKE2b) Ed25519
// signatures are accepted; the trusted comment's global signature must
// verify too.
Status verify_signature(std::string_view data, std::string_view signature_base64, std::string_view pubkey_base64);

// The same with the key and signature as minisign writes them to files.
Status verify_minisign(std::string_view data, std::string_view signature_text, std::string_view pubkey_text);

// Semantic-version precedence: negative, 0 or positive as `a` is older,
// equal or newer than `b` (build metadata ignored); none when either does
// not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct Config {
  std::string endpoint;  // with placeholders; https only
  std::string pubkey;    // base64 minisign key; empty refuses every download
  // Certificates trusted besides the system's (a test's own server).
  std::string ca_file;
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{15 * 60'000};
  std::uint64_t max_package_bytes = 1ull << 30;
};

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature text
};

// None when the running version is the newest.
Result<std::optional<Update>> check(const Config& config, const Target& target);
// The package bytes, only once their signature has verified.
Result<std::string> download(const Config& config, const Update& update);
// Writes the package beside `program` under a temporary name, makes it
// executable (0755) and renames it over `program`; on failure `program` is
// left as it was.
Status install(std::string_view package, const std::filesystem::path& program);

// The file this program runs from, as taken at the first call: the
// AppImage when it runs as one, else the executable.
Result<std::filesystem::path> running_program();

}  // namespace talvex::runtime::updater
