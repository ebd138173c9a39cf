#include "characters/commands.h"

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "character/png_card.h"
#include "character/repository.h"
#include "characters/character_feature.h"
#include "characters/character_state.h"
#include "characters/extension_roots.h"
#include "commands/later.h"
#include "commands/registry.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"

namespace talvex::characters {

namespace fs = std::filesystem;
using commands::Reply;

namespace {

constexpr const char* kTarget = kCharacterFeatureTarget;

// A record of text fields in object or array form; `required` leading fields
// must be present.
template <std::size_t N>
json::ReadResult<std::array<std::string, N>> read_text_record(const json::Value& v, std::string_view name,
                                                              const std::array<std::string_view, N>& fields,
                                                              std::size_t required) {
  std::array<std::string, N> values;
  const std::string shape = "struct " + std::string(name);
  auto seen = json::read_record(v, {shape, fields, true}, [&](std::size_t index, const json::Value& field) {
    auto text = json::read_string(field);
    if (!text.ok()) return Result<void, json::Error>(fail_with(std::move(text).error()));
    values[index] = std::move(*text);
    return Result<void, json::Error>();
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  for (std::size_t i = 0; i < required; ++i) {
    if ((*seen)[i]) continue;
    if (v.is_array()) {
      return fail_with(json::invalid_length(v.items.size(), shape + " with " + std::to_string(N) + " elements", v.end));
    }
    return fail_with(json::missing_field(fields[i], v.end));
  }
  return values;
}

std::string lossy(const fs::path& path) { return unicode::to_utf8_lossy(path.native()); }

Reply card_reply(const Character& card) { return Reply::raw(card_to_json(card)); }

template <typename T>
Result<T> plain(RepoResult<T> r) {
  if (!r.ok()) return fail(r.error().message());
  return std::move(*r);
}
Status plain(RepoStatus r) {
  if (!r.ok()) return fail(r.error().message());
  return {};
}

std::string image_answer(std::string_view file_name, std::string_view bytes) {
  nlohmann::ordered_json out;
  out["file_name"] = file_name;
  out["mime_type"] = "image/png";
  out["base64"] = base64::encode(bytes);
  return out.dump();
}

std::string_view as_text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The repository for this call: the slot is filled (scanning under the
// lock) when empty, and `work` holds the lock. Runs on the blocking pool
// (every body below is registered there), so waiting for the lock holds
// no worker; what comes from outside is read before, without the lock.
class Frame {
 public:
  Frame(runtime::App& app, CharacterState& state, const CharacterCommandOptions& options)
      : app_(app), state_(state), options_(options) {}

  template <typename F>
  auto run(F work) -> std::invoke_result_t<F, CharacterRepository&> {
    try {
      auto guard = state_.repository.lock();
      if (!guard) return fail(kPoisonedLock);
      std::shared_ptr<CharacterRepository>& slot = **guard;
      if (!slot) {
        auto data = app_.paths().app_data_dir();
        if (!data.ok()) return fail("app_data_dir: " + data.error());
        slot = std::make_shared<CharacterRepository>(*data / "characters",
                                                     scan_character_extension_roots(*data, options_.env));
      }
      if (!slot) return fail(kCharacterRepoNotInitialized);
      return work(*slot);
    } catch (const std::exception& e) {
      return fail(std::string("character job failed: ") + e.what());
    }
  }

 private:
  runtime::App& app_;
  CharacterState& state_;
  const CharacterCommandOptions& options_;
};

Result<Reply> list_expressions(const CharacterRepository& repo, const std::string& stem) {
  const auto dirs = repo.expression_dirs(stem);
  std::set<std::string> labels;
  for (const auto& label : default_expression_labels()) {
    if (repo.find_expression(stem, label)) labels.insert(label);
  }
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto item = sprite_stem(it->path());
      if (item && !is_default_label_variant(*item)) labels.insert(*item);
    }
  }
  return Reply(nlohmann::json(std::vector<std::string>(labels.begin(), labels.end())));
}

Result<Reply> get_expression(const CharacterRepository& repo, const std::string& file_name, const std::string& label) {
  const std::string stem = repo.stem_for(file_name);
  std::string matched_label;
  std::string bytes;
  bool found = false;
  for (const std::string& wanted : {label, std::string("neutral"), std::string("joy")}) {
    auto match = repo.find_expression(stem, wanted);
    if (!match) continue;
    auto read = read_whole(match->path, kMaxImageFileBytes);
    if (!read.ok()) return fail(read.error().message());
    matched_label = match->label;
    bytes = std::move(*read);
    found = true;
    break;
  }
  if (!found) {
    TALVEX_TRY_ASSIGN(auto avatar, plain(repo.read_card_bytes(stem, file_name)));
    matched_label = "__avatar__";
    bytes.assign(avatar.begin(), avatar.end());
  }
  nlohmann::ordered_json out;
  out["file_name"] = file_name;
  out["label"] = matched_label;
  out["matched"] = matched_label == label;
  out["mime_type"] = "image/png";
  out["base64"] = base64::encode(bytes);
  return Reply(out);
}

Result<fs::path> sprite_folder(const CharacterRepository& repo, const std::string& file_name) {
  const fs::path folder = repo.user_folder() / repo.stem_for(file_name);
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return fail("io: " + ec.message());
  return folder;
}

Status copy_file_into(const fs::path& source, const fs::path& target, std::uint64_t max_bytes) {
  auto bytes = read_whole(source, max_bytes);
  if (!bytes.ok()) return fail(bytes.error().message());
  return plain(replace_with(target, *bytes));
}

// A file a page names, read in full before the lock is taken.
Result<std::string> read_outside(const fs::path& source, std::uint64_t max_bytes) {
  auto bytes = read_whole(source, max_bytes);
  if (!bytes.ok()) return fail(bytes.error().message());
  return std::move(*bytes);
}

// Each image is read without the lock and written under it.
Result<Reply> import_sprite_folder(Frame frame, const ImportSpriteFolderDto& dto) {
  auto folder = frame.run([&](CharacterRepository& repo) { return sprite_folder(repo, dto.file_name); });
  if (!folder.ok()) return fail(std::move(folder).error());
  std::error_code ec;
  fs::directory_iterator it(dto.source_dir, ec);
  if (ec) return fail("io: " + ec.message());
  std::uint64_t copied = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("io: " + ec.message());
    const fs::path& item = it->path();
    std::error_code status_error;
    if (!fs::is_regular_file(fs::status(item, status_error))) continue;
    auto stem = sprite_stem(item);
    if (!stem || !is_default_label_variant(*stem)) continue;
    TALVEX_TRY_ASSIGN(auto bytes, read_outside(item, kMaxImageFileBytes));
    TALVEX_TRY(frame.run([&](CharacterRepository&) { return plain(replace_with(*folder / item.filename(), bytes)); }));
    ++copied;
  }
  if (ec) return fail("io: " + ec.message());
  return Reply(nlohmann::json(copied));
}

Result<Reply> rename_card(const CharacterRepository& repo, const std::string& old_name, const std::string& new_name) {
  const std::string old_stem = repo.stem_for(old_name);
  const std::string new_stem = repo.stem_for(new_name);
  TALVEX_TRY(plain(repo.ensure_writable(old_stem, old_name)));
  const fs::path old_path = repo.card_path(old_stem);
  const fs::path new_path = repo.card_path(new_stem);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old_path, ec))) return fail("character not found: " + old_name);
  if (fs::exists(fs::symlink_status(new_path, ec)) || repo.resolve_card(new_stem)) {
    return fail("conflict: " + new_name + " already exists");
  }
  fs::rename(old_path, new_path, ec);
  if (ec) return fail("io: " + ec.message());
  TALVEX_TRY_ASSIGN(auto card, plain(repo.load_card(new_stem, new_name)));
  card.name = new_name;
  card.file_name = new_stem;
  TALVEX_TRY_ASSIGN(auto saved, plain(character_repo_save_card(repo, card)));
  return card_reply(saved);
}

