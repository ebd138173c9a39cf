#pragma once
// The extension marketplace: installs an extension handed over as a zip
// archive into <app data>/extensions/<publisher>/<name>, lists what is
// installed there, and removes installed extensions. Files only: the
// extension host is not told.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::extensions {

// "publisher/name", trimmed, each segment of [A-Za-z0-9_.-] and neither "."
// nor "..".
struct ExtensionSlug {
  std::string publisher;
  std::string name;
};
Result<ExtensionSlug> parse_extension_slug(std::string_view slug);

// The members of package.json that are read; each is used only when it has
// the right type. `contributes` holds the member names of the object, in
// ascending byte order.
struct ExtensionManifest {
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
  std::vector<std::string> contributes;
};
// nullopt when the text is not a JSON object.
std::optional<ExtensionManifest> parse_extension_manifest(std::string_view text);

struct InstalledExtension {
  std::string slug;
  std::string install_dir;
  std::optional<std::string> version;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
  std::vector<std::string> contributes;
};
nlohmann::ordered_json to_json(const InstalledExtension& extension);

// Bounds on what one archive may unpack to, counted on the bytes actually
// inflated rather than on what the archive declares.
struct ArchiveLimits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_entry_bytes = 64ull << 20;
  std::uint64_t max_total_bytes = 256ull << 20;
};

// The application data folder, or the reason it is unknown.
using AppDataDir = std::function<Result<std::filesystem::path>()>;

struct InstallOutcome {
  std::string slug;  // as received
  std::string install_dir;
  std::uint64_t files_written = 0;
};
nlohmann::ordered_json to_json(const InstallOutcome& outcome);

// Unpacks into a fresh folder beside the extensions root and swaps it in
// only when the whole archive was written, so a failure leaves an installed
// version as it was.
Result<InstallOutcome> install_extension_from_zip(const AppDataDir& app_data_dir, std::string_view slug,
                                                  std::string_view zip_base64, const ArchiveLimits& limits = {});

Result<std::vector<InstalledExtension>> list_installed_extensions(const AppDataDir& app_data_dir);

struct UninstallOutcome {
  std::string slug;  // as received
  bool removed = false;
  std::string install_dir;
};
nlohmann::ordered_json to_json(const UninstallOutcome& outcome);

Result<UninstallOutcome> uninstall_extension(const AppDataDir& app_data_dir, std::string_view slug);

// The three marketplace_extension_* commands; each runs its file work as a
// job on the blocking pool.
Status register_marketplace_commands(commands::Registry& registry, ArchiveLimits limits = {});

}  // namespace talvex::extensions
