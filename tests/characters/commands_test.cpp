// The character commands through the dispatch, on a temporary data root with
// one extension that contributes characters.

#include "characters/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "character/card.h"
#include "character/png_card.h"
#include "characters/character_state.h"
#include "commands/registry.h"
#include "common/base64.h"
#include "common/log.h"
#include "support/command_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::characters {
namespace {

namespace fs = std::filesystem;
using talvex::testing::read_text;
using talvex::testing::write_text;

constexpr std::int64_t kNow = 1'772'357'400'250;  // 2026-03-01T09:30:00.250Z

std::string card_png(const std::string& name, const std::string& extra = "") {
  const Bytes png = *png_card_write(png_card_placeholder(), R"({"name":")" + name + "\"" + extra + "}");
  return std::string(png.begin(), png.end());
}

// A fixed offset east of UTC in seconds.
std::function<std::optional<std::tm>(std::time_t)> zone(long offset) {
  return [offset](std::time_t t) -> std::optional<std::tm> {
    std::tm out{};
    const std::time_t shifted = t + offset;
    ::gmtime_r(&shifted, &out);
    out.tm_gmtoff = offset;
    return out;
  };
}

class CharacterCommands : public ::testing::Test {
 protected:
  void SetUp() override { build(3600); }

  void build(long offset) {
    CharacterCommandOptions options;
    options.env = [agent = dir.path() / "agent"](std::string_view name) -> std::optional<std::string> {
      if (name == "HEXARN_HOME") return agent.string();
      return std::nullopt;
    };
    options.now_ms = [] { return kNow; };
    options.local_time = zone(offset);
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_character_commands(*registry, options).ok());
    state = std::make_shared<CharacterState>();
    app = talvex::testing::command_app(registry, dir.path() / "root", [&](runtime::Builder& b) { b.manage(state); });
  }

  fs::path user() const { return dir.path() / "root" / "data" / "characters"; }
  fs::path ext() const { return dir.path() / "agent" / "extensions" / "heroes"; }

  // An extension in the agent's folder contributing the given cards.
  void contribute(const std::vector<std::string>& names) {
    write_text(ext() / "package.json", R"({"name":"acme/heroes","contributes":{"characters":[]}})");
    for (const auto& n : names) write_text(ext() / "characters" / (n + ".png"), card_png(n));
  }

  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = call(command, std::move(args));
    EXPECT_TRUE(answer.starts_with("ok ")) << command << ": " << answer;
    return answer.starts_with("ok ") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : ok("character_list")) out.push_back(c["file_name"].get<std::string>() + ":" + c["source"].get<std::string>());
    return out;
  }

  talvex::testing::TempDir dir;
  std::shared_ptr<CharacterState> state;
  std::unique_ptr<runtime::App> app;
};

TEST_F(CharacterCommands, ListFillsTheSlotAndCreatesTheFolder) {
  log::Capture capture;
  EXPECT_EQ(call("character_list"), "ok []");
  EXPECT_TRUE(fs::is_directory(user()));
  ASSERT_NE(**state->repository.lock(), nullptr);
  ok("character_create", {{"dto", {{"name", "Hero"}}}});
  for (const auto& [args, flag, line] : std::vector<std::tuple<nlohmann::json, bool, std::string>>{
           {nlohmann::json::object(), false, "character_list shallow=None"},
           {{{"shallow", nullptr}}, false, "character_list shallow=None"},
           {{{"shallow", true}}, true, "character_list shallow=Some(true)"},
           {{{"shallow", false}}, false, "character_list shallow=Some(false)"}}) {
    const auto list = ok("character_list", args);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["shallow"], flag) << args.dump();
    EXPECT_TRUE(capture.contains(line)) << line;
  }
}

