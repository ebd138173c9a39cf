// Replaying saved drawings and re-checking drawn batches, through the
// commands and the overlay socket, on recorded scenes and a temporary folder.

#include "overlay/replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "overlay/drawing_store.h"
#include "overlay/startup.h"
#include "overlay_app.h"
#include "platform/ax_elements.h"
#include "platform/pointer_state.h"
#include "recorded_scene.h"
#include "shell/privacy_mode.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

const WindowFact kFiles{11, 501, "Files", 0, {0, 0, 100, 100}};

json point(const std::string& id, double x, double y, std::optional<std::string> label = {}) {
  json m{{"id", id}, {"kind", "point"}, {"at", {{"x", x}, {"y", y}}}};
  if (label) m["label"] = *label;
  return m;
}

class OverlayReplay : public test::OverlayApp {
 protected:
  void SetUp() override {
    OverlayApp::SetUp();
    program.scene = scene;
    program.elements = std::make_shared<platform::SimulatedAxElements>();
    program.store = std::make_shared<DrawingStore>(dir.path() / "overlay-drawings", [this] { return now_ms.load(); });
    program.operations = window_operations(program);
    scene->now = {kFiles};
  }
  void TearDown() override { shell::privacy_mode_flag = false; }

  // One drawing of the turn, a batch per step, over `windows`.
  void save(const std::string& turn, const std::vector<json>& marks, const WindowList& windows = {kFiles}) {
    for (const auto& m : marks) program.store->save(*state, {{"turnId", turn}, {"marks", {m}}}, windows, false);
  }
  std::string replay(json request) { return call_from("main", "visual_overlay_replay", {{"request", std::move(request)}}); }
  json last_shown() { return state->lock_ignoring_poison()->shown_batches.back().first; }

  std::shared_ptr<test::RecordedScene> scene = std::make_shared<test::RecordedScene>();
  std::atomic<std::uint64_t> now_ms{42};
};

TEST_F(OverlayReplay, FailuresAnswerTheirTexts) {
  EXPECT_EQ(replay(json::object()), "err no saved drawing to replay");
  save("t", {point("a", 5, 5), point("b", 6, 6), point("c", 7, 7)});
  const struct {
    json request;
    std::string answer;
  } cases[] = {
      {{{"id", "../42-t"}}, "err no saved drawing to replay"},
      {{{"id", "nope"}}, "err no saved drawing to replay"},
      {{{"step", 5}}, "err this drawing has 3 step(s); step 5 does not exist"},
      {{{"step", 3}, {"next", true}}, "err this drawing has 3 step(s); step 3 does not exist"},
      {{{"step", -1}}, "err invalid args `request` for command `visual_overlay_replay`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(replay(c.request), c.answer) << c.request.dump();
  shell::privacy_mode_flag = true;
  EXPECT_EQ(replay(json::object()), "err replay is off in privacy mode");
  shell::privacy_mode_flag = false;
  program.store = std::make_shared<DrawingStore>(std::nullopt, [] { return std::uint64_t{1}; });
  EXPECT_EQ(replay(json::object()), "err no app data folder");
  EXPECT_FALSE(state->lock_ignoring_poison()->last_replay.has_value());
}

TEST_F(OverlayReplay, StepsNextAndWholeDrawings) {
  save("t", {point("a", 5, 5), point("b", 6, 6), point("c", 7, 7)});
  const struct {
    json request;
    std::string answer;
  } calls[] = {
      {{{"next", true}}, R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[0],"moved":0,"skipped":0,"marks":1})"},
      {{{"next", true}}, R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[1],"moved":0,"skipped":0,"marks":1})"},
      {{{"next", true}}, R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[2],"moved":0,"skipped":0,"marks":1})"},
      {{{"next", true}}, "err that was the last step"},
      {{{"step", 0}, {"next", true}}, R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[0],"moved":0,"skipped":0,"marks":1})"},
      {{{"next", true}, {"id", "42-t"}}, R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[1],"moved":0,"skipped":0,"marks":1})"},
      {json::object(), R"(ok {"id":"42-t","kind":"tour","steps":3,"shownSteps":[0,1,2],"moved":0,"skipped":0,"marks":3})"},
  };
  for (const auto& c : calls) EXPECT_EQ(replay(c.request), c.answer) << c.request.dump();
  EXPECT_EQ(state->lock_ignoring_poison()->shown_batches.size(), 3u);  // cleared before the whole drawing
  EXPECT_EQ(state->lock_ignoring_poison()->last_replay->step, 2u);

  // However many steps it shows, a replay reads the windows on screen once.
  scene->window_reads = 0;
  EXPECT_EQ(replay(json::object()), calls[std::size(calls) - 1].answer);
  EXPECT_EQ(scene->window_reads, 1);

  // Another drawing starts again at its first step; the stored ones are unchanged.
  now_ms = 50;
  save("u", {point("x", 5, 5)});
  EXPECT_EQ(replay({{"next", true}}), R"(ok {"id":"50-u","kind":"drawing","steps":1,"shownSteps":[0],"moved":0,"skipped":0,"marks":1})");
  EXPECT_EQ(program.store->load(std::string("42-t"))->batches.size(), 3u);
}

