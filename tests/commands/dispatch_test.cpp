#include "commands/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call.h"
#include "commands/core/app_commands.h"
#include "commands/later.h"
#include "platform/host_info.h"
#include "platform/random.h"
#include "runtime/awaiting.h"
#include "support/wait_until.h"

namespace talvex::commands {
namespace {

using test::call;
using test::outcome;

runtime::Context context() {
  runtime::Context c;
  c.product_name = "Talvex";
  c.version = "0.1.253";
  c.identifier = "com.example.dispatch-test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-dispatch-test";
  return c;
}

std::unique_ptr<runtime::App> app_with(std::shared_ptr<const Registry> registry) {
  runtime::Builder b;
  b.invoke_handler(make_handler(std::move(registry)));
  return std::move(b.build(context())).value();
}

std::shared_ptr<Registry> program_registry() {
  auto registry = std::make_shared<Registry>();
  core::AppServices services{std::make_shared<platform::SimulatedHostInfo>(), std::make_shared<platform::SimulatedRandom>()};
  EXPECT_TRUE(core::register_app_commands(*registry, services).ok());
  return registry;
}

struct Case {
  std::string name;
  test::Payload payload;
  std::string expected;
};

TEST(Dispatch, CallsAgainstTheProgramTable) {
  auto app = app_with(program_registry());
  const nlohmann::json none = nlohmann::json::object();
  const std::vector<Case> cases = {
      // Whole, exact names only.
      {"Greet", nlohmann::json{{"name", "a"}}, "err Command Greet not found"},
      {"greet ", nlohmann::json{{"name", "a"}}, "err Command greet  not found"},
      {"", none, "err Command  not found"},
      {"greet", nlohmann::json{{"name", "Ann"}}, "ok \"Hello, Ann! You've been greeted from C++!\""},
      {"greet", nlohmann::json{{"name", ""}}, "ok \"Hello, ! You've been greeted from C++!\""},
      {"greet", none, "err invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", nlohmann::json::array({"Ann"}), "err invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", nlohmann::json{{"name", 5}},
       "err invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"greet", nlohmann::json{{"name", nullptr}},
       "err invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet", runtime::Bytes{1, 2},
       "err invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
       "used a bytes payload"},
      // A command that reads nothing does not care about the payload.
      {"get_app_version", runtime::Bytes{1}, "ok \"0.1.195\""},
      // Rows whose owner has not registered still take their arguments.
      {"cursor_move_to", nlohmann::json{{"x", 2147483648LL}, {"y", 0}},
       "err invalid args `x` for command `cursor_move_to`: invalid value: integer `2147483648`, expected i32"},
      {"cursor_move_to", nlohmann::json{{"x", -5}, {"y", 0}}, "err cursor_move_to is not available yet"},
      {"cursor_move_to", nlohmann::json{{"x", 1.0}, {"y", 0}},
       "err invalid args `x` for command `cursor_move_to`: invalid type: floating point `1.0`, expected i32"},
      {"cursor_move_to", nlohmann::json{{"y", "no"}},
       "err invalid args `x` for command `cursor_move_to`: command cursor_move_to missing required key x"},
      {"activity_search_frames", nlohmann::json{{"query", "q"}, {"limit", -1}},
       "err invalid args `limit` for command `activity_search_frames`: invalid value: integer `-1`, expected u64"},
      {"activity_search_frames", nlohmann::json{{"query", "q"}, {"limit", 2.5}},
       "err invalid args `limit` for command `activity_search_frames`: invalid type: floating point `2.5`, expected "
       "u64"},
      {"activity_search_frames", nlohmann::json{{"query", "q"}, {"limit", 2}},
       "err activity_search_frames is not available yet"},
      {"activity_search_frames", nlohmann::json{{"query", "q"}, {"limit", nullptr}},
       "err activity_search_frames is not available yet"},
      {"set_privacy_mode", nlohmann::json{{"on", "true"}},
       "err invalid args `on` for command `set_privacy_mode`: invalid type: string \"true\", expected a boolean"},
      {"show_main_bar", nlohmann::json{{"anything", 1}}, "err show_main_bar is not available yet"},
      {"voice_out_speak", nlohmann::json{{"job", 5}},
       "err invalid args `job` for command `voice_out_speak`: invalid type: integer `5`, expected struct SpeakJob"},
      {"keyboard_type_fields", nlohmann::json{{"fields", {"a", 1}}},
       "err invalid args `fields` for command `keyboard_type_fields`: invalid type: integer `1`, expected a string"},
      {"cursor_scroll", nlohmann::json{{"amount", 1}, {"axis", 5}},
       "err invalid args `axis` for command `cursor_scroll`: invalid type: integer `5`, expected string or map"},
      {"hexarn_jobs_watch", none,
       "err invalid args `onEvent` for command `hexarn_jobs_watch`: command hexarn_jobs_watch missing required key "
       "onEvent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(call(*app, c.name, c.payload)), c.expected) << "command `" << c.name << "`";
  }
}

// Test commands with bodies that show what the dispatch did.
struct Counter {
  int value = 0;
};

const std::vector<Row>& test_table() {
  static const std::vector<Row> rows = {
      {"pair", Owner::AppCore, Mode::Sync, {{"first", ArgType::I32}, {"second", ArgType::I32}}},
      {"maybe", Owner::AppCore, Mode::Sync, {{"label", ArgType::Text, true}}},
      {"count", Owner::AppCore, Mode::Sync, {}},
      {"gate", Owner::AppCore, Mode::Async, {{"id", ArgType::U64}}},
      {"boom", Owner::AppCore, Mode::Sync, {}},
      {"boom_later", Owner::AppCore, Mode::Async, {}},
      {"click", Owner::AppCore, Mode::Sync, {{"button", ArgType::Enum, true}}},
      {"place", Owner::AppCore, Mode::Sync, {{"at", ArgType::Record, false, "Point"}}},
      {"stream", Owner::AppCore, Mode::Async, {{"onEvent", ArgType::Channel}}},
      {"slow", Owner::AppCore, Mode::Async, {{"id", ArgType::U64}}},
      {"later", Owner::AppCore, Mode::Async, {{"id", ArgType::U64}}},
      {"then", Owner::AppCore, Mode::Async, {{"id", ArgType::U64}}},
      {"quick", Owner::AppCore, Mode::Async, {}},
  };
  return rows;
}

// Counts how often the dispatch reads it.
struct SpyI32 {
  using value_type = std::int32_t;
  ArgSpec spec;
  std::shared_ptr<std::atomic<int>> reads;
  Result<std::int32_t> take(Call& call) const {
    ++*reads;
    return arg::i32(spec.key).take(call);
  }
};

// Async bodies wait here until the test opens their gate.
struct Gates {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint64_t> started;
  std::vector<std::uint64_t> open;

  void enter(std::uint64_t id) {
    std::unique_lock lock(mutex);
    started.push_back(id);
    cv.notify_all();
    cv.wait(lock, [&] { return std::find(open.begin(), open.end(), id) != open.end(); });
  }
  void wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started.size() >= n; });
  }
  void release(std::uint64_t id) {
    std::lock_guard lock(mutex);
    open.push_back(id);
    cv.notify_all();
  }
};

class TestCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<Registry>(test_table());
    ASSERT_TRUE(registry_
                    ->sync(
                        "pair",
                        [this](std::int32_t a, std::int32_t b) {
                          ++bodies_;
                          return a + b;
                        },
                        SpyI32{{"first", ArgType::I32}, first_reads_}, SpyI32{{"second", ArgType::I32}, second_reads_})
                    .ok());
    ASSERT_TRUE(registry_
                    ->sync(
                        "maybe", [](std::optional<std::string> label) { return label.value_or("(none)"); },
                        arg::opt_text("label"))
                    .ok());
    ASSERT_TRUE(registry_
                    ->sync(
                        "count", [](std::shared_ptr<Counter> counter) { return ++counter->value; },
                        arg::state<Counter>("counter"))
                    .ok());
    ASSERT_TRUE(registry_
                    ->async(
                        "gate",
                        [this](std::uint64_t id) {
                          gates_.enter(id);
                          return id;
                        },
                        arg::u64("id"))
                    .ok());
    ASSERT_TRUE(registry_->sync("boom", []() -> Status { throw std::runtime_error("the body broke"); }).ok());
    ASSERT_TRUE(registry_->async("boom_later", []() -> Status { throw 42; }).ok());
    static constexpr std::string_view kButtons[] = {"left", "right"};
    ASSERT_TRUE(registry_
                    ->sync(
                        "click", [](std::optional<std::size_t> b) { return b ? std::string(kButtons[*b]) : "default"; },
                        arg::opt_enumeration<std::size_t>(
                            "button", [](const json::Value& v) { return json::read_unit_variant(v, kButtons); }))
                    .ok());
    struct Point {
      std::int32_t x = 0, y = 0;
    };
    static constexpr std::string_view kPointFields[] = {"x", "y"};
    ASSERT_TRUE(registry_
                    ->sync(
                        "place", [](Point p) { return nlohmann::json{{"sum", p.x + p.y}}; },
                        arg::record<Point>("at", "Point",
                                           [](const json::Value& v) -> json::ReadResult<Point> {
                                             Point p;
                                             auto seen = json::read_record(
                                                 v, {"struct Point", kPointFields, true},
                                                 [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
                                                   auto n = json::read_i32(f);
                                                   if (!n.ok()) return fail_with(std::move(n).error());
                                                   (i == 0 ? p.x : p.y) = *n;
                                                   return {};
                                                 });
                                             if (!seen.ok()) return fail_with(std::move(seen).error());
                                             for (std::size_t i = 0; i < 2; ++i) {
                                               if (!(*seen)[i]) return fail_with(json::missing_field(kPointFields[i]));
                                             }
                                             return p;
                                           }))
                    .ok());
    ASSERT_TRUE(registry_
                    ->async(
                        "stream",
                        [](runtime::Channel channel) {
                          channel.send(nlohmann::json{{"n", 1}});
                          channel.send(nlohmann::json{{"n", 2}});
                          return channel.id();
                        },
                        arg::channel("onEvent"))
                    .ok());
    // The three ways a body waits: it blocks, on the blocking pool; it
    // waits for a flag on the timers and answers later; it hands blocking
    // work to the pool and answers from the continuation.
    ASSERT_TRUE(register_blocking(
                    *registry_, "slow",
                    [this](std::uint64_t id) {
                      gates_.enter(id);
                      return id;
                    },
                    arg::u64("id"))
                    .ok());
    ASSERT_TRUE(registry_
                    ->async(
                        "later",
                        [this](runtime::App& app, std::uint64_t id, std::shared_ptr<runtime::Resolver> reply) {
                          ++waiting_;
                          runtime::poll(app.tasks(), [this] { return go_.load(); }, std::chrono::milliseconds(1),
                                        1'000'000, [reply, id](bool held) {
                                          answer(*reply, held ? Result<std::uint64_t>(id)
                                                              : Result<std::uint64_t>(fail("gave up")));
                                        });
                        },
                        arg::app(), arg::u64("id"), arg::answer_later())
                    .ok());
    ASSERT_TRUE(registry_
                    ->async(
                        "then",
                        [this](runtime::App& app, std::uint64_t id, std::shared_ptr<runtime::Resolver> reply) {
                          runtime::then_blocking(
                              app.tasks(),
                              [this, id] {
                                gates_.enter(id);
                                return id;
                              },
                              [reply](std::future<std::uint64_t> done) {
                                answer(*reply, Result<std::uint64_t>(done.get()));
                              });
                        },
                        arg::app(), arg::u64("id"), arg::answer_later())
                    .ok());
    ASSERT_TRUE(registry_->async("quick", [] { return 7; }).ok());
    app_ = app_with(registry_);
  }

  std::shared_ptr<std::atomic<int>> first_reads_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> second_reads_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> bodies_{0};
  Gates gates_;
  std::atomic<int> waiting_{0};
  std::atomic<bool> go_{false};
  std::shared_ptr<Registry> registry_;
  std::unique_ptr<runtime::App> app_;  // first to go, with its task threads
};

