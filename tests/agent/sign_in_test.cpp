#include "agent/sign_in.h"

#include <future>

#include <gtest/gtest.h>
#include <httplib.h>

#include "agent/commands.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "agent_app.h"
#include "fake_agent.h"
#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

platform::ExitStatus exited(int code) { return platform::ExitStatus{code, std::nullopt}; }

TEST(SignInAnswer, MessagesByOutcome) {
  struct Case {
    platform::ExitStatus status;
    std::string out, err;
    std::string message;
  };
  std::string ten;
  for (int i = 1; i <= 9; ++i) ten += "line " + std::to_string(i) + "\n";
  ten += "\n";
  const std::vector<Case> cases = {
      {exited(0), ten, "", "line 5\nline 6\nline 7\nline 8\nline 9"},
      {exited(0), "a\r\nb\r\n", "", "a\nb"},
      {exited(0), "  \n\n", "", "Login complete."},
      {exited(0), "", "", "Login complete."},
      {exited(1), "  denied by the user\n", "", "denied by the user"},
      {exited(1), "out", "err", "err\nout"},
      {exited(1), "", "", "hexarn auth login failed (exit exit status: 1)"},
      {platform::ExitStatus{std::nullopt, 9}, "", "", "hexarn auth login failed (exit signal: 9 (SIGKILL))"},
  };
  const EnvReader env = table_env({{"HEXARN_AUTH_PATH", std::nullopt}, {"HOME", "/home/u"}});
  for (const auto& c : cases) {
    const auto answer = sign_in_answer(c.status, c.out, c.err, env);
    EXPECT_EQ(answer["message"], c.message) << c.out;
    EXPECT_EQ(answer["success"], c.status.success());
  }
  EXPECT_EQ(sign_in_answer(exited(0), "", "", env).dump(),
            R"({"success":true,"message":"Login complete.","auth_path":"/home/u/.hexarn-auth.json"})");
}

TEST(SignInAnswer, WhereTheSignInIsKept) {
  EXPECT_EQ(agent_auth_path(table_env({{"HEXARN_AUTH_PATH", "/x/auth.json"}, {"HOME", "/home/u"}})), "/x/auth.json");
  EXPECT_EQ(agent_auth_path(table_env({{"HEXARN_AUTH_PATH", ""}, {"HOME", "/home/u"}})), "");
  EXPECT_EQ(agent_auth_path(table_env({{"HEXARN_AUTH_PATH", std::nullopt}, {"HOME", std::nullopt}})), std::nullopt);
  EXPECT_EQ(run_agent_sign_in(std::nullopt, table_env({})).error(),
            "hexarn binary not found — run the app once to install it.");
}

// A stand-in for the browser sign-in: its one request is held until the
// test lets it go.
class HeldSignIn {
 public:
  HeldSignIn() {
    server_.Get("/signed-in", [this](const httplib::Request&, httplib::Response& res) {
      arrived_.set_value();
      release_.get_future().wait();
      res.set_content("ok", "text/plain");
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HeldSignIn() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/signed-in"; }
  std::promise<void> arrived_;
  std::promise<void> release_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(SignInCommand, StaysPendingUntilTheUserHasSignedIn) {
  HeldSignIn browser;
  FakeAgent fake(json{{"auth", {{{"get", browser.url()}}, {{"out", "Signed in as ada"}}, {{"out", ""}}}}});
  auto state = state_for(fake, quick_host({{"HEXARN_AUTH_PATH", "/tmp/auth.json"}}));
  auto app = agent_app(state, fake.root() / "app");

  auto answer = std::async(std::launch::async, [&] { return runtime::test::invoke(*app, "hexarn_auth_login"); });
  browser.arrived_.get_future().wait();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  browser.release_.set_value();
  const auto got = answer.get();
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, R"({"success":true,"message":"Signed in as ada","auth_path":"/tmp/auth.json"})");
  const auto launches = fake.launches("auth");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"], json({fake.exe().string(), "auth", "login", "--method", "oauth"}));
  EXPECT_FALSE(launches[0]["env"].contains("HEXARN_HOME")) << "the environment stays ours";
}

}  // namespace
}  // namespace talvex::agent
