#include "shell/dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "runtime/paths.h"
#include "shell/commands.h"
#include "support/command_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::shell {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

constexpr const char* kId = "com.quentar.talvex";

// A home folder of its own, an empty registry, a fixed clock.
class DroppedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_dropped_paths()->entries.clear();
    fs::create_directories(home());
    context.home = home().string();
    context.own_folders = own_data_folders(runtime::Paths(kId, tmp.path() / "xdg"), context.home);
    context.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  }
  void TearDown() override { lock_dropped_paths()->entries.clear(); }

  fs::path home() const { return tmp.path() / "home"; }
  std::string at(const std::string& rel) const { return (home() / rel).string(); }
  void drop(const std::string& path) {
    auto registry = lock_dropped_paths();
    remember_dropped_path(*registry, path);
  }
  // "ok <reply>" or "err <text>".
  template <typename R>
  static std::string answer(const R& r) {
    if (!r.ok()) return "err " + r.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) {
      return "ok " + *r;
    } else {
      return "ok " + r->dump();
    }
  }
  void set_mtime(const fs::path& file, std::chrono::seconds before_now) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>((context.now - before_now).time_since_epoch());
    struct timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  testing::TempDir tmp{"dropped"};
  DropContext context;
};

std::string not_dropped(const std::string& p) { return "err " + p + " was not dropped on Talvex, so Talvex does not open it"; }
std::string private_(const std::string& p, const std::string& why) {
  return "err " + p + " is private (" + why + "), so Talvex does not read it";
}

TEST_F(DroppedFiles, WhatIsReadAndWhatIsRefused) {
  write_text(home() / "notes.txt", "hello");
  write_text(home() / "Projects/notes.txt", "inside");
  write_text(home() / ".ssh/id_rsa", "key");
  fs::create_directories(home() / "x");
  fs::create_symlink(home() / ".ssh/id_rsa", home() / "to-key");
  fs::create_symlink(home() / "notes.txt", home() / "moved");
  write_text(home() / "Library/Keychains/login.keychain-db", "k");
  write_text(home() / "Server.PEM", "cert");
  write_text(home() / ".env.production", "A=1");
  write_text(home() / "Library/Application Support/com.quentar.talvex/state.json", "{}");
  write_text(home() / "Library/Application Support/com.quentar.talvex-old/state.json", "{}");
  ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::vector<std::string> drops;
    std::string request;
    std::string expected;
    std::function<void()> between = {};
  };
  const std::string notes = base64::encode(std::string("hello"));
  const std::vector<Case> cases{
      {"never dropped", {}, "/etc/hosts", not_dropped("/etc/hosts")},
      {"relative", {"notes.txt"}, "notes.txt", "err not an absolute path: notes.txt"},
      {"dropped file", {at("notes.txt")}, at("notes.txt"), "ok " + notes},
      {"asked by another spelling", {at("notes.txt")}, at("x/../notes.txt"), "ok " + notes},
      {"a folder does not admit its files", {at("Projects")}, at("Projects/notes.txt"), not_dropped(at("Projects/notes.txt"))},
      {"dot-dot into .ssh", {at("x/../.ssh/id_rsa")}, at("x/../.ssh/id_rsa"), private_(at("x/../.ssh/id_rsa"), "SSH keys")},
      {"symlink into .ssh", {at("to-key")}, at("to-key"), private_(at("to-key"), "SSH keys")},
      {"retargeted symlink", {at("moved")}, at("moved"), not_dropped(at("moved")),
       [&] {
         fs::remove(home() / "moved");
         fs::create_symlink(home() / ".ssh/id_rsa", home() / "moved");
       }},
      {"folder rule before extension", {at("Library/Keychains/login.keychain-db")}, at("Library/Keychains/login.keychain-db"),
       private_(at("Library/Keychains/login.keychain-db"), "keychains")},
      {"upper-case extension", {at("Server.PEM")}, at("Server.PEM"), private_(at("Server.PEM"), "a key or certificate")},
      {"environment file", {at(".env.production")}, at(".env.production"),
       private_(at(".env.production"), "an environment file")},
      {"own data", {at("Library/Application Support/com.quentar.talvex/state.json")},
       at("Library/Application Support/com.quentar.talvex/state.json"),
       private_(at("Library/Application Support/com.quentar.talvex/state.json"), "the app's own data")},
      {"own folder's sibling", {at("Library/Application Support/com.quentar.talvex-old/state.json")},
       at("Library/Application Support/com.quentar.talvex-old/state.json"), "ok " + base64::encode(std::string("{}"))},
      {"a folder is not a file", {at("Projects")}, at("Projects"), "err not a file"},
      // Neither waits for a writer nor reads without end.
      {"a FIFO is not a file", {at("pipe")}, at("pipe"), "err not a file"},
      {"a device is not a file", {"/dev/zero"}, "/dev/zero", "err not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lock_dropped_paths()->entries.clear();
    for (const auto& d : c.drops) drop(d);
    if (c.between) c.between();
    EXPECT_EQ(answer(read_dropped_file(context, c.request)), c.expected);
  }
}

