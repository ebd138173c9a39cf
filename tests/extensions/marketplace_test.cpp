// The marketplace commands through the dispatch: install from a base64 zip,
// list what is installed, uninstall; files only, in a temporary data root.

#include "extensions/marketplace.h"

#include <unistd.h>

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
#include "zip_fixture.h"

namespace talvex::extensions {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipEntry;

using talvex::testing::call;
constexpr auto write = talvex::testing::write_text;
constexpr auto read = talvex::testing::read_text;

// Every file below `folder` by relative path, with its bytes.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    out[rel] = e.is_directory() ? "<dir>" : read(e.path());
  }
  return out;
}

class Marketplace : public ::testing::Test {
 protected:
  void SetUp() override { build({}); }

  void build(ArchiveLimits limits) {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_marketplace_commands(*registry, limits).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
  }

  fs::path data() const { return dir.path() / "root" / "data"; }
  fs::path root() const { return data() / "extensions"; }

  std::string install(const std::string& slug, const std::string& zip) {
    return call(*app, "marketplace_extension_install_from_zip", {{"slug", slug}, {"zipBase64", base64::encode(zip)}});
  }
  std::string list() { return call(*app, "marketplace_extension_list_installed"); }
  std::string uninstall(const std::string& slug) {
    return call(*app, "marketplace_extension_uninstall", {{"slug", slug}});
  }
  std::string installed(const std::string& slug, const std::string& relative, int files) const {
    nlohmann::ordered_json v;
    v["slug"] = slug;
    v["install_dir"] = (root() / relative).string();
    v["files_written"] = files;
    return "ok " + v.dump();
  }
  std::string uninstalled(const std::string& slug, bool removed, const std::string& relative) const {
    nlohmann::ordered_json v;
    v["slug"] = slug;
    v["removed"] = removed;
    v["install_dir"] = (root() / relative).string();
    return "ok " + v.dump();
  }

  talvex::testing::TempDir dir;
  std::unique_ptr<runtime::App> app;
};

const std::string kManifest = R"({"name":"notes","version":"1.0.0"})";

TEST_F(Marketplace, SlugRuleOfInstallAndUninstall) {
  const std::string zip = make_zip({{"package.json", kManifest}});
  struct Case {
    std::string slug;
    std::string install;    // error text, or "" for success
    std::string uninstall;  // error text, or "" for success
  };
  const std::string two = "slug must be 'publisher/name', got: ";
  const std::string segments = "slug segments must match [A-Za-z0-9_.-]: ";
  const std::string segment = "slug segment must match [A-Za-z0-9_.-]: ";
  const std::vector<Case> cases = {
      {"", "slug cannot be empty", "slug cannot be empty"},
      {" \t\u3000", "slug cannot be empty", "slug cannot be empty"},
      {"acme/notes/extra", two + "acme/notes/extra", two + "acme/notes/extra"},
      {"acme", two + "acme", ""},
      {"acme//notes", two + "acme//notes", two + "acme//notes"},
      {"/notes", segments + "/notes", segments + "/notes"},
      {"acme/..", segments + "acme/..", segments + "acme/.."},
      {"acme/no tes", segments + "acme/no tes", segments + "acme/no tes"},
      {"acme/n\u00f6tes", segments + "acme/n\u00f6tes", segments + "acme/n\u00f6tes"},
      {"..", two + "..", segment + ".."},
      {"a b", two + "a b", segment + "a b"},
      {" acme/notes ", "", ""},
      {"A_c.m-e/x.y_Z-9", "", ""},
  };
  for (const Case& c : cases) {
    const std::string i = install(c.slug, zip);
    if (c.install.empty()) {
      EXPECT_TRUE(i.starts_with("ok ")) << c.slug << ": " << i;
    } else {
      EXPECT_EQ(i, "err " + c.install) << c.slug;
    }
    const std::string u = uninstall(c.slug);
    if (c.uninstall.empty()) {
      EXPECT_TRUE(u.starts_with("ok ")) << c.slug << ": " << u;
    } else {
      EXPECT_EQ(u, "err " + c.uninstall) << c.slug;
    }
  }
}

