#pragma once
// The updater service's checks: forming the manifest address from the
// configured endpoint, and verifying an update's minisign signature.
// Downloading and installing belong to the shell's update flow.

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

}  // namespace talvex::runtime::updater
