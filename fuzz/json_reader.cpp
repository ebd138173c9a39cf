// The strict JSON reader. Properties: it never accepts what a conforming
// parser refuses; what it reads, written back losslessly, reads again the
// same; the generic form of an accepted value holds no non-finite number
// (which could only be written as null).

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "fuzz/check.h"

namespace {

using talvex::json::Value;

bool same(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.lexeme() != b.lexeme()) return false;
  if (a.kind == talvex::json::Kind::Number && a.number_kind != b.number_kind) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

bool all_finite(const nlohmann::ordered_json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& item : j) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto parsed = talvex::json::parse(text);
  if (!parsed.ok()) {
    TALVEX_FUZZ_CHECK(!parsed.error().message.empty());
    TALVEX_FUZZ_CHECK(parsed.error().where.known(), parsed.error().message);
    return 0;
  }
  TALVEX_FUZZ_CHECK(nlohmann::json::accept(text.begin(), text.end()), "accepted " + talvex::fuzz::shown(text));

  const std::string written = talvex::json::Writer().lossless(*parsed).take();
  const auto again = talvex::json::parse(written);
  TALVEX_FUZZ_CHECK(again.ok(), written + ": " + again.error().to_string());
  TALVEX_FUZZ_CHECK(same(*parsed, *again), talvex::fuzz::shown(text) + " came back as " + written);

  const nlohmann::ordered_json generic = parsed->to_ordered();
  TALVEX_FUZZ_CHECK(all_finite(generic), talvex::fuzz::shown(text) + " became " + generic.dump());
  const auto from_generic = talvex::json::parse(generic.dump());
  TALVEX_FUZZ_CHECK(from_generic.ok(), generic.dump());
  return 0;
}
