#include "character/card.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace talvex::characters {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kDefaultCompact =
    R"({"spec":"chara_card_v2","spec_version":"2.0","name":"","description":"","personality":"","scenario":"",)"
    R"("first_mes":"","mes_example":"","avatar":"","chat":"","creator":"","creator_notes":"","character_version":"",)"
    R"("tags":[],"create_date":"","talkativeness":0.0,"fav":false,"data":{"name":"","description":"",)"
    R"("personality":"","scenario":"","first_mes":"","mes_example":"","creator_notes":"","system_prompt":"",)"
    R"("post_history_instructions":"","tags":[],"creator":"","character_version":"","alternate_greetings":[],)"
    R"("group_only_greetings":[],"extensions":{"talkativeness":0.0,"fav":false,"world":"",)"
    R"("depth_prompt":{"prompt":"","depth":4,"role":"system"}},"character_book":null},)"
    R"("file_name":null,"date_added":0,"shallow":false,"source":"user","extension_slug":null})";

Character read_ok(std::string_view text) {
  auto card = card_deserialize(text);
  EXPECT_TRUE(card.ok()) << text << "\n" << (card.ok() ? "" : card.error());
  return card.ok() ? *card : Character{};
}

TEST(CharacterCard, EmptyObjectIsTheDefaultCardAndWritesInFieldOrder) {
  const Character card = read_ok("{}");
  EXPECT_EQ(card, Character{});
  EXPECT_EQ(card.spec, "chara_card_v2");
  EXPECT_EQ(card.spec_version, "2.0");
  EXPECT_EQ(card.source, "user");
  EXPECT_EQ(card.data.extensions.depth_prompt, (DepthPrompt{"", 4, "system"}));
  EXPECT_FALSE(card.data.character_book.has_value());
  EXPECT_EQ(card_to_json(card), kDefaultCompact);
  EXPECT_EQ(card_to_json(Character{}), kDefaultCompact);
}

struct ReadCase {
  const char* name;
  std::string json;
  // Either a check of the card read, or the exact error it must fail with.
  std::function<void(const Character&)> check;
  std::string error;
};

