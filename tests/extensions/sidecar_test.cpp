#include "extensions/sidecar.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include <csignal>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/log.h"
#include "extensions/host_fixture.h"
#include "support/temp_dir.h"

namespace talvex::extensions {
namespace {

class Sidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = dir_ / "extension-host.sock";
    state_ = std::make_shared<SidecarState>("node", dir_ / "index.js", socket_);
  }

  // A running host: the child, a socket file and a connected client.
  int start_host(const std::string& script) {
    platform::Command command("sh", {"-c", script});
    command.own_group = false;  // as the host is started
    auto child = platform::ChildProcess::spawn(command);
    EXPECT_TRUE(child.ok());
    EXPECT_EQ(platform::LineReader((*child)->take_stdout()).next(), std::optional<std::string>("ready"));
    const int pid = (*child)->pid();
    state_->child = std::move(*child);
    state_->running = true;
    std::ofstream(socket_) << "";
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    state_->client->attach(fds[0]);
    return pid;
  }

  talvex::testing::TempDir temp_{"talvex-sidecar-test"};
  const std::filesystem::path dir_ = temp_.path();
  std::filesystem::path socket_;
  std::shared_ptr<SidecarState> state_;
};

TEST_F(Sidecar, BuiltStopped) {
  EXPECT_EQ(state_->node_path, "node");
  EXPECT_EQ(state_->socket_path, socket_);
  EXPECT_EQ(state_->client->socket_path(), socket_);
  EXPECT_FALSE(is_running(*state_));
  EXPECT_FALSE(state_->client->connected());
}

TEST_F(Sidecar, StopWhenNotRunningSucceedsAndLogsNothing) {
  std::ofstream(socket_) << "";
  log::Capture capture;
  EXPECT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(std::filesystem::exists(socket_)) << "nothing is touched when not running";
}

TEST_F(Sidecar, AHostThatHeedsSigtermIsNotWaitedForTheWholeGrace) {
  const auto marker = dir_ / "terminated";
  const int pid = start_host("trap 'echo > " + marker.string() + "; exit 0' TERM; echo ready; while :; do sleep 0.02; done");
  log::Capture capture;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStopGrace);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the polite signal reached it";
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(is_running(*state_));
  EXPECT_EQ(state_->child, nullptr);
  EXPECT_FALSE(state_->client->connected());
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Stopping extension host sidecar", "Disconnected from extension host",
                                                          "Extension host sidecar stopped"}));
}

TEST_F(Sidecar, AHostThatIgnoresSigtermIsKilledAfterTheGrace) {
  const int pid = start_host("trap '' TERM; echo ready; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kStopGrace);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(is_running(*state_));
}

TEST_F(Sidecar, AFailedStopLeavesTheSlotAndTheFlag) {
  const int pid = start_host("echo ready; exec sleep 30");
  // Reaped behind the handle's back: asking whether it exited now fails.
  ::kill(pid, SIGKILL);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  auto s = stop_extension_host_sidecar(*state_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().find("Failed to"), std::string::npos) << "the system's text alone: " << s.error();
  EXPECT_TRUE(is_running(*state_));
  EXPECT_NE(state_->child, nullptr);
  EXPECT_FALSE(state_->client->connected()) << "the client is already disconnected";
  EXPECT_TRUE(std::filesystem::exists(socket_));
}

TEST_F(Sidecar, RunningWithoutAChildStillClearsTheFlagAndTheSocket) {
  state_->running = true;
  std::ofstream(socket_) << "";
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_FALSE(is_running(*state_));
  EXPECT_FALSE(std::filesystem::exists(socket_));
}



EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SidecarLaunch, ExtensionsFolderAndDebugMode) {
  struct Case {
    std::filesystem::path script;
    std::filesystem::path socket;
    std::optional<std::string> node_env;
    std::filesystem::path extensions;
    bool debug;
  };
  const std::vector<Case> cases = {
      {"/r/extension-host/dist/index.js", "/d/extension-host.sock", std::nullopt, "/r/extension-host/extensions", false},
      {"/r/extension-host/dist/index.js", "/d/extension-host.sock", "development", "/r/extension-host/extensions", true},
      {"/r/extension-host/dist/index.js", "/d/extension-host.sock", "test", "/r/extension-host/extensions", false},
      {"/t/sidecar/extension-host/dist/index.js", "/d/s.sock", std::nullopt, "/t/sidecar/extension-host/extensions", true},
      {"dist/index.js", "/d/s.sock", std::nullopt, "extensions", false},
      {"/index.js", "/d/s.sock", std::nullopt, "/d/extensions", false},
      {"/sidecar.js", "/d/s.sock", std::nullopt, "extensions", true},
      {"/index.js", "/", std::nullopt, "extensions", false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.node_env) env["NODE_ENV"] = *c.node_env;
    SidecarOptions options;
    options.env = environment(env);
    ExtensionHostSidecar sidecar("node", c.script, c.socket, options);
    const HostLaunch launch = host_launch(sidecar);
    EXPECT_EQ(launch.extensions_dir, c.extensions) << c.script;
    EXPECT_EQ(launch.debug, c.debug) << c.script;
    EXPECT_EQ(launch.node_env, c.node_env.value_or("production"));
    EXPECT_EQ(launch.process.stdout_mode, c.debug ? platform::Stdio::Inherit : platform::Stdio::Piped);
    EXPECT_EQ(launch.process.stderr_mode, launch.process.stdout_mode);
    EXPECT_EQ(launch.process.stdin_mode, platform::Stdio::Null);
    EXPECT_FALSE(launch.process.kill_on_drop) << "only a stop ends the host";
    EXPECT_FALSE(launch.process.own_group);
  }
}

