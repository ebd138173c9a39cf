// Re-checking marks on recorded scenes: what a capture saw, what the screen
// shows now, and the elements an application offers.

#include "overlay/recheck.h"

#include <gtest/gtest.h>

#include <map>

#include "overlay/capture.h"
#include "platform/ax_elements.h"
#include "platform/clock.h"
#include "platform/screen_source.h"
#include "recorded_scene.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;
using platform::AxPair;
using platform::SimAxNode;
using test::RecordedScene;

constexpr std::int32_t kOwnPid = 99;
const WindowFact kFiles{11, 501, "Files", 0, {0, 0, 100, 100}};
const WindowFact kMail{12, 502, "Mail", 0, {100, 0, 100, 100}};

GrayImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v)};
}

// Paints a rectangle of pixels.
void paint(GrayImage& image, int x0, int y0, int x1, int y1, std::uint8_t v) {
  for (int j = y0; j < y1; ++j) {
    for (int k = x0; k < x1; ++k) image.bytes[static_cast<std::size_t>(j) * image.width + k] = v;
  }
}

// Two windows side by side on one 200 × 100 screen, one pixel per point.
CaptureScene two_windows() {
  CaptureScene scene;
  scene.windows = {kFiles, kMail};
  CaptureScreen screen;
  screen.display_id = 1;
  screen.frame = {0, 0, 200, 100};
  screen.image_width = 200;
  screen.image_height = 100;
  screen.gray = flat(200, 100, 100).bytes;
  scene.screens.push_back(std::move(screen));
  return scene;
}

json at_mark(const std::string& id, double x, double y, std::optional<std::string> label = {}) {
  json m{{"id", id}, {"kind", "point"}, {"at", {{"x", x}, {"y", y}}}};
  if (label) m["label"] = *label;
  return m;
}

WindowFact moved(WindowFact w, double dx, double dy, double dw = 0, double dh = 0) {
  w.bounds = {w.bounds.x + dx, w.bounds.y + dy, w.bounds.width + dw, w.bounds.height + dh};
  return w;
}

std::string summary(const RecheckOutcome& o) {
  std::string out = o.checked ? "checked" : "unchecked";
  for (const auto& b : o.because) out += " " + b;
  for (const auto& m : o.moved) out += " | moved " + m.id + " " + m.how + (m.label ? " " + *m.label : "");
  for (const auto& s : o.skipped) {
    out += " | skipped " + s.id + " " + s.reason + " app=" + s.app.value_or("-") + " by=" + s.covered_by.value_or("-");
  }
  return out;
}

TEST(OverlayRecheck, AnchorsByKind) {
  json line{{"kind", "line"}, {"points", json::array()}};
  for (int i = 0; i < 13; ++i) line["points"].push_back({{"x", i * 10}, {"y", 0}});
  line["points"].push_back({{"x", "9"}, {"y", 0}});  // not a point: skipped
  const struct {
    json mark;
    std::size_t probes;
    std::optional<Rect> first_extent;
    Point center;
    bool rect_based;
  } cases[] = {
      {at_mark("a", 50, 40), 1, Rect{26, 16, 48, 48}, {50, 40}, false},
      {{{"kind", "arrow"}, {"to", {{"x", 10}, {"y", 10}}}, {"at", {{"x", 1}, {"y", 1}}}}, 1, Rect{-14, -14, 48, 48},
       {10, 10}, false},
      {{{"kind", "target"}, {"rect", {10, 20, 30, 40}}}, 1, Rect{10, 20, 30, 40}, {25, 40}, true},
      {line, 5, Rect{-16, -16, 32, 32}, {60, 0}, false},  // 13 points probed every third
      {{{"kind", "strike"}, {"from", {{"x", 30}, {"y", 10}}}, {"to", {{"x", 10}, {"y", 14}}}}, 2,
       Rect{-6, -6, 52, 36}, {20, 12}, false},
  };
  for (const auto& c : cases) {
    const auto a = anchor_of_mark(c.mark);
    ASSERT_TRUE(a.has_value()) << c.mark.dump();
    EXPECT_EQ(a->probes.size(), c.probes) << c.mark.dump();
    EXPECT_EQ(a->extents.front(), *c.first_extent) << c.mark.dump();
    EXPECT_EQ(a->center, c.center) << c.mark.dump();
    EXPECT_EQ(a->rect_based, c.rect_based) << c.mark.dump();
  }
  for (const json& none : {json{{"kind", "card"}, {"at", {{"x", 1}, {"y", 1}}}}, json{{"kind", "line"}, {"points", json::array()}},
                           json{{"kind", "point"}, {"at", {{"x", "1"}, {"y", 1}}}}, json{{"kind", "ring"}, {"rect", {1, 2, 3}}},
                           json("point")}) {
    EXPECT_FALSE(anchor_of_mark(none).has_value()) << none.dump();
  }
}

