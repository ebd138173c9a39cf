// Screen and window capture on a simulated screen: the pure helpers, then
// the commands through the dispatch.

#include "activity/capture.h"

#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/capture_commands.h"
#include "activity_test_support.h"
#include "common/base64.h"
#include "runtime/test_support.h"
#include "support/command_app.h"
#include "support/files.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;

// An image whose pixel (x, y) is (x, y, 7, 255).
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    }
  }
  return image;
}

unsigned mode_of(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(CaptureHelpers, CropTable) {
  const RgbaImage image = gradient(200, 50);
  struct Case {
    CropRect crop;
    std::uint32_t width, height, first_x, first_y;
  } cases[] = {
      {{-20, 0, 100, 10}, 100, 10, 0, 0},
      {{150, 40, 100, 100}, 50, 10, 150, 40},
      {{10, -5, 5, 5}, 5, 5, 10, 0},
      {{300, 0, 10, 10}, 0, 10, 0, 0},
  };
  for (const auto& c : cases) {
    const RgbaImage out = crop_image(image, c.crop);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    ASSERT_EQ(out.pixels.size(), std::size_t(c.width) * c.height * 4);
    if (!out.pixels.empty()) {
      EXPECT_EQ(out.pixels[0], c.first_x);
      EXPECT_EQ(out.pixels[1], c.first_y);
    }
  }
  // Nothing left to encode: the encoder's verdict is the answer.
  const auto empty = jpeg_data_url(crop_image(image, {300, 0, 10, 10}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("Failed to encode image: ", 0), 0u);
  EXPECT_FALSE(encode_png(crop_image(image, {300, 0, 10, 10})).ok());
}

TEST(CaptureHelpers, MatcherTable) {
  const std::vector<platform::WindowDesc> windows{
      {1, "Inbox", "Mail"}, {2, "Report", "İNBOX Viewer"}, {3, "Notes", "Mail"}};
  struct Case {
    WindowMatcher matcher;
    std::optional<std::uint32_t> chosen;
  } cases[] = {
      {{}, 1},
      {{std::nullopt, std::nullopt, ""}, 1},
      {{3, "mail", std::nullopt}, 3},
      {{2, "mail", std::nullopt}, std::nullopt},
      {{std::nullopt, "AIL", std::nullopt}, 1},
      {{std::nullopt, "box view", std::nullopt}, 2},
      {{std::nullopt, "İnbox", std::nullopt}, 2},  // full lower-casing on both sides
      {{std::nullopt, std::nullopt, "NOTES"}, 3},
  };
  for (const auto& c : cases) {
    std::optional<std::uint32_t> chosen;
    for (const auto& w : windows) {
      if (window_matches(w, c.matcher)) {
        chosen = w.id;
        break;
      }
    }
    EXPECT_EQ(chosen, c.chosen) << c.matcher.app_name.value_or("-") << "/" << c.matcher.title.value_or("-");
  }
  EXPECT_EQ(lower("İ"), "i\u0307");
  EXPECT_EQ(app_slug("Über App 2!"), "ber_App_2");
  EXPECT_EQ(app_slug("Ωμέγα"), "");
}

TEST(CaptureHelpers, ReadersAndDimensions) {
  auto parse = [](const char* text) { return *json::parse(text); };
  EXPECT_EQ(read_crop_rect(parse("[1,2,3,4]"))->height, 4u);
  EXPECT_EQ(read_crop_rect(parse("[1,2,3]")).error().message, "invalid length 3, expected struct CropRect with 4 elements");
  EXPECT_EQ(read_crop_rect(parse(R"({"x":1,"y":2,"width":3})")).error().message, "missing field `height`");
  EXPECT_EQ(read_image_format(parse(R"("gif")")).error().message, "unknown variant `gif`, expected `png` or `jpeg`");
  const auto options = read_capture_options(parse(R"({"format":"jpeg","turn_key":null,"crop":[0,0,1,1]})"));
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->format, ImageFormat::Jpeg);
  EXPECT_FALSE(options->turn_key);
  EXPECT_TRUE(options->crop);
  EXPECT_FALSE(read_capture_options(parse("null"))->format);

  testing::TempDir dir;
  const auto png = *encode_png(gradient(30, 20));
  const auto jpeg = *encode_jpeg(gradient(30, 20));
  talvex::testing::write_text(dir.path() / "a.png", png);
  talvex::testing::write_text(dir.path() / "a.jpg", jpeg);
  talvex::testing::write_text(dir.path() / "cut.jpg", jpeg.substr(0, 20));
  EXPECT_EQ(*read_image_dimensions(dir.path() / "a.png"), (std::pair<std::uint32_t, std::uint32_t>{30, 20}));
  EXPECT_EQ(*read_image_dimensions(dir.path() / "a.jpg"), (std::pair<std::uint32_t, std::uint32_t>{30, 20}));
  EXPECT_FALSE(read_image_dimensions(dir.path() / "cut.jpg").ok());
}

class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureWiring wiring;
    wiring.source = source;
    wiring.privacy_on = [this] { return privacy.load(); };
    wiring.temp_dir = [this] { return dir.path() / "tmp"; };
    wiring.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    wiring.overlay_settle = std::chrono::milliseconds(0);
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_capture_commands(*registry, std::move(wiring)).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
    capture_turn_cache().reset();
  }
  void TearDown() override { capture_turn_cache().reset(); }
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  nlohmann::json ok_json(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = call(command, std::move(args));
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.rfind("ok ", 0) == 0 ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
  void one_monitor() {
    source->set_monitors({{5, "DP-1", 0, 0, 100, 50, true}});
    source->set_monitor_image(5, gradient(200, 100));
  }

  testing::TempDir dir;
  std::shared_ptr<platform::SimulatedScreenSource> source = std::make_shared<platform::SimulatedScreenSource>();
  std::atomic<bool> privacy{false};
  std::unique_ptr<runtime::App> app;
};

