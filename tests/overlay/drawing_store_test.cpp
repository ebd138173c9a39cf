// The drawing store on a temporary folder and a clock the test sets.

#include "overlay/drawing_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace talvex::overlay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kNow = 1'700'000'000'000;

json batch(const std::string& turn, json marks = json::array({{{"kind", "point"}}})) {
  json b{{"marks", std::move(marks)}, {"recheck", {1, 0}}};
  if (!turn.empty()) b["turnId"] = turn;
  return b;
}

std::vector<std::string> files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class Store : public ::testing::Test {
 protected:
  fs::path folder() { return dir.path() / "overlay-drawings"; }
  talvex::testing::TempDir dir;
  std::atomic<std::uint64_t> now{kNow};
  OverlayRecordLock state;
  DrawingStore store{folder(), [this] { return now.load(); }};
};

TEST(DrawingFormat, SlugsSummariesAndTheFileForm) {
  EXPECT_EQ(turn_slug("a b/c"), "a_b_c");
  EXPECT_EQ(turn_slug(std::string(50, 'x')), std::string(40, 'x'));
  EXPECT_EQ(turn_slug(""), "turn");
  EXPECT_EQ(turn_slug("tool-7"), "tool-7");
  // One "_" per character, and the limit counts characters.
  EXPECT_EQ(turn_slug("r\u00e9sum\u00e9"), "r_sum_");
  EXPECT_EQ(turn_slug("\u65e5\u672c-\U0001F600"), "__-_");
  std::string wide;
  for (int i = 0; i < 45; ++i) wide += "\u00e9";
  EXPECT_EQ(turn_slug(wide), std::string(40, '_'));

  Drawing d;
  d.id = "5-t";
  d.turn_id = "t";
  d.created_ms = 5;
  d.batches = {json{{"marks", json::array({{{"kind", "target"}}})}}};
  d.windows = {{9, -1, "Files", 0, {1.5, 2, 300, std::nan("")}}};
  const std::string text = serialize_drawing(d);
  EXPECT_EQ(text, R"({"version":1,"id":"5-t","turnId":"t","createdMs":5,"batches":[{"marks":[{"kind":"target"}]}],)"
                  R"("windows":[{"number":9,"pid":-1,"owner":"Files","layer":0,)"
                  R"("bounds":{"x":1.5,"y":2.0,"width":300.0,"height":null}}]})");
  auto back = parse_drawing(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->windows[0].owner, "Files");
  EXPECT_TRUE(std::isnan(back->windows[0].bounds.height));
  EXPECT_EQ(summarize(*back).kind, "tour");
  d.batches = {json::object()};
  EXPECT_EQ(summarize(d).kind, "drawing");
  d.batches = {json::object(), json::object()};
  EXPECT_EQ(summarize(d).kind, "tour");

  // A window as an array in member order; a missing member fails the drawing.
  EXPECT_TRUE(parse_drawing(R"({"version":2,"id":"a","turnId":"t","createdMs":1,"batches":[],)"
                            R"("windows":[[1,2,"o",0,[0,0,1,1]]],"extra":1})")
                  .has_value());
  EXPECT_FALSE(parse_drawing(R"({"version":1,"id":"a","turnId":"t","createdMs":1,"batches":[]})").has_value());
  EXPECT_FALSE(parse_drawing(R"({"version":1,"id":"a","turnId":"t","createdMs":-1,"batches":[],"windows":[]})")
                   .has_value());
}

TEST_F(Store, BatchesOfOneTurnAreStepsOfOneDrawing) {
  store.save(state, json{{"turnId", "t"}}, {}, false);  // no marks: nothing
  store.save(state, batch("t", json::array()), {}, false);
  EXPECT_FALSE(fs::exists(folder()));

  WindowList windows(70, WindowFact{1, 2, "o", 0, {0, 0, 1, 1}});
  store.save(state, batch("turn 42"), windows, false);
  now += 10;
  store.save(state, batch("turn 42"), {}, false);
  now += 10;
  store.save(state, batch(""), {}, false);
  EXPECT_EQ(files(folder()), std::vector<std::string>({"1700000000000-turn_42.json", "1700000000020-turn.json"}));
  auto first = store.load(std::string("1700000000000-turn_42"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->batches.size(), 2u);
  EXPECT_EQ(first->windows.size(), 60u);
  EXPECT_FALSE(first->batches[0].contains("recheck"));
  EXPECT_EQ(store.load(std::nullopt)->id, "1700000000020-turn");
  for (const char* bad : {"../x", "a/b", "missing"}) EXPECT_FALSE(store.load(std::string(bad)).has_value()) << bad;
  const auto summaries = store.summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].id, "1700000000020-turn");
  EXPECT_EQ(summaries[1].kind, "tour");
  EXPECT_EQ(summaries[1].steps, 2);
}

