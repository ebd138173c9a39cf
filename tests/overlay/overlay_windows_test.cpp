// The overlay windows and their pages' commands on a headless application
// that records windows and emits.

#include "overlay/overlay_windows.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "overlay_app.h"
#include "commands/registry.h"
#include "overlay/commands.h"
#include "overlay/draw.h"
#include "overlay/drawing_store.h"
#include "overlay/program.h"
#include "platform/accessibility.h"
#include "shell/global_shortcut.h"
#include "platform/screen_source.h"
#include "shell/privacy_mode.h"
#include "support/command_app.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;
using test::Lines;

const OverlayDisplay kLeft{5, {0, 0, 1000, 800}, true};
const OverlayDisplay kRight{6, {1000, 0, 500, 400}, false};
const platform::Chord kEscape{0, platform::Key::Escape};

class Overlay : public test::OverlayApp {};

TEST_F(Overlay, EnsureBuildsOneClickThroughWindowPerDisplayAndShowsThem) {
  auto seq = windows().ensure({kLeft, kRight});
  ASSERT_TRUE(seq.ok()) << seq.error();
  EXPECT_EQ(*seq, 1u);
  EXPECT_EQ(list_overlay_windows(*app), Lines({"visual-overlay-5", "visual-overlay-6"}));
  const auto right = app->window("visual-overlay-6").value();
  EXPECT_EQ(right.url, "visual-overlay/index.html");
  EXPECT_EQ(right.title, "Talvex drawings");
  EXPECT_EQ(right.position->x, 1000);
  EXPECT_EQ(right.size.width, 500);
  ASSERT_EQ(right.init_scripts.size(), 1u);
  EXPECT_EQ(right.init_scripts[0],
            R"(window.__TALVEX_OVERLAY__ = {"displayId":6,"isPrimary":false,"frame":{"x":1000.0,"y":0.0,"width":500.0,"height":400.0}};)"
            "\n");
  EXPECT_TRUE(right.visible);
  for (const auto& [name, value] : std::vector<std::pair<std::string, json>>{{"ignoreCursorEvents", true},
                                                                             {"level", 1000},
                                                                             {"collectionBehavior", 0x151},
                                                                             {"focusable", false},
                                                                             {"transparent", true},
                                                                             {"contentProtected", true}}) {
    EXPECT_EQ(property("visual-overlay-6", name), value) << name;
  }
  EXPECT_EQ(trackers, 1);
  EXPECT_EQ(shortcuts->registered(), std::vector<platform::Chord>{kEscape});
  EXPECT_EQ(emits(), Lines{});  // new windows get no frame event
}

TEST_F(Overlay, EnsureAgainPlacesOnlyChangedFramesAndClosesStaleWindows) {
  ASSERT_TRUE(windows().ensure({kLeft, kRight}).ok());
  state->lock_ignoring_poison()->idle_labels = {"visual-overlay-5"};
  (void)app->set_visible("visual-overlay-5", false);
  auto seq = windows().ensure({kLeft, kRight});
  EXPECT_EQ(*seq, 2u);
  EXPECT_EQ(emits(), Lines{});
  EXPECT_TRUE(state->lock_ignoring_poison()->idle_labels.empty());
  EXPECT_TRUE(visible("visual-overlay-5"));

  OverlayDisplay moved = kRight;
  moved.frame.x += 0.5;
  ASSERT_TRUE(windows().ensure({kLeft, moved}).ok());
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-6 visual-overlay://frame {"displayId":6,"isPrimary":false,)"
                            R"("frame":{"x":1000.5,"y":0.0,"width":500.0,"height":400.0}})"}));
  EXPECT_EQ(app->window("visual-overlay-6")->position->x, 1000.5);

  ASSERT_TRUE(windows().ensure({moved}).ok());
  EXPECT_EQ(list_overlay_windows(*app), Lines({"visual-overlay-6"}));
  ASSERT_TRUE(windows().ensure({}).ok());
  EXPECT_EQ(list_overlay_windows(*app), Lines{});
  EXPECT_TRUE(state->lock_ignoring_poison()->window_frames.empty());
  EXPECT_EQ(trackers, 1);  // its running flag stayed set
}

TEST_F(Overlay, EscapeOnlyWhenTrustedAndRetriedWhileItFails) {
  trust->set_trusted(false);
  ASSERT_TRUE(windows().ensure({kLeft}).ok());
  EXPECT_TRUE(shortcuts->registered().empty());
  trust->set_trusted(true);
  ASSERT_TRUE(service->register_shortcut(kEscape).ok());  // held by someone else
  ASSERT_TRUE(windows().ensure({kLeft}).ok());
  EXPECT_FALSE(state->lock_ignoring_poison()->escape_registered);
  ASSERT_TRUE(service->unregister_shortcut(kEscape).ok());
  ASSERT_TRUE(windows().ensure({kLeft}).ok());
  EXPECT_TRUE(state->lock_ignoring_poison()->escape_registered);
  EXPECT_EQ(shortcuts->registered(), std::vector<platform::Chord>{kEscape});
}

