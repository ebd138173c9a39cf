#include "common/json_limited.h"

#include "common/json_reader.h"

namespace talvex::json {
namespace {

struct TooDeep {};

template <typename J>
Result<J> parse_with_limit(std::string_view text) {
  try {
    // The depth passed is that of the container being opened, 0 at the top:
    // as in json::parse, 128 nested containers are read and a 129th is not.
    J value = J::parse(text, [](int depth, typename J::parse_event_t event, J&) {
      const bool opens = event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
      if (opens && static_cast<std::size_t>(depth) >= kMaxDepth) throw TooDeep{};
      return true;
    });
    return value;
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const typename J::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<nlohmann::json> parse_limited(std::string_view text) { return parse_with_limit<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_limited_ordered(std::string_view text) {
  return parse_with_limit<nlohmann::ordered_json>(text);
}

}  // namespace talvex::json
