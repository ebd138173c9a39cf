// The toolkit-free half of the web-view backend: page messages, the scripts
// that answer them, the ordered main-thread queue, and the bridge in front
// of a headless application.

#include "runtime/webview/bridge.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::runtime::webview {
namespace {

using nlohmann::json;

// The one JSON string literal inside a script, read back.
std::string literal_in(const std::string& script) {
  const auto open = script.find("JSON.parse(");
  EXPECT_NE(open, std::string::npos) << script;
  const auto start = open + 11;
  // Every script ends with the two parentheses of JSON.parse(...) and the call.
  EXPECT_TRUE(script.ends_with("))")) << script;
  return json::parse(script.substr(start, script.size() - 2 - start)).get<std::string>();
}

// `depth` arrays inside each other, in the arguments of a call.
std::string nested_call(std::size_t depth, const std::string& cmd = "echo") {
  return R"({"id":"k-9","cmd":")" + cmd + R"(","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST(PageMessages, AreReadIntoCalls) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
    std::string command;
    json payload;  // null for the bytes case
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})", "1", "greet", json{{"name", "Ada"}}, ""},
      {R"({"id":"5f0a-2","cmd":"greet","args":{"name":"Ada"}})", R"("5f0a-2")", "greet", json{{"name", "Ada"}}, ""},
      {R"( { "id" : "a_b" , "cmd":"get_app_info"})", R"("a_b")", "get_app_info", json::object(), ""},
      {R"({"id":3,"cmd":"x","args":null})", "3", "x", json(nullptr), ""},
      {R"({"id":4,"cmd":"upload","bytes":"AAEC/w=="})", "4", "upload", json(), ""},
      {R"({"id":5,"cmd":"upload","bytes":"%%%"})", "5", "", json(), "the bytes payload of command upload is not base64"},
      {R"({"id":6,"args":{}})", "6", "", json(), "a page message has no command name"},
      {R"({"id":7})", "7", "", json(), "a page message has no command name"},
      // What the id can be: never code, never past 64 bits.
      {R"({"id":"7\"","cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":"a);alert(1);//","cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":"","cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":-1,"cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":01,"cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":18446744073709551616,"cmd":"greet"})", std::nullopt, "", json(), "a page message has no call id"},
      {R"({"id":"x)" + std::string(64, 'x') + R"(","cmd":"greet"})", std::nullopt, "", json(),
       "a page message has no call id"},
      {R"({"cmd":"greet","id":1})", std::nullopt, "", json(), "a page message has no call id"},
      {R"(["greet"])", std::nullopt, "", json(), "a page message has no call id"},
      {"not json", std::nullopt, "", json(), "a page message has no call id"},
      // Read the id first: whatever follows it is answered.
      {R"({"id":8,"cmd":"echo","args":{"s":"\ud800"}})", "8", "", json(),
       "a page message is not readable JSON: unexpected end of hex escape at line 1 column 40"},
      {R"({"id":9,"cmd":"echo","args":{"s":"\udc00x"}})", "9", "", json(),
       "a page message is not readable JSON: lone leading surrogate in hex escape at line 1 column 40"},
      {R"({"id":"q","cmd":)", R"("q")", "", json(), "a page message is not readable JSON: EOF while parsing a value at line 1 column 16"},
      // The limit holds for the whole message: the arguments sit two deep.
      {nested_call(126), R"("k-9")", "echo", json{{"a", json::parse(std::string(126, '[') + std::string(126, ']'))}}, ""},
      {nested_call(127), R"("k-9")", "", json(),
       "a page message is not readable JSON: recursion limit exceeded at line 1 column 164"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const PageCall call = parse_page_message(c.text);
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(call.command, c.command);
    if (const auto* bytes = std::get_if<Bytes>(&call.payload)) {
      EXPECT_EQ(*bytes, (Bytes{0, 1, 2, 255}));
    } else {
      EXPECT_EQ(std::get<talvex::json::Value>(call.payload).to_nlohmann(), c.payload);
    }
  }
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PageMessages, ArgumentsKeepNoPlaceInTheMessage) {
  // An argument's error names what was wrong, never where in the message.
  const PageCall call = parse_page_message(R"({"id":1,"cmd":"greet","args":{"name":5,"list":[true]}})");
  const auto& args = std::get<talvex::json::Value>(call.payload);
  for (const auto* v : {&args, args.find("name"), &args.find("list")->items[0]}) EXPECT_FALSE(v->end.known());
}

