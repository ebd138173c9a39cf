#include "extensions/marketplace.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "extensions/extension_dirs.h"
#include "extensions/jobs.h"
#include "runtime/app.h"

namespace talvex::extensions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarketplaceTarget = "talvex_lib::features::marketplace_install";
constexpr const char* kStagingFolder = ".extensions-staging";

bool valid_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('/', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Result<ExtensionSlug> parse_trimmed_slug(std::string_view trimmed) {
  const auto parts = split_slashes(trimmed);
  if (parts.size() != 2) return fail("slug must be 'publisher/name', got: " + std::string(trimmed));
  if (!valid_segment(parts[0]) || !valid_segment(parts[1])) {
    return fail("slug segments must match [A-Za-z0-9_.-]: " + std::string(trimmed));
  }
  return ExtensionSlug{std::string(parts[0]), std::string(parts[1])};
}

std::string path_text(const fs::path& path) { return unicode::to_utf8_lossy(path.native()); }

std::string os_text(const std::error_code& ec) { return ec.message(); }
std::string os_text(int error) { return std::strerror(error); }

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool is_folder_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

fs::path joined_path(const fs::path& base, const std::vector<std::string>& parts) {
  fs::path out = base;
  for (const auto& part : parts) out /= part;
  return out;
}

std::string joined_text(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status write_whole_file(const fs::path& target, const fs::path& shown, std::string_view bytes) {
  const int fd = open_private_file(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return fail("create " + path_text(shown) + ": " + os_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail("write " + path_text(shown) + ": " + os_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("write " + path_text(shown) + ": " + os_text(errno));
  return {};
}

// Reads one entry whole, counting what it really inflates to.
Result<std::string> read_entry(zip_file_t* file, const zip_stat_t& stat, const std::string& relative,
                               const ArchiveLimits& limits, std::uint64_t& total) {
  std::string content;
  if (stat.valid & ZIP_STAT_SIZE) {
    content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, limits.max_entry_bytes)));
  }
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) return fail("read " + relative + ": " + zip_file_strerror(file));
    if (n == 0) return content;
    const auto size = static_cast<std::uint64_t>(n);
    if (content.size() + size > limits.max_entry_bytes) {
      return fail("read " + relative + ": larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
    }
    if (total + size > limits.max_total_bytes) {
      return fail("read " + relative + ": archive expands beyond " + std::to_string(limits.max_total_bytes) +
                  " bytes");
    }
    total += size;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// Writes the archive's entries below `folder`; texts name the same paths
// below `shown`, where they will be once installed.
Result<std::uint64_t> extract_archive(const std::string& bytes, const fs::path& folder, const fs::path& shown,
                                      const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("open zip: " + text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("open zip: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(std::string("open zip: ") + zip_strerror(archive.get()));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return fail("open zip: too many entries (" + std::to_string(count) + ", at most " +
                std::to_string(limits.max_entries) + ")");
  }

  std::uint64_t files = 0;
  std::uint64_t total = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const std::string where = "zip entry " + std::to_string(index) + ": ";
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) return fail(where + zip_strerror(archive.get()));
    // The reader could inflate more (bzip2, encryption); archives here are
    // stored or deflated only.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
      return fail(where + zip_code_text(ZIP_ER_COMPNOTSUPP));
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      return fail(where + zip_code_text(ZIP_ER_ENCRNOTSUPP));
    }
    const std::string name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";

    auto parts = contained_components(name);
    if (!parts) {
      log::write(log::Level::Warn, kMarketplaceTarget, "rejecting unsafe zip entry", {{"entry", name}});
      continue;
    }
    const fs::path target = parts->empty() ? folder : joined_path(folder, *parts);
    const fs::path target_shown = parts->empty() ? shown : joined_path(shown, *parts);
    std::error_code ec;
    if (is_folder_name(name)) {
      create_private_directories(target, ec);
      if (ec) return fail("mkdir " + path_text(target_shown) + ": " + os_text(ec));
      continue;
    }
    create_private_directories(target.parent_path(), ec);
    if (ec) return fail("mkdir " + path_text(target_shown.parent_path()) + ": " + os_text(ec));

    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) return fail(where + zip_strerror(archive.get()));
    TALVEX_TRY_ASSIGN(auto content, read_entry(file.get(), stat, joined_text(*parts), limits, total));
    file.reset();
    TALVEX_TRY(write_whole_file(target, target_shown, content));
    ++files;
  }
  return files;
}

std::string random_name() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  std::uint64_t bits = generator();
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 15];
  return name;
}

// A new, empty folder of our own under `base`.
Result<fs::path, std::error_code> make_fresh_folder(const fs::path& base) {
  for (int attempt = 0;; ++attempt) {
    fs::path folder = base / random_name();
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST || attempt == 8) return fail_with(std::error_code(errno, std::generic_category()));
  }
}