TEST_F(CaptureCommands, NoMonitors) {
  for (const char* command : {"capture_to_base64", "start_screen_capture", "capture_screenshot_to_file"}) {
    EXPECT_EQ(call(command), "err No monitor found") << command;
  }
  EXPECT_EQ(call("capture_selected_area", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}), "err No monitor found");
  EXPECT_EQ(call("capture_all_screens"), "ok []");
  EXPECT_EQ(call("get_monitors_info"), "ok []");
  source->fail_monitors("display gone");
  EXPECT_EQ(call("get_monitors_info"), "err Failed to get monitors: display gone");
}

TEST_F(CaptureCommands, DataUrlsAndMonitorList) {
  source->set_monitors({{1, "HDMI", -100, 0, 100, 50, false}, {2, "DP", 0, 0, 300, 200, false}});
  source->set_monitor_image(1, gradient(100, 50));
  source->set_monitor_image(2, gradient(30, 20));
  const auto all = ok_json("capture_all_screens");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["width"], 30);
  const std::string data = all[0]["data"];
  ASSERT_EQ(data.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(base64::decode(data.substr(23))->substr(0, 2), "\xFF\xD8");
  // None primary: the first listed is used.
  EXPECT_EQ(ok_json("capture_to_base64"), all[0]["data"]);
  EXPECT_EQ(call("get_monitors_info"),
            R"(ok [{"index":0,"name":"HDMI","is_primary":false,"width":100,"height":50,"x":-100,"y":0},)"
            R"({"index":1,"name":"DP","is_primary":false,"width":300,"height":200,"x":0,"y":0}])");
}

TEST_F(CaptureCommands, ScreenshotToFileWithNullOptions) {
  one_monitor();
  const auto result = ok_json("capture_screenshot_to_file", {{"options", nullptr}});
  const fs::path folder = dir.path() / "tmp" / "talvex-captures";
  EXPECT_EQ(result["path"], (folder / "screen-primary-1700000000000.png").string());
  EXPECT_EQ(result["width"], 200);
  EXPECT_EQ(result["format"], "png");
  EXPECT_EQ(result["mime"], "image/png");
  EXPECT_EQ(result["from_cache"], false);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(result["path"].get<std::string>()), 0600u);
  EXPECT_EQ(ok_json("capture_screenshot_to_file")["from_cache"], false);  // no turn key: no cache
}

TEST_F(CaptureCommands, SaveToNewFoldersAndPlantedLinks) {
  one_monitor();
  const fs::path target = dir.path() / "a" / "b" / "shot.jpg";
  auto result = ok_json("capture_screenshot_to_file",
                        {{"options", {{"save_to", target.string()}, {"format", "jpeg"}, {"crop", {0, 0, 10, 5}}}}});
  EXPECT_EQ(result["width"], 10);
  EXPECT_EQ(result["mime"], "image/jpeg");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(*read_image_dimensions(target), (std::pair<std::uint32_t, std::uint32_t>{10, 5}));

  const fs::path victim = dir.path() / "victim";
  talvex::testing::write_text(victim, "keep");
  fs::create_symlink(victim, dir.path() / "link.png");
  EXPECT_EQ(call("capture_screenshot_to_file", {{"options", {{"save_to", (dir.path() / "link.png").string()}}}})
                .rfind("err Failed to encode image: ", 0),
            0u);
  EXPECT_EQ(talvex::testing::read_text(victim), "keep");

  // A captures folder that is a link is not ours.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "tmp");
  fs::remove_all(dir.path() / "tmp" / "talvex-captures");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "tmp" / "talvex-captures");
  EXPECT_NE(call("capture_screenshot_to_file").find("is not our own folder"), std::string::npos);
}

