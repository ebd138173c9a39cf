#include "character/card.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"

namespace talvex::characters {
namespace {

using json::Error;
using json::Kind;
using json::ReadResult;
using json::Value;
using Status = Result<void, Error>;

constexpr std::string_view kListExpected = "a list of strings, a comma-separated string or null";
constexpr std::string_view kNumberExpected = "a number, a string holding a number, or null";

template <typename T>
Status assign(ReadResult<T> read, T& field) {
  if (!read.ok()) return fail_with(std::move(read).error());
  field = std::move(read).value();
  return {};
}

Status read_text(const Value& v, std::string& field) { return assign(json::read_string(v), field); }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal float as a string holds it: optional sign, digits with an
// optional point and exponent, or inf, infinity and NaN in any case.
Result<float> parse_float_text(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return fail("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return fail("invalid float literal");
  }
  if (i != body.size()) return fail("invalid float literal");

  // from_chars takes no leading '+'; the sign is put back by hand.
  float value = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is infinity and underflow the nearest tiny value, as strtof rounds.
    value = std::strtof(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

Status read_lenient_number(const Value& v, float& field) {
  switch (v.kind) {
    case Kind::Null:
      field = 0.0F;
      return {};
    case Kind::Number:
      return assign(json::read_f32(v), field);
    case Kind::String: {
      auto parsed = parse_float_text(v.text);
      if (!parsed.ok()) return fail_with(json::custom(parsed.error(), v.end));
      field = *parsed;
      return {};
    }
    default:
      return fail_with(json::invalid_type(v, kNumberExpected));
  }
}

// A number element as JSON text: integers as they stand, anything else in
// the writer's shortest float form.
std::string number_text(const Value& v) {
  if (const auto n = v.u64()) return std::to_string(*n);
  if (const auto n = v.i64()) return std::to_string(*n);
  const double d = v.f64();
  return std::isfinite(d) ? json::format_f64(d) : v.lexeme();
}

void push_trimmed(std::vector<std::string>& out, std::string_view piece) {
  const std::string_view trimmed = unicode::trim(piece);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

Status read_lenient_list(const Value& v, std::vector<std::string>& field) {
  std::vector<std::string> out;
  switch (v.kind) {
    case Kind::Null:
      break;
    case Kind::String: {
      std::string_view rest = v.text;
      while (true) {
        const std::size_t comma = rest.find(',');
        push_trimmed(out, rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      break;
    }
    case Kind::Array:
      for (const Value& item : v.items) {
        switch (item.kind) {
          case Kind::String:
            push_trimmed(out, item.text);
            break;
          case Kind::Bool:
            out.emplace_back(item.boolean ? "true" : "false");
            break;
          case Kind::Number:
            out.push_back(number_text(item));
            break;
          default:
            break;  // null, arrays and objects carry no tag
        }
      }
      break;
    default:
      return fail_with(json::invalid_type(v, kListExpected));
  }
  field = std::move(out);
  return {};
}

Status read_depth_prompt(const Value& v, DepthPrompt& out) {
  static constexpr std::array<std::string_view, 3> kFields{"prompt", "depth", "role"};
  DepthPrompt prompt;
  auto seen = json::read_record(v, {"struct DepthPrompt", kFields, true}, [&](std::size_t index, const Value& field) -> Status {
    switch (index) {
      case 0: return read_text(field, prompt.prompt);
      case 1: return assign(json::read_i32(field), prompt.depth);
      default: return read_text(field, prompt.role);
    }
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  out = std::move(prompt);
  return {};
}

Status read_extensions(const Value& v, CharacterExtensions& out) {
  static constexpr std::array<std::string_view, 4> kFields{"talkativeness", "fav", "world", "depth_prompt"};
  CharacterExtensions ext;
  auto seen = json::read_record(v, {"struct CharacterExtensions", kFields, false}, [&](std::size_t index, const Value& field) -> Status {
    switch (index) {
      case 0: return read_lenient_number(field, ext.talkativeness);
      case 1: return assign(json::read_bool(field), ext.fav);
      case 2: return read_text(field, ext.world);
      default: return read_depth_prompt(field, ext.depth_prompt);
    }
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  for (const auto& [key, member] : v.members) {
    bool named = false;
    for (std::string_view field : kFields) named = named || key == field;
    if (!named) ext.other[key] = member.to_nlohmann();  // a later duplicate wins
  }
  out = std::move(ext);
  return {};
}

Status read_data(const Value& v, CharacterData& out) {
  static constexpr std::array<std::string_view, 16> kFields{
      "name", "description", "personality", "scenario", "first_mes", "mes_example",
      "creator_notes", "system_prompt", "post_history_instructions", "tags", "creator",
      "character_version", "alternate_greetings", "group_only_greetings", "extensions", "character_book"};
  CharacterData data;
  auto seen = json::read_record(v, {"struct CharacterData", kFields, true}, [&](std::size_t index, const Value& field) -> Status {
    switch (index) {
      case 0: return read_text(field, data.name);
      case 1: return read_text(field, data.description);
      case 2: return read_text(field, data.personality);
      case 3: return read_text(field, data.scenario);
      case 4: return read_text(field, data.first_mes);
      case 5: return read_text(field, data.mes_example);
      case 6: return read_text(field, data.creator_notes);
      case 7: return read_text(field, data.system_prompt);
      case 8: return read_text(field, data.post_history_instructions);
      case 9: return read_lenient_list(field, data.tags);
      case 10: return read_text(field, data.creator);
      case 11: return read_text(field, data.character_version);
      case 12: return read_lenient_list(field, data.alternate_greetings);
      case 13: return read_lenient_list(field, data.group_only_greetings);
      case 14: return read_extensions(field, data.extensions);
      default:
        if (field.is_null()) {
          data.character_book.reset();
        } else {
          data.character_book = field.to_nlohmann();
        }
        return {};
    }
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  out = std::move(data);
  return {};
}

ReadResult<Character> read_character(const Value& v) {
  static constexpr std::array<std::string_view, 18> kFields{
      "spec", "spec_version", "name", "description", "personality", "scenario",
      "first_mes", "mes_example", "avatar", "chat", "creator", "creator_notes",
      "character_version", "tags", "create_date", "talkativeness", "fav", "data"};
  Character card;
  auto seen = json::read_record(v, {"struct Character", kFields, true}, [&](std::size_t index, const Value& field) -> Status {
    switch (index) {
      case 0: return read_text(field, card.spec);
      case 1: return read_text(field, card.spec_version);
      case 2: return read_text(field, card.name);
      case 3: return read_text(field, card.description);
      case 4: return read_text(field, card.personality);
      case 5: return read_text(field, card.scenario);
      case 6: return read_text(field, card.first_mes);
      case 7: return read_text(field, card.mes_example);
      case 8: return read_text(field, card.avatar);
      case 9: return read_text(field, card.chat);
      case 10: return read_text(field, card.creator);
      case 11: return read_text(field, card.creator_notes);
      case 12: return read_text(field, card.character_version);
      case 13: return read_lenient_list(field, card.tags);
      case 14: return read_text(field, card.create_date);
      case 15: return read_lenient_number(field, card.talkativeness);
      case 16: return assign(json::read_bool(field), card.fav);
      default: return read_data(field, card.data);
    }
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  return card;
}

Result<Character> to_text_error(ReadResult<Character> read) {
  if (!read.ok()) return fail(read.error().to_string());
  return std::move(read).value();
}

void write_optional(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_list(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

void write_data(json::Writer& w, const CharacterData& d) {
  w.begin_object();
  w.key("name").string(d.name);
  w.key("description").string(d.description);
  w.key("personality").string(d.personality);
  w.key("scenario").string(d.scenario);
  w.key("first_mes").string(d.first_mes);
  w.key("mes_example").string(d.mes_example);
  w.key("creator_notes").string(d.creator_notes);
  w.key("system_prompt").string(d.system_prompt);
  w.key("post_history_instructions").string(d.post_history_instructions);
  w.key("tags");
  write_list(w, d.tags);
  w.key("creator").string(d.creator);
  w.key("character_version").string(d.character_version);
  w.key("alternate_greetings");
  write_list(w, d.alternate_greetings);
  w.key("group_only_greetings");
  write_list(w, d.group_only_greetings);

  const CharacterExtensions& e = d.extensions;
  w.key("extensions").begin_object();
  w.key("talkativeness").f32(e.talkativeness);
  w.key("fav").boolean(e.fav);
  w.key("world").string(e.world);
  w.key("depth_prompt").begin_object();
  w.key("prompt").string(e.depth_prompt.prompt);
  w.key("depth").i64(e.depth_prompt.depth);
  w.key("role").string(e.depth_prompt.role);
  w.end_object();
  for (const auto& [key, value] : e.other) w.key(key).value(value);
  w.end_object();

  w.key("character_book");
  if (d.character_book) {
    w.value(*d.character_book);
  } else {
    w.null();
  }
  w.end_object();
}

std::string write_card(const Character& c, bool pretty) {
  json::Writer w(pretty);
  w.begin_object();
  w.key("spec").string(c.spec);
  w.key("spec_version").string(c.spec_version);
  w.key("name").string(c.name);
  w.key("description").string(c.description);
  w.key("personality").string(c.personality);
  w.key("scenario").string(c.scenario);
  w.key("first_mes").string(c.first_mes);
  w.key("mes_example").string(c.mes_example);
  w.key("avatar").string(c.avatar);
  w.key("chat").string(c.chat);
  w.key("creator").string(c.creator);
  w.key("creator_notes").string(c.creator_notes);
  w.key("character_version").string(c.character_version);
  w.key("tags");
  write_list(w, c.tags);
  w.key("create_date").string(c.create_date);
  w.key("talkativeness").f32(c.talkativeness);
  w.key("fav").boolean(c.fav);
  w.key("data");
  write_data(w, c.data);
  w.key("file_name");
  write_optional(w, c.file_name);
  w.key("date_added").i64(c.date_added);
  w.key("shallow").boolean(c.shallow);
  w.key("source").string(c.source);
  w.key("extension_slug");
  write_optional(w, c.extension_slug);
  w.end_object();
  return w.take();
}

}  // namespace

Result<Character> card_deserialize(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed.ok()) return fail(parsed.error().to_string());
  return to_text_error(read_character(*parsed));
}

Result<Character> card_from_value(const json::Value& value) { return to_text_error(read_character(value)); }

Result<Character> card_from_value(const nlohmann::json& value) { return card_from_value(Value::from_nlohmann(value)); }

std::string card_to_json(const Character& card) { return write_card(card, false); }

std::string card_to_json_pretty(const Character& card) { return write_card(card, true); }

}  // namespace talvex::characters
