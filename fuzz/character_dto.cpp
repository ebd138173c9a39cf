// The records the character commands take from pages (`dto`), and the file
// stem of the names in them. Properties: a record reads only from an object
// or an array, with its fields as given; a failure has a message; every
// stem is one plain file-name component of valid UTF-8 without the
// characters the rule replaces.

#include <cstddef>
#include <cstdint>
#include <string>

#include "character/repository.h"
#include "characters/commands.h"
#include "common/json_reader.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace c = talvex::characters;

namespace {

void check_stem(const std::string& name) {
  const std::string stem = c::character_file_stem(name);
  TALVEX_FUZZ_CHECK(c::is_plain_stem(stem), talvex::fuzz::shown(name) + " -> " + talvex::fuzz::shown(stem));
  TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(stem), talvex::fuzz::shown(stem));
  TALVEX_FUZZ_CHECK(stem.find_first_of("/\\:*?\"<>|") == std::string::npos, talvex::fuzz::shown(stem));
  TALVEX_FUZZ_CHECK(!stem.starts_with('.') && !stem.ends_with('.'), talvex::fuzz::shown(stem));
  for (char32_t ch : talvex::unicode::decode_lossy(stem)) {
    TALVEX_FUZZ_CHECK(ch > 0x1F && (ch < 0x7F || ch > 0x9F), talvex::fuzz::shown(stem));
  }
}

const talvex::json::Value* field(const talvex::json::Value& v, std::size_t index, const char* key) {
  if (v.is_array()) return index < v.items.size() ? &v.items[index] : nullptr;
  return v.find(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  check_stem(std::string(text));
  const auto value = talvex::json::parse(text);
  if (!value.ok()) return 0;
  const bool shaped = value->is_object() || value->is_array();

  const auto create = c::read_create_character_dto(*value);
  if (create.ok()) {
    TALVEX_FUZZ_CHECK(shaped);
    TALVEX_FUZZ_CHECK(create->name == field(*value, 0, "name")->text);
    check_stem(create->name);
  } else {
    TALVEX_FUZZ_CHECK(!create.error().message.empty());
  }
  const auto sprite = c::read_import_sprite_dto(*value);
  if (sprite.ok()) {
    TALVEX_FUZZ_CHECK(shaped);
    TALVEX_FUZZ_CHECK(sprite->label == field(*value, 1, "label")->text);
    check_stem(sprite->label);
  } else {
    TALVEX_FUZZ_CHECK(!sprite.error().message.empty());
  }
  const auto folder = c::read_import_sprite_folder_dto(*value);
  if (folder.ok()) {
    TALVEX_FUZZ_CHECK(shaped);
    TALVEX_FUZZ_CHECK(folder->source_dir == field(*value, 1, "source_dir")->text);
  } else {
    TALVEX_FUZZ_CHECK(!folder.error().message.empty());
  }
  return 0;
}