TEST_F(TestCommands, TheFirstFailureStopsBeforeTheNextArgumentIsRead) {
  EXPECT_EQ(outcome(call(*app_, "pair", nlohmann::json{{"second", 2}})),
            "err invalid args `first` for command `pair`: command pair missing required key first");
  EXPECT_EQ(*first_reads_, 1);
  EXPECT_EQ(*second_reads_, 0);
  EXPECT_EQ(bodies_, 0);

  // A synchronous command has answered when the dispatch returns.
  auto answer = test::start(*app_, "pair", nlohmann::json{{"first", 2}, {"second", 3}, {"extra", true}});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(outcome(answer.get()), "ok 5");
  EXPECT_EQ(bodies_, 1);
}

TEST_F(TestCommands, NullAndAbsentOptionalsAreTheSame) {
  EXPECT_EQ(outcome(call(*app_, "maybe")), "ok \"(none)\"");
  EXPECT_EQ(outcome(call(*app_, "maybe", nlohmann::json{{"label", nullptr}})), "ok \"(none)\"");
  EXPECT_EQ(outcome(call(*app_, "maybe", nlohmann::json{{"label", "x"}})), "ok \"x\"");
  EXPECT_EQ(outcome(call(*app_, "maybe", nlohmann::json{{"label", false}})),
            "err invalid args `label` for command `maybe`: invalid type: boolean `false`, expected a string");
}

