// The exit never hangs: a probe program on the real runtime gets into each
// awkward state, is sent SIGTERM, and must exit 0 well within its deadlines.

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/env_path.h"

namespace talvex::runtime {
namespace {

struct Case {
  std::string scenario;
  std::vector<std::string> lines_before_exit;
  std::string also_after;  // a line some thread must still say after the signal
};

class ExitUnderLoad : public ::testing::TestWithParam<Case> {};

TEST_P(ExitUnderLoad, SigtermExitsZero) {
  const Case& c = GetParam();
  platform::Command command(talvex::testing::env_path("TALVEX_EXIT_PROBE"), {c.scenario});
  command.stderr_mode = platform::Stdio::Inherit;
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error();
  auto& probe = **child;
  platform::LineReader out(probe.take_stdout());

  std::vector<std::string> lines;
  while (auto line = out.next()) {
    lines.push_back(*line);
    if (*line == "ready") break;
  }
  ASSERT_FALSE(lines.empty()) << "the probe said nothing";
  ASSERT_EQ(lines.back(), "ready");
  ASSERT_TRUE(probe.signal(SIGTERM).ok());
  while (auto line = out.next()) lines.push_back(*line);

  // The probe's own deadlines are half a second each; this bound only
  // catches a hang.
  auto status = probe.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.ok()) << status.error();
  if (!status->has_value()) {
    (void)probe.kill();
    FAIL() << c.scenario << " did not exit";
  }
  std::string said;
  for (const auto& line : lines) said += "\n  " + line;
  EXPECT_TRUE((*status)->success()) << platform::describe_exit(**status) << "; it said:" << said;
  // Lines: what came before "ready", then "ready", then what came after.
  std::vector<std::string> after(lines.begin() + static_cast<long>(c.lines_before_exit.size()) + 1, lines.end());
  std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<long>(c.lines_before_exit.size()));
  EXPECT_EQ(before, c.lines_before_exit) << "it said:" << said;
  ASSERT_FALSE(after.empty()) << "it said:" << said;
  EXPECT_EQ(after.back(), "exited 0") << "it said:" << said;
  if (!c.also_after.empty()) {
    EXPECT_NE(std::find(after.begin(), after.end(), c.also_after), after.end()) << "it said:" << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExitUnderLoad,
                         ::testing::Values(Case{"parked-blocking", {}, "command woke: runtime is shutting down"},
                                           Case{"busy-workers", {}, ""},
                                           Case{"throwing-sync", {"sync answered: window gone"}, ""},
                                           Case{"stubborn-service", {}, ""}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : info.param.scenario) name += ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace talvex::runtime