TEST(OverlayRecheck, MarksKeptMovedAndDropped) {
  const auto shifted_files = moved(kFiles, 100, 50);
  const WindowFact front{13, 503, "Notes", 0, {0, 0, 100, 100}};
  const struct {
    const char* name;
    WindowList now;
    json mark;
    std::string expected;
    json kept_at;  // the mark's "at" afterwards; null when dropped
  } cases[] = {
      {"moved as a whole", {shifted_files, kMail}, at_mark("m", 50, 40), "checked windows | moved m window",
       {{"x", 150.0}, {"y", 90.0}}},
      {"one point is no move", {moved(kFiles, 1, 1), kMail}, at_mark("m", 50, 40), "checked windows",
       {{"x", 50}, {"y", 40}}},
      {"resized stays", {moved(kFiles, 0, 0, 2, 0), kMail}, at_mark("m", 50, 40), "checked windows",
       {{"x", 50}, {"y", 40}}},
      {"gone", {kMail}, at_mark("g", 50, 40), "checked windows | skipped g gone app=Files by=-", nullptr},
      {"covered by a window in front", {front, kFiles, kMail}, at_mark("c", 50, 40),
       "checked windows | skipped c covered app=Files by=Notes", nullptr},
  };
  for (const auto& c : cases) {
    RecordedScene now;
    now.now = c.now;
    now.pictures[1] = flat(200, 100, 100);
    json batch{{"marks", json::array({c.mark})}};
    const auto outcome = recheck_batch(batch, two_windows(), now.now, 0, kOwnPid, now);
    EXPECT_EQ(summary(outcome), c.expected) << c.name;
    if (c.kept_at.is_null()) {
      EXPECT_TRUE(batch["marks"].empty()) << c.name;
    } else {
      ASSERT_EQ(batch["marks"].size(), 1u) << c.name;
      EXPECT_EQ(batch["marks"][0]["at"], c.kept_at) << c.name;
    }
  }
}

TEST(OverlayRecheck, CoverOverBareDesktopAndLinesAcrossWindows) {
  CaptureScene scene = two_windows();
  scene.windows = {kFiles};  // the right half was bare desktop
  RecordedScene now;
  now.now = {kFiles, kMail};
  now.pictures[1] = flat(200, 100, 100);
  const json line{{"id", "l"}, {"kind", "line"}, {"points", {{{"x", 50}, {"y", 50}}, {{"x", 60}, {"y", 50}}}}};
  json batch{{"marks", {at_mark("d", 150, 50), line}}};
  EXPECT_EQ(summary(recheck_batch(batch, scene, now.now, 0, kOwnPid, now)), "checked windows | skipped d covered app=- by=Mail");
  ASSERT_EQ(batch["marks"].size(), 1u);

  // The two probes of a line lie in windows that moved by different amounts;
  // its centre, on their shared edge, names the right-hand one.
  now.now = {moved(kFiles, 20, 0), moved(kMail, 60, 0)};
  json across{{"marks", {{{"id", "x"}, {"kind", "line"}, {"points", {{{"x", 50}, {"y", 50}}, {{"x", 150}, {"y", 50}}}}}}}};
  EXPECT_EQ(summary(recheck_batch(across, two_windows(), now.now, 0, kOwnPid, now)),
            "checked windows | skipped x changed app=Mail by=-");
}

TEST(OverlayRecheck, NothingIsReadWithoutAnchorsAndNothingChangesWhenNothingHappened) {
  RecordedScene now;
  json cards{{"marks", {{{"kind", "card"}, {"text", "hi"}}}}};
  EXPECT_EQ(summary(recheck_batch(cards, two_windows(), now.now, 5, kOwnPid, now)), "unchecked");
  EXPECT_EQ(now.reads, 0);

  now.now = {kFiles, kMail};
  json batch{{"marks", {at_mark("a", 50, 40)}}};
  const json before = batch;
  EXPECT_EQ(summary(recheck_batch(batch, two_windows(), now.now, 0, kOwnPid, now)), "unchecked");
  EXPECT_EQ(batch, before);
  EXPECT_EQ(now.recaptures, 0);

  // Every reason, in order; the overlay's own windows never count.
  now.counters = {0, 1, 0, 1, 1};
  now.agent_inputs = 3;
  now.now.push_back({90, kOwnPid, "Talvex", 0, {0, 0, 10, 10}});
  now.now.push_back(moved(kMail, 5, 0));
  now.now.erase(now.now.begin() + 1);
  EXPECT_EQ(summary(recheck_batch(batch, two_windows(), now.now, 2, kOwnPid, now)),
            "checked click key scroll talvex-input agent-action windows");
}

