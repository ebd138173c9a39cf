#include "app/deep_link.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"
#include "common/log.h"
#include "runtime/test_support.h"

namespace talvex::app {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> auth_payloads(const runtime::test::EventRecorder& recorder) {
  std::vector<std::string> out;
  for (const auto& e : recorder.named(kDeepLinkAuthEvent)) {
    EXPECT_FALSE(e.target.has_value()) << "deep-link-auth goes to every target";
    out.push_back(e.payload);
  }
  return out;
}

std::vector<std::string> lines(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target == "talvex_lib") out.push_back(r.message);
  }
  return out;
}

struct Case {
  std::string name;
  std::string payload;
  std::vector<std::string> events;  // JSON payloads of "deep-link-auth"
  std::vector<std::string> lines;
};

TEST(DeepLinks, PayloadRules) {
  const std::vector<Case> cases = {
      {"one link, query and credentials kept out of the line",
       R"(["derozovizaz://auth/callback?code=abc&state=s1#frag"])",
       {R"("derozovizaz://auth/callback?code=abc&state=s1#frag")"},
       {"Deep link received: derozovizaz://auth/callback"}},
      {"user and password left out",
       R"(["https://me:pw@Example.com:8443/cb?token=t"])",
       {R"("https://me:pw@example.com:8443/cb?token=t")"},
       {"Deep link received: https://example.com:8443/cb"}},
      {"two links in order", R"(["derozovizaz://a/1", "other-app:x"])",
       {R"("derozovizaz://a/1")", R"("other-app:x")"},
       {"Deep link received: derozovizaz://a/1", "Deep link received: other-app:x"}},
      {"upper-case scheme comes out lower-case", R"(["DeRoZoViZaZ://auth/cb"])", {R"("derozovizaz://auth/cb")"},
       {"Deep link received: derozovizaz://auth/cb"}},
      {"white space around the array", " \n[\"derozovizaz://x\"] \t", {R"("derozovizaz://x")"},
       {"Deep link received: derozovizaz://x"}},
      {"empty array", "[]", {}, {}},
      {"one element not a URL drops all", R"(["derozovizaz://ok", "/relative/path"])", {}, {}},
      {"one element not a string drops all", R"(["derozovizaz://ok", 5])", {}, {}},
      {"not an array", R"("derozovizaz://ok")", {}, {}},
      {"text after the array", R"(["derozovizaz://ok"] x)", {}, {}},
      {"not JSON", "derozovizaz://ok", {}, {}},
      {"a host with a colon outside brackets", R"(["d://:p:"])", {}, {}},
  };
  for (const auto& c : cases) {
    auto app = test::build();
    runtime::test::EventRecorder recorder(app->events());
    listen_deep_links(*app);
    log::Capture capture;
    ASSERT_TRUE(app->events().emit_raw({kDeepLinkNewUrlEvent, c.payload, std::nullopt}).ok());
    EXPECT_EQ(auth_payloads(recorder), c.events) << c.name;
    EXPECT_EQ(lines(capture), c.lines) << c.name;
  }
}

TEST(DeepLinks, AFailedEmissionIsLoggedAndTheNextLinkStillGoes) {
  auto app = test::build();
  runtime::test::EventRecorder recorder(app->events());
  listen_deep_links(*app);
  app->events().set_page_sink([](const runtime::Event& e) -> Status {
    if (e.name == kDeepLinkAuthEvent && e.payload == R"("derozovizaz://first")") return fail("web view gone");
    return {};
  });
  log::Capture capture;
  (void)app->events().emit_raw({kDeepLinkNewUrlEvent, R"(["derozovizaz://first","derozovizaz://second"])", std::nullopt});
  EXPECT_THAT(auth_payloads(recorder), ElementsAre(R"("derozovizaz://first")", R"("derozovizaz://second")"));
  EXPECT_THAT(lines(capture), ElementsAre("Deep link received: derozovizaz://first",
                                          "Failed to emit deep-link event: web view gone",
                                          "Deep link received: derozovizaz://second"));
  EXPECT_EQ(capture.records()[1].level, log::Level::Error);
}

TEST(DeepLinks, EmitterWorksFromAnyThreadAndReachesNativeListeners) {
  auto app = test::build();
  runtime::test::EventRecorder recorder(app->events());
  std::vector<std::string> heard;
  std::mutex m;
  app->events().listen(kDeepLinkAuthEvent, [&](const runtime::Event& e) {
    std::lock_guard lock(m);
    heard.push_back(e.payload);
  });
  std::thread t([&] { EXPECT_TRUE(emit_deep_link_auth(*app, "http://127.0.0.1:4000/callback?state=\"q\"").ok()); });
  t.join();
  EXPECT_THAT(heard, ElementsAre(R"("http://127.0.0.1:4000/callback?state=\"q\"")"));
}

TEST(DeepLinks, CommandLineLinksTakeTheSameRoad) {
  auto app = test::build();
  runtime::test::EventRecorder recorder(app->events());
  listen_deep_links(*app);
  const std::vector<std::string> args = {"--minimized", "DEROZOVIZAZ://auth/cb?code=1", "https://example.com/",
                                         "derozovizaz://second"};
  EXPECT_THAT(deep_links_in_args(args, {"derozovizaz"}),
              ElementsAre("DEROZOVIZAZ://auth/cb?code=1", "derozovizaz://second"));
  ASSERT_TRUE(forward_command_line_links(*app, args, {"derozovizaz"}).ok());
  EXPECT_THAT(auth_payloads(recorder), ElementsAre(R"("derozovizaz://auth/cb?code=1")", R"("derozovizaz://second")"));

  auto quiet = test::build();
  runtime::test::EventRecorder quiet_recorder(quiet->events());
  ASSERT_TRUE(forward_command_line_links(*quiet, {"--flag", "https://example.com/"}, {"derozovizaz"}).ok());
  EXPECT_TRUE(quiet_recorder.all().empty());
}

}  // namespace
}  // namespace talvex::app
