#include "app/secure_storage.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly.h"
#include "commands/call.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "common/log.h"
#include "runtime/test_support.h"
#include "support/command_app.h"

namespace talvex::app {
namespace {

using nlohmann::json;

constexpr const char* kTarget = "talvex_lib::features::storage_feature";

std::vector<std::string> storage_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target == kTarget) out.push_back(r.message);
  }
  return out;
}

// One command as the page sees it: an answer, or an error text.
struct Outcome {
  bool ok;
  json answer;
  std::string error;
};

Outcome call(SecureStorage& s, const std::string& command, const std::string& key, const std::string& value = {}) {
  const auto of_status = [](const Status& st) { return st.ok() ? Outcome{true, nullptr, {}} : Outcome{false, {}, st.error()}; };
  if (command == "save") return of_status(s.save(key, value));
  if (command == "remove") return of_status(s.remove(key));
  if (command == "get") {
    auto r = s.get(key);
    return r.ok() ? Outcome{true, *r, {}} : Outcome{false, {}, r.error()};
  }
  if (command == "exists") {
    auto r = s.exists(key);
    return r.ok() ? Outcome{true, json(*r), {}} : Outcome{false, {}, r.error()};
  }
  return Outcome{true, s.keys_with_prefix(key), {}};
}

struct Step {
  std::string command;
  std::string key;
  std::string value;
  json answer;
  std::vector<std::string> lines;
};