std::vector<ReadCase> read_cases() {
  return {
      {"tags from a comma string", R"({"tags":" red ,\u3000blue,, green ,"})",
       [](const Character& c) { EXPECT_THAT(c.tags, ElementsAre("red", "blue", "green")); }, ""},
      {"tags from a mixed array", R"({"tags":[" padded\t","",true,false,3,-2,1.5,null,[1],{"a":1}]})",
       [](const Character& c) { EXPECT_THAT(c.tags, ElementsAre("padded", "true", "false", "3", "-2", "1.5")); }, ""},
      {"tags null", R"({"tags":null})", [](const Character& c) { EXPECT_THAT(c.tags, IsEmpty()); }, ""},
      {"tags as a number", R"({"tags":5})", nullptr,
       "invalid type: integer `5`, expected a list of strings, a comma-separated string or null at line 1 column 9"},
      {"tags as an object", R"({"tags":{}})", nullptr,
       "invalid type: map, expected a list of strings, a comma-separated string or null at line 1 column 10"},
      {"data lists are lenient too",
       R"({"data":{"alternate_greetings":"hi, hello","group_only_greetings":[" yo "],"tags":null}})",
       [](const Character& c) {
         EXPECT_THAT(c.data.alternate_greetings, ElementsAre("hi", "hello"));
         EXPECT_THAT(c.data.group_only_greetings, ElementsAre("yo"));
       },
       ""},
      {"talkativeness from a string", R"({"talkativeness":"0.75"})",
       [](const Character& c) { EXPECT_EQ(c.talkativeness, 0.75F); }, ""},
      {"talkativeness signed with exponent", R"({"data":{"extensions":{"talkativeness":"+1.5e1"}}})",
       [](const Character& c) { EXPECT_EQ(c.data.extensions.talkativeness, 15.0F); }, ""},
      {"talkativeness infinity word", R"({"talkativeness":"-Infinity"})",
       [](const Character& c) { EXPECT_EQ(c.talkativeness, -std::numeric_limits<float>::infinity()); }, ""},
      {"talkativeness NaN", R"({"talkativeness":"nan"})",
       [](const Character& c) { EXPECT_TRUE(std::isnan(c.talkativeness)); }, ""},
      {"talkativeness null", R"({"talkativeness":null})", [](const Character& c) { EXPECT_EQ(c.talkativeness, 0.0F); },
       ""},
      {"talkativeness letters", R"({"talkativeness":"lots"})", nullptr, "invalid float literal at line 1 column 23"},
      {"talkativeness empty string", R"({"talkativeness":""})", nullptr,
       "cannot parse float from empty string at line 1 column 19"},
      {"talkativeness bare exponent", R"({"talkativeness":"1e"})", nullptr, "invalid float literal at line 1 column 21"},
      {"talkativeness true", R"({"talkativeness":true})", nullptr,
       "invalid type: boolean `true`, expected a number, a string holding a number, or null at line 1 column 21"},
      {"name null", R"({"name":null})", nullptr, "invalid type: null, expected a string at line 1 column 12"},
      {"fav as a string", R"({"fav":"true"})", nullptr,
       "invalid type: string \"true\", expected a boolean at line 1 column 13"},
      {"fav null", R"({"data":{"extensions":{"fav":null}}})", nullptr,
       "invalid type: null, expected a boolean at line 1 column 33"},
      {"depth a fraction", R"({"data":{"extensions":{"depth_prompt":{"depth":2.5}}}})", nullptr,
       "invalid type: floating point `2.5`, expected i32 at line 1 column 50"},
      {"depth beyond i32", R"({"data":{"extensions":{"depth_prompt":{"depth":3000000000}}}})", nullptr,
       "invalid value: integer `3000000000`, expected i32 at line 1 column 57"},
      {"depth as a string", R"({"data":{"extensions":{"depth_prompt":{"depth":"4"}}}})", nullptr,
       "invalid type: string \"4\", expected i32 at line 1 column 50"},
      {"depth at the i32 minimum", R"({"data":{"extensions":{"depth_prompt":{"depth":-2147483648}}}})",
       [](const Character& c) { EXPECT_EQ(c.data.extensions.depth_prompt.depth, -2147483648); }, ""},
      {"depth prompt with only a role", R"({"data":{"extensions":{"depth_prompt":{"role":"user"}}}})",
       [](const Character& c) { EXPECT_EQ(c.data.extensions.depth_prompt, (DepthPrompt{"", 4, "user"})); }, ""},
      {"depth prompt as an array", R"({"data":{"extensions":{"depth_prompt":["Stay calm.",2]}}})",
       [](const Character& c) { EXPECT_EQ(c.data.extensions.depth_prompt, (DepthPrompt{"Stay calm.", 2, "system"})); },
       ""},
      {"depth prompt duplicate", R"({"data":{"extensions":{"depth_prompt":{"depth":1,"depth":2}}}})", nullptr,
       "duplicate field `depth` at line 1 column 58"},
      {"repository fields are never read",
       R"({"source":"extension","file_name":"x","extension_slug":"a/b","date_added":5,"shallow":true})",
       [](const Character& c) {
         EXPECT_EQ(c.source, "user");
         EXPECT_FALSE(c.file_name.has_value());
         EXPECT_FALSE(c.extension_slug.has_value());
         EXPECT_EQ(c.date_added, 0);
         EXPECT_FALSE(c.shallow);
       },
       ""},
      {"repository keys of any type are skipped", R"({"source":5,"date_added":"soon","shallow":null})",
       [](const Character& c) { EXPECT_EQ(c, Character{}); }, ""},
      {"unknown keys skipped whatever they hold, even twice", R"({"x":[1,{"y":null}],"x":2,"data":{"z":{}}})",
       [](const Character& c) { EXPECT_EQ(c, Character{}); }, ""},
      {"second name", R"({"name":"a","name":"b"})", nullptr, "duplicate field `name` at line 1 column 22"},
      {"second data", R"({"data":{},"data":{}})", nullptr, "duplicate field `data` at line 1 column 20"},
      {"trailing text", "{} x", nullptr, "trailing characters at line 1 column 4"},
      {"two cards", "{}{}", nullptr, "trailing characters at line 1 column 3"},
      {"white space around", " \n\t{\"name\":\"Ava\"}\r\n ", [](const Character& c) { EXPECT_EQ(c.name, "Ava"); },
       ""},
      {"array of three strings", R"(["chara_card_v3","3.0","Ava"])",
       [](const Character& c) {
         Character expected;
         expected.spec = "chara_card_v3";
         expected.spec_version = "3.0";
         expected.name = "Ava";
         EXPECT_EQ(c, expected);
       },
       ""},
      {"array with all eighteen fields",
       R"(["s","v","n","d","p","sc","f","m","a","c","cr","cn","cv","x,y","cd","0.5",true,{"name":"inner"}])",
       [](const Character& c) {
         EXPECT_EQ(c.create_date, "cd");
         EXPECT_THAT(c.tags, ElementsAre("x", "y"));
         EXPECT_EQ(c.talkativeness, 0.5F);
         EXPECT_TRUE(c.fav);
         EXPECT_EQ(c.data.name, "inner");
       },
       ""},
      {"array too long", R"(["s","v","n","d","p","sc","f","m","a","c","cr","cn","cv",[],"cd",0,false,{},"extra"])",
       nullptr, "invalid length 19, expected fewer elements in array at line 1 column 84"},
      {"data as an array", R"({"data":["inner"]})", [](const Character& c) { EXPECT_EQ(c.data.name, "inner"); }, ""},
      {"data as a string", R"({"data":"x"})", nullptr,
       "invalid type: string \"x\", expected struct CharacterData at line 1 column 11"},
      {"extensions as an array", R"({"data":{"extensions":[]}})", nullptr,
       "invalid type: sequence, expected struct CharacterExtensions at line 1 column 24"},
      {"depth prompt as a number", R"({"data":{"extensions":{"depth_prompt":1}}})", nullptr,
       "invalid type: integer `1`, expected struct DepthPrompt at line 1 column 39"},
      {"card as a number", "5", nullptr, "invalid type: integer `5`, expected struct Character at line 1 column 1"},
      {"card null", "null", nullptr, "invalid type: null, expected struct Character at line 1 column 4"},
      {"character book null is absent", R"({"data":{"character_book":null}})",
       [](const Character& c) { EXPECT_FALSE(c.data.character_book.has_value()); }, ""},
      {"extension other keys, later duplicate wins", R"({"data":{"extensions":{"k":1,"k":{"deep":[true]}}}})",
       [](const Character& c) {
         ASSERT_EQ(c.data.extensions.other.size(), 1u);
         EXPECT_EQ(c.data.extensions.other.at("k"), nlohmann::json::parse(R"({"deep":[true]})"));
       },
       ""},
      {"broken JSON", R"({"name":"a",})", nullptr, "trailing comma at line 1 column 13"},
      {"extension integer past the double range", R"({"data":{"extensions":{"k":1)" + std::string(309, '0') + "}}}",
       nullptr, "number out of range at line 1 column 337"},
  };
}

