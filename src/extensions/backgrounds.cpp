#include "extensions/backgrounds.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "extensions/jobs.h"
#include "runtime/app.h"

namespace talvex::extensions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackgroundsTarget = "talvex_lib::features::background_feature";

// After the last dot, unless the name has none or starts with its only one.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view stem_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_image_name(std::string_view file_name) {
  static const std::set<std::string, std::less<>> kImages{"jpg", "jpeg", "png", "webp", "gif", "avif"};
  auto ext = extension_of(file_name);
  return ext && kImages.contains(ascii_lower(*ext));
}

fs::path joined(const fs::path& base, const std::vector<std::string>& parts) {
  fs::path out = base;
  for (const auto& part : parts) out /= part;
  return out;
}

const json::Value* member_of(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

void add_folder_images(const fs::path& folder, const std::string& slug, std::vector<ContributedBackground>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_error;
    if (!fs::is_regular_file(fs::status(it->path(), status_error))) continue;
    const std::string name = it->path().filename().native();
    if (!is_image_name(name) || !unicode::is_valid_utf8(name)) continue;
    out.push_back({slug, name, it->path()});
  }
}

}  // namespace

std::string background_id(const ContributedBackground& background) {
  return background.slug + "/" + std::string(stem_of(background.file_name));
}

std::string background_display_name(const ContributedBackground& background) {
  std::string name(stem_of(background.file_name));
  std::replace(name.begin(), name.end(), '_', ' ');
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

std::string mime_type_for_image(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  const std::string lower = ext ? ascii_lower(*ext) : std::string();
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  if (lower == "avif") return "image/avif";
  return "application/octet-stream";
}

std::vector<ContributedBackground> read_contributed_backgrounds(const fs::path& extension_folder) {
  auto text = read_file(extension_folder / "package.json");
  if (!text.ok()) return {};
  auto manifest = json::parse(*text);
  if (!manifest.ok()) return {};
  const json::Value* contributes = member_of(*manifest, "contributes");
  if (contributes == nullptr || !contributes->is_object()) return {};
  const json::Value* backgrounds = contributes->find("backgrounds");
  if (backgrounds == nullptr) return {};

  std::string slug;
  if (const json::Value* s = manifest->find("extensionSlug"); s && s->is_string()) {
    slug = s->text;
  } else if (const json::Value* n = manifest->find("name"); n && n->is_string()) {
    slug = n->text;
  } else {
    slug = utf8_name(extension_folder.filename());
  }

  // Every contributed image lies inside the extension folder: absolute
  // values and ".." are ignored.
  std::vector<ContributedBackground> found;
  std::string directory = "backgrounds";
  if (const json::Value* d = member_of(*backgrounds, "directory"); d && d->is_string()) directory = d->text;
  if (auto parts = contained_components(directory)) add_folder_images(joined(extension_folder, *parts), slug, found);

  if (backgrounds->is_array()) {
    for (const json::Value& element : backgrounds->items) {
      const json::Value* file = member_of(element, "file");
      if (file == nullptr || !file->is_string()) continue;
      auto parts = contained_components(file->text);
      if (!parts || parts->empty()) continue;
      const fs::path path = joined(extension_folder, *parts);
      if (!status_readable(path) || !is_image_name(parts->back())) continue;
      const std::string name = unicode::is_valid_utf8(parts->back()) ? parts->back() : file->text;
      const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& b) { return b.file_name == name; });
      if (!seen) found.push_back({slug, name, path});
    }
  }
  if (!found.empty()) log::info(kBackgroundsTarget, "background_feature: extension '{}' contributes {} backgrounds", slug, found.size());
  return found;
}

std::vector<ContributedBackground> scan_extension_roots(const fs::path& app_data_dir, const EnvLookup& env) {
  std::set<std::string> keys;
  std::vector<ContributedBackground> out;
  for (const fs::path& scan_folder : extension_scan_folders(app_data_dir, env)) {
    auto folders = list_extension_folders(scan_folder);
    if (!folders.ok()) continue;
    for (const ExtensionFolder& folder : *folders) {
      if (!keys.insert(folder.key).second) continue;
      auto backgrounds = read_contributed_backgrounds(folder.path);
      out.insert(out.end(), std::make_move_iterator(backgrounds.begin()), std::make_move_iterator(backgrounds.end()));
    }
  }
  return out;
}

namespace {

using List = std::optional<std::vector<ContributedBackground>>;

// Runs `use` on the loaded list under the state's lock, scanning first (still
// under the lock) when the list is absent.
template <typename F>
Result<nlohmann::ordered_json> with_loaded(runtime::App& app, BackgroundState& state, const EnvLookup& env, F use) {
  auto guard = state.backgrounds.lock();
  if (!guard) return fail(kBackgroundLockPoisoned);
  List& list = **guard;
  if (!list) {
    auto data = app.paths().app_data_dir();
    if (!data.ok()) return fail("app_data_dir: " + data.error());
    list = scan_extension_roots(*data, env);
  }
  if (!list) return fail(kBackgroundStateNotInitialized);
  return use(*list);
}

Result<nlohmann::ordered_json> list_json(const std::vector<ContributedBackground>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& b : list) {
    out.push_back({{"id", background_id(b)},
                   {"slug", b.slug},
                   {"display_name", background_display_name(b)},
                   {"file_name", b.file_name},
                   {"mime_type", mime_type_for_image(b.path)}});
  }
  return out;
}

Result<nlohmann::ordered_json> get_json(const std::vector<ContributedBackground>& list, const std::string& id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& b) { return background_id(b) == id; });
  if (it == list.end()) return fail("background not found: " + id);
  auto bytes = read_file(it->path);
  if (!bytes.ok()) {
    const std::string message = bytes.error().message();
    log::warn(kBackgroundsTarget, "background_feature: read {} failed: {}", it->path.string(), message);
    return fail(message);
  }
  return nlohmann::ordered_json{{"id", id}, {"mime_type", mime_type_for_image(it->path)}, {"base64", base64::encode(*bytes)}};
}

}  // namespace

Status register_background_commands(commands::Registry& registry, EnvLookup env) {
  namespace arg = commands::arg;
  TALVEX_TRY(commands::register_blocking(
      registry, "background_list",
      [env](runtime::App& app, std::shared_ptr<BackgroundState> state) {
        return extension_job([&] { return with_loaded(app, *state, env, list_json); });
      },
      arg::app(), arg::state<BackgroundState>("state")));

  TALVEX_TRY(commands::register_blocking(
      registry, "background_get",
      [env](runtime::App& app, std::shared_ptr<BackgroundState> state, std::string id) {
        return extension_job([&] {
          return with_loaded(app, *state, env, [&](const auto& list) { return get_json(list, id); });
        });
      },
      arg::app(), arg::state<BackgroundState>("state"), arg::text("id")));

  TALVEX_TRY(commands::register_blocking(
      registry, "background_refresh",
      [env](runtime::App& app, std::shared_ptr<BackgroundState> state) {
        return extension_job([&]() -> Result<nlohmann::ordered_json> {
          auto data = app.paths().app_data_dir();
          if (!data.ok()) return fail("app_data_dir: " + data.error());
          auto scanned = scan_extension_roots(*data, env);
          const std::size_t count = scanned.size();
          auto guard = state->backgrounds.lock();
          if (!guard) return fail(kBackgroundLockPoisoned);
          **guard = std::move(scanned);
          return nlohmann::ordered_json(count);
        });
      },
      arg::app(), arg::state<BackgroundState>("state")));
  return {};
}

}  // namespace talvex::extensions