// A card PNG as read from outside: its bytes and the card they carry.
struct ImportedPng {
  std::string bytes;
  Character card;
};

Result<ImportedPng> decode_png_card(std::string bytes) {
  auto text = png_card_read(as_bytes(bytes));
  if (!text.ok()) return fail("card: " + text.error().message());
  auto card = card_deserialize(*text);
  if (!card.ok()) return fail("json: " + card.error());
  return ImportedPng{std::move(bytes), std::move(*card)};
}

Result<Reply> import_png(const CharacterRepository& repo, ImportedPng& imported) {
  TALVEX_TRY(plain(repo.ensure_dir()));
  Character& card = imported.card;
  const std::string stem = character_file_stem(card.name);
  card.file_name = stem;
  TALVEX_TRY(plain(replace_with(repo.card_path(stem), imported.bytes)));
  return card_reply(card);
}

Result<Character> decode_json_card(const std::string& bytes) {
  if (const std::size_t valid = unicode::valid_utf8_prefix(bytes); valid != bytes.size()) {
    return fail("io: invalid UTF-8 at byte " + std::to_string(valid));
  }
  auto card = card_deserialize(bytes);
  if (!card.ok()) return fail("json: " + card.error());
  return std::move(*card);
}

Result<Reply> import_json(const CharacterRepository& repo, const Character& card) {
  TALVEX_TRY_ASSIGN(auto saved, plain(character_repo_save_card(repo, card)));
  return card_reply(saved);
}