TEST_F(TestCommands, AStateThatIsNotManagedIsRefusedThenFoundOnceManaged) {
  EXPECT_EQ(outcome(call(*app_, "count")),
            "err state not managed for field `counter` on command `count`. You must call `.manage()` before using "
            "this command");
  app_->manage(std::make_shared<Counter>());
  EXPECT_EQ(outcome(call(*app_, "count")), "ok 1");
  EXPECT_EQ(outcome(call(*app_, "count")), "ok 2");
}

TEST_F(TestCommands, AThrowingBodyAnswersItsTextAndTheDispatchGoesOn) {
  EXPECT_EQ(outcome(call(*app_, "boom")), "err the body broke");
  EXPECT_EQ(outcome(call(*app_, "boom_later")), "err command boom_later failed");
  EXPECT_EQ(outcome(call(*app_, "maybe")), "ok \"(none)\"");
}

TEST_F(TestCommands, EnumsAndRecordsUseTheReadersWording) {
  const std::vector<std::pair<std::pair<std::string, nlohmann::json>, std::string>> cases = {
      {{"click", nlohmann::json::object()}, "ok \"default\""},
      {{"click", {{"button", "right"}}}, "ok \"right\""},
      {{"click", {{"button", {{"left", nullptr}}}}}, "ok \"left\""},
      {{"click", {{"button", "middle"}}},
       "err invalid args `button` for command `click`: unknown variant `middle`, expected `left` or `right`"},
      {{"click", {{"button", {{"left", nullptr}, {"right", nullptr}}}}},
       "err invalid args `button` for command `click`: invalid value: map, expected map with a single key"},
      {{"click", {{"button", 1}}},
       "err invalid args `button` for command `click`: invalid type: integer `1`, expected string or map"},
      {{"place", {{"at", {{"x", 1}, {"y", 2}}}}}, "ok {\"sum\":3}"},
      {{"place", {{"at", {1, 2}}}}, "ok {\"sum\":3}"},
      {{"place", {{"at", {{"x", 1}}}}}, "err invalid args `at` for command `place`: missing field `y`"},
      {{"place", {{"at", "here"}}},
       "err invalid args `at` for command `place`: invalid type: string \"here\", expected struct Point"},
  };
  for (const auto& [callee, expected] : cases) {
    EXPECT_EQ(outcome(call(*app_, callee.first, callee.second)), expected) << callee.second.dump();
  }
}