TEST_F(DroppedFiles, PrivatePlacesOfLinux) {
  const std::vector<std::pair<const char*, const char*>> places{
      {".local/share/kwalletd/kdewallet.kwl", "keychains"},
      {".local/share/keyrings/login.keyring", "keychains"},
      {".config/opera/Cookies", "browser data"},
      {"snap/firefox/common/places.sqlite", "browser data"},
      {"snap/chromium/common/Cookies", "browser data"},
      {".var/app/org.mozilla.firefox/data", "browser data"},
      {".var/app/com.google.chrome/data", "browser data"},
      {".var/app/org.chromium.chromium/data", "browser data"},
      {".var/app/com.brave.browser/data", "browser data"},
      {".config/1password/settings.json", "a password manager's data"},
      {".config/google-chrome/Default/Cookies", "browser data"},
      {".mozilla/firefox/profiles.ini", "browser data"},
  };
  for (const auto& [rel, reason] : places) {
    SCOPED_TRACE(rel);
    drop(at(rel));
    EXPECT_EQ(answer(inspect_dropped_path(context, at(rel))), private_(at(rel), reason));
  }
  // Parts compare whole: a name that only begins like a private folder is not one.
  EXPECT_EQ(private_reason(home() / ".sshfs/notes.txt", context.own_folders), std::nullopt);
  EXPECT_EQ(private_reason(home() / ".config/opera-notes.txt", context.own_folders), std::nullopt);
}

TEST_F(DroppedFiles, SizeLimitsAndTheKeyMarker) {
  const auto sparse = [&](const char* name, off_t size) {
    write_text(home() / name, "");
    ASSERT_EQ(::truncate((home() / name).c_str(), size), 0);
    drop(at(name));
  };
  sparse("max.bin", 20'971'520);
  sparse("over.bin", 20'971'521);
  sparse("empty.bin", 0);
  const auto max = read_dropped_file(context, at("max.bin"));
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(base64::decode(*max)->size(), 20'971'520u);
  EXPECT_EQ(answer(read_dropped_file(context, at("over.bin"))), "err file too large (20971521 bytes, max 20971520)");
  EXPECT_EQ(answer(read_dropped_file(context, at("empty.bin"))), "ok ");

  // The marker counts only when "PRIVATE KEY" ends within the first 8 KiB.
  const std::string marker = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::size_t last_fit = 8192 - std::string("-----BEGIN OPENSSH PRIVATE KEY").size();
  for (const auto& [offset, refused] : std::vector<std::pair<std::size_t, bool>>{{0, true}, {last_fit, true}, {last_fit + 1, false}}) {
    SCOPED_TRACE(offset);
    write_text(home() / "key.txt", std::string(offset, 'x') + marker + "abc\n");
    drop(at("key.txt"));
    const auto got = answer(read_dropped_file(context, at("key.txt")));
    if (refused) {
      EXPECT_EQ(got, private_(at("key.txt"), "a private key"));
      EXPECT_EQ(answer(resolve_dropped_file(context, at("key.txt"))), private_(at("key.txt"), "a private key"));
    } else {
      EXPECT_EQ(got.substr(0, 3), "ok ");
    }
  }
}

TEST_F(DroppedFiles, InspectCountsAndNames) {
  for (const int n : {3, 30, 700}) {
    SCOPED_TRACE(n);
    const fs::path dir = home() / ("d" + std::to_string(n));
    for (int i = 0; i < n; ++i) write_text(dir / ("f" + std::to_string(i)), "");
    drop(dir.string() + "/");
    const auto info = inspect_dropped_path(context, dir.string() + "/");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["path"], dir.string() + "/");
    EXPECT_EQ((*info)["name"], dir.filename().string());
    EXPECT_EQ((*info)["is_dir"], true);
    EXPECT_EQ((*info)["entry_count"], std::min(n, 500));
    EXPECT_EQ((*info)["entries"].size(), static_cast<std::size_t>(std::min(n, 25)));
  }
  write_text(home() / "a.txt", "a");
  drop(at("a.txt"));
  const nlohmann::ordered_json file_info{{"path", at("a.txt")}, {"name", "a.txt"}, {"is_dir", false},
                                        {"entry_count", 0}, {"entries", nlohmann::json::array()}};
  EXPECT_EQ(answer(inspect_dropped_path(context, at("a.txt"))), "ok " + file_info.dump());
  drop("/");
  EXPECT_EQ((*inspect_dropped_path(context, "/"))["name"], "/");
}