TEST(PageMessages, NestingPastTheLimitIsRefusedWithoutReadingIt) {
  // Deep enough to overflow the stack of a reader without the limit.
  for (const std::string& text :
       {nested_call(1000000), nested_call(100000, "no_such_command"),
        R"({"id":"k-9","cmd":"island_update","args":{"state":)" + repeated(R"({"a":)", 100000) + "}}"}) {
    const PageCall call = parse_page_message(text);
    EXPECT_EQ(call.id, R"("k-9")");
    EXPECT_TRUE(call.error.starts_with("a page message is not readable JSON: recursion limit exceeded")) << call.error;
  }
}

TEST(PageScripts, CarryEveryTextAsALiteralThePageParses) {
  const std::vector<std::string> texts = {
      R"("plain")", R"("\"),alert(1)//")", "\"</script><script>alert(1)</script>\"", "\"line\u2028sep\u2029\"",
      R"({"a":[1,2,{"b":null}]})", "\"caf\xc3\xa9\"", "not json at all"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string answer = answer_script("42", Answer{true, text});
    EXPECT_TRUE(answer.starts_with("window.__TALVEX_IPC__&&window.__TALVEX_IPC__.answer(42,true,JSON.parse(\""));
    EXPECT_EQ(literal_in(answer), text);
    // Pure ASCII: nothing the script parser could read as a line end.
    for (unsigned char ch : answer) EXPECT_LT(ch, 0x80);
    EXPECT_EQ(literal_in(channel_script(9, text)), text);
    EXPECT_EQ(literal_in(event_script(Event{"bar:show", text, std::nullopt})), text);
  }
  EXPECT_TRUE(answer_script("1", Answer{false, "\"boom\""}).find("answer(1,false,") != std::string::npos);
  EXPECT_TRUE(event_script(Event{"a\"b", "", std::nullopt}).find(R"(emit("a\"b",JSON.parse("null")))") !=
              std::string::npos);
}