TEST_F(CharacterCommands, RefreshReplacesTheRepository) {
  EXPECT_EQ(call("character_list"), "ok []");
  contribute({"Villain"});
  EXPECT_EQ(names(), std::vector<std::string>{}) << "not seen before a refresh";
  log::Capture capture;
  EXPECT_EQ(call("character_refresh"), "ok 1");
  EXPECT_TRUE(capture.contains("character_refresh: rescanned, 1 extension root(s) discovered"));
  EXPECT_EQ(names(), std::vector<std::string>{"Villain:extension"});
  fs::remove_all(ext());
  EXPECT_EQ(call("character_refresh"), "ok 0");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(CharacterCommands, TheFrameFailures) {
  // A sprite's file is read before the lock is taken, so one that is there.
  const fs::path sprite = dir.path() / "joy.png";
  write_text(sprite, "JOY");
  {
    auto guard = state->repository.lock();
    try {
      auto held = std::move(guard);
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
  }
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"character_list", nlohmann::json::object()},
           {"character_refresh", nlohmann::json::object()},
           {"character_get", {{"fileName", "x"}}},
           {"character_get_avatar", {{"fileName", "x"}}},
           {"character_import_sprite", {{"dto", {"x", "joy", sprite.string()}}}}}) {
    EXPECT_EQ(call(command, args), "err poisoned lock: another task failed inside") << command;
  }
  // The default labels need no repository.
  EXPECT_EQ(ok("character_default_expressions").size(), 28u);
}

