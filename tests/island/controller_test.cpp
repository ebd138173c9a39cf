#include "island/controller.h"

#include <string>

#include <gtest/gtest.h>

#include "island/actions.h"
#include "rig.h"

namespace talvex::island {
namespace {

using nlohmann::json;

const std::string kExpandedTrue = R"({"type":"expanded","value":true})";
const std::string kExpandedFalse = R"({"type":"expanded","value":false})";

json job(const std::string& id, const std::string& state, json extra = json::object()) {
  json j = {{"id", id}, {"title", "Job " + id}, {"state", state}};
  j.update(extra);
  return j;
}

TEST(IslandController, StartCreatesThePanelOnceAndShowsIt) {
  test::Rig rig;
  rig.start();
  ASSERT_EQ(rig.platform->panel_count(), 1u);
  EXPECT_TRUE(rig.panel().visible());
  EXPECT_TRUE(rig.panel().host_settings());
  EXPECT_TRUE(rig.eyes->visible());
  EXPECT_TRUE(rig.eyes->has_hooks());
  EXPECT_TRUE(rig.model().send && rig.model().onCollapse && rig.model().onToggleReply && rig.model().onToggleSettings);
  // A second start only replaces the callback.
  rig.controller->start(nullptr);
  EXPECT_EQ(rig.platform->panel_count(), 1u);
  rig.controller->setExpanded(true, false);
  EXPECT_TRUE(rig.take_actions().empty());
}

TEST(IslandController, PointerDwell) {
  test::Rig rig;
  rig.start();
  rig.enter();
  rig.queue->advance(0.1);
  rig.leave();
  rig.queue->advance(1);
  EXPECT_FALSE(rig.model().expanded());
  EXPECT_TRUE(rig.take_actions().empty());

  rig.enter();
  rig.queue->advance(0.19);
  EXPECT_TRUE(rig.model().expanded());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{kExpandedTrue}));
  EXPECT_FALSE(rig.controller->peekUntil());  // held, not peeking
  EXPECT_TRUE(rig.eyes->expanded());
  rig.queue->advance(30);
  EXPECT_TRUE(rig.model().expanded());

  rig.leave();
  rig.queue->advance(0.59);
  EXPECT_TRUE(rig.model().expanded());
  rig.queue->advance(0.02);
  EXPECT_FALSE(rig.model().expanded());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{kExpandedFalse}));
}

TEST(IslandController, LeavingWithAReplyOpenOrAButtonHeld) {
  test::Rig rig;
  rig.start();
  rig.enter();
  rig.queue->advance(0.2);
  rig.model().onToggleReply("j");
  rig.input->set_buttons(1);
  rig.leave();
  rig.queue->advance(1.59);
  EXPECT_TRUE(rig.model().expanded());
  rig.queue->advance(0.02);  // 1.6 s: the check finds a button held
  EXPECT_TRUE(rig.model().expanded());
  rig.queue->advance(0.6);  // retried every 0.6 s
  EXPECT_TRUE(rig.model().expanded());
  rig.input->set_buttons(0);
  rig.queue->advance(0.61);
  EXPECT_FALSE(rig.model().expanded());
}

TEST(IslandController, NewCardExpandsPeeksAndStaysOpen) {
  test::Rig rig;
  rig.start();
  rig.update({{"cards", {{{"id", "c1"}, {"title", "Allow?"}}}}});
  EXPECT_TRUE(rig.model().expanded());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{kExpandedTrue}));
  ASSERT_TRUE(rig.controller->peekUntil());
  EXPECT_DOUBLE_EQ(*rig.controller->peekUntil(), 1006);
  rig.queue->advance(20);
  EXPECT_TRUE(rig.model().expanded());  // the card keeps it open
  // A card already seen, changed, expands nothing anew.
  rig.update({{"cards", {{{"id", "c1"}, {"title", "Allow it?"}}}}});
  EXPECT_TRUE(rig.take_actions().empty());
}