// Leftovers of an install that did not finish (a crash between unpacking and
// the swap). Only installs touch this folder, one at a time.
void clear_staging(const fs::path& staging) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes a folder again when the install does not get as far as the swap.
class Discard {
 public:
  explicit Discard(fs::path path) : path_(std::move(path)) {}
  ~Discard() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Moves what stands at `install_dir` aside, renames `fresh` in, and removes
// the old copy.
Status swap_in(const fs::path& fresh, const fs::path& install_dir, const fs::path& staging) {
  const std::string shown = path_text(install_dir);
  std::error_code ec;
  create_private_directories(install_dir.parent_path(), ec);
  if (ec) return fail("create install dir " + shown + ": " + os_text(ec));

  const fs::file_status current = fs::symlink_status(install_dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("clean install dir " + shown + ": " + os_text(ec));
  std::optional<fs::path> aside;
  if (!ec && fs::exists(current)) {
    fs::path old = staging / (random_name() + ".old");
    if (::rename(install_dir.c_str(), old.c_str()) != 0) {
      return fail("clean install dir " + shown + ": " + os_text(errno));
    }
    aside = std::move(old);
  }
  if (::rename(fresh.c_str(), install_dir.c_str()) != 0) {
    const int error = errno;
    if (aside) ::rename(aside->c_str(), install_dir.c_str());
    return fail("create install dir " + shown + ": " + os_text(error));
  }
  if (aside) {
    fs::remove_all(*aside, ec);
    if (ec) log::warn(kMarketplaceTarget, "could not remove the replaced copy {}: {}", path_text(*aside), os_text(ec));
  }
  return {};
}

bool inside(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

}  // namespace

Result<ExtensionSlug> parse_extension_slug(std::string_view slug) {
  const std::string_view trimmed = unicode::trim(slug);
  if (trimmed.empty()) return fail("slug cannot be empty");
  return parse_trimmed_slug(trimmed);
}

std::optional<ExtensionManifest> parse_extension_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const auto text_member = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* member = value->find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->text;
  };
  ExtensionManifest manifest;
  manifest.name = text_member("name");
  manifest.display_name = text_member("displayName");
  manifest.version = text_member("version");
  manifest.description = text_member("description");
  manifest.publisher = text_member("publisher");
  if (const json::Value* contributes = value->find("contributes"); contributes && contributes->is_object()) {
    std::set<std::string> names;
    for (const auto& [key, member] : contributes->members) names.insert(key);
    manifest.contributes.assign(names.begin(), names.end());
  }
  return manifest;
}

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const InstalledExtension& e) {
  return nlohmann::ordered_json{{"slug", e.slug},
                                {"install_dir", e.install_dir},
                                {"version", optional_text(e.version)},
                                {"display_name", optional_text(e.display_name)},
                                {"description", optional_text(e.description)},
                                {"publisher", optional_text(e.publisher)},
                                {"contributes", e.contributes}};
}

nlohmann::ordered_json to_json(const InstallOutcome& o) {
  return nlohmann::ordered_json{{"slug", o.slug}, {"install_dir", o.install_dir}, {"files_written", o.files_written}};
}

nlohmann::ordered_json to_json(const UninstallOutcome& o) {
  return nlohmann::ordered_json{{"slug", o.slug}, {"removed", o.removed}, {"install_dir", o.install_dir}};
}

Result<InstallOutcome> install_extension_from_zip(const AppDataDir& app_data_dir, std::string_view slug,
                                                  std::string_view zip_base64, const ArchiveLimits& limits) {
  TALVEX_TRY_ASSIGN(auto parsed, parse_extension_slug(slug));
  auto bytes = base64::decode_checked(zip_base64);
  if (!bytes.ok()) return fail("invalid base64: " + bytes.error());
  if (bytes->empty()) return fail("empty zip payload");
  auto data = app_data_dir();
  if (!data.ok()) return fail("resolve app_data_dir: " + data.error());

  const fs::path install_dir = marketplace_root(*data) / parsed.publisher / parsed.name;
  const std::string shown = path_text(install_dir);
  const fs::path staging = *data / kStagingFolder;

  std::lock_guard lock(install_mutex());
  clear_staging(staging);
  std::error_code ec;
  create_private_directories(staging, ec);
  if (ec) return fail("create install dir " + shown + ": " + os_text(ec));
  auto fresh = make_fresh_folder(staging);
  if (!fresh.ok()) return fail("create install dir " + shown + ": " + os_text(fresh.error()));
  Discard discard(*fresh);

  auto files = extract_archive(*bytes, *fresh, install_dir, limits);
  if (!files.ok()) return fail(std::move(files).error());
  TALVEX_TRY(swap_in(*fresh, install_dir, staging));
  discard.release();

  log::write(log::Level::Info, kMarketplaceTarget, "Extension installed from marketplace zip",
             {{"slug", std::string(slug)}, {"install_dir", shown}, {"files", std::to_string(*files)}});
  return InstallOutcome{std::string(slug), shown, *files};
}

