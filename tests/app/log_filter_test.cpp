#include "app/log_filter.h"

#include <gtest/gtest.h>

namespace talvex::app {
namespace {

using log::Level;

struct FilterCase {
  const char* filter;
  Level level;
  const char* target;
  bool passes;
};

TEST(LogFilter, DirectiveTable) {
  const FilterCase cases[] = {
      {"info", Level::Info, "talvex_lib", true},
      {"info", Level::Debug, "talvex_lib", false},
      {"DEBUG", Level::Debug, "anything", true},
      {"warn", Level::Info, "talvex_lib", false},
      {"warn", Level::Error, "talvex_lib", true},
      {"off", Level::Error, "talvex_lib", false},
      {"4", Level::Debug, "x", true},
      {"1", Level::Warn, "x", false},
      // target=level covers the target and what lies below it at "::".
      {"warn,talvex_lib::features=debug", Level::Debug, "talvex_lib::features::core", true},
      {"warn,talvex_lib::features=debug", Level::Debug, "talvex_lib::featuresx", false},
      {"warn,talvex_lib::features=debug", Level::Info, "talvex_lib", false},
      {"warn,talvex_lib::features=debug", Level::Warn, "talvex_lib", true},
      // The longest match wins, in either order.
      {"talvex_lib=trace,talvex_lib::features::storage_feature=error", Level::Info,
       "talvex_lib::features::storage_feature", false},
      {"talvex_lib::features::storage_feature=error,talvex_lib=trace", Level::Info, "talvex_lib::features::core", true},
      // A target match beats the default, also when it is stricter.
      {"debug,talvex_lib=warn", Level::Info, "talvex_lib::x", false},
      // A bare target lets everything of it through; other targets stay off.
      {"talvex_lib", Level::Trace, "talvex_lib::x", true},
      {"talvex_lib", Level::Error, "other", false},
      {"talvex_lib=", Level::Trace, "talvex_lib", true},
      // A later directive for the same target replaces the earlier one.
      {"talvex_lib=error,talvex_lib=debug", Level::Debug, "talvex_lib", true},
      {"debug,warn", Level::Info, "x", false},
      // Empty directives between commas are passed over.
      {",info,,", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.filter);
    ASSERT_TRUE(filter.ok()) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.passes) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, UnparsableWholeFallsBackToInfo) {
  for (const char* bad : {"loud", "talvex_lib=loud", "info,talvex_lib=verbose", "a b=info", "=info", " info",
                          "[span]=debug"}) {
    const bool is_bare_target = std::string_view(bad) == "loud";
    EXPECT_EQ(LogFilter::parse(bad).ok(), is_bare_target) << bad;
  }
  // One bad directive spoils the whole value.
  const LogFilter f = LogFilter::from_env_value("trace,talvex_lib=verbose");
  EXPECT_TRUE(f.enabled(Level::Info, "talvex_lib"));
  EXPECT_FALSE(f.enabled(Level::Debug, "talvex_lib"));
  EXPECT_FALSE(f.enabled(Level::Trace, "other"));
}

TEST(LogFilter, AbsentOrInvalidUnicodeGivesInfo) {
  for (const char* value : {static_cast<const char*>(nullptr), "\xff\xfe"}) {
    const LogFilter f = LogFilter::from_env_value(value);
    EXPECT_TRUE(f.enabled(Level::Info, "talvex_lib"));
    EXPECT_FALSE(f.enabled(Level::Debug, "talvex_lib"));
  }
}

TEST(LogFilter, SetButEmptyIsAnEmptyFilterNotInfo) {
  const LogFilter f = LogFilter::from_env_value("");
  EXPECT_TRUE(f.directives().empty());
  EXPECT_FALSE(f.enabled(Level::Info, "talvex_lib"));
  EXPECT_FALSE(f.enabled(Level::Warn, "talvex_lib"));
  EXPECT_TRUE(f.enabled(Level::Error, "talvex_lib"));
}

}  // namespace
}  // namespace talvex::app
