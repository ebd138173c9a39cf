#include "agent/install.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "agent/local_agent.h"
#include "common/file_io.h"
#include "common/log.h"
#include "download_host.h"
#include "fake_agent.h"

namespace talvex::agent {
namespace {

using namespace testing;

const std::string kDigest(64, 'a');

TEST(Checksums, WhichLineNamesTheFile) {
  struct Case {
    std::string list;
    std::optional<std::string> expected;
  };
  const std::string upper(64, 'A');
  const std::vector<Case> cases = {
      {kDigest + "  cli_t\n", kDigest},
      {upper + " cli_t\n", kDigest},
      {kDigest + " **cli_t\n", kDigest},
      {kDigest.substr(1) + " cli_t\n", std::nullopt},
      {kDigest + " cli_t.sig\n", std::nullopt},
      {std::string(63, 'a') + "g cli_t\n", std::nullopt},
      {"cli_t\n" + kDigest + " other\n", std::nullopt},
      {kDigest.substr(1) + " cli_t\n" + std::string(64, 'b') + "\tcli_t", std::string(64, 'b')},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_checksum(c.list, "cli_t"), c.expected) << c.list;
}

TEST(Checksums, DownloadAddressesMustBeHttpsOrLoopback) {
  for (const char* ok : {"https://dl.example/x", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:9"}) {
    EXPECT_TRUE(check_download_base(ok).ok()) << ok;
  }
  for (const char* bad : {"http://dl.example/x", "ftp://127.0.0.1/x", "file:///tmp/x", "nonsense"}) {
    EXPECT_FALSE(check_download_base(bad).ok()) << bad;
  }
  for (const char* unset : {"https://downloads.hexarn.invalid/_connectors/cli", "https://invalid/x"}) {
    EXPECT_EQ(check_download_base(unset).error(), "no download address is set for the agent tool") << unset;
  }
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class Install : public ::testing::Test {
 protected:
  std::shared_ptr<HexarnLocalState> make_state(AgentHost host = quick_host()) {
    host.settings.platform_tag = "linux_test";
    host.settings.download_base = downloads.base();
    auto s = std::make_shared<HexarnLocalState>(std::move(host));
    s->executable_path->with([&](std::filesystem::path& p) { p = exe(); });
    return s;
  }
  std::filesystem::path exe() const { return root.path() / "bin" / "hexarn"; }
  void old_copy(const std::string& version) {
    std::filesystem::create_directories(exe().parent_path());
    std::ofstream(exe()) << "old";
    std::ofstream(exe().parent_path() / ".hexarn_version") << version;
  }
  std::string file(const std::filesystem::path& path) const { return read_file(path).value(); }
  std::string version_file() const { return file(exe().parent_path() / ".hexarn_version"); }

  talvex::testing::TempDir root{"talvex-install"};
  DownloadHost downloads{"linux_test"};
};

TEST_F(Install, FromNothing) {
  auto state = make_state();
  log::Capture logs;
  ASSERT_TRUE(ensure_agent_binary(*state));
  EXPECT_EQ(file(exe()), downloads.payload());
  struct stat info {};
  ASSERT_EQ(::stat(exe().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(version_file(), "2.20.60");
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
  EXPECT_TRUE(logs.contains("[hexarn-local] no binary on disk; downloading v2.20.60"));
  EXPECT_TRUE(logs.contains("[hexarn-local] binary v2.20.60 installed at " + exe().string()));
}

TEST_F(Install, ThePinnedVersionWithALineEndSendsNothing) {
  old_copy("2.20.60\n");
  auto state = make_state();
  EXPECT_TRUE(ensure_agent_binary(*state));
  EXPECT_EQ(downloads.checksum_requests.load() + downloads.binary_requests.load(), 0);
  EXPECT_EQ(file(exe()), "old");
}

TEST_F(Install, A404WithAndWithoutAnOlderCopy) {
  downloads.answer_404();
  {
    auto state = make_state();
    EXPECT_FALSE(ensure_agent_binary(*state));
    EXPECT_EQ(state->status->get(), AgentRunState::Error);
    EXPECT_EQ(state->last_error->get(),
              "Download failed: " + downloads.folder() + "/checksums.txt: HTTP 404 Not Found");
  }
  old_copy("2.20.59");
  auto state = make_state();
  log::Capture logs;
  EXPECT_TRUE(ensure_agent_binary(*state));
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
  EXPECT_EQ(state->last_error->get(), std::nullopt);
  EXPECT_EQ(file(exe()), "old");
  EXPECT_TRUE(logs.contains("[hexarn-local] upgrading hexarn 2.20.59 -> v2.20.60"));
}

TEST_F(Install, AWrongDigestKeepsTheOldCopy) {
  downloads.serve_wrong_bytes();
  std::filesystem::create_directories(exe().parent_path());
  std::ofstream(exe()) << "old";  // no version file: an upgrade from ""
  auto state = make_state();
  log::Capture logs;
  EXPECT_TRUE(ensure_agent_binary(*state));
  EXPECT_EQ(file(exe()), "old");
  EXPECT_FALSE(std::filesystem::exists(exe().parent_path() / ".hexarn_version"));
  EXPECT_TRUE(logs.contains("[hexarn-local] upgrading hexarn  -> v2.20.60"));
  const std::string digest = sha256_hex(downloads.payload());
  EXPECT_TRUE(logs.contains("[hexarn-local] upgrade to v2.20.60 failed (cli_linux_test checksum mismatch (expected " +
                            digest + ", got " + sha256_hex(downloads.payload() + "x") + ")); keeping installed "));
}

TEST_F(Install, AFileNotListedFails) {
  downloads.set_checksums(kDigest + " cli_other\n");
  auto state = make_state();
  EXPECT_FALSE(ensure_agent_binary(*state));
  EXPECT_EQ(state->last_error->get(), "Download failed: cli_linux_test is not listed in checksums.txt");
  EXPECT_EQ(downloads.binary_requests.load(), 0);
}

TEST_F(Install, ConcurrentInstallsDownloadOnce) {
  auto state = make_state();
  auto first = std::async(std::launch::async, [&] { return ensure_agent_binary(*state); });
  auto second = std::async(std::launch::async, [&] { return ensure_agent_binary(*state); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(downloads.checksum_requests.load(), 1);
  EXPECT_EQ(downloads.binary_requests.load(), 1);
  EXPECT_EQ(file(exe()), downloads.payload());
}

TEST_F(Install, AStallGivesUp) {
  downloads.stall();
  AgentHost host = quick_host();
  host.settings.download_low_speed_time = std::chrono::seconds(1);
  auto state = make_state(std::move(host));
  auto done = std::async(std::launch::async, [&] { return ensure_agent_binary(*state); });
  EXPECT_TRUE(eventually([&] { return downloads.binary_requests.load() == 1; }));
  EXPECT_EQ(state->status->get(), AgentRunState::Downloading);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(state->status->get(), AgentRunState::Error);
  EXPECT_TRUE(state->last_error->get()->starts_with("Download failed: " + downloads.folder() + "/cli_linux_test: "))
      << *state->last_error->get();
}

TEST_F(Install, AStartFromAnEmptyRootRuns) {
  auto state = make_state();
  spawn_local_agent(*state);
  EXPECT_EQ(state->status->get(), AgentRunState::Running);
  stop_local_agent(*state);
  state->executable_path->with([](std::filesystem::path& p) { p.clear(); });
  log::Capture logs;
  spawn_local_agent(*state);
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
  EXPECT_TRUE(logs.contains("[hexarn-local] data dir not set yet"));
}

TEST(FindAgentBinary, InOrder) {
  talvex::testing::TempDir root{"talvex-find"};
  const auto place = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  };
  const EnvReader no_home = table_env({{"HOME", std::nullopt}});
  EXPECT_EQ(find_agent_binary(nullptr, std::nullopt, no_home), std::nullopt);
  const auto home_copy = place(root.path() / "home" / ".hexarn" / "bin" / "hexarn");
  const EnvReader home = table_env({{"HOME", (root.path() / "home").string()}});
  EXPECT_EQ(find_agent_binary(nullptr, root.path() / "data", home), home_copy);
  const auto data_copy = place(root.path() / "data" / "bin" / "hexarn");
  EXPECT_EQ(find_agent_binary(nullptr, root.path() / "data", home), data_copy);
  HexarnLocalState state(quick_host());
  const auto held = place(root.path() / "held");
  state.executable_path->with([&](std::filesystem::path& p) { p = held; });
  EXPECT_EQ(find_agent_binary(&state, root.path() / "data", home), held);
}

}  // namespace
}  // namespace talvex::agent