Result<std::vector<InstalledExtension>> list_installed_extensions(const AppDataDir& app_data_dir) {
  auto data = app_data_dir();
  if (!data.ok()) return fail("resolve app_data_dir: " + data.error());
  const fs::path root = marketplace_root(*data);
  if (!status_readable(root)) return std::vector<InstalledExtension>{};
  auto folders = list_extension_folders(root);
  if (!folders.ok()) return fail("read " + path_text(root) + ": " + os_text(folders.error()));

  std::vector<InstalledExtension> out;
  for (const ExtensionFolder& folder : *folders) {
    InstalledExtension entry;
    entry.slug = folder.key;
    entry.install_dir = path_text(folder.path);
    auto text = read_file(folder.path / "package.json");
    std::optional<ExtensionManifest> manifest;
    if (text.ok() && unicode::is_valid_utf8(*text)) manifest = parse_extension_manifest(*text);
    if (manifest) {
      entry.version = manifest->version;
      entry.display_name = manifest->display_name ? manifest->display_name : manifest->name;
      entry.description = manifest->description;
      entry.publisher = manifest->publisher;
      entry.contributes = manifest->contributes;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<UninstallOutcome> uninstall_extension(const AppDataDir& app_data_dir, std::string_view slug) {
  const std::string_view trimmed = unicode::trim(slug);
  if (trimmed.empty()) return fail("slug cannot be empty");
  auto data = app_data_dir();
  if (!data.ok()) return fail("resolve app_data_dir: " + data.error());
  const fs::path root = marketplace_root(*data);

  fs::path target;
  if (trimmed.find('/') != std::string_view::npos) {
    TALVEX_TRY_ASSIGN(auto parsed, parse_trimmed_slug(trimmed));
    target = root / parsed.publisher / parsed.name;
  } else {
    if (!valid_segment(trimmed)) return fail("slug segment must match [A-Za-z0-9_.-]: " + std::string(trimmed));
    target = root / std::string(trimmed);
  }
  if (!inside(target, root)) return fail("resolved path escapes extensions root");

  UninstallOutcome outcome{std::string(slug), false, path_text(target)};
  if (!status_readable(target)) return outcome;
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return fail("remove " + outcome.install_dir + ": " + os_text(ec));
  log::write(log::Level::Info, kMarketplaceTarget, "Extension uninstalled",
             {{"slug", std::string(trimmed)}, {"install_dir", outcome.install_dir}});
  outcome.removed = true;

  const fs::path parent = target.parent_path();
  if (parent != root && inside(parent, root)) fs::remove(parent, ec);  // fails while it holds other extensions
  return outcome;
}

namespace {

AppDataDir app_data_of(runtime::App& app) {
  return [&app] { return app.paths().app_data_dir(); };
}

}  // namespace

Status register_marketplace_commands(commands::Registry& registry, ArchiveLimits limits) {
  namespace arg = commands::arg;
  TALVEX_TRY(commands::register_blocking(
      registry, "marketplace_extension_install_from_zip",
      [limits](runtime::App& app, std::string slug, std::string zip_base64) {
        return extension_job([&]() -> Result<nlohmann::ordered_json> {
          TALVEX_TRY_ASSIGN(auto outcome, install_extension_from_zip(app_data_of(app), slug, zip_base64, limits));
          return to_json(outcome);
        });
      },
      arg::app(), arg::text("slug"), arg::text("zipBase64")));

  TALVEX_TRY(commands::register_blocking(
      registry, "marketplace_extension_list_installed",
      [](runtime::App& app) {
        return extension_job([&]() -> Result<nlohmann::ordered_json> {
          TALVEX_TRY_ASSIGN(auto list, list_installed_extensions(app_data_of(app)));
          auto out = nlohmann::ordered_json::array();
          for (const auto& e : list) out.push_back(to_json(e));
          return out;
        });
      },
      arg::app()));

  TALVEX_TRY(commands::register_blocking(
      registry, "marketplace_extension_uninstall",
      [](runtime::App& app, std::string slug) {
        return extension_job([&]() -> Result<nlohmann::ordered_json> {
          TALVEX_TRY_ASSIGN(auto outcome, uninstall_extension(app_data_of(app), slug));
          return to_json(outcome);
        });
      },
      arg::app(), arg::text("slug")));
  return {};
}

}  // namespace talvex::extensions
