#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/log.h"
#include "platform/child_process.h"
#include "support/env_path.h"
#include "support/temp_dir.h"
#include "voice/install.h"

namespace talvex::voice {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The maker's download host on loopback: a manifest, program files by
// version, and a count of the program downloads.
struct InstallFixture : ::testing::Test {
  InstallFixture() {
    server.Get("/c/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      if (manifest.empty()) {
        res.status = 503;
        return;
      }
      res.set_content(manifest, "application/json");
    });
    server.Get(R"(/c/versions/([^/]+)/talvex-voice_linux_test)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++downloads;
      last_version = req.matches[1];
      if (cut) {
        res.set_content_provider(1000, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("0123456789", 10);
          return false;
        });
        return;
      }
      const auto it = programs.find(last_version);
      if (it == programs.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop before the loop has begun is lost, and the join would wait forever.
    while (!server.is_running()) std::this_thread::yield();
    settings.base = "http://127.0.0.1:" + std::to_string(port) + "/c";
    settings.platform_tag = "linux_test";
    settings.connect_timeout = std::chrono::milliseconds(2000);
    settings.stall_limit = std::chrono::milliseconds(2000);
    host.env = [this](const std::string& name) -> std::optional<std::string> {
      if (name == kVoiceBinVariable) return override_value;
      return std::nullopt;
    };
    locate_voice_program(record, host.env, dir.path());
  }
  ~InstallFixture() override {
    server.stop();
    thread.join();
  }

  fs::path program() const { return dir.path() / "bin" / "talvex-voice"; }
  fs::path version() const { return dir.path() / "bin" / ".talvex_voice_version"; }
  Result<std::string> install() { return talvex_voice_install(record, host, settings); }
  int hits() {
    std::lock_guard lock(mutex);
    return downloads;
  }

  talvex::testing::TempDir dir;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::string manifest = R"({"version":"1.2.3","notes":"x"})";
  std::map<std::string, std::string> programs = {{"1.2.3", "program 1.2.3"}, {"0.3.0", "program 0.3.0"}};
  bool cut = false;
  int downloads = 0;
  std::string last_version;
  VoiceInstallSettings settings;
  TalvexVoiceRecord record;
  VoiceHost host;
  std::optional<std::string> override_value;
};

TEST_F(InstallFixture, AFreshInstallThenTheSameVersionAgain) {
  log::Capture logs;
  auto answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"status":"stopped","error":null})");
  EXPECT_EQ(read(program()), "program 1.2.3");
  EXPECT_EQ(read(version()), "1.2.3");
  struct stat info;
  ASSERT_EQ(::stat(program().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(logs.contains("[talvex-voice] downloading v1.2.3 from " + settings.base +
                            "/versions/1.2.3/talvex-voice_linux_test"));
  EXPECT_TRUE(logs.contains("[talvex-voice] binary v1.2.3 downloaded to " + program().string()));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(program().parent_path()), fs::directory_iterator()), 2);

  record.status->with([](VoiceProgramStatus& s) { s = VoiceProgramStatus::Error; });
  std::ofstream(version()) << "  1.2.3\n";
  answer = install();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(hits(), 1);
  EXPECT_TRUE(logs.contains("[talvex-voice] binary v1.2.3 already present: " + program().string()));
  EXPECT_EQ(record.status->get(), VoiceProgramStatus::Error);
}

TEST_F(InstallFixture, ADownloadTellsItsBytesAndADownloadThatIsNotNeededTellsNothing) {
  std::vector<std::pair<std::string, std::string>> told;
  host.emit = [&](const std::string& name, std::string payload) -> Status {
    told.emplace_back(name, std::move(payload));
    return {};
  };
  ASSERT_TRUE(install().ok());
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().first, "voice:program-download");
  EXPECT_EQ(told.back().second, R"({"bytes":13,"total":null})");
  told.clear();
  ASSERT_TRUE(install().ok());
  EXPECT_TRUE(told.empty());
  // A cut download ends with no "done" bytes.
  cut = true;
  fs::remove(version());
  EXPECT_FALSE(install().ok());
  for (const auto& [name, payload] : told) EXPECT_NE(payload, R"({"bytes":10,"total":null})") << "a cut download looked complete";
}