TEST_F(OverlayReplay, MarksFollowTheirWindowsOrAreLeftOut) {
  const struct {
    const char* name;
    WindowList now;
    std::vector<ElementCandidate> found;  // for the label "Save" in pid 501
    std::string answer;
    json at;  // where the shown mark is; null when nothing is shown
  } cases[] = {
      {"same window moved right", {{11, 501, "Files", 0, {200, 0, 100, 100}}}, {},
       R"(ok {"id":"42-t","kind":"drawing","steps":1,"shownSteps":[0],"moved":1,"skipped":0,"marks":1})",
       {{"x", 250.0}, {"y", 40.0}}},
      {"reopened elsewhere", {{21, 777, "Files", 0, {300, 50, 100, 100}}, {22, 778, "Files", 0, {0, 0, 90, 90}}}, {},
       R"(ok {"id":"42-t","kind":"drawing","steps":1,"shownSteps":[0],"moved":1,"skipped":0,"marks":1})",
       {{"x", 350.0}, {"y", 90.0}}},
      {"no counterpart", {{31, 600, "Mail", 0, {0, 0, 100, 100}}}, {},
       R"(ok {"id":"42-t","kind":"drawing","steps":1,"shownSteps":[],"moved":0,"skipped":1,"marks":0})", nullptr},
      {"found again by its label", {{32, 501, "Files Helper", 0, {400, 400, 200, 200}}}, {{410, 410, 20, 20, 0}},
       R"(ok {"id":"42-t","kind":"drawing","steps":1,"shownSteps":[0],"moved":1,"skipped":0,"marks":1})",
       {{"x", 420.0}, {"y", 420.0}}},
  };
  save("t", {point("a", 50, 40, "Save")});
  for (const auto& c : cases) {
    scene->now = c.now;
    scene->elements[{501, "Save"}] = c.found;
    state->lock_ignoring_poison()->shown_batches.clear();
    EXPECT_EQ(replay(json::object()), c.answer) << c.name;
    if (c.at.is_null()) {
      EXPECT_TRUE(state->lock_ignoring_poison()->shown_batches.empty()) << c.name;
    } else {
      EXPECT_EQ(last_shown()["marks"][0]["at"], c.at) << c.name;
    }
  }
}

TEST_F(OverlayReplay, AnEmptyDrawingClearsAndShowsNothing) {
  Drawing empty;
  empty.id = "7-e";
  empty.turn_id = "e";
  empty.created_ms = 7;
  std::filesystem::create_directories(dir.path() / "overlay-drawings");
  std::ofstream(dir.path() / "overlay-drawings" / "7-e.json") << serialize_drawing(empty);
  state->lock_ignoring_poison()->shown_batches.push_back({json::object(), 1});
  EXPECT_EQ(replay({{"id", "7-e"}}),
            R"(ok {"id":"7-e","kind":"drawing","steps":0,"shownSteps":[],"moved":0,"skipped":0,"marks":0})");
  EXPECT_TRUE(state->lock_ignoring_poison()->shown_batches.empty());
  EXPECT_FALSE(state->lock_ignoring_poison()->last_replay.has_value());
}

TEST_F(OverlayReplay, TheSocketAnswersWithSortedKeys) {
  auto pointer = std::make_shared<platform::SimulatedPointerState>();
  const auto arms = overlay_socket_arms(screens, pointer, &program.operations);
  save("t", {point("a", 50, 40)});
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"replay","step":0})").dump(),
            R"({"ok":true,"replay":{"id":"42-t","kind":"drawing","marks":1,"moved":0,"shownSteps":[0],"skipped":0,"steps":1}})");
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"replay","step":9})").dump(),
            R"({"error":"this drawing has 1 step(s); step 9 does not exist","ok":false})");
  scene->now.clear();
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"replay"})").dump(),
            R"({"error":"nothing could be shown: the windows it pointed into are covered, closed or changed","ok":false,)"
            R"("replay":{"id":"42-t","kind":"drawing","marks":0,"moved":0,"shownSteps":[],"skipped":1,"steps":1}})");
  EXPECT_EQ(state->lock_ignoring_poison()->last_replay->step, 0u);  // kept from the replay that showed something
}