TEST_F(DroppedFiles, ResolveFindsTheSavedFile) {
  const fs::path downloads = home() / "Downloads";
  write_text(home() / "Desktop/shot.png", "desk");
  write_text(home() / "Pictures/shot.png", "pics");

  // By name: Desktop comes before Pictures; the answer can then be read.
  drop(at("gone/shot.png"));
  const auto desktop = fs::canonical(home() / "Desktop/shot.png").string();
  EXPECT_EQ(answer(resolve_dropped_file(context, at("gone/shot.png"))), "ok " + desktop);
  EXPECT_EQ(answer(read_dropped_file(context, desktop)), "ok " + base64::encode(std::string("desk")));

  // By age: the newest picture of the last 90 s, none from the future.
  const std::string not_found = "err couldn't find the dropped file: " + at("gone/thumb") +
                                ". If you dragged a screenshot's floating thumbnail, wait a moment for it to finish "
                                "saving (it lands in Downloads), then drop the saved file.";
  drop(at("gone/thumb"));
  for (const auto& [age, found] : std::vector<std::pair<int, bool>>{{30, true}, {90, true}, {91, false}, {-5, false}}) {
    SCOPED_TRACE(age);
    fs::remove_all(home() / "Desktop");
    fs::remove_all(home() / "Pictures");
    fs::remove_all(downloads);
    write_text(downloads / "Screen Shot.PNG", "png");
    write_text(downloads / "notes.txt", "txt");
    set_mtime(downloads / "Screen Shot.PNG", std::chrono::seconds(age));
    set_mtime(downloads / "notes.txt", std::chrono::seconds(0));
    EXPECT_EQ(answer(resolve_dropped_file(context, at("gone/thumb"))),
              found ? "ok " + fs::canonical(downloads / "Screen Shot.PNG").string() : not_found);
  }

  // A drop deleted since: read and inspect say so, resolve searches for it.
  write_text(home() / "tmp/report.pdf", "pdf");
  drop(at("tmp/report.pdf"));
  fs::remove(home() / "tmp/report.pdf");
  write_text(downloads / "report.pdf", "saved");
  EXPECT_EQ(answer(read_dropped_file(context, at("tmp/report.pdf"))), "err " + at("tmp/report.pdf") + " does not exist (any more)");
  EXPECT_EQ(answer(inspect_dropped_path(context, at("tmp/report.pdf"))), "err " + at("tmp/report.pdf") + " does not exist yet");
  EXPECT_EQ(answer(resolve_dropped_file(context, at("tmp/report.pdf"))),
            "ok " + fs::canonical(downloads / "report.pdf").string());

  // A found file in a private place is refused under the dropped path.
  fs::create_directories(home() / "Downloads");
  fs::create_symlink(home() / ".ssh", downloads / "keys");
  drop(at("gone/keys"));
  fs::create_directories(home() / ".ssh");
  EXPECT_EQ(answer(resolve_dropped_file(context, at("gone/keys"))), private_(at("gone/keys"), "SSH keys"));

  // No home folder is the first answer, even for a relative path.
  context.home.reset();
  EXPECT_EQ(answer(resolve_dropped_file(context, "relative")), "err no home dir");
  context.userprofile = home().string();
  EXPECT_EQ(answer(resolve_dropped_file(context, at("tmp/report.pdf"))),
            "ok " + fs::canonical(downloads / "report.pdf").string());
}

TEST_F(DroppedFiles, RegistryKeepsTheNewest256) {
  write_text(home() / "first.txt", "1");
  drop(at("first.txt"));
  drop(at("first.txt"));
  EXPECT_EQ(lock_dropped_paths()->entries.size(), 1u);
  for (int i = 0; i < 255; ++i) drop(at("n" + std::to_string(i)));
  EXPECT_EQ(answer(read_dropped_file(context, at("first.txt"))), "ok " + base64::encode(std::string("1")));
  drop(at("n255"));
  EXPECT_EQ(answer(read_dropped_file(context, at("first.txt"))), not_dropped(at("first.txt")));
}

TEST_F(DroppedFiles, CommandsAnswerThroughTheDispatch) {
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_shell_commands(*registry).ok());
  auto app = testing::command_app(registry, tmp.path() / "root");
  write_text(home() / "hi.txt", "hello");
  drop(at("hi.txt"));
  EXPECT_EQ(testing::call(*app, "read_dropped_file", {{"path", at("hi.txt")}}), "ok \"aGVsbG8=\"");
  EXPECT_EQ(testing::call(*app, "inspect_dropped_path", {{"path", at("hi.txt")}}),
            "ok {\"path\":\"" + at("hi.txt") + "\",\"name\":\"hi.txt\",\"is_dir\":false,\"entry_count\":0,\"entries\":[]}");
  EXPECT_EQ(testing::call(*app, "resolve_dropped_file", {{"path", at("hi.txt")}}),
            "ok \"" + fs::canonical(home() / "hi.txt").string() + "\"");
}

}  // namespace
}  // namespace talvex::shell
