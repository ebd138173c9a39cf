#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "eye_sheet.h"
#include "golden.h"
#include "island/eyes_drawing.h"
#include "island/render.h"

namespace talvex::island {
namespace {

using testing_support::eye_sheet;
using testing_support::matches_golden;

RenderSpec spec(const char* json) {
  auto parsed = parse_render_spec(nlohmann::json::parse(json));
  EXPECT_TRUE(parsed.ok()) << json;
  return parsed.ok() ? parsed.value() : RenderSpec{};
}

// The descriptions' time is 2001-01-01 UTC plus a little: the dots' clock.
const char* const kWorking = R"({"state": {"status": "working", "jobs": [{"id": "j1", "title": "Tidy", "state": "working",
  "steps": [{"text": "a", "state": "done"}, {"text": "b", "state": "done"}, {"text": "c", "state": "active"},
            {"text": "d"}, {"text": "e"}]}]}, "notchWidth": 180, "topHeight": 32, "time": 978307200.3})";
const char* const kPlain = R"({"state": {"status": "thinking", "label": "Reading your calendar"},
  "eyes": false, "topHeight": 24, "time": 978307200.3})";
const char* const kExpanded = R"({"state": {"status": "idle", "voiceOn": true}, "expanded": true, "showSettings": true,
  "notchWidth": 180, "topHeight": 32, "time": 978307200.3})";
const char* const kJobSteps = R"({"state": {"status": "working", "jobs": [{"id": "j1", "title": "Sort the invoices",
  "state": "working", "activity": "Reading March", "canStop": true,
  "steps": [{"text": "Find the folder", "state": "done"}, {"text": "Read each invoice", "state": "active"},
            {"text": "Write the summary"}]}]}, "expanded": true, "eyes": false, "time": 978307200.3})";
const char* const kReplyOpen = R"({"state": {"status": "idle", "jobs": [{"id": "j1", "title": "Plan the week", "state": "done",
  "result": "Three things planned",
  "reply": "## Monday\n- Call **Ana** about the *draft*\n- Read [the notes](https://example.org)\n\nThen `ship` it."}]},
  "expanded": true, "openReply": "j1", "eyes": false, "time": 978307200.3})";
const char* const kApproval = R"({"state": {"status": "needs_you", "cards": [{"id": "c1", "kind": "approval",
  "title": "Run this command?", "body": "It deletes the build folder.", "source": "Terminal",
  "preview": {"format": "code", "language": "sh", "text": "rm -rf build\nmkdir build"},
  "actions": [{"id": "deny", "label": "Deny"}, {"id": "allow", "label": "Allow", "style": "primary"}]}]},
  "expanded": true, "eyes": false, "time": 978307200.3})";
const char* const kBackground = R"({"state": {"status": "idle",
  "jobs": [{"id": "b1", "title": "Book the train", "state": "needs_you", "background": true, "agent": "Travel",
            "question": "Window or aisle?"}],
  "replyTo": {"jobId": "b2", "title": "Draft the letter"}}, "expanded": true, "eyes": false, "time": 978307200.3})";

TEST(Goldens, IslandStates) {
  struct Case {
    const char* name;
    const char* description;
  } cases[] = {
      {"collapsed_notch_working", kWorking},
      {"plain_label", kPlain},
      {"expanded_settings", kExpanded},
      {"expanded_job_steps", kJobSteps},
      {"expanded_reply_open", kReplyOpen},
      {"expanded_approval_card", kApproval},
      {"expanded_background_reply_chip", kBackground},
  };
  for (const Case& c : cases) {
    const auto image = render_island(spec(c.description));
    EXPECT_TRUE(matches_golden(*image, c.name));
  }
}

TEST(Goldens, EyePoses) {
  using island_model::EyePose;
  EyePose rest;
  EyePose blink = rest;
  blink.openness = 0;
  EyePose squint = rest;
  squint.squint = 1;
  EyePose gaze;
  gaze.openness = 1;
  gaze.squint = 0;
  gaze.gaze = {1, 0};
  gaze.glow = 0.8;
  const EyePose poses[] = {rest, blink, squint, gaze, rest};
  const island_model::EyesMetrics metrics[] = {{12, 4}, {12, 4}, {12, 4}, {12, 4}, {18, 6}};
  EXPECT_TRUE(matches_golden(*eye_sheet(poses, metrics, 2), "eye_poses"));
}

long differing_pixels(const viewkit::Image& a, const viewkit::Image& b) {
  long n = 0;
  for (int y = 0; y < a.pixel_height(); ++y) {
    for (int x = 0; x < a.pixel_width(); ++x) {
      const auto p = a.pixel(x, y), q = b.pixel(x, y);
      n += std::abs(p.a - q.a) > 3 || std::abs(p.r - q.r) > 3 || std::abs(p.g - q.g) > 3 || std::abs(p.b - q.b) > 3;
    }
  }
  return n;
}

