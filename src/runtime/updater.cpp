#include "runtime/updater.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/json_limited.h"
#include "common/url.h"
#include "http/client.h"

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

struct Version {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;
};

bool numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers must not have leading zeros (build metadata may).
bool split_identifiers(std::string_view text, bool pre_release, std::vector<std::string_view>& out) {
  while (true) {
    const auto dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                          std::string_view::npos) {
      return false;
    }
    if (pre_release && numeric(id) && id.size() > 1 && id[0] == '0') return false;
    out.push_back(id);
    if (dot == std::string_view::npos) return true;
    text = text.substr(dot + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    std::vector<std::string_view> build;  // ignored for precedence, but must be well formed
    if (!split_identifiers(text.substr(plus + 1), false, build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(text.substr(dash + 1), true, v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    if (std::from_chars(part.data(), part.data() + part.size(), v.core[i]).ec != std::errc()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// One GET over https only, redirects included.
Result<http::HttpResponse> get(const Config& config, const std::string& url, std::chrono::milliseconds timeout,
                               std::uint64_t limit) {
  http::HttpRequest request;
  request.url = url;
  request.headers = {"User-Agent: talvex-updater"};
  request.protocols = "https";
  request.redirect_protocols = "https";
  request.max_redirects = 5;
  request.timeout = timeout;
  request.connect_timeout = std::chrono::milliseconds(15'000);
  request.ca_file = config.ca_file;
  http::HttpClient client;
  http::HttpResponse answer;
  bool too_big = false;
  const Status sent = client.stream(
      request,
      [&](long status) {
        answer.status = status;
        return true;
      },
      [&](std::string_view chunk) {
        if (answer.body.size() + chunk.size() > limit) {
          too_big = true;
          return false;
        }
        answer.body.append(chunk);
        return true;
      });
  if (too_big) return fail(fmt::format("the download is larger than {} bytes", limit));
  if (!sent.ok()) {
    if (sent.error() == http::kNoHandle) return fail("the HTTP client failed to start");
    return fail(sent.error());
  }
  return answer;
}

Result<Update> parse_manifest(std::string_view body) {
  const auto parsed = talvex::json::parse_limited(body);
  if (!parsed.ok() || !parsed->is_object()) return fail("invalid update manifest: not a JSON object");
  const nlohmann::json& json = *parsed;
  Update update;
  for (const auto& [key, out] : {std::pair<const char*, std::string*>{"version", &update.version},
                                 {"url", &update.url},
                                 {"signature", &update.signature}}) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return fail(fmt::format("invalid update manifest: no \"{}\"", key));
    }
    *out = it->get<std::string>();
  }
  if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("invalid update manifest: \"notes\" is not text");
    update.notes = notes->get<std::string>();
  }
  if (!parse_version(update.version)) return fail("invalid update manifest: version " + update.version);
  auto url = Url::parse(update.url);
  if (!url.ok() || url->scheme != "https") return fail("invalid update manifest: the package address must use https");
  return update;
}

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

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (const int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<std::optional<Update>> check(const Config& config, const Target& target) {
  TALVEX_TRY_ASSIGN(auto url, endpoint_url(config.endpoint, target));
  TALVEX_TRY_ASSIGN(auto answer, get(config, url, config.check_timeout, 1u << 20));
  if (answer.status == 204) return std::optional<Update>();
  if (answer.status != 200) return fail(fmt::format("the update server answered {}", answer.status));
  TALVEX_TRY_ASSIGN(auto update, parse_manifest(answer.body));
  const auto order = compare_versions(update.version, target.current_version);
  if (!order) return fail("the running version is not a semantic version: " + target.current_version);
  if (*order <= 0) return std::optional<Update>();
  return std::optional<Update>(std::move(update));
}

Result<std::string> download(const Config& config, const Update& update) {
  auto url = Url::parse(update.url);
  if (!url.ok() || url->scheme != "https") return fail("the package address must use https");
  TALVEX_TRY_ASSIGN(auto answer, get(config, update.url, config.download_timeout, config.max_package_bytes));
  if (answer.status != 200) return fail(fmt::format("the download answered {}", answer.status));
  if (auto verified = verify_signature(answer.body, update.signature, config.pubkey); !verified.ok()) {
    return fail("the package was refused: " + verified.error());
  }
  return std::move(answer.body);
}

Status install(std::string_view package, const std::filesystem::path& program) {
  const std::filesystem::path dir = program.parent_path().empty() ? "." : program.parent_path();
  std::string temp = (dir / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno)));
  const auto give_up = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(fmt::format("{} {}: {}", what, temp, std::strerror(err)));
  };
  for (std::size_t done = 0; done < package.size();) {
    const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return give_up("cannot make executable");
  if (::fsync(fd) != 0) return give_up("cannot flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", temp, std::strerror(err)));
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot replace {}: {}", program.string(), std::strerror(err)));
  }
  // The rename itself must survive a crash too.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::filesystem::path> running_program() {
  static const Result<std::filesystem::path> program = []() -> Result<std::filesystem::path> {
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/') {
      struct stat st;
      if (::stat(image, &st) == 0 && S_ISREG(st.st_mode)) return std::filesystem::path(image);
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot tell which program runs: " + ec.message());
    return exe;
  }();
  return program;
}

}  // namespace talvex::runtime::updater
