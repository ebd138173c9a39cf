// Marks from outside programs. Properties: a kept mark is an object of the
// given id and a known kind whose numbers are finite and whose texts dump as
// UTF-8; the counter moves only for a kept mark; a kept mark, sanitized
// again, comes back unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "overlay/sanitize.h"

namespace o = talvex::overlay;
using nlohmann::json;

namespace {

bool finite_numbers(const json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& item : j) {
      if (!finite_numbers(item)) return false;
    }
  }
  return true;
}

constexpr o::Rect kFrame{0, 0, 1440, 900};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json raw = json::parse(talvex::fuzz::as_text(data, size), nullptr, false);
  if (raw.is_discarded()) return 0;
  static const o::MarkSanitizer sanitizer;
  std::uint64_t counter = 7;
  const auto out = sanitizer.sanitize_mark(raw, "m1", kFrame, counter);
  if (!out) {
    TALVEX_FUZZ_CHECK(counter == 7);
    return 0;
  }
  const std::string shown = out->dump(-1, ' ', false, json::error_handler_t::replace);
  TALVEX_FUZZ_CHECK(out->is_object() && out->value("id", "") == "m1", shown);
  TALVEX_FUZZ_CHECK(out->contains("kind") && (*out)["kind"].is_string(), shown);
  TALVEX_FUZZ_CHECK(finite_numbers(*out), shown);
  try {
    (void)out->dump();
  } catch (const json::exception& e) {
    TALVEX_FUZZ_CHECK(false, shown + ": " + e.what());
  }
  std::uint64_t again_counter = counter;
  const auto again = sanitizer.sanitize_mark(*out, "m1", kFrame, again_counter);
  TALVEX_FUZZ_CHECK(again.has_value(), shown + " is refused when sanitized again");
  TALVEX_FUZZ_CHECK(*again == *out, shown + " became " + again->dump(-1, ' ', false, json::error_handler_t::replace));
  TALVEX_FUZZ_CHECK(again_counter == counter, shown + " took a default place again");
  return 0;
}
