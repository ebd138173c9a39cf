#pragma once
// The seventeen character_* commands of the web UI over CharacterState:
// listing, reading, creating, saving, renaming and deleting cards, import
// and export, avatars, expressions and sprites.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "character/card.h"
#include "common/json_value.h"
#include "common/json_reader.h"
#include "common/result.h"
#include "extensions/extension_dirs.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::characters {

struct CreateCharacterDto {
  std::string name;
  std::string description;
  std::string personality;
  std::string first_mes;
};
struct ImportSpriteDto {
  std::string file_name;
  std::string label;
  std::string source_path;
};
struct ImportSpriteFolderDto {
  std::string file_name;
  std::string source_dir;
};
json::ReadResult<CreateCharacterDto> read_create_character_dto(const json::Value& v);
json::ReadResult<ImportSpriteDto> read_import_sprite_dto(const json::Value& v);
json::ReadResult<ImportSpriteFolderDto> read_import_sprite_folder_dto(const json::Value& v);

// What the commands take from outside: the environment of the extension
// scan, the clock and the local time zone.
struct CharacterCommandOptions {
  extensions::EnvLookup env = extensions::process_environment();
  std::function<std::int64_t()> now_ms;                          // default: the system clock
  std::function<std::optional<std::tm>(std::time_t)> local_time;  // default: localtime_r
};

// RFC 3339 local time with milliseconds: "2026-03-01T09:30:00.250+01:00",
// "Z" when the offset (tm_gmtoff) is zero.
std::string format_create_date(std::int64_t unix_ms, const std::tm& local);

// The card character_create stores for a dto, stamped with now.
Character new_character(const CreateCharacterDto& dto, std::int64_t now_ms, const std::string& create_date);

Status register_character_commands(commands::Registry& registry, CharacterCommandOptions options = {});

}  // namespace talvex::characters
