#include "shell/dropped_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/unicode.h"
#include "runtime/paths.h"

namespace talvex::shell {
namespace fs = std::filesystem;
namespace {

using Parts = std::vector<std::string>;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The named parts of an absolute path, lower-cased (the root left out).
Parts lower_parts(const fs::path& path) {
  Parts parts;
  for (const auto& part : path) {
    if (part == path.root_path() || part.empty() || part == "/") continue;
    parts.push_back(lower_ascii(part.string()));
  }
  return parts;
}

struct PrivatePlace {
  Parts parts;
  const char* reason;
};

const std::vector<PrivatePlace>& private_places() {
  static const auto* places = [] {
    auto* out = new std::vector<PrivatePlace>;
    const auto add = [out](const char* reason, std::initializer_list<Parts> sequences) {
      for (const auto& s : sequences) out->push_back({s, reason});
    };
    const auto under = [](Parts prefix, std::initializer_list<const char*> names) {
      std::vector<Parts> all;
      for (const char* n : names) {
        Parts p = prefix;
        p.push_back(n);
        all.push_back(std::move(p));
      }
      return all;
    };
    const auto add_all = [out](const char* reason, const std::vector<Parts>& sequences) {
      for (const auto& s : sequences) out->push_back({s, reason});
    };
    add("SSH keys", {{".ssh"}});
    add("GPG keys", {{".gnupg"}});
    add("cloud credentials", {{".aws"}, {".azure"}, {".config", "gcloud"}, {"appdata", "roaming", "gcloud"}});
    add("cluster credentials", {{".kube"}});
    add("registry credentials", {{".docker"}});
    add("passwords", {{".password-store"}});
    add("the agent's sign-in", {{".hexarn"}});
    add("keychains", {{"library", "keychains"}, {".local", "share", "keyrings"}, {".local", "share", "kwalletd"}});
    add("browser data", {{"library", "cookies"},
                         {"library", "httpstorages"},
                         {"library", "webkit"},
                         {"library", "safari"},
                         {"library", "containers", "com.apple.safari"}});
    add_all("browser data", under({"library", "application support"},
                                  {"google", "chromium", "bravesoftware", "microsoft edge", "arc", "vivaldi", "firefox",
                                   "com.operasoftware.opera"}));
    add("browser data", {{".mozilla"}});
    add_all("browser data",
            under({".config"}, {"google-chrome", "chromium", "bravesoftware", "microsoft-edge", "vivaldi", "opera"}));
    add("browser data", {{"appdata", "local", "google", "chrome"},
                         {"appdata", "local", "microsoft", "edge"},
                         {"appdata", "local", "bravesoftware"},
                         {"appdata", "roaming", "mozilla"},
                         {"snap", "firefox"},
                         {"snap", "chromium"}});
    add_all("browser data", under({".var", "app"}, {"org.mozilla.firefox", "com.google.chrome",
                                                    "org.chromium.chromium", "com.brave.browser"}));
    add("saved credentials", {{"appdata", "roaming", "microsoft", "credentials"},
                              {"appdata", "local", "microsoft", "credentials"},
                              {"appdata", "roaming", "microsoft", "protect"}});
    add("a password manager's data", {{"library", "application support", "1password"},
                                      {"library", "group containers", "2bua8c4s2c.com.1password"},
                                      {".config", "1password"}});
    return out;
  }();
  return *places;
}

struct NamedFile {
  const char* name;
  const char* reason;
};

constexpr std::array kPrivateNames{
    NamedFile{".env", "an environment file"},      NamedFile{".netrc", "saved passwords"},
    NamedFile{"_netrc", "saved passwords"},        NamedFile{".git-credentials", "saved passwords"},
    NamedFile{".pgpass", "saved passwords"},       NamedFile{".my.cnf", "saved passwords"},
    NamedFile{".npmrc", "a registry token"},       NamedFile{".pypirc", "a registry token"},
    NamedFile{".vault-token", "a token"},          NamedFile{"relay-token", "a token"},
    NamedFile{".hexarn-auth.json", "the agent's sign-in"}, NamedFile{"id_rsa", "an SSH key"},
    NamedFile{"id_dsa", "an SSH key"},             NamedFile{"id_ecdsa", "an SSH key"},
    NamedFile{"id_ed25519", "an SSH key"},         NamedFile{"id_ecdsa_sk", "an SSH key"},
    NamedFile{"id_ed25519_sk", "an SSH key"},
};

constexpr std::array kPrivateExtensions{
    NamedFile{"env", "an environment file"}, NamedFile{"pem", "a key or certificate"},
    NamedFile{"p12", "a key"},               NamedFile{"pfx", "a key"},
    NamedFile{"p8", "a key"},                NamedFile{"ppk", "an SSH key"},
    NamedFile{"jks", "a key store"},         NamedFile{"keystore", "a key store"},
    NamedFile{"keychain", "a keychain"},     NamedFile{"keychain-db", "a keychain"},
    NamedFile{"kdbx", "a password database"},
};

constexpr std::array kScreenshotExtensions{"png", "jpg", "jpeg", "gif", "webp", "heic", "pdf"};

// The part after the last dot; none when there is no dot or the only dot
// leads the name.
std::optional<std::string> extension_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool contains_sequence(const Parts& parts, const Parts& sequence) {
  return std::search(parts.begin(), parts.end(), sequence.begin(), sequence.end()) != parts.end();
}

bool at_or_below(const Parts& parts, const Parts& folder) {
  return !folder.empty() && parts.size() >= folder.size() && std::equal(folder.begin(), folder.end(), parts.begin());
}

std::string private_message(std::string_view path, std::string_view reason) {
  return fmt::format("{} is private ({}), so Talvex does not read it", path, reason);
}

// True when a regular file's first bytes hold a private key; a file that
// cannot be read counts as clean.
bool file_holds_private_key(const fs::path& file) {
  auto head = read_regular_file_head(file, kPrivateKeyScanBytes);
  return head.ok() && has_private_key_marker(*head);
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The canonical form of a found file, when it is neither private nor a key.
Result<fs::path> vet_found_file(const std::vector<fs::path>& own, const fs::path& candidate, std::string_view passed) {
  std::error_code ec;
  auto resolved = fs::canonical(candidate, ec);
  if (ec) return fail(fmt::format("{}: {}", candidate.string(), ec.message()));
  for (const auto& form : {normalize_dropped_path(candidate), resolved}) {
    if (auto reason = private_reason(form, own)) return fail(private_message(passed, *reason));
  }
  if (regular_file(resolved) && file_holds_private_key(resolved)) return fail(private_message(passed, "a private key"));
  return resolved;
}

std::optional<std::chrono::system_clock::time_point> link_mtime(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                        nanoseconds(st.st_mtim.tv_nsec)));
}

// The image or PDF modified last, at most 90 s before `now` and not after it.
std::optional<fs::path> latest_screenshot(const std::vector<fs::path>& folders,
                                          std::chrono::system_clock::time_point now) {
  std::optional<fs::path> best;
  std::chrono::system_clock::time_point best_time;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto ext = extension_of(it->path().filename().string());
      if (!ext) continue;
      const auto lower = lower_ascii(*ext);
      if (std::find(kScreenshotExtensions.begin(), kScreenshotExtensions.end(), lower) == kScreenshotExtensions.end()) {
        continue;
      }
      const auto mtime = link_mtime(it->path());
      if (!mtime || *mtime > now || now - *mtime > kScreenshotAge) continue;
      if (!best || *mtime > best_time) {
        best = it->path();
        best_time = *mtime;
      }
    }
  }
  return best;
}