TEST_F(Overlay, ReadyIdleAndTheLastIdlePageGivesEscapeBack) {
  ASSERT_TRUE(windows().ensure({kLeft, kRight}).ok());
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_ready"), "ok null");
  EXPECT_EQ(call_from("visual-overlay-6", "visual_overlay_ready"), "ok null");
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_set_interactive",
                      {{"rects", json::array({{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}})}}),
            "ok null");
  EXPECT_EQ(state->lock_ignoring_poison()->interactive_regions.count("visual-overlay-5"), 1u);
  const auto seq = state->lock_ignoring_poison()->sequence;  // 1

  const struct {
    const char* label;
    std::uint64_t seq;
    bool counts;
    bool escape_after;
  } steps[] = {
      {"visual-overlay-5", seq - 1, false, true},
      {"visual-overlay-5", seq, true, true},
      {"visual-overlay-6", seq + 3, true, false},
  };
  for (const auto& s : steps) {
    (void)app->set_window_property(s.label, "ignoreCursorEvents", false);
    EXPECT_EQ(call_from(s.label, "visual_overlay_idle", {{"seq", s.seq}}), "ok null");
    EXPECT_EQ(visible(s.label), !s.counts) << s.label << " " << s.seq;
    EXPECT_EQ(property(s.label, "ignoreCursorEvents"), s.counts) << s.label;
    EXPECT_EQ(!shortcuts->registered().empty(), s.escape_after) << s.label << " " << s.seq;
  }
  EXPECT_FALSE(state->lock_ignoring_poison()->escape_registered);
  EXPECT_EQ(state->lock_ignoring_poison()->interactive_regions.count("visual-overlay-5"), 0u);
}

TEST_F(Overlay, PageCommandsNameTheirCallerAndTheirArguments) {
  EXPECT_EQ(call_from("", "visual_overlay_ready"), "err current webview is not a WebviewWindow");
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_set_interactive",
                      {{"rects", json::array({{{"x", 1}, {"y", 2}, {"width", 3}}})}}),
            "err invalid args `rects` for command `visual_overlay_set_interactive`: missing field `height`");
  ASSERT_TRUE(windows().ensure({kLeft}).ok());
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_set_interactive",
                      {{"rects", json::array({{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}})}}),
            "ok null");
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_set_interactive", {{"rects", json::array()}}), "ok null");
  EXPECT_TRUE(state->lock_ignoring_poison()->interactive_regions.empty());
  for (const json& notice : {json{{"kind", "x"}}, json("text"), json(3)}) {
    recorder->clear();
    EXPECT_EQ(call_from("main", "visual_overlay_notify", {{"notice", notice}}), "ok null");
    EXPECT_EQ(emits(), Lines({"main visual-overlay://notice " + notice.dump()}));
  }
}

TEST_F(Overlay, CommandsAndDrawsReachReadyPagesOnlyAndReadyReplaysTheShownBatches) {
  ASSERT_TRUE(windows().ensure({kLeft, kRight}).ok());
  EXPECT_EQ(call_from("main", "visual_overlay_command", {{"command", {{"type", "ping"}}}}), "ok null");
  EXPECT_EQ(emits(), Lines{});
  EXPECT_EQ(call_from("visual-overlay-5", "visual_overlay_ready"), "ok null");
  EXPECT_EQ(call_from("main", "visual_overlay_command", {{"command", {{"type", "ping"}}}}), "ok null");
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-5 visual-overlay://command {"type":"ping"})"}));

  EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", {{"marks", json::array()}, {"n", 1}}}}),
            R"(ok {"checked":false,"because":[],"moved":[],"skipped":[]})");
  EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", {{"n", 2}}}}),
            R"(ok {"checked":false,"because":[],"moved":[],"skipped":[]})");
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-5 visual-overlay://draw {"seq":2,"batch":{"marks":[],"n":1}})",
                            R"(visual-overlay-5 visual-overlay://draw {"seq":3,"batch":{"n":2}})"}));
  EXPECT_EQ(call_from("visual-overlay-6", "visual_overlay_ready"), "ok null");
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-6 visual-overlay://draw {"seq":2,"batch":{"marks":[],"n":1}})",
                            R"(visual-overlay-6 visual-overlay://draw {"seq":3,"batch":{"n":2}})"}));

  EXPECT_EQ(call_from("main", "visual_overlay_clear"), "ok null");
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-5 visual-overlay://clear {"seq":4})",
                            R"(visual-overlay-6 visual-overlay://clear {"seq":4})"}));
  EXPECT_EQ(call_from("visual-overlay-6", "visual_overlay_ready"), "ok null");
  EXPECT_EQ(emits(), Lines{});
}