std::string debug_option(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

}  // namespace

json::ReadResult<CreateCharacterDto> read_create_character_dto(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields{"name", "description", "personality", "first_mes"};
  TALVEX_TRY_ASSIGN(auto f, read_text_record(v, "CreateCharacterDto", kFields, 1));
  return CreateCharacterDto{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])};
}

json::ReadResult<ImportSpriteDto> read_import_sprite_dto(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields{"file_name", "label", "source_path"};
  TALVEX_TRY_ASSIGN(auto f, read_text_record(v, "ImportSpriteDto", kFields, 3));
  return ImportSpriteDto{std::move(f[0]), std::move(f[1]), std::move(f[2])};
}

json::ReadResult<ImportSpriteFolderDto> read_import_sprite_folder_dto(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kFields{"file_name", "source_dir"};
  TALVEX_TRY_ASSIGN(auto f, read_text_record(v, "ImportSpriteFolderDto", kFields, 2));
  return ImportSpriteFolderDto{std::move(f[0]), std::move(f[1])};
}

std::string format_create_date(std::int64_t unix_ms, const std::tm& local) {
  const long offset = local.tm_gmtoff;
  std::string zone = "Z";
  if (offset != 0) {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    zone = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  const long long millis = ((unix_ms % 1000) + 1000) % 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, zone);
}

Character new_character(const CreateCharacterDto& dto, std::int64_t now_ms, const std::string& create_date) {
  Character card;
  card.name = dto.name;
  card.description = dto.description;
  card.personality = dto.personality;
  card.first_mes = dto.first_mes;
  card.avatar = "none";
  card.create_date = create_date;
  card.talkativeness = 0.5F;
  card.fav = false;
  card.data.name = dto.name;
  card.data.description = dto.description;
  card.data.personality = dto.personality;
  card.data.first_mes = dto.first_mes;
  card.data.extensions.talkativeness = 0.5F;
  card.data.extensions.fav = false;
  card.data.extensions.world = "";
  card.data.extensions.depth_prompt = DepthPrompt{};
  card.date_added = now_ms;
  return card;
}