bool entry_matches(const DroppedPathEntry& entry, const AllowedDrop& candidate) {
  // A path that no longer resolves is known by its normalized form; one
  // that resolves must resolve where the drop did.
  if (entry.resolved && candidate.resolved) return *entry.resolved == *candidate.resolved;
  return entry.normalized == candidate.normalized;
}

}  // namespace

std::optional<std::string> private_reason(const fs::path& path, const std::vector<fs::path>& own_folders) {
  const Parts parts = lower_parts(path);
  for (const auto& place : private_places()) {
    if (contains_sequence(parts, place.parts)) return place.reason;
  }
  if (!parts.empty()) {
    const std::string& last = parts.back();
    for (const auto& named : kPrivateNames) {
      if (last == named.name) return named.reason;
    }
    if (last.starts_with(".env.")) return "an environment file";
    if (const auto ext = extension_of(last)) {
      for (const auto& named : kPrivateExtensions) {
        if (*ext == named.name) return named.reason;
      }
    }
  }
  for (const auto& folder : own_folders) {
    if (at_or_below(parts, lower_parts(folder))) return "the app's own data";
  }
  return std::nullopt;
}

bool has_private_key_marker(std::string_view head) {
  // Invalid UTF-8 is replaced without touching ASCII, so the bytes serve.
  return head.find("-----BEGIN") != std::string_view::npos && head.find("PRIVATE KEY") != std::string_view::npos;
}

std::vector<fs::path> own_data_folders(const runtime::Paths& paths, const std::optional<std::string>& home) {
  std::vector<fs::path> plain;
  for (const auto& dir : {paths.app_data_dir(), paths.app_config_dir(), paths.app_cache_dir()}) {
    if (dir.ok()) plain.push_back(normalize_dropped_path(*dir));
  }
  if (home && !home->empty()) {
    const fs::path library = fs::path(*home) / "Library";
    for (const char* folder : {"Application Support", "Caches", "WebKit"}) {
      plain.push_back(normalize_dropped_path(library / folder / paths.identifier()));
    }
  }
  std::vector<fs::path> out;
  const auto add = [&out](const fs::path& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  for (const auto& p : plain) {
    add(p);
    std::error_code ec;
    if (auto canonical = fs::canonical(p, ec); !ec) add(canonical);
  }
  return out;
}

DropContext drop_context(runtime::App& app) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  DropContext context;
  context.home = env("HOME");
  context.userprofile = env("USERPROFILE");
  context.own_folders = own_data_folders(app.paths(), context.home);
  context.now = std::chrono::system_clock::now();
  return context;
}