TEST(SecureStorage, CommandsOnTheMemoryBackend) {
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  SecureStorage storage(store);
  const std::vector<Step> steps = {
      {"get", "api", "", nullptr, {"Getting from secure storage: key=api", "Key not found in secure storage"}},
      {"exists", "api", "", false, {"Checking if key exists in secure storage: key=api"}},
      {"save", "api", "first", nullptr, {"Saving to secure storage: key=api", "Successfully saved to secure storage"}},
      {"get", "api", "", "first", {"Getting from secure storage: key=api", "Successfully retrieved from secure storage"}},
      {"save", "api", "second", nullptr, {"Saving to secure storage: key=api", "Successfully saved to secure storage"}},
      {"get", "api", "", "second", {"Getting from secure storage: key=api", "Successfully retrieved from secure storage"}},
      {"exists", "api", "", true, {"Checking if key exists in secure storage: key=api"}},
      {"prefix", "", "", json::array(), {"Listing keys with prefix: "}},
      {"prefix", "ap", "", json::array(), {"Listing keys with prefix: ap"}},
      {"remove", "api", "", nullptr, {"Removing from secure storage: key=api", "Successfully removed from secure storage"}},
      {"remove", "api", "", nullptr,
       {"Removing from secure storage: key=api", "Key not found in secure storage (already removed)"}},
      {"exists", "api", "", false, {"Checking if key exists in secure storage: key=api"}},
      {"get", "api", "", nullptr, {"Getting from secure storage: key=api", "Key not found in secure storage"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    log::Capture capture;
    const auto outcome = call(storage, step.command, step.key, step.value);
    ASSERT_TRUE(outcome.ok) << "step " << i << ": " << outcome.error;
    EXPECT_EQ(outcome.answer, step.answer) << "step " << i;
    EXPECT_EQ(storage_lines(capture), step.lines) << "step " << i;
    if (i == 4) {
      EXPECT_EQ(store->size(), 1u) << "a second save replaces, never adds";
    }
  }
}

TEST(SecureStorage, EntryIsServiceAndTheKeyExactlyAsSent) {
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  SecureStorage storage(store);
  ASSERT_TRUE(storage.save(" My Key ", "v").ok());
  EXPECT_EQ(store->raw("ravor-udidez-arovora2", " My Key "), std::optional<std::string>("v"));
  EXPECT_EQ(store->raw("ravor-udidez-arovora2", "my key"), std::nullopt);
}

struct Failure {
  std::function<void(platform::SimulatedSecretStore&)> arrange;
  std::string command;
  std::string key;
  std::string error;
};

TEST(SecureStorage, FailuresAnswerThePrefixAndTheCauseAndLogOnlyTheFirstLine) {
  const std::string no_bus = "Couldn't access platform secure storage: no session bus";
  const auto refuse = [](platform::SimulatedSecretStore& s) { s.fail_with("service locked"); };
  const auto unreachable = [&](platform::SimulatedSecretStore& s) { s.fail_operations_with(no_bus); };
  const auto not_utf8 = [](platform::SimulatedSecretStore& s) { s.put_raw("ravor-udidez-arovora2", "k", "\xff\xfe"); };
  const auto nothing = [](platform::SimulatedSecretStore&) {};
  const std::vector<Failure> cases = {
      {refuse, "save", "k", "Failed to create keyring entry: service locked"},
      {refuse, "get", "k", "Failed to create keyring entry: service locked"},
      {refuse, "remove", "k", "Failed to create keyring entry: service locked"},
      {refuse, "exists", "k", "Failed to create keyring entry: service locked"},
      {nothing, "save", "", "Failed to create keyring entry: Attribute account is invalid: empty"},
      {nothing, "get", std::string("a\0b", 3), "Failed to create keyring entry: Attribute account is invalid: contains a NUL character"},
      {unreachable, "save", "k", "Failed to save to secure storage: " + no_bus},
      {unreachable, "get", "k", "Failed to get from secure storage: " + no_bus},
      {unreachable, "remove", "k", "Failed to remove from secure storage: " + no_bus},
      {unreachable, "exists", "k", "Failed to check secure storage: " + no_bus},
      {not_utf8, "get", "k", "Failed to get from secure storage: Data is not UTF-8 encoded"},
      {not_utf8, "exists", "k", "Failed to check secure storage: Data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<platform::SimulatedSecretStore>();
    c.arrange(*store);
    SecureStorage storage(store);
    log::Capture capture;
    const auto outcome = call(storage, c.command, c.key, "value");
    EXPECT_FALSE(outcome.ok) << c.command << " " << c.error;
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(storage_lines(capture).size(), 1u) << c.error;
  }
  // A failed read leaves the odd bytes alone.
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  not_utf8(*store);
  (void)SecureStorage(store).get("k");
  EXPECT_EQ(store->raw("ravor-udidez-arovora2", "k"), std::optional<std::string>("\xff\xfe"));
}

TEST(SecureStorage, TheValueNeverReachesTheLog) {
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  SecureStorage storage(store);
  const std::string secret = "sk-live-7f3a9c";
  log::Capture capture;
  ASSERT_TRUE(storage.save("token", secret).ok());
  ASSERT_EQ(*storage.get("token"), json(secret));
  ASSERT_TRUE(*storage.exists("token"));
  ASSERT_TRUE(storage.remove("token").ok());
  ASSERT_FALSE(capture.records().empty());
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find(secret), std::string::npos);
  }
  for (const auto& d : capture.diagnostics()) EXPECT_EQ(d.find(secret), std::string::npos);
  EXPECT_TRUE(capture.contains("key=token"));
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

TEST(SecureStorageCommands, ThroughTheDispatch) {
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_secure_storage_commands(*registry, store).ok());
  runtime::Builder builder;
  builder.invoke_handler(commands::make_handler(registry));
  runtime::Context context;
  context.identifier = "com.example.secure-storage-commands";
  context.data_root = std::filesystem::temp_directory_path() / "talvex-secure-storage-commands";
  auto app = std::move(builder.build(std::move(context))).value();

  struct Case {
    std::string command;
    nlohmann::json args;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"secure_storage_get", {{"key", "k"}}, "ok null"},
      {"secure_storage_save", {{"key", "k"}, {"value", "v"}}, "ok null"},
      {"secure_storage_get", {{"key", "k"}}, R"(ok "v")"},
      {"secure_storage_exists", {{"key", "k"}}, "ok true"},
      {"secure_storage_keys_with_prefix", {{"prefix", "k"}}, "ok []"},
      {"secure_storage_remove", {{"key", "k"}}, "ok null"},
      {"secure_storage_exists", {{"key", "k"}}, "ok false"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::test::outcome(commands::test::call(*app, c.command, c.args)), c.outcome);

  // Bad arguments are answered by the dispatch before anything is logged or opened.
  const auto opened = store->opened().size();
  log::Capture capture;
  const auto missing = commands::test::outcome(commands::test::call(*app, "secure_storage_save", nlohmann::json{{"key", "k"}}));
  const auto typed = commands::test::outcome(commands::test::call(*app, "secure_storage_get", nlohmann::json{{"key", 5}}));
  EXPECT_TRUE(missing.starts_with("err ") && missing.find("value") != std::string::npos) << missing;
  EXPECT_TRUE(typed.starts_with("err invalid args `key` for command `secure_storage_get`")) << typed;
  EXPECT_TRUE(storage_lines(capture).empty());
  EXPECT_EQ(store->opened().size(), opened);
}

}  // namespace
}  // namespace talvex::app