TEST(IslandController, JobNeedingTheUserExpands) {
  test::Rig rig;
  rig.start();
  rig.update({{"jobs", {job("a", "working")}}});
  EXPECT_FALSE(rig.model().expanded());
  rig.update({{"jobs", {job("a", "needs_you")}}});
  EXPECT_TRUE(rig.model().expanded());
  rig.controller->setExpanded(false, false);
  rig.update({{"jobs", {job("a", "needs_you", {{"activity", "still"}})}}});
  EXPECT_FALSE(rig.model().expanded());  // not newly in need
}

TEST(IslandController, ReadingPeekAfterAJobFinishes) {
  struct Case {
    const char* name;
    json done_extra;
    double peek;
    bool reply_opens;
  };
  const std::vector<Case> cases = {
      {"a full reply of 200 characters", {{"reply", std::string(200, 'r')}}, 8.5, true},
      {"a result of 20 characters", {{"result", std::string(20, 'r')}}, 4.0, false},
      {"a very long reply", {{"reply", std::string(1000, 'r')}}, 12.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Rig rig;
    rig.start();
    rig.update({{"jobs", {job("a", "working")}}});
    rig.update({{"jobs", {job("a", "done", c.done_extra)}}});
    EXPECT_TRUE(rig.model().expanded());
    EXPECT_EQ(rig.model().openReply().has_value(), c.reply_opens);
    EXPECT_FALSE(rig.controller->replyOpenedByHand());
    EXPECT_DOUBLE_EQ(*rig.controller->peekUntil(), 1000 + c.peek);
    rig.queue->advance(c.peek + 0.09);
    EXPECT_TRUE(rig.model().expanded());
    rig.queue->advance(0.02);
    EXPECT_FALSE(rig.model().expanded());
  }
}

TEST(IslandController, JobDoneAtItsFirstUpdateIsNotJustFinished) {
  test::Rig rig;
  rig.start();
  rig.update({{"jobs", {job("a", "done", {{"reply", std::string(200, 'r')}})}}});
  EXPECT_FALSE(rig.model().expanded());
  EXPECT_FALSE(rig.model().openReply());
  EXPECT_TRUE(rig.take_actions().empty());
}

TEST(IslandController, TheSameStateTwiceChangesNothing) {
  test::Rig rig;
  rig.start();
  int changes = 0;
  rig.model().observe([&](const ModelChange&) { ++changes; });
  const json state = {{"status", "thinking"}, {"cards", {{{"id", "c"}, {"title", "T"}}}}};
  rig.update(state);
  const int after_first = changes;
  const auto actions = rig.take_actions();
  EXPECT_EQ(actions.size(), 1u);
  rig.update(state);
  EXPECT_EQ(changes, after_first);
  EXPECT_TRUE(rig.take_actions().empty());
  EXPECT_EQ(rig.eyes->calls.back(), "expanded true");
}

TEST(IslandController, PrivacyClosesTheEyes) {
  test::Rig rig;
  rig.start();
  rig.update({{"privacy", true}});
  EXPECT_EQ(rig.eyes->calls.back(), "closed true");
  rig.update({{"privacy", true}, {"status", "thinking"}});
  EXPECT_TRUE(rig.eyes->closed());
  rig.update(json::object());
  EXPECT_EQ(rig.eyes->calls.back(), "closed false");
}

TEST(IslandController, AnUnsentRequestComesBackToAnEmptyComposer) {
  test::Rig rig;
  rig.start();
  rig.update({{"unsent", "Are you there?"}});
  EXPECT_EQ(rig.model().draft(), "Are you there?");
  // Handed back once: cleared by the person, it stays cleared.
  rig.model().set_draft({});
  rig.update({{"unsent", "Are you there?"}, {"status", "thinking"}});
  EXPECT_EQ(rig.model().draft(), "");
  // Something typed meanwhile is not replaced.
  rig.model().set_draft("Hello");
  rig.update({{"unsent", "Another one"}});
  EXPECT_EQ(rig.model().draft(), "Hello");
}

TEST(IslandController, ExpandingWithFocusWhileExpanded) {
  test::Rig rig;
  rig.start();
  rig.controller->setExpanded(true, false);
  rig.take_actions();
  const auto focus = rig.model().focusRequest();
  rig.controller->setExpanded(true, true);
  EXPECT_TRUE(rig.take_actions().empty());
  EXPECT_EQ(rig.model().focusRequest(), focus + 1);
  EXPECT_TRUE(rig.panel().is_key());
  rig.model().onCollapse();
  EXPECT_FALSE(rig.panel().is_key());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{kExpandedFalse}));
}