Result<AllowedDrop> check_dropped_path_allowed(const std::vector<fs::path>& own_folders, std::string_view text) {
  const fs::path path(text);
  if (text.empty() || !path.is_absolute()) return fail(fmt::format("not an absolute path: {}", text));
  AllowedDrop drop;
  drop.normalized = normalize_dropped_path(path);
  std::error_code ec;
  if (auto canonical = fs::canonical(path, ec); !ec) drop.resolved = std::move(canonical);
  bool dropped = false;
  {
    auto registry = lock_dropped_paths();
    dropped = std::any_of(registry->entries.begin(), registry->entries.end(),
                          [&](const DroppedPathEntry& entry) { return entry_matches(entry, drop); });
  }
  if (!dropped) return fail(fmt::format("{} was not dropped on Talvex, so Talvex does not open it", text));
  if (auto reason = private_reason(drop.normalized, own_folders)) return fail(private_message(text, *reason));
  if (drop.resolved) {
    if (auto reason = private_reason(*drop.resolved, own_folders)) return fail(private_message(text, *reason));
  }
  return drop;
}

Result<nlohmann::ordered_json> inspect_dropped_path(const DropContext& context, std::string_view path) {
  TALVEX_TRY_ASSIGN(const AllowedDrop drop, check_dropped_path_allowed(context.own_folders, path));
  if (!drop.resolved) return fail(fmt::format("{} does not exist yet", path));
  std::error_code ec;
  const auto status = fs::status(*drop.resolved, ec);
  if (ec) return fail(ec.message());
  const bool is_dir = fs::is_directory(status);
  std::uint64_t count = 0;
  auto names = nlohmann::ordered_json::array();
  if (is_dir) {
    fs::directory_iterator it(*drop.resolved, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator() && count < kDroppedFolderCount; it.increment(ec)) {
      if (ec) break;
      if (names.size() < kDroppedFolderNames) names.push_back(unicode::to_utf8_lossy(it->path().filename().string()));
      ++count;
    }
  }
  const std::string name = drop.normalized.filename().string();
  nlohmann::ordered_json reply;
  reply["path"] = unicode::to_utf8_lossy(path);
  reply["name"] = unicode::to_utf8_lossy(name.empty() ? std::string(path) : name);
  reply["is_dir"] = is_dir;
  reply["entry_count"] = count;
  reply["entries"] = std::move(names);
  return reply;
}

Result<std::string> read_dropped_file(const DropContext& context, std::string_view path) {
  TALVEX_TRY_ASSIGN(const AllowedDrop drop, check_dropped_path_allowed(context.own_folders, path));
  if (!drop.resolved) return fail(fmt::format("{} does not exist (any more)", path));
  auto bytes = read_regular_file(*drop.resolved, kMaxDroppedFileBytes);
  if (!bytes.ok()) {
    if (bytes.error().kind == FileReadError::Kind::NotRegular) return fail(std::string("not a file"));
    return fail(bytes.error().message());
  }
  if (has_private_key_marker(std::string_view(*bytes).substr(0, kPrivateKeyScanBytes))) {
    return fail(private_message(path, "a private key"));
  }
  return base64::encode(*bytes);
}

Result<std::string> resolve_dropped_file(const DropContext& context, std::string_view path) {
  const auto& home = context.home ? context.home : context.userprofile;
  if (!home) return fail("no home dir");
  TALVEX_TRY_ASSIGN(const AllowedDrop drop, check_dropped_path_allowed(context.own_folders, path));
  fs::path answer;
  if (drop.resolved) {
    if (regular_file(*drop.resolved) && file_holds_private_key(*drop.resolved)) {
      return fail(private_message(path, "a private key"));
    }
    answer = *drop.resolved;
  } else {
    const fs::path base(*home);
    const std::vector<fs::path> folders{base / "Downloads", base / "Desktop", base / "Pictures" / "Screenshots",
                                        base / "Pictures"};
    std::optional<fs::path> candidate;
    if (const auto name = drop.normalized.filename(); !name.empty()) {
      for (const auto& folder : folders) {
        std::error_code ec;
        if (fs::exists(fs::status(folder / name, ec))) {
          candidate = folder / name;
          break;
        }
      }
    }
    if (!candidate) candidate = latest_screenshot(folders, context.now);
    if (!candidate) {
      return fail(fmt::format(
          "couldn't find the dropped file: {}. If you dragged a screenshot's floating thumbnail, wait a moment for it "
          "to finish saving (it lands in Downloads), then drop the saved file.",
          path));
    }
    TALVEX_TRY_ASSIGN(answer, vet_found_file(context.own_folders, *candidate, path));
  }
  {
    auto registry = lock_dropped_paths();
    remember_dropped_path(*registry, answer.string());
  }
  return unicode::to_utf8_lossy(answer.string());
}

}  // namespace talvex::shell
