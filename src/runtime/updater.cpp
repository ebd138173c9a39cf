#include "runtime/updater.h"

#include <array>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "common/base64.h"
#include "common/url.h"

namespace talvex::runtime::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Target this_target(std::string current_version) {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return Target{std::move(current_version), "linux", arch};
}

Result<std::string> endpoint_url(std::string_view endpoint, const Target& target) {
  std::string url(endpoint);
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"current_version", &target.current_version}, {"target", &target.target}, {"arch", &target.arch}};
  for (const auto& [name, value] : placeholders) {
    replace_all(url, "{{" + std::string(name) + "}}", *value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", *value);
  }
  auto parsed = Url::parse(url);
  if (!parsed.ok()) return fail("invalid updater endpoint: " + parsed.error());
  if (parsed->scheme != "https") return fail("updater endpoints must use https: " + parsed->redacted());
  return url;
}

Status verify_minisign(std::string_view data, std::string_view signature_text, std::string_view pubkey_text) {
  if (sodium_init() < 0) return fail("signature check unavailable: the crypto library failed to start");
  const auto key_lines = lines(pubkey_text);
  if (key_lines.empty()) return fail("invalid updater public key: empty");
  const auto key = base64::decode(key_lines.back());
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return fail("invalid updater public key");

  const auto sig_lines = lines(signature_text);
  if (sig_lines.size() != 4 || !sig_lines[2].starts_with(kTrusted)) return fail("invalid signature: malformed");
  const auto sig = base64::decode(sig_lines[1]);
  if (!sig || sig->size() != 74) return fail("invalid signature: malformed");
  if (sig->compare(0, 2, "ED") != 0) return fail("invalid signature: only prehashed signatures are accepted");
  if (sig->compare(2, 8, *key, 2, 8) != 0) return fail("invalid signature: signed with a different key");
  const auto global = base64::decode(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("invalid signature: malformed trusted comment");

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk) != 0) {
    return fail("signature verification failed");
  }
  // The global signature binds the trusted comment to the signature.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += sig_lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0) {
    return fail("signature verification failed: trusted comment");
  }
  return {};
}

Status verify_signature(std::string_view data, std::string_view signature_base64, std::string_view pubkey_base64) {
  if (pubkey_base64.empty()) return fail("no updater public key is configured");
  const auto key_text = base64::decode(pubkey_base64);
  if (!key_text) return fail("invalid updater public key: not base64");
  const auto sig_text = base64::decode(signature_base64);
  if (!sig_text) return fail("invalid signature: not base64");
  return verify_minisign(data, *sig_text, *key_text);
}

}  // namespace talvex::runtime::updater
