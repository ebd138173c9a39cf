#pragma once
// The character card: the persona records as they travel in card JSON, how
// leniently they are read, and the exact layout they are written back in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_value.h"
#include "common/result.h"

namespace talvex::characters {

struct DepthPrompt {
  std::string prompt;
  std::int32_t depth = 4;
  std::string role = "system";

  bool operator==(const DepthPrompt&) const = default;
};

struct CharacterExtensions {
  float talkativeness = 0.0F;
  bool fav = false;
  std::string world;
  DepthPrompt depth_prompt;
  // Keys this program does not know, kept with their values as read.
  std::map<std::string, nlohmann::json> other;

  bool operator==(const CharacterExtensions&) const = default;
};

struct CharacterData {
  std::string name;
  std::string description;
  std::string personality;
  std::string scenario;
  std::string first_mes;
  std::string mes_example;
  std::string creator_notes;
  std::string system_prompt;
  std::string post_history_instructions;
  std::vector<std::string> tags;
  std::string creator;
  std::string character_version;
  std::vector<std::string> alternate_greetings;
  std::vector<std::string> group_only_greetings;
  CharacterExtensions extensions;
  // Passed through untouched; objects come out with their keys sorted.
  std::optional<nlohmann::json> character_book;

  bool operator==(const CharacterData&) const = default;
};

inline constexpr std::string_view kDefaultSpec = "chara_card_v2";
inline constexpr std::string_view kDefaultSpecVersion = "2.0";
inline constexpr std::string_view kSourceUser = "user";
inline constexpr std::string_view kSourceExtension = "extension";

struct Character {
  std::string spec{kDefaultSpec};
  std::string spec_version{kDefaultSpecVersion};
  std::string name;
  std::string description;
  std::string personality;
  std::string scenario;
  std::string first_mes;
  std::string mes_example;
  std::string avatar;
  std::string chat;
  std::string creator;
  std::string creator_notes;
  std::string character_version;
  std::vector<std::string> tags;
  std::string create_date;
  float talkativeness = 0.0F;
  bool fav = false;
  CharacterData data;

  // Set by the repository, written with every card, never read from JSON.
  std::optional<std::string> file_name;
  std::int64_t date_added = 0;
  bool shallow = false;
  std::string source{kSourceUser};
  std::optional<std::string> extension_slug;

  bool operator==(const Character&) const = default;
};

// Reads one card from JSON text; white space may surround it, nothing else.
// The error is the JSON reader's message with line and column.
Result<Character> card_deserialize(std::string_view json_text);

// The same rules for an already parsed value. Positions are only in the
// message when the value came from text.
Result<Character> card_from_value(const json::Value& value);
Result<Character> card_from_value(const nlohmann::json& value);

// Compact JSON with no white space (the form stored inside PNG cards).
// Texts must be valid UTF-8, as every reader above guarantees.
std::string card_to_json(const Character& card);
// The same content with two-space indentation.
std::string card_to_json_pretty(const Character& card);

}  // namespace talvex::characters