TEST(Goldens, ExpandingMovesThroughTheMiddleAndSettlesOnTheExpandedIsland) {
  const RenderSpec to = spec(kExpanded);
  RenderSpec from = to;
  from.expanded = false;
  const auto start = render_island(to, &from, 0);
  const auto middle = render_island(to, &from, 0.15);
  const auto end = render_island(to, &from, 0.5);
  ASSERT_EQ(start->pixel_width(), end->pixel_width());
  ASSERT_EQ(middle->pixel_height(), end->pixel_height());
  const long all = static_cast<long>(end->pixel_width()) * end->pixel_height();
  EXPECT_GT(differing_pixels(*middle, *start), all / 20);
  EXPECT_GT(differing_pixels(*middle, *end), all / 20);
  EXPECT_TRUE(matches_golden(*end, "expanded_settings"));
  // At the start only the collapsed island shows: the expanded text waits
  // out its delay, and the outline is still the small one (its stroke
  // switches on at once, which is the few pixels of its edge).
  const auto collapsed = render_island(from);
  const int left = (start->pixel_width() - collapsed->pixel_width()) / 2;
  long off = 0;
  for (int y = 0; y < collapsed->pixel_height(); ++y) {
    for (int x = 0; x < collapsed->pixel_width(); ++x) {
      off += std::abs(start->pixel(left + x, y).a - collapsed->pixel(x, y).a) > 3;
    }
  }
  EXPECT_LT(off, collapsed->pixel_width() * collapsed->pixel_height() / 50);
  EXPECT_EQ(start->pixel(start->pixel_width() / 2, start->pixel_height() - 4).a, 0);
}

TEST(RenderSpec, ReadsTheDescriptionAndRefusesWrongTypes) {
  const RenderSpec s = spec(R"({"state": {"status": "listening", "label": "Hi"}, "expanded": true, "notchWidth": 200,
                                "topHeight": 37, "eyes": false, "time": 5, "scale": 1})");
  EXPECT_EQ(s.state.status, island_model::IslandStatus::Listening);
  EXPECT_TRUE(s.expanded);
  EXPECT_FALSE(s.show_settings);
  EXPECT_FALSE(s.eyes);
  EXPECT_EQ(s.notch_width, 200);
  EXPECT_EQ(s.top_height, 37);
  EXPECT_EQ(s.unix_seconds, 5);
  EXPECT_EQ(s.scale, 1);
  EXPECT_FALSE(s.open_reply);
  EXPECT_EQ(spec(kReplyOpen).open_reply, "j1");
  for (const char* bad : {R"([])", R"({"state": "idle"})", R"({"expanded": 1})", R"({"topHeight": "32"})",
                          R"({"scale": 0})", R"({"scale": -2})", R"({"openReply": 1})"}) {
    EXPECT_FALSE(parse_render_spec(nlohmann::json::parse(bad)).ok()) << bad;
  }
  // The outline is the content's width and 16 for the shoulders, at least
  // the top strip high.
  const Size collapsed = island_size(spec(kWorking));
  EXPECT_EQ(collapsed.width, 40 + 180 + 40 + 16);
  EXPECT_EQ(collapsed.height, 32);
}

// Finished jobs enough to push an open reply's island past the screen the
// descriptions sit on (982 high).
nlohmann::json tall_island(int jobs) {
  nlohmann::json d = nlohmann::json::parse(R"({"state": {"status": "idle", "jobs": []}, "expanded": true,
    "openReply": "j0", "eyes": false})");
  std::string reply;
  for (int i = 0; i < 60; ++i) reply += "A line of the reply, long enough to be read.\n\n";
  for (int i = 0; i < jobs; ++i) {
    d["state"]["jobs"].push_back({{"id", "j" + std::to_string(i)}, {"title", "Job " + std::to_string(i)},
                                  {"state", "done"}, {"result", "Done"}, {"reply", reply}});
  }
  return d;
}

// The reply block adds its cap (320 unless moved) to the island; the cap
// falls so the island fits the screen less 32, but not below 120.
TEST(RenderSpec, AnOpenReplyIsCappedToFitTheScreenAsTheControllerCapsIt) {
  const auto heights = [](int jobs) {
    auto d = tall_island(jobs);
    const double open = island_size(parse_render_spec(d).value()).height;
    d.erase("openReply");
    return std::pair{open, island_size(parse_render_spec(d).value()).height};
  };
  const auto [one_open, one_closed] = heights(1);
  const double full = one_open - one_closed;
  ASSERT_GT(full, 320);
  const auto [few_open, few_closed] = heights(8);
  EXPECT_EQ(few_open - few_closed, full) << "fits: the cap stays";
  EXPECT_LT(few_open, 982 - 32);
  const auto [more_open, more_closed] = heights(10);
  EXPECT_GT(more_closed + full, 982 - 32) << "too few jobs to need the cap";
  EXPECT_EQ(more_open, 982 - 32);
  const auto [many_open, many_closed] = heights(12);
  EXPECT_EQ(many_open - many_closed, full - 200) << "the cap stops at 120";
}

}  // namespace
}  // namespace talvex::island
