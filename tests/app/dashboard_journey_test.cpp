// The real program on an X display, its dashboard opened from the bar's menu
// as a person opens it: a word written into the activity database (among
// 100,000 other frames) is found by typing it into the search, and a
// character card imported from a PNG shows with its avatar and exports back
// with the same card. Skips without a display (scripts/test.sh gives it a virtual
// one). The page's own timings are printed, not asserted.

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/capture.h"
#include "activity/database.h"
#include "character/png_card.h"
#include "platform/child_process.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/journey.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFrames = 100'000;
constexpr const char* kWord = "zanzibarquartz";

using talvex::testing::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The activity database as the program keeps it, with many frames of
// ordinary words and one frame holding the word the test looks for.
void fill_activity(const fs::path& data_dir) {
  activity::ActivityDb db;
  ASSERT_TRUE(db.open(data_dir).ok());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir / "data" / "memory.sqlite").c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('Browser','News',?1,?2)",
                     -1, &insert, nullptr);
  const std::int64_t now = now_ms();
  std::uint64_t seed = 7;
  for (int i = 0; i < kFrames; ++i) {
    std::string text;
    for (int w = 0; w < 40; ++w) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      text += "w" + std::to_string((seed >> 33) % 3000) + ' ';
    }
    sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, now - 60'000 - i * 1000LL);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  ASSERT_TRUE(activity::store_frame(db, {"Ledger", "Budget", std::string("Quarterly ") + kWord + " review", now}).ok());
}

// A card as another program writes it: a solid picture of an unusual colour
// with the card in its text chunks.
std::string card_json() {
  return R"({"name":"Mira","description":"A careful navigator.","personality":"calm","scenario":"",)"
         R"("first_mes":"Hello there.","mes_example":"","spec":"chara_card_v2","spec_version":"2.0",)"
         R"("data":{"name":"Mira","description":"A careful navigator.","personality":"calm","scenario":"",)"
         R"("first_mes":"Hello there.","mes_example":"","creator_notes":"","system_prompt":"",)"
         R"("post_history_instructions":"","tags":["guide"],"creator":"tests","character_version":"1",)"
         R"("alternate_greetings":[],"extensions":{}}})";
}

void write_card(const fs::path& path) {
  platform::RgbaImage image{96, 96, {}};
  for (int i = 0; i < 96 * 96; ++i) image.pixels.insert(image.pixels.end(), {255, 0, 255, 255});
  auto png = activity::encode_png(image);
  ASSERT_TRUE(png.ok()) << png.error();
  const characters::Bytes bytes(png->begin(), png->end());
  auto card = characters::png_card_write(bytes, card_json());
  ASSERT_TRUE(card.ok());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(card->data()), static_cast<std::streamsize>(card->size()));
}

class Dashboard : public talvex::testing::JourneyTest {
 protected:
  Dashboard() : JourneyTest("talvex-dashboard") {}

  void SetUp() override {
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(fill_activity(root_.path() / "data"));
    ASSERT_NO_FATAL_FAILURE(write_card(root_.path() / "mira.png"));

    auto command = talvex::testing::program_command(root_.path());
    command.set_env("TALVEX_WEB_CONSOLE", "1").set_env("TALVEX_ISLAND", "0");
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
  }

  // Ctrl and the section's number.
  void open_section(KeySym digit) {
    const KeyCode ctrl = XKeysymToKeycode(x_, XK_Control_L);
    XTestFakeKeyEvent(x_, ctrl, True, CurrentTime);
    talvex::testing::press_key(x_, digit);
    XTestFakeKeyEvent(x_, ctrl, False, CurrentTime);
    XFlush(x_);
  }

  // The page's timings, for a person reading the test's output.
  void print_timings() {
    const std::string all = log();
    static const std::regex timing(R"((page: views/\S+ shown \d+ ms[^\n]*|activity: search shown[^\n]*))");
    for (std::sregex_iterator it(all.begin(), all.end(), timing), end; it != end; ++it) std::cout << it->str() << "\n";
  }