Status register_character_commands(commands::Registry& registry, CharacterCommandOptions options) {
  namespace arg = commands::arg;
  if (!options.now_ms) {
    options.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!options.local_time) {
    options.local_time = [](std::time_t t) -> std::optional<std::tm> {
      std::tm out{};
      if (::localtime_r(&t, &out) == nullptr) return std::nullopt;
      return out;
    };
  }
  auto opts = std::make_shared<const CharacterCommandOptions>(std::move(options));
  const auto state = [] { return arg::state<CharacterState>("state"); };
  const auto frame = [opts](runtime::App& app, const std::shared_ptr<CharacterState>& s) {
    return Frame(app, *s, *opts);
  };

  TALVEX_TRY(commands::register_blocking(
      registry, "character_list",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::optional<bool> shallow) {
        log::info(kTarget, "character_list shallow={}", debug_option(shallow));
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          std::string out = "[";
          for (const auto& card : repo.list_cards(shallow.value_or(false))) {
            if (out.size() > 1) out += ',';
            out += card_to_json(card);
          }
          return Reply::raw(out + "]");
        });
      },
      arg::app(), state(), arg::opt_boolean("shallow")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_refresh",
      [opts](runtime::App& app, std::shared_ptr<CharacterState> s) -> Result<Reply> {
        auto data = app.paths().app_data_dir();
        if (!data.ok()) return fail("app_data_dir: " + data.error());
        auto repo = std::make_shared<CharacterRepository>(*data / "characters",
                                                          scan_character_extension_roots(*data, opts->env));
        const std::size_t roots = repo->extension_roots().size();
        auto guard = s->repository.lock();
        if (!guard) return fail(kPoisonedLock);
        **guard = std::move(repo);
        log::info(kTarget, "character_refresh: rescanned, {} extension root(s) discovered", roots);
        return Reply(nlohmann::json(roots));
      },
      arg::app(), state()));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_get",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name) {
        log::info(kTarget, "character_get {}", file_name);
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          TALVEX_TRY_ASSIGN(auto card, plain(repo.load_card(repo.stem_for(file_name), file_name)));
          return card_reply(card);
        });
      },
      arg::app(), state(), arg::text("fileName")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_create",
      [frame, opts](runtime::App& app, std::shared_ptr<CharacterState> s, CreateCharacterDto dto) {
        log::info(kTarget, "character_create {}", dto.name);
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          const std::int64_t now = opts->now_ms();
          const auto seconds = static_cast<std::time_t>(now >= 0 ? now / 1000 : (now - 999) / 1000);
          auto local = opts->local_time(seconds);
          if (!local) return fail("local time unknown");
          auto saved = plain(character_repo_save_card(repo, new_character(dto, now, format_create_date(now, *local))));
          if (!saved.ok()) return fail(std::move(saved).error());
          return card_reply(*saved);
        });
      },
      arg::app(), state(),
      arg::record<CreateCharacterDto>("dto", "CreateCharacterDto", read_create_character_dto)));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_save",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, Character card) {
        log::info(kTarget, "character_save {}", card.name);
        card.file_name.reset();
        card.date_added = 0;
        card.shallow = false;
        card.source = std::string(kSourceUser);
        card.extension_slug.reset();
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          TALVEX_TRY_ASSIGN(auto saved, plain(character_repo_save_card(repo, card)));
          return card_reply(saved);
        });
      },
      arg::app(), state(),
      arg::record<Character>("character", "Character", [](const json::Value& v) -> json::ReadResult<Character> {
        auto card = card_from_value(v);
        if (!card.ok()) return fail_with(json::custom(card.error()));
        return std::move(*card);
      })));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_delete",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name) {
        log::info(kTarget, "character_delete {}", file_name);
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          const std::string stem = repo.stem_for(file_name);
          TALVEX_TRY(plain(repo.ensure_writable(stem, file_name)));
          const fs::path path = repo.card_path(stem);
          std::error_code ec;
          if (!fs::exists(fs::symlink_status(path, ec))) return fail("character not found: " + file_name);
          fs::remove(path, ec);
          if (ec) return fail("io: " + ec.message());
          return Reply();
        });
      },
      arg::app(), state(), arg::text("fileName")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_rename",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string old_name, std::string new_name) {
        log::info(kTarget, "character_rename {} -> {}", old_name, new_name);
        return frame(app, s).run(
            [&](CharacterRepository& repo) -> Result<Reply> { return rename_card(repo, old_name, new_name); });
      },
      arg::app(), state(), arg::text("oldName"), arg::text("newName")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_import_png",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string source) -> Result<Reply> {
        log::info(kTarget, "character_import_png {}", source);
        TALVEX_TRY_ASSIGN(auto bytes, read_outside(source, kMaxCardFileBytes));
        TALVEX_TRY_ASSIGN(auto imported, decode_png_card(std::move(bytes)));
        return frame(app, s).run([&](CharacterRepository& repo) { return import_png(repo, imported); });
      },
      arg::app(), state(), arg::text("sourcePath")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_import_json",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string source) -> Result<Reply> {
        log::info(kTarget, "character_import_json {}", source);
        TALVEX_TRY_ASSIGN(auto bytes, read_outside(source, kMaxCardFileBytes));
        TALVEX_TRY_ASSIGN(auto card, decode_json_card(bytes));
        return frame(app, s).run([&](CharacterRepository& repo) { return import_json(repo, card); });
      },
      arg::app(), state(), arg::text("sourcePath")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_export_json",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name, std::string target) {
        log::info(kTarget, "character_export_json {} -> {}", file_name, target);
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          TALVEX_TRY_ASSIGN(auto card, plain(repo.load_card(repo.stem_for(file_name), file_name)));
          TALVEX_TRY(plain(replace_with(target, card_to_json_pretty(card))));
          return Reply();
        });
      },
      arg::app(), state(), arg::text("fileName"), arg::text("targetPath")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_export_png",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name, std::string target) {
        log::info(kTarget, "character_export_png {} -> {}", file_name, target);
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          auto where = repo.resolve_card(repo.stem_for(file_name));
          if (!where) return fail("character not found: " + file_name);
          TALVEX_TRY(copy_file_into(where->path, target, kMaxCardFileBytes));
          return Reply();
        });
      },
      arg::app(), state(), arg::text("fileName"), arg::text("targetPath")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_get_avatar",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name) {
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          TALVEX_TRY_ASSIGN(auto bytes, plain(repo.read_card_bytes(repo.stem_for(file_name), file_name)));
          return Reply::raw(image_answer(file_name, as_text(bytes)));
        });
      },
      arg::app(), state(), arg::text("fileName")));

  TALVEX_TRY(registry.async(
      "character_default_expressions", [] { return Reply(nlohmann::json(default_expression_labels())); }));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_list_expressions",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name) {
        return frame(app, s).run(
            [&](CharacterRepository& repo) { return list_expressions(repo, repo.stem_for(file_name)); });
      },
      arg::app(), state(), arg::text("fileName")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_get_expression",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, std::string file_name, std::string label) {
        return frame(app, s).run([&](CharacterRepository& repo) { return get_expression(repo, file_name, label); });
      },
      arg::app(), state(), arg::text("fileName"), arg::text("label")));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_import_sprite",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, ImportSpriteDto dto) -> Result<Reply> {
        log::info(kTarget, "character_import_sprite {} <- {}", dto.label, dto.source_path);
        TALVEX_TRY_ASSIGN(auto bytes, read_outside(dto.source_path, kMaxImageFileBytes));
        return frame(app, s).run([&](CharacterRepository& repo) -> Result<Reply> {
          TALVEX_TRY_ASSIGN(auto folder, sprite_folder(repo, dto.file_name));
          const fs::path target = folder / (character_file_stem(dto.label) + ".png");
          TALVEX_TRY(plain(replace_with(target, bytes)));
          return Reply::text(lossy(target));
        });
      },
      arg::app(), state(), arg::record<ImportSpriteDto>("dto", "ImportSpriteDto", read_import_sprite_dto)));

  TALVEX_TRY(commands::register_blocking(
      registry, "character_import_sprite_folder",
      [frame](runtime::App& app, std::shared_ptr<CharacterState> s, ImportSpriteFolderDto dto) {
        log::info(kTarget, "character_import_sprite_folder {} <- {}", dto.file_name, dto.source_dir);
        return import_sprite_folder(frame(app, s), dto);
      },
      arg::app(), state(),
      arg::record<ImportSpriteFolderDto>("dto", "ImportSpriteFolderDto", read_import_sprite_folder_dto)));
  return {};
}

}  // namespace talvex::characters