TEST(ChannelReferences, AreTheirIdOrNothing) {
  const auto reference = [](const json& j) { return channel_reference(test::args_value(j)); };
  EXPECT_EQ(reference("__CHANNEL__:7"), 7u);
  EXPECT_EQ(reference("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
  for (const json& bad : {json("__CHANNEL__:"), json("__CHANNEL__:7x"), json("__CHANNEL__:-1"), json("CHANNEL:7"),
                          json("__CHANNEL__:99999999999999999999"), json(7), json(nullptr), json::object()}) {
    EXPECT_EQ(reference(bad), std::nullopt) << bad.dump();
  }
}

TEST(Addresses, OriginsAndWindowPages) {
  EXPECT_EQ(origin_of("talvex://localhost/desktop-bar"), "talvex://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:1420/desktop-bar?x=1#y"), "http://127.0.0.1:1420");
  EXPECT_EQ(origin_of("HTTPS://Example.COM/"), "https://example.com");
  EXPECT_EQ(origin_of("http://user:pw@host:8080/"), "http://host:8080");
  EXPECT_EQ(origin_of("about:blank"), "null");
  EXPECT_EQ(origin_of(""), "null");

  const std::optional<std::string> none;
  const std::optional<std::string> dev = "http://localhost:1420/";
  struct Case {
    const char* url;
    std::string packaged;
    std::string development;
  };
  const std::vector<Case> cases = {
      {"/desktop-bar", "talvex://localhost/desktop-bar", "http://localhost:1420/desktop-bar"},
      {"index.html", "talvex://localhost/index.html", "http://localhost:1420/index.html"},
      {"visual-overlay/index.html", "talvex://localhost/visual-overlay/index.html",
       "http://localhost:1420/visual-overlay/index.html"},
      {"//x", "talvex://localhost/x", "http://localhost:1420/x"},
      {"https://example.com/a", "https://example.com/a", "https://example.com/a"},
      {"talvex://localhost/c/1", "talvex://localhost/c/1", "talvex://localhost/c/1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_address(c.url, none), c.packaged) << c.url;
    EXPECT_EQ(page_address(c.url, dev), c.development) << c.url;
  }
}

TEST(Drops, KeepOnlyThisMachinesFilesInOrder) {
  EXPECT_EQ(dropped_paths({"file:///home/ada/notes%20one.txt", "https://example.com/x.png", "file://localhost/tmp/a",
                           "file://otherhost/share/b", "text that is no address", "file:///caf%C3%A9.md",
                           "file:///bad%00name", "file:///home/ada/notes%20one.txt"}),
            (std::vector<std::string>{"/home/ada/notes one.txt", "/tmp/a", "/caf\xc3\xa9.md", "/home/ada/notes one.txt"}));
  EXPECT_TRUE(dropped_paths({}).empty());
}

// A queue whose flushes the test runs, as a toolkit's main loop would.
struct ManualLoop {
  std::mutex mutex;
  int schedules = 0;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>([this](std::shared_ptr<MainQueue>) {
    std::lock_guard lock(mutex);
    ++schedules;
  });
};

TEST(MainQueue, RunsWorkInPostOrderAndAsksForOneFlushAtATime) {
  ManualLoop loop;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) loop.queue->post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(loop.schedules, 1);
  EXPECT_TRUE(ran.empty());
  loop.queue->flush();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // Work posted while flushing runs in the same flush, after what came first.
  loop.queue->post([&] {
    ran.push_back(3);
    loop.queue->post([&] { ran.push_back(4); });
  });
  EXPECT_EQ(loop.schedules, 2);
  loop.queue->flush();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(loop.schedules, 2);
}

TEST(MainQueue, KeepsEachThreadsOrder) {
  ManualLoop loop;
  std::mutex ran_mutex;
  std::vector<std::pair<int, int>> ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        loop.queue->post([&, t, i] {
          std::lock_guard lock(ran_mutex);
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  loop.queue->flush();
  ASSERT_EQ(ran.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++);
}

TEST(MainQueue, DropsWorkOnceClosed) {
  ManualLoop loop;
  int ran = 0;
  loop.queue->post([&] { ++ran; });
  loop.queue->close();
  loop.queue->post([&] { ++ran; });
  loop.queue->flush();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(loop.queue->closed());
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Context context;
    context.identifier = "com.quentar.talvex.test";
    context.data_root = std::filesystem::temp_directory_path() / "talvex-bridge-test";
    context.plugin_access = [this](const PluginAccessRequest& r) -> Result<PluginScopes> {
      access.push_back(r);
      if (!r.local_page) return fail(r.key + " not allowed from a remote page");
      return PluginScopes{};
    };
    Builder builder;
    builder.invoke_handler([this](Invocation&& inv) {
      if (inv.command == "echo") {
        inv.resolver.resolve(test::args_json(inv));
        return true;
      }
      if (inv.command == "size") {
        inv.resolver.resolve(json(std::get<Bytes>(inv.payload).size()));
        return true;
      }
      if (inv.command == "stream") {
        auto channel = inv.open_channel(test::arg(inv, "onEvent"));
        if (!channel) {
          inv.resolver.reject("no channel");
          return true;
        }
        channel->send(json{{"n", 1}});
        channel->send(json{{"n", 2}});
        inv.resolver.resolve(json("done"));
        return true;
      }
      if (inv.command == "keep") {
        kept_channel = inv.open_channel(test::arg(inv, "onEvent"));
        inv.resolver.resolve(json(nullptr));
        return true;
      }
      if (inv.command == "late") {
        kept = std::move(inv.resolver);
        return true;
      }
      return false;
    });
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(*built);
    pages->shown("main", 1);
    bridge = std::make_unique<Bridge>(
        loop.queue,
        [this](const PageRef& page, const std::string& script) {
          evaluated.emplace_back(page.webview_label + "#" + std::to_string(page.generation), script);
        },
        pages);
    bridge->attach(app.get());
  }

  void send(const std::string& text, std::string url = "talvex://localhost/desktop-bar", std::uint64_t gen = 1) {
    bridge->receive(PageRef{"main", "main", std::move(url), gen}, text);
    loop.queue->flush();
  }

  ManualLoop loop;
  std::unique_ptr<App> app;
  std::unique_ptr<Bridge> bridge;
  std::vector<std::pair<std::string, std::string>> evaluated;  // page, script
  std::vector<PluginAccessRequest> access;
  Resolver kept;
  std::optional<Channel> kept_channel;
  std::shared_ptr<LivePages> pages = std::make_shared<LivePages>();
};

TEST_F(BridgeTest, AnswersEachCallByItsIdInItsPage) {
  send(R"({"id":5,"cmd":"echo","args":{"x":[1,"two"]}})", "talvex://localhost/desktop-bar", 3);
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_EQ(evaluated[0].first, "main#3");
  EXPECT_TRUE(evaluated[0].second.find("answer(5,true,") != std::string::npos);
  EXPECT_EQ(json::parse(literal_in(evaluated[0].second)), (json{{"x", {1, "two"}}}));

  send(R"({"id":6,"cmd":"size","bytes":"AAECAw=="})");
  EXPECT_EQ(literal_in(evaluated.at(1).second), "4");
}

TEST_F(BridgeTest, RejectsUnknownCommandsAndUnusableMessages) {
  send(R"({"id":1,"cmd":"Echo"})");
  send(R"({"id":2,"cmd":"upload","bytes":"!"})");
  send(R"({"cmd":"echo"})");  // no id: nobody to answer
  ASSERT_EQ(evaluated.size(), 2u);
  EXPECT_TRUE(evaluated[0].second.find("answer(1,false,") != std::string::npos);
  EXPECT_EQ(json::parse(literal_in(evaluated[0].second)), "Command Echo not found");
  EXPECT_EQ(json::parse(literal_in(evaluated[1].second)), "the bytes payload of command upload is not base64");
}

TEST_F(BridgeTest, AnswersAnUnreadableMessageByItsId) {
  send(nested_call(100000, "no_such_command"));
  send(R"({"id":"k-2","cmd":"echo","args":{"s":"\ud800"}})");
  send(R"({"id":"k-3","cmd":"echo","args":{"s":"\ud83d\ude00"}})");
  ASSERT_EQ(evaluated.size(), 3u);
  EXPECT_TRUE(evaluated[0].second.find(R"(answer("k-9",false,)") != std::string::npos) << evaluated[0].second;
  EXPECT_TRUE(json::parse(literal_in(evaluated[0].second))
                  .get<std::string>()
                  .starts_with("a page message is not readable JSON: recursion limit exceeded"));
  EXPECT_TRUE(evaluated[1].second.find(R"(answer("k-2",false,)") != std::string::npos);
  EXPECT_EQ(json::parse(literal_in(evaluated[1].second)),
            "a page message is not readable JSON: unexpected end of hex escape at line 1 column 44");
  // A whole pair is text like any other.
  EXPECT_TRUE(evaluated[2].second.find(R"(answer("k-3",true,)") != std::string::npos);
  EXPECT_EQ(json::parse(literal_in(evaluated[2].second)), (json{{"s", "\xF0\x9F\x98\x80"}}));
}

TEST_F(BridgeTest, StreamsThroughTheChannelBeforeTheAnswer) {
  send(R"({"id":3,"cmd":"stream","args":{"onEvent":"__CHANNEL__:12"}})");
  ASSERT_EQ(evaluated.size(), 3u);
  EXPECT_TRUE(evaluated[0].second.find("channel(12,") != std::string::npos);
  EXPECT_EQ(literal_in(evaluated[0].second), R"({"n":1})");
  EXPECT_EQ(literal_in(evaluated[1].second), R"({"n":2})");
  EXPECT_TRUE(evaluated[2].second.find("answer(3,true,") != std::string::npos);

  send(R"({"id":4,"cmd":"stream","args":{"onEvent":12}})");
  EXPECT_EQ(json::parse(literal_in(evaluated.at(3).second)), "no channel");
}

TEST_F(BridgeTest, AChannelRefusesSendsOnceItsPageHasGone) {
  send(R"({"id":3,"cmd":"keep","args":{"onEvent":"__CHANNEL__:4"}})");
  ASSERT_TRUE(kept_channel);
  EXPECT_TRUE(kept_channel->send(json{{"n", 1}})) << "it outlives the answer";
  pages->shown("main", 2);  // the view loaded another page
  EXPECT_FALSE(kept_channel->send(json{{"n", 2}}));
  pages->shown("main", 1);
  EXPECT_TRUE(kept_channel->send(json{{"n", 3}}));
  pages->gone("main");
  EXPECT_FALSE(kept_channel->send(json{{"n", 4}}));
  loop.queue->flush();
  std::vector<std::string> streamed;
  for (const auto& [page, script] : evaluated) {
    if (script.find("channel(4,") != std::string::npos) streamed.push_back(literal_in(script));
  }
  EXPECT_EQ(streamed, (std::vector<std::string>{R"({"n":1})", R"({"n":3})"}));
  loop.queue->close();
  pages->shown("main", 1);
  EXPECT_FALSE(kept_channel->send(json{{"n", 5}})) << "the loop has ended";
}

TEST_F(BridgeTest, AnAnswerFromAnotherThreadWaitsForTheMainLoop) {
  send(R"({"id":8,"cmd":"late"})");
  EXPECT_TRUE(evaluated.empty());
  std::thread worker([this] { kept.resolve(json(true)); });
  worker.join();
  EXPECT_TRUE(evaluated.empty());
  loop.queue->flush();
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_TRUE(evaluated[0].second.find("answer(8,true,") != std::string::npos);
}

TEST_F(BridgeTest, PluginCommandsAreLocalOnlyFromTheProgramsOwnPages) {
  send(R"({"id":1,"cmd":"plugin:app|version"})", "talvex://localhost/desktop-bar");
  send(R"({"id":2,"cmd":"plugin:app|version"})", "https://remote.example/desktop-bar");
  ASSERT_EQ(access.size(), 2u);
  EXPECT_TRUE(access[0].local_page);
  EXPECT_EQ(access[0].window_label, "main");
  EXPECT_FALSE(access[1].local_page);
  EXPECT_EQ(json::parse(literal_in(evaluated.at(0).second)), "plugin app not found");
  EXPECT_EQ(json::parse(literal_in(evaluated.at(1).second)), "plugin:app|version not allowed from a remote page");
}

TEST(BridgeWithoutApp, RejectsCalls) {
  ManualLoop loop;
  std::vector<std::string> scripts;
  Bridge bridge(loop.queue, [&](const PageRef&, const std::string& script) { scripts.push_back(script); });
  bridge.receive(PageRef{"main", "main", "talvex://localhost/", 1}, R"({"id":1,"cmd":"greet"})");
  loop.queue->flush();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(json::parse(literal_in(scripts[0])), "the application is not running");
}

}  // namespace
}  // namespace talvex::runtime::webview
