// One real answer of each command the pages read, and one payload of each
// event those calls send, from the assembled program: the pages type-check
// the recording (web/src/bridge/recorded/answers.ts) against the answer and
// event types they use, and their fake bridge answers from it. This test
// fails when what the native side answers has changed shape since the
// recording; TALVEX_RECORD_ANSWERS=1 writes it again.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/assembly.h"
#include "common/log.h"
#include "runtime/test_support.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct RecordedCall {
  const char* command;
  const char* args;
};

// In order: the calls that put something in place come first, so the
// readers after them answer with a member of each kind. Commands whose state
// the set-up step makes (the tracker, the memory engine, the screenshot
// timer) need the running program and are not here.
constexpr RecordedCall kRecordedCalls[] = {
    {"secure_storage_save", R"({"key": "talvex.recorded", "value": "kept"})"},
    {"secure_storage_exists", R"({"key": "talvex.recorded"})"},
    {"secure_storage_get", R"({"key": "talvex.recorded"})"},
    {"secure_storage_keys_with_prefix", R"({"prefix": "talvex."})"},
    {"set_privacy_mode", R"({"on": true})"},
    {"get_privacy_mode", "{}"},
    {"set_privacy_mode", R"({"on": false})"},
    {"get_content_protection_stealth", "{}"},
    {"get_app_info", "{}"},
    {"get_app_version", "{}"},
    {"get_device_identity", "{}"},
    {"get_notch_layout", "{}"},
    {"island_mode", "{}"},
    {"island_eyes", "{}"},
    {"get_local_whisper_status", "{}"},
    {"get_vad_config", "{}"},
    {"get_voice_hygiene_state", "{}"},
    {"character_create", R"({"dto": {"name": "Mira", "description": "A patient guide", "personality": "calm", "first_mes": "Hello"}})"},
    {"character_list", R"({"shallow": true})"},
    {"character_default_expressions", "{}"},
    {"background_list", "{}"},
    {"marketplace_extension_list_installed", "{}"},
    {"get_ambient_capture_settings", "{}"},
    {"cursor_takeback_status", "{}"},
    {"hexarn_local_status", "{}"},
    {"visual_overlay_drawings", "{}"},
};

// What the type check sees of a value: the kinds of its members, not their
// values (an identifier or a time differs from run to run).
ordered_json shape_of(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return "boolean";
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::array: {
      std::set<std::string> kinds;
      for (const auto& e : v) kinds.insert(shape_of(e).dump());
      ordered_json out = ordered_json::array();
      for (const auto& k : kinds) out.push_back(ordered_json::parse(k));
      return out;
    }
    case ordered_json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (const auto& [k, e] : v.items()) out[k] = shape_of(e);
      return out;
    }
    default: return "number";
  }
}

constexpr const char* kRecordingOpen = "// recorded:\n";
constexpr const char* kRecordingClose = "// :recorded\n";

std::string render_recording(const ordered_json& recording) {
  std::ostringstream out;
  out << "// Written by tests/app/page_answers_test.cpp (TALVEX_RECORD_ANSWERS=1 ctest -R '^app$'):\n"
         "// real answers of the native side and the events they sent. The type check\n"
         "// holds them to the pages' answer and event types; do not edit by hand.\n\n"
         "import type { Recorded } from './types';\n\n"
         "export const RECORDED = (\n"
      << kRecordingOpen << recording.dump(2) << "\n"
      << kRecordingClose << ") satisfies Recorded;\n";
  return out.str();
}

// The recording inside the file, or null when there is none.
ordered_json recorded_in(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const auto open = s.find(kRecordingOpen);
  const auto close = s.find(kRecordingClose);
  if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
  const auto from = open + std::string(kRecordingOpen).size();
  return ordered_json::parse(s.substr(from, close - from), nullptr, false);
}

TEST(PageAnswers, TheRecordingHasTheShapeOfWhatTheNativeSideAnswers) {
  const char* web = std::getenv("TALVEX_WEB_SOURCE");
  ASSERT_NE(web, nullptr) << "TALVEX_WEB_SOURCE names the pages' source folder";
  const fs::path file = fs::path(web) / "src/bridge/recorded/answers.ts";

  log::Capture quiet;
  const fs::path root = fs::temp_directory_path() / ("talvex-page-answers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto context = std::move(make_context()).value();
  context.data_root = root;
  auto built = assemble(std::make_shared<platform::SimulatedSecretStore>()).build(std::move(context));
  ASSERT_TRUE(built.ok());
  auto app = std::move(built).value();

  ordered_json answers = ordered_json::object();
  ordered_json events = ordered_json::object();
  {
    runtime::test::EventRecorder heard(app->events());
    for (const auto& step : kRecordedCalls) {
      const runtime::Answer a = runtime::test::invoke(*app, step.command, nlohmann::json::parse(step.args));
      EXPECT_TRUE(a.ok) << step.command << ": " << a.json;
      if (a.ok && !answers.contains(step.command)) answers[step.command] = ordered_json::parse(a.json);
    }
    for (const auto& e : heard.all()) {
      if (!events.contains(e.name)) events[e.name] = ordered_json::parse(e.payload, nullptr, false);
    }
  }
  app.reset();
  fs::remove_all(root);

  const ordered_json fresh = {{"answers", answers}, {"events", events}};
  if (const char* record = std::getenv("TALVEX_RECORD_ANSWERS"); record && std::string(record) == "1") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << render_recording(fresh);
    GTEST_SKIP() << "wrote " << file;
  }
  const ordered_json kept = recorded_in(file);
  ASSERT_FALSE(kept.is_null()) << file << " holds no recording";
  for (const char* part : {"answers", "events"}) {
    const ordered_json& now = fresh[part];
    const ordered_json& before = kept.value(part, ordered_json::object());
    for (const auto& [name, value] : now.items()) {
      ASSERT_TRUE(before.contains(name)) << part << " " << name << " is not in the recording (TALVEX_RECORD_ANSWERS=1)";
      EXPECT_EQ(shape_of(value).dump(), shape_of(before[name]).dump())
          << part << " " << name << " changed shape; TALVEX_RECORD_ANSWERS=1 writes the recording again, and the"
          << " pages' type check then says which of their types no longer fit";
    }
    for (const auto& [name, value] : before.items()) {
      EXPECT_TRUE(now.contains(name)) << part << " " << name << " is recorded but no longer answered";
    }
  }
}

}  // namespace
}  // namespace talvex::app
