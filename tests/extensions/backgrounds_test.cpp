// Backgrounds contributed by extensions: what one package.json contributes,
// the scan over both extensions folders, and the three commands.

#include "extensions/backgrounds.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "common/base64.h"
#include "common/log.h"
#include "support/command_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::extensions {
namespace {

namespace fs = std::filesystem;

constexpr auto write = talvex::testing::write_text;

// "slug|file_name|path below the extension folder", sorted.
std::vector<std::string> described(const std::vector<ContributedBackground>& list, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.slug + "|" + b.file_name + "|" + fs::relative(b.path, base).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ContributedBackgrounds, WhatOneManifestContributes) {
  struct Case {
    std::string name;
    std::string manifest;
    std::vector<std::string> files;  // created with some bytes; a trailing "/" makes a folder
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty object: the backgrounds folder, images only, any case",
       R"({"name":"sky","contributes":{"backgrounds":{}}})",
       {"backgrounds/sky_blue-1.PNG", "backgrounds/notes.txt", "backgrounds/sub/", "backgrounds/sub/deep.png"},
       {"sky|sky_blue-1.PNG|backgrounds/sky_blue-1.PNG"}},
      {"every image extension", R"({"name":"x","contributes":{"backgrounds":true}})",
       {"backgrounds/a.jpg", "backgrounds/b.JPEG", "backgrounds/c.webp", "backgrounds/d.Gif", "backgrounds/e.avif",
        "backgrounds/f.svg", "backgrounds/.png", "backgrounds/g.png.bak"},
       {"x|a.jpg|backgrounds/a.jpg", "x|b.JPEG|backgrounds/b.JPEG", "x|c.webp|backgrounds/c.webp",
        "x|d.Gif|backgrounds/d.Gif", "x|e.avif|backgrounds/e.avif"}},
      {"a directory replaces the backgrounds folder",
       R"({"name":"x","contributes":{"backgrounds":{"directory":"art"}}})",
       {"art/a.png", "backgrounds/b.png"},
       {"x|a.png|art/a.png"}},
      {"a non-string directory keeps the backgrounds folder",
       R"({"name":"x","contributes":{"backgrounds":{"directory":7}}})",
       {"art/a.png", "backgrounds/b.png"},
       {"x|b.png|backgrounds/b.png"}},
      {"a list: named files and the backgrounds folder, one per file name",
       R"({"name":"x","contributes":{"backgrounds":[{"file":"backgrounds/a.png"},{"file":"b.jpg"},)"
       R"({"file":"missing.png"},{"file":"c.svg"},{"file":3},"d.png",{"file":"./other/./a.png"}]}})",
       {"backgrounds/a.png", "b.jpg", "c.svg", "d.png", "other/a.png"},
       {"x|a.png|backgrounds/a.png", "x|b.jpg|b.jpg"}},
      {"paths that leave the extension folder", R"({"name":"x","contributes":{"backgrounds":[)"
                                                R"({"file":"../shared/x.png"},{"file":"/tmp/x.png"},)"
                                                R"({"file":"art/../../shared/x.png"}]}})",
       {"../shared/x.png"},
       {}},
      {"a directory of ..", R"({"name":"x","contributes":{"backgrounds":{"directory":".."}}})", {"a.png"}, {}},
      {"an absolute directory", R"({"name":"x","contributes":{"backgrounds":{"directory":"/"}}})", {"a.png"}, {}},
      {"extensionSlug beats name", R"({"extensionSlug":"pub/ext","name":"n","contributes":{"backgrounds":{}}})",
       {"backgrounds/a.png"},
       {"pub/ext|a.png|backgrounds/a.png"}},
      {"a numeric name counts as absent: the folder's name",
       R"({"name":5,"extensionSlug":null,"contributes":{"backgrounds":{}}})",
       {"backgrounds/a.png"},
       {"ext|a.png|backgrounds/a.png"}},
      {"no backgrounds member", R"({"name":"x","contributes":{"themes":{}}})", {"backgrounds/a.png"}, {}},
      {"contributes not an object", R"({"name":"x","contributes":["backgrounds"]})", {"backgrounds/a.png"}, {}},
      {"not JSON", "{", {"backgrounds/a.png"}, {}},
      {"not an object", "[]", {"backgrounds/a.png"}, {}},
  };
  for (const Case& c : cases) {
    talvex::testing::TempDir dir;
    const fs::path ext = dir.path() / "exts" / "ext";
    write(ext / "package.json", c.manifest);
    for (const auto& f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directories(ext / f);
      } else {
        write(ext / f, "image " + f);
      }
    }
    EXPECT_EQ(described(read_contributed_backgrounds(ext), ext), c.expected) << c.name;
  }
}

