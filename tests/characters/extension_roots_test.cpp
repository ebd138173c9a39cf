// Extensions that ship characters: which count, which slug each gets, and
// the cards made once from their JSON files.

#include "characters/extension_roots.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character/png_card.h"
#include "common/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::characters {
namespace {

namespace fs = std::filesystem;

constexpr auto write = talvex::testing::write_text;
constexpr auto read = talvex::testing::read_text;

class CharacterExtensions : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "data"; }
  fs::path apps() const { return data() / "extensions"; }
  fs::path agent() const { return dir.path() / "agent" / "extensions"; }

  extensions::EnvLookup env() const {
    return [vars = vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  std::vector<ExtensionRoot> scan() { return scan_character_extension_roots(data(), env()); }

  talvex::testing::TempDir dir;
  std::map<std::string, std::string> vars{{"HEXARN_HOME", (dir.path() / "agent").string()}};
};

TEST_F(CharacterExtensions, WhichExtensionsContributeAndUnderWhichSlug) {
  struct Case {
    std::string name;
    std::string manifest;
    bool has_folder;
    std::vector<std::string> slugs;  // of the roots found
    std::string warning = {};        // part of a warning that must be logged
  };
  const std::string missing = "declares characters but ";
  const std::vector<Case> cases = {
      {"characters false still declares", R"({"name":"n","contributes":{"characters":false}})", true, {"n"}},
      {"an empty object declares", R"({"name":"n","contributes":{"characters":{}}})", true, {"n"}},
      {"no characters member", R"({"name":"n","contributes":{"themes":[]}})", true, {}},
      {"contributes not an object", R"({"name":"n","contributes":["characters"]})", true, {}},
      {"not JSON", "{", true, {}},
      {"declared without a folder", R"({"name":"n","contributes":{"characters":[]}})", false, {}, missing},
      {"extensionSlug beats name", R"({"extensionSlug":"pub/x","name":"n","contributes":{"characters":1}})", true,
       {"pub/x"}},
      {"a numeric name: the folder's name", R"({"name":7,"contributes":{"characters":1}})", true, {"heroes"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(apps());
    write(apps() / "acme" / "heroes" / "package.json", c.manifest);
    if (c.has_folder) fs::create_directories(apps() / "acme" / "heroes" / "characters");
    log::Capture capture;
    std::vector<std::string> slugs;
    for (const auto& root : scan()) {
      slugs.push_back(root.slug);
      EXPECT_EQ(root.folder, apps() / "acme" / "heroes" / "characters") << c.name;
    }
    EXPECT_EQ(slugs, c.slugs) << c.name;
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.contains("character_feature: extension at " + (apps() / "acme/heroes").string() + " " +
                                   c.warning + (apps() / "acme/heroes/characters").string() + " is missing"))
          << c.name;
    }
    if (!c.slugs.empty()) {
      EXPECT_TRUE(capture.contains("character_feature: discovered extension '" + c.slugs[0] + "' at " +
                                   (apps() / "acme/heroes").string()))
          << c.name;
    }
  }
}

TEST_F(CharacterExtensions, EachSlugOnceTheApplicationDataFolderFirst) {
  const std::string manifest = R"({"contributes":{"characters":[]}})";
  for (const fs::path& ext : {apps() / "acme" / "heroes", apps() / "other" / "heroes", agent() / "heroes",
                              agent() / "villains"}) {
    write(ext / "package.json", manifest);
    fs::create_directories(ext / "characters");
  }
  auto roots = scan();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].slug, "heroes");
  EXPECT_EQ(roots[1].slug, "villains");
  // Of two same-slug extensions in one folder, the first in the listing wins.
  fs::path first;
  for (const auto& e : fs::directory_iterator(apps())) {
    if (first.empty()) first = e.path() / "heroes" / "characters";
  }
  EXPECT_EQ(roots[0].folder, first);
  EXPECT_EQ(roots[1].folder, agent() / "villains" / "characters");

  // Without the agent's folder there is only the first scan folder, and its
  // absence is not worth a message.
  vars = {};
  log::Capture capture;
  EXPECT_EQ(scan().size(), 1u);
  vars = {{"HEXARN_HOME", (dir.path() / "nowhere").string()}};
  EXPECT_EQ(scan().size(), 1u);
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Warn) << r.message;
}

TEST_F(CharacterExtensions, AScanFolderThatCannotBeListedIsWarnedAbout) {
  write(agent(), "a file, not a folder");
  log::Capture capture;
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(capture.contains("character_feature: cannot read " + agent().string() + ": Not a directory"));
}

TEST_F(CharacterExtensions, JsonCardsAreMaterialisedOnce) {
  const fs::path ext = apps() / "heroes";
  const fs::path folder = ext / "characters";
  write(ext / "package.json", R"({"name":"heroes","contributes":{"characters":[]}})");
  write(folder / "hero.json", R"({"name":"Hero"})");
  write(folder / "SHOUT.JSON", R"({"name":"Loud"})");
  write(folder / "broken.json", "not a card at all");
  write(folder / "bad-utf8.json", "\xff\xfe");

  {
    log::Capture capture;
    ASSERT_EQ(scan().size(), 1u);
    EXPECT_TRUE(capture.contains("character_feature: materialized " + (folder / "hero.png").string() + " from JSON"));
  }
  const std::string first = read(folder / "hero.png");
  auto card = png_card_read(as_bytes(first));
  ASSERT_TRUE(card.ok());
  EXPECT_EQ(*card, R"({"name":"Hero"})");
  // Embedded unchecked: the repository will refuse it when it reads it.
  EXPECT_EQ(*png_card_read(as_bytes(read(folder / "broken.png"))), "not a card at all");
  EXPECT_FALSE(fs::exists(folder / "SHOUT.png"));
  EXPECT_FALSE(fs::exists(folder / "bad-utf8.png"));

  // A later change to the JSON has no effect while the image exists.
  write(folder / "hero.json", R"({"name":"Changed"})");
  (void)scan();
  EXPECT_EQ(read(folder / "hero.png"), first);
  // Deleting the image makes the next scan write it again.
  fs::remove(folder / "hero.png");
  (void)scan();
  EXPECT_EQ(*png_card_read(as_bytes(read(folder / "hero.png"))), R"({"name":"Changed"})");

  // Nothing but the cards is left in the folder (no temporary files).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SHOUT.JSON", "bad-utf8.json", "broken.json", "broken.png", "hero.json",
                                             "hero.png"}));
}

TEST_F(CharacterExtensions, AnythingAtTheImagePathIsLeftAloneEvenADanglingLink) {
  const fs::path ext = apps() / "heroes";
  const fs::path folder = ext / "characters";
  write(ext / "package.json", R"({"contributes":{"characters":[]}})");
  write(folder / "hero.json", R"({"name":"Hero"})");
  write(folder / "self.json", R"({"name":"Self"})");
  const fs::path outside = dir.path() / "outside.png";
  fs::create_symlink(outside, folder / "hero.png");
  fs::create_directory(folder / "self.png");

  ASSERT_EQ(scan().size(), 1u);
  EXPECT_FALSE(fs::exists(outside)) << "written through the link";
  EXPECT_TRUE(fs::is_symlink(folder / "hero.png"));
  EXPECT_TRUE(fs::is_directory(folder / "self.png"));
}

}  // namespace
}  // namespace talvex::characters