TEST_F(CharacterCommands, CreateAndItsDto) {
  const auto card = ok("character_create", {{"dto", {{"name", "Hero"}}}});
  EXPECT_EQ(card["file_name"], "Hero");
  EXPECT_EQ(card["avatar"], "Hero.png");
  EXPECT_EQ(card["description"], "");
  EXPECT_EQ(card["data"]["first_mes"], "");
  EXPECT_EQ(card["talkativeness"], 0.5);
  EXPECT_EQ(card["data"]["extensions"]["talkativeness"], 0.5);
  EXPECT_EQ(card["data"]["extensions"]["depth_prompt"], nlohmann::json({{"prompt", ""}, {"depth", 4}, {"role", "system"}}));
  EXPECT_EQ(card["date_added"], kNow);
  EXPECT_EQ(card["create_date"], "2026-03-01T10:30:00.250+01:00");
  EXPECT_EQ(card["spec"], "chara_card_v2");
  EXPECT_EQ(card["source"], "user");
  const auto loaded = ok("character_get", {{"fileName", "Hero"}});
  EXPECT_EQ(loaded["date_added"], 0);
  EXPECT_EQ(loaded["avatar"], "Hero.png") << "stored as \"none\"";

  // The array form, and a second create of the same stem replaces the card.
  const auto again = ok("character_create", {{"dto", {"Hero", "d", "p", "hi"}}});
  EXPECT_EQ(again["data"]["description"], "d");
  EXPECT_EQ(ok("character_get", {{"fileName", "Hero"}})["first_mes"], "hi");
  EXPECT_EQ(names(), std::vector<std::string>{"Hero:user"});

  const std::string prefix = "err invalid args `dto` for command `character_create`: ";
  const std::vector<std::pair<nlohmann::json, std::string>> bad = {
      {{{"description", "x"}}, "missing field `name`"},
      {nlohmann::json::array(), "invalid length 0, expected struct CreateCharacterDto with 4 elements"},
      {{"a", "b", "c", "d", "e"}, "invalid length 5, expected fewer elements in array"},
      {{{"name", "x"}, {"description", nullptr}}, "invalid type: null, expected a string"},
      {"Hero", "invalid type: string \"Hero\", expected struct CreateCharacterDto"},
  };
  for (const auto& [dto, text] : bad) EXPECT_EQ(call("character_create", {{"dto", dto}}), prefix + text) << dto.dump();
  // A key given twice reaches the strict reader only through text; the
  // reader itself refuses it.
  auto twice = json::parse(R"({"name":"a","name":"b"})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(read_create_character_dto(*twice).error().message, "duplicate field `name`");
}

TEST(CreateDate, LocalTimeWithMillisecondsAndOffset) {
  const std::vector<std::pair<long, std::string>> cases = {
      {3600, "2026-03-01T10:30:00.250+01:00"},
      {-12600, "2026-03-01T06:00:00.250-03:30"},
      {0, "2026-03-01T09:30:00.250Z"},
  };
  for (const auto& [offset, text] : cases) {
    EXPECT_EQ(format_create_date(kNow, *zone(offset)(kNow / 1000)), text) << offset;
  }
  EXPECT_EQ(format_create_date(kNow - 250, *zone(0)(kNow / 1000)), "2026-03-01T09:30:00.000Z");
}

TEST_F(CharacterCommands, SaveIgnoresRepositoryFields) {
  ok("character_create", {{"dto", {{"name", "Hero"}}}});
  auto card = ok("character_get", {{"fileName", "Hero"}});
  card["name"] = "Hero Two";
  card["source"] = "extension";
  card["extension_slug"] = "acme/heroes";
  card["file_name"] = "Hero";
  const auto saved = ok("character_save", {{"character", card}});
  EXPECT_EQ(saved["file_name"], "Hero Two");
  EXPECT_EQ(saved["source"], "user");
  EXPECT_EQ(saved["data"]["name"], "Hero Two");
  EXPECT_EQ(names(), (std::vector<std::string>{"Hero:user", "Hero Two:user"})) << "the old file stays";
  EXPECT_TRUE(call("character_save", {{"character", 5}}).starts_with("err invalid args `character` for command `character_save`: "));
}

TEST_F(CharacterCommands, DeleteAndRename) {
  contribute({"Villain"});
  ok("character_create", {{"dto", {{"name", "Hero"}}}});
  ok("character_create", {{"dto", {{"name", "a"}}}});
  const std::string a_before = read_text(user() / "a.png");

  const std::vector<std::pair<nlohmann::json, std::string>> renames = {
      {{{"oldName", "Hero"}, {"newName", "Hero"}}, "err conflict: Hero already exists"},
      {{{"oldName", "Hero"}, {"newName", "Hero."}}, "err conflict: Hero. already exists"},
      {{{"oldName", "Hero"}, {"newName", "Villain"}}, "err conflict: Villain already exists"},
      {{{"oldName", "Villain"}, {"newName", "Other"}},
       "err conflict: Villain is contributed by extension 'acme/heroes' and is read-only"},
      {{{"oldName", "Nobody"}, {"newName", "Other"}}, "err character not found: Nobody"},
  };
  for (const auto& [args, answer] : renames) EXPECT_EQ(call("character_rename", args), answer) << args.dump();

  // Only the letter case changes: ext4 tells the two apart.
  EXPECT_EQ(ok("character_rename", {{"oldName", "Hero"}, {"newName", "hero"}})["file_name"], "hero");
  const auto renamed = ok("character_get", {{"fileName", "hero"}});
  EXPECT_EQ(renamed["name"], "hero");
  EXPECT_EQ(renamed["data"]["name"], "hero");
  EXPECT_FALSE(fs::exists(user() / "Hero.png"));

  // A dot name beside "a": the card moves to " a.png" and "a" stays whole.
  EXPECT_EQ(ok("character_rename", {{"oldName", "hero"}, {"newName", ". a"}})["file_name"], " a");
  EXPECT_EQ(read_text(user() / "a.png"), a_before);
  EXPECT_EQ(ok("character_get", {{"fileName", " a"}})["name"], ". a");
  EXPECT_EQ(names(), (std::vector<std::string>{" a:user", "a:user", "Villain:extension"}));
  const fs::path exported = dir.path() / "out" / "dot.json";
  fs::create_directories(exported.parent_path());
  EXPECT_EQ(call("character_export_json", {{"fileName", " a"}, {"targetPath", exported.string()}}), "ok null");
  EXPECT_EQ(nlohmann::json::parse(read_text(exported))["name"], ". a");

  EXPECT_EQ(call("character_delete", {{"fileName", "Villain"}}),
            "err conflict: Villain is contributed by extension 'acme/heroes' and is read-only");
  EXPECT_EQ(call("character_delete", {{"fileName", "Nobody"}}), "err character not found: Nobody");
  EXPECT_EQ(call("character_delete", {{"fileName", " a"}}), "ok null");
  EXPECT_EQ(names(), (std::vector<std::string>{"a:user", "Villain:extension"}));
  EXPECT_EQ(call("character_get", {{"fileName", ""}}), "err character not found: ");
  ok("character_create", {{"dto", {{"name", ""}}}});
  EXPECT_EQ(ok("character_get", {{"fileName", ""}})["file_name"], "character");
}

TEST_F(CharacterCommands, ImportAndExport) {
  contribute({"Villain"});
  const fs::path in = dir.path() / "in";
  write_text(in / "hero.png", card_png("Hero"));
  write_text(in / "hero2.png", card_png("Hero", R"(,"description":"second")"));
  write_text(in / "slash.png", card_png("a/b:c"));
  write_text(in / "nameless.png", card_png("", R"(,"data":{"name":"Only Data"})"));
  write_text(in / "plain.png", std::string(reinterpret_cast<const char*>(png_card_placeholder().data()),
                                           png_card_placeholder().size()));
  write_text(in / "villain.json", R"({"name":"Villain"})");
  write_text(in / "villain.png", card_png("Villain"));
  write_text(in / "only-name.json", R"({"name":"Plain"})");
  write_text(in / "bad-utf8.json", "{\"name\":\"\xff\"}");
  write_text(in / "not-a-card.json", "[1,2");

  const auto import_png = [&](const std::string& file) { return call("character_import_png", {{"sourcePath", (in / file).string()}}); };
  const auto import_json = [&](const std::string& file) { return call("character_import_json", {{"sourcePath", (in / file).string()}}); };

  EXPECT_EQ(nlohmann::json::parse(import_png("hero.png").substr(3))["file_name"], "Hero");
  EXPECT_EQ(read_text(user() / "Hero.png"), read_text(in / "hero.png")) << "stored byte for byte";
  EXPECT_TRUE(import_png("hero2.png").starts_with("ok "));
  EXPECT_EQ(read_text(user() / "Hero.png"), read_text(in / "hero2.png")) << "replaced without a message";
  EXPECT_EQ(nlohmann::json::parse(import_png("slash.png").substr(3))["file_name"], "a_b_c");
  EXPECT_EQ(nlohmann::json::parse(import_png("nameless.png").substr(3))["file_name"], "character");
  EXPECT_EQ(import_png("plain.png"), "err card: invalid PNG chunk: no `chara` or `ccv3` tEXt chunk found");
  EXPECT_EQ(import_png("missing.png"), "err io: No such file or directory");

  EXPECT_EQ(import_json("villain.json"),
            "err conflict: cannot overwrite extension-contributed character 'Villain' (from 'acme/heroes')");
  EXPECT_TRUE(import_png("villain.png").starts_with("ok "));
  EXPECT_EQ(ok("character_get", {{"fileName", "Villain"}})["source"], "user");
  const auto plain = nlohmann::json::parse(import_json("only-name.json").substr(3));
  EXPECT_EQ(plain["file_name"], "Plain");
  EXPECT_EQ(plain["spec"], "chara_card_v2");
  EXPECT_EQ(import_json("bad-utf8.json"), "err io: invalid UTF-8 at byte 9");
  EXPECT_TRUE(import_json("not-a-card.json").starts_with("err json: ")) << import_json("not-a-card.json");

  fs::remove(user() / "Villain.png");
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  write_text(out / "villain.json", std::string(10'000, '#'));
  EXPECT_EQ(call("character_export_json", {{"fileName", "Villain"}, {"targetPath", (out / "villain.json").string()}}),
            "ok null");
  const std::string text = read_text(out / "villain.json");
  EXPECT_EQ(text.back(), '}') << "no final line break";
  EXPECT_NE(text.find("\n  \"source\": \"extension\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"extension_slug\": \"acme/heroes\""), std::string::npos);
  EXPECT_EQ(call("character_export_png", {{"fileName", "Villain"}, {"targetPath", (out / "villain.png").string()}}),
            "ok null");
  EXPECT_EQ(read_text(out / "villain.png"), read_text(ext() / "characters" / "Villain.png"));
  EXPECT_EQ(call("character_export_png", {{"fileName", "Nobody"}, {"targetPath", (out / "x.png").string()}}),
            "err character not found: Nobody");
  EXPECT_EQ(call("character_export_json", {{"fileName", "Nobody"}, {"targetPath", (out / "x.json").string()}}),
            "err character not found: Nobody");
  EXPECT_EQ(call("character_export_json", {{"fileName", "Hero"}, {"targetPath", (out / "no" / "x.json").string()}}),
            "err io: No such file or directory");
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"villain.json", "villain.png"})) << "no partial or stray files";
}