TEST_F(Overlay, TheDrawCarriesInkAndSoundsAndKeepsTwoHundredBatches) {
  const struct {
    json batch;
    json shown;
  } draws[] = {
      {{{"ink", "red"}, {"recheck", {1, 2}}}, {{"ink", "red"}}},
      {json::object(), {{"ink", "red"}}},
      {{{"ink", nullptr}, {"sounds", true}}, {{"ink", nullptr}, {"sounds", true}}},
      {json::object(), {{"ink", nullptr}, {"sounds", true}}},
      {json::array({1}), json::array({1})},
  };
  for (const auto& d : draws) {
    auto done = overlay_draw_task(draw_parts(program), d.batch);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(state->lock_ignoring_poison()->shown_batches.back().first, d.shown) << d.batch.dump();
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(overlay_draw_task(draw_parts(program), {{"i", i}}).ok());
  auto record = state->lock_ignoring_poison();
  ASSERT_EQ(record->shown_batches.size(), 200u);
  EXPECT_EQ(record->shown_batches.front().first["i"], 0);
}

TEST_F(Overlay, AFailingDisplayListShowsNothing) {
  screens->fail_monitors("gone");
  auto done = overlay_draw_task(draw_parts(program), {{"marks", json::array()}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "visual overlay: list displays: gone");
  EXPECT_EQ(list_overlay_windows(*app), Lines{});
}

TEST_F(Overlay, DrawnStepsAreListedAndForgotten) {
  EXPECT_EQ(call_from("main", "visual_overlay_drawings"), "ok []");  // no folder
  const auto folder = dir.path() / "overlay-drawings";
  program.store = std::make_shared<DrawingStore>(folder, [] { return std::uint64_t{42}; });
  const json marked{{"turnId", "t"}, {"marks", json::array({{{"kind", "point"}, {"at", {{"x", 1}, {"y", 1}}}}})}};
  EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", marked}}).substr(0, 2), "ok");
  EXPECT_EQ(call_from("main", "visual_overlay_draw", {{"batch", marked}}).substr(0, 2), "ok");
  EXPECT_EQ(call_from("main", "visual_overlay_drawings"), R"(ok [{"id":"42-t","kind":"tour","steps":2,"createdMs":42}])");
  EXPECT_EQ(call_from("main", "visual_overlay_forget_drawings"), "ok null");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(call_from("main", "visual_overlay_drawings"), "ok []");
}

TEST_F(Overlay, CaptureThroughTheCommand) {
  screens->set_monitor_image(5, platform::solid_image(1000, 800, 1, 2, 3));
  screens->set_monitor_image(6, platform::solid_image(500, 400, 1, 2, 3));
  const auto first = json::parse(call_from("main", "visual_overlay_capture", {{"maxEdge", 100}}).substr(3));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["imageWidth"], 320);
  EXPECT_EQ(first[0]["captureId"], 1);
  screens->fail_monitors("gone");
  EXPECT_EQ(call_from("main", "visual_overlay_capture"), "err visual overlay: list displays: gone");
  EXPECT_EQ(state->lock_ignoring_poison()->last_capture->id, 1u);
  shell::privacy_mode_flag = true;
  EXPECT_EQ(call_from("main", "visual_overlay_capture"), "ok []");
  shell::privacy_mode_flag = false;
  EXPECT_FALSE(state->lock_ignoring_poison()->last_capture.has_value());
}

TEST(OverlayDraw, LookAtPointOfAMark) {
  const struct {
    json mark;
    std::optional<Point> point;
  } cases[] = {
      {{{"kind", "line"}, {"points", {{{"x", 1}, {"y", 2}}, {{"x", 5}, {"y", 6}}, {{"x", "7"}, {"y", 8}}}}}, Point{5, 6}},
      {{{"kind", "shape"}, {"points", {{{"x", 0}, {"y", 0}}, {{"x", 4}, {"y", 2}}}}}, Point{2, 1}},
      {{{"kind", "arrow"}, {"to", {{"x", 9}, {"y", 3}}}, {"at", {{"x", 1}, {"y", 1}}}}, Point{9, 3}},
      {{{"kind", "underline"}, {"from", {{"x", 0}, {"y", 0}}}, {"to", {{"x", 10}, {"y", 4}}}}, Point{5, 2}},
      {{{"kind", "caption"}, {"at", {{"x", 1}, {"y", 1}}}}, std::nullopt},
      {{{"kind", "box"}, {"rect", {{"x", 10}, {"y", 20}, {"width", 4}, {"height", 6}}}}, Point{12, 23}},
      {{{"kind", "box"}, {"rect", {{"x", 10}, {"y", 20}}}, {"at", {{"x", 1}, {"y", 1}}}}, std::nullopt},
      {{{"kind", "point"}, {"at", {{"x", 1}, {"y", 1}}}}, Point{1, 1}},
      {{{"kind", "point"}, {"at", {{"x", "1"}, {"y", 1}}}}, std::nullopt},
      {{{"at", {{"x", 1}, {"y", 1}}}}, std::nullopt},
      {json("point"), std::nullopt},
      {json::parse(R"({"kind":"ring","rect":{"x":1.7e308,"y":0,"width":1.7e308,"height":0}})"), std::nullopt},
      {{{"kind", "arrow"}, {"to", {{"x", std::numeric_limits<double>::infinity()}, {"y", 0}}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(look_at_point(c.mark), c.point) << c.mark.dump();
}

TEST(OverlayDraw, ReportLeavesOutAbsentMembers) {
  RecheckOutcome outcome;
  outcome.checked = true;
  outcome.because = {"window moved"};
  outcome.moved = {{"m1", std::nullopt, "followed"}};
  outcome.skipped = {{"m2", "Save", "gone", std::nullopt, "Files"}};
  EXPECT_EQ(draw_report(outcome).dump(),
            R"({"checked":true,"because":["window moved"],"moved":[{"id":"m1","how":"followed"}],)"
            R"("skipped":[{"id":"m2","label":"Save","reason":"gone","coveredBy":"Files"}]})");
}

TEST_F(Overlay, StatusPassesSendToReadyPagesUntilAllAreReady) {
  const json status{{"type", "status"}, {"text", "Listening"}};
  const json away{{"type", "status"}, {"text", nullptr}};
  EXPECT_TRUE(windows().status_pass(status));  // no window yet
  ASSERT_TRUE(windows().ensure({kLeft, kRight}).ok());
  state->lock_ignoring_poison()->ready_labels = {"visual-overlay-5"};
  EXPECT_TRUE(windows().status_pass(status));
  EXPECT_FALSE(windows().status_pass(away));
  EXPECT_EQ(emits(), Lines({R"(visual-overlay-5 visual-overlay://command {"text":"Listening","type":"status"})",
                            R"(visual-overlay-5 visual-overlay://command {"text":null,"type":"status"})"}));
  state->lock_ignoring_poison()->ready_labels.insert("visual-overlay-6");
  EXPECT_FALSE(windows().status_pass(status));
  EXPECT_EQ(emits().size(), 2u);
}

TEST_F(Overlay, AStatusTextCreatesTheWindowsAndReachesAPageThatBecomesReady) {
  windows().show_status("Listening");
  EXPECT_EQ(list_overlay_windows(*app), Lines({"visual-overlay-5", "visual-overlay-6"}));
  state->lock_ignoring_poison()->ready_labels = {"visual-overlay-5", "visual-overlay-6"};
  // Delivered by the passes on the runtime's timer.
  for (;;) {
    const auto sent = recorder->named(kCommandEvent);
    if (sent.size() >= 2) break;
    std::this_thread::yield();
  }
  const auto sent = recorder->named(kCommandEvent);
  EXPECT_EQ(sent[0].payload, R"({"seq":1,"text":"Listening","type":"status"})");
}

// The page reports idle with the last sequence it heard (none heard: 0).
TEST_F(Overlay, APageThatShowedOnlyAStatusIsHiddenOnceTheStatusGoes) {
  state->lock_ignoring_poison()->ready_labels = {"visual-overlay-5", "visual-overlay-6"};
  windows().show_status("Dictating");
  windows().show_status("Done");
  ASSERT_TRUE(talvex::testing::wait_until([&] { return recorder->named(kCommandEvent).size() >= 4; }, std::chrono::seconds(10)));
  windows().show_status(std::nullopt);
  ASSERT_TRUE(talvex::testing::wait_until([&] { return recorder->named(kCommandEvent).size() >= 6; }, std::chrono::seconds(10)));
  const auto sent = recorder->named(kCommandEvent);
  for (const auto& e : sent) {
    const auto label = e.target.value_or("");
    const json command = json::parse(e.payload);
    if (!command["text"].is_null()) continue;
    EXPECT_TRUE(visible(label)) << label;
    windows().idle(label, command.value("seq", std::uint64_t{0}));
    EXPECT_FALSE(visible(label)) << label << " stayed after " << e.payload;
  }
}

}  // namespace
}  // namespace talvex::overlay