TEST(OverlayRecheck, LabelSearchPicksTheBestCandidateInTheSameApplication) {
  const auto found = [](std::vector<ElementCandidate> candidates, json mark) {
    RecordedScene now;
    now.now = {kMail, {15, 501, "Files", 0, {0, 200, 300, 300}}};  // Files reopened lower down
    now.elements[{501, "Save"}] = std::move(candidates);
    json batch{{"marks", {std::move(mark)}}};
    const auto outcome = recheck_batch(batch, two_windows(), now.now, 0, kOwnPid, now);
    return std::make_pair(summary(outcome), batch["marks"]);
  };
  const json point = at_mark("p", 50, 40, "  Save ");
  // Too big, over another application, and a worse rank lose to the nearer of two rank-1 candidates.
  const auto [text, marks] = found({{0, 200, 900, 20, 0},
                                    {150, 50, 20, 20, 0},
                                    {10, 210, 20, 20, 2},
                                    {200, 400, 20, 20, 1},
                                    {40, 230, 20, 20, 1}},
                                   point);
  EXPECT_EQ(text, "checked windows | moved p label Save");
  EXPECT_EQ(marks[0]["at"], json({{"x", 50.0}, {"y", 240.0}}));

  const json ring{{"id", "r"}, {"kind", "ring"}, {"label", "Save"}, {"rect", {{"x", 40}, {"y", 30}, {"width", 20}, {"height", 20}}}};
  const auto [ring_text, ring_marks] = found({{10, 210, 30, 10, 0}}, ring);
  EXPECT_EQ(ring_text, "checked windows | moved r label Save");
  EXPECT_EQ(ring_marks[0]["rect"], json({{"x", 10.0}, {"y", 210.0}, {"width", 30.0}, {"height", 10.0}}));

  EXPECT_EQ(found({}, point).first, "checked windows | skipped p gone app=Files by=-");
}

TEST(OverlayRecheck, PixelsInsideTheExtentAgainstPaintBeyondTheMargin) {
  const struct {
    const char* name;
    int x0, y0, x1, y1;  // painted pixels of the new picture
    bool dropped;
  } cases[] = {
      {"over the extent and around it", 0, 0, 100, 100, true},
      {"beyond the margin", 130, 0, 200, 100, false},
      {"inside only, as a highlight", 30, 20, 70, 60, false},
  };
  for (const auto& c : cases) {
    RecordedScene now;
    now.now = {kFiles, kMail};
    now.counters.key_down = 1;
    auto picture = flat(200, 100, 100);
    paint(picture, c.x0, c.y0, c.x1, c.y1, 250);
    now.pictures[1] = picture;
    json batch{{"marks", {at_mark("a", 50, 40)}}};
    const auto outcome = recheck_batch(batch, two_windows(), now.now, 0, kOwnPid, now);
    EXPECT_EQ(outcome.skipped.size(), c.dropped ? 1u : 0u) << c.name;
    EXPECT_EQ(summary(outcome), c.dropped ? "checked key | skipped a changed app=Files by=-" : "checked key") << c.name;
    EXPECT_EQ(now.recaptures, 1) << c.name;  // once per display and batch
  }
}

TEST(OverlayRecheck, UnusableScreensGiveNoVerdict) {
  auto changed = flat(200, 100, 250);
  const struct {
    const char* name;
    std::optional<GrayImage> picture;
    Rect frame;
    std::uint32_t image_width;
  } cases[] = {
      {"no recapture (privacy)", std::nullopt, {0, 0, 200, 100}, 200},
      {"another size", flat(100, 50, 250), {0, 0, 200, 100}, 200},
      {"zero-size image", flat(0, 100, 250), {0, 0, 200, 100}, 0},
      {"zero-size frame", changed, {0, 0, 0, 100}, 200},
      {"infinite frame", changed, {0, 0, std::numeric_limits<double>::infinity(), 100}, 200},
  };
  for (const auto& c : cases) {
    CaptureScene scene = two_windows();
    scene.screens[0].frame = c.frame;
    scene.screens[0].image_width = c.image_width;
    RecordedScene now;
    now.now = {kFiles, kMail};
    now.counters.key_down = 1;
    now.pictures[1] = c.picture;
    json batch{{"marks", {at_mark("a", 50, 40)}}};
    EXPECT_EQ(summary(recheck_batch(batch, scene, now.now, 0, kOwnPid, now)), "checked key") << c.name;
  }
  // The overlay's own windows are left out of the comparison, then and now.
  CaptureScene scene = two_windows();
  scene.windows.insert(scene.windows.begin(), {90, kOwnPid, "Talvex", 0, {0, 0, 200, 100}});
  RecordedScene now;
  now.now = scene.windows;
  now.counters.key_down = 1;
  now.pictures[1] = changed;
  json batch{{"marks", {at_mark("a", 50, 40)}}};
  EXPECT_EQ(summary(recheck_batch(batch, scene, now.now, 0, kOwnPid, now)), "checked key");
}