TEST_F(Store, LimitsOfADrawing) {
  for (int i = 0; i < 16; ++i) store.save(state, batch("t"), {}, false);
  EXPECT_EQ(store.load(std::nullopt)->batches.size(), 15u);

  now += 1;
  store.save(state, batch("big", json::array({{{"kind", "caption"}, {"text", std::string(300'000, 'a')}}})), {}, false);
  store.save(state, batch("big", json::array({{{"kind", "caption"}, {"text", std::string(300'000, 'b')}}})), {}, false);
  EXPECT_EQ(store.load(std::nullopt)->batches.size(), 1u);
}

TEST_F(Store, PruningAtTheNextSave) {
  put(folder() / "left.tmp", "x");
  put(folder() / "broken.json", "{");
  put(folder() / "notes.txt", "kept");
  Drawing old;
  old.id = "old";
  old.created_ms = kNow - 8ull * 24 * 3600 * 1000;
  put(folder() / "old.json", serialize_drawing(old));
  for (int i = 0; i < 25; ++i) {
    Drawing d;
    d.id = "d" + std::to_string(100 + i);
    d.created_ms = kNow - 1000 + i;
    put(folder() / (d.id + ".json"), serialize_drawing(d));
  }
  store.save(state, batch("t"), {}, false);
  const auto left = files(folder());
  EXPECT_EQ(left.size(), 21u);  // 20 drawings and the text file
  EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "d105.json"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "d106.json"), 1);
}

TEST_F(Store, EqualTimesListByIdAndPrivacyForgetsTheCurrentDrawing) {
  for (const char* id : {"b", "c", "a"}) {
    Drawing d;
    d.id = id;
    d.created_ms = 7;
    put(folder() / (std::string(id) + ".json"), serialize_drawing(d));
  }
  std::vector<std::string> ids;
  for (const auto& d : store.list()) ids.push_back(d.id);
  EXPECT_EQ(ids, std::vector<std::string>({"c", "b", "a"}));

  store.save(state, batch("t"), {}, false);
  EXPECT_TRUE(state.lock_ignoring_poison()->current_drawing.has_value());
  store.save(state, batch("t"), {}, true);
  EXPECT_FALSE(state.lock_ignoring_poison()->current_drawing.has_value());
  EXPECT_EQ(store.load(std::nullopt)->batches.size(), 1u);

  state.lock_ignoring_poison()->last_replay = LastReplay{"x", 2};
  store.forget(state);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(state.lock_ignoring_poison()->last_replay.has_value());
  store.save(state, batch("t"), {}, false);
  EXPECT_EQ(store.load(std::nullopt)->batches.size(), 1u);
}

// A file nested past the reader's bound is passed over like any broken
// one, at every listing; one at the bound is an ordinary drawing.
TEST_F(Store, DeeplyNestedFilesArePassedOver) {
  const auto drawing_with_batch = [](const std::string& id, std::size_t depth) {
    return R"({"version":1,"id":")" + id + R"(","turnId":"t","createdMs":5,"batches":[{"marks":)" +
           std::string(depth, '[') + std::string(depth, ']') + R"(}],"windows":[]})";
  };
  put(folder() / "deep.json", std::string(100'000, '['));
  put(folder() / "deep-batch.json", drawing_with_batch("deep-batch", 100'000));
  put(folder() / "at-bound.json", drawing_with_batch("at-bound", 125));   // 128 levels in all
  put(folder() / "past-bound.json", drawing_with_batch("past-bound", 126));
  for (int listing = 0; listing < 2; ++listing) {
    std::vector<std::string> ids;
    for (const auto& d : store.list()) ids.push_back(d.id);
    EXPECT_EQ(ids, std::vector<std::string>{"at-bound"});
    EXPECT_EQ(store.summaries().size(), 1u);
  }
  EXPECT_FALSE(store.load(std::string("deep")).has_value());
  EXPECT_FALSE(store.load(std::string("deep-batch")).has_value());
  EXPECT_EQ(store.load(std::nullopt)->id, "at-bound");
}

TEST_F(Store, TwoTurnsSavingAtOnceBothReachDisk) {
  for (int round = 0; round < 20; ++round) {
    OverlayRecordLock a_state;
    OverlayRecordLock b_state;
    std::thread a([&] { store.save(a_state, batch("a" + std::to_string(round)), {}, false); });
    std::thread b([&] { store.save(b_state, batch("b" + std::to_string(round)), {}, false); });
    a.join();
    b.join();
    const auto left = files(folder());
    const auto has = [&](const std::string& name) { return std::count(left.begin(), left.end(), name) == 1; };
    EXPECT_TRUE(has(std::to_string(now.load()) + "-a" + std::to_string(round) + ".json")) << round;
    EXPECT_TRUE(has(std::to_string(now.load()) + "-b" + std::to_string(round) + ".json")) << round;
    store.forget(a_state);
  }
}

TEST(StoreWithoutFolder, KeepsNothing) {
  OverlayRecordLock state;
  DrawingStore store(std::nullopt, [] { return kNow; });
  store.save(state, batch("t"), {}, false);
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.load(std::nullopt).has_value());
}

}  // namespace
}  // namespace talvex::overlay