TEST(ContributedBackgrounds, DerivedValues) {
  const ContributedBackground b{"pub/ext", "sky_blue-1.PNG", "/x/sky_blue-1.PNG"};
  EXPECT_EQ(background_id(b), "pub/ext/sky_blue-1");
  EXPECT_EQ(background_display_name(b), "sky blue 1");
  EXPECT_EQ(background_display_name({"s", "_Big--Sky_.png", "p"}), " Big  Sky ");
  EXPECT_EQ(background_id({"s", "a.b.png", "p"}), "s/a.b");
  EXPECT_EQ(background_id({"s", "..png", "p"}), "s/.");

  const std::map<std::string, std::string> types = {
      {"a.png", "image/png"},   {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},   {"a.WebP", "image/webp"}, {"a.avif", "image/avif"},
      {"a.svg", "application/octet-stream"}, {"png", "application/octet-stream"},
      {".png", "application/octet-stream"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(mime_type_for_image(fs::path("/d") / name), type) << name;
}

class BackgroundScan : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "root" / "data"; }
  fs::path apps() const { return data() / "extensions"; }
  fs::path home() const { return dir.path() / "home"; }

  EnvLookup env() const {
    return [vars = vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  void extension(const fs::path& folder, const std::string& image) {
    write(folder / "package.json", R"({"contributes":{"backgrounds":{}}})");
    write(folder / "backgrounds" / image, "bytes of " + (folder / image).string());
  }

  talvex::testing::TempDir dir;
  std::map<std::string, std::string> vars;
};

TEST_F(BackgroundScan, TheApplicationDataCopyHidesTheAgentsOfTheSameKey) {
  vars = {{"HEXARN_HOME", (dir.path() / "agent").string()}, {"HOME", home().string()}};
  const fs::path agent = dir.path() / "agent" / "extensions";
  extension(apps() / "shared", "mine.png");
  extension(agent / "shared", "theirs.png");
  extension(apps() / "acme" / "notes", "a.png");
  extension(agent / "acme" / "notes", "b.png");
  extension(agent / "acme" / "todo", "c.png");
  extension(agent / "solo", "d.png");
  write(agent / "loose.png", "not in an extension");

  auto found = scan_extension_roots(data(), env());
  std::vector<std::string> names;
  for (const auto& b : found) names.push_back(b.slug + ":" + b.file_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes:a.png", "shared:mine.png", "solo:d.png", "todo:c.png"}));
  // Application data first.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_TRUE(found[0].path.string().starts_with(apps().string()));
  EXPECT_TRUE(found[1].path.string().starts_with(apps().string()));
}

TEST_F(BackgroundScan, TheAgentFolderComesFromTheEnvironment) {
  extension(home() / ".hexarn" / "extensions" / "home-ext", "h.png");
  extension(dir.path() / "agent" / "extensions" / "agent-ext", "a.png");
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<std::string> slugs;
  };
  const std::vector<Case> cases = {
      {{{"HEXARN_HOME", (dir.path() / "agent").string()}, {"HOME", home().string()}}, {"agent-ext"}},
      {{{"HEXARN_HOME", ""}, {"HOME", home().string()}}, {"home-ext"}},
      {{{"HOME", home().string()}}, {"home-ext"}},
      {{{"HOME", ""}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    vars = c.vars;
    std::vector<std::string> slugs;
    for (const auto& b : scan_extension_roots(data(), env())) slugs.push_back(b.slug);
    EXPECT_EQ(slugs, c.slugs);
  }
}

TEST(ExtensionDirs, ProcessEnvironmentSkipsValuesThatAreNotUnicode) {
  ::setenv("TALVEX_TEST_ENV_VALUE", "ok", 1);
  ::setenv("TALVEX_TEST_ENV_BAD", "\xff", 1);
  const EnvLookup env = process_environment();
  EXPECT_EQ(env("TALVEX_TEST_ENV_VALUE"), std::optional<std::string>("ok"));
  EXPECT_EQ(env("TALVEX_TEST_ENV_BAD"), std::nullopt);
  EXPECT_EQ(env("TALVEX_TEST_ENV_UNSET"), std::nullopt);
  ::unsetenv("TALVEX_TEST_ENV_VALUE");
  ::unsetenv("TALVEX_TEST_ENV_BAD");
}

class BackgroundCommands : public BackgroundScan {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_background_commands(*registry, env()).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root", [&](runtime::Builder& b) { b.manage(state); });
  }

  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }

  std::shared_ptr<BackgroundState> state = std::make_shared<BackgroundState>();
  std::unique_ptr<runtime::App> app;
};

TEST_F(BackgroundCommands, ListGetAndRefresh) {
  write(apps() / "sky" / "package.json", R"({"name":"sky","contributes":{"backgrounds":[{"file":"sky.jpg"}]}})");
  write(apps() / "sky" / "backgrounds" / "sky.png", "PNG BYTES");
  write(apps() / "sky" / "sky.jpg", "JPEG BYTES");

  EXPECT_EQ(call("background_list"),
            R"(ok [{"id":"sky/sky","slug":"sky","display_name":"sky","file_name":"sky.png","mime_type":"image/png"},)"
            R"({"id":"sky/sky","slug":"sky","display_name":"sky","file_name":"sky.jpg","mime_type":"image/jpeg"}])");
  // Two images share one id: the first listed answers.
  EXPECT_EQ(call("background_get", {{"id", "sky/sky"}}),
            R"(ok {"id":"sky/sky","mime_type":"image/png","base64":")" + base64::encode("PNG BYTES") + R"("})");
  EXPECT_EQ(call("background_get", {{"id", "sky/none"}}), "err background not found: sky/none");
  EXPECT_EQ(call("background_get", {{"id", "SKY/sky"}}), "err background not found: SKY/sky");
  EXPECT_EQ(call("background_get", nlohmann::json::object()),
            "err invalid args `id` for command `background_get`: command background_get missing required key id");

  // The list is kept until a refresh: a deleted image still lists, and
  // fetching it answers the system's text.
  fs::remove(apps() / "sky" / "backgrounds" / "sky.png");
  {
    log::Capture capture;
    EXPECT_EQ(call("background_get", {{"id", "sky/sky"}}), "err No such file or directory");
    EXPECT_TRUE(capture.contains("background_feature: read " + (apps() / "sky/backgrounds/sky.png").string() +
                                 " failed: No such file or directory"));
  }
  EXPECT_NE(call("background_list").find("sky.png"), std::string::npos);

  EXPECT_EQ(call("background_refresh"), "ok 1");
  EXPECT_EQ(call("background_get", {{"id", "sky/sky"}}),
            R"(ok {"id":"sky/sky","mime_type":"image/jpeg","base64":")" + base64::encode("JPEG BYTES") + R"("})");

  fs::remove_all(apps());
  EXPECT_EQ(call("background_refresh"), "ok 0");
  EXPECT_EQ(call("background_list"), "ok []");
}

TEST_F(BackgroundCommands, APoisonedLockAndAMissingState) {
  try {
    auto guard = state->backgrounds.lock();
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  for (const char* command : {"background_list", "background_refresh"}) {
    EXPECT_EQ(call(command), "err poisoned lock: another task failed inside") << command;
  }
  EXPECT_EQ(call("background_get", {{"id", "x"}}), "err poisoned lock: another task failed inside");

  // Without a registered state the command fails before its body.
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_background_commands(*registry, env()).ok());
  auto bare = talvex::testing::command_app(registry, dir.path() / "other");
  EXPECT_EQ(talvex::testing::call(*bare, "background_list"),
            "err " + commands::state_not_managed("state", "background_list"));
}

}  // namespace
}  // namespace talvex::extensions