TEST(IslandController, ToggleReplyTwice) {
  test::Rig rig;
  rig.start();
  std::vector<ModelChange> changes;
  rig.model().observe([&](const ModelChange& c) {
    if (c.field == ModelField::OpenReply) changes.push_back(c);
  });
  rig.controller->toggleReply("a");
  EXPECT_EQ(rig.model().openReply(), "a");
  EXPECT_TRUE(rig.controller->replyOpenedByHand());
  EXPECT_TRUE(rig.panel().is_key());
  rig.controller->toggleReply("a");
  EXPECT_EQ(rig.model().openReply(), std::nullopt);
  EXPECT_FALSE(rig.controller->replyOpenedByHand());
  EXPECT_EQ(changes, (std::vector<ModelChange>{{ModelField::OpenReply, true}, {ModelField::OpenReply, true}}));
}

TEST(IslandController, RepliesOpenedByTheControllerCloseWhileAJobWorks) {
  test::Rig rig;
  rig.start();
  const json reply = {{"reply", std::string(200, 'r')}};
  rig.update({{"jobs", {job("a", "working")}}});
  rig.update({{"jobs", {job("a", "done", reply)}}});
  ASSERT_EQ(rig.model().openReply(), "a");
  rig.update({{"jobs", {job("a", "done", reply), job("b", "working")}}});
  EXPECT_EQ(rig.model().openReply(), std::nullopt);

  rig.controller->toggleReply("a");
  rig.update({{"jobs", {job("a", "done", reply), job("b", "working", {{"activity", "x"}})}}});
  EXPECT_EQ(rig.model().openReply(), "a");
  rig.update({{"jobs", {job("b", "working")}}});  // its job is gone
  EXPECT_EQ(rig.model().openReply(), std::nullopt);
  EXPECT_FALSE(rig.controller->replyOpenedByHand());
}

TEST(IslandController, BackgroundJobsOpenNoReply) {
  test::Rig rig;
  rig.start();
  json reply = {{"reply", std::string(200, 'r')}, {"background", true}};
  rig.update({{"jobs", {job("a", "working", {{"background", true}})}}});
  rig.update({{"jobs", {job("a", "done", reply)}}});
  EXPECT_EQ(rig.model().openReply(), std::nullopt);
  EXPECT_TRUE(rig.model().expanded());  // it still peeks
}

TEST(IslandController, HidingCollapsesAndOrdersOut) {
  test::Rig rig;
  rig.start();
  rig.controller->setExpanded(true, true);
  rig.take_actions();
  rig.controller->setVisible(false);
  EXPECT_FALSE(rig.model().expanded());
  EXPECT_FALSE(rig.panel().visible());
  EXPECT_FALSE(rig.eyes->visible());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{kExpandedFalse}));
  rig.controller->setVisible(true);
  EXPECT_TRUE(rig.panel().visible());
  EXPECT_TRUE(rig.eyes->visible());
  rig.controller->setEyes(false);
  EXPECT_FALSE(rig.eyes->enabled());
}

TEST(IslandController, WithoutAPanelVisibilityDoesNothing) {
  test::Rig rig;
  auto controller = IslandController::create(rig.ports());
  controller->setVisible(true);
  EXPECT_FALSE(rig.eyes->visible());
  EXPECT_EQ(rig.platform->panel_count(), 0u);
}

TEST(IslandController, KeepsOpenWhileTyping) {
  test::Rig rig;
  rig.start();
  rig.controller->setExpanded(true, false);
  rig.model().set_draft(" \n ");
  rig.queue->advance(6.2);
  EXPECT_FALSE(rig.model().expanded());
  rig.controller->setExpanded(true, false);
  rig.model().set_draft("hi");
  rig.queue->advance(6.2);
  EXPECT_TRUE(rig.model().expanded());
  rig.model().set_draft("");
  rig.model().set_composer_focused(true);
  rig.controller->collapseIfIdle();
  EXPECT_TRUE(rig.model().expanded());
}