// A path a page gives is read only when it is a regular file within the
// limits: a FIFO is answered at once (it used to wait for a writer while
// holding the repository's lock), a device or a huge file without reading.
TEST_F(CharacterCommands, OutsidePathsAreReadOnlyWhenRegularFilesWithinTheLimit) {
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  ASSERT_EQ(::mkfifo((in / "pipe").c_str(), 0600), 0);
  write_text(in / "sparse", "");
  ASSERT_EQ(::truncate((in / "sparse").c_str(), off_t{1} << 30), 0);
  // A card past the limit: a real PNG card with a long text beside it.
  const std::string big = card_png("Big", R"(,"description":")" + std::string(21u << 20, 'x') + "\"");
  write_text(in / "big.png", big);
  write_text(in / "big.json", R"({"name":"Big","description":")" + std::string(21u << 20, 'x') + "\"}");
  const std::string not_regular = "err io: not a regular file";
  const auto too_large = [](std::uint64_t size) {
    return "err io: file too large (" + std::to_string(size) + " bytes, max 20971520)";
  };
  const std::vector<std::pair<std::string, std::string>> paths{
      {(in / "pipe").string(), not_regular},
      {"/dev/zero", not_regular},
      {(in / "sparse").string(), too_large(1u << 30)},
  };
  for (const auto& [path, expected] : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call("character_import_png", {{"sourcePath", path}}), expected);
    EXPECT_EQ(call("character_import_json", {{"sourcePath", path}}), expected);
    EXPECT_EQ(call("character_import_sprite", {{"dto", {{"file_name", "Hero"}, {"label", "joy"}, {"source_path", path}}}}),
              expected);
  }
  EXPECT_EQ(call("character_import_png", {{"sourcePath", (in / "big.png").string()}}), too_large(big.size()));
  EXPECT_EQ(call("character_import_json", {{"sourcePath", (in / "big.json").string()}}),
            too_large(fs::file_size(in / "big.json")));
  EXPECT_TRUE(names().empty()) << "nothing imported";
  EXPECT_FALSE(fs::exists(user() / "Hero"));

  // A folder of sprites passes over a FIFO named like a label.
  ASSERT_EQ(::mkfifo((in / "joy.png").c_str(), 0600), 0);
  write_text(in / "fear.png", "image");
  EXPECT_EQ(call("character_import_sprite_folder", {{"dto", {{"file_name", "Hero"}, {"source_dir", in.string()}}}}),
            "ok 1");
  EXPECT_EQ(read_text(user() / "Hero" / "fear.png"), "image");
}