TEST_F(CaptureCommands, WindowCaptureCacheAndSlug) {
  source->set_windows({{77, "Spreadsheet", "Ωμέγα", 40, 30, true, false}});
  source->set_window_image(77, gradient(40, 30));
  const nlohmann::json args = {{"matcher", {{"title", "sheet"}}}, {"options", {{"turn_key", "t1"}}}};
  const auto first = ok_json("capture_window_screenshot", args);
  EXPECT_EQ(fs::path(first["path"].get<std::string>()).filename(), "window--77-1700000000000.png");
  EXPECT_EQ(first["from_cache"], false);
  const auto second = ok_json("capture_window_screenshot", args);
  EXPECT_EQ(second["path"], first["path"]);
  EXPECT_EQ(second["from_cache"], true);
  EXPECT_EQ(second["width"], 40);
  EXPECT_EQ(source->captures(), 1);
  // Asked as JPEG: the cached PNG, answered with the asked format.
  const auto as_jpeg = ok_json("capture_window_screenshot",
                               {{"matcher", {{"id", 77}}}, {"options", {{"turn_key", "t1"}, {"format", "jpeg"}}}});
  EXPECT_EQ(as_jpeg["path"], first["path"]);
  EXPECT_EQ(as_jpeg["mime"], "image/jpeg");
  fs::remove(first["path"].get<std::string>());
  EXPECT_EQ(ok_json("capture_window_screenshot", args)["from_cache"], false);
  EXPECT_EQ(call("reset_capture_turn"), "ok null");
  EXPECT_EQ(ok_json("capture_window_screenshot", args)["from_cache"], false);
  EXPECT_EQ(source->captures(), 3);
  EXPECT_EQ(call("capture_window_screenshot", {{"matcher", {{"id", 1}}}}), "err No window matched the supplied matcher");
  source->set_windows({{78, "Gone", "App"}});
  EXPECT_EQ(call("capture_window_screenshot", {{"matcher", nlohmann::json::object()}}),
            "err Failed to capture window: window 78 cannot be captured");
  EXPECT_EQ(call("list_windows"),
            R"(ok [{"id":78,"app_name":"App","title":"Gone","width":0,"height":0,"is_minimized":false,"is_maximized":false}])");
}

TEST_F(CaptureCommands, OverlayFlow) {
  one_monitor();
  EXPECT_EQ(call("close_overlay_window"), "ok null");
  EXPECT_EQ(call("start_screen_capture"), "ok null");
  auto record = app->window("capture_overlay");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "Screen Capture");
  EXPECT_EQ(record->size.width, 100);
  EXPECT_EQ(record->properties["alwaysOnTop"], true);
  EXPECT_EQ(call("start_screen_capture"), "ok null");  // left as it is
  runtime::test::EventRecorder events(app->events());
  const auto url = call("capture_selected_area", {{"x", -20}, {"y", 0}, {"width", 100}, {"height", 10}});
  EXPECT_EQ(url.rfind("ok \"data:image/jpeg;base64,", 0), 0u);
  EXPECT_FALSE(app->has_window("capture_overlay"));
  EXPECT_TRUE(events.named("screenshot_captured").empty());  // no "main" window
  ASSERT_TRUE(app->create_window(runtime::WindowBuilder("main").take()).ok());
  call("capture_selected_area", {{"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}});
  EXPECT_EQ(events.named("screenshot_captured").size(), 1u);
}

TEST_F(CaptureCommands, PrivacyModeRefusesCapturesButListsStillAnswer) {
  one_monitor();
  source->set_windows({{77, "Spreadsheet", "Calc"}});
  source->set_window_image(77, gradient(4, 4));
  const nlohmann::json cached = {{"matcher", nlohmann::json::object()}, {"options", {{"turn_key", "k"}}}};
  ok_json("capture_window_screenshot", cached);
  privacy = true;
  const std::string refusal = "err privacy mode is on: no screen capture or text recognition";
  EXPECT_EQ(call("capture_to_base64"), refusal);
  EXPECT_EQ(call("capture_all_screens"), refusal);
  EXPECT_EQ(call("start_screen_capture"), refusal);
  EXPECT_EQ(call("capture_selected_area", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}), refusal);
  EXPECT_EQ(call("capture_screenshot_to_file"), refusal);
  EXPECT_EQ(call("capture_window_screenshot", cached), refusal);  // even with the answer cached
  EXPECT_EQ(ok_json("get_monitors_info").size(), 1u);
  EXPECT_EQ(ok_json("list_windows").size(), 1u);
  EXPECT_EQ(source->captures(), 1);
}

}  // namespace
}  // namespace talvex::activity