TEST(OverlayRecheck, ShiftMark) {
  json mark{{"at", {{"x", 1}, {"y", 2}}},
            {"rect", {{"x", 1}, {"y", "2"}}},
            {"to", {{"x", 1e308}, {"y", 0}}},
            {"points", {{{"x", 0}, {"y", 0}}, 5}}};
  shift_mark(mark, 1e308, 1);
  EXPECT_EQ(mark.dump(), R"({"at":{"x":1e+308,"y":3.0},"points":[{"x":1e+308,"y":1.0},5],"rect":{"x":1,"y":"2"},)"
                         R"("to":{"x":null,"y":1.0}})");
}

TEST(OverlayRecheck, NormalizeLabel) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"  Save   As…  ", "save as"},
      {"\u00a0Open\u3000File\u2003\tNow\n", "open file now"},
      {"«Привет, МИР»", "привет, мир"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // a final sigma
      {"…!?", ""},
      {"\u0663\u0664 ELEVEN", "\u0663\u0664 eleven"},
      {"東京 Tower!", "東京 tower"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_label(c.text), c.normalized) << c.text;
}

TEST(OverlayRecheck, LabelMatchRank) {
  const struct {
    const char* label;
    const char* text;
    std::optional<int> rank;
  } cases[] = {
      {"Save", "Save As…", 1},          {"nyt", "New York Times", 2}, {"ok", "OK", 0},
      {"ok", "Look", std::nullopt},     {"a", "a", 0},                {"a", "a b", std::nullopt},
      {"ave", "Save", 2},               {"save", "", std::nullopt},   {"nyt", "New York", std::nullopt},
      {"мир", "Мир вокруг", 1},         {"x1", "X 1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rank = label_match_rank(normalize_label(c.label), c.text);
    EXPECT_EQ(rank ? std::optional<int>(*rank) : std::nullopt, c.rank) << c.label << " / " << c.text;
  }
}

SimAxNode element(std::string title, double x, double y, double w, double h, std::vector<SimAxNode> children = {}) {
  SimAxNode n;
  n.title = std::move(title);
  n.position = AxPair{x, y};
  n.size = AxPair{w, h};
  n.children = std::move(children);
  return n;
}

TEST(OverlayAxWalk, BreadthFirstWithinItsBudgets) {
  auto clock = std::make_shared<platform::SimulatedClock>();
  platform::SimulatedAxElements ax(clock);
  SimAxNode hidden = element("Save", 0, 0, 10, 10);
  hidden.unreadable = true;
  hidden.children = {element("Save", 1, 1, 10, 10)};  // not reached under an unreadable parent
  SimAxNode texts = element("Other", 5, 5, 10, 10);
  texts.description = "Save as";
  texts.value = "save";
  ax.set_application(501, {element("Window", 0, 0, 500, 500,
                                   {element("Deep", 0, 0, 1, 1, {element("Save as", 7, 7, 20, 20)}),
                                    element("Save", 2, 2, 20, 20), hidden, texts})});
  const auto found = overlay_ax_walk(ax, *clock, 501, " save ");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].x, 2);  // shallow before deep
  EXPECT_EQ(found[1].x, 5);
  EXPECT_EQ(found[1].rank, 0);  // the value's exact match beats the description's prefix
  EXPECT_EQ(found[2].rank, 1);
  EXPECT_TRUE(overlay_ax_walk(ax, *clock, 0, "save").empty());
  EXPECT_TRUE(overlay_ax_walk(ax, *clock, 501, "…").empty());
  ax.set_trusted(false);
  EXPECT_TRUE(overlay_ax_walk(ax, *clock, 501, "save").empty());
}

