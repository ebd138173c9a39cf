// The island_render tool as a person runs it: a description file in, a PNG
// out, and a plain message with a failing status for what it cannot use.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "island/render.h"
#include "support/env_path.h"
#include "support/temp_dir.h"
#include "viewkit/canvas.h"

extern char** environ;

namespace talvex::island {
namespace {

int run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string tool = talvex::testing::env_path("TALVEX_ISLAND_RENDER");
  argv.push_back(tool.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string write(const testing::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = (dir.path() / name).string();
  std::ofstream(path) << text;
  return path;
}

TEST(IslandRender, WritesThePictureOfADescription) {
  testing::TempDir dir;
  const std::string collapsed = R"({"state": {"status": "idle"}, "notchWidth": 180, "topHeight": 32, "scale": 1})";
  const std::string out = (dir.path() / "island.png").string();
  ASSERT_EQ(run_tool({write(dir, "c.json", collapsed), out}), 0);
  auto image = viewkit::Image::read_png(out);
  ASSERT_TRUE(image.ok()) << image.error();
  const Size size = island_size(parse_render_spec(nlohmann::json::parse(collapsed)).value());
  EXPECT_EQ(image.value()->pixel_width(), size.width);
  EXPECT_EQ(image.value()->pixel_height(), size.height);
  // A moment of a change is as large as the larger island, at scale 2.
  nlohmann::json change = nlohmann::json::parse(R"({"expanded": true, "notchWidth": 180, "topHeight": 32, "at": 0.1})");
  change["from"] = nlohmann::json::parse(collapsed);
  ASSERT_EQ(run_tool({write(dir, "m.json", change.dump()), out}), 0);
  const RenderSpec expanded = parse_render_spec(change).value();
  image = viewkit::Image::read_png(out);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image.value()->pixel_width(), 2 * island_size(expanded).width);
}

TEST(IslandRender, RefusesWhatItCannotUse) {
  testing::TempDir dir;
  const std::string out = (dir.path() / "x.png").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"no arguments", {}, 2},
      {"one argument", {write(dir, "ok.json", "{}")}, 2},
      {"no such file", {(dir.path() / "missing.json").string(), out}, 1},
      {"not JSON", {write(dir, "bad.json", "{"), out}, 1},
      {"a key of the wrong type", {write(dir, "type.json", R"({"expanded": "yes"})"), out}, 1},
      {"a bad from", {write(dir, "from.json", R"({"from": {"scale": 0}})"), out}, 1},
      {"an at that is no number", {write(dir, "at.json", R"({"from": {}, "at": "soon"})"), out}, 1},
      {"an unwritable picture", {write(dir, "fine.json", "{}"), (dir.path() / "no" / "x.png").string()}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool(c.args), c.status) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace talvex::island