class SidecarHost : public test::HostTest {
 protected:
  ExtensionHostSidecar& make(const std::string& mode, std::map<std::string, std::string> env = {}) {
    host_.use_mode(mode);
    SidecarOptions options;
    options.env = environment(std::move(env));
    sidecar_ = host_.sidecar(std::move(options));
    return *sidecar_;
  }
};

TEST_F(SidecarHost, ArgumentsAndEnvironment) {
  const std::vector<std::string> base = {host_.script.string(), "--socket", host_.socket.string(), "--extensionsDir",
                                         (host_.resources / "extension-host" / "extensions").string()};
  struct Case {
    std::optional<std::string> backend;
    bool debug;
    std::vector<std::string> tail;
  };
  const std::vector<Case> cases = {
      {"http://backend.test", false, {"--backendUrl", "http://backend.test"}},
      {"", false, {"--loadFromBackend=false"}},
      {std::nullopt, false, {"--loadFromBackend=false"}},
      {"http://backend.test", true, {"--debug", "--backendUrl", "http://backend.test"}},
      {"", true, {"--debug"}},
      {std::nullopt, true, {"--debug"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.backend) env["EXTENSION_HOST_BACKEND_URL"] = *c.backend;
    if (c.debug) env["NODE_ENV"] = "development";
    auto& sidecar = make("", env);
    ASSERT_TRUE(start_extension_host_sidecar(sidecar).ok());
    ASSERT_TRUE(stop_extension_host_sidecar(sidecar).ok());
    const auto launches = host_.launches();
    ASSERT_EQ(launches.size(), 1u);
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(launches[0]["argv"].get<std::vector<std::string>>(), expected) << c.backend.value_or("(unset)");
    const auto& child_env = launches[0]["env"];
    EXPECT_EQ(child_env["NODE_ENV"], c.debug ? "development" : "production");
    EXPECT_EQ(child_env["INNGEST_EVENT_KEY"], "dev");
    EXPECT_EQ(child_env["INNGEST_SIGNING_KEY"], "dev");
    EXPECT_EQ(child_env["INNGEST_ENVIRONMENT"], "development");
    EXPECT_EQ(child_env["INNGEST_BASE_URL"], "http://127.0.0.1:8288");
    EXPECT_EQ(child_env["INNGEST_CLIENT_ID"], "talvex-desktop-app-client");
    EXPECT_TRUE(child_env.contains("PATH")) << "our own environment goes along";
    std::filesystem::remove(host_.record);
  }

  // Set but empty is passed on empty, not replaced by the default.
  std::map<std::string, std::string> empty;
  for (const char* name : {"NODE_ENV", "INNGEST_EVENT_KEY", "INNGEST_SIGNING_KEY", "INNGEST_ENVIRONMENT",
                           "INNGEST_BASE_URL", "INNGEST_CLIENT_ID"}) {
    empty[name] = "";
  }
  auto& sidecar = make("", empty);
  ASSERT_TRUE(start_extension_host_sidecar(sidecar).ok());
  const auto child_env = host_.launches().at(0)["env"];
  for (const auto& entry : empty) EXPECT_EQ(child_env[entry.first], "") << entry.first;
}

TEST_F(SidecarHost, TwoConcurrentStartsSpawnOneHost) {
  auto& sidecar = make("");
  log::Capture capture;
  auto a = std::async(std::launch::async, [&] { return start_extension_host_sidecar(sidecar); });
  auto b = std::async(std::launch::async, [&] { return start_extension_host_sidecar(sidecar); });
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_EQ(host_.launches().size(), 1u);
  EXPECT_TRUE(capture.contains("Extension host already running"));
  EXPECT_TRUE(is_running(sidecar));
  EXPECT_TRUE(sidecar.client->connected());
}

TEST_F(SidecarHost, AHostThatNeverBindsTimesOutAndLeavesNothingBehind) {
  // A stale socket file from a crashed run must not pass for the new host's.
  std::ofstream(host_.socket) << "";
  auto& sidecar = make("nobind");
  auto s = start_extension_host_sidecar(sidecar);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Timeout waiting for extension host socket");
  EXPECT_EQ(host_.sleeps.load(), kSocketPolls - 1);
  const int pid = host_.child_pid.load();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1) << "the half-started host was ended and reaped";
  EXPECT_FALSE(is_running(sidecar));
  EXPECT_EQ(sidecar.child, nullptr);
  EXPECT_FALSE(std::filesystem::exists(host_.socket));

  host_.use_mode("");
  ASSERT_TRUE(start_extension_host_sidecar(sidecar).ok()) << "the next start spawns afresh";
  EXPECT_NE(sidecar.child->pid(), pid);
  EXPECT_TRUE(sidecar.client->connected());
}