TEST(CharacterCard, ReadsByTheLenientAndStrictRules) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    auto card = card_deserialize(c.json);
    if (c.check) {
      ASSERT_TRUE(card.ok()) << card.error();
      c.check(*card);
    } else {
      ASSERT_FALSE(card.ok());
      EXPECT_EQ(card.error(), c.error);
    }
  }
}

TEST(CharacterCard, ReadsAParsedValueByTheSameRules) {
  for (const ReadCase& c : read_cases()) {
    auto parsed = json::parse(c.json);
    if (!parsed.ok()) continue;
    SCOPED_TRACE(c.name);
    auto from_text = card_deserialize(c.json);
    auto from_value = card_from_value(*parsed);
    ASSERT_EQ(from_text.ok(), from_value.ok());
    if (from_text.ok()) {
      // NaN never equals itself, so compare what is written instead.
      EXPECT_EQ(card_to_json(*from_text), card_to_json(*from_value));
    } else {
      EXPECT_EQ(from_text.error(), from_value.error());
    }
  }
  // A generic value has no source position, so the message has none either.
  auto refused = card_from_value(nlohmann::json::parse(R"({"name":null})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid type: null, expected a string");
  auto read = card_from_value(nlohmann::json::parse(R"({"name":"Ava","tags":"a,b"})"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->name, "Ava");
  EXPECT_THAT(read->tags, ElementsAre("a", "b"));
}

TEST(CharacterCard, KeepsOnlyWhatTheModelNamesPlusExtensionKeysAndTheBook) {
  const Character card = read_ok(
      R"({"name":"Ava","mystery":1,"data":{"unknown":true,"character_book":{"b":1,"a":{"d":2,"c":[3.5,{"z":0,"y":null}]}},)"
      R"("extensions":{"zeta":{"q":1,"p":[1,2]},"alpha":"x","depth_prompt":{"prompt":"p"}}}})");
  const std::string written = card_to_json(card);
  EXPECT_THAT(written, ::testing::Not(HasSubstr("mystery")));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("unknown")));
  EXPECT_THAT(written, HasSubstr(R"("character_book":{"a":{"c":[3.5,{"y":null,"z":0}],"d":2},"b":1})"));
  EXPECT_THAT(written, HasSubstr(R"("depth_prompt":{"prompt":"p","depth":4,"role":"system"},)"
                                 R"("alpha":"x","zeta":{"p":[1,2],"q":1}},"character_book")"));
}

