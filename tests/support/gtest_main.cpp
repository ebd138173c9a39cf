// Every test program's entry. A program in which a case skipped, and none
// failed, exits with kSkipped, which CTest's SKIP_RETURN_CODE reports as a
// skip rather than a pass; each skipped case is named on a line of its own
// with its reason, so a summary can gather them from CTest's log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSkipped = 77;  // registered as SKIP_RETURN_CODE in cmake/Talvex.cmake

std::string skip_reason(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.skipped()) {
      std::string message = part.message();
      for (char& c : message) {
        if (c == '\n') c = ' ';
      }
      return message;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const auto& unit = *testing::UnitTest::GetInstance();
  if (failed != 0 || unit.skipped_test_count() == 0) return failed;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const auto& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const auto& info = *suite.GetTestInfo(t);
      if (!info.result()->Skipped()) continue;
      // A suite skipped in its set-up holds the reason itself.
      std::string reason = skip_reason(*info.result());
      if (reason.empty()) reason = skip_reason(suite.ad_hoc_test_result());
      std::printf("talvex-skipped: %s.%s: %s\n", suite.name(), info.name(), reason.c_str());
    }
  }
  return kSkipped;
}
