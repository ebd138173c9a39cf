#include "app/logging.h"

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace talvex::app {
namespace {

// Writes through a sink into a temporary file and returns what came out.
std::string written(bool colour, const std::function<void(log::Sink&)>& body,
                    LogFilter filter = LogFilter::info()) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    auto sink = make_output_sink(std::move(filter), colour, file);
    body(*sink);
  }
  std::rewind(file);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, file)) out.append(buf, n);
  std::fclose(file);
  return out;
}

TEST(Logging, NoColorRule) {
  EXPECT_TRUE(colour_from_env_value(nullptr));
  EXPECT_TRUE(colour_from_env_value(""));
  EXPECT_TRUE(colour_from_env_value("\xc3"));  // not valid UTF-8: as if unset
  EXPECT_FALSE(colour_from_env_value("1"));
  EXPECT_FALSE(colour_from_env_value("0"));
}

TEST(Logging, PlainLineHasTimeLevelTargetMessageAndFields) {
  const std::string out = written(false, [](log::Sink& sink) {
    sink.write({log::Level::Info, "talvex_lib", "Starting {} as is", {}});
    sink.write({log::Level::Warn, "talvex_lib::bar_shortcut", "failed", {{"digit", "3"}, {"error", "taken"}}});
  });
  const std::regex line1(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO talvex_lib: Starting \{\} as is\n)");
  EXPECT_TRUE(std::regex_search(out, line1)) << out;
  EXPECT_NE(out.find("  WARN talvex_lib::bar_shortcut: failed digit=3 error=taken\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(Logging, ColourLineColoursTheLevelAndDimsTheTarget) {
  const std::string out = written(true, [](log::Sink& sink) {
    sink.write({log::Level::Error, "talvex_lib", "boom", {{"path", "/x"}}});
  });
  EXPECT_NE(out.find("\x1b[31mERROR\x1b[m"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[2mtalvex_lib:\x1b[0m boom"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[3mpath\x1b[0m\x1b[2m=\x1b[0m/x"), std::string::npos) << out;
}

TEST(Logging, SinkAppliesItsFilter) {
  auto sink = make_output_sink(*LogFilter::parse("warn,talvex_lib::features=debug"), false, stdout);
  EXPECT_TRUE(sink->enabled(log::Level::Debug, "talvex_lib::features::core"));
  EXPECT_FALSE(sink->enabled(log::Level::Info, "talvex_lib"));
}

}  // namespace
}  // namespace talvex::app