Character full_card() {
  Character card;
  card.spec = "chara_card_v3";
  card.spec_version = "3.0";
  card.name = "Zo\u00eb \U0001F600";
  card.description = "Line one\nLine \"two\"\t\\ \x01";
  card.personality = "calm";
  card.first_mes = "Hej! \u4f60\u597d";
  card.tags = {"a", "b c"};
  card.talkativeness = 0.85F;
  card.fav = true;
  card.data.name = "Zo\u00eb";
  card.data.system_prompt = "Be kind.";
  card.data.tags = {"x"};
  card.data.alternate_greetings = {"Hi", "Hello"};
  card.data.extensions.talkativeness = 0.5F;
  card.data.extensions.world = "Earth";
  card.data.extensions.depth_prompt = {"Remember.", -3, "user"};
  card.data.extensions.other["chub"] = nlohmann::json::parse(R"({"id":12,"full_path":"a/b","big":1e300})");
  card.data.character_book = nlohmann::json::parse(R"({"entries":[{"keys":["k"],"content":"\u00e9"}],"name":"book"})");
  return card;
}

TEST(CharacterCard, WriteReadWriteIsStableInBothLayouts) {
  Character card = full_card();
  const std::string compact = card_to_json(card);
  EXPECT_THAT(compact, HasSubstr("\"name\":\"Zo\u00eb \U0001F600\""));
  EXPECT_THAT(compact, HasSubstr(R"("description":"Line one\nLine \"two\"\t\\ \u0001")"));

  const Character again = read_ok(compact);
  EXPECT_EQ(again, card);
  EXPECT_EQ(card_to_json(again), compact);

  const std::string pretty = card_to_json_pretty(card);
  EXPECT_EQ(read_ok(pretty), card);
  EXPECT_EQ(card_to_json_pretty(read_ok(pretty)), pretty);

  // Repository fields are written but come back at their defaults.
  card.file_name = "zoe";
  card.date_added = 1700000000000;
  card.shallow = true;
  card.source = "extension";
  card.extension_slug = "acme/pack";
  const std::string with_repo = card_to_json(card);
  EXPECT_THAT(with_repo,
              HasSubstr(R"("file_name":"zoe","date_added":1700000000000,"shallow":true,"source":"extension",)"
                        R"("extension_slug":"acme/pack"})"));
  EXPECT_EQ(read_ok(with_repo), again);
}

TEST(CharacterCard, PrettyLayoutIndentsTwoSpacesPerLevel) {
  Character card;
  card.tags = {"a", "b"};
  card.data.character_book = nlohmann::json::object();
  const std::string pretty = card_to_json_pretty(card);
  EXPECT_TRUE(pretty.starts_with("{\n  \"spec\": \"chara_card_v2\",\n  \"spec_version\": \"2.0\",\n")) << pretty;
  EXPECT_THAT(pretty, HasSubstr("\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n"));
  EXPECT_THAT(pretty, HasSubstr("\n    \"tags\": [],\n"));
  EXPECT_THAT(pretty, HasSubstr("\n    \"extensions\": {\n      \"talkativeness\": 0.0,\n"));
  EXPECT_THAT(pretty, HasSubstr("\n      \"depth_prompt\": {\n        \"prompt\": \"\",\n        \"depth\": 4,\n"
                                "        \"role\": \"system\"\n      }\n    },\n    \"character_book\": {}\n  },\n"));
  EXPECT_TRUE(pretty.ends_with("\n  \"source\": \"user\",\n  \"extension_slug\": null\n}")) << pretty;
}

TEST(CharacterCard, FloatsAreWrittenShortestAndNonFiniteAsNull) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : std::vector<Case>{{0.0F, "0.0"},
                                         {0.5F, "0.5"},
                                         {1.0F, "1.0"},
                                         {0.1F, "0.1"},
                                         {0.85F, "0.85"},
                                         {-0.0F, "-0.0"},
                                         {1e-7F, "1e-7"},
                                         {16777216.0F, "16777216.0"},
                                         {3.4028235e38F, "3.4028235e38"},
                                         {std::numeric_limits<float>::quiet_NaN(), "null"},
                                         {inf, "null"},
                                         {-inf, "null"}}) {
    SCOPED_TRACE(c.text);
    Character card;
    card.talkativeness = c.value;
    card.data.extensions.talkativeness = c.value;
    const std::string written = card_to_json(card);
    EXPECT_THAT(written, HasSubstr(std::string(",\"talkativeness\":") + c.text + ",\"fav\""));
    EXPECT_THAT(written, HasSubstr(std::string("{\"talkativeness\":") + c.text + ",\"fav\""));
    const Character back = read_ok(written);
    // null reads as 0.0, so a non-finite value does not survive a round trip.
    const float expected = std::isfinite(c.value) ? c.value : 0.0F;
    EXPECT_EQ(back.talkativeness, expected);
    EXPECT_EQ(std::signbit(back.talkativeness), std::signbit(expected));
    EXPECT_EQ(back.data.extensions.talkativeness, expected);
  }
}

TEST(CharacterCard, NumbersAreRoundedToTheNearestFloat) {
  struct Case {
    const char* json;
    float value;
  };
  for (const Case& c : std::vector<Case>{{"0.1", 0.1F},
                                         {"16777217", 16777216.0F},
                                         {"1e39", std::numeric_limits<float>::infinity()},
                                         {"1e-50", 0.0F},
                                         {"\"0.1\"", 0.1F},
                                         {"\"1e39\"", std::numeric_limits<float>::infinity()},
                                         {"\".5\"", 0.5F},
                                         {"\"5.\"", 5.0F}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_ok(std::string("{\"talkativeness\":") + c.json + "}").talkativeness, c.value);
  }
}

}  // namespace
}  // namespace talvex::characters