TEST_F(TestCommands, TwoAsyncCallsRunSideBySideAndEachGetsItsOwnAnswer) {
  auto first = test::start(*app_, "gate", nlohmann::json{{"id", 1}});
  auto second = test::start(*app_, "gate", nlohmann::json{{"id", 2}});
  // Both dispatches returned and both bodies are running, unanswered.
  gates_.wait_started(2);
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gates_.release(2);
  EXPECT_EQ(outcome(second.get()), "ok 2");
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gates_.release(1);
  EXPECT_EQ(outcome(first.get()), "ok 1");
}

// Every blocking thread taken by bodies of both blocking kinds, and eight
// waits on the timers, hold no worker (there are four): a quick
// asynchronous command still answers at once.
TEST_F(TestCommands, WaitsInFlightLeaveTheWorkersFree) {
  std::vector<std::future<runtime::Answer>> slow, then, later;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    // The pool's eight threads: slow bodies 1-4, continued ones 5-8.
    (id <= 4 ? slow : then).push_back(test::start(*app_, id <= 4 ? "slow" : "then", nlohmann::json{{"id", id}}));
    later.push_back(test::start(*app_, "later", nlohmann::json{{"id", id}}));
  }
  gates_.wait_started(8);
  // The timers' waits are dispatched as any call, so each is seen to have
  // begun before the quick one is asked for.
  ASSERT_TRUE(talvex::testing::wait_until([this] { return waiting_.load() == 8; }, std::chrono::seconds(10)));
  auto quick = test::start(*app_, "quick", nlohmann::json::object());
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome(quick.get()), "ok 7");
  for (auto* waits : {&slow, &then, &later}) {
    for (auto& w : *waits) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  for (std::uint64_t id = 1; id <= 8; ++id) gates_.release(id);
  go_ = true;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    EXPECT_EQ(outcome((id <= 4 ? slow[id - 1] : then[id - 5]).get()), "ok " + std::to_string(id));
    EXPECT_EQ(outcome(later[id - 1].get()), "ok " + std::to_string(id));
  }
  // An argument error of a blocking body is answered as any other.
  EXPECT_EQ(outcome(call(*app_, "slow", nlohmann::json{{"id", "x"}})),
            "err invalid args `id` for command `slow`: invalid type: string \"x\", expected u64");
}

TEST_F(TestCommands, AnAsyncArgumentErrorIsAnsweredByItsTask) {
  EXPECT_EQ(outcome(call(*app_, "gate", nlohmann::json{{"id", "1"}})),
            "err invalid args `id` for command `gate`: invalid type: string \"1\", expected u64");
  EXPECT_TRUE(gates_.started.empty());
}

TEST_F(TestCommands, AChannelIsOpenedFromItsReferenceAndStreamsBeforeTheAnswer) {
  std::vector<std::string> sent;
  std::mutex sent_mutex;
  auto promise = std::make_shared<std::promise<runtime::Answer>>();
  runtime::Invocation inv;
  inv.command = "stream";
  inv.payload = runtime::test::args_value({{"onEvent", "__CHANNEL__:7"}});
  inv.open_channel = [&](const talvex::json::Value& ref) -> std::optional<runtime::Channel> {
    if (ref.text != "__CHANNEL__:7") return std::nullopt;
    return runtime::Channel(7, [&](const std::string& text) {
      std::lock_guard lock(sent_mutex);
      sent.push_back(text);
    });
  };
  inv.resolver = runtime::Resolver([promise](runtime::Answer a) { promise->set_value(std::move(a)); });
  app_->invoke(std::move(inv));
  EXPECT_EQ(outcome(promise->get_future().get()), "ok 7");
  std::lock_guard lock(sent_mutex);
  EXPECT_EQ(sent, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));

  EXPECT_EQ(outcome(call(*app_, "stream", nlohmann::json{{"onEvent", 3}})),
            "err invalid args `onEvent` for command `stream`: invalid value: integer `3`, expected a channel reference");
}

}  // namespace
}  // namespace talvex::commands