TEST_F(Marketplace, InstallAnswersTheSlugAsSentAndWritesIntoPublisherAndName) {
  const std::string zip = make_zip({{"package.json", kManifest}, {"lib/x/y.js", "code"}});
  EXPECT_EQ(install(" acme/notes ", zip), installed(" acme/notes ", "acme/notes", 2));
  EXPECT_EQ(read(root() / "acme/notes/package.json"), kManifest);
  EXPECT_EQ(read(root() / "acme/notes/lib/x/y.js"), "code");
}

TEST_F(Marketplace, ArchiveShapes) {
  std::string crc = make_zip({{"a.txt", "fine"}, {"docs/b.txt", "CRC-CHECKED-CONTENT", ZIP_CM_STORE}});
  crc[crc.find("CRC-CHECKED")] ^= 0x20;

  // A small declared size for an entry that inflates far past the cap.
  std::string bomb = make_zip({{"big.bin", std::string(300'000, 'a')}});
  testing::patch_u32(bomb, 22, 24, 10);

  struct Case {
    std::string name;
    std::string payload;  // base64
    std::string answer;   // "files N" with what must stand then, or the error
    std::map<std::string, std::string> files = {};
  };
  const std::vector<Case> cases = {
      {"unsafe names skipped",
       base64::encode(make_zip({{"../evil.txt", "x"}, {"/etc/evil", "x"}, {"a/../../evil", "x"}, {"ok.txt", "y"}})),
       "files 1",
       {{"ok.txt", "y"}}},
      {"dot components dropped", base64::encode(make_zip({{"./docs/./readme.md", "hi"}})), "files 1",
       {{"docs", "<dir>"}, {"docs/readme.md", "hi"}}},
      {"folders only", base64::encode(make_zip({{"assets", "", ZIP_CM_DEFLATE, false, true},
                                                {"assets/img", "", ZIP_CM_DEFLATE, false, true}})),
       "files 0",
       {{"assets", "<dir>"}, {"assets/img", "<dir>"}}},
      {"deep parents made", base64::encode(make_zip({{"lib/x/y.js", "z"}})), "files 1",
       {{"lib", "<dir>"}, {"lib/x", "<dir>"}, {"lib/x/y.js", "z"}}},
      {"a backslash is an ordinary byte", base64::encode(make_zip({{"a\\b.txt", "q"}})), "files 1",
       {{"a\\b.txt", "q"}}},
      {"flipped CRC", base64::encode(crc), "read docs/b.txt: CRC error"},
      {"bzip2", base64::encode(make_zip({{"a.txt", "x", ZIP_CM_BZIP2}})),
       "zip entry 0: Compression method not supported"},
      {"encrypted", base64::encode(make_zip({{"a.txt", "x", ZIP_CM_DEFLATE, true}})),
       "zip entry 0: Encryption method not supported"},
      {"declared small, inflates past the cap", base64::encode(bomb), "read big.bin: larger than 100000 bytes"},
      {"too many entries", base64::encode(make_zip({{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}})),
       "open zip: too many entries (5, at most 4)"},
      {"the whole archive beyond the cap",
       base64::encode(make_zip({{"a", std::string(90'000, 'a')}, {"b", std::string(90'000, 'b')},
                                {"c", std::string(90'000, 'c')}})),
       "read c: archive expands beyond 200000 bytes"},
      {"not an archive", base64::encode("this is not a zip file at all, not even close"), "open zip: Not a zip archive"},
      {"empty payload", "", "empty zip payload"},
      {"bad base64", "abc", "invalid base64: invalid padding"},
      {"bad base64 symbol", "ab-d", "invalid base64: invalid symbol '-' at offset 2"},
  };
  build({.max_entries = 4, .max_entry_bytes = 100'000, .max_total_bytes = 200'000});
  for (const Case& c : cases) {
    log::Capture capture;
    const std::string got =
        call(*app, "marketplace_extension_install_from_zip", {{"slug", "acme/notes"}, {"zipBase64", c.payload}});
    if (c.answer.starts_with("files ")) {
      EXPECT_EQ(got, installed("acme/notes", "acme/notes", std::stoi(c.answer.substr(6)))) << c.name;
      EXPECT_EQ(tree(root() / "acme/notes"), c.files) << c.name;
    } else {
      EXPECT_EQ(got, "err " + c.answer) << c.name;
      EXPECT_FALSE(fs::exists(root() / "acme/notes")) << c.name << ": a failed first install leaves nothing";
    }
    // Nothing above the install folder was written, and no staging is left.
    EXPECT_FALSE(fs::exists(data() / "evil.txt") || fs::exists(root() / "evil.txt") ||
                 fs::exists(root() / "acme/evil.txt") || fs::exists(root() / "acme/evil"))
        << c.name;
    EXPECT_TRUE(tree(data() / ".extensions-staging").empty()) << c.name;
    if (c.name == "unsafe names skipped") {
      std::vector<std::string> rejected;
      for (const auto& r : capture.records()) {
        if (r.message != "rejecting unsafe zip entry") continue;
        EXPECT_EQ(r.level, log::Level::Warn);
        ASSERT_EQ(r.fields.size(), 1u);
        EXPECT_EQ(r.fields[0].key, "entry");
        rejected.push_back(r.fields[0].value);
      }
      EXPECT_EQ(rejected, (std::vector<std::string>{"../evil.txt", "/etc/evil", "a/../../evil"}));
    }
    (void)uninstall("acme/notes");
  }
}

TEST_F(Marketplace, ReinstallReplacesTheWholeFolder) {
  ASSERT_TRUE(install("acme/notes", make_zip({{"package.json", kManifest}, {"old.txt", "1"}})).starts_with("ok "));
  ASSERT_TRUE(install("acme/notes", make_zip({{"package.json", kManifest}, {"new.txt", "2"}})).starts_with("ok "));
  EXPECT_EQ(tree(root() / "acme/notes"),
            (std::map<std::string, std::string>{{"new.txt", "2"}, {"package.json", kManifest}}));
}

TEST_F(Marketplace, AFailingArchiveLeavesTheInstalledVersionByteForByte) {
  ASSERT_TRUE(install("acme/notes", make_zip({{"package.json", kManifest}, {"lib/a.js", "a"}})).starts_with("ok "));
  const auto before = tree(root() / "acme/notes");
  std::string crc = make_zip({{"first.txt", "written before the fault"}, {"b.txt", "CRC-CHECKED", ZIP_CM_STORE}});
  crc[crc.find("CRC-CHECKED")] ^= 0x20;
  EXPECT_EQ(install("acme/notes", crc), "err read b.txt: CRC error");
  EXPECT_EQ(install("acme/notes", "not a zip"), "err open zip: Not a zip archive");
  EXPECT_EQ(tree(root() / "acme/notes"), before);
  EXPECT_TRUE(tree(data() / ".extensions-staging").empty());
}

TEST_F(Marketplace, ALinkAtTheInstallPathIsReplacedAndItsTargetUntouched) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  write(elsewhere / "keep.txt", "mine");
  fs::create_directories(root() / "acme");
  fs::create_directory_symlink(elsewhere, root() / "acme/notes");
  ASSERT_TRUE(install("acme/notes", make_zip({{"package.json", kManifest}})).starts_with("ok "));
  EXPECT_FALSE(fs::is_symlink(root() / "acme/notes"));
  EXPECT_EQ(tree(root() / "acme/notes"), (std::map<std::string, std::string>{{"package.json", kManifest}}));
  EXPECT_EQ(tree(elsewhere), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));

  // A dangling link is moved aside too.
  fs::create_directory_symlink(dir.path() / "gone", root() / "acme/other");
  ASSERT_TRUE(install("acme/other", make_zip({{"package.json", kManifest}})).starts_with("ok "));
  EXPECT_EQ(read(root() / "acme/other/package.json"), kManifest);
}

TEST_F(Marketplace, LeftoversOfAnInterruptedInstallAreCleared) {
  write(data() / ".extensions-staging/0123456789abcdef/package.json", "half");
  write(data() / ".extensions-staging/feedfacefeedface.old/x", "old");
  ASSERT_TRUE(install("acme/notes", make_zip({{"package.json", kManifest}})).starts_with("ok "));
  EXPECT_TRUE(tree(data() / ".extensions-staging").empty());
}

TEST_F(Marketplace, ListReadsEachManifest) {
  EXPECT_EQ(list(), "ok []");
  write(root() / "acme/notes/package.json",
        R"({"name":"Notes","displayName":5,"version":"1.2.0","description":"d","publisher":"acme",)"
        R"("contributes":{"themes":[],"backgrounds":{}}})");
  write(root() / "solo/package.json", "this is not JSON");
  write(root() / "named/package.json", R"({"name":"Named","displayName":"Shown","contributes":[1]})");
  write(root() / "empty/sub/readme.md", "no manifest anywhere");
  write(root() / "stray.txt", "a file at the top");

  auto value = nlohmann::json::parse(list().substr(3));
  std::map<std::string, nlohmann::json> by_slug;
  for (const auto& e : value) by_slug[e["slug"].get<std::string>()] = e;
  ASSERT_EQ(by_slug.size(), 3u) << value.dump();
  const auto notes = R"({"slug":"acme/notes","install_dir":")" + (root() / "acme/notes").string() +
                     R"(","version":"1.2.0","display_name":"Notes","description":"d","publisher":"acme",)"
                     R"("contributes":["backgrounds","themes"]})";
  const auto solo = R"({"slug":"solo","install_dir":")" + (root() / "solo").string() +
                    R"(","version":null,"display_name":null,"description":null,"publisher":null,"contributes":[]})";
  const std::string text = list();
  EXPECT_NE(text.find(notes), std::string::npos) << text;
  EXPECT_NE(text.find(solo), std::string::npos) << text;
  EXPECT_EQ(by_slug["named"]["display_name"], "Shown");
  EXPECT_EQ(by_slug["named"]["contributes"], nlohmann::json::array());
}

TEST_F(Marketplace, ListOfARootThatCannotBeListed) {
  write(root(), "a file where the folder should be");
  EXPECT_EQ(list(), "err read " + root().string() + ": Not a directory");
}

TEST_F(Marketplace, Uninstall) {
  const std::string zip = make_zip({{"package.json", kManifest}});
  EXPECT_EQ(uninstall("acme/notes"), uninstalled("acme/notes", false, "acme/notes"));
  ASSERT_TRUE(install("acme/notes", zip).starts_with("ok "));
  ASSERT_TRUE(install("acme/todo", zip).starts_with("ok "));

  EXPECT_EQ(uninstall(" acme/notes "), uninstalled(" acme/notes ", true, "acme/notes"));
  EXPECT_TRUE(fs::is_directory(root() / "acme")) << "one of two removed: the publisher folder stays";
  EXPECT_TRUE(uninstall("acme/todo").starts_with("ok "));
  EXPECT_FALSE(fs::exists(root() / "acme")) << "the last one removed: so is the empty publisher folder";

  ASSERT_TRUE(install("acme/notes", zip).starts_with("ok "));
  ASSERT_TRUE(install("acme/todo", zip).starts_with("ok "));
  EXPECT_EQ(uninstall("acme"), uninstalled("acme", true, "acme"));
  EXPECT_FALSE(fs::exists(root() / "acme"));
  EXPECT_TRUE(fs::is_directory(root())) << "the root itself is never removed";

  // A link in the extension's place goes as a link.
  const fs::path elsewhere = dir.path() / "elsewhere";
  write(elsewhere / "keep.txt", "mine");
  fs::create_directory_symlink(elsewhere, root() / "linked");
  EXPECT_TRUE(uninstall("linked").find(R"("removed":true)") != std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked")));
  EXPECT_EQ(read(elsewhere / "keep.txt"), "mine");
}

TEST_F(Marketplace, MissingArgumentsFailBeforeAnyWork) {
  EXPECT_EQ(call(*app, "marketplace_extension_install_from_zip", {{"slug", "acme/notes"}}),
            "err invalid args `zipBase64` for command `marketplace_extension_install_from_zip`: "
            "command marketplace_extension_install_from_zip missing required key zipBase64");
  EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
}  // namespace talvex::extensions