TEST(OverlayAxWalk, StopsAtTheElementTimeAndDepthLimits) {
  SimAxNode wide = element("w", 0, 0, 10, 10);
  for (int i = 0; i < 3000; ++i) wide.children.push_back(element("x", 0, 0, 10, 10));
  SimAxNode chain = element("c", 0, 0, 10, 10);
  for (int i = 0; i < 45; ++i) chain = element("c", 0, 0, 10, 10, {chain});
  const struct {
    const char* name;
    SimAxNode tree;
    std::chrono::milliseconds cost;
    int requests;
  } cases[] = {
      {"2500 elements", wide, std::chrono::milliseconds(0), 2500},
      {"750 ms", wide, std::chrono::milliseconds(1), 751},
      {"depth below 40", chain, std::chrono::milliseconds(0), 41},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<platform::SimulatedClock>();
    platform::SimulatedAxElements ax(clock);
    ax.set_application(7, {c.tree});
    ax.set_request_cost(c.cost);
    EXPECT_TRUE(overlay_ax_walk(ax, *clock, 7, "nothing here").empty()) << c.name;
    EXPECT_EQ(ax.requests(), c.requests) << c.name;
  }
}

TEST(OverlaySnap, TargetsAndRingsFitTheElementUnderThem) {
  const json r{{"x", 100}, {"y", 100}, {"width", 40}, {"height", 20}};
  const struct {
    const char* name;
    SimAxNode under;
    bool snapped;
  } cases[] = {
      {"a like element", element("b", 95, 98, 50, 24), true},
      {"700 wide", element("b", 0, 98, 700, 24), false},
      {"too small against the mark", element("b", 110, 105, 16, 8), false},
      {"centre too far", element("b", 119, 98, 50, 24), false},
  };
  for (const auto& c : cases) {
    platform::SimulatedAxElements ax;
    ax.set_application(501, {c.under});
    json batch{{"marks", {{{"kind", "target"}, {"rect", r}}, {{"kind", "frame"}, {"rect", r}}}}};
    snap_marks_to_elements(batch, ax, kOwnPid);
    const json expected =
        c.snapped ? json(rect_to_json({c.under.position->a, c.under.position->b, c.under.size->a, c.under.size->b})) : r;
    EXPECT_EQ(batch["marks"][0]["rect"], expected) << c.name;
    EXPECT_EQ(batch["marks"][1]["rect"], r) << c.name;  // frames never snap
  }
}

TEST(OverlaySnap, OwnElementsGiveWayToTheFrontmostApplication) {
  platform::SimulatedAxElements ax;
  ax.set_application(kOwnPid, {element("overlay", 0, 0, 1000, 1000)});
  ax.set_application(501, {element("button", 95, 98, 50, 24)});
  const json ring{{"kind", "ring"}, {"rect", {100, 100, 40, 20}}};
  json batch{{"marks", {ring}}};
  snap_marks_to_elements(batch, ax, kOwnPid);
  EXPECT_EQ(batch["marks"][0]["rect"], ring["rect"]);  // no frontmost application known
  ax.set_frontmost(501);
  snap_marks_to_elements(batch, ax, kOwnPid);
  EXPECT_EQ(batch["marks"][0]["rect"], json({{"x", 95.0}, {"y", 98.0}, {"width", 50.0}, {"height", 24.0}}));
  json again{{"marks", {ring}}};
  ax.set_trusted(false);
  snap_marks_to_elements(again, ax, kOwnPid);
  EXPECT_EQ(again["marks"][0]["rect"], ring["rect"]);
}

TEST(OverlayRecapture, ThroughTheCapturePathOrNotAtAll) {
  CaptureParts parts;
  std::vector<OverlayDisplay> displays{{1, {0, 0, 200, 100}, true}};
  parts.displays = [&displays] { return Result<std::vector<OverlayDisplay>, std::string>(displays); };
  parts.picture = [](std::uint32_t) -> Result<platform::RgbaImage> { return platform::solid_image(400, 200, 255, 0, 0); };
  CaptureScreen screen{1, {0, 0, 200, 100}, 100, 50, {}};
  const auto fresh = recapture_screen(parts, false, screen);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->width, 100u);
  ASSERT_EQ(fresh->bytes.size(), 5000u);
  EXPECT_EQ(fresh->bytes[0], luma709(255, 0, 0));
  EXPECT_FALSE(recapture_screen(parts, true, screen).has_value());
  displays[0].frame.x = 1;
  EXPECT_FALSE(recapture_screen(parts, false, screen).has_value());
}

}  // namespace
}  // namespace talvex::overlay
