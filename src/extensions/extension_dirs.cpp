#include "extensions/extension_dirs.h"

#include <cstdlib>

#include "common/unicode.h"

namespace talvex::extensions {

namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

fs::path marketplace_root(const fs::path& app_data_dir) { return app_data_dir / "extensions"; }

std::optional<fs::path> agent_extensions_folder(const EnvLookup& env) {
  if (auto home = env("HEXARN_HOME"); home && !home->empty()) return fs::path(*home) / "extensions";
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".hexarn" / "extensions";
  return std::nullopt;
}

std::vector<fs::path> extension_scan_folders(const fs::path& app_data_dir, const EnvLookup& env) {
  std::vector<fs::path> folders{marketplace_root(app_data_dir)};
  if (auto agent = agent_extensions_folder(env)) folders.push_back(std::move(*agent));
  return folders;
}

std::string utf8_name(const fs::path& name) {
  const std::string& text = name.native();
  return unicode::is_valid_utf8(text) ? text : std::string();
}

bool status_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// The items of a folder in listing order; stops at an item that cannot be read.
Result<std::vector<fs::path>, std::error_code> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail_with(ec);
  std::vector<fs::path> items;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    items.push_back(it->path());
  }
  return items;
}

}  // namespace

Result<std::vector<ExtensionFolder>, std::error_code> list_extension_folders(const fs::path& scan_folder) {
  auto items = list_folder(scan_folder);
  if (!items.ok()) return fail_with(items.error());
  std::vector<ExtensionFolder> found;
  for (const fs::path& item : *items) {
    if (!is_folder(item)) continue;
    const std::string outer = utf8_name(item.filename());
    if (status_readable(item / "package.json")) {
      found.push_back({item, outer, outer});
      continue;
    }
    auto inner_items = list_folder(item);
    if (!inner_items.ok()) continue;
    for (const fs::path& inner : *inner_items) {
      if (!is_folder(inner) || !status_readable(inner / "package.json")) continue;
      std::string name = utf8_name(inner.filename());
      found.push_back({inner, name, outer + "/" + name});
    }
  }
  return found;
}

std::optional<std::vector<std::string>> contained_components(std::string_view relative) {
  if (relative.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace talvex::extensions
