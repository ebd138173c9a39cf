#include "agent/jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "agent/commands.h"
#include "common/log.h"
#include "platform/opener.h"
#include "support/temp_dir.h"

namespace talvex::agent {
namespace {

using nlohmann::json;

// A watcher that keeps what it was sent, or refuses everything.
struct Watcher {
  std::shared_ptr<std::vector<json>> seen = std::make_shared<std::vector<json>>();
  bool refuse = false;
  runtime::Channel channel() const {
    return runtime::Channel::checked(1, [seen = seen, refuse = refuse](const std::string& text) {
      if (refuse) return false;
      seen->push_back(json::parse(text));
      return true;
    });
  }
};

struct Clocked {
  std::uint64_t now = 1000;
  AgentJobRegistry registry{[this] { return now; }};
  void apply(const std::string& line) {
    const json value = json::parse(line);
    apply_job_event(registry, value, value.value("runId", "j-1"));
    now += 10;
  }
  AgentJob job(const std::string& id = "j-1") {
    for (const auto& j : snapshot_jobs(registry)) {
      if (j.run_id == id) return j;
    }
    ADD_FAILURE() << "no job " << id;
    return {};
  }
};

struct SequenceCase {
  const char* name;
  std::vector<std::string> lines;
  std::function<void(const AgentJob&)> check;
};

TEST(Jobs, EventSequences) {
  using S = AgentJobState;
  const std::string start = R"({"type":"job_started","runId":"j-1"})";
  const std::vector<SequenceCase> cases = {
      {"a new job without payload", {start}, [](const AgentJob& j) {
         EXPECT_EQ(j.title, "Background job");
         EXPECT_EQ(j.state, S::Running);
         EXPECT_EQ(j.started_at, 1000u);
         EXPECT_EQ(j.updated_at, 1000u);
         EXPECT_EQ(j.finished_at, std::nullopt);
       }},
      {"queued true", {R"({"type":"job_started","runId":"j-1","data":{"queued":true}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.state, S::Queued); }},
      {"queued as text", {R"({"type":"job_started","runId":"j-1","data":{"queued":"true"}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.state, S::Running); }},
      {"blank title kept, others trimmed",
       {R"({"type":"job_started","runId":"j-1","data":{"title":"   ","agent":" a ","folder":"/f"}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.title, "Background job");
         EXPECT_EQ(j.agent, std::optional<std::string>("a"));
         EXPECT_EQ(j.folder, std::optional<std::string>("/f"));
       }},
      {"bullet and Running:",
       {start, R"({"type":"status","runId":"j-1","data":{"status":"\u25cf Running: Reading files"}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.activity, std::optional<std::string>("Reading files")); }},
      {"thinking clears",
       {start, R"({"type":"tool_call","runId":"j-1","data":{"name":"grep"}})",
        R"({"type":"status","runId":"j-1","data":{"status":"Thinking\u2026"}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.activity, std::nullopt); }},
      {"left for you once",
       {start, R"({"type":"status","runId":"j-1","data":{"status":"Left for you: sign the form"}})",
        R"({"type":"status","runId":"j-1","data":{"status":"Left for you: sign the form"}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.left_for_you, std::vector<std::string>{"sign the form"});
         EXPECT_EQ(j.activity, std::optional<std::string>("Left for you: sign the form"));
       }},
      {"left for you after white space",
       {start, R"({"type":"status","runId":"j-1","data":{"status":"  \tLeft for you: call the bank "}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.left_for_you, std::vector<std::string>{"call the bank"});
         EXPECT_EQ(j.activity, std::optional<std::string>("Left for you: call the bank"));
       }},
      {"status without text clears",
       {start, R"({"type":"tool_call","runId":"j-1","data":{"detail":"reading","name":"n"}})",
        R"({"type":"status","runId":"j-1","data":{}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.activity, std::nullopt); }},
      {"tool call detail first", {start, R"({"type":"tool_call","runId":"j-1","data":{"detail":" d ","name":"n"}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.activity, std::optional<std::string>("d")); }},
      {"todos copied", {start, R"({"type":"todos","runId":"j-1","data":{"todos":[{"t":1}]}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.todos, json::parse(R"([{"t":1}])")); }},
      {"done on needs_you changes nothing",
       {start, R"({"type":"job_needs_you","runId":"j-1","data":{"question":" Which? "}})",
        R"({"type":"done","runId":"j-1"})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.state, S::NeedsYou);
         EXPECT_EQ(j.question, std::optional<std::string>("Which?"));
         EXPECT_EQ(j.updated_at, 1020u);
       }},
      {"error on done changes nothing",
       {start, R"({"type":"done","runId":"j-1"})", R"({"type":"error","runId":"j-1","data":{"message":"x"}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.state, S::Done);
         EXPECT_EQ(j.summary, std::nullopt);
         EXPECT_EQ(j.finished_at, std::optional<std::uint64_t>(1010));
       }},
      {"error keeps the activity",
       {start, R"({"type":"tool_call","runId":"j-1","data":{"name":"n"}})", R"({"type":"error","runId":"j-1"})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.state, S::Failed);
         EXPECT_EQ(j.summary, std::optional<std::string>("The job failed."));
         EXPECT_EQ(j.activity, std::optional<std::string>("n"));
       }},
      {"finished with Stopped.",
       {start, R"({"type":"job_finished","runId":"j-1","data":{"ok":false,"summary":" Stopped. "}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.state, S::Stopped); }},
      {"finished not ok", {start, R"({"type":"job_finished","runId":"j-1","data":{"ok":"true","summary":"no"}})"},
       [](const AgentJob& j) { EXPECT_EQ(j.state, S::Failed); }},
      {"finished ok",
       {start, R"({"type":"job_finished","runId":"j-1","data":{"ok":true,"summary":"Stopped.","text":" t ",
                 "outputs":["/a",3," /b"]}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.state, S::Done);
         EXPECT_EQ(j.text, std::optional<std::string>("t"));
         EXPECT_EQ(j.outputs, (std::vector<std::string>{"/a", " /b"}));
         EXPECT_EQ(j.finished_at, std::optional<std::uint64_t>(1010));
       }},
      {"a re-start clears the outcome",
       {start, R"({"type":"status","runId":"j-1","data":{"status":"Left for you: x"}})",
        R"({"type":"job_finished","runId":"j-1","data":{"ok":true,"summary":"s","outputs":["/o"]}})",
        R"({"type":"job_started","runId":"j-1","data":{"queued":true}})"},
       [](const AgentJob& j) {
         EXPECT_EQ(j.state, S::Queued);
         EXPECT_EQ(j.summary, std::nullopt);
         EXPECT_TRUE(j.outputs.empty() && j.left_for_you.empty());
         EXPECT_EQ(j.finished_at, std::nullopt);
         EXPECT_EQ(j.started_at, 1000u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clocked jobs;
    for (const auto& line : c.lines) jobs.apply(line);
    c.check(jobs.job());
  }
}

TEST(Jobs, WatchersHearEventsWithKeysAscending) {
  Clocked jobs;
  Watcher watcher;
  EXPECT_TRUE(watch_jobs(jobs.registry, watcher.channel()).empty());
  log::Capture logs;
  jobs.apply(R"({"type":"job_started","runId":"j-1","data":{"title":"T"}})");
  jobs.apply(R"({"type":"delta","runId":"j-1","data":{"text":"x"}})");
  jobs.apply(R"({"type":"status","runId":"j-9","data":{"status":"s"}})");
  jobs.apply(R"({"type":"error","runId":"j-9","data":{"message":"m"}})");
  jobs.apply(R"({"type":"approval_request","runId":"j-9"})");
  ASSERT_EQ(watcher.seen->size(), 3u) << "delta and unknown jobs' status are not forwarded";
  const auto& first = (*watcher.seen)[0];
  EXPECT_EQ(first["event"], "job_started");
  EXPECT_EQ(first["data"], R"({"title":"T"})");
  EXPECT_EQ(first["job"]["title"], "T");
  EXPECT_EQ((*watcher.seen)[1], json::parse(R"({"data":"{\"message\":\"m\"}","event":"error","job":null,"runId":"j-9"})"));
  EXPECT_EQ((*watcher.seen)[2]["data"], "null");
  EXPECT_TRUE(logs.contains("[hexarn-local/jobs] j-1 job_started"));
  // The list answer keeps the record's own key order.
  const auto list = serialize_job_list(snapshot_jobs(jobs.registry));
  std::vector<std::string> keys;
  for (const auto& item : list[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "title", "agent", "folder", "state", "activity", "question",
                                            "summary", "text", "outputs", "leftForYou", "todos", "startedAt",
                                            "updatedAt", "finishedAt"}));
}

TEST(Jobs, ARefusingWatcherIsDropped) {
  Clocked jobs;
  Watcher first, refusing{std::make_shared<std::vector<json>>(), true}, last;
  watch_jobs(jobs.registry, first.channel());
  watch_jobs(jobs.registry, refusing.channel());
  watch_jobs(jobs.registry, last.channel());
  jobs.apply(R"({"type":"job_started","runId":"j-1"})");
  EXPECT_EQ((*jobs.registry.watchers.lock())->size(), 2u);
  jobs.apply(R"({"type":"done","runId":"j-1"})");
  EXPECT_EQ(first.seen->size(), 2u);
  EXPECT_EQ(last.seen->size(), 2u);
}

TEST(Jobs, PruningKeepsThirtyFinished) {
  for (const std::size_t finished : {30u, 31u}) {
    Clocked jobs;
    jobs.apply(R"({"type":"job_started","runId":"j-open"})");
    for (std::size_t i = 0; i < finished; ++i) {
      const std::string id = "j-" + std::to_string(i);
      jobs.apply(R"({"type":"job_started","runId":")" + id + R"("})");
      jobs.apply(R"({"type":"done","runId":")" + id + R"("})");
    }
    EXPECT_EQ(snapshot_jobs(jobs.registry).size(), finished + 1) << "finishing removes nothing";
    jobs.apply(R"({"type":"job_started","runId":"j-new"})");
    const auto list = snapshot_jobs(jobs.registry);
    EXPECT_EQ(list.size(), std::min<std::size_t>(finished, 30) + 2) << finished;
    EXPECT_EQ(list.front().run_id, "j-open");
    EXPECT_EQ(list[1].run_id, finished == 31 ? "j-1" : "j-0");
  }
}

TEST(Jobs, FinishOpenJobsEndsThemOnce) {
  Clocked jobs;
  Watcher watcher;
  watch_jobs(jobs.registry, watcher.channel());
  jobs.apply(R"({"type":"job_started","runId":"j-1"})");
  jobs.apply(R"({"type":"job_needs_you","runId":"j-1","data":{"question":"q"}})");
  jobs.apply(R"({"type":"job_started","runId":"j-2"})");
  jobs.apply(R"({"type":"done","runId":"j-2"})");
  watcher.seen->clear();
  log::Capture logs;
  finish_open_jobs(jobs.registry, "Stopped: Talvex's agent stopped.");
  finish_open_jobs(jobs.registry, "Stopped: Talvex's agent stopped.");  // the output ends after a stop
  ASSERT_EQ(watcher.seen->size(), 1u);
  const auto& event = (*watcher.seen)[0];
  EXPECT_EQ(event["event"], "job_finished");
  EXPECT_EQ(event["runId"], "j-1");
  EXPECT_EQ(event["data"],
            R"({"needsYou":false,"ok":false,"outputs":[],"summary":"Stopped: Talvex's agent stopped.","text":""})");
  EXPECT_EQ(event["job"]["state"], "failed");
  EXPECT_EQ(event["job"]["question"], nullptr);
  EXPECT_EQ(jobs.job("j-2").state, AgentJobState::Done);
  EXPECT_TRUE(logs.contains("[hexarn-local/jobs] j-1 ended: Stopped: Talvex's agent stopped."));
}

TEST(Jobs, JobIds) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"j-", false}, {"j-a", true}, {"j-" + std::string(64, 'a'), true}, {"j-" + std::string(65, 'a'), false},
      {"j-a/b", false}, {"j-\xc3\xa9", false}, {"x-abc", false}, {"j-A_b-9", true}, {"", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(validate_job_id(id).ok(), ok) << id.size() << " " << id;
  EXPECT_EQ(validate_job_id("j-").error(), "invalid job id");
}

TEST(Jobs, Helpers) {
  EXPECT_EQ(strip_leading_bullets("\u2022\u25cf\u23fa x"), " x");
  EXPECT_EQ(trimmed_text_field(json::parse(R"({"a":"  "})"), "a"), std::nullopt);
  EXPECT_EQ(trimmed_text_field(json::parse(R"({"a":1})"), "a"), std::nullopt);
  EXPECT_EQ(trimmed_text_field(json::parse(R"([1])"), "a"), std::nullopt);
}

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.path() / "bin");
    std::filesystem::create_directories(root.path() / "jobs" / "j-1");
    std::filesystem::create_directories(root.path() / "jobs2");
    std::filesystem::create_directories(root.path() / "agents");
    for (const char* f : {"jobs/j-1/out.txt", "jobs2/x", "agents/a.md", "outside.txt"}) {
      std::ofstream(root.path() / f) << "x";
    }
    std::filesystem::create_symlink(root.path() / "outside.txt", root.path() / "jobs" / "link");
  }
  Status reveal(const std::string& path) { return reveal_job_file(root.path() / "bin" / "hexarn", path, opener); }
  std::string at(const char* rel) { return (root.path() / rel).string(); }
  talvex::testing::TempDir root;
  platform::SimulatedOpener opener;
};

TEST_F(Reveal, OnlyAJobsOwnFiles) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"jobs/j-1/out.txt", ""},
      {"relative/path", "not an absolute path"},
      {"/nonexistent/talvex/x", "that file is gone"},
      {"jobs", "only a job's own files can be shown"},
      {"jobs2/x", "only a job's own files can be shown"},
      {"jobs/link", "only a job's own files can be shown"},
      {"agents/a.md", ""},
  };
  for (const auto& [path, error] : refused) {
    const std::string full = path.starts_with("/") || path.starts_with("relative") ? path : "  " + at(path.c_str());
    const auto s = reveal(full);
    EXPECT_EQ(s.ok() ? std::string() : s.error(), error) << path;
  }
  EXPECT_EQ(opener.revealed(), (std::vector<std::filesystem::path>{root.path() / "jobs/j-1/out.txt",
                                                                    root.path() / "agents/a.md"}));
}

TEST_F(Reveal, NoDataFolderAndOpenerFailures) {
  EXPECT_EQ(reveal_job_file("/hexarn", at("jobs/j-1/out.txt"), opener).error(), "the agent has no data folder yet");
  EXPECT_EQ(reveal_job_file("", at("jobs/j-1/out.txt"), opener).error(), "the agent has no data folder yet");
  opener.exit_with(4);
  EXPECT_EQ(reveal(at("jobs/j-1/out.txt")).error(), "open exited with exit status: 4");
  opener.fail_to_start("No such file or directory (os error 2)");
  EXPECT_EQ(reveal(at("jobs/j-1/out.txt")).error(), "open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvex::agent