TEST_F(InstallFixture, AManifestThatCannotBeReadMeansTheFallbackVersion) {
  for (const char* body : {"", R"({"version":7})", "nope"}) {
    manifest = body;
    fs::remove(version());
    ASSERT_TRUE(install().ok()) << body;
    EXPECT_EQ(last_version, "0.3.0") << body;
    EXPECT_EQ(read(version()), "0.3.0");
  }
}

TEST_F(InstallFixture, FailuresAnswerTheirOwnTexts) {
  programs.clear();
  auto answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(voice_status_snapshot_json(record), R"({"status":"error","error":"Download failed: HTTP 404 Not Found"})");
  EXPECT_FALSE(fs::exists(program()));

  // Early failures do not answer the error an earlier attempt left.
  record.binary_path->with([](fs::path& p) { p.clear(); });
  answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "data dir not set yet");

  std::ofstream(dir.path() / "file") << "x";
  record.binary_path->with([&](fs::path& p) { p = dir.path() / "file" / "bin" / "talvex-voice"; });
  answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("failed to create bin dir: ")) << answer.error();
}

TEST_F(InstallFixture, ACutDownloadLeavesTheInstalledProgramAlone) {
  ASSERT_TRUE(install().ok());
  manifest = R"({"version":"2.0.0"})";
  cut = true;
  auto answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Download failed: ")) << answer.error();
  EXPECT_EQ(read(program()), "program 1.2.3");
  EXPECT_EQ(read(version()), "1.2.3");
  EXPECT_EQ(std::distance(fs::directory_iterator(program().parent_path()), fs::directory_iterator()), 2);
}

TEST_F(InstallFixture, ARunningProgramIsReplacedAndAMissingVersionFileMeansDownload) {
  fs::create_directories(program().parent_path());
  fs::copy_file(talvex::testing::env_path("TALVEX_FAKE_VOICE"), program());
  platform::Command command(program());
  auto running = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(running.ok());
  log::Capture logs;
  auto answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(logs.contains("[talvex-voice] version mismatch (have , want 1.2.3); re-downloading"));
  EXPECT_EQ(read(program()), "program 1.2.3");
  EXPECT_FALSE((*running)->try_wait().value_or(std::nullopt).has_value()) << "the old program runs on";
}

TEST_F(InstallFixture, TheOverrideIsUsedAsIsAndUninstallRemovesBothFiles) {
  override_value = (dir.path() / "mine").string();
  auto answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "install failed");
  std::ofstream(dir.path() / "mine") << "x";
  EXPECT_EQ(install().value_or(""), R"({"status":"stopped","error":null})");
  EXPECT_EQ(hits(), 0);
  log::Capture logs;
  EXPECT_TRUE(talvex_voice_uninstall(record, host).ok());
  EXPECT_TRUE(logs.contains("[talvex-voice] dev override active, skipping uninstall"));
  EXPECT_TRUE(fs::exists(dir.path() / "mine"));

  override_value = "";
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(hits(), 1);
  EXPECT_EQ(talvex_voice_uninstall(record, host).value_or(""), R"({"status":"stopped","error":null})");
  EXPECT_FALSE(fs::exists(program()));
  EXPECT_FALSE(fs::exists(version()));
  // Nothing installed: still a snapshot.
  EXPECT_TRUE(talvex_voice_uninstall(record, host).ok());
  EXPECT_TRUE(logs.contains("[talvex-voice] uninstalled " + program().string()));
}

TEST(VoiceInstall, TheVersionIsOneSegment) {
  VoiceInstallSettings s{"https://h/c", "linux_x86_64"};
  EXPECT_EQ(voice_program_url(s, "1.2.3"), "https://h/c/versions/1.2.3/talvex-voice_linux_x86_64");
  EXPECT_EQ(voice_program_url(s, "../x?y"), "https://h/c/versions/..%2Fx%3Fy/talvex-voice_linux_x86_64");
  EXPECT_EQ(voice_program_url(s, ".."), "https://h/c/versions/%2E%2E/talvex-voice_linux_x86_64");
  EXPECT_EQ(deserialize_latest_json(R"({"version":" 1 "})"), " 1 ");
  EXPECT_EQ(deserialize_latest_json(R"({"v":"1"})"), std::nullopt);
}

}  // namespace
}  // namespace talvex::voice