TEST_F(OverlayReplay, ADrawIsRecheckedAgainstTheCaptureItNames) {
  auto captured = std::make_shared<CaptureScene>();
  captured->windows = {kFiles};
  state->lock_ignoring_poison()->last_capture = LastCapture{3, captured};
  const struct {
    const char* name;
    json recheck;
    WindowList now;
    std::string report;
    std::size_t shown_marks;
  } cases[] = {
      {"window closed", {{"captureId", 3}, {"agentActions", 0}, {"other", 1}}, {},
       R"({"checked":true,"because":["windows"],"moved":[],"skipped":[{"id":"a","label":"Go","reason":"gone","app":"Files"}]})", 0},
      {"array with agent actions", {3, 2}, {kFiles}, R"({"checked":true,"because":["agent-action"],"moved":[],"skipped":[]})", 1},
      {"an older capture", {{"captureId", 2}}, {}, R"({"checked":false,"because":[],"moved":[],"skipped":[]})", 1},
      {"a text", "3", {}, R"({"checked":false,"because":[],"moved":[],"skipped":[]})", 1},
  };
  for (const auto& c : cases) {
    scene->now = c.now;
    scene->window_reads = 0;
    const json batch{{"marks", {point("a", 50, 40, "Go")}}, {"recheck", c.recheck}};
    EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", batch}}), "ok " + c.report) << c.name;
    // One list per draw, for the check and for the drawing it is kept with.
    EXPECT_EQ(scene->window_reads, 1) << c.name;
    const json shown = last_shown();
    EXPECT_FALSE(shown.contains("recheck")) << c.name;
    EXPECT_EQ(shown["marks"].size(), c.shown_marks) << c.name;
  }
  // Under privacy nothing is kept, so only a re-check reads the list.
  shell::privacy_mode_flag = true;
  for (const auto& [recheck, reads] : {std::pair{json::array({3, 1}), 1}, std::pair{json(nullptr), 0}}) {
    scene->window_reads = 0;
    const json batch{{"marks", {point("a", 50, 40, "Go")}}, {"recheck", recheck}};
    EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", batch}}).substr(0, 2), "ok") << recheck.dump();
    EXPECT_EQ(scene->window_reads, reads) << recheck.dump();
  }
  shell::privacy_mode_flag = false;
  state->lock_ignoring_poison()->last_capture.reset();
  EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", {{"marks", json::array()}, {"recheck", {3}}}}}),
            R"(ok {"checked":false,"because":[],"moved":[],"skipped":[]})");
}

TEST(OverlayRecheckRequest, ReadsObjectsAndShortArraysOnly) {
  const struct {
    const char* text;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> read;
  } cases[] = {
      {R"({"captureId":1})", std::pair<std::uint64_t, std::uint32_t>{1, 0}},
      {R"({"agentActions":2,"captureId":18446744073709551615,"x":[]})", std::pair<std::uint64_t, std::uint32_t>{UINT64_MAX, 2}},
      {"[4]", std::pair<std::uint64_t, std::uint32_t>{4, 0}},
      {"[4,5]", std::pair<std::uint64_t, std::uint32_t>{4, 5}},
      {"[4,5,6]", std::nullopt},
      {"[]", std::nullopt},
      {R"({"captureId":1,"captureId":1})", std::nullopt},
      {R"({"agentActions":1})", std::nullopt},
      {R"({"captureId":1,"agentActions":4294967296})", std::nullopt},
      {R"({"captureId":-1})", std::nullopt},
      {R"("1")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = json::parse(c.text);
    const auto parsed = talvex::json::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    const auto read = read_recheck_request(*parsed);
    EXPECT_EQ(read ? std::optional(std::make_pair(read->capture_id, read->agent_actions)) : std::nullopt, c.read)
        << c.text;
    (void)value;
  }
}

TEST(OverlayReplayWindows, SavedWindowsMatchByNumberThenByOwnerLayerAndSize) {
  const WindowList saved{{1, 10, "A", 0, {0, 0, 100, 100}}, {2, 10, "A", 0, {0, 0, 100, 100}},
                         {3, 20, "B", 3, {0, 0, 50, 50}}, {4, 30, "C", 0, {0, 0, 10, 10}}};
  const WindowList current{{9, 11, "A", 0, {5, 5, 300, 300}}, {8, 12, "A", 0, {5, 5, 101, 99}},
                           {1, 10, "A", 0, {50, 0, 100, 100}}, {7, 21, "B", 0, {0, 0, 50, 50}}};
  const WindowList expected{{1, 10, "A", 0, {0, 0, 100, 100}}, {8, 12, "A", 0, {0, 0, 100, 100}},
                            {3, 20, "B", 3, {0, 0, 50, 50}}, {4, 30, "C", 0, {0, 0, 10, 10}}};
  EXPECT_EQ(translate_saved_windows(saved, current), expected);
}

}  // namespace
}  // namespace talvex::overlay