namespace talvex::app {
namespace {

TEST(SecureStorageCommands, TheAssembledRegistryAnswersThem) {
  auto store = std::make_shared<platform::SimulatedSecretStore>();
  runtime::Builder builder;
  builder.invoke_handler(commands::make_handler(make_command_registry(store)));
  runtime::Context context;
  context.identifier = "com.example.secure-storage-assembled";
  context.data_root = std::filesystem::temp_directory_path() / "talvex-secure-storage-assembled";
  auto app = std::move(builder.build(std::move(context))).value();
  EXPECT_EQ(commands::test::outcome(commands::test::call(*app, "secure_storage_save", nlohmann::json{{"key", "k"}, {"value", "v"}})),
            "ok null");
  EXPECT_EQ(store->raw("ravor-udidez-arovora2", "k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

// A keyring that holds every write until the person answers its prompt.
class PromptingStore final : public platform::SecretStore {
 public:
  Result<std::unique_ptr<platform::SecretEntry>> entry(std::string_view service, std::string_view account) override {
    auto inner = store_.entry(service, account);
    if (!inner.ok()) return fail(std::move(inner).error());
    return std::unique_ptr<platform::SecretEntry>(std::make_unique<Entry>(*this, std::move(*inner)));
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }
  platform::SimulatedSecretStore& inner() { return store_; }

 private:
  class Entry final : public platform::SecretEntry {
   public:
    Entry(PromptingStore& owner, std::unique_ptr<platform::SecretEntry> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Status set_secret(std::string_view secret) override {
      std::unique_lock lock(owner_.mutex_);
      owner_.changed_.wait(lock, [&] { return owner_.answered_; });
      return inner_->set_secret(secret);
    }
    Result<std::optional<std::string>> get_secret() override { return inner_->get_secret(); }
    Result<bool> delete_secret() override { return inner_->delete_secret(); }

   private:
    PromptingStore& owner_;
    std::unique_ptr<platform::SecretEntry> inner_;
  };

  platform::SimulatedSecretStore store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
};

TEST(SecureStorageCommands, AKeyringPromptNeverHoldsTheThreadThatAsked) {
  auto store = std::make_shared<PromptingStore>();
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_secure_storage_commands(*registry, store).ok());
  auto app = testing::command_app(registry, std::filesystem::temp_directory_path() / "talvex-secure-storage-prompt");
  // Without a running loop the dispatch runs on the thread that invokes, as
  // a synchronous command runs on the main thread.
  auto asked = std::async(std::launch::async, [&] {
    return runtime::test::invoke_async(*app, "secure_storage_save", nlohmann::json{{"key", "k"}, {"value", "v"}});
  });
  const bool returned = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  store->answer();
  EXPECT_TRUE(returned) << "the asking thread waited for the prompt";
  const runtime::Answer answer = asked.get().get();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(store->inner().raw("ravor-udidez-arovora2", "k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace talvex::app
