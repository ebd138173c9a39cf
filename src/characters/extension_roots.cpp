#include "characters/extension_roots.h"

#include <set>
#include <system_error>

#include "character/png_card.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "characters/character_feature.h"

namespace talvex::characters {

namespace fs = std::filesystem;

namespace {

std::string slug_of(const json::Value& manifest, const fs::path& extension_folder) {
  if (const json::Value* s = manifest.find("extensionSlug"); s && s->is_string()) return s->text;
  if (const json::Value* n = manifest.find("name"); n && n->is_string()) return n->text;
  return extensions::utf8_name(extension_folder.filename());
}

bool declares_characters(const json::Value& manifest) {
  if (!manifest.is_object()) return false;
  const json::Value* contributes = manifest.find("contributes");
  return contributes && contributes->is_object() && contributes->find("characters") != nullptr;
}

// Writes <stem>.png from <stem>.json where nothing stands at the image's
// path yet; a link there, even a dangling one, is never written through.
void materialize(const fs::path& folder, const fs::path& json_path) {
  const std::string stem = json_path.stem().native();
  const fs::path image = folder / (stem + ".png");
  std::error_code ec;
  const fs::file_status existing = fs::symlink_status(image, ec);
  if (!ec && fs::exists(existing)) return;
  if (ec && ec != std::errc::no_such_file_or_directory) return;

  auto text = read_file(json_path);
  if (!text.ok() || !unicode::is_valid_utf8(*text)) return;
  auto card = png_card_write(png_card_placeholder(), *text);
  if (!card.ok()) {
    log::warn(kCharacterFeatureTarget, "character_feature: failed to encode card {}.png: {}", stem, card.error().message());
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(card->data()), card->size());
  if (auto written = replace_private_file(image, bytes); !written.ok()) {
    log::warn(kCharacterFeatureTarget, "character_feature: failed to write {}: {}", image.string(),
              written.error().message());
    return;
  }
  log::info(kCharacterFeatureTarget, "character_feature: materialized {} from JSON", image.string());
}

}  // namespace

std::optional<ExtensionRoot> load_character_extension(const fs::path& extension_folder) {
  auto text = read_file(extension_folder / "package.json");
  if (!text.ok()) return std::nullopt;
  auto manifest = json::parse(*text);
  if (!manifest.ok() || !declares_characters(*manifest)) return std::nullopt;

  const fs::path folder = extension_folder / "characters";
  if (!extensions::status_readable(folder)) {
    log::warn(kCharacterFeatureTarget, "character_feature: extension at {} declares characters but {} is missing",
              extension_folder.string(), folder.string());
    return std::nullopt;
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& item = it->path();
    if (item.extension() != ".json" || !unicode::is_valid_utf8(item.stem().native())) continue;
    materialize(folder, item);
  }

  std::string slug = slug_of(*manifest, extension_folder);
  log::info(kCharacterFeatureTarget, "character_feature: discovered extension '{}' at {}", slug,
            extension_folder.string());
  return ExtensionRoot{std::move(slug), folder};
}

std::vector<ExtensionRoot> scan_character_extension_roots(const fs::path& app_data_dir,
                                                          const extensions::EnvLookup& env) {
  std::set<std::string> slugs;
  std::vector<ExtensionRoot> roots;
  for (const fs::path& scan_folder : extensions::extension_scan_folders(app_data_dir, env)) {
    if (!extensions::status_readable(scan_folder)) continue;
    auto folders = extensions::list_extension_folders(scan_folder);
    if (!folders.ok()) {
      log::warn(kCharacterFeatureTarget, "character_feature: cannot read {}: {}", scan_folder.string(),
                folders.error().message());
      continue;
    }
    for (const auto& folder : *folders) {
      auto root = load_character_extension(folder.path);
      if (root && slugs.insert(root->slug).second) roots.push_back(std::move(*root));
    }
  }
  return roots;
}

}  // namespace talvex::characters