// What the island says without asking anything (a status line, a note on a
// job, a finished job's result) lets it fold once the pointer leaves; only
// a waiting card holds it open.
TEST(IslandController, OnlyAWaitingCardHoldsItOpen) {
  struct Case {
    const char* name;
    json state;
    bool held;
  };
  const json note_only = {{"status", "needsYou"}, {"label", "The agent tool is not installed"},
                          {"summary", "Put it in /data/bin"}};
  const Case cases[] = {
      {"a status line that something is missing", note_only, false},
      {"a note on a job", {{"jobs", {job("a", "working", {{"note", "waiting for the agent tool"}})}}}, false},
      {"a failed job's result", {{"jobs", {job("a", "failed", {{"result", "no agent tool"}})}}}, false},
      {"a card that waits", {{"cards", {{{"id", "agent-tool"}, {"kind", "notice"}, {"title", "Agent tool missing"}}}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Rig rig;
    rig.start();
    rig.enter();
    rig.queue->advance(0.2);
    ASSERT_TRUE(rig.model().expanded());
    rig.update(c.state);
    rig.leave();
    rig.queue->advance(0.7);
    EXPECT_EQ(rig.model().expanded(), c.held);
    // Nor does a note alone open it again by itself.
    if (!c.held) {
      rig.update(c.state);
      rig.queue->advance(13);
      EXPECT_FALSE(rig.model().expanded());
    }
  }
}

// Opened by a tap, left with its composer focused, then a click into
// another window: the composer lost the keys, so nothing keeps the island
// open over that window. A waiting card still does.
TEST(IslandController, FoldsOnceAnotherWindowTakesTheKeys) {
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "a card waits" : "nothing waits");
    test::Rig rig;
    rig.start();
    rig.enter();
    rig.controller->setExpanded(true, true);
    rig.model().set_composer_focused(true);
    if (card) {
      island_model::IslandState state = rig.model().state();
      state.cards.push_back(island_model::IslandCard{});
      rig.model().set_state(state);
    }
    rig.leave();
    rig.queue->advance(0.7);
    ASSERT_TRUE(rig.model().expanded());  // the composer has the keys
    rig.panel().lose_key();
    EXPECT_FALSE(rig.model().composerFocused());
    rig.queue->advance(0.7);
    EXPECT_EQ(rig.model().expanded(), card);
  }
}

TEST(IslandActions, Payloads) {
  island_model::IslandState state;
  state.speakReplies = true;
  island_model::IslandState with_target = state;
  with_target.replyTo = island_model::IslandReplyTarget{"j7", "Job"};
  struct Case {
    json action;
    std::string text;
  };
  const std::vector<Case> cases = {
      {actions::expanded(true), R"({"type":"expanded","value":true})"},
      {*actions::submit("  hello \n", state), R"({"text":"hello","type":"submit"})"},
      {*actions::submit("hi", with_target), R"({"replyTo":"j7","text":"hi","type":"submit"})"},
      {actions::voice(), R"({"type":"voice"})"},
      {actions::speak_replies_setting(state), R"({"key":"speakReplies","type":"setting","value":false})"},
      {actions::eyes(true), R"({"type":"eyes","value":false})"},
      {actions::card("c1", "allow"), R"({"action":"allow","cardId":"c1","type":"card"})"},
      {actions::reply_target("j1"), R"({"jobId":"j1","type":"reply_target"})"},
      {actions::reply_target(std::nullopt), R"({"jobId":null,"type":"reply_target"})"},
      {actions::stop("j1"), R"({"jobId":"j1","type":"stop"})"},
      {actions::job_open("j1"), R"({"jobId":"j1","type":"job_open"})"},
      {actions::use_bar(), R"({"type":"use_bar"})"},
      {actions::open_bar(), R"({"type":"open_bar"})"},
      {actions::open_settings(), R"({"type":"open_settings"})"},
  };
  test::Rig rig;
  rig.start();
  for (const Case& c : cases) {
    rig.model().send(c.action);
    EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{c.text}));
  }
  EXPECT_FALSE(actions::submit(" \n\t", state));
  // Text that cannot be written as JSON is dropped.
  rig.model().send(json{{"type", "submit"}, {"text", std::string("\xff")}});
  EXPECT_TRUE(rig.take_actions().empty());
}

}  // namespace
}  // namespace talvex::island