TEST_F(SidecarHost, AHostThatExitsAtOnceIsSeenAtTheNextPoll) {
  auto& sidecar = make("exit:3");
  auto s = start_extension_host_sidecar(sidecar);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Extension host exited with status: 3");
  EXPECT_LE(host_.sleeps.load(), 1);
  EXPECT_FALSE(is_running(sidecar));
}

TEST_F(SidecarHost, StartFailuresBeforeTheSpawn) {
  std::filesystem::remove(host_.script);
  SidecarOptions options;
  options.env = environment({});
  ExtensionHostSidecar missing_script(host_.node, host_.script, host_.socket, options);
  EXPECT_EQ(start_extension_host_sidecar(missing_script).error(), "Extension host script not found: " + host_.script.string());

  host_.use_mode("");
  ExtensionHostSidecar missing_node(host_.root / "no-node", host_.script, host_.socket, options);
  EXPECT_EQ(start_extension_host_sidecar(missing_node).error(), "Failed to spawn extension host: No such file or directory");
  EXPECT_FALSE(is_running(missing_node));
}

TEST_F(SidecarHost, AHostThatIgnoresSigtermIsKilled) {
  auto& sidecar = make("ignore-term");
  ASSERT_TRUE(start_extension_host_sidecar(sidecar).ok());
  const int pid = host_.launches().at(0)["pid"].get<int>();
  ASSERT_TRUE(stop_extension_host_sidecar(sidecar).ok());
  EXPECT_EQ(::kill(pid, 0), -1);
  bool saw_term = false;
  for (const auto& r : host_.records()) saw_term = saw_term || r.contains("signal");
  EXPECT_TRUE(saw_term) << "it was asked first";
  EXPECT_FALSE(std::filesystem::exists(host_.socket));
}

TEST_F(SidecarHost, AFloodingHostNeverBlocksAndItsBadBytesAreReplaced) {
  auto& sidecar = make("flood");
  log::Capture capture;
  auto s = start_extension_host_sidecar(sidecar);
  ASSERT_TRUE(s.ok()) << s.error();
  const std::string line = "flood \xC3\xBF\xC3\xBE line \xEF\xBF\xBD(";
  // Until both pipes were read to the end of the flood.
  ASSERT_TRUE(test::eventually([&] {
    int done = 0;
    for (const auto& r : capture.records()) done += r.message == "flood done";
    return done == 2;
  }));
  bool info = false, error = false;
  for (const auto& r : capture.records()) {
    if (r.message != line) continue;
    info = info || r.level == log::Level::Info;
    error = error || r.level == log::Level::Error;
  }
  EXPECT_TRUE(info);
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace talvex::extensions