  std::optional<Window> bar() { return talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true); }
  std::optional<Window> dashboard() { return talvex::testing::top_level_named(x_, "Talvex", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  // A square of the card's colour at least `side` pixels wide inside the
  // window; what the window showed is kept as a picture (PPM) beside the test.
  bool shows_square_of_card_colour(Window w, int side) {
    const XRectangle at = frame(w);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), at.x, at.y, at.width, at.height, AllPlanes, ZPixmap);
    if (!image) return false;
    {
      const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
      std::ofstream out(std::string(dir ? dir : ".") + "/dashboard_characters.ppm", std::ios::binary);
      out << "P6\n" << at.width << " " << at.height << "\n255\n";
      for (int row = 0; row < at.height; ++row) {
        for (int col = 0; col < at.width; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff), static_cast<char>(p & 0xff)};
          out.write(rgb, 3);
        }
      }
    }
    const auto magenta = [&](int col, int row) {
      const unsigned long p = XGetPixel(image, col, row);
      return ((p >> 16) & 0xff) > 230 && ((p >> 8) & 0xff) < 30 && (p & 0xff) > 230;
    };
    // A row with a long enough run, whose middle column runs as far down.
    bool found = false;
    for (int row = 0; row + side <= at.height && !found; row += 2) {
      int run = 0;
      for (int col = 0; col < at.width && !found; ++col) {
        run = magenta(col, row) ? run + 1 : 0;
        if (run == side) {
          int down = 0;
          while (row + down < at.height && magenta(col - side / 2, row + down)) ++down;
          found = down >= side;
        }
      }
    }
    XDestroyImage(image);
    return found;
  }
};

TEST_F(Dashboard, SearchFindsAFrameAndACardImportsShowsAndExportsBack) {
  std::optional<Window> b;
  ASSERT_TRUE(eventually([&] { return (b = bar()).has_value(); })) << "the bar never showed\n" << log();
  // A fresh start opens the first run: Escape folds it away.
  ASSERT_TRUE(wait_logged("bar: first-run shown")) << "no first run\n" << log();
  const std::size_t strips = count("bar: collapsed shown");
  talvex::testing::click_at(x_, frame(*b).x + frame(*b).width / 2, frame(*b).y + 60);
  talvex::testing::press_key(x_, XK_Escape);
  ASSERT_TRUE(eventually([&] { return count("bar: collapsed shown") > strips && frame(*b).height < 200; }))
      << "the first run stayed\n" << log();
  // The menu sits at the strip's right end; its first item opens the dashboard.
  // On a loaded machine the strip can still be settling when the first click
  // comes, so a click the page never saw is made again where the strip is now.
  bool menu = false;
  for (int attempt = 0; attempt < 4 && !menu; ++attempt) {
    const XRectangle strip = frame(*b);
    talvex::testing::click_at(x_, strip.x + strip.width - 27, strip.y + 46);
    menu = wait_logged("bar: menu open", std::chrono::seconds(15));
  }
  ASSERT_TRUE(menu) << "the bar's menu never opened\n" << log();
  talvex::testing::press_key(x_, XK_Return);
  std::optional<Window> d;
  ASSERT_TRUE(eventually([&] { return (d = dashboard()).has_value(); })) << "the dashboard never opened\n" << log();

  // Today opens with the search field taking the keys.
  ASSERT_TRUE(wait_logged("page: views/today shown")) << log();
  ASSERT_TRUE(eventually([&] { return talvex::testing::has_focus(x_, *d); }));
  ASSERT_TRUE(wait_logged("activity: today loaded")) << log();
  talvex::testing::type_text(x_, kWord);
  ASSERT_TRUE(eventually([&] { return logged("activity: search shown") && logged("(1 hits)"); }))
      << "the search never found the frame\n" << log();

  // Characters: Ctrl+3. An import field takes the card's path.
  open_section(XK_3);
  ASSERT_TRUE(wait_logged("page: views/characters shown")) << log();
  ASSERT_TRUE(wait_logged("characters: section loaded (0 cards)")) << log();
  // The section's keys: Tab reaches "New character", then the import field
  // (the list is empty).
  talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::type_text(x_, (root_.path() / "mira.png").string());
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(eventually([&] { return fs::exists(root_.path() / "data" / "characters" / "Mira.png"); }))
      << "the card was never imported\n" << log();
  // The card shows in the list and as the chosen one, with its picture (the
  // chosen one's is the larger: 96 pixels with round corners).
  ASSERT_TRUE(eventually([&] { return shows_square_of_card_colour(*d, 80); })) << "no avatar on screen";

  // From the import field, Tab goes past its button through the chosen
  // card's actions to the export field: use, delete, the name, the kind.
  const fs::path target = root_.path() / "out.png";
  for (int i = 0; i < 6; ++i) talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::type_text(x_, target.string());
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(eventually([&] { return fs::exists(target) && fs::file_size(target) > 0; }))
      << "the card was never exported\n" << log();
  const std::string out = read_file(target);
  const characters::ByteView bytes(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  auto card = characters::png_card_read(bytes);
  ASSERT_TRUE(card.ok());
  EXPECT_EQ(*card, card_json());
  EXPECT_EQ(out, read_file(root_.path() / "mira.png"));
  // Memory and back to Today, for their timings.
  open_section(XK_2);
  EXPECT_TRUE(wait_logged("page: views/memory shown"));
  open_section(XK_1);
  EXPECT_TRUE(eventually([&] { return count("page: views/today shown") == 2; }));
  print_timings();
}

}  // namespace
}  // namespace talvex::app
