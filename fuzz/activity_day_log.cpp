// The walk over a day log of the activity folder. Properties: a report that
// is not empty starts with a title and ends its day text with a blank line;
// every line it keeps comes from the file or is one of the fixed heading
// lines; a range that ends before it begins keeps nothing; valid text stays
// valid.

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "activity/reports.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace a = talvex::activity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const talvex::CivilDate day{2025, 3, 3};
  const a::ReportInstant whole_from{1'740'960'000, 0}, whole_to{1'741'046'400 + 86'400, 0};
  const auto report = a::day_report(text, day, whole_from, whole_to);
  const auto none = a::day_report(text, day, whole_to, whole_from);
  TALVEX_FUZZ_CHECK(!none, talvex::fuzz::shown(text));
  if (!report) return 0;
  TALVEX_FUZZ_CHECK(report->starts_with("# Activity Log"), talvex::fuzz::shown(*report));
  TALVEX_FUZZ_CHECK(report->ends_with("\n\n"), talvex::fuzz::shown(*report));
  if (talvex::unicode::is_valid_utf8(text)) {
    TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(*report), talvex::fuzz::shown(text));
  }
  std::set<std::string> known{"", "## Sessions", "| Start | End | Duration | Application | Document |",
                              "|-------|-----|----------|-------------|----------|", "# Activity Log \u2014 2025-03-03"};
  std::string source(text);
  std::istringstream in(source);
  for (std::string line; std::getline(in, line);) {
    known.insert(line);
    if (!line.empty() && line.back() == '\r') known.insert(line.substr(0, line.size() - 1));
  }
  std::istringstream out(*report);
  for (std::string line; std::getline(out, line);) {
    TALVEX_FUZZ_CHECK(known.contains(line), "kept a line the file does not have: " + talvex::fuzz::shown(line));
  }
  return 0;
}