TEST_F(CharacterCommands, AvatarsAndExpressions) {
  ok("character_create", {{"dto", {{"name", "Hero"}}}});
  const std::string avatar = read_text(user() / "Hero.png");
  EXPECT_EQ(call("character_get_avatar", {{"fileName", "Hero"}}),
            R"(ok {"file_name":"Hero","mime_type":"image/png","base64":")" + base64::encode(avatar) + "\"}");
  EXPECT_EQ(call("character_get_avatar", {{"fileName", "Nobody"}}), "err character not found: Nobody");

  const auto expression = [&](const std::string& label) { return ok("character_get_expression", {{"fileName", "Hero"}, {"label", label}}); };
  EXPECT_EQ(ok("character_list_expressions", {{"fileName", "Hero"}}), nlohmann::json::array());
  auto e = expression("sad");
  EXPECT_EQ(e["label"], "__avatar__");
  EXPECT_EQ(e["matched"], false);
  EXPECT_EQ(e["base64"], base64::encode(avatar));

  const fs::path sprites = user() / "Hero";
  write_text(sprites / "joy_1.png", "JOY1");
  e = expression("joy");
  EXPECT_EQ(e["label"], "joy_1");
  EXPECT_EQ(e["matched"], false);
  write_text(sprites / "joy.png", "JOY");
  write_text(sprites / "neutral.png", "NEUTRAL");
  e = expression("sad");
  EXPECT_EQ(e["label"], "neutral");
  EXPECT_EQ(e["base64"], base64::encode("NEUTRAL"));
  EXPECT_EQ(e["matched"], false);
  e = expression("joy");
  EXPECT_EQ(nlohmann::ordered_json::parse(e.dump()).dump(), e.dump());
  EXPECT_EQ(call("character_get_expression", {{"fileName", "Hero"}, {"label", "joy"}}),
            R"(ok {"file_name":"Hero","label":"joy","matched":true,"mime_type":"image/png","base64":")" +
                base64::encode("JOY") + "\"}");
  fs::remove(sprites / "neutral.png");
  fs::create_directories(sprites / "fear.png");  // there, but not readable as a file
  EXPECT_EQ(call("character_get_expression", {{"fileName", "Hero"}, {"label", "fear"}}), "err io: not a regular file");
  fs::remove(sprites / "fear.png");

  fs::remove(sprites / "joy_1.png");
  write_text(sprites / "Joy_2.png", "J2");
  write_text(sprites / "smile.png", "S");
  write_text(sprites / "Wave.PNG", "W");
  write_text(sprites / "notes.txt", "N");
  EXPECT_EQ(ok("character_list_expressions", {{"fileName", "Hero"}}), nlohmann::json({"Wave", "joy", "smile"}));

  // Sprites: one by label, a folder by the default labels.
  const fs::path in = dir.path() / "in";
  for (const std::string f : {"Joy.PNG", "anger-2.png", "custom.png", "notes.txt"}) write_text(in / f, f);
  EXPECT_EQ(call("character_import_sprite_folder", {{"dto", {{"file_name", "Hero"}, {"source_dir", in.string()}}}}), "ok 2");
  EXPECT_EQ(read_text(sprites / "Joy.PNG"), "Joy.PNG");
  EXPECT_EQ(read_text(sprites / "anger-2.png"), "anger-2.png");
  EXPECT_FALSE(fs::exists(sprites / "custom.png"));
  EXPECT_EQ(call("character_import_sprite_folder", {{"dto", {"Hero", (dir.path() / "none").string()}}}),
            "err io: No such file or directory");

  contribute({"Villain"});
  ASSERT_EQ(call("character_refresh"), "ok 1");
  EXPECT_EQ(call("character_import_sprite",
                 {{"dto", {{"file_name", "Villain"}, {"label", "a/b"}, {"source_path", (in / "custom.png").string()}}}}),
            "ok \"" + (user() / "Villain" / "a_b.png").string() + "\"");
  EXPECT_EQ(call("character_import_sprite", {{"dto", {"Villain", "", (in / "custom.png").string()}}}),
            "ok \"" + (user() / "Villain" / "character.png").string() + "\"");
  EXPECT_EQ(read_text(user() / "Villain" / "character.png"), "custom.png");
  EXPECT_FALSE(fs::exists(ext() / "characters" / "Villain")) << "contributed characters get sprites in the user folder";
  EXPECT_EQ(call("character_import_sprite", {{"dto", {"Villain", "x", (in / "missing.png").string()}}}),
            "err io: No such file or directory");
  EXPECT_EQ(call("character_import_sprite", {{"dto", {"Villain", "x"}}}),
            "err invalid args `dto` for command `character_import_sprite`: invalid length 2, expected struct "
            "ImportSpriteDto with 3 elements");
  EXPECT_EQ(call("character_import_sprite", {{"dto", {{"file_name", "Villain"}, {"label", "x"}}}}),
            "err invalid args `dto` for command `character_import_sprite`: missing field `source_path`");
}

}  // namespace
}  // namespace talvex::characters
